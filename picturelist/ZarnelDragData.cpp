// What a drag carries: the entries' paths as file URLs and plain text.

#include "picturelist/ZarnelFolderWalk.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

using namespace ZarnelWalk;

TZarnelDropCheck::TZarnelDropCheck(const QStringList& fileNames) : FFileNames(fileNames) {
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

QMimeData* CreateFileDragData(const QStringList& fileNames) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    // By the bytes of the names: a name that is not UTF-8 travels as its
    // own bytes, percent-encoded.
    for (const QString& fileName : fileNames)
        urls.append(QUrl::fromEncoded("file://" + EncodeFileName(fileName).toPercentEncoding("/")));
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
