#pragma once
// "Save picture": the end of every picture's road. Chooses the extension and
// codec flags for the chosen format, builds a path in the output folder that
// overwrites nothing, encodes the picture through the codec into memory
// (flattened on white where the format or a 256-colour palette cannot keep
// its alpha), puts the metadata into JPEG pictures, writes the file and
// deletes the source when asked.
//
// The file is written whole or not at all: every write and the size on disk
// are checked before it is moved into place. The source is deleted only
// after such a save, with the file and its folder (and the entries of
// folders the run made) flushed to disk first, and only while it is the file
// the Loader read and the codec read all of it: one replaced or rewritten
// since, or one cut short (its output holds what it shows), is kept and the
// picture skipped; one whose folder refuses its removal is named once per
// folder and run. A picture that could not be saved is skipped with its
// reason in the run's tally; a full disk is shown once per run. Before the
// run's first file in a folder, the temporaries of saves killed on their way
// there in earlier runs are removed.

#include <QString>

#include <functional>

class QObject;
class TTrovekResults;
class TPreviewState;
class TMyTrovekParametersSave;

// What the save parameters ask of the codec.
struct TSaveFormat {
    QString Extension; // ".jpg"; ".unknown" for a format not offered
    int CodecFormat;   // the codec's format code to encode with
    int Flags;         // the codec's save flags
};
TSaveFormat SaveFormatFor(const TMyTrovekParametersSave& parameters);

// The output folder with a trailing "/" (empty for the current folder): the
// folder of the parameters, under the Pictures folder when asked. "\" in a
// stored folder stands for "/".
QString SaveOutputFolder(const TMyTrovekParametersSave& parameters);

// path itself when nothing exists there, else the first free of
// "name (1).ext", "name (2).ext", ... in path's folder.
QString UniqueFileName(const QString& path);

// The handler of "Save picture" (the results member). In a preview nothing is
// written: the selected member shows its input. False when the output
// folder could not be created (shown to the user with the reason) or the
// picture is too small for JPEG 2000; a save that failed otherwise keeps the
// source and returns True.
bool TrovekResults1TaskFunction(TTrovekResults* Sender, QObject* Results, const TPreviewState& preview);

// Puts call in the place of the system's flush of a folder's entries (for
// tests); it gives 0 or the system's error number. Empty: the system's.
void SetFolderFlushCall(std::function<int(const QString& folder)> call);
// Puts call between the look at a source and its removal (for tests: another
// program's change at that moment). Empty: nothing.
void SetSourceCheckedCall(std::function<void()> call);
