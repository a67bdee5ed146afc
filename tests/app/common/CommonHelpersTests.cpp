#include "TestSupport.h"
#include "app/common/FolderDialog.h"
#include "app/common/ScaleFunctions.h"
#include "app/common/SpecialFolders.h"
#include "platform/MathUtils.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(FitScaleToMonitorSize, LowersTheDpiUntilTheWindowFits) {
    struct Case {
        QSize design;
        int dpi;
        QSize monitor;
        int expected;
    } cases[] = {
        // Too wide at 144 on 2560 x 1440: both sides limit to 126.
        {{1936, 1059}, 144, {2560, 1440}, 126},
        {{1936, 1059}, 120, {3840, 2160}, 120},
        {{1936, 1059}, 96, {3840, 2160}, 96},
        // Only the height limits: (1080 - 48) / 1000 * 96 = 99.07.
        {{800, 1000}, 144, {3840, 1080}, 99},
        // The scaled size may equal the monitor (less 48 of height) exactly.
        {{1280, 752}, 144, {1920, 1176}, 144},
        {{1280, 752}, 144, {1919, 1176}, 143},
        // MulDiv rounds: 1279 * 1.5 = 1918.5 becomes 1919, which does not fit 1918.
        {{1279, 100}, 144, {1918, 1000}, 143},
        // A window with no size always fits.
        {{0, 0}, 192, {640, 480}, 192},
        // A monitor smaller than the panel reserve still gives a usable scale.
        {{400, 300}, 144, {1024, 40}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitScaleToMonitorSize(c.design, c.dpi, c.monitor), c.expected)
            << c.design.width() << "x" << c.design.height() << " at " << c.dpi << " on " << c.monitor.width()
            << "x" << c.monitor.height();
}

TEST(DesignSizes, ScaleToTheDpiAndBackToNinetySix) {
    // A designed size s is used as MulDiv(s, dpi, 96); settings keep MulDiv(v, 96, dpi).
    struct Case {
        int design, dpi, scaled, stored;
    } cases[] = {
        {384, 144, 576, 384}, {220, 120, 275, 220}, {7, 144, 11, 7}, {5, 144, 8, 5},
        {385, 126, 505, 385}, {1, 120, 1, 1},       {0, 144, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MulDiv(c.design, c.dpi, 96), c.scaled) << c.design << " at " << c.dpi;
        EXPECT_EQ(MulDiv(c.scaled, 96, c.dpi), c.stored) << c.design << " at " << c.dpi;
    }
}

TEST(GetSpecialFolderPath, FollowsHomeAndXdgFolders) {
    TTestHome home;
    struct Case {
        int csidl;
        QString expected;
    } cases[] = {
        {CSIDL_DESKTOP, home.Path() + "/Desktop"},
        {CSIDL_PERSONAL, home.Path() + "/Documents"},
        {CSIDL_LOCAL_APPDATA, home.Path() + "/.config"},
        {CSIDL_MYPICTURES, home.Path() + "/Pictures"},
        {CSIDL_PROFILE, home.Path()},
    };
    for (const auto& c : cases) {
        const QString path = GetSpecialFolderPath(c.csidl);
        EXPECT_EQ(path, c.expected) << c.csidl;
        EXPECT_FALSE(path.endsWith('/')) << c.csidl;
    }

    // The desktop's own list of user folders moves them.
    ASSERT_TRUE(WriteWholeFile(home.File(".config/user-dirs.dirs"),
                               "XDG_PICTURES_DIR=\"$HOME/Photos\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers/\"\n"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_MYPICTURES), home.Path() + "/Photos");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), home.Path() + "/Papers");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.Path() + "/cfg"));
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), home.Path() + "/cfg");
}

TEST(GetSpecialFolderPath, UnknownFolderGivesEmptyText) {
    for (int csidl : {-1, 1, 36, 38, 41, 0x8005, 1000})
        EXPECT_TRUE(GetSpecialFolderPath(csidl).isEmpty()) << csidl;
}

TEST(PathToPIDL, IdentifiesExistingItemsByCleanAbsolutePath) {
    TTestHome home;
    QDir(home.Path()).mkpath("a/b");
    EXPECT_EQ(PathToPIDL(home.Path() + "/a//b/../b/"), home.Path() + "/a/b");
    EXPECT_FALSE(PathToPIDL(home.Path() + "/missing").has_value());
    EXPECT_FALSE(PathToPIDL(QString()).has_value());
    // Long paths have no fixed limit here.
    const QString deep = home.Path() + "/" + QString(200, 'x') + "/" + QString(200, 'y');
    ASSERT_TRUE(QDir().mkpath(deep));
    EXPECT_EQ(PathToPIDL(deep), deep);
}
