#include "picturelist/ZarnelFolderWalk.h"

#include <climits>
#include <cstring>

using namespace ZarnelWalk;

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
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

void SetTransferObserver(const TZarnelTransferObserver* observer) {
    TransferObserver = observer;
}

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

TZarnelRenameResult RenameItemNoReplace(const TItemIDList& item, const QString& newName,
                                        TItemIDList& newItem) {
    if (!IsValidItemName(newName)) return zrrInvalidName;
    const TItemIDList parent = item.Parent();
    if (parent.IsNull()) return zrrFailed;
    const TItemIDList target = parent.Combine(newName);
    if (target.IsNull()) return zrrInvalidName;
    // The folder opened once: the entry is renamed within the folder that
    // was looked at.
    const QByteArray from = EncodeFileName(item.Path());
    const TClosing folder{::open(ParentOf(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    struct stat st;
    if (folder.Fd < 0 || ::fstatat(folder.Fd, NameOf(from).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return zrrFailed;
    if (target == item) {
        newItem = item;
        return zrrUnchanged;
    }
    if (RenameNoReplace(folder.Fd, NameOf(from), folder.Fd, EncodeFileName(newName)) != 0)
        return errno == EEXIST || errno == ENOTEMPTY ? zrrNameTaken : zrrFailed;
    newItem = target;
    return zrrRenamed;
}
