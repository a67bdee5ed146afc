#include "updater/RegisteredApplications.h"

#include "updater/RegistryChanger.h"
#include "updater/RunProgram.h"

#include <QCoreApplication>

namespace {

const QString WatchedFlag = QStringLiteral("Check for new version");

TRegistryChangeRoute& Route() {
    static TRegistryChangeRoute route;
    return route;
}

bool CanWriteMachineEntry(const QString& entryKey) {
    if (Route().CanWriteMachineEntry) return Route().CanWriteMachineEntry(entryKey);
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    return registry.KeyWritable(entryKey);
}

bool RunChanger(const QStringList& arguments) {
    if (Route().RunChanger) return Route().RunChanger(arguments);
    const QString program =
        QCoreApplication::applicationDirPath() + QStringLiteral("/NorventElevatedRegistryChanger");
    return RunProgramElevated(program, arguments, true, true);
}

// Per-user entries, and machine-wide ones this process may write, are
// changed in place.
bool ChangesDirectly(const TUpdateItem& item) {
    return item.RegistryRoot != HKEY_LOCAL_MACHINE || CanWriteMachineEntry(item.RegistryKey);
}

void ReadText(const TRegistry& registry, const char* name, QString& field) {
    const QString valueName = QLatin1String(name);
    if (registry.ValueExists(valueName)) field = registry.ReadString(valueName);
}

} // namespace

void LoadRegisteredApplications(TRegistryRoot root, const QString& keyPath, TUpdateItemList& list) {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(root);
    if (!registry.KeyExists(keyPath) || !registry.OpenKeyReadOnly(keyPath)) return;
    const QStringList names = registry.GetKeyNames();
    registry.CloseKey();

    const QString base = keyPath.endsWith(QLatin1Char('\\')) ? keyPath : keyPath + QLatin1Char('\\');
    for (const QString& name : names) {
        auto item = std::make_unique<TUpdateItem>();
        if (ReadRegisteredApplication(registry, base + name, *item)) list.Add(std::move(item));
    }
}

bool ReadRegisteredApplication(TRegistry& registry, const QString& entryPath, TUpdateItem& item) {
    if (!registry.OpenKeyReadOnly(entryPath)) return false;
    ReadText(registry, "Application name", item.Name);
    ReadText(registry, "Company", item.Company);
    ReadText(registry, "Folder", item.Folder);
    ReadText(registry, "File", item.FileName);
    ReadText(registry, "Version", item.CurrenVersion);
    ReadText(registry, "URL of update file", item.URLUpdateInformationFile);
    item.CheckNewVersion = !registry.ValueExists(WatchedFlag) || registry.ReadInteger(WatchedFlag) != 0;
    ReadText(registry, "Icon", item.IconFileName);
    item.RegistryRoot = registry.RootKey();
    item.RegistryKey = entryPath;
    registry.CloseKey();
    return true;
}

bool RereadRegisteredApplication(TUpdateItem& item) {
    TRegistry registry(KEY_READ);
    registry.SetRootKey(item.RegistryRoot);
    if (!registry.KeyExists(item.RegistryKey)) return false;
    return ReadRegisteredApplication(registry, item.RegistryKey, item);
}

bool SetCheckForNewVersion(TUpdateItem& item, bool value) {
    if (!ChangesDirectly(item)) {
        RunChanger(RegistryChangeArguments(item.RegistryKey, WatchedFlag, value));
        return true;
    }
    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(item.RegistryRoot);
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
    Route() = std::move(route);
}
