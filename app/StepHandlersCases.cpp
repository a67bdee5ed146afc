// The cases: which branch a picture takes. A case left at the engine's -1
// routes the picture nowhere.

#include "app/StepHandlers.h"
#include "app/StepHandlersShared.h"
#include "platform/ExifData.h"

// ---------------------------------------------------------------- Lossy or lossless

bool TrovekCase1Case(TTrovekCase* Sender, QObject* Input, int& OutputCase) {
    Q_UNUSED(Sender);
    const auto* data = qobject_cast<TMyTrovekData*>(Input);
    // Input that is not a payload leaves OutputCase as the engine gave it, so the picture takes no
    // branch; returning true still lets the run go on.
    if (!data) return true;
    // The listed codec formats count as lossy and take branch 0, the first case name; every other
    // format, known or not, takes branch 1.
    switch (data->InputFileFormat) {
    case 2:  // JPEG
    case 3:  // JNG
    case 9:  // Kodak PhotoCD
    case 29: // OpenEXR
    case 30: // JPEG 2000 codestream
    case 31: // JPEG 2000 file
        OutputCase = 0;
        break;
    default:
        OutputCase = 1;
        break;
    }
    return true;
}

// ---------------------------------------------------------------- EXIF info

bool TrovekCase2Case(TTrovekCase* Sender, QObject* Input, int& OutputCase) {
    const auto* data = qobject_cast<TMyTrovekData*>(Input);
    if (!data) return true;
    const auto* parameters = StepParameters<TMyTrovekParametersCaseByEXIF>(Sender);
    const TExifData& exif = *data->EXIFData;
    // A TypeIndex other than 0 or 1 sets no branch. In both kinds, branch 2 means the picture has
    // no EXIF block or lacks the tag.
    switch (parameters->TypeIndex) {
    case 0: {
        // DateTime with its sub-seconds; none when missing or before year 1.
        const std::optional<TDateTime> taken = exif.Empty() ? std::nullopt : exif.DateTime();
        if (!taken) {
            OutputCase = 2;
            break;
        }
        // The date is whole days and the time a fraction of a day, so their sum is one moment:
        // 45000 plus 0.5 is noon of day 45000. A picture taken at or before that moment gives
        // branch 0, and one taken after it gives branch 1.
        const double limit = parameters->ValueDate.Value + parameters->ValueTime.Value;
        OutputCase = taken->Value <= limit ? 0 : 1;
        break;
    }
    case 1: {
        const std::optional<int> flash = exif.Empty() ? std::nullopt : exif.Flash();
        if (!flash)
            OutputCase = 2;
        else
            OutputCase = (*flash & 1) ? 0 : 1;
        break;
    }
    default:
        break;
    }
    return true;
}

// ---------------------------------------------------------------- Bit depth

bool TrovekCase3Case(TTrovekCase* Sender, QObject* Input, int& OutputCase) {
    Q_UNUSED(Sender);
    const auto* data = qobject_cast<TMyTrovekData*>(Input);
    if (!data) return true;
    const int depth = data->OriginalBitDepth;
    // Depths that fall between the tested values, such as 12 or 40, match no test and leave
    // OutputCase unchanged.
    if (depth <= 8)
        OutputCase = 0;
    else if (depth == 16)
        OutputCase = 1;
    else if (depth == 24)
        OutputCase = 2;
    else if (depth == 32)
        OutputCase = 3;
    else if (depth >= 48)
        OutputCase = 4;
    return true;
}
