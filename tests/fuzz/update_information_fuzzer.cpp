// Feeds arbitrary bytes to the update-information reader as a fetched
// document. A document it refuses must leave the item as it was; one it
// takes must give values the rest of the updater can use: a version that
// compares, an address whose name is either refused or a plain file name,
// and locations shown without a login.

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
        const QString name = path.mid(11);
        if (!path.isEmpty() &&
            (!path.startsWith(QLatin1String("/downloads/")) || name.contains(QLatin1Char('/')) ||
             name.startsWith(QLatin1Char('.')) || name.trimmed() != name || VisibleFileName(name) != name))
            std::abort();
    } catch (const Exception&) {
        // A malformed escape in the address is an error the dialog reports.
    }
    // What is shown of an address or an FTP location holds no login of its own.
    const QString bare = AddressWithoutCredentials(item.URLLatestVersionFile);
    if (AddressWithoutCredentials(bare) != bare) std::abort();
    ShownAddress(item.URLLatestVersionFile);
    const QString host = AddressWithoutCredentials(item.FTPDownload.FTPHost);
    if (AddressWithoutCredentials(host) != host) std::abort();
    FTPLocationText(item.FTPDownload);
    InstallerParameters(item, true);
    return 0;
}
