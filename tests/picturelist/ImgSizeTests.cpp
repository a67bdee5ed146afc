/*
 * Checks the picture-size probes GetPNGSize, GetGIFSize and GetBMPSize by writing crafted bytes
 * into a temporary home and comparing the width and height they report. Helpers build minimal PNG,
 * GIF and BMP headers from big- and little-endian integers. Each table case overwrites the same
 * file name before probing. On rejection the PNG and BMP probes leave the -1 outputs untouched and
 * raise EFOpenError for missing entries, while the GIF probe sets both outputs to zero.
 */
#include "TestSupport.h"
#include "picturelist/ImgSize.h"
#include "platform/Exceptions.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray BigEndian32(uint32_t v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// Emits the low `bytes` bytes of v, least significant first, and zero-fills positions past the
// eighth; LittleEndian(-480, 4) gives 20 FE FF FF, and LittleEndian(0, 28) gives 28 zero bytes.
QByteArray LittleEndian(int64_t v, int bytes) {
    QByteArray b;
    for (int i = 0; i < bytes; ++i)
        b += i < 8 ? char((v >> (8 * i)) & 0xFF) : '\0';
    return b;
}

// Width and height sit big-endian at offsets 16 and 20, after the 8-byte signature, the chunk
// length and "IHDR", so left(20) keeps the width but cuts off the height.
QByteArray Png(uint32_t width, uint32_t height) {
    return Hex("89 50 4E 47 0D 0A 1A 0A 00 00 00 0D") + "IHDR" + BigEndian32(width) + BigEndian32(height) +
           Hex("08 06 00 00 00 00 00 00 00");
}

// packed is the logical-screen flags byte; 0x87 announces a global colour table of 2^(7+1) = 256
// entries, 768 bytes, which the test cases supply or withhold.
QByteArray GifHeader(uint8_t packed) {
    return QByteArray("GIF89a") + LittleEndian(1, 2) + LittleEndian(1, 2) + char(packed) + Hex("00 00");
}

QByteArray GifDescriptor(int width, int height) {
    // Separator, left, top, width, height, flags, then the LZW code size of the image data.
    return Hex("2C 00 00 00 00") + LittleEndian(width, 2) + LittleEndian(height, 2) + Hex("00 08");
}

// "BM" plus 12 zero bytes puts the info-header size at offset 14. Size 12 stores 16-bit dimensions
// and then planes 1 and 24 bits per pixel (0x180001 splits into 0x0001 and 0x0018). Other sizes
// store 32-bit signed dimensions, padded to 54 bytes in all.
QByteArray Bmp(int32_t width, int32_t height, uint32_t headerSize = 40) {
    QByteArray b = QByteArray("BM") + LittleEndian(0, 12) + LittleEndian(headerSize, 4);
    if (headerSize == 12)
        return b + LittleEndian(width, 2) + LittleEndian(height, 2) + LittleEndian(0x180001, 4);
    return b + LittleEndian(width, 4) + LittleEndian(height, 4) + LittleEndian(0, 28);
}

} // namespace

// The "GIF89a" prefix shifts the signature out of place, and 70000 shows that the width field is
// read as a full 32 bits.
TEST(ImgSize, PngHeader) {
    TTestHome home;
    struct Case {
        const char* what;
        QByteArray bytes;
        int width, height;
    } cases[] = {
        {"800 x 600", Png(800, 600), 800, 600},
        {"wider than 16 bits", Png(70000, 10), 70000, 10},
        {"not a PNG", "GIF89a" + Png(800, 600), -1, -1},
        {"ends in the header", Png(800, 600).left(20), -1, -1},
        {"empty", QByteArray(), -1, -1},
    };
    for (const auto& c : cases) {
        const QString file = home.File(QStringLiteral("p.png"));
        ASSERT_TRUE(WriteWholeFile(file, c.bytes));
        int width = -1, height = -1;
        GetPNGSize(file, width, height);
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
    }
    int width = 0, height = 0;
    // A missing file raises instead of returning with untouched outputs.
    EXPECT_THROW(GetPNGSize(home.File(QStringLiteral("missing.png")), width, height), EFOpenError);
}

// Several cases hide 0x2C separator bytes in colour tables and extension data, so the probe must
// skip those blocks rather than stop at the first such byte; every failure yields 0 x 0.
TEST(ImgSize, GifFirstImageDescriptor) {
    TTestHome home;
    struct Case {
        const char* what;
        QByteArray bytes;
        int width, height;
    } cases[] = {
        {"descriptor right after the header", GifHeader(0) + GifDescriptor(320, 200), 320, 200},
        {"256-colour table of separator bytes",
         GifHeader(0x87) + QByteArray(768, 0x2C) + GifDescriptor(320, 200), 320, 200},
        {"control extension holding separator bytes",
         GifHeader(0) + Hex("21 F9 04 00 2C 00 2C 00") + GifDescriptor(64, 48), 64, 48},
        {"comment with a comma", GifHeader(0) + Hex("21 FE 03") + "a,b" + Hex("00") + GifDescriptor(64, 48),
         64, 48},
        {"no image before the trailer", GifHeader(0) + Hex("3B"), 0, 0},
        {"truncated descriptor", GifHeader(0) + GifDescriptor(320, 200).left(6), 0, 0},
        {"table beyond the end", GifHeader(0x87) + QByteArray(10, 0), 0, 0},
        {"text file", "just some text, really", 0, 0},
        {"short header", "GIF89a", 0, 0},
    };
    for (const auto& c : cases) {
        const QString file = home.File(QStringLiteral("g.gif"));
        ASSERT_TRUE(WriteWholeFile(file, c.bytes));
        int width = -1, height = -1;
        GetGIFSize(file, width, height);
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
    }
    // Neither a missing file nor an empty name raises; both only zero the outputs.
    int width = -1, height = -1;
    GetGIFSize(home.File(QStringLiteral("missing.gif")), width, height);
    EXPECT_EQ(width, 0);
    GetGIFSize(QString(), width, height);
    EXPECT_EQ(height, 0);
}

// A negative height marks a top-down image and is reported positive. INT32_MIN has no positive
// int32 counterpart, so that case is rejected.
TEST(ImgSize, BmpHeaders) {
    TTestHome home;
    struct Case {
        const char* what;
        QByteArray bytes;
        bool ok;
        int width, height;
    } cases[] = {
        {"bottom-up", Bmp(640, 480), true, 640, 480},
        {"top-down", Bmp(640, -480), true, 640, 480},
        {"core header", Bmp(300, 200, 12), true, 300, 200},
        {"height without a positive counterpart", Bmp(640, INT32_MIN), false, -1, -1},
        {"BM but shorter than 54 bytes", Bmp(640, 480).left(40), false, -1, -1},
        {"not a BMP", "XX" + Bmp(640, 480).mid(2), false, -1, -1},
    };
    for (const auto& c : cases) {
        const QString file = home.File(QStringLiteral("b.bmp"));
        ASSERT_TRUE(WriteWholeFile(file, c.bytes));
        int width = -1, height = -1;
        EXPECT_EQ(GetBMPSize(file, width, height), c.ok) << c.what;
        EXPECT_EQ(width, c.width) << c.what;
        EXPECT_EQ(height, c.height) << c.what;
    }
    int width = 0, height = 0;
    EXPECT_THROW(GetBMPSize(home.File(QStringLiteral("missing.bmp")), width, height), EFOpenError);
}

// What a shell can leave in a picture's place is refused unopened: the probes
// that raise say it is not a regular file, the GIF probe finds nothing.
TEST(ImgSize, ProbesRefuseWhatIsNoRegularFile) {
    TTestHome home;
    QStringList pipes, entries;
    // Named pipes among the entries are gathered so the watchdog can tell whether any probe opened
    // one for reading.
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        entries.append(home.File(QString::fromLatin1(kind.Name)));
        ASSERT_TRUE(MakeIrregularEntry(kind.Kind, entries.back())) << kind.Name;
        pipes.append(NamedPipesOf(kind.Kind, entries.back()));
    }
    const TPipeWatchdog watchdog(pipes);
    for (const QString& entry : entries) {
        SCOPED_TRACE(entry.toStdString());
        int width = -1, height = -1;
        for (const auto& probe : std::initializer_list<std::function<void()>>{
                 [&] { GetPNGSize(entry, width, height); }, [&] { GetBMPSize(entry, width, height); }}) {
            try {
                probe();
                ADD_FAILURE() << "not refused";
            } catch (const EFOpenError& e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).endsWith(QStringLiteral("It is not a regular file.")))
                    << e.what();
            }
        }
        EXPECT_EQ(width, -1);
        // The GIF probe refuses silently with zeros instead of raising.
        GetGIFSize(entry, width, height);
        EXPECT_EQ(width, 0);
        EXPECT_EQ(height, 0);
    }
    EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
}
