#include "picturelist/ZarnelFileOperations.h"

#include "platform/FileNames.h"
#include "platform/Streams.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const TZarnelTransferObserver* TransferObserver = nullptr;
// The folder that stands for the top of a disk in tests; empty: none.
QByteArray TrashDiskTop;
// The disk that the trash works on in tests.
TZarnelTrashDisk TrashDisk;

// Whether a test watches the steps: only then are their paths put together.
bool Observed() {
    return TransferObserver && TransferObserver->OnStep;
}

void Step(TZarnelTransferStep step, const QByteArray& path) {
    if (Observed()) TransferObserver->OnStep(step, DecodeFileName(path));
}

bool ExistsOrIsLink(const QString& path) {
    return EntryExists(path);
}

// Closes a descriptor when it goes.
struct TClosing {
    int Fd;
    ~TClosing() {
        if (Fd >= 0) ::close(Fd);
    }
};

// renameat2 that fails with EEXIST instead of replacing, from the entry from
// of the open folder fromFolder to the name to in the open folder toFolder.
// File systems without the no-replace flag get a hard link and an unlink
// for files, which cannot replace either; a folder there, and a file on a
// disk without hard links (FAT behind a FUSE driver), is refused when the
// name is taken at the moment of the check.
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

// Opens the folder name of the open folder folder as a walk does: never
// through a link, and never waiting.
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

// The folders a walk is in, from the one it began in (the base) down to
// the one it is in now, each told by its identity. However deep the walk
// goes, only the base and the deepest HeldAtMost of them are open: a walk
// that climbs back to a folder above those holds it again through ".." of
// the folder below it, which is still open, and else by its name from the
// base, and in either way only while it is still the folder it was.
class TFolderChain {
public:
    static constexpr size_t HeldAtMost = 24;

    // base: an open folder at path, closed by the chain.
    TFolderChain(int base, const QByteArray& path) : FPath(path) {
        ReadEntryIdentity(base, QByteArray(), FBaseIdentity);
        FFrames.push_back(TFrame{base, QByteArray(), path.size(), -1, &FBaseIdentity});
    }
    ~TFolderChain() {
        for (const TFrame& frame : FFrames)
            if (frame.Fd >= 0) ::close(frame.Fd);
    }
    TFolderChain(const TFolderChain&) = delete;
    TFolderChain& operator=(const TFolderChain&) = delete;

    // The folder the walk is in: its descriptor, its depth below the base,
    // the walker's tag of it (-1 for the base), its path and its identity.
    int Top() const { return FFrames.back().Fd; }
    size_t Depth() const { return FFrames.size() - 1; }
    int Tag() const { return FFrames.back().Tag; }
    const QByteArray& Path() const { return FPath; }
    QByteArray PathOf(const QByteArray& name) const { return Join(FPath, name); }
    TEntryIdentity& Identity() { return *FFrames.back().Identity; }

    // Enters the open folder fd, the entry name of the folder the walk is
    // in, told by *identity (which the walker keeps in place, and which the
    // chain retakes after the walker's own changes).
    void Push(int fd, const QByteArray& name, TEntryIdentity* identity, int tag = -1) {
        FFrames.push_back(TFrame{fd, name, FPath.size(), tag, identity});
        if (!FPath.endsWith('/')) FPath += '/';
        FPath += name;
        if (FFrames.size() - FFirstHeld > HeldAtMost) {
            ::close(FFrames[FFirstHeld].Fd);
            FFrames[FFirstHeld++].Fd = -1;
        }
    }
    // Leaves the folder the walk is in for the one above it. False (errno
    // ESTALE) when that one cannot be held again as the folder it was; the
    // chain then stays where it is.
    bool Pop() {
        if (FFrames.size() < 2 || !HoldParent()) return false;
        ::close(FFrames.back().Fd);
        FPath.truncate(FFrames.back().PathLength);
        FFrames.pop_back();
        return true;
    }
    // Holds the folder above the one the walk is in, so that the walk can
    // climb there after it has changed the one it is in (its mode).
    bool HoldParent() {
        const size_t parent = FFrames.size() - 2;
        return FFrames[parent].Fd >= 0 || Reopen(parent);
    }
    // Back to the base, every other folder closed.
    void Reset() {
        for (size_t i = 1; i < FFrames.size(); ++i)
            if (FFrames[i].Fd >= 0) ::close(FFrames[i].Fd);
        FFrames.resize(1);
        FPath.truncate(FFrames.front().PathLength);
        FFirstHeld = 1;
    }
    // After a change of the walker's own in the folder it is in.
    void Retake() { RetakeChangeTime(Top(), QByteArray(), Identity()); }

private:
    struct TFrame {
        int Fd; // -1 while it is not held
        QByteArray Name;
        qsizetype PathLength; // of the path of the folder above
        int Tag;
        TEntryIdentity* Identity;
    };

    // Holds frame i again; the one below it is held.
    bool Reopen(size_t i) {
        int fd = ::openat(FFrames[i + 1].Fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && !IsEntry(fd, *FFrames[i].Identity)) {
            ::close(fd);
            fd = -1;
        }
        // The folder below it moved elsewhere: by the names from the base.
        if (fd < 0) {
            fd = ::fcntl(FFrames[0].Fd, F_DUPFD_CLOEXEC, 0);
            for (size_t j = 1; fd >= 0 && j <= i; ++j) {
                const int next = OpenFolderAt(fd, FFrames[j].Name);
                ::close(fd);
                fd = next;
                if (fd >= 0 && !IsEntry(fd, *FFrames[j].Identity)) {
                    ::close(fd);
                    fd = -1;
                }
            }
        }
        if (fd < 0) {
            errno = ESTALE;
            return false;
        }
        FFrames[i].Fd = fd;
        FFirstHeld = i;
        return true;
    }

    std::vector<TFrame> FFrames;
    size_t FFirstHeld = 1; // the frames from here on are held, and the base
    QByteArray FPath;
    TEntryIdentity FBaseIdentity;
};

// Shows the entry in hand in a progress now and then, so that a run of
// many small entries puts no path together for each.
class TCurrentEntry {
public:
    explicit TCurrentEntry(TZarnelTransferProgress* progress) : FProgress(progress) {}
    template <class Path> void Show(Path path) {
        if (!FProgress) return;
        const auto now = std::chrono::steady_clock::now();
        if (FShown && now - FLast < std::chrono::milliseconds(50)) return;
        FShown = true;
        FLast = now;
        FProgress->SetCurrent(DecodeFileName(path()));
    }

private:
    TZarnelTransferProgress* FProgress;
    bool FShown = false;
    std::chrono::steady_clock::time_point FLast;
};

// What a removal through open folders leaves: with Keep, each entry that
// Keep takes (by the walker's tag of its folder, its name and status)
// stays, and so does every folder that holds one; of a folder that goes
// on, Keep gives the tag of its entries' folder. FirstError: the first
// error that kept an entry. With Progress, each entry removed is counted,
// and a cancel stops the removal after the entry in hand.
struct TRemoval {
    std::function<bool(int folder, const QByteArray& name, const struct stat& now, int& tag)> Keep;
    TZarnelTransferProgress* Progress = nullptr;
    int FirstError = 0;
    bool Cancelled = false;
};

// A folder of a walk: the names it held when it was opened, the next of them
// to visit, the caller's tag of it and its identity, by which it is found
// again when it was closed on the way down.
struct TWalkFrame {
    std::vector<QByteArray> Names;
    size_t Next = 0;
    int Tag = -1;
    TEntryIdentity Identity;
};

// Takes away the entry name of the open folder base (at basePath), a folder
// with all it holds, through open folders, with a stack of its own however
// deep the tree: a link met, wherever it was put, is taken away itself and
// never followed. True when it is gone.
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

// Flushes the open file or folder fd at path.
bool Flush(int fd, const std::function<QByteArray()>& path) {
    if (::fsync(fd) != 0) return false;
    if (Observed()) Step(ztsFlushed, path());
    return true;
}

// The mode a file's copy keeps: the source's, as mv and cp -p keep it; as
// cp -a keeps them, neither set-id bit where the copy could not be given
// the source's owner, and the set-group bit only where it has its group.
mode_t KeptMode(const struct stat& source, int copy) {
    const mode_t mode = source.st_mode & 07777;
    struct stat made;
    if (::fstat(copy, &made) != 0 || made.st_uid != source.st_uid) return mode & ~mode_t(S_ISUID | S_ISGID);
    return made.st_gid != source.st_gid ? mode & ~mode_t(S_ISGID) : mode;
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

// Adds a path to a list of what stays, which names at most
// ZarnelListedAtMost of them; count counts them all.
void Note(QStringList& list, qsizetype& count, const QByteArray& path) {
    if (list.size() < ZarnelListedAtMost) list.append(DecodeFileName(path));
    ++count;
}

// Why a special file inside a copied folder is left out.
QString SpecialFileKind(mode_t mode) {
    if (S_ISFIFO(mode)) return QStringLiteral("it is a named pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("it is a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("it is a device");
    return QStringLiteral("it is a special file");
}

// A path for a message: one far too long shows its start and its end.
QString ShownPath(const QString& path) {
    constexpr qsizetype Most = 240;
    return path.size() <= Most ? path : path.left(100) + QStringLiteral("...") + path.right(Most - 103);
}

// Copies a file, link or folder tree by the bytes of its names, walking
// the source and the copy through open folders with a stack of its own,
// however deep. It remembers each entry as a node of the copied tree: the
// source as it was copied, so that a move takes away only what its copy
// holds, and the entry the copy made, so that a copy that fails takes back
// only what it made, through the folders it made, entered by name from
// the target folder it holds and checked to be the ones made.
class TTreeCopy {
public:
    TTreeCopy(const QByteArray& from, const QByteArray& to, bool durable, TZarnelTransferProgress* progress)
        : FFrom(from), FTo(to), FDurable(durable), FProgress(progress), FCurrent(progress) {}

    // Source files left out because they changed while they were read, and
    // how many.
    QStringList Changing;
    qsizetype ChangingCount = 0;
    // Special files inside the folder, left out.
    std::vector<TZarnelTransfer::TSkipped> Skipped;

    // Copies the entry name of the open folder fromFolder to the same name,
    // made exclusively in the open folder toFolder: every source entry is
    // opened once, without waiting and without following a link, and copied
    // as what the open shows. The folders it makes stay private to this
    // user until Finish. False when any part fails or the transfer is
    // cancelled (FailureReason says which and why), with whatever was made
    // left for TakeAwayWhatWasMade.
    bool Copy(int fromFolder, int toFolder, const QByteArray& name) {
        if (Cancelled()) return false;
        const int from = ::fcntl(fromFolder, F_DUPFD_CLOEXEC, 0);
        const int to = ::fcntl(toFolder, F_DUPFD_CLOEXEC, 0);
        if (from < 0 || to < 0) {
            const int error = errno;
            for (const int fd : {from, to})
                if (fd >= 0) ::close(fd);
            errno = error;
            return Fail(FFrom, true);
        }
        FSource = std::make_unique<TFolderChain>(from, ParentOf(FFrom));
        FTarget = std::make_unique<TFolderChain>(to, ParentOf(FTo));
        if (!CopyEntry(-1, name)) return false;
        while (!FFrames.empty()) {
            if (Cancelled()) return false;
            TFrame& frame = FFrames.back();
            if (frame.Next < frame.Names.size()) {
                if (!CopyEntry(frame.Node, frame.Names[frame.Next++])) return false;
                continue;
            }
            // The folder's copy is complete.
            FNodes[size_t(frame.Node)].Copied = true;
            FFolders.push_back(frame.Node);
            if (!FSource->Pop()) return Refuse(FSource->Path(), ChangedReason());
            if (!FTarget->Pop()) {
                FReplaced = true;
                return Fail(FTarget->Path(), false);
            }
            FFrames.pop_back();
        }
        FSource.reset();
        return true;
    }

    // Whether the source itself was copied whole.
    bool Arrived() const { return !FNodes.empty() && FNodes.front().Copied; }

    // Gives every folder the copy made its source's mode and times, once
    // nothing more is made in it (as cp -p does: a folder without the
    // owner's write right takes no entries, nor gives any back), and, for a
    // move, flushes it. False when a folder is no longer the one made, or
    // takes no times or flush.
    bool Finish() {
        for (const int index : FFolders) {
            TNode& node = FNodes[size_t(index)];
            if (!MoveTo(index) || !FTarget->HoldParent()) {
                FReplaced = Replaced(errno);
                return Fail(TargetPathOf(index), false);
            }
            const int fd = FTarget->Top();
            // A disk that keeps no owners or modes (FAT) still takes the
            // folder, as it takes a file.
            KeepOwner(fd, QByteArray(), node.Source);
            if (::fchmod(fd, KeptMode(node.Source, fd)) == 0) node.Moded = true;
            const bool ok = ::futimens(fd, TEntryTimes(node.Source).Times) == 0 &&
                            (!FDurable || Flush(fd, [this] { return FTarget->Path(); }));
            const int error = errno;
            FTarget->Retake();
            errno = error;
            if (!ok) return Fail(FTarget->Path(), false);
        }
        return true;
    }

    // Flushes the target folder, which holds the copy's new name.
    bool FlushTarget() {
        if (!MoveTo(-1)) return false;
        return Flush(FTarget->Top(), [this] { return FTarget->Path(); });
    }

    // Takes away what the copy made, the newest first, each by its name in
    // the folder it was made in, held open or entered by name from the
    // target folder and checked to be the one made: each entry only while
    // it is still the one made, a folder only when that leaves it empty.
    // What stays of the copy's place is told, as found through the folders
    // it made: the entries that others put there meanwhile in left, those
    // the copy made and could not take away in stuck, with the first
    // reason in stuckReason.
    void TakeAwayWhatWasMade(TZarnelTransfer& result) {
        QString& stuckReason = result.StuckReason;
        if (FNodes.empty() || !FTarget) return;
        // A folder given its mode takes the owner's rights again, so that
        // what was made in it can go.
        for (size_t i = 0; i < FNodes.size(); ++i)
            if (FNodes[i].Moded && FNodes[i].IsMade && MoveTo(FNodes[i].Parent)) TakeRights(i);
        for (size_t i = FNodes.size(); i-- > 0;) {
            TNode& node = FNodes[i];
            if (!node.IsMade) continue;
            // A folder on the way that is no longer the one made leads
            // nowhere the copy may go; one that cannot be opened keeps what
            // the copy made in it.
            if (!MoveTo(node.Parent)) {
                if (Replaced(errno) || errno == ENOENT) continue;
                if (stuckReason.isEmpty()) stuckReason = FileErrorReason(errno);
                node.Stuck = true;
                continue;
            }
            const auto checked = [&] {
                if (Observed()) Step(ztsTakingBack, FTarget->PathOf(node.Name));
            };
            if (RemoveIfStill(node.Name, node.Made, FTarget->Top(), checked)) {
                node.IsMade = false;
                FTarget->Retake();
                continue;
            }
            // Another entry in its place, gone, or a folder that holds what stays.
            if (errno == ESTALE || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) continue;
            if (stuckReason.isEmpty()) stuckReason = FileErrorReason(errno);
            node.Stuck = true;
        }
        if (FMadeTop && MoveTo(-1))
            CollectLeft(
                FTarget->Top(), FTarget->Path(), FNodes.front().Name,
                [this](int folder, const QByteArray& name) { return NodeOf(folder, name); },
                [&](const QByteArray& path, int node) {
                    if (node >= 0 && FNodes[size_t(node)].Stuck)
                        Note(result.Stuck, result.StuckCount, path);
                    else
                        Note(result.Left, result.LeftCount, path);
                });
        FTarget.reset();
    }

    // Whether an entry of the source stays when a move takes the source
    // away: unless its copy is complete and it is unchanged since; a folder
    // goes on (its node in node) while it is the folder copied.
    bool KeepInSource(int folder, const QByteArray& name, const struct stat& now, int& node) const {
        const int copied = NodeOf(folder, name);
        if (copied < 0 || !FNodes[size_t(copied)].Copied) return true;
        const struct stat& source = FNodes[size_t(copied)].Source;
        if (!S_ISDIR(now.st_mode)) return !Unchanged(source, now);
        node = copied;
        return !S_ISDIR(source.st_mode) || source.st_dev != now.st_dev || source.st_ino != now.st_ino;
    }

    // What a move leaves in the source, but for the special files it left
    // out, which are told apart.
    void CollectKept(int fromFolder, const QByteArray& name, TZarnelTransfer& result) const {
        CollectLeft(
            fromFolder, ParentOf(FFrom), name,
            [this](int folder, const QByteArray& entry) { return NodeOf(folder, entry); },
            [&](const QByteArray& path, int node) {
                if (node < 0 || !FNodes[size_t(node)].Skipped) Note(result.Kept, result.KeptCount, path);
            });
    }

    // Which entry failed and why, for a message; an entry inside the copied
    // folder is named from that folder on ("folder/sub/b.jpg").
    QString FailureReason() const {
        if (FCancelled) return TransferCancelledReason();
        QString what;
        for (const QByteArray& root : {FFrom, FTo})
            if (FFailed.startsWith(root + '/'))
                what = QStringLiteral("\"%1\": ")
                           .arg(ShownPath(
                               DisplayFileName(DecodeFileName(FFailed.mid(root.lastIndexOf('/') + 1)))));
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
    // An entry of the copied tree: its name (the same in the source and the
    // copy), its source as it was copied, and the entry the copy made.
    struct TNode {
        int Parent = -1; // -1: the source itself
        int Depth = 1;   // 1 for the source itself
        QByteArray Name;
        struct stat Source {};
        TEntryIdentity Made;
        bool IsMade = false;       // the copy made it, and has not taken it away
        bool Copied = false;       // complete, a folder with all it holds
        bool Skipped = false;      // a special file left out
        bool Moded = false;        // a folder given its source's mode
        bool Stuck = false;        // could not be taken away again
        int Unreachable = 0;       // why the folder could not be entered
        std::vector<int> Children; // in name order
    };
    // A folder being copied: its names, the next to copy, its node and the
    // identity of its source.
    struct TFrame {
        std::vector<QByteArray> Names;
        size_t Next = 0;
        int Node;
        TEntryIdentity Source;
    };

    int AddNode(int parent, const QByteArray& name, const struct stat& source) {
        const int index = int(FNodes.size());
        TNode& node = FNodes.emplace_back();
        node.Parent = parent;
        node.Depth = parent < 0 ? 1 : FNodes[size_t(parent)].Depth + 1;
        node.Name = name;
        node.Source = source;
        if (parent >= 0) FNodes[size_t(parent)].Children.push_back(index);
        return index;
    }
    // The node of the entry name of the folder of node folder (-1: of the
    // folder the source is in); -1 when none.
    int NodeOf(int folder, const QByteArray& name) const {
        if (folder < 0) return !FNodes.empty() && FNodes.front().Name == name ? 0 : -1;
        const std::vector<int>& children = FNodes[size_t(folder)].Children;
        const auto found =
            std::lower_bound(children.begin(), children.end(), name, [this](int child, const QByteArray& n) {
                return FNodes[size_t(child)].Name < n;
            });
        return found != children.end() && FNodes[size_t(*found)].Name == name ? *found : -1;
    }
    int DepthOf(int node) const { return node < 0 ? 0 : FNodes[size_t(node)].Depth; }
    QByteArray TargetPathOf(int node) const {
        std::vector<int> names;
        for (; node >= 0; node = FNodes[size_t(node)].Parent)
            names.push_back(node);
        QByteArray path = ParentOf(FTo);
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            path = Join(path, FNodes[size_t(*it)].Name);
        return path;
    }
    // Remembers the entry just made under the node's name in the folder the
    // copy is in; after our own change in that folder.
    void Remember(int node) {
        TNode& made = FNodes[size_t(node)];
        made.IsMade = ReadEntryIdentity(FTarget->Top(), made.Name, made.Made);
        if (made.IsMade && node == 0) FMadeTop = true;
        FTarget->Retake();
    }
    // Opens the folder of the node in the open folder folder while it is
    // still the folder made: its descriptor, or -1 (errno ESTALE when
    // another entry stands there).
    int OpenMadeFolder(int folder, int node) const {
        const int fd = ::openat(folder, FNodes[size_t(node)].Name.constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && !IsEntry(fd, FNodes[size_t(node)].Made)) {
            ::close(fd);
            errno = ESTALE;
            return -1;
        }
        return fd;
    }
    // Whether an error says that another entry stands where the copy made one.
    static bool Replaced(int error) { return error == ESTALE || error == ELOOP || error == ENOTDIR; }
    // Brings the copy's chain of folders to the folder of the node (-1: the
    // target folder): up through the folders it holds, down by the name of
    // each as the folder made. False when one on the way is no longer the
    // one made.
    bool MoveTo(int node) {
        int at = node;
        while (DepthOf(at) > int(FTarget->Depth()))
            at = FNodes[size_t(at)].Parent;
        while (int(FTarget->Depth()) > DepthOf(at))
            if (!FTarget->Pop()) FTarget->Reset();
        while (FTarget->Tag() != at) {
            if (!FTarget->Pop()) {
                FTarget->Reset();
                at = -1;
                break;
            }
            at = FNodes[size_t(at)].Parent;
        }
        std::vector<int> down;
        for (int n = node; n != at; n = FNodes[size_t(n)].Parent) {
            if (FNodes[size_t(n)].Unreachable != 0 || !FNodes[size_t(n)].IsMade) {
                errno = FNodes[size_t(n)].IsMade ? FNodes[size_t(n)].Unreachable : ENOENT;
                return false;
            }
            down.push_back(n);
        }
        for (auto it = down.rbegin(); it != down.rend(); ++it) {
            const int fd = OpenMadeFolder(FTarget->Top(), *it);
            if (fd < 0) {
                FNodes[size_t(*it)].Unreachable = errno != 0 ? errno : ESTALE;
                return false;
            }
            FTarget->Push(fd, FNodes[size_t(*it)].Name, &FNodes[size_t(*it)].Made, *it);
        }
        return true;
    }
    // Gives a folder the copy made, an entry of the folder the chain is in,
    // its owner's rights again, while it is still that folder; also one
    // whose mode lets it be neither read nor entered.
    void TakeRights(size_t node) {
        TNode& made = FNodes[node];
        const int fd =
            ::openat(FTarget->Top(), made.Name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        if (IsEntry(fd, made.Made) && ::chmod(self.constData(), S_IRWXU) == 0)
            RetakeChangeTime(fd, QByteArray(), made.Made);
        ::close(fd);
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

    // A special file: left out inside a folder, refused when it is the
    // source itself.
    bool Special(int parent, const QByteArray& name, const struct stat& st) {
        if (parent < 0) return Refuse(FSource->PathOf(name), SpecialFileReason());
        FNodes[size_t(AddNode(parent, name, st))].Skipped = true;
        Skipped.push_back({DecodeFileName(FSource->PathOf(name)), SpecialFileKind(st.st_mode)});
        return true;
    }

    // Copies the entry name of the source folder the copy is in into the
    // target folder it is in; a folder is made and entered. False when it fails.
    bool CopyEntry(int parent, const QByteArray& name) {
        const int fromFolder = FSource->Top();
        struct stat st;
        // Taken away meanwhile: nothing of it is to be moved.
        if (::fstatat(fromFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || Fail(FSource->PathOf(name), true);
        if (Observed()) Step(ztsOpening, FSource->PathOf(name));
        if (TransferObserver && TransferObserver->ReadError)
            if (const int error = TransferObserver->ReadError(DecodeFileName(FSource->PathOf(name)))) {
                errno = error;
                return Fail(FSource->PathOf(name), true);
            }
        if (S_ISLNK(st.st_mode)) return CopyLink(parent, name, st);
        // A pipe or a device is not even opened.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Special(parent, name, st);
        const int in = OpenForReadingAt(fromFolder, name, false, st);
        if (in < 0) {
            // Another entry put in its place meanwhile: a link is copied as
            // a link, a special file left out, one that keeps changing told.
            const int error = errno;
            if (error == 0) return Special(parent, name, st);
            if (error == ELOOP && ::fstatat(fromFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode))
                return CopyLink(parent, name, st);
            if (error == ELOOP) return Refuse(FSource->PathOf(name), ChangedReason());
            errno = error;
            return error == ENOENT || Fail(FSource->PathOf(name), true);
        }
        if (S_ISREG(st.st_mode)) return CopyFile(parent, name, in, st);
        return EnterFolder(parent, name, in, st);
    }

    // A new link with the text and times of the link name.
    bool CopyLink(int parent, const QByteArray& name, const struct stat& st) {
        char buffer[PATH_MAX];
        const ssize_t n = ::readlinkat(FSource->Top(), name.constData(), buffer, sizeof buffer);
        // No link any more: another entry put in its place.
        if (n < 0 && errno == EINVAL) return Refuse(FSource->PathOf(name), ChangedReason());
        if (n < 0) return errno == ENOENT || Fail(FSource->PathOf(name), true);
        if (n == 0 || n >= ssize_t(sizeof buffer)) {
            errno = ENAMETOOLONG;
            return Fail(FSource->PathOf(name), true);
        }
        const int folder = FTarget->Top();
        if (::symlinkat(QByteArray(buffer, int(n)).constData(), folder, name.constData()) != 0)
            return Fail(FTarget->PathOf(name), false);
        const int node = AddNode(parent, name, st);
        Remember(node);
        KeepOwner(folder, name, st);
        if (::utimensat(folder, name.constData(), TEntryTimes(st).Times, AT_SYMLINK_NOFOLLOW) != 0)
            return Fail(FTarget->PathOf(name), false);
        RetakeChangeTime(folder, name, FNodes[size_t(node)].Made);
        FNodes[size_t(node)].Copied = true;
        if (FProgress) ++FProgress->FilesDone;
        return true;
    }

    // A new folder for the open source folder in, entered with it; its mode
    // and times come with Finish.
    bool EnterFolder(int parent, const QByteArray& name, int in, const struct stat& st) {
        TClosing source{in};
        // One of the folders this copy made: the copy would go into itself.
        if (FMadeFolders.count({st.st_dev, st.st_ino}))
            return Refuse(FSource->PathOf(name), QStringLiteral("a folder cannot go into itself"));
        TFrame frame;
        if (!ReadEntryIdentity(in, QByteArray(), frame.Source) || !FolderNamesAt(in, frame.Names))
            return Fail(FSource->PathOf(name), true);
        if (::mkdirat(FTarget->Top(), name.constData(), S_IRWXU) != 0)
            return Fail(FTarget->PathOf(name), false);
        const int node = AddNode(parent, name, st);
        Remember(node);
        // The folder made, never one put in its place.
        const int out = FNodes[size_t(node)].IsMade ? OpenMadeFolder(FTarget->Top(), node) : -1;
        if (out < 0) {
            FReplaced = FNodes[size_t(node)].IsMade;
            return Fail(FTarget->PathOf(name), false);
        }
        struct stat made;
        if (::fstat(out, &made) == 0) FMadeFolders.insert({made.st_dev, made.st_ino});
        frame.Node = node;
        FFrames.push_back(std::move(frame));
        source.Fd = -1;
        FSource->Push(in, name, &FFrames.back().Source, node);
        FTarget->Push(out, name, &FNodes[size_t(node)].Made, node);
        return true;
    }

    // A new file with the bytes, mode, modification and access times of the
    // open file in (before: its status), which it closes. A source that
    // changes while it is read is left out (its copy taken away again) and
    // told in Changing.
    bool CopyFile(int parent, const QByteArray& name, int in, const struct stat& before) {
        TClosing source{in};
        FCurrent.Show([&] { return FSource->PathOf(name); });
        // Private while it is written; its mode comes with its times.
        const int folder = FTarget->Top();
        const int out =
            ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (out < 0) return Fail(FTarget->PathOf(name), false);
        const int node = AddNode(parent, name, before);
        Remember(node);
        TNode& made = FNodes[size_t(node)];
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
                ok = n == 0 || Fail(FSource->PathOf(name), true);
                break;
            }
            for (ssize_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(out, buffer + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) ok = Fail(FTarget->PathOf(name), false);
                done += w > 0 ? w : 0;
            }
        }
        struct stat after;
        const bool changed = ok && (::fstat(in, &after) != 0 || !Unchanged(before, after));
        // A disk that keeps no owners or modes (FAT) still takes the file,
        // as mv does.
        if (ok && !changed) {
            KeepOwner(out, QByteArray(), before);
            ::fchmod(out, KeptMode(before, out));
        }
        // The times last: every write before it would make the file new again.
        if (ok && !changed && ::futimens(out, TEntryTimes(before).Times) != 0)
            ok = Fail(FTarget->PathOf(name), false);
        if (ok && !changed && FDurable && !Flush(out, [&] { return FTarget->PathOf(name); }))
            ok = Fail(FTarget->PathOf(name), false);
        // Its last change is ours.
        if (made.IsMade) RetakeChangeTime(out, QByteArray(), made.Made);
        if (::close(out) != 0 && ok && !changed) ok = Fail(FTarget->PathOf(name), false);
        if (!ok) return false;
        if (changed) {
            if (made.IsMade && RemoveIfStill(name, made.Made, folder)) {
                made.IsMade = false;
                FTarget->Retake();
            }
            Note(Changing, ChangingCount, FSource->PathOf(name));
            return true;
        }
        made.Copied = true;
        if (FProgress) ++FProgress->FilesDone;
        if (Observed()) Step(ztsCopied, FSource->PathOf(name));
        return true;
    }

    QByteArray FFrom, FTo;
    bool FDurable;
    TZarnelTransferProgress* FProgress;
    TCurrentEntry FCurrent;
    std::deque<TNode> FNodes;  // in the order made
    std::vector<int> FFolders; // in the order their contents were complete
    std::deque<TFrame> FFrames;
    std::unique_ptr<TFolderChain> FSource, FTarget;
    std::set<std::pair<dev_t, ino_t>> FMadeFolders;
    bool FMadeTop = false;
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
            else if (there && S_ISLNK(st.st_mode) && error == ENOENT)
                cause = QStringLiteral("it is a link to a folder that does not exist");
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

// Moves the entry name of the open folder folder into an open trash: a note
// of its place is made first, under a name no other note has, then the
// entry goes in under that name by one rename from the open folder, never
// over another. given: the entry as the user named it. 0, or why it did
// not go.
int MoveIntoTrash(int folder, const QByteArray& name, const QByteArray& given, const QByteArray& place,
                  TOpenTrash& trash) {
    const QByteArray note = TrashInfo(place, trash.Base);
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
        Step(ztsTrashing, given);
        if (RenameNoReplace(folder, name, trash.Files, trashName) == 0) return 0;
        error = errno;
        takeBackNote(made);
        if (error == EEXIST || error == ENOTEMPTY) continue; // a trashed entry without a note has the name
        return error;
    }
    return EEXIST;
}

// Moves the entry name of the open folder folder into the trash of its
// disk, whose top folder is open as top (at topPath): its ".Trash/$uid"
// when the administrator made ".Trash" (a sticky folder, not a link) and
// that trash is this user's own, else ".Trash-$uid". Empty, or why it stays.
QString MoveIntoDiskTrash(int folder, const QByteArray& name, const QByteArray& given,
                          const QByteArray& place, int top, const QByteArray& topPath) {
    const QByteArray uid = QByteArray::number(qulonglong(::geteuid()));
    QString why;
    const TClosing shared{::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st;
    if (shared.Fd >= 0 && ::fstat(shared.Fd, &st) == 0 && (st.st_mode & S_ISVTX)) {
        TOpenTrash trash;
        if (trash.Open(shared.Fd, Join(topPath, ".Trash"), uid, topPath, true).isEmpty()) {
            const int error = MoveIntoTrash(folder, name, given, place, trash);
            if (error != 0) {
                trash.TakeAwayWhatWasMade();
                why = FileErrorReason(error);
            }
            return why;
        }
        // Not this user's own: the trash of its own goes beside it.
        trash.TakeAwayWhatWasMade();
    }
    TOpenTrash trash;
    why = trash.Open(top, topPath, ".Trash-" + uid, topPath, true);
    if (why.isEmpty())
        if (const int error = MoveIntoTrash(folder, name, given, place, trash)) why = FileErrorReason(error);
    if (!why.isEmpty()) trash.TakeAwayWhatWasMade();
    return why;
}

// The path of an open folder as the system names it now; empty when it
// cannot tell.
QByteArray FolderPathOf(int folder) {
    char buffer[PATH_MAX];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(folder);
    const ssize_t n = ::readlink(self.constData(), buffer, sizeof buffer);
    if (n <= 0 || n >= ssize_t(sizeof buffer) || buffer[0] != '/') return QByteArray();
    const QByteArray path(buffer, int(n));
    return path.endsWith(" (deleted)") ? QByteArray() : path;
}

// The top folder of the disk the open folder is on, found through ".." of
// the open folders from there up: its descriptor, or -1.
int DiskTopOf(int folder, dev_t device) {
    int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    while (fd >= 0) {
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat here, above;
        if (up < 0 || ::fstat(fd, &here) != 0 || ::fstat(up, &above) != 0 || above.st_dev != device ||
            (above.st_ino == here.st_ino && above.st_dev == here.st_dev)) {
            if (up >= 0) ::close(up);
            break;
        }
        ::close(fd);
        fd = up;
    }
    return fd;
}

// Makes a folder and the folders above it that are missing, private; 0,
// or the error, with the folder that could not be made, or the entry that
// is no folder, in at.
int MakeFolders(const QByteArray& path, QByteArray& at) {
    std::vector<QByteArray> missing;
    QByteArray place = path;
    struct stat st;
    while (::stat(place.constData(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || place == "/") {
            at = place;
            return errno;
        }
        missing.push_back(place);
        place = ParentOf(place);
    }
    if (!S_ISDIR(st.st_mode)) {
        at = place;
        return ENOTDIR;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder)
        if (::mkdir(folder->constData(), S_IRWXU) != 0 && errno != EEXIST) {
            at = *folder;
            return errno;
        }
    return 0;
}

// Whether the entry looked at is the one listed under its name (when that
// is known).
bool IsListed(const struct stat& entry, const TZarnelListedEntry& listed) {
    return (listed.Device == 0 && listed.Inode == 0) ||
           (uint64_t(entry.st_dev) == listed.Device && uint64_t(entry.st_ino) == listed.Inode);
}

// Moves one entry to the trash: empty, or why it stays. Its folder is
// opened once, as it is named, and the entry looked at and moved through it.
QString TrashEntry(const QString& fileName, const TZarnelListedEntry& listed) {
    const QByteArray given = EncodeFileName(QDir::cleanPath(fileName));
    const QByteArray name = NameOf(given);
    if (name.isEmpty()) return QStringLiteral("the top folder cannot go to the trash");
    const TClosing folder{::open(ParentOf(given).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.Fd < 0) return FileErrorReason(errno);
    struct stat entry;
    if (::fstatat(folder.Fd, name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return FileErrorReason(errno);
    if (!IsListed(entry, listed)) return NoLongerListedReason();
    // Where the held folder is now: for the place a disk's trash notes,
    // relative to the disk's top.
    QByteArray realParent = FolderPathOf(folder.Fd);
    if (realParent.isEmpty()) {
        char resolved[PATH_MAX];
        if (!::realpath(ParentOf(given).constData(), resolved)) return FileErrorReason(errno);
        realParent = resolved;
    }
    const QByteArray real = Join(realParent, name);
    if (!TrashDiskTop.isEmpty() && real.startsWith(TrashDiskTop + '/')) {
        const TClosing top{::open(TrashDiskTop.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (top.Fd < 0) return FileErrorReason(errno);
        return MoveIntoDiskTrash(folder.Fd, name, given, given.startsWith(TrashDiskTop + '/') ? given : real,
                                 top.Fd, TrashDiskTop);
    }
    // The home trash takes what is on its disk (where it is, a link to a
    // folder followed, or else where it is to be made), and nothing of that
    // disk goes anywhere else: neither what is on the disk of its folder
    // while it leads to another. Everything else goes to the trash of its
    // own disk, so that trashing never copies.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!QDir::isAbsolutePath(dataHome)) return FileErrorReason(ENOENT);
    const QByteArray data = EncodeFileName(QDir::cleanPath(dataHome));
    const QByteArray home = Join(data, "Trash");
    struct stat trashDisk, placeDisk;
    const bool trashThere = ::stat(home.constData(), &trashDisk) == 0;
    QByteArray place = data;
    while (::stat(place.constData(), &placeDisk) != 0 && place != "/")
        place = ParentOf(place);
    if (entry.st_dev == (trashThere ? trashDisk.st_dev : placeDisk.st_dev)) {
        QByteArray at;
        if (const int error = MakeFolders(data, at))
            return error == ENOTDIR
                       ? QStringLiteral("the trash cannot be made: \"%1\" is a file, not a folder")
                             .arg(DisplayFileName(DecodeFileName(at)))
                       : TrashFolderRefusal(at, true, error);
        TOpenTrash trash;
        QString why = trash.Open(AT_FDCWD, QByteArray(), home, QByteArray(), false);
        if (why.isEmpty()) {
            // The note names the entry as the user named it.
            const int error = MoveIntoTrash(folder.Fd, name, given, given, trash);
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
    const TClosing top{DiskTopOf(folder.Fd, entry.st_dev)};
    if (top.Fd < 0) return FileErrorReason(errno);
    QByteArray topPath = FolderPathOf(top.Fd);
    if (topPath.isEmpty()) topPath = "/";
    return MoveIntoDiskTrash(folder.Fd, name, given, given.startsWith(topPath + '/') ? given : real, top.Fd,
                             topPath);
}

} // namespace

std::vector<TZarnelTrashed> TrashFiles(const QStringList& fileNames,
                                       const std::vector<TZarnelListedEntry>& listed) {
    std::vector<TZarnelTrashed> results;
    for (const QString& fileName : fileNames) {
        const size_t index = results.size();
        TZarnelTrashed& result = results.emplace_back();
        result.FileName = fileName;
        if (fileName.isEmpty() || !QDir::isAbsolutePath(fileName)) continue;
        if (!NamesItsBytes(fileName)) {
            result.Reason = QStringLiteral("its name does not stand for one name on the disk");
            continue;
        }
        if (!ExistsOrIsLink(fileName)) continue;
        result.Reason = TrashEntry(fileName, index < listed.size() ? listed[index] : TZarnelListedEntry());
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

namespace {

// Copies or moves the source from (already checked) into the folder under
// its own name. Both folders are opened once, as they are named; below
// them, nothing is followed, and everything is named relative to a folder
// held open.
void Transfer(const QByteArray& from, const QByteArray& folder, TZarnelDropOperation operation,
              TZarnelTransfer& result, TZarnelTransferProgress* progress) {
    const bool move = operation == zdoMove;
    const QByteArray name = NameOf(from);
    const TClosing fromFolder{::open(ParentOf(from).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    const TClosing toFolder{
        fromFolder.Fd < 0 ? -1 : ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (toFolder.Fd < 0) {
        result.Reason = FileErrorReason(errno);
        return;
    }
    if (move && !(TransferObserver && TransferObserver->CopyAlways)) {
        if (RenameNoReplace(fromFolder.Fd, name, toFolder.Fd, name) == 0) {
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
    TTreeCopy copy(from, Join(folder, name), move, progress);
    struct stat st;
    if (!copy.Copy(fromFolder.Fd, toFolder.Fd, name))
        result.Reason = copy.FailureReason();
    else if (!copy.Arrived())
        // The source itself changed while it was read, or went: nothing arrived.
        result.Reason = ::fstatat(fromFolder.Fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                            ? TTreeCopy::ChangedReason()
                            : QStringLiteral("it no longer exists");
    else if (!copy.Finish())
        result.Reason = copy.FailureReason();
    else if (move && !copy.FlushTarget())
        result.Reason = FileErrorReason(errno);
    if (!result.Reason.isEmpty()) {
        // Only what this copy made goes; what others put there stays.
        copy.TakeAwayWhatWasMade(result);
        return;
    }
    result.Arrived = true;
    result.Skipped = copy.Skipped;
    if (!move) {
        result.Kept = copy.Changing;
        result.KeptCount = copy.ChangingCount;
        if (!result.Kept.isEmpty()) result.KeptReason = QStringLiteral("they changed while they were copied");
        return;
    }
    // Only what the copy holds and is unchanged since goes; a folder only
    // when that leaves it empty.
    TRemoval removal;
    removal.Keep = [&copy](int parent, const QByteArray& entry, const struct stat& now, int& node) {
        return copy.KeepInSource(parent, entry, now, node);
    };
    RemoveTree(fromFolder.Fd, ParentOf(from), name, removal);
    copy.CollectKept(fromFolder.Fd, name, result);
    if (!result.Kept.isEmpty())
        result.KeptReason =
            removal.FirstError != 0
                ? QStringLiteral("they could not be taken away: ") + FileErrorReason(removal.FirstError)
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
            Transfer(EncodeFileName(QDir::cleanPath(source)), EncodeFileName(folder), operation, result,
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

TZarnelBackgroundWork::TZarnelBackgroundWork(const QStringList& sources) : FSources(sources) {}

TZarnelBackgroundWork::~TZarnelBackgroundWork() {
    Stop();
}

void TZarnelBackgroundWork::Start(std::function<void(TZarnelTransferProgress& progress)> work) {
    FThread = std::thread([this, work = std::move(work)] {
        work(FProgress);
        const std::lock_guard<std::mutex> lock(FLock);
        FFinished = true;
        FEnded.notify_all();
    });
}

void TZarnelBackgroundWork::Stop() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

bool TZarnelBackgroundWork::WaitFor(int milliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    if (milliseconds < 0)
        FEnded.wait(lock, [this] { return FFinished; });
    else
        FEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FFinished; });
    return FFinished;
}

bool TZarnelBackgroundWork::Finished() const {
    const std::lock_guard<std::mutex> lock(FLock);
    return FFinished;
}

TZarnelBackgroundTransfer::TZarnelBackgroundTransfer(const QStringList& sources, const QString& targetFolder,
                                                     TZarnelDropOperation operation)
    : TZarnelBackgroundWork(sources), FTargetFolder(targetFolder), FOperation(operation) {
    Start([this](TZarnelTransferProgress& progress) {
        FResults = TransferFilesInto(FSources, FTargetFolder, FOperation, &progress);
    });
}

TZarnelBackgroundTransfer::~TZarnelBackgroundTransfer() {
    Stop();
}

TZarnelBackgroundDelete::TZarnelBackgroundDelete(const QStringList& fileNames,
                                                 const std::vector<TZarnelListedEntry>& listed)
    : TZarnelBackgroundWork(fileNames), FListed(listed) {
    Start(
        [this](TZarnelTransferProgress& progress) { FResults = DeleteFiles(FSources, &progress, FListed); });
}

TZarnelBackgroundDelete::~TZarnelBackgroundDelete() {
    Stop();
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
