/*
 * Reads registered-application entries from the registry and changes their watched flag or deletes
 * them. Each entry is read in full before any field of its item changes. Writes go straight to the
 * registry when the entry is per-user or its machine-wide key is writable; otherwise they become a
 * command line for the registry changer, run elevated. Both the writability test and the way the
 * changer is run come from one shared route that can be replaced, and each empty member of it
 * falls back to the default code below.
 */
#include "updater/RegisteredApplications.h"

#include "updater/RegistryChanger.h"
#include "updater/RunProgram.h"

#include "platform/UiServices.h"

#include <QCoreApplication>
#include <optional>
#include <utility>

namespace {

const QString WatchedFlag = QStringLiteral("Check for new version");

// A function-local static, so every call in this file shares one route, and SetRegistryChangeRoute
// replaces it for all later calls.
TRegistryChangeRoute& Route() {
    static TRegistryChangeRoute route;
    return route;
}

// The default opens the machine root with full access and asks whether the entry's key can be
// written.
bool CanWriteMachineEntry(const QString& entryKey) {
    if (Route().CanWriteMachineEntry) return Route().CanWriteMachineEntry(entryKey);
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    return registry.KeyWritable(entryKey);
}

// The default runs the changer beside this program through pkexec and waits for it to end; the
// result is whether it started and, when waited for, whether authorisation was given.
bool RunChanger(const QStringList& arguments) {
    if (Route().RunChanger) return Route().RunChanger(arguments);
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/NorventElevatedRegistryChanger");
    QString error;
    const bool started = RunProgramElevated(program, arguments, true, true, &error);
    // A refused authorisation is the user's answer; a changer that cannot
    // be started at all is said.
    if (!error.isEmpty()) ShowErrorMessage(error);
    return started;
}

// Per-user entries, and machine-wide ones this process may write, are
// changed in place.
bool ChangesDirectly(const TUpdateItem& item) {
    // A per-user item returns true without any check; only a machine-wide item asks the route.
    return item.RegistryRoot != HKEY_LOCAL_MACHINE || CanWriteMachineEntry(item.RegistryKey);
}

// The text values of an entry and their fields, in the order they are read.
const std::pair<const char*, QString TUpdateItem::*> EntryTextFields[] = {
    {"Application name", &TUpdateItem::Name}, {"Company", &TUpdateItem::Company},
    {"Folder", &TUpdateItem::Folder},         {"File", &TUpdateItem::FileName},
    {"Version", &TUpdateItem::CurrenVersion}, {"URL of update file", &TUpdateItem::URLUpdateInformationFile},
    {"Icon", &TUpdateItem::IconFileName},
};

} // namespace

// The subkey names are listed first and the key closed, so each entry is then opened by its full
// path, base plus name.
void LoadRegisteredApplications(TRegistryRoot root, const QString& keyPath, TUpdateItemList& list,
                                QStringList* errors) {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(root);
    // A missing or unopenable key leaves the list unchanged.
    if (!registry.KeyExists(keyPath) || !registry.OpenKeyReadOnly(keyPath)) return;
    const QStringList names = registry.GetKeyNames();
    registry.CloseKey();

    // Only one separator is ever placed between the base and the name: "A\\B" and "A\\B\\" both
    // give "A\\B\\name".
    const QString base = keyPath.endsWith(QLatin1Char('\\')) ? keyPath : keyPath + QLatin1Char('\\');
    for (const QString& name : names) {
        // A fresh item for each entry; it is appended only when the read returns true, so an entry
        // that cannot be opened is dropped without an error.
        auto item = std::make_unique<TUpdateItem>();
        // One broken entry (a value of the wrong type, or one this user may
        // not read) costs only that entry.
        try {
            if (ReadRegisteredApplication(registry, base + name, *item)) list.Add(std::move(item));
        } catch (const ERegistryException& e) {
            // Closes whatever key the failed read left open before the next entry is opened.
            registry.CloseKey();
            if (errors)
                errors->append(QStringLiteral("The registered application \"%1\" (%2) was skipped: %3")
                                   .arg(name,
                                        root == HKEY_LOCAL_MACHINE
                                            ? QStringLiteral("installed for all users")
                                            : QStringLiteral("installed for this user"),
                                        e.Message()));
        }
    }
}

bool ReadRegisteredApplication(TRegistry& registry, const QString& entryPath, TUpdateItem& item) {
    if (!registry.OpenKeyReadOnly(entryPath)) return false;
    // Everything is read before anything is taken: an entry that cannot be
    // read whole leaves the item as it was.
    std::optional<QString> texts[std::size(EntryTextFields)];
    // A missing flag means watched; any non-zero value does too, so 2 counts as watched and only 0
    // does not.
    bool watched = true;
    try {
        for (size_t i = 0; i < std::size(EntryTextFields); ++i) {
            const QString valueName = QLatin1String(EntryTextFields[i].first);
            if (registry.ValueExists(valueName)) texts[i] = registry.ReadString(valueName);
        }
        watched = !registry.ValueExists(WatchedFlag) || registry.ReadInteger(WatchedFlag) != 0;
    } catch (...) {
        registry.CloseKey();
        throw;
    }
    // Only fields whose values existed are copied, so a missing value keeps whatever the item held
    // before.
    for (size_t i = 0; i < std::size(EntryTextFields); ++i)
        if (texts[i]) item.*EntryTextFields[i].second = *texts[i];
    item.CheckNewVersion = watched;
    // Root and path are recorded so that rereading, setting the flag and deleting can find the
    // entry again.
    item.RegistryRoot = registry.RootKey();
    item.RegistryKey = entryPath;
    registry.CloseKey();
    return true;
}

bool RereadRegisteredApplication(TUpdateItem& item) {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(item.RegistryRoot);
    // A vanished entry gives false; any exception from the read passes through to the caller.
    if (!registry.KeyExists(item.RegistryKey)) return false;
    return ReadRegisteredApplication(registry, item.RegistryKey, item);
}

bool SetCheckForNewVersion(TUpdateItem& item, bool value) {
    if (!ChangesDirectly(item)) {
        // The changer's outcome is not checked; a later reread shows what really happened.
        RunChanger(RegistryChangeArguments(item.RegistryKey, WatchedFlag, value));
        return true;
    }
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(item.RegistryRoot);
    // An entry that has gone is left gone: nothing is written and true is still returned.
    if (registry.KeyExists(item.RegistryKey) && registry.OpenKey(item.RegistryKey, true)) {
        registry.WriteInteger(WatchedFlag, value ? 1 : 0);
        registry.CloseKey();
    }
    return true;
}

bool DeleteRegisteredApplication(TUpdateItem& item) {
    if (!ChangesDirectly(item)) {
        RunChanger(RegistryDeleteArguments(item.RegistryKey));
        return true;
    }
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(item.RegistryRoot);
    return registry.KeyExists(item.RegistryKey) && registry.DeleteKey(item.RegistryKey);
}

void SetRegistryChangeRoute(TRegistryChangeRoute route) {
    // Members left empty make the wrappers above fall back to their defaults.
    Route() = std::move(route);
}
