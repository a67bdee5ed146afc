#pragma once
// Operations of the file browser on the entries themselves: renaming an
// entry in its folder without ever replacing another, moving entries to the
// trash, and the drag data that carries entries to and from the desktop.

#include "picturelist/MalvoShellGlobal.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QMimeData;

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
// full", "the disk is read-only", "permission denied", ...
QString FileErrorReason(int error);

// Renames the entry within its folder to newName. An existing entry of that
// name is never replaced, also when it appears between check and rename.
// newItem receives the entry's new identifier on zrrRenamed and zrrUnchanged
// and is left alone otherwise.
TZarnelRenameResult RenameItemNoReplace(const TItemIDList& item, const QString& newName,
                                        TItemIDList& newItem);

// Moves each existing file or folder to the user's trash, in order; paths
// that do not exist are passed over. Gives the paths that were moved; the
// others stay where they are.
QStringList MoveFilesToTrash(const QStringList& fileNames);

// Deletes each existing file, link or folder tree for good, never following
// links out of it. Gives the paths that are gone.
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
    QString KeptReason;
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
// source entry is taken away only when it is unchanged since it was copied
// (same inode, size and times), and a folder only when that leaves it empty:
// what was written into the source meanwhile stays there and is told. A copy
// that fails half-way is taken away again, and its source stays whole.
// Symbolic links are copied as links.
std::vector<TZarnelTransfer> TransferFilesInto(const QStringList& sources, const QString& targetFolder,
                                               TZarnelDropOperation operation);
// Why a source would not go into the folder, as far as can be seen before
// anything is copied or moved (missing, in that folder already, the name
// taken, a folder into itself); empty when it may go.
QString TransferRefusal(const QString& source, const QString& targetFolder);
// The sources that arrived, in order.
QStringList CopyOrMoveFilesInto(const QStringList& sources, const QString& targetFolder,
                                TZarnelDropOperation operation);

// For tests: the steps of copies and moves as they are taken, and copies in
// place of renames, as between two file systems.
enum TZarnelTransferStep {
    ztsCopied,  // a source file's copy is complete (the source's path)
    ztsFlushed, // a file or folder of the target is on the disk (its path)
    ztsRemoved  // a source entry is taken away (its path)
};
struct TZarnelTransferObserver {
    std::function<void(TZarnelTransferStep, const QString&)> OnStep;
    bool CopyAlways = false;
};
// The observer lives until it is replaced by another or by nullptr.
void SetTransferObserver(const TZarnelTransferObserver* observer);

// The drag data of the entries: their paths as "text/uri-list" file URLs
// (with the bytes of their names), and as plain text, one path per line.
QMimeData* CreateFileDragData(const QStringList& fileNames);

// The local files named by dropped data, in order: "text/uri-list" entries
// that are file URLs with an absolute path, their names taken by their bytes. Other URLs (http, relative,
// empty) are left out; no data gives an empty list.
QStringList FileNamesFromDropData(const QMimeData* data);
