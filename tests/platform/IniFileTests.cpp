/*
 * Tests TIniFile, which reads and writes sectioned key=value settings files, using bytes each test
 * writes to disk through the fixture. Section and key lookups ignore case, the first matching
 * section wins, and lines that cannot be parsed are skipped. Writes edit the loaded text and reach
 * disk only on UpdateFile, which keeps comments, blank lines, the UTF-8 byte-order mark and CRLF
 * endings. Names or values that would not read back raise EInvalidArgument. Oversized, irregular
 * or folderless targets are left as they were, with EWriteError or EStreamError.
 */
#include "TestSupport.h"
#include "platform/Exceptions.h"
#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

class IniFile : public ::testing::Test {
protected:
    // Writes content as the whole file and then opens it, so the TIniFile sees exactly these
    // bytes; a failed write is reported, but the test goes on.
    TIniFile Load(const QByteArray& content) {
        EXPECT_TRUE(WriteWholeFile(FileName, content));
        return TIniFile(FileName);
    }
    // Members are initialised in declaration order, so home must stay above FileName, whose
    // initialiser uses it.
    TTestHome home;
    const QString FileName = home.File(QStringLiteral("settings.ini"));
};

std::string Text(const QString& s) {
    return s.toStdString();
}

} // namespace

TEST_F(IniFile, ReadsValuesAsWritten) {
    // Traced: spaces around key and value are trimmed ("240"), Path splits at its first '=',
    // "#Hidden" is a comment, "[ Check ]" trims to Check, "[broken" leaves Late in Check, and the
    // second Window's 999 never shadows the first 240.
    const TIniFile ini = Load("; comment\r\n"
                              "[Window]\r\n"
                              "Editor height = 240 \r\n"
                              "Path=C:\\a=b\r\n"
                              "Empty=\r\n"
                              "no equals sign\r\n"
                              "#Hidden=1\r\n"
                              "[ Check ]\r\n"
                              "Hourly=0\r\n"
                              "[broken\r\n"
                              "Late=1\r\n"
                              "[Window]\r\n"
                              "Editor height=999\r\n");
    const struct {
        const char* section;
        const char* key;
        const char* value; // nullptr: missing
    } cases[] = {
        {"Window", "Editor height", "240"},
        {"WINDOW", "editor HEIGHT", "240"},
        {"Window", "Path", "C:\\a=b"},
        {"Window", "Empty", ""},
        {"Window", "no equals sign", nullptr},
        {"Window", "#Hidden", nullptr},
        {"Check", "Hourly", "0"},
        {"Check", "Late", "1"}, // "[broken" is no section header
        {"Other", "Hourly", nullptr},
    };
    for (const auto& c : cases) {
        const QString section = QLatin1String(c.section), key = QLatin1String(c.key);
        EXPECT_EQ(ini.ValueExists(section, key), c.value != nullptr) << c.section << "/" << c.key;
        EXPECT_EQ(Text(ini.ReadString(section, key, QStringLiteral("default"))),
                  c.value ? c.value : "default")
            << c.section << "/" << c.key;
    }
    // Headers are listed as they appear, duplicates included, while the 999 line under the
    // repeated header adds no key.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Window", "Check", "Window"}));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("window")), QStringList({"Editor height", "Path", "Empty"}));
}

TEST_F(IniFile, NumbersAndBooleans) {
    // Hex 0x1F reads as 31; a word, an empty value, a number beyond int and a missing key all fall
    // back to 7.
    const TIniFile ini =
        Load("[N]\nPlain=12\nSpaced= -3 \nHex=0x1F\nWord=abc\nBlank=\nHuge=99999999999\nYes=true\n");
    const struct {
        const char* key;
        int value;
    } cases[] = {{"Plain", 12}, {"Spaced", -3}, {"Hex", 31},   {"Word", 7},
                 {"Blank", 7},  {"Huge", 7},    {"Missing", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("N"), QLatin1String(c.key), 7), c.value) << c.key;
    // Booleans are read as integers, so 12 is true and "true" is no number.
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("N"), QStringLiteral("Plain"), false));
    EXPECT_FALSE(
        ini.ReadBool(QStringLiteral("N"), QStringLiteral("Yes"), false)); // not a number: the default
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("N"), QStringLiteral("Missing"), true));
}

TEST_F(IniFile, EncodingsAndByteOrderMarks) {
    EXPECT_EQ(
        Load("\xEF\xBB\xBF[S]\nK=Zo\xC3\xAB\n").ReadString(QStringLiteral("S"), QStringLiteral("K"), {}),
        QStringLiteral("Zoë"));
    // FF FE marks UTF-16 little-endian; each character then takes two bytes, low byte first.
    EXPECT_EQ(Load(Hex("FF FE 5B 00 53 00 5D 00 0A 00 4B 00 3D 00 EB 00"))
                  .ReadString(QStringLiteral("S"), QStringLiteral("K"), {}),
              QStringLiteral("ë"));
    // A file holding only the UTF-16 byte-order mark reads as empty and takes new values.
    TIniFile bomOnly = Load(Hex("FF FE"));
    EXPECT_TRUE(bomOnly.ReadSections().isEmpty());
    bomOnly.WriteString(QStringLiteral("Check"), QStringLiteral("Hourly"), QStringLiteral("1"));
    bomOnly.UpdateFile();
    // The mark is dropped on writing, and new lines end in a bare LF.
    EXPECT_EQ(ReadWholeFile(FileName), QByteArray("[Check]\nHourly=1\n"));
}

TEST_F(IniFile, WritingKeepsEverythingElse) {
    TIniFile ini = Load("\xEF\xBB\xBF; kept\r\n"
                        "[Window]\r\n"
                        "Editor height = 240\r\n"
                        "\r\n"
                        "[Check]\r\n"
                        "Hourly=1\r\n");
    // "window" finds the existing section; the new key goes after that section's last key, ahead
    // of the blank line.
    ini.WriteInteger(QStringLiteral("window"), QStringLiteral("Editor Width"), 300);
    // Rewriting keeps the key's spelling in the file but drops the spaces around '='.
    ini.WriteInteger(QStringLiteral("Window"), QStringLiteral("EDITOR HEIGHT"), 250);
    // true is stored as 1, which equals the value already there.
    ini.WriteBool(QStringLiteral("Check"), QStringLiteral("Hourly"), true); // unchanged
    // A section not yet present is appended at the end, with its value written as UTF-8 and CRLF
    // like the rest of the file.
    ini.WriteString(QStringLiteral("Download"), QStringLiteral("Folder"),
                    QStringLiteral("/home/zoë/Downloads"));
    EXPECT_TRUE(ini.Modified());
    ini.UpdateFile();
    EXPECT_FALSE(ini.Modified());
    EXPECT_EQ(ReadWholeFile(FileName), QByteArray("\xEF\xBB\xBF; kept\r\n"
                                                  "[Window]\r\n"
                                                  "Editor height=250\r\n"
                                                  "Editor Width=300\r\n"
                                                  "\r\n"
                                                  "[Check]\r\n"
                                                  "Hourly=1\r\n"
                                                  "[Download]\r\n"
                                                  "Folder=/home/zo\xC3\xAB/Downloads\r\n"));

    // Deletion also ignores case; fresh TIniFile objects read the result back from disk.
    ini.DeleteKey(QStringLiteral("Window"), QStringLiteral("editor width"));
    ini.EraseSection(QStringLiteral("CHECK"));
    ini.UpdateFile();
    EXPECT_EQ(TIniFile(FileName).ReadSections(), QStringList({"Window", "Download"}));
    EXPECT_FALSE(TIniFile(FileName).ValueExists(QStringLiteral("Window"), QStringLiteral("Editor Width")));
}

TEST_F(IniFile, NamesAndValuesThatCouldNotBeReadBackAreRefused) {
    TIniFile ini(FileName);
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {{"", "K", "v"},    {"A]B", "K", "v"}, {"S", "", "v"},           {"S", "a=b", "v"},
                 {"S", "[K]", "v"}, {"S", ";K", "v"},  {"S", "K", "two\nlines"}, {"S\nT", "K", "v"}};
    for (const auto& c : cases)
        EXPECT_THROW(ini.WriteString(QLatin1String(c.section), QLatin1String(c.key), QLatin1String(c.value)),
                     EInvalidArgument)
            << c.section << "/" << c.key;
    // A refused write leaves nothing pending.
    EXPECT_FALSE(ini.Modified());
}

TEST_F(IniFile, UnreadableFileIsNeitherReadNorReplaced) {
    // Being over MaxFileSize, the file is not read at all, so K gives the default 5, and
    // UpdateFile throws instead of overwriting it.
    const QByteArray huge = "[S]\nK=1\n" + QByteArray(TIniFile::MaxFileSize, ';');
    TIniFile ini = Load(huge);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QStringLiteral("K"), 5), 5);
    ini.WriteInteger(QStringLiteral("S"), QStringLiteral("K"), 2);
    EXPECT_THROW(ini.UpdateFile(), EWriteError);
    EXPECT_EQ(ReadWholeFile(FileName), huge);

    // Whatever else stands under the name is not opened to wait on, not
    // read and not replaced.
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        SCOPED_TRACE(kind.Name);
        const QString name = home.File(QString::fromLatin1(kind.Name) + QStringLiteral(".ini"));
        // Kinds this system cannot make are skipped.
        if (!MakeIrregularEntry(kind.Kind, name)) continue;
        // The watchdog tells whether anything opened the named pipes for reading.
        const TPipeWatchdog watchdog(NamedPipesOf(kind.Kind, name));
        TIniFile irregular(name);
        EXPECT_EQ(irregular.ReadError(), QStringLiteral("is not a regular file"));
        irregular.WriteInteger(QStringLiteral("S"), QStringLiteral("K"), 2);
        EXPECT_THROW(irregular.UpdateFile(), EWriteError);
        EXPECT_FALSE(watchdog.ReaderFound());
        EXPECT_FALSE(QFileInfo(name).isFile());
        // A dangling link may report false for exists(), so isSymLink also shows the entry is
        // still there.
        EXPECT_TRUE(QFileInfo(name).exists() || QFileInfo(name).isSymLink());
    }

    TIniFile missingFolder(home.File(QStringLiteral("no/such/folder/x.ini")));
    missingFolder.WriteInteger(QStringLiteral("S"), QStringLiteral("K"), 2);
    // A missing parent folder raises EStreamError, not EWriteError.
    EXPECT_THROW(missingFolder.UpdateFile(), EStreamError);
}
