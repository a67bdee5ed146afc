/*
 * Byte-level helpers for the storage format: reads that leave unread bytes zeroed, a table-driven
 * CRC-32 over memory or over a stream's remaining bytes, zlib deflate and inflate between streams,
 * and a file-size probe. CRC32Update keeps a running value that callers start at all ones and
 * complement at the end. Both zlib routines rewind the source to its first byte, write at the
 * target's position, and raise EStreamError on failure.
 */
#include "framework/TrovekProcessStreamRoutines.h"

#include "framework/TrovekProcessBufferedStream.h"
#include "platform/Exceptions.h"
#include "platform/FileNames.h"

#include <QFile>
#include <array>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>
#include <zlib.h>

int64_t ReadBufferZeroFilled(TStream& stream, void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Zeroing first leaves the bytes past a short or failed read at 0; a negative count is
    // returned as 0.
    std::memset(buffer, 0, size_t(count));
    const int64_t n = stream.Read(buffer, count);
    return n > 0 ? n : 0;
}

namespace {

constexpr std::array<uint32_t, 256> MakeCRCTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Each entry is its index run through eight bit steps, folding in the reflected polynomial
        // whenever the low bit is set.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRCTable = MakeCRCTable();
constexpr int64_t CRCChunk = 102400;

} // namespace

void CRC32Update(const void* data, int64_t count, uint32_t& crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t value = crc;
    // The low byte of the running value mixed with the data byte picks an entry, and the rest of
    // the value shifts down by 8.
    for (int64_t i = 0; i < count; ++i) value = (value >> 8) ^ CRCTable[(value ^ p[i]) & 0xFF];
    crc = value;
}

void CRC32UpdateFromStream(TStream& stream, uint32_t& crc) {
    std::vector<uint8_t> buf(CRCChunk);
    // A read that gives nothing stops the loop even if Size says bytes remain.
    while (stream.Position() < stream.Size()) {
        const int64_t n = stream.Read(buf.data(), CRCChunk);
        if (n <= 0) break;
        CRC32Update(buf.data(), n, crc);
    }
}

bool CalculateStreamCRC32(TStream& stream, uint32_t& crc) {
    crc = 0xFFFFFFFFu;
    bool result = false;
    try {
        if (stream.Size() != 0) {
            if (dynamic_cast<TFileStream*>(&stream)) {
                TBufferedStream buffered(stream);
                CRC32UpdateFromStream(buffered, crc);
            } else {
                CRC32UpdateFromStream(stream, crc);
            }
            result = true;
        }
    } catch (const std::exception&) {
        result = false;
    }
    // Complemented on every path, so an empty stream yields 0 together with false.
    crc = ~crc;
    return result;
}

uint32_t CalculateBufferCRC32(const void* data, int64_t count) {
    uint32_t crc = 0xFFFFFFFFu;
    if (count > 0) CRC32Update(data, count, crc);
    return ~crc;
}

void ZCompressStream(TStream& source, TStream& target, int level) {
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) throw EStreamError(QStringLiteral("Compression error"));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
    std::vector<uint8_t> in(64 * 1024), out(64 * 1024);
    source.SetPosition(0);
    int flush = Z_NO_FLUSH;
    do {
        const int64_t n = source.Read(in.data(), int64_t(in.size()));
        // A read of nothing switches to Z_FINISH: a 150 KiB source passes 64, 64 and 22 KiB, then
        // one empty pass that flushes the rest.
        flush = n <= 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = in.data();
        zs.avail_in = uInt(n > 0 ? n : 0);
        do {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            if (deflate(&zs, flush) == Z_STREAM_ERROR) throw EStreamError(QStringLiteral("Compression error"));
            target.WriteBuffer(out.data(), int64_t(out.size() - zs.avail_out));
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
}

void ZDecompressStream(TStream& source, TStream& target, int64_t maxOutput) {
    int64_t produced = 0;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) throw EStreamError(QStringLiteral("Decompression error"));
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, inflateEnd);
    std::vector<uint8_t> in(64 * 1024), out(64 * 1024);
    source.SetPosition(0);
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        const int64_t n = source.Read(in.data(), int64_t(in.size()));
        if (n <= 0) throw EStreamError(QStringLiteral("Decompression error: data ends early"));
        zs.next_in = in.data();
        zs.avail_in = uInt(n);
        do {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            if (ret == Z_NEED_DICT || ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR)
                throw EStreamError(QStringLiteral("Decompression error"));
            const int64_t got = int64_t(out.size() - zs.avail_out);
            produced += got;
            // Checked before writing: with maxOutput 100000 the first 65536 bytes reach target,
            // and the second full chunk raises without being written.
            if (produced > maxOutput) throw EStreamError(QStringLiteral("Decompression error: data too large"));
            target.WriteBuffer(out.data(), got);
        } while (zs.avail_out == 0 && ret != Z_STREAM_END);
    }
}

int64_t GetFileSizeBytes(const QString& fileName) {
    struct stat st {};
    // stat follows symbolic links; an empty name, a failed stat or a folder gives -1.
    if (fileName.isEmpty() || ::stat(EncodeFileName(fileName).constData(), &st) != 0) return -1;
    if (S_ISDIR(st.st_mode)) return -1;
    return int64_t(st.st_size);
}
