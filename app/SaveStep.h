#pragma once
// "Save picture": the end of every picture's road. Chooses the extension and
// codec flags for the chosen format, builds a path in the output folder that
// overwrites nothing, writes the picture through the codec (flattened on
// white where the format or a 256-colour palette cannot keep its alpha),
// writes the metadata into JPEG files and deletes the source when asked.
//
// The source is deleted only after a save that fully succeeded: the encoder
// reported success, the metadata write (when there was one) did not fail,
// and the output exists with a size above 0.

#include <QString>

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
// written: the selected member shows its input. False only when the output
// folder could not be created (shown to the user with the reason); a save
// that failed otherwise keeps the source and returns True.
bool TrovekResults1TaskFunction(TTrovekResults* Sender, QObject* Results, const TPreviewState& preview);
