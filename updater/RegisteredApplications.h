#pragma once
// The registered applications: the registry entries through which installers
// ask the updater to watch their programs. Per-user entries, and machine-wide
// ones this process may write, are changed directly; other machine-wide
// entries through the registry changer, started elevated.

#include "platform/Registry.h"
#include "updater/UpdateItem.h"

#include <QString>
#include <functional>

// Appends an item for every entry under keyPath of the root, in the order the
// registry lists them; entries that cannot be opened are skipped. An entry
// with a value of the wrong type, or one that cannot be read, is skipped too
// and named in errors.
void LoadRegisteredApplications(TRegistryRoot root, const QString& keyPath, TUpdateItemList& list,
                                QStringList* errors = nullptr);
// Fills the item from the entry (registry's root already set); values that
// are missing leave their fields alone. False, with the item untouched, when
// the entry cannot be opened.
bool ReadRegisteredApplication(TRegistry& registry, const QString& entryPath, TUpdateItem& item);
// Reads the item's entry again; false when it has gone.
bool RereadRegisteredApplication(TUpdateItem& item);
// Writes the entry's watched flag. True also when the entry has gone or the
// change through the registry changer failed: a re-read shows the real state.
bool SetCheckForNewVersion(TUpdateItem& item, bool value);
// Deletes the item's entry. Directly: true only when it existed and was
// deleted; through the registry changer: true.
bool DeleteRegisteredApplication(TUpdateItem& item);

// How a machine-wide entry is changed; tests replace the parts.
struct TRegistryChangeRoute {
    // Whether this process may change the entry itself. By default: whether
    // its key folder (and the folder above) can be written.
    std::function<bool(const QString& entryKey)> CanWriteMachineEntry;
    // Runs the registry changer elevated with these arguments and waits for
    // it. By default "NorventElevatedRegistryChanger" beside this program,
    // through pkexec.
    std::function<bool(const QStringList& arguments)> RunChanger;
};
// Empty members restore the defaults.
void SetRegistryChangeRoute(TRegistryChangeRoute route);
