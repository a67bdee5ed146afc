#pragma once
// The walk that the file operations share: entries named relative to
// folders held open, a stack of its own however deep a tree goes, and the
// small helpers of the delete, the copy and the trash around it.

#include "picturelist/ZarnelFileOperations.h"
#include "platform/FileNames.h"
#include "platform/Streams.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ZarnelWalk {

extern const TZarnelTransferObserver* TransferObserver;
// The folder that stands for the top of a disk in tests; empty: none.
extern QByteArray TrashDiskTop;
// The disk that the trash works on in tests.
extern TZarnelTrashDisk TrashDisk;

// Whether a test watches the steps: only then are their paths put together.
bool Observed();
void Step(TZarnelTransferStep step, const QByteArray& path);

bool ExistsOrIsLink(const QString& path);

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
int RenameNoReplace(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to);

QByteArray Join(const QByteArray& folder, const QByteArray& name);

// Opens the folder name of the open folder folder as a walk does: never
// through a link, and never waiting.
int OpenFolderAt(int folder, const QByteArray& name);

// The names in the open folder, without "." and "..", in byte order; false
// when it cannot be read.
bool FolderNamesAt(int folder, std::vector<QByteArray>& names);

// Whether the open folder fd is the one told by identity.
bool IsEntry(int fd, const TEntryIdentity& identity);

// The folders a walk is in, from the one it began in (the base) down to
// the one it is in now, each told by its identity. However deep the walk
// goes, only the base and the deepest HeldAtMost of them are open: a walk
// that climbs back to a folder above those holds it again through ".." of
// the folder below it, which is still open, and else by its name from the
// base, and in either way only while it is still the folder it was.
class TFolderChain {
public:
    static constexpr size_t HeldAtMost = 24;

    // base: an open folder at path, closed by the chain when it owns it.
    TFolderChain(int base, const QByteArray& path, bool ownsBase = true) : FPath(path), FOwnsBase(ownsBase) {
        ReadEntryIdentity(base, QByteArray(), FBaseIdentity);
        FFrames.push_back(TFrame{base, QByteArray(), path.size(), -1, &FBaseIdentity});
    }
    ~TFolderChain() {
        for (size_t i = FOwnsBase ? 0 : 1; i < FFrames.size(); ++i)
            if (FFrames[i].Fd >= 0) ::close(FFrames[i].Fd);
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
    // Opens the folder name of the folder the walk is in as OpenFolderAt
    // does. Where the limit of open files is reached, the folders held
    // above the one the walk is in are let go, the oldest first, until it
    // opens: a walk goes on with the base and two more open.
    int OpenAt(const QByteArray& name) {
        for (;;) {
            const int fd = OpenFolderAt(Top(), name);
            if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !ReleaseOne()) return fd;
        }
    }
    // Lets the oldest folder held above the one the walk is in go; false
    // when there is none.
    bool ReleaseOne() {
        if (FFirstHeld + 1 >= FFrames.size()) return false;
        ::close(FFrames[FFirstHeld].Fd);
        FFrames[FFirstHeld++].Fd = -1;
        return true;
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
    bool FOwnsBase;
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
    // With KeepFolder, a folder it takes (by the tag Keep gave it) stays
    // when it is emptied.
    std::function<bool(int tag)> KeepFolder;
    TZarnelTransferProgress* Progress = nullptr;
    int FirstError = 0;
    // Another program put a folder of its own where the walk took an entry
    // away, which stays.
    bool FolderPutInPlace = false;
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
bool RemoveTree(int base, const QByteArray& basePath, const QByteArray& name, TRemoval& removal);

// What is left of the entry name of the open folder base (at basePath): its
// files, links, special files and empty folders, or the entry itself when
// it is one of them, each handed to take with its path and its tag (tagOf
// gives the tag of an entry of a folder by that folder's tag; -1 for the
// base). Walked through open folders, never following a link.
void CollectLeft(int base, const QByteArray& basePath, const QByteArray& name,
                 const std::function<int(int folder, const QByteArray& name)>& tagOf,
                 const std::function<void(const QByteArray& path, int tag)>& take);

// Adds a path to a list of what stays, which names at most
// ZarnelListedAtMost of them; count counts them all.
void Note(QStringList& list, qsizetype& count, const QByteArray& path);

// A name held as text stands for the entry only when its bytes give that
// same text back: any other text would be written as the bytes of another
// name (U+FFFD for a byte that is not UTF-8) and act on another entry.
bool NamesItsBytes(const QString& fileName);

// Opens the folder of the entry given (the bytes of a clean absolute path)
// for an operation on the entry: the folder it was listed in, else its
// folder as it is named. -1 with errno: ESTALE when the listed folder is no
// longer at its place.
int OpenEntryFolder(const QByteArray& given, const TZarnelListedEntry& listed);

// The path of an open folder as the system names it now; empty when it
// cannot tell.
QByteArray FolderPathOf(int folder);

} // namespace ZarnelWalk
