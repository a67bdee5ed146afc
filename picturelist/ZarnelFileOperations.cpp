#include "picturelist/ZarnelFileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>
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

// A new link at target with the text of the link at source.
bool CopyLink(const QByteArray& source, const QByteArray& target) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(source.constData(), buffer, sizeof buffer);
    return n > 0 && n < ssize_t(sizeof buffer) &&
           ::symlink(QByteArray(buffer, int(n)).constData(), target.constData()) == 0;
}

// The modification and access times of a stat, as utimensat takes them.
struct TEntryTimes {
    timespec Times[2];
    explicit TEntryTimes(const struct stat& st) : Times{st.st_atim, st.st_mtim} {}
};

// A new file at target with the bytes, modification and access times of
// source; made tells whether target was created. With durable the bytes are
// on the disk before it returns true.
bool CopyFileExclusive(const QByteArray& source, const QByteArray& target, const struct stat& st,
                       bool durable, bool& made) {
    const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    bool ok = out >= 0;
    made = ok;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
    }
    ::close(in);
    // The times last: every write before it would make the file new again.
    if (ok) ok = ::futimens(out, TEntryTimes(st).Times) == 0;
    if (ok && durable) ok = ::fsync(out) == 0;
    if (out >= 0 && ::close(out) != 0) ok = false;
    return ok;
}

// Copies the file, link or folder tree at from to the new name to, which is
// made exclusively: made tells whether it was. Every file, link and folder
// of the copy keeps the modification and access times of its source, as
// "cp -p" does; with durable the copy is on the disk when it returns true.
// False when any part fails, with whatever was made left for the caller to
// remove. Links are copied as links, other special files fail.
bool CopyTree(const QString& from, const QString& to, bool durable, bool& made) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        made = CopyLink(source, target);
        return made &&
               ::utimensat(AT_FDCWD, target.constData(), TEntryTimes(st).Times, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (S_ISREG(st.st_mode)) return CopyFileExclusive(source, target, st, durable, made);
    if (!S_ISDIR(st.st_mode)) return false;
    if (::mkdir(target.constData(), (st.st_mode & 07777) | S_IRWXU) != 0) return false;
    made = true;
    const QStringList names =
        QDir(from).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        bool inner = false;
        if (!CopyTree(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name, durable, inner))
            return false;
    }
    // A folder's times go last, once nothing more is made in it.
    if (::chmod(target.constData(), st.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, target.constData(), TEntryTimes(st).Times, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!durable) return true;
    const int folder = ::open(target.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) ::close(folder);
    return synced;
}

// Takes away a file, link or folder tree without following links.
void RemoveTree(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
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

namespace {

// Whether a path is inside the "files" folder of a trash: the home trash
// ("Trash") or a file system's own (".Trash-<uid>", ".Trash/<uid>").
bool IsInTrash(const QString& path) {
    if (!QDir::isAbsolutePath(path)) return false;
    const QDir files = QFileInfo(path).dir();
    if (files.dirName() != QLatin1String("files")) return false;
    QDir base = files;
    if (!base.cdUp()) return false;
    const QString name = base.dirName();
    QDir parent = base;
    return name == QLatin1String("Trash") || name.startsWith(QLatin1String(".Trash-")) ||
           (parent.cdUp() && parent.dirName() == QLatin1String(".Trash"));
}

} // namespace

QStringList MoveFilesToTrash(const QStringList& fileNames) {
    QStringList moved;
    // The home trash lives in the data folder, which a fresh account may
    // not have yet; the trash itself is made when first used.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!fileNames.isEmpty() && QDir::isAbsolutePath(dataHome)) QDir().mkpath(dataHome);
    for (const QString& fileName : fileNames) {
        if (fileName.isEmpty() || !ExistsOrIsLink(fileName)) continue;
        QString inTrash;
        if (!QFile::moveToTrash(fileName, &inTrash) || ExistsOrIsLink(fileName)) continue;
        if (IsInTrash(inTrash)) {
            moved.append(fileName);
            continue;
        }
        // Without a usable trash the file can land in a "files" folder below
        // the working directory: it goes back where it was, with its note.
        const QFileInfo landed(QDir(QDir::currentPath()).absoluteFilePath(inTrash));
        if (RenameNoReplace(QFile::encodeName(landed.absoluteFilePath()), QFile::encodeName(fileName)) == 0) {
            QDir info = landed.dir();
            if (info.cdUp() && info.cd(QStringLiteral("info"))) {
                QFile::remove(info.filePath(landed.fileName() + QStringLiteral(".trashinfo")));
                info.rmdir(info.absolutePath()); // only when nothing else is in it
            }
            landed.dir().rmdir(landed.absolutePath());
        } else {
            moved.append(fileName); // it is gone from its place; say so
        }
    }
    return moved;
}

QStringList DeleteFilesPermanently(const QStringList& fileNames) {
    QStringList gone;
    for (const QString& fileName : fileNames) {
        if (fileName.isEmpty() || !ExistsOrIsLink(fileName)) continue;
        RemoveTree(fileName);
        if (!ExistsOrIsLink(fileName)) gone.append(fileName);
    }
    return gone;
}

QStringList CopyOrMoveFilesInto(const QStringList& sources, const QString& targetFolder,
                                TZarnelDropOperation operation) {
    QStringList arrived;
    const QFileInfo folderInfo(targetFolder);
    if (!QDir::isAbsolutePath(targetFolder) || !folderInfo.isDir()) return arrived;
    const QString folder = QDir::cleanPath(targetFolder);
    const QString realFolder = folderInfo.canonicalFilePath();
    for (const QString& source : sources) {
        if (!QDir::isAbsolutePath(source) || !ExistsOrIsLink(source)) continue;
        const QString from = QDir::cleanPath(source);
        const QFileInfo fromInfo(from);
        const QString name = fromInfo.fileName();
        if (!IsValidItemName(name)) continue;
        const QString to = (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + name;
        if (to == from || ExistsOrIsLink(to)) continue;
        if (fromInfo.isDir() && !fromInfo.isSymLink()) {
            const QString realFrom = fromInfo.canonicalFilePath();
            if (realFolder == realFrom || realFolder.startsWith(realFrom + QLatin1Char('/'))) continue;
        }
        if (operation == zdoMove) {
            if (RenameNoReplace(QFile::encodeName(from), QFile::encodeName(to)) == 0) {
                arrived.append(source);
                continue;
            }
            if (errno != EXDEV) continue;
        }
        // A move to another file system removes the original only once its
        // copy, with the original's dates, is complete and on the disk.
        bool made = false;
        if (!CopyTree(from, to, operation == zdoMove, made)) {
            if (made) RemoveTree(to);
            continue;
        }
        if (operation == zdoMove) RemoveTree(from);
        arrived.append(source);
    }
    return arrived;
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
