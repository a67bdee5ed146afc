#pragma once
// Small pieces shared by the step handlers.

#include "app/FileIdentity.h"
#include "app/MyTrovekData.h"
#include "app/StepParameters.h"
#include "platform/Exceptions.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <ctime>

class TBitmap32;

// The payload a task received, also made its output; none for anything else.
inline TMyTrovekData* StepPayload(QObject* input, QObject*& output) {
    auto* data = qobject_cast<TMyTrovekData*>(input);
    output = data;
    return data;
}

// The member's parameters as the step's class. A member without them is a
// wiring fault, reported rather than dereferenced.
template <class P> const P* StepParameters(const TTrovekBase* member) {
    const P* parameters = ParametersOf<P>(member);
    if (!parameters) throw EInvalidArgument(QStringLiteral("Error: task parameters are missing."));
    return parameters;
}

// Gives bitmap a kernel resampler with the kernel at kernelIndex of the
// kernel list; raises the list-index error for an index outside the list.
void SetKernelResampler(TBitmap32& bitmap, int kernelIndex);

// Empties the embedded thumbnail, so that metadata written later carries no
// picture of the unedited original.
void ClearThumbnail(TMyTrovekData& data);

// Turns a bitmap upright by an EXIF orientation (2 to 8); other values need
// nothing.
void ApplyOrientation(TBitmap32& bitmap, int orientation);

// What one run has done, kept across its pictures: how many were saved and
// how many were skipped (not decodable, or refused or failed by the save
// step), why the save step skipped a picture, by its turn in the run (its
// FileIndex), and which messages have been shown, so that a cause shared by
// a thousand pictures stops the batch once. The main window resets it when
// a run starts and reads it when the run ends.
struct TRunTally {
    int Saved = 0;
    int Skipped = 0;
    QHash<int, QString> SkipReasons;
    QSet<QString> ShownMessages;
    // When the run started (the coarse clock that file times come from).
    timespec Started = Now();
    // Each source as the Loader found it before reading it, by turn: a
    // source is deleted only while it is still the file that was read, and
    // only when the codec read all of it (CutShort empty; otherwise why not,
    // as said after the file's name).
    struct TSource {
        QString FileName;
        TFileIdentity Identity;
        QString CutShort;
    };
    QHash<int, TSource> Sources;
    // The sources the run deleted, by name.
    QSet<QString> DeletedSources;
    // Output folders already rid of temporaries that killed saves left.
    QSet<QString> SweptFolders;
    // Folders holding the entry of a folder the save step made: flushed
    // before any source is deleted.
    QStringList FoldersToFlush;
    void Reset() { *this = TRunTally(); }
    // Counts a picture the save step skipped, with why.
    void Skip(int fileIndex, const QString& reason) {
        ++Skipped;
        SkipReasons.insert(fileIndex, reason);
    }
    static timespec Now() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now;
    }
};
TRunTally& RunTally();

// The run's reason for a picture the Loader got none of, from the load's
// failure ("is not a regular file" gives "it is not a regular file"; an
// empty failure is one the codec cannot decode).
QString LoadSkipReason(const QString& failure);

// Shows an error box with message and an OK button, unless one with the
// same key was shown since the run started; the run goes on either way.
void ShowErrorOncePerRun(const QString& key, const QString& message);
