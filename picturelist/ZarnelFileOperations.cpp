#include "picturelist/ZarnelFileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ExistsOrIsLink(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// rename(2) that fails with EEXIST instead of replacing. File systems
// without the no-replace flag get a hard link and an unlink for files, which
// cannot replace either; a folder there is refused when the name is taken
// at the moment of the check.
int RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::lstat(from.constData(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.constData(), to.constData()) != 0) return -1;
        if (::unlink(from.constData()) != 0) {
            const int error = errno;
            ::unlink(to.constData());
            errno = error;
            return -1;
        }
        return 0;
    }
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

} // namespace

bool IsValidItemName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           QFile::encodeName(name).size() <= NAME_MAX;
}

TZarnelRenameResult RenameItemNoReplace(const TItemIDList& item, const QString& newName,
                                        TItemIDList& newItem) {
    if (!IsValidItemName(newName)) return zrrInvalidName;
    const TItemIDList parent = item.Parent();
    if (parent.IsNull()) return zrrFailed;
    const TItemIDList target = parent.Combine(newName);
    if (target.IsNull()) return zrrInvalidName;
    if (!ExistsOrIsLink(item.Path())) return zrrFailed;
    if (target == item) {
        newItem = item;
        return zrrUnchanged;
    }
    if (RenameNoReplace(QFile::encodeName(item.Path()), QFile::encodeName(target.Path())) != 0)
        return errno == EEXIST || errno == ENOTEMPTY ? zrrNameTaken : zrrFailed;
    newItem = target;
    return zrrRenamed;
}

QStringList MoveFilesToTrash(const QStringList& fileNames) {
    QStringList moved;
    for (const QString& fileName : fileNames) {
        if (fileName.isEmpty() || !ExistsOrIsLink(fileName)) continue;
        if (QFile::moveToTrash(fileName) && !ExistsOrIsLink(fileName)) moved.append(fileName);
    }
    return moved;
}

QMimeData* CreateFileDragData(const QStringList& fileNames) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& fileName : fileNames)
        urls.append(QUrl::fromLocalFile(fileName));
    data->setUrls(urls);
    data->setText(fileNames.join(QLatin1Char('\n')));
    return data;
}

QStringList FileNamesFromDropData(const QMimeData* data) {
    QStringList fileNames;
    if (!data || !data->hasUrls()) return fileNames;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (!QDir::isAbsolutePath(path) || path.contains(QChar(0))) continue;
        fileNames.append(QDir::cleanPath(path));
    }
    return fileNames;
}
