// Feeds arbitrary bytes to the registry as the contents of value files of a
// registered application, as an installer (or anyone who can write the
// registry folders) may leave them. Reading the entries must never crash:
// a broken entry is skipped and named, a readable one is listed.

#include "platform/Registry.h"
#include "updater/RegisteredApplications.h"
#include "updater/UpdateItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

namespace {

const QString Key = QStringLiteral("Software\\Kelvane\\Norvent\\Registered applications");

// A registry of its own for the whole run.
struct TFuzzRegistry {
    TFuzzRegistry() {
        qputenv("KELVANE_REGISTRY_USER_ROOT", QFile::encodeName(Root.path()));
        Entry = Root.path() + QStringLiteral("/Software/Kelvane/Norvent/Registered applications/App");
        QDir().mkpath(Entry);
    }
    QTemporaryDir Root;
    QString Entry;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TFuzzRegistry registry;
    // The first byte picks the value the rest goes into; a second part after
    // a NUL byte, when there is one, goes into "Version".
    static const char* const names[] = {"Application name", "Check for new version", "File", "Icon"};
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype nul = bytes.indexOf('\0');
    const QString valueFile = registry.Entry + QLatin1Char('/') + QLatin1String(names[data[0] % 4]);
    const QString versionFile = registry.Entry + QStringLiteral("/Version");
    QFile::remove(valueFile);
    QFile::remove(versionFile);
    {
        QFile file(valueFile);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(nul < 0 ? bytes : bytes.left(nul));
    }
    if (nul >= 0) {
        QFile file(versionFile);
        if (!file.open(QIODevice::WriteOnly)) std::abort();
        file.write(bytes.mid(nul + 1));
    }

    TUpdateItemList list;
    QStringList errors;
    LoadRegisteredApplications(HKEY_CURRENT_USER, Key, list, &errors);
    if (list.Count() + errors.size() != 1) std::abort();
    if (list.Count() == 1) {
        TUpdateItem& item = *list.Item(0);
        try {
            RereadRegisteredApplication(item);
        } catch (const ERegistryException&) {
            std::abort(); // what read once reads again
        }
        item.ProcessCurrentInformation();
    }
    TRegistry reader(KEY_READ);
    if (reader.OpenKeyReadOnly(Key + QStringLiteral("\\App"))) {
        for (const char* name : names) {
            try {
                reader.ReadString(QLatin1String(name));
            } catch (const ERegistryException&) {
            }
            try {
                reader.ReadInteger(QLatin1String(name));
            } catch (const ERegistryException&) {
            }
        }
    }
    return 0;
}
