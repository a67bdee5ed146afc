// What the main program keeps between runs: the editor height at any DPI,
// the input list, the first-run copy of the shipped presets.

#include "TestSupport.h"
#include "app/MainSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

TEST(MainSettings, TheSettingsFileLiesInTheProgramsOwnFolder) {
    TTestHome home;
    const QString name = GetSettingsFileName();
    EXPECT_TRUE(name.startsWith(home.Path())) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral("/Kelvane/Pellatrix/app_gui_tests.ini"))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(QFileInfo(name).path()).isDir());
    EXPECT_TRUE(PresetFolderPath().endsWith(QStringLiteral("/Kelvane/Pellatrix/Presets/")));
}

TEST(MainSettings, EditorHeightIsStoredAt96DpiAndScaledBack) {
    TTestHome home;
    const QString ini = home.File(QStringLiteral("p.ini"));
    EXPECT_EQ(LoadEditorHeight(ini, 360, 144), 360); // nothing stored yet
    SaveEditorHeight(ini, 576, 144);
    const QByteArray text = ReadWholeFile(ini);
    EXPECT_TRUE(text.startsWith("[Window]")) << text.toStdString();
    EXPECT_NE(text.indexOf("\nEditor height=384"), -1) << text.toStdString();
    EXPECT_EQ(LoadEditorHeight(ini, 100, 144), 576);
    EXPECT_EQ(LoadEditorHeight(ini, 100, 96), 384);
    ASSERT_TRUE(WriteWholeFile(ini, "[Window]\nEditor height=tall\n"));
    // Unreadable: the height stays exactly as it is, at every DPI.
    for (int dpi : {96, 120, 144})
        EXPECT_EQ(LoadEditorHeight(ini, 301, dpi), 301) << dpi;
    // Without a settings file nothing is read or written.
    EXPECT_EQ(LoadEditorHeight(QString(), 123, 96), 123);
    SaveEditorHeight(QString(), 123, 96);
}

// The list comes back name for name: whether each file is still there is
// for the picture list's look to find, beside the window.
TEST(MainSettings, InputListKeepsOrderAndEveryName) {
    TTestHome home;
    QStringList names;
    for (const char* n : {"b.jpg", "a b.png", "gone.tif", "ü.jpg"}) {
        names.append(home.File(QString::fromUtf8(n)));
        ASSERT_TRUE(WriteWholeFile(names.last(), "x"));
    }
    const QString list = home.File(QString::fromLatin1(InputFileListName));
    SaveInputFileList(list, names);
    EXPECT_EQ(ReadWholeFile(list), (names.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    QFile::remove(names[2]);
    EXPECT_EQ(LoadInputFileList(list), names);
    // An empty list leaves no file; a missing file is an empty list.
    SaveInputFileList(list, {});
    EXPECT_FALSE(QFile::exists(list));
    EXPECT_TRUE(LoadInputFileList(list).isEmpty());
}

// Entries of the stored list that could not be read at start go back where
// they stood, however many stand in a row.
TEST(MainSettings, UnreadEntriesKeepTheirPlaceInTheStoredList) {
    QStringList manyUnread;
    for (int i = 0; i < 300000; ++i)
        manyUnread.append(QStringLiteral("u%1").arg(i));
    struct TCase {
        const char* Name;
        QStringList Stored, Listed, Unread, Expected;
    };
    const auto list = [](const char* names) {
        return QString::fromLatin1(names).split(u' ', Qt::SkipEmptyParts);
    };
    const TCase cases[] = {
        {"between and after", list("a u1 u2 b u3"), list("a b"), list("u1 u2 u3"), list("a u1 u2 b u3")},
        {"before the first", list("u0 a"), list("a"), list("u0"), list("u0 a")},
        {"its neighbour taken out", list("a u1 b"), list("b"), list("u1"), list("u1 b")},
        {"listed again", list("a u1"), list("a u1"), list("u1"), list("a u1")},
        {"added after the start", list("a u1"), list("a c"), list("u1"), list("a u1 c")},
        {"thousands in a row", QStringList{QStringLiteral("a")} + manyUnread, list("a"), manyUnread,
         QStringList{QStringLiteral("a")} + manyUnread},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(WithUnreadInPlace(c.Listed, c.Unread, c.Stored), c.Expected);
    }
}

TEST(MainSettings, ShippedPresetsAreCopiedOnlyIntoAMissingFolder) {
    TTestHome home;
    const QString source = home.File(QStringLiteral("shipped/"));
    ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("More")));
    ASSERT_TRUE(WriteWholeFile(source + QStringLiteral("Demo.tpcf"), "demo"));
    ASSERT_TRUE(WriteWholeFile(source + QStringLiteral("More/Other.tpcf"), "other"));
    const QString target = home.File(QStringLiteral("user/Presets/"));

    EXPECT_TRUE(CopyPresets(source, target));
    EXPECT_EQ(ReadWholeFile(target + QStringLiteral("Demo.tpcf")), QByteArray("demo"));
    EXPECT_EQ(ReadWholeFile(target + QStringLiteral("More/Other.tpcf")), QByteArray("other"));

    // A user who changed a preset keeps the change on the next start.
    ASSERT_TRUE(WriteWholeFile(target + QStringLiteral("Demo.tpcf"), "mine"));
    EXPECT_FALSE(CopyPresets(source, target));
    EXPECT_EQ(ReadWholeFile(target + QStringLiteral("Demo.tpcf")), QByteArray("mine"));

    // Nothing shipped: the folder is still made, empty.
    const QString other = home.File(QStringLiteral("user2/Presets/"));
    EXPECT_FALSE(CopyPresets(home.File(QStringLiteral("nothing/")), other));
    EXPECT_TRUE(QFileInfo(other).isDir());
}
