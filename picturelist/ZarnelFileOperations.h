#pragma once
// Operations of the file browser on the entries themselves: renaming an
// entry in its folder without ever replacing another, moving entries to the
// trash, and the drag data that carries entries to and from the desktop.

#include "picturelist/MalvoShellGlobal.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QMimeData;
class TZarnelTransferProgress;

enum TZarnelRenameResult {
    zrrRenamed,     // the entry has its new name
    zrrUnchanged,   // the new name is the one it has
    zrrInvalidName, // empty, ".", "..", holds "/" or NUL, or too long
    zrrNameTaken,   // another entry of the folder has that name
    zrrFailed       // missing entry, the top of the namespace, no rights, ...
};

// Whether a name that comes from outside (an edit, a drop) may name an entry
// of a folder: one plain element, never a way into another folder.
bool IsValidItemName(const QString& name);
// Why it may not, for a message ("the name is too long: ..."); empty when
// it may.
QString InvalidItemNameReason(const QString& name);

// A file operation's error (errno) as a person reads it: "the disk is
// full", "the disk is read-only", "permission denied", and the limit that
// stopped it where one did ("too many files are open ...").
QString FileErrorReason(int error);

// The folder a list read an entry in: held open by the list that read it
// (the file browser holds the folder it lists), or known by where it really
// is, its path without any link and its disk (the picture list keeps the
// folders of its files so). The trash, a delete for good and a rename act on
// the entry, the user's pick by its name, only through that folder: the one
// held, or the one at that path reached without following a link while it
// is on that disk. A link, or another disk, now in its place is refused.
class TZarnelListedFolder {
public:
    // The open folder fd, held: it stays open and is closed with the last
    // entry that names it.
    static std::shared_ptr<const TZarnelListedFolder> Hold(int fd);
    // The open folder fd (the caller's still) by where it is; held when the
    // system cannot tell where (a path longer than it names).
    static std::shared_ptr<const TZarnelListedFolder> Remember(int fd);
    ~TZarnelListedFolder();
    TZarnelListedFolder(const TZarnelListedFolder&) = delete;
    TZarnelListedFolder& operator=(const TZarnelListedFolder&) = delete;

    // Where it was when it was read, without links.
    const QByteArray& Path() const { return FPath; }
    bool Held() const { return FFd >= 0; }
    // The descriptor held, to look at entries through (never closed by the
    // caller); -1 when it is not held.
    int Descriptor() const { return FFd; }
    // A descriptor of its own of the folder (the caller closes it), or -1:
    // errno ESTALE when another entry, or another disk, stands at its path.
    int Open() const;

private:
    TZarnelListedFolder() = default;
    int FFd = -1;
    QByteArray FPath;
    uint64_t FDevice = 0;
};

// Opens a folder by the path the user named (the bytes of an absolute
// path), following the links on the way as the system does, but for a link
// of another user (neither this user's nor root's) that leads into a folder
// that is not that user's (nor root's, for a user who is not root): such a
// link, put in the place of a folder, would lead the list into this user's
// own files. The folder, open for reading, or -1 with errno (ENOLINK for
// such a link).
int OpenFolderAsNamed(const QByteArray& path);

// The entry a list shows under a name: the folder it was read in; none
// (null) when no list read it, and its folder is opened by the path as it
// is named.
struct TZarnelListedEntry {
    std::shared_ptr<const TZarnelListedFolder> Folder;
};
// Why an entry is not acted on: the folder it was listed in is no longer at
// its place.
QString NoLongerListedReason();
// Opens the folder entry at path (the bytes of a clean absolute path)
// through the folder it was listed in (none: its folder as named), never
// through a link put in its place: the folder, open for reading, or -1 with
// errno (ESTALE when its folder is no longer the one it was listed in, or
// another entry than a folder now stands under its name).
int OpenListedFolderEntry(const QByteArray& path, const TZarnelListedEntry& listed);
// Why a folder entry is not entered or dropped into: ESTALE says it is no
// longer the folder listed, any other error as FileErrorReason words it.
QString FolderEntryRefusal(int error);

// Renames the entry within its folder to newName: the folder it was listed
// in (errno ESTALE when that is no longer at its place), else its folder as
// named. An existing entry of that name is never replaced, also when it
// appears between check and rename. newItem receives the entry's new
// identifier on zrrRenamed and zrrUnchanged and is left alone otherwise.
TZarnelRenameResult RenameItemNoReplace(const TItemIDList& item, const QString& newName, TItemIDList& newItem,
                                        const TZarnelListedEntry& listed = {});

// What became of one entry sent to the trash.
struct TZarnelTrashed {
    QString FileName;
    bool Trashed = false;
    // Why it stays where it is ("the disk is read-only", "permission
    // denied"); empty when it went, or when it did not exist.
    QString Reason;
    // Of one that stays: whether its folder would let it be deleted for
    // good (this user may change that folder, and it is the one listed).
    bool Deletable = false;
    // Not acted on at all: a name no list read, which the list would not
    // take (see TZarnelBackgroundTrash).
    bool PassedOver = false;
};

// Moves each existing file, link or folder to the desktop's trash, the one
// every freedesktop file manager shares, by the bytes of its name, in
// order. The folder of each entry is opened once: the folder it was listed
// in (see TZarnelListedFolder), else as it is named; the entry is looked at
// through that folder and goes by one rename from it into the open trash
// folder, so that a folder changed meanwhile never sends another entry. The
// note names the place the entry was really taken from: the path of that
// folder as the system names it, so that a restore puts it back there and
// never where a link led. The trash: the home trash ($XDG_DATA_HOME/Trash,
// also where it is a link to a folder) for entries on its disk, else the
// trash of the entry's own disk: $topdir/.Trash/$uid when the administrator
// made ".Trash" (sticky, not a link), else $topdir/.Trash-$uid. A disk's
// trash is used only when it, its "files" and its "info" are real folders,
// not links, of this user; the folders the trash makes are private where
// the disk keeps modes, and a disk that keeps none (FAT, exFAT) takes them
// as it shows them. A trash this user cannot use is refused with the folder
// and the reason, and the folders a refused or failed move made are taken
// away again, through the folders that hold them. Each entry goes with a
// ".trashinfo" note of its place and time. Entries that do not exist are
// passed over; a name that does not stand for one sequence of bytes is
// never acted on. With progress it tells how far it is, and a cancel leaves
// the entries not begun. Tells what became of each.
std::vector<TZarnelTrashed> TrashFiles(const QStringList& fileNames,
                                       const std::vector<TZarnelListedEntry>& listed = {},
                                       TZarnelTransferProgress* progress = nullptr);
// For tests: entries below this folder go to the trash of a disk whose top
// folder it is, as on a disk mounted there; empty: none.
void SetTrashDiskTop(const QString& folder);
// For tests: the disk that the trash works on, as a FAT or exFAT disk shows
// itself. It holds for the renames of entries too.
struct TZarnelTrashDisk {
    unsigned NewFolderMode = 0;     // the mode the folders the trash makes come out with; 0: the one asked
    bool KeepsModes = true;         // false: a change of mode is refused
    bool NoReplaceRenames = true;   // false: renames that replace nothing, and hard links, are refused
    std::function<void()> OnChange; // after each folder or note the trash makes or takes away
};
void SetTrashDisk(const TZarnelTrashDisk& disk);
// The paths that TrashFiles moved; the others stay where they are.
QStringList MoveFilesToTrash(const QStringList& fileNames);

// The lists of what stays of an operation (left, kept, stuck) name at most
// this many entries, the first found; their counts tell how many in all.
// Each name of a tree thousands of folders deep is long.
constexpr qsizetype ZarnelListedAtMost = 100;

// What became of one entry deleted for good.
struct TZarnelDeletion {
    QString FileName;
    bool Deleted = false;
    // Why some or all of it stays ("it was cancelled", "permission denied",
    // "too many files are open ..."); empty when it went, or did not exist.
    QString Reason;
    // What stays of it: its files, links and empty folders, and how many.
    QStringList Left;
    qsizetype LeftCount = 0;
};

// Deletes each existing file, link or folder tree for good, walked and
// removed through open folders, however deep, with a bounded number of
// them open: a link met, also one put in the place of an entry meanwhile,
// goes itself and is never followed. With progress, it tells how far it is
// and stops after the entry in hand when it is cancelled. Tells what became
// of each, in order. listed: the entries shown under the names, as for
// TrashFiles.
std::vector<TZarnelDeletion> DeleteFiles(const QStringList& fileNames,
                                         TZarnelTransferProgress* progress = nullptr,
                                         const std::vector<TZarnelListedEntry>& listed = {});
// The paths that DeleteFiles took away whole.
QStringList DeleteFilesPermanently(const QStringList& fileNames);

enum TZarnelDropOperation { zdoCopy, zdoMove };

// What became of one source of a copy or a move.
struct TZarnelTransfer {
    QString Source;
    // The source, or its complete copy, is in the folder.
    bool Arrived = false;
    // Why it did not arrive ("an item with this name is there already",
    // "\"sub/b.jpg\": the disk is full"); empty when it did.
    QString Reason;
    // What of an arrived source is still in its old place (a move to another
    // file system: entries written or changed while it was copied, or that
    // could not be taken away) or, of a copy, what the copy lacks (a file
    // that changed while it was read). KeptReason says why.
    QStringList Kept;
    qsizetype KeptCount = 0;
    QString KeptReason;
    // The special files (pipes, sockets, devices) inside an arrived folder,
    // which are not copied: each by its path, with its kind ("it is a named
    // pipe"). A move leaves them, and the folders that hold them, in the
    // old place.
    struct TSkipped {
        QString Path;
        QString Reason;
    };
    std::vector<TSkipped> Skipped;
    // What an arrived source held when its folder was read and was gone
    // when the copy came to it (another program took it away meanwhile):
    // it is in neither place, and the copy is not whole. A move leaves each
    // source folder that lost an entry so, and the folders that hold it.
    QStringList Vanished;
    qsizetype VanishedCount = 0;
    // Of a source that did not arrive: what stays in the folders of the
    // half-made copy because the copy did not make it (another program put
    // it there meanwhile, or put its own file in the place of one the copy
    // made). Everything the copy made, and can still tell by its place and
    // identity, is taken away again, through the folders it made and holds,
    // never by a path looked up again; its folders only when that leaves
    // them empty. Nothing outside the folders it made is ever named here.
    QStringList Left;
    qsizetype LeftCount = 0;
    // What the half-made copy made and could not take away again, and why
    // ("permission denied", "the disk is read-only").
    QStringList Stuck;
    qsizetype StuckCount = 0;
    QString StuckReason;
};

// What a transfer or delete running on another thread shows, and how it is
// stopped.
class TZarnelTransferProgress {
public:
    // Asked for by the user. A transfer: what is done stays done, the
    // source under way is taken back whole (its copy taken away), the rest
    // is not begun. A delete: it stops after the entry in hand.
    std::atomic<bool> Cancelled{false};
    // Cancels it, and says why what was not done stays
    // (TransferCancelledReason() when not told).
    void Cancel(const QString& reason = QString());
    // Why a cancelled run left what it did not do.
    QString CancelReason() const;
    std::atomic<int> SourcesDone{0};   // sources finished, arrived or not
    std::atomic<int64_t> FilesDone{0}; // entries moved, copied or deleted so far
    // The entry being copied or deleted now (its path), empty before the
    // first; a long run of entries shows one now and then.
    QString Current() const;
    void SetCurrent(const QString& path);

private:
    mutable std::mutex FLock;
    QString FCurrent;
    QString FCancelReason;
};

// Copies or moves each source into the folder under its own name, as a drop
// onto a folder does, and tells what became of each, in order. Nothing is
// ever replaced: a source whose name is taken in the folder stays where it
// is, as does one that is already in that folder, a folder dropped into
// itself or below itself, and a missing source. Names are taken by their
// bytes, whatever their encoding. Every file, link and folder that arrives
// keeps the modification and access times of its source. A move to another
// file system copies first; once the copy is complete and on the disk (its
// files and every folder it made flushed, and the target folder too), each
// source entry is taken away, through open folders as a delete is, only
// when it is unchanged since it was copied (same inode, size and times), and
// a folder only when that leaves it empty: what was written or put into the
// source meanwhile stays there and is told. A copy
// that fails half-way, or is cancelled, is taken away again as far as it
// made it (what others put there stays, and is told), and its source stays
// whole; what it made and could not take away is told as its own (Stuck).
// Every entry that arrives keeps its source's owner and group, as cp -a
// keeps them where the disk and the user's rights allow (else the group
// alone, else neither), and every file and folder its source's mode, as mv
// and cp -p keep it (the set-user and set-group bits only where owner and
// group are the source's); folders get theirs once the whole copy is
// complete, and a disk that keeps no owners or modes takes the copy all the
// same; the set-user and set-group bits go whenever the owner cannot be
// kept, as cp -a drops them. Symbolic links are copied as links. Both trees
// are walked through open folders, however deep and whatever the length of
// their paths, with a bounded number of folders open: each entry opened
// once, without waiting and without following a link. A pipe, socket or
// device picked as a source is refused, also one put in a source's place;
// inside a folder it is left out and told (Skipped), and the rest is
// copied. With progress, the transfer tells how far it is and stops when it
// is cancelled.
// Each source is taken through the folder it was listed in (listed, in the
// order of sources; none: its folder as named), and a source whose folder
// is no longer the one it was listed in stays where it is
// (NoLongerListedReason). The sources go into target, the folder dropped on
// as the list holds it, opened once for all of them; without it,
// targetFolder as named. targetFolder names it in what is told.
std::vector<TZarnelTransfer> TransferFilesInto(const QStringList& sources, const QString& targetFolder,
                                               TZarnelDropOperation operation,
                                               TZarnelTransferProgress* progress = nullptr,
                                               const std::vector<TZarnelListedEntry>& listed = {},
                                               const std::shared_ptr<const TZarnelListedFolder>& target = {});
// Why a source would not go into the folder, as far as can be seen before
// anything is copied or moved (missing, in that folder already, the name
// taken, a folder into itself); empty when it may go. Both are taken as
// named.
QString TransferRefusal(const QString& source, const QString& targetFolder);
// The reason given to a source that was not transferred because the
// transfer was cancelled.
QString TransferCancelledReason();

// Work on a thread of its own (a transfer, a delete): the window's thread
// stays free to show its progress and take a Cancel.
class TZarnelBackgroundWork {
public:
    // Cancels the work and waits for its thread.
    virtual ~TZarnelBackgroundWork();
    TZarnelBackgroundWork(const TZarnelBackgroundWork&) = delete;
    TZarnelBackgroundWork& operator=(const TZarnelBackgroundWork&) = delete;

    // Waits up to the given time (a negative one: to the end) for the work
    // to end; whether it has.
    bool WaitFor(int milliseconds);
    bool Finished() const;
    void Cancel(const QString& reason = QString()) { FProgress.Cancel(reason); }
    const TZarnelTransferProgress& Progress() const { return FProgress; }
    const QStringList& Sources() const { return FSources; }

protected:
    explicit TZarnelBackgroundWork(const QStringList& sources);
    // Runs work on the thread; the results are to be read once Finished.
    void Start(std::function<void(TZarnelTransferProgress& progress)> work);
    // Waits for the thread; called by the destructor of every subclass,
    // before its results go.
    void Stop();

    const QStringList FSources;

private:
    TZarnelTransferProgress FProgress;
    mutable std::mutex FLock;
    std::condition_variable FEnded;
    bool FFinished = false;
    std::thread FThread;
};

// A transfer on a thread of its own (TransferFilesInto with progress).
// Destroyed before its end it is cancelled: the source under way is taken
// back whole.
class TZarnelBackgroundTransfer : public TZarnelBackgroundWork {
public:
    // listed and target as for TransferFilesInto.
    TZarnelBackgroundTransfer(const QStringList& sources, const QString& targetFolder,
                              TZarnelDropOperation operation,
                              const std::vector<TZarnelListedEntry>& listed = {},
                              const std::shared_ptr<const TZarnelListedFolder>& target = {});
    ~TZarnelBackgroundTransfer() override;
    const QString& TargetFolder() const { return FTargetFolder; }
    // The folder dropped on as the list held it; null: as named.
    const std::shared_ptr<const TZarnelListedFolder>& Target() const { return FTarget; }
    TZarnelDropOperation Operation() const { return FOperation; }
    // What became of each source; only once Finished.
    const std::vector<TZarnelTransfer>& Results() const { return FResults; }

private:
    const QString FTargetFolder;
    const TZarnelDropOperation FOperation;
    const std::vector<TZarnelListedEntry> FListed;
    const std::shared_ptr<const TZarnelListedFolder> FTarget;
    std::vector<TZarnelTransfer> FResults;
};

// A delete for good on a thread of its own (DeleteFiles with progress).
// Destroyed before its end it stops after the entry in hand.
class TZarnelBackgroundDelete : public TZarnelBackgroundWork {
public:
    explicit TZarnelBackgroundDelete(const QStringList& fileNames,
                                     const std::vector<TZarnelListedEntry>& listed = {});
    ~TZarnelBackgroundDelete() override;
    // What became of each entry; only once Finished.
    const std::vector<TZarnelDeletion>& Results() const { return FResults; }

private:
    const std::vector<TZarnelListedEntry> FListed;
    std::vector<TZarnelDeletion> FResults;
};

// Entries sent to the trash on a thread of their own (TrashFiles with
// progress). Destroyed before its end it stops after the entry in hand.
// takesUnlisted, when given, is asked on that thread of each name without a
// listed folder (a file a list has yet to add); a name it refuses is passed
// over.
class TZarnelBackgroundTrash : public TZarnelBackgroundWork {
public:
    TZarnelBackgroundTrash(const QStringList& fileNames, const std::vector<TZarnelListedEntry>& listed,
                           std::function<bool(const QString& fileName)> takesUnlisted = {});
    ~TZarnelBackgroundTrash() override;
    const std::vector<TZarnelListedEntry>& Listed() const { return FListed; }
    // What became of each entry; only once Finished.
    const std::vector<TZarnelTrashed>& Results() const { return FResults; }

private:
    const std::vector<TZarnelListedEntry> FListed;
    std::vector<TZarnelTrashed> FResults;
};

// What a drag carries, looked at once when it enters, so that the check of
// each move of the pointer costs the same for any number of files.
class TZarnelDropCheck {
public:
    explicit TZarnelDropCheck(const QStringList& fileNames,
                              const std::vector<TZarnelListedEntry>& listed = {});
    // The files of dropped data, each with the folder a list of this
    // program listed it in (ListedEntriesOfDropData).
    explicit TZarnelDropCheck(const QMimeData* data);
    const QStringList& FileNames() const { return FFileNames; }
    // In the order of FileNames; none for a file no list of this program
    // dragged.
    const std::vector<TZarnelListedEntry>& Listed() const { return FListed; }
    // Why nothing of the drag would go into the folder: it is no folder, it
    // cannot take new entries (a read-only disk, no permission), or it
    // holds every file already; a few files are each looked at as the drop
    // would (TransferRefusal). Empty when something may go.
    QString Refusal(const QString& targetFolder) const;
    // Up to this many files are looked at one by one.
    static constexpr int FilesLookedAt = 16;

private:
    QStringList FFileNames;
    std::vector<TZarnelListedEntry> FListed;
    QString FOnlyParent; // the one folder every file is in; empty when several
};

// The sources that arrived, in order.
QStringList CopyOrMoveFilesInto(const QStringList& sources, const QString& targetFolder,
                                TZarnelDropOperation operation);

// For tests: the steps of copies, moves, deletes and the trash as they are
// taken, copies in place of renames, as between two file systems, and
// entries that cannot be read.
enum TZarnelTransferStep {
    ztsCopied,     // a source file's copy is complete (the source's path)
    ztsFlushed,    // a file or folder of the target is on the disk (its path)
    ztsRemoved,    // a moved or deleted entry is taken away (its path)
    ztsOpening,    // an entry to copy or delete is about to be opened (its path)
    ztsTakingBack, // an entry a failed copy made is checked and about to go (its path)
    ztsTrashing,   // an entry is looked at and about to go to the trash (its path as given)
    ztsMade        // a link a copy made is about to take its source's owner and times (its path)
};
struct TZarnelTransferObserver {
    std::function<void(TZarnelTransferStep, const QString&)> OnStep;
    bool CopyAlways = false;
    // An entry of a copy's source (its path) that cannot be read, with the
    // error it gives; 0 for those that can.
    std::function<int(const QString&)> ReadError;
};
// The observer lives until it is replaced by another or by nullptr.
void SetTransferObserver(const TZarnelTransferObserver* observer);

// The drag data of the entries: their paths as "text/uri-list" file URLs
// (with the bytes of their names), and as plain text, one path per line.
// listed (in the order of fileNames): the folder a list read each in, which
// a drop into a list of this program acts through.
QMimeData* CreateFileDragData(const QStringList& fileNames,
                              const std::vector<TZarnelListedEntry>& listed = {});
// The folders that dragged data of this program's lists carries for the
// files named (as FileNamesFromDropData gives them), in their order; none
// for data from elsewhere, or a file it does not carry.
std::vector<TZarnelListedEntry> ListedEntriesOfDropData(const QMimeData* data, const QStringList& fileNames);

// The local files named by dropped data, in order: "text/uri-list" entries
// that are file URLs with an absolute path, their names taken by their bytes. Other URLs (http, relative,
// empty) are left out; no data gives an empty list.
QStringList FileNamesFromDropData(const QMimeData* data);
