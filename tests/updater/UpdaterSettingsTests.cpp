#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "updater/UpdaterSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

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
    const TUpdaterSettings saved{false, true, 3, 14, 5, true, QStringLiteral("/srv/downloads/")};
    SaveSettings(fileName, saved);
    EXPECT_EQ(ReadWholeFile(fileName), QByteArray("[Check]\nHourly=0\nDaily=1\nHourlyAt=3\nDailyAtHour=14\n"
                                                  "DailyAtMinutes=5\n[Install]\nTryInBackground=1\n"
                                                  "[Download]\nFolder=/srv/downloads/\n"));
    TUpdaterSettings loaded;
    LoadSettings(fileName, loaded);
    EXPECT_EQ(loaded, saved);
    EXPECT_EQ(CheckTimerInterval(loaded, 0), 30000);
}

TEST(UpdaterSettings, FileValuesAreKeptWithinTheFieldRanges) {
    TTestHome home;
    const QString fileName = home.File(QStringLiteral("n.ini"));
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
        TUpdaterSettings settings{true, false, 5, 6, 7, false, {}};
        LoadSettings(fileName, settings);
        EXPECT_EQ(settings.Hourly, c.hourly) << c.file;
        EXPECT_EQ(settings.Daily, c.daily) << c.file;
        EXPECT_EQ(settings.HourlyAt, c.hourlyAt) << c.file;
        EXPECT_EQ(settings.DailyAtHour, c.hour) << c.file;
        EXPECT_EQ(settings.DailyAtMinutes, c.minutes) << c.file;
        EXPECT_EQ(CheckTimerInterval(settings, 1234), c.interval) << c.file;
    }
}

TEST(UpdaterSettings, DailyTimeWraps) {
    EXPECT_EQ(WrapDailyHour(-1), 23);
    EXPECT_EQ(WrapDailyHour(24), 0);
    EXPECT_EQ(WrapDailyHour(13), 13);
    EXPECT_EQ(WrapDailyMinutes(60), 0);
    EXPECT_EQ(WrapDailyMinutes(-1), 59);
    EXPECT_EQ(WrapDailyMinutes(59), 59);
}

TEST(UpdaterSettings, DownloadFolderMustAcceptFiles) {
    TTestHome home;
    EXPECT_TRUE(FolderAcceptsFiles(home.Path()));
    EXPECT_FALSE(QFile::exists(home.File(QStringLiteral("Permission Test.tmp"))));
    EXPECT_FALSE(FolderAcceptsFiles(home.File(QStringLiteral("missing"))));
    EXPECT_FALSE(FolderAcceptsFiles(QString()));
    // A test file already there cannot be made anew: the folder is refused.
    ASSERT_TRUE(WriteWholeFile(home.File(QStringLiteral("Permission Test.tmp")), "old"));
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
    if (::geteuid() == 0) { // another user's file can be made
        kept << make(prefix + QStringLiteral("other1"), before);
        ASSERT_EQ(::chown(QFile::encodeName(kept.last()).constData(), 65534, 65534), 0);
    }
    ASSERT_TRUE(QDir(folder).mkdir(prefix + QStringLiteral("folder")));
    ASSERT_TRUE(QFile::link(outside, folder + QLatin1Char('/') + prefix + QStringLiteral("link01")));
    const int held = ::open(QFile::encodeName(kept[0]).constData(), O_RDONLY | O_CLOEXEC);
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
    EXPECT_EQ(RemoveStalePartialDownloads(folder, start), 1);
    EXPECT_FALSE(QFileInfo::exists(kept[0]));
    EXPECT_EQ(RemoveStalePartialDownloads(QString(), start), 0);
    EXPECT_EQ(RemoveStalePartialDownloads(home.File(QStringLiteral("missing")), start), 0);
}
