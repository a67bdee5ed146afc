/*
 * Deep-copies the two kinds of task data a process passes on: the list of input names and the
 * per-picture record.
 */
#include "app/MyTrovekData.h"

#include "platform/Bitmap32.h"
#include "platform/ExifData.h"

std::unique_ptr<TTrovekTaskDataBase> TStrings::Clone() const {
    return std::make_unique<TStrings>(Strings);
}

TMyTrovekData::TMyTrovekData(QObject* parent)
    : TTrovekTaskDataBase(parent), Bitmap32(std::make_unique<TBitmap32>()),
      EXIFData(std::make_unique<TExifData>()) {}

TMyTrovekData::~TMyTrovekData() = default;

std::unique_ptr<TTrovekTaskDataBase> TMyTrovekData::Clone() const {
    return CloneData();
}

// Every field but PictureMemory is copied, so a copy holds no memory ticket. The copy's bitmap and
// metadata come from its constructor and are filled by Assign; they stay empty when the source's
// are null.
std::unique_ptr<TMyTrovekData> TMyTrovekData::CloneData() const {
    auto copy = std::make_unique<TMyTrovekData>();
    copy->InputFileName = InputFileName;
    copy->InputFileFormat = InputFileFormat;
    copy->FileIndex = FileIndex;
    copy->OutputFileName = OutputFileName;
    copy->OriginalWidth = OriginalWidth;
    copy->OriginalHeight = OriginalHeight;
    copy->OriginalBitDepth = OriginalBitDepth;
    if (Bitmap32) copy->Bitmap32->Assign(*Bitmap32);
    copy->ResamplerIndex = ResamplerIndex;
    if (EXIFData) copy->EXIFData->Assign(*EXIFData);
    copy->Processed32bit = Processed32bit;
    copy->Turned = Turned;
    return copy;
}
