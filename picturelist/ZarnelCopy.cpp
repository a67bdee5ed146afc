// Copies and moves of entries into a folder, as a drop does, around the
// shared walk.

#include "picturelist/ZarnelFolderWalk.h"

#include <QDir>
#include <QScopeGuard>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

using namespace ZarnelWalk;

namespace {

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
    // Source entries that were gone when the copy came to them, and how many.
    QStringList Vanished;
    qsizetype VanishedCount = 0;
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

    // Whether a source folder emptied by a move stays: one whose copy lacks
    // an entry that was taken away meanwhile.
    bool KeepFolderInSource(int node) const { return node >= 0 && FNodes[size_t(node)].Partial; }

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
        if (FCancelled) return FProgress ? FProgress->CancelReason() : TransferCancelledReason();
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
        bool Partial = false;      // a folder that lost an entry while it was copied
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
    // fd: the entry made, open; -1: by its name.
    void Remember(int node, int fd = -1) {
        TNode& made = FNodes[size_t(node)];
        made.IsMade = fd >= 0 ? ReadEntryIdentity(fd, QByteArray(), made.Made)
                              : ReadEntryIdentity(FTarget->Top(), made.Name, made.Made);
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
            const int fd = Retrying([&] { return OpenMadeFolder(FTarget->Top(), *it); });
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

    // An open that meets the limit of open files is tried again while the
    // chains have folders to let go.
    template <class Open> int Retrying(Open open) {
        for (;;) {
            const int fd = open();
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
            if (!(FSource && FSource->ReleaseOne()) && !(FTarget && FTarget->ReleaseOne())) return fd;
        }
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

    // Whether the open link is the one the copy made: a link of this user's
    // with the text written.
    static bool IsLinkMade(int link, const QByteArray& text) {
        struct stat st;
        char buffer[PATH_MAX];
        if (::fstat(link, &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return false;
        const ssize_t n = ::readlinkat(link, "", buffer, sizeof buffer);
        return n == text.size() && std::memcmp(buffer, text.constData(), size_t(n)) == 0;
    }

    // A source entry gone when the copy came to it: the copy lacks it, and
    // its folder's copy is not whole.
    bool Vanish(int parent, const QByteArray& name) {
        if (parent >= 0) {
            FNodes[size_t(parent)].Partial = true;
            Note(Vanished, VanishedCount, FSource->PathOf(name));
        }
        return true;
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
        // Taken away meanwhile: nothing of it is to be moved, and the copy
        // lacks it.
        if (::fstatat(fromFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Vanish(parent, name) : Fail(FSource->PathOf(name), true);
        if (Observed()) Step(ztsOpening, FSource->PathOf(name));
        if (TransferObserver && TransferObserver->ReadError)
            if (const int error = TransferObserver->ReadError(DecodeFileName(FSource->PathOf(name)))) {
                errno = error;
                return Fail(FSource->PathOf(name), true);
            }
        if (S_ISLNK(st.st_mode)) return CopyLink(parent, name, st);
        // A pipe or a device is not even opened.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return Special(parent, name, st);
        const int in = Retrying([&] { return OpenForReadingAt(fromFolder, name, false, st); });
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
            return error == ENOENT ? Vanish(parent, name) : Fail(FSource->PathOf(name), true);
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
        if (n < 0) return errno == ENOENT ? Vanish(parent, name) : Fail(FSource->PathOf(name), true);
        if (n == 0 || n >= ssize_t(sizeof buffer)) {
            errno = ENAMETOOLONG;
            return Fail(FSource->PathOf(name), true);
        }
        const int folder = FTarget->Top();
        const QByteArray text(buffer, int(n));
        if (::symlinkat(text.constData(), folder, name.constData()) != 0)
            return Fail(FTarget->PathOf(name), false);
        const int node = AddNode(parent, name, st);
        if (Observed()) Step(ztsMade, FTarget->PathOf(name));
        // Its owner and times are given through the link held open, and only
        // while it is the link made: never to an entry put under its name.
        const TClosing link{
            Retrying([&] { return ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC); })};
        if (link.Fd < 0) return Fail(FTarget->PathOf(name), false);
        if (!IsLinkMade(link.Fd, text)) {
            FReplaced = true;
            errno = ESTALE;
            return Fail(FTarget->PathOf(name), false);
        }
        Remember(node, link.Fd);
        KeepOwner(link.Fd, QByteArray(), st);
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(link.Fd);
        if (::utimensat(AT_FDCWD, self.constData(), TEntryTimes(st).Times, 0) != 0)
            return Fail(FTarget->PathOf(name), false);
        RetakeChangeTime(link.Fd, QByteArray(), FNodes[size_t(node)].Made);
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
        // The folder made, never one put in its place: held open at once,
        // and this user's (as no other can make it).
        const int out = Retrying([&] { return OpenFolderAt(FTarget->Top(), name); });
        struct stat made;
        if (out < 0 || ::fstat(out, &made) != 0 || made.st_uid != ::geteuid()) {
            FReplaced = out >= 0 || errno == ELOOP || errno == ENOTDIR;
            if (out >= 0) ::close(out);
            // Not opened for another cause (the limit of open files): still
            // the copy's own to take back, checked by its name.
            const int error = FReplaced ? ESTALE : errno;
            if (!FReplaced) Remember(node);
            errno = error;
            return Fail(FTarget->PathOf(name), false);
        }
        Remember(node, out);
        FMadeFolders.insert({made.st_dev, made.st_ino});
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
        const int out = Retrying([&] {
            return ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                            S_IRUSR | S_IWUSR);
        });
        if (out < 0) return Fail(FTarget->PathOf(name), false);
        const int node = AddNode(parent, name, before);
        Remember(node, out);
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

// Why the entry name of the open folder fromFolder would not go into the
// open folder toFolder: missing, in that folder already, the name taken, a
// folder into itself; empty when it may go.
QString RefusalAt(int fromFolder, const QByteArray& name, int toFolder) {
    const QString shown = DecodeFileName(name);
    if (!IsValidItemName(shown)) return InvalidItemNameReason(shown);
    struct stat source, from, to, there;
    if (::fstatat(fromFolder, name.constData(), &source, AT_SYMLINK_NOFOLLOW) != 0)
        return FileErrorReason(errno);
    if (::fstat(fromFolder, &from) == 0 && ::fstat(toFolder, &to) == 0 && from.st_dev == to.st_dev &&
        from.st_ino == to.st_ino)
        return QStringLiteral("it is in that folder already");
    if (::fstatat(toFolder, name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return QStringLiteral("an item with this name is there already");
    if (S_ISDIR(source.st_mode)) {
        // Where both folders really are now, whatever they were named by.
        const QByteArray fromPath = FolderPathOf(fromFolder), folder = FolderPathOf(toFolder);
        const QByteArray realFrom = Join(fromPath, name);
        if (!fromPath.isEmpty() && (folder == realFrom || folder.startsWith(realFrom + '/')))
            return QStringLiteral("a folder cannot go into itself");
    }
    return QString();
}

// Copies or moves the entry of the open folder fromFolder (at from, already
// checked) into the open folder toFolder (at folder) under its own name.
// Below them, nothing is followed, and everything is named relative to a
// folder held open.
void Transfer(int fromFolder, int toFolder, const QByteArray& from, const QByteArray& folder,
              TZarnelDropOperation operation, TZarnelTransfer& result, TZarnelTransferProgress* progress) {
    const bool move = operation == zdoMove;
    const QByteArray name = NameOf(from);
    if (move && !(TransferObserver && TransferObserver->CopyAlways)) {
        if (RenameNoReplace(fromFolder, name, toFolder, name) == 0) {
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
    if (!copy.Copy(fromFolder, toFolder, name))
        result.Reason = copy.FailureReason();
    else if (!copy.Arrived())
        // The source itself changed while it was read, or went: nothing arrived.
        result.Reason = ::fstatat(fromFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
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
    result.Vanished = copy.Vanished;
    result.VanishedCount = copy.VanishedCount;
    if (!move) {
        result.Kept = copy.Changing;
        result.KeptCount = copy.ChangingCount;
        if (!result.Kept.isEmpty()) result.KeptReason = QStringLiteral("they changed while they were copied");
        return;
    }
    // Only what the copy holds and is unchanged since goes; a folder only
    // when that leaves it empty, and never one whose copy is not whole.
    TRemoval removal;
    removal.Keep = [&copy](int parent, const QByteArray& entry, const struct stat& now, int& node) {
        return copy.KeepInSource(parent, entry, now, node);
    };
    removal.KeepFolder = [&copy](int node) { return copy.KeepFolderInSource(node); };
    RemoveTree(fromFolder, ParentOf(from), name, removal);
    copy.CollectKept(fromFolder, name, result);
    if (!result.Kept.isEmpty())
        result.KeptReason =
            removal.FirstError != 0
                ? QStringLiteral("they could not be taken away: ") + FileErrorReason(removal.FirstError)
            : result.VanishedCount > 0
                ? QStringLiteral(
                      "they were written, changed or emptied by another program while it was copied")
                : QStringLiteral("they were written or changed while it was copied");
}

// Why a target folder named as it is could not be opened.
QString NoFolderReason(const QString& targetFolder, int error) {
    if (error == ENOENT || error == ENOTDIR)
        return QStringLiteral("\"%1\" is no folder").arg(DisplayFileName(targetFolder));
    return FileErrorReason(error);
}

// Opens the folder a transfer goes into: the one held, else the one named;
// -1 with refusal saying why not.
int OpenTarget(const QString& targetFolder, const std::shared_ptr<const TZarnelListedFolder>& target,
               QString& refusal) {
    const int fd = target ? target->Open()
                   : QDir::isAbsolutePath(targetFolder)
                       ? OpenFolderAsNamed(EncodeFileName(QDir::cleanPath(targetFolder)))
                       : -1;
    if (fd < 0)
        refusal = target ? FolderEntryRefusal(errno)
                         : NoFolderReason(targetFolder, QDir::isAbsolutePath(targetFolder) ? errno : ENOENT);
    return fd;
}

} // namespace

QString TransferRefusal(const QString& source, const QString& targetFolder) {
    if (!QDir::isAbsolutePath(targetFolder) || !GetEntryStatus(targetFolder).IsFolder)
        return QStringLiteral("\"%1\" is no folder").arg(DisplayFileName(targetFolder));
    if (!QDir::isAbsolutePath(source) || !ExistsOrIsLink(source))
        return QStringLiteral("it no longer exists");
    const QByteArray from = EncodeFileName(QDir::cleanPath(source));
    const TClosing toFolder{OpenFolderAsNamed(EncodeFileName(QDir::cleanPath(targetFolder)))};
    if (toFolder.Fd < 0) return NoFolderReason(targetFolder, errno);
    const TClosing fromFolder{OpenFolderAsNamed(ParentOf(from))};
    if (fromFolder.Fd < 0) return FileErrorReason(errno);
    return RefusalAt(fromFolder.Fd, NameOf(from), toFolder.Fd);
}

QString TransferCancelledReason() {
    return QStringLiteral("it was cancelled");
}

std::vector<TZarnelTransfer> TransferFilesInto(const QStringList& sources, const QString& targetFolder,
                                               TZarnelDropOperation operation,
                                               TZarnelTransferProgress* progress,
                                               const std::vector<TZarnelListedEntry>& listed,
                                               const std::shared_ptr<const TZarnelListedFolder>& target) {
    std::vector<TZarnelTransfer> results;
    results.reserve(size_t(sources.size()));
    const QByteArray folder = EncodeFileName(QDir::cleanPath(targetFolder));
    // The folder dropped on, opened once for every source.
    QString noTarget;
    const TClosing toFolder{OpenTarget(targetFolder, target, noTarget)};
    for (const QString& source : sources) {
        const TZarnelListedEntry shown =
            results.size() < listed.size() ? listed[results.size()] : TZarnelListedEntry();
        TZarnelTransfer& result = results.emplace_back();
        result.Source = source;
        const auto done = qScopeGuard([progress] {
            if (progress) ++progress->SourcesDone;
        });
        if (progress && progress->Cancelled) {
            result.Reason = progress->CancelReason();
            continue;
        }
        if (progress) progress->SetCurrent(source);
        if (!noTarget.isEmpty()) {
            result.Reason = noTarget;
            continue;
        }
        if (!QDir::isAbsolutePath(source)) {
            result.Reason = QStringLiteral("it no longer exists");
            continue;
        }
        // The source through the folder it was listed in, never through one
        // a link leads to now.
        const QByteArray from = EncodeFileName(QDir::cleanPath(source));
        const TClosing fromFolder{OpenEntryFolder(from, shown)};
        if (fromFolder.Fd < 0) {
            result.Reason = errno == ESTALE ? NoLongerListedReason() : FileErrorReason(errno);
            continue;
        }
        result.Reason = RefusalAt(fromFolder.Fd, NameOf(from), toFolder.Fd);
        if (result.Reason.isEmpty())
            Transfer(fromFolder.Fd, toFolder.Fd, from, folder, operation, result, progress);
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
