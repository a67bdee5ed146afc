/*
 * Tests for the updater's settings: where the settings file lives, the defaults on a fresh start,
 * the exact INI text a save writes and how loaded values are brought into range. They also cover
 * the download folder checks, the removal of stale partial downloads, and the temporary-file names
 * that atomic saves use. Each test that touches files builds a TTestHome first. TMadeNames records
 * every file created in a watched folder, so the last test can see temporaries that are already
 * gone by the time a save returns.
 */
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "platform/Registry.h"
#include "platform/Streams.h"
#include "updater/RegistryChanger.h"
#include "updater/UpdaterSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// The names of the files made in a folder while it lives.
class TMadeNames {
public:
    // Only creations after inotify_add_watch are reported, so a watcher must be built before the
    // save it observes. If either call fails its value is negative, and Watching reports that.
    explicit TMadeNames(const QString& folder)
        : FHandle(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          FWatch(::inotify_add_watch(FHandle, QFile::encodeName(folder).constData(), IN_CREATE)) {}
    // Closing the inotify descriptor also drops its watch.
    ~TMadeNames() { ::close(FHandle); }
    bool Watching() const { return FHandle >= 0 && FWatch >= 0; }
    // Because the descriptor is nonblocking, read returns -1 once the queue is drained, which ends
    // the loop instead of waiting. Names accumulate in FNames, so a second call, such as the one
    // in a failure message, still returns the earlier names.
    QStringList Names() {
        // The alignment lets the buffer be read as inotify_event records without misaligned
        // access.
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t length;
        while ((length = ::read(FHandle, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0) FNames << QFile::decodeName(event->name);
                // Each record is a header followed by len bytes of padded name, so the cursor
                // steps by both.
                at += sizeof(inotify_event) + event->len;
            }
        }
        return FNames;
    }

private:
    int FHandle;
    int FWatch;
    QStringList FNames;
};

} // namespace

// With no file yet, the folder holding it exists but the file does not, and loading only fills in
// the default download folder and creates that folder.
TEST(UpdaterSettings, FreshStartGivesTheDefaults) {
    TTestHome home;
    const QString fileName = GetSettingsFileName();
    EXPECT_EQ(fileName, home.File(QStringLiteral(".config/Kelvane/Norvent/Norvent.ini")));
    EXPECT_TRUE(QDir(home.File(QStringLiteral(".config/Kelvane/Norvent"))).exists());
    EXPECT_FALSE(QFile::exists(fileName));

    TUpdaterSettings settings;
    LoadSettings(fileName, settings);
    TUpdaterSettings expected;
    expected.DownloadFolder = home.File(QStringLiteral(".config/Kelvane/Norvent/Downloads/"));
    EXPECT_EQ(settings, expected);
    EXPECT_TRUE(QDir(settings.DownloadFolder).exists());
    EXPECT_EQ(CheckTimerInterval(settings, 0), 2 * 3600000);
}

TEST(UpdaterSettings, SavedSettingsReadBack) {
    TTestHome home;
    const QString fileName = GetSettingsFileName();
    // In field order: Hourly=false, Daily=true, HourlyAt=3, DailyAtHour=14, DailyAtMinutes=5,
    // TryInBackground=true, then the folder. The expected INI below follows the same order, with
    // booleans written as 0 and 1.
    const TUpdaterSettings saved{false, true, 3, 14, 5, true, QStringLiteral("/srv/downloads/")};
    SaveSettings(fileName, saved);
    EXPECT_EQ(ReadWholeFile(fileName), QByteArray("[Check]\nHourly=0\nDaily=1\nHourlyAt=3\nDailyAtHour=14\n"
                                                  "DailyAtMinutes=5\n[Install]\nTryInBackground=1\n"
                                                  "[Download]\nFolder=/srv/downloads/\n"));
    TUpdaterSettings loaded;
    LoadSettings(fileName, loaded);
    EXPECT_EQ(loaded, saved);
    // A daily schedule gives a 30000 ms timer whatever the time of day. The second case below gets
    // the same value with 6:07.
    EXPECT_EQ(CheckTimerInterval(loaded, 0), 30000);
}

TEST(UpdaterSettings, FileValuesAreKeptWithinTheFieldRanges) {
    TTestHome home;
    const QString fileName = home.File(QStringLiteral("n.ini"));
    // Traced cases: with both schedules off, the passed interval 1234 comes back unchanged. With
    // both on, Daily wins and Hourly is cleared. HourlyAt 0 rises to 1 and 99 falls to 23. For the
    // daily hour and minutes, a value above the range becomes 0 and one below it becomes the top
    // (-5 gives 59). A non-numeric value like x leaves the field as it was.
    const struct {
        const char* file;
        bool hourly, daily;
        int hourlyAt, hour, minutes, interval;
    } cases[] = {
        {"[Check]\nHourly=0\nDaily=0\n", false, false, 5, 6, 7, 1234}, // no schedule: the interval stays
        {"[Check]\nHourly=1\nDaily=1\n", false, true, 5, 6, 7, 30000},
        {"[Check]\nHourlyAt=0\nDailyAtHour=24\nDailyAtMinutes=60\n", true, false, 1, 0, 0, 3600000},
        {"[Check]\nHourlyAt=99\nDailyAtHour=-1\nDailyAtMinutes=-5\n", true, false, 23, 23, 59, 23 * 3600000},
        {"[Check]\nDailyAtHour=99\nDailyAtMinutes=x\n", true, false, 5, 0, 7, 5 * 3600000},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteWholeFile(fileName, c.file));
        // The starting values 5, 6 and 7 reveal which keys the file left untouched.
        TUpdaterSettings settings{true, false, 5, 6, 7, false, {}};
        LoadSettings(fileName, settings);
        EXPECT_EQ(settings.Hourly, c.hourly) << c.file;
        EXPECT_EQ(settings.Daily, c.daily) << c.file;
        EXPECT_EQ(settings.HourlyAt, c.hourlyAt) << c.file;
        EXPECT_EQ(settings.DailyAtHour, c.hour) << c.file;
        EXPECT_EQ(settings.DailyAtMinutes, c.minutes) << c.file;
        // An hourly schedule runs every HourlyAt hours, so HourlyAt=23 gives 23 * 3600000.
        EXPECT_EQ(CheckTimerInterval(settings, 1234), c.interval) << c.file;
    }
}

// One step past either end of the range lands on the other end.
TEST(UpdaterSettings, DailyTimeWraps) {
    EXPECT_EQ(WrapDailyHour(-1), 23);
    EXPECT_EQ(WrapDailyHour(24), 0);
    EXPECT_EQ(WrapDailyHour(13), 13);
    EXPECT_EQ(WrapDailyMinutes(60), 0);
    EXPECT_EQ(WrapDailyMinutes(-1), 59);
    EXPECT_EQ(WrapDailyMinutes(59), 59);
}

// The probe creates "Permission Test.tmp" and removes it again, which the check after it confirms.
// A missing folder or an empty path fails.
TEST(UpdaterSettings, DownloadFolderMustAcceptFiles) {
    TTestHome home;
    EXPECT_TRUE(FolderAcceptsFiles(home.Path()));
    EXPECT_FALSE(QFile::exists(home.File(QStringLiteral("Permission Test.tmp"))));
    EXPECT_FALSE(FolderAcceptsFiles(home.File(QStringLiteral("missing"))));
    EXPECT_FALSE(FolderAcceptsFiles(QString()));
    // A test file already there cannot be made anew: the folder is refused.
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("Permission Test.tmp")), "old"));
    // A trailing slash names the same folder. The probe refuses rather than overwriting the
    // existing file, whose contents stay "old".
    EXPECT_FALSE(FolderAcceptsFiles(home.Path() + QLatin1Char('/')));
    EXPECT_EQ(ReadWholeFile(home.File(QStringLiteral("Permission Test.tmp"))), QByteArray("old"));
}

// An empty folder in the file is the default one, never the root; a
// relative one is refused where it is used.
TEST(UpdaterSettings, EmptyFolderIsTheDefaultAndARelativeOneIsRefused) {
    TTestHome home;
    const QString fileName = home.File(QStringLiteral("n.ini"));
    for (const char* file : {"[Download]\nFolder=\n", "[Download]\nFolder=   \n"}) {
        ASSERT_TRUE(WriteWholeFile(fileName, file));
        TUpdaterSettings settings;
        LoadSettings(fileName, settings);
        EXPECT_EQ(settings.DownloadFolder, GetDefaultDownloadFolder()) << file;
    }
    const struct {
        QString setting, folder;
        bool error;
    } cases[] = {
        {QString(), GetDefaultDownloadFolder(), false},
        {QStringLiteral(" \t"), GetDefaultDownloadFolder(), false},
        {QStringLiteral("/srv/downloads"), QStringLiteral("/srv/downloads"), false},
        {QStringLiteral("downloads"), QString(), true},
        {QStringLiteral("./downloads"), QString(), true},
        {QStringLiteral("~/downloads"), QString(), true},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(DownloadFolderOf(c.setting, &error), c.folder) << qPrintable(c.setting);
        EXPECT_EQ(!error.isEmpty(), c.error) << qPrintable(c.setting);
    }
}

// Partial downloads that a killed updater left go at the next start; a file
// that a running download holds, a newer one, another user's, a link, a
// folder or a name that only looks like ours stays.
TEST(UpdaterSettings, StalePartialDownloadsAreRemoved) {
    TTestHome home;
    const QString folder = home.File(QStringLiteral("downloads"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QDateTime before = start.addSecs(-600);
    const QString prefix = QLatin1String(PartialDownloadPrefix);
    const auto make = [&](const QString& name, const QDateTime& written) {
        const QString path = folder + QLatin1Char('/') + name;
        EXPECT_TRUE(WriteWholeFile(path, "part"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
        return path;
    };
    const QString stale = make(prefix + QStringLiteral("aB3xY9"), before);
    const QString outside = make(QStringLiteral("elsewhere"), before);
    QStringList kept{
        make(prefix + QStringLiteral("held01"), before),
        make(prefix + QStringLiteral("newer1"), start.addSecs(60)),
        make(prefix + QStringLiteral("short"), before),
        make(prefix + QStringLiteral("toolong1"), before),
        make(prefix + QStringLiteral("a-b_c."), before),
        make(QStringLiteral("x") + prefix + QStringLiteral("aB3xY9"), before),
        make(QStringLiteral("setup.exe"), before),
    };
    // Only root can give a file to another owner, so this case runs just then.
    if (::geteuid() == 0) { // another user's file can be made
        kept << make(prefix + QStringLiteral("other1"), before);
        ASSERT_EQ(::chown(QFile::encodeName(kept.last()).constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(QDir(folder).mkdir(prefix + QStringLiteral("folder")));
    // The link carries our prefix but is kept, and the file it points to stays intact.
    ASSERT_TRUE(QFile::link(outside, folder + QLatin1Char('/') + prefix + QStringLiteral("link01")));
    const int held = ::open(QFile::encodeName(kept[0]).constData(), O_RDONLY | O_CLOEXEC);
    // An exclusive lock stands for a running download: the locked file is skipped, so only the
    // stale one is counted.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(RemoveStalePartialDownloads(folder, start), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    for (const QString& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path)) << qPrintable(path);
    EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + prefix + QStringLiteral("folder")).isDir());
    EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + prefix + QStringLiteral("link01")).isSymLink());
    EXPECT_EQ(ReadWholeFile(outside), QByteArray("part"));

    // Once the download that held it has gone, its file goes too.
    ::close(held);
    // With the lock gone, the held file is the only match left, so the count is again 1.
    EXPECT_EQ(RemoveStalePartialDownloads(folder, start), 1);
    EXPECT_FALSE(QFileInfo::exists(kept[0]));
    // An empty or missing folder removes nothing and returns 0.
    EXPECT_EQ(RemoveStalePartialDownloads(QString(), start), 0);
    EXPECT_EQ(RemoveStalePartialDownloads(home.File(QStringLiteral("missing")), start), 0);
}

// The updater's saves name their temporary files as its own, not as the
// picture program's: its settings, its registry entries, and the machine-wide
// entries its registry changer program writes.
TEST(UpdaterSettings, SavesCarryTheUpdatersOwnName) {
    TTestRegistry registry;
    const char* const before = AtomicSaveTemporaryPrefix();
    // The temporary prefix is process-wide state, so the guard restores it for the other tests.
    const auto restore = qScopeGuard([before] { SetAtomicSaveTemporaryPrefix(before); });
    UseNorventFileNames();
    // Names starting with a dot are taken as temporaries. At least one is required, so a save that
    // made no temporary file fails the check as well.
    const auto ours = [](const QStringList& names) {
        QStringList temporaries;
        for (const QString& name : names)
            if (name.startsWith(QLatin1Char('.'))) temporaries << name;
        return !temporaries.isEmpty() &&
               std::all_of(temporaries.begin(), temporaries.end(), [](const QString& name) {
                   return IsTemporaryFileName(name.toUtf8().constData(), NorventSaveTemporaryPrefix);
               });
    };

    const QString settingsFile = GetSettingsFileName();
    TMadeNames settingsFolder(QFileInfo(settingsFile).absolutePath());
    ASSERT_TRUE(settingsFolder.Watching());
    SaveSettings(settingsFile, TUpdaterSettings());
    EXPECT_TRUE(ours(settingsFolder.Names())) << qPrintable(settingsFolder.Names().join(QLatin1Char(' ')));

    const QString key = QStringLiteral("Software\\Kelvane\\Norvent\\Registered applications\\App");
    // The key is made under both roots first because a watch can only be added to a folder that
    // exists.
    for (const TRegistryRoot root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        TRegistry entry;
        entry.SetRootKey(root);
        ASSERT_TRUE(entry.OpenKey(key, true));
        entry.WriteString(QStringLiteral("Application name"), QStringLiteral("App"));
    }
    // A registry key maps to a folder under its root's folder, with backslashes turned into
    // slashes.
    const QString entryFolder = RegistryRootFolder(HKEY_LOCAL_MACHINE) + QLatin1Char('/') +
                                QString(key).replace(QLatin1Char('\\'), QLatin1Char('/'));
    TMadeNames entryNames(entryFolder);
    ASSERT_TRUE(entryNames.Watching()) << qPrintable(entryFolder);
    {
        TRegistry entry;
        entry.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(entry.OpenKey(key, false));
        entry.WriteInteger(QStringLiteral("Check for new version"), 1);
    }
    EXPECT_TRUE(ours(entryNames.Names())) << qPrintable(entryNames.Names().join(QLatin1Char(' ')));

    // The changer program, started as the updater starts it, whatever this
    // process names its own.
    SetAtomicSaveTemporaryPrefix(".test-save-");
    TMadeNames changed(entryFolder);
    QProcess changer;
    changer.start(QStringLiteral(NORVENT_REGISTRY_CHANGER),
                  RegistryChangeArguments(key, QStringLiteral("Check for new version"), false));
    // The changer must finish within 30 s and report rcrDone, with its stderr shown if it does
    // not.
    ASSERT_TRUE(changer.waitForFinished(30000));
    EXPECT_EQ(changer.exitCode(), int(rcrDone)) << changer.readAllStandardError().constData();
    EXPECT_TRUE(ours(changed.Names())) << qPrintable(changed.Names().join(QLatin1Char(' ')));
}
