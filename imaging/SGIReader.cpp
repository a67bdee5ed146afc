/*
 * Decodes an SGI picture from a codec file into a 32-bit codec bitmap. The 12 leading header bytes
 * give the storage kind, the sample size and the dimensions. For run-length pictures, the offset
 * and length tables after the 512-byte header are read whole first. Each bitmap row is then built
 * by reading that row of every shown channel into samples, through UnpackRow or straight from the
 * plain layout, and packing them with Level into 8-bit bytes. Any read that falls short frees the
 * bitmap and returns null with failure set.
 */
#include "imaging/SGIReader.h"

#include "imaging/CodecFile.h"
#include "imaging/FreeImageEntryPoints.h"

#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Plain rows and the run-length tables both start after this fixed-size header.
constexpr int64_t HeaderBytes = 512;

struct TSGILayout {
    bool RunLength = false;
    int BytesPerSample = 1;
    int Width = 0;
    int Height = 0;
    int Channels = 0;
};

// Reads one big-endian sample of one or two bytes; any width other than 2 is read as a single
// byte.
uint16_t Sample(const uint8_t* at, int bytes) {
    return bytes == 2 ? qFromBigEndian<uint16_t>(at) : at[0];
}

// Decodes one run-length row of bytes into width samples; false when the
// row's data ends before its last sample.
bool UnpackRow(const std::vector<uint8_t>& bytes, int64_t count, int bytesPerSample,
               std::vector<uint16_t>& row) {
    const int64_t width = int64_t(row.size());
    // Each control sample holds a count in its low 7 bits: with bit 0x80 set, that many literal
    // samples follow, otherwise one sample is repeated. For width 4 and one byte, 83 a b c 01 d
    // gives a b c d. The row must be filled exactly, and count is the number of bytes actually
    // read, so a short read fails at the bound checks.
    int64_t at = 0, x = 0;
    while (x < width) {
        if (at + bytesPerSample > count) return false;
        const uint16_t control = Sample(bytes.data() + at, bytesPerSample);
        at += bytesPerSample;
        const int64_t run = control & 0x7F;
        if (run == 0) return false; // the row ends before it is whole
        // A run reaching past the row's end is refused rather than clipped.
        if (x + run > width) return false;
        if (control & 0x80) { // samples as they are
            if (at + run * bytesPerSample > count) return false;
            for (int64_t i = 0; i < run; ++i, at += bytesPerSample)
                row[size_t(x++)] = Sample(bytes.data() + at, bytesPerSample);
        } else { // one sample, repeated
            if (at + bytesPerSample > count) return false;
            const uint16_t value = Sample(bytes.data() + at, bytesPerSample);
            at += bytesPerSample;
            std::fill_n(row.begin() + x, run, value);
            x += run;
        }
    }
    return true;
}

uint8_t Level(uint16_t sample, int bytesPerSample) {
    // 16-bit samples are rounded to 8 bits by (s + 128) / 257: 65535 gives 65663 / 257 = 255, and
    // 32896 gives 33024 / 257 = 128.
    return bytesPerSample == 2 ? uint8_t((uint32_t(sample) + 128) / 257) : uint8_t(sample);
}

} // namespace

FIBITMAP* ReadSGIPicture(const TCodecFile& file, QString& failure) {
    const QString damaged = QStringLiteral("is damaged (its rows cannot be read)");
    uint8_t h[12];
    // The first two bytes must hold the format's mark; a file shorter than the 12 header bytes
    // fails the same way.
    if (file.ReadAt(h, sizeof h, 0) != int64_t(sizeof h) || qFromBigEndian<uint16_t>(h) != 474) {
        failure = QStringLiteral("cannot be decoded");
        return nullptr;
    }
    TSGILayout layout;
    // Storage byte 0 means plain rows and 1 means run-length rows; larger values are refused
    // below.
    layout.RunLength = h[2] == 1;
    layout.BytesPerSample = h[3];
    const int dimensions = qFromBigEndian<uint16_t>(h + 4);
    layout.Width = qFromBigEndian<uint16_t>(h + 6);
    // A one-dimensional picture is a single row, and below three dimensions it has a single
    // channel, whatever the later header fields hold.
    layout.Height = dimensions >= 2 ? qFromBigEndian<uint16_t>(h + 8) : 1;
    layout.Channels = dimensions >= 3 ? qFromBigEndian<uint16_t>(h + 10) : 1;
    if (h[2] > 1 || (layout.BytesPerSample != 1 && layout.BytesPerSample != 2) || dimensions < 1 ||
        dimensions > 3 || layout.Width <= 0 || layout.Height <= 0 || layout.Channels <= 0) {
        failure = QStringLiteral("cannot be decoded");
        return nullptr;
    }
    const int64_t size = file.Size();
    const int width = layout.Width, height = layout.Height, bytes = layout.BytesPerSample;
    // The channels a picture shows: grey, grey and alpha, colour, colour and alpha.
    const int used = std::min(layout.Channels, 4);
    // Rows counts every channel, including any beyond four that are never shown, because the
    // tables and the plain layout index rows as channel * height + y.
    const int64_t rows = int64_t(height) * layout.Channels;
    std::vector<uint32_t> starts, lengths;
    if (layout.RunLength) {
        // The two tables, starts then lengths, each hold rows 32-bit big-endian entries; rows is
        // at most 65535 * 65535, so these sums fit in int64.
        if (HeaderBytes + rows * 8 > size) {
            failure = damaged;
            return nullptr;
        }
        std::vector<uint8_t> table(size_t(rows) * 8);
        if (file.ReadAt(table.data(), int64_t(table.size()), HeaderBytes) != int64_t(table.size())) {
            failure = damaged;
            return nullptr;
        }
        starts.resize(size_t(rows));
        lengths.resize(size_t(rows));
        for (int64_t i = 0; i < rows; ++i) {
            starts[size_t(i)] = qFromBigEndian<uint32_t>(table.data() + i * 4);
            lengths[size_t(i)] = qFromBigEndian<uint32_t>(table.data() + (rows + i) * 4);
        }
    } else if (HeaderBytes + rows * width * bytes > size) {
        failure = damaged;
        return nullptr;
    }

    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    FIBITMAP* dib = fi.Allocate(width, height, 32, 0, 0, 0);
    uint8_t* bits = dib ? fi.GetBits(dib) : nullptr;
    if (!bits) {
        if (dib) fi.Unload(dib);
        failure = QStringLiteral("cannot be decoded (there is not enough memory for its %1 x %2 pixels)")
                      .arg(width)
                      .arg(height);
        return nullptr;
    }
    // A run-length row holds at most a control for every sample besides it.
    const int64_t longestRow = (int64_t(width) * 2 + 1) * bytes;
    std::vector<uint8_t> packed(size_t(layout.RunLength ? longestRow : int64_t(width) * bytes));
    // All four channel buffers exist even when fewer channels are used, so the packing below
    // indexes them without checks; each is refilled for every row.
    std::vector<uint16_t> samples[4];
    for (auto& channel : samples)
        channel.assign(size_t(width), 0);
    // Rows are stored bottom-up, as the codec keeps them.
    for (int y = 0; y < height; ++y) {
        for (int z = 0; z < used; ++z) {
            const int64_t row = int64_t(z) * height + y;
            bool read = false;
            if (layout.RunLength) {
                const int64_t start = starts[size_t(row)];
                // A recorded length above longestRow is cut to the buffer size, and a start past
                // the file's end counts as a failed read; a short read passes its actual byte
                // count to UnpackRow.
                const int64_t count = std::min<int64_t>(lengths[size_t(row)], longestRow);
                const int64_t got = start < size ? file.ReadAt(packed.data(), count, start) : -1;
                read = got >= 0 && UnpackRow(packed, got, bytes, samples[z]);
            } else {
                const int64_t count = int64_t(width) * bytes;
                read = file.ReadAt(packed.data(), count, HeaderBytes + row * count) == count;
                for (int x = 0; read && x < width; ++x)
                    samples[z][size_t(x)] = Sample(packed.data() + int64_t(x) * bytes, bytes);
            }
            if (!read) {
                fi.Unload(dib);
                failure = damaged;
                return nullptr;
            }
        }
        // File row y goes to bitmap row y without flipping, since both run bottom-up.
        uint8_t* out = bits + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, out += 4) {
            const uint8_t first = Level(samples[0][size_t(x)], bytes);
            const bool colour = used >= 3;
            // Channel 0 goes to byte 2 and channel 2 to byte 0, while grey copies one level to all
            // three. Alpha comes from channel 1 with two channels, from channel 3 with four, and
            // is opaque otherwise.
            out[2] = first;
            out[1] = colour ? Level(samples[1][size_t(x)], bytes) : first;
            out[0] = colour ? Level(samples[2][size_t(x)], bytes) : first;
            out[3] = used == 2   ? Level(samples[1][size_t(x)], bytes)
                     : used == 4 ? Level(samples[3][size_t(x)], bytes)
                                 : 0xFF;
        }
    }
    return dib;
}
