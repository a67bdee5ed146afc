#include "picturelist/ZarnelFolderWalk.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <dirent.h>

namespace ZarnelWalk {

const TZarnelTransferObserver* TransferObserver = nullptr;
QByteArray TrashDiskTop;
TZarnelTrashDisk TrashDisk;

bool Observed() {
    return TransferObserver && TransferObserver->OnStep;
}

void Step(TZarnelTransferStep step, const QByteArray& path) {
    if (Observed()) TransferObserver->OnStep(step, DecodeFileName(path));
}

bool ExistsOrIsLink(const QString& path) {
    return EntryExists(path);
}

int RenameNoReplace(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to) {
    if (!TrashDisk.NoReplaceRenames)
        errno = EINVAL;
    else if (::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st;
    if (::fstatat(fromFolder, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        if (TrashDisk.NoReplaceRenames &&
            ::linkat(fromFolder, from.constData(), toFolder, to.constData(), 0) == 0) {
            if (::unlinkat(fromFolder, from.constData(), 0) == 0) return 0;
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
    return ::renameat(fromFolder, from.constData(), toFolder, to.constData());
}

QByteArray Join(const QByteArray& folder, const QByteArray& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

int OpenFolderAt(int folder, const QByteArray& name) {
    return ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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

// Whether the open folder fd is the one told by identity.
bool IsEntry(int fd, const TEntryIdentity& identity) {
    TEntryIdentity now;
    return ReadEntryIdentity(fd, QByteArray(), now) && SameEntry(identity, now);
}

bool RemoveTree(int base, const QByteArray& basePath, const QByteArray& name, TRemoval& removal) {
    const int start = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (start < 0) {
        if (removal.FirstError == 0) removal.FirstError = errno;
        return false;
    }
    TFolderChain chain(start, basePath);
    std::deque<TWalkFrame> frames;
    TCurrentEntry current(removal.Progress);
    const auto note = [&](int error) {
        if (removal.FirstError == 0 && error != ENOENT && error != ENOTEMPTY && error != EEXIST &&
            error != ESTALE)
            removal.FirstError = error;
    };
    const auto removed = [&](bool gone, const QByteArray& entry) {
        if (!gone) {
            note(errno);
            return errno == ENOENT;
        }
        if (Observed()) Step(ztsRemoved, chain.PathOf(entry));
        chain.Retake();
        if (removal.Progress) {
            ++removal.Progress->FilesDone;
            current.Show([&] { return chain.PathOf(entry); });
        }
        return true;
    };
    // Whatever stands there now, not a folder of the walk: it goes itself,
    // unless it is kept.
    const auto removeEntry = [&](const QByteArray& entry, int folderTag, int flags) {
        struct stat now;
        int tag = -1;
        if (removal.Keep && ::fstatat(chain.Top(), entry.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
            return removed(false, entry);
        if (removal.Keep && removal.Keep(folderTag, entry, now, tag)) return false;
        return removed(::unlinkat(chain.Top(), entry.constData(), flags) == 0, entry);
    };
    // Takes the entry of the folder the walk is in away, or enters it when
    // it is a folder: whether it is gone, and whether it was entered.
    bool entered = false;
    const auto visit = [&](const QByteArray& entry, int folderTag) {
        entered = false;
        if (Observed()) Step(ztsOpening, chain.PathOf(entry));
        const int fd = OpenFolderAt(chain.Top(), entry);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT) return true;
            // A file, a link or a special file goes itself; a folder that
            // cannot be opened, only when it is empty, else the reason it
            // could not be opened (no right to, too many files open) stays.
            if (error == ENOTDIR || error == ELOOP) return removeEntry(entry, folderTag, 0);
            const bool gone = removeEntry(entry, folderTag, AT_REMOVEDIR);
            if (!gone) note(error);
            return gone;
        }
        TWalkFrame frame;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !ReadEntryIdentity(fd, QByteArray(), frame.Identity)) {
            note(errno);
            ::close(fd);
            return false;
        }
        if (removal.Keep && removal.Keep(folderTag, entry, st, frame.Tag)) {
            ::close(fd);
            return false;
        }
        if (!FolderNamesAt(fd, frame.Names)) note(errno);
        frames.push_back(std::move(frame));
        chain.Push(fd, entry, &frames.back().Identity, frames.back().Tag);
        entered = true;
        return false;
    };
    bool gone = visit(name, -1);
    while (!frames.empty()) {
        // A cancel stops it after the entry in hand, also while it climbs
        // out of a deep chain of emptied folders.
        if (removal.Progress && removal.Progress->Cancelled) {
            removal.Cancelled = true;
            break;
        }
        TWalkFrame& frame = frames.back();
        if (frame.Next < frame.Names.size()) {
            visit(frame.Names[frame.Next++], frame.Tag);
            continue;
        }
        // The folder emptied as far as it goes; it goes when no other was
        // put in its place meanwhile. What was put there goes itself,
        // unless it is kept or a folder.
        const QByteArray entry = NameOf(chain.Path());
        const TEntryIdentity opened = frame.Identity;
        if (!chain.Pop()) {
            note(ESTALE);
            if (removal.FirstError == 0) removal.FirstError = ESTALE;
            break;
        }
        frames.pop_back();
        const int folderTag = frames.empty() ? -1 : frames.back().Tag;
        bool folderGone;
        if (RemoveIfStill(entry, opened, chain.Top()))
            folderGone = removed(true, entry);
        else if (errno == ESTALE)
            folderGone = removeEntry(entry, folderTag, 0);
        else
            folderGone = removed(false, entry);
        if (frames.empty()) gone = folderGone;
    }
    return gone && frames.empty();
}

// What is left of the entry name of the open folder base (at basePath): its
// files, links, special files and empty folders, or the entry itself when
// it is one of them, each handed to take with its path and its tag (tagOf
// gives the tag of an entry of a folder by that folder's tag; -1 for the
// base). Walked through open folders, never following a link.
void CollectLeft(int base, const QByteArray& basePath, const QByteArray& name,
                 const std::function<int(int folder, const QByteArray& name)>& tagOf,
                 const std::function<void(const QByteArray& path, int tag)>& take) {
    const int start = ::fcntl(base, F_DUPFD_CLOEXEC, 0);
    if (start < 0) return;
    TFolderChain chain(start, basePath);
    std::deque<TWalkFrame> frames;
    const auto visit = [&](const QByteArray& entry, int folderTag) {
        const int tag = tagOf ? tagOf(folderTag, entry) : -1;
        const int fd = OpenFolderAt(chain.Top(), entry);
        if (fd < 0) {
            if (errno != ENOENT) take(chain.PathOf(entry), tag);
            return;
        }
        TWalkFrame frame;
        frame.Tag = tag;
        if (!ReadEntryIdentity(fd, QByteArray(), frame.Identity) || !FolderNamesAt(fd, frame.Names) ||
            frame.Names.empty()) {
            ::close(fd);
            take(chain.PathOf(entry), tag);
            return;
        }
        frames.push_back(std::move(frame));
        chain.Push(fd, entry, &frames.back().Identity, tag);
    };
    visit(name, -1);
    while (!frames.empty()) {
        TWalkFrame& frame = frames.back();
        if (frame.Next < frame.Names.size()) {
            visit(frame.Names[frame.Next++], frame.Tag);
            continue;
        }
        if (!chain.Pop()) return;
        frames.pop_back();
    }
}

void Note(QStringList& list, qsizetype& count, const QByteArray& path) {
    if (list.size() < ZarnelListedAtMost) list.append(DecodeFileName(path));
    ++count;
}

bool NamesItsBytes(const QString& fileName) {
    return DecodeFileName(EncodeFileName(fileName)) == fileName;
}

bool IsListed(const struct stat& entry, const TZarnelListedEntry& listed) {
    return (listed.Device == 0 && listed.Inode == 0) ||
           (uint64_t(entry.st_dev) == listed.Device && uint64_t(entry.st_ino) == listed.Inode);
}

QByteArray FolderPathOf(int folder) {
    char buffer[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder);
    const ssize_t n = ::readlink(self.constData(), buffer, sizeof buffer);
    if (n <= 0 || n >= ssize_t(sizeof buffer) || buffer[0] != '/') return QByteArray();
    const QByteArray path(buffer, int(n));
    return path.endsWith(" (deleted)") ? QByteArray() : path;
}

} // namespace ZarnelWalk
