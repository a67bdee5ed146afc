/*
 * Builds tiny files of many picture formats from bytes written field by field, each paired with
 * the prefix of the reason it must be refused with. TBytes appends text, raw bytes, zeros and 8-,
 * 16- and 32-bit integers in either byte order, and converts to the QByteArray it has gathered, so
 * each file reads as its header laid out in order. GreyTIFF and Codestream build the parts shared
 * by the TIFF and JPEG 2000 cases. Formats whose stored size can be checked against the file's
 * length expect Claims, EndsEarly or NoTileData; compressed ones expect Needs.
 */
#include "HostilePictures.h"

#include "TestSupport.h"

#include <QtEndian>

namespace {

// Every appender returns *this so that a header is written as one chain; U8 keeps only the low 8
// bits of v.
class TBytes {
public:
    TBytes& Text(const char* text) {
        FBytes.append(text);
        return *this;
    }
    TBytes& Raw(const QByteArray& bytes) {
        FBytes.append(bytes);
        return *this;
    }
    TBytes& Zeros(int count) {
        FBytes.append(QByteArray(count, '\0'));
        return *this;
    }
    TBytes& U8(uint32_t v) {
        FBytes.append(char(v));
        return *this;
    }
    TBytes& Le16(uint32_t v) { return Put<uint16_t>(v, false); }
    TBytes& Le32(uint32_t v) { return Put<uint32_t>(v, false); }
    TBytes& Be16(uint32_t v) { return Put<uint16_t>(v, true); }
    TBytes& Be32(uint32_t v) { return Put<uint32_t>(v, true); }
    operator QByteArray() const { return FBytes; }

private:
    // Writes v cast to T: Le16(0x12345) keeps only 0x2345, written as 45 23, or as 23 45 for
    // big-endian.
    template <class T> TBytes& Put(uint32_t v, bool big) {
        char b[sizeof(T)];
        if (big)
            qToBigEndian(T(v), b);
        else
            qToLittleEndian(T(v), b);
        FBytes.append(b, sizeof b);
        return *this;
    }
    QByteArray FBytes;
};

// Claims and Needs stop mid-sentence: a reason only has to begin with one of these.
constexpr char Claims[] = "is cut short (its header claims ";
constexpr char EndsEarly[] = "is cut short (its header ends early)";
constexpr char NoTileData[] = "is cut short (its codestream has no tile data)";
constexpr char Needs[] = "needs ";

// A TIFF of one grey strip of width x height and the given compression,
// whose strip the file does not hold.
QByteArray GreyTIFF(uint32_t width, uint32_t height, uint32_t compression) {
    TBytes b;
    // The 8-byte header ends with the offset of the first directory, 8; that directory holds 8
    // entries of 12 bytes.
    b.Text("II*").U8(0).Le32(8).Le16(8);
    // Every entry has a count of 1 and keeps its value in the 4-byte value field, so no entry
    // points elsewhere in the file.
    const auto entry = [&](uint32_t tag, uint32_t type, uint32_t value) {
        b.Le16(tag).Le16(type).Le32(1).Le32(value);
    };
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, compression);
    entry(262, 3, 1);
    // The strip starts at 110: 8 header bytes, 2 for the entry count, 8 × 12 = 96 for the entries
    // and 4 for the next-directory offset of 0.
    entry(273, 4, 110);
    entry(278, 4, height);
    // The strip's byte count claims 0xFFFFFFFF, while the file holds only the 96 zeros from offset
    // 110, 206 bytes in all.
    entry(279, 4, 0xFFFFFFFFu);
    b.Le32(0).Zeros(96);
    return b;
}

// A JPEG 2000 codestream of width x height, three components, with a tile
// part or without one.
QByteArray Codestream(uint32_t width, uint32_t height, bool tile) {
    TBytes b;
    // SIZ length 47 = 2 for itself, 2 for the field after it, 32 for the eight sizes and offsets,
    // 2 for the component count, and 3 for each of the 3 components; the tile is as large as the
    // picture, so there is one tile.
    b.Be16(0xFF4F).Be16(0xFF51).Be16(47).Be16(0).Be32(width).Be32(height).Be32(0).Be32(0);
    b.Be32(width).Be32(height).Be32(0).Be32(0).Be16(3);
    for (int c = 0; c < 3; ++c)
        b.U8(7).U8(1).U8(1);
    b.Be16(0xFF52).Be16(12).U8(0).U8(0).Be16(1).U8(0).U8(5).U8(4).U8(4).U8(0).U8(0);
    // Without a tile, the codestream ends after its 65-byte main header (2 + 49 + 14); with one, a
    // 12-byte tile-part header and a start-of-data marker come before 16 zeros.
    if (tile) b.Be16(0xFF90).Be16(10).Be16(0).Be32(0).U8(0).U8(1).Be16(0xFF93).Zeros(16);
    return b;
}

} // namespace

std::vector<THostilePicture> HostilePictures() {
    std::vector<THostilePicture> pictures;
    const auto add = [&](const char* name, const QByteArray& bytes, const char* reason) {
        pictures.push_back({name, bytes, reason});
    };
    // Pixels stored as they are, or as text, or in runs of bounded length.
    add("huge.wbmp", TBytes().U8(0).U8(0).U8(0x83).U8(0xD4).U8(0x60).U8(0x83).U8(0xD4).U8(0x60).Zeros(4),
        Claims);
    // 4000 rows of 500 bytes claim 2,000,000 bytes of values, but the text stops inside the second
    // one.
    add("huge.xbm",
        TBytes().Text("#define x_width 4000\n#define x_height 4000\nstatic char x_bits[] = {\n  0x00, 0x"),
        Claims);
    // The header ends inside its second #define, before any height is given.
    add("early.xbm", TBytes().Text("#define x_width 16\n#defi"), EndsEarly);
    // The values line gives width, height, 2 colours and 1 character per pixel; one colour line
    // follows, then nothing.
    add("huge.xpm",
        TBytes().Text("/* XPM */\nstatic char *x[] = {\n\"30000 30000 2 1\",\n\"a c #000000\",\n"), Claims);
    add("early.xpm", TBytes().Text("/* XPM */\nstatic char *x[] = {\n\"300"), EndsEarly);
    // P4 packs 8 pixels to a byte: 60000 rows of 7500 bytes, 450,000,000 bytes claimed against the
    // 4 zeros given.
    add("huge.pbm", TBytes().Text("P4\n60000 60000\n").Zeros(4), Claims);
    // Plain-text grey: 3,600,000,000 samples claimed, 3 given.
    add("text.pgm", TBytes().Text("P2\n60000 60000\n255\n0 0 0"), Claims);
    // Binary RGB with the whole header on one line: 60000 × 60000 × 3 = 10,800,000,000 bytes.
    add("huge.ppm", TBytes().Text("P6 60000 60000 255\n").Zeros(4), Claims);
    // Float RGB takes 12 bytes a pixel: 43,200,000,000 bytes claimed.
    add("huge.pfm", TBytes().Text("PF\n60000 60000\n-1.0\n").Zeros(4), Claims);
    // The 14-byte file header, the 40-byte info header and 16 zero bytes make the 70 bytes that
    // the size field states; the pixels claimed from offset 54 are 30000 × 30000 at 24 bits.
    add("huge.bmp",
        TBytes().Text("BM").Le32(70).Le32(0).Le32(54).Le32(40).Le32(30000).Le32(30000).Le16(1).Le16(24).Zeros(
            40),
        Claims);
    // An 18-byte header (3 + 9 + 2 + 2 + 1 + 1), image type 2, 24 bits a pixel: 2,700,000,000
    // bytes of pixels claimed.
    add("huge.tga", TBytes().U8(0).U8(0).U8(2).Zeros(9).Le16(30000).Le16(30000).U8(24).U8(0).Zeros(4),
        Claims);
    // Type 10 reads run packets: 0xFF repeats the next 3-byte pixel 0x7F + 1 = 128 times, the most
    // that one packet can give.
    add("runs.tga",
        TBytes().U8(0).U8(0).U8(10).Zeros(9).Le16(30000).Le16(30000).U8(24).U8(0).U8(0xFF).Zeros(3), Claims);
    // X from 0 to 59999 makes 60000 pixels a side; the header fills 128 bytes (12 + 53 + 1 + 2 +
    // 60), then 0xFF is a run of 0xFF & 0x3F = 63 bytes of 0.
    add("runs.pcx",
        TBytes()
            .U8(0x0A)
            .U8(5)
            .U8(1)
            .U8(8)
            .Le16(0)
            .Le16(0)
            .Le16(59999)
            .Le16(59999)
            .Zeros(53)
            .U8(1)
            .Le16(60000)
            .Zeros(60)
            .U8(0xFF)
            .U8(0),
        Claims);
    // 60000 × 60000 with 3 channels of 1 byte: 10,800,000,000 bytes.
    add("huge.sgi", TBytes().Be16(474).U8(0).U8(1).Be16(3).Be16(60000).Be16(60000).Be16(3).Zeros(8), Claims);
    // A depth of 24 bits at 60000 × 60000.
    add("huge.ras",
        TBytes().Be32(0x59A66A95).Be32(60000).Be32(60000).Be32(24).Be32(0).Be32(1).Be32(0).Be32(0).Zeros(4),
        Claims);
    // After "DDS " come the 124 bytes that its size field states (16 + 56 + 8 + 4 + 40); DXT1
    // keeps 8 bytes for each 4 × 4 block, so it claims 1,800,000,000 bytes.
    add("huge.dds",
        TBytes()
            .Text("DDS ")
            .Le32(124)
            .Le32(0x1007)
            .Le32(60000)
            .Le32(60000)
            .Zeros(56)
            .Le32(32)
            .Le32(4)
            .Text("DXT1")
            .Zeros(40),
        Claims);
    // Three 8-bit channels of 30000 × 30000 with three section lengths of 0 and compression 0, so
    // the pixels should follow at once.
    add("huge.psd",
        TBytes()
            .Text("8BPS")
            .Be16(1)
            .Zeros(6)
            .Be16(3)
            .Be32(30000)
            .Be32(30000)
            .Be16(8)
            .Be16(3)
            .Be32(0)
            .Be32(0)
            .Be32(0)
            .Be16(0),
        Claims);
    // The one directory entry puts its bitmap at 22 = 6 + 16; that bitmap's height of 120000 is
    // twice its width, as an icon's bitmap counts colour rows and mask rows together.
    add("huge.icon",
        TBytes()
            .Le16(0)
            .Le16(1)
            .Le16(1)
            .U8(0)
            .U8(0)
            .U8(0)
            .U8(0)
            .Le16(1)
            .Le16(32)
            .Le32(60)
            .Le32(22)
            .Le32(40)
            .Le32(60000)
            .Le32(120000)
            .Le16(1)
            .Le16(32)
            .Zeros(24),
        Claims);
    // FORM size 40 = 4 for "ILBM" + 8 for "BMHD" and its size + 20 for that header + 8 for "BODY"
    // and its size of 0.
    add("huge.iff",
        TBytes()
            .Text("FORM")
            .Be32(40)
            .Text("ILBMBMHD")
            .Be32(20)
            .Be16(60000)
            .Be16(60000)
            .Zeros(4)
            .U8(8)
            .U8(0)
            .U8(0)
            .Zeros(9)
            .Text("BODY")
            .Be32(0),
        Claims);
    // Compression 1 keeps the strip as it is: 3,600,000,000 bytes claimed.
    add("huge.tif", GreyTIFF(60000, 60000, 1), Claims);
    // The first 260 bytes of an OpenEXR file, cut in its attributes.
    add("cut.exr",
        Hex("762f3101020000006368616e6e656c730063686c69737400370000004200010000000000000001000000010000004700"
            "010000"
            "0000000000010000000100000052000100000000000000010000000100000000636f6d7072657373696f6e00636f6d70"
            "726573"
            "73696f6e0001000000006461746157696e646f7700626f78326900100000000000000000000000050000000300000064"
            "6973706c"
            "617957696e646f7700626f7832690010000000000000000000000005000000030000006c696e654f72646572006c696e"
            "654f7264"
            "6572000100000000706978656c417370656374526174696f00666c6f617400040000000000803f73637265656e57696e"
            "646f7743"
            "656e"),
        EndsEarly);
    // An OpenEXR of zipped blocks of lines, without their table.
    add("huge.exr",
        TBytes()
            .Le32(20000630)
            .Le32(2)
            .Text("compression")
            .U8(0)
            .Text("compression")
            .U8(0)
            .Le32(1)
            .U8(3)
            .Text("dataWindow")
            .U8(0)
            .Text("box2i")
            .U8(0)
            .Le32(16)
            .Le32(0)
            .Le32(0)
            .Le32(59999)
            .Le32(59999)
            .U8(0),
        Claims);
    // Without a tile part, the main header is all there is.
    add("bare.j2k", Codestream(100000, 100000, false), NoTileData);

    // Compressed pixels, whose decode is bounded by the memory it takes.
    add("huge.jp2",
        TBytes()
            .Be32(12)
            .Text("jP  ")
            .Be32(0x0D0A870A)
            .Be32(20)
            .Text("ftypjp2 ")
            .Be32(0)
            .Text("jp2 ")
            .Be32(45)
            .Text("jp2h")
            .Be32(22)
            .Text("ihdr")
            .Be32(100000)
            .Be32(100000)
            .Be16(3)
            .U8(7)
            .U8(7)
            .U8(0)
            .U8(0)
            .Be32(15)
            .Text("colr")
            .U8(1)
            .U8(0)
            .U8(0)
            .Be32(16)
            .Be32(8 + 77)
            .Text("jp2c")
            .Raw(Codestream(100000, 100000, true)),
        Needs);
    // Pixels start at 1078 = 14 + 40 + 1024 bytes of palette; 30000 × 30000 one-byte pixels are
    // 900,000,000 bytes, more than the 536,870,912 of HostileUsableMemory.
    add("runs.bmp",
        TBytes()
            .Text("BM")
            .Le32(1100)
            .Le32(0)
            .Le32(1078)
            .Le32(40)
            .Le32(30000)
            .Le32(30000)
            .Le16(1)
            .Le16(8)
            .Le32(1)
            .Zeros(20)
            .Zeros(1024)
            .U8(0)
            .U8(1),
        Needs);
    // The same TIFF with compression 5 would decode to 3,600,000,000 bytes.
    add("packed.tif", GreyTIFF(60000, 60000, 5), Needs);
    // SOF0 length 17 = 2 + 1 + 4 + 1 + 3 components × 3; the first component is sampled 2 × 2.
    add("huge.jpg",
        TBytes()
            .Be16(0xFFD8)
            .Be16(0xFFC0)
            .Be16(17)
            .U8(8)
            .Be16(65500)
            .Be16(65500)
            .U8(3)
            .U8(1)
            .U8(0x22)
            .U8(0)
            .U8(2)
            .U8(0x11)
            .U8(1)
            .U8(3)
            .U8(0x11)
            .U8(1)
            .Be16(0xFFDA)
            .Zeros(8),
        Needs);
    // IHDR holds 13 bytes: width, height, depth 8, colour type 2 and three zeros; 60000 × 60000
    // RGB is 10,800,000,000 bytes.
    add("huge.png",
        TBytes()
            .U8(0x89)
            .Text("PNG\r\n")
            .U8(0x1A)
            .Text("\n")
            .Be32(13)
            .Text("IHDR")
            .Be32(60000)
            .Be32(60000)
            .U8(8)
            .U8(2)
            .Zeros(3)
            .Be32(0),
        Needs);
    // A logical screen of 65535 × 65535, then "," opening an image descriptor.
    add("huge.gif", TBytes().Text("GIF89a").Le16(65535).Le16(65535).Zeros(3).Text(",").Zeros(8).Le16(0),
        Needs);
    // RIFF size 22 = 4 for "WEBP" + 4 for "VP8X" + 4 + 10; width and height are stored minus one
    // in 24 bits, so 0x003FFF + 1 = 16384 each.
    add("huge.webp",
        TBytes()
            .Text("RIFF")
            .Le32(22)
            .Text("WEBPVP8X")
            .Le32(10)
            .Zeros(4)
            .U8(0xFF)
            .U8(0x3F)
            .U8(0)
            .U8(0xFF)
            .U8(0x3F)
            .U8(0),
        Needs);
    // 60000 rows of 60000 pixels, 4 bytes each.
    add("huge.hdr", TBytes().Text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 60000 +X 60000\n").Zeros(4),
        Needs);
    // MHDR length 28; the 24 zeros fill the rest of its data and its CRC.
    add("huge.mng",
        TBytes()
            .U8(0x8A)
            .Text("MNG\r\n")
            .U8(0x1A)
            .Text("\n")
            .Be32(28)
            .Text("MHDR")
            .Be32(60000)
            .Be32(60000)
            .Zeros(24),
        Needs);
    // JHDR length 16: 8 bytes of size, the bytes 10, 8, 8 and five zeros.
    add("huge.jng",
        TBytes()
            .U8(0x8B)
            .Text("JNG\r\n")
            .U8(0x1A)
            .Text("\n")
            .Be32(16)
            .Text("JHDR")
            .Be32(60000)
            .Be32(60000)
            .U8(10)
            .U8(8)
            .U8(8)
            .Zeros(5)
            .Be32(0),
        Needs);
    // 512 zero bytes come before the picture, whose frame runs to 30000, 30000.
    add("huge.pct",
        TBytes().Zeros(512).Be16(0).Be16(0).Be16(0).Be16(30000).Be16(30000).Be16(0x0011).Be16(0x02FF), Needs);
    // Two directory entries, 0xBC80 and 0xBC81, each holding the one value 60000.
    add("huge.jxr",
        TBytes()
            .Text("II")
            .U8(0xBC)
            .U8(1)
            .Le32(8)
            .Le16(2)
            .Le16(0xBC80)
            .Le16(4)
            .Le32(1)
            .Le32(60000)
            .Le16(0xBC81)
            .Le16(4)
            .Le32(1)
            .Le32(60000)
            .Le32(0),
        Needs);
    return pictures;
}
