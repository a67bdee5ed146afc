// What a drag carries: the entries' paths as file URLs and plain text.

#include "picturelist/ZarnelFolderWalk.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMimeData>
#include <QUrl>

using namespace ZarnelWalk;

namespace {

// Drag data of this program's lists: beside the file URLs, the folder each
// file was listed in, by its name as a drop reads it back.
class TListedDragData : public QMimeData {
public:
    QHash<QString, TZarnelListedEntry> Listed;
};

} // namespace

TZarnelDropCheck::TZarnelDropCheck(const QMimeData* data)
    : TZarnelDropCheck(FileNamesFromDropData(data), {}) {
    FListed = ListedEntriesOfDropData(data, FFileNames);
}

TZarnelDropCheck::TZarnelDropCheck(const QStringList& fileNames,
                                   const std::vector<TZarnelListedEntry>& listed)
    : FFileNames(fileNames), FListed(listed) {
    for (const QString& fileName : FFileNames) {
        const QString parent = QFileInfo(QDir::cleanPath(fileName)).path();
        if (FOnlyParent.isEmpty()) {
            FOnlyParent = parent;
        } else if (parent != FOnlyParent) {
            FOnlyParent.clear();
            break;
        }
    }
}

QString TZarnelDropCheck::Refusal(const QString& targetFolder) const {
    if (FFileNames.isEmpty()) return QStringLiteral("nothing is dropped");
    if (!QDir::isAbsolutePath(targetFolder) || !GetEntryStatus(targetFolder).IsFolder)
        return QStringLiteral("\"%1\" is no folder").arg(DisplayFileName(targetFolder));
    // A folder that takes no new entries takes none of these.
    if (::access(EncodeFileName(targetFolder).constData(), W_OK | X_OK) != 0) return FileErrorReason(errno);
    if (FFileNames.size() <= FilesLookedAt) {
        QString first;
        for (const QString& fileName : FFileNames) {
            const QString refusal = TransferRefusal(fileName, targetFolder);
            if (refusal.isEmpty()) return QString();
            if (first.isEmpty()) first = refusal;
        }
        return first;
    }
    if (!FOnlyParent.isEmpty() && FOnlyParent == QDir::cleanPath(targetFolder))
        return QStringLiteral("they are in that folder already");
    return QString();
}

QMimeData* CreateFileDragData(const QStringList& fileNames, const std::vector<TZarnelListedEntry>& listed) {
    auto* data = new TListedDragData;
    QList<QUrl> urls;
    // By the bytes of the names: a name that is not UTF-8 travels as its
    // own bytes, percent-encoded.
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        const QString& fileName = fileNames[i];
        urls.append(QUrl::fromEncoded("file://" + EncodeFileName(fileName).toPercentEncoding("/")));
        if (size_t(i) < listed.size() && listed[size_t(i)].Folder)
            data->Listed.insert(QDir::cleanPath(fileName), listed[size_t(i)]);
    }
    data->setUrls(urls);
    data->setText(fileNames.join(QLatin1Char('\n')));
    return data;
}

QStringList FileNamesFromDropData(const QMimeData* data) {
    QStringList fileNames;
    if (!data || !data->hasUrls()) return fileNames;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (!bytes.startsWith('/') || bytes.contains('\0')) continue;
        fileNames.append(QDir::cleanPath(DecodeFileName(bytes)));
    }
    return fileNames;
}

std::vector<TZarnelListedEntry> ListedEntriesOfDropData(const QMimeData* data, const QStringList& fileNames) {
    std::vector<TZarnelListedEntry> listed(size_t(fileNames.size()));
    const auto* ours = dynamic_cast<const TListedDragData*>(data);
    if (!ours || ours->Listed.isEmpty()) return listed;
    for (qsizetype i = 0; i < fileNames.size(); ++i)
        listed[size_t(i)] = ours->Listed.value(fileNames[i]);
    return listed;
}
