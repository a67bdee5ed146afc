#pragma once
// What travels through a process in the main program: one picture with its
// metadata and output name, and the list of file names that starts a run.

#include "framework/TrovekProcess.h"
#include "platform/MemoryBudget.h"

#include <QString>
#include <QStringList>
#include <memory>

class TBitmap32;
class TExifData;

// The input of a run: the file names in list order.
class TStrings : public TTrovekTaskDataBase {
    Q_OBJECT
public:
    explicit TStrings(QObject* parent = nullptr) : TTrovekTaskDataBase(parent) {}
    TStrings(const QStringList& strings, QObject* parent = nullptr)
        : TTrovekTaskDataBase(parent), Strings(strings) {}
    std::unique_ptr<TTrovekTaskDataBase> Clone() const override;

    QStringList Strings;
};

// One picture on its way through a process.
class TMyTrovekData : public TTrovekTaskDataBase {
    Q_OBJECT
public:
    explicit TMyTrovekData(QObject* parent = nullptr);
    ~TMyTrovekData() override;

    // A deep copy: names and numbers, the bitmap with its drawing settings
    // and resampler, and every metadata tag.
    std::unique_ptr<TTrovekTaskDataBase> Clone() const override;
    std::unique_ptr<TMyTrovekData> CloneData() const;

    QString InputFileName;    // full path of the source picture
    int InputFileFormat = -1; // codec format of the source as decoded; -1 until recognised
    int FileIndex = 0;        // position in the run's input list, from 1
    QString OutputFileName;   // output name; the save step uses its file-name part
    int OriginalWidth = 0;
    int OriginalHeight = 0;
    int OriginalBitDepth = 0; // bits per pixel before the conversion to 32 bits
    // The decoded picture's memory in the program's ledger; declared before
    // the bitmap, so that it is given back after the bitmap went. A copy
    // holds none.
    TMemoryTicket PictureMemory;
    std::unique_ptr<TBitmap32> Bitmap32;
    int ResamplerIndex = 0; // kernel list position given by the Loader
    // Declared after the bitmap, so that it goes first.
    std::unique_ptr<TExifData> EXIFData;
    // Set by steps whose result must be saved with its alpha kept (or
    // flattened on white) instead of a plain conversion to 24 bits.
    bool Processed32bit = false;
    // Set by the Rotate step: the pixels no longer stand as the source's
    // orientation tag says, so the save step must not turn them upright.
    bool Turned = false;
};
