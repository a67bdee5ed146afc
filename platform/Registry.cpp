/*
 * Keeps registry keys as folders and values as files under a root folder chosen for each root key,
 * from an environment variable or a default location. Key paths are split on backslashes and
 * resolved part by part, by exact spelling first and then in any case, never through symbolic
 * links. OpenKey sets the current folder, its backslash path and whether it may be written;
 * relative keys and all value calls then work from it, while a key starting with a backslash
 * starts again from the root. A value file holds its type on the first line and its data after it,
 * ending in a newline.
 */
#include "platform/Registry.h"

#include "platform/FileNames.h"
#include "platform/Streams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <unistd.h>

namespace {

// KEY_SET_VALUE gates writing and deleting, KEY_CREATE_SUB_KEY gates creating missing keys in
// OpenKey; a value file larger than MaxValueSize (1 MiB) is refused as invalid data on read.
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr qint64 MaxValueSize = 1024 * 1024;

// A name must be a single entry within its folder: slashes would step into other folders, and the
// dot entries would name the folder itself or its parent.
bool ValidName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QStringList KeyParts(const QString& key) {
    return key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// Whether the entry is a real folder or file of its own. A symbolic link is
// never an entry: following one would let a key reach (and a delete remove)
// what lies outside the registry.
bool IsPlainEntry(const QString& path, QDir::Filters kind) {
    const QFileInfo info(path);
    if (info.isSymLink() || !info.exists()) return false;
    return kind == QDir::Dirs ? info.isDir() : info.isFile();
}

// The entry of folder named so, exactly or else in another case; empty when none.
QString MatchEntry(const QString& folder, const QString& name, QDir::Filters kind) {
    const QString exact = folder + QLatin1Char('/') + name;
    if (IsPlainEntry(exact, kind)) return exact;
    // When several entries differ only in case, the first one the listing gives that is a plain
    // entry of the right kind is used.
    const QStringList entries =
        QDir(folder).entryList(kind | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& entry : entries)
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            const QString path = folder + QLatin1Char('/') + entry;
            if (IsPlainEntry(path, kind)) return path;
        }
    return QString();
}

// Machine-wide keys and values are for every user to read, whatever the
// umask of the (root) process that writes them.
constexpr QFileDevice::Permissions MachineFolderPermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
    QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
constexpr QFileDevice::Permissions MachineValuePermissions =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// Adding or removing an entry in a folder needs both write and search permission on it.
bool Writable(const QString& folder) {
    return ::access(EncodeFileName(folder).constData(), W_OK | X_OK) == 0;
}

QString InvalidDataText(const QString& name) {
    return QStringLiteral("Invalid data type for '%1'").arg(name);
}
QString SetDataFailedText(const QString& name) {
    return QStringLiteral("Failed to set data for '%1'").arg(name);
}

} // namespace

// Any other root gives an empty folder, and every lookup under it then fails. cleanPath drops
// trailing slashes, so the prefix comparisons in DeleteKey and the appended "/" hold.
QString RegistryRootFolder(TRegistryRoot root) {
    const char* variable = nullptr;
    QString fallback;
    switch (root) {
    case HKEY_LOCAL_MACHINE:
        variable = "KELVANE_REGISTRY_MACHINE_ROOT";
        fallback = QStringLiteral("/etc/Kelvane/Registry");
        break;
    case HKEY_CURRENT_USER:
        variable = "KELVANE_REGISTRY_USER_ROOT";
        fallback = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                   QStringLiteral("/Kelvane/Registry");
        break;
    default:
        return QString();
    }
    const QString overridden = qEnvironmentVariable(variable);
    return QDir::cleanPath(overridden.isEmpty() ? fallback : overridden);
}

TRegistry::TRegistry(uint32_t access) : FAccess(access) {}

// The open key's folder belongs to the old root, so it is closed.
void TRegistry::SetRootKey(TRegistryRoot root) {
    CloseKey();
    FRoot = root;
}

// The backslash path a relative key is joined to: empty for a key starting with a backslash or
// when no key is open.
QString TRegistry::KeyBase(const QString& key) const {
    return (key.startsWith(QLatin1Char('\\')) || !HasCurrentKey()) ? QString() : FCurrentPath;
}

// With a key open at .../Soft, "a\b" resolves to .../Soft/A/b when a folder A exists there; any
// invalid or missing part gives an empty result, and a key with no parts resolves to the starting
// folder itself.
QString TRegistry::ResolveKey(const QString& key) const {
    QString folder =
        (key.startsWith(QLatin1Char('\\')) || !HasCurrentKey()) ? RegistryRootFolder(FRoot) : FCurrentFolder;
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return QString();
    for (const QString& part : KeyParts(key)) {
        if (!ValidName(part)) return QString();
        folder = MatchEntry(folder, part, QDir::Dirs);
        if (folder.isEmpty()) return QString();
    }
    return folder;
}

bool TRegistry::KeyExists(const QString& key) const {
    return !ResolveKey(key).isEmpty();
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
    QString folder = ResolveKey(key);
    if (folder.isEmpty()) {
        if (!canCreate || !(FAccess & KEY_CREATE_SUB_KEY)) return false;
        // Create the missing parts, keeping the spelling of those that exist.
        folder = (key.startsWith(QLatin1Char('\\')) || !HasCurrentKey()) ? RegistryRootFolder(FRoot)
                                                                         : FCurrentFolder;
        if (folder.isEmpty()) return false;
        QStringList created;
        // The root's own missing ancestors are collected first, so that they too get the machine
        // permissions below.
        for (QString missing = folder; !missing.isEmpty() && !QFileInfo::exists(missing);
             missing = QFileInfo(missing).absolutePath())
            created.prepend(missing);
        for (const QString& part : KeyParts(key)) {
            if (!ValidName(part)) return false;
            const QString existing = MatchEntry(folder, part, QDir::Dirs);
            folder = existing.isEmpty() ? folder + QLatin1Char('/') + part : existing;
            if (existing.isEmpty()) created << folder;
        }
        // mkpath creates every missing folder with the process umask; for the machine root each
        // one is then opened for every user to read.
        if (!QDir().mkpath(folder)) return false;
        if (FRoot == HKEY_LOCAL_MACHINE)
            for (const QString& made : created)
                QFile::setPermissions(made, MachineFolderPermissions);
    }
    // A key this process may not read is not opened, as the system's
    // registry refuses it.
    if (::access(QFile::encodeName(folder).constData(), R_OK | X_OK) != 0) return false;
    // The stored path keeps the caller's spelling, not the folder's: opening "Soft" and then "a\b"
    // gives "Soft\a\b".
    QStringList path = KeyParts(KeyBase(key));
    path += KeyParts(key);
    FCurrentFolder = folder;
    FCurrentPath = path.join(QLatin1Char('\\'));
    // Writability comes only from the access flags; the folder's own permissions are what
    // KeyWritable looks at.
    FCurrentWritable = (FAccess & KEY_SET_VALUE) != 0;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
    // The access flags are restored afterwards, and a key opened this way is marked not writable
    // whatever those flags hold.
    const uint32_t access = FAccess;
    FAccess = KEY_READ;
    const bool opened = OpenKey(key, false);
    FAccess = access;
    if (opened) FCurrentWritable = false;
    return opened;
}

void TRegistry::CloseKey() {
    FCurrentFolder.clear();
    FCurrentPath.clear();
    FCurrentWritable = false;
}

bool TRegistry::DeleteKey(const QString& key) {
    // A key with no parts would name the root or the open key, and is refused. An open key that
    // lies at or under the deleted folder is closed first, so later calls do not use a removed
    // folder.
    if (!(FAccess & KEY_SET_VALUE) || KeyParts(key).isEmpty()) return false;
    const QString folder = ResolveKey(key);
    if (folder.isEmpty()) return false;
    if (HasCurrentKey() && (FCurrentFolder == folder || FCurrentFolder.startsWith(folder + QLatin1Char('/'))))
        CloseKey();
    return QDir(folder).removeRecursively();
}

bool TRegistry::KeyWritable(const QString& key) const {
    const QString folder = ResolveKey(key);
    // Removing an existing key also needs its parent folder to be writable.
    if (!folder.isEmpty()) return Writable(folder) && Writable(QFileInfo(folder).absolutePath());
    // A missing key: the nearest part of it that exists decides.
    const QString prefix = key.startsWith(QLatin1Char('\\')) ? QStringLiteral("\\") : QString();
    QStringList parts = KeyParts(key);
    while (!parts.isEmpty()) {
        parts.removeLast();
        const QString existing = ResolveKey(prefix + parts.join(QLatin1Char('\\')));
        if (!existing.isEmpty()) return Writable(existing);
    }
    // Not even the root exists: it could be made where its parent can be written.
    QString parent = RegistryRootFolder(FRoot);
    // Climbs to the nearest ancestor that exists, stopping at "/".
    while (!parent.isEmpty() && !QFileInfo(parent).exists() && parent != QLatin1String("/"))
        parent = QFileInfo(parent).absolutePath();
    return !parent.isEmpty() && Writable(parent);
}

QStringList TRegistry::GetKeyNames() const {
    if (!HasCurrentKey()) return {};
    // Symbolic links are left out, as in resolution, and names are sorted without regard to case.
    QStringList names =
        QDir(FCurrentFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    return names;
}

QString TRegistry::ValueFile(const QString& name) const {
    if (!HasCurrentKey() || !ValidName(name)) return QString();
    return MatchEntry(FCurrentFolder, name, QDir::Files);
}

bool TRegistry::ValueExists(const QString& name) const {
    return !ValueFile(name).isEmpty();
}

QByteArray TRegistry::ReadValue(const QString& name, QByteArray& type) const {
    type.clear();
    const QString fileName = ValueFile(name);
    if (fileName.isEmpty()) return QByteArray();
    QFile file(fileName);
    if (file.size() > MaxValueSize) throw ERegistryException(InvalidDataText(name));
    // One this process may not read says so.
    if (!file.open(QIODevice::ReadOnly))
        throw ERegistryException(
            QStringLiteral("The value '%1' cannot be read: %2.").arg(name, file.errorString()));
    const QByteArray content = file.readAll();
    // For "REG_SZ\nabc\r\n" the type is REG_SZ and the data "abc"; content without a newline is
    // all type, with empty data.
    qsizetype end = content.indexOf('\n');
    QByteArray data = end < 0 ? QByteArray() : content.mid(end + 1);
    type = (end < 0 ? content : content.left(end)).trimmed();
    if (data.endsWith('\n')) data.chop(1);
    if (data.endsWith('\r')) data.chop(1);
    return data;
}

QString TRegistry::ReadString(const QString& name) const {
    QByteArray type;
    const QByteArray data = ReadValue(name, type);
    // A missing value reads as an empty string, whereas an existing file with an empty type line
    // still fails the type check below.
    if (type.isEmpty() && !ValueExists(name)) return QString();
    if (type != "REG_SZ" && type != "REG_EXPAND_SZ") throw ERegistryException(InvalidDataText(name));
    return QString::fromUtf8(data);
}

int TRegistry::ReadInteger(const QString& name) const {
    QByteArray type;
    const QByteArray data = ReadValue(name, type).trimmed();
    if (type != "REG_DWORD") throw ERegistryException(InvalidDataText(name));
    bool ok = false;
    // Decimal or 0x hex, from INT32_MIN to UINT32_MAX so both signed and unsigned 32-bit forms
    // pass: "4294967295" and "-1" both return -1. A missing value has no type and is invalid data
    // here.
    const qlonglong value = data.startsWith("0x") || data.startsWith("0X") ? data.mid(2).toLongLong(&ok, 16)
                                                                           : data.toLongLong(&ok, 10);
    if (!ok || value < INT32_MIN || value > UINT32_MAX) throw ERegistryException(InvalidDataText(name));
    return int(uint32_t(value));
}

void TRegistry::WriteValue(const QString& name, const char* type, const QByteArray& data) {
    // Unlike DeleteValue, a refused write throws rather than returning false.
    if (!FCurrentWritable || !ValidName(name)) throw ERegistryException(SetDataFailedText(name));
    QString fileName = ValueFile(name);
    // An existing value keeps its file's spelling; a new one takes the name as given.
    if (fileName.isEmpty()) fileName = FCurrentFolder + QLatin1Char('/') + name;
    try {
        TAtomicFileStream file(fileName);
        const QByteArray content = QByteArray(type) + '\n' + data + '\n';
        file.WriteBuffer(content.constData(), content.size());
        // Set on the temporary file before Commit, so the value appears with these permissions
        // from the start.
        if (FRoot == HKEY_LOCAL_MACHINE)
            QFile::setPermissions(file.TemporaryFileName(), MachineValuePermissions);
        file.Commit();
    } catch (const EStreamError&) {
        throw ERegistryException(SetDataFailedText(name));
    }
}

void TRegistry::WriteString(const QString& name, const QString& value) {
    WriteValue(name, "REG_SZ", value.toUtf8());
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
    WriteValue(name, "REG_EXPAND_SZ", value.toUtf8());
}

void TRegistry::WriteInteger(const QString& name, int value) {
    // Stored as unsigned decimal: -1 is written as 4294967295, which ReadInteger turns back into
    // -1.
    WriteValue(name, "REG_DWORD", QByteArray::number(uint32_t(value)));
}

bool TRegistry::DeleteValue(const QString& name) {
    // False when the key was opened without write access, the value is missing or the file cannot
    // be removed.
    if (!FCurrentWritable) return false;
    const QString fileName = ValueFile(name);
    return !fileName.isEmpty() && QFile::remove(fileName);
}
