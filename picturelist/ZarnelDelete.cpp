// Entries deleted for good, walked through open folders.

#include "picturelist/ZarnelFolderWalk.h"

#include <QDir>

using namespace ZarnelWalk;

QString NoLongerListedReason() {
    return QStringLiteral("it is no longer the item shown: another took its place");
}

std::vector<TZarnelDeletion> DeleteFiles(const QStringList& fileNames, TZarnelTransferProgress* progress,
                                         const std::vector<TZarnelListedEntry>& listed) {
    std::vector<TZarnelDeletion> results;
    results.reserve(size_t(fileNames.size()));
    for (const QString& fileName : fileNames) {
        const TZarnelListedEntry shown =
            results.size() < listed.size() ? listed[results.size()] : TZarnelListedEntry();
        TZarnelDeletion& result = results.emplace_back();
        result.FileName = fileName;
        const bool exists = !fileName.isEmpty() && QDir::isAbsolutePath(fileName) &&
                            NamesItsBytes(fileName) && ExistsOrIsLink(fileName);
        if (exists && progress && progress->Cancelled) result.Reason = TransferCancelledReason();
        if (!exists || !result.Reason.isEmpty()) {
            if (progress) ++progress->SourcesDone;
            continue;
        }
        if (progress) progress->SetCurrent(fileName);
        const QByteArray path = EncodeFileName(QDir::cleanPath(fileName));
        const QByteArray name = NameOf(path);
        const TClosing folder{
            name.isEmpty() ? -1 : ::open(ParentOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (folder.Fd < 0) {
            result.Reason =
                name.isEmpty() ? QStringLiteral("the top folder cannot be deleted") : FileErrorReason(errno);
            result.Left.append(fileName);
            result.LeftCount = 1;
        } else if (struct stat entry{};
                   ::fstatat(folder.Fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !IsListed(entry, shown)) {
            result.Reason = NoLongerListedReason();
        } else {
            TRemoval removal;
            removal.Progress = progress;
            result.Deleted = RemoveTree(folder.Fd, ParentOf(path), name, removal);
            if (!result.Deleted) {
                result.Reason = removal.Cancelled
                                    ? TransferCancelledReason()
                                    : FileErrorReason(removal.FirstError ? removal.FirstError : ESTALE);
                CollectLeft(folder.Fd, ParentOf(path), name, {},
                            [&](const QByteArray& left, int) { Note(result.Left, result.LeftCount, left); });
            }
        }
        if (progress) ++progress->SourcesDone;
    }
    return results;
}

QStringList DeleteFilesPermanently(const QStringList& fileNames) {
    QStringList gone;
    for (const TZarnelDeletion& result : DeleteFiles(fileNames))
        if (result.Deleted) gone.append(result.FileName);
    return gone;
}
