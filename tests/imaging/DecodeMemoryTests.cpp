// What decoding a picture takes in memory, told by its header before it is
// decoded: the size and depth the header tells must be those the codec then
// decodes, and the bytes follow from them.

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

class DecodeMemoryTest : public TCodecTest {
protected:
    QString Path(const char* name) const { return FDir.filePath(QString::fromUtf8(name)); }
    QTemporaryDir FDir;
};

template <class T> void AppendBigEndian(QByteArray& bytes, T value) {
    char b[sizeof(T)];
    qToBigEndian(value, b);
    bytes.append(b, sizeof b);
}

template <class T> void AppendLittleEndian(QByteArray& bytes, T value) {
    char b[sizeof(T)];
    qToLittleEndian(value, b);
    bytes.append(b, sizeof b);
}

// An uncompressed SGI picture of width x height with channels of 8 bits.
QByteArray SGIPicture(int width, int height, int channels) {
    QByteArray bytes;
    AppendBigEndian<uint16_t>(bytes, 474);
    bytes.append('\0'); // uncompressed
    bytes.append('\1'); // a byte a sample
    AppendBigEndian<uint16_t>(bytes, 3);
    AppendBigEndian<uint16_t>(bytes, uint16_t(width));
    AppendBigEndian<uint16_t>(bytes, uint16_t(height));
    AppendBigEndian<uint16_t>(bytes, uint16_t(channels));
    AppendBigEndian<uint32_t>(bytes, 0);
    AppendBigEndian<uint32_t>(bytes, 255);
    bytes.append(QByteArray(512 - bytes.size(), '\0'));
    for (int i = 0; i < width * height * channels; ++i)
        bytes.append(char(i % 97));
    return bytes;
}

// A PCX picture of width x height in three planes of 8 bits, every sample
// below 0xC0 so that it stands for itself in the run-length code.
QByteArray PCXPicture(int width, int height) {
    const int rowBytes = (width + 1) & ~1;
    QByteArray bytes;
    bytes.append("\x0A\x05\x01\x08", 4);
    AppendLittleEndian<uint16_t>(bytes, 0);
    AppendLittleEndian<uint16_t>(bytes, 0);
    AppendLittleEndian<uint16_t>(bytes, uint16_t(width - 1));
    AppendLittleEndian<uint16_t>(bytes, uint16_t(height - 1));
    AppendLittleEndian<uint16_t>(bytes, 72);
    AppendLittleEndian<uint16_t>(bytes, 72);
    bytes.append(QByteArray(48 + 1, '\0')); // palette, reserved
    bytes.append('\3');                     // planes
    AppendLittleEndian<uint16_t>(bytes, uint16_t(rowBytes));
    AppendLittleEndian<uint16_t>(bytes, 1);
    bytes.append(QByteArray(128 - bytes.size(), '\0'));
    for (int i = 0; i < rowBytes * 3 * height; ++i)
        bytes.append(char(i % 0xB0));
    return bytes;
}

// A binary PGM of width x height with samples up to maxValue.
QByteArray PGMPicture(int width, int height, int maxValue) {
    QByteArray bytes =
        QStringLiteral("P5\n# made by hand\n%1 %2\n%3\n").arg(width).arg(height).arg(maxValue).toLatin1();
    bytes.append(QByteArray(width * height * (maxValue > 255 ? 2 : 1), '\x21'));
    return bytes;
}

TPictureHeader Header(int format, int width, int height, int bitsPerPixel) {
    TPictureHeader header;
    header.Format = format;
    header.Width = width;
    header.Height = height;
    header.BitsPerPixel = bitsPerPixel;
    return header;
}

} // namespace

// For every format the header is read for, the size and depth are those the
// codec decodes (rows of odd width, so the padding of each depth counts);
// a format only decoding tells the size of, and a file that is no picture,
// say so.
TEST_F(DecodeMemoryTest, HeadersTellTheSizeAndDepthTheCodecDecodes) {
    const int width = 67, height = 45; // rows of odd width; JPEG 2000 wants 64 a side
    TBitmap32 picture;
    FillTestPicture(picture, width, height, true);
    struct TCase {
        const char* Name;
        int Format;       // the codec's format to write, -1 for bytes made here
        bool Force24;     // written without alpha
        bool Quantize;    // written as a palette
        QByteArray Bytes; // when made here
    } cases[] = {
        {"photo.jpg", FIF_JPEG, true, false, {}},
        {"alpha.png", FIF_PNG, false, false, {}},
        {"palette.png", FIF_PNG, false, true, {}},
        {"alpha.tif", FIF_TIFF, false, false, {}},
        {"plain.bmp", FIF_BMP, true, false, {}},
        {"alpha.bmp", FIF_BMP, false, false, {}},
        {"anim.gif", FIF_GIF, false, true, {}},
        {"alpha.tga", FIF_TARGA, false, false, {}},
        {"plain.tga", FIF_TARGA, true, false, {}},
        {"plain.ppm", FIF_PPMRAW, true, false, {}},
        {"code.j2k", FIF_J2K, false, false, {}},
        {"boxes.jp2", FIF_JP2, false, false, {}},
        {"three.sgi", -1, false, false, SGIPicture(width, height, 3)},
        {"four.sgi", -1, false, false, SGIPicture(width, height, 4)},
        {"planes.pcx", -1, false, false, PCXPicture(width, height)},
        {"deep.pgm", -1, false, false, PGMPicture(width, height, 65535)},
        {"grey.pgm", -1, false, false, PGMPicture(width, height, 255)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Path(c.Name);
        if (c.Format < 0) {
            ASSERT_TRUE(WriteWholeFile(path, c.Bytes));
        } else if (c.Quantize) {
            ASSERT_TRUE(SaveBitmapHandleQuantized(picture, path, c.Format, 0));
        } else {
            ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, path, c.Format, 0, c.Force24));
        }
        TBitmap32 decoded;
        int format = -1, w = 0, h = 0, bits = 0;
        ASSERT_TRUE(LoadPictureToBitmap32(path, decoded, format, w, h, bits));
        TPictureHeader header;
        ASSERT_TRUE(ReadPictureHeader(path, header));
        EXPECT_EQ(header.Format, format);
        EXPECT_EQ(header.Width, w);
        EXPECT_EQ(header.Height, h);
        EXPECT_EQ(header.BitsPerPixel, bits);
    }

    // A Photoshop file is not decoded here (the codec's reader leaks a block
    // of every one it reads): its header says RGB with alpha at 16 bits a
    // channel.
    QByteArray psd("8BPS\0\1\0\0\0\0\0\0", 12);
    AppendBigEndian<uint16_t>(psd, 4);
    AppendBigEndian<uint32_t>(psd, height);
    AppendBigEndian<uint32_t>(psd, width);
    AppendBigEndian<uint16_t>(psd, 16);
    AppendBigEndian<uint16_t>(psd, 3);
    ASSERT_TRUE(WriteWholeFile(Path("layers.psd"), psd + QByteArray(14, '\0')));
    TPictureHeader header;
    ASSERT_TRUE(ReadPictureHeader(Path("layers.psd"), header));
    EXPECT_EQ(header.Format, FIF_PSD);
    EXPECT_EQ(header.Width, width);
    EXPECT_EQ(header.Height, height);
    EXPECT_EQ(header.BitsPerPixel, 64);

    // A wireless bitmap's header, a byte a side here, bounds its pixels.
    ASSERT_TRUE(
        WriteWholeFile(Path("mono.wbmp"), QByteArray("\0\0\x25\x17", 4) + QByteArray(5 * 23, '\x55')));
    ASSERT_TRUE(ReadPictureHeader(Path("mono.wbmp"), header));
    EXPECT_EQ(header.Format, FIF_WBMP);
    EXPECT_EQ(header.Width, 37);
    EXPECT_EQ(header.Height, 23);
    EXPECT_EQ(header.LeastFileBytes, 4 + 5 * 23);

    ASSERT_TRUE(WriteWholeFile(Path("notes.jpg"), QByteArray(300, 'x')));
    EXPECT_FALSE(ReadPictureHeader(Path("notes.jpg"), header));
    EXPECT_EQ(DecodeMemory(header, true).Decoding, 0);
    EXPECT_FALSE(ReadPictureHeader(Path("missing.png"), header));
    EXPECT_EQ(DecodeMemory(header, true).Decoding, 0);
}

// A picture of every format the codec reads (the picture load fuzzer's
// seeds): its header tells the size the codec decodes, or, for formats only
// decoding tells, nothing; a whole file is never said to be cut.
TEST_F(DecodeMemoryTest, EveryFormatsHeaderTellsTheDecodedSize) {
    const QDir seeds(QStringLiteral(PELLATRIX_PICTURE_SEEDS));
    const QStringList names = seeds.entryList({QStringLiteral("*.hex")}, QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 30);
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // The fuzzer's first byte chooses its way; the picture follows.
        const QByteArray bytes = QByteArray::fromHex(ReadWholeFile(seeds.filePath(name))).mid(1);
        // Files named .ico are never taken for pictures.
        const QString path = Path("seed.") +
                             name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('.'), 0, 0) +
                             QLatin1String(name.startsWith(QLatin1String("ico")) ? "n" : "");
        ASSERT_TRUE(WriteWholeFile(path, bytes));
        TBitmap32 decoded;
        int format = -1, w = 0, h = 0, bits = 0;
        QString failure;
        const bool loaded = LoadPictureToBitmap32(path, decoded, format, w, h, bits, 0, &failure);
        TPictureHeader header;
        if (!ReadPictureHeader(path, header)) {
            EXPECT_TRUE(format == FIF_FAXG3 || format == FIF_RAW) << format;
            continue;
        }
        EXPECT_EQ(header.Format, format);
        EXPECT_TRUE(HeaderCutShort(header, bytes.size()).isEmpty())
            << header.LeastFileBytes << " " << bytes.size();
        if (!loaded) continue; // a seed the codec refuses (a damaged run, say)
        EXPECT_EQ(header.Width, w);
        EXPECT_EQ(header.Height, h);
    }
}

// The bytes of a decode: the codec's picture with its rows padded, its
// conversion to 32 bits when it has another depth, what the format's decoder
// keeps beside it, and the 32-bit picture of a whole load.
TEST(DecodeMemory, DecodingTakesTheCodecsPictureItsConversionAndTheResult) {
    constexpr int64_t Unknown = UnknownDecodeBytes;
    struct TCase {
        const char* Name;
        TPictureHeader Header;
        bool Whole;
        int64_t Decoding, Decoded;
    } cases[] = {
        {"24 MP photo", Header(FIF_JPEG, 6000, 4000, 24), true, 72000000 + 96000000, 96000000},
        {"its thumbnail", Header(FIF_JPEG, 6000, 4000, 24), false, 72000000, 0},
        {"odd rows of 24 bits", Header(FIF_BMP, 3, 2, 24), true, 2 * 12 + 24, 24},
        {"a palette, converted", Header(FIF_PNG, 3, 2, 8), true, 2 * 4 + 24 + 24, 24},
        {"16 bits a channel", Header(FIF_PNG, 10, 10, 48), true, 600 + 400 + 400, 400},
        {"100 MP TIFF and its raster", Header(FIF_TIFF, 10000, 10000, 24), true,
         300000000 + 400000000 + 400000000, 400000000},
        {"JPEG 2000 samples", Header(FIF_J2K, 100, 100, 32), true, 40000 + 160000 + 40000, 40000},
        {"depth not told", Header(FIF_PSD, 10, 10, 0), true, 800 + 400 + 400, 400},
        {"size not told", Header(FIF_WBMP, 0, 0, 0), true, Unknown, 0},
        {"a tera-pixel header", Header(FIF_TIFF, 2000000000, 2000000000, 24), true, Unknown, 0},
        {"no picture", Header(-1, 0, 0, 0), true, 0, 0},
    };
    for (const TCase& c : cases) {
        const TDecodeMemory memory = DecodeMemory(c.Header, c.Whole);
        EXPECT_EQ(memory.Decoding, c.Decoding) << c.Name;
        EXPECT_EQ(memory.Decoded, c.Decoded) << c.Name;
    }
    EXPECT_EQ(DecodedPictureBytes(6000, 4000), 96000000);
}
