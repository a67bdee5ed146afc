#include "imaging/DecodeMemory.h"

#include "imaging/CodecDecode.h"
#include "imaging/CodecFile.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/FreeImageEntryPoints.h"

#include <QCoreApplication>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// A size read from a header, when it is one a picture can have.
bool SetSize(TPictureHeader& header, int64_t width, int64_t height, int bitsPerPixel) {
    constexpr int64_t Largest = std::numeric_limits<int>::max();
    if (width <= 0 || height <= 0 || width > Largest || height > Largest) return false;
    header.Width = int(width);
    header.Height = int(height);
    header.BitsPerPixel = std::max(0, bitsPerPixel);
    return true;
}

uint16_t Le16(const uint8_t* p) {
    return qFromLittleEndian<uint16_t>(p);
}
uint16_t Be16(const uint8_t* p) {
    return qFromBigEndian<uint16_t>(p);
}
uint32_t Be32(const uint8_t* p) {
    return qFromBigEndian<uint32_t>(p);
}

// The codec's own header-only read, for the formats whose readers are the
// common libraries: false when it is not one of them or the library cannot
// read headers alone. A file whose header the codec cannot read holds no
// picture it decodes: its format becomes -1.
bool CodecHeader(TCodecFile& file, TPictureHeader& header) {
    switch (header.Format) {
    case FIF_JPEG:
    case FIF_PNG:
    case FIF_TIFF:
    case FIF_EXR:
    case FIF_RAW:
    case FIF_WEBP:
    case FIF_JXR:
        break;
    default:
        return false;
    }
    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    if (!fi.FIFSupportsNoPixels || !fi.FIFSupportsNoPixels(FREE_IMAGE_FORMAT(header.Format))) return false;
    if (DecodesApart(header.Format)) {
        // The readers that may run round on a damaged file read it in a
        // decoder process, within a few seconds.
        int width = 0, height = 0, bits = 0;
        QString failure;
        if (!ReadHeaderApart(file, header.Format, width, height, bits, failure) ||
            !SetSize(header, width, height, bits))
            header.Format = -1;
        return true;
    }
    FIBITMAP* dib = nullptr;
    try {
        dib = file.Load(header.Format, FIF_LOAD_NOPIXELS);
    } catch (...) {
    }
    if (!dib) {
        header.Format = -1;
        return true;
    }
    if (!SetSize(header, fi.GetWidth(dib), fi.GetHeight(dib), int(fi.GetBPP(dib)))) header.Format = -1;
    fi.Unload(dib);
    return true;
}

// The header fields of the formats the codec reads with its own code.
bool OwnHeader(const TCodecFile& file, TPictureHeader& header) {
    uint8_t h[512] = {};
    const int64_t got = file.ReadAt(h, sizeof h, 0);
    if (got < 0) return false;
    switch (header.Format) {
    case FIF_BMP: {
        if (got < 30 || h[0] != 'B' || h[1] != 'M') return false;
        if (qFromLittleEndian<uint32_t>(h + 14) == 12)
            return SetSize(header, Le16(h + 18), Le16(h + 20), Le16(h + 24));
        const int64_t height = qFromLittleEndian<int32_t>(h + 22);
        return SetSize(header, qFromLittleEndian<int32_t>(h + 18), height < 0 ? -height : height,
                       Le16(h + 28));
    }
    case FIF_GIF:
        // The logical screen, which holds every frame.
        return got >= 10 && std::memcmp(h, "GIF", 3) == 0 && SetSize(header, Le16(h + 6), Le16(h + 8), 8);
    case FIF_PSD: {
        if (got < 26 || std::memcmp(h, "8BPS", 4) != 0) return false;
        const int channels = std::min<int>(Be16(h + 12), 4);
        return SetSize(header, Be32(h + 18), Be32(h + 14), channels * Be16(h + 22));
    }
    case FIF_TARGA: {
        if (got < 18) return false;
        const bool mapped = h[2] == 1 || h[2] == 9;
        return SetSize(header, Le16(h + 12), Le16(h + 14), mapped ? 8 : h[16]);
    }
    case FIF_PCX:
        if (got < 66 || h[0] != 0x0A) return false;
        return SetSize(header, int64_t(Le16(h + 8)) - Le16(h + 4) + 1,
                       int64_t(Le16(h + 10)) - Le16(h + 6) + 1, h[3] * h[65]);
    case FIF_SGI:
        if (got < 12 || Be16(h) != 474) return false;
        return SetSize(header, Be16(h + 6), Be16(h + 8),
                       8 * std::max<int>(h[3], 1) * std::max<int>(Be16(h + 10), 1));
    case FIF_J2K:
        // The codestream's size marker follows its start marker.
        if (got < 44 || Be16(h) != 0xFF4F || Be16(h + 2) != 0xFF51) return false;
        return SetSize(header, int64_t(Be32(h + 8)) - Be32(h + 16), int64_t(Be32(h + 12)) - Be32(h + 20),
                       Be16(h + 40) * ((h[42] & 0x7F) + 1 > 8 ? 16 : 8));
    case FIF_JP2: {
        // The image header box opens the header box.
        for (int64_t at = 0, boxes = 0; boxes < 64; ++boxes) {
            uint8_t box[26];
            if (file.ReadAt(box, 8, at) != 8) return false;
            uint64_t length = Be32(box);
            int64_t start = 8;
            if (length == 1) {
                if (file.ReadAt(box + 8, 8, at + 8) != 8) return false;
                length = qFromBigEndian<uint64_t>(box + 8);
                start = 16;
            }
            if (std::memcmp(box + 4, "jp2h", 4) == 0) {
                if (file.ReadAt(box, 22, at + start) != 22 || std::memcmp(box + 4, "ihdr", 4) != 0)
                    return false;
                const int bitsPerComponent = (box[18] & 0x7F) + 1;
                return SetSize(header, Be32(box + 12), Be32(box + 8),
                               Be16(box + 16) * (bitsPerComponent > 8 ? 16 : 8));
            }
            if (length < uint64_t(start) || length > uint64_t(std::numeric_limits<int64_t>::max() - at))
                return false;
            at += int64_t(length);
        }
        return false;
    }
    case FIF_PBM:
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW: {
        TPNMHeader pnm;
        if (!ReadPNMHeader(h, got, pnm)) return false;
        const int kind = pnm.Kind;
        const int sample = pnm.MaxValue > 255 ? 16 : 8;
        const int bits = kind == 1 || kind == 4 ? 1 : kind == 2 || kind == 5 ? sample : 3 * sample;
        return SetSize(header, pnm.Width, pnm.Height, bits);
    }
    default:
        return false;
    }
}

// What a format's decoder keeps beside the codec's picture, in bytes a pixel.
int DecoderBytesPerPixel(int format, int bitsPerPixel) {
    switch (format) {
    case FIF_TIFF:
        return 4; // some layouts are read through a whole 32-bit raster
    case FIF_J2K:
    case FIF_JP2:
        return 4 * std::max(1, bitsPerPixel / 8); // a 32-bit integer a sample
    case FIF_EXR:
        return 8; // half-float samples before their conversion
    case FIF_RAW:
        return 16; // the raw samples, the developed ones and the output
    default:
        return 0;
    }
}

} // namespace

bool ReadPNMHeader(const uint8_t* bytes, int64_t count, TPNMHeader& header) {
    header = TPNMHeader();
    if (count < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') return false;
    const int kind = bytes[1] - '0';
    int64_t values[3] = {0, 0, 0};
    const int wanted = kind == 1 || kind == 4 ? 2 : 3;
    int64_t at = 2;
    for (int i = 0; i < wanted; ++i) {
        // Blanks and comments, then digits.
        while (at < count && (std::isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#')
                while (at < count && bytes[at] != '\n' && bytes[at] != '\r')
                    ++at;
            else
                ++at;
        }
        if (at >= count || !std::isdigit(bytes[at])) return false;
        for (; at < count && std::isdigit(bytes[at]); ++at) {
            values[i] = values[i] * 10 + (bytes[at] - '0');
            if (values[i] > (int64_t(1) << 32)) return false;
        }
    }
    header.Kind = kind;
    header.Width = values[0];
    header.Height = values[1];
    header.MaxValue = values[2];
    header.DataStart = at < count && std::isspace(bytes[at]) ? at + 1 : -1;
    return true;
}

bool ReadPictureHeader(TCodecFile& file, int format, TPictureHeader& header) {
    header = TPictureHeader();
    if (!FreeImageLoaded() || !file.IsOpen()) return false;
    header.Format = format;
    if (format < 0) return false;
    TPictureHeader found = header;
    if (!CodecHeader(file, found) && !OwnHeader(file, found)) return false;
    header = found;
    return header.Format >= 0;
}

bool ReadPictureHeader(const QString& fileName, TPictureHeader& header) {
    header = TPictureHeader();
    if (!FreeImageLoaded()) return false;
    TCodecFile file(fileName);
    return ReadPictureHeader(file, GetFreeImageFormat(file), header);
}

int64_t DecodedPictureBytes(int width, int height) {
    return width > 0 && height > 0 ? int64_t(width) * height * 4 : 0;
}

TDecodeMemory DecodeMemory(const TPictureHeader& header, bool wholePicture) {
    if (header.Format < 0) return {};
    const int64_t pixels = int64_t(std::max(header.Width, 0)) * std::max(header.Height, 0);
    // Past a tera-pixel no decoder gets far; such a header is taken as unknown.
    if (pixels <= 0 || pixels > (int64_t(1) << 40)) return {UnknownDecodeBytes, 0};
    const int bits = header.BitsPerPixel > 0 ? std::min(header.BitsPerPixel, 128) : 64;
    const int64_t rowBytes = (int64_t(header.Width) * bits + 31) / 32 * 4;
    int64_t decoding = rowBytes * header.Height;
    if (bits != 24 && bits != 32) decoding += pixels * 4;
    decoding += pixels * DecoderBytesPerPixel(header.Format, bits);
    const int64_t decoded = wholePicture ? pixels * 4 : 0;
    return {decoding + decoded, decoded};
}

namespace {

thread_local const std::function<bool()>* CurrentStop = nullptr;

TMemoryTicket Admit(const TPictureHeader& header, bool wholePicture, const std::function<bool()>& cancelled) {
    const int64_t bytes = DecodeMemory(header, wholePicture).Decoding;
    // Nothing is decoded from a file that is no picture.
    if (bytes == 0) return TPictureMemory::Shared().Take(0);
    return TPictureMemory::Shared().Acquire(bytes, cancelled);
}

TMemoryTicket TicketOnThisThread(const TPictureHeader& header, bool wholePicture) {
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread())
        return TPictureMemory::Shared().Take(DecodeMemory(header, wholePicture).Decoding);
    return Admit(header, wholePicture, CurrentStop ? *CurrentStop : std::function<bool()>());
}

} // namespace

TMemoryTicket AdmitDecode(const QString& fileName, bool wholePicture,
                          const std::function<bool()>& cancelled) {
    TPictureHeader header;
    ReadPictureHeader(fileName, header);
    return Admit(header, wholePicture, cancelled);
}

TMemoryTicket DecodeTicket(const QString& fileName, bool wholePicture) {
    TPictureHeader header;
    ReadPictureHeader(fileName, header);
    return TicketOnThisThread(header, wholePicture);
}

TMemoryTicket DecodeTicket(TCodecFile& file, int format, bool wholePicture) {
    TPictureHeader header;
    ReadPictureHeader(file, format, header);
    return TicketOnThisThread(header, wholePicture);
}

bool DecodeStopRequested() {
    return CurrentStop && (*CurrentStop)();
}

TDecodeStopScope::TDecodeStopScope(std::function<bool()> stop)
    : FStop(std::move(stop)), FPrevious(CurrentStop) {
    CurrentStop = &FStop;
}

TDecodeStopScope::~TDecodeStopScope() {
    CurrentStop = FPrevious;
}
