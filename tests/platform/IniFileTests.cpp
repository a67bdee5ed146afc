// The INI reader and writer: names kept as written, values by any letter
// case, comments kept, rewrites in one piece, oversized files refused.

#include "TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(IniFile, ReadsValuesFromHandWrittenFiles) {
    TTestHome home;
    const QString name = home.File(QStringLiteral("a.ini"));
    struct TCase {
        const char* Text;
        const char* Section;
        const char* Key;
        const char* Expected; // nullptr: the key is missing
    };
    const TCase cases[] = {
        {"[Window]\r\nEditor height=384\r\n", "Window", "Editor height", "384"},
        {"[Window]\nEditor height=384\n", "window", "EDITOR HEIGHT", "384"},
        {"\xEF\xBB\xBF[Window]\n  Editor height =  384  \n", "Window", "Editor height", "384"},
        {"[Window]\n; Editor height=1\n", "Window", "Editor height", nullptr},
        {"[Other]\nEditor height=1\n", "Window", "Editor height", nullptr},
        {"Editor height=1\n[Window]\n", "Window", "Editor height", nullptr},
        {"[Window]\nPath=a=b\n", "Window", "Path", "a=b"},
        {"[Window]\nName=Ünïcode\n", "Window", "Name", "Ünïcode"},
        {"[Window]\n=orphan\nbroken line\n", "Window", "broken line", nullptr},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(WriteWholeFile(name, QByteArray(c.Text)));
        TIniFile ini(name);
        const QString section = QString::fromUtf8(c.Section), key = QString::fromUtf8(c.Key);
        EXPECT_EQ(ini.ValueExists(section, key), c.Expected != nullptr) << c.Text;
        EXPECT_EQ(ini.ReadString(section, key, QStringLiteral("<none>")),
                  c.Expected ? QString::fromUtf8(c.Expected) : QStringLiteral("<none>"))
            << c.Text;
    }
}

TEST(IniFile, IntegersAndBooleansFallBackOnBadText) {
    TTestHome home;
    const QString name = home.File(QStringLiteral("n.ini"));
    ASSERT_TRUE(WriteWholeFile(name, "[S]\nA=-12\nB=0x1F\nC=$10\nD=12px\nE=\nF=0\nG=99999999999\n"));
    TIniFile ini(name);
    const std::pair<const char*, int> integers[] = {{"A", -12}, {"B", 31}, {"C", 16}, {"D", 7},
                                                    {"E", 7},   {"F", 0},  {"G", 7},  {"Missing", 7}};
    for (const auto& [key, expected] : integers)
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QString::fromLatin1(key), 7), expected) << key;
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("A"), false));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("F"), true));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("D"), true));
}

TEST(IniFile, WritesKeepNamesCommentsAndOtherSections) {
    TTestHome home;
    const QString name = home.File(QStringLiteral("w.ini"));
    ASSERT_TRUE(WriteWholeFile(name, "; kept\n[Window]\nEditor height=1\n\n[Other]\nX=y\n"));
    {
        TIniFile ini(name);
        ini.WriteInteger(QStringLiteral("window"), QStringLiteral("editor HEIGHT"), 384);
        ini.WriteString(QStringLiteral("Window"), QStringLiteral("New key"), QStringLiteral("two\nlines"));
        ini.WriteBool(QStringLiteral("Fresh"), QStringLiteral("On"), true);
    }
    EXPECT_EQ(ReadWholeFile(name),
              QByteArray("; kept\r\n[Window]\r\nEditor height=384\r\nNew key=two lines\r\n\r\n"
                         "[Other]\r\nX=y\r\n[Fresh]\r\nOn=1\r\n"));
    TIniFile again(name);
    EXPECT_EQ(again.ReadInteger(QStringLiteral("Window"), QStringLiteral("Editor height"), 0), 384);
    EXPECT_EQ(again.ReadSection(QStringLiteral("Window")), QStringList({"Editor height", "New key"}));
    again.DeleteKey(QStringLiteral("Window"), QStringLiteral("New key"));
    again.EraseSection(QStringLiteral("Other"));
    EXPECT_EQ(ReadWholeFile(name),
              QByteArray("; kept\r\n[Window]\r\nEditor height=384\r\n\r\n[Fresh]\r\nOn=1\r\n"));
}

TEST(IniFile, MissingFilesReadEmptyAndHugeOrUnwritableOnesRaise) {
    TTestHome home;
    TIniFile missing(home.File(QStringLiteral("none.ini")));
    EXPECT_FALSE(missing.SectionExists(QStringLiteral("Window")));
    EXPECT_FALSE(QFile::exists(home.File(QStringLiteral("none.ini")))); // reading creates nothing

    const QString huge = home.File(QStringLiteral("huge.ini"));
    ASSERT_TRUE(WriteWholeFile(huge, QByteArray(TIniFile::MaxSize + 1, 'a')));
    EXPECT_THROW(TIniFile{huge}, EReadError);

    TIniFile unwritable(home.File(QStringLiteral("no/such/folder/x.ini")));
    EXPECT_THROW(unwritable.WriteInteger(QStringLiteral("S"), QStringLiteral("K"), 1), EStreamError);
}
