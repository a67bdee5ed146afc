/*
 * Checks that metadata read from a JPEG into a TMyTrovekData payload can be cloned, edited and
 * written into a new JPEG, while the original payload keeps what it read. The test builds a source
 * file with orientation, thumbnail and artist, loads its tags into the payload, changes the
 * clone's tags, saves the clone's pixels and then its tags, and reads both back.
 */
#include "app/MyTrovekData.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Fills a gradient with full alpha: red grows with x and green with y, so at width 48 the last
// column gets 47*255/48 = 249.
void Paint(TBitmap32& bitmap, int width, int height) {
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y,
                            0xFF000000u | uint32_t(x * 255 / width) << 16 | uint32_t(y * 255 / height) << 8);
}

} // namespace

// The road of a picture's metadata: read from the source, carried in a cloned
// payload, changed, and written into the JPEG the codec saved.
TEST(PayloadExif, TravelsIntoAJpegWrittenByTheCodec) {
    TFreeImageLibraryReference codec;
    // Without the codec library the test is skipped rather than failed.
    if (!FreeImageLoaded()) GTEST_SKIP() << "the codec library is not installed";
    QTemporaryDir dir;

    // A source photo: turned by its orientation, with an embedded thumbnail.
    const QString source = dir.filePath("source.jpg");
    TBitmap32 picture;
    Paint(picture, 48, 32);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, source, 2, 90, true));
    TBitmap32 small;
    Paint(small, 12, 8);
    const QString thumbFile = dir.filePath("thumb.jpg");
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(small, thumbFile, 2, 80, true));
    {
        TExifData exif;
        exif.SetOrientation(6);
        QFile thumb(thumbFile);
        ASSERT_TRUE(thumb.open(QIODevice::ReadOnly));
        exif.SetThumbnail(thumb.readAll());
        exif.SetArtist(QStringLiteral("Camera owner"));
        ASSERT_TRUE(exif.SaveToGraphic(source));
    }

    TMyTrovekData payload;
    payload.InputFileName = source;
    ASSERT_TRUE(payload.EXIFData->LoadFromGraphic(source));
    Paint(*payload.Bitmap32, 48, 32);

    // The tags are edited only on the clone; the last checks show the original payload was not
    // changed by them.
    auto clone = payload.CloneData();
    clone->EXIFData->RemoveOrientation();
    clone->EXIFData->RemoveThumbnail();
    clone->EXIFData->SetXMPWritePolicy(xwAlwaysUpdate);
    clone->EXIFData->Rewrite();
    clone->EXIFData->SetXPTitle(QStringLiteral("Ferien am Meer"));
    clone->EXIFData->SetAuthor(QStringLiteral("Łukasz"));
    clone->EXIFData->SetXPKeywords(QStringLiteral("Strand; 海"));
    clone->EXIFData->SetCopyright(QStringLiteral("Copyright © 2019 by My company"));

    const QString output = dir.filePath("output.jpg");
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(*clone->Bitmap32, output, 2, 90, true));
    // The tags are written after the codec has saved the pixels, into the file it created.
    ASSERT_TRUE(clone->EXIFData->SaveToGraphic(output));

    TExifData written;
    ASSERT_TRUE(written.LoadFromGraphic(output));
    EXPECT_EQ(written.XPTitle(), QStringLiteral("Ferien am Meer"));
    EXPECT_EQ(written.XPAuthor(), QStringLiteral("Łukasz"));
    // A single SetAuthor call is expected to fill both the Windows author and the Author tag.
    EXPECT_EQ(written.Author(), QStringLiteral("Łukasz"));
    EXPECT_EQ(written.XPKeywords(), QStringLiteral("Strand; 海"));
    EXPECT_EQ(written.Copyright(), QStringLiteral("Copyright © 2019 by My company"));
    EXPECT_FALSE(written.Orientation().has_value());
    EXPECT_FALSE(written.HasThumbnail());
    // With the always-update policy, the XMP title is expected to carry the new title as well.
    EXPECT_EQ(written.XmpText("Xmp.dc.title"), QStringLiteral("Ferien am Meer"));

    // The picture is still a picture of the same size.
    TBitmap32 reloaded;
    int format = -1, width = 0, height = 0, bits = 0;
    ASSERT_TRUE(LoadPictureToBitmap32(output, reloaded, format, width, height, bits));
    // The reloaded file has the same format code that was passed when it was saved.
    EXPECT_EQ(format, 2);
    EXPECT_EQ(QSize(width, height), QSize(48, 32));

    // The original payload kept what it read.
    EXPECT_EQ(payload.EXIFData->Orientation(), 6);
    EXPECT_TRUE(payload.EXIFData->HasThumbnail());
    EXPECT_TRUE(payload.EXIFData->XPTitle().isEmpty());
    EXPECT_EQ(payload.EXIFData->Artist(), QStringLiteral("Camera owner"));
}
