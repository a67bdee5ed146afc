#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/FreeImageEntryPoints.h"
#include "imaging/ResizeGeometry.h"
#include "platform/Bitmap32.h"
#include "platform/Streams.h"

#include <QFile>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

const TFreeImageEntryPoints& Codec() {
    return FreeImageEntryPoints();
}

struct TUnloadCodecBitmap {
    void operator()(FIBITMAP* dib) const { Codec().Unload(dib); }
};
// A codec bitmap, released when its owner goes.
using TCodecBitmap = std::unique_ptr<FIBITMAP, TUnloadCodecBitmap>;

struct TCloseCodecMemory {
    void operator()(FIMEMORY* stream) const { Codec().CloseMemory(stream); }
};
using TCodecMemory = std::unique_ptr<FIMEMORY, TCloseCodecMemory>;

// Replaces dib by what convert makes of it; false (dib kept) when the codec
// made nothing.
template <class TConvert> bool ConvertCodecBitmap(TCodecBitmap& dib, TConvert convert) {
    TCodecBitmap converted(convert(dib.get()));
    if (!converted) return false;
    dib = std::move(converted);
    return true;
}

// Holds the canvas lock of a bitmap, and with wholeBitmap its own lock first.
class TTargetLock {
public:
    TTargetLock(TBitmap32& bitmap, bool wholeBitmap) : FBitmap(bitmap), FWhole(wholeBitmap) {
        if (FWhole) FBitmap.Lock();
        FBitmap.CanvasLock();
    }
    ~TTargetLock() {
        FBitmap.CanvasUnlock();
        if (FWhole) FBitmap.Unlock();
    }
    TTargetLock(const TTargetLock&) = delete;
    TTargetLock& operator=(const TTargetLock&) = delete;

private:
    TBitmap32& FBitmap;
    bool FWhole;
};

// The codec keeps 32-bit rows bottom-up, tightly packed, blue-green-red-alpha
// in memory like our pixels; these copy between the two row orders.
void CopyCodecRowsInto(const uint8_t* bits, TBitmap32& target, bool opaque) {
    const int width = target.Width();
    const int height = target.Height();
    const size_t rowBytes = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        TColor32* row = target.ScanLine(height - 1 - y);
        std::memcpy(row, bits + size_t(y) * rowBytes, rowBytes);
        if (opaque)
            for (int x = 0; x < width; ++x)
                row[x] |= 0xFF000000u;
    }
}

// 24-bit codec rows (blue, green, red, each row padded to four bytes) into
// opaque pixels in our row order: what the codec's 32-bit conversion and the
// copy above make of them, in one pass and without the converted copy.
void Copy24BitCodecRowsInto(const uint8_t* bits, TBitmap32& target) {
    const int width = target.Width();
    const int height = target.Height();
    const size_t pitch = (size_t(width) * 3 + 3) & ~size_t(3);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = bits + size_t(y) * pitch;
        TColor32* row = target.ScanLine(height - 1 - y);
        // Four bytes at a time (the fourth, the next pixel's blue, is
        // replaced by the alpha); the row's last pixel is read by bytes so
        // as not to read past the codec's pixels.
        for (int x = 0; x + 1 < width; ++x, in += 3) {
            uint32_t v;
            std::memcpy(&v, in, 4);
            row[x] = v | 0xFF000000u;
        }
        row[width - 1] = 0xFF000000u | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | uint32_t(in[0]);
    }
}

void CopyBitmapRowsInto(const TBitmap32& source, uint8_t* bits) {
    const int height = source.Height();
    const size_t rowBytes = size_t(source.Width()) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(bits + size_t(y) * rowBytes, source.ScanLine(height - 1 - y), rowBytes);
}

// Brings a picture of one of the codec's non-standard image types (as
// scanners, raw converters and measuring instruments write them) down to a
// standard bitmap of 8 bits per channel through the codec's standard-type
// conversion: greys, integer and floating-point pictures scaled linearly from
// their darkest to their brightest value, so that a 16-bit scan that uses
// only part of its range still shows. Standard bitmaps and 16-bit colour,
// which the 32-bit conversion takes by the high byte, stay as they are.
bool ConvertToStandardBitmap(TCodecBitmap& dib) {
    const TFreeImageEntryPoints& fi = Codec();
    if (!fi.GetImageType) return true; // a library that cannot tell has no other types
    switch (fi.GetImageType(dib.get())) {
    case FIT_BITMAP:
    case FIT_RGB16:
    case FIT_RGBA16:
        return true;
    default:
        return fi.ConvertToStandardType &&
               ConvertCodecBitmap(dib, [&](FIBITMAP* d) { return fi.ConvertToStandardType(d, TRUE); });
    }
}

// Puts a decoded picture into target as 32 bits per pixel. Pictures of fewer
// bits end opaque; deeper ones keep what the conversion makes of their alpha.
// False, with target untouched, when the codec cannot give 32 bits.
bool TransferToBitmap32(TCodecBitmap dib, TBitmap32& target, bool lockWholeBitmap) {
    const TFreeImageEntryPoints& fi = Codec();
    if (!ConvertToStandardBitmap(dib)) return false;
    const bool opaque = fi.GetBPP(dib.get()) < 32;
    // Standard 24-bit pictures (photos) are converted on the way in.
    const bool direct24 =
        fi.GetBPP(dib.get()) == 24 && (!fi.GetImageType || fi.GetImageType(dib.get()) == FIT_BITMAP);
    if (!direct24 && fi.GetBPP(dib.get()) != 32 && !ConvertCodecBitmap(dib, fi.ConvertTo32Bits)) return false;
    const int width = int(fi.GetWidth(dib.get()));
    const int height = int(fi.GetHeight(dib.get()));
    const uint8_t* bits = fi.GetBits(dib.get());
    if (!bits || width <= 0 || height <= 0) return false;

    TTargetLock lock(target, lockWholeBitmap);
    target.SetSizeForOverwrite(width, height); // every pixel is written below
    if (direct24)
        Copy24BitCodecRowsInto(bits, target);
    else
        CopyCodecRowsInto(bits, target, opaque);
    target.Changed();
    return true;
}

// A decoded picture into target; true when target then holds a picture.
bool FinishLoad(TCodecBitmap dib, TBitmap32& target, bool lockWholeBitmap) {
    return TransferToBitmap32(std::move(dib), target, lockWholeBitmap) && !target.Empty();
}

TCodecBitmap LoadFile(int format, const QString& fileName, int flags) {
    try {
        const QByteArray path = QFile::encodeName(fileName);
        return TCodecBitmap(Codec().Load(FREE_IMAGE_FORMAT(format), path.constData(), flags));
    } catch (...) {
        return {};
    }
}

int JPEGLoadFlags(int sizeHint) {
    // A requested size goes into the upper 16 bits.
    return int(uint32_t(JPEG_ACCURATE) | (uint32_t(sizeHint) << 16));
}

// A numeric comment the JPEG decoder left; -1 when absent or not a number.
int MetadataNumber(FIBITMAP* dib, const char* key) {
    const TFreeImageEntryPoints& fi = Codec();
    FITAG* tag = nullptr;
    if (!fi.GetMetadata(FIMD_COMMENTS, dib, key, &tag) || !tag) return -1;
    const char* text = static_cast<const char*>(fi.GetTagValue(tag));
    if (!text) return -1;
    bool ok = false;
    const int value = QByteArray(text, qsizetype(strnlen(text, 32))).trimmed().toInt(&ok);
    return ok ? value : -1;
}

// The full size of a JPEG decoded at reduced size. The decoder records it
// only when it did reduce (never for pictures under 64 pixels on the shorter
// side); then the decoded size is the full size.
void OriginalJPEGSize(FIBITMAP* dib, int& width, int& height) {
    const int w = MetadataNumber(dib, "OriginalJPEGWidth");
    const int h = MetadataNumber(dib, "OriginalJPEGHeight");
    if (w > 0 && h > 0) {
        width = w;
        height = h;
    } else {
        width = int(Codec().GetWidth(dib));
        height = int(Codec().GetHeight(dib));
    }
}

// A 32-bit codec bitmap with source's pixels, bottom-up; none for an empty source.
TCodecBitmap CaptureBitmap(const TBitmap32& source) {
    if (source.Empty()) return {};
    TCodecBitmap dib(Codec().Allocate(source.Width(), source.Height(), 32, 0, 0, 0));
    if (!dib) return {};
    uint8_t* bits = Codec().GetBits(dib.get());
    if (!bits || int(Codec().GetWidth(dib.get())) != source.Width() ||
        int(Codec().GetHeight(dib.get())) != source.Height())
        return {};
    CopyBitmapRowsInto(source, bits);
    return dib;
}

// The encoder writes a temporary file beside the target, which is moved into
// place only after a successful encode.
bool SaveCodecBitmap(FIBITMAP* dib, const QString& fileName, int format, int flags) {
    std::unique_ptr<TAtomicFileStream> file;
    try {
        file = std::make_unique<TAtomicFileStream>(fileName);
    } catch (const EStreamError&) {
        return false; // the folder is missing or not writable
    }
    const QByteArray path = QFile::encodeName(file->TemporaryFileName());
    if (!Codec().Save(FREE_IMAGE_FORMAT(format), dib, path.constData(), flags)) return false;
    try {
        file->Commit();
    } catch (const EStreamError&) {
        return false;
    }
    return true;
}

} // namespace

bool LoadPictureToBitmap32(const QString& fileName, TBitmap32& target, int& format, int& width, int& height,
                           int& bitsPerPixel, int sizeHint) {
    if (!FreeImageLoaded()) return false;
    format = GetFreeImageFormat(fileName);
    const int flags = format == FIF_JPEG ? JPEGLoadFlags(sizeHint) : 0;
    TCodecBitmap dib = LoadFile(format, fileName, flags);
    if (!dib) return false;
    try {
        const TFreeImageEntryPoints& fi = Codec();
        bitsPerPixel = int(fi.GetBPP(dib.get()));
        if (format == FIF_JPEG && sizeHint != 0) {
            OriginalJPEGSize(dib.get(), width, height);
        } else {
            width = int(fi.GetWidth(dib.get()));
            height = int(fi.GetHeight(dib.get()));
        }
        return FinishLoad(std::move(dib), target, false);
    } catch (...) {
        return false;
    }
}

bool LoadPictureThumbnail(const QString& fileName, TBitmap32& target, int boxWidth, int boxHeight, int filter,
                          int& width, int& height, bool fit, int& format) {
    if (!FreeImageLoaded()) return false;
    format = GetFreeImageFormat(fileName);
    TCodecBitmap dib = LoadFile(format, fileName, format == FIF_JPEG ? JPEG_ACCURATE : 0);
    if (!dib) return false;
    try {
        const TFreeImageEntryPoints& fi = Codec();
        width = int(fi.GetWidth(dib.get()));
        height = int(fi.GetHeight(dib.get()));
        if (width <= 0 || height <= 0 || filter < FILTER_BOX || filter > FILTER_LANCZOS3) return false;
        // Thumbnails are never enlarged; a picture inside the box keeps its size.
        TTargetSize size{width, height};
        if (fit && !(width < boxWidth && height < boxHeight)) {
            if (boxWidth <= 0 || boxHeight <= 0) return false;
            size = FitKeepingAspect(width, height, boxWidth, boxHeight);
        }
        // Rescaled also at the picture's own size, so the filter always applies.
        if (!ConvertToStandardBitmap(dib) || !ConvertCodecBitmap(dib, [&](FIBITMAP* d) {
                return fi.Rescale(d, int(size.Width), int(size.Height), FREE_IMAGE_FILTER(filter));
            }))
            return false;
        return FinishLoad(std::move(dib), target, false);
    } catch (...) {
        return false;
    }
}

bool LoadPictureFromMemory(const void* data, uint32_t size, TBitmap32& target) {
    if (!FreeImageLoaded()) return false;
    try {
        const TFreeImageEntryPoints& fi = Codec();
        // The codec only reads from a memory stream opened over data.
        TCodecMemory stream(fi.OpenMemory(static_cast<BYTE*>(const_cast<void*>(data)), size));
        if (!stream) return false;
        const FREE_IMAGE_FORMAT format = fi.GetFileTypeFromMemory(stream.get(), 0);
        TCodecBitmap dib;
        try {
            dib.reset(fi.LoadFromMemory(format, stream.get(), format == FIF_JPEG ? JPEG_ACCURATE : 0));
        } catch (...) {
        }
        if (!dib) return false;
        return FinishLoad(std::move(dib), target, true);
    } catch (...) {
        return false;
    }
}

bool GetJPEGOriginalSize(const QString& fileName, int& width, int& height) {
    if (!FreeImageLoaded()) return false;
    // A size hint of 32 without accurate decoding: the quickest decode that
    // still records the full size.
    TCodecBitmap dib = LoadFile(FIF_JPEG, fileName, 32 << 16);
    if (!dib) return false;
    try {
        OriginalJPEGSize(dib.get(), width, height);
        return true;
    } catch (...) {
        return false;
    }
}

void AdjustGammaWithFreeImage(const TBitmap32& source, TBitmap32& target, double gamma) {
    if (!FreeImageLoaded()) return;
    if (!std::isfinite(gamma) || gamma <= 0.0) return;
    // The pixels go back row for row, so the sizes must agree.
    if (source.Width() != target.Width() || source.Height() != target.Height()) return;
    TCodecBitmap dib = CaptureBitmap(source);
    if (!dib) return;
    Codec().AdjustGamma(dib.get(), gamma);
    TTargetLock lock(target, false);
    CopyCodecRowsInto(Codec().GetBits(dib.get()), target, false);
    target.Changed();
}

bool SaveBitmapHandleWithFreeImage(const TBitmap32& source, const QString& fileName, int format, int flags,
                                   bool forceTo24Bits) {
    if (!FreeImageLoaded()) return false;
    const TFreeImageEntryPoints& fi = Codec();
    TCodecBitmap dib = CaptureBitmap(source);
    if (!dib) return false;
    // Alpha is dropped here without blending; callers flatten first where they must.
    if ((forceTo24Bits || format == FIF_JPEG || format == FIF_GIF) &&
        !ConvertCodecBitmap(dib, fi.ConvertTo24Bits))
        return false;
    if (format == FIF_GIF &&
        !ConvertCodecBitmap(dib, [&](FIBITMAP* d) { return fi.ColorQuantize(d, FIQ_NNQUANT); }))
        return false;
    return SaveCodecBitmap(dib.get(), fileName, format, flags);
}

bool SaveBitmapHandleQuantized(const TBitmap32& source, const QString& fileName, int format, int flags) {
    if (!FreeImageLoaded()) return false;
    const TFreeImageEntryPoints& fi = Codec();
    TCodecBitmap dib = CaptureBitmap(source);
    if (!dib || !ConvertCodecBitmap(dib, fi.ConvertTo24Bits) ||
        !ConvertCodecBitmap(dib, [&](FIBITMAP* d) { return fi.ColorQuantize(d, FIQ_NNQUANT); }))
        return false;
    return SaveCodecBitmap(dib.get(), fileName, format, flags);
}
