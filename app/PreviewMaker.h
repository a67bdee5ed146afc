#pragma once
// The live preview of the selected input picture, made beside the window:
// the picture's decode and metadata read, and the flow's steps up to the
// selected member, run on a thread of their own, so that the window answers
// meanwhile. Each request is a new generation; what an older one would
// report is dropped, and the work of an abandoned one ends with its step in
// hand (a decode waiting for memory, or one in a decoder process, at once).

#include "app/PreviewState.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;
class TMyTrovekData;
class TTrovekBase;
class TTrovekProcess;
class TTrovekTaskBase;
struct TStepMembers;

// What a preview of the steps gave.
struct TPreviewOutcome {
    bool Shown = false; // the picture reached the selected member
    QImage Picture;     // as it left that member
    QString Error;      // what a step raised
};

// A copy of a process's flow for one preview: clones of its members with
// their parameters and links, wired to handlers that read this copy's own
// preview state. Taken on the window's thread; afterwards nothing of it
// refers to the members the user edits, so it runs on any one thread.
class TPreviewFlow {
public:
    // selected is the member whose output is shown; members are the
    // prototypes, by which each member's kind is known.
    TPreviewFlow(const TTrovekProcess& process, const TStepMembers& members, const TTrovekBase* selected);
    ~TPreviewFlow();
    TPreviewFlow(const TPreviewFlow&) = delete;
    TPreviewFlow& operator=(const TPreviewFlow&) = delete;

    // Runs picture (decoded, with its metadata) through the flow as a
    // preview. Once stop says true, no further step starts and nothing is
    // shown. A picture larger than pictureLimit a side (0: no limit) is
    // handed on reduced, by picking pixels. Raises what a step raises.
    TPreviewOutcome Run(const std::shared_ptr<const TMyTrovekData>& picture,
                        const std::function<bool()>& stop, int pictureLimit);

private:
    TPreviewState FState;
    std::unique_ptr<TTrovekProcess> FRoot;
    std::vector<std::unique_ptr<TTrovekTaskBase>> FMembers;
};

// Fills data (its InputFileName set) with the decoded picture, the format,
// size and depth, and the file's metadata, the bitmap given the preview's
// kernel; false with why when no picture came. Admitted by the memory its
// decoding takes; gives up when the stop of the thread's TDecodeStopScope
// says so.
bool DecodePreviewPicture(TMyTrovekData& data, QString& failure);

class TPreviewMaker : public QObject {
    Q_OBJECT
public:
    explicit TPreviewMaker(QObject* parent = nullptr);
    // Abandons every preview and waits for the steps in hand.
    ~TPreviewMaker() override;

    // Makes the preview of fileName: decodes it (unless decoded holds it),
    // then runs it through flow (none: the decode only). Whatever was being
    // made is abandoned, but for a decode of the same file still going on,
    // which then serves this request.
    void Request(const QString& fileName, std::shared_ptr<const TMyTrovekData> decoded,
                 std::unique_ptr<TPreviewFlow> flow);
    // Abandons the steps being run; a decode going on goes on.
    void DropSteps();
    // Abandons everything: nothing more is reported.
    void Cancel();
    // A request has still to report its end.
    bool Busy() const { return FBusy; }

    // Called on this object's thread, for the latest request only: the
    // picture once it is decoded (or as handed in; an empty bitmap and why
    // when none came), then the end of its steps.
    std::function<void(const std::shared_ptr<const TMyTrovekData>& picture, const QString& failure)>
        OnDecoded;
    std::function<void(const TPreviewOutcome& outcome)> OnFinished;

    // The decode (DecodePreviewPicture unless replaced), and the largest
    // side of a picture handed to OnFinished; both are taken when a request
    // starts its thread.
    std::function<bool(TMyTrovekData& data, QString& failure)> Decode;
    int PictureLimit = 0;

private:
    struct TDecoded {
        std::shared_ptr<const TMyTrovekData> Picture;
        QString Failure;
    };
    struct TJob;
    // What a worker tells: its picture once decoded, or its end.
    struct TReport {
        quint64 Generation = 0;
        bool End = false;
        TDecoded Decoded;
        TPreviewOutcome Outcome;
    };
    void Work(const std::shared_ptr<TJob>& job, TDecoded decoded,
              const std::function<bool(TMyTrovekData&, QString&)>& decode, int pictureLimit);
    static void Abandon(TJob& job);
    void JoinEnded();
    // From a worker.
    void Report(TReport report);
    // On this object's thread: hands on the reports of the latest request.
    void TakeReports();

    struct TWorker {
        std::thread Thread;
        std::shared_ptr<TJob> Job;
    };
    std::vector<TWorker> FWorkers;
    std::shared_ptr<TJob> FCurrent;
    quint64 FGeneration = 0;
    bool FBusy = false;
    std::mutex FReportsLock;
    std::vector<TReport> FReports;
    QTimer* FReportTimer;
};
