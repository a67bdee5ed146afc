// What a picture file's header claims, bounded by what the file holds and
// by the memory the program may use, before a pixel is decoded.

#include "CodecTestSupport.h"
#include "HostilePictures.h"
#include "TestSupport.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/PictureDecoder.h"
#include "platform/MemoryBudget.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

namespace {

class HeaderBoundsTest : public TCodecTest {
protected:
    QString Path(const QString& name) const { return FDir.filePath(name); }
    QTemporaryDir FDir;
};

} // namespace

// Tiny files of every format whose headers claim gigapixels, or end early:
// as picture and as thumbnail each is refused with its reason before it is
// decoded, and its admission takes nothing and waits for nothing. Decoded
// as they claim, they would take gigabytes, or (the OpenEXR and XBM cut
// short) never end.
TEST_F(HeaderBoundsTest, HugeOrCutHeadersAreRefusedBeforeDecoding) {
    TPictureMemory& memory = TPictureMemory::Shared();
    const int64_t usableWas = memory.Usable();
    memory.SetUsable(HostileUsableMemory);
    const auto restore = qScopeGuard([&] { memory.SetUsable(usableWas); });
    // Every admission that had to wait would give up at once, with nothing.
    const TMemoryTicket held = memory.Take(memory.Budget());
    const auto cancelled = [] { return true; };
    for (const THostilePicture& picture : HostilePictures()) {
        SCOPED_TRACE(picture.Name);
        const QString path = Path(QString::fromLatin1(picture.Name));
        ASSERT_TRUE(WriteWholeFile(path, picture.Bytes));
        TBitmap32 target;
        int format = -1, width = 0, height = 0, bits = 0;
        QString failure;
        EXPECT_FALSE(LoadPictureToBitmap32(path, target, format, width, height, bits, 0, &failure));
        EXPECT_TRUE(failure.startsWith(QLatin1String(picture.Reason))) << failure.toStdString();
        EXPECT_NE(format, -1);
        failure.clear();
        EXPECT_FALSE(
            LoadPictureThumbnail(path, target, 32, 32, FILTER_BOX, width, height, true, format, &failure));
        EXPECT_TRUE(failure.startsWith(QLatin1String(picture.Reason))) << failure.toStdString();
        EXPECT_TRUE(target.Empty());
        const TMemoryTicket ticket = AdmitDecode(path, true, cancelled);
        EXPECT_FALSE(ticket.Empty());
        EXPECT_EQ(ticket.Bytes(), 0);
    }

    // The reasons name what the header claims and what the file holds, or
    // what the decode needs and what the program may use.
    const auto reason = [&](const char* name) {
        TBitmap32 target;
        int format = -1, width = 0, height = 0, bits = 0;
        QString failure;
        LoadPictureToBitmap32(Path(QString::fromLatin1(name)), target, format, width, height, bits, 0,
                              &failure);
        return failure.toStdString();
    };
    EXPECT_EQ(reason("huge.wbmp"),
              "is cut short (its header claims 60000 x 60000 pixels, which take at least "
              "450,000,008 bytes; the file holds 12)");
    EXPECT_EQ(reason("huge.jpg"), "needs 28.0 GB to decode; Pellatrix may use 512.0 MB");
}

// A picture of a format decoded in this process is decoded apart when its
// header claims far more pixels than even a flat picture of its format
// takes bytes; flat pictures of every such format stay here.
TEST_F(HeaderBoundsTest, PicturesClaimingFarMoreThanTheirBytesAreDecodedApart) {
    // A decoder that only leaves a mark that it ran.
    const QString silent = Path(QStringLiteral("silent"));
    const QString mark = Path(QStringLiteral("ran"));
    ASSERT_TRUE(WriteWholeFile(silent, "#!/bin/sh\ntouch '" + mark.toUtf8() + "'\n"));
    ASSERT_TRUE(QFile::setPermissions(silent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    SetPictureDecoderProgram(silent);
    const auto restore = qScopeGuard([] { SetPictureDecoderProgram(QString()); });
    // Just past the pixels that are always decoded here.
    TBitmap32 flat;
    flat.SetSize(4100, 4100);
    flat.Clear(Color32(255, 255, 255));
    struct TCase {
        const char* Name;
        int Format, Flags;
    } cases[] = {
        {"flat.jpg", FIF_JPEG, JPEG_PROGRESSIVE | JPEG_OPTIMIZE},
        {"flat.png", FIF_PNG, PNG_Z_BEST_COMPRESSION},
        {"flat.tif", FIF_TIFF, TIFF_DEFLATE},
        {"flat.webp", FIF_WEBP, WEBP_LOSSLESS},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(
            SaveBitmapHandleWithFreeImage(flat, Path(QString::fromLatin1(c.Name)), c.Format, c.Flags, true));
        TBitmap32 target;
        int format = -1, width = 0, height = 0, bits = 0;
        EXPECT_TRUE(
            LoadPictureToBitmap32(Path(QString::fromLatin1(c.Name)), target, format, width, height, bits));
        EXPECT_EQ(width, 4100);
        EXPECT_FALSE(QFile::exists(mark));
    }
    // The same size claimed by a few bytes goes to the decoder.
    ASSERT_TRUE(WriteWholeFile(Path(QStringLiteral("bare.png")), BlackPNG(4100, 4100).left(60)));
    TBitmap32 target;
    int format = -1, width = 0, height = 0, bits = 0;
    EXPECT_FALSE(
        LoadPictureToBitmap32(Path(QStringLiteral("bare.png")), target, format, width, height, bits));
    EXPECT_TRUE(QFile::exists(mark));
}
