#pragma once
// Reading ahead in a run: while one picture goes through the flow, worker
// threads decode the files of the next ones. The
// Loader takes a decoded picture when its payload's turn comes, and decodes
// the file itself whenever none was read ahead for it, the file changed in
// between, or its bitmap already holds a picture. Everything the flow's
// handlers see is what the plain Loader gives them: the same pixels, the
// same format, size and depth, and the same failures.

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TMyTrovekData;

// The switch (on by default); off, every picture is decoded at its turn.
bool ReadAheadEnabled();
void SetReadAheadEnabled(bool value);
// Decoding threads; 0 (the default) means one less than the processors this
// program may run on.
int ReadAheadThreadCount();
void SetReadAheadThreadCount(int value);
// How many pictures may be decoded ahead at once: the threads. Each is
// admitted by the memory its decoding takes, within the budget of the
// program's memory (AdmitDecode), and keeps it counted while it waits and
// while its payload holds it.
int ReadAheadDepth();
// Pictures that Loaders have taken from a read-ahead since the program
// started (for tests and benchmarks).
int ReadAheadPicturesTaken();

// The pictures of a read-ahead, shared by its workers and by the Loaders
// that take them: they last as long as any of those is at work, also after
// the read-ahead has gone (a Loader's worker waiting for a picture when its
// run stops finds it stopped).
class TReadAheadPictures {
public:
    // Fills data's bitmap, format, size and depth from the picture read
    // ahead for its FileIndex and InputFileName, as LoadPictureToBitmap32
    // would, with failure (when given) saying why no picture came and
    // cutShort (when given) why the codec did not read all of the file, and
    // gives true; its PictureMemory then counts the picture. False when the
    // caller must decode the file itself: data is untouched but for its
    // PictureMemory, which counts that decode once the picture had its place
    // in the run. Waits for a picture still being decoded; false at once
    // once the read-ahead has stopped.
    bool TakeInto(TMyTrovekData& data, QString* failure = nullptr, QString* cutShort = nullptr);
    // True when the picture at index (from 0) is decoded and not yet taken.
    bool Ready(int index);
    // True when it is being decoded.
    bool Decoding(int index);

private:
    friend class TReadAhead;
    struct TSlot;
    TReadAheadPictures(const QStringList& fileNames, int depth, int workers);
    void Work(int worker);
    // The picture at index; none (its slot then passed and the workers held
    // back until Resume, unless stopped) when the caller decodes it.
    std::unique_ptr<TSlot> Wait(int index);
    void Resume();
    // No picture is started or handed out from now on; the decodes in hand
    // in decoder processes end at once. Which workers are decoding then.
    std::vector<bool> Stop();

    const QStringList FFileNames;
    const int FDepth;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::vector<std::unique_ptr<TSlot>> FSlots;
    std::vector<bool> FWorkerDecoding; // by worker
    int FNext = 0;                     // next picture to start
    int FCursor = 0;                   // pictures before it are no longer wanted
    bool FAdmitting = false;           // a worker waits for the memory of picture FNext - 1
    bool FHoldBack = false;            // the caller decodes a picture and has not counted it yet
    bool FStop = false;
    std::atomic<bool> FStopped{false}; // FStop, for the decodes' stop
};

class TReadAhead : public QObject {
    Q_OBJECT
public:
    // Starts decoding fileNames (a run's files in run order) on threads
    // workers, at most depth pictures ahead of the one last taken.
    TReadAhead(const QStringList& fileNames, int threads, int depth, QObject* parent = nullptr);
    // Stops the workers and drops what was not taken: a decode in a decoder
    // process ends at once; a worker decoding in this process is left to
    // end by itself (AwaitAbandonedThreads), its picture dropped.
    ~TReadAhead() override;

    // The read-ahead of the run in progress, if any (calling thread only).
    static TReadAhead* Current();
    // Its pictures, to be taken on any thread.
    std::shared_ptr<TReadAheadPictures> Pictures() const { return FPictures; }

    // As its pictures' (TReadAheadPictures).
    bool TakeInto(TMyTrovekData& data, QString* failure = nullptr, QString* cutShort = nullptr) {
        return FPictures->TakeInto(data, failure, cutShort);
    }
    bool Ready(int index) { return FPictures->Ready(index); }
    bool Decoding(int index) { return FPictures->Decoding(index); }

private:
    std::shared_ptr<TReadAheadPictures> FPictures;
    struct TWorker {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Ended;
    };
    std::vector<TWorker> FWorkers;
    TReadAhead* FPrevious = nullptr;
};

// Prepares a run's batch (the output of the root's handler): large blocks
// of memory are kept for reuse from picture to picture, and its pictures are
// read ahead when the switch is on, threads are available and the batch
// holds more than one. Both last as long as the batch.
void StartReadAhead(QObject* batch);

// What StartReadAhead does for a run's memory, for the given number of
// pictures in flight at once; ended by EndHoldingLargeBlocks.
void HoldRunMemory(int picturesInFlight);
