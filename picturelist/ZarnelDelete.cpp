// Entries deleted for good, walked through open folders.

#include "picturelist/ZarnelFolderWalk.h"

#include <QDir>
#include <QScopeGuard>

using namespace ZarnelWalk;

// Returns one result per name, in input order. Each name is paired by index with the entry it was
// listed as; names beyond the listed ones get a default entry.
std::vector<TZarnelDeletion> DeleteFiles(const QStringList& fileNames, TZarnelTransferProgress* progress,
                                         const std::vector<TZarnelListedEntry>& listed) {
    std::vector<TZarnelDeletion> results;
    results.reserve(size_t(fileNames.size()));
    for (const QString& fileName : fileNames) {
        // results.size() is the index of the current name, since exactly one result is added for
        // each name.
        const TZarnelListedEntry shown =
            results.size() < listed.size() ? listed[results.size()] : TZarnelListedEntry();
        TZarnelDeletion& result = results.emplace_back();
        result.FileName = fileName;
        // Counts the name as done on every way out of this iteration, the skips included.
        const auto done = qScopeGuard([progress] {
            if (progress) ++progress->SourcesDone;
        });
        // Empty, relative or unrepresentable names are left with no reason and no deletion.
        if (fileName.isEmpty() || !QDir::isAbsolutePath(fileName) || !NamesItsBytes(fileName)) continue;
        const QByteArray path = EncodeFileName(QDir::cleanPath(fileName));
        const QByteArray name = NameOf(path);
        if (name.isEmpty()) {
            result.Reason = QStringLiteral("the top folder cannot be deleted");
            continue;
        }
        // The entry as its folder shows it: through the folder it was
        // listed in, never through one a link leads to now.
        const TClosing folder{OpenEntryFolder(path, shown)};
        struct stat entry {};
        // An entry that is already gone (ENOENT) is not an error: its result stays without a
        // reason.
        if (folder.Fd >= 0 && ::fstatat(folder.Fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT)
            continue;
        // Saved before the calls below can change errno; it is used only when the folder did not
        // open.
        const int error = errno;
        if (folder.Fd < 0 && error == ENOENT) continue;
        if (progress && progress->Cancelled) {
            result.Reason = progress->CancelReason();
            continue;
        }
        if (progress) progress->SetCurrent(fileName);
        if (folder.Fd < 0) {
            // ESTALE means the folder no longer matches the listing; for any other error the path
            // is also noted as left behind.
            result.Reason = error == ESTALE ? NoLongerListedReason() : FileErrorReason(error);
            if (error != ESTALE) Note(result.Left, result.LeftCount, path);
            continue;
        }
        TRemoval removal;
        removal.Progress = progress;
        result.Deleted = RemoveTree(folder.Fd, ParentOf(path), name, removal);
        if (result.Deleted) continue;
        // A cancel comes first; a folder put in place with no error recorded has its own reason;
        // otherwise the first error is used, or ESTALE when none was recorded.
        if (removal.Cancelled)
            result.Reason = progress->CancelReason();
        else if (removal.FirstError == 0 && removal.FolderPutInPlace)
            result.Reason =
                QStringLiteral("another program put a folder of its own where it took an entry away");
        else
            result.Reason = FileErrorReason(removal.FirstError ? removal.FirstError : ESTALE);
        // Whatever still exists under the entry is noted in Left.
        CollectLeft(folder.Fd, ParentOf(path), name, {},
                    [&](const QByteArray& left, int) { Note(result.Left, result.LeftCount, left); });
    }
    return results;
}

// Runs DeleteFiles with its other arguments at their defaults and keeps only the names that were
// deleted, in input order.
QStringList DeleteFilesPermanently(const QStringList& fileNames) {
    QStringList gone;
    for (const TZarnelDeletion& result : DeleteFiles(fileNames))
        if (result.Deleted) gone.append(result.FileName);
    return gone;
}
