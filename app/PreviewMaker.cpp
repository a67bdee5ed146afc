#include "app/PreviewMaker.h"

#include "app/MyTrovekData.h"
#include "app/StepHandlers.h"
#include "app/StepHandlersShared.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/Kernels.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/MemoryBudget.h"

#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QTimer>

namespace {

// Ends a preview between two steps once it is abandoned.
struct TAbandoned {};

// A member's parameters as they are: the EXIF case's own copy takes the
// moment it is made as its limit, which the preview must not.
std::unique_ptr<TTrovekParametersBase> CopyParameters(const TTrovekParametersBase& parameters) {
    if (const auto* exif = dynamic_cast<const TMyTrovekParametersCaseByEXIF*>(&parameters))
        return std::make_unique<TMyTrovekParametersCaseByEXIF>(*exif);
    return parameters.Clone();
}

// The bitmap as an image of at most limit pixels a side, as the preview
// view draws it: by picking pixels.
QImage PreviewPicture(const TBitmap32& bitmap, int limit) {
    const QImage view = bitmap.ImageView();
    if (limit <= 0 || (view.width() <= limit && view.height() <= limit)) return view.copy();
    // A sliver keeps a pixel across.
    const QSize size = view.size().scaled(limit, limit, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    return view.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

QString MessageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
    return QString::fromUtf8(error.what());
}

} // namespace

// ---------------------------------------------------------------- TPreviewFlow

TPreviewFlow::TPreviewFlow(const TTrovekProcess& process, const TStepMembers& members,
                           const TTrovekBase* selected)
    : FRoot(std::make_unique<TTrovekProcess>()) {
    // The root hands the one payload on as the run's root hands on a job.
    FRoot->SetInputClass(&TMyTrovekData::staticMetaObject);
    FRoot->SetOutputClass(process.OutputClass());
    QHash<const TTrovekBase*, TTrovekTaskBase*> copies;
    for (const TTrovekTaskBase* member : process.RunChainMembers) {
        if (!member) continue;
        std::unique_ptr<TTrovekTaskBase> copy(member->Clone());
        if (!copy) continue;
        copy->setParent(nullptr);
        copy->IDChain = member->IDChain;
        copy->Parameters = member->Parameters ? CopyParameters(*member->Parameters) : nullptr;
        AssignStepHandler(copy.get(), members, FState);
        copies.insert(member, copy.get());
        FMembers.push_back(std::move(copy));
    }
    const auto copied = [&copies](const TTrovekTaskList& list) {
        TTrovekTaskList result;
        for (const TTrovekTaskBase* member : list)
            if (TTrovekTaskBase* copy = copies.value(member)) result.append(copy);
        return result;
    };
    FRoot->NextTasks = copied(process.NextTasks);
    for (const TTrovekTaskBase* member : process.RunChainMembers) {
        TTrovekTaskBase* copy = copies.value(member);
        if (!copy) continue;
        copy->NextTasks = copied(member->NextTasks);
        const auto* stepCase = qobject_cast<const TTrovekCase*>(member);
        auto* caseCopy = qobject_cast<TTrovekCase*>(copy);
        if (stepCase && caseCopy)
            for (int i = 0; i < std::min(stepCase->CaseCount(), caseCopy->CaseCount()); ++i)
                caseCopy->OutputCases[i] = copied(stepCase->OutputCases[i]);
    }
    FState.SelectedMember = copies.value(selected);
    // Run and freed on another thread.
    FRoot->moveToThread(nullptr);
    for (const auto& copy : FMembers)
        copy->moveToThread(nullptr);
}

TPreviewFlow::~TPreviewFlow() = default;

TPreviewOutcome TPreviewFlow::Run(const std::shared_ptr<const TMyTrovekData>& picture,
                                  const std::function<bool()>& stop, int pictureLimit) {
    TPreviewOutcome outcome;
    if (!picture) return outcome;
    const auto abandoned = [&stop] { return stop && stop(); };
    // Between two steps the preview ends once it is abandoned.
    for (const auto& member : FMembers) {
        const auto guarded =
            [abandoned](const TTrovekTaskFunctionResultWorker& gate) -> TTrovekTaskFunctionResultWorker {
            return [abandoned, gate](TTrovekTaskBase* sender, QObject* output) {
                if (abandoned()) throw TAbandoned();
                return gate ? gate(sender, output) : true;
            };
        };
        if (auto* task = qobject_cast<TTrovekTask*>(member.get()))
            task->OnTaskFunctionResult = guarded(task->OnTaskFunctionResult);
        else if (auto* stepCase = qobject_cast<TTrovekCase*>(member.get()))
            stepCase->OnTaskFunctionResult = guarded(stepCase->OnTaskFunctionResult);
    }
    FState.JustPreviewInput = true;
    FState.PreviewData = picture;
    FState.OnShowPreview = [&outcome, pictureLimit](const TBitmap32& bitmap) {
        outcome.Shown = true;
        outcome.Picture = PreviewPicture(bitmap, pictureLimit);
    };
    const auto reset = qScopeGuard([this] {
        FState.OnShowPreview = nullptr;
        FState.PreviewData.reset();
        FState.JustPreviewInput = false;
    });
    // The one picture of the run, as the run's root makes it.
    auto payload = std::make_unique<TMyTrovekData>();
    payload->InputFileName = picture->InputFileName;
    payload->FileIndex = 1;
    payload->OutputFileName = QFileInfo(picture->InputFileName).fileName();
    if (abandoned() || FRoot->NextTasks.isEmpty()) return {};
    try {
        FRoot->Execute(payload.get());
    } catch (const TAbandoned&) {
        return {};
    }
    return outcome;
}

// ---------------------------------------------------------------- decode

bool DecodePreviewPicture(TMyTrovekData& data, QString& failure) {
    // Admitted in turn with the other decodes; given up with the preview.
    data.PictureMemory = DecodeTicket(data.InputFileName, true);
    if (DecodeStopRequested()) return false;
    const bool decoded = LoadPayloadPicture(data, &failure);
    // Counted while it is decoded; the selected picture then stands for as
    // long as it is selected, and counted it would keep every decode of the
    // list's workers and of a run waiting for all that time.
    data.PictureMemory.Reset();
    if (DecodeStopRequested()) return decoded;
    data.EXIFData->LoadFromGraphic(data.InputFileName);
    SetKernelResampler(*data.Bitmap32, PreviewKernelIndex);
    data.Bitmap32->SetDrawMode(dmBlend);
    return decoded;
}

// ---------------------------------------------------------------- TPreviewMaker

struct TPreviewMaker::TJob {
    QString FileName;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Ended{false};
    std::mutex Lock;
    // Under Lock: the generation the job reports as, the flow it runs once
    // the picture is decoded, and the decoded picture once the worker took
    // the flow.
    quint64 Generation = 0;
    std::unique_ptr<TPreviewFlow> Flow;
    bool FlowTaken = false;
    TDecoded Decoded;
};

TPreviewMaker::TPreviewMaker(QObject* parent)
    : QObject(parent), Decode(DecodePreviewPicture), FReportTimer(new QTimer(this)) {
    // The workers' reports are fetched on this thread, through a lock of
    // their own, while any worker is there.
    FReportTimer->setInterval(15);
    connect(FReportTimer, &QTimer::timeout, this, &TPreviewMaker::TakeReports);
}

TPreviewMaker::~TPreviewMaker() {
    FReportTimer->stop();
    Cancel();
    for (TWorker& worker : FWorkers)
        worker.Thread.join();
}

void TPreviewMaker::Abandon(TJob& job) {
    job.Stop = true;
    // A decode waiting for its memory gives up now.
    TPictureMemory::Shared().WakeWaiters();
}

void TPreviewMaker::JoinEnded() {
    for (auto worker = FWorkers.begin(); worker != FWorkers.end();) {
        if (worker->Job->Ended) {
            worker->Thread.join();
            worker = FWorkers.erase(worker);
        } else {
            ++worker;
        }
    }
}

void TPreviewMaker::Request(const QString& fileName, std::shared_ptr<const TMyTrovekData> decoded,
                            std::unique_ptr<TPreviewFlow> flow) {
    JoinEnded();
    const quint64 generation = ++FGeneration;
    FBusy = true;
    TDecoded picture{std::move(decoded), QString()};
    if (FCurrent && !picture.Picture && FCurrent->FileName == fileName) {
        std::lock_guard<std::mutex> lock(FCurrent->Lock);
        if (!FCurrent->FlowTaken) {
            // Its decode goes on, for this request.
            FCurrent->Generation = generation;
            FCurrent->Flow = std::move(flow);
            return;
        }
        picture = FCurrent->Decoded;
    }
    if (FCurrent) Abandon(*FCurrent);
    FCurrent.reset();
    auto job = std::make_shared<TJob>();
    job->FileName = fileName;
    job->Generation = generation;
    job->Flow = std::move(flow);
    FWorkers.push_back(
        {std::thread(&TPreviewMaker::Work, this, job, std::move(picture), Decode, PictureLimit), job});
    FCurrent = std::move(job);
    if (!FReportTimer->isActive()) FReportTimer->start();
}

void TPreviewMaker::DropSteps() {
    if (FCurrent && FBusy) Request(FCurrent->FileName, nullptr, nullptr);
}

void TPreviewMaker::Cancel() {
    ++FGeneration;
    FBusy = false;
    if (FCurrent) Abandon(*FCurrent);
    FCurrent.reset();
}

void TPreviewMaker::Work(const std::shared_ptr<TJob>& job, TDecoded decoded,
                         const std::function<bool(TMyTrovekData&, QString&)>& decode, int pictureLimit) {
    const auto ended = qScopeGuard([&job] { job->Ended = true; });
    const std::function<bool()> stop = [&job] { return job->Stop.load(); };
    const TDecodeStopScope stopScope(stop);
    if (!decoded.Picture) {
        auto data = std::make_shared<TMyTrovekData>();
        data->InputFileName = job->FileName;
        try {
            if (decode) decode(*data, decoded.Failure);
        } catch (const std::exception& error) {
            data->Bitmap32->Delete();
            decoded.Failure = MessageOf(error);
        }
        if (data->Bitmap32->Empty() && decoded.Failure.isEmpty())
            decoded.Failure = QString::fromLatin1(PictureNotDecodable);
        // Handed to the window, and freed wherever its last holder lets it go.
        data->moveToThread(nullptr);
        decoded.Picture = std::move(data);
    }
    std::unique_ptr<TPreviewFlow> flow;
    quint64 generation = 0;
    {
        std::lock_guard<std::mutex> lock(job->Lock);
        job->Decoded = decoded;
        job->FlowTaken = true;
        flow = std::move(job->Flow);
        generation = job->Generation;
    }
    if (stop()) return;
    Report({generation, false, decoded, {}});
    TPreviewOutcome outcome;
    if (flow && !decoded.Picture->Bitmap32->Empty()) {
        try {
            outcome = flow->Run(decoded.Picture, stop, pictureLimit);
        } catch (const std::exception& error) {
            outcome = TPreviewOutcome();
            outcome.Error = MessageOf(error);
        }
    }
    // The copies of the flow go on this thread, before the end is told.
    flow.reset();
    if (stop()) return;
    Report({generation, true, {}, outcome});
}

void TPreviewMaker::Report(TReport report) {
    std::lock_guard<std::mutex> lock(FReportsLock);
    FReports.push_back(std::move(report));
}

void TPreviewMaker::TakeReports() {
    // A worker that has ended has told all it had to tell.
    JoinEnded();
    std::vector<TReport> reports;
    {
        std::lock_guard<std::mutex> lock(FReportsLock);
        reports.swap(FReports);
    }
    for (const TReport& report : reports) {
        // A report's handler may have asked for a newer preview meanwhile.
        if (report.Generation != FGeneration) continue;
        if (!report.End) {
            if (OnDecoded) OnDecoded(report.Decoded.Picture, report.Decoded.Failure);
            continue;
        }
        FBusy = false;
        if (OnFinished) OnFinished(report.Outcome);
    }
    if (FWorkers.empty()) FReportTimer->stop();
}
