/*
 * Tests the codec's load, save, encode, thumbnail and probe routines end to end. Bitmaps are
 * written through the codec, or built byte by byte, then read back by LoadPictureToBitmap32,
 * LoadPictureThumbnail and LoadPictureFromMemory, and the pixels, reported depth, format and
 * failure texts are compared. The fixture gives each test its own temporary directory, ColourTiff
 * assembles small TIFF files in memory, and Load fills -7 sentinels so a test can tell which
 * outputs the loader wrote. Some tests run threads, external decoder scripts or a child process to
 * check that concurrent loads, failing decoders and program shutdown each stay confined to the
 * picture concerned.
 */
#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "imaging/CodecFile.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageEntryPoints.h"
#include "imaging/PictureDecoder.h"

#include <QDir>
#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// Each test gets a fresh QTemporaryDir in FDir, which is deleted with the fixture, so file names
// can repeat from test to test without clashing.
class CodecLoadSaveTest : public TCodecTest {
protected:
    // Resolves a bare name inside this test's temporary directory; nested names such as
    // "no/such/folder/a.png" are joined as given and are not created.
    QString Path(const char* name) const { return FDir.filePath(QString::fromUtf8(name)); }
    static QString FixturePath(const char* name) {
        // PELLATRIX_IMAGING_FIXTURES must expand to a string literal, because it is joined to "/"
        // at compile time inside QStringLiteral; the result points at prebuilt fixture files, not
        // at FDir.
        return QStringLiteral(PELLATRIX_IMAGING_FIXTURES "/") + QString::fromUtf8(name);
    }

    // Writes a picture through the codec as a test fixture.
    QString WriteJPEG(const char* name, int width, int height) {
        // Quality 90 JPEG at the requested size; the returned path lets a test call this again
        // with the same name and overwrite the earlier file, as ThumbnailSizes does.
        return WriteTestPicture(Path(name), FIF_JPEG, 90, width, height);
    }

    QTemporaryDir FDir;
};

// An uncompressed little-endian RGB TIFF of width x height pixels whose
// samples (pixel by pixel, row by row) are 16-bit unsigned integers or 32-bit
// floating point, interleaved or one plane per sample; a fourth sample is
// alpha (associated when alpha is 1, unassociated when 2).
QByteArray ColourTiff(int width, int height, int samples, bool floating, bool planar, int alpha,
                      const std::vector<double>& values) {
    // Integer samples take 2 bytes and float samples 4, so a 2 x 1 picture with 4 samples holds 16
    // bytes of pixel data as integers and 32 as floats.
    const int bytesPerSample = floating ? 4 : 2;
    // values must hold pixels * samples entries, indexed pixel by pixel and then sample by sample;
    // nothing checks the length.
    const int pixels = width * height;
    QByteArray data;
    // Bytes are appended in host order, while the header declares little-endian ("II"), so the
    // file is only correct when it is built on a little-endian host.
    const auto sample = [&](double v) {
        if (floating) {
            const float f = float(v);
            data.append(reinterpret_cast<const char*>(&f), 4);
        } else {
            // The cast truncates, so integer inputs must already lie in 0..65535; every rgba16
            // value below does.
            const uint16_t u = uint16_t(v);
            data.append(reinterpret_cast<const char*>(&u), 2);
        }
    };
    // Planar data gets one strip per sample, each holding that sample for every pixel; interleaved
    // data is a single strip. For example rgba16-planar is 4 strips of 4 bytes each.
    const int strips = planar ? samples : 1;
    // When planar, the outer loop chooses the plane and only k == strip is written, so strip 0
    // receives every pixel's red, strip 1 every green, and so on.
    for (int strip = 0; strip < strips; ++strip)
        for (int i = 0; i < pixels; ++i)
            for (int k = 0; k < samples; ++k)
                if (!planar || k == strip) sample(values[size_t(i * samples + k)]);
    // Every plane has the same size, so the byte count divides evenly: 16 bytes over 4 planar
    // strips gives 4 per strip, and the same 16 bytes interleaved form one strip of 16.
    const uint32_t stripBytes = uint32_t(data.size() / strips);
    QByteArray arrays;
    QByteArray entries;
    int count = 0;
    // The file is an 8-byte header, then the pixel data, then the out-of-line entry values
    // (arrays), then the directory; arraysAt is where those values begin.
    const uint32_t arraysAt = 8 + uint32_t(data.size());
    // Appends one 12-byte directory entry (tag, type, count, value or offset). Type 3 is a 2-byte
    // SHORT and type 4 a 4-byte LONG, and each item is cut to that size.
    const auto entry = [&](uint16_t tag, uint16_t type, std::vector<uint32_t> items) {
        const int size = type == 3 ? 2 : 4;
        QByteArray bytes;
        for (uint32_t item : items)
            bytes.append(reinterpret_cast<const char*>(&item), size);
        uint32_t field = 0;
        // A value of at most 4 bytes sits in the entry itself, left-aligned with zero fill; longer
        // ones, such as BitsPerSample for 3 samples (6 bytes), go into arrays and the entry stores
        // their file offset.
        if (bytes.size() <= 4) {
            std::memcpy(&field, bytes.constData(), size_t(bytes.size()));
        } else {
            // The offset is taken before appending, so each array lands right after the previous
            // one, at arraysAt plus the bytes stored so far.
            field = arraysAt + uint32_t(arrays.size());
            arrays.append(bytes);
        }
        const uint32_t n = uint32_t(items.size());
        entries.append(reinterpret_cast<const char*>(&tag), 2)
            .append(reinterpret_cast<const char*>(&type), 2);
        entries.append(reinterpret_cast<const char*>(&n), 4).append(reinterpret_cast<const char*>(&field), 4);
        // count becomes the directory's entry count, so every entry must be added through this
        // lambda.
        ++count;
    };
    // Strip s starts at 8 + s * stripBytes because the pixel data directly follows the 8-byte
    // header.
    std::vector<uint32_t> offsets, byteCounts;
    for (int strip = 0; strip < strips; ++strip) {
        offsets.push_back(8 + uint32_t(strip) * stripBytes);
        byteCounts.push_back(stripBytes);
    }
    // The tags are written in ascending order, as a TIFF directory requires: width, height, bits
    // per sample, compression, photometric interpretation, strip offsets, samples per pixel, rows
    // per strip, byte counts, planar configuration, extra samples, sample format.
    entry(256, 4, {uint32_t(width)});
    entry(257, 4, {uint32_t(height)});
    entry(258, 3, std::vector<uint32_t>(size_t(samples), uint32_t(bytesPerSample * 8)));
    // Compression 1 means the strips are stored uncompressed.
    entry(259, 3, {1});
    // Photometric interpretation 2 means RGB, so a fourth sample must be declared as an extra
    // sample below.
    entry(262, 3, {2});
    entry(273, 4, offsets);
    entry(277, 3, {uint32_t(samples)});
    // RowsPerStrip equal to the height puts every row of a plane into its single strip, which
    // agrees with the offsets and byte counts above.
    entry(278, 4, {uint32_t(height)});
    entry(279, 4, byteCounts);
    // PlanarConfiguration 2 means one plane per sample and 1 means interleaved; it must match the
    // strip layout built above.
    entry(284, 3, {planar ? 2u : 1u});
    // ExtraSamples is only written for a fourth sample; its value is the alpha argument, so a
    // caller with 4 samples must pass 1 or 2.
    if (samples == 4) entry(338, 3, {uint32_t(alpha)});
    // SampleFormat has one value per sample: 3 for IEEE floating point and 1 for unsigned
    // integers.
    entry(339, 3, std::vector<uint32_t>(size_t(samples), floating ? 3u : 1u));
    // Computed only after the last entry, when arrays is complete, so that the directory lands
    // after every out-of-line value.
    const uint32_t directoryAt = arraysAt + uint32_t(arrays.size());
    // The little-endian byte-order mark followed by the TIFF magic number 42, then the first
    // directory's offset.
    QByteArray file("II*\0", 4);
    file.append(reinterpret_cast<const char*>(&directoryAt), 4).append(data).append(arrays);
    const uint16_t n = uint16_t(count);
    // The directory is a 2-byte entry count, the entries, and a 4-byte zero next-directory offset
    // meaning there is only one image.
    file.append(reinterpret_cast<const char*>(&n), 2).append(entries).append(QByteArray(4, '\0'));
    return file;
}

// Every field starts at -7, a value the loader never reports, so a field still at -7 after a call
// shows that the loader left that output alone.
struct TLoaded {
    bool Ok = false;
    int Format = -7, Width = -7, Height = -7, BitsPerPixel = -7;
};

// Thin wrapper that passes r's fields as the loader's out parameters; sizeHint 0 is the default,
// which SizeHintDecodesReducedButReportsTheFullSize contrasts with 400.
TLoaded Load(const QString& path, TBitmap32& target, int sizeHint = 0) {
    TLoaded r;
    r.Ok = LoadPictureToBitmap32(path, target, r.Format, r.Width, r.Height, r.BitsPerPixel, sizeHint);
    return r;
}

} // namespace

TEST_F(CodecLoadSaveTest, RowsArriveTopDown) {
    // A 2 x 2 blue picture with only its top-left pixel red, so a row order flipped in either
    // direction moves the red pixel to (0, 1).
    TBitmap32 picture(2, 2);
    picture.Clear(Color32(0, 0, 255));
    picture.SetPixel(0, 0, Color32(255, 0, 0));
    for (const char* name : {"rows.png", "rows.bmp"}) {
        SCOPED_TRACE(name);
        // The format is chosen from the extension: BMP stores rows bottom-up while PNG stores them
        // top-down, so both row orders get covered.
        const int format = QByteArray(name).endsWith("png") ? FIF_PNG : FIF_BMP;
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, Path(name), format, 0, false));
        // Another reader agrees on where the red pixel is in the file.
        EXPECT_EQ(QImage(Path(name)).pixel(0, 0), 0xFFFF0000u);
        TBitmap32 loaded;
        ASSERT_TRUE(Load(Path(name), loaded).Ok);
        // The codec's own loader must agree with the file, so any bottom-up rows are flipped while
        // loading.
        EXPECT_EQ(loaded.Pixel(0, 0), Color32(255, 0, 0));
        EXPECT_EQ(loaded.Pixel(1, 1), Color32(0, 0, 255));
    }
}

// 24-bit rows are padded to four bytes in the codec: every padding, as
// another reader sees the file, pixel for pixel, opaque.
TEST_F(CodecLoadSaveTest, TwentyFourBitRowsOfEveryPadding) {
    // Widths 1, 2, 3, 4, 5 and 7 make 24-bit rows of 3, 6, 9, 12, 15 and 21 bytes, that is 1, 2,
    // 3, 0, 1 and 3 bytes of padding.
    for (int width : {1, 2, 3, 4, 5, 7}) {
        SCOPED_TRACE(width);
        TBitmap32 picture(width, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                picture.SetPixel(x, y, Color32(x * 30 + 1, y * 70 + 2, (x * 3 + y * 11) * 5 + 3, 9));
        const QString path = Path("rows24.bmp");
        // The last argument forces a 24-bit file, so the alpha of 9 is dropped on saving.
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, path, FIF_BMP, 0, true));
        // Converted to ARGB32 so that QImage::pixel returns the same 0xAARRGGBB layout that is
        // compared against loaded.Pixel.
        const QImage other = QImage(path).convertToFormat(QImage::Format_ARGB32);
        TBitmap32 loaded;
        const TLoaded r = Load(path, loaded);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.BitsPerPixel, 24);
        ASSERT_EQ(loaded.Width(), width);
        ASSERT_EQ(loaded.Height(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                EXPECT_EQ(loaded.Pixel(x, y), other.pixel(x, y)) << x << "," << y;
                // A 24-bit file has no alpha, so every pixel must come back as the source colour
                // with alpha forced to 255 (high byte set).
                EXPECT_EQ(loaded.Pixel(x, y), picture.Pixel(x, y) | 0xFF000000u) << x << "," << y;
            }
    }
}

TEST_F(CodecLoadSaveTest, PNGKeepsAlphaExactly) {
    TBitmap32 picture;
    FillTestPicture(picture, 64, 48, true);
    // A colour kept under zero alpha only survives if neither the save nor the load premultiplies
    // the colour by alpha.
    picture.SetPixel(5, 5, Color32(1, 2, 3, 0)); // colour under full transparency stays too
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, Path("alpha.png"), FIF_PNG, 0, false));
    EXPECT_TRUE(QImage(Path("alpha.png")).hasAlphaChannel());
    TBitmap32 loaded;
    const TLoaded r = Load(Path("alpha.png"), loaded);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.BitsPerPixel, 32);
    // Byte-for-byte equality of all 64 * 48 four-byte pixels, alpha included, with nothing
    // rounded.
    EXPECT_EQ(0, std::memcmp(loaded.Bits(), picture.Bits(), 64 * 48 * 4));
}

TEST_F(CodecLoadSaveTest, SaveAndReloadEveryOutputFormat) {
    struct TCase {
        const char* Name;
        int Format;
        int Flags;
        bool Force24;
        // Lossy or palette formats get a non-zero MaxError tolerance; KeepsAlpha selects between
        // checking the test picture's transparent and opaque columns and checking that everything
        // is opaque.
        int FileBits; // depth reported when loading the file back
        double MaxError;
        bool KeepsAlpha;
    };
    const TCase cases[] = {
        {"out.bmp", FIF_BMP, 0, false, 32, 0.0, true},        {"out24.bmp", FIF_BMP, 0, true, 24, 0.0, false},
        {"out.jpg", FIF_JPEG, 95, false, 24, 3.0, false},     {"out.png", FIF_PNG, 9, false, 32, 0.0, true},
        {"out.tiff", FIF_TIFF, 0x4000, false, 32, 0.0, true}, {"out.gif", FIF_GIF, 0, false, 8, 4.0, false},
        {"out.jp2", FIF_J2K, 0, false, 32, 3.0, true},
    };
    TBitmap32 picture;
    FillTestPicture(picture, 64, 48, true);
    // Each case writes under its own name, so at the end the directory must hold exactly one file
    // per case.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, Path(c.Name), c.Format, c.Flags, c.Force24));
        TBitmap32 loaded;
        const TLoaded r = Load(Path(c.Name), loaded);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Format, c.Format);
        EXPECT_EQ(r.BitsPerPixel, c.FileBits);
        ASSERT_EQ(loaded.Width(), 64);
        ASSERT_EQ(loaded.Height(), 48);
        EXPECT_LE(MeanColourError(loaded, picture), c.MaxError);
        if (c.KeepsAlpha) {
            // The test picture filled with alpha is expected to be fully transparent at column 0
            // and opaque at column 63 on row 10, so a format that keeps alpha must keep both ends.
            EXPECT_EQ(AlphaComponent(loaded.Pixel(0, 10)), 0u);
            EXPECT_EQ(AlphaComponent(loaded.Pixel(63, 10)), 255u);
        } else {
            // Formats without alpha in the file must load fully opaque even though the source had
            // transparency.
            EXPECT_TRUE(AllOpaque(loaded));
        }
    }
    // No temporary files are left beside the results.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden).size(), qsizetype(std::size(cases)));
}

TEST_F(CodecLoadSaveTest, QuantizedSaveGivesAnOpaquePalette) {
    TBitmap32 picture;
    FillTestPicture(picture, 64, 48, true);
    // A quantized save writes an 8-bit palette file, so alpha is dropped and colours may shift by
    // up to the 4.0 allowed below.
    ASSERT_TRUE(SaveBitmapHandleQuantized(picture, Path("q.png"), FIF_PNG, 9));
    TBitmap32 loaded;
    const TLoaded r = Load(Path("q.png"), loaded);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.BitsPerPixel, 8);
    EXPECT_TRUE(AllOpaque(loaded));
    EXPECT_LE(MeanColourError(loaded, picture), 4.0);
}

TEST_F(CodecLoadSaveTest, ShallowPicturesLoadOpaque) {
    // A palette picture with a transparent entry still loads opaque.
    QImage indexed(4, 4, QImage::Format_Indexed8);
    // Palette entry 0 is fully transparent and entry 1 opaque red-ish; the fill below makes entry
    // 0 the background.
    indexed.setColorTable({qRgba(0, 0, 0, 0), qRgba(200, 10, 10, 255)});
    indexed.fill(0);
    indexed.setPixel(1, 1, 1);
    ASSERT_TRUE(indexed.save(Path("palette.png")));
    TBitmap32 loaded;
    const TLoaded r = Load(Path("palette.png"), loaded);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.BitsPerPixel, 8);
    // Even the pixels that use transparent entry 0 must load opaque, which is the point of this
    // case.
    EXPECT_TRUE(AllOpaque(loaded));
    EXPECT_EQ(loaded.Pixel(1, 1), Color32(200, 10, 10));

    const QString jpeg = WriteJPEG("plain.jpg", 20, 10);
    const TLoaded j = Load(jpeg, loaded);
    ASSERT_TRUE(j.Ok);
    EXPECT_EQ(j.Format, FIF_JPEG);
    EXPECT_EQ(j.BitsPerPixel, 24);
    EXPECT_TRUE(AllOpaque(loaded));
}

// Deep pictures come down to 8 bits per channel in every load routine, and
// the file's own depth is reported: 16-bit colour by its high byte, 16-bit
// greys as viewers show them, v / 257 rounded (0x00FF gives 1 and 0xC000
// 191). The fixtures are made by tests/imaging/fixtures/make-fixtures.py;
// their samples are listed there.
TEST_F(CodecLoadSaveTest, DeepPicturesLoadInEveryRoutine) {
    // Each 16-bit channel comes back as its high byte: 0xFFFF, 0x8000 and 0x0000 give 255, 128 and
    // 0, and the PNG is saved as 48 bits per pixel.
    QImage deep(3, 2, QImage::Format_RGBX64);
    deep.fill(QColor::fromRgba64(0xFFFF, 0x8000, 0x0000));
    ASSERT_TRUE(deep.save(Path("deep.png")));
    // Builds opaque grey pixels from 8-bit levels, listed row by row.
    const auto grey = [](std::initializer_list<int> levels) {
        std::vector<TColor32> pixels;
        for (int v : levels)
            pixels.push_back(Color32(uint8_t(v), uint8_t(v), uint8_t(v)));
        return pixels;
    };
    const std::vector<TColor32> greys = grey({0x00, 0x12, 0x80, 0xFF, 0x01, 0x01, 0x7F, 0xBF}); // row by row
    struct TCase {
        QString File;
        int BitsPerPixel, Width, Height;
        std::vector<TColor32> Pixels;
    };
    // Colour with alpha, 16 bits per sample, and floating-point colour (0.0
    // black, 1.0 full, clamped), with and without alpha, as scanners and
    // scientific programs write them.
    const std::vector<double> rgba16 = {0xFF00, 0x8000, 0x0000, 0xFFFF, 0x1200, 0x3400, 0xFFFF, 0x8000};
    const std::vector<TColor32> rgba16Pixels = {Color32(0xFF, 0x80, 0x00), Color32(0x12, 0x34, 0xFF, 0x80)};
    // 1.0 gives 255, 0.5 gives 128 (127.5 rounded), 0.07 gives 18 (17.85 rounded), 2.0 is clamped
    // to 255 and -1.0 to 0.
    const std::vector<double> rgbFloat = {1.0, 0.5, 0.0, 0.07, 2.0, -1.0};
    const std::vector<TColor32> rgbFloatPixels = {Color32(255, 128, 0), Color32(18, 255, 0)};
    // Alpha is a float too: 0.5 gives 128, and 0.2 gives 51 exactly.
    const std::vector<double> rgbaFloat = {1.0, 0.5, 0.0, 1.0, 0.07, 0.2, 1.0, 0.5};
    const std::vector<TColor32> rgbaFloatPixels = {Color32(255, 128, 0), Color32(18, 51, 255, 128)};
    struct TTiff {
        const char* Name;
        int Samples;
        bool Floating, Planar;
        int Alpha;
        // A reference: it stays valid only while the vectors above live, which covers the loop
        // that writes the files.
        const std::vector<double>& Values;
    };
    // The interleaved rgba16 file declares unassociated alpha and the planar one associated alpha,
    // yet both are expected to give the same pixels.
    for (const TTiff& t : {TTiff{"rgba16.tif", 4, false, false, 2, rgba16},
                           TTiff{"rgba16-planar.tif", 4, false, true, 1, rgba16},
                           TTiff{"rgbf.tif", 3, true, false, 0, rgbFloat},
                           TTiff{"rgbf-planar.tif", 3, true, true, 0, rgbFloat},
                           TTiff{"rgbaf.tif", 4, true, false, 2, rgbaFloat}})
        ASSERT_TRUE(WriteWholeFile(Path(t.Name),
                                   ColourTiff(2, 1, t.Samples, t.Floating, t.Planar, t.Alpha, t.Values)));
    // BitsPerPixel is the file's own depth: 48 and 64 for 16-bit RGB and RGBA, 96 and 128 for
    // 32-bit float RGB and RGBA, 16 or 32 for greys.
    const TCase cases[] = {
        {Path("deep.png"), 48, 3, 2, std::vector<TColor32>(6, Color32(255, 128, 0))},
        {Path("rgba16.tif"), 64, 2, 1, rgba16Pixels},
        {Path("rgba16-planar.tif"), 64, 2, 1, rgba16Pixels},
        {Path("rgbf.tif"), 96, 2, 1, rgbFloatPixels},
        {Path("rgbf-planar.tif"), 96, 2, 1, rgbFloatPixels},
        {Path("rgbaf.tif"), 128, 2, 1, rgbaFloatPixels},
        {FixturePath("grey16-le.tif"), 16, 4, 2, greys},
        {FixturePath("grey16-be.tif"), 16, 4, 2, greys},
        {FixturePath("rgb16-le.tif"), 48, 2, 1, {Color32(0xFF, 0x80, 0x00), Color32(0x12, 0x34, 0xFF)}},
        // 32-bit greys: integers by their high byte, rounded; floating point
        // from 0.0 (black) to 1.0 (white), clamped.
        {FixturePath("grey32u.tif"), 32, 4, 2, grey({0, 1, 128, 255, 127, 127, 18, 191})},
        {FixturePath("grey32f.tif"), 32, 4, 2, grey({0, 64, 128, 255, 0, 255, 26, 191})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        // Checks the size and then every pixel in row order, pixel i at (i % Width, i / Width),
        // against the expected list.
        const auto expectPixels = [&](const TBitmap32& loaded) {
            ASSERT_EQ(loaded.Width(), c.Width);
            ASSERT_EQ(loaded.Height(), c.Height);
            for (int i = 0; i < c.Width * c.Height; ++i)
                EXPECT_EQ(loaded.Pixel(i % c.Width, i / c.Width), c.Pixels[size_t(i)]) << "pixel " << i;
        };
        TBitmap32 loaded;
        const TLoaded r = Load(c.File, loaded);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.BitsPerPixel, c.BitsPerPixel);
        EXPECT_EQ(r.Width, c.Width);
        expectPixels(loaded);

        TBitmap32 thumb;
        int width = 0, height = 0, format = 0;
        // The 200 x 150 bounds exceed every case here and small pictures are not enlarged, so the
        // thumbnail must equal the full picture pixel for pixel.
        ASSERT_TRUE(LoadPictureThumbnail(c.File, thumb, 200, 150, FILTER_BOX, width, height, true, format));
        EXPECT_EQ(width, c.Width);
        expectPixels(thumb);

        const QByteArray data = ReadWholeFile(c.File);
        TBitmap32 fromMemory;
        // The same bytes through the memory loader must give the same pixels, so all three
        // routines share the conversion to 8 bits.
        ASSERT_TRUE(LoadPictureFromMemory(data.constData(), uint32_t(data.size()), fromMemory));
        expectPixels(fromMemory);
    }
}

// A 16-bit grey picture that uses only part of its range (a microscope's
// cell picture) looks as it does in viewers: each sample by its high byte,
// rounded, not stretched from the darkest to the brightest sample.
TEST_F(CodecLoadSaveTest, PartialRangeSixteenBitGreysKeepTheirLevels) {
    // All samples lie between 12424 and 21612, so stretching them would turn 12424 into black;
    // instead 12424 gives (12424 + 128) / 257 = 48, which is also its high byte.
    const std::vector<uint16_t> samples = {12424, 12500, 16000, 21612, 13000, 14000, 18000, 20000};
    QImage png(4, 2, QImage::Format_Grayscale16);
    for (int i = 0; i < 8; ++i)
        reinterpret_cast<uint16_t*>(png.scanLine(i / 4))[i % 4] = samples[size_t(i)];
    ASSERT_TRUE(png.save(Path("cells16.png")));
    for (const QString& file : {FixturePath("grey16-partial.tif"), Path("cells16.png")}) {
        SCOPED_TRACE(file.toStdString());
        TBitmap32 loaded, thumb;
        const TLoaded r = Load(file, loaded);
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.BitsPerPixel, 16);
        int width = 0, height = 0, format = 0;
        ASSERT_TRUE(LoadPictureThumbnail(file, thumb, 200, 150, FILTER_BOX, width, height, true, format));
        for (const TBitmap32* bitmap : {&loaded, &thumb})
            for (int i = 0; i < 8; ++i) {
                const int v = samples[size_t(i)];
                const TColor32 pixel = bitmap->Pixel(i % 4, i / 4);
                // (v + 128) / 257 is v / 257 rounded to nearest; for 21612 it gives 84, the same
                // as 21612 >> 8.
                EXPECT_EQ(int(GreenComponent(pixel)), (v + 128) / 257) << "pixel " << i;
                EXPECT_NEAR(int(GreenComponent(pixel)), v >> 8, 1) << "pixel " << i;
                // Grey must stay grey, so all three channels must be equal.
                EXPECT_EQ(RedComponent(pixel), GreenComponent(pixel));
                EXPECT_EQ(BlueComponent(pixel), GreenComponent(pixel));
            }
    }
}

TEST_F(CodecLoadSaveTest, FailedLoadsLeaveTheTargetAlone) {
    // The 8-byte PNG signature followed by two bytes and nothing else, a file that is recognised
    // but cannot be decoded.
    ASSERT_TRUE(WriteWholeFile(Path("broken.png"), Hex("89 50 4E 47 0D 0A 1A 0A 00 00")));
    ASSERT_TRUE(WriteWholeFile(Path("text.txt"), "not a picture"));
    for (const char* name : {"broken.png", "text.txt", "missing.jpg"}) {
        SCOPED_TRACE(name);
        TBitmap32 target(3, 3);
        // A known fill and size, so any write to the target on failure shows.
        target.Clear(0x12345678);
        const TLoaded r = Load(Path(name), target);
        EXPECT_FALSE(r.Ok);
        // BitsPerPixel stays at -7, so a failed load does not write that output.
        EXPECT_EQ(r.BitsPerPixel, -7);
        EXPECT_EQ(target.Width(), 3);
        EXPECT_EQ(target.Pixel(2, 2), 0x12345678u);
    }
    // The format is reported even when decoding fails.
    TBitmap32 target;
    // broken.png is still reported as PNG, while text.txt, with neither a picture signature nor a
    // known extension, gives -1.
    EXPECT_EQ(Load(Path("broken.png"), target).Format, FIF_PNG);
    EXPECT_EQ(Load(Path("text.txt"), target).Format, -1);
}

TEST_F(CodecLoadSaveTest, OnePixelPicture) {
    TBitmap32 dot(1, 1);
    // Alpha 6 with a distinct colour: a one-pixel round trip must keep both exactly.
    dot.SetPixel(0, 0, Color32(9, 8, 7, 6));
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(dot, Path("dot.png"), FIF_PNG, 0, false));
    TBitmap32 loaded;
    ASSERT_TRUE(Load(Path("dot.png"), loaded).Ok);
    EXPECT_EQ(loaded.Pixel(0, 0), Color32(9, 8, 7, 6));
}

TEST_F(CodecLoadSaveTest, ThumbnailSizes) {
    struct TCase {
        int Width, Height;
        bool Fit;
        int ThumbWidth, ThumbHeight;
    };
    // Bounds are 200 x 150: 300 x 50 scales by 200/300 to 33 rows, 1000 x 3000 by 150/3000 to 50
    // columns, 3 x 7 is never enlarged, 300 x 1 keeps at least one row, and without fit the full
    // size is kept.
    const TCase cases[] = {
        {4000, 3000, true, 200, 150}, {300, 50, true, 200, 33}, {1000, 3000, true, 50, 150},
        {3, 7, true, 3, 7},           {300, 1, true, 200, 1},   {200, 100, true, 200, 100},
        {300, 50, false, 300, 50},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << (c.Fit ? " fit" : ""));
        // Each case overwrites the same thumb.jpg at the new size.
        const QString path = WriteJPEG("thumb.jpg", c.Width, c.Height);
        TBitmap32 thumb;
        int width = 0, height = 0, format = 0;
        ASSERT_TRUE(
            LoadPictureThumbnail(path, thumb, 200, 150, FILTER_BSPLINE, width, height, c.Fit, format));
        EXPECT_EQ(thumb.Width(), c.ThumbWidth);
        EXPECT_EQ(thumb.Height(), c.ThumbHeight);
        // The width and height outputs report the original picture's size, not the thumbnail's.
        EXPECT_EQ(width, c.Width);
        EXPECT_EQ(height, c.Height);
        EXPECT_EQ(format, FIF_JPEG);
        EXPECT_TRUE(AllOpaque(thumb));
    }
}

TEST_F(CodecLoadSaveTest, ThumbnailOfAnUnknownFileFails) {
    ASSERT_TRUE(WriteWholeFile(Path("x.bin"), "nothing"));
    TBitmap32 thumb;
    // -7 marks width and height so it shows that a failed thumbnail leaves them untouched while
    // format is set to -1.
    int width = -7, height = -7, format = 0;
    EXPECT_FALSE(
        LoadPictureThumbnail(Path("x.bin"), thumb, 200, 150, FILTER_BSPLINE, width, height, true, format));
    EXPECT_EQ(format, -1);
    EXPECT_EQ(width, -7);
    EXPECT_TRUE(thumb.Empty());
}

// A file the codec did not read all of still loads, and says so: by what
// the codec said while decoding it, or, when the codec says nothing, by
// where the file's own structure ends. Whole files say nothing. Loads on
// several threads at once each hear only their own decoder.
TEST_F(CodecLoadSaveTest, APictureCutShortLoadsAndSaysSo) {
    TBitmap32 picture;
    FillTestPicture(picture, 96, 64, false);
    // Writes the bytes under name in the temporary directory and returns the full path for use in
    // the cases below.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        EXPECT_TRUE(WriteWholeFile(Path(name), bytes));
        return Path(name);
    };
    const auto encoded = [&](int format) {
        QByteArray bytes;
        // The fourth argument forces 24 bits, as in SaveBitmapHandleWithFreeImage, so no alpha
        // enters the encoded file.
        EXPECT_TRUE(EncodeBitmapWithFreeImage(picture, format, 0, true, bytes)) << format;
        return bytes;
    };
    const QByteArray jpeg = encoded(FIF_JPEG);
    const QByteArray stripsLast = StripsLastTIFF(96, 64, 8, true);
    // Only its end marker is missing.
    const QString cutJPEG = write("cut.jpg", jpeg.left(jpeg.size() - 2));
    // Keeps 95 percent of the TIFF; the expected texts below show this truncation lands in the
    // picture data.
    const QString cutTIFF = write("cut.tif", stripsLast.left(stripsLast.size() * 95 / 100));
    const QString wholeJPEG = write("whole.jpg", jpeg);
    // Returns "not loaded" when the load fails, and otherwise the cut-short text; "untouched"
    // would survive if the loader never wrote it, so an empty result shows it was cleared.
    const auto said = [](const QString& file) {
        TBitmap32 target;
        int format = 0, width = 0, height = 0, bits = 0;
        QString cutShort = QStringLiteral("untouched");
        if (!LoadPictureToBitmap32(file, target, format, width, height, bits, 0, nullptr, &cutShort))
            return QStringLiteral("not loaded");
        return cutShort;
    };
    // An empty expected text means a whole file: it must load and say nothing.
    const std::pair<QString, QString> cases[] = {
        {wholeJPEG, {}},
        {write("whole.png", encoded(FIF_PNG)), {}},
        {write("whole.tif", encoded(FIF_TIFF)), {}},
        {write("strips-last.tif", stripsLast), {}},
        {write("whole.jp2", encoded(FIF_JP2)), {}},
        {write("whole.j2k", encoded(FIF_J2K)), {}},
        {cutJPEG, QStringLiteral("is cut short or damaged (the codec says \"Premature end of JPEG file\")")},
        {cutTIFF, QStringLiteral("is cut short or damaged (the codec says \"Warning: parsing error. Image "
                                 "may be incomplete or contain invalid data !\")")},
    };
    for (const auto& [file, reason] : cases)
        EXPECT_EQ(said(file).toStdString(), reason.toStdString()) << file.toStdString();
    // With the codec silent, the TIFF's strips still tell, and whole files
    // still say nothing.
    FreeImageEntryPoints().SetOutputMessage(nullptr);
    for (const auto& [file, reason] : cases)
        if (reason.isEmpty()) {
            // Whole files must still give an empty text, so the structural check raises no false
            // cut on any of them.
            EXPECT_EQ(said(file).toStdString(), "") << file.toStdString();
        }
    EXPECT_EQ(said(cutTIFF).toStdString(),
              "is cut short (its picture data reaches past the end of the file)");
    // Restores the callback so later tests hear the codec again; only EXPECT checks run before it,
    // so this line is always reached.
    FreeImageEntryPoints().SetOutputMessage(CatchCodecMessage);

    // Four threads each run eight loads, alternating cut and whole JPEG; a message leaking between
    // threads would show as text on a whole file or an empty text on a cut one.
    std::vector<std::thread> threads;
    std::vector<QStringList> heard(4);
    for (size_t i = 0; i < heard.size(); ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 8; ++round)
                heard[i] << said((round + int(i)) % 2 ? cutJPEG : wholeJPEG);
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < heard.size(); ++i)
        for (int round = 0; round < 8; ++round)
            EXPECT_EQ(heard[i][round].isEmpty(), (round + int(i)) % 2 == 0) << i << " " << round;
}

// Every format the program reads, whole, cut short and with a few bytes
// changed, through the loader: a whole file loads and says nothing; a cut
// one loads and says why it is not whole, or does not load (a file whose
// reader the codec brings down among them); a changed one loads or fails,
// as picture and as thumbnail, and nothing ends the program.
TEST_F(CodecLoadSaveTest, EveryFormatCutOrChangedLoadsOrFailsAndACutIsSaid) {
    TBitmap32 picture;
    FillTestPicture(picture, 96, 64, false);
    // GIF goes through the palette encoder; every other format goes through the full encoder with
    // 24 bits forced.
    const auto encoded = [&](int format, int flags) {
        QByteArray bytes;
        EXPECT_TRUE(format == FIF_GIF ? EncodeBitmapQuantized(picture, format, flags, bytes)
                                      : EncodeBitmapWithFreeImage(picture, format, flags, true, bytes))
            << format;
        return bytes;
    };
    struct TCase {
        const char* Name;
        QByteArray Whole;
    };
    const TCase cases[] = {
        {"photo.bmp", encoded(FIF_BMP, 0)},
        {"photo.tga", encoded(FIF_TARGA, 0)},
        {"runs.tga", encoded(FIF_TARGA, TARGA_SAVE_RLE)},
        {"photo.ppm", encoded(FIF_PPMRAW, 0)},
        {"grey.pgm", HandMadePNM('5', 96, 64)},
        {"bits.pbm", HandMadePNM('4', 97, 64)},
        {"text.ppm", HandMadePNM('3', 96, 64)},
        {"photo.pcx", HandMadePCX(96, 64)},
        {"photo.sgi", HandMadeSGI(96, 64, false)},
        {"runs.sgi", HandMadeSGI(96, 64, true)},
        {"photo.psd", HandMadePSD(96, 64, false)},
        {"runs.psd", HandMadePSD(96, 64, true)},
        {"photo.gif", encoded(FIF_GIF, 0)},
        {"photo.xpm", encoded(FIF_XPM, 0)},
        {"photo.jpg", encoded(FIF_JPEG, 90)},
        {"photo.png", encoded(FIF_PNG, 0)},
        {"photo.tif", encoded(FIF_TIFF, 0)},
        {"photo.j2k", encoded(FIF_J2K, 0)},
        {"photo.jp2", encoded(FIF_JP2, 0)},
        {"photo.webp", encoded(FIF_WEBP, 0)},
    };
    // Sets failure and cutShort to "untouched" so that it shows whether the routine wrote them;
    // the thumbnail routine takes no cutShort, so that text keeps its marker there.
    const auto load = [&](const QString& file, bool thumbnail, QString& failure, QString& cutShort) {
        TBitmap32 target;
        int format = -1, width = 0, height = 0, bits = 0;
        failure = QStringLiteral("untouched");
        cutShort = QStringLiteral("untouched");
        const bool loaded = thumbnail ? LoadPictureThumbnail(file, target, 32, 32, FILTER_BSPLINE, width,
                                                             height, true, format, &failure)
                                      : LoadPictureToBitmap32(file, target, format, width, height, bits, 0,
                                                              &failure, &cutShort);
        if (loaded) {
            // A successful load must give pixels and the original size; a failed one must give a
            // reason and leave the fresh target empty.
            EXPECT_FALSE(target.Empty()) << file.toStdString();
            EXPECT_EQ(width, file.contains(QLatin1String("bits")) ? 97 : 96) << file.toStdString();
            EXPECT_EQ(height, 64) << file.toStdString();
        } else {
            EXPECT_FALSE(failure.isEmpty()) << file.toStdString();
            EXPECT_TRUE(target.Empty()) << file.toStdString();
        }
        return loaded;
    };
    // The guard compares the decoder findings count on every exit from the test, including an
    // early return from a failed ASSERT.
    const int findingsBefore = PictureDecoderFindings();
    const auto findingsAfter = qScopeGuard([&] {
        // A memory error in a decoder is a finding of the sanitizer builds.
        EXPECT_EQ(PictureDecoderFindings(), findingsBefore);
    });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Over 100 bytes keeps every offset chosen below, and the byte after it, inside the file.
        ASSERT_GT(c.Whole.size(), 100);
        QString failure, cutShort;
        ASSERT_TRUE(WriteWholeFile(Path(c.Name), c.Whole));
        EXPECT_TRUE(load(Path(c.Name), false, failure, cutShort)) << failure.toStdString();
        EXPECT_EQ(cutShort.toStdString(), "");
        for (const int percent : {50, 95}) {
            const QString cut = Path("cut") + QString::number(percent) + QLatin1String(c.Name);
            ASSERT_TRUE(WriteWholeFile(cut, c.Whole.left(c.Whole.size() * percent / 100)));
            // A cut file that loads must say it is cut short; one that does not load must give
            // either the plain decoding failure or a cut-short reason.
            if (load(cut, false, failure, cutShort))
                EXPECT_TRUE(cutShort.startsWith(QLatin1String("is cut short"))) << percent << "%";
            else
                EXPECT_TRUE(failure == QLatin1String(PictureNotDecodable) ||
                            failure.startsWith(QLatin1String("is cut short")))
                    << percent << "%: " << failure.toStdString();
        }
        // Bytes changed in the header and in the picture data.
        for (const double where : {0.02, 0.05, 0.2, 0.6}) {
            for (const char to : {'\x00', '\xFF'}) {
                QByteArray changed = c.Whole;
                // Never changes the first four bytes; for a 10,000-byte file, where 0.2 changes
                // bytes 2000 and 2001.
                const qsizetype at = std::max<qsizetype>(4, qsizetype(double(changed.size()) * where));
                changed[at] = to;
                // The next byte is inverted so that the change always alters it, whatever it held.
                changed[at + 1] = char(~changed[at + 1]);
                const QString file = Path("changed") + QLatin1String(c.Name);
                ASSERT_TRUE(WriteWholeFile(file, changed));
                // The results are not checked beyond the load lambda's own expectations: either
                // outcome is accepted as long as the process carries on.
                load(file, false, failure, cutShort);
                load(file, true, failure, cutShort);
            }
        }
    }
}

// A JPEG 2000 codestream followed by padding after its end marker is whole;
// one cut before its end marker is not, whatever follows.
TEST_F(CodecLoadSaveTest, AJPEG2000CodestreamEndsAtItsEndMarker) {
    TBitmap32 picture;
    FillTestPicture(picture, 64, 48, false);
    // Returns the failure text when the load fails and the cut-short text when it succeeds, so
    // either kind of report can be compared.
    const auto said = [&](const char* name, const QByteArray& bytes) {
        EXPECT_TRUE(WriteWholeFile(Path(name), bytes));
        TBitmap32 target;
        int format = 0, width = 0, height = 0, bits = 0;
        QString failure, cutShort;
        if (!LoadPictureToBitmap32(Path(name), target, format, width, height, bits, 0, &failure, &cutShort))
            return failure.toStdString();
        return cutShort.toStdString();
    };
    for (const int format : {FIF_J2K, FIF_JP2}) {
        SCOPED_TRACE(format);
        QByteArray whole;
        ASSERT_TRUE(EncodeBitmapWithFreeImage(picture, format, 0, true, whole));
        EXPECT_EQ(said("whole", whole), "");
        // 300 zero bytes after the end marker must still count as a whole file.
        EXPECT_EQ(said("padded", whole + QByteArray(300, '\0')), "");
        if (format == FIF_J2K) {
            EXPECT_EQ(said("padded-ff", whole + QByteArray(300, '\xFF')), "");
        }
        // The end marker gone, padding in its place.
        EXPECT_EQ(said("cut-padded", whole.left(whole.size() - 40) + QByteArray(40, '\0')).substr(0, 12),
                  "is cut short");
    }
}

// A decoder that cannot be started, that is brought down or that answers
// nonsense only fails the picture it was to decode, with the reason, as
// picture and as thumbnail; the target keeps what it held, and formats
// decoded in the program still load.
TEST_F(CodecLoadSaveTest, APictureWhoseDecoderFailsIsSkippedWithTheReason) {
    // The BMP goes to the configured decoder program, while the JPEG, decoded in the program
    // itself, must keep loading whatever decoder is set.
    const QString bmp = Path("photo.bmp");
    const QString jpeg = WriteJPEG("photo.jpg", 40, 30);
    {
        TBitmap32 picture;
        FillTestPicture(picture, 40, 30, false);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, bmp, FIF_BMP, 0, true));
    }
    // Writes a shell script and makes it executable by its owner only, so it can be started as a
    // decoder.
    const auto script = [&](const char* name, const char* body) {
        const QString path = Path(name);
        EXPECT_TRUE(WriteWholeFile(path, QByteArray("#!/bin/sh\n") + body + "\n"));
        EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return path;
    };
    // Four ways a decoder can fail: it cannot be started, it is killed by a signal (the script
    // sends SIGSEGV to itself), it prints something that is not an answer, or it exits silently.
    const std::pair<QString, QString> cases[] = {
        {Path("missing"),
         QStringLiteral("cannot be decoded (its decoder \"%1\" cannot be started: No such file "
                        "or directory)")
             .arg(Path("missing"))},
        {script("crashes", "kill -SEGV $$"),
         QStringLiteral("cannot be decoded (its decoder ended: Segmentation fault)")},
        {script("talks", "echo nonsense"),
         QStringLiteral("cannot be decoded (its decoder ended without an answer)")},
        {script("silent", "exit 0"),
         QStringLiteral("cannot be decoded (its decoder ended without an answer)")},
    };
    // Resets the decoder program to an empty string when the test ends, even after an early
    // return, so other tests are not affected.
    const auto restore = qScopeGuard([] { SetPictureDecoderProgram(QString()); });
    for (const auto& [program, reason] : cases) {
        SCOPED_TRACE(program.toStdString());
        SetPictureDecoderProgram(program);
        TBitmap32 target;
        // A 3 x 2 target that a failed load must leave at its size.
        target.SetSize(3, 2);
        int format = -1, width = -7, height = -7, bits = -7;
        QString failure;
        EXPECT_FALSE(LoadPictureToBitmap32(bmp, target, format, width, height, bits, 0, &failure));
        EXPECT_EQ(failure.toStdString(), reason.toStdString());
        // The format is still reported from the file, so failures can be told apart by format.
        EXPECT_EQ(format, FIF_BMP);
        EXPECT_EQ(target.Width(), 3);
        // -7 is left in width, so the original size is not reported when the decoder fails.
        EXPECT_EQ(width, -7);
        failure.clear();
        EXPECT_FALSE(
            LoadPictureThumbnail(bmp, target, 16, 16, FILTER_BSPLINE, width, height, true, format, &failure));
        EXPECT_EQ(failure.toStdString(), reason.toStdString());
        // A JPEG load right after the failure succeeds and replaces the target with its 40-pixel
        // width.
        EXPECT_TRUE(LoadPictureToBitmap32(jpeg, target, format, width, height, bits));
        EXPECT_EQ(target.Width(), 40);
    }
}

// Once the program ends, a load waiting for its decoder ends at once, and
// no decoder starts any more.
TEST_F(CodecLoadSaveTest, EndingTheProgramEndsTheWaitForADecoder) {
    const QString bmp = Path("photo.bmp");
    {
        TBitmap32 picture;
        FillTestPicture(picture, 40, 30, false);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, bmp, FIF_BMP, 0, true));
    }
    const QString sleeper = Path("sleeper");
    // A decoder that never answers, so the load can only end when the decoders are ended.
    ASSERT_TRUE(WriteWholeFile(sleeper, "#!/bin/sh\nexec sleep 600\n"));
    ASSERT_TRUE(QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The end is for good: it is tried in a process of its own.
    const auto endDuringALoad = [&] {
        SetPictureDecoderProgram(sleeper);
        std::atomic<bool> done{false};
        QString failure;
        // The load runs on its own thread so that the main thread can end the decoders while it
        // waits.
        std::thread load([&] {
            TBitmap32 target;
            int format = -1, width = 0, height = 0, bits = 0;
            LoadPictureToBitmap32(bmp, target, format, width, height, bits, 0, &failure);
            done = true;
        });
        // Ending is repeated until the load returns, which covers the race where the first end
        // comes before the decoder has started.
        while (!done) {
            EndPictureDecoders();
            std::this_thread::yield();
        }
        load.join();
        TBitmap32 target;
        int format = -1, width = 0, height = 0, bits = 0;
        QString later;
        // A load after the end must fail at once with the ending reason, without starting a
        // decoder.
        LoadPictureToBitmap32(bmp, target, format, width, height, bits, 0, &later);
        // Both reasons are printed because only the exit code leaves the child process.
        std::fprintf(stderr, "%s | %s\n", qPrintable(failure), qPrintable(later));
        const QString ending = QStringLiteral("cannot be decoded (the program is ending)");
        // The waiting load may fail either because its decoder was killed or because the end came
        // before it started; the later load must give the ending reason.
        return (failure == QLatin1String("cannot be decoded (its decoder ended: Killed)") ||
                failure == ending) &&
               later == ending;
    };
    // A fresh process of this program, not a copy of this one and its threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::_Exit skips destructors and exit handlers, so the child's exit code is 0 exactly when
    // endDuringALoad held.
    EXPECT_EXIT(std::_Exit(endDuringALoad() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST_F(CodecLoadSaveTest, ThumbnailsOnSeveralThreadsAgree) {
    // The picture list's workers make thumbnails at the same time.
    const QString path = WriteJPEG("shared.jpg", 640, 480);
    TBitmap32 reference;
    int width = 0, height = 0, format = 0;
    // A single-threaded reference that every concurrent result must match byte for byte.
    ASSERT_TRUE(LoadPictureThumbnail(path, reference, 96, 96, FILTER_BSPLINE, width, height, true, format));
    // Each thread writes only its own bitmap, held by pointer so its address stays fixed while the
    // vector is built.
    std::vector<std::unique_ptr<TBitmap32>> results;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        results.push_back(std::make_unique<TBitmap32>());
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                int w = 0, h = 0, f = 0;
                // A failed thumbnail ends that thread early and leaves its bitmap empty, which the
                // size checks below then catch.
                if (!LoadPictureThumbnail(path, *results[size_t(i)], 96, 96, FILTER_BSPLINE, w, h, true, f))
                    return;
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const auto& result : results) {
        ASSERT_EQ(result->Width(), reference.Width());
        ASSERT_EQ(result->Height(), reference.Height());
        EXPECT_EQ(0, std::memcmp(result->Bits(), reference.Bits(),
                                 size_t(reference.Width()) * reference.Height() * 4));
    }
}

TEST_F(CodecLoadSaveTest, JPEGSizeProbe) {
    struct TCase {
        int Width, Height;
    };
    // The small one is decoded at full size and records nothing.
    for (const TCase& c : {TCase{6000, 4000}, TCase{40, 30}}) {
        SCOPED_TRACE(c.Width);
        const QString path = WriteJPEG("probe.jpg", c.Width, c.Height);
        int width = 0, height = 0;
        // The probe must report each picture's full size from its header.
        ASSERT_TRUE(GetJPEGOriginalSize(path, width, height));
        EXPECT_EQ(width, c.Width);
        EXPECT_EQ(height, c.Height);
    }
    ASSERT_TRUE(WriteWholeFile(Path("fake.jpg"), "no jpeg"));
    int width = -7, height = -7;
    // A file that is not a JPEG fails the probe and leaves both outputs at -7.
    EXPECT_FALSE(GetJPEGOriginalSize(Path("fake.jpg"), width, height));
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -7);
}

TEST_F(CodecLoadSaveTest, SizeHintDecodesReducedButReportsTheFullSize) {
    const QString path = WriteJPEG("big.jpg", 3200, 2400);
    TBitmap32 loaded;
    // A size hint of 400 lets the decoder reduce the picture while decoding: the reported size
    // stays 3200 x 2400, while the bitmap is narrower than that but at least 400 wide.
    const TLoaded r = Load(path, loaded, 400);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Width, 3200);
    EXPECT_EQ(r.Height, 2400);
    EXPECT_LT(loaded.Width(), 3200);
    EXPECT_GE(loaded.Width(), 400);
}

TEST_F(CodecLoadSaveTest, LoadFromMemory) {
    TBitmap32 picture;
    FillTestPicture(picture, 16, 8, true);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, Path("m.png"), FIF_PNG, 0, false));
    const QByteArray png = ReadWholeFile(Path("m.png"));
    TBitmap32 loaded;
    ASSERT_TRUE(LoadPictureFromMemory(png.constData(), uint32_t(png.size()), loaded));
    EXPECT_EQ(0, std::memcmp(loaded.Bits(), picture.Bits(), 16 * 8 * 4));

    TBitmap32 target(2, 2);
    target.Clear(0x12345678);
    const QByteArray junk("definitely not a picture");
    EXPECT_FALSE(LoadPictureFromMemory(junk.constData(), uint32_t(junk.size()), target));
    // Only the first 20 bytes of a valid PNG, so the signature matches but the data ends early.
    EXPECT_FALSE(LoadPictureFromMemory(png.constData(), 20, target)); // cut short
    // A null buffer with zero length must simply fail.
    EXPECT_FALSE(LoadPictureFromMemory(nullptr, 0, target));
    // None of the three failed loads changes the target's size or pixels.
    EXPECT_EQ(target.Width(), 2);
    EXPECT_EQ(target.Pixel(1, 1), 0x12345678u);
}

TEST_F(CodecLoadSaveTest, GammaInPlace) {
    TBitmap32 picture(3, 1);
    picture.SetPixel(0, 0, Color32(64, 64, 64, 10));
    picture.SetPixel(1, 0, Color32(128, 128, 128, 128));
    picture.SetPixel(2, 0, Color32(255, 255, 255, 255));
    struct TCase {
        double Gamma;
        int Direction; // sign of the change of the middle grey
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Gamma 2 must brighten the middle grey and 0.5 darken it; 1, zero, negative, NaN and infinity
    // must leave it unchanged.
    for (const TCase& c : {TCase{2.0, 1}, TCase{0.5, -1}, TCase{1.0, 0}, TCase{0.0, 0}, TCase{-1.0, 0},
                           TCase{nan, 0}, TCase{inf, 0}}) {
        SCOPED_TRACE(c.Gamma);
        TBitmap32 bitmap;
        bitmap.Assign(picture);
        // Source and target are the same bitmap, so the adjustment works in place.
        AdjustGammaWithFreeImage(bitmap, bitmap, c.Gamma);
        // The sign of the change, compared with Direction: -1, 0 or +1.
        const int change = int(RedComponent(bitmap.Pixel(1, 0))) - 128;
        EXPECT_EQ((change > 0) - (change < 0), c.Direction);
        // Red equal to blue after the change keeps grey grey, so all colour channels get the same
        // curve.
        EXPECT_EQ(RedComponent(bitmap.Pixel(1, 0)), BlueComponent(bitmap.Pixel(1, 0)));
        // White stays white and the alphas of 10 and 128 below stay unchanged, so gamma touches
        // colour only.
        EXPECT_EQ(bitmap.Pixel(2, 0), 0xFFFFFFFFu);
        EXPECT_EQ(AlphaComponent(bitmap.Pixel(0, 0)), 10u);
        EXPECT_EQ(AlphaComponent(bitmap.Pixel(1, 0)), 128u);
    }
    // A target of another size is left alone.
    TBitmap32 other(2, 2);
    other.Clear(0x12345678);
    // The source is 3 x 1 and the target 2 x 2, so the call must leave the target alone.
    AdjustGammaWithFreeImage(picture, other, 2.0);
    EXPECT_EQ(other.Pixel(1, 1), 0x12345678u);
}

TEST_F(CodecLoadSaveTest, FailedSaveKeepsThePreviousFile) {
    TBitmap32 picture;
    FillTestPicture(picture, 8, 8, false);
    ASSERT_TRUE(WriteWholeFile(Path("keep.png"), "previous"));
    // FIF_UNKNOWN cannot be saved; the old file must keep its content and no temporary file may be
    // left, hence a count of one.
    EXPECT_FALSE(SaveBitmapHandleWithFreeImage(picture, Path("keep.png"), FIF_UNKNOWN, 0, false));
    EXPECT_EQ(ReadWholeFile(Path("keep.png")), QByteArray("previous"));
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    EXPECT_FALSE(SaveBitmapHandleWithFreeImage(picture, Path("no/such/folder/a.png"), FIF_PNG, 0, false));
    // An empty bitmap is refused without creating any file.
    EXPECT_FALSE(SaveBitmapHandleWithFreeImage(TBitmap32(), Path("empty.png"), FIF_PNG, 0, false));
    EXPECT_FALSE(QFile::exists(Path("empty.png")));
}

// What each format and the colour reduction take, at and past each limit
// (sizes only: nothing of that size is made).
TEST(CodecSizeLimits, EachFormatAtAndPastItsLimits) {
    struct TCase {
        int Format;
        int Width, Height, BitsPerPixel;
        const char* Refusal; // the start of the reason; null when the picture is taken
    };
    // For GIF, 26754 x 26755 = 715,803,270 pixels is within the colour reduction's limit, while
    // 26755 x 26755 = 715,830,025 is over it, and so is 65535 x 65535.
    const TCase cases[] = {
        {FIF_GIF, 65535, 65535, 8, "too large to reduce to 256 colours (at most 715,827,882 pixels"},
        {FIF_GIF, 65535, 16, 8, nullptr},
        {FIF_GIF, 65536, 16, 8, "too large for GIF (at most 65,535 pixels a side; this one has 65536 x 16)"},
        {FIF_GIF, 16, 65536, 8, "too large for GIF (at most 65,535 pixels a side"},
        {FIF_GIF, 26754, 26755, 8, nullptr},
        {FIF_GIF, 26755, 26755, 8, "too large to reduce to 256 colours (at most 715,827,882 pixels"},
        {FIF_PNG, 65535, 16, 8, nullptr},
        {FIF_PNG, 70000, 16, 8,
         "too large to reduce to 256 colours (at most 65,535 pixels a side; this one has "
         "70000 x 16)"},
        {FIF_PNG, 16, 65536, 8, "too large to reduce to 256 colours (at most 65,535 pixels a side"},
        {FIF_PNG, 70000, 16, 32, nullptr},
        {FIF_PNG, 1000000, 1, 32, nullptr},
        {FIF_PNG, 1000001, 1, 32, "too large for PNG (at most 1,000,000 pixels a side"},
        {FIF_PNG, 1, 1000001, 24, "too large for PNG (at most 1,000,000 pixels a side"},
        {FIF_JPEG, 65500, 65500, 24, nullptr},
        {FIF_JPEG, 65501, 16, 24, "too large for JPEG (at most 65,500 pixels a side"},
        {FIF_JPEG, 16, 65501, 24, "too large for JPEG (at most 65,500 pixels a side"},
        // A BMP file's size is a 32-bit number: 54 bytes of headers and rows padded to 4 bytes.
        {FIF_BMP, 32768, 32767, 32, nullptr},
        {FIF_BMP, 32768, 32768, 32, "too large for BMP (a BMP file holds at most 4 GB"},
        {FIF_BMP, 1073741810, 1, 32, nullptr},
        {FIF_BMP, 1073741811, 1, 32, "too large for BMP"},
        {FIF_BMP, 37837, 37837, 24, nullptr},
        {FIF_BMP, 37837, 37838, 24, "too large for BMP"},
        {FIF_TIFF, 70000, 70000, 32, nullptr},
        {FIF_J2K, 70000, 70000, 32, nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Format << ": " << c.Width << " x " << c.Height << " at " << c.BitsPerPixel);
        // An empty string means the picture is accepted; otherwise only the start of the reason is
        // compared, so the counts that follow may vary.
        const QString refusal = CodecSizeRefusal(c.Format, c.Width, c.Height, c.BitsPerPixel);
        if (c.Refusal)
            EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(c.Refusal))) << refusal.toStdString();
        else
            EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    }
}

// Past its limits a picture is refused with its reason before the codec sees
// it (whose colour reduction runs off the end of a row wider than 65,535
// pixels and never ends on a taller one); at them it is written whole.
TEST_F(CodecLoadSaveTest, PicturesPastTheLimitsAreRefusedBeforeTheCodec) {
    struct TCase {
        const char* Name;
        int Format;
        bool Quantized;
        int Width, Height;
        bool Refused;
    };
    const TCase cases[] = {
        {"wide.gif", FIF_GIF, false, 70000, 16, true},    {"tall.gif", FIF_GIF, false, 16, 70000, true},
        {"edge.gif", FIF_GIF, false, 65535, 2, false},    {"wide.png", FIF_PNG, true, 66000, 16, true},
        {"tall.png", FIF_PNG, true, 1, 65536, true},      {"edge.png", FIF_PNG, true, 2, 65535, false},
        {"wide24.png", FIF_PNG, false, 70000, 16, false}, {"wide.jpg", FIF_JPEG, false, 65501, 1, true},
        {"edge.jpg", FIF_JPEG, false, 65500, 1, false},   {"wide.tiff", FIF_TIFF, false, 70000, 16, false},
        {"long.png", FIF_PNG, false, 1000001, 1, true},   {"long.bmp", FIF_BMP, false, 1000001, 1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap32 picture;
        FillTestPicture(picture, c.Width, c.Height, false);
        QByteArray encoded;
        QString refusal;
        // The palette path and the full encoder have separate limits, as wide.png (palette) is
        // refused while wide24.png (full) is accepted at similar widths.
        const bool ok = c.Quantized
                            ? EncodeBitmapQuantized(picture, c.Format, 0, encoded, &refusal)
                            : EncodeBitmapWithFreeImage(picture, c.Format, 0, false, encoded, &refusal);
        EXPECT_EQ(ok, !c.Refused);
        // The refusal text starts with "too large " exactly when the picture is refused, and stays
        // empty otherwise.
        EXPECT_EQ(refusal.startsWith(QStringLiteral("too large ")), c.Refused) << refusal.toStdString();
        if (c.Refused) {
            EXPECT_TRUE(encoded.isEmpty());
            // The file routines refuse it as well, and write nothing.
            EXPECT_FALSE(c.Quantized
                             ? SaveBitmapHandleQuantized(picture, Path(c.Name), c.Format, 0)
                             : SaveBitmapHandleWithFreeImage(picture, Path(c.Name), c.Format, 0, false));
            // Refused pictures are never written, not even as an empty or partial file.
            EXPECT_FALSE(QFile::exists(Path(c.Name)));
            continue;
        }
        TBitmap32 loaded;
        // Accepted pictures must decode back at their exact size, showing they were written whole.
        EXPECT_TRUE(LoadPictureFromMemory(encoded.constData(), uint32_t(encoded.size()), loaded));
        EXPECT_EQ(loaded.Width(), c.Width);
        EXPECT_EQ(loaded.Height(), c.Height);
    }
}

// A file the codec cannot load is told apart, as said after its name: one
// that is no regular file, or cannot be opened or read, gives why (with the
// system's reason), one the codec cannot read for its size says so, one
// that can be read but not decoded says that. The read check gives the same
// for what cannot be read, and nothing for the others. A file without read
// permission cannot be read by all but the superuser.
TEST_F(CodecLoadSaveTest, WhyAPictureFileGivesNoPicture) {
    // Starts like a PNG signature and then holds junk, so it is recognised as PNG but cannot be
    // decoded.
    ASSERT_TRUE(WriteWholeFile(Path("damaged.png"), "\x89PNG rubbish"));
    ASSERT_TRUE(WriteWholeFile(Path("locked.png"), "\x89PNG rubbish"));
    // Empty permissions block reading for everyone except the superuser, which the expectations
    // below allow for.
    ASSERT_TRUE(QFile::setPermissions(Path("locked.png"), {}));
    // BlackPNG files whose header gives a side of 1,000,001 pixels, one past PNG's read limit.
    ASSERT_TRUE(WriteWholeFile(Path("wide.png"), BlackPNG(1000001, 16)));
    ASSERT_TRUE(WriteWholeFile(Path("tall.png"), BlackPNG(16, 1000001)));
    const char* tooLarge =
        "is larger than the codec can read (at most 1,000,000 pixels a side for PNG; this one has ";
    struct TCase {
        std::string Name;
        std::string Failure;
        std::string ReadError;
    };
    std::vector<TCase> cases = {
        {"damaged.png", "cannot be decoded", ""},
        {"missing.png", "cannot be read (No such file or directory)",
         "cannot be read (No such file or directory)"},
        {"locked.png", geteuid() == 0 ? "cannot be decoded" : "cannot be read (Permission denied)",
         geteuid() == 0 ? "" : "cannot be read (Permission denied)"},
        {"wide.png", tooLarge + std::string("1000001 x 16)"), ""},
        {"tall.png", tooLarge + std::string("16 x 1000001)"), ""},
    };
    // What a shell can leave in a picture's place never reaches the codec,
    // and is never opened: a named pipe would hold the codec for good.
    QStringList pipes;
    // Each irregular entry kind is expected to fail as "is not a regular file" from both the
    // loader and the read check.
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        const std::string name = kind.Name + std::string(".png");
        ASSERT_TRUE(MakeIrregularEntry(kind.Kind, Path(name.c_str()))) << kind.Name;
        pipes.append(NamedPipesOf(kind.Kind, Path(name.c_str())));
        cases.push_back({name, "is not a regular file", "is not a regular file"});
    }
    // Created after every entry exists, so the watchdog covers the whole loop that follows.
    const TPipeWatchdog watchdog(pipes);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = Path(c.Name.c_str());
        TBitmap32 target;
        int format = -7, width = -7, height = -7, bits = -7;
        QString failure;
        EXPECT_FALSE(LoadPictureToBitmap32(path, target, format, width, height, bits, 0, &failure));
        EXPECT_EQ(failure.toStdString(), c.Failure);
        // The format comes from the .png extension even when the file cannot be opened.
        EXPECT_EQ(format, FIF_PNG); // known by its name
        failure.clear();
        EXPECT_FALSE(
            LoadPictureThumbnail(path, target, 16, 16, FILTER_BOX, width, height, true, format, &failure));
        EXPECT_EQ(failure.toStdString(), c.Failure);
        EXPECT_TRUE(target.Empty());
        // The read check reports only what cannot be read: damaged and too-large files give an
        // empty string.
        EXPECT_EQ(PictureFileReadError(path).toStdString(), c.ReadError);
        // The JPEG size probe must fail on every one of these entries too.
        EXPECT_FALSE(GetJPEGOriginalSize(path, width, height));
    }
    EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
    // At the limit a PNG is read whole.
    ASSERT_TRUE(WriteWholeFile(Path("edge.png"), BlackPNG(1000000, 2)));
    TBitmap32 edge;
    const TLoaded r = Load(Path("edge.png"), edge);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(edge.Width(), 1000000);
    // The last column of the second row loads as opaque black, so a PNG at the limit is read
    // whole.
    EXPECT_EQ(edge.Pixel(999999, 1), 0xFF000000u);
}

// Not a fixture: it releases the library itself and binds the short fake, which must fail to load,
// so every routine runs with no codec.
TEST(CodecWithoutLibraryTest, RoutinesDoNothing) {
    ReleaseFreeImageCompletely();
    SetFreeImageLibraryName(FAKE_FREEIMAGE_SHORT);
    ASSERT_FALSE(LoadFreeImageLibrary());
    QTemporaryDir dir;
    TBitmap32 picture;
    FillTestPicture(picture, 8, 8, false);
    const QString path = dir.filePath("a.png");
    EXPECT_FALSE(SaveBitmapHandleWithFreeImage(picture, path, FIF_PNG, 0, false));
    EXPECT_FALSE(SaveBitmapHandleQuantized(picture, path, FIF_PNG, 0));
    EXPECT_FALSE(QFile::exists(path));

    TBitmap32 target(2, 2);
    target.Clear(0x12345678);
    int format = -7, width = -7, height = -7, bits = -7;
    EXPECT_FALSE(LoadPictureToBitmap32(path, target, format, width, height, bits, 0));
    EXPECT_FALSE(LoadPictureThumbnail(path, target, 10, 10, FILTER_BOX, width, height, true, format));
    EXPECT_FALSE(GetJPEGOriginalSize(path, width, height));
    const QByteArray data("x");
    EXPECT_FALSE(LoadPictureFromMemory(data.constData(), 1, target));
    // Format, width and bits stay at -7, so no routine writes its outputs when the codec is
    // absent.
    EXPECT_EQ(format, -7);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(bits, -7);
    // Gamma without the codec leaves the target's pixels as they were.
    AdjustGammaWithFreeImage(target, target, 2.0);
    EXPECT_EQ(target.Pixel(1, 1), 0x12345678u);

    // Releases the library and restores the default name so that later tests bind the real codec
    // again.
    ReleaseFreeImageCompletely();
    SetFreeImageLibraryName("libfreeimage.so.3");
}
