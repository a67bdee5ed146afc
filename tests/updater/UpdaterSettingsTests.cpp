#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "updater/UpdaterSettings.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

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
