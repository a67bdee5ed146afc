/*
 * Maps each step's parameters to a table of frame names and member pointers, and runs one generic
 * writer and one generic reader over that table. Each exported Save/Load pair gets the step's
 * parameters through ParametersOf. It then walks its table in order: saving adds one named
 * sub-frame per value, and loading finds each sub-frame by that name. The "EXIF info" case is
 * written by hand, because its date and time share one frame and loading it also renames the
 * step's cases. Loading finds frames only by name, so renaming a table entry makes older presets
 * read that value as missing.
 */
#include "app/StepSettings.h"

#include "app/StepParameters.h"
#include "framework/TrovekProcess.h"
#include "framework/TrovekProcessStorageStreamFrame.h"

#include <QStringList>
#include <cmath>
#include <initializer_list>
#include <variant>

namespace {

// Merges the lambdas into one callable, so std::visit calls the lambda whose parameter type
// matches the member pointer the variant holds.
template <class... F> struct TOverloaded : F... { using F::operator()...; };
// Deduction guide: lets TOverloaded{...} take its bases from the lambdas without naming their
// types.
template <class... F> TOverloaded(F...) -> TOverloaded<F...>;

// One value of a parameter set and how its frame holds it: integers, flags
// (0 or 1) and ordinals as 32-bit integers, floats as 32 or 64 bits, text.
template <class P>
using TFieldMember = std::variant<int32_t P::*, bool P::*, float P::*, double P::*, QString P::*,
                                  TFlipMode P::*, TEXIFOption P::*>;

// One table entry: the sub-frame name as a UTF-8 C string, converted to QString on each use, and
// the member it holds.
template <class P> struct TField {
    const char* Name;
    TFieldMember<P> Member;
};

// Tables are passed by value, but an initializer_list copy refers to the same backing array, so no
// entries are copied.
template <class P> using TFields = std::initializer_list<TField<P>>;

// Writes the sub-frames in table order. Flags are stored as 1 or 0, and the two ordinal types are
// cast to their integer value.
template <class P> void WriteFields(TStorageStreamFrame* frame, const P& p, TFields<P> fields) {
    for (const TField<P>& f : fields) {
        TStorageStreamFrame* sub = frame->AddFrame(QString::fromUtf8(f.Name));
        std::visit(TOverloaded{
                       [&](int32_t P::*m) { sub->SetInteger32(p.*m); },
                       [&](bool P::*m) { sub->SetInteger32(p.*m ? 1 : 0); },
                       [&](float P::*m) { sub->SetFloat32(p.*m); },
                       [&](double P::*m) { sub->SetFloat64(p.*m); },
                       [&](QString P::*m) { sub->SetText(p.*m); },
                       [&](TFlipMode P::*m) { sub->SetInteger32(int32_t(p.*m)); },
                       [&](TEXIFOption P::*m) { sub->SetInteger32(int32_t(p.*m)); },
                   },
                   f.Member);
    }
}

// A missing sub-frame gives 0, false, 0.0 or empty text, and nothing is range-checked. For the
// ordinals only the low byte survives: a stored 258 becomes ordinal 2, and -1 becomes 255.
template <class P> void ReadFields(TStorageStreamFrame* frame, P& p, TFields<P> fields) {
    for (const TField<P>& f : fields) {
        TStorageStreamFrame* sub = frame->FindFrame(QString::fromUtf8(f.Name));
        std::visit(TOverloaded{
                       [&](int32_t P::*m) { p.*m = sub ? sub->GetInteger32() : 0; },
                       [&](bool P::*m) { p.*m = sub && sub->GetInteger32() != 0; },
                       [&](float P::*m) { p.*m = sub ? sub->GetFloat32() : 0.0f; },
                       [&](double P::*m) { p.*m = sub ? sub->GetFloat64() : 0.0; },
                       [&](QString P::*m) { p.*m = sub ? sub->GetText() : QString(); },
                       // The low byte is the ordinal.
                       [&](TFlipMode P::*m) { p.*m = TFlipMode(uint8_t(sub ? sub->GetInteger32() : 0)); },
                       [&](TEXIFOption P::*m) { p.*m = TEXIFOption(uint8_t(sub ? sub->GetInteger32() : 0)); },
                   },
                   f.Member);
    }
}

// When ParametersOf gives null or the frame is null, nothing is written and the result is still
// true, so callers cannot tell a skipped save from a done one.
template <class P> bool SaveStep(TTrovekBase* sender, TStorageStreamFrame* frame, TFields<P> fields) {
    if (const P* p = ParametersOf<P>(sender); p && frame) WriteFields(frame, *p, fields);
    return true;
}

// With null parameters or a null frame, the parameters are left as they were, not reset to
// defaults, and true is returned.
template <class P> bool LoadStep(TTrovekBase* sender, TStorageStreamFrame* frame, TFields<P> fields) {
    if (P* p = ParametersOf<P>(sender); p && frame) ReadFields(frame, *p, fields);
    return true;
}

using Loader = TMyTrovekParametersLoader;
// Each table below lists the sub-frame names a step's preset frame holds; Save and Load of a step
// share its table, so they always agree on names.
const TFields<Loader> LoaderFields{{"Resampler index", &Loader::ResamplerIndex}};

using Resize = TMyTrovekParametersResize;
// Sub-frames are written in this order; loading does not depend on the order, only on the names.
const TFields<Resize> ResizeFields{
    {"Width", &Resize::Width},
    {"Height", &Resize::Height},
    {"Keep aspect", &Resize::KeepAspectRatio},
    {"Resampler index", &Resize::ResamplerIndex},
};

using Rotate = TMyTrovekParametersRotate;
const TFields<Rotate> RotateFields{{"Rotate amount", &Rotate::RotateAmount}};

using Flip = TMyTrovekParametersFlip;
const TFields<Flip> FlipFields{{"Flip mode", &Flip::FlipMode}};

using Lighten = TMyTrovekParametersLighten;
const TFields<Lighten> LightenFields{{"Amount", &Lighten::Amount}, {"Gamma", &Lighten::Gamma}};

using Invert = TMyTrovekParametersInvert;
// Four flags, each stored as 1 or 0.
const TFields<Invert> InvertFields{
    {"Invert alpha", &Invert::InvertA},
    {"Invert red", &Invert::InvertR},
    {"Invert green", &Invert::InvertG},
    {"Invert blue", &Invert::InvertB},
};

using Twirl = TMyTrovekParametersTwirl;
const TFields<Twirl> TwirlFields{{"Twirl amount", &Twirl::Amount}};

using Bloat = TMyTrovekParametersBloat;
const TFields<Bloat> BloatFields{{"Bloat amount", &Bloat::Amount}};

using FileName = TMyTrovekParametersSaveFileName;
// Template is stored as text; a missing frame loads as empty text.
const TFields<FileName> FileNameFields{
    {"Template", &FileName::Template},
    {"Start indexing from", &FileName::StartIndexingFrom},
};

using Save = TMyTrovekParametersSave;
// "JPEG 200 quality" is the name presets have always used for the JPEG 2000 ratio.
const TFields<Save> SaveFields{
    {"Save format", &Save::Format},
    {"Save output folder", &Save::OutputFolder},
    {"Save output folder is a sub-folder of My Pictures", &Save::OutputFolderIsSubFolderOfMyPictures},
    {"Delete source file", &Save::DeleteSource},
    {"JPEG quality", &Save::JPEGQuality},
    {"JPEG chroma subsampling", &Save::JPEGChroma},
    {"JPEG progressive", &Save::JPEGProgressive},
    {"PNG interlaced", &Save::PNGInterlaced},
    {"PNG 256 colors", &Save::PNG256},
    {"BMP RLE", &Save::BMPRLE},
    {"JPEG 200 quality", &Save::JPEG2000Quality},
    {"TIFF compression", &Save::TIFFCompression},
    {"EXIF option", &Save::EXIFOption},
    {"EXIF change title", &Save::ChangeTitle},
    {"EXIF title", &Save::Title},
    {"EXIF change author", &Save::ChangeAuthor},
    {"EXIF author", &Save::Author},
    {"EXIF change copyright", &Save::ChangeCopyright},
    {"EXIF copyright", &Save::Copyright},
    {"EXIF change description", &Save::ChangeDescription},
    {"EXIF description", &Save::Description},
    {"EXIF change comment", &Save::ChangeComment},
    {"EXIF comment", &Save::Comment},
    {"EXIF change subject", &Save::ChangeSubject},
    {"EXIF subject", &Save::Subject},
    {"EXIF change keywords", &Save::ChangeKeywords},
    {"EXIF keywords", &Save::Keywords},
};

// Shared by TrovekCase2SettingsSave and TrovekCase2SettingsLoad, which must use the same names to
// find what the other wrote.
const QString ExifFieldIndexFrame = QStringLiteral("EXIF field index");
const QString ExifTakenDateTimeFrame = QStringLiteral("EXIF taken date time");

} // namespace

// Each pair below binds one step to its table; the number in a function's name only selects which
// table it uses.
bool TrovekTask5SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, LoaderFields);
}
bool TrovekTask5SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, LoaderFields);
}
bool TrovekTask1SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, ResizeFields);
}
bool TrovekTask1SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, ResizeFields);
}
bool TrovekTask2SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, RotateFields);
}
bool TrovekTask2SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, RotateFields);
}
bool TrovekTask4SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, FlipFields);
}
bool TrovekTask4SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, FlipFields);
}
bool TrovekTask6SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, LightenFields);
}
bool TrovekTask6SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, LightenFields);
}
bool TrovekTask7SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, InvertFields);
}
bool TrovekTask7SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, InvertFields);
}
bool TrovekTask8SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, TwirlFields);
}
bool TrovekTask8SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, TwirlFields);
}
bool TrovekTask9SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, BloatFields);
}
bool TrovekTask9SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, BloatFields);
}
bool TrovekTask10SettingsSave(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, FileNameFields);
}
bool TrovekTask10SettingsLoad(TTrovekTask* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, FileNameFields);
}
// The save-picture results use the largest table; the paired EXIF flags and texts are separate
// values that are read back independently.
bool TrovekResults1SettingsSave(TTrovekResults* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return SaveStep(Sender, StorageStreamFrame, SaveFields);
}
bool TrovekResults1SettingsLoad(TTrovekResults* Sender, TStorageStreamFrame* StorageStreamFrame) {
    return LoadStep(Sender, StorageStreamFrame, SaveFields);
}

// Stores the field index and a single date-time. Date and time are combined by adding their
// values: a date of 100.0 and a time of 0.25 are stored as 100.25.
bool TrovekCase2SettingsSave(TTrovekCase* Sender, TStorageStreamFrame* StorageStreamFrame) {
    const auto* p = ParametersOf<TMyTrovekParametersCaseByEXIF>(Sender);
    // Nothing is written without parameters or a frame, yet true is returned, as in SaveStep.
    if (!p || !StorageStreamFrame) return true;
    StorageStreamFrame->AddFrame(ExifFieldIndexFrame)->SetInteger32(p->TypeIndex);
    StorageStreamFrame->AddFrame(ExifTakenDateTimeFrame)
        ->SetDateTime(TDateTime(p->ValueDate.Value + p->ValueTime.Value));
    return true;
}

// Reads the field index and splits the stored date-time back into a date part and a time part,
// then renames the step's cases to match the field.
bool TrovekCase2SettingsLoad(TTrovekCase* Sender, TStorageStreamFrame* StorageStreamFrame) {
    auto* p = ParametersOf<TMyTrovekParametersCaseByEXIF>(Sender);
    if (!p || !StorageStreamFrame) return true;
    TStorageStreamFrame* index = StorageStreamFrame->FindFrame(ExifFieldIndexFrame);
    // A missing index frame reads as 0, which selects the date-taken case names.
    p->TypeIndex = index ? index->GetInteger32() : 0;
    // A missing frame is the zero date-time; an empty one reads as 1 January 2000.
    TStorageStreamFrame* when = StorageStreamFrame->FindFrame(ExifTakenDateTimeFrame);
    const double value = when ? when->GetDateTime().Value : 0.0;
    // trunc splits the value into whole days and fraction: 100.25 gives a day of 100 and a time of
    // 0.25. Because trunc rounds toward zero, -100.25 gives -100 and -0.25.
    const double day = std::trunc(value);
    p->ValueDate = TDateTime(day);
    p->ValueTime = TDateTime(value - day);
    // The number of cases stays; only their names follow the field.
    Sender->SetCaseNames(ExifCaseNames(p->TypeIndex));
    return true;
}

// Three case names for index 0 and three for index 1; any other index, negative ones included,
// falls to the default.
QStringList ExifCaseNames(int typeIndex) {
    switch (typeIndex) {
    case 0:
        return {QStringLiteral("Photo taken earlier then specified date time"),
                QStringLiteral("Photo taken later then specified date time"),
                QStringLiteral("No date time specified in picture")};
    case 1:
        return {QStringLiteral("Flash fired"), QStringLiteral("Flash not fired"),
                QStringLiteral("No flash fired information specified in picture")};
    default:
        return {};
    }
}
