// Feeds arbitrary bytes to the update-information reader as a fetched
// document. A document it refuses must leave the item as it was; one it
// takes must give values the rest of the updater can use: a version that
// compares, an address whose name is either refused or a plain file name.

#include "updater/FormUpdate.h"
#include "updater/UpdateHelpers.h"
#include "updater/UpdateItem.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TUpdateItem item;
    item.CurrenVersion = QStringLiteral("1.2.3.4");
    item.UpdateInformation.WriteBuffer(data, int64_t(size));
    item.UpdateInformation.SetPosition(0);
    QString error;
    if (!item.ProcessUpdateInformation(&error)) {
        if (error.isEmpty() || item.LatestVersion != QLatin1String("Unknown") ||
            item.UpdateAvailable != uiuaUnknown)
            std::abort();
        return 0;
    }
    // Versions compare either way round without harm, and never both newer.
    if (IsNewerVersion(item.CurrenVersion, item.LatestVersion) &&
        IsNewerVersion(item.LatestVersion, item.CurrenVersion))
        std::abort();
    // The installer's name in the download folder: refused, or one file there.
    try {
        const QString path = UpdateFileDownloadPath(item, QStringLiteral("/downloads"), &error);
        if (!path.isEmpty() &&
            (!path.startsWith(QLatin1String("/downloads/")) || path.mid(11).contains(QLatin1Char('/')) ||
             path.mid(11).startsWith(QLatin1Char('.'))))
            std::abort();
    } catch (const Exception&) {
        // A malformed escape in the address is an error the dialog reports.
    }
    const QString shown = AddressWithoutCredentials(item.URLLatestVersionFile);
    if (shown.size() > item.URLLatestVersionFile.size()) std::abort();
    InstallerParameters(item, true);
    return 0;
}
