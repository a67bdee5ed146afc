#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "updater/RegisteredApplications.h"
#include "updater/RegistryChanger.h"
#include "updater/RunProgram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Key = QStringLiteral("Software\\Kelvane\\Norvent\\Registered applications");

struct TEntryValues {
    const char* name;
    const char* version;
    int check = -1; // -1: no "Check for new version" value
};

class RegisteredApplications : public ::testing::Test {
protected:
    void TearDown() override { SetRegistryChangeRoute({}); }

    static QString EntryKey(const QString& subkey) { return Key + QLatin1Char('\\') + subkey; }

    void WriteEntry(TRegistryRoot root, const QString& subkey, const TEntryValues& values) {
        TRegistry registry;
        registry.SetRootKey(root);
        ASSERT_TRUE(registry.OpenKey(EntryKey(subkey), true));
        registry.WriteString(QStringLiteral("Application name"), QLatin1String(values.name));
        registry.WriteString(QStringLiteral("Version"), QLatin1String(values.version));
        if (values.check >= 0) registry.WriteInteger(QStringLiteral("Check for new version"), values.check);
    }

    static int ReadFlag(TRegistryRoot root, const QString& subkey) {
        TRegistry registry(KEY_READ);
        registry.SetRootKey(root);
        if (!registry.OpenKeyReadOnly(EntryKey(subkey))) return -1;
        return registry.ReadInteger(QStringLiteral("Check for new version"));
    }

    // Machine-wide entries count as not writable; the changer calls are recorded.
    void RouteThroughChanger() {
        SetRegistryChangeRoute({[](const QString&) { return false; },
                                [this](const QStringList& arguments) {
                                    ChangerCalls.append(arguments);
                                    return false; // as when the user refuses
                                }});
    }

    TTestRegistry registry;
    QList<QStringList> ChangerCalls;
};

} // namespace

TEST_F(RegisteredApplications, MachineEntriesComeFirstAndEveryValueIsRead) {
    WriteEntry(HKEY_CURRENT_USER, QStringLiteral("Tool"), {"Tool", "1.0", 0});
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("Tool"), {"Tool", "2.0"});
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("another"), {"Another", "3.0", 1});
    {
        TRegistry machine;
        machine.SetRootKey(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(machine.OpenKey(EntryKey(QStringLiteral("Tool")), false));
        machine.WriteString(QStringLiteral("Company"), QStringLiteral("Kelvane"));
        machine.WriteString(QStringLiteral("Folder"), QStringLiteral("/opt/tool"));
        machine.WriteString(QStringLiteral("File"), QStringLiteral("/opt/tool/tool"));
        machine.WriteExpandString(QStringLiteral("URL of update file"), QStringLiteral("http://h/u.xml"));
        machine.WriteString(QStringLiteral("Icon"), QStringLiteral("/opt/tool/tool.png"));
    }

    TUpdateItemList list;
    LoadRegisteredApplications(HKEY_LOCAL_MACHINE, Key, list);
    LoadRegisteredApplications(HKEY_CURRENT_USER, Key + QLatin1Char('\\'), list);
    ASSERT_EQ(list.Count(), 3);
    const TUpdateItem& another = *list.Item(0);
    const TUpdateItem& machineTool = *list.Item(1);
    const TUpdateItem& userTool = *list.Item(2);
    EXPECT_EQ(another.Name, QStringLiteral("Another"));
    EXPECT_EQ(machineTool.Name, QStringLiteral("Tool"));
    EXPECT_EQ(machineTool.Company, QStringLiteral("Kelvane"));
    EXPECT_EQ(machineTool.Folder, QStringLiteral("/opt/tool"));
    EXPECT_EQ(machineTool.FileName, QStringLiteral("/opt/tool/tool"));
    EXPECT_EQ(machineTool.CurrenVersion, QStringLiteral("2.0"));
    EXPECT_EQ(machineTool.URLUpdateInformationFile, QStringLiteral("http://h/u.xml"));
    EXPECT_EQ(machineTool.IconFileName, QStringLiteral("/opt/tool/tool.png"));
    EXPECT_TRUE(machineTool.CheckNewVersion); // no value: watched
    EXPECT_EQ(machineTool.RegistryRoot, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(machineTool.RegistryKey, EntryKey(QStringLiteral("Tool")));
    EXPECT_EQ(userTool.RegistryRoot, HKEY_CURRENT_USER);
    EXPECT_EQ(userTool.CurrenVersion, QStringLiteral("1.0"));
    EXPECT_FALSE(userTool.CheckNewVersion);

    TUpdateItemList none;
    LoadRegisteredApplications(HKEY_CURRENT_USER, QStringLiteral("Software\\Nobody"), none);
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(RegisteredApplications, BrokenEntriesAreSkippedAndNamed) {
    // Each broken entry differs from a good one in one value file.
    const struct {
        const char* subkey;
        const char* value;
        QByteArray content;
    } broken[] = {
        {"FlagAsText", "Check for new version", "REG_SZ\n1\n"},
        {"VersionAsNumber", "Version", "REG_DWORD\n1\n"},
        {"FlagNotANumber", "Check for new version", "REG_DWORD\nyes\n"},
        // Too large to be read, as a value this user may not read cannot be.
        {"Unreadable", "Company", "REG_SZ\n" + QByteArray(2 * 1024 * 1024, 'x')},
    };
    WriteEntry(HKEY_CURRENT_USER, QStringLiteral("Good"), {"Good", "1.0"});
    for (const auto& b : broken) {
        WriteEntry(HKEY_CURRENT_USER, QLatin1String(b.subkey), {b.subkey, "1.0"});
        const QString file =
            registry.Home.File(QStringLiteral("user/Software/Kelvane/Norvent/Registered applications/")) +
            QLatin1String(b.subkey) + QLatin1Char('/') + QLatin1String(b.value);
        ASSERT_TRUE(WriteWholeFile(file, b.content));
    }
    TUpdateItemList list;
    QStringList errors;
    LoadRegisteredApplications(HKEY_CURRENT_USER, Key, list, &errors);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item(0)->Name, QStringLiteral("Good"));
    ASSERT_EQ(errors.size(), qsizetype(std::size(broken))) << errors.join('\n').toStdString();
    for (const auto& b : broken)
        EXPECT_EQ(errors.filter(QStringLiteral("\"%1\"").arg(QLatin1String(b.subkey))).size(), 1) << b.subkey;

    // Read again, an entry that has turned bad leaves its item as it was.
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey(EntryKey(QStringLiteral("Good")), false));
    writer.WriteString(QStringLiteral("Version"), QStringLiteral("2.0"));
    writer.WriteString(QStringLiteral("Check for new version"), QStringLiteral("no"));
    EXPECT_THROW(RereadRegisteredApplication(*list.Item(0)), ERegistryException);
    EXPECT_EQ(list.Item(0)->CurrenVersion, QStringLiteral("1.0"));
}

// What another user reads of the entries: the items' names and the errors,
// one a line, "|" between the two; empty when no other user can be taken.
QString ReadAsAnotherUser(TRegistryRoot root, const QString& key) {
    if (::geteuid() != 0) return {};
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        QByteArray said = "no user";
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            TUpdateItemList list;
            QStringList errors;
            LoadRegisteredApplications(root, key, list, &errors);
            QStringList names;
            for (int i = 0; i < list.Count(); ++i)
                names << list.Item(i)->Name;
            said = (names.join('\n') + QLatin1Char('|') + errors.join('\n')).toUtf8();
        }
        [[maybe_unused]] const ssize_t written = ::write(channel[1], said.constData(), size_t(said.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return said == "no user" ? QString() : QString::fromUtf8(said);
}

// An entry this user may not read is skipped without a word, as the system's
// registry would not open it; a value this user may not read is named with
// the reason.
TEST_F(RegisteredApplications, EntriesThisUserMayNotReadAreSkipped) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's files are made by root only";
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("Good"), {"Good", "1.0"});
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("Locked"), {"Locked", "1.0"});
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("Secret"), {"Secret", "1.0"});
    const QString entries =
        registry.Home.File(QStringLiteral("machine/Software/Kelvane/Norvent/Registered applications/"));
    ASSERT_TRUE(QFile::setPermissions(registry.Home.Path(), QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ExeOther));
    ASSERT_TRUE(QFile::setPermissions(entries + QStringLiteral("Locked"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::setPermissions(entries + QStringLiteral("Secret/Version"),
                                      QFile::ReadOwner | QFile::WriteOwner));
    const QString said = ReadAsAnotherUser(HKEY_LOCAL_MACHINE, Key);
    if (said.isEmpty()) GTEST_SKIP() << "no other user can be taken here";
    EXPECT_EQ(said.section(QLatin1Char('|'), 0, 0), QStringLiteral("Good"));
    EXPECT_EQ(said.section(QLatin1Char('|'), 1),
              QStringLiteral("The registered application \"Secret\" (installed for all users) was skipped: "
                             "The value 'Version' cannot be read: Permission denied."));
}

TEST_F(RegisteredApplications, RereadKeepsValuesThatHaveGone) {
    WriteEntry(HKEY_CURRENT_USER, QStringLiteral("Tool"), {"Tool", "1.0"});
    TUpdateItemList list;
    LoadRegisteredApplications(HKEY_CURRENT_USER, Key, list);
    TUpdateItem& item = *list.Item(0);
    {
        TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(EntryKey(QStringLiteral("Tool")), false));
        registry.WriteString(QStringLiteral("Version"), QStringLiteral("1.1"));
        ASSERT_TRUE(registry.DeleteValue(QStringLiteral("Application name")));
    }
    EXPECT_TRUE(RereadRegisteredApplication(item));
    EXPECT_EQ(item.CurrenVersion, QStringLiteral("1.1"));
    EXPECT_EQ(item.Name, QStringLiteral("Tool"));

    TRegistry().DeleteKey(EntryKey(QStringLiteral("Tool")));
    EXPECT_FALSE(RereadRegisteredApplication(item));
    EXPECT_EQ(item.CurrenVersion, QStringLiteral("1.1"));
}

TEST_F(RegisteredApplications, WritableEntriesChangeDirectly) {
    WriteEntry(HKEY_CURRENT_USER, QStringLiteral("User"), {"User", "1.0"});
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("Machine"), {"Machine", "1.0"});
    SetRegistryChangeRoute({{}, [this](const QStringList& arguments) {
                                ChangerCalls.append(arguments);
                                return true;
                            }});
    TUpdateItemList list;
    LoadRegisteredApplications(HKEY_LOCAL_MACHINE, Key, list);
    LoadRegisteredApplications(HKEY_CURRENT_USER, Key, list);
    ASSERT_EQ(list.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        TUpdateItem& item = *list.Item(i);
        EXPECT_TRUE(SetCheckForNewVersion(item, false));
        EXPECT_EQ(ReadFlag(item.RegistryRoot, item.Name), 0);
        EXPECT_TRUE(SetCheckForNewVersion(item, true));
        EXPECT_EQ(ReadFlag(item.RegistryRoot, item.Name), 1);
        EXPECT_TRUE(DeleteRegisteredApplication(item));
        EXPECT_FALSE(DeleteRegisteredApplication(item)); // already gone
        EXPECT_TRUE(SetCheckForNewVersion(item, false)); // nothing to write, still success
        EXPECT_EQ(ReadFlag(item.RegistryRoot, item.Name), -1);
    }
    EXPECT_TRUE(ChangerCalls.isEmpty());
}

TEST_F(RegisteredApplications, MachineEntriesOutOfReachGoThroughTheChanger) {
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("Machine"), {"Machine", "1.0", 1});
    WriteEntry(HKEY_CURRENT_USER, QStringLiteral("User"), {"User", "1.0", 1});
    RouteThroughChanger();
    TUpdateItemList list;
    LoadRegisteredApplications(HKEY_LOCAL_MACHINE, Key, list);
    LoadRegisteredApplications(HKEY_CURRENT_USER, Key, list);
    TUpdateItem& machine = *list.Item(0);

    EXPECT_TRUE(SetCheckForNewVersion(machine, false));
    EXPECT_TRUE(DeleteRegisteredApplication(machine));
    ASSERT_EQ(ChangerCalls.size(), 2);
    EXPECT_EQ(ChangerCalls[0], QStringList({"CHANGE_REGISTRY_HKLM@", EntryKey(QStringLiteral("Machine")),
                                            "Check for new version", "False"}));
    EXPECT_EQ(ChangerCalls[1],
              QStringList({"DELETE_REGISTRY_HKLM_KEY@", EntryKey(QStringLiteral("Machine"))}));
    EXPECT_EQ(ReadFlag(HKEY_LOCAL_MACHINE, QStringLiteral("Machine")), 1); // the refused change left it

    // Per-user entries never need the changer.
    EXPECT_TRUE(SetCheckForNewVersion(*list.Item(1), false));
    EXPECT_EQ(ReadFlag(HKEY_CURRENT_USER, QStringLiteral("User")), 0);
    EXPECT_EQ(ChangerCalls.size(), 2);
}

TEST_F(RegisteredApplications, ChangerDoesOnlyWhatItIsFor) {
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("App"), {"App", "1.0", 1});
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("Other"), {"Other", "1.0", 1});
    const QString app = EntryKey(QStringLiteral("App"));
    const struct {
        QStringList arguments;
        TRegistryChangeResult result;
    } cases[] = {
        {{}, rcrRefused},
        {{"CHANGE_REGISTRY_HKLM@", app, "Check for new version"}, rcrRefused},
        {{"CHANGE_REGISTRY_HKLM@", Key, "Check for new version", "False"}, rcrRefused},
        {{"CHANGE_REGISTRY_HKLM@", app + "\\..", "Check for new version", "False"}, rcrRefused},
        {{"CHANGE_REGISTRY_HKLM@", "Software\\Other\\Registered applications\\App", "Check for new version",
          "False"},
         rcrRefused},
        {{"CHANGE_REGISTRY_HKLM@", app, "Version", "False"}, rcrRefused},
        {{"CHANGE_REGISTRY_HKLM@", app, "Check for new version", "maybe"}, rcrRefused},
        {{"DELETE_REGISTRY_HKLM_KEY@", Key}, rcrRefused},
        {{"DELETE_REGISTRY_HKLM_KEY@", EntryKey(QStringLiteral("Missing"))}, rcrFailed},
        {RegistryChangeArguments(app, QStringLiteral("Check for new version"), false), rcrDone},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_EQ(ApplyRegistryChange(c.arguments, error), c.result)
            << c.arguments.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(error.isEmpty(), c.result == rcrDone) << error.toStdString();
    }
    EXPECT_EQ(ReadFlag(HKEY_LOCAL_MACHINE, QStringLiteral("App")), 0);
    EXPECT_EQ(ReadFlag(HKEY_LOCAL_MACHINE, QStringLiteral("Other")), 1);
}

TEST_F(RegisteredApplications, ChangerProgramAppliesItsCommandLine) {
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("App"), {"App", "1.0", 1});
    const QString app = EntryKey(QStringLiteral("App"));
    // Started directly with an argument list: the blanks and the backslashes
    // of the key reach it unharmed.
    EXPECT_TRUE(RunProgramElevated(
        QStringLiteral(NORVENT_REGISTRY_CHANGER),
        RegistryChangeArguments(app, QStringLiteral("Check for new version"), false), true, false));
    EXPECT_EQ(ReadFlag(HKEY_LOCAL_MACHINE, QStringLiteral("App")), 0);

    QProcess changer;
    changer.start(QStringLiteral(NORVENT_REGISTRY_CHANGER), RegistryDeleteArguments(Key + "\\..\\x"));
    ASSERT_TRUE(changer.waitForFinished(30000));
    EXPECT_EQ(changer.exitCode(), int(rcrRefused));
    EXPECT_TRUE(changer.readAllStandardError().startsWith("Not a registered application"));

    changer.start(QStringLiteral(NORVENT_REGISTRY_CHANGER), RegistryDeleteArguments(app));
    ASSERT_TRUE(changer.waitForFinished(30000));
    EXPECT_EQ(changer.exitCode(), int(rcrDone));
    EXPECT_EQ(ReadFlag(HKEY_LOCAL_MACHINE, QStringLiteral("App")), -1);
}

TEST(RunProgram, ReportsWhetherTheProgramStarted) {
    EXPECT_TRUE(RunProgramElevated(QStringLiteral("/bin/true"), {}, true, false));
    EXPECT_TRUE(
        RunProgramElevated(QStringLiteral("/bin/false"), {}, true, false)); // its exit code is not read
    EXPECT_TRUE(RunProgramElevated(QStringLiteral("/bin/true"), {}, false, false));
    EXPECT_FALSE(RunProgramElevated(QStringLiteral("/no/such/program"), {}, true, false));
    // Without pkexec nothing can be started elevated, and the reason says so.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    QString error;
    EXPECT_FALSE(RunProgramElevated(QStringLiteral("/bin/true"), {}, true, true, &error));
    qputenv("PATH", path);
    EXPECT_TRUE(error.contains(QStringLiteral("pkexec"))) << error.toStdString();
}

// A registry entry that is a link to some other folder is not an entry:
// deleting it, directly or through the elevated changer, removes nothing.
TEST_F(RegisteredApplications, DeletingNeverFollowsALinkedEntry) {
    const QString victim = registry.Home.File(QStringLiteral("victim"));
    ASSERT_TRUE(QDir().mkpath(victim));
    ASSERT_TRUE(WriteWholeFile(victim + QStringLiteral("/document.txt"), "mine"));
    const QString subkeyFolder = QStringLiteral("/Software/Kelvane/Norvent/Registered applications");
    for (const char* root : {"user", "machine"}) {
        const QString keyFolder = registry.Home.File(QLatin1String(root)) + subkeyFolder;
        ASSERT_TRUE(QDir().mkpath(keyFolder));
        ASSERT_TRUE(QFile::link(victim, keyFolder + QStringLiteral("/Linked")));
    }
    const QString linked = EntryKey(QStringLiteral("Linked"));

    // Directly, as for a per-user entry.
    TUpdateItem item;
    item.RegistryRoot = HKEY_CURRENT_USER;
    item.RegistryKey = linked;
    EXPECT_FALSE(DeleteRegisteredApplication(item));
    TUpdateItemList list;
    LoadRegisteredApplications(HKEY_CURRENT_USER, Key, list);
    EXPECT_EQ(list.Count(), 0);

    // Through the changer program, which runs as root.
    QString error;
    EXPECT_EQ(ApplyRegistryChange(RegistryDeleteArguments(linked), error), rcrFailed);
    QProcess changer;
    changer.start(QStringLiteral(NORVENT_REGISTRY_CHANGER), RegistryDeleteArguments(linked));
    ASSERT_TRUE(changer.waitForFinished(30000));
    EXPECT_EQ(changer.exitCode(), int(rcrFailed));

    EXPECT_EQ(ReadWholeFile(victim + QStringLiteral("/document.txt")), QByteArray("mine"));
}

// Without pkexec a machine-wide change cannot be made; the user is told so.
TEST_F(RegisteredApplications, MissingPkexecIsSaid) {
    WriteEntry(HKEY_LOCAL_MACHINE, QStringLiteral("App"), {"App", "1.0", 1});
    SetRegistryChangeRoute({[](const QString&) { return false; }, {}});
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(registry.Home.Path()));
    TRecordingErrorSink errors;
    TUpdateItemList list;
    LoadRegisteredApplications(HKEY_LOCAL_MACHINE, Key, list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(SetCheckForNewVersion(*list.Item(0), false));
    EXPECT_TRUE(DeleteRegisteredApplication(*list.Item(0)));
    qputenv("PATH", path);
    ASSERT_EQ(errors.Messages.size(), 2);
    EXPECT_TRUE(errors.Messages[0].contains(QStringLiteral("pkexec"))) << errors.Messages[0].toStdString();
    EXPECT_EQ(ReadFlag(HKEY_LOCAL_MACHINE, QStringLiteral("App")), 1);
}
