/*
 * Drives the resize geometry and the bitmap resize and resample routines through table-driven
 * gtest cases, each traced with its sizes so a failing row is named. FitKeepingAspect and
 * IsWorkableTargetSize are checked as pure size arithmetic. ResizeBitmap32 is checked in place: a
 * refused size or a missing bitmap returns false and leaves the bitmap as it was, and a kernel
 * index outside the list throws. ResampleBitmapHQ and ResampleBitmap32HQ take a QImage or bitmap
 * into a target, which may be the source itself, and results are compared byte for byte.
 */
#include "CodecTestSupport.h"
#include "imaging/Kernels.h"
#include "imaging/ResizeGeometry.h"
#include "imaging/ResizeRoutines.h"
#include "platform/Bitmap32.h"

#include <QImage>
#include <cstring>

namespace {

// Index 0 of the kernel class list, passed by each resize in this file that has to name a kernel.
constexpr int BoxIndex = 0;

// Sizes are compared first so that the memcmp length, width * height * 4 bytes of 32-bit pixels,
// fits both buffers; the size_t casts keep that product from overflowing int.
bool SamePixels(const TBitmap32& a, const TBitmap32& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() &&
           std::memcmp(a.Bits(), b.Bits(), size_t(a.Width()) * size_t(a.Height()) * 4) == 0;
}

} // namespace

TEST(ResizeGeometryTest, FitKeepingAspect) {
    struct TCase {
        int64_t Width, Height, BoxWidth, BoxHeight, ExpectedWidth, ExpectedHeight;
    };
    // Each row fits by the smaller scale factor. 4000x3000 into 1920x1080 takes min(0.48, 0.36),
    // giving 1440x1080, and 6240x4160 into 800x800 gives a height of 4160 * 800 / 6240 = 533.3, so
    // 533. 100x50 into 200x200 shows the fit also enlarges, and 1x5000 into 100x100 shows a side
    // scaled below one pixel (0.02) is kept at 1.
    const TCase cases[] = {
        {4000, 3000, 1920, 1080, 1440, 1080},
        {6240, 4160, 800, 800, 800, 533},
        {4000, 3000, 200, 150, 200, 150},
        {300, 50, 200, 150, 200, 33},
        {1000, 3000, 200, 150, 50, 150},
        {100, 50, 200, 200, 200, 100},
        {1, 5000, 100, 100, 1, 100},
        {5000, 1, 100, 100, 100, 1},
        {3, 7, 3, 7, 3, 7},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Width << "x" << c.Height << " into " << c.BoxWidth << "x" << c.BoxHeight);
        EXPECT_EQ(FitKeepingAspect(c.Width, c.Height, c.BoxWidth, c.BoxHeight),
                  (TTargetSize{c.ExpectedWidth, c.ExpectedHeight}));
    }
}

TEST(ResizeGeometryTest, WorkableSizes) {
    EXPECT_TRUE(IsWorkableTargetSize({1, 1}));
    // 32767 x 8192 = 268,427,264 pixels lies under 2^28 = 268,435,456, while 16385 x 16384 =
    // 268,451,840 lies just above it; a width of 32768 or a zero side is refused on its own.
    EXPECT_TRUE(IsWorkableTargetSize({32767, 8192}));
    EXPECT_FALSE(IsWorkableTargetSize({32768, 1}));
    EXPECT_FALSE(IsWorkableTargetSize({1, 0}));
    EXPECT_FALSE(IsWorkableTargetSize({16385, 16384})); // just above 2^28 pixels
}

TEST(ResizeBitmap32Test, TargetSizes) {
    struct TCase {
        int Width, Height, BoxWidth, BoxHeight;
        bool KeepAspect;
        bool Resized;
        int ExpectedWidth, ExpectedHeight;
    };
    // Both the returned flag and the size are checked. With the aspect kept, 800x600 reports a
    // resize yet keeps its size; without it, the box is taken as given. 624x416 into 80x80 gives
    // 416 * 80 / 624 = 53.3, so 53. The last four rows are refused: they return false and leave
    // the size untouched.
    const TCase cases[] = {
        {4000, 3000, 1920, 1080, true, true, 1440, 1080},
        {800, 600, 1920, 1080, true, true, 800, 600}, // never enlarged with the aspect kept
        {800, 600, 1920, 1080, false, true, 1920, 1080},
        {624, 416, 80, 80, true, true, 80, 53},
        {100, 1, 10, 10, true, true, 10, 1},
        {64, 48, 0, 100, true, false, 64, 48},
        {64, 48, 100, -1, false, false, 64, 48},
        {64, 48, 40000, 10, false, false, 64, 48},
        {64, 48, 16385, 16384, false, false, 64, 48},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height << " into " << c.BoxWidth << "x"
                                        << c.BoxHeight << (c.KeepAspect ? " keeping aspect" : ""));
        TBitmap32 bitmap(c.Width, c.Height);
        EXPECT_EQ(ResizeBitmap32(&bitmap, c.BoxWidth, c.BoxHeight, c.KeepAspect, BoxIndex), c.Resized);
        EXPECT_EQ(bitmap.Width(), c.ExpectedWidth);
        EXPECT_EQ(bitmap.Height(), c.ExpectedHeight);
    }
}

TEST(ResizeBitmap32Test, NothingToResize) {
    EXPECT_FALSE(ResizeBitmap32(nullptr, 10, 10, true, BoxIndex));
    TBitmap32 empty;
    EXPECT_FALSE(ResizeBitmap32(&empty, 10, 10, true, BoxIndex));
    // A size that is refused wins over a bad kernel index.
    TBitmap32 bitmap(4, 4);
    EXPECT_FALSE(ResizeBitmap32(&bitmap, 0, 10, true, 99));
}

TEST(ResizeBitmap32Test, KernelIndexOutsideTheListRaises) {
    TBitmap32 bitmap(8, 8);
    bitmap.Clear(0x11223344);
    // -1 and Count(), one past the last entry, bound the list from both sides; each must throw
    // EListError carrying the list's own index message.
    for (int index : {-1, KernelClassList().Count()}) {
        try {
            ResizeBitmap32(&bitmap, 4, 4, false, index);
            ADD_FAILURE() << "no error for index " << index;
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), ListIndexErrorText(index));
        }
    }
    // The bitmap keeps its 8x8 size and its cleared colour, so the index fails before any size or
    // pixel changes.
    EXPECT_EQ(bitmap.Width(), 8);
    EXPECT_EQ(bitmap.Pixel(7, 7), 0x11223344u);
}

// Every kernel stretches 30x20 to 47x13, enlarging one axis and shrinking the other. A constant
// colour must come out exact at every pixel, edges included, which holds only if each destination
// pixel's weights add up to the full scale after rounding.
TEST(ResizeBitmap32Test, EveryKernelKeepsAConstantPicture) {
    for (int index = 0; index < KernelClassList().Count(); ++index) {
        SCOPED_TRACE(KernelClassList().At(index).ClassName.toStdString());
        TBitmap32 bitmap(30, 20);
        bitmap.Clear(Color32(10, 120, 240));
        ASSERT_TRUE(ResizeBitmap32(&bitmap, 47, 13, false, index));
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x)
                ASSERT_EQ(bitmap.Pixel(x, y), Color32(10, 120, 240)) << x << "," << y;
    }
}

TEST(ResizeBitmap32Test, TransparencySurvivesABlendingDrawMode) {
    // Pictures carry the blend draw mode while they are processed; the
    // resize must not blend them onto a background.
    TBitmap32 bitmap(8, 8);
    bitmap.Clear(Color32(200, 100, 50, 0));
    bitmap.FillRect(0, 0, 4, 8, Color32(200, 100, 50, 255));
    bitmap.SetDrawMode(dmBlend);
    // The left four columns are opaque and the rest are transparent. Destination columns 1 and 14
    // lie over source columns 0 and 7, away from the boundary, so one must keep the exact opaque
    // colour and the other alpha 0; the draw mode must still be dmBlend afterwards.
    ASSERT_TRUE(ResizeBitmap32(&bitmap, 16, 16, false, BoxIndex));
    EXPECT_EQ(bitmap.Pixel(1, 5), Color32(200, 100, 50, 255));
    EXPECT_EQ(AlphaComponent(bitmap.Pixel(14, 5)), 0u);
    EXPECT_EQ(bitmap.DrawMode(), dmBlend);
}

TEST(ResampleHQTest, FromAnImage) {
    QImage image(100, 50, QImage::Format_ARGB32);
    image.fill(qRgba(10, 20, 30, 40));
    struct TCase {
        int Width, Height;
        bool KeepAspect, OnlyShrink;
        int ExpectedWidth, ExpectedHeight;
    };
    // With only shrinking, 100x50 already fits 200x200 and is copied at its size. 30x70 without
    // the aspect takes the box as given, its height growing from 50 to 70. In each case the centre
    // pixel must keep the fill qRgba(10, 20, 30, 40), alpha included.
    const TCase cases[] = {
        {200, 200, true, false, 200, 100}, // enlarges to fit
        {200, 200, true, true, 100, 50},   // already fits: copied
        {100, 50, false, false, 100, 50},  // same size: copied
        {40, 40, true, true, 40, 20},      {30, 70, false, true, 30, 70},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        TBitmap32 target;
        ASSERT_TRUE(ResampleBitmapHQ(image, c.Width, c.Height, target, c.KeepAspect, c.OnlyShrink));
        EXPECT_EQ(target.Width(), c.ExpectedWidth);
        EXPECT_EQ(target.Height(), c.ExpectedHeight);
        EXPECT_EQ(target.Pixel(c.ExpectedWidth / 2, c.ExpectedHeight / 2), Color32(10, 20, 30, 40));
    }
    TBitmap32 target(3, 3);
    // A width of 40000 and an empty QImage are both refused, and the 3x3 target is left as it was.
    EXPECT_FALSE(ResampleBitmapHQ(image, 40000, 10, target, false, false));
    EXPECT_FALSE(ResampleBitmapHQ(QImage(), 10, 10, target, true, false));
    EXPECT_EQ(target.Width(), 3);
}

TEST(ResampleHQTest, IntoItself) {
    struct TCase {
        int Width, Height, BoxWidth, BoxHeight;
        bool KeepAspect, OnlyShrink;
        int ExpectedWidth, ExpectedHeight;
    };
    // Into itself only shrinking does not hold: a small picture is enlarged
    // to the box, as into another bitmap without only shrinking.
    const TCase cases[] = {
        {32, 32, 128, 128, true, true, 128, 128}, {32, 16, 128, 128, true, true, 128, 64},
        {32, 32, 128, 96, false, true, 128, 96},  {32, 32, 128, 128, true, false, 128, 128},
        {200, 100, 50, 50, true, true, 50, 25},   {200, 100, 50, 50, false, true, 50, 50},
        {64, 48, 64, 48, false, false, 64, 48},   {64, 48, 64, 48, true, true, 64, 48},
        {64, 48, 64, 64, true, true, 64, 48},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Width << "x" << c.Height << " into " << c.BoxWidth << "x" << c.BoxHeight);
        TBitmap32 bitmap;
        FillTestPicture(bitmap, c.Width, c.Height, true);
        // This copy is taken before the in-place call overwrites bitmap. It serves as the source
        // of the reference resample and as the expected pixels when the size stays the same.
        TBitmap32 original;
        original.Assign(bitmap);
        TBitmap32 elsewhere;
        // The reference never only shrinks; the in-place call must match it even when OnlyShrink
        // is set.
        ASSERT_TRUE(ResampleBitmap32HQ(original, c.BoxWidth, c.BoxHeight, elsewhere, c.KeepAspect, false));
        ASSERT_TRUE(ResampleBitmap32HQ(bitmap, c.BoxWidth, c.BoxHeight, bitmap, c.KeepAspect, c.OnlyShrink));
        EXPECT_EQ(bitmap.Width(), c.ExpectedWidth);
        EXPECT_EQ(bitmap.Height(), c.ExpectedHeight);
        EXPECT_TRUE(SamePixels(bitmap, elsewhere));
        // 64x48 into 64x48, or into 64x64 keeping the aspect (scale 1), keeps the size, and then
        // the pixels must come through unchanged.
        if (c.ExpectedWidth == c.Width && c.ExpectedHeight == c.Height) {
            EXPECT_TRUE(SamePixels(bitmap, original));
        }
    }
}

TEST(ResampleHQTest, IntoAnotherBitmap) {
    TBitmap32 source;
    FillTestPicture(source, 40, 30, true);
    source.SetDrawMode(dmBlend);
    TBitmap32 target;
    // 40x30 already fits 100x100, so with only shrinking the target becomes an exact copy of the
    // source, in size and pixels.
    ASSERT_TRUE(ResampleBitmap32HQ(source, 100, 100, target, true, true));
    EXPECT_TRUE(SamePixels(target, source));

    // Without only shrinking the scale is min(20/40, 20/30) = 0.5, giving 20x15.
    ASSERT_TRUE(ResampleBitmap32HQ(source, 20, 20, target, true, false));
    EXPECT_EQ(target.Width(), 20);
    EXPECT_EQ(target.Height(), 15);
    // Alpha survives the blending draw mode of the source.
    EXPECT_LT(AlphaComponent(target.Pixel(0, 7)), 40u);
    EXPECT_GT(AlphaComponent(target.Pixel(19, 7)), 215u);
    EXPECT_EQ(source.Width(), 40);

    // A zero width is refused, and the target keeps the 20 width from the previous call.
    EXPECT_FALSE(ResampleBitmap32HQ(source, 0, 10, target, false, false));
    EXPECT_EQ(target.Width(), 20);
}
