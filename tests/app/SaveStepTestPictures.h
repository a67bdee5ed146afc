#pragma once
// Reading back what the save step wrote.

#include "imaging/CodecLoadSave.h"
#include "platform/Bitmap32.h"

#include <QString>
#include <memory>

struct TWrittenPicture {
    std::unique_ptr<TBitmap32> Bitmap = std::make_unique<TBitmap32>();
    int Format = -1; // the codec's format code; -1 when it could not be read
    int BitsPerPixel = 0;
};

inline TWrittenPicture Decode(const QString& fileName) {
    TWrittenPicture w;
    int width = 0, height = 0;
    LoadPictureToBitmap32(fileName, *w.Bitmap, w.Format, width, height, w.BitsPerPixel);
    return w;
}
