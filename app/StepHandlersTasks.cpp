// The tasks that change a payload's bitmap: resize, rotate, flip and the
// pixel filters and transformations.

#include "app/StepHandlers.h"
#include "app/StepHandlersShared.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/Filters.h"
#include "imaging/KernelResampler.h"
#include "imaging/Kernels.h"
#include "imaging/Lighten.h"
#include "imaging/ResizeRoutines.h"
#include "imaging/Transformations.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"

#include <cmath>

// The kernel made for kernelIndex is moved into the resampler the bitmap creates, which then owns
// it; CreateKernel does the only check on kernelIndex.
void SetKernelResampler(TBitmap32& bitmap, int kernelIndex) {
    std::unique_ptr<TCustomKernel> kernel = CreateKernel(kernelIndex);
    bitmap.NewResampler<TKernelResampler>().SetKernel(std::move(kernel));
}

// A metadata block without a thumbnail is left as it is.
void ClearThumbnail(TMyTrovekData& data) {
    if (data.EXIFData->HasThumbnail()) data.EXIFData->RemoveThumbnail();
}

// ---------------------------------------------------------------- Resize

bool TrovekTask1TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    // StepPayload has already set Output, possibly to null. Returning false for input that is not
    // a payload stops the picture at this task.
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersResize>(Sender);
    // A size the routine cannot make leaves the picture as it is.
    ResizeBitmap32(data->Bitmap32.get(), parameters->Width, parameters->Height, parameters->KeepAspectRatio,
                   parameters->ResamplerIndex);
    // The flag is set whether or not the size changed; it marks the result for a 32-bit save, as
    // the twirl does.
    data->Processed32bit = true;
    ClearThumbnail(*data);
    return true;
}

// ---------------------------------------------------------------- Rotate

void ApplyOrientation(TBitmap32& bitmap, int orientation) {
    // Orientations 5 and 7 are mirrored as well as turned, so each is a horizontal flip followed
    // by a rotation. Swapping the two calls would mirror along the other axis.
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

bool TrovekTask2TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersRotate>(Sender);
    // Only 0, 90, 180 and 270 act; any other amount leaves both the picture and Turned untouched.
    switch (parameters->RotateAmount) {
    case 90:
        data->Bitmap32->Rotate90();
        data->Turned = true;
        break;
    case 180:
        data->Bitmap32->Rotate180();
        data->Turned = true;
        break;
    case 270:
        data->Bitmap32->Rotate270();
        data->Turned = true;
        break;
    case 0:
        // Without EXIF data nothing happens. With data but no orientation tag, value_or(1) turns
        // nothing, yet Turned is still set and the thumbnail is still cleared.
        if (!data->EXIFData->Empty()) {
            data->Turned = true;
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
    // A mode outside the two, which a preset can hold, flips nothing but still clears the
    // thumbnail.
    if (parameters->FlipMode == fmHorizontal)
        data->Bitmap32->FlipHorz();
    else if (parameters->FlipMode == fmVertical)
        data->Bitmap32->FlipVert();
    ClearThumbnail(*data);
    return true;
}

// ---------------------------------------------------------------- Grayscale

bool TrovekTask3TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    Q_UNUSED(Sender);
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    // The conversion runs between two separate bitmaps. grey starts as a copy of the picture, and
    // the result is assigned back so the payload keeps its own bitmap object.
    TBitmap32 grey;
    grey.Assign(*data->Bitmap32);
    ConvertToGrayscale(&grey, data->Bitmap32.get(), true);
    data->Bitmap32->Assign(grey);
    ClearThumbnail(*data);
    return true;
}

// ---------------------------------------------------------------- Lighten/darken

bool TrovekTask6TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersLighten>(Sender);
    // The amount is applied every time; only the gamma branch marks the result as 32-bit. Example:
    // a Gamma of 2.2 adjusts and marks it, while 1.0, 0, -1 or NaN skip the adjustment.
    LightenBitmap(*data->Bitmap32, parameters->Amount);
    // A gamma that is not finite or not above 0 (only a preset can hold one)
    // means no gamma at all.
    const double gamma = parameters->Gamma;
    if (std::isfinite(gamma) && gamma > 0.0 && gamma != 1.0) {
        AdjustGammaWithFreeImage(*data->Bitmap32, *data->Bitmap32, gamma);
        data->Processed32bit = true;
    }
    ClearThumbnail(*data);
    return true;
}

// ---------------------------------------------------------------- Invert

bool TrovekTask7TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    const auto* parameters = StepParameters<TMyTrovekParametersInvert>(Sender);
    // Each ticked channel adds its flag. With none ticked the mask is 0, and the result is still
    // marked as 32-bit.
    uint8_t channels = 0;
    if (parameters->InvertA) channels |= ccAlpha;
    if (parameters->InvertR) channels |= ccRed;
    if (parameters->InvertG) channels |= ccGreen;
    if (parameters->InvertB) channels |= ccBlue;
    InvertChannels(data->Bitmap32.get(), data->Bitmap32.get(), channels);
    data->Processed32bit = true;
    ClearThumbnail(*data);
    return true;
}

// ---------------------------------------------------------------- Twirl and Bloat

namespace {

// The procedure both share; only a twirl marks its result for a 32-bit save.
bool TransformPayload(TMyTrovekData& data, TTransformation& transformation, bool marks32bit) {
    // The resampler comes from the payload's own ResamplerIndex, not from the step's parameters.
    TransformPayloadBitmap(*data.Bitmap32, transformation, data.ResamplerIndex);
    if (marks32bit) data.Processed32bit = true;
    ClearThumbnail(data);
    return true;
}

} // namespace

bool TrovekTask8TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    TTwirlTransformation twirl;
    // The strength is the parameter's Amount, used as is; it is 0.001 by default.
    twirl.SetTwirl(StepParameters<TMyTrovekParametersTwirl>(Sender)->Amount);
    return TransformPayload(*data, twirl, true);
}

bool TrovekTask9TaskFunction(TTrovekTask* Sender, QObject* Input, QObject*& Output) {
    TMyTrovekData* data = StepPayload(Input, Output);
    if (!data) return false;
    TBloatTransformation bloat;
    // Follows the same path as the twirl, but the result is not marked for a 32-bit save.
    bloat.SetBloatPower(StepParameters<TMyTrovekParametersBloat>(Sender)->Amount);
    return TransformPayload(*data, bloat, false);
}
