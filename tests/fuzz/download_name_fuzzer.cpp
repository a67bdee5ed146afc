// Feeds arbitrary bytes to the check of an installer's name from the update
// information, as a name and as the last part of an address. A name it takes
// is one file name that nothing in it draws as a separator; one it refuses
// shows why in its message.

#include "updater/DownloadNames.h"
#include "updater/FormUpdate.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString visible = VisibleFileName(name);
    const QString refusal = DownloadFileNameError(name);
    if (refusal.isEmpty() != IsSafeDownloadFileName(name)) std::abort();
    // What a message shows of a name is bounded by what a disk holds.
    if (visible.size() > 8 * MaxFileNameBytes + 1) std::abort();
    if (IsSafeDownloadFileName(name)) {
        // Compatibility forms are drawn as what they stand for.
        const QString drawn = name.normalized(QString::NormalizationForm_KC);
        if (name.startsWith(QLatin1Char('.')) || name.trimmed() != name || visible != name ||
            drawn.contains(QLatin1Char('/')) || drawn.contains(QLatin1Char('\\')) ||
            name.contains(QChar(0)) || name.toUtf8().size() > MaxFileNameBytes)
            std::abort();
    } else if (!name.isEmpty() && visible == name && !name.startsWith(QLatin1Char('.')) &&
               !name.startsWith(QLatin1Char(' ')) && !name.endsWith(QLatin1Char(' ')) &&
               !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))) {
        std::abort(); // refused without a word of why
    }
    TUpdateDownload download;
    download.URLLatestVersionFile = QStringLiteral("http://h/") + name;
    QString error;
    try {
        const QString path = UpdateFileDownloadPath(download, QStringLiteral("/downloads"), &error);
        if (path.isEmpty() == error.isEmpty()) std::abort();
        if (!path.isEmpty() &&
            (!path.startsWith(QLatin1String("/downloads/")) || path.indexOf(QLatin1Char('/'), 11) >= 0 ||
             !IsSafeDownloadFileName(path.mid(11))))
            std::abort();
    } catch (const Exception&) {
        // A malformed escape in the address is an error the dialog reports.
    }
    return 0;
}
