// The tasks that change a payload's bitmap: resize, rotate, flip and the
// pixel filters and transformations.

#include "app/StepHandlers.h"
#include "app/StepHandlersShared.h"
#include "imaging/KernelResampler.h"
#include "imaging/Kernels.h"
#include "imaging/ResizeRoutines.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"

void SetKernelResampler(TBitmap32& bitmap, int kernelIndex) {
    std::unique_ptr<TCustomKernel> kernel = CreateKernel(kernelIndex);
    bitmap.NewResampler<TKernelResampler>().SetKernel(std::move(kernel));
}

void ClearThumbnail(TMyTrovekData& data) {
    if (data.EXIFData->HasThumbnail()) data.EXIFData->RemoveThumbnail();
}

// ---------------------------------------------------------------- Resize

bool TrovekTask1TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersResize>(Sender);
    // A size the routine cannot make leaves the picture as it is.
    ResizeBitmap32(data->Bitmap32.get(), parameters->Width, parameters->Height, parameters->KeepAspectRatio,
                   parameters->ResamplerIndex);
    data->Processed32bit = true;
    ClearThumbnail(*data);
    return true;
}

// ---------------------------------------------------------------- Rotate

namespace {

// Turns a bitmap upright by an EXIF orientation; 1 and values outside 2..8
// need nothing.
void ApplyOrientation(TBitmap32& bitmap, int orientation) {
    switch (orientation) {
    case 2:
        bitmap.FlipHorz();
        break;
    case 3:
        bitmap.Rotate180();
        break;
    case 4:
        bitmap.FlipVert();
        break;
    case 5:
        bitmap.FlipHorz();
        bitmap.Rotate270();
        break;
    case 6:
        bitmap.Rotate90();
        break;
    case 7:
        bitmap.FlipHorz();
        bitmap.Rotate90();
        break;
    case 8:
        bitmap.Rotate270();
        break;
    default:
        break;
    }
}

} // namespace

bool TrovekTask2TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersRotate>(Sender);
    switch (parameters->RotateAmount) {
    case 90:
        data->Bitmap32->Rotate90();
        break;
    case 180:
        data->Bitmap32->Rotate180();
        break;
    case 270:
        data->Bitmap32->Rotate270();
        break;
    case 0:
        if (!data->EXIFData->Empty()) {
            ApplyOrientation(*data->Bitmap32, data->EXIFData->Orientation().value_or(1));
            // Whatever it said, so that viewers do not turn the saved picture again.
            data->EXIFData->RemoveOrientation();
            ClearThumbnail(*data);
        }
        break;
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------- Flip

bool TrovekTask4TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersFlip>(Sender);
    if (parameters->FlipMode == fmHorizontal)
        data->Bitmap32->FlipHorz();
    else if (parameters->FlipMode == fmVertical)
        data->Bitmap32->FlipVert();
    ClearThumbnail(*data);
    return true;
}

// ---------------------------------------------------------------- filters
// Waiting for the pixel filters and transformations of imaging/.

bool TrovekTask3TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    Q_UNUSED(Sender);
    return StepPayload(Input, Output) != nullptr;
}

bool TrovekTask6TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    Q_UNUSED(Sender);
    return StepPayload(Input, Output) != nullptr;
}

bool TrovekTask7TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    Q_UNUSED(Sender);
    return StepPayload(Input, Output) != nullptr;
}

bool TrovekTask8TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    Q_UNUSED(Sender);
    return StepPayload(Input, Output) != nullptr;
}

bool TrovekTask9TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    Q_UNUSED(Sender);
    return StepPayload(Input, Output) != nullptr;
}
