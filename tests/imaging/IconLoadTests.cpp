/*
 * Loads named icon and PNG resources from a temporary folder set as the resource root. The fixture
 * points the root there and creates ICON and PNG type folders. Tests write solid PNGs into those
 * folders through the codec. The loaders must scale good pictures to the requested size. A broken
 * or missing picture gives a blank list entry or leaves the target bitmap as it was. TearDown
 * restores the previous root.
 */
#include "CodecTestSupport.h"
#include "TestSupport.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/IconLoad.h"
#include "platform/Bitmap32.h"
#include "platform/LayerCanvas.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

namespace {

// Resources written by the test into a folder that stands in for ":/".
class IconLoadTest : public TCodecTest {
protected:
    void SetUp() override {
        TCodecTest::SetUp();
        // Saved before the root is replaced, for TearDown.
        FSavedRoot = ResourceRoot();
        // A trailing slash, since resource paths take the form root, type folder, name, as
        // ":/PNG/RESIZE" shows.
        SetResourceRoot(FDir.path() + QLatin1Char('/'));
        QDir(FDir.path()).mkpath(QStringLiteral("ICON"));
        QDir(FDir.path()).mkpath(QStringLiteral("PNG"));
    }
    void TearDown() override {
        SetResourceRoot(FSavedRoot);
        TCodecTest::TearDown();
    }

    // Writes a solid PNG exactly where the loader looks for name under type.
    void WritePicture(const QString& type, const QString& name, int width, int height, TColor32 color) {
        TBitmap32 picture(width, height);
        picture.Clear(color);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, ResourceFilePath(name, type), FIF_PNG, 0, false));
    }

    QTemporaryDir FDir;
    QString FSavedRoot;
};

// True only if every pixel is 0, i.e. fully transparent.
bool IsBlank(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != 0) return false;
    return true;
}

} // namespace

TEST(ResourcePathTest, TypeFolderAndName) {
    EXPECT_EQ(ResourceFilePath("RESIZE", "PNG"), QStringLiteral(":/PNG/RESIZE"));
    EXPECT_EQ(ResourceFilePath("SAVE", "ICON"), QStringLiteral(":/ICON/SAVE"));
}

TEST_F(IconLoadTest, IconsKeepTheirIndices) {
    WritePicture("ICON", "RED", 64, 64, Color32(255, 0, 0));
    WritePicture("ICON", "BLUE", 32, 32, Color32(0, 0, 255, 128));
    ASSERT_TRUE(WriteWholeFile(ResourceFilePath("BROKEN", "ICON"), "not a picture"));

    // A broken or missing name still adds an entry, so BLUE stays at index 2 and every entry has
    // the list's 24x24 size.
    TImageList list(24, 24);
    for (const char* name : {"RED", "BROKEN", "BLUE", "MISSING"})
        LoadIconToImageList(QString::fromLatin1(name), list, 64);
    ASSERT_EQ(list.Count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.Image(i).size(), QSize(24, 24)) << i;
    // Blue keeps its alpha of 128 after scaling.
    EXPECT_EQ(list.Image(0).pixel(12, 12), qRgba(255, 0, 0, 255));
    EXPECT_TRUE(IsBlank(list.Image(1)));
    EXPECT_EQ(list.Image(2).pixel(12, 12), qRgba(0, 0, 255, 128));
    EXPECT_TRUE(IsBlank(list.Image(3)));
}

TEST_F(IconLoadTest, PictureResourceAtASquareSize) {
    WritePicture("PNG", "WIDE", 40, 20, Color32(0, 200, 0, 200));
    TBitmap32 target;
    // A 40x20 picture comes out 32x32.
    LoadPNGResourceToBitmap32("WIDE", "PNG", target, 32);
    EXPECT_EQ(target.Width(), 32);
    EXPECT_EQ(target.Height(), 32);
    EXPECT_EQ(target.Pixel(16, 16), Color32(0, 200, 0, 200));

    ASSERT_TRUE(WriteWholeFile(ResourceFilePath("BROKEN", "PNG"), "not a picture"));
    for (const char* name : {"BROKEN", "MISSING"}) {
        SCOPED_TRACE(name);
        // On failure, the target keeps its 3x3 size and its pixels.
        TBitmap32 untouched(3, 3);
        untouched.Clear(0x12345678);
        LoadPNGResourceToBitmap32(QString::fromLatin1(name), "PNG", untouched, 32);
        EXPECT_EQ(untouched.Width(), 3);
        EXPECT_EQ(untouched.Pixel(2, 2), 0x12345678u);
    }
}

TEST_F(IconLoadTest, WithoutTheCodecIconsAreBlank) {
    WritePicture("ICON", "RED", 16, 16, Color32(255, 0, 0));
    WritePicture("PNG", "RED", 16, 16, Color32(255, 0, 0));
    // Without the codec, an icon still takes an entry but stays blank, and the PNG target stays
    // empty.
    ReleaseFreeImageCompletely();
    TImageList list(16, 16);
    LoadIconToImageList("RED", list, 64);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_TRUE(IsBlank(list.Image(0)));
    TBitmap32 target;
    LoadPNGResourceToBitmap32("RED", "PNG", target, 16);
    EXPECT_TRUE(target.Empty());
}
