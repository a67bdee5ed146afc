#include "app/StepHandlers.h"

#include "app/BesideWindow.h"
#include "app/FileNameTemplate.h"
#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/ReadAhead.h"
#include "app/SaveStep.h"
#include "app/StepHandlersShared.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/UiServices.h"

#include <QFileInfo>
#include <QPointer>

// ---------------------------------------------------------------- wiring

void AssignStepHandler(TTrovekTaskBase* member, const TStepMembers& members, TPreviewState& preview) {
    TPreviewState* state = &preview;
    const QUuid kind = member->IDGuid();
    // One gate for every task and case.
    const TTrovekTaskFunctionResultWorker gate = [state](TTrovekTaskBase* sender, QObject* output) {
        return TrovekTask5TaskFunctionResult(sender, output, *state);
    };
    if (auto* task = qobject_cast<TTrovekTask*>(member)) {
        const std::pair<const TTrovekTask*, TTrovekTaskFunctionWorker> handlers[] = {
            {members.TrovekTask5,
             [state](TTrovekTask* sender, QObject* input, QObject*& output) {
                 return TrovekTask5TaskFunction(sender, input, output, *state);
             }},
            {members.TrovekTask1, TrovekTask1TaskFunction},
            {members.TrovekTask2, TrovekTask2TaskFunction},
            {members.TrovekTask3, TrovekTask3TaskFunction},
            {members.TrovekTask4, TrovekTask4TaskFunction},
            {members.TrovekTask6, TrovekTask6TaskFunction},
            {members.TrovekTask7, TrovekTask7TaskFunction},
            {members.TrovekTask8, TrovekTask8TaskFunction},
            {members.TrovekTask9, TrovekTask9TaskFunction},
            {members.TrovekTask10, TrovekTask10TaskFunction}};
        for (const auto& [prototype, handler] : handlers)
            if (prototype->IDGuid() == kind) task->OnTaskFunction = handler;
        task->OnTaskFunctionResult = gate;
        // The handlers change the payload in place, and nobody looks at it
        // once it is handed on: a single follower needs no copy of its own.
        task->SetHandOnToSingleFollower(true);
    } else if (auto* stepCase = qobject_cast<TTrovekCase*>(member)) {
        const std::pair<const TTrovekCase*, TTrovekTaskCaseWorker> handlers[] = {
            {members.TrovekCase1, TrovekCase1Case},
            {members.TrovekCase2, TrovekCase2Case},
            {members.TrovekCase3, TrovekCase3Case}};
        for (const auto& [prototype, handler] : handlers)
            if (prototype->IDGuid() == kind) stepCase->OnCase = handler;
        stepCase->OnTaskFunctionResult = gate;
    } else if (auto* results = qobject_cast<TTrovekResults*>(member)) {
        if (members.TrovekResults1->IDGuid() == kind)
            results->OnTaskFunction = [state](TTrovekResults* sender, QObject* input) {
                return TrovekResults1TaskFunction(sender, input, *state);
            };
    }
}

void AssignStepHandlers(const TStepMembers& members, TPreviewState& preview) {
    TPreviewState* state = &preview;
    const QPointer<TTrovekTask> loader = members.TrovekTask5;
    members.TrovekProcess1->OnTaskFunction = [state, loader](TTrovekProcess* sender, QObject* input,
                                                             QObject*& output) {
        const bool result = TrovekProcess1TaskFunction(sender, input, output);
        // A run's pictures are decoded ahead, while earlier ones are
        // processed, for a flow that loads them.
        if (!state->JustPreviewInput && loader && sender->FindTaskInRunChainByTaskID(loader->ID()))
            StartReadAhead(output);
        return result;
    };
    for (TTrovekTaskBase* member : members.Prototypes())
        AssignStepHandler(member, members, preview);
}

// ---------------------------------------------------------------- root

bool TrovekProcess1TaskFunction(TTrovekProcess* Sender, QObject* Input, QObject*& Output) {
    Q_UNUSED(Sender);
    auto* names = qobject_cast<TStrings*>(Input);
    if (!names) return false;
    // Every run starts here: its counts and shown messages start afresh.
    RunTally().Reset();
    auto batch = std::make_unique<TTrovekBatchWork>();
    batch->Jobs.reserve(names->Strings.size());
    for (qsizetype i = 0; i < names->Strings.size(); ++i) {
        auto* data = new TMyTrovekData;
        batch->Jobs.append(data);
        data->InputFileName = names->Strings[i];
        data->FileIndex = int(i + 1);
        data->OutputFileName = QFileInfo(names->Strings[i]).fileName();
    }
    Output = batch.release();
    return true;
}

// ---------------------------------------------------------------- run tally

TRunTally& RunTally() {
    static TRunTally tally;
    return tally;
}

void ShowErrorOncePerRun(const QString& key, const QString& message) {
    TRunTally& tally = RunTally();
    if (tally.ShownMessages.contains(key)) return;
    tally.ShownMessages.insert(key);
    // The run goes on whatever the answer: the one button says so.
    MessageDlg(message, mtError, mbOK);
}

// ---------------------------------------------------------------- Loader

QString LoadSkipReason(const QString& failure) {
    if (failure.isEmpty() || failure == QLatin1String(PictureNotDecodable))
        return QString::fromLatin1(PictureNotDecodable);
    return QStringLiteral("it ") + failure;
}

bool LoadPayloadPicture(TMyTrovekData& data, QString* failure, QString* cutShort) {
    // Counted already when the read-ahead left the picture to the Loader.
    TMemoryTicket memory =
        data.PictureMemory.Empty() ? DecodeTicket(data.InputFileName, true) : std::move(data.PictureMemory);
    const bool loaded =
        LoadPictureToBitmap32(data.InputFileName, *data.Bitmap32, data.InputFileFormat, data.OriginalWidth,
                              data.OriginalHeight, data.OriginalBitDepth, 0, failure, cutShort);
    memory.Resize(DecodedPictureBytes(data.Bitmap32->Width(), data.Bitmap32->Height()));
    data.PictureMemory = std::move(memory);
    return loaded;
}

namespace {

// Reads a run's picture into data: its metadata, then the picture taken
// from the read-ahead, or decoded here when none was read ahead for it.
void ReadRunPicture(TMyTrovekData& data, TReadAheadPictures* readAhead, QString& failure, QString& cutShort) {
    // The metadata first: its small blocks then sit below the decoder's
    // large ones, which the next picture finds free again in one piece.
    data.EXIFData->LoadFromGraphic(data.InputFileName);
    // A picture that cannot be decoded leaves the bitmap empty, with why.
    // One read ahead is taken as it stands.
    if (DecodeStopRequested() || (readAhead && readAhead->TakeInto(data, &failure, &cutShort))) return;
    // A run that stops decodes nothing more.
    if (!DecodeStopRequested()) LoadPayloadPicture(data, &failure, &cutShort);
}

// What the Loader's reading changes in a payload, swapped between the
// payload and the copy it is read into beside the window.
void SwapReadParts(TMyTrovekData& a, TMyTrovekData& b) {
    std::swap(a.Bitmap32, b.Bitmap32);
    std::swap(a.EXIFData, b.EXIFData);
    std::swap(a.PictureMemory, b.PictureMemory);
    std::swap(a.InputFileFormat, b.InputFileFormat);
    std::swap(a.OriginalWidth, b.OriginalWidth);
    std::swap(a.OriginalHeight, b.OriginalHeight);
    std::swap(a.OriginalBitDepth, b.OriginalBitDepth);
}

// ReadRunPicture on a thread of its own while the window answers, when
// called on the window's thread. Raises TRunStopped once the run is to
// stop first; data then holds no picture and no metadata.
void ReadRunPictureBesideTheWindow(TMyTrovekData& data, QString& failure, QString& cutShort) {
    const TReadAhead* current = TReadAhead::Current();
    std::shared_ptr<TReadAheadPictures> readAhead = current ? current->Pictures() : nullptr;
    if (!OnTheWindowsThread()) {
        ReadRunPicture(data, readAhead.get(), failure, cutShort);
        return;
    }
    // Read into a copy that holds the payload's parts meanwhile: given up,
    // it goes with the work, and the payload keeps empty ones.
    struct TWork {
        TMyTrovekData Data;
        std::shared_ptr<TReadAheadPictures> ReadAhead;
        QString Failure, CutShort;
    };
    auto work = std::make_shared<TWork>();
    work->Data.InputFileName = data.InputFileName;
    work->Data.FileIndex = data.FileIndex;
    work->ReadAhead = std::move(readAhead);
    SwapReadParts(data, work->Data);
    work->Data.moveToThread(nullptr);
    DecodeBesideTheWindow([work] {
        ReadRunPicture(work->Data, work->ReadAhead.get(), work->Failure, work->CutShort);
        work->ReadAhead.reset();
    });
    SwapReadParts(data, work->Data);
    failure = work->Failure;
    cutShort = work->CutShort;
}

} // namespace

bool TrovekTask5TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output,
                             const TPreviewState& preview) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersLoader>(Sender);
    QString failure;
    if (preview.JustPreviewInput) {
        // The selected picture was decoded once; copy it instead of reading the file.
        if (const TMyTrovekData* source = preview.PreviewData.get()) {
            data->Bitmap32->Assign(*source->Bitmap32);
            data->InputFileName = source->InputFileName;
            data->InputFileFormat = source->InputFileFormat;
            data->OriginalWidth = source->OriginalWidth;
            data->OriginalHeight = source->OriginalHeight;
            data->OriginalBitDepth = source->OriginalBitDepth;
            data->EXIFData->Assign(*source->EXIFData);
        }
    } else {
        // The file as it is before anything of it is read: the save step
        // deletes it only while it is still this file.
        RunTally().Sources.insert(data->FileIndex,
                                  {data->InputFileName, TFileIdentity::Of(data->InputFileName), QString()});
        // Never on the window's thread: what a file costs to read is the
        // file's to decide. A run stopped meanwhile stops here.
        QString cutShort;
        ReadRunPictureBesideTheWindow(*data, failure, cutShort);
        RunTally().Sources[data->FileIndex].CutShort = cutShort;
    }
    // A preview gets the Loader's kernel as well, so that it shows what a run
    // gives. Raises the list-index error for a kernel index outside the list.
    SetKernelResampler(*data->Bitmap32, parameters->ResamplerIndex);
    data->ResamplerIndex = parameters->ResamplerIndex;
    data->Bitmap32->SetDrawMode(dmBlend);
    if (data->Bitmap32->Empty() && !preview.JustPreviewInput)
        RunTally().Skip(data->FileIndex, LoadSkipReason(failure));
    return !data->Bitmap32->Empty();
}

// ---------------------------------------------------------------- File name

bool TrovekTask10TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersSaveFileName>(Sender);
    // The first picture of the list gets StartIndexingFrom; an extreme start
    // from an edited preset wraps around instead of overflowing.
    const int32_t number = int32_t(uint32_t(parameters->StartIndexingFrom) + uint32_t(data->FileIndex) - 1u);
    data->OutputFileName =
        CreateNewFileName(data->InputFileName, parameters->Template, number, *data->EXIFData);
    return true;
}

// ---------------------------------------------------------------- result gate

bool TrovekTask5TaskFunctionResult(TTrovekTaskBase* Sender, QObject* Output, const TPreviewState& preview) {
    if (!preview.JustPreviewInput || !preview.IsSelected(Sender)) return true;
    if (auto* data = qobject_cast<TMyTrovekData*>(Output)) preview.ShowPreview(*data->Bitmap32);
    return false;
}
