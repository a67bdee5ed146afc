/*
 * Reads a picture file's header in each format the codec handles, without decoding the picture,
 * and turns what it finds into checks and memory estimates for a decode. Each format reader fills
 * a TPictureHeader through a bounded THeaderFile. It sets width, height and bits per pixel, and
 * LeastFileBytes, the fewest bytes a whole file of that size can have. It also sets
 * LikelyFileBytes, below which a huge picture is implausible. HeaderCutShort,
 * ClaimsMorePixelsThanItsBytes and DecodeMemory read those fields, and the ticket functions then
 * admit the estimated bytes against the shared TPictureMemory. Thread-local scopes set the stop
 * predicate and the at-once mode that ticket requests on the current thread use.
 */
#include "imaging/DecodeMemory.h"

#include "imaging/CodecDecode.h"
#include "imaging/CodecFile.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/FreeImageEntryPoints.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Pictures keep their sides as int, so SetSize rejects any side above the largest int.
constexpr int64_t Largest = std::numeric_limits<int>::max();
// Sums and products of header fields stop here, far past any file.
constexpr int64_t Saturated = int64_t(1) << 62;

// Negative inputs count as zero and the sum is capped at Saturated, so a chain of Adds over header
// fields never overflows: Add(-5, 3) gives 3.
int64_t Add(int64_t a, int64_t b) {
    return std::min(Saturated, std::max<int64_t>(a, 0) + std::max<int64_t>(b, 0));
}
// Like Add, it clamps negatives to zero. A product that overflows int64 or passes Saturated comes
// back as Saturated, so later Adds and Multiplies stay capped too.
int64_t Multiply(int64_t a, int64_t b) {
    a = std::max<int64_t>(a, 0);
    b = std::max<int64_t>(b, 0);
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product) || product > Saturated) return Saturated;
    return product;
}
// Rounds up the quotient, reading a negative a as zero; a zero or negative divisor gives 0.
// DivideUp(240, 32) = (240 + 31) / 32 = 8.
int64_t DivideUp(int64_t a, int64_t b) {
    return b > 0 ? (std::max<int64_t>(a, 0) + b - 1) / b : 0;
}
// Bytes of height rows of width pixels at bits each, each row padded to
// align bytes.
int64_t RowBytes(int64_t width, int64_t bits, int64_t align) {
    // Rounds a row's bits up to whole units of align bytes. For 10 pixels of 24 bits in 4-byte
    // units: 240 bits, DivideUp(240, 32) = 8 units, 32 bytes.
    return Multiply(DivideUp(Multiply(width, bits), 8 * align), align);
}

// A size read from a header, when it is one a picture can have.
bool SetSize(TPictureHeader& header, int64_t width, int64_t height, int bitsPerPixel) {
    // Rejects zero, negative and int-overflowing sides, so every header that passes has a positive
    // area that fits in int sides. Bits below zero are stored as 0, which DecodeMemory reads as
    // unknown.
    if (width <= 0 || height <= 0 || width > Largest || height > Largest) return false;
    header.Width = int(width);
    header.Height = int(height);
    header.BitsPerPixel = std::max(0, bitsPerPixel);
    return true;
}

int64_t Pixels(const TPictureHeader& header) {
    // Computed in 64 bits because two int sides can multiply past int: 100,000 x 100,000 is 10^10.
    return int64_t(std::max(header.Width, 0)) * std::max(header.Height, 0);
}

// A file without the format's signature: the codec finds no picture in it.
bool NoPicture(TPictureHeader& header) {
    // Format -1 is what HeaderCutShort and DecodeMemory test to treat the file as no picture at
    // all. A plain false, by contrast, keeps the format and leaves the size unset.
    header.Format = -1;
    return false;
}

// A header that the file ends in.
bool EndsEarly(TPictureHeader& header, const char* why = "its header ends early") {
    // Sets the reason HeaderCutShort shows; returning false lets a reader end with return
    // EndsEarly(header). Callers that keep a size they have already set ignore the result.
    header.EndsEarly = QString::fromLatin1(why);
    return false;
}

uint16_t Le16(const uint8_t* p) {
    return qFromLittleEndian<uint16_t>(p);
}
uint32_t Le32(const uint8_t* p) {
    return qFromLittleEndian<uint32_t>(p);
}
int32_t LeS32(const uint8_t* p) {
    return qFromLittleEndian<int32_t>(p);
}
uint16_t Be16(const uint8_t* p) {
    return qFromBigEndian<uint16_t>(p);
}
uint32_t Be32(const uint8_t* p) {
    return qFromBigEndian<uint32_t>(p);
}
// Reads size bytes (at most 8) as one unsigned number in either byte order, as TIFF fields need:
// bytes 01 02 give 0x0102 big-endian and 0x0201 little-endian.
uint64_t Unsigned(const uint8_t* p, int size, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= uint64_t(p[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
    return value;
}

// The bytes of a file at an offset, for the readers below: every read is
// one of a bounded size, and the readers walk a bounded number of steps.
class THeaderFile {
public:
    // Holds a reference, so the TCodecFile must outlive this object; the file size is taken once,
    // here.
    explicit THeaderFile(const TCodecFile& file) : FFile(file), FSize(file.Size()) {}
    int64_t Size() const { return FSize; }
    // Exactly count bytes at offset; false when the file ends first.
    bool Read(int64_t offset, void* buffer, int64_t count) const {
        // Offsets below zero or past Saturated fail before any read, so a saturated sum of header
        // fields ends as a failed read.
        return offset >= 0 && offset <= Saturated && FFile.ReadAt(buffer, count, offset) == count;
    }
    // Up to count bytes from the start; how many.
    int64_t Start(uint8_t* buffer, int64_t count) const {
        // A negative read result counts as 0 bytes. Readers compare the count with their buffer
        // size to tell a short file from a long header.
        return std::max<int64_t>(FFile.ReadAt(buffer, count, 0), 0);
    }
    // The start of a text header, as far as such a header may go.
    std::vector<uint8_t> Text() const;

private:
    const TCodecFile& FFile;
    int64_t FSize;
};

// Text headers are read in their first bytes.
constexpr int64_t TextHeaderBytes = 64 * 1024;

std::vector<uint8_t> THeaderFile::Text() const {
    // Allocates the full 64 KiB, then shrinks to what was read. A result shorter than
    // TextHeaderBytes means the whole file is in it, which readers use to tell a file that ends
    // early from a header too long to search.
    std::vector<uint8_t> text(static_cast<size_t>(TextHeaderBytes));
    text.resize(size_t(Start(text.data(), TextHeaderBytes)));
    return text;
}

// The decimal number at text[at], past blanks; at moves past it. False when
// there is none or it passes 2^32.
bool TextNumber(const uint8_t* text, int64_t count, int64_t& at, int64_t& value) {
    // Skips only spaces and tabs, not line ends. On "  640 480" from 0, it skips to 2, reads 640
    // and leaves at on the blank at 5.
    while (at < count && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    if (at >= count || !std::isdigit(text[at])) return false;
    value = 0;
    for (; at < count && std::isdigit(text[at]); ++at) {
        value = value * 10 + (text[at] - '0');
        // Checked after every digit, so value stays below 10 x 2^32 + 10 and never overflows
        // int64.
        if (value > (int64_t(1) << 32)) return false;
    }
    return true;
}

// Plain forward search for what, starting at from; returns its offset or -1. A negative from
// starts at 0.
int64_t Find(const uint8_t* text, int64_t count, const char* what, int64_t from = 0) {
    const int64_t n = int64_t(std::strlen(what));
    for (int64_t at = std::max<int64_t>(from, 0); at + n <= count; ++at)
        if (std::memcmp(text + at, what, size_t(n)) == 0) return at;
    return -1;
}

bool BMPHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[54] = {};
    // Only the two-byte signature decides whether this is a BMP; after it, a short file is
    // reported as ending early.
    if (!file.Read(0, h, 2) || h[0] != 'B' || h[1] != 'M') return NoPicture(header);
    if (!file.Read(0, h, 26)) return EndsEarly(header);
    // The pixel data's offset from the file start, and the info header's size, which selects its
    // layout below.
    const int64_t offset = Le32(h + 10);
    const int64_t infoSize = Le32(h + 14);
    int64_t width = 0, height = 0, bits = 0, compression = 0;
    // A 12-byte info header holds 16-bit sides and bit count; larger ones hold 32-bit signed sides
    // and a compression code.
    if (infoSize == 12) {
        width = Le16(h + 18);
        height = Le16(h + 20);
        bits = Le16(h + 24);
    } else {
        if (!file.Read(0, h, 34)) return EndsEarly(header);
        width = LeS32(h + 18);
        height = std::abs(int64_t(LeS32(h + 22))); // negative: top-down
        bits = Le16(h + 28);
        compression = Le32(h + 30);
        // The OS/2 header's codes 3 and 4 are compressions of its own.
        if ((infoSize == 16 || infoSize == 64) && compression != 0) compression = -1;
    }
    // For plain rows, the file needs the data offset (at least 26) plus padded rows. For example,
    // 100 x 50 pixels at 24 bits from offset 54 need 54 + 300 x 50 = 15,054 bytes.
    if (!SetSize(header, width, height, int(bits))) return false;
    // Plain rows and bit fields hold every pixel, rows padded to four bytes.
    if (compression == 0 || compression == 3 || compression == 6)
        header.LeastFileBytes =
            Add(std::max<int64_t>(offset, 14 + 12), Multiply(RowBytes(width, bits, 4), height));
    return true;
}

bool GIFHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[10];
    // The version after the signature is not checked. The 16-bit logical screen sides follow at
    // offset 6, and every GIF counts as 8 bits.
    if (!file.Read(0, h, 3) || std::memcmp(h, "GIF", 3) != 0) return NoPicture(header);
    if (!file.Read(0, h, 10)) return EndsEarly(header);
    // The logical screen, which holds every frame.
    return SetSize(header, Le16(h + 6), Le16(h + 8), 8);
}

bool PNGHeader(const THeaderFile& file, TPictureHeader& header) {
    // Compared whole against the file's first eight bytes.
    static constexpr uint8_t Signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t h[29];
    if (!file.Read(0, h, 8) || std::memcmp(h, Signature, 8) != 0) return NoPicture(header);
    // The header chunk comes first; bytes that are not its start are no PNG.
    const int64_t got = file.Start(h, sizeof h);
    // Compares only as many bytes of "IHDR" as were read, and none when the file holds 12 bytes or
    // fewer. A file that matches as far as it goes is therefore reported as ending early rather
    // than as no PNG.
    if (std::memcmp(h + 12, "IHDR", size_t(std::clamp<int64_t>(got - 12, 0, 4))) != 0)
        return NoPicture(header);
    if (got < int64_t(sizeof h)) return EndsEarly(header);
    // Bit depth and colour type follow the 32-bit big-endian width and height at offsets 16 and
    // 20.
    const int depth = h[24];
    int bits = 0;
    switch (h[25]) { // the colour type, as the codec decodes each
    case 0:
    case 3:
        // Grey and palette pictures of depth 2 count as 8 bits; other depths stay as they are.
        bits = depth == 2 ? 8 : depth;
        break;
    case 2:
        bits = 3 * depth;
        break;
    case 4:
    case 6:
        bits = 4 * depth;
        break;
    // An unknown colour type leaves bits at 0, which DecodeMemory takes as 64.
    default:
        break;
    }
    // 100,000 x 100,000 pixels give LikelyFileBytes 10^10 >> 16 = 152,587.
    if (!SetSize(header, Be32(h + 16), Be32(h + 20), bits)) return false;
    // Deflate makes at most about a thousand bytes of one; a flat 1-bit
    // picture takes a byte for 8,000 pixels.
    header.LikelyFileBytes = Pixels(header) >> 16;
    return true;
}

bool JPEGHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t m[10];
    // A file must open with the start-of-image marker and a further 0xFF.
    if (!file.Read(0, m, 3) || m[0] != 0xFF || m[1] != 0xD8 || m[2] != 0xFF) return NoPicture(header);
    // at stays on the 0xFF of the next marker, and each step reads its two bytes. The walk ends
    // after 4096 markers, so a file of endless segments costs a bounded number of reads.
    int64_t at = 2;
    for (int segments = 0; segments < 4096; ++segments) {
        if (!file.Read(at, m, 2)) return EndsEarly(header);
        // A byte other than 0xFF where a marker must be ends the walk without a size.
        if (m[0] != 0xFF) return false;
        const uint8_t marker = m[1];
        if (marker == 0xFF) { // fill
            ++at;
            continue;
        }
        // These markers have no length field, so only their two bytes are skipped.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false; // no frame header before the picture data
        // The length counts its own two bytes but not the marker, hence at += 2 + length. A length
        // under 2 would not move at forward past the field, so it is refused.
        if (!file.Read(at + 2, m, 2)) return EndsEarly(header);
        const int64_t length = Be16(m);
        // Frame headers are C0 to CF except C4, C8 and CC. After the precision byte, a frame
        // header holds the 16-bit height, the 16-bit width and the component count. One component
        // counts as 8 bits, any other count as 24.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (!file.Read(at + 4, m, 6)) return EndsEarly(header);
            if (!SetSize(header, Be16(m + 3), Be16(m + 1), m[5] == 1 ? 8 : 24)) return false;
            // Huffman codes take a bit a block at the least, a flat progressive
            // picture a byte for 170 pixels; arithmetic codes, far less.
            const bool arithmetic = marker >= 0xC9;
            // Frame markers from C9 up are arithmetic-coded. A 10,000 x 10,000 Huffman picture
            // gets 10^8 >> 12 = 24,414.
            header.LikelyFileBytes = Pixels(header) >> (arithmetic ? 20 : 12);
            return true;
        }
        if (length < 2) return false;
        at += 2 + length;
    }
    return false;
}

// The first picture of a TIFF-like file (TIFF, or JPEG XR with its own
// tags).
bool TIFFHeader(const THeaderFile& file, TPictureHeader& header, bool jpegXR) {
    uint8_t h[16];
    if (!file.Read(0, h, 4)) return NoPicture(header);
    // MM means big-endian and II little-endian; any other pair is no TIFF.
    const bool big = h[0] == 'M';
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return NoPicture(header);
    const unsigned version = unsigned(Unsigned(h + 2, 2, big));
    // Version 43 is BigTIFF, with 8-byte offsets and counts and 20-byte entries; classic TIFF has
    // 4-byte offsets, 2-byte counts and 12-byte entries. JPEG XR is told only by the byte at
    // offset 2.
    const bool bigTIFF = !jpegXR && version == 43;
    if (jpegXR ? h[2] != 0xBC : version != 42 && version != 43) return NoPicture(header);
    const int offsetSize = bigTIFF ? 8 : 4;
    if (!file.Read(0, h, bigTIFF ? 16 : 8)) return EndsEarly(header);
    // The first directory's offset is capped at Saturated, so a huge value fails the read instead
    // of wrapping to a negative int64.
    const int64_t directory =
        int64_t(std::min<uint64_t>(Unsigned(h + (bigTIFF ? 8 : 4), offsetSize, big), Saturated));
    const int countSize = bigTIFF ? 8 : 2;
    const int entrySize = bigTIFF ? 20 : 12;
    uint8_t countBytes[8];
    if (!file.Read(directory, countBytes, countSize)) return EndsEarly(header);
    // Entries read are capped at 4096. When a tag is absent, the defaults stand: one sample of one
    // bit, no compression, chunky planes.
    const uint64_t entries = std::min<uint64_t>(Unsigned(countBytes, countSize, big), 4096);
    int64_t width = 0, height = 0, bitsPerSample = 1, samples = 1, compression = 1, planar = 1,
            photometric = 0;
    for (uint64_t i = 0; i < entries; ++i) {
        uint8_t e[20];
        if (!file.Read(directory + countSize + int64_t(i) * entrySize, e, entrySize))
            return EndsEarly(header);
        const unsigned tag = unsigned(Unsigned(e, 2, big));
        const unsigned type = unsigned(Unsigned(e + 2, 2, big));
        // Byte size of one value for the byte, short, long, IFD and 8-byte types; entries of any
        // other type are skipped.
        const int size = type == 3 ? 2 : type == 4 || type == 13 ? 4 : type == 16 ? 8 : type == 1 ? 1 : 0;
        if (size == 0) continue;
        const uint64_t count = Unsigned(e + 4, offsetSize, big);
        // The first value: in the entry when the values fit there.
        uint8_t first[8];
        // A short tag with count 1 in classic TIFF needs 2 bytes, fits the 4-byte field and is
        // copied from the entry. Larger values are read from their offset, and a failed read skips
        // only that tag.
        if (count * uint64_t(size) <= uint64_t(offsetSize)) {
            std::memcpy(first, e + 4 + offsetSize, size_t(size));
        } else if (!file.Read(
                       int64_t(std::min<uint64_t>(Unsigned(e + 4 + offsetSize, offsetSize, big), Saturated)),
                       first, size)) {
            continue;
        }
        const int64_t value = int64_t(std::min<uint64_t>(Unsigned(first, size, big), Saturated));
        // JPEG XR's width and height tags map onto 256 and 257, so one switch serves both kinds;
        // JPEG XR ignores every other tag.
        switch (jpegXR ? tag - 0xBC80 + 256 : tag) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        default:
            if (jpegXR) break;
            if (tag == 258) bitsPerSample = value;
            if (tag == 259) compression = value;
            if (tag == 277) samples = value;
            if (tag == 284) planar = value;
            if (tag == 262) photometric = value;
            break;
        }
    }
    // JPEG XR gets only its size, with bits unknown.
    if (jpegXR) return SetSize(header, width, height, 0);
    // The clamps bound the product at 64 x 4 bits, which is then capped at 128.
    bitsPerSample = std::clamp<int64_t>(bitsPerSample, 1, 64);
    samples = std::clamp<int64_t>(samples, 1, 16);
    if (!SetSize(header, width, height,
                 int(std::min<int64_t>(bitsPerSample * std::min<int64_t>(samples, 4), 128))))
        return false;
    // A chunky 1,000 x 1,000 RGB picture of 8-bit samples has RowBytes(1000, 24, 1) = 3,000, so it
    // needs 3,000,000 bytes; planar storage gives 1,000 x 1,000 x 3, the same here.
    if (compression == 1 && photometric != 6) { // YCbCr may store its colour at a reduced size
        header.LeastFileBytes = planar == 2
                                    ? Multiply(Multiply(RowBytes(width, bitsPerSample, 1), height), samples)
                                    : Multiply(RowBytes(width, bitsPerSample * samples, 1), height);
    } else if (compression >= 2 && compression <= 4) {
        // Fax codes: a flat row takes a bit or two.
        header.LikelyFileBytes = height >> 6;
    } else {
        // A flat picture takes a byte for at most 2,000 pixels in the
        // common codes.
        header.LikelyFileBytes = Pixels(header) >> 16;
    }
    return true;
}

bool WebPHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[30];
    // A RIFF container with the WEBP form type; the first chunk's four-character code sits at 12
    // and its data at 20.
    if (!file.Read(0, h, 12) || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0)
        return NoPicture(header);
    // Thirty bytes cover the longest of the three chunk headers read below.
    if (!file.Read(0, h, 30)) return EndsEarly(header);
    const uint8_t* data = h + 20;
    bool sized = false;
    if (std::memcmp(h + 12, "VP8 ", 4) == 0) {
        // A lossy frame needs its start code. Its sides are the low 14 bits of two 16-bit fields,
        // the top two bits being masked off.
        if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return false;
        sized = SetSize(header, Le16(data + 6) & 0x3FFF, Le16(data + 8) & 0x3FFF, 24);
    } else if (std::memcmp(h + 12, "VP8L", 4) == 0) {
        // After the signature byte, a 32-bit field holds width - 1 and height - 1 in 14 bits each,
        // and an alpha bit at bit 28. Low bits of 1023 give a width of 1,024.
        if (data[0] != 0x2F) return false;
        const uint32_t bits = Le32(data + 1);
        sized =
            SetSize(header, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, bits & (1u << 28) ? 32 : 24);
    } else if (std::memcmp(h + 12, "VP8X", 4) == 0) {
        // Extended: a flags byte, three reserved bytes, then 24-bit canvas width - 1 and height -
        // 1. Flag 0x10 selects 32 bits.
        const auto le24 = [](const uint8_t* p) { return int64_t(p[0] | p[1] << 8 | p[2] << 16); };
        sized = SetSize(header, le24(data + 4) + 1, le24(data + 7) + 1, data[0] & 0x10 ? 32 : 24);
    }
    // Lossless coding takes a byte for 26,000 pixels of a flat picture.
    if (sized) header.LikelyFileBytes = Pixels(header) >> 18;
    // Any other first chunk gives no size, though the format stays set.
    return sized;
}

// A JPEG 2000 codestream from its start at: its size, and whether tile
// data follows its main header.
bool CodestreamHeader(const THeaderFile& file, int64_t at, TPictureHeader& header) {
    uint8_t h[44];
    // A codestream opens with the start marker, then the size marker.
    if (!file.Read(at, h, 4) || Be16(h) != 0xFF4F || Be16(h + 2) != 0xFF51) return NoPicture(header);
    if (!file.Read(at, h, 44)) return EndsEarly(header);
    // Each side is the reference grid size less its image offset. Bits are the component count
    // times 8, or times 16 when the first component is deeper than 8 bits. Three 8-bit components
    // therefore give 24.
    if (!SetSize(header, int64_t(Be32(h + 8)) - Be32(h + 16), int64_t(Be32(h + 12)) - Be32(h + 20),
                 Be16(h + 40) * ((h[42] & 0x7F) + 1 > 8 ? 16 : 8)))
        return false;
    // A flat picture's codestream hardly grows with its size.
    header.LikelyFileBytes = Pixels(header) >> 20;
    // The main header's marker segments, up to the first tile part.
    at += 2;
    // at has moved past the start marker onto the size marker, the first segment walked. The walk
    // is capped at 4096 segments.
    for (int segments = 0; segments < 4096; ++segments) {
        if (!file.Read(at, h, 4)) return EndsEarly(header, "its codestream has no tile data");
        // A non-marker byte and a tile-part marker both end the walk with true. Only running out
        // of file marks the stream as ending early.
        if (h[0] != 0xFF) return true;
        if (h[1] == 0x90) return true;
        // Segment lengths count their own two bytes, so the next marker lies 2 + length further
        // on.
        at += 2 + Be16(h + 2);
    }
    return true;
}

bool JPEG2000Header(const THeaderFile& file, int format, TPictureHeader& header) {
    // A bare codestream is read from offset 0; JP2 wraps it in boxes.
    if (format == FIF_J2K) return CodestreamHeader(file, 0, header);
    // The image header box opens the header box; the codestream box follows.
    bool sized = false;
    // Walks at most 64 top-level boxes. Each has a 32-bit big-endian length that includes its
    // header, then a four-character type.
    for (int64_t at = 0, boxes = 0; boxes < 64; ++boxes) {
        uint8_t box[26];
        if (!file.Read(at, box, 8))
            return sized ? EndsEarly(header, "its codestream has no tile data") : false;
        uint64_t length = Be32(box);
        int64_t start = 8;
        // Length 1 means an 8-byte length follows, making the box header 16 bytes.
        if (length == 1) {
            if (!file.Read(at + 8, box + 8, 8)) return false;
            length = qFromBigEndian<uint64_t>(box + 8);
            start = 16;
        }
        if (std::memcmp(box + 4, "jp2h", 4) == 0) {
            // The header box must open with its image header box, which holds height, width,
            // component count, and bits per component less one in the low seven bits.
            if (!file.Read(at + start, box, 22) || std::memcmp(box + 4, "ihdr", 4) != 0) return false;
            const int bitsPerComponent = (box[18] & 0x7F) + 1;
            sized = SetSize(header, Be32(box + 12), Be32(box + 8),
                            Be16(box + 16) * (bitsPerComponent > 8 ? 16 : 8));
            if (!sized) return false;
            header.LikelyFileBytes = Pixels(header) >> 20;
        } else if (std::memcmp(box + 4, "jp2c", 4) == 0) {
            // A codestream box before any header box gives no size.
            if (!sized) return false;
            TPictureHeader codestream;
            // Read only for its tile-data check. Its size and result are dropped, and its
            // EndsEarly text, empty when tile data follows, becomes this header's.
            CodestreamHeader(file, at + start, codestream);
            header.EndsEarly = codestream.EndsEarly;
            return true;
        }
        if (length == 0) return sized; // the last box, to the end
        // A length shorter than its own header, or one that would move at past Saturated, ends the
        // walk with whatever size was found.
        if (length < uint64_t(start) || length > uint64_t(Saturated - at)) return sized;
        at += int64_t(length);
    }
    return sized;
}

bool PSDHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[26];
    if (!file.Read(0, h, 4) || std::memcmp(h, "8BPS", 4) != 0) return NoPicture(header);
    if (!file.Read(0, h, 26)) return EndsEarly(header);
    // Channels are at 12, 32-bit height and width at 14 and 18, and depth per channel at 22. Bits
    // are channels, capped at 4, times depth.
    const int64_t channels = Be16(h + 12);
    const int64_t depth = Be16(h + 22);
    if (!SetSize(header, Be32(h + 18), Be32(h + 14), int(std::min<int64_t>(channels, 4) * depth)))
        return false;
    // The three sections of stated length, then the merged picture: raw, or
    // with a run-length table of a count for every row of every channel.
    const bool large = Be16(h + 4) == 2;
    int64_t at = 26;
    for (int section = 0; section < 3; ++section) {
        const int lengthSize = section == 2 && large ? 8 : 4;
        uint8_t length[8];
        if (!file.Read(at, length, lengthSize)) return EndsEarly(header);
        // Each section length is capped and added saturating, so at stays bounded however large
        // the lengths are.
        at = Add(at + lengthSize, int64_t(std::min<uint64_t>(Unsigned(length, lengthSize, true), Saturated)));
    }
    uint8_t compression[2];
    if (!file.Read(at, compression, 2)) return EndsEarly(header);
    // 3 channels of 100 x 100 at depth 8 give 300 rows. Raw data needs at + 2 + 300 x 100 bytes;
    // run-length needs at + 2 + 300 x 2 for its table alone.
    const int64_t rows = Multiply(channels, header.Height);
    if (Be16(compression) == 0)
        header.LeastFileBytes = Add(at + 2, Multiply(rows, RowBytes(header.Width, depth, 1)));
    if (Be16(compression) == 1) header.LeastFileBytes = Add(at + 2, Multiply(rows, large ? 4 : 2));
    return true;
}

bool TARGAHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[18];
    // TGA has no signature, so a short file gives no size rather than being reported as ending
    // early.
    if (!file.Read(0, h, 18)) return false;
    const int type = h[2];
    const bool mapped = type == 1 || type == 9;
    if (!SetSize(header, Le16(h + 12), Le16(h + 14), mapped ? 8 : h[16])) return false;
    // Pixels start after the 18-byte header and the image ID of h[0] bytes. When a colour map is
    // present (h[1] == 1), its entries of h[7] bits rounded up to bytes come next as well: 256
    // entries of 24 bits add 768.
    const int64_t start = 18 + h[0] + (h[1] == 1 ? int64_t(Le16(h + 5)) * ((h[7] + 7) / 8) : 0);
    const int64_t pixelBytes = (h[16] + 7) / 8;
    // Plain pixels, or packets of at most 128.
    if (type == 1 || type == 2 || type == 3)
        header.LeastFileBytes = Add(start, Multiply(Pixels(header), pixelBytes));
    // Each packet is a header byte and at least one pixel, covering at most 128 pixels. So 1,000 x
    // 1,000 at 24 bits needs start + 7,813 x 4 = start + 31,252. Other types set no count.
    if (type == 9 || type == 10 || type == 11)
        header.LeastFileBytes = Add(start, Multiply(DivideUp(Pixels(header), 128), 1 + pixelBytes));
    return true;
}

bool PCXHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[128];
    if (!file.Read(0, h, 1) || h[0] != 0x0A) return NoPicture(header);
    if (!file.Read(0, h, 128)) return EndsEarly(header);
    // Sides come from inclusive window corners, hence + 1: corners 0 and 639 give 640.
    const int64_t height = int64_t(Le16(h + 10)) - Le16(h + 6) + 1;
    if (!SetSize(header, int64_t(Le16(h + 8)) - Le16(h + 4) + 1, height, h[3] * h[65])) return false;
    // Planes times bytes per line times rows; h[2] == 1 marks run-length lines. 640 x 480 with one
    // plane of 640 bytes a line needs 307,200 bytes plain, or 128 + 4,877 x 2 = 9,882 in runs.
    const int64_t lineBytes = Multiply(Multiply(h[65], Le16(h + 66)), height);
    // Plain scan lines, or runs of at most 63 bytes in two.
    header.LeastFileBytes = Add(128, h[2] == 1 ? Multiply(DivideUp(lineBytes, 63), 2) : lineBytes);
    return true;
}

bool SGIHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[12];
    if (!file.Read(0, h, 2) || Be16(h) != 474) return NoPicture(header);
    if (!file.Read(0, h, 12)) return EndsEarly(header);
    // Fewer than three dimensions mean one channel, and fewer than two a single row. h[3] is bytes
    // per channel, counted as at least 1.
    const int dimensions = Be16(h + 4);
    const int64_t channels = dimensions >= 3 ? std::max<int>(Be16(h + 10), 1) : 1;
    const int64_t height = dimensions >= 2 ? Be16(h + 8) : 1;
    if (!SetSize(header, Be16(h + 6), height, int(8 * std::max<int>(h[3], 1) * channels))) return false;
    // Every row of every channel counts. Plain storage (h[2] == 0) needs all its bytes after the
    // 512-byte header; run-length storage needs two 4-byte table entries a row.
    const int64_t rows = Multiply(height, channels);
    // Plain rows, or a table of where every run-length row starts and how
    // long it is.
    header.LeastFileBytes = Add(
        512, h[2] == 0 ? Multiply(Multiply(rows, header.Width), std::max<int>(h[3], 1)) : Multiply(rows, 8));
    return true;
}

bool PNMHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[4096];
    // Reads at most 4,096 bytes; a longer header fails ReadPNMHeader or leaves DataStart unknown.
    const int64_t got = file.Start(h, sizeof h);
    TPNMHeader pnm;
    if (got < 2 || h[0] != 'P' || h[1] < '1' || h[1] > '6') return NoPicture(header);
    if (!ReadPNMHeader(h, got, pnm)) return false;
    const int kind = pnm.Kind;
    // Maximums above 255 take 16 bits a sample. P1 and P4 have no maximum and count as one bit a
    // pixel.
    const int64_t sample = pnm.MaxValue > 255 ? 16 : 8;
    const int64_t channels = kind == 3 || kind == 6 ? 3 : 1;
    const int bits = kind == 1 || kind == 4 ? 1 : int(channels * sample);
    if (!SetSize(header, pnm.Width, pnm.Height, bits)) return false;
    const int64_t samples = Multiply(Pixels(header), channels);
    if (kind >= 4) {
        // The blank after the last number lies past the bytes read. When fewer than 4,096 bytes
        // came back, the file ends there; either way the size stands and no byte count is set.
        if (pnm.DataStart < 0) {
            if (got < int64_t(sizeof h)) EndsEarly(header);
            return true;
        }
        // P4 packs each row into whole bytes; P5 and P6 store each sample in one or two bytes. A
        // 640 x 480 P6 with maximum 255 needs DataStart + 921,600 bytes.
        header.LeastFileBytes = kind == 4
                                    ? Add(pnm.DataStart, Multiply(RowBytes(pnm.Width, 1, 1), pnm.Height))
                                    : Add(pnm.DataStart, Multiply(samples, sample / 8));
    } else {
        // Text: a digit a pixel for bitmaps, and a blank and a digit for
        // every other sample at the least.
        header.LeastFileBytes = Add(pnm.HeaderEnd, kind == 1 ? Add(samples, 1) : Multiply(samples, 2));
    }
    return true;
}

bool PFMHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[256];
    const int64_t got = file.Start(h, sizeof h);
    // "PF" means three channels and "Pf" one. Whitespace follows, then width, height and scale as
    // text.
    if (got < 3 || h[0] != 'P' || (h[1] != 'F' && h[1] != 'f') || !std::isspace(h[2]))
        return NoPicture(header);
    int64_t at = 2, width = 0, height = 0;
    const auto blanks = [&] {
        while (at < got && std::isspace(h[at]))
            ++at;
    };
    blanks();
    if (!TextNumber(h, got, at, width)) return false;
    blanks();
    if (!TextNumber(h, got, at, height)) return false;
    blanks();
    // The scale text only marks where the header ends; its value is not read.
    while (at < got && !std::isspace(h[at]))
        ++at; // the scale
    // at must land on the single blank after the scale. When the bytes read end first, a file
    // under 256 bytes ends early, and a longer one gives no size.
    if (at >= got) return got < int64_t(sizeof h) ? EndsEarly(header) : false;
    const int64_t channels = h[1] == 'F' ? 3 : 1;
    if (!SetSize(header, width, height, int(32 * channels))) return false;
    // Four bytes a sample from just past that blank: a 100 x 50 colour map needs at + 1 + 60,000
    // bytes.
    header.LeastFileBytes = Add(at + 1, Multiply(Pixels(header), 4 * channels));
    return true;
}

bool WBMPHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[16];
    const int64_t got = file.Start(h, sizeof h);
    // Only type 0 is read. With no signature, a non-zero first byte simply gives no size.
    if (got < 2 || h[0] != 0) return false;
    int64_t at = 1;
    // The fixed header byte, with extension bytes while its top bit is set.
    while (at < got && (h[at] & 0x80))
        ++at;
    ++at;
    int64_t size[2] = {0, 0};
    // Each side is big-endian in 7-bit groups, with the top bit set on all but the last byte, and
    // at most five bytes. For example, 0x81 0x48 gives 128 + 72 = 200.
    for (int64_t& value : size) {
        for (int bytes = 0;; ++bytes) {
            if (at >= got) return got < int64_t(sizeof h) ? EndsEarly(header) : false;
            if (bytes == 5) return false;
            value = value << 7 | (h[at] & 0x7F);
            if (!(h[at++] & 0x80)) break;
        }
    }
    if (!SetSize(header, size[0], size[1], 1)) return false;
    // One bit a pixel, rows padded to bytes: 200 x 100 needs at + 25 x 100 = at + 2,500.
    header.LeastFileBytes = Add(at, Multiply(RowBytes(size[0], 1, 1), size[1]));
    return true;
}

bool XBMHeader(const THeaderFile& file, TPictureHeader& header) {
    const std::vector<uint8_t> text = file.Text();
    const int64_t got = int64_t(text.size());
    const uint8_t* t = text.data();
    // Reads at most 64 defines. The first brace before the next define starts the array and ends
    // the scan.
    int64_t width = -1, height = -1, at = 0, dataAt = -1;
    // "#define name_width 16" and "#define name_height 16", then the array.
    for (int lines = 0; lines < 64 && at < got; ++lines) {
        const int64_t define = Find(t, got, "#define", at);
        const int64_t brace = Find(t, got, "{", at);
        if (brace >= 0 && (define < 0 || brace < define)) {
            dataAt = brace + 1;
            break;
        }
        if (define < 0) break;
        int64_t name = define + 7;
        while (name < got && std::isspace(t[name]))
            ++name;
        int64_t nameEnd = name;
        while (nameEnd < got && !std::isspace(t[nameEnd]))
            ++nameEnd;
        const QByteArray word(reinterpret_cast<const char*>(t + name), qsizetype(nameEnd - name));
        int64_t value = 0, after = nameEnd;
        // A define whose value is not a number is passed over; a later define with the same suffix
        // replaces an earlier one.
        if (TextNumber(t, got, after, value)) {
            if (word.endsWith("_width")) width = value;
            if (word.endsWith("_height")) height = value;
        }
        at = nameEnd;
    }
    // Without both sides there is no size. It counts as ending early only when the width was found
    // and the whole file was read.
    if (width < 0 || height < 0) return got < TextHeaderBytes && width >= 0 ? EndsEarly(header) : false;
    // For the bound below, 16 x 16 is 2 bytes a row, so 32 bytes of at least 4 characters each,
    // less one separator: dataAt + 127.
    if (!SetSize(header, width, height, 1)) return false;
    // With sides but no array, a file under 64 KiB ends early, and a longer one keeps its size
    // without a byte count.
    if (dataAt < 0) return got < TextHeaderBytes ? EndsEarly(header) : true;
    // The codec reads bytes of 8 pixels, each written "0x" and a digit at
    // the least, apart by a separator (and reads for good past the end of a
    // file that holds fewer).
    header.LeastFileBytes = Add(dataAt, Multiply(Multiply(DivideUp(width, 8), height), 4) - 1);
    return true;
}

bool XPMHeader(const THeaderFile& file, TPictureHeader& header) {
    const std::vector<uint8_t> text = file.Text();
    const int64_t got = int64_t(text.size());
    const uint8_t* t = text.data();
    // The "XPM" mark must lie in the first 64 bytes.
    if (Find(t, std::min<int64_t>(got, 64), "XPM") < 0) return false;
    // The first string after the array's brace, past comments.
    int64_t quote = -1;
    // Walks from the first brace, jumping over each block comment to its closing mark; the loop's
    // own step then moves past the closing slash.
    for (int64_t at = Find(t, got, "{"); at >= 0 && at < got; ++at) {
        if (t[at] == '"') {
            quote = at;
            break;
        }
        if (t[at] == '/' && at + 1 < got && t[at + 1] == '*') {
            at = Find(t, got, "*/", at + 2);
            if (at < 0) break;
            ++at;
        }
    }
    if (quote < 0) return got < TextHeaderBytes ? EndsEarly(header) : false;
    int64_t at = quote + 1, values[4] = {0, 0, 0, 0};
    // The first string holds width, height, colour count and characters per pixel, read in that
    // order; any one that fails gives no size.
    for (int64_t& value : values)
        if (!TextNumber(t, got, at, value))
            return got < TextHeaderBytes && at >= got ? EndsEarly(header) : false;
    // Fewer than one character per pixel counts as one. Up to 256 colours count as 8 bits, more as
    // 24.
    const int64_t colours = values[2], perPixel = std::max<int64_t>(values[3], 1);
    // For the bound below, 32 x 32 with 4 colours of 1 character needs at + 4 x 6 + 32 x 34 = at +
    // 1,112 bytes.
    if (!SetSize(header, values[0], values[1], colours <= 256 ? 8 : 24)) return false;
    // A quoted line for every colour and every row: its characters and the
    // quotes at the least.
    header.LeastFileBytes = Add(Add(at, Multiply(colours, perPixel + 5)),
                                Multiply(header.Height, Add(Multiply(header.Width, perPixel), 2)));
    return true;
}

bool RASHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[32];
    // A 32-byte big-endian header holds width, height, depth, data length, type, colour map type
    // and colour map length.
    if (!file.Read(0, h, 4) || Be32(h) != 0x59A66A95) return NoPicture(header);
    if (!file.Read(0, h, 32)) return EndsEarly(header);
    const int64_t depth = Be32(h + 12);
    if (!SetSize(header, Be32(h + 4), Be32(h + 8), int(std::min<int64_t>(depth, 32)))) return false;
    // Pixels follow the header and the colour map, whose length is at offset 28.
    const int64_t start = Add(32, Be32(h + 28));
    const int64_t data = Multiply(RowBytes(header.Width, depth, 2), header.Height);
    // In run-length data, 600,000 bytes of pixels need start + DivideUp(600,000, 256) x 3 = start
    // + 7,032. Other types set no count.
    const uint32_t type = Be32(h + 20);
    // Plain rows padded to two bytes, or runs of at most 256 in three.
    if (type == 0 || type == 1 || type == 3) header.LeastFileBytes = Add(start, data);
    if (type == 2) header.LeastFileBytes = Add(start, Multiply(DivideUp(data, 256), 3));
    return true;
}

bool DDSHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[128];
    // A 4-byte mark and a 124-byte header come before the pixels, so every count starts at 128.
    if (!file.Read(0, h, 4) || std::memcmp(h, "DDS ", 4) != 0) return NoPicture(header);
    if (!file.Read(0, h, 128)) return EndsEarly(header);
    // Pixel format flags: 0x4 marks block data named by the code at 84, and 0x40 plain pixels of
    // the bit count at 88.
    const uint32_t formatFlags = Le32(h + 80);
    // Pictures in blocks of 4 x 4 pixels are decoded in whole blocks.
    const auto sideOf = [&](int64_t side) {
        // Sides of 4 or more in block pictures round down to a multiple of 4: 130 becomes 128,
        // while 3 stays 3.
        return formatFlags & 0x4 && side >= 4 ? side & ~int64_t(3) : side;
    };
    if (!SetSize(header, sideOf(Le32(h + 16)), sideOf(Le32(h + 12)), 32)) return false;
    // The largest level: its blocks, or plain pixels.
    if (formatFlags & 0x4) {
        // DXT1 blocks take 8 bytes, and DXT3 and DXT5 take 16; other codes set no count. 256 x 256
        // in DXT1 is 4,096 blocks, or 128 + 32,768 bytes.
        const int64_t blocks = Multiply(DivideUp(header.Width, 4), DivideUp(header.Height, 4));
        if (std::memcmp(h + 84, "DXT1", 4) == 0) header.LeastFileBytes = Add(128, Multiply(blocks, 8));
        if (std::memcmp(h + 84, "DXT3", 4) == 0 || std::memcmp(h + 84, "DXT5", 4) == 0)
            header.LeastFileBytes = Add(128, Multiply(blocks, 16));
    } else if (formatFlags & 0x40) {
        header.LeastFileBytes = Add(128, Multiply(Pixels(header), DivideUp(Le32(h + 88), 8)));
    }
    return true;
}

bool ICOHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[40];
    // The reserved word must be 0 and the type 1 or 2. A mismatch keeps the format rather than
    // marking the file as no picture.
    if (!file.Read(0, h, 4) || Le16(h) != 0 || (Le16(h + 2) != 1 && Le16(h + 2) != 2)) return false;
    // The first icon, as its own header tells its size.
    if (!file.Read(0, h, 22)) return EndsEarly(header);
    // A directory with no images gives no size.
    if (Le16(h + 4) == 0) return false;
    // The first image's offset, from its 16-byte directory entry.
    const int64_t at = Le32(h + 18);
    if (!file.Read(at, h, 16)) return EndsEarly(header);
    // A PNG image keeps its size in its header chunk, 16 bytes in.
    if (std::memcmp(h + 1, "PNG", 3) == 0) {
        if (!file.Read(at + 16, h, 8)) return EndsEarly(header);
        return SetSize(header, Be32(h), Be32(h + 4), 32);
    }
    if (!file.Read(at, h, 40)) return EndsEarly(header);
    const int64_t bits = Le16(h + 14);
    const int64_t height = std::abs(int64_t(LeS32(h + 8))) / 2; // the colours, then the mask
    if (!SetSize(header, LeS32(h + 4), height, 32)) return false;
    // Only uncompressed images get a count: the header size, a palette of 4 bytes an entry (2^bits
    // when none is stated, for 8 bits or fewer), and rows padded to 4 bytes. A 32 x 32 image at 8
    // bits with 256 colours needs at + 40 + 1,024 + 1,024.
    if (Le32(h + 16) == 0) {
        const int64_t colours = bits <= 8 ? (Le32(h + 32) ? int64_t(Le32(h + 32)) : int64_t(1) << bits) : 0;
        header.LeastFileBytes =
            Add(Add(at + Le32(h), Multiply(colours, 4)), Multiply(RowBytes(header.Width, bits, 4), height));
    }
    return true;
}

bool IFFHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[20];
    if (!file.Read(0, h, 12) || std::memcmp(h, "FORM", 4) != 0) return NoPicture(header);
    // PBM bodies are chunky, a byte a pixel; ILBM bodies are planar, a bit a pixel in each plane.
    const bool chunky = std::memcmp(h + 8, "PBM ", 4) == 0;
    if (!chunky && std::memcmp(h + 8, "ILBM", 4) != 0) return false;
    bool sized = false;
    int64_t width = 0, planes = 0, masking = 0, compression = 0;
    // Walks at most 256 chunks from the form's first. Each chunk has a 4-byte id and a 32-bit
    // length, and an odd length is padded by a byte.
    for (int64_t at = 12, chunks = 0; chunks < 256; ++chunks) {
        if (!file.Read(at, h, 8)) return EndsEarly(header);
        const int64_t length = Be32(h + 4);
        if (std::memcmp(h, "BMHD", 4) == 0) {
            if (!file.Read(at + 8, h, 20)) return EndsEarly(header);
            width = Be16(h);
            planes = h[8];
            masking = h[9];
            compression = h[10];
            // Eight planes or fewer count as 8 bits, more as one bit a plane.
            sized = SetSize(header, width, Be16(h + 2), planes <= 8 ? 8 : int(planes));
            if (!sized) return false;
        } else if (std::memcmp(h, "BODY", 4) == 0) {
            if (!sized) return false;
            // Rows of every plane (and the mask), each padded to two bytes,
            // plain or in runs of at most 128 bytes in two.
            const int64_t rowBytes = chunky ? RowBytes(width, 8, 2) : RowBytes(width, 1, 2);
            // An ILBM of 320 x 200 in 5 planes with a mask has 40 bytes a row and 1,200 rows:
            // 48,000 bytes plain, or 1,200 x 2 in runs.
            const int64_t rows = Multiply(header.Height, chunky ? 1 : planes + (masking == 1 ? 1 : 0));
            const int64_t perRow = compression == 1 ? Multiply(DivideUp(rowBytes, 128), 2) : rowBytes;
            // Other compression codes set no count.
            if (compression <= 1) header.LeastFileBytes = Add(at + 8, Multiply(rows, perRow));
            return true;
        }
        at = Add(at + 8, length + (length & 1));
    }
    return sized;
}

bool EXRHeader(const THeaderFile& file, TPictureHeader& header) {
    uint8_t h[8];
    // The magic number comes first, then a 32-bit version field with feature flags.
    if (!file.Read(0, h, 4) || Le32(h) != 20000630) return NoPicture(header);
    if (!file.Read(0, h, 8)) return EndsEarly(header);
    const uint32_t flags = Le32(h + 4);
    // 0x200 marks a single tiled part and 0x1000 several parts; 0x400 allows the longer names.
    const bool tiled = flags & 0x200, multiPart = flags & 0x1000;
    const int64_t longest = flags & 0x400 ? 256 : 32; // a name and its end
    int64_t at = 8, xMin = 0, yMin = 0, xMax = -1, yMax = -1, pixelBytes = 0, channels = 0;
    int compression = -1;
    bool alpha = false, sized = false;
    int64_t tileWidth = 0, tileHeight = 0;
    // Attributes: a name, a type name, a size and a value each, up to an
    // empty name.
    for (int attributes = 0;; ++attributes) {
        if (attributes == 4096) return false;
        uint8_t a[2 * 256 + 4];
        // Reads up to 516 bytes, or what remains of the file: room for a longest name, a longest
        // type name and the size.
        const int64_t got = std::max<int64_t>(0, std::min<int64_t>(file.Size() - at, int64_t(sizeof a)));
        if (got < 1 || !file.Read(at, a, got)) return EndsEarly(header);
        if (a[0] == 0) {
            ++at;
            break;
        }
        const uint8_t* nameEnd =
            static_cast<const uint8_t*>(std::memchr(a, 0, size_t(std::min(got, longest))));
        // A name with no end within the bytes read: a file that ran out first ends early, while a
        // name past the limit gives no size.
        if (!nameEnd) return got < longest ? EndsEarly(header) : false;
        const int64_t typeAt = nameEnd - a + 1;
        const uint8_t* typeEnd = static_cast<const uint8_t*>(
            std::memchr(a + typeAt, 0, size_t(std::max<int64_t>(0, std::min(got - typeAt, longest)))));
        if (!typeEnd) return got - typeAt < longest ? EndsEarly(header) : false;
        const int64_t sizeAt = typeEnd - a + 1;
        if (sizeAt + 4 > got) return EndsEarly(header);
        const int64_t size = LeS32(a + sizeAt);
        if (size < 0) return false;
        const QByteArray name(reinterpret_cast<const char*>(a));
        const int64_t valueAt = at + sizeAt + 4;
        uint8_t v[16];
        // Four signed ints: xMin, yMin, xMax, yMax; each side is max - min + 1.
        if (name == "dataWindow" && size >= 16) {
            if (!file.Read(valueAt, v, 16)) return EndsEarly(header);
            xMin = LeS32(v);
            yMin = LeS32(v + 4);
            xMax = LeS32(v + 8);
            yMax = LeS32(v + 12);
            sized = true;
        } else if (name == "compression" && size >= 1) {
            if (!file.Read(valueAt, v, 1)) return EndsEarly(header);
            compression = v[0];
        } else if (name == "tiles" && size >= 9) {
            if (!file.Read(valueAt, v, 9)) return EndsEarly(header);
            tileWidth = Le32(v);
            tileHeight = Le32(v + 4);
        } else if (name == "channels") {
            // Names, each with its sample type and sampling, up to an empty one.
            std::vector<uint8_t> list(size_t(std::min<int64_t>(size, 64 * 1024)));
            // The list read is capped at 64 KiB, however large its stated size.
            if (!file.Read(valueAt, list.data(), int64_t(list.size()))) return EndsEarly(header);
            // Each entry is a name, its end byte, a 4-byte sample type, then 12 more bytes, so the
            // next entry starts 17 past the name's end. The walk stops at 1,024 channels or at an
            // entry cut short.
            for (size_t c = 0; c < list.size() && list[c] != 0 && channels < 1024;) {
                const auto* end =
                    static_cast<const uint8_t*>(std::memchr(list.data() + c, 0, list.size() - c));
                if (!end || size_t(end - list.data()) + 17 > list.size()) break;
                const QByteArray channel(reinterpret_cast<const char*>(list.data() + c));
                alpha = alpha || channel == "A" || channel.endsWith(".A");
                // Sample type 1 takes 2 bytes and every other type 4.
                pixelBytes += Le32(end + 1) == 1 ? 2 : 4;
                ++channels;
                c = size_t(end - list.data()) + 17;
            }
        }
        // A saturated sum leaves nothing of the file past at, so the next pass reports the file as
        // ending early.
        at = Add(valueAt, size);
    }
    // One channel counts 32 bits, any alpha 128, and anything else 96, whatever the channel count.
    if (!sized || !SetSize(header, int64_t(xMax) - xMin + 1, int64_t(yMax) - yMin + 1,
                           channels == 1 ? 32
                           : alpha       ? 128
                                         : 96))
        return false;
    // Multi-part files get only the size.
    if (multiPart) return true;
    // The table of where every block of lines or tile starts, and each
    // block's own coordinates and size.
    int64_t blocks = 0;
    if (tiled) {
        // A tiled file without tile sides gets no count. Each tile has an 8-byte table entry and a
        // 20-byte header before its data.
        if (tileWidth <= 0 || tileHeight <= 0) return true;
        blocks = Multiply(DivideUp(header.Width, tileWidth), DivideUp(header.Height, tileHeight));
        header.LeastFileBytes = Add(at, Multiply(blocks, 8 + 20));
    } else {
        // Lines per block for each compression code, in order; an unknown code sets no count. Each
        // block has an 8-byte table entry and an 8-byte header: with 16 lines, 1,000 rows make 63
        // blocks and 1,008 bytes.
        static constexpr int Lines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
        if (compression < 0 || compression >= int(std::size(Lines))) return true;
        blocks = DivideUp(header.Height, Lines[compression]);
        header.LeastFileBytes = Add(at, Multiply(blocks, 8 + 8));
    }
    // Uncompressed data adds every pixel's samples: 1,000 x 1,000 with three 2-byte channels adds
    // 6,000,000.
    if (compression == 0)
        header.LeastFileBytes = Add(header.LeastFileBytes, Multiply(Pixels(header), pixelBytes));
    return true;
}

bool HDRHeader(const THeaderFile& file, TPictureHeader& header) {
    const std::vector<uint8_t> text = file.Text();
    const int64_t got = int64_t(text.size());
    const uint8_t* t = text.data();
    // The "#?" mark opens the text header.
    if (got < 2 || t[0] != '#' || t[1] != '?') return NoPicture(header);
    // Lines up to an empty one, then the size line: "-Y 480 +X 640".
    const int64_t blank = Find(t, got, "\n\n");
    if (blank < 0) return got < TextHeaderBytes ? EndsEarly(header) : false;
    int64_t at = blank + 2, sizes[2] = {0, 0};
    bool xFirst = false;
    for (int i = 0; i < 2; ++i) {
        while (at < got && t[at] == ' ')
            ++at;
        if (at + 2 > got) return EndsEarly(header);
        // Each token is a sign and an axis letter, and the first token's axis decides which number
        // is the width. "-Y 480 +X 640" gives width 640 and height 480.
        if ((t[at] != '-' && t[at] != '+') || (t[at + 1] != 'X' && t[at + 1] != 'Y')) return false;
        if (i == 0) xFirst = t[at + 1] == 'X';
        at += 2;
        // A number cut off by the end of the bytes read counts as ending early.
        if (!TextNumber(t, got, at, sizes[i])) return at >= got ? EndsEarly(header) : false;
    }
    return SetSize(header, xFirst ? sizes[0] : sizes[1], xFirst ? sizes[1] : sizes[0], 96);
}

bool PICTHeader(const THeaderFile& file, TPictureHeader& header) {
    // The picture's frame after its size, behind a preamble of 512 bytes.
    uint8_t h[14];
    // There is no signature to check, so a file of fewer than 526 bytes is reported as ending
    // early.
    if (!file.Read(512, h, 14)) return EndsEarly(header);
    // Only when the version opcode follows: version 2, or version 1.
    if (!(Be16(h + 10) == 0x0011 && Be16(h + 12) == 0x02FF) && Be16(h + 10) != 0x1101) return false;
    const auto side = [](const uint8_t* from, const uint8_t* to) {
        // Frame corners are signed 16-bit: width is right less left and height bottom less top, so
        // left 0 and right 640 give 640.
        return int64_t(int16_t(Be16(to))) - int16_t(Be16(from));
    };
    return SetSize(header, side(h + 4, h + 8), side(h + 2, h + 6), 32);
}

bool MNGHeader(const THeaderFile& file, int format, TPictureHeader& header) {
    uint8_t h[26];
    // The signature's letters at offsets 1 to 3 name the format. The first chunk's type is at 12,
    // and its 32-bit width and height at 16 and 20.
    if (!file.Read(0, h, 8) || std::memcmp(h + 1, format == FIF_JNG ? "JNG" : "MNG", 3) != 0)
        return NoPicture(header);
    if (!file.Read(0, h, 26)) return EndsEarly(header);
    if (std::memcmp(h + 12, format == FIF_JNG ? "JHDR" : "MHDR", 4) != 0) return false;
    return SetSize(header, Be32(h + 16), Be32(h + 20), 32);
}

// The header fields of a file in format, read here.
bool OwnHeader(const TCodecFile& codecFile, TPictureHeader& header) {
    // Every reader expects header.Format already set by the caller, and may set it to -1.
    const THeaderFile file(codecFile);
    switch (header.Format) {
    case FIF_BMP:
        return BMPHeader(file, header);
    case FIF_ICO:
        return ICOHeader(file, header);
    case FIF_JPEG:
        return JPEGHeader(file, header);
    case FIF_JNG:
    case FIF_MNG:
        return MNGHeader(file, header.Format, header);
    case FIF_KOALA:
        // Fixed-size formats take their size without reading the file.
        return SetSize(header, 320, 200, 24);
    case FIF_LBM:
        return IFFHeader(file, header);
    case FIF_PCD:
        return SetSize(header, 768, 512, 24); // the base picture
    case FIF_PCX:
        return PCXHeader(file, header);
    case FIF_PNG:
        return PNGHeader(file, header);
    case FIF_RAS:
        return RASHeader(file, header);
    case FIF_TARGA:
        return TARGAHeader(file, header);
    case FIF_TIFF:
        return TIFFHeader(file, header, false);
    case FIF_WBMP:
        return WBMPHeader(file, header);
    case FIF_PSD:
        return PSDHeader(file, header);
    case FIF_CUT: {
        uint8_t h[4];
        // A bare header of 16-bit little-endian width and height.
        return file.Read(0, h, 4) && SetSize(header, Le16(h), Le16(h + 2), 8);
    }
    case FIF_XBM:
        return XBMHeader(file, header);
    case FIF_XPM:
        return XPMHeader(file, header);
    case FIF_DDS:
        return DDSHeader(file, header);
    case FIF_GIF:
        return GIFHeader(file, header);
    case FIF_HDR:
        return HDRHeader(file, header);
    case FIF_SGI:
        return SGIHeader(file, header);
    case FIF_EXR:
        return EXRHeader(file, header);
    case FIF_J2K:
    case FIF_JP2:
        return JPEG2000Header(file, header.Format, header);
    case FIF_PFM:
        return PFMHeader(file, header);
    case FIF_PICT:
        return PICTHeader(file, header);
    case FIF_WEBP:
        return WebPHeader(file, header);
    case FIF_JXR:
        return TIFFHeader(file, header, true);
    case FIF_PBM: // the codec knows every kind of PNM by this one
    case FIF_PBMRAW:
    case FIF_PGM:
    case FIF_PGMRAW:
    case FIF_PPM:
    case FIF_PPMRAW:
        return PNMHeader(file, header);
    default:
        // Fax files: only decoding tells.
        return false;
    }
}

// What a format's decoder keeps beside the codec's picture, in bytes a pixel.
int DecoderBytesPerPixel(int format, int bitsPerPixel) {
    // Other formats add nothing beyond DecodeMemory's own counts.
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
    // Resets header first, so a failure leaves none of its old values.
    header = TPNMHeader();
    if (count < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') return false;
    const int kind = bytes[1] - '0';
    int64_t values[3] = {0, 0, 0};
    // P1 and P4 have no maximum value, so only two numbers are read.
    const int wanted = kind == 1 || kind == 4 ? 2 : 3;
    int64_t at = 2;
    for (int i = 0; i < wanted; ++i) {
        // Blanks and comments, then digits.
        while (at < count && (std::isspace(bytes[at]) || bytes[at] == '#')) {
            // A '#' skips to the line end, between any two numbers.
            if (bytes[at] == '#')
                while (at < count && bytes[at] != '\n' && bytes[at] != '\r')
                    ++at;
            else
                ++at;
        }
        if (at >= count || !std::isdigit(bytes[at])) return false;
        // Each number stops at its first non-digit and may not pass 2^32.
        for (; at < count && std::isdigit(bytes[at]); ++at) {
            values[i] = values[i] * 10 + (bytes[at] - '0');
            if (values[i] > (int64_t(1) << 32)) return false;
        }
    }
    header.Kind = kind;
    header.Width = values[0];
    header.Height = values[1];
    header.MaxValue = values[2];
    // DataStart is just past the single blank after the last number, or -1 when the bytes end
    // there; HeaderEnd is the end of that last number. For "P5", a comment line "# c", "640 480"
    // and "255", each ended by a newline, HeaderEnd is 18 and DataStart 19.
    header.DataStart = at < count && std::isspace(bytes[at]) ? at + 1 : -1;
    header.HeaderEnd = at;
    return true;
}

bool ReadPictureHeader(TCodecFile& file, int format, TPictureHeader& header) {
    // Resets header, so fields a reader does not set keep their defaults.
    header = TPictureHeader();
    if (!file.IsOpen()) return false;
    // The format is stored before any reading, so a caller sees it even when the header gives no
    // size.
    header.Format = format;
    if (format < 0) return false;
    if (format == FIF_RAW) {
        // Only the camera's own reader tells: in a decoder, within seconds.
        int width = 0, height = 0, bits = 0;
        QString failure;
        // RAW sizes come from ReadHeaderApart. Its failure text is dropped, and no byte counts are
        // set.
        return ReadHeaderApart(file, format, width, height, bits, failure) &&
               SetSize(header, width, height, bits);
    }
    return OwnHeader(file, header);
}

bool ReadPictureHeader(const QString& fileName, TPictureHeader& header) {
    header = TPictureHeader();
    if (!FreeImageLoaded()) return false;
    TCodecFile file(fileName);
    // The format GetFreeImageFormat returns picks the reader, and a negative one gives false.
    return ReadPictureHeader(file, GetFreeImageFormat(file), header);
}

QString HeaderCutShort(const TPictureHeader& header, int64_t fileBytes) {
    // A file that is no picture gives no message.
    if (header.Format < 0) return QString();
    if (!header.EndsEarly.isEmpty()) return QStringLiteral("is cut short (%1)").arg(header.EndsEarly);
    // An unknown file size (negative), or a file that reaches the bound, gives no message.
    if (fileBytes < 0 || header.LeastFileBytes <= fileBytes) return QString();
    // English grouping is fixed, so 15054 shows as 15,054 whatever the user's locale.
    const QLocale numbers(QLocale::English);
    // A saturated bound is shown as fixed text for 2^62 instead of being formatted.
    return QStringLiteral("is cut short (its header claims %1 x %2 pixels, which take at least %3 bytes; the "
                          "file holds %4)")
        .arg(header.Width)
        .arg(header.Height)
        .arg(header.LeastFileBytes >= Saturated ? QStringLiteral("4,611,686,018,427,387,904")
                                                : numbers.toString(qlonglong(header.LeastFileBytes)),
             numbers.toString(qlonglong(fileBytes)));
}

bool ClaimsMorePixelsThanItsBytes(const TPictureHeader& header, int64_t fileBytes) {
    // Up to this many pixels a decode takes well under a second.
    constexpr int64_t AlwaysHere = int64_t(1) << 24;
    // All three must hold: more than 2^24 pixels, a known file size, and fewer bytes than
    // LikelyFileBytes. A 100,000 x 100,000 PNG of 100,000 bytes is below its 152,587 and is
    // flagged; a 4,000 x 4,000 one never is.
    return Pixels(header) > AlwaysHere && fileBytes >= 0 && fileBytes < header.LikelyFileBytes;
}

int64_t DecodedPictureBytes(int width, int height) {
    // Four bytes a pixel; a non-positive side gives 0.
    return width > 0 && height > 0 ? int64_t(width) * height * 4 : 0;
}

TDecodeMemory DecodeMemory(const TPictureHeader& header, bool wholePicture) {
    if (header.Format < 0) return {};
    const int64_t pixels = int64_t(std::max(header.Width, 0)) * std::max(header.Height, 0);
    // Past a tera-pixel no decoder gets far; such a header is taken as unknown.
    if (pixels <= 0 || pixels > (int64_t(1) << 40)) return {UnknownDecodeBytes, 0};
    // Unknown bits count as 64, and more than 128 as 128.
    const int bits = header.BitsPerPixel > 0 ? std::min(header.BitsPerPixel, 128) : 64;
    // Rows are padded to 32 bits.
    const int64_t rowBytes = (int64_t(header.Width) * bits + 31) / 32 * 4;
    int64_t decoding = rowBytes * header.Height;
    // Other depths add a 4-byte-a-pixel copy. For example, a 1,000 x 1,000 PNG at 8 bits gives
    // 1,000,000 for rows plus 4,000,000, plus 4,000,000 decoded when wholePicture: 9,000,000 in
    // all.
    if (bits != 24 && bits != 32) decoding += pixels * 4;
    decoding += pixels * DecoderBytesPerPixel(header.Format, bits);
    const int64_t decoded = wholePicture ? pixels * 4 : 0;
    // The first field is the total including the decoded picture; the second is the decoded
    // picture alone.
    return {decoding + decoded, decoded};
}

QString DecodeMemoryRefusal(const TPictureHeader& header, bool wholePicture) {
    const int64_t bytes = DecodeMemory(header, wholePicture).Decoding;
    // Only known sizes are checked against the shared memory. UnknownDecodeBytes and above give no
    // refusal here.
    return bytes < UnknownDecodeBytes ? TPictureMemory::Shared().Refusal(bytes) : QString();
}

namespace {

// The innermost TDecodeStopScope's predicate on this thread, or null outside any scope.
thread_local const std::function<bool()>* CurrentStop = nullptr;
// True inside a TDecodeAtOnceScope on this thread.
thread_local bool TakesAtOnce = false;

// The bytes decoding the picture of header takes; 0 when nothing will be
// decoded: a file that is no picture, or one the load routines refuse
// before they decode it.
int64_t BytesToAdmit(const TPictureHeader& header, int64_t fileBytes, bool wholePicture) {
    // A decode these checks would stop asks for no memory.
    if (!HeaderCutShort(header, fileBytes).isEmpty() || !DecodeMemoryRefusal(header, wholePicture).isEmpty())
        return 0;
    return DecodeMemory(header, wholePicture).Decoding;
}

int64_t BytesToAdmit(const QString& fileName, bool wholePicture) {
    if (!FreeImageLoaded()) return 0;
    TCodecFile file(fileName);
    TPictureHeader header;
    // The result is ignored: whatever fields the reader set still feed the checks.
    ReadPictureHeader(file, GetFreeImageFormat(file), header);
    return BytesToAdmit(header, file.Size(), wholePicture);
}

TMemoryTicket Admit(int64_t bytes, const std::function<bool()>& cancelled) {
    // A zero request goes straight to Take and never sees the cancel predicate.
    if (bytes == 0) return TPictureMemory::Shared().Take(0);
    return TPictureMemory::Shared().Acquire(bytes, cancelled);
}

TMemoryTicket TicketOnThisThread(int64_t bytes) {
    const QCoreApplication* application = QCoreApplication::instance();
    // The application's thread, a process without an application, and an at-once scope all use
    // Take. Other threads go through Admit with the innermost stop predicate, or with an empty
    // function outside any stop scope.
    if (TakesAtOnce || !application || QThread::currentThread() == application->thread())
        return TPictureMemory::Shared().Take(bytes);
    return Admit(bytes, CurrentStop ? *CurrentStop : std::function<bool()>());
}

} // namespace

TMemoryTicket AdmitDecode(const QString& fileName, bool wholePicture,
                          const std::function<bool()>& cancelled) {
    // Reads the header itself, then admits with the caller's own cancel predicate rather than the
    // thread's stop scope.
    return Admit(BytesToAdmit(fileName, wholePicture), cancelled);
}

TMemoryTicket DecodeTicket(const QString& fileName, bool wholePicture) {
    // Reads the header, then follows this thread's rules from TicketOnThisThread.
    return TicketOnThisThread(BytesToAdmit(fileName, wholePicture));
}

TMemoryTicket DecodeTicket(const TPictureHeader& header, int64_t fileBytes, bool wholePicture) {
    // For a header already read, with the caller's file size.
    return TicketOnThisThread(BytesToAdmit(header, fileBytes, wholePicture));
}

bool DecodeStopRequested() {
    // False outside any stop scope.
    return CurrentStop && (*CurrentStop)();
}

TDecodeStopScope::TDecodeStopScope(std::function<bool()> stop)
    : FStop(std::move(stop)), FPrevious(CurrentStop) {
    // CurrentStop points into this object, so the scope must live until its destructor restores
    // the outer one. Scopes on a thread must therefore end in the reverse order of their creation.
    CurrentStop = &FStop;
}

TDecodeStopScope::~TDecodeStopScope() {
    CurrentStop = FPrevious;
}

TDecodeAtOnceScope::TDecodeAtOnceScope() : FPrevious(TakesAtOnce) {
    // Saves the outer value, so that on destruction a nested scope leaves an outer scope still in
    // effect.
    TakesAtOnce = true;
}

TDecodeAtOnceScope::~TDecodeAtOnceScope() {
    TakesAtOnce = FPrevious;
}
