/*
 * Reads image dimensions straight from PNG, GIF and BMP headers through a TReadAt callback.
 * Because of the callback, each parser works the same on a stream opened by name or on a
 * descriptor the caller already holds. StreamReader seeks and reads on a TFileStream, and
 * DescriptorReader reads at explicit offsets. PNG decoding of the header is handed to
 * PNGHeaderSize. The GIF parser walks the block structure to the first image descriptor, and the
 * BMP parser reads the file header and then the information header.
 */
#include "picturelist/ImgSize.h"

#include "imaging/CodecLoadSave.h"
#include "platform/Streams.h"

#include <QtEndian>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>

namespace {

// Reads exactly count bytes at offset; false when the file ends first or
// cannot be read.
using TReadAt = std::function<bool(void* buffer, int64_t count, int64_t offset)>;

TReadAt StreamReader(TStream& stream) {
    // The stream is captured by reference, so it must outlive the reader. A failed seek or a short
    // read gives false.
    return [&stream](void* buffer, int64_t count, int64_t offset) {
        return stream.Seek(offset, soBeginning) == offset && stream.Read(buffer, count) == count;
    };
}

TReadAt DescriptorReader(int descriptor) {
    return [descriptor](void* buffer, int64_t count, int64_t offset) {
        return ReadFileAt(descriptor, buffer, count, offset) == count;
    };
}

void PNGSize(const TReadAt& read, int& width, int& height) {
    uint8_t header[24] = {};
    // If fewer than 24 bytes can be read, width and height are left as they were.
    if (read(header, sizeof header, 0)) PNGHeaderSize(header, width, height);
}

void GIFSize(const TReadAt& read, int& width, int& height) {
    // Both are zeroed first, so every early return reports 0 by 0.
    width = 0;
    height = 0;
    int64_t at = 0;
    uint8_t header[13];
    if (!read(header, 13, 0) || std::memcmp(header, "GIF", 3) != 0) return;
    at = 13;
    // Bit 7 of byte 10 flags a global colour table, and the low three bits size it as 2^(n+1)
    // three-byte entries. For example, low bits 7 give 256 entries, so 768 bytes are skipped.
    if ((header[10] & 0x80) != 0) at += 3 * (int64_t(1) << ((header[10] & 7) + 1));
    const auto readByte = [&](uint8_t& b) { return read(&b, 1, at++); };

    // Blocks up to the first image descriptor: extensions are stepped over
    // sub-block by sub-block, so bytes inside them are never taken for one.
    for (;;) {
        uint8_t introducer = 0;
        if (!readByte(introducer)) return;
        // Width and height are little-endian 16-bit values at offsets 4 and 6 of the descriptor,
        // after its left and top positions.
        if (introducer == 0x2C) {
            uint8_t descriptor[10];
            if (!read(descriptor, 10, at)) return;
            width = qFromLittleEndian<uint16_t>(descriptor + 4);
            height = qFromLittleEndian<uint16_t>(descriptor + 6);
            return;
        }
        if (introducer != 0x21) return; // the trailer, or not a GIF block
        uint8_t label = 0;
        if (!readByte(label)) return;
        // Each sub-block starts with its length byte. A zero length ends the extension.
        for (uint8_t size = 0;;) {
            if (!readByte(size)) return;
            if (size == 0) break;
            at += size;
        }
    }
}

bool BMPSize(const TReadAt& read, int& width, int& height) {
    uint8_t header[14 + 40];
    if (!read(header, 14, 0) || qFromLittleEndian<uint16_t>(header) != 0x4D42) return false;
    // The old 12-byte core header holds 16-bit sizes; every other kind starts
    // like the 40-byte information header.
    if (!read(header + 14, 12, 14)) return false;
    if (qFromLittleEndian<uint32_t>(header + 14) == 12) {
        width = qFromLittleEndian<uint16_t>(header + 18);
        height = qFromLittleEndian<uint16_t>(header + 20);
        return true;
    }
    if (!read(header + 26, 40 - 12, 26)) return false;
    // These are signed 32-bit values. A negative height marks top-down rows and is reported as its
    // absolute value.
    const int32_t w = qFromLittleEndian<int32_t>(header + 18);
    const int32_t h = qFromLittleEndian<int32_t>(header + 22);
    if (h == std::numeric_limits<int32_t>::min()) return false; // no positive counterpart
    width = w;
    height = h < 0 ? -h : h;
    return true;
}

} // namespace

void GetPNGSize(const QString& fileName, int& width, int& height) {
    TFileStream stream(fileName, fmOpenRead);
    PNGSize(StreamReader(stream), width, height);
}

void GetPNGSize(int descriptor, int& width, int& height) {
    PNGSize(DescriptorReader(descriptor), width, height);
}

void GetGIFSize(const QString& fileName, int& width, int& height) {
    width = 0;
    height = 0;
    // An empty name gives 0 by 0 without trying to open anything.
    if (fileName.isEmpty()) return;
    // Opened by the name's bytes.
    const int fd = OpenRegularFile(fileName);
    // An open failure also gives 0 by 0, so this overload never raises.
    if (fd < 0) return;
    GIFSize(DescriptorReader(fd), width, height);
    ::close(fd);
}

void GetGIFSize(int descriptor, int& width, int& height) {
    GIFSize(DescriptorReader(descriptor), width, height);
}

bool GetBMPSize(const QString& fileName, int& width, int& height) {
    TFileStream stream(fileName, fmOpenRead);
    return BMPSize(StreamReader(stream), width, height);
}

bool GetBMPSize(int descriptor, int& width, int& height) {
    return BMPSize(DescriptorReader(descriptor), width, height);
}
