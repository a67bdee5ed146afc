// The linear and draft resamplers and their stretches; the kernel resampler
// as the stretch of a bitmap that carries it.

#include "TestPictures.h"
#include "imaging/KernelResampler.h"
#include "imaging/SimpleResamplers.h"
#include "platform/Bitmap32Blend.h"

#include <gtest/gtest.h>

TEST(SimpleResamplers, RegisteredAfterTheNearestOne) {
    InitializeResampling();
    // After InitializeResampling the four resamplers hold list positions 0 to 3 in this order, and
    // a class name set on a bitmap is carried over by Assign.
    EXPECT_EQ(ResamplerClassList().IndexOf("TNearestResampler"), 0);
    EXPECT_EQ(ResamplerClassList().IndexOf("TLinearResampler"), 1);
    EXPECT_EQ(ResamplerClassList().IndexOf("TDraftResampler"), 2);
    EXPECT_EQ(ResamplerClassList().IndexOf("TKernelResampler"), 3);
    TBitmap32 b;
    b.SetResamplerClassName("TDraftResampler");
    EXPECT_EQ(b.ResamplerClassName(), "TDraftResampler");
    TBitmap32 copy;
    copy.Assign(b);
    EXPECT_EQ(copy.ResamplerClassName(), "TDraftResampler");
}

TEST(SimpleResamplers, BilinearEnlargementKeepsTheCornersAndMixesBetween) {
    TBitmap32 src(2, 2);
    src.SetPixel(0, 0, 0xFF000000);
    src.SetPixel(1, 0, 0xFFFFFFFF);
    src.SetPixel(0, 1, 0xFF0000FF);
    src.SetPixel(1, 1, 0x00FF0000);
    for (const char* name : {"TLinearResampler", "TDraftResampler"}) {
        InitializeResampling();
        src.SetResamplerClassName(name);
        TBitmap32 dst(4, 4);
        // Draw stretches through the resampler the source carries, which the loop switches by
        // name.
        dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
        EXPECT_EQ(dst.Pixel(0, 0), src.Pixel(0, 0)) << name;
        EXPECT_EQ(dst.Pixel(3, 0), src.Pixel(1, 0)) << name;
        EXPECT_EQ(dst.Pixel(0, 3), src.Pixel(0, 1)) << name;
        // Corners come out unchanged: destination column 0 maps to source x -0.25 and column 3 to
        // 1.25, both held at the edge pixel.
        EXPECT_EQ(dst.Pixel(3, 3), src.Pixel(1, 1)) << name;
        // Column 1 lies at source x 0.25: weight 192 for the left pixel.
        EXPECT_EQ(dst.Pixel(1, 0), CombineReg(src.Pixel(0, 0), src.Pixel(1, 0), 192)) << name;
        // Column 2 lies at (2 + 0.5) * 2 / 4 - 0.5 = 0.75, leaving weight 64 for the left pixel.
        EXPECT_EQ(dst.Pixel(2, 0), CombineReg(src.Pixel(0, 0), src.Pixel(1, 0), 64)) << name;
    }
}

TEST(SimpleResamplers, ThinSourcesAndShrinksUseTheLinearKernel) {
    TBitmap32 row(4, 1);
    for (int x = 0; x < 4; ++x)
        row.SetPixel(x, 0, Color32(60 * x, 0, 0));
    TBitmap32 expected(8, 3), got(8, 3);
    // The reference is a direct two-pass resample of the one-row source with TLinearKernel; both
    // resamplers must reproduce it exactly when stretching 4x1 to 8x3.
    ResampleTwoPass(expected, expected.BoundsRect(), expected.BoundsRect(), row, row.BoundsRect(),
                    TLinearKernel(), dmOpaque, nullptr);
    row.NewResampler<TLinearResampler>();
    got.Draw(got.BoundsRect(), row.BoundsRect(), row);
    EXPECT_TRUE(SamePixels(got, expected));
    row.NewResampler<TDraftResampler>();
    // Clearing first means the second comparison cannot pass on pixels left over from the linear
    // draw.
    got.Clear(0);
    got.Draw(got.BoundsRect(), row.BoundsRect(), row);
    EXPECT_TRUE(SamePixels(got, expected));
}

TEST(SimpleResamplers, DraftShrinkAveragesBlocks) {
    TBitmap32 src;
    MakeNoisePicture(src, 8, 6, 11, true);
    src.NewResampler<TDraftResampler>();
    TBitmap32 dst(4, 3);
    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            TColor32 expected = 0;
            // s steps over the four bytes of each pixel; each byte of the destination must equal
            // the truncated mean of its 2x2 source block.
            for (int s = 0; s < 32; s += 8) {
                uint32_t sum = 0;
                for (int j = 0; j < 2; ++j)
                    for (int i = 0; i < 2; ++i)
                        sum += (src.Pixel(2 * x + i, 2 * y + j) >> s) & 0xFF;
                expected |= (sum / 4) << s;
            }
            EXPECT_EQ(dst.Pixel(x, y), expected) << x << "," << y;
        }
}

TEST(SimpleResamplers, AverageBlockAndInterpolateQuad) {
    const TColor32 white[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // The mean multiplies by 0x1000000 div 3 and shifts: 3 x 255 averages to 254.
    EXPECT_EQ(AverageBlock(3, 1, white, 12), 0xFEFEFEFEu);
    // The last argument is the row length in bytes, 4 per pixel. With 765 * (0x1000000 div 3) >>
    // 24 = 254.99..., the truncation yields 254; two pixels divide exactly.
    EXPECT_EQ(AverageBlock(2, 1, white, 8), 0xFFFFFFFFu);
    const TColor32 block[4] = {0x00000000, 0x04080C10, 0x00000000, 0x04080C10}; // two rows of two
    // Per channel, (0 + 4 + 0 + 4) / 4 = 2, (0 + 8 + 0 + 8) / 4 = 4, and so on, giving 0x02040608.
    EXPECT_EQ(AverageBlock(2, 2, block, 8), 0x02040608u);
    const TColor32 upper[2] = {0xFF000000, 0xFFFFFFFF}, lower[2] = {0x00000000, 0x00FF0000};
    // The first weight goes to the left pixel and the second to the upper row: (256, 256) returns
    // upper[0], (0, 256) upper[1] and (0, 0) lower[1].
    EXPECT_EQ(InterpolateQuad(256, 256, upper, lower), 0xFF000000u);
    EXPECT_EQ(InterpolateQuad(0, 256, upper, lower), 0xFFFFFFFFu);
    EXPECT_EQ(InterpolateQuad(0, 0, upper, lower), 0x00FF0000u);
}

TEST(SimpleResamplers, LinearPointSamples) {
    TBitmap32 b;
    MakeNumberedPicture(b, 6, 5);
    auto& r = b.NewResampler<TLinearResampler>();
    r.PrepareSampling();
    EXPECT_EQ(r.GetSampleFloat(2.0f, 3.0f), b.Pixel(2, 3));
    EXPECT_EQ(r.GetSampleInt(4, 1), b.Pixel(4, 1));
    // Halfway between two pixels the left one gets weight 127, not 128.
    EXPECT_EQ(r.GetSampleFloat(2.5f, 3.0f), CombineReg(b.Pixel(2, 3), b.Pixel(3, 3), 127));
    r.SetPixelAccessMode(pamTransparentEdge);
    // The access mode takes effect only after PrepareSampling is called again.
    r.PrepareSampling();
    EXPECT_EQ(r.GetSampleFloat(-2.5f, 1.0f), 0u);
    EXPECT_EQ(r.GetSampleFloat(1.0f, 1.0f), b.Pixel(1, 1));
    // Half a pixel left of the edge: the edge pixel mixed with its transparent self.
    EXPECT_EQ(r.GetSampleFloat(-0.5f, 1.0f), CombineReg(b.Pixel(0, 1) & 0xFFFFFF, b.Pixel(0, 1), 128));
    r.FinalizeSampling();
}

TEST(KernelTransfer, SameSizeIsACopyAndOtherSizesResample) {
    TBitmap32 src;
    MakeNoisePicture(src, 100, 100, 5, true);
    src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(7));
    TBitmap32 dst(100, 100);
    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
    EXPECT_TRUE(SamePixels(dst, src));
    TBitmap32 small(50, 50), expected(50, 50);
    small.Draw(small.BoundsRect(), src.BoundsRect(), src);
    ResampleTwoPass(expected, expected.BoundsRect(), expected.BoundsRect(), src, src.BoundsRect(),
                    TLanczosKernel(), dmOpaque, nullptr);
    EXPECT_TRUE(SamePixels(small, expected));
}
