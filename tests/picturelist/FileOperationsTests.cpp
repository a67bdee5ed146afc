#include "TestSupport.h"
#include "picturelist/ZarnelFileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <linux/fs.h>
#include <memory>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Removes a temporary folder whose names need not be UTF-8 (which Qt cannot
// name, and so cannot remove).
static void RemoveByBytes(const QString& folder) {
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
}

static void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

TEST(FileOperationsNames, OnlyOnePlainElementNamesAnEntry) {
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("photo.jpg"), true},
        {QStringLiteral(".hidden"), true},
        {QStringLiteral("..."), true},
        {QStringLiteral(" spaced "), true},
        {QString::fromUtf8("f\xC3\xBCr"), true},
        {QString(), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("../escape"), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), false},
        {QString(255, QLatin1Char('n')), true},
        {QString(256, QLatin1Char('n')), false},
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(IsValidItemName(name), valid) << name.toStdString();
}

class FileOperationsRename : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("a.jpg")), "A"));
        ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("b.jpg")), "B"));
        ASSERT_TRUE(QDir(Home.Path()).mkpath(QStringLiteral("folder")));
        ASSERT_TRUE(QDir(Home.Path()).mkpath(QStringLiteral("other")));
    }
    TItemIDList Item(const QString& name) const { return GetPIDLFromPath(Home.File(name)); }

    TTestHome Home;
};

TEST_F(FileOperationsRename, RenamesWithinTheFolderAndGivesTheNewIdentifier) {
    TItemIDList renamed;
    EXPECT_EQ(RenameItemNoReplace(Item(QStringLiteral("a.jpg")), QStringLiteral("c.jpg"), renamed),
              zrrRenamed);
    EXPECT_EQ(renamed.Path(), Home.File(QStringLiteral("c.jpg")));
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("c.jpg"))), "A");
    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("a.jpg"))));

    EXPECT_EQ(RenameItemNoReplace(Item(QStringLiteral("folder")), QStringLiteral("moved"), renamed),
              zrrRenamed);
    EXPECT_TRUE(QFileInfo(Home.File(QStringLiteral("moved"))).isDir());

    // A dangling link is renamed itself.
    ASSERT_TRUE(QFile::link(Home.File(QStringLiteral("gone")), Home.File(QStringLiteral("link"))));
    EXPECT_EQ(RenameItemNoReplace(Item(QStringLiteral("link")), QStringLiteral("link2"), renamed),
              zrrRenamed);
    EXPECT_TRUE(QFileInfo(Home.File(QStringLiteral("link2"))).isSymLink());

    EXPECT_EQ(RenameItemNoReplace(renamed, QStringLiteral("link2"), renamed), zrrUnchanged);
}

TEST_F(FileOperationsRename, RefusedNamesChangeNothing) {
    struct TCase {
        QString Item, NewName;
        TZarnelRenameResult Result;
    };
    const TCase cases[] = {
        {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), zrrNameTaken},
        {QStringLiteral("a.jpg"), QStringLiteral("folder"), zrrNameTaken},
        {QStringLiteral("folder"), QStringLiteral("other"), zrrNameTaken},
        {QStringLiteral("folder"), QStringLiteral("b.jpg"), zrrNameTaken},
        {QStringLiteral("a.jpg"), QString(), zrrInvalidName},
        {QStringLiteral("a.jpg"), QStringLiteral("."), zrrInvalidName},
        {QStringLiteral("a.jpg"), QStringLiteral(".."), zrrInvalidName},
        {QStringLiteral("a.jpg"), QStringLiteral("other/a.jpg"), zrrInvalidName},
        {QStringLiteral("a.jpg"), QStringLiteral("../a.jpg"), zrrInvalidName},
    };
    const QStringList before =
        QDir(Home.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.NewName.toStdString());
        TItemIDList renamed = TItemIDList::Root();
        EXPECT_EQ(RenameItemNoReplace(Item(c.Item), c.NewName, renamed), c.Result);
        EXPECT_TRUE(renamed.IsRoot());
    }
    EXPECT_EQ(QDir(Home.Path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("a.jpg"))), "A");
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("b.jpg"))), "B");

    TItemIDList renamed;
    EXPECT_EQ(RenameItemNoReplace(TItemIDList::Root(), QStringLiteral("x"), renamed), zrrFailed);
    EXPECT_EQ(RenameItemNoReplace(TItemIDList(), QStringLiteral("x"), renamed), zrrFailed);
    const TItemIDList missing = Item(QStringLiteral("a.jpg"));
    ASSERT_TRUE(QFile::remove(Home.File(QStringLiteral("a.jpg"))));
    EXPECT_EQ(RenameItemNoReplace(missing, QStringLiteral("x"), renamed), zrrFailed);
    EXPECT_TRUE(renamed.IsNull());
}

TEST(FileOperationsTrash, MovesExistingEntriesAndPassesOverTheRest) {
    TTestHome home;
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("a.jpg")), "A"));
    ASSERT_TRUE(QDir(home.Path()).mkpath(QStringLiteral("folder/inner")));
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("kept.jpg")), "K"));
    const QStringList asked{home.File(QStringLiteral("a.jpg")), home.File(QStringLiteral("missing.jpg")),
                            QString(), home.File(QStringLiteral("folder"))};
    EXPECT_EQ(MoveFilesToTrash(asked), (QStringList{asked[0], asked[3]}));
    EXPECT_FALSE(QFileInfo::exists(asked[0]));
    EXPECT_FALSE(QFileInfo::exists(asked[3]));
    EXPECT_TRUE(QFileInfo::exists(home.File(QStringLiteral("kept.jpg"))));
    // The trash can give them back.
    const QString trash = home.File(QStringLiteral(".local/share/Trash/files"));
    EXPECT_EQ(ReadWholeFile(trash + QStringLiteral("/a.jpg")), "A");
    EXPECT_TRUE(QFileInfo(trash + QStringLiteral("/folder/inner")).isDir());
}

// Each entry goes to the trash by the bytes of its own name: a name that is
// not UTF-8 never stands for its neighbour whose name is the replacement
// character, and a name that stands for no bytes is not acted on.
TEST(FileOperationsTrash, TrashesEachEntryByTheBytesOfItsName) {
    TTestHome home;
    const QByteArray folder = QFile::encodeName(home.Path());
    auto make = [](const QByteArray& path, const QByteArray& bytes) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (fd >= 0) ::close(fd);
        return written;
    };
    auto read = [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (fd >= 0) ::close(fd);
        return n < 0 ? QByteArray("(none)") : QByteArray(buffer, int(n));
    };
    const QByteArray latin1 = folder + "/caf\xE9.png";
    const QByteArray replacement = folder + "/caf\xEF\xBF\xBD.png";
    ASSERT_TRUE(make(latin1, "latin1"));
    ASSERT_TRUE(make(replacement, "replacement"));

    // No text stands for these bytes: nothing is done, and it is said.
    const QString noBytes = DecodeFileName(folder + "/caf") + QChar(0xD800) + QStringLiteral(".png");
    std::vector<TZarnelTrashed> result = TrashFiles({noBytes});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FALSE(result[0].Trashed);
    EXPECT_FALSE(result[0].Reason.isEmpty());
    EXPECT_EQ(read(latin1), "latin1");
    EXPECT_EQ(read(replacement), "replacement");

    result = TrashFiles({DecodeFileName(latin1)});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].Trashed) << result[0].Reason.toStdString();
    EXPECT_EQ(read(latin1), "(none)");
    EXPECT_EQ(read(replacement), "replacement");
    // In the home trash under its own bytes, with a note of its place that
    // gives those bytes back.
    const QByteArray trash = QFile::encodeName(home.File(QStringLiteral(".local/share/Trash")));
    EXPECT_EQ(read(trash + "/files/caf\xE9.png"), "latin1");
    const QByteArray note = read(trash + "/info/caf\xE9.png.trashinfo");
    EXPECT_TRUE(note.startsWith("[Trash Info]\nPath=")) << note.constData();
    const QByteArray place = note.mid(note.indexOf("Path=") + 5).split('\n').front();
    EXPECT_EQ(QByteArray::fromPercentEncoding(place), latin1);
    EXPECT_TRUE(note.contains("\nDeletionDate=")) << note.constData();

    // A second of that name takes another name in the trash.
    ASSERT_TRUE(make(latin1, "second"));
    result = TrashFiles({DecodeFileName(latin1)});
    ASSERT_TRUE(result[0].Trashed);
    EXPECT_EQ(read(trash + "/files/caf\xE9.png"), "latin1");
    EXPECT_EQ(read(trash + "/files/caf\xE9.png.2"), "second");
    EXPECT_EQ(read(replacement), "replacement");
    RemoveByBytes(home.Path());
}

// Makes a folder refuse every change, even root's, or lets it change again;
// false when the disk cannot.
bool SetImmutable(const QString& folder, bool immutable) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int attributes = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0;
    if (set) {
        attributes = immutable ? attributes | FS_IMMUTABLE_FL : attributes & ~FS_IMMUTABLE_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0;
    }
    if (fd >= 0) ::close(fd);
    return set;
}

// Makes a folder take no new entries and let none go while it lives:
// immutable for root, whom no mode stops, else without write permission.
class TRefusingFolder {
public:
    explicit TRefusingFolder(const QString& folder) : FFolder(folder) {
        FRefusing = FImmutable ? SetImmutable(folder, true)
                               : ::chmod(QFile::encodeName(folder).constData(), 0555) == 0;
    }
    ~TRefusingFolder() {
        if (FRefusing && FImmutable) SetImmutable(FFolder, false);
        if (FRefusing && !FImmutable) ::chmod(QFile::encodeName(FFolder).constData(), 0755);
    }
    TRefusingFolder(const TRefusingFolder&) = delete;
    TRefusingFolder& operator=(const TRefusingFolder&) = delete;
    bool Refusing() const { return FRefusing; }

private:
    const QString FFolder;
    const bool FImmutable = ::geteuid() == 0;
    bool FRefusing = false;
};

// A small disk of its own (a tmpfs, or another kind), for what only a real
// disk tells: full, read-only, refusing, keeping no birth times. Mounting needs the right to; without it the
// test that needs one is skipped.
class TScratchDisk {
public:
    TScratchDisk(const char* options, unsigned long flags, const char* type = "tmpfs") {
        FMounted = FDir.isValid() &&
                   ::mount(type, QFile::encodeName(FDir.path()).constData(), type, flags, options) == 0;
    }
    ~TScratchDisk() {
        if (FMounted) ::umount2(QFile::encodeName(FDir.path()).constData(), MNT_DETACH);
    }
    bool Mounted() const { return FMounted; }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    bool FMounted = false;
};

// Acts as another user (its group the same number) while it lives; only
// root may.
class TActingAs {
public:
    explicit TActingAs(uid_t user) {
        FActing = ::geteuid() == 0 && ::setegid(gid_t(user)) == 0;
        if (FActing && ::seteuid(user) != 0) {
            ::setegid(0);
            FActing = false;
        }
    }
    ~TActingAs() {
        if (FActing && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
    }
    TActingAs(const TActingAs&) = delete;
    TActingAs& operator=(const TActingAs&) = delete;
    bool Acting() const { return FActing; }

private:
    bool FActing = false;
};

// A folder standing for the top of another disk, with a file on it, while
// it lives.
class TTrashDisk {
public:
    TTrashDisk() : Top(Home.File(QStringLiteral("disk"))), File(Top + QStringLiteral("/in/x.png")) {
        QDir().mkpath(Top + QStringLiteral("/in"));
        WriteWholeFile(File, "X");
        SetTrashDiskTop(Top);
    }
    ~TTrashDisk() {
        SetTrashDiskTop(QString());
        SetTrashDisk({});
    }
    // The trash of this user that the disk's administrator made room for,
    // and the one of its own.
    QString Shared() const { return Top + QStringLiteral("/.Trash/%1").arg(::geteuid()); }
    QString Own() const { return Top + QStringLiteral("/.Trash-%1").arg(::geteuid()); }
    // Makes a folder (with its parents) and gives it a mode.
    static bool MakeFolder(const QString& path, mode_t mode) {
        return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
    }
    // Makes a link to a folder of this user, private.
    static bool MakeLink(const QString& path, const QString& target) {
        return MakeFolder(target, 0700) && QDir().mkpath(QFileInfo(path).path()) && QFile::link(target, path);
    }
    // Gives a folder to another user; false when only root could.
    static bool GiveAway(const QString& path) {
        return ::geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
    }

    TTestHome Home;
    const QString Top, File;
};

// A disk whose new folders come out open to others, as a FAT or exFAT disk
// shows every folder; one that keeps no modes refuses a change too.
static TZarnelTrashDisk OpenFoldersDisk(bool keepsModes, bool noReplaceRenames = true) {
    TZarnelTrashDisk disk;
    disk.NewFolderMode = 0755;
    disk.KeepsModes = keepsModes;
    disk.NoReplaceRenames = noReplaceRenames;
    return disk;
}

// On a disk that others use, the trash is this user's own: the folder that
// the administrator's ".Trash" holds for the user only when it, its "files"
// and its "info" are real folders of this user, else ".Trash-$uid" beside
// it, checked the same way; one that fails the check is refused with the
// reason, and the file stays. The folders the trash makes are private where
// the disk keeps modes, and taken as they come where it keeps none.
TEST(FileOperationsTrash, ADiskTrashIsUsedOnlyWhenItIsThisUsersOwn) {
    enum TWhere { Shared, Own, Refused };
    struct TCase {
        const char* Name;
        std::function<bool(const TTrashDisk&)> Make; // false: cannot be made by this user
        TWhere Where;
        QString Reason; // for Refused, with %1 for the own trash's path
        TZarnelTrashDisk Disk = {};
    };
    auto nothing = [](const TTrashDisk&) { return true; };
    auto shared = [](mode_t mode) {
        return [mode](const TTrashDisk& disk) {
            return TTrashDisk::MakeFolder(disk.Top + QStringLiteral("/.Trash"), mode);
        };
    };
    auto all = [](auto... steps) {
        return [steps...](const TTrashDisk& disk) { return (steps(disk) && ...); };
    };
    auto folder = [](const QString& relative, mode_t mode) {
        return [relative, mode](const TTrashDisk& disk) {
            return TTrashDisk::MakeFolder(disk.Top + QLatin1Char('/') + relative.arg(::geteuid()), mode);
        };
    };
    auto link = [](const QString& relative) {
        return [relative](const TTrashDisk& disk) {
            return TTrashDisk::MakeLink(disk.Top + QLatin1Char('/') +
                                            QString(relative).replace("%1", QString::number(::geteuid())),
                                        disk.Home.File(QStringLiteral("elsewhere")));
        };
    };
    auto givenAway = [](const QString& relative, mode_t mode) {
        return [relative, mode](const TTrashDisk& disk) {
            const QString path = disk.Top + QLatin1Char('/') + relative.arg(::geteuid());
            return TTrashDisk::MakeFolder(path, mode) && TTrashDisk::GiveAway(path);
        };
    };
    const TCase cases[] = {
        {"no shared trash", nothing, Own, ""},
        {"a shared trash", shared(01777), Shared, ""},
        {"a shared trash with this user's folder", all(shared(01777), folder(".Trash/%1", 0700)), Shared, ""},
        {"the user's folder open to others", all(shared(01777), folder(".Trash/%1", 0777)), Shared, ""},
        {"the user's folder readable by others", all(shared(01777), folder(".Trash/%1", 0755)), Shared, ""},
        {"the user's folder made by another user", all(shared(01777), givenAway(".Trash/%1", 0777)), Own, ""},
        {"the user's folder a link", all(shared(01777), link(".Trash/%1")), Own, ""},
        {"its files open to others",
         all(shared(01777), folder(".Trash/%1", 0700), folder(".Trash/%1/files", 0777)), Shared, ""},
        {"its info made by another user",
         all(shared(01777), folder(".Trash/%1", 0700), givenAway(".Trash/%1/info", 0700)), Own, ""},
        {"its info a link", all(shared(01777), folder(".Trash/%1", 0700), link(".Trash/%1/info")), Own, ""},
        {"a shared trash that is not sticky", shared(0777), Own, ""},
        {"a shared trash that is a link", link(".Trash"), Own, ""},
        {"the own trash open to others", folder(".Trash-%1", 0777), Own, ""},
        {"the own trash of another user", givenAway(".Trash-%1", 0700), Refused,
         "the trash folder \"%1\" cannot be used: it belongs to another user"},
        {"the own trash a link", link(".Trash-%1"), Refused,
         "the trash folder \"%1\" cannot be used: it is a link"},
        {"the own trash's files open to others",
         all(folder(".Trash-%1", 0700), folder(".Trash-%1/files", 0707)), Own, ""},
        {"the own trash's files of another user",
         all(folder(".Trash-%1", 0700), givenAway(".Trash-%1/files", 0700)), Refused,
         "the trash folder \"%1/files\" cannot be used: it belongs to another user"},
        {"a disk that makes folders open to others", nothing, Own, "", OpenFoldersDisk(true)},
        {"a disk that keeps no modes", nothing, Own, "", OpenFoldersDisk(false)},
        {"a disk that keeps no modes, with a shared trash", shared(01777), Shared, "",
         OpenFoldersDisk(false)},
        {"a disk without no-replace renames or hard links", nothing, Own, "", OpenFoldersDisk(false, false)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTrashDisk disk;
        if (!c.Make(disk)) {
            EXPECT_NE(::geteuid(), 0u) << "the case could not be made";
            continue;
        }
        SetTrashDisk(c.Disk);
        const QString trash = c.Where == Shared ? disk.Shared() : disk.Own();
        const QStringList folders{trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")};
        std::vector<mode_t> modesBefore; // 0: not there
        for (const QString& folder : folders) {
            struct stat st {};
            modesBefore.push_back(::lstat(QFile::encodeName(folder).constData(), &st) == 0 ? st.st_mode : 0);
        }
        const std::vector<TZarnelTrashed> result = TrashFiles({disk.File});
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].Trashed, c.Where != Refused);
        EXPECT_EQ(result[0].Reason.toStdString(),
                  (c.Reason.isEmpty() ? QString() : c.Reason.arg(disk.Own())).toStdString());
        EXPECT_EQ(QFileInfo::exists(disk.File), c.Where == Refused);
        // In the one trash it went to, with the note of its place; nothing
        // anywhere else.
        for (const TWhere where : {Shared, Own}) {
            const QString other = where == Shared ? disk.Shared() : disk.Own();
            const bool here = where == c.Where;
            EXPECT_EQ(ReadWholeFile(other + QStringLiteral("/files/x.png")), here ? "X" : "")
                << other.toStdString();
            EXPECT_EQ(
                ReadWholeFile(other + QStringLiteral("/info/x.png.trashinfo")).contains("\nPath=in/x.png\n"),
                here);
        }
        EXPECT_FALSE(QFileInfo::exists(disk.Home.File(QStringLiteral(".local/share/Trash/files/x.png"))));
        if (c.Where == Refused) continue;
        // Real folders of this user; those the trash made private, unless
        // the disk keeps no modes; those that were there as they were.
        for (int i = 0; i < folders.size(); ++i) {
            struct stat st {};
            EXPECT_EQ(::lstat(QFile::encodeName(folders[i]).constData(), &st), 0) << folders[i].toStdString();
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << folders[i].toStdString();
            EXPECT_EQ(st.st_uid, ::geteuid()) << folders[i].toStdString();
            if (modesBefore[size_t(i)] != 0)
                EXPECT_EQ(st.st_mode, modesBefore[size_t(i)]) << folders[i].toStdString();
            else if (c.Disk.KeepsModes)
                EXPECT_EQ(st.st_mode & 077, 0u) << folders[i].toStdString();
            else
                EXPECT_EQ(st.st_mode & 07777, c.Disk.NewFolderMode) << folders[i].toStdString();
        }
    }
}

// A disk whose driver renames only with replacing and makes no hard links
// (FAT behind a FUSE driver) still takes the file, and replaces nothing in
// its trash: an entry there without a note keeps its name.
TEST(FileOperationsTrash, ADiskWithoutNoReplaceRenamesReplacesNothingInTheTrash) {
    const TTrashDisk disk;
    ASSERT_TRUE(QDir().mkpath(disk.Own() + QStringLiteral("/files")));
    ASSERT_TRUE(WriteWholeFile(disk.Own() + QStringLiteral("/files/x.png"), "older"));
    SetTrashDisk(OpenFoldersDisk(false, false));
    const std::vector<TZarnelTrashed> result = TrashFiles({disk.File});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].Trashed) << result[0].Reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(disk.File));
    EXPECT_EQ(ReadWholeFile(disk.Own() + QStringLiteral("/files/x.png")), "older");
    EXPECT_EQ(ReadWholeFile(disk.Own() + QStringLiteral("/files/x.png.2")), "X");
    EXPECT_TRUE(
        ReadWholeFile(disk.Own() + QStringLiteral("/info/x.png.2.trashinfo")).contains("\nPath=in/x.png\n"));
}

// The home trash may be a link to a folder, which is followed; a link to
// nothing is refused with the reason, and the file stays.
TEST(FileOperationsTrash, AHomeTrashThatIsALinkToAFolderIsFollowed) {
    TTestHome home;
    const QString file = home.File(QStringLiteral("x.png"));
    const QString elsewhere = home.File(QStringLiteral("elsewhere/Trash"));
    const QString trash = home.File(QStringLiteral(".local/share/Trash"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, trash));
    ASSERT_TRUE(WriteWholeFile(file, "X"));
    std::vector<TZarnelTrashed> result = TrashFiles({file});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_TRUE(result[0].Trashed) << result[0].Reason.toStdString();
    EXPECT_EQ(ReadWholeFile(elsewhere + QStringLiteral("/files/x.png")), "X");
    EXPECT_TRUE(ReadWholeFile(elsewhere + QStringLiteral("/info/x.png.trashinfo"))
                    .contains("\nPath=" + QFile::encodeName(file).toPercentEncoding("/") + '\n'));
    EXPECT_TRUE(QFileInfo(trash).isSymLink());

    ASSERT_TRUE(QFile::remove(trash));
    ASSERT_TRUE(QFile::link(home.File(QStringLiteral("nothing")), trash));
    ASSERT_TRUE(WriteWholeFile(file, "Y"));
    result = TrashFiles({file});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FALSE(result[0].Trashed);
    EXPECT_EQ(
        result[0].Reason.toStdString(),
        QStringLiteral("the trash folder \"%1\" cannot be used: it is a link to a folder that does not exist")
            .arg(trash)
            .toStdString());
    EXPECT_EQ(ReadWholeFile(file), "Y");
}

// A disk's trash that cannot take the file leaves nothing of itself: the
// folders the failed move made go again, those that were there stay.
TEST(FileOperationsTrash, AFailedMoveLeavesNoEmptyTrashBehind) {
    for (const bool trashWasThere : {false, true}) {
        // The disk's top moved elsewhere while the trash is open: the
        // folders it made go all the same, through the folders that hold them.
        for (const bool moved : {false, true}) {
            SCOPED_TRACE(std::string(trashWasThere ? "the trash was there" : "the trash was made") +
                         (moved ? ", the disk's top moved meanwhile" : ""));
            const TTrashDisk disk;
            if (trashWasThere) {
                ASSERT_TRUE(TTrashDisk::MakeFolder(disk.Own(), 0700));
            }
            const QString elsewhere = disk.Top + QStringLiteral("-moved");
            TZarnelTrashDisk changes;
            bool isMoved = false;
            changes.OnChange = [&] {
                if (moved && !isMoved && QFileInfo::exists(disk.Own() + QStringLiteral("/info")))
                    isMoved = QDir().rename(disk.Top, elsewhere);
            };
            SetTrashDisk(changes);
            std::vector<TZarnelTrashed> result;
            {
                // The file's folder lets nothing go.
                const TRefusingFolder refusing(QFileInfo(disk.File).path());
                if (!refusing.Refusing()) GTEST_SKIP() << "the folder cannot be made to refuse changes";
                result = TrashFiles({disk.File});
                if (isMoved) {
                    ASSERT_TRUE(QDir().rename(elsewhere, disk.Top));
                }
            }
            SetTrashDisk({});
            EXPECT_EQ(isMoved, moved);
            ASSERT_EQ(result.size(), 1u);
            EXPECT_FALSE(result[0].Trashed);
            EXPECT_EQ(result[0].Reason, QStringLiteral("permission denied"));
            EXPECT_EQ(ReadWholeFile(disk.File), "X");
            EXPECT_EQ(QFileInfo::exists(disk.Own()), trashWasThere);
            EXPECT_FALSE(QFileInfo::exists(disk.Own() + QStringLiteral("/files")));
            EXPECT_FALSE(QFileInfo::exists(disk.Own() + QStringLiteral("/info")));
        }
    }
}

// Awaits the next tick of the clock of the disk that probe is on: changes
// made before and after it show in different change times.
static void AwaitNextTick(const QByteArray& probe) {
    struct stat before {
    }, now{};
    ::lstat(probe.constData(), &before);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        ::utimensat(AT_FDCWD, probe.constData(), nullptr, 0);
        ::lstat(probe.constData(), &now);
    } while (now.st_ctim.tv_sec == before.st_ctim.tv_sec && now.st_ctim.tv_nsec == before.st_ctim.tv_nsec &&
             std::chrono::steady_clock::now() < deadline);
}

// On a disk without birth times or handles a folder is told by its change
// time; the trash's own changes in the folders it made (a folder or a note
// made or taken away in them) keep them its own, so that a failed move
// takes them all away again.
TEST(FileOperationsTrash, AFailedMoveLeavesNoTrashBehindOnADiskWithoutBirthTimes) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    TScratchDisk disk("", 0, "ramfs");
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a disk";
    const uid_t user = 65534;
    // The user may make its trash at the top of the disk, but not take the
    // file out of its folder, which is root's.
    const QString top = disk.Path();
    ASSERT_EQ(::chmod(QFile::encodeName(top).constData(), 0777), 0);
    ASSERT_TRUE(QDir(top).mkpath(QStringLiteral("in")));
    const QString file = top + QStringLiteral("/in/x.png");
    ASSERT_TRUE(WriteWholeFile(file, "X"));
    // Such a disk's clock moves in ticks: after each change of the trash's
    // own the next tick is awaited, so that each shows in its folder's time.
    const QByteArray probe = QFile::encodeName(top + QStringLiteral("/.probe"));
    ASSERT_TRUE(WriteWholeFile(QFile::decodeName(probe), "p"));
    ASSERT_EQ(::chmod(probe.constData(), 0666), 0);
    struct TReset {
        ~TReset() {
            SetTrashDiskTop(QString());
            SetTrashDisk({});
        }
    } reset;
    SetTrashDiskTop(top);
    TZarnelTrashDisk ticking;
    ticking.OnChange = [&probe] { AwaitNextTick(probe); };
    SetTrashDisk(ticking);
    std::vector<TZarnelTrashed> result;
    {
        const TActingAs acting(user);
        ASSERT_TRUE(acting.Acting());
        result = TrashFiles({file});
    }
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FALSE(result[0].Trashed);
    EXPECT_EQ(result[0].Reason.toStdString(), "permission denied");
    EXPECT_EQ(ReadWholeFile(file), "X");
    EXPECT_FALSE(QFileInfo::exists(top + QStringLiteral("/.Trash-%1").arg(user)));
}

// A home trash that cannot take the file names the folder that refuses and
// the cause, or the file that stands where its folder must be; the file
// stays, and no folder is left that was not there.
TEST(FileOperationsTrash, AHomeTrashThatRefusesNamesTheFolderAndTheCause) {
    struct TCase {
        const char* Name;
        QStringList Made;   // folders there before, relative to the data home
        QString Refusing;   // the one of them that takes no new entries; empty: none
        bool OnAnotherDisk; // the trash is a link to a folder on another disk
        QString Reason;     // with %1 for the home trash's path, %2 for the file's
        QString File = {};  // a file where a folder must be, relative to the home
    } cases[] = {
        {"the data home is a file",
         {},
         "",
         false,
         "the trash cannot be made: \"%2\" is a file, not a folder",
         ".local/share"},
        {"the folder above the data home is a file",
         {},
         "",
         false,
         "the trash cannot be made: \"%2\" is a file, not a folder",
         ".local"},
        {"the data home takes no trash",
         {"."},
         ".",
         false,
         "the trash folder \"%1\" cannot be made: permission denied"},
        {"the trash takes no folders",
         {"Trash"},
         "Trash",
         false,
         "the trash folder \"%1/files\" cannot be made: permission denied"},
        {"its files take nothing",
         {"Trash/files", "Trash/info"},
         "Trash/files",
         false,
         "the trash folder \"%1/files\" cannot be used: permission denied"},
        {"its info takes nothing",
         {"Trash/info"},
         "Trash/info",
         false,
         "the trash folder \"%1/info\" cannot be used: permission denied"},
        {"a link to another disk",
         {},
         "",
         true,
         "the trash folder \"%1\" cannot be used: it is a link to another disk"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestHome home;
        const QString dataHome = home.File(QStringLiteral(".local/share"));
        const QString trash = dataHome + QStringLiteral("/Trash");
        const QString file = home.File(QStringLiteral("x.png"));
        ASSERT_TRUE(WriteWholeFile(file, "X"));
        for (const QString& folder : c.Made)
            ASSERT_TRUE(QDir(dataHome).mkpath(folder));
        if (!c.File.isEmpty()) {
            ASSERT_TRUE(QDir(home.File(QStringLiteral(".local"))).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(QFileInfo(home.File(c.File)).path()));
            ASSERT_TRUE(WriteWholeFile(home.File(c.File), "F"));
        }
        TScratchDisk other("size=1m", 0);
        if (c.OnAnotherDisk) {
            if (!other.Mounted()) continue; // no right to mount a disk
            ASSERT_TRUE(QDir(other.Path()).mkpath(QStringLiteral("Trash")));
            ASSERT_TRUE(QFile::link(other.Path() + QStringLiteral("/Trash"), trash));
        }
        std::vector<TZarnelTrashed> result;
        {
            std::unique_ptr<TRefusingFolder> refusing;
            if (!c.Refusing.isEmpty()) {
                refusing = std::make_unique<TRefusingFolder>(QDir(dataHome).filePath(c.Refusing));
                if (!refusing->Refusing()) continue; // the disk cannot be made to refuse
            }
            result = TrashFiles({file});
        }
        ASSERT_EQ(result.size(), 1u);
        EXPECT_FALSE(result[0].Trashed);
        EXPECT_EQ(result[0].Reason.toStdString(), QString(c.Reason)
                                                      .replace(QLatin1String("%1"), QDir::cleanPath(trash))
                                                      .replace(QLatin1String("%2"), home.File(c.File))
                                                      .toStdString());
        EXPECT_EQ(ReadWholeFile(file), "X");
        for (const char* folder : {"Trash/files", "Trash/info"})
            EXPECT_EQ(QFileInfo(QDir(dataHome).filePath(QLatin1String(folder))).isDir(),
                      c.Made.contains(QLatin1String(folder)))
                << folder;
    }
}

// Another user's private trash, which this user may not even open, is
// named as another user's.
TEST(FileOperationsTrash, AnotherUsersPrivateTrashIsNamedAsTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    const uid_t user = 65534;
    const TTrashDisk disk;
    // The user may reach its file and take it away; the trash folder named
    // for the user is root's, and private.
    const QString own = disk.Top + QStringLiteral("/.Trash-%1").arg(user);
    ASSERT_EQ(::chmod(QFile::encodeName(disk.Home.Path()).constData(), 0755), 0);
    for (const QString& entry : {QFileInfo(disk.File).path(), disk.File})
        ASSERT_EQ(::chown(QFile::encodeName(entry).constData(), user, user), 0);
    ASSERT_TRUE(TTrashDisk::MakeFolder(own, 0700));
    std::vector<TZarnelTrashed> result;
    {
        const TActingAs acting(user);
        ASSERT_TRUE(acting.Acting());
        result = TrashFiles({disk.File});
    }
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FALSE(result[0].Trashed);
    EXPECT_EQ(result[0].Reason.toStdString(),
              QStringLiteral("the trash folder \"%1\" cannot be used: it belongs to another user")
                  .arg(own)
                  .toStdString());
    EXPECT_EQ(ReadWholeFile(disk.File), "X");
}

// Has every move copy, as between two file systems (unless told not to),
// records the steps, and has the source entries named Unreadable fail to
// be read.
class TTransferRecorder {
public:
    explicit TTransferRecorder(bool copyAlways = true) {
        FObserver.CopyAlways = copyAlways;
        FObserver.OnStep = [this](TZarnelTransferStep step, const QString& path) {
            if (step != ztsOpening) Steps.emplace_back(step, path);
            if (step == ztsCopied && OnCopied) OnCopied(path);
            if (step == ztsOpening && OnOpening) OnOpening(path);
            if (OnStep) OnStep(step, path);
        };
        FObserver.ReadError = [this](const QString& path) {
            return !Unreadable.isEmpty() && path.endsWith(QLatin1Char('/') + Unreadable) ? EIO : 0;
        };
        SetTransferObserver(&FObserver);
    }
    ~TTransferRecorder() { SetTransferObserver(nullptr); }

    // Where the first step of this kind for this path is; -1 when none.
    int IndexOf(TZarnelTransferStep step, const QString& path) const {
        for (size_t i = 0; i < Steps.size(); ++i)
            if (Steps[i].first == step && Steps[i].second == path) return int(i);
        return -1;
    }
    std::vector<std::pair<TZarnelTransferStep, QString>> Steps;
    std::function<void(const QString&)> OnCopied;
    std::function<void(const QString&)> OnOpening;
    std::function<void(TZarnelTransferStep, const QString&)> OnStep;
    QString Unreadable;

private:
    TZarnelTransferObserver FObserver;
};

// Exchanges two entries of a disk (a folder and a link) at once, as another
// user's shell does in a loop; false when the disk cannot.
static bool Exchange(const QString& a, const QString& b) {
    return ::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                       RENAME_EXCHANGE) == 0;
}

// The folder of an entry as a list reads it: opened once, and held, as the
// file browser holds the folder it lists, or known by where it is, as the
// picture list keeps the folders of its files.
enum TListedAs { laHeld, laRemembered };
static TZarnelListedEntry ListedAs(const QString& fileName, TListedAs as) {
    TZarnelListedEntry listed;
    const int folder = OpenFolderAsNamed(QFile::encodeName(QFileInfo(fileName).path()));
    if (folder < 0) return listed;
    if (as == laHeld) {
        listed.Folder = TZarnelListedFolder::Hold(folder);
    } else {
        listed.Folder = TZarnelListedFolder::Remember(folder);
        ::close(folder);
    }
    return listed;
}

// Another user exchanges their shared folder "pub" with a link to a private
// folder of the user that holds a file of the same name: before the list
// reads it, after the list read it and before the click, or between the
// look at the entry and its removal. A link of that other user into the
// user's folder is never followed, neither by the list nor by the trash or
// the delete; one of root's (or the user's own) is, and the list then shows
// the folder it leads to.
// The trash and the delete act on the entry only in the folder it was
// listed in: the one held, or the one at its place reached without a link,
// else nothing is done and the reason is told. A trash note names the
// folder the entry really left, so that a restore never puts a private file
// into another user's folder. In the home trash and in a disk's.
TEST(FileOperationsTrash, EachEntryIsActedOnInTheFolderItWasListedIn) {
    enum TWhen { BeforeTheListReads, ThroughAnothersLink, AfterTheListRead, BetweenLookAndRemoval };
    enum TAction { TrashHome, TrashDisk, Delete };
    for (const TWhen when :
         {BeforeTheListReads, ThroughAnothersLink, AfterTheListRead, BetweenLookAndRemoval}) {
        for (const TListedAs as : {laHeld, laRemembered}) {
            for (const TAction action : {TrashHome, TrashDisk, Delete}) {
                SCOPED_TRACE(std::to_string(int(when)) + (as == laHeld ? " held " : " remembered ") +
                             std::to_string(int(action)));
                const TTrashDisk disk;
                const QString base = action == TrashDisk ? disk.Top : disk.Home.File(QStringLiteral("home"));
                const QString pub = base + QStringLiteral("/shared/pub");
                const QString swap = base + QStringLiteral("/shared/swap");
                const QString secret = base + QStringLiteral("/private");
                ASSERT_TRUE(QDir().mkpath(pub));
                ASSERT_TRUE(QDir().mkpath(secret));
                const QString theirs = pub + QStringLiteral("/x.jpg");
                ASSERT_TRUE(WriteWholeFile(theirs, "theirs"));
                ASSERT_TRUE(WriteWholeFile(secret + QStringLiteral("/x.jpg"), "mine"));
                ASSERT_TRUE(QFile::link(secret, swap));
                if (when == ThroughAnothersLink) {
                    if (::geteuid() != 0) continue; // only root makes another user's link
                    ASSERT_EQ(::lchown(QFile::encodeName(swap).constData(), 65534, 65534), 0);
                }
                const QString realShared = QFileInfo(base + QStringLiteral("/shared")).canonicalFilePath();
                const QString realSecret = QFileInfo(secret).canonicalFilePath();

                bool exchanged =
                    (when == BeforeTheListReads || when == ThroughAnothersLink) && Exchange(pub, swap);
                const std::vector<TZarnelListedEntry> listed{ListedAs(theirs, as)};
                if (when == AfterTheListRead) exchanged = Exchange(pub, swap);
                TZarnelTransferObserver observer;
                observer.OnStep = [&](TZarnelTransferStep step, const QString&) {
                    if ((step == ztsTrashing || step == ztsOpening) && !exchanged)
                        exchanged = Exchange(pub, swap);
                };
                SetTransferObserver(&observer);
                bool done = false;
                QString reason;
                if (action == Delete) {
                    const std::vector<TZarnelDeletion> result = DeleteFiles({theirs}, nullptr, listed);
                    ASSERT_EQ(result.size(), 1u);
                    done = result[0].Deleted;
                    reason = result[0].Reason;
                } else {
                    const std::vector<TZarnelTrashed> result = TrashFiles({theirs}, listed);
                    ASSERT_EQ(result.size(), 1u);
                    done = result[0].Trashed;
                    reason = result[0].Reason;
                }
                SetTransferObserver(nullptr);
                ASSERT_TRUE(exchanged);

                // Which file the listed folder held, and where that folder
                // really was when the entry left it.
                const bool listedMine = when == BeforeTheListReads;
                if (when == ThroughAnothersLink) {
                    EXPECT_FALSE(listed.front().Folder);
                    EXPECT_FALSE(done);
                    EXPECT_EQ(reason, FileErrorReason(ENOLINK));
                    EXPECT_EQ(ReadWholeFile(secret + QStringLiteral("/x.jpg")), "mine");
                    EXPECT_EQ(ReadWholeFile(swap + QStringLiteral("/x.jpg")), "theirs");
                    continue;
                }
                if (when == AfterTheListRead && as == laRemembered) {
                    EXPECT_FALSE(done);
                    EXPECT_EQ(reason, NoLongerListedReason());
                    EXPECT_EQ(ReadWholeFile(secret + QStringLiteral("/x.jpg")), "mine");
                    EXPECT_EQ(ReadWholeFile(swap + QStringLiteral("/x.jpg")), "theirs");
                    continue;
                }
                EXPECT_TRUE(done) << reason.toStdString();
                EXPECT_EQ(QFileInfo::exists(secret + QStringLiteral("/x.jpg")), !listedMine);
                if (!listedMine) {
                    EXPECT_EQ(ReadWholeFile(secret + QStringLiteral("/x.jpg")), "mine");
                }
                if (action == Delete) continue;
                const QString trash =
                    action == TrashDisk ? disk.Own() : disk.Home.File(QStringLiteral(".local/share/Trash"));
                EXPECT_EQ(ReadWholeFile(trash + QStringLiteral("/files/x.jpg")),
                          listedMine ? "mine" : "theirs");
                const QString left = listedMine                 ? realSecret + QStringLiteral("/x.jpg")
                                     : when == AfterTheListRead ? realShared + QStringLiteral("/swap/x.jpg")
                                                                : realShared + QStringLiteral("/pub/x.jpg");
                QByteArray place = QFile::encodeName(left);
                if (action == TrashDisk)
                    place = place.mid(QFile::encodeName(QFileInfo(disk.Top).canonicalFilePath()).size() + 1);
                EXPECT_TRUE(ReadWholeFile(trash + QStringLiteral("/info/x.jpg.trashinfo"))
                                .contains("\nPath=" + place.toPercentEncoding("/") + '\n'))
                    << ReadWholeFile(trash + QStringLiteral("/info/x.jpg.trashinfo")).toStdString() << " "
                    << place.toStdString();
            }
        }
    }
}

// Another user exchanges their shared folder "pub" (which holds x.jpg) with
// a link to a private folder of this user that holds an x.jpg of its own, or
// the shared folder "drop" that x.jpg is dropped on with a link to another
// private folder of this user: after the list read them and before the
// drop, or while the transfer runs. A copy or a move takes the file only
// from the folder it was listed in, and puts it only into the folder
// dropped on as it was held when it was dropped on; a source folder known
// by where it is (as the picture list keeps it) and no longer there is
// refused with the reason, and a folder entry replaced before the drop is
// not entered.
TEST(FileOperationsListedDrop, EachSourceLeavesTheFolderItWasListedInForTheOneDroppedOn) {
    enum TWhen { BeforeTheDrop, WhileItRuns };
    enum TSwapped { SourceFolder, TargetFolder };
    for (const TZarnelDropOperation operation : {zdoCopy, zdoMove})
        for (const TListedAs as : {laHeld, laRemembered})
            for (const TWhen when : {BeforeTheDrop, WhileItRuns})
                for (const TSwapped swapped : {SourceFolder, TargetFolder}) {
                    SCOPED_TRACE(std::string(operation == zdoMove ? "move " : "copy ") +
                                 (as == laHeld ? "held " : "remembered ") +
                                 (when == BeforeTheDrop ? "before the drop " : "while it runs ") +
                                 (swapped == SourceFolder ? "source folder" : "target folder"));
                    TTestHome home;
                    const QString shared = home.File(QStringLiteral("shared"));
                    const QString pub = shared + QStringLiteral("/pub"),
                                  swap = shared + QStringLiteral("/swap");
                    const QString drop = shared + QStringLiteral("/drop");
                    const QString dropSwap = shared + QStringLiteral("/dropswap");
                    const QString secret = home.File(QStringLiteral("private"));
                    const QString inbox = home.File(QStringLiteral("inbox"));
                    for (const QString& folder : {pub, drop, secret, inbox})
                        ASSERT_TRUE(QDir().mkpath(folder));
                    const QString theirs = pub + QStringLiteral("/x.jpg");
                    ASSERT_TRUE(WriteWholeFile(theirs, "theirs"));
                    ASSERT_TRUE(WriteWholeFile(secret + QStringLiteral("/x.jpg"), "mine"));
                    ASSERT_TRUE(QFile::link(secret, swap));
                    ASSERT_TRUE(QFile::link(inbox, dropSwap));
                    const auto exchange = [&] {
                        return swapped == SourceFolder ? Exchange(pub, swap) : Exchange(drop, dropSwap);
                    };

                    const std::vector<TZarnelListedEntry> listed{ListedAs(theirs, as)};
                    const TZarnelListedEntry dropListed = ListedAs(drop, as);
                    if (when == BeforeTheDrop) {
                        ASSERT_TRUE(exchange());
                    }
                    // The drop enters the folder entry through the folder it was listed in.
                    const int into = OpenListedFolderEntry(QFile::encodeName(drop), dropListed);
                    if (when == BeforeTheDrop && swapped == TargetFolder) {
                        EXPECT_EQ(into, -1);
                        EXPECT_EQ(FolderEntryRefusal(errno),
                                  QStringLiteral(
                                      "it is no longer the folder listed: another entry took its place"));
                        continue;
                    }
                    ASSERT_GE(into, 0);
                    const std::shared_ptr<const TZarnelListedFolder> target = TZarnelListedFolder::Hold(into);
                    bool exchanged = when == BeforeTheDrop;
                    TZarnelTransferObserver observer;
                    // A move copies as between two disks, so that it has steps to be met at.
                    observer.CopyAlways = true;
                    observer.OnStep = [&](TZarnelTransferStep, const QString&) {
                        if (!exchanged) exchanged = exchange();
                    };
                    SetTransferObserver(&observer);
                    const std::vector<TZarnelTransfer> result =
                        TransferFilesInto({theirs}, drop, operation, nullptr, listed, target);
                    SetTransferObserver(nullptr);
                    ASSERT_TRUE(exchanged);
                    ASSERT_EQ(result.size(), 1u);

                    // Nothing of this user's moves, and nothing goes into its folders.
                    EXPECT_EQ(ReadWholeFile(secret + QStringLiteral("/x.jpg")), "mine");
                    EXPECT_TRUE(QDir(inbox).isEmpty());
                    const QString realPub = swapped == SourceFolder ? swap : pub;
                    const QString realDrop = swapped == TargetFolder ? dropSwap : drop;
                    if (as == laRemembered && when == BeforeTheDrop && swapped == SourceFolder) {
                        EXPECT_FALSE(result[0].Arrived);
                        EXPECT_EQ(result[0].Reason, NoLongerListedReason());
                        EXPECT_EQ(ReadWholeFile(realPub + QStringLiteral("/x.jpg")), "theirs");
                        EXPECT_TRUE(QDir(realDrop).isEmpty());
                        continue;
                    }
                    EXPECT_TRUE(result[0].Arrived) << result[0].Reason.toStdString();
                    EXPECT_EQ(ReadWholeFile(realDrop + QStringLiteral("/x.jpg")), "theirs");
                    EXPECT_EQ(QFileInfo::exists(realPub + QStringLiteral("/x.jpg")), operation == zdoCopy);
                }
}

// Sources: a file, and a folder holding a file and a link.
class FileOperationsDrop : public ::testing::Test {
protected:
    void SetUp() override { MakeSources(); }
    // The sources and an empty target folder, as new.
    void MakeSources() const {
        for (const char* made : {"a.jpg", "folder", "dest", "aside"})
            RemoveByBytes(Home.File(QLatin1String(made)));
        ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("a.jpg")), "A"));
        ASSERT_TRUE(QDir(Home.Path()).mkpath(QStringLiteral("folder/sub")));
        ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg")), "B"));
        ASSERT_TRUE(QFile::link(QStringLiteral("sub/b.jpg"), Home.File(QStringLiteral("folder/link"))));
        ASSERT_TRUE(QDir(Home.Path()).mkpath(QStringLiteral("dest")));
    }
    QStringList Sources() const {
        return {Home.File(QStringLiteral("a.jpg")), Home.File(QStringLiteral("folder"))};
    }

    // Whether a folder is on another file system than the sources.
    bool OnAnotherFileSystem(const QTemporaryDir& folder) const {
        struct stat a, b;
        return folder.isValid() && ::stat(QFile::encodeName(folder.path()).constData(), &a) == 0 &&
               ::stat(QFile::encodeName(Home.Path()).constData(), &b) == 0 && a.st_dev != b.st_dev;
    }
    // The entries of the sources' trees, relative to the folder they are in.
    static QStringList TreeEntries() {
        return {QStringLiteral("a.jpg"), QStringLiteral("folder"), QStringLiteral("folder/sub"),
                QStringLiteral("folder/sub/b.jpg"), QStringLiteral("folder/link")};
    }
    // Gives every entry of the sources its own date in 2011, access a day
    // after modification (a link its own, not its target's).
    void DateSources() const {
        int day = 0;
        for (const QString& entry : TreeEntries()) {
            const time_t modified = 1300000000 + 86400 * 7 * day++;
            const timespec times[2] = {{modified + 86400, 0}, {modified, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(Home.File(entry)).constData(), times,
                                  AT_SYMLINK_NOFOLLOW),
                      0)
                << entry.toStdString();
        }
    }
    // Modification and access times of an entry itself, in seconds.
    static std::pair<time_t, time_t> Dates(const QString& path) {
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return {-1, -1};
        return {st.st_mtim.tv_sec, st.st_atim.tv_sec};
    }
    std::vector<std::pair<time_t, time_t>> SourceDates() const {
        std::vector<std::pair<time_t, time_t>> dates;
        for (const QString& entry : TreeEntries())
            dates.push_back(Dates(Home.File(entry)));
        return dates;
    }
    static void ExpectDates(const QString& folder, const std::vector<std::pair<time_t, time_t>>& dates) {
        for (size_t i = 0; i < dates.size(); ++i)
            EXPECT_EQ(Dates(folder + QLatin1Char('/') + TreeEntries()[int(i)]), dates[i])
                << TreeEntries()[int(i)].toStdString();
    }

    void ExpectArrivedIn(const QString& folder) const {
        EXPECT_EQ(ReadWholeFile(folder + QStringLiteral("/a.jpg")), "A");
        EXPECT_EQ(ReadWholeFile(folder + QStringLiteral("/folder/sub/b.jpg")), "B");
        EXPECT_EQ(QFileInfo(folder + QStringLiteral("/folder/link")).symLinkTarget(),
                  folder + QStringLiteral("/folder/sub/b.jpg"));
    }

    TTestHome Home;
};

TEST_F(FileOperationsDrop, CopiesAndMovesIntoTheFolder) {
    const QString dest = Home.File(QStringLiteral("dest"));
    EXPECT_EQ(CopyOrMoveFilesInto(Sources(), dest, zdoCopy), Sources());
    ExpectArrivedIn(dest);
    EXPECT_TRUE(QFileInfo::exists(Home.File(QStringLiteral("folder/sub/b.jpg"))));

    const QString moved = Home.File(QStringLiteral("dest/moved"));
    ASSERT_TRUE(QDir().mkpath(moved));
    EXPECT_EQ(CopyOrMoveFilesInto(Sources(), moved, zdoMove), Sources());
    ExpectArrivedIn(moved);
    for (const QString& source : Sources())
        EXPECT_FALSE(QFileInfo::exists(source));
}

TEST_F(FileOperationsDrop, CopiesAndMovesKeepTheDatesOfEveryEntry) {
    // Photos often have no date but their file's: a copy or a move must not
    // make them new. The move goes to another file system where there is one.
    QTemporaryDir other(QStringLiteral("/dev/shm/pellatrix-drop-XXXXXX"));
    const bool otherFileSystem = OnAnotherFileSystem(other);
    const QString copied = Home.File(QStringLiteral("dest"));
    const QString moved = otherFileSystem ? other.path() : Home.File(QStringLiteral("dest/moved"));
    ASSERT_TRUE(QDir().mkpath(moved));
    // Reading a file dates its access: the dates are set again before each
    // operation and compared before the copies are read.
    DateSources();
    const auto dates = SourceDates();
    ASSERT_EQ(dates.front().first, 1300000000);
    EXPECT_EQ(CopyOrMoveFilesInto(Sources(), copied, zdoCopy), Sources());
    ExpectDates(copied, dates);
    ExpectArrivedIn(copied);

    DateSources();
    EXPECT_EQ(CopyOrMoveFilesInto(Sources(), moved, zdoMove), Sources());
    ExpectDates(moved, dates);
    ExpectArrivedIn(moved);
    for (const QString& source : Sources())
        EXPECT_FALSE(QFileInfo::exists(source));
    if (!otherFileSystem) GTEST_SKIP() << "no second file system at hand: the move was a rename";
}

TEST_F(FileOperationsDrop, AMoveToAnotherFileSystemThatFailsKeepsTheOriginal) {
    QTemporaryDir other(QStringLiteral("/dev/shm/pellatrix-drop-XXXXXX"));
    if (!OnAnotherFileSystem(other)) GTEST_SKIP() << "no second file system at hand";
    // A file that cannot be read: the folder's copy fails after its first files.
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/zz-bad")), "Z"));
    TTransferRecorder recorder(false);
    recorder.Unreadable = QStringLiteral("zz-bad");
    EXPECT_EQ(CopyOrMoveFilesInto(Sources(), other.path(), zdoMove), Sources().mid(0, 1));
    EXPECT_FALSE(QFileInfo::exists(other.path() + QStringLiteral("/folder")));
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg"))), "B");
    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("a.jpg"))));
}

TEST_F(FileOperationsDrop, NothingIsReplacedAndNoFolderGoesIntoItself) {
    const QString dest = Home.File(QStringLiteral("dest"));
    ASSERT_TRUE(WriteWholeFile(dest + QStringLiteral("/a.jpg"), "other"));
    for (const TZarnelDropOperation operation : {zdoCopy, zdoMove}) {
        EXPECT_EQ(CopyOrMoveFilesInto({Home.File(QStringLiteral("a.jpg"))}, dest, operation), QStringList());
        EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/a.jpg")), "other");
        // Into itself, below itself, into the folder it is in.
        EXPECT_EQ(CopyOrMoveFilesInto(Sources().mid(1), Home.File(QStringLiteral("folder")), operation),
                  QStringList());
        EXPECT_EQ(CopyOrMoveFilesInto(Sources().mid(1), Home.File(QStringLiteral("folder/sub")), operation),
                  QStringList());
        EXPECT_EQ(CopyOrMoveFilesInto(Sources(), Home.Path(), operation), QStringList());
        // Missing or relative sources, and a target that is no folder.
        EXPECT_EQ(
            CopyOrMoveFilesInto({Home.File(QStringLiteral("missing")), QStringLiteral("a.jpg"), QString()},
                                dest, operation),
            QStringList());
        EXPECT_EQ(CopyOrMoveFilesInto(Sources(), Home.File(QStringLiteral("a.jpg")), operation),
                  QStringList());
    }
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("a.jpg"))), "A");
    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("folder/folder"))));
    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("folder/sub/folder"))));
    EXPECT_TRUE(QFileInfo::exists(Home.File(QStringLiteral("folder/sub/b.jpg"))));
}

// Another user, who may write into a folder of a tree being deleted, or
// moved to another disk, puts a link to a private folder of this user in the
// place of an entry just before the removal reaches it. The private folder,
// which holds the same names, stays whole; a delete takes the link away
// itself, a move leaves it, as what it did not copy.
TEST(FileOperationsDelete, ALinkPutInThePlaceOfAnEntryIsNeverFollowed) {
    struct TCase {
        const char* Name;
        const char* At;      // the entry the removal is about to open, in the tree
        const char* Swapped; // the entry put aside and replaced by the link
    } cases[] = {
        {"a folder before it is opened", "shared/sub", "shared/sub"},
        {"a file before it is removed", "shared/x.jpg", "shared/x.jpg"},
        {"the folder of the entry removed next", "shared/sub/x.jpg", "shared/sub"},
    };
    for (const TCase& c : cases) {
        for (const bool move : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (move ? ", moved" : ", deleted"));
            TTestHome home;
            const QString tree = home.File(QStringLiteral("tree"));
            const QString secret = home.File(QStringLiteral("private"));
            const QString dest = home.File(QStringLiteral("dest"));
            ASSERT_TRUE(QDir().mkpath(dest));
            for (const QString& folder : {secret, tree + QStringLiteral("/shared/sub")}) {
                ASSERT_TRUE(QDir().mkpath(folder));
                ASSERT_TRUE(WriteWholeFile(folder + QStringLiteral("/x.jpg"), "X"));
                ASSERT_TRUE(WriteWholeFile(folder + QStringLiteral("/y.jpg"), "Y"));
            }
            ASSERT_TRUE(WriteWholeFile(tree + QStringLiteral("/shared/x.jpg"), "X"));
            ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0700), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/shared")).constData(), 0777), 0);
            bool swapped = false;
            TTransferRecorder recorder; // a move copies, as to another disk
            recorder.OnOpening = [&](const QString& path) {
                // A move removes once its copy is on the disk.
                if (swapped || path != tree + QLatin1Char('/') + QLatin1String(c.At) ||
                    (move && recorder.IndexOf(ztsFlushed, dest) < 0))
                    return;
                const QByteArray entry =
                    QFile::encodeName(tree + QLatin1Char('/') + QLatin1String(c.Swapped));
                swapped =
                    ::rename(entry.constData(), QFile::encodeName(home.File("aside")).constData()) == 0 &&
                    ::symlink(QFile::encodeName(secret).constData(), entry.constData()) == 0;
            };
            if (move) {
                const std::vector<TZarnelTransfer> result = TransferFilesInto({tree}, dest, zdoMove);
                ASSERT_EQ(result.size(), 1u);
                EXPECT_TRUE(result[0].Arrived);
                EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/tree/shared/sub/x.jpg")), "X");
            } else {
                EXPECT_EQ(DeleteFilesPermanently({tree}), QStringList{tree});
                EXPECT_FALSE(QFileInfo::exists(tree) || QFileInfo(tree).isSymLink());
            }
            EXPECT_TRUE(swapped);
            EXPECT_EQ(ReadWholeFile(secret + QStringLiteral("/x.jpg")), "X");
            EXPECT_EQ(ReadWholeFile(secret + QStringLiteral("/y.jpg")), "Y");
        }
    }
}

// Another user puts a folder of their own where the delete had just emptied
// one (the emptied one moved aside): theirs stays, and the delete says what
// happened in words, never with the system's own ("Is a directory").
TEST(FileOperationsDelete, AFolderPutWhereOneWasEmptiedStaysAndIsToldInWords) {
    TTestHome home;
    const QString tree = home.File(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub")));
    ASSERT_TRUE(WriteWholeFile(tree + QStringLiteral("/sub/f.jpg"), "F"));
    TZarnelTransferObserver observer;
    observer.OnStep = [&](TZarnelTransferStep step, const QString& path) {
        if (step != ztsRemoved || !path.endsWith(QLatin1String("/sub/f.jpg"))) return;
        ASSERT_TRUE(QDir().rename(tree + QStringLiteral("/sub"), home.File(QStringLiteral("aside"))));
        ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub")));
        ASSERT_TRUE(WriteWholeFile(tree + QStringLiteral("/sub/theirs.jpg"), "T"));
    };
    SetTransferObserver(&observer);
    const std::vector<TZarnelDeletion> result = DeleteFiles({tree});
    SetTransferObserver(nullptr);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FALSE(result[0].Deleted);
    EXPECT_EQ(result[0].Reason,
              QStringLiteral("another program put a folder of its own where it took an entry away"));
    EXPECT_EQ(result[0].Left, QStringList{tree + QStringLiteral("/sub/theirs.jpg")});
    EXPECT_EQ(ReadWholeFile(tree + QStringLiteral("/sub/theirs.jpg")), "T");
}

// A delete for good that is cancelled stops after the entry in hand: what
// is left of the entry under way is named, and one not begun stays whole,
// with the reason.
TEST(FileOperationsDelete, ACancelledDeleteStopsAfterTheEntryInHandAndNamesWhatIsLeft) {
    TTestHome home;
    const QString tree = home.File(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub")));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "sub/e.jpg"})
        ASSERT_TRUE(WriteWholeFile(tree + QLatin1Char('/') + QLatin1String(name), "T"));
    const QString other = home.File(QStringLiteral("other.jpg"));
    ASSERT_TRUE(WriteWholeFile(other, "O"));
    TZarnelTransferProgress progress;
    TZarnelTransferObserver observer;
    int removed = 0;
    observer.OnStep = [&](TZarnelTransferStep step, const QString&) {
        if (step == ztsRemoved && ++removed == 2) progress.Cancelled = true;
    };
    SetTransferObserver(&observer);
    const std::vector<TZarnelDeletion> result = DeleteFiles({tree, other}, &progress);
    SetTransferObserver(nullptr);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_FALSE(result[0].Deleted);
    EXPECT_EQ(result[0].Reason, TransferCancelledReason());
    EXPECT_EQ(result[0].Left, (QStringList{tree + QStringLiteral("/c.jpg"), tree + QStringLiteral("/d.jpg"),
                                           tree + QStringLiteral("/sub/e.jpg")}));
    EXPECT_FALSE(result[1].Deleted);
    EXPECT_EQ(result[1].Reason, TransferCancelledReason());
    EXPECT_EQ(ReadWholeFile(other), "O");
    EXPECT_EQ(progress.FilesDone, 2);
    EXPECT_EQ(progress.SourcesDone, 2);

    // Cancelled as it climbs out of a chain of emptied folders: the
    // folders above stay, and are named.
    ASSERT_TRUE(QDir().mkpath(home.File(QStringLiteral("chain/a/b/c"))));
    TZarnelTransferProgress climbing;
    removed = 0;
    observer.OnStep = [&](TZarnelTransferStep step, const QString& path) {
        if (step == ztsRemoved && path.endsWith(QLatin1String("/c"))) climbing.Cancelled = true;
    };
    SetTransferObserver(&observer);
    const std::vector<TZarnelDeletion> chain = DeleteFiles({home.File(QStringLiteral("chain"))}, &climbing);
    SetTransferObserver(nullptr);
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_FALSE(chain[0].Deleted);
    EXPECT_EQ(chain[0].Reason, TransferCancelledReason());
    EXPECT_EQ(chain[0].Left, QStringList{home.File(QStringLiteral("chain/a/b"))});
    EXPECT_EQ(climbing.FilesDone, 1);

    // Of much that is left, the first are named, and all are counted.
    const QString many = home.File(QStringLiteral("many"));
    ASSERT_TRUE(QDir().mkpath(many));
    for (int i = 0; i < ZarnelListedAtMost + 50; ++i)
        ASSERT_TRUE(WriteWholeFile(many + QStringLiteral("/f%1.jpg").arg(i, 3, 10, QLatin1Char('0')), "M"));
    TZarnelTransferProgress first;
    observer.OnStep = [&](TZarnelTransferStep step, const QString&) {
        if (step == ztsRemoved) first.Cancelled = true;
    };
    SetTransferObserver(&observer);
    const std::vector<TZarnelDeletion> lots = DeleteFiles({many}, &first);
    SetTransferObserver(nullptr);
    ASSERT_EQ(lots.size(), 1u);
    EXPECT_EQ(lots[0].Left.size(), ZarnelListedAtMost);
    EXPECT_EQ(lots[0].LeftCount, ZarnelListedAtMost + 49);
    EXPECT_EQ(lots[0].Left.front(), many + QStringLiteral("/f001.jpg"));
}

// Another program puts a named pipe in the place of a source entry just
// before the copy opens it, and writes into the pipe once a reader comes, or
// puts a folder in the place of a link. The copy neither waits for the pipe
// nor copies what comes through it: a pipe in the place of a source itself
// is refused as a special file, one inside a folder is left out and named
// (a move leaves it where it is), and the folder in the place of a link is
// refused as a change.
TEST_F(FileOperationsDrop, AnEntryPutInThePlaceOfASourceIsRefusedOrLeftOutWithoutWaiting) {
    const QString special = QStringLiteral("a special file (a pipe, socket or device) is not copied");
    struct TCase {
        const char* Entry; // the entry swapped
        bool Pipe;         // for a named pipe, else for a folder
        int Source;        // the source it is of
        QString Reason;    // empty: the source arrives without the pipe
    } cases[] = {
        {"a.jpg", true, 0, special},
        {"folder/sub/b.jpg", true, 1, ""},
        {"folder/sub", true, 1, ""},
        {"folder/link", false, 1, QStringLiteral("\"folder/link\": it changed while it was copied")},
    };
    const QString dest = Home.File(QStringLiteral("dest"));
    const QByteArray aside = QFile::encodeName(Home.File(QStringLiteral("aside")));
    for (const TCase& c : cases) {
        for (const TZarnelDropOperation operation : {zdoCopy, zdoMove}) {
            SCOPED_TRACE(std::string(c.Entry) + (operation == zdoCopy ? " copied" : " moved"));
            MakeSources();
            const QString entry = Home.File(QLatin1String(c.Entry));
            const QByteArray swapped = QFile::encodeName(entry);
            bool put = false;
            std::thread writer;
            TTransferRecorder recorder; // a move copies, as to another disk
            recorder.OnOpening = [&](const QString& path) {
                if (path != entry || put) return;
                put =
                    ::rename(swapped.constData(), aside.constData()) == 0 &&
                    (c.Pipe ? ::mkfifo(swapped.constData(), 0600) : ::mkdir(swapped.constData(), 0700)) == 0;
                if (put && c.Pipe)
                    writer = std::thread([swapped] {
                        sigset_t pipeSignal;
                        sigemptyset(&pipeSignal);
                        sigaddset(&pipeSignal, SIGPIPE);
                        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
                        const int fd = ::open(swapped.constData(), O_WRONLY | O_CLOEXEC);
                        if (fd >= 0 && ::write(fd, "P", 1) == 1) ::close(fd);
                    });
            };
            const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources(), dest, operation);
            // The writer, still waiting for a reader or not, is let go.
            struct stat there {};
            const bool stays = ::lstat(swapped.constData(), &there) == 0 && S_ISFIFO(there.st_mode) == c.Pipe;
            if (writer.joinable()) {
                const int reader = ::open(swapped.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                writer.join();
                if (reader >= 0) ::close(reader);
            }
            ASSERT_TRUE(put);
            ASSERT_EQ(result.size(), 2u);
            const TZarnelTransfer& swappedSource = result[size_t(c.Source)];
            EXPECT_EQ(swappedSource.Reason, c.Reason);
            EXPECT_TRUE(swappedSource.Left.isEmpty() && swappedSource.Stuck.isEmpty());
            EXPECT_TRUE(result[size_t(1 - c.Source)].Arrived);
            const QString copied = dest + QLatin1Char('/') + QLatin1String(c.Entry);
            EXPECT_FALSE(QFileInfo::exists(copied) || QFileInfo(copied).isSymLink());
            if (!c.Reason.isEmpty()) {
                EXPECT_FALSE(swappedSource.Arrived);
                EXPECT_FALSE(
                    QFileInfo::exists(dest + QLatin1Char('/') + QFileInfo(Sources()[c.Source]).fileName()));
                EXPECT_TRUE(stays);
                continue;
            }
            EXPECT_TRUE(swappedSource.Arrived);
            ASSERT_EQ(swappedSource.Skipped.size(), 1u);
            EXPECT_EQ(swappedSource.Skipped[0].Path, entry);
            EXPECT_EQ(swappedSource.Skipped[0].Reason, QStringLiteral("it is a named pipe"));
            EXPECT_TRUE(swappedSource.Kept.isEmpty()) << swappedSource.Kept.join(' ').toStdString();
            // The rest arrived; the pipe stays in its place.
            EXPECT_TRUE(QFileInfo(dest + QStringLiteral("/folder/link")).isSymLink());
            EXPECT_TRUE(stays);
            EXPECT_EQ(QFileInfo(Home.File(QStringLiteral("folder/link"))).isSymLink(), operation == zdoCopy);
        }
    }
}

// A copy or a move to another disk fails half-way (a file cannot be read;
// the files before it in the folder were copied) while another program
// works in the half-made folder. What the transfer made goes again, what
// the other program put there stays and is named, and the source is whole.
TEST_F(FileOperationsDrop, ACopyThatFailsHalfWayTakesAwayOnlyWhatItMade) {
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/zz-bad")), "Z"));
    const QString dest = Home.File(QStringLiteral("dest"));
    struct TCase {
        const char* Name;
        TZarnelDropOperation Operation;
        bool OtherProgram; // writes into the half-made folder while it is copied
        QStringList Left;  // what stays of dest/folder, relative to dest
    } cases[] = {
        {"copy alone", zdoCopy, false, {}},
        {"move alone", zdoMove, false, {}},
        {"copy beside another program",
         zdoCopy,
         true,
         {"folder/link", "folder/sub/theirs.jpg", "folder/theirs"}},
        {"move beside another program",
         zdoMove,
         true,
         {"folder/link", "folder/sub/theirs.jpg", "folder/theirs"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(dest + QStringLiteral("/folder")).removeRecursively();
        QFile::remove(dest + QStringLiteral("/a.jpg"));
        TTransferRecorder recorder; // a move copies, as to another disk
        recorder.Unreadable = QStringLiteral("zz-bad");
        if (c.OtherProgram)
            recorder.OnCopied = [&](const QString& path) {
                if (!path.endsWith(QLatin1String("/b.jpg"))) return;
                // A new file beside the copy's, a new empty folder, and a file
                // of its own put in the place of the link the copy made.
                WriteWholeFile(dest + QStringLiteral("/folder/sub/theirs.jpg"), "T");
                QDir().mkpath(dest + QStringLiteral("/folder/theirs"));
                WriteWholeFile(dest + QStringLiteral("/folder/replaced"), "R");
                ::rename(QFile::encodeName(dest + QStringLiteral("/folder/replaced")).constData(),
                         QFile::encodeName(dest + QStringLiteral("/folder/link")).constData());
            };
        const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources(), dest, c.Operation);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_TRUE(result[0].Arrived);
        EXPECT_FALSE(result[1].Arrived);
        // Which entry failed, and why.
        EXPECT_EQ(result[1].Reason.toStdString(),
                  "\"folder/zz-bad\": it cannot be read: the disk could not be read or written (input/output "
                  "error)");
        QStringList left;
        for (const QString& path : result[1].Left)
            left.append(path.mid(dest.size() + 1));
        left.sort();
        EXPECT_EQ(left, c.Left);
        // What the copy made is gone: its file, and its folders but where
        // others' entries keep them.
        EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/folder/sub/b.jpg")));
        EXPECT_EQ(QFileInfo::exists(dest + QStringLiteral("/folder")), c.OtherProgram);
        if (c.OtherProgram) {
            EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/folder/sub/theirs.jpg")), "T");
            EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/folder/link")), "R");
            EXPECT_TRUE(QFileInfo(dest + QStringLiteral("/folder/theirs")).isDir());
        }
        EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg"))), "B");
        EXPECT_TRUE(QFileInfo(Home.File(QStringLiteral("folder/link"))).isSymLink());
        // Moved back for the next case.
        if (c.Operation == zdoMove) {
            ASSERT_TRUE(QFile::rename(dest + QStringLiteral("/a.jpg"), Home.File(QStringLiteral("a.jpg"))));
        }
    }
}

// Another program takes away a file the copy made and puts its own under
// that name, which the disk gives the same inode number at once: when the
// copy fails later, that file stays and is named, as what the copy did not
// make.
TEST_F(FileOperationsDrop, ACopyThatFailsLeavesTheFileAnotherProgramMadeUnderItsName) {
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/zz-bad")), "Z"));
    const QString dest = Home.File(QStringLiteral("dest"));
    const QString theirs = dest + QStringLiteral("/folder/sub/b.jpg");
    TTransferRecorder recorder;
    recorder.Unreadable = QStringLiteral("zz-bad");
    bool sameNumber = false;
    recorder.OnCopied = [&](const QString& path) {
        if (!path.endsWith(QLatin1String("/b.jpg"))) return;
        struct stat ours {
        }, made{};
        ::lstat(QFile::encodeName(theirs).constData(), &ours);
        ::unlink(QFile::encodeName(theirs).constData());
        WriteWholeFile(theirs, "T");
        ::lstat(QFile::encodeName(theirs).constData(), &made);
        sameNumber = made.st_dev == ours.st_dev && made.st_ino == ours.st_ino;
    };
    const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources(), dest, zdoCopy);
    RecordProperty("InodeNumberReused", sameNumber ? "yes" : "no");
    ASSERT_EQ(result.size(), 2u);
    EXPECT_FALSE(result[1].Arrived);
    EXPECT_EQ(result[1].Left, QStringList{theirs});
    EXPECT_TRUE(result[1].Stuck.isEmpty());
    EXPECT_EQ(ReadWholeFile(theirs), "T");
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/folder/link")));
}

// A folder gets its mode only when the whole copy is complete, as cp -p
// gives it: a read-only folder takes the copy's files first, and a copy that
// fails after it takes back everything it made, the files in that folder too.
TEST_F(FileOperationsDrop, FoldersGetTheirModesWhenTheCopyIsComplete) {
    // Copied after sub, whose copy is then complete.
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/sz.jpg")), "S"));
    const QByteArray sub = QFile::encodeName(Home.File(QStringLiteral("folder/sub")));
    ASSERT_EQ(::chmod(sub.constData(), 0555), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(Home.File(QStringLiteral("folder"))).constData(), 0750), 0);
    auto mode = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    // A move of a read-only folder from its old place is refused by the
    // system itself, for any user but root: only the failing one is tried.
    const std::pair<bool, TZarnelDropOperation> cases[] = {
        {false, zdoCopy}, {true, zdoCopy}, {true, zdoMove}};
    for (const auto& [fails, operation] : cases) {
        SCOPED_TRACE(std::string(fails ? "failing " : "") + (operation == zdoCopy ? "copy" : "move"));
        const QString bad = Home.File(QStringLiteral("folder/zz-bad"));
        if (fails && !QFileInfo::exists(bad)) {
            ASSERT_TRUE(WriteWholeFile(bad, "Z"));
        }
        const QString dest = Home.File(QStringLiteral("dest/%1-%2").arg(int(fails)).arg(int(operation)));
        ASSERT_TRUE(QDir().mkpath(dest));
        TTransferRecorder recorder; // a move copies, as to another disk
        recorder.Unreadable = QStringLiteral("zz-bad");
        mode_t whileCopied = 0;
        recorder.OnCopied = [&](const QString& path) {
            if (path.endsWith(QLatin1String("/sz.jpg")))
                whileCopied = mode(dest + QStringLiteral("/folder/sub"));
        };
        const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources().mid(1), dest, operation);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(whileCopied, 0700u);
        EXPECT_EQ(result[0].Arrived, !fails) << result[0].Reason.toStdString();
        EXPECT_TRUE(result[0].Left.isEmpty()) << result[0].Left.join(' ').toStdString();
        EXPECT_TRUE(result[0].Stuck.isEmpty()) << result[0].Stuck.join(' ').toStdString();
        EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg"))), "B");
        if (fails) {
            EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/folder")));
            continue;
        }
        EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/folder/sub/b.jpg")), "B");
        EXPECT_EQ(mode(dest + QStringLiteral("/folder/sub")), 0555u);
        EXPECT_EQ(mode(dest + QStringLiteral("/folder")), 0750u);
        ::chmod(QFile::encodeName(dest + QStringLiteral("/folder/sub")).constData(), 0755);
    }
    ::chmod(sub.constData(), 0755);
}

// What the failed copy made and cannot take away again (its folder turned
// read-only meanwhile) is named as its own, with the reason, never as made
// by another program.
TEST_F(FileOperationsDrop, WhatAFailedCopyCannotTakeBackIsNamedAsItsOwn) {
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/zz-bad")), "Z"));
    const QString dest = Home.File(QStringLiteral("dest"));
    const QString sub = dest + QStringLiteral("/folder/sub");
    const bool root = ::geteuid() == 0;
    bool locked = false;
    TTransferRecorder recorder;
    recorder.Unreadable = QStringLiteral("zz-bad");
    recorder.OnCopied = [&](const QString& path) {
        if (!path.endsWith(QLatin1String("/b.jpg"))) return;
        locked = root ? SetImmutable(sub, true) : ::chmod(QFile::encodeName(sub).constData(), 0555) == 0;
    };
    const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources(), dest, zdoCopy);
    if (root)
        SetImmutable(sub, false);
    else
        ::chmod(QFile::encodeName(sub).constData(), 0755);
    if (!locked) GTEST_SKIP() << "the folder cannot be made to refuse changes";
    ASSERT_EQ(result.size(), 2u);
    EXPECT_FALSE(result[1].Arrived);
    EXPECT_EQ(result[1].Stuck, QStringList{sub + QStringLiteral("/b.jpg")});
    EXPECT_EQ(result[1].StuckReason, QStringLiteral("permission denied"));
    EXPECT_TRUE(result[1].Left.isEmpty()) << result[1].Left.join(' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/folder/link")));
}

// Another user, in whose shared folder (open to all) a copy of this user's
// album goes, exchanges that folder, or the folder the copy made in it,
// with a link to this user's own folder while the failed copy takes back
// what it made: before its entries go, or between the check of one entry
// and its removal. The take-back goes on through the folders the copy holds
// and made: this user's files, which have the same names, stay whole; what
// the copy made is gone; and nothing behind the link is named as left.
TEST(FileOperationsTakeBack, AFolderExchangedMeanwhileNeverLeadsItToTheUsersOwnFiles) {
    struct TCase {
        const char* Name;
        const char* Exchanged; // relative to the home, with the link "shared/swap"
        const char* Linked;    // what the link leads to
        const char* At;        // the entry at whose check it is exchanged; null: the first
    } cases[] = {
        {"the target folder before its entries go", "shared/drop", "mine", nullptr},
        {"the target folder before one entry goes", "shared/drop", "mine", "album/c.jpg"},
        {"the folder made before one entry goes", "shared/drop/album", "mine/album", "album/c.jpg"},
    };
    const QStringList files{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "sub/e.jpg", "zz.jpg"};
    for (const TCase& c : cases) {
        for (const TZarnelDropOperation operation : {zdoCopy, zdoMove}) {
            SCOPED_TRACE(std::string(c.Name) + (operation == zdoCopy ? ", copied" : ", moved"));
            TTestHome home;
            const QString album = home.File(QStringLiteral("mine/album"));
            const QString drop = home.File(QStringLiteral("shared/drop"));
            ASSERT_TRUE(QDir().mkpath(album + QStringLiteral("/sub")));
            ASSERT_TRUE(QDir().mkpath(drop));
            ASSERT_EQ(::chmod(QFile::encodeName(drop).constData(), 0777), 0);
            for (const QString& file : files)
                ASSERT_TRUE(WriteWholeFile(album + QLatin1Char('/') + file, file.toUtf8()));
            const QString link = home.File(QStringLiteral("shared/swap"));
            ASSERT_TRUE(QFile::link(home.File(QLatin1String(c.Linked)), link));
            TTransferRecorder recorder; // a move copies, as to another disk
            recorder.Unreadable = QStringLiteral("zz.jpg");
            bool exchanged = false;
            recorder.OnStep = [&](TZarnelTransferStep step, const QString& path) {
                if (step != ztsTakingBack || exchanged || (c.At && !path.endsWith(QLatin1Char('/') + c.At)))
                    return;
                exchanged = Exchange(home.File(QLatin1String(c.Exchanged)), link);
            };
            const std::vector<TZarnelTransfer> result = TransferFilesInto({album}, drop, operation);
            ASSERT_TRUE(exchanged);
            ASSERT_EQ(result.size(), 1u);
            EXPECT_FALSE(result[0].Arrived);
            EXPECT_TRUE(result[0].Reason.startsWith(QStringLiteral("\"album/zz.jpg\": it cannot be read")))
                << result[0].Reason.toStdString();
            for (const QString& file : files)
                EXPECT_EQ(ReadWholeFile(album + QLatin1Char('/') + file), file.toUtf8())
                    << file.toStdString();
            // What the copy made is gone from where it is now.
            const QString made =
                QString(c.Exchanged) == QLatin1String("shared/drop") ? link + QStringLiteral("/album") : link;
            EXPECT_TRUE(!QFileInfo::exists(made) || QDir(made).isEmpty()) << made.toStdString();
            // Only the link in the place of the folder made may be named.
            EXPECT_TRUE(result[0].Stuck.isEmpty()) << result[0].Stuck.join(' ').toStdString();
            for (const QString& left : result[0].Left)
                EXPECT_EQ(left, drop + QStringLiteral("/album"));
        }
    }
}

// On a disk that keeps neither birth times nor handles of its entries
// (ramfs), the time of the last change of our own tells them: a failed copy
// still takes back all it made, folders it wrote into included.
TEST_F(FileOperationsDrop, ACopyOntoADiskWithoutBirthTimesTakesBackAllItMade) {
    TScratchDisk disk("", 0, "ramfs");
    if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a disk";
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/zz-bad")), "Z"));
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/sub/c.jpg")), "C"));
    // Such a disk's clock moves in ticks: after each file, the next tick is
    // awaited, so that each change of a folder shows in its time.
    const QByteArray probe = QFile::encodeName(disk.Path() + QStringLiteral("/.probe"));
    ASSERT_TRUE(WriteWholeFile(QFile::decodeName(probe), "p"));
    TTransferRecorder recorder; // a move copies, as to another disk
    recorder.Unreadable = QStringLiteral("zz-bad");
    recorder.OnCopied = [&](const QString&) { AwaitNextTick(probe); };
    for (const TZarnelDropOperation operation : {zdoCopy, zdoMove}) {
        const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources(), disk.Path(), operation);
        ASSERT_EQ(result.size(), 2u);
        EXPECT_TRUE(result[0].Arrived);
        EXPECT_FALSE(result[1].Arrived);
        EXPECT_TRUE(result[1].Left.isEmpty()) << result[1].Left.join(' ').toStdString();
        EXPECT_TRUE(result[1].Stuck.isEmpty()) << result[1].Stuck.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(disk.Path() + QStringLiteral("/folder")));
        EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/c.jpg"))), "C");
        ASSERT_TRUE(
            QFile::rename(disk.Path() + QStringLiteral("/a.jpg"), Home.File(QStringLiteral("a.jpg"))) ||
            operation == zdoCopy);
        QFile::remove(disk.Path() + QStringLiteral("/a.jpg"));
    }
}

// A copy, and a move to another disk, keep each entry's mode as mv and
// cp -p keep it, whatever the umask, and its group, and as root its owner,
// as cp -a keeps them: a set-group folder of a shared group stays one.
TEST_F(FileOperationsDrop, CopiesAndMovesKeepTheModeOwnerAndGroupOfEveryEntry) {
    // Another group this user may give its entries (root: any), and as root
    // another owner.
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 4242 : ::geteuid();
    gid_t group = root ? 4343 : ::getegid();
    std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
    for (const gid_t member : groups)
        if (!root && member != group) group = member;
    const mode_t modes[] = {0600, 0664, 0755, 0666, 0444, 0640, 0700, 0604, 02750, 04755};
    QStringList sources;
    std::vector<std::pair<QString, mode_t>> entries{{QStringLiteral("modes/inner"), 02750},
                                                    {QStringLiteral("modes/link"), 0777}};
    QDir().mkpath(Home.File(QStringLiteral("modes/inner")));
    ASSERT_EQ(::symlink("inner", QFile::encodeName(Home.File(QStringLiteral("modes/link"))).constData()), 0);
    for (const mode_t mode : modes) {
        const QString name = QStringLiteral("file-%1").arg(mode, 5, 8, QLatin1Char('0'));
        entries.emplace_back(name, mode);
        entries.emplace_back(QStringLiteral("modes/inner/") + name, mode);
        sources.append(Home.File(name));
    }
    sources.append(Home.File(QStringLiteral("modes")));
    for (const auto& [entry, mode] : entries) {
        const QByteArray path = QFile::encodeName(Home.File(entry));
        const bool link = mode == 0777; // a link's mode is its own
        if (!link && !QFileInfo(Home.File(entry)).isDir()) {
            ASSERT_TRUE(WriteWholeFile(Home.File(entry), "M"));
        }
        // The owner first: its change takes the set-id bits away.
        ASSERT_EQ(::lchown(path.constData(), owner, group), 0) << entry.toStdString();
        if (!link) {
            ASSERT_EQ(::chmod(path.constData(), mode), 0) << entry.toStdString();
        }
    }
    const mode_t savedMask = ::umask(022);
    QTemporaryDir other(QStringLiteral("/dev/shm/pellatrix-modes-XXXXXX"));
    struct TCase {
        const char* Name;
        TZarnelDropOperation Operation;
        QString Target;
    } cases[] = {
        {"copy", zdoCopy, Home.File(QStringLiteral("dest"))},
        {"move as to another disk", zdoMove, Home.File(QStringLiteral("dest/moved"))},
        {"move to another disk", zdoMove, OnAnotherFileSystem(other) ? other.path() : QString()},
    };
    QStringList from = sources;
    for (const TCase& c : cases) {
        if (c.Target.isEmpty()) continue;
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(QDir().mkpath(c.Target));
        TTransferRecorder recorder;
        for (const TZarnelTransfer& transfer : TransferFilesInto(from, c.Target, c.Operation))
            EXPECT_TRUE(transfer.Arrived && transfer.Kept.isEmpty()) << transfer.Reason.toStdString();
        for (const auto& [entry, mode] : entries) {
            const QString path = c.Target + QLatin1Char('/') + entry;
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            EXPECT_EQ(st.st_mode & 07777, mode) << path.toStdString();
            EXPECT_EQ(st.st_uid, owner) << path.toStdString();
            EXPECT_EQ(st.st_gid, group) << path.toStdString();
        }
        // The next move starts from here.
        if (c.Operation == zdoMove) {
            from.clear();
            for (const QString& source : sources)
                from.append(c.Target + QLatin1Char('/') + QFileInfo(source).fileName());
        }
    }
    ::umask(savedMask);
}

// Makes a socket at path, as a program listening there would; false when
// it cannot.
static bool MakeSocket(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(name.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return made;
}

// A socket and a named pipe inside a folder are left out of its copy, each
// named with its kind, and the rest arrives, as cp -a copies it; a move
// leaves them, and the folders that hold them, in the old place. One picked
// itself is refused.
TEST_F(FileOperationsDrop, SpecialFilesInsideAFolderAreLeftOutAndTheRestArrives) {
    const QString socket = Home.File(QStringLiteral("folder/sub/socket"));
    const QString pipe = Home.File(QStringLiteral("folder/zz-pipe"));
    const QString dest = Home.File(QStringLiteral("dest"));
    for (const TZarnelDropOperation operation : {zdoCopy, zdoMove}) {
        SCOPED_TRACE(operation == zdoCopy ? "copied" : "moved");
        MakeSources();
        ASSERT_TRUE(MakeSocket(socket));
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        TTransferRecorder recorder; // a move copies, as to another disk
        const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources(), dest, operation);
        ASSERT_EQ(result.size(), 2u);
        ASSERT_TRUE(result[1].Arrived) << result[1].Reason.toStdString();
        ASSERT_EQ(result[1].Skipped.size(), 2u);
        EXPECT_EQ(result[1].Skipped[0].Path, socket);
        EXPECT_EQ(result[1].Skipped[0].Reason, QStringLiteral("it is a socket"));
        EXPECT_EQ(result[1].Skipped[1].Path, pipe);
        EXPECT_EQ(result[1].Skipped[1].Reason, QStringLiteral("it is a named pipe"));
        EXPECT_TRUE(result[1].Kept.isEmpty()) << result[1].Kept.join(' ').toStdString();
        ExpectArrivedIn(dest);
        struct stat st {};
        EXPECT_NE(::lstat(QFile::encodeName(dest + QStringLiteral("/folder/sub/socket")).constData(), &st),
                  0);
        EXPECT_NE(::lstat(QFile::encodeName(dest + QStringLiteral("/folder/zz-pipe")).constData(), &st), 0);
        // They stay in their place, the rest of a move left it.
        EXPECT_TRUE(::lstat(QFile::encodeName(socket).constData(), &st) == 0 && S_ISSOCK(st.st_mode));
        EXPECT_TRUE(::lstat(QFile::encodeName(pipe).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_EQ(QFileInfo::exists(Home.File(QStringLiteral("folder/sub/b.jpg"))), operation == zdoCopy);
        EXPECT_EQ(QFileInfo(Home.File(QStringLiteral("folder/link"))).isSymLink(), operation == zdoCopy);
        // Picked themselves, they are refused.
        for (const TZarnelTransfer& picked : TransferFilesInto({socket, pipe}, dest, operation)) {
            EXPECT_FALSE(picked.Arrived);
            EXPECT_EQ(picked.Reason,
                      QStringLiteral("a special file (a pipe, socket or device) is not copied"));
        }
    }
}

// Root copies another user's link into a folder open to all; that user puts
// a hard link to a file of root's in the place of the link just made,
// before it takes its owner and times. The copy gives them to the link it
// made only, through the link held open: root's file keeps its owner, and
// the copy says another entry took the place of its own.
TEST_F(FileOperationsDrop, ALinkTakesItsOwnerOnlyWhileItIsTheLinkMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives a copy another user's owner";
    const QString link = Home.File(QStringLiteral("theirs.lnk"));
    ASSERT_TRUE(QFile::link(QStringLiteral("somewhere"), link));
    ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), 65534, 65534), 0);
    const QString shared = Home.File(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const QString roots = Home.File(QStringLiteral("roots.conf"));
    ASSERT_TRUE(WriteWholeFile(roots, "root's"));
    TTransferRecorder recorder(false);
    recorder.OnStep = [&](TZarnelTransferStep step, const QString& path) {
        if (step != ztsMade) return;
        QFile::remove(path);
        ASSERT_EQ(::link(QFile::encodeName(roots).constData(), QFile::encodeName(path).constData()), 0);
    };
    const std::vector<TZarnelTransfer> result = TransferFilesInto({link}, shared, zdoCopy);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_FALSE(result[0].Arrived);
    EXPECT_TRUE(
        result[0].Reason.contains(QStringLiteral("another program put an entry of its own in its place")))
        << result[0].Reason.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(roots).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(ReadWholeFile(roots), "root's");
}

// A user who cannot give a copy its source's owner (another user's file in
// a group the user is in) keeps neither set-id bit, as cp -a drops them;
// only the set-id bits go.
TEST_F(FileOperationsDrop, SetIdBitsGoWhenTheOwnerCannotBeKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can act as another user";
    const uid_t user = 65534;
    const QString ids = Home.File(QStringLiteral("ids"));
    const QString dest = Home.File(QStringLiteral("dest"));
    const std::pair<const char*, mode_t> entries[] = {
        {"set-group", 02755}, {"set-user", 04755}, {"both", 06755}, {"neither", 0755}, {"inner", 02775}};
    ASSERT_TRUE(QDir().mkpath(ids + QStringLiteral("/inner")));
    for (const auto& [name, mode] : entries) {
        const QString path = ids + QLatin1Char('/') + QLatin1String(name);
        if (mode != 02775) {
            ASSERT_TRUE(WriteWholeFile(path, "S"));
        }
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, user), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
    }
    for (const QString& folder : {Home.Path(), ids})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(dest).constData(), user, user), 0);
    std::vector<TZarnelTransfer> result;
    {
        const TActingAs acting(user);
        ASSERT_TRUE(acting.Acting());
        result = TransferFilesInto({ids}, dest, zdoCopy);
    }
    ASSERT_EQ(result.size(), 1u);
    ASSERT_TRUE(result[0].Arrived) << result[0].Reason.toStdString();
    for (const auto& [name, mode] : entries) {
        struct stat st {};
        const QString copy = dest + QStringLiteral("/ids/") + QLatin1String(name);
        ASSERT_EQ(::lstat(QFile::encodeName(copy).constData(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, mode & 0777) << name;
        EXPECT_EQ(st.st_uid, user) << name;
        EXPECT_EQ(st.st_gid, user) << name;
    }
}

// A cancelled transfer keeps what it did, takes back the source under way
// whole, and begins no other; each source that stays is told so.
TEST_F(FileOperationsDrop, ACancelledTransferKeepsWhatItDidAndNamesTheRest) {
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("c.jpg")), "C"));
    // Copied after b.jpg: the folder is under way when the cancel comes.
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/zz.jpg")), "Z"));
    const QStringList sources = Sources() + QStringList{Home.File(QStringLiteral("c.jpg"))};
    const QString dest = Home.File(QStringLiteral("dest"));
    TZarnelTransferProgress progress;
    TTransferRecorder recorder; // copies, as to another disk
    recorder.OnCopied = [&](const QString& path) {
        if (path.endsWith(QLatin1String("/b.jpg"))) progress.Cancelled = true;
    };
    const std::vector<TZarnelTransfer> result = TransferFilesInto(sources, dest, zdoMove, &progress);
    ASSERT_EQ(result.size(), 3u);
    EXPECT_TRUE(result[0].Arrived);
    EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/a.jpg")), "A");
    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("a.jpg"))));
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_FALSE(result[i].Arrived);
        EXPECT_EQ(result[i].Reason, TransferCancelledReason());
    }
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/folder")));
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg"))), "B");
    EXPECT_TRUE(QFileInfo(Home.File(QStringLiteral("folder/link"))).isSymLink());
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/zz.jpg"))), "Z");
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("c.jpg"))), "C");
    EXPECT_EQ(progress.SourcesDone, 3);
    EXPECT_EQ(progress.FilesDone, 3); // a.jpg, the link and b.jpg were copied
}

TEST_F(FileOperationsDrop, AMoveTakesAwayOnlyWhatItCopiedUnchanged) {
    // A shell writes into the folder while it is copied: a file in a folder
    // whose names were read already, a new file below, and a change of a
    // file that was copied. A day-old date makes the change show also
    // within one tick of the clock.
    const timespec old[2] = {{1300000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD,
                          QFile::encodeName(Home.File(QStringLiteral("folder/sub/b.jpg"))).constData(), old,
                          0),
              0);
    TTransferRecorder recorder;
    recorder.OnCopied = [this](const QString& path) {
        if (!path.endsWith(QLatin1String("/b.jpg"))) return;
        WriteWholeFile(Home.File(QStringLiteral("folder/new.jpg")), "N");
        WriteWholeFile(Home.File(QStringLiteral("folder/sub/late.jpg")), "L");
        WriteWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg")), "C");
    };
    const QString dest = Home.File(QStringLiteral("dest"));
    const std::vector<TZarnelTransfer> result = TransferFilesInto(Sources(), dest, zdoMove);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_TRUE(result[0].Arrived && result[0].Kept.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("a.jpg"))));
    ASSERT_TRUE(result[1].Arrived);
    ExpectArrivedIn(dest);
    // What the copy holds left its old place; what it lacks stayed, and is told.
    EXPECT_FALSE(QFileInfo(Home.File(QStringLiteral("folder/link"))).isSymLink());
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/new.jpg"))), "N");
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/late.jpg"))), "L");
    EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg"))), "C");
    QStringList kept = result[1].Kept;
    kept.sort();
    EXPECT_EQ(kept, (QStringList{Home.File(QStringLiteral("folder/new.jpg")),
                                 Home.File(QStringLiteral("folder/sub/b.jpg")),
                                 Home.File(QStringLiteral("folder/sub/late.jpg"))}));
    EXPECT_FALSE(result[1].KeptReason.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/folder/new.jpg")));

    // Nothing was taken away before the copy, with its new name in the
    // target folder, was on the disk.
    for (const QString& flushed :
         {dest + QStringLiteral("/folder/sub/b.jpg"), dest + QStringLiteral("/folder/sub"),
          dest + QStringLiteral("/folder"), dest}) {
        const int at = recorder.IndexOf(ztsFlushed, flushed);
        EXPECT_GE(at, 0) << flushed.toStdString();
        EXPECT_LT(at, recorder.IndexOf(ztsRemoved, Home.File(QStringLiteral("folder/link"))))
            << flushed.toStdString();
    }
    // The single file: its copy and the folder that names it, then the original.
    const int fileFlushed = recorder.IndexOf(ztsFlushed, dest + QStringLiteral("/a.jpg"));
    const int fileRemoved = recorder.IndexOf(ztsRemoved, Home.File(QStringLiteral("a.jpg")));
    ASSERT_GE(fileFlushed, 0);
    ASSERT_GT(fileRemoved, fileFlushed);
    EXPECT_EQ(recorder.IndexOf(ztsFlushed, dest), fileRemoved - 1);
}

// Another program takes entries away from a folder while it is copied,
// after its names were read: a copy never calls itself whole then. What
// vanished is counted and named, the copy lacks it, and a move leaves the
// folder that lost it (emptied of what did arrive) in its old place.
TEST_F(FileOperationsDrop, EntriesThatVanishWhileCopiedAreNamedAndTheCopyIsNotWhole) {
    for (const TZarnelDropOperation operation : {zdoCopy, zdoMove}) {
        SCOPED_TRACE(operation == zdoCopy ? "copy" : "move");
        MakeSources();
        const QString album = Home.File(QStringLiteral("folder/album"));
        ASSERT_TRUE(QDir().mkpath(album + QStringLiteral("/deep")));
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "deep/e.jpg"})
            ASSERT_TRUE(WriteWholeFile(album + QLatin1Char('/') + QLatin1String(name), "P"));
        TTransferRecorder recorder;
        recorder.OnCopied = [&](const QString& path) {
            if (!path.endsWith(QLatin1String("/album/a.jpg"))) return;
            QFile::remove(album + QStringLiteral("/c.jpg"));
            QFile::remove(album + QStringLiteral("/d.jpg"));
            QDir(album + QStringLiteral("/deep")).removeRecursively();
        };
        const QString dest = Home.File(QStringLiteral("dest"));
        const std::vector<TZarnelTransfer> result =
            TransferFilesInto({Home.File(QStringLiteral("folder"))}, dest, operation);
        ASSERT_EQ(result.size(), 1u);
        ASSERT_TRUE(result[0].Arrived) << result[0].Reason.toStdString();
        EXPECT_EQ(result[0].VanishedCount, 3);
        EXPECT_EQ(result[0].Vanished,
                  (QStringList{album + QStringLiteral("/c.jpg"), album + QStringLiteral("/d.jpg"),
                               album + QStringLiteral("/deep")}));
        EXPECT_EQ(QDir(dest + QStringLiteral("/folder/album")).entryList(QDir::Files),
                  (QStringList{"a.jpg", "b.jpg"}));
        EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/folder/sub/b.jpg")), "B");
        if (operation == zdoMove) {
            // The folder whose copy is not whole stays, with the folders
            // that hold it; what arrived left it.
            EXPECT_TRUE(QFileInfo(album).isDir());
            EXPECT_TRUE(QDir(album).isEmpty());
            EXPECT_FALSE(QFileInfo::exists(Home.File(QStringLiteral("folder/sub/b.jpg"))));
            EXPECT_EQ(result[0].Kept, QStringList{album});
        }
        RemoveByBytes(dest);
        ASSERT_TRUE(QDir().mkpath(dest));
    }
}

TEST_F(FileOperationsDrop, NamesThatAreNotUtf8AreCopiedAndMovedByTheirBytes) {
    // One such file at the top, one inside the folder.
    const QByteArray home = QFile::encodeName(Home.Path());
    for (const QByteArray& name : {QByteArray("/caf\xE9.png"), QByteArray("/folder/sub/\xFF.jpg")}) {
        const int fd = ::open((home + name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "E", 1), 1);
        ::close(fd);
    }
    const QStringList sources{DecodeFileName(home + "/caf\xE9.png"), Home.File(QStringLiteral("folder"))};
    auto exists = [](const QByteArray& path) {
        struct stat st;
        return ::lstat(path.constData(), &st) == 0;
    };
    const QByteArray copied = home + "/dest";
    EXPECT_EQ(CopyOrMoveFilesInto(sources, Home.File(QStringLiteral("dest")), zdoCopy), sources);
    EXPECT_TRUE(exists(copied + "/caf\xE9.png"));
    EXPECT_TRUE(exists(copied + "/folder/sub/\xFF.jpg"));

    for (const bool acrossFileSystems : {false, true}) {
        SCOPED_TRACE(acrossFileSystems);
        const QString target =
            Home.File(acrossFileSystems ? QStringLiteral("there") : QStringLiteral("here"));
        ASSERT_TRUE(QDir().mkpath(target));
        std::unique_ptr<TTransferRecorder> recorder;
        if (acrossFileSystems) recorder = std::make_unique<TTransferRecorder>();
        const QStringList from = acrossFileSystems ? QStringList{DecodeFileName(home + "/here/caf\xE9.png"),
                                                                 Home.File(QStringLiteral("here/folder"))}
                                                   : sources;
        const std::vector<TZarnelTransfer> result = TransferFilesInto(from, target, zdoMove);
        ASSERT_EQ(result.size(), 2u);
        for (const TZarnelTransfer& transfer : result)
            EXPECT_TRUE(transfer.Arrived && transfer.Kept.isEmpty()) << transfer.Reason.toStdString();
        const QByteArray to = QFile::encodeName(target);
        EXPECT_TRUE(exists(to + "/caf\xE9.png"));
        EXPECT_TRUE(exists(to + "/folder/sub/\xFF.jpg"));
        char byte = 0;
        const int fd = ::open((to + "/folder/sub/\xFF.jpg").constData(), O_RDONLY | O_CLOEXEC);
        EXPECT_TRUE(fd >= 0 && ::read(fd, &byte, 1) == 1 && byte == 'E');
        if (fd >= 0) ::close(fd);
        for (const QString& source : from)
            EXPECT_FALSE(exists(EncodeFileName(source))) << source.toStdString();
    }
    RemoveByBytes(Home.Path());
}

TEST_F(FileOperationsDrop, RefusalsSayWhyTheDiskRefused) {
    // A picture larger than the small disk, in the folder too.
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("big.jpg")), QByteArray(512 * 1024, 'x')));
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/sub/big.jpg")), QByteArray(512 * 1024, 'x')));
    struct TCase {
        const char* Name;
        const char* Options;
        unsigned long Flags;
        bool Immutable;       // the target folder refuses new entries even to root
        QString File, Folder; // the reasons for a file and for the folder
    } cases[] = {
        {"full", "size=256k", 0, false, "the disk is full", "\"folder/sub/big.jpg\": the disk is full"},
        {"read-only", "size=1m", MS_RDONLY, false, "the disk is read-only", "the disk is read-only"},
        {"refusing", "size=1m", 0, true, "permission denied", "permission denied"},
    };
    const QStringList sources{Home.File(QStringLiteral("big.jpg")), Home.File(QStringLiteral("folder"))};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDisk disk(c.Options, c.Flags);
        if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a disk";
        if (c.Immutable) {
            const int fd = ::open(QFile::encodeName(disk.Path()).constData(), O_RDONLY | O_DIRECTORY);
            int attributes = 0;
            const bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 &&
                             (attributes |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &attributes) == 0);
            if (fd >= 0) ::close(fd);
            if (!set) continue;
        }
        for (const TZarnelDropOperation operation : {zdoCopy, zdoMove}) {
            const std::vector<TZarnelTransfer> result = TransferFilesInto(sources, disk.Path(), operation);
            ASSERT_EQ(result.size(), 2u);
            EXPECT_FALSE(result[0].Arrived);
            EXPECT_EQ(result[0].Reason, c.File);
            EXPECT_FALSE(result[1].Arrived);
            EXPECT_EQ(result[1].Reason, c.Folder);
            // Nothing half-made stays on the disk; the sources are whole.
            EXPECT_TRUE(QDir(disk.Path()).isEmpty());
            EXPECT_EQ(ReadWholeFile(sources[0]).size(), 512 * 1024);
            EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg"))), "B");
        }
        if (c.Immutable) {
            const int fd = ::open(QFile::encodeName(disk.Path()).constData(), O_RDONLY | O_DIRECTORY);
            int attributes = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0) {
                attributes &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &attributes);
            }
            if (fd >= 0) ::close(fd);
        }
    }
}

// The trash of another disk is its own, at its top; where the disk takes
// no trash, the refusal says why.
TEST(FileOperationsTrash, ATrashOnAnotherDiskAndTheReasonsItRefuses) {
    TTestHome home;
    struct TCase {
        const char* Name;
        bool ReadOnly;  // the disk is mounted read-only once the file is on it
        bool Immutable; // the file's folder refuses changes even to root
        QString Reason; // empty: it goes
    } cases[] = {
        {"writable", false, false, ""},
        {"read-only", true, false, "the disk is read-only"},
        {"refusing", false, true, "permission denied"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDisk disk("size=1m", 0);
        if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a disk";
        const QString folder = disk.Path() + QStringLiteral("/in");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/x.png");
        ASSERT_TRUE(WriteWholeFile(file, "X"));
        const QByteArray top = QFile::encodeName(disk.Path());
        if (c.ReadOnly) {
            ASSERT_EQ(::mount("tmpfs", top.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr), 0);
        }
        if (c.Immutable && !SetImmutable(folder, true)) continue;
        const std::vector<TZarnelTrashed> result = TrashFiles({file});
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result[0].Trashed, c.Reason.isEmpty());
        EXPECT_EQ(result[0].Reason, c.Reason);
        EXPECT_EQ(QFileInfo::exists(file), !c.Reason.isEmpty());
        const QString trash = disk.Path() + QStringLiteral("/.Trash-%1").arg(::geteuid());
        if (c.Reason.isEmpty()) {
            EXPECT_EQ(ReadWholeFile(trash + QStringLiteral("/files/x.png")), "X");
            // Its place is told from the top of its disk.
            EXPECT_TRUE(
                ReadWholeFile(trash + QStringLiteral("/info/x.png.trashinfo")).contains("\nPath=in/x.png\n"));
        } else {
            // No note, nor a trash, is left of what did not go.
            EXPECT_FALSE(QFileInfo::exists(trash));
        }
        if (c.Immutable) SetImmutable(folder, false);
        // Nothing of it reached the home trash.
        EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral(".local/share/Trash/files/x.png"))));
    }
}

// Over a folder that takes no new entries the drag is refused before it
// is let go; the check looks at a few files one by one and at many only
// by what they share.
TEST(FileOperationsDropCheck, RefusesWhatTheFolderCannotTake) {
    TTestHome home;
    const QString folder = home.File(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("a.jpg")), "A"));
    const TZarnelDropCheck one({home.File(QStringLiteral("a.jpg"))});
    EXPECT_EQ(one.Refusal(folder), QString());
    EXPECT_EQ(one.Refusal(home.Path()), QStringLiteral("it is in that folder already"));
    EXPECT_EQ(one.Refusal(home.File(QStringLiteral("a.jpg"))).endsWith(QLatin1String("is no folder")), true);
    // Many in one folder, dropped into it: refused by what they share,
    // without a look at each (these do not even exist).
    QStringList many;
    for (int i = 0; i < 10000; ++i)
        many.append(home.File(QStringLiteral("gone-%1.jpg").arg(i)));
    const TZarnelDropCheck lots(many);
    EXPECT_EQ(lots.Refusal(home.Path()), QStringLiteral("they are in that folder already"));
    EXPECT_EQ(lots.Refusal(folder), QString());
    EXPECT_EQ(TZarnelDropCheck(many.mid(0, TZarnelDropCheck::FilesLookedAt)).Refusal(folder),
              QStringLiteral("it no longer exists"));

    struct TCase {
        const char* Name;
        unsigned long Flags;
        bool Immutable;
        QString Reason;
    } cases[] = {
        {"read-only", MS_RDONLY, false, "the disk is read-only"},
        {"refusing", 0, true, "permission denied"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScratchDisk disk("size=1m", c.Flags);
        if (!disk.Mounted()) GTEST_SKIP() << "no right to mount a disk";
        if (c.Immutable && !SetImmutable(disk.Path(), true)) continue;
        EXPECT_EQ(one.Refusal(disk.Path()), c.Reason);
        EXPECT_EQ(lots.Refusal(disk.Path()), c.Reason);
        if (c.Immutable) SetImmutable(disk.Path(), false);
    }
}

// A transfer in the background runs on a thread of its own, which ends when
// it is cancelled and when the transfer is destroyed before its end.
class FileOperationsBackground : public FileOperationsDrop {};

TEST_F(FileOperationsBackground, RunsOnAThreadOfItsOwnAndStopsWhenCancelledOrDestroyed) {
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("folder/zz.jpg")), "Z"));
    ASSERT_TRUE(WriteWholeFile(Home.File(QStringLiteral("c.jpg")), "C"));
    const QStringList sources = Sources() + QStringList{Home.File(QStringLiteral("c.jpg"))};
    const QString dest = Home.File(QStringLiteral("dest"));
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "cancelled");
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<std::thread::id> reached;
        bool first = true;
        TTransferRecorder recorder; // copies, as to another disk
        recorder.OnCopied = [&](const QString&) {
            if (!first) return;
            first = false;
            reached.set_value(std::this_thread::get_id());
            released.wait_for(std::chrono::seconds(20));
        };
        auto job = std::make_unique<TZarnelBackgroundTransfer>(sources, dest, zdoMove);
        std::future<std::thread::id> worker = reached.get_future();
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_NE(worker.get(), std::this_thread::get_id());
        // Held in its first copy: not at its end.
        EXPECT_FALSE(job->WaitFor(0));
        EXPECT_FALSE(job->Finished());
        EXPECT_EQ(job->Progress().Current(), Home.File(QStringLiteral("a.jpg")));
        if (destroyed) {
            release.set_value();
            job.reset(); // cancels, and waits for the thread
        } else {
            job->Cancel();
            release.set_value();
            ASSERT_TRUE(job->WaitFor(-1));
            ASSERT_EQ(job->Results().size(), 3u);
            EXPECT_TRUE(job->Results()[0].Arrived);
            EXPECT_EQ(job->Results()[1].Reason, TransferCancelledReason());
            EXPECT_EQ(job->Results()[2].Reason, TransferCancelledReason());
        }
        // The file whose copy was complete moved; the rest stayed whole.
        EXPECT_EQ(ReadWholeFile(dest + QStringLiteral("/a.jpg")), "A");
        EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/folder")));
        EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/sub/b.jpg"))), "B");
        EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("folder/zz.jpg"))), "Z");
        EXPECT_EQ(ReadWholeFile(Home.File(QStringLiteral("c.jpg"))), "C");
        ASSERT_TRUE(QFile::rename(dest + QStringLiteral("/a.jpg"), Home.File(QStringLiteral("a.jpg"))));
    }
}

// Sets the limit of open files of the process while it lives: higher than
// its hard limit where the process may raise that (root), else as high as
// that goes.
class TOpenFileLimit {
public:
    explicit TOpenFileLimit(rlim_t files) {
        ::getrlimit(RLIMIT_NOFILE, &FSaved);
        rlimit wanted = FSaved;
        wanted.rlim_cur = files;
        wanted.rlim_max = std::max(files, FSaved.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
            wanted.rlim_cur = std::min(files, FSaved.rlim_max);
            wanted.rlim_max = FSaved.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &wanted);
        }
    }
    ~TOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &FSaved); }
    TOpenFileLimit(const TOpenFileLimit&) = delete;
    TOpenFileLimit& operator=(const TOpenFileLimit&) = delete;

private:
    rlimit FSaved{};
};

// Makes a chain of levels folders named name below the folder root, each
// holding a file "f" and the next, through open folders: no path reaches
// so deep.
static bool MakeChain(const QString& root, int levels, const QByteArray& name) {
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level < levels; ++level) {
        const int next = ::mkdirat(fd, name.constData(), 0755) == 0
                             ? ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        const int file = next >= 0 ? ::openat(next, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) : -1;
        const bool written = file >= 0 && ::write(file, "F", 1) == 1;
        if (file >= 0) ::close(file);
        ::close(fd);
        fd = written ? next : -1;
        if (!written && next >= 0) ::close(next);
    }
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// How many levels of the chain named name below root hold their file whole.
static int ChainLevels(const QString& root, const QByteArray& name) {
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int levels = 0;
    while (fd >= 0) {
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        char byte = 0;
        const int file = fd >= 0 ? ::openat(fd, "f", O_RDONLY | O_CLOEXEC) : -1;
        if (file >= 0 && ::read(file, &byte, 1) == 1 && byte == 'F') ++levels;
        if (file >= 0) ::close(file);
    }
    return levels;
}

// However deep a tree and however long its paths, a delete, a copy and a
// move (as to another disk) walk it whole, through a bounded number of
// open folders: also where the limit of open files is raised far above the
// depth (where a walk as deep as the tree ran out of stack), and at the
// usual 1,024 open files (where it stopped half-way).
TEST(FileOperationsDeepTrees, DeleteCopyAndMoveWalkATreeOfAnyDepth) {
    struct TCase {
        const char* Name;
        int Levels;
        int NameLength;
        rlim_t OpenFiles; // 0: as it is
    } cases[] = {
        {"2,000 levels at 1,024 open files", 2000, 1, 1024},
        {"30,000 levels, the open-file limit raised", 30000, 1, 65536},
        {"2,000 levels at 1,024 open files", 2000, 1, 1024},
        {"paths over 4,096 bytes: 25 levels of 200-byte names", 25, 200, 0},
    };
    // A disk in memory where there is one: thousands of folders are quick.
    QTemporaryDir memory(QStringLiteral("/dev/shm/pellatrix-deep-XXXXXX"));
    TTestHome home;
    const QString root = memory.isValid() ? memory.path() : home.Path();
    TZarnelTransferObserver acrossDisks;
    acrossDisks.CopyAlways = true;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray name(c.NameLength, 'd');
        const QString top = QString::fromLatin1(name);
        for (const char* folder : {"source", "copy", "moved"})
            ASSERT_TRUE(QDir(root).mkpath(QLatin1String(folder)));
        const QString source = root + QStringLiteral("/source");
        ASSERT_TRUE(MakeChain(source, c.Levels, name));
        std::unique_ptr<TOpenFileLimit> limit;
        if (c.OpenFiles != 0) limit = std::make_unique<TOpenFileLimit>(c.OpenFiles);

        std::vector<TZarnelTransfer> copied =
            TransferFilesInto({source + QLatin1Char('/') + top}, root + QStringLiteral("/copy"), zdoCopy);
        ASSERT_EQ(copied.size(), 1u);
        EXPECT_TRUE(copied[0].Arrived && copied[0].Kept.isEmpty())
            << copied[0].Reason.left(300).toStdString();
        EXPECT_EQ(ChainLevels(root + QStringLiteral("/copy"), name), c.Levels);
        EXPECT_EQ(ChainLevels(source, name), c.Levels);

        SetTransferObserver(&acrossDisks);
        std::vector<TZarnelTransfer> moved = TransferFilesInto({root + QStringLiteral("/copy/") + top},
                                                               root + QStringLiteral("/moved"), zdoMove);
        SetTransferObserver(nullptr);
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_TRUE(moved[0].Arrived && moved[0].Kept.isEmpty())
            << moved[0].Reason.left(300).toStdString() << moved[0].Kept.size();
        EXPECT_EQ(ChainLevels(root + QStringLiteral("/moved"), name), c.Levels);
        EXPECT_EQ(ChainLevels(root + QStringLiteral("/copy"), name), 0);

        const std::vector<TZarnelDeletion> deleted =
            DeleteFiles({root + QStringLiteral("/moved/") + top, source + QLatin1Char('/') + top});
        ASSERT_EQ(deleted.size(), 2u);
        for (const TZarnelDeletion& deletion : deleted)
            EXPECT_TRUE(deletion.Deleted) << deletion.Reason.left(300).toStdString() << deletion.Left.size();
        limit.reset();
        for (const char* folder : {"source", "copy", "moved"})
            EXPECT_TRUE(QDir(root + QLatin1Char('/') + QLatin1String(folder)).isEmpty()) << folder;
    }
}

// The limit of open files that leaves the process room for exactly more
// files beside those it holds open now: a limit bounds the numbers of the
// descriptors, and one closed below the highest is room too.
static rlim_t LimitLeaving(int more) {
    int fd = 0;
    for (int free = 0; free < more; ++fd)
        if (::fcntl(fd, F_GETFD) == -1) ++free;
    while (::fcntl(fd, F_GETFD) != -1)
        ++fd;
    return rlim_t(fd);
}

// However low the limit of open files, a delete walks as far as two more
// open folders take it: it lets go of the folders it holds above the one
// it is in. Where even that
// stops it (one more), it says which limit and names what is left: the
// folder it could not enter, not the top.
TEST(FileOperationsDeepTrees, ALowLimitOfOpenFilesStopsNoDeleteThatCanGoOn) {
    for (const int more : {3, 2}) {
        SCOPED_TRACE(more);
        TTestHome home;
        ASSERT_TRUE(MakeChain(home.Path(), 40, "d"));
        std::vector<TZarnelDeletion> result;
        {
            const TOpenFileLimit limit(LimitLeaving(more));
            result = DeleteFiles({home.File(QStringLiteral("d"))});
        }
        ASSERT_EQ(result.size(), 1u);
        if (more == 3) {
            EXPECT_TRUE(result[0].Deleted) << result[0].Reason.toStdString();
            EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("d"))));
            continue;
        }
        EXPECT_FALSE(result[0].Deleted);
        EXPECT_EQ(result[0].Reason, FileErrorReason(EMFILE));
        EXPECT_TRUE(result[0].Reason.contains(QStringLiteral("limit of open files")))
            << result[0].Reason.toStdString();
        EXPECT_EQ(result[0].Left, QStringList{home.File(QStringLiteral("d/d"))});
        EXPECT_FALSE(QFileInfo::exists(home.File(QStringLiteral("d/f"))));
        EXPECT_EQ(DeleteFilesPermanently({home.File(QStringLiteral("d"))}),
                  QStringList{home.File(QStringLiteral("d"))});
    }
}

// A delete for good in the background runs on a thread of its own, which
// stops after the entry in hand when it is cancelled, and when the delete
// is destroyed before its end.
TEST_F(FileOperationsBackground, ADeleteRunsOnAThreadOfItsOwnAndStopsAfterTheEntryInHand) {
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "cancelled");
        const QString tree = Home.File(destroyed ? QStringLiteral("tree2") : QStringLiteral("tree"));
        ASSERT_TRUE(QDir().mkpath(tree));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(WriteWholeFile(tree + QStringLiteral("/f%1.jpg").arg(i), "F"));
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::promise<std::thread::id> reached;
        bool first = true;
        // The first removal waits until it is released, or until the delete
        // is cancelled (as its destruction cancels it).
        std::atomic<const TZarnelTransferProgress*> progress{nullptr};
        TZarnelTransferObserver observer;
        observer.OnStep = [&](TZarnelTransferStep step, const QString&) {
            if (step != ztsRemoved || !first) return;
            first = false;
            reached.set_value(std::this_thread::get_id());
            for (int waited = 0; waited < 20000; waited += 2) {
                const TZarnelTransferProgress* running = progress;
                if ((running && running->Cancelled) ||
                    released.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready)
                    break;
            }
        };
        SetTransferObserver(&observer);
        auto job = std::make_unique<TZarnelBackgroundDelete>(QStringList{tree});
        progress = &job->Progress();
        std::future<std::thread::id> worker = reached.get_future();
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_NE(worker.get(), std::this_thread::get_id());
        EXPECT_FALSE(job->WaitFor(0));
        if (destroyed) {
            job.reset(); // cancels, and waits for the thread
        } else {
            job->Cancel();
            release.set_value();
            ASSERT_TRUE(job->WaitFor(-1));
            ASSERT_EQ(job->Results().size(), 1u);
            EXPECT_FALSE(job->Results()[0].Deleted);
            EXPECT_EQ(job->Results()[0].Reason, TransferCancelledReason());
            EXPECT_EQ(job->Results()[0].Left.size(), 9);
            EXPECT_EQ(job->Progress().FilesDone, 1);
        }
        SetTransferObserver(nullptr);
        // The one in hand went; the rest stayed.
        EXPECT_FALSE(QFileInfo::exists(tree + QStringLiteral("/f0.jpg")));
        EXPECT_EQ(QDir(tree).entryList(QDir::Files).size(), 9);
    }
}

// A trash of many entries runs on a thread of its own: a name no list read
// that the list would not take is passed over; a cancel, with what
// happened, stops it after the entry in hand and leaves the rest.
TEST_F(FileOperationsBackground, ATrashRunsOnAThreadOfItsOwnAndStopsWhenCancelled) {
    QStringList names;
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(WriteWholeFile(names.emplace_back(Home.File(QStringLiteral("t%1.jpg").arg(i))), "T"));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> reached;
    int trashing = 0;
    TZarnelTransferObserver observer;
    observer.OnStep = [&](TZarnelTransferStep step, const QString&) {
        if (step != ztsTrashing || ++trashing != 2) return;
        reached.set_value(std::this_thread::get_id());
        released.wait_for(std::chrono::seconds(20));
    };
    SetTransferObserver(&observer);
    // The first is one the list would not take.
    TZarnelBackgroundTrash job(names, {}, [&](const QString& name) { return name != names.front(); });
    std::future<std::thread::id> worker = reached.get_future();
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_NE(worker.get(), std::this_thread::get_id());
    EXPECT_FALSE(job.WaitFor(0));
    job.Cancel(QStringLiteral("the window was closed"));
    release.set_value();
    ASSERT_TRUE(job.WaitFor(-1));
    SetTransferObserver(nullptr);
    ASSERT_EQ(job.Results().size(), 6u);
    EXPECT_TRUE(job.Results()[0].PassedOver);
    EXPECT_TRUE(QFileInfo::exists(names[0]));
    for (size_t i = 1; i < 3; ++i)
        EXPECT_TRUE(job.Results()[i].Trashed) << i;
    for (size_t i = 3; i < 6; ++i) {
        EXPECT_FALSE(job.Results()[i].Trashed) << i;
        EXPECT_EQ(job.Results()[i].Reason, QStringLiteral("the window was closed"));
        EXPECT_TRUE(QFileInfo::exists(names[int(i)]));
    }
    EXPECT_EQ(job.Progress().SourcesDone, 6);
}

TEST(FileOperationsDragData, PathsTravelAsFileUrlsAndComeBackUnchanged) {
    const QStringList paths{QStringLiteral("/photos/with space.jpg"), QStringLiteral("/photos/hash#1%20.png"),
                            QString::fromUtf8("/fotos/gr\xC3\xBC\xC3\x9F"
                                              "e.tif")};
    const std::unique_ptr<QMimeData> data(CreateFileDragData(paths));
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_EQ(data->urls().size(), 3);
    EXPECT_EQ(data->text(), paths.join(QLatin1Char('\n')));
    EXPECT_EQ(FileNamesFromDropData(data.get()), paths);

    // A name that is not UTF-8 travels as its bytes.
    const QString latin1 = DecodeFileName("/fotos/caf\xE9 #1.png");
    const std::unique_ptr<QMimeData> bytes(CreateFileDragData({latin1}));
    EXPECT_EQ(bytes->data(QStringLiteral("text/uri-list")).trimmed(),
              QByteArray("file:///fotos/caf%E9%20%231.png"));
    EXPECT_EQ(FileNamesFromDropData(bytes.get()), QStringList{latin1});
}

TEST(FileOperationsDragData, OnlyAbsoluteLocalFilesAreTakenFromADrop) {
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), "file:///a/b.jpg\r\n"
                                                  "# a comment\r\n"
                                                  "http://example.com/c.jpg\r\n"
                                                  "file:relative.jpg\r\n"
                                                  "\r\n"
                                                  "file:///c/../d.jpg\r\n"
                                                  "file:///e%00f.jpg\r\n");
    EXPECT_EQ(FileNamesFromDropData(&data), (QStringList{"/a/b.jpg", "/d.jpg"}));
    QMimeData textOnly;
    textOnly.setText(QStringLiteral("/a/b.jpg"));
    EXPECT_TRUE(FileNamesFromDropData(&textOnly).isEmpty());
    EXPECT_TRUE(FileNamesFromDropData(nullptr).isEmpty());
}
