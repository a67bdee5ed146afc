#include "picturelist/ZarnelFileOperations.h"

#include "platform/FileNames.h"
#include "platform/Streams.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeData>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const TZarnelTransferObserver* TransferObserver = nullptr;
// The folder that stands for the top of a disk in tests; empty: none.
QByteArray TrashDiskTop;
// The disk that the trash works on in tests.
TZarnelTrashDisk TrashDisk;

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

// rename(2) that fails with EEXIST instead of replacing; to is relative to
// the open folder toFolder. File systems without the no-replace flag get a
// hard link and an unlink for files, which cannot replace either; a folder
// there, and a file on a disk without hard links (FAT behind a FUSE
// driver), is refused when the name is taken at the moment of the check.
int RenameNoReplace(const QByteArray& from, const QByteArray& to, int toFolder = AT_FDCWD) {
    if (!TrashDisk.NoReplaceRenames)
        errno = EINVAL;
    else if (::renameat2(AT_FDCWD, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::lstat(from.constData(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        if (TrashDisk.NoReplaceRenames &&
            ::linkat(AT_FDCWD, from.constData(), toFolder, to.constData(), 0) == 0) {
            if (::unlink(from.constData()) == 0) return 0;
            const int error = errno;
            ::unlinkat(toFolder, to.constData(), 0);
            errno = error;
            return -1;
        }
        if (!TrashDisk.NoReplaceRenames) errno = EPERM;
        if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    }
    if (::fstatat(toFolder, to.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(AT_FDCWD, from.constData(), toFolder, to.constData());
}

QByteArray ParentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// The last part of a path: the entry's name in its folder.
QByteArray NameOf(const QByteArray& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray Join(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

// The names in the open folder, without "." and "..", in byte order; false
// when it cannot be read.
bool FolderNamesAt(int folder, std::vector<QByteArray>& names) {
    const int fd = ::dup(folder);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        errno = error;
        return false;
    }
    ::rewinddir(dir);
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

bool FolderNames(const QByteArray& folder, std::vector<QByteArray>& names) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = FolderNamesAt(fd, names);
    const int error = errno;
    ::close(fd);
    errno = error;
    return read;
}

// What a removal through open folders leaves: with Keep, each entry that
// Keep takes (by its path and status) stays, and so does every folder that
// holds one. FirstError: the first error that kept an entry.
struct TRemoval {
    std::function<bool(const QByteArray& path, const struct stat& now)> Keep;
    int FirstError = 0;
};

// Takes away the entry name of the open folder (at path), a folder with all
// it holds, through open folders: a link met, wherever it was put, is taken
// away itself and never followed. True when it is gone.
bool RemoveTreeAt(int folder, const QByteArray& name, const QByteArray& path, TRemoval& removal) {
    const auto removed = [&](bool gone) {
        if (gone) Step(ztsRemoved, path);
        if (!gone && errno == ENOENT) return true;
        if (!gone && removal.FirstError == 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ESTALE)
            removal.FirstError = errno;
        return gone;
    };
    // Whatever stands there now, not a folder of the walk: it goes itself,
    // unless it is kept.
    const auto removeEntry = [&](int flags) {
        struct stat now;
        if (removal.Keep && ::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return removed(false);
        if (removal.Keep && removal.Keep(path, now)) return false;
        return removed(::unlinkat(folder, name.constData(), flags) == 0);
    };
    Step(ztsOpening, path);
    const int fd =
        ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        // A file, a link or a special file goes itself; a folder that cannot
        // be read, only when it is empty.
        return removeEntry(errno == ENOTDIR || errno == ELOOP ? 0 : AT_REMOVEDIR);
    }
    struct stat st;
    TEntryIdentity opened;
    const bool known = ::fstat(fd, &st) == 0 && ReadEntryIdentity(fd, QByteArray(), opened);
    if (!known || (removal.Keep && removal.Keep(path, st))) {
        ::close(fd);
        return false;
    }
    std::vector<QByteArray> names;
    FolderNamesAt(fd, names);
    for (const QByteArray& child : names)
        RemoveTreeAt(fd, child, Join(path, child), removal);
    RetakeChangeTime(fd, QByteArray(), opened);
    ::close(fd);
    // The folder emptied, and no other put in its place meanwhile; what was
    // put there goes itself, unless it is kept or a folder.
    if (RemoveIfStill(name, opened, folder)) return removed(true);
    return errno == ESTALE ? removeEntry(0) : removed(false);
}

// Takes away the entry at path through open folders (RemoveTreeAt), the
// folder it is in opened as it is named.
bool RemoveTree(const QByteArray& path, TRemoval& removal) {
    const QByteArray name = NameOf(path);
    if (name.isEmpty() || name == "." || name == "..") return false;
    const int folder = ::open(ParentOf(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        if (removal.FirstError == 0) removal.FirstError = errno;
        return false;
    }
    const bool gone = RemoveTreeAt(folder, name, path, removal);
    ::close(folder);
    return gone;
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

// What is left below a path: its files, links and empty folders (the path
// itself when it is one of them).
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

// The mode a file's copy keeps: the source's, as mv and cp -p keep it; the
// set-user and set-group bits only where the copy has the source's owner
// and group.
mode_t KeptMode(const struct stat& source, int copy) {
    mode_t mode = source.st_mode & 07777;
    struct stat made;
    if (::fstat(copy, &made) != 0) return mode & ~mode_t(S_ISUID | S_ISGID);
    if (made.st_uid != source.st_uid) mode &= ~mode_t(S_ISUID);
    if (made.st_gid != source.st_gid) mode &= ~mode_t(S_ISGID);
    return mode;
}

// Gives an entry a copy made (name in the open folder, or the open entry
// itself when empty) the owner and group of its source where the disk and
// the user's rights allow, as cp -a does: both, else the group alone; a
// refusal is passed over, as for modes. Before the mode: a change of owner
// takes the set-user and set-group bits away.
void KeepOwner(int folder, const QByteArray& name, const struct stat& source) {
    const int flags = name.isEmpty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::fchownat(folder, name.constData(), source.st_uid, source.st_gid, flags) != 0)
        ::fchownat(folder, name.constData(), uid_t(-1), source.st_gid, flags);
}

// Copies a file, link or folder tree by the bytes of its names, remembering
// each source entry as it was copied, so that a move takes away only what
// its copy holds, and each entry it made, so that a copy that fails takes
// away only what it made.
class TTreeCopy {
public:
    TTreeCopy(const QByteArray& from, const QByteArray& to, bool durable, TZarnelTransferProgress* progress)
        : FFrom(from), FTo(to), FDurable(durable), FProgress(progress) {}

    // One copied source entry, as it was when it was copied; folders follow
    // their contents.
    struct TCopied {
        QByteArray Path;
        struct stat Status;
    };
    std::vector<TCopied> Copied;
    // Source files left out because they changed while they were read.
    QStringList Changing;

    // Copies from, the entry of that name in the open folder fromFolder, to
    // the new name to, made exclusively in the open folder toFolder: the
    // trees are walked through open folders, and every source entry is
    // opened once, without waiting and without following a link, and
    // copied as what the open shows. The folders it makes stay private to
    // this user until Finish. False when any part fails or the transfer is
    // cancelled (FailureReason says which and why), with whatever was made
    // left for TakeAwayWhatWasMade.
    bool Copy(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to) {
        if (Cancelled()) return false;
        const QByteArray name = NameOf(from);
        struct stat st;
        // Taken away meanwhile: nothing of it is to be moved.
        if (::fstatat(fromFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || Fail(from, true);
        Step(ztsOpening, from);
        if (S_ISLNK(st.st_mode)) return CopyLink(fromFolder, from, st, toFolder, to);
        // A pipe or a device is not even opened.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Refuse(from, SpecialFileReason());
        const int in = OpenForReadingAt(fromFolder, name, false, st);
        if (in < 0) {
            // Another entry put in its place meanwhile: a link is copied as
            // a link, a special file refused, one that keeps changing told.
            const int error = errno;
            if (error == 0) return Refuse(from, SpecialFileReason());
            if (error == ELOOP && ::fstatat(fromFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return CopyLink(fromFolder, from, st, toFolder, to);
            if (error == ELOOP) return Refuse(from, ChangedReason());
            errno = error;
            return error == ENOENT || Fail(from, true);
        }
        if (S_ISREG(st.st_mode)) return CopyFile(in, st, from, toFolder, to);
        const bool copied = CopyFolder(in, st, from, toFolder, to);
        ::close(in);
        return copied;
    }

    // Gives every folder the copy made its source's mode and times, once
    // nothing more is made in it (as cp -p does: a folder without the
    // owner's write right takes no entries, nor gives any back), and, for a
    // move, flushes it. False when a folder is no longer the one made, or
    // takes no times or flush.
    bool Finish() {
        for (const TFolder& folder : FFolders) {
            TMade& made = FMade[folder.Made];
            const int fd = OpenMadeFolder(made, &FReplaced);
            if (fd < 0) return Fail(made.Path, false);
            // A disk that keeps no owners or modes (FAT) still takes the
            // folder, as it takes a file.
            KeepOwner(fd, QByteArray(), folder.Source);
            if (::fchmod(fd, KeptMode(folder.Source, fd)) == 0) made.Moded = true;
            bool ok =
                ::futimens(fd, TEntryTimes(folder.Source).Times) == 0 && (!FDurable || Flush(made.Path, fd));
            if (!ok) Fail(made.Path, false);
            RetakeChangeTime(fd, QByteArray(), made.Identity);
            if (::close(fd) != 0 && ok) ok = Fail(made.Path, false);
            if (!ok) return false;
        }
        return true;
    }

    // Takes away what the copy made, the newest first: each entry only while
    // it is still the one made, a folder only when that leaves it empty.
    // What stays of the copy's place is told: the entries that others put
    // there meanwhile in left, those the copy made and could not take away
    // in stuck, with the first reason in stuckReason.
    void TakeAwayWhatWasMade(QStringList& left, QStringList& stuck, QString& stuckReason) {
        const bool madeTop = !FMade.empty() && FMade.front().Path == FTo;
        // A folder given its mode takes the owner's rights again, so that
        // what was made in it can go.
        for (TMade& made : FMade) {
            if (!made.Moded) continue;
            const int fd = OpenMadeFolder(made);
            if (fd >= 0 && ::fchmod(fd, S_IRWXU) == 0) RetakeChangeTime(fd, QByteArray(), made.Identity);
            if (fd >= 0) ::close(fd);
        }
        QHash<QByteArray, size_t> folders;
        for (size_t i = 0; i < FMade.size(); ++i)
            if (FMade[i].Identity.Type == S_IFDIR) folders.insert(FMade[i].Path, i);
        QSet<QString> own;
        for (size_t i = FMade.size(); i-- > 0;) {
            const TMade& made = FMade[i];
            if (RemoveIfStill(made.Path, made.Identity)) {
                // The folder it was in changed by our own hand.
                const auto parent = folders.constFind(ParentOf(made.Path));
                if (parent != folders.constEnd()) Retake(*parent);
                continue;
            }
            // Another entry in its place, gone, or a folder that holds what stays.
            if (errno == ESTALE || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) continue;
            if (stuckReason.isEmpty()) stuckReason = FileErrorReason(errno);
            own.insert(DecodeFileName(made.Path));
        }
        FMade.clear();
        FFolders.clear();
        if (!madeTop) return;
        QStringList remaining;
        CollectLeft(FTo, remaining);
        for (const QString& path : remaining)
            (own.contains(path) ? stuck : left).append(path);
    }

    // Which entry failed and why, for a message; an entry inside the copied
    // folder is named from that folder on ("folder/sub/b.jpg").
    QString FailureReason() const {
        if (FCancelled) return TransferCancelledReason();
        QString what;
        for (const QByteArray& root : {FFrom, FTo})
            if (FFailed.startsWith(root + '/'))
                what = QStringLiteral("\"%1\": ")
                           .arg(DisplayFileName(DecodeFileName(FFailed.mid(root.lastIndexOf('/') + 1))));
        if (!FRefusal.isEmpty()) return what + FRefusal;
        if (FReplaced) return what + QStringLiteral("another program put an entry of its own in its place");
        if (FReading) return what + QStringLiteral("it cannot be read: ") + FileErrorReason(FError);
        return what + FileErrorReason(FError);
    }

    static QString SpecialFileReason() {
        return QStringLiteral("a special file (a pipe, socket or device) is not copied");
    }
    static QString ChangedReason() { return QStringLiteral("it changed while it was copied"); }

private:
    // An entry the copy made, by its place and identity; Moded once a folder
    // has its source's mode.
    struct TMade {
        QByteArray Path;
        TEntryIdentity Identity;
        bool Moded = false;
    };
    // Opens a folder the copy made while it is still that folder (by its
    // path, or by its name in the open folder it was made in): its
    // descriptor, or -1, with replaced set when another entry stands there.
    static int OpenMadeFolder(const TMade& made, bool* replaced = nullptr, int folder = AT_FDCWD,
                              const QByteArray& name = QByteArray()) {
        const int fd = ::openat(folder, (name.isEmpty() ? made.Path : name).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return -1;
        TEntryIdentity now;
        if (ReadEntryIdentity(fd, QByteArray(), now) && SameEntry(made.Identity, now)) return fd;
        ::close(fd);
        if (replaced) *replaced = true;
        return -1;
    }
    // A folder the copy made (its index in FMade) and its source.
    struct TFolder {
        size_t Made;
        struct stat Source;
    };

    // Remembers an entry just made; its index in FMade (FMade.size() when
    // it cannot be looked at).
    size_t Remember(int folder, const QByteArray& name, const QByteArray& path) {
        TEntryIdentity identity;
        if (!ReadEntryIdentity(folder, name, identity)) return FMade.size();
        FMade.push_back(TMade{path, identity});
        return FMade.size() - 1;
    }

    // After a change of our own to a made entry.
    void Retake(size_t made) {
        if (made < FMade.size()) RetakeChangeTime(AT_FDCWD, FMade[made].Path, FMade[made].Identity);
    }

    bool Cancelled() {
        if (FProgress && FProgress->Cancelled) FCancelled = true;
        return FCancelled;
    }

    bool Fail(const QByteArray& path, bool reading) {
        FError = errno;
        FFailed = path;
        FReading = reading;
        return false;
    }

    // A source entry that is not copied, and why.
    bool Refuse(const QByteArray& from, const QString& reason) {
        FFailed = from;
        FRefusal = reason;
        return false;
    }

    // A new link with the text and times of the link from.
    bool CopyLink(int fromFolder, const QByteArray& from, const struct stat& st, int toFolder,
                  const QByteArray& to) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlinkat(fromFolder, NameOf(from).constData(), buffer, sizeof buffer);
        // No link any more: another entry put in its place.
        if (n < 0 && errno == EINVAL) return Refuse(from, ChangedReason());
        if (n < 0) return errno == ENOENT || Fail(from, true);
        if (n == 0 || n >= ssize_t(sizeof buffer)) {
            errno = ENAMETOOLONG;
            return Fail(from, true);
        }
        const QByteArray name = NameOf(to);
        if (::symlinkat(QByteArray(buffer, int(n)).constData(), toFolder, name.constData()) != 0)
            return Fail(to, false);
        const size_t made = Remember(toFolder, name, to);
        KeepOwner(toFolder, name, st);
        if (::utimensat(toFolder, name.constData(), TEntryTimes(st).Times, AT_SYMLINK_NOFOLLOW) != 0)
            return Fail(to, false);
        Retake(made);
        Copied.push_back(TCopied{from, st});
        if (FProgress) ++FProgress->FilesDone;
        return true;
    }

    // A new folder with copies of what the open folder in holds; its mode
    // and times come with Finish.
    bool CopyFolder(int in, const struct stat& st, const QByteArray& from, int toFolder,
                    const QByteArray& to) {
        const QByteArray name = NameOf(to);
        if (::mkdirat(toFolder, name.constData(), S_IRWXU) != 0) return Fail(to, false);
        const size_t made = Remember(toFolder, name, to);
        // The folder made, never one put in its place.
        const int out = made < FMade.size() ? OpenMadeFolder(FMade[made], &FReplaced, toFolder, name) : -1;
        if (out < 0) return Fail(to, false);
        std::vector<QByteArray> names;
        bool copied = FolderNamesAt(in, names) || Fail(from, true);
        for (size_t i = 0; copied && i < names.size(); ++i) {
            copied = Copy(in, Join(from, names[i]), out, Join(to, names[i]));
            RetakeChangeTime(out, QByteArray(), FMade[made].Identity);
        }
        ::close(out);
        if (!copied) return false;
        FFolders.push_back(TFolder{made, st});
        Copied.push_back(TCopied{from, st});
        return true;
    }

    // A new file with the bytes, mode, modification and access times of the
    // open file in (before: its status), which it closes. A source that
    // changes while it is read is left out (its copy taken away again) and
    // told in Changing.
    bool CopyFile(int in, const struct stat& before, const QByteArray& source, int toFolder,
                  const QByteArray& target) {
        if (FProgress) FProgress->SetCurrent(DecodeFileName(source));
        // Private while it is written; its mode comes with its times.
        const QByteArray name = NameOf(target);
        const int out =
            ::openat(toFolder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (out < 0) {
            Fail(target, false);
            ::close(in);
            return false;
        }
        TEntryIdentity identity;
        const bool remembered = ReadEntryIdentity(out, QByteArray(), identity);
        if (remembered) FMade.push_back(TMade{target, identity});
        bool ok = true;
        char buffer[65536];
        while (ok) {
            if (Cancelled()) {
                ok = false;
                break;
            }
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
        // A disk that keeps no owners or modes (FAT) still takes the file,
        // as mv does.
        if (ok && !changed) {
            KeepOwner(out, QByteArray(), before);
            ::fchmod(out, KeptMode(before, out));
        }
        // The times last: every write before it would make the file new again.
        if (ok && !changed && ::futimens(out, TEntryTimes(before).Times) != 0) ok = Fail(target, false);
        if (ok && !changed && FDurable && !Flush(target, out)) ok = Fail(target, false);
        // Its last change is ours.
        if (remembered) RetakeChangeTime(out, QByteArray(), FMade.back().Identity);
        if (::close(out) != 0 && ok && !changed) ok = Fail(target, false);
        if (!ok) return false;
        if (changed) {
            if (remembered) {
                RemoveIfStill(FMade.back().Path, FMade.back().Identity);
                FMade.pop_back();
            }
            Changing.append(DecodeFileName(source));
            return true;
        }
        Copied.push_back(TCopied{source, before});
        if (FProgress) ++FProgress->FilesDone;
        Step(ztsCopied, source);
        return true;
    }

    QByteArray FFrom, FTo;
    bool FDurable;
    TZarnelTransferProgress* FProgress;
    std::vector<TMade> FMade;      // in the order made
    std::vector<TFolder> FFolders; // in the order their contents were complete
    QByteArray FFailed;
    int FError = 0;
    bool FReading = false;
    QString FRefusal;
    bool FReplaced = false;
    bool FCancelled = false;
};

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
    case ENOTDIR:
        return QStringLiteral("a file stands where a folder must be");
    case EIO:
        return QStringLiteral("the disk could not be read or written (input/output error)");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

void SetTransferObserver(const TZarnelTransferObserver* observer) {
    TransferObserver = observer;
}

void SetTrashDiskTop(const QString& folder) {
    TrashDiskTop = folder.isEmpty() ? QByteArray() : EncodeFileName(QDir::cleanPath(folder));
}

void SetTrashDisk(const TZarnelTrashDisk& disk) {
    TrashDisk = disk;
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

// A name held as text stands for the entry only when its bytes give that
// same text back: any other text would be written as the bytes of another
// name (U+FFFD for a byte that is not UTF-8) and act on another entry.
bool NamesItsBytes(const QString& fileName) {
    return DecodeFileName(EncodeFileName(fileName)) == fileName;
}

// Why a trash folder cannot be made or used: a disk that takes no change
// at all says so alone; any other cause names the folder.
QString TrashFolderRefusal(const QByteArray& path, bool making, int error, const QString& cause = QString()) {
    if (error == EROFS || error == ENOSPC || error == EDQUOT) return FileErrorReason(error);
    return QStringLiteral("the trash folder \"%1\" cannot be %2: %3")
        .arg(DisplayFileName(DecodeFileName(path)), making ? QStringLiteral("made") : QStringLiteral("used"),
             cause.isEmpty() ? FileErrorReason(error) : cause);
}

// An open trash: the folder, with its "files" and "info" folders open, and
// the folder that the places in its notes are relative to (none for the home
// trash, whose notes hold full paths). The folders it made are taken away
// again when nothing went in.
class TOpenTrash {
public:
    TOpenTrash() = default;
    TOpenTrash(const TOpenTrash&) = delete;
    TOpenTrash& operator=(const TOpenTrash&) = delete;
    ~TOpenTrash() {
        for (const int fd : {FFolder, Files, Info})
            if (fd >= 0) ::close(fd);
    }

    // Opens the trash folder name in the open folder parent (its path
    // parentPath, empty when name is a full path), making what is missing,
    // private where the disk keeps modes. A trash on a disk that others use
    // (ownOnly) is used only when it and its two folders are real folders,
    // not links, of this user. "files" and "info" must take new entries.
    // Empty, or why the trash cannot be used.
    QString Open(int parent, const QByteArray& parentPath, const QByteArray& name, const QByteArray& base,
                 bool ownOnly) {
        Folder = parentPath.isEmpty() ? name : Join(parentPath, name);
        Base = base;
        QString why;
        FFolder = OpenFolder(parent, name, Folder, ownOnly, false, why);
        if (FFolder >= 0) Files = OpenFolder(FFolder, "files", Folder + "/files", ownOnly, true, why);
        if (Files >= 0) Info = OpenFolder(FFolder, "info", Folder + "/info", ownOnly, true, why);
        return why;
    }

    // After a change of the caller's own in them (an entry made or taken
    // away), the folders that Open made are still the ones it made.
    void RetakeChangeTimes() {
        for (auto& [path, identity] : FMade)
            RetakeChangeTime(AT_FDCWD, path, identity);
    }

    // Takes away the folders that Open made, while each is still empty and
    // the one it made.
    void TakeAwayWhatWasMade() {
        for (; !FMade.empty(); FMade.pop_back()) {
            if (!RemoveIfStill(FMade.back().first, FMade.back().second)) continue;
            Changed();
            RetakeChangeTimes();
        }
    }

    // A change of the trash's own in its folders is done.
    static void Changed() {
        if (TrashDisk.OnChange) TrashDisk.OnChange();
    }

    QByteArray Folder, Base;
    int Files = -1, Info = -1;

private:
    int OpenFolder(int parent, const QByteArray& name, const QByteArray& path, bool ownOnly,
                   bool takesEntries, QString& why) {
        const bool made = ::mkdirat(parent, name.constData(), S_IRWXU) == 0;
        if (!made && errno != EEXIST) {
            why = TrashFolderRefusal(path, true, errno);
            return -1;
        }
        const int fd = ::openat(parent, name.constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC | (ownOnly ? O_NOFOLLOW : 0));
        struct stat st;
        if (fd < 0) {
            const int error = errno;
            const bool there = ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            QString cause;
            if (there && ownOnly && S_ISLNK(st.st_mode))
                cause = QStringLiteral("it is a link");
            else if (there && ownOnly && st.st_uid != ::geteuid())
                cause = QStringLiteral("it belongs to another user");
            why = TrashFolderRefusal(path, false, error, cause);
            return -1;
        }
        if (made) RetakeChangeTimes();
        TEntryIdentity identity;
        if (made && ReadEntryIdentity(fd, QByteArray(), identity)) FMade.emplace_back(path, identity);
        if (made) Changed();
        if (made && TrashDisk.NewFolderMode != 0)
            ChangedMode(fd, path, ::fchmod(fd, mode_t(TrashDisk.NewFolderMode)) == 0);
        if (::fstat(fd, &st) != 0) {
            why = TrashFolderRefusal(path, false, errno);
            ::close(fd);
            return -1;
        }
        // The owner is what makes a trash this user's own; a disk that keeps
        // no owners gives every folder to the one it is mounted for.
        if (ownOnly && st.st_uid != ::geteuid()) {
            ::close(fd);
            why = made ? QStringLiteral("the disk cannot keep a trash folder of this user's own (it keeps "
                                        "no owners)")
                       : TrashFolderRefusal(path, false, EPERM, QStringLiteral("it belongs to another user"));
            return -1;
        }
        // What the trash makes is private where the disk keeps modes; a disk
        // that keeps none (FAT, exFAT) shows every folder open and takes it so.
        if (made && (st.st_mode & 077) != 0)
            ChangedMode(fd, path, TrashDisk.KeepsModes && ::fchmod(fd, S_IRWXU) == 0);
        if (takesEntries && ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            why = TrashFolderRefusal(path, false, errno);
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // A folder made here whose mode changed is still the one made.
    void ChangedMode(int fd, const QByteArray& path, bool changed) {
        if (changed && !FMade.empty() && FMade.back().first == path)
            RetakeChangeTime(fd, QByteArray(), FMade.back().second);
    }

    int FFolder = -1;
    std::vector<std::pair<QByteArray, TEntryIdentity>> FMade;
};

// The note of a trashed entry: its place (percent-encoded bytes, relative to
// the trash's base folder where it has one) and the time it went.
QByteArray TrashInfo(const QByteArray& path, const QByteArray& base) {
    QByteArray place = path;
    if (!base.isEmpty() && base != "/" && path.startsWith(base + '/'))
        place = path.mid(base.size() + 1);
    else if (base == "/")
        place = path.mid(1);
    return "[Trash Info]\nPath=" + place.toPercentEncoding("/") + "\nDeletionDate=" +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
}

// The name the n-th try gives an entry in the trash: its own, then with
// ".2", ".3", ...; shortened so that its note's name fits the disk.
QByteArray TrashName(const QByteArray& name, int attempt) {
    const QByteArray suffix = attempt == 1 ? QByteArray() : '.' + QByteArray::number(attempt);
    const qsizetype room = NAME_MAX - qsizetype(std::strlen(".trashinfo")) - suffix.size();
    QByteArray stem = name;
    if (stem.size() > room) {
        stem.truncate(room);
        // Not in the middle of a character.
        while (!stem.isEmpty() && (uchar(stem.back()) & 0xC0) == 0x80)
            stem.chop(1);
        if (!stem.isEmpty() && uchar(stem.back()) >= 0xC0) stem.chop(1);
    }
    return stem + suffix;
}

// Moves the entry at path (its parent resolved) into an open trash: a note
// is made first, under a name no other note has, then the entry goes in
// under that name, never over another. 0, or why it did not go.
int MoveIntoTrash(const QByteArray& path, TOpenTrash& trash) {
    const QByteArray name = NameOf(path);
    const QByteArray note = TrashInfo(path, trash.Base);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const QByteArray trashName = TrashName(name, attempt);
        const QByteArray noteName = trashName + ".trashinfo";
        const int fd = ::openat(trash.Info, noteName.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return errno;
        }
        TOpenTrash::Changed();
        // The note this move made goes again when the entry does not go.
        auto takeBackNote = [&](const TEntryIdentity& made) {
            RemoveIfStill(noteName, made, trash.Info);
            TOpenTrash::Changed();
            trash.RetakeChangeTimes();
        };
        bool written = ::write(fd, note.constData(), size_t(note.size())) == note.size();
        int error = written ? 0 : (errno != 0 ? errno : EIO);
        TEntryIdentity made;
        ReadEntryIdentity(fd, QByteArray(), made);
        if (::close(fd) != 0 && written) {
            written = false;
            error = errno;
        }
        if (!written) {
            takeBackNote(made);
            return error;
        }
        if (RenameNoReplace(path, trashName, trash.Files) == 0) return 0;
        error = errno;
        takeBackNote(made);
        if (error == EEXIST || error == ENOTEMPTY) continue; // a trashed entry without a note has the name
        return error;
    }
    return EEXIST;
}

// Moves the entry at path into the trash of its disk, whose top folder is
// top: its ".Trash/$uid" when the administrator made ".Trash" (a sticky
// folder, not a link) and that trash is this user's own, else
// ".Trash-$uid". Empty, or why it stays.
QString MoveIntoDiskTrash(const QByteArray& path, const QByteArray& top) {
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    const int topFolder = ::open(top.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (topFolder < 0) return FileErrorReason(errno);
    QString why;
    const int shared = ::openat(topFolder, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (shared >= 0 && ::fstat(shared, &st) == 0 && (st.st_mode & S_ISVTX)) {
        TOpenTrash trash;
        if (trash.Open(shared, Join(top, ".Trash"), uid, top, true).isEmpty()) {
            const int error = MoveIntoTrash(path, trash);
            if (error != 0) {
                trash.TakeAwayWhatWasMade();
                why = FileErrorReason(error);
            }
            ::close(shared);
            ::close(topFolder);
            return why;
        }
        // Not this user's own: the trash of its own goes beside it.
        trash.TakeAwayWhatWasMade();
    }
    if (shared >= 0) ::close(shared);
    TOpenTrash trash;
    why = trash.Open(topFolder, top, ".Trash-" + uid, top, true);
    if (why.isEmpty())
        if (const int error = MoveIntoTrash(path, trash)) why = FileErrorReason(error);
    if (!why.isEmpty()) trash.TakeAwayWhatWasMade();
    ::close(topFolder);
    return why;
}

// The top folder of the disk the resolved folder is on.
QByteArray DiskTop(const QByteArray& realParent, dev_t device) {
    QByteArray top = realParent;
    while (top != "/") {
        const QByteArray up = ParentOf(top);
        struct stat st;
        if (::stat(up.constData(), &st) != 0 || st.st_dev != device) break;
        top = up;
    }
    return top;
}

// Moves one entry to the trash: empty, or why it stays.
QString TrashEntry(const QString& fileName) {
    const QByteArray given = EncodeFileName(QDir::cleanPath(fileName));
    const QByteArray name = NameOf(given);
    struct stat entry;
    if (::lstat(given.constData(), &entry) != 0) return FileErrorReason(errno);
    char resolved[PATH_MAX];
    if (!::realpath(ParentOf(given).constData(), resolved)) return FileErrorReason(errno);
    const QByteArray realParent(resolved);
    const QByteArray path = (realParent == "/" ? QByteArray() : realParent) + '/' + name;
    if (!TrashDiskTop.isEmpty() && path.startsWith(TrashDiskTop + '/'))
        return MoveIntoDiskTrash(path, TrashDiskTop);
    // The home trash takes what is on its disk (where it is, a link to a
    // folder followed, or else where it is to be made), and nothing of that
    // disk goes anywhere else: neither what is on the disk of its folder
    // while it leads to another. Everything else goes to the trash of its
    // own disk, so that trashing never copies.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir::isAbsolutePath(dataHome)) return FileErrorReason(ENOENT);
    const QByteArray home = EncodeFileName(QDir::cleanPath(dataHome)) + "/Trash";
    struct stat trashDisk, placeDisk;
    const bool trashThere = ::stat(home.constData(), &trashDisk) == 0;
    QByteArray place = ParentOf(home);
    while (::stat(place.constData(), &placeDisk) != 0 && place != "/")
        place = ParentOf(place);
    if (entry.st_dev == (trashThere ? trashDisk.st_dev : placeDisk.st_dev)) {
        if (!QDir().mkpath(dataHome))
            return TrashFolderRefusal(
                home, true, ::stat(EncodeFileName(dataHome).constData(), &placeDisk) == 0 ? ENOTDIR : EACCES);
        TOpenTrash trash;
        QString why = trash.Open(AT_FDCWD, QByteArray(), home, QByteArray(), false);
        if (why.isEmpty()) {
            const int error = MoveIntoTrash(path, trash);
            // Only a disk mounted a second time on it is another disk after all.
            if (error == 0) return QString();
            if (error != EXDEV) why = FileErrorReason(error);
        }
        if (!why.isEmpty()) {
            trash.TakeAwayWhatWasMade();
            return why;
        }
    } else if (trashThere && entry.st_dev == placeDisk.st_dev) {
        struct stat link;
        const bool isLink = ::lstat(home.constData(), &link) == 0 && S_ISLNK(link.st_mode);
        return TrashFolderRefusal(home, false, EXDEV,
                                  isLink ? QStringLiteral("it is a link to another disk")
                                         : QStringLiteral("it is on another disk"));
    }
    return MoveIntoDiskTrash(path, DiskTop(realParent, entry.st_dev));
}

} // namespace

std::vector<TZarnelTrashed> TrashFiles(const QStringList& fileNames) {
    std::vector<TZarnelTrashed> results;
    for (const QString& fileName : fileNames) {
        TZarnelTrashed& result = results.emplace_back();
        result.FileName = fileName;
        if (fileName.isEmpty() || !QDir::isAbsolutePath(fileName)) continue;
        if (!NamesItsBytes(fileName)) {
            result.Reason = QStringLiteral("its name does not stand for one name on the disk");
            continue;
        }
        if (!ExistsOrIsLink(fileName)) continue;
        result.Reason = TrashEntry(fileName);
        result.Trashed = result.Reason.isEmpty();
    }
    return results;
}

QStringList MoveFilesToTrash(const QStringList& fileNames) {
    QStringList moved;
    for (const TZarnelTrashed& result : TrashFiles(fileNames))
        if (result.Trashed) moved.append(result.FileName);
    return moved;
}

QStringList DeleteFilesPermanently(const QStringList& fileNames) {
    QStringList gone;
    for (const QString& fileName : fileNames) {
        if (fileName.isEmpty() || !NamesItsBytes(fileName) || !ExistsOrIsLink(fileName)) continue;
        TRemoval removal;
        if (RemoveTree(EncodeFileName(QDir::cleanPath(fileName)), removal)) gone.append(fileName);
    }
    return gone;
}

namespace {

// Copies or moves one source (already checked) to the new name to.
void Transfer(const QByteArray& from, const QByteArray& to, const QByteArray& folder,
              TZarnelDropOperation operation, TZarnelTransfer& result, TZarnelTransferProgress* progress) {
    const bool move = operation == zdoMove;
    if (move && !(TransferObserver && TransferObserver->CopyAlways)) {
        if (RenameNoReplace(from, to) == 0) {
            result.Arrived = true;
            if (progress) ++progress->FilesDone;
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
    TTreeCopy copy(from, to, move, progress);
    // The folders as they were named; below them, nothing is followed.
    const int fromFolder = ::open(ParentOf(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int toFolder = fromFolder < 0 ? -1 : ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool copied = toFolder >= 0 && copy.Copy(fromFolder, from, toFolder, to);
    const int openError = toFolder < 0 ? errno : 0;
    for (const int fd : {fromFolder, toFolder})
        if (fd >= 0) ::close(fd);
    if (openError != 0)
        result.Reason = FileErrorReason(openError);
    else if (!copied)
        result.Reason = copy.FailureReason();
    else if (copy.Copied.empty() || copy.Copied.back().Path != from)
        // The source itself changed while it was read, or went: nothing arrived.
        result.Reason =
            ExistsOrIsLink(from) ? TTreeCopy::ChangedReason() : QStringLiteral("it no longer exists");
    else if (!copy.Finish())
        result.Reason = copy.FailureReason();
    else if (move && !FlushFolder(folder))
        result.Reason = FileErrorReason(errno);
    if (!result.Reason.isEmpty()) {
        // Only what this copy made goes; what others put there stays.
        copy.TakeAwayWhatWasMade(result.Left, result.Stuck, result.StuckReason);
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
    QHash<QByteArray, struct stat> held;
    for (const TTreeCopy::TCopied& entry : copy.Copied)
        held.insert(entry.Path, entry.Status);
    TRemoval removal;
    removal.Keep = [&held](const QByteArray& path, const struct stat& now) {
        const auto entry = held.constFind(path);
        if (entry == held.constEnd()) return true;
        if (!S_ISDIR(now.st_mode)) return !Unchanged(*entry, now);
        return !S_ISDIR(entry->st_mode) || entry->st_dev != now.st_dev || entry->st_ino != now.st_ino;
    };
    RemoveTree(from, removal);
    const int removeError = removal.FirstError;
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

QString TransferCancelledReason() {
    return QStringLiteral("it was cancelled");
}

std::vector<TZarnelTransfer> TransferFilesInto(const QStringList& sources, const QString& targetFolder,
                                               TZarnelDropOperation operation,
                                               TZarnelTransferProgress* progress) {
    std::vector<TZarnelTransfer> results;
    results.reserve(size_t(sources.size()));
    const QString folder = QDir::cleanPath(targetFolder);
    for (const QString& source : sources) {
        TZarnelTransfer& result = results.emplace_back();
        result.Source = source;
        if (progress && progress->Cancelled) {
            result.Reason = TransferCancelledReason();
            ++progress->SourcesDone;
            continue;
        }
        if (progress) progress->SetCurrent(source);
        result.Reason = TransferRefusal(source, targetFolder);
        if (result.Reason.isEmpty()) {
            const QString from = QDir::cleanPath(source);
            const QString to = (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) +
                               from.mid(from.lastIndexOf(QLatin1Char('/')) + 1);
            Transfer(EncodeFileName(from), EncodeFileName(to), EncodeFileName(folder), operation, result,
                     progress);
        }
        if (progress) ++progress->SourcesDone;
    }
    return results;
}

QString TZarnelTransferProgress::Current() const {
    const std::lock_guard<std::mutex> lock(FLock);
    return FCurrent;
}

void TZarnelTransferProgress::SetCurrent(const QString& path) {
    const std::lock_guard<std::mutex> lock(FLock);
    FCurrent = path;
}

TZarnelBackgroundTransfer::TZarnelBackgroundTransfer(const QStringList& sources, const QString& targetFolder,
                                                     TZarnelDropOperation operation)
    : FSources(sources), FTargetFolder(targetFolder), FOperation(operation) {
    FThread = std::thread([this] {
        std::vector<TZarnelTransfer> results =
            TransferFilesInto(FSources, FTargetFolder, FOperation, &FProgress);
        const std::lock_guard<std::mutex> lock(FLock);
        FResults = std::move(results);
        FFinished = true;
        FEnded.notify_all();
    });
}

TZarnelBackgroundTransfer::~TZarnelBackgroundTransfer() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

bool TZarnelBackgroundTransfer::WaitFor(int milliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    if (milliseconds < 0)
        FEnded.wait(lock, [this] { return FFinished; });
    else
        FEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FFinished; });
    return FFinished;
}

bool TZarnelBackgroundTransfer::Finished() const {
    const std::lock_guard<std::mutex> lock(FLock);
    return FFinished;
}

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
