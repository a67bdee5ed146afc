#pragma once
// The registry: a file-backed store of keys and values, with a machine-wide
// root and a per-user root.
//
// A key is a folder, a value a file in its key's folder, named after the
// value. A value file holds the value's type on its first line, "REG_SZ",
// "REG_EXPAND_SZ" or "REG_DWORD", and its data after that line: the text in
// UTF-8 for the string types (a last line break is not part of it), the
// number in decimal (or hexadecimal after "0x") for REG_DWORD. Key paths use
// "\" between their parts; names are matched without regard to case, as the
// original registry does, and may not be "." or ".." or hold "/". A symbolic
// link below a root is neither a key nor a value: it is never followed.
//
// The machine root is /etc/Kelvane/Registry, the user root Kelvane/Registry
// in the user's configuration folder; the environment variables
// KELVANE_REGISTRY_MACHINE_ROOT and KELVANE_REGISTRY_USER_ROOT name other
// folders (tests use them).

#include "platform/Exceptions.h"

#include <QString>
#include <QStringList>
#include <cstdint>

enum TRegistryRoot { HKEY_NONE = 0, HKEY_CURRENT_USER = 1, HKEY_LOCAL_MACHINE = 2 };

// Access masks: reading only, or everything.
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

PELLATRIX_DECLARE_EXCEPTION(ERegistryException, Exception)

// The folder of a root; empty for HKEY_NONE.
QString RegistryRootFolder(TRegistryRoot root);

class TRegistry {
public:
    explicit TRegistry(uint32_t access = KEY_ALL_ACCESS);

    TRegistryRoot RootKey() const { return FRoot; }
    void SetRootKey(TRegistryRoot root); // closes the open key
    uint32_t Access() const { return FAccess; }

    // Paths are relative to the open key, or to the root when none is open
    // or they begin with "\".
    bool KeyExists(const QString& key) const;
    // Creating needs write access.
    bool OpenKey(const QString& key, bool canCreate);
    bool OpenKeyReadOnly(const QString& key);
    void CloseKey();
    // The open key's path under the root, "" when none is open.
    QString CurrentPath() const { return FCurrentPath; }
    bool HasCurrentKey() const { return !FCurrentFolder.isEmpty(); }
    bool DeleteKey(const QString& key); // the key with everything under it
    // Whether this process may change the key's values and delete the key
    // itself (for a missing key: create it).
    bool KeyWritable(const QString& key) const;

    // The open key's subkeys, sorted without regard to case.
    QStringList GetKeyNames() const;
    bool ValueExists(const QString& name) const;
    // "" for a missing value; ERegistryException for a value of another type.
    QString ReadString(const QString& name) const;
    // ERegistryException for a missing value or one of another type.
    int ReadInteger(const QString& name) const;
    // ERegistryException when the value cannot be written.
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, int value);
    bool DeleteValue(const QString& name);

private:
    // The folder of a key path, matched part by part; empty when it does not exist.
    QString ResolveKey(const QString& key) const;
    QString KeyBase(const QString& key) const;
    QString ValueFile(const QString& name) const;
    void WriteValue(const QString& name, const char* type, const QByteArray& data);
    QByteArray ReadValue(const QString& name, QByteArray& type) const;

    uint32_t FAccess;
    TRegistryRoot FRoot = HKEY_CURRENT_USER;
    QString FCurrentFolder;
    QString FCurrentPath;
    bool FCurrentWritable = false;
};
