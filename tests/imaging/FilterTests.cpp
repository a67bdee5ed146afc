// Grayscale, luminance to alpha, channel inversion and lighten.

#include "TestPictures.h"
#include "imaging/Filters.h"
#include "imaging/Lighten.h"

#include <gtest/gtest.h>

// Pure red, green and blue give 60, 173 and 20. Alpha is ignored: 0x00FFFFFF gives 255 like opaque
// white.
TEST(Filters, IntensityTable) {
    struct Case {
        TColor32 c;
        uint32_t i;
    };
    const Case cases[] = {{0xFFFFFFFF, 255}, {0xFFFF0000, 60},  {0xFF00FF00, 173}, {0xFF0000FF, 20},
                          {0x00000000, 0},   {0x00FFFFFF, 255}, {0xFF808080, 128}, {0xFF010203, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(Intensity(c.c), c.i) << std::hex << c.c;
}

// The grey level equals the intensity in all three colour bytes: 0x3C = 60 for red, 0xAD = 173 for
// green, 0x14 = 20 for blue.
TEST(Filters, GrayscaleKeepsOrFillsAlpha) {
    TBitmap32 src(3, 1), dst;
    src.SetPixel(0, 0, 0x00FF0000);
    src.SetPixel(1, 0, 0x8000FF00);
    src.SetPixel(2, 0, 0xFF0000FF);
    ConvertToGrayscale(&dst, &src, true);
    // The empty destination was sized from the source.
    ASSERT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Pixel(0, 0), 0x003C3C3Cu);
    EXPECT_EQ(dst.Pixel(1, 0), 0x80ADADADu);
    EXPECT_EQ(dst.Pixel(2, 0), 0xFF141414u);
    // With false, alpha becomes 0xFF, so the transparent red pixel comes out opaque.
    ConvertToGrayscale(&dst, &src, false);
    EXPECT_EQ(dst.Pixel(0, 0), 0xFF3C3C3Cu);
    // The source also serves as the destination; the alpha of 0x80 survives.
    ConvertToGrayscale(&src, &src, true); // in place
    EXPECT_EQ(src.Pixel(1, 0), 0x80ADADADu);
}

// The 5x5 layer is resized to the 2x1 text size.
TEST(Filters, LuminanceBecomesAlphaAndColoursStay) {
    TBitmap32 text(2, 1), layer(5, 5);
    text.SetPixel(0, 0, 0xFFFFFFFF);
    text.SetPixel(1, 0, 0xFF808080);
    layer.Clear(0x00123456);
    LuminanceToAlpha(&layer, &text);
    ASSERT_EQ(layer.Width(), 2);
    // Resizing gave fresh opaque black pixels: their colour bytes stay 0.
    EXPECT_EQ(layer.Pixel(0, 0), 0xFF000000u);
    // 0x808080 has intensity 128, which becomes alpha 0x80.
    EXPECT_EQ(layer.Pixel(1, 0), 0x80000000u);
    // A destination already of the right size keeps its colour bytes 0xABCDEF; only alpha changes.
    TBitmap32 same(2, 1);
    same.Clear(0x00ABCDEF);
    LuminanceToAlpha(&same, &text);
    EXPECT_EQ(same.Pixel(1, 0), 0x80ABCDEFu);
}

// Each call must throw Exception with exactly this message; ADD_FAILURE reports a call that did
// not throw.
TEST(Filters, MissingBitmapsRaiseTheirMessages) {
    TBitmap32 b(1, 1);
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { ConvertToGrayscale(&b, nullptr, true); }, "The source is nil"},
        {[&] { ConvertToGrayscale(nullptr, nullptr, true); }, "The source is nil"},
        {[&] { LuminanceToAlpha(nullptr, &b); }, "Destination is nil"},
        {[&] { InvertChannels(nullptr, &b, ccRed); }, "Destination is nil"},
        {[&] { ApplyChannelMask(nullptr, MakeRect(0, 0, 1, 1), 0xFF, loXOR); }, "The bitmap is nil"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // No flags: nothing happens, not even the check.
    EXPECT_NO_THROW(InvertChannels(nullptr, nullptr, 0));
}

// Inverting all four channels equals a bitwise NOT, and inverting twice restores the picture.
TEST(Filters, InversionByChannel) {
    TBitmap32 original;
    MakeNoisePicture(original, 17, 9, 21, true);
    TBitmap32 b;
    b.Assign(original);
    InvertChannels(&b, &b, ccAlpha | ccRed | ccGreen | ccBlue);
    EXPECT_EQ(b.Pixel(3, 4), ~original.Pixel(3, 4));
    InvertChannels(&b, &b, ccAlpha | ccRed | ccGreen | ccBlue);
    EXPECT_TRUE(SamePixels(b, original));
    InvertChannels(&b, &b, ccBlue);
    // Blue is the low byte, so inverting it XORs with 0xFF.
    EXPECT_EQ(b.Pixel(5, 5), original.Pixel(5, 5) ^ 0xFFu);
    TBitmap32 opaque(3, 3), copy;
    opaque.Clear(0xFF102030);
    // Inverting into another bitmap sizes the copy and leaves the source as it was.
    InvertChannels(&copy, &opaque, ccAlpha);
    ASSERT_EQ(copy.Width(), 3);
    EXPECT_EQ(copy.Pixel(2, 2), 0x00102030u);
    EXPECT_EQ(opaque.Pixel(2, 2), 0xFF102030u);
}

// MakeRect(2, 1, 4, 3) covers x 2..3 and y 1..2: right and bottom are excluded.
TEST(Filters, InPlaceMaskStaysInTheClipRectangle) {
    TBitmap32 b(6, 4);
    b.Clear(0xFF000000);
    b.SetClipRect(MakeRect(2, 1, 4, 3));
    InvertChannels(&b, &b, ccRed);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(b.Pixel(x, y), (x >= 2 && x < 4 && y >= 1 && y < 3) ? 0xFFFF0000u : 0xFF000000u);
    // The other operations and an unknown one.
    b.ResetClipRect();
    // Pixel (0,0) was outside the clip and is still 0xFF000000; AND with 0x00FFFFFF clears its
    // alpha.
    ApplyChannelMask(&b, MakeRect(0, 0, 1, 1), 0x00FFFFFF, loAND);
    EXPECT_EQ(b.Pixel(0, 0), 0x00000000u);
    ApplyChannelMask(&b, MakeRect(0, 0, 1, 1), 0x0000FF00, loOR);
    EXPECT_EQ(b.Pixel(0, 0), 0x0000FF00u);
    // Operation 3 is none of the named ones and leaves the pixels as they were.
    ApplyChannelMask(&b, b.BoundsRect(), 0xFFFFFFFF, 3);
    EXPECT_EQ(b.Pixel(0, 0), 0x0000FF00u);
}

TEST(Filters, CopyingMaskFollowsTheDestinationClipRectangle) {
    TBitmap32 src;
    // Every pixel has its own value, so a shifted copy would show.
    MakeNumberedPicture(src, 6, 6);
    TBitmap32 dst(6, 6);
    dst.Clear(0);
    dst.SetClipRect(MakeRect(2, 3, 6, 6));
    // Only x ≥ 2, y ≥ 3 of the destination is written, each pixel from the same position in the
    // source.
    ApplyChannelMask(&dst, 0, 0, &src, src.BoundsRect(), 0xFF, loXOR);
    EXPECT_EQ(dst.Pixel(1, 3), 0u);
    // The block keeps its alignment where the clip rectangle cuts it.
    EXPECT_EQ(dst.Pixel(2, 3), src.Pixel(2, 3) ^ 0xFF);
    EXPECT_EQ(dst.Pixel(5, 5), src.Pixel(5, 5) ^ 0xFF);
    // A corner beyond the destination is pulled back to its edge.
    dst.ResetClipRect();
    dst.Clear(0);
    // A mask of 0 with XOR copies unchanged. The corner at x = -4 moves to x = 0 without skipping
    // source columns, so the 2x1 source lands at x 0..1 and x = 2 stays 0.
    ApplyChannelMask(&dst, -4, 3, &src, MakeRect(1, 1, 3, 2), 0, loXOR);
    EXPECT_EQ(dst.Pixel(0, 3), src.Pixel(1, 1));
    EXPECT_EQ(dst.Pixel(1, 3), src.Pixel(2, 1));
    EXPECT_EQ(dst.Pixel(2, 3), 0u);
}

// Amount is added to each colour byte and clamped to 0..255; alpha is kept. For example, (255, 16,
// 0) + 16 gives (255, 32, 16) and - 32 gives (223, 0, 0). Amounts beyond ±255 saturate.
TEST(Lighten, ColourTable) {
    struct Case {
        TColor32 c;
        int amount;
        TColor32 expected;
    };
    const Case cases[] = {
        {Color32(255, 16, 0, 128), 16, Color32(255, 32, 16, 128)},
        {Color32(255, 16, 0, 128), -32, Color32(223, 0, 0, 128)},
        {0x12345678, 0, 0x12345678},
        {0x00000000, 255, 0x00FFFFFF},
        {0xFFFFFFFF, -255, 0xFF000000},
        {0x80102030, 100000, 0x80FFFFFF},
        {0x80102030, -100000, 0x80000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LightenColor(c.c, c.amount), c.expected) << std::hex << c.c << " " << c.amount;
}

// The bitmap version must match the single-colour version at every pixel for every amount.
TEST(Lighten, BitmapMatchesThePerPixelColour) {
    TBitmap32 original;
    MakeNoisePicture(original, 31, 7, 3, true);
    for (int amount : {-255, -100, -1, 0, 1, 77, 255}) {
        TBitmap32 b;
        b.Assign(original);
        LightenBitmap(b, amount);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 31; ++x)
                ASSERT_EQ(b.Pixel(x, y), LightenColor(original.Pixel(x, y), amount)) << amount;
    }
}
