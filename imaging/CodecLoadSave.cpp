#include "imaging/CodecLoadSave.h"
#include "imaging/CodecDecode.h"
#include "imaging/CodecFile.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/FreeImageEntryPoints.h"
#include "imaging/ResizeGeometry.h"
#include "platform/Bitmap32.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <QByteArray>
#include <QLocale>
#include <QtEndian>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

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

// The 8-bit level of one sample of a deep grey picture, as viewers show
// them: unsigned integers by their high byte, rounded (v / 257 for 16 bits);
// signed integers the same over their positive range, negatives black;
// floating point from 0.0 (black) to 1.0 (white).
uint8_t GreyLevel(uint16_t v) {
    return uint8_t((uint32_t(v) + 128) / 257);
}
uint8_t GreyLevel(int16_t v) {
    return v <= 0 ? 0 : uint8_t((int32_t(v) * 255 + 16383) / 32767);
}
uint8_t GreyLevel(uint32_t v) {
    return uint8_t((uint64_t(v) + 8421504) / 16843009);
}
uint8_t GreyLevel(int32_t v) {
    return v <= 0 ? 0 : uint8_t((int64_t(v) * 255 + 1073741823) / 2147483647);
}
uint8_t GreyLevel(double v) {
    if (!(v > 0.0)) return 0; // not-a-number as well
    return v >= 1.0 ? 255 : uint8_t(std::lround(v * 255.0));
}

// A 24-bit codec bitmap of a deep grey picture's levels. Rows keep their
// order; the codec pads every row to four bytes.
template <class TSample> TCodecBitmap GreyTo24Bits(FIBITMAP* dib) {
    const TFreeImageEntryPoints& fi = Codec();
    const int width = int(fi.GetWidth(dib));
    const int height = int(fi.GetHeight(dib));
    const uint8_t* in = fi.GetBits(dib);
    if (!in || width <= 0 || height <= 0) return {};
    TCodecBitmap grey(fi.Allocate(width, height, 24, 0, 0, 0));
    uint8_t* out = grey ? fi.GetBits(grey.get()) : nullptr;
    if (!out) return {};
    const size_t inPitch = (size_t(width) * sizeof(TSample) + 3) & ~size_t(3);
    const size_t outPitch = (size_t(width) * 3 + 3) & ~size_t(3);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = in + size_t(y) * inPitch;
        uint8_t* pixel = out + size_t(y) * outPitch;
        for (int x = 0; x < width; ++x, pixel += 3) {
            TSample v;
            std::memcpy(&v, row + size_t(x) * sizeof(TSample), sizeof v);
            pixel[0] = pixel[1] = pixel[2] = GreyLevel(v);
        }
    }
    return grey;
}

// A 32-bit codec bitmap of a floating-point colour picture (red, green,
// blue and, with Samples 4, alpha; 0.0 to 1.0 each), every sample brought to
// 8 bits as GreyLevel brings a floating-point grey, as the 16-bit colour
// pictures come down by their high byte. Without alpha it ends opaque.
template <int Samples> TCodecBitmap FloatColourTo32Bits(FIBITMAP* dib) {
    const TFreeImageEntryPoints& fi = Codec();
    const int width = int(fi.GetWidth(dib));
    const int height = int(fi.GetHeight(dib));
    const uint8_t* in = fi.GetBits(dib);
    if (!in || width <= 0 || height <= 0) return {};
    TCodecBitmap colour(fi.Allocate(width, height, 32, 0, 0, 0));
    uint8_t* out = colour ? fi.GetBits(colour.get()) : nullptr;
    if (!out) return {};
    const size_t inPitch = (size_t(width) * Samples * sizeof(float) + 3) & ~size_t(3);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = in + size_t(y) * inPitch;
        uint8_t* pixel = out + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, pixel += 4) {
            float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            std::memcpy(v, row + size_t(x) * Samples * sizeof(float), Samples * sizeof(float));
            pixel[0] = GreyLevel(double(v[2]));
            pixel[1] = GreyLevel(double(v[1]));
            pixel[2] = GreyLevel(double(v[0]));
            pixel[3] = GreyLevel(double(v[3]));
        }
    }
    return colour;
}

// Brings a picture of one of the codec's non-standard image types (as
// scanners, microscopes, raw converters and measuring instruments write
// them) down to a standard bitmap of 8 bits per channel. Greys come down as
// GreyLevel says, so that a 16-bit scan looks as it does in every viewer,
// not stretched from its darkest to its brightest sample, and floating-point
// colour comes down the same way, sample by sample; complex numbers
// go through the codec's standard-type conversion. Standard bitmaps and
// 16-bit colour, which the 32-bit conversion takes by the high byte, stay as
// they are.
bool ConvertToStandardBitmap(TCodecBitmap& dib) {
    const TFreeImageEntryPoints& fi = Codec();
    if (!fi.GetImageType) return true; // a library that cannot tell has no other types
    const auto replace = [&](TCodecBitmap grey) {
        if (!grey) return false;
        dib = std::move(grey);
        return true;
    };
    switch (fi.GetImageType(dib.get())) {
    case FIT_BITMAP:
    case FIT_RGB16:
    case FIT_RGBA16:
        return true;
    case FIT_UINT16:
        return replace(GreyTo24Bits<uint16_t>(dib.get()));
    case FIT_INT16:
        return replace(GreyTo24Bits<int16_t>(dib.get()));
    case FIT_UINT32:
        return replace(GreyTo24Bits<uint32_t>(dib.get()));
    case FIT_INT32:
        return replace(GreyTo24Bits<int32_t>(dib.get()));
    case FIT_FLOAT:
        return replace(GreyTo24Bits<float>(dib.get()));
    case FIT_DOUBLE:
        return replace(GreyTo24Bits<double>(dib.get()));
    case FIT_RGBF:
        return replace(FloatColourTo32Bits<3>(dib.get()));
    case FIT_RGBAF:
        return replace(FloatColourTo32Bits<4>(dib.get()));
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

TCodecBitmap LoadFile(TCodecFile& file, int format, int flags) {
    try {
        return TCodecBitmap(file.Load(format, flags));
    } catch (...) {
        return {};
    }
}

// Gives false, with failure (when given) saying why.
bool Fail(QString* failure, const QString& why) {
    if (failure) *failure = why;
    return false;
}

const QString& NotDecodable() {
    static const QString text = QString::fromLatin1(PictureNotDecodable);
    return text;
}

// Opens a picture file for decoding: its format and header, and false, with
// failure saying why, when it cannot be read, its header shows it cut short
// (it ends early, or its pixels, stored as they are or as text, take more
// bytes than it has) or a picture larger than the codec reads.
bool OpenToDecode(TCodecFile& file, int& format, TPictureHeader& header, QString* failure) {
    format = GetFreeImageFormat(file);
    if (!file.IsOpen()) return Fail(failure, file.Problem());
    ReadPictureHeader(file, format, header);
    const QString cut = HeaderCutShort(header, file.Size());
    if (!cut.isEmpty()) return Fail(failure, cut);
    if (header.Width > 0) {
        const QString tooLarge = CodecReadRefusal(format, header.Width, header.Height);
        if (!tooLarge.isEmpty()) return Fail(failure, tooLarge);
    }
    return true;
}

// Why a file that was open gave no picture.
QString NoPicture(const TCodecFile& file) {
    const QString problem = file.Problem();
    return problem.isEmpty() ? NotDecodable() : problem;
}

// ---- whether the codec read all of a file

// Reads exactly count bytes at offset of the file; false when the file
// ends (or a read fails) before.
bool ReadExactly(const TCodecFile& file, void* buffer, int64_t count, int64_t offset) {
    return offset >= 0 && file.ReadAt(buffer, count, offset) == count;
}

uint64_t Unsigned(const uint8_t* bytes, int size, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint64_t(bytes[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
    return value;
}

// A TIFF's first picture (the one decoded): its strips or tiles, each at
// its offset with its byte count, must lie within the file. Read a block of
// entries at a time, so that a picture of a million strips costs a few
// reads and little memory.
QString TIFFEndProblem(const TCodecFile& file, int64_t size) {
    const QString cut = QStringLiteral("is cut short (its picture data reaches past the end of the file)");
    uint8_t header[16];
    if (!ReadExactly(file, header, 8, 0)) return cut;
    const bool big = header[0] == 'M';
    const bool bigTIFF = Unsigned(header + 2, 2, big) == 43;
    const int offsetSize = bigTIFF ? 8 : 4;
    if (bigTIFF && !ReadExactly(file, header + 8, 8, 8)) return cut;
    const int64_t directory = int64_t(Unsigned(header + (bigTIFF ? 8 : 4), offsetSize, big));
    const int countSize = bigTIFF ? 8 : 2;
    const int entrySize = bigTIFF ? 20 : 12;
    uint8_t countBytes[8];
    if (directory < 0 || !ReadExactly(file, countBytes, countSize, directory)) return cut;
    const uint64_t entries = Unsigned(countBytes, countSize, big);
    if (entries > uint64_t(size) / uint64_t(entrySize)) return cut;
    // Where a tag's values are: the file offset of its array, its count and
    // the size of one value.
    struct TArray {
        int64_t At = -1;
        uint64_t Count = 0;
        int Size = 0;
    } offsets[2], counts[2]; // [0] strips, [1] tiles
    for (uint64_t i = 0; i < entries; ++i) {
        const int64_t at = directory + countSize + int64_t(i) * entrySize;
        uint8_t entry[20];
        if (!ReadExactly(file, entry, entrySize, at)) return cut;
        const unsigned tag = unsigned(Unsigned(entry, 2, big));
        TArray* array = tag == 273   ? &offsets[0]
                        : tag == 279 ? &counts[0]
                        : tag == 324 ? &offsets[1]
                        : tag == 325 ? &counts[1]
                                     : nullptr;
        if (!array) continue;
        const unsigned type = unsigned(Unsigned(entry + 2, 2, big));
        const int valueSize = type == 3 ? 2 : type == 4 || type == 13 ? 4 : type == 16 || type == 18 ? 8 : 0;
        if (valueSize == 0) return QString(); // not a layout this check knows: the codec's word stands
        array->Count = Unsigned(entry + 4, offsetSize, big);
        array->Size = valueSize;
        const int64_t valueAt = at + 4 + offsetSize;
        if (array->Count > uint64_t(size) / uint64_t(valueSize)) return cut;
        array->At = int64_t(array->Count) * valueSize <= offsetSize
                        ? valueAt
                        : int64_t(Unsigned(entry + 4 + offsetSize, offsetSize, big));
    }
    for (int kind = 0; kind < 2; ++kind) {
        const TArray& o = offsets[kind];
        const TArray& c = counts[kind];
        if (o.At < 0 || c.At < 0) continue;
        if (o.Count != c.Count) return cut;
        constexpr uint64_t Block = 1024;
        uint8_t offsetBytes[Block * 8], countBytes[Block * 8];
        for (uint64_t first = 0; first < o.Count; first += Block) {
            const uint64_t n = std::min(Block, o.Count - first);
            if (!ReadExactly(file, offsetBytes, int64_t(n) * o.Size, o.At + int64_t(first) * o.Size) ||
                !ReadExactly(file, countBytes, int64_t(n) * c.Size, c.At + int64_t(first) * c.Size))
                return cut;
            for (uint64_t i = 0; i < n; ++i) {
                const uint64_t start = Unsigned(offsetBytes + i * o.Size, o.Size, big);
                const uint64_t length = Unsigned(countBytes + i * c.Size, c.Size, big);
                if (start > uint64_t(size) || length > uint64_t(size) - start) return cut;
            }
        }
    }
    return QString();
}

// A PNG's chunks, one after the other, up to its end chunk.
QString PNGEndProblem(const TCodecFile& file, int64_t size) {
    for (int64_t at = 8;;) {
        uint8_t chunk[8];
        if (!ReadExactly(file, chunk, 8, at)) break;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) return QString();
        at += 12 + int64_t(qFromBigEndian<uint32_t>(chunk));
        if (at > size) break;
    }
    return QStringLiteral("is cut short (its end chunk is missing)");
}

const QString& DataPastEnd() {
    static const QString text =
        QStringLiteral("is cut short (its picture data reaches past the end of the file)");
    return text;
}

// Reads a file from an offset on, a block at a time, for the walks through
// run-length data and tile parts.
class TFileWalk {
public:
    TFileWalk(const TCodecFile& file, int64_t at) : FFile(file), FAt(at) {}
    int64_t Position() const { return FAt; }
    void Skip(int64_t bytes) { FAt += bytes; }
    // The byte at the position, and the position past it; false at the end
    // of the file.
    bool Next(uint8_t& byte) {
        if (FAt < FBlockAt || FAt >= FBlockAt + FBlockSize) {
            FBlockAt = FAt;
            FBlockSize = std::max<int64_t>(FFile.ReadAt(FBlock, sizeof FBlock, FAt), 0);
            if (FBlockSize == 0) return false;
        }
        byte = FBlock[FAt++ - FBlockAt];
        return true;
    }

private:
    const TCodecFile& FFile;
    int64_t FAt;
    int64_t FBlockAt = 0;
    int64_t FBlockSize = 0;
    uint8_t FBlock[64 * 1024];
};

// A JPEG 2000 codestream in [start, end) of the file: its main header's
// marker segments, then its tile parts, each as long as it says, up to its
// end marker. Whatever follows the end marker (padding) is not looked at.
QString CodestreamProblem(const TCodecFile& file, int64_t start, int64_t end) {
    const QString cut = QStringLiteral("is cut short (its codestream has no end)");
    uint8_t bytes[12];
    if (!ReadExactly(file, bytes, 2, start) || bytes[0] != 0xFF || bytes[1] != 0x4F) return cut;
    for (int64_t at = start + 2;;) {
        if (at + 2 > end || !ReadExactly(file, bytes, 2, at) || bytes[0] != 0xFF) return cut;
        const uint8_t marker = bytes[1];
        if (marker == 0xD9) return QString(); // the end marker
        if (at + 4 > end || !ReadExactly(file, bytes, 2, at + 2)) return cut;
        const int64_t segment = int64_t(qFromBigEndian<uint16_t>(bytes));
        if (marker != 0x90) { // a marker segment of the main header
            at += 2 + segment;
            continue;
        }
        // A tile part: its length counts from its own marker on.
        if (at + 12 > end || !ReadExactly(file, bytes, 12, at)) return cut;
        const int64_t length = int64_t(qFromBigEndian<uint32_t>(bytes + 6));
        if (length == 0) {
            // The last tile part, running to the end marker: its coded data
            // never holds 0xFF followed by 0xD9.
            TFileWalk walk(file, at + 12);
            uint8_t previous = 0, byte = 0;
            while (walk.Position() < end && walk.Next(byte)) {
                if (previous == 0xFF && byte == 0xD9) return QString();
                previous = byte;
            }
            return cut;
        }
        if (length < 12) return cut;
        at += length;
    }
}

// A JPEG 2000 file's codestream: the whole of a raw one, the one in the
// codestream box of a JP2 file.
QString JPEG2000EndProblem(const TCodecFile& file, int format, int64_t size) {
    const QString cut = QStringLiteral("is cut short (its codestream has no end)");
    if (format == FIF_J2K) return CodestreamProblem(file, 0, size);
    for (int64_t at = 0; at < size;) {
        uint8_t box[16];
        if (!ReadExactly(file, box, 8, at)) return cut;
        uint64_t length = qFromBigEndian<uint32_t>(box);
        int64_t header = 8;
        if (length == 1) {
            if (!ReadExactly(file, box + 8, 8, at + 8)) return cut;
            length = qFromBigEndian<uint64_t>(box + 8);
            header = 16;
        } else if (length == 0) {
            length = uint64_t(size - at); // the last box
        }
        if (length < uint64_t(header) || length > uint64_t(size - at)) return cut;
        if (std::memcmp(box + 4, "jp2c", 4) == 0)
            return CodestreamProblem(file, at + header, at + int64_t(length));
        at += int64_t(length);
    }
    return cut;
}

// A BMP's rows (uncompressed: as many as its header says, each padded to
// four bytes; run-length coded: the image size of its header) from its
// pixel data offset on. Files of the oldest header, which has no image
// size, are left to the codec's reads.
QString BMPEndProblem(const TCodecFile& file, int64_t size) {
    uint8_t h[38];
    if (!ReadExactly(file, h, sizeof h, 0)) return QString();
    const int64_t offset = int64_t(Unsigned(h + 10, 4, false));
    if (Unsigned(h + 14, 4, false) < 40) return QString();
    const int64_t width = int32_t(Unsigned(h + 18, 4, false));
    const int64_t height = std::abs(int64_t(int32_t(Unsigned(h + 22, 4, false)))); // negative: top-down
    const int64_t bits = int64_t(Unsigned(h + 28, 2, false));
    const uint64_t compression = Unsigned(h + 30, 4, false);
    const int64_t imageSize = int64_t(Unsigned(h + 34, 4, false));
    int64_t end = 0;
    if (compression == 0 || compression == 3 || compression == 6) { // plain, bit fields
        if (width <= 0) return QString();
        end = offset + (width * bits + 31) / 32 * 4 * height;
    } else if ((compression == 1 || compression == 2) && imageSize > 0) { // run-length coded
        end = offset + imageSize;
    } else {
        return QString();
    }
    return end > size ? DataPastEnd() : QString();
}

// A binary PNM file (bitmap, grey map, pixel map): its header, one white
// space, then width x height samples of one or two bytes (bitmaps: rows of
// bits, each padded to a byte). The text forms are left to the codec's
// reads.
QString PNMEndProblem(const TCodecFile& file, int64_t size) {
    uint8_t header[1024];
    const int64_t got = file.ReadAt(header, sizeof header, 0);
    TPNMHeader pnm;
    if (!ReadPNMHeader(header, got, pnm) || pnm.Kind < 4 || pnm.DataStart < 0) return QString();
    const int64_t width = pnm.Width, height = pnm.Height;
    const int64_t sample = pnm.MaxValue > 255 ? 2 : 1;
    const int64_t data =
        pnm.Kind == 4 ? (width + 7) / 8 * height : width * height * sample * (pnm.Kind == 6 ? 3 : 1);
    return pnm.DataStart + data > size ? DataPastEnd() : QString();
}

// A TARGA's pixels after its header, identification field and colour map:
// as many as its size says, uncompressed or in run-length packets, which
// are walked.
QString TARGAEndProblem(const TCodecFile& file, int64_t size) {
    uint8_t h[18];
    if (!ReadExactly(file, h, sizeof h, 0)) return QString();
    const int type = h[2];
    const int64_t mapEntries = h[1] == 1 ? int64_t(Unsigned(h + 5, 2, false)) : 0;
    const int64_t start = 18 + h[0] + mapEntries * ((h[7] + 7) / 8);
    const int64_t pixels = int64_t(Unsigned(h + 12, 2, false)) * int64_t(Unsigned(h + 14, 2, false));
    const int64_t pixelBytes = (h[16] + 7) / 8;
    if (type == 1 || type == 2 || type == 3)
        return start + pixels * pixelBytes > size ? DataPastEnd() : QString();
    if (type != 9 && type != 10 && type != 11) return QString();
    TFileWalk walk(file, start);
    for (int64_t left = pixels; left > 0;) {
        uint8_t packet;
        if (!walk.Next(packet)) return DataPastEnd();
        const int64_t run = (packet & 0x7F) + 1;
        walk.Skip(packet & 0x80 ? pixelBytes : run * pixelBytes);
        left -= run;
    }
    return walk.Position() > size ? DataPastEnd() : QString();
}

// A PCX's scan lines, uncompressed or in runs, which are walked; after
// them, an 8-bit picture of one plane has its 256 colours at the end of the
// file, where the codec reads them.
QString PCXEndProblem(const TCodecFile& file, int64_t size) {
    uint8_t h[128];
    if (!ReadExactly(file, h, sizeof h, 0) || h[0] != 0x0A) return QString();
    const int64_t height = int64_t(Unsigned(h + 10, 2, false)) - int64_t(Unsigned(h + 6, 2, false)) + 1;
    const int64_t lineBytes = int64_t(h[65]) * int64_t(Unsigned(h + 66, 2, false));
    if (height <= 0) return QString();
    const int64_t total = height * lineBytes;
    int64_t end = 128 + total;
    if (h[2] == 1) {
        TFileWalk walk(file, 128);
        for (int64_t decoded = 0; decoded < total;) {
            uint8_t byte;
            if (!walk.Next(byte)) return DataPastEnd();
            if ((byte & 0xC0) == 0xC0) {
                decoded += byte & 0x3F;
                walk.Skip(1);
            } else {
                ++decoded;
            }
        }
        end = walk.Position();
    }
    if (end > size) return DataPastEnd();
    if (h[3] == 8 && h[65] == 1 && size > end && size - end < 769)
        return QStringLiteral("is cut short (its colour table reaches past the end of the file)");
    return QString();
}

// An SGI picture's rows: uncompressed, as many bytes as its size says;
// run-length coded, each row where the offset table puts it.
QString SGIEndProblem(const TCodecFile& file, int64_t size) {
    uint8_t h[12];
    if (!ReadExactly(file, h, sizeof h, 0) || Unsigned(h, 2, true) != 474) return QString();
    const int dimensions = int(Unsigned(h + 4, 2, true));
    const int64_t width = int64_t(Unsigned(h + 6, 2, true));
    const int64_t rows = (dimensions >= 2 ? int64_t(Unsigned(h + 8, 2, true)) : 1) *
                         (dimensions >= 3 ? int64_t(Unsigned(h + 10, 2, true)) : 1);
    if (h[2] == 0) return 512 + width * rows * h[3] > size ? DataPastEnd() : QString();
    if (512 + rows * 8 > size) return DataPastEnd();
    constexpr int64_t Block = 1024;
    uint8_t starts[Block * 4], lengths[Block * 4];
    for (int64_t first = 0; first < rows; first += Block) {
        const int64_t n = std::min(Block, rows - first);
        if (!ReadExactly(file, starts, n * 4, 512 + first * 4) ||
            !ReadExactly(file, lengths, n * 4, 512 + (rows + first) * 4))
            return DataPastEnd();
        for (int64_t i = 0; i < n; ++i)
            if (int64_t(Unsigned(starts + i * 4, 4, true) + Unsigned(lengths + i * 4, 4, true)) > size)
                return DataPastEnd();
    }
    return QString();
}

// Where a Photoshop file's merged picture starts, after its three sections
// of stated length, and how it is laid out.
struct TPSDPicture {
    bool Big = false; // a large document
    int64_t Rows = 0; // channels x height
    int64_t RowBytes = 0;
    int64_t At = 0; // past the compression field
    uint64_t Compression = 0;
};

enum class TPSDRead { NotPSD, Cut, Read };

TPSDRead ReadPSDPicture(const TCodecFile& file, int64_t size, TPSDPicture& picture) {
    uint8_t h[26];
    if (!ReadExactly(file, h, sizeof h, 0) || std::memcmp(h, "8BPS", 4) != 0) return TPSDRead::NotPSD;
    picture.Big = Unsigned(h + 4, 2, true) == 2;
    picture.Rows = int64_t(Unsigned(h + 12, 2, true)) * int64_t(Unsigned(h + 14, 4, true));
    const int64_t width = int64_t(Unsigned(h + 18, 4, true));
    const int64_t depth = int64_t(Unsigned(h + 22, 2, true));
    picture.RowBytes = depth == 1 ? (width + 7) / 8 : width * depth / 8;
    int64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        const int lengthSize = section == 2 && picture.Big ? 8 : 4;
        uint8_t length[8];
        if (!ReadExactly(file, length, lengthSize, at)) return TPSDRead::Cut;
        const uint64_t bytes = Unsigned(length, lengthSize, true);
        if (bytes > uint64_t(size)) return TPSDRead::Cut;
        at += lengthSize + int64_t(bytes);
    }
    uint8_t compression[2];
    if (!ReadExactly(file, compression, 2, at)) return TPSDRead::Cut;
    picture.Compression = Unsigned(compression, 2, true);
    picture.At = at + 2;
    return TPSDRead::Read;
}

// A Photoshop file's merged picture: raw, as many rows as its channels and
// height, or run-length coded, each row as long as its table says.
QString PSDEndProblem(const TCodecFile& file, int64_t size) {
    TPSDPicture picture;
    switch (ReadPSDPicture(file, size, picture)) {
    case TPSDRead::NotPSD:
        return QString();
    case TPSDRead::Cut:
        return DataPastEnd();
    case TPSDRead::Read:
        break;
    }
    const int64_t rows = picture.Rows;
    switch (picture.Compression) {
    case 0:
        return picture.At + rows * picture.RowBytes > size ? DataPastEnd() : QString();
    case 1: {
        const int countSize = picture.Big ? 4 : 2;
        constexpr int64_t Block = 4096;
        uint8_t counts[Block * 4];
        int64_t end = picture.At + rows * countSize;
        for (int64_t first = 0; first < rows && end <= size; first += Block) {
            const int64_t n = std::min(Block, rows - first);
            if (!ReadExactly(file, counts, n * countSize, picture.At + first * countSize))
                return DataPastEnd();
            for (int64_t i = 0; i < n; ++i)
                end += int64_t(Unsigned(counts + i * countSize, countSize, true));
        }
        return end > size ? DataPastEnd() : QString();
    }
    default:
        return QString();
    }
}

// Whether a Photoshop file's run-length rows stay within its rows: each
// row's packets, as long as its count table says, never give more bytes
// than a row holds, and every row lies within the file. The codec's reader
// copies a negative length for a row that does not (a fault of its own), so
// such a file is not handed to it: it is damaged, or cut short. Files of
// other layouts pass, and so do those whose sections the cut check tells.
QString PSDRunsProblem(const TCodecFile& file, int64_t size) {
    TPSDPicture picture;
    if (ReadPSDPicture(file, size, picture) != TPSDRead::Read || picture.Compression != 1) return QString();
    const int64_t rows = picture.Rows, at = picture.At, rowBytes = picture.RowBytes;
    const int countSize = picture.Big ? 4 : 2;
    const QString damaged = QStringLiteral("is damaged (its run-length rows do not fit its width)");
    if (rows <= 0) return damaged;
    if (at + rows * countSize > size) return DataPastEnd();
    constexpr int64_t Block = 4096;
    uint8_t counts[Block * 4];
    TFileWalk walk(file, at + rows * countSize);
    for (int64_t first = 0; first < rows; first += Block) {
        const int64_t n = std::min(Block, rows - first);
        if (!ReadExactly(file, counts, n * countSize, at + first * countSize)) return DataPastEnd();
        for (int64_t i = 0; i < n; ++i) {
            const int64_t end = walk.Position() + int64_t(Unsigned(counts + i * countSize, countSize, true));
            if (end > size) return DataPastEnd();
            int64_t decoded = 0;
            while (walk.Position() < end) {
                uint8_t packet;
                if (!walk.Next(packet)) return DataPastEnd();
                const int run = int8_t(packet);
                if (run == -128) continue;
                const int64_t bytes = run >= 0 ? run + 1 : 1 - run;
                decoded += bytes;
                if (decoded > rowBytes) return damaged;
                walk.Skip(run >= 0 ? bytes : 1);
                if (walk.Position() > end) return damaged;
            }
        }
    }
    return QString();
}

// Formats whose decoders read ahead of what they need, in blocks: a read
// past the end of a whole file is usual for them, and their own structure
// tells instead.
bool ReadsAhead(int format) {
    return format == FIF_JPEG || format == FIF_J2K || format == FIF_JP2 || format == FIF_PCX ||
           format == FIF_TARGA;
}

// Why the codec did not read all of a file it decoded, as said after the
// file's name: what it said while decoding (that the data ended early, that
// a part could not be read), that it asked for more than the file holds,
// or where the format's own structure ends past the end of the file; empty
// when it read all of it.
} // namespace

QString CutShortReason(const TCodecFile& file, int format, const TDecodeResult& result) {
    if (!result.CodecMessage.isEmpty())
        return QStringLiteral("is cut short or damaged (the codec says \"%1\")").arg(result.CodecMessage);
    const int64_t size = file.Size();
    if (size < 0) return QStringLiteral("is cut short or damaged (its size cannot be known)");
    QString problem;
    switch (format) {
    case FIF_TIFF:
        problem = TIFFEndProblem(file, size);
        break;
    case FIF_PNG:
        problem = PNGEndProblem(file, size);
        break;
    case FIF_J2K:
    case FIF_JP2:
        problem = JPEG2000EndProblem(file, format, size);
        break;
    case FIF_BMP:
        problem = BMPEndProblem(file, size);
        break;
    case FIF_PBM: // the codec knows every kind of PNM by this one
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
        problem = PNMEndProblem(file, size);
        break;
    case FIF_TARGA:
        problem = TARGAEndProblem(file, size);
        break;
    case FIF_PCX:
        problem = PCXEndProblem(file, size);
        break;
    case FIF_SGI:
        problem = SGIEndProblem(file, size);
        break;
    case FIF_PSD:
        problem = PSDEndProblem(file, size);
        break;
    default:
        break;
    }
    if (problem.isEmpty() && result.ReadPastEnd && !ReadsAhead(format))
        problem = QStringLiteral("is cut short (the codec asked for more than the file holds)");
    return problem;
}

namespace {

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

// Where the encoder writes: a growing block of memory with a position, as
// the codec's I/O routines see a file. A write that cannot be held is
// remembered, whatever the encoder makes of it.
struct TEncodeTarget {
    QByteArray Data;
    qsizetype Position = 0;
    bool Failed = false;
};

unsigned EncodeWrite(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* target = static_cast<TEncodeTarget*>(handle);
    const uint64_t bytes = uint64_t(size) * count;
    if (bytes == 0) return count;
    try {
        const qsizetype end = target->Position + qsizetype(bytes);
        const qsizetype oldSize = target->Data.size();
        if (end > oldSize) {
            if (end > target->Data.capacity())
                target->Data.reserve(std::max(end, 2 * target->Data.capacity()));
            target->Data.resize(end);
            // Bytes skipped by a seek past the end read as zeros, as in a file.
            if (target->Position > oldSize)
                std::memset(target->Data.data() + oldSize, 0, size_t(target->Position - oldSize));
        }
        std::memcpy(target->Data.data() + target->Position, buffer, size_t(bytes));
        target->Position = end;
        return count;
    } catch (...) {
        target->Failed = true;
        return 0;
    }
}

unsigned EncodeRead(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* target = static_cast<TEncodeTarget*>(handle);
    if (size == 0 || target->Position >= target->Data.size()) return 0;
    const uint64_t items = std::min<uint64_t>(count, uint64_t(target->Data.size() - target->Position) / size);
    std::memcpy(buffer, target->Data.constData() + target->Position, size_t(items * size));
    target->Position += qsizetype(items * size);
    return unsigned(items);
}

int EncodeSeek(fi_handle handle, long offset, int origin) {
    auto* target = static_cast<TEncodeTarget*>(handle);
    const qsizetype base = origin == SEEK_SET   ? 0
                           : origin == SEEK_CUR ? target->Position
                                                : target->Data.size();
    if (base + offset < 0) return -1;
    target->Position = base + offset;
    return 0;
}

long EncodeTell(fi_handle handle) {
    return long(static_cast<TEncodeTarget*>(handle)->Position);
}

// Encodes dib into memory; false (encoded empty) when the codec failed or a
// write could not be held.
bool EncodeCodecBitmap(FIBITMAP* dib, int format, int flags, QByteArray& encoded) {
    encoded.clear();
    if (!Codec().SaveToHandle) return false;
    FreeImageIO io{EncodeRead, EncodeWrite, EncodeSeek, EncodeTell};
    TEncodeTarget target;
    if (!Codec().SaveToHandle(FREE_IMAGE_FORMAT(format), dib, &io, &target, flags) || target.Failed ||
        target.Data.isEmpty())
        return false;
    encoded = std::move(target.Data);
    return true;
}

// A 32-bit codec bitmap of source reduced as the save routines promise:
// without alpha for JPEG, GIF and forceTo24Bits, to a palette for GIF and
// with quantize. None, with refusal saying why, for a picture larger than
// the format or the colour reduction can take: the codec is not called.
TCodecBitmap PrepareForSave(const TBitmap32& source, int format, bool forceTo24Bits, bool quantize,
                            QString* refusal) {
    const TFreeImageEntryPoints& fi = Codec();
    quantize = quantize || format == FIF_GIF;
    const bool to24Bits = quantize || forceTo24Bits || format == FIF_JPEG;
    const QString tooLarge = CodecSizeRefusal(format, source.Width(), source.Height(),
                                              quantize   ? 8
                                              : to24Bits ? 24
                                                         : 32);
    if (!tooLarge.isEmpty()) {
        if (refusal) *refusal = tooLarge;
        return {};
    }
    TCodecBitmap dib = CaptureBitmap(source);
    if (!dib) return {};
    // Alpha is dropped here without blending; callers flatten first where they must.
    if (to24Bits && !ConvertCodecBitmap(dib, fi.ConvertTo24Bits)) return {};
    if (quantize && !ConvertCodecBitmap(dib, [&](FIBITMAP* d) { return fi.ColorQuantize(d, FIQ_NNQUANT); }))
        return {};
    return dib;
}

// Writes encoded bytes as the whole file, moved into place only when whole.
bool WriteEncoded(const QByteArray& encoded, const QString& fileName) {
    try {
        TAtomicFileStream file(fileName);
        file.WriteBuffer(encoded.constData(), encoded.size());
        file.Commit();
        return true;
    } catch (const EStreamError&) {
        return false;
    }
}

} // namespace

bool DecodeHere(TCodecFile& file, int format, const TDecodeRequest& request, TBitmap32& target,
                TDecodeResult& result) {
    if (!FreeImageLoaded()) {
        result.Failure = NotDecodable();
        return false;
    }
    const int flags = format != FIF_JPEG  ? 0
                      : request.Thumbnail ? JPEG_ACCURATE
                                          : JPEGLoadFlags(request.SizeHint);
    TCodecBitmap dib = LoadFile(file, format, flags);
    if (!dib) {
        result.Failure = NoPicture(file);
        return false;
    }
    if (!DecodeBitmapHere(dib.release(), format, request, target, result)) return false;
    if (!request.Thumbnail) {
        result.CodecMessage = file.CodecMessage();
        result.ReadPastEnd = file.ReadPastEnd();
    }
    return true;
}

bool DecodeBitmapHere(FIBITMAP* decoded, int format, const TDecodeRequest& request, TBitmap32& target,
                      TDecodeResult& result) {
    TCodecBitmap dib(decoded);
    const auto fail = [&](const QString& why) {
        result.Failure = why;
        return false;
    };
    if (!dib || !FreeImageLoaded()) return fail(NotDecodable());
    try {
        const TFreeImageEntryPoints& fi = Codec();
        result.BitsPerPixel = int(fi.GetBPP(dib.get()));
        if (format == FIF_JPEG && !request.Thumbnail && request.SizeHint != 0) {
            OriginalJPEGSize(dib.get(), result.Width, result.Height);
        } else {
            result.Width = int(fi.GetWidth(dib.get()));
            result.Height = int(fi.GetHeight(dib.get()));
        }
        if (!request.Thumbnail) {
            if (!FinishLoad(std::move(dib), target, false)) return fail(NotDecodable());
            return true;
        }
        const int width = result.Width, height = result.Height;
        if (width <= 0 || height <= 0 || request.Filter < FILTER_BOX || request.Filter > FILTER_LANCZOS3)
            return fail(NotDecodable());
        // Thumbnails are never enlarged; a picture inside the box keeps its size.
        TTargetSize size{width, height};
        if (request.Fit && !(width < request.BoxWidth && height < request.BoxHeight)) {
            if (request.BoxWidth <= 0 || request.BoxHeight <= 0) return fail(NotDecodable());
            size = FitKeepingAspect(width, height, request.BoxWidth, request.BoxHeight);
        }
        // Rescaled also at the picture's own size, so the filter always applies.
        const auto rescale = [&](FIBITMAP* d) {
            return fi.Rescale(d, int(size.Width), int(size.Height), FREE_IMAGE_FILTER(request.Filter));
        };
        if (ConvertToStandardBitmap(dib) && ConvertCodecBitmap(dib, rescale) &&
            FinishLoad(std::move(dib), target, false))
            return true;
    } catch (...) {
    }
    return fail(NotDecodable());
}

namespace {

// Opens and decodes a picture file, here or in a decoder process by its
// format; format receives the format even when decoding fails, cutShort
// why a picture that decoded was not read whole.
bool DecodeFile(const QString& fileName, const TDecodeRequest& request, TBitmap32& target, int& format,
                TDecodeResult& result, QString& cutShort) {
    if (!FreeImageLoaded()) {
        result.Failure = NotDecodable();
        return false;
    }
    TCodecFile file(fileName);
    TPictureHeader header;
    if (!OpenToDecode(file, format, header, &result.Failure)) return false;
    // A picture larger than the program's memory is not decoded at all.
    const QString tooLarge = DecodeMemoryRefusal(header, !request.Thumbnail);
    if (!tooLarge.isEmpty()) {
        result.Failure = tooLarge;
        return false;
    }
    // A thumbnail is decoded when its memory is admitted, and held no longer
    // than the call; a whole picture's decode is admitted by its caller.
    TMemoryTicket memory;
    if (request.Thumbnail) {
        memory = DecodeTicket(header, file.Size(), false);
        if (memory.Empty()) {
            result.Failure = NotDecodable();
            return false;
        }
    }
    // A layout the codec's reader mishandles is not handed to it.
    if (format == FIF_PSD) {
        const QString damaged = PSDRunsProblem(file, file.Size());
        if (!damaged.isEmpty()) {
            result.Failure = damaged;
            return false;
        }
    }
    // One that claims far more pixels than its bytes carry is decoded where
    // its time is bounded and it can be ended; the decoder's time and memory
    // follow the header's size.
    const bool apart = DecodesApart(format) || ClaimsMorePixelsThanItsBytes(header, file.Size());
    TDecodeRequest sized = request;
    sized.Width = header.Width;
    sized.Height = header.Height;
    sized.BitsPerPixel = header.BitsPerPixel;
    if (!(apart ? DecodeApart(file, format, sized, target, result)
                : DecodeHere(file, format, sized, target, result))) {
        // A file cut short that brought its decoder down is said to be cut.
        const QString cut = result.DecoderEnded ? CutShortReason(file, format, TDecodeResult()) : QString();
        if (!cut.isEmpty()) result.Failure = cut;
        return false;
    }
    if (!request.Thumbnail) cutShort = CutShortReason(file, format, result);
    return true;
}

} // namespace

namespace {

using TPictureLoadHook = std::function<void(const QString&, TPictureLoadStage)>;
std::mutex PictureLoadHookLock;
std::shared_ptr<const TPictureLoadHook> PictureLoadHook;

// Calls the hook, if one is set, at both ends of a load.
class TPictureLoadHookCall {
public:
    explicit TPictureLoadHookCall(const QString& fileName) : FFileName(fileName) {
        {
            const std::lock_guard<std::mutex> lock(PictureLoadHookLock);
            FHook = PictureLoadHook;
        }
        if (FHook) (*FHook)(FFileName, plsBegins);
    }
    ~TPictureLoadHookCall() {
        if (FHook) (*FHook)(FFileName, plsEnded);
    }
    TPictureLoadHookCall(const TPictureLoadHookCall&) = delete;
    TPictureLoadHookCall& operator=(const TPictureLoadHookCall&) = delete;

private:
    const QString& FFileName;
    std::shared_ptr<const TPictureLoadHook> FHook;
};

} // namespace

void SetPictureLoadHook(std::function<void(const QString& fileName, TPictureLoadStage stage)> hook) {
    auto shared = hook ? std::make_shared<const TPictureLoadHook>(std::move(hook)) : nullptr;
    const std::lock_guard<std::mutex> lock(PictureLoadHookLock);
    PictureLoadHook = std::move(shared);
}

bool LoadPictureToBitmap32(const QString& fileName, TBitmap32& target, int& format, int& width, int& height,
                           int& bitsPerPixel, int sizeHint, QString* failure, QString* cutShort) {
    const TPictureLoadHookCall hook(fileName);
    TDecodeRequest request;
    request.SizeHint = sizeHint;
    TDecodeResult result;
    QString notWhole;
    if (!DecodeFile(fileName, request, target, format, result, notWhole))
        return Fail(failure, result.Failure);
    width = result.Width;
    height = result.Height;
    bitsPerPixel = result.BitsPerPixel;
    if (cutShort) *cutShort = notWhole;
    return true;
}

bool LoadPictureThumbnail(const QString& fileName, TBitmap32& target, int boxWidth, int boxHeight, int filter,
                          int& width, int& height, bool fit, int& format, QString* failure) {
    TDecodeRequest request;
    request.Thumbnail = true;
    request.BoxWidth = boxWidth;
    request.BoxHeight = boxHeight;
    request.Filter = filter;
    request.Fit = fit;
    TDecodeResult result;
    QString notWhole;
    if (!DecodeFile(fileName, request, target, format, result, notWhole))
        return Fail(failure, result.Failure);
    width = result.Width;
    height = result.Height;
    return true;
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

QString PictureFileReadError(const QString& fileName) {
    TCodecFile file(fileName);
    if (!file.IsOpen()) return file.Problem();
    char first;
    if (file.ReadAt(&first, 1, 0) < 0) return CannotBeRead(errno);
    return QString();
}

bool PNGHeaderSize(const uint8_t (&header)[24], int& width, int& height) {
    static constexpr uint8_t Signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(header, Signature, sizeof Signature) != 0) return false;
    // The header chunk's full 32-bit width and height; a PNG may be wider than 65535.
    const uint32_t w = qFromBigEndian<uint32_t>(header + 16);
    const uint32_t h = qFromBigEndian<uint32_t>(header + 20);
    if (w > uint32_t(std::numeric_limits<int>::max()) || h > uint32_t(std::numeric_limits<int>::max()))
        return false;
    width = int(w);
    height = int(h);
    return true;
}

bool GetJPEGOriginalSize(const QString& fileName, int& width, int& height) {
    if (!FreeImageLoaded()) return false;
    // A size hint of 32 without accurate decoding: the quickest decode that
    // still records the full size.
    TCodecFile file(fileName);
    TCodecBitmap dib = LoadFile(file, FIF_JPEG, 32 << 16);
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

namespace {

QString AtMostPerSide(int64_t side) {
    return QStringLiteral("at most %1 pixels a side")
        .arg(QLocale(QLocale::English).toString(qlonglong(side)));
}

QString Size(int width, int height) {
    return QStringLiteral("%1 x %2").arg(width).arg(height);
}

} // namespace

QString CodecReadRefusal(int format, int width, int height) {
    if (format == FIF_PNG && std::max(width, height) > MaxPNGSide)
        return QStringLiteral("is larger than the codec can read (%1 for PNG; this one has %2)")
            .arg(AtMostPerSide(MaxPNGSide), Size(width, height));
    return QString();
}

QString CodecSizeRefusal(int format, int width, int height, int bitsPerPixel) {
    const QLocale numbers(QLocale::English);
    const auto refuse = [&](const QString& what, const QString& limit) {
        return QStringLiteral("too large %1 (%2; this one has %3)").arg(what, limit, Size(width, height));
    };
    const int64_t side = std::max(width, height);
    const int64_t pixels = int64_t(std::max(width, 0)) * std::max(height, 0);
    switch (format) {
    case FIF_GIF:
        if (side > MaxGIFSide) return refuse(QStringLiteral("for GIF"), AtMostPerSide(MaxGIFSide));
        break;
    case FIF_JPEG:
        if (side > MaxJPEGSide) return refuse(QStringLiteral("for JPEG"), AtMostPerSide(MaxJPEGSide));
        break;
    case FIF_PNG:
        if (side > MaxPNGSide) return refuse(QStringLiteral("for PNG"), AtMostPerSide(MaxPNGSide));
        break;
    case FIF_BMP: {
        // The file's size is a 32-bit field: headers, palette and padded rows.
        const int64_t rowBytes = (int64_t(std::max(width, 0)) * std::max(bitsPerPixel, 1) + 31) / 32 * 4;
        const int64_t paletteBytes = bitsPerPixel <= 8 ? (int64_t(1) << bitsPerPixel) * 4 : 0;
        if (54 + paletteBytes + rowBytes * std::max(height, 0) > int64_t(UINT32_MAX))
            return refuse(QStringLiteral("for BMP"), QStringLiteral("a BMP file holds at most 4 GB"));
        break;
    }
    default:
        break;
    }
    if (bitsPerPixel == 8) {
        const QString reduce = QStringLiteral("to reduce to 256 colours");
        if (side > MaxQuantizeSide) return refuse(reduce, AtMostPerSide(MaxQuantizeSide));
        if (pixels > MaxQuantizePixels)
            return refuse(reduce,
                          QStringLiteral("at most %1 pixels").arg(numbers.toString(MaxQuantizePixels)));
    }
    return QString();
}

bool EncodeBitmapWithFreeImage(const TBitmap32& source, int format, int flags, bool forceTo24Bits,
                               QByteArray& encoded, QString* refusal) {
    encoded.clear();
    if (refusal) refusal->clear();
    if (!FreeImageLoaded()) return false;
    TCodecBitmap dib = PrepareForSave(source, format, forceTo24Bits, false, refusal);
    return dib && EncodeCodecBitmap(dib.get(), format, flags, encoded);
}

bool EncodeBitmapQuantized(const TBitmap32& source, int format, int flags, QByteArray& encoded,
                           QString* refusal) {
    encoded.clear();
    if (refusal) refusal->clear();
    if (!FreeImageLoaded()) return false;
    TCodecBitmap dib = PrepareForSave(source, format, true, true, refusal);
    return dib && EncodeCodecBitmap(dib.get(), format, flags, encoded);
}

bool SaveBitmapHandleWithFreeImage(const TBitmap32& source, const QString& fileName, int format, int flags,
                                   bool forceTo24Bits) {
    QByteArray encoded;
    return EncodeBitmapWithFreeImage(source, format, flags, forceTo24Bits, encoded) &&
           WriteEncoded(encoded, fileName);
}

bool SaveBitmapHandleQuantized(const TBitmap32& source, const QString& fileName, int format, int flags) {
    QByteArray encoded;
    return EncodeBitmapQuantized(source, format, flags, encoded) && WriteEncoded(encoded, fileName);
}
