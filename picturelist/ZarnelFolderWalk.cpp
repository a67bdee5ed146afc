#include "picturelist/ZarnelFolderWalk.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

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

bool FolderNamesAt(int folder, std::vector<QByteArray>& names) {
    // Read through the folder's own descriptor: no other is opened for it.
    if (::lseek(folder, 0, SEEK_SET) < 0) return false;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t n = ::getdents64(folder, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
            at += entry->d_reclen;
        }
    }
    std::sort(names.begin(), names.end());
    return true;
}

bool IsEntry(int fd, const TEntryIdentity& identity) {
    TEntryIdentity now;
    return ReadEntryIdentity(fd, QByteArray(), now) && SameEntry(identity, now);
}

bool RemoveTree(int base, const QByteArray& basePath, const QByteArray& name, TRemoval& removal) {
    TFolderChain chain(base, basePath, false);
    std::deque<TWalkFrame> frames;
    TCurrentEntry current(removal.Progress);
    const auto note = [&](int error) {
        if (removal.FirstError == 0 && error != ENOENT && error != ENOTEMPTY && error != EEXIST &&
            error != ESTALE)
            removal.FirstError = error;
    };
    const auto removed = [&](bool gone, const QByteArray& entry) {
        if (!gone) {
            // A folder where the walk had looked at a file, or had emptied a
            // folder: another's, which stays.
            if (errno == EISDIR)
                removal.FolderPutInPlace = true;
            else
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
        const int fd = chain.OpenAt(entry);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT) return true;
            // A file, a link or a special file goes itself; a folder that
            // cannot be opened, only when it is empty, else the reason it
            // could not be opened (no right to, too many files open) stays.
            if (error == ENOTDIR || error == ELOOP) return removeEntry(entry, folderTag, 0);
            // Not opened at all (the limit of open files): looked at first.
            struct stat st;
            if (::fstatat(chain.Top(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(st.st_mode))
                return removeEntry(entry, folderTag, 0);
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
        const bool keep = removal.KeepFolder && removal.KeepFolder(frame.Tag);
        if (!chain.Pop()) {
            note(ESTALE);
            if (removal.FirstError == 0) removal.FirstError = ESTALE;
            break;
        }
        frames.pop_back();
        const int folderTag = frames.empty() ? -1 : frames.back().Tag;
        bool folderGone;
        if (keep)
            folderGone = false;
        else if (RemoveIfStill(entry, opened, chain.Top()))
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
    TFolderChain chain(base, basePath, false);
    std::deque<TWalkFrame> frames;
    const auto visit = [&](const QByteArray& entry, int folderTag) {
        const int tag = tagOf ? tagOf(folderTag, entry) : -1;
        const int fd = chain.OpenAt(entry);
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

int OpenEntryFolder(const QByteArray& given, const TZarnelListedEntry& listed) {
    if (listed.Folder) return listed.Folder->Open();
    return OpenFolderAsNamed(ParentOf(given));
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

using namespace ZarnelWalk;

namespace {

// Opens an absolute path without following any link on the way, also not
// one put in the place of a folder of it: openat2's own resolution where
// the system has it, else element by element.
int OpenWithoutLinks(const QByteArray& path) {
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return int(fd);
    const QList<QByteArray> names = path.split('/');
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; i < names.size() && folder >= 0; ++i) {
        if (names[i].isEmpty() && i + 1 < names.size()) continue;
        // Each folder on the way only passed through; the last one read.
        const int flags = i + 1 < names.size() ? O_PATH : O_RDONLY;
        const int next = ::openat(folder, names[i].isEmpty() ? "." : names[i].constData(),
                                  flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(folder);
        folder = next;
        errno = error;
    }
    return folder;
}

} // namespace

int OpenFolderAsNamed(const QByteArray& path) {
    if (!path.startsWith('/')) {
        errno = ENOENT;
        return -1;
    }
    // A path without any link opens at once.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long direct = ::syscall(SYS_openat2, AT_FDCWD, path.constData(), &how, sizeof how);
    if (direct >= 0 || (errno != ELOOP && errno != ENOSYS && errno != EPERM)) return int(direct);
    // Else element by element, each link looked at before it is followed.
    struct TStep {
        QByteArray Name;
        bool EndOfLink; // the elements of a link of another user end here
    };
    std::deque<TStep> steps;
    for (const QByteArray& name : path.split('/'))
        if (!name.isEmpty()) steps.push_back({name, false});
    std::vector<uid_t> linkOwners; // of the links of others being followed, the innermost last
    const uid_t me = ::geteuid();
    int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    const auto fail = [&](int error) {
        if (folder >= 0) ::close(folder);
        errno = error;
        return -1;
    };
    while (folder >= 0 && !steps.empty()) {
        const TStep step = steps.front();
        steps.pop_front();
        if (step.EndOfLink) {
            linkOwners.pop_back();
            continue;
        }
        if (step.Name == ".") continue;
        const int next = ::openat(folder, step.Name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next < 0) return fail(errno);
        if (::fstat(next, &st) != 0) {
            const int error = errno;
            ::close(next);
            return fail(error);
        }
        if (S_ISLNK(st.st_mode)) {
            char text[PATH_MAX];
            const ssize_t n = ++links > 40 ? -1 : ::readlinkat(next, "", text, sizeof text);
            const int error = links > 40 ? ELOOP : errno;
            ::close(next);
            if (n <= 0 || n >= ssize_t(sizeof text)) return fail(n < 0 ? error : ENAMETOOLONG);
            const QByteArray target(text, int(n));
            const bool another = st.st_uid != me && st.st_uid != 0;
            if (another) {
                linkOwners.push_back(st.st_uid);
                steps.push_front({QByteArray(), true});
            }
            const QList<QByteArray> names = target.split('/');
            for (auto name = names.rbegin(); name != names.rend(); ++name)
                if (!name->isEmpty()) steps.push_front({*name, false});
            if (target.startsWith('/')) {
                ::close(folder);
                folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            ::close(next);
            return fail(ENOTDIR);
        }
        // Where another user's link leads: their folders only, or root's
        // (the system's) when this user is not root.
        if (!linkOwners.empty() && st.st_uid != linkOwners.back() && (st.st_uid != 0 || me == 0)) {
            ::close(next);
            return fail(ENOLINK);
        }
        ::close(folder);
        folder = next;
    }
    if (folder < 0) return -1;
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(folder);
    errno = error;
    return fd;
}

std::shared_ptr<const TZarnelListedFolder> TZarnelListedFolder::Hold(int fd) {
    std::shared_ptr<TZarnelListedFolder> folder(new TZarnelListedFolder);
    struct stat st;
    if (::fstat(fd, &st) == 0) folder->FDevice = uint64_t(st.st_dev);
    folder->FPath = FolderPathOf(fd);
    folder->FFd = fd;
    return folder;
}

std::shared_ptr<const TZarnelListedFolder> TZarnelListedFolder::Remember(int fd) {
    const QByteArray path = FolderPathOf(fd);
    if (path.isEmpty()) {
        const int held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        return held < 0 ? nullptr : Hold(held);
    }
    std::shared_ptr<TZarnelListedFolder> folder(new TZarnelListedFolder);
    struct stat st;
    if (::fstat(fd, &st) == 0) folder->FDevice = uint64_t(st.st_dev);
    folder->FPath = path;
    return folder;
}

TZarnelListedFolder::~TZarnelListedFolder() {
    if (FFd >= 0) ::close(FFd);
}

int TZarnelListedFolder::Open() const {
    // A description of its own: a read of its entries keeps its own place.
    if (FFd >= 0) return ::openat(FFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = OpenWithoutLinks(FPath);
    if (fd < 0) {
        // A link, or a file, where a folder of the path was.
        if (errno == ELOOP || errno == ENOTDIR) errno = ESTALE;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_dev) != FDevice) {
        ::close(fd);
        errno = ESTALE;
        return -1;
    }
    return fd;
}

QString NoLongerListedReason() {
    return QStringLiteral("its folder is no longer the one it was listed in: another took its place");
}

int OpenListedFolderEntry(const QByteArray& path, const TZarnelListedEntry& listed) {
    const QByteArray name = NameOf(path);
    if (name.isEmpty()) return OpenFolderAsNamed(path);
    const TClosing folder{OpenEntryFolder(path, listed)};
    if (folder.Fd < 0) return -1;
    const int fd = OpenFolderAt(folder.Fd, name);
    // A link, or a file, in the place of the folder listed.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) errno = ESTALE;
    return fd;
}

QString FolderEntryRefusal(int error) {
    return error == ESTALE ? QStringLiteral("it is no longer the folder listed: another entry took its place")
                           : FileErrorReason(error);
}
