/*
 * Tests TRegistry, which keeps each key as a folder and each value as a file: the first line names
 * the type (REG_SZ or REG_DWORD) and the rest holds the data. The roots come from two environment
 * variables, or from defaults when they are unset. The fixture points both roots into a TTestHome
 * and unsets them after each test. The tests cover round trips, lookups that ignore case, value
 * files in other line formats, type errors, names that would leave the root, read-only access,
 * symbolic links and the permissions of machine-wide files.
 */
#include "TestSupport.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // Both roots go into the test home, so no test touches a real registry folder.
        qputenv("KELVANE_REGISTRY_MACHINE_ROOT", QFile::encodeName(home.File(QStringLiteral("machine"))));
        qputenv("KELVANE_REGISTRY_USER_ROOT", QFile::encodeName(home.File(QStringLiteral("user"))));
    }
    void TearDown() override {
        qunsetenv("KELVANE_REGISTRY_MACHINE_ROOT");
        qunsetenv("KELVANE_REGISTRY_USER_ROOT");
    }
    // Maps a slash-separated path under the user root to its file or folder, for checking what the
    // registry wrote.
    QString ValuePath(const QString& relative) const { return home.File(QStringLiteral("user/") + relative); }

    TTestHome home;
};

std::string Text(const QString& s) {
    return s.toStdString();
}

} // namespace

TEST_F(Registry, RootsComeFromTheEnvironmentOrTheDefaults) {
    EXPECT_EQ(RegistryRootFolder(HKEY_LOCAL_MACHINE), home.File(QStringLiteral("machine")));
    EXPECT_EQ(RegistryRootFolder(HKEY_CURRENT_USER), home.File(QStringLiteral("user")));
    EXPECT_EQ(RegistryRootFolder(HKEY_NONE), QString());
    // Unsetting the variables partway through makes RegistryRootFolder fall back to its defaults.
    // The expected user default lies under the test home's .config.
    TearDown();
    EXPECT_EQ(RegistryRootFolder(HKEY_LOCAL_MACHINE), QStringLiteral("/etc/Kelvane/Registry"));
    EXPECT_EQ(RegistryRootFolder(HKEY_CURRENT_USER), home.File(QStringLiteral(".config/Kelvane/Registry")));
}

TEST_F(Registry, ValuesRoundTripThroughTheirFiles) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Maker\\App"), true));
    EXPECT_EQ(Text(registry.CurrentPath()), "Software\\Maker\\App");
    // The embedded newline survives the round trip, and the file below shows the text stored as
    // UTF-8 after the type line.
    registry.WriteString(QStringLiteral("Name"), QStringLiteral("Zoë\nsecond line"));
    registry.WriteExpandString(QStringLiteral("Path"), QStringLiteral("%HOME%/x"));
    // The file stores -1 as the unsigned 32-bit number 4294967295, and ReadInteger turns it back
    // into -1.
    registry.WriteInteger(QStringLiteral("Flag"), -1);

    EXPECT_EQ(ReadWholeFile(ValuePath(QStringLiteral("Software/Maker/App/Name"))),
              QByteArray("REG_SZ\nZo\xc3\xab\nsecond line\n"));
    EXPECT_EQ(ReadWholeFile(ValuePath(QStringLiteral("Software/Maker/App/Flag"))),
              QByteArray("REG_DWORD\n4294967295\n"));
    // Hidden files are counted too, so the key folder holds only the three value files and nothing
    // else.
    EXPECT_EQ(
        QDir(ValuePath(QStringLiteral("Software/Maker/App"))).entryList(QDir::Files | QDir::Hidden).size(),
        3);

    TRegistry reader(KEY_READ);
    // Key and value names are matched without regard to case, as "software\\MAKER\\app" and "name"
    // show.
    ASSERT_TRUE(reader.OpenKeyReadOnly(QStringLiteral("software\\MAKER\\app")));
    EXPECT_EQ(reader.ReadString(QStringLiteral("name")), QStringLiteral("Zoë\nsecond line"));
    EXPECT_EQ(reader.ReadString(QStringLiteral("Path")), QStringLiteral("%HOME%/x")); // not expanded
    EXPECT_EQ(reader.ReadInteger(QStringLiteral("FLAG")), -1);
    // ReadString gives an empty string for a missing value. ReadInteger on a missing value throws
    // instead, as the type-error test expects.
    EXPECT_EQ(reader.ReadString(QStringLiteral("Missing")), QString());
    EXPECT_FALSE(reader.ValueExists(QStringLiteral("Missing")));
}

// Value files written by other tools may use CRLF line ends, lack a final newline, hold only the
// type line, or give a DWORD in hex or padded with spaces. All of these must read back.
TEST_F(Registry, ReadsValueFilesWrittenByOthers) {
    ASSERT_TRUE(QDir().mkpath(ValuePath(QStringLiteral("K"))));
    const struct {
        const char* name;
        QByteArray content;
        const char* text;
        int number;
    } cases[] = {
        {"CrLf", "REG_SZ\r\nwindows line\r\n", "windows line", 0},
        {"NoBreak", "REG_SZ\nlast", "last", 0},
        {"Empty", "REG_SZ", "", 0},
        {"Hex", "REG_DWORD\n0x10\n", nullptr, 16},
        {"Spaces", "REG_DWORD\r\n  7 \r\n", nullptr, 7},
    };
    for (const auto& c : cases)
        ASSERT_TRUE(WriteWholeFile(ValuePath(QStringLiteral("K/") + QLatin1String(c.name)), c.content));
    TRegistry registry(KEY_READ);
    ASSERT_TRUE(registry.OpenKeyReadOnly(QStringLiteral("K")));
    for (const auto& c : cases) {
        if (c.text)
            EXPECT_EQ(registry.ReadString(QLatin1String(c.name)), QLatin1String(c.text)) << c.name;
        else
            EXPECT_EQ(registry.ReadInteger(QLatin1String(c.name)), c.number) << c.name;
    }
}

// Every case must throw ERegistryException with the same message: a string read as a number, a
// number read as a string, text that is not a number, 4294967296 (beyond 32 bits), an unknown type
// read either way, a text file of 2 << 20 bytes, and a missing value read as a number.
TEST_F(Registry, WrongTypesRaise) {
    ASSERT_TRUE(QDir().mkpath(ValuePath(QStringLiteral("K"))));
    ASSERT_TRUE(WriteWholeFile(ValuePath(QStringLiteral("K/Text")), "REG_SZ\n1\n"));
    ASSERT_TRUE(WriteWholeFile(ValuePath(QStringLiteral("K/Number")), "REG_DWORD\n1\n"));
    ASSERT_TRUE(WriteWholeFile(ValuePath(QStringLiteral("K/BadNumber")), "REG_DWORD\none\n"));
    ASSERT_TRUE(WriteWholeFile(ValuePath(QStringLiteral("K/TooBig")), "REG_DWORD\n4294967296\n"));
    ASSERT_TRUE(WriteWholeFile(ValuePath(QStringLiteral("K/Binary")), "REG_BINARY\n01\n"));
    ASSERT_TRUE(WriteWholeFile(ValuePath(QStringLiteral("K/Huge")), "REG_SZ\n" + QByteArray(2 << 20, 'x')));
    TRegistry registry(KEY_READ);
    ASSERT_TRUE(registry.OpenKeyReadOnly(QStringLiteral("K")));
    const struct {
        const char* name;
        bool asNumber;
    } cases[] = {{"Text", true},    {"Number", false}, {"BadNumber", true}, {"TooBig", true},
                 {"Binary", false}, {"Binary", true},  {"Huge", false},     {"Missing", true}};
    for (const auto& c : cases) {
        try {
            if (c.asNumber)
                registry.ReadInteger(QLatin1String(c.name));
            else
                registry.ReadString(QLatin1String(c.name));
            // Reached only when the read returned without throwing.
            ADD_FAILURE() << c.name;
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid data type for '%1'").arg(QLatin1String(c.name)));
        }
    }
}

TEST_F(Registry, KeysAreListedCreatedAndDeleted) {
    TRegistry registry;
    // Each path from the root: without a leading "\" a path goes on from the
    // key opened before.
    for (const char* key : {"\\Apps\\beta", "\\Apps\\Alpha\\Deep", "\\Apps\\gamma"})
        ASSERT_TRUE(registry.OpenKey(QLatin1String(key), true)) << key;
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Apps"), false));
    registry.WriteString(QStringLiteral("A value"), QStringLiteral("x"));
    // Subkeys are listed in an order that ignores case (Alpha, beta, gamma), and the value file "A
    // value" is not listed as a key.
    EXPECT_EQ(registry.GetKeyNames(), QStringList({"Alpha", "beta", "gamma"}));

    // Relative to the open key, or to the root after "\".
    EXPECT_TRUE(registry.KeyExists(QStringLiteral("ALPHA\\deep")));
    EXPECT_TRUE(registry.KeyExists(QStringLiteral("\\Apps\\Alpha")));
    // Resolved relative to the open key \Apps, so this looks for Apps\Apps, which does not exist.
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Apps")));
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("alpha\\New"), true));
    // CurrentPath keeps the spelling the caller gave, while the folder on disk keeps the existing
    // spelling.
    EXPECT_EQ(Text(registry.CurrentPath()), "Apps\\alpha\\New");
    EXPECT_TRUE(QDir(ValuePath(QStringLiteral("Apps/Alpha/New"))).exists()); // existing spelling kept

    // With no key open, the relative paths below start at the root.
    registry.CloseKey();
    // Deleting matches the name without regard to case and takes the subkeys Deep and New with it.
    // A second delete of the same key returns false.
    EXPECT_TRUE(registry.DeleteKey(QStringLiteral("Apps\\ALPHA")));
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Apps\\Alpha")));
    EXPECT_FALSE(registry.DeleteKey(QStringLiteral("Apps\\Alpha")));
    EXPECT_TRUE(registry.KeyExists(QStringLiteral("Apps\\beta")));
}

TEST_F(Registry, NamesCannotLeaveTheRoot) {
    ASSERT_TRUE(QDir().mkpath(home.File(QStringLiteral("user"))));
    ASSERT_TRUE(QDir().mkpath(home.File(QStringLiteral("outside"))));
    TRegistry registry;
    // The cases are parent steps, a path that climbs back out, a lone dot, and a forward slash
    // inside a name. OpenKey, KeyExists and DeleteKey all reject each one.
    for (const char* key : {"..\\outside", "a\\..\\..\\outside", ".", "a/b"}) {
        EXPECT_FALSE(registry.OpenKey(QLatin1String(key), true)) << key;
        EXPECT_FALSE(registry.KeyExists(QLatin1String(key))) << key;
        EXPECT_FALSE(registry.DeleteKey(QLatin1String(key))) << key;
    }
    EXPECT_TRUE(QDir(home.File(QStringLiteral("outside"))).exists());
    // The rejected "a\\..\\..\\outside" must not leave a partly created folder "a" behind.
    EXPECT_FALSE(QDir(home.File(QStringLiteral("user/a"))).exists());
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("K"), true));
    // Value names that would leave the key folder throw instead of writing a file.
    EXPECT_THROW(registry.WriteString(QStringLiteral("../escape"), QStringLiteral("x")), ERegistryException);
    EXPECT_THROW(registry.WriteString(QStringLiteral(".."), QStringLiteral("x")), ERegistryException);
}

TEST_F(Registry, ReadAccessWritesNothing) {
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey(QStringLiteral("K"), true));
    writer.WriteInteger(QStringLiteral("V"), 1);

    TRegistry reader(KEY_READ);
    // A KEY_READ registry cannot create a key, cannot write or delete, but can still read.
    EXPECT_FALSE(reader.OpenKey(QStringLiteral("New"), true));
    ASSERT_TRUE(reader.OpenKey(QStringLiteral("K"), false));
    EXPECT_THROW(reader.WriteInteger(QStringLiteral("V"), 0), ERegistryException);
    EXPECT_FALSE(reader.DeleteValue(QStringLiteral("V")));
    EXPECT_FALSE(reader.DeleteKey(QStringLiteral("\\K")));
    // OpenKeyReadOnly on a writable registry makes the open key read-only, so the write after it
    // throws.
    EXPECT_TRUE(writer.OpenKeyReadOnly(QStringLiteral("\\K")));
    EXPECT_THROW(writer.WriteInteger(QStringLiteral("V"), 0), ERegistryException);
    EXPECT_EQ(reader.ReadInteger(QStringLiteral("V")), 1);
}

TEST_F(Registry, MachineRootLivesApartFromTheUserRoot) {
    TRegistry machine;
    machine.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(QStringLiteral("Shared"), true));
    machine.WriteString(QStringLiteral("Where"), QStringLiteral("machine"));
    EXPECT_TRUE(QFile::exists(home.File(QStringLiteral("machine/Shared/Where"))));
    TRegistry user;
    EXPECT_FALSE(user.KeyExists(QStringLiteral("Shared")));
    EXPECT_TRUE(machine.KeyWritable(QStringLiteral("\\Shared")));
    // KeyWritable also holds for a key that does not exist yet.
    EXPECT_TRUE(machine.KeyWritable(QStringLiteral("\\Not\\Yet")));
}

// A symbolic link is never taken as a key or a value. This holds for a link to a folder outside
// the root, a link to a folder inside a real key, and a link to a value file, and it holds when
// the name's case differs.
TEST_F(Registry, SymbolicLinksAreNeitherKeysNorValues) {
    // A folder outside the registry that a link inside it points at.
    const QString outside = home.File(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(WriteWholeFile(outside + QStringLiteral("/precious"), "REG_SZ\nkeep me\n"));
    ASSERT_TRUE(QDir().mkpath(ValuePath(QStringLiteral("Software/Real"))));
    ASSERT_TRUE(QFile::link(outside, ValuePath(QStringLiteral("Software/Linked"))));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/precious"), ValuePath(QStringLiteral("Software/Real/Value"))));
    // Inside a real key, a link to the outside folder.
    ASSERT_TRUE(QFile::link(outside, ValuePath(QStringLiteral("Software/Real/Sub"))));

    TRegistry registry;
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Linked")));
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("software\\LINKED")));
    EXPECT_FALSE(registry.DeleteKey(QStringLiteral("Software\\Linked")));
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("Software\\Linked"), false));
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Real\\Sub")));
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software"), false));
    EXPECT_EQ(registry.GetKeyNames(), QStringList{QStringLiteral("Real")});
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("\\Software\\Real"), false));
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("Value")));
    // The linked value is not read, so ReadString gives the same empty result as for a missing
    // value.
    EXPECT_EQ(registry.ReadString(QStringLiteral("Value")), QString());
    EXPECT_EQ(registry.GetKeyNames(), QStringList());

    // Deleting the real key removes the links in it, never what they point at.
    registry.CloseKey();
    // Deleting the real key removes the links inside it, while the files they point at stay
    // untouched.
    EXPECT_TRUE(registry.DeleteKey(QStringLiteral("Software\\Real")));
    EXPECT_FALSE(QFileInfo::exists(ValuePath(QStringLiteral("Software/Real"))));
    EXPECT_EQ(ReadWholeFile(outside + QStringLiteral("/precious")), QByteArray("REG_SZ\nkeep me\n"));
}

// A root installer may run with a umask that keeps everything to itself;
// machine-wide keys and values stay readable for the users they serve.
TEST_F(Registry, MachineKeysAndValuesAreReadableByEveryone) {
    // Umask 077 clears all group and other permission bits on new files and folders. The machine
    // root must still end up readable by others, while the user's value file keeps the umask's
    // restriction.
    const mode_t previous = ::umask(077);
    const QString root = home.File(QStringLiteral("machine"));
    {
        TRegistry registry;
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_TRUE(registry.OpenKey(QStringLiteral("Software\\Maker"), true));
        registry.WriteString(QStringLiteral("Name"), QStringLiteral("x"));
        // A user-root value written under the same umask gives the contrast checked at the end.
        TRegistry user;
        EXPECT_TRUE(user.OpenKey(QStringLiteral("Software\\Maker"), true));
        user.WriteString(QStringLiteral("Name"), QStringLiteral("x"));
    }
    ::umask(previous);
    const QFileDevice::Permissions others = QFileDevice::ReadOther;
    for (const QString& path :
         {root, root + QStringLiteral("/Software"), root + QStringLiteral("/Software/Maker"),
          root + QStringLiteral("/Software/Maker/Name")})
        EXPECT_TRUE(QFile::permissions(path) & others) << path.toStdString();
    EXPECT_FALSE(QFile::permissions(ValuePath(QStringLiteral("Software/Maker/Name"))) &
                 others); // the user's own
}
