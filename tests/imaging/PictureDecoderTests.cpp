// The decoder processes: confined, reused, bounded in time and memory,
// ended at once on a stop, replaced when their answer is bad; the header
// read apart; the BMPs the codec refuses read by Qt's reader.

#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "imaging/CodecDecode.h"
#include "imaging/CodecFile.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/PictureDecoder.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace {

class PictureDecoderTest : public TCodecTest {
protected:
    void TearDown() override {
        SetPictureDecoderLibrary(QByteArray());
        SetPictureDecoderConfinement(true);
        SetPictureDecoderSeconds(0);
        TCodecTest::TearDown();
    }
    QString Path(const char* name) const { return FDir.filePath(QString::fromUtf8(name)); }
    QString WriteBMP(const char* name, int width, int height) {
        return WriteTestPicture(Path(name), FIF_BMP, 0, width, height);
    }
    // Decodes a file apart as format; the failure, empty when it decoded.
    static QString DecodeApartAs(const QString& path, int format, int width = 0, int height = 0) {
        TCodecFile file(path);
        TDecodeRequest request;
        request.Width = width;
        request.Height = height;
        TBitmap32 target;
        TDecodeResult result;
        if (DecodeApart(file, format, request, target, result)) return QString();
        return result.Failure;
    }
    QTemporaryDir FDir;
};

QString StatusLine(pid_t pid, const char* key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return QString();
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key)) return QString::fromLatin1(line.simplified());
    return QString();
}

const char* const Ended =
    "cannot be decoded (its decoder was ended: it asked the system for what a decoder may not do)";

} // namespace

// A decoder taken over by its file (here a codec that does what such a
// file could) is ended by the system the moment it opens another file,
// starts a socket or a program (the sanitizer builds refuse an open, as
// their reports need), and the picture fails with the reason; without the
// filter each of them goes through (and the stand-in aborts).
TEST_F(PictureDecoderTest, AConfinedDecoderIsEndedForWhatItMayNotDo) {
    SetPictureDecoderLibrary(FAKE_FREEIMAGE_HOSTILE);
#ifdef PELLATRIX_DECODER_SANITIZED
    const char* const openRefused = "cannot be decoded";
#else
    const char* const openRefused = Ended;
#endif
    const char* const aborted = "cannot be decoded (its decoder ended: Aborted)";
    struct TCase {
        const char* Word;
        const char* Confined;
        const char* Unconfined;
    };
    const TCase cases[] = {
        {"open", openRefused, aborted},
        {"socket", Ended, aborted},
        {"exec", Ended, aborted},
        {"quiet", "cannot be decoded", "cannot be decoded"},
    };
    for (const bool confined : {true, false}) {
        SetPictureDecoderConfinement(confined);
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Word) + (confined ? " confined" : " unconfined"));
            ASSERT_TRUE(WriteWholeFile(Path("taken.pcx"), QByteArray(c.Word) + QByteArray(64, ' ')));
            EXPECT_EQ(DecodeApartAs(Path("taken.pcx"), FIF_PCX).toStdString(),
                      confined ? c.Confined : c.Unconfined);
        }
    }
}

// Every decoder of a batch decoded on several threads runs with its filter
// on and no new privileges, and a few decoders serve the whole batch.
TEST_F(PictureDecoderTest, DecodersAreConfinedAndReused) {
    EndIdleDecoders();
    const int startedBefore = PictureDecodersStarted();
    const QString bmp = WriteBMP("photo.bmp", 40, 30);
    constexpr int Threads = 3, Pictures = 12;
    std::atomic<int> loaded{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < Pictures; ++i) {
                TBitmap32 target;
                int format = -1, width = 0, height = 0, bits = 0;
                if (LoadPictureToBitmap32(bmp, target, format, width, height, bits) && target.Width() == 40)
                    ++loaded;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(loaded, Threads * Pictures);
    EXPECT_LE(PictureDecodersStarted() - startedBefore, Threads);
    const std::vector<pid_t> decoders = PictureDecoderProcesses();
    ASSERT_FALSE(decoders.empty());
    for (const pid_t pid : decoders) {
        EXPECT_EQ(StatusLine(pid, "Seccomp:").toStdString(), "Seccomp: 2") << pid;
        EXPECT_EQ(StatusLine(pid, "NoNewPrivs:").toStdString(), "NoNewPrivs: 1") << pid;
    }
    // Kept decoders that ended meanwhile are replaced.
    for (const pid_t pid : decoders)
        ::kill(pid, SIGKILL);
    EXPECT_EQ(DecodeApartAs(bmp, FIF_BMP).toStdString(), "");
}

// A decoder that runs on, takes memory without end or answers nonsense is
// ended, the picture fails with the reason, and the next picture gets a
// decoder that works.
TEST_F(PictureDecoderTest, ARunawayOrLyingDecoderIsEndedAndReplaced) {
    const QString bmp = WriteBMP("photo.bmp", 40, 30);
    struct TCase {
        const char* Word;
        std::vector<std::string> Failures; // any of them
    };
    const TCase cases[] = {
        {"spin", {"cannot be decoded (its decoder took longer than 2 seconds)"}},
        {"garbage", {"cannot be decoded (its decoder gave an answer that makes no sense)"}},
        // Refused by the system's limit, or (in the sanitizer builds, which
        // reserve more than any limit) ended by the program.
        {"memory", {"cannot be decoded", "cannot be decoded (its decoder took more than 256 MB of memory)"}},
    };
    SetPictureDecoderSeconds(2);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Word);
        SetPictureDecoderLibrary(FAKE_FREEIMAGE_HOSTILE);
        ASSERT_TRUE(WriteWholeFile(Path("taken.pcx"), QByteArray(c.Word) + QByteArray(64, ' ')));
        const std::string failure = DecodeApartAs(Path("taken.pcx"), FIF_PCX, 8, 8).toStdString();
        EXPECT_NE(std::find(c.Failures.begin(), c.Failures.end(), failure), c.Failures.end()) << failure;
        SetPictureDecoderLibrary(QByteArray());
        EXPECT_EQ(DecodeApartAs(bmp, FIF_BMP).toStdString(), "");
    }
}

// A decoder's memory error is a finding of the AddressSanitizer build (its
// decoder reports it and ends), and only a failed picture elsewhere.
TEST_F(PictureDecoderTest, AMemoryErrorInADecoderIsAFindingOfTheSanitizerBuilds) {
    SetPictureDecoderLibrary(FAKE_FREEIMAGE_HOSTILE);
    ASSERT_TRUE(WriteWholeFile(Path("overflow.pcx"), QByteArray("overflow") + QByteArray(64, ' ')));
#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
    const int before = PictureDecoderFindings();
    EXPECT_EQ(DecodeApartAs(Path("overflow.pcx"), FIF_PCX).toStdString(),
              "cannot be decoded (its decoder's sanitizer found an error)");
    EXPECT_EQ(PictureDecoderFindings(), before + 1);
#else
    // Unseen, or the end of the decoder when the write harmed it (or its
    // allocator, which the thread sanitizer's reports).
    EXPECT_TRUE(DecodeApartAs(Path("overflow.pcx"), FIF_PCX).startsWith(QLatin1String("cannot be decoded")));
#endif
}

// A stop of the thread's scope ends a decode in hand at once, for no fault
// of the file; so does the program's end.
TEST_F(PictureDecoderTest, AStopEndsTheDecodeInHand) {
    SetPictureDecoderLibrary(FAKE_FREEIMAGE_HOSTILE);
    ASSERT_TRUE(WriteWholeFile(Path("spin.pcx"), QByteArray("spin") + QByteArray(64, ' ')));
    std::atomic<int> asked{0};
    {
        // Stopped once the wait has looked a few times.
        const TDecodeStopScope stop([&] { return ++asked > 3; });
        EXPECT_EQ(DecodeApartAs(Path("spin.pcx"), FIF_PCX).toStdString(),
                  "cannot be decoded (its decode was stopped)");
        EXPECT_TRUE(DecodeStopRequested());
    }
    EXPECT_GT(asked, 3);
    EXPECT_TRUE(PictureDecoderProcesses().empty()); // the spinning one ended
}

// The header of a picture read with the codec's header-only read, in a
// decoder: the size and depth, or why not.
TEST_F(PictureDecoderTest, HeaderIsReadApart) {
    TBitmap32 picture;
    FillTestPicture(picture, 48, 20, true);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, Path("alpha.png"), FIF_PNG, 0, false));
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, Path("photo.tif"), FIF_TIFF, 0, true));
    WriteBMP("photo.bmp", 40, 30);
    QByteArray xpm;
    ASSERT_TRUE(EncodeBitmapWithFreeImage(picture, FIF_XPM, 0, true, xpm));
    ASSERT_TRUE(WriteWholeFile(Path("photo.xpm"), xpm));
    ASSERT_TRUE(WriteWholeFile(Path("damaged.png"), "\x89PNG\r\n\x1A\n rubbish"));
    struct TCase {
        const char* Name;
        int Format;
        bool Read;
        int Width, Height, Bits;
        const char* Failure;
    };
    const TCase cases[] = {
        {"alpha.png", FIF_PNG, true, 48, 20, 32, ""},
        {"photo.tif", FIF_TIFF, true, 48, 20, 24, ""},
        {"photo.bmp", FIF_BMP, true, 40, 30, 32, ""},
        {"photo.xpm", FIF_XPM, true, 48, 20, 24, ""},
        {"photo.bmp", FIF_UNKNOWN, false, 0, 0, 0,
         "cannot be decoded (the codec reads no header of its format alone)"},
        {"damaged.png", FIF_PNG, false, 0, 0, 0, "cannot be decoded"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCodecFile file(Path(c.Name));
        int width = 0, height = 0, bits = 0;
        QString failure = QStringLiteral("untouched");
        EXPECT_EQ(ReadHeaderApart(file, c.Format, width, height, bits, failure), c.Read);
        EXPECT_EQ(failure.toStdString(), c.Failure);
        EXPECT_EQ(width, c.Width);
        EXPECT_EQ(height, c.Height);
        EXPECT_EQ(bits, c.Bits);
    }
}

namespace {

void PutLE(QByteArray& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i)));
}

// A BMP's info header of headerSize bytes (40 or, with colour masks and a
// colour space, 124), with palette entries of 4 bytes, index i as (blue i,
// green 255 - i, red 7 i).
QByteArray InfoHeader(int headerSize, int width, int height, int bits, int compression, int dataBytes,
                      int colours) {
    QByteArray info;
    PutLE(info, uint32_t(headerSize), 4);
    PutLE(info, uint32_t(width), 4);
    PutLE(info, uint32_t(height), 4);
    PutLE(info, 1, 2);
    PutLE(info, uint32_t(bits), 2);
    PutLE(info, uint32_t(compression), 4);
    PutLE(info, uint32_t(dataBytes), 4);
    PutLE(info, 2835, 4);
    PutLE(info, 2835, 4);
    PutLE(info, uint32_t(colours), 4);
    PutLE(info, uint32_t(colours), 4);
    if (headerSize == 124) {
        for (const uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0u})
            PutLE(info, mask, 4);
        info.append("BGRs", 4);
        info.append(QByteArray(124 - info.size(), '\0'));
        info[124 - 16] = 4; // rendering intent: pictures
    }
    for (int i = 0; i < colours; ++i)
        PutLE(info, uint32_t(i | (255 - i) << 8 | (7 * i & 255) << 16), 4);
    return info;
}

QByteArray WithFileHeader(const QByteArray& info, int headerSize, const QByteArray& data) {
    QByteArray file("BM", 2);
    PutLE(file, uint32_t(14 + info.size() + data.size()), 4);
    PutLE(file, 0, 4);
    PutLE(file, uint32_t(14 + info.size()), 4);
    Q_UNUSED(headerSize);
    return file + info + data;
}

TColor32 PaletteColour(int i) {
    return 0xFF000000u | uint32_t(7 * i & 255) << 16 | uint32_t(255 - i) << 8 | uint32_t(i);
}

// A file to decode, and what it must decode to (when it decodes): its size,
// depth and pixels, row by row from the top.
struct TDecodeCase {
    const char* Name;
    QByteArray File;
    int Width, Height, Bits;
    std::vector<TColor32> Pixels;
    bool Decodes = true;
};

// Writes the case's file as path and loads it as picture and thumbnail.
void ExpectDecodes(const QString& path, int expectedFormat, const TDecodeCase& c) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(WriteWholeFile(path, c.File));
    TBitmap32 target;
    int format = -7, width = 0, height = 0, bits = 0;
    QString failure, cutShort;
    const bool loaded =
        LoadPictureToBitmap32(path, target, format, width, height, bits, 0, &failure, &cutShort);
    EXPECT_EQ(format, expectedFormat);
    ASSERT_EQ(loaded, c.Decodes) << failure.toStdString();
    if (!c.Decodes) return;
    EXPECT_EQ(width, c.Width);
    EXPECT_EQ(height, c.Height);
    EXPECT_EQ(bits, c.Bits);
    EXPECT_EQ(cutShort.toStdString(), "");
    ASSERT_EQ(target.Width(), c.Width);
    ASSERT_EQ(target.Height(), c.Height);
    for (int i = 0; i < c.Width * c.Height; ++i)
        EXPECT_EQ(target.Pixel(i % c.Width, i / c.Width), c.Pixels[size_t(i)]) << i;
    TBitmap32 thumbnail;
    EXPECT_TRUE(
        LoadPictureThumbnail(path, thumbnail, 16, 16, FILTER_BOX, width, height, true, format, &failure))
        << failure.toStdString();
    EXPECT_EQ(thumbnail.Width(), c.Width);
}

} // namespace

// BMPs that common writers make and the codec refuses (a V5 header, runs
// that end their last line before the end of the picture, a DIB without the
// file header) are read by Qt's reader in the decoder, with the file's own
// depth, as picture and as thumbnail.
TEST_F(PictureDecoderTest, BMPsTheCodecRefusesAreReadByQtsReader) {
    // 4 x 2 pixels: the bottom row (stored first) of colour 1, the top of 2.
    const QByteArray runs8 = QByteArray::fromHex("040100000402000000"
                                                 "01");
    const QByteArray runs4 = QByteArray::fromHex("041100000422000000"
                                                 "01");
    // 2 x 2 of 24 bits, rows padded to 4 bytes: bottom blue and green, top
    // red and white.
    const QByteArray rows24 = QByteArray::fromHex("FF000000FF000000"
                                                  "0000FFFFFFFF0000");
    const TColor32 blue = 0xFF0000FFu, green = 0xFF00FF00u, red = 0xFFFF0000u, white = 0xFFFFFFFFu;
    const TDecodeCase cases[] = {
        {"runs8.bmp",
         WithFileHeader(InfoHeader(40, 4, 2, 8, 1, int(runs8.size()), 256), 40, runs8),
         4,
         2,
         8,
         {PaletteColour(2), PaletteColour(2), PaletteColour(2), PaletteColour(2), PaletteColour(1),
          PaletteColour(1), PaletteColour(1), PaletteColour(1)}},
        {"runs4.bmp",
         WithFileHeader(InfoHeader(40, 4, 2, 4, 2, int(runs4.size()), 16), 40, runs4),
         4,
         2,
         4,
         {PaletteColour(2), PaletteColour(2), PaletteColour(2), PaletteColour(2), PaletteColour(1),
          PaletteColour(1), PaletteColour(1), PaletteColour(1)}},
        {"v5.bmp",
         WithFileHeader(InfoHeader(124, 2, 2, 24, 0, int(rows24.size()), 0), 124, rows24),
         2,
         2,
         24,
         {red, white, blue, green}},
        {"plain.dib",
         InfoHeader(40, 2, 2, 24, 0, int(rows24.size()), 0) + rows24,
         2,
         2,
         24,
         {red, white, blue, green}},
    };
    for (const TDecodeCase& c : cases)
        ExpectDecodes(Path(c.Name), FIF_BMP, c);
}

namespace {

void PutBE(QByteArray& bytes, uint32_t value, int size) {
    for (int i = size - 1; i >= 0; --i)
        bytes.append(char(value >> (8 * i)));
}

// An SGI file of 16-bit samples: its 512-byte header, then data (plain
// rows, or the row tables and runs) as given.
QByteArray SGIFile(bool runLength, int width, int height, int channels, const QByteArray& data) {
    QByteArray file;
    PutBE(file, 474, 2);
    file.append(char(runLength ? 1 : 0));
    file.append(char(2)); // bytes a sample
    PutBE(file, 3, 2);
    PutBE(file, uint32_t(width), 2);
    PutBE(file, uint32_t(height), 2);
    PutBE(file, uint32_t(channels), 2);
    PutBE(file, 0, 4);
    PutBE(file, 65535, 4);
    file.append(QByteArray(512 - file.size(), '\0'));
    return file + data;
}

// Run-length rows (channel by channel, bottom-up), each a list of 16-bit
// values as stored, with their start and length tables.
QByteArray SGIRuns(const std::vector<std::vector<uint16_t>>& rows) {
    QByteArray starts, lengths, runs;
    const int tables = int(rows.size()) * 8;
    for (const auto& row : rows) {
        PutBE(starts, uint32_t(512 + tables + runs.size()), 4);
        PutBE(lengths, uint32_t(row.size() * 2), 4);
        for (const uint16_t value : row)
            PutBE(runs, value, 2);
    }
    return starts + lengths + runs;
}

} // namespace

// SGI pictures of 16-bit samples, which the codec does not read, are read
// by our own reader in the decoder, plain and in runs, by each sample's
// high byte, rounded, with the file's own depth; rows that do not fit the
// picture are no picture.
TEST_F(PictureDecoderTest, DeepSGIPicturesAreReadByOurOwnReader) {
    QByteArray plain; // 2 x 2, red, green and blue planes, the bottom row first
    for (const uint16_t value : {0xFFFF, 0x0000, 0x8000, 0x0100, // red
                                 0x0000, 0xFFFF, 0x8000, 0x0100, // green
                                 0x0000, 0x0000, 0x8000, 0xFFFF})
        PutBE(plain, value, 2);
    // 3 x 2, grey and alpha: a repeated run, samples as they are (a control
    // of 16 bits keeps its flag in its low byte), and the row's end.
    const QByteArray runs = SGIRuns({{0x0003, 0xFFFF, 0x0000},                 // grey, bottom
                                     {0x0083, 0x0000, 0x8000, 0xFFFF, 0x0000}, // grey, top
                                     {0x0003, 0xFFFF, 0x0000},                 // alpha, bottom
                                     {0x0002, 0x8000, 0x0081, 0x0000, 0x0000}});
    const QByteArray overrun = SGIRuns({{0x0005, 0xFFFF, 0x0000}, {0x0003, 0xFFFF, 0x0000}});
    const TDecodeCase cases[] = {
        {"plain.sgi",
         SGIFile(false, 2, 2, 3, plain),
         2,
         2,
         48,
         {0xFF808080u, 0xFF0101FFu, 0xFFFF0000u, 0xFF00FF00u}},
        {"runs.sgi",
         SGIFile(true, 3, 2, 2, runs),
         3,
         2,
         32,
         {0x80000000u, 0x80808080u, 0x00FFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {"overrun.sgi", SGIFile(true, 3, 1, 1, overrun), 3, 1, 16, {}, false},
    };
    for (const TDecodeCase& c : cases)
        ExpectDecodes(Path(c.Name), FIF_SGI, c);
}
