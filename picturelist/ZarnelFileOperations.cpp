#include "picturelist/ZarnelFileOperations.h"

#include "platform/Streams.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const TZarnelTransferObserver* TransferObserver = nullptr;

void Step(TZarnelTransferStep step, const QByteArray& path) {
    if (TransferObserver && TransferObserver->OnStep) TransferObserver->OnStep(step, DecodeFileName(path));
}

bool ExistsOrIsLink(const QByteArray& path) {
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

bool ExistsOrIsLink(const QString& path) {
    return EntryExists(path);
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

QByteArray Join(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The names in a folder, without "." and "..", in byte order; false when
// it cannot be read.
bool FolderNames(const QByteArray& folder, std::vector<QByteArray>& names) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return false;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    errno = error;
    return error == 0;
}

// Takes away a file, link or folder tree without following links; true
// when it is gone.
bool RemoveTree(const QByteArray& path) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.constData()) == 0;
    std::vector<QByteArray> names;
    FolderNames(path, names);
    for (const QByteArray& name : names)
        RemoveTree(Join(path, name));
    return ::rmdir(path.constData()) == 0;
}

// The modification and access times of a stat, as utimensat takes them.
struct TEntryTimes {
    timespec Times[2];
    explicit TEntryTimes(const struct stat& st) : Times{st.st_atim, st.st_mtim} {}
};

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether an entry is still the one that was copied: same inode, size,
// modification and change times.
bool Unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           SameTime(a.st_mtim, b.st_mtim) && SameTime(a.st_ctim, b.st_ctim) &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

bool Flush(const QByteArray& path, int fd) {
    if (::fsync(fd) != 0) return false;
    Step(ztsFlushed, path);
    return true;
}

bool FlushFolder(const QByteArray& path) {
    if (const int error = SyncFolder(path)) {
        errno = error;
        return false;
    }
    Step(ztsFlushed, path);
    return true;
}

// Copies a file, link or folder tree by the bytes of its names, remembering
// each source entry as it was copied, so that a move takes away only what
// its copy holds.
class TTreeCopy {
public:
    TTreeCopy(const QByteArray& from, const QByteArray& to, bool durable)
        : FFrom(from), FTo(to), FDurable(durable) {}

    // One copied source entry, as it was when it was copied; folders follow
    // their contents.
    struct TCopied {
        QByteArray Path;
        struct stat Status;
    };
    std::vector<TCopied> Copied;
    // Source files left out because they changed while they were read.
    QStringList Changing;

    // Copies from to the new name to, made exclusively: made tells whether
    // it was. False when any part fails (FailureReason says which and why),
    // with whatever was made left for the caller to take away.
    bool Copy(const QByteArray& from, const QByteArray& to, bool& made) {
        struct stat st;
        if (::lstat(from.constData(), &st) != 0) return Fail(from, true);
        if (S_ISLNK(st.st_mode)) {
            if (!CopyLink(from, to)) return Fail(to, false);
            made = true;
            if (::utimensat(AT_FDCWD, to.constData(), TEntryTimes(st).Times, AT_SYMLINK_NOFOLLOW) != 0)
                return Fail(to, false);
            Copied.push_back(TCopied{from, st});
            return true;
        }
        if (S_ISREG(st.st_mode)) return CopyFile(from, to, made);
        if (!S_ISDIR(st.st_mode)) {
            FFailed = from;
            FSpecial = true;
            return false;
        }
        if (::mkdir(to.constData(), (st.st_mode & 07777) | S_IRWXU) != 0) return Fail(to, false);
        made = true;
        std::vector<QByteArray> names;
        if (!FolderNames(from, names)) return Fail(from, true);
        for (const QByteArray& name : names) {
            const QByteArray child = Join(from, name);
            // Taken away meanwhile: nothing of it is to be moved.
            if (!ExistsOrIsLink(child) && errno == ENOENT) continue;
            bool inner = false;
            if (!Copy(child, Join(to, name), inner)) return false;
        }
        // A folder's times go last, once nothing more is made in it.
        if (::chmod(to.constData(), st.st_mode & 07777) != 0 ||
            ::utimensat(AT_FDCWD, to.constData(), TEntryTimes(st).Times, AT_SYMLINK_NOFOLLOW) != 0)
            return Fail(to, false);
        if (FDurable && !FlushFolder(to)) return Fail(to, false);
        Copied.push_back(TCopied{from, st});
        return true;
    }

    // Which entry failed and why, for a message; an entry inside the copied
    // folder is named from that folder on ("folder/sub/b.jpg").
    QString FailureReason() const {
        QString what;
        for (const QByteArray& root : {FFrom, FTo})
            if (FFailed.startsWith(root + '/'))
                what = QStringLiteral("\"%1\": ")
                           .arg(DisplayFileName(DecodeFileName(FFailed.mid(root.lastIndexOf('/') + 1))));
        if (FSpecial) return what + QStringLiteral("a special file (a pipe, socket or device) is not copied");
        if (FReading) return what + QStringLiteral("it cannot be read: ") + FileErrorReason(FError);
        return what + FileErrorReason(FError);
    }

private:
    bool Fail(const QByteArray& path, bool reading) {
        FError = errno;
        FFailed = path;
        FReading = reading;
        return false;
    }

    // A new link at target with the text of the link at source.
    static bool CopyLink(const QByteArray& source, const QByteArray& target) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(source.constData(), buffer, sizeof buffer);
        if (n <= 0 || n >= ssize_t(sizeof buffer)) return false;
        return ::symlink(QByteArray(buffer, int(n)).constData(), target.constData()) == 0;
    }

    // A new file at target with the bytes, modification and access times of
    // source. A source that changes while it is read is left out (its copy
    // taken away again) and told in Changing.
    bool CopyFile(const QByteArray& source, const QByteArray& target, bool& made) {
        const int in = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        // Taken away meanwhile: nothing of it is to be moved.
        if (in < 0) return errno == ENOENT || Fail(source, true);
        struct stat before;
        if (::fstat(in, &before) != 0) {
            Fail(source, true);
            ::close(in);
            return false;
        }
        const int out =
            ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, before.st_mode & 07777);
        if (out < 0) {
            Fail(target, false);
            ::close(in);
            return false;
        }
        made = true;
        bool ok = true;
        char buffer[65536];
        while (ok) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0 || Fail(source, true);
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) ok = Fail(target, false);
                done += w > 0 ? w : 0;
            }
        }
        struct stat after;
        const bool changed = ok && (::fstat(in, &after) != 0 || !Unchanged(before, after));
        ::close(in);
        // The times last: every write before it would make the file new again.
        if (ok && !changed && ::futimens(out, TEntryTimes(before).Times) != 0) ok = Fail(target, false);
        if (ok && !changed && FDurable && !Flush(target, out)) ok = Fail(target, false);
        if (::close(out) != 0 && ok && !changed) ok = Fail(target, false);
        if (!ok) return false;
        if (changed) {
            ::unlink(target.constData());
            Changing.append(DecodeFileName(source));
            return true;
        }
        Copied.push_back(TCopied{source, before});
        Step(ztsCopied, source);
        return true;
    }

    QByteArray FFrom, FTo;
    bool FDurable;
    QByteArray FFailed;
    int FError = 0;
    bool FReading = false;
    bool FSpecial = false;
};

// What is left of a moved source after its copied entries were taken away:
// its files, links and empty folders.
void CollectLeft(const QByteArray& path, QStringList& left) {
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) return;
    std::vector<QByteArray> names;
    if (!S_ISDIR(st.st_mode) || !FolderNames(path, names) || names.empty()) {
        left.append(DecodeFileName(path));
        return;
    }
    for (const QByteArray& name : names)
        CollectLeft(Join(path, name), left);
}

} // namespace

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
    case EIO:
        return QStringLiteral("the disk could not be read or written (input/output error)");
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
    if (!ExistsOrIsLink(item.Path())) return zrrFailed;
    if (target == item) {
        newItem = item;
        return zrrUnchanged;
    }
    if (RenameNoReplace(EncodeFileName(item.Path()), EncodeFileName(target.Path())) != 0)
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
        if (RenameNoReplace(QFile::encodeName(landed.absoluteFilePath()), EncodeFileName(fileName)) == 0) {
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
        if (RemoveTree(EncodeFileName(fileName))) gone.append(fileName);
    }
    return gone;
}

namespace {

// Copies or moves one source (already checked) to the new name to.
void Transfer(const QByteArray& from, const QByteArray& to, const QByteArray& folder,
              TZarnelDropOperation operation, TZarnelTransfer& result) {
    const bool move = operation == zdoMove;
    if (move && !(TransferObserver && TransferObserver->CopyAlways)) {
        if (RenameNoReplace(from, to) == 0) {
            result.Arrived = true;
            return;
        }
        if (errno != EXDEV) {
            result.Reason = FileErrorReason(errno);
            return;
        }
    }
    // A move to another file system takes the original away only once its
    // copy, with the original's dates, is complete and on the disk, the new
    // name in the target folder included.
    TTreeCopy copy(from, to, move);
    bool made = false;
    if (!copy.Copy(from, to, made))
        result.Reason = copy.FailureReason();
    else if (move && !FlushFolder(folder))
        result.Reason = FileErrorReason(errno);
    if (!result.Reason.isEmpty()) {
        if (made) RemoveTree(to);
        return;
    }
    if (copy.Copied.empty() || copy.Copied.back().Path != from) {
        // The source itself changed while it was read, or went: nothing arrived.
        if (made) RemoveTree(to);
        result.Reason = ExistsOrIsLink(from) ? QStringLiteral("it changed while it was copied")
                                             : QStringLiteral("it no longer exists");
        return;
    }
    result.Arrived = true;
    if (!move) {
        result.Kept = copy.Changing;
        if (!result.Kept.isEmpty()) result.KeptReason = QStringLiteral("they changed while they were copied");
        return;
    }
    // Only what the copy holds and is unchanged since goes; a folder only
    // when that leaves it empty.
    int removeError = 0;
    for (const TTreeCopy::TCopied& entry : copy.Copied) {
        errno = 0;
        const bool folder = S_ISDIR(entry.Status.st_mode);
        struct stat now;
        const bool removed = folder
                                 ? ::rmdir(entry.Path.constData()) == 0
                                 : ::lstat(entry.Path.constData(), &now) == 0 &&
                                       Unchanged(entry.Status, now) && ::unlink(entry.Path.constData()) == 0;
        if (removed)
            Step(ztsRemoved, entry.Path);
        else if (errno != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST && removeError == 0)
            removeError = errno;
    }
    CollectLeft(from, result.Kept);
    if (!result.Kept.isEmpty())
        result.KeptReason =
            removeError != 0 ? QStringLiteral("they could not be taken away: ") + FileErrorReason(removeError)
                             : QStringLiteral("they were written or changed while it was copied");
}

} // namespace

QString TransferRefusal(const QString& source, const QString& targetFolder) {
    if (!QDir::isAbsolutePath(targetFolder) || !GetEntryStatus(targetFolder).IsFolder)
        return QStringLiteral("\"%1\" is no folder").arg(DisplayFileName(targetFolder));
    if (!QDir::isAbsolutePath(source) || !ExistsOrIsLink(source))
        return QStringLiteral("it no longer exists");
    const QString folder = QDir::cleanPath(targetFolder);
    const QString from = QDir::cleanPath(source);
    const QString name = from.mid(from.lastIndexOf(QLatin1Char('/')) + 1);
    if (!IsValidItemName(name)) return InvalidItemNameReason(name);
    const QString to = (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + name;
    if (to == from) return QStringLiteral("it is in that folder already");
    if (ExistsOrIsLink(to)) return QStringLiteral("an item with this name is there already");
    const QByteArray encodedFrom = EncodeFileName(from);
    struct stat st;
    char resolved[PATH_MAX];
    if (::lstat(encodedFrom.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        ::realpath(encodedFrom.constData(), resolved)) {
        const QByteArray realFrom(resolved);
        const QByteArray realFolder =
            ::realpath(EncodeFileName(folder).constData(), resolved) ? QByteArray(resolved) : QByteArray();
        if (realFolder == realFrom || realFolder.startsWith(realFrom + '/'))
            return QStringLiteral("a folder cannot go into itself");
    }
    return QString();
}

std::vector<TZarnelTransfer> TransferFilesInto(const QStringList& sources, const QString& targetFolder,
                                               TZarnelDropOperation operation) {
    std::vector<TZarnelTransfer> results;
    const QString folder = QDir::cleanPath(targetFolder);
    for (const QString& source : sources) {
        TZarnelTransfer& result = results.emplace_back();
        result.Source = source;
        result.Reason = TransferRefusal(source, targetFolder);
        if (!result.Reason.isEmpty()) continue;
        const QString from = QDir::cleanPath(source);
        const QString to = (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) +
                           from.mid(from.lastIndexOf(QLatin1Char('/')) + 1);
        Transfer(EncodeFileName(from), EncodeFileName(to), EncodeFileName(folder), operation, result);
    }
    return results;
}

QStringList CopyOrMoveFilesInto(const QStringList& sources, const QString& targetFolder,
                                TZarnelDropOperation operation) {
    QStringList arrived;
    for (const TZarnelTransfer& transfer : TransferFilesInto(sources, targetFolder, operation))
        if (transfer.Arrived) arrived.append(transfer.Source);
    return arrived;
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
