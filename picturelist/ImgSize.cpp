#include "picturelist/ImgSize.h"

#include "imaging/CodecLoadSave.h"
#include "platform/Streams.h"

#include <QFile>
#include <QtEndian>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Reads exactly count bytes; false when the stream ends first.
bool ReadExactly(TStream& stream, void* buffer, int64_t count) {
    return stream.Read(buffer, count) == count;
}

} // namespace

void GetPNGSize(const QString& fileName, int& width, int& height) {
    TFileStream stream(fileName, fmOpenRead);
    uint8_t header[24] = {};
    if (ReadExactly(stream, header, sizeof header)) PNGHeaderSize(header, width, height);
}

void GetGIFSize(const QString& fileName, int& width, int& height) {
    width = 0;
    height = 0;
    if (fileName.isEmpty()) return;
    // Opened by the name's bytes, which Qt's own open would not keep.
    const int fd = OpenRegularFile(fileName);
    if (fd < 0) return;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    auto readByte = [&file](uint8_t& b) { return file.getChar(reinterpret_cast<char*>(&b)); };
    auto skip = [&file](qint64 count) { return file.seek(file.pos() + count) && file.pos() <= file.size(); };

    uint8_t header[13];
    if (file.read(reinterpret_cast<char*>(header), 13) != 13 || std::memcmp(header, "GIF", 3) != 0) return;
    if ((header[10] & 0x80) != 0 && !skip(3 * (qint64(1) << ((header[10] & 7) + 1)))) return;

    // Blocks up to the first image descriptor: extensions are stepped over
    // sub-block by sub-block, so bytes inside them are never taken for one.
    for (;;) {
        uint8_t introducer = 0;
        if (!readByte(introducer)) return;
        if (introducer == 0x2C) {
            uint8_t descriptor[10];
            if (file.read(reinterpret_cast<char*>(descriptor), 10) != 10) return;
            width = qFromLittleEndian<uint16_t>(descriptor + 4);
            height = qFromLittleEndian<uint16_t>(descriptor + 6);
            return;
        }
        if (introducer != 0x21) return; // the trailer, or not a GIF block
        uint8_t label = 0;
        if (!readByte(label)) return;
        for (uint8_t size = 0;;) {
            if (!readByte(size)) return;
            if (size == 0) break;
            if (!skip(size)) return;
        }
    }
}

bool GetBMPSize(const QString& fileName, int& width, int& height) {
    TFileStream stream(fileName, fmOpenRead);
    uint8_t header[14 + 40];
    if (!ReadExactly(stream, header, 14) || qFromLittleEndian<uint16_t>(header) != 0x4D42) return false;
    // The old 12-byte core header holds 16-bit sizes; every other kind starts
    // like the 40-byte information header.
    if (!ReadExactly(stream, header + 14, 12)) return false;
    if (qFromLittleEndian<uint32_t>(header + 14) == 12) {
        width = qFromLittleEndian<uint16_t>(header + 18);
        height = qFromLittleEndian<uint16_t>(header + 20);
        return true;
    }
    if (!ReadExactly(stream, header + 26, 40 - 12)) return false;
    const int32_t w = qFromLittleEndian<int32_t>(header + 18);
    const int32_t h = qFromLittleEndian<int32_t>(header + 22);
    if (h == std::numeric_limits<int32_t>::min()) return false; // no positive counterpart
    width = w;
    height = h < 0 ? -h : h;
    return true;
}
