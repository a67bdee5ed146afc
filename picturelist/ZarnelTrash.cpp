// Entries sent to the desktop's trash, the one every freedesktop file
// manager shares.

#include "picturelist/ZarnelFolderWalk.h"

#include <QDateTime>
#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>

#include <climits>
#include <cstring>
#include <utility>

using namespace ZarnelWalk;

void SetTrashDiskTop(const QString& folder) {
    // Where it really is: the places of entries are told by their folders'
    // own paths.
    char real[PATH_MAX];
    const QByteArray named = EncodeFileName(QDir::cleanPath(folder));
    TrashDiskTop = folder.isEmpty()                                 ? QByteArray()
                   : ::realpath(named.constData(), real) != nullptr ? QByteArray(real)
                                                                    : named;
}

void SetTrashDisk(const TZarnelTrashDisk& disk) {
    TrashDisk = disk;
}

namespace {

// Why a trash folder cannot be made or used: a disk that takes no change
// at all says so alone; any other cause names the folder.
QString TrashFolderRefusal(const QByteArray& path, bool making, int error, const QString& cause = QString()) {
    if (error == EROFS || error == ENOSPC || error == EDQUOT) return FileErrorReason(error);
    return QStringLiteral("the trash folder \"%1\" cannot be %2: %3")
        .arg(DisplayFileName(DecodeFileName(path)), making ? QStringLiteral("made") : QStringLiteral("used"),
             cause.isEmpty() ? FileErrorReason(error) : cause);
}

// An open trash: the folder, with its "files" and "info" folders open, and
// the folder that the places in its notes are relative to (none for the home
// trash, whose notes hold full paths). The folders it made are taken away
// again when nothing went in.
class TOpenTrash {
public:
    TOpenTrash() = default;
    TOpenTrash(const TOpenTrash&) = delete;
    TOpenTrash& operator=(const TOpenTrash&) = delete;
    ~TOpenTrash() {
        for (const int fd : {FFolder, Files, Info})
            if (fd >= 0) ::close(fd);
        for (const TMade& made : FMade)
            for (const int fd : {made.Self, made.Parent})
                if (fd >= 0) ::close(fd);
    }

    // Opens the trash folder name in the open folder parent (at parentPath), making what is missing,
    // private where the disk keeps modes. A trash on a disk that others use
    // (ownOnly) is used only when it and its two folders are real folders,
    // not links, of this user. "files" and "info" must take new entries.
    // Empty, or why the trash cannot be used.
    QString Open(int parent, const QByteArray& parentPath, const QByteArray& name, const QByteArray& base,
                 bool ownOnly) {
        Folder = Join(parentPath, name);
        Base = base;
        QString why;
        FFolder = OpenFolder(parent, name, Folder, ownOnly, false, why);
        if (FFolder >= 0) Files = OpenFolder(FFolder, "files", Folder + "/files", ownOnly, true, why);
        if (Files >= 0) Info = OpenFolder(FFolder, "info", Folder + "/info", ownOnly, true, why);
        return why;
    }

    // After a change of the caller's own in them (an entry made or taken
    // away), the folders that Open made are still the ones it made.
    void RetakeChangeTimes() {
        for (TMade& made : FMade)
            RetakeChangeTime(made.Self, QByteArray(), made.Identity);
    }

    // Takes away the folders that Open made, while each is still empty and
    // the one it made, each by its name in the folder it was made in, held
    // open since.
    void TakeAwayWhatWasMade() {
        for (; !FMade.empty(); FMade.pop_back()) {
            TMade& made = FMade.back();
            const bool gone = RemoveIfStill(made.Name, made.Identity, made.Parent);
            for (const int fd : {made.Self, made.Parent})
                if (fd >= 0) ::close(fd);
            if (!gone) continue;
            Changed();
            RetakeChangeTimes();
        }
    }

    // A change of the trash's own in its folders is done.
    static void Changed() {
        if (TrashDisk.OnChange) TrashDisk.OnChange();
    }

    QByteArray Folder, Base;
    int Files = -1, Info = -1;

private:
    int OpenFolder(int parent, const QByteArray& name, const QByteArray& path, bool ownOnly,
                   bool takesEntries, QString& why) {
        const bool made = ::mkdirat(parent, name.constData(), S_IRWXU) == 0;
        if (!made && errno != EEXIST) {
            why = TrashFolderRefusal(path, true, errno);
            return -1;
        }
        const int fd = ::openat(parent, name.constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0));
        struct stat st;
        if (fd < 0) {
            const int error = errno;
            const bool there = ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            QString cause;
            if (there && ownOnly && S_ISLNK(st.st_mode))
                cause = QStringLiteral("it is a link");
            else if (there && S_ISLNK(st.st_mode) && error == ENOENT)
                cause = QStringLiteral("it is a link to a folder that does not exist");
            else if (there && ownOnly && st.st_uid != ::geteuid())
                cause = QStringLiteral("it belongs to another user");
            why = TrashFolderRefusal(path, false, error, cause);
            return -1;
        }
        if (made) RetakeChangeTimes();
        TMade entry{-1, -1, name, {}};
        bool recorded = false;
        if (made && ReadEntryIdentity(fd, QByteArray(), entry.Identity)) {
            entry.Self = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            entry.Parent = ::fcntl(parent, F_DUPFD_CLOEXEC, 0);
            recorded = entry.Self >= 0 && entry.Parent >= 0;
            if (recorded)
                FMade.push_back(entry);
            else
                for (const int held : {entry.Self, entry.Parent})
                    if (held >= 0) ::close(held);
        }
        if (made) Changed();
        if (made && TrashDisk.NewFolderMode != 0)
            ChangedMode(fd, recorded, ::fchmod(fd, mode_t(TrashDisk.NewFolderMode)) == 0);
        if (::fstat(fd, &st) != 0) {
            why = TrashFolderRefusal(path, false, errno);
            ::close(fd);
            return -1;
        }
        // The owner is what makes a trash this user's own; a disk that keeps
        // no owners gives every folder to the one it is mounted for.
        if (ownOnly && st.st_uid != ::geteuid()) {
            ::close(fd);
            why = made ? QStringLiteral("the disk cannot keep a trash folder of this user's own (it keeps "
                                        "no owners)")
                       : TrashFolderRefusal(path, false, EPERM, QStringLiteral("it belongs to another user"));
            return -1;
        }
        // What the trash makes is private where the disk keeps modes; a disk
        // that keeps none (FAT, exFAT) shows every folder open and takes it so.
        if (made && (st.st_mode & 077) != 0)
            ChangedMode(fd, recorded, TrashDisk.KeepsModes && ::fchmod(fd, S_IRWXU) == 0);
        if (takesEntries && ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            why = TrashFolderRefusal(path, false, errno);
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A folder just made (and recorded) whose mode changed is still the one made.
    void ChangedMode(int fd, bool recorded, bool changed) {
        if (changed && recorded) RetakeChangeTime(fd, QByteArray(), FMade.back().Identity);
    }

    // A folder Open made: itself and the folder it was made in, held open,
    // its name there and its identity.
    struct TMade {
        int Self;
        int Parent;
        QByteArray Name;
        TEntryIdentity Identity;
    };
    int FFolder = -1;
    std::vector<TMade> FMade;
};

// The note of a trashed entry: its place (percent-encoded bytes, relative to
// the trash's base folder where it has one) and the time it went.
QByteArray TrashInfo(const QByteArray& path, const QByteArray& base) {
    QByteArray place = path;
    if (!base.isEmpty() && base != "/" && path.startsWith(base + '/'))
        place = path.mid(base.size() + 1);
    else if (base == "/")
        place = path.mid(1);
    return "[Trash Info]\nPath=" + place.toPercentEncoding("/") + "\nDeletionDate=" +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
}

// The name the n-th try gives an entry in the trash: its own, then with
// ".2", ".3", ...; shortened so that its note's name fits the disk.
QByteArray TrashName(const QByteArray& name, int attempt) {
    const QByteArray suffix = attempt == 1 ? QByteArray() : '.' + QByteArray::number(attempt);
    const qsizetype room = NAME_MAX - qsizetype(std::strlen(".trashinfo")) - suffix.size();
    QByteArray stem = name;
    if (stem.size() > room) {
        stem.truncate(room);
        // Not in the middle of a character.
        while (!stem.isEmpty() && (uchar(stem.back()) & 0xC0) == 0x80)
            stem.chop(1);
        if (!stem.isEmpty() && uchar(stem.back()) >= 0xC0) stem.chop(1);
    }
    return stem + suffix;
}

// Moves the entry name of the open folder folder into an open trash: a note
// of its place is made first, under a name no other note has, then the
// entry goes in under that name by one rename from the open folder, never
// over another. given: the entry as the user named it. 0, or why it did
// not go.
int MoveIntoTrash(int folder, const QByteArray& name, const QByteArray& given, const QByteArray& place,
                  TOpenTrash& trash) {
    const QByteArray note = TrashInfo(place, trash.Base);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QByteArray trashName = TrashName(name, attempt);
        const QByteArray noteName = trashName + ".trashinfo";
        const int fd = ::openat(trash.Info, noteName.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        TOpenTrash::Changed();
        // The note this move made goes again when the entry does not go.
        auto takeBackNote = [&](const TEntryIdentity& made) {
            RemoveIfStill(noteName, made, trash.Info);
            TOpenTrash::Changed();
            trash.RetakeChangeTimes();
        };
        bool written = ::write(fd, note.constData(), size_t(note.size())) == note.size();
        int error = written ? 0 : (errno != 0 ? errno : EIO);
        TEntryIdentity made;
        ReadEntryIdentity(fd, QByteArray(), made);
        if (::close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            takeBackNote(made);
            return error;
        }
        Step(ztsTrashing, given);
        if (RenameNoReplace(folder, name, trash.Files, trashName) == 0) return 0;
        error = errno;
        takeBackNote(made);
        if (error == EEXIST || error == ENOTEMPTY) continue; // a trashed entry without a note has the name
        return error;
    }
    return EEXIST;
}

// Moves the entry name of the open folder folder into the trash of its
// disk, whose top folder is open as top (at topPath): its ".Trash/$uid"
// when the administrator made ".Trash" (a sticky folder, not a link) and
// that trash is this user's own, else ".Trash-$uid". Empty, or why it stays.
QString MoveIntoDiskTrash(int folder, const QByteArray& name, const QByteArray& given,
                          const QByteArray& place, int top, const QByteArray& topPath) {
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    QString why;
    const TClosing shared{::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st;
    if (shared.Fd >= 0 && ::fstat(shared.Fd, &st) == 0 && (st.st_mode & S_ISVTX)) {
        TOpenTrash trash;
        if (trash.Open(shared.Fd, Join(topPath, ".Trash"), uid, topPath, true).isEmpty()) {
            const int error = MoveIntoTrash(folder, name, given, place, trash);
            if (error != 0) {
                trash.TakeAwayWhatWasMade();
                why = FileErrorReason(error);
            }
            return why;
        }
        // Not this user's own: the trash of its own goes beside it.
        trash.TakeAwayWhatWasMade();
    }
    TOpenTrash trash;
    why = trash.Open(top, topPath, ".Trash-" + uid, topPath, true);
    if (why.isEmpty())
        if (const int error = MoveIntoTrash(folder, name, given, place, trash)) why = FileErrorReason(error);
    if (!why.isEmpty()) trash.TakeAwayWhatWasMade();
    return why;
}

// The top folder of the disk the open folder is on, found through ".." of
// the open folders from there up: its descriptor, or -1.
int DiskTopOf(int folder, dev_t device) {
    int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    while (fd >= 0) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat here, above;
        if (up < 0 || ::fstat(fd, &here) != 0 || ::fstat(up, &above) != 0 || above.st_dev != device ||
            (above.st_ino == here.st_ino && above.st_dev == here.st_dev)) {
            if (up >= 0) ::close(up);
            break;
        }
        ::close(fd);
        fd = up;
    }
    return fd;
}

// Makes a folder and the folders above it that are missing, private; 0,
// or the error, with the folder that could not be made, or the entry that
// is no folder, in at.
int MakeFolders(const QByteArray& path, QByteArray& at) {
    std::vector<QByteArray> missing;
    QByteArray place = path;
    struct stat st;
    while (::stat(place.constData(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || place == "/") {
            at = place;
            return errno;
        }
        missing.push_back(place);
        place = ParentOf(place);
    }
    if (!S_ISDIR(st.st_mode)) {
        at = place;
        return ENOTDIR;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
        if (::mkdir(folder->constData(), S_IRWXU) != 0 && errno != EEXIST) {
            at = *folder;
            return errno;
        }
    return 0;
}

// Moves the entry name of the open folder, looked at as entry, to the
// trash: empty, or why it stays. given: the entry as it was named. The note
// names the place it is really taken from, the open folder's own path as
// the system names it now, never where a link in the given name may lead.
QString TrashEntryOf(int folder, const QByteArray& name, const QByteArray& given, const struct stat& entry) {
    const QByteArray realParent = FolderPathOf(folder);
    if (realParent.isEmpty())
        return QStringLiteral("the place of its folder cannot be told for the trash's note: ") +
               FileErrorReason(ENAMETOOLONG);
    const QByteArray real = Join(realParent, name);
    if (!TrashDiskTop.isEmpty() && real.startsWith(TrashDiskTop + '/')) {
        const TClosing top{::open(TrashDiskTop.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (top.Fd < 0) return FileErrorReason(errno);
        return MoveIntoDiskTrash(folder, name, given, real, top.Fd, TrashDiskTop);
    }
    // The home trash takes what is on its disk (where it is, a link to a
    // folder followed, or else where it is to be made), and nothing of that
    // disk goes anywhere else: neither what is on the disk of its folder
    // while it leads to another. Everything else goes to the trash of its
    // own disk, so that trashing never copies.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir::isAbsolutePath(dataHome)) return FileErrorReason(ENOENT);
    const QByteArray data = EncodeFileName(QDir::cleanPath(dataHome));
    const QByteArray home = Join(data, "Trash");
    struct stat trashDisk, placeDisk;
    const bool trashThere = ::stat(home.constData(), &trashDisk) == 0;
    QByteArray place = data;
    while (::stat(place.constData(), &placeDisk) != 0 && place != "/")
        place = ParentOf(place);
    if (entry.st_dev == (trashThere ? trashDisk.st_dev : placeDisk.st_dev)) {
        QByteArray at;
        if (const int error = MakeFolders(data, at))
            return error == ENOTDIR
                       ? QStringLiteral("the trash cannot be made: \"%1\" is a file, not a folder")
                             .arg(DisplayFileName(DecodeFileName(at)))
                       : TrashFolderRefusal(at, true, error);
        const TClosing dataFolder{::open(data.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (dataFolder.Fd < 0) return TrashFolderRefusal(data, false, errno);
        TOpenTrash trash;
        QString why = trash.Open(dataFolder.Fd, data, "Trash", QByteArray(), false);
        if (why.isEmpty()) {
            const int error = MoveIntoTrash(folder, name, given, real, trash);
            // Only a disk mounted a second time on it is another disk after all.
            if (error == 0) return QString();
            if (error != EXDEV) why = FileErrorReason(error);
        }
        if (!why.isEmpty()) {
            trash.TakeAwayWhatWasMade();
            return why;
        }
    } else if (trashThere && entry.st_dev == placeDisk.st_dev) {
        struct stat link;
        const bool isLink = ::lstat(home.constData(), &link) == 0 && S_ISLNK(link.st_mode);
        return TrashFolderRefusal(home, false, EXDEV,
                                  isLink ? QStringLiteral("it is a link to another disk")
                                         : QStringLiteral("it is on another disk"));
    }
    const TClosing top{DiskTopOf(folder, entry.st_dev)};
    if (top.Fd < 0) return FileErrorReason(errno);
    QByteArray topPath = FolderPathOf(top.Fd);
    if (topPath.isEmpty()) topPath = "/";
    return MoveIntoDiskTrash(folder, name, given, real, top.Fd, topPath);
}

// What became of one entry sent to the trash.
enum TTrashOutcome { ttTrashed, ttMissing, ttStays };

// Moves one entry to the trash; why it stays, when it does. The folder it
// was listed in (else its folder as named) is opened once, and the entry
// looked at and moved through it.
TTrashOutcome TrashEntry(const QString& fileName, const TZarnelListedEntry& listed, QString& why,
                         bool& deletable) {
    const QByteArray given = EncodeFileName(QDir::cleanPath(fileName));
    const QByteArray name = NameOf(given);
    const TClosing folder{name.isEmpty() ? -1 : OpenEntryFolder(given, listed)};
    const int error = errno;
    struct stat entry;
    if (folder.Fd >= 0 && ::fstatat(folder.Fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return ttMissing;
        why = FileErrorReason(errno);
        return ttStays;
    }
    if (name.isEmpty())
        why = QStringLiteral("the top folder cannot go to the trash");
    else if (folder.Fd < 0 && error == ENOENT)
        return ttMissing;
    else if (folder.Fd < 0)
        why = error == ESTALE ? NoLongerListedReason() : FileErrorReason(error);
    if (!why.isEmpty()) return ttStays;
    why = TrashEntryOf(folder.Fd, name, given, entry);
    if (why.isEmpty()) return ttTrashed;
    // Whether a delete for good may be offered: the folder would let it go.
    deletable = ::faccessat(folder.Fd, ".", W_OK | X_OK, AT_EACCESS) == 0;
    return ttStays;
}

} // namespace

std::vector<TZarnelTrashed> TrashFiles(const QStringList& fileNames,
                                       const std::vector<TZarnelListedEntry>& listed,
                                       TZarnelTransferProgress* progress) {
    std::vector<TZarnelTrashed> results;
    results.reserve(size_t(fileNames.size()));
    for (const QString& fileName : fileNames) {
        const size_t index = results.size();
        TZarnelTrashed& result = results.emplace_back();
        result.FileName = fileName;
        const auto done = qScopeGuard([progress] {
            if (progress) ++progress->SourcesDone;
        });
        if (fileName.isEmpty() || !QDir::isAbsolutePath(fileName)) continue;
        if (!NamesItsBytes(fileName)) {
            result.Reason = QStringLiteral("its name does not stand for one name on the disk");
            continue;
        }
        if (progress && progress->Cancelled) {
            result.Reason = progress->CancelReason();
            continue;
        }
        if (progress) progress->SetCurrent(fileName);
        const TTrashOutcome outcome =
            TrashEntry(fileName, index < listed.size() ? listed[index] : TZarnelListedEntry(), result.Reason,
                       result.Deletable);
        result.Trashed = outcome == ttTrashed;
        if (result.Trashed && progress) ++progress->FilesDone;
    }
    return results;
}

QStringList MoveFilesToTrash(const QStringList& fileNames) {
    QStringList moved;
    for (const TZarnelTrashed& result : TrashFiles(fileNames))
        if (result.Trashed) moved.append(result.FileName);
    return moved;
}
