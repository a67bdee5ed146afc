/*
 * Turns system errors and bad names into sentences a person reads, and renames an entry inside the
 * folder it was listed in. The rename checks the new name with the same rules as IsValidItemName,
 * opens that folder once, confirms the entry is still there through it, and renames within that
 * one descriptor without replacing anything. SetTransferObserver only keeps the pointer it is
 * given.
 */
#include "picturelist/ZarnelFolderWalk.h"

#include <climits>
#include <cstring>

using namespace ZarnelWalk;

// Codes that mean the same to the user share a sentence: a rename onto a non-empty folder fails
// with ENOTEMPTY, so it reads like EEXIST.
QString FileErrorReason(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long for that disk");
    case EEXIST:
    case ENOTEMPTY:
        return QStringLiteral("an item with this name is there already");
    case ENOENT:
        return QStringLiteral("it no longer exists");
    case EFBIG:
        return QStringLiteral("the file is too large for that disk");
    case ENOTDIR:
        return QStringLiteral("a file stands where a folder must be");
    case EIO:
        return QStringLiteral("the disk could not be read or written (input/output error)");
    case EMFILE:
        return QStringLiteral("too many files are open (the limit of open files of the program is reached)");
    case ENFILE:
        return QStringLiteral("too many files are open (the limit of open files of the system is reached)");
    case ESTALE:
        return QStringLiteral("another program changed it meanwhile");
    case EISDIR:
        return QStringLiteral("a folder stands where a file was");
    case ELOOP:
        return QStringLiteral("a link stands where a folder must be");
    case EBUSY:
        return QStringLiteral("it is in use by the system (a disk is mounted there)");
    case ETXTBSY:
        return QStringLiteral("it is a program that is running");
    case EXDEV:
        return QStringLiteral("it is on another disk");
    case EMLINK:
        return QStringLiteral("the folder holds as many entries as that disk allows");
    case ENOMEM:
        return QStringLiteral("there is not enough memory");
    case EAGAIN:
    case EINTR:
        return QStringLiteral("the system was busy; it may go when tried again");
    case ENOLINK:
        return QStringLiteral("its folder is reached through a link of another user that leads into a folder "
                              "not theirs");
    case EOPNOTSUPP:
        return QStringLiteral("that disk does not allow it");
    default:
        // Still in words, with the system's own at the end.
        return QStringLiteral("the system refused it (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    }
}

// Only the pointer is stored; later steps read the observer through it.
void SetTransferObserver(const TZarnelTransferObserver* observer) {
    TransferObserver = observer;
}

// The checks run in order and the first one that fails is reported. Length is counted in encoded
// bytes, not characters: 200 characters of two bytes each are 400 bytes, which is more than
// NAME_MAX.
QString InvalidItemNameReason(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("a name must not be empty");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("\".\" and \"..\" name no entry of their own");
    if (name.contains(QLatin1Char('/'))) return QStringLiteral("a name must not contain \"/\"");
    if (name.contains(QChar(0))) return QStringLiteral("a name must not contain a NUL character");
    const qsizetype bytes = EncodeFileName(name).size();
    if (bytes > NAME_MAX)
        return QStringLiteral("the name is too long: %1 bytes, where a name may have at most %2")
            .arg(bytes)
            .arg(NAME_MAX);
    return QString();
}

bool IsValidItemName(const QString& name) {
    return InvalidItemNameReason(name).isEmpty();
}

// Each refusal before the folder is opened leaves the file system untouched, and newItem changes
// only on zrrRenamed and zrrUnchanged.
TZarnelRenameResult RenameItemNoReplace(const TItemIDList& item, const QString& newName, TItemIDList& newItem,
                                        const TZarnelListedEntry& listed) {
    if (!IsValidItemName(newName)) return zrrInvalidName;
    const TItemIDList parent = item.Parent();
    // An entry with no parent is the top of the namespace, so there is no folder to rename it in.
    if (parent.IsNull()) return zrrFailed;
    const TItemIDList target = parent.Combine(newName);
    if (target.IsNull()) return zrrInvalidName;
    // The folder opened once, the one it was listed in: the entry is
    // renamed within the folder that was looked at.
    const QByteArray from = EncodeFileName(item.Path());
    const TClosing folder{OpenEntryFolder(from, listed)};
    struct stat st;
    // AT_SYMLINK_NOFOLLOW makes a link under that name count as the entry itself. The name is
    // never followed.
    if (folder.Fd < 0 || ::fstatat(folder.Fd, NameOf(from).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return zrrFailed;
    // This comparison comes after the stat, so renaming a missing entry to its own name gives
    // zrrFailed, not zrrUnchanged.
    if (target == item) {
        newItem = item;
        return zrrUnchanged;
    }
    // Both sides use the same descriptor, so the entry stays in the folder that was opened. errno
    // is read at once, before any other call can change it.
    if (RenameNoReplace(folder.Fd, NameOf(from), folder.Fd, EncodeFileName(newName)) != 0)
        return errno == EEXIST || errno == ENOTEMPTY ? zrrNameTaken : zrrFailed;
    newItem = target;
    return zrrRenamed;
}
