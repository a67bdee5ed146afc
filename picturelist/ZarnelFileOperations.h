#pragma once
// Operations of the file browser on the entries themselves: renaming an
// entry in its folder without ever replacing another, moving entries to the
// trash, and the drag data that carries entries to and from the desktop.

#include "picturelist/MalvoShellGlobal.h"

#include <QString>
#include <QStringList>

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

// Copies or moves each source into the folder under its own name, as a drop
// onto a folder does. Nothing is ever replaced: a source whose name is taken
// in the folder stays where it is, as does one that is already in that folder,
// a folder dropped into itself or below itself, and a missing source. Every
// file, link and folder that arrives keeps the modification and access times
// of its source. A move to another file system copies and removes the source
// only once the copy is complete and on the disk; a copy that fails half-way
// is taken away again. Symbolic links are copied as links.
// Gives the sources that arrived, in order.
QStringList CopyOrMoveFilesInto(const QStringList& sources, const QString& targetFolder,
                                TZarnelDropOperation operation);

// The drag data of the entries: their paths as "text/uri-list" file URLs,
// and as plain text, one path per line.
QMimeData* CreateFileDragData(const QStringList& fileNames);

// The local files named by dropped data, in order: "text/uri-list" entries
// that are file URLs with an absolute path. Other URLs (http, relative,
// empty) are left out; no data gives an empty list.
QStringList FileNamesFromDropData(const QMimeData* data);
