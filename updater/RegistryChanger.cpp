/*
 * Builds the registry changer's command lines and, in the elevated process, checks and applies
 * them. The argument count and the first word choose between setting a flag and deleting an entry.
 * The key must be exactly one level below the registered-applications key, and only the watched
 * flag may be set, to True or False. A malformed request gives rcrRefused; trouble in the registry
 * itself gives rcrFailed.
 */
#include "updater/RegistryChanger.h"

#include "platform/Registry.h"

namespace {

const QString ChangeCommand = QStringLiteral("CHANGE_REGISTRY_HKLM@");
const QString DeleteCommand = QStringLiteral("DELETE_REGISTRY_HKLM_KEY@");
const QString WatchedFlag = QStringLiteral("Check for new version");

// An entry key names one subkey of the registered-applications key.
bool IsEntryKey(const QString& key) {
    // The base key splits into four parts, so an entry key must split into five, and its first
    // four must match the base case-insensitively.
    const QStringList base = RegisteredApplicationsKey().split(QLatin1Char('\\'));
    // Empty parts are skipped, so doubled or trailing backslashes do not count: "A\\\\B\\C" splits
    // like "A\\B\\C".
    const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.size() != base.size() + 1) return false;
    for (qsizetype i = 0; i < base.size(); ++i)
        if (parts[i].compare(base[i], Qt::CaseInsensitive) != 0) return false;
    const QString& name = parts.last();
    // "." and ".." and names containing '/' are refused as entry names.
    return name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QLatin1Char('/'));
}

} // namespace

QString RegisteredApplicationsKey() {
    return QStringLiteral("Software\\Kelvane\\Norvent\\Registered applications");
}

QStringList RegistryChangeArguments(const QString& entryKey, const QString& valueName, bool value) {
    // The value is written as "True" or "False", the two words the check below accepts.
    return {ChangeCommand, entryKey, valueName, value ? QStringLiteral("True") : QStringLiteral("False")};
}

QStringList RegistryDeleteArguments(const QString& entryKey) {
    return {DeleteCommand, entryKey};
}

TRegistryChangeResult ApplyRegistryChange(const QStringList& arguments, QString& error) {
    // Four words starting with the change command, or two starting with the delete command;
    // anything else, such as the change command with three words, is refused.
    const bool change = arguments.size() == 4 && arguments[0] == ChangeCommand;
    const bool remove = arguments.size() == 2 && arguments[0] == DeleteCommand;
    if (!change && !remove) {
        error = QStringLiteral("Usage: %1 \"key\" \"%2\" \"True\"|\"False\", or %3 \"key\"")
                    .arg(ChangeCommand, WatchedFlag, DeleteCommand);
        return rcrRefused;
    }
    const QString& key = arguments[1];
    if (!IsEntryKey(key)) {
        error = QStringLiteral("Not a registered application: %1").arg(key);
        return rcrRefused;
    }

    TRegistry registry(KEY_ALL_ACCESS);
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    // A key that passed every check but does not exist is a failure, not a refusal.
    if (!registry.KeyExists(key)) {
        error = QStringLiteral("No such entry: %1").arg(key);
        return rcrFailed;
    }
    if (remove) {
        if (registry.DeleteKey(key)) return rcrDone;
        error = QStringLiteral("The entry could not be deleted: %1").arg(key);
        return rcrFailed;
    }

    const QString& value = arguments[3];
    // The comparison ignores case, so "true" and "FALSE" are accepted while "yes" is refused.
    const bool isTrue = value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0;
    if (arguments[2].compare(WatchedFlag, Qt::CaseInsensitive) != 0 ||
        (!isTrue && value.compare(QLatin1String("False"), Qt::CaseInsensitive) != 0)) {
        error = QStringLiteral("Only \"%1\" can be set, to True or False.").arg(WatchedFlag);
        return rcrRefused;
    }
    try {
        // The key is opened without creating it; a registry exception here becomes the error text.
        if (!registry.OpenKey(key, false)) {
            error = QStringLiteral("The entry could not be opened: %1").arg(key);
            return rcrFailed;
        }
        registry.WriteInteger(WatchedFlag, isTrue ? 1 : 0);
    } catch (const ERegistryException& e) {
        error = e.Message();
        return rcrFailed;
    }
    return rcrDone;
}
