// Twirl and bloat mappings, the transformer and rasterizer, TransformBitmap
// and the transparent border.

#include "TestPictures.h"
#include "imaging/KernelResampler.h"
#include "imaging/Transformations.h"
#include "platform/PixelWork.h"
#include "tables/TwirlBloatTable.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Maps a destination point back to its source point through the float reverse mapping.
TFloatPoint Reverse(TTransformation& t, float x, float y) {
    return t.ReverseTransform(TFloatPoint{x, y});
}

// Only ClassName is overridden, so every mapping call reaches the base class, whose error text
// names this class.
class TNoMapping : public TTransformation {
public:
    QString ClassName() const override { return QStringLiteral("TNoMapping"); }
};

} // namespace

TEST(TwirlMapping, TurnsByTheDistanceFromTheCentre) {
    TTwirlTransformation t;
    t.SetSrcRect(TFloatRect{0, 0, 200, 200});
    t.SetTwirl(0.01f);
    const TFloatPoint centre = Reverse(t, 100, 100);
    EXPECT_FLOAT_EQ(centre.X, 100);
    EXPECT_FLOAT_EQ(centre.Y, 100);
    // 100 pixels out: one radian.
    const TFloatPoint p = Reverse(t, 200, 100);
    EXPECT_NEAR(p.X, 100 + 100 * std::cos(1.0), 1e-3);
    EXPECT_NEAR(p.Y, 100 + 100 * std::sin(1.0), 1e-3);
    // The point is 50 above the centre, at angle -π/2, and is turned by 0.01 × 50 = 0.5.
    const TFloatPoint q = Reverse(t, 100, 50);
    EXPECT_NEAR(q.X, 100 + 50 * std::cos(-M_PI / 2 + 0.5), 1e-3);
    EXPECT_NEAR(q.Y, 100 + 50 * std::sin(-M_PI / 2 + 0.5), 1e-3);
}

TEST(TwirlMapping, BoundsReachPiOverTwoTimesTheLargerHalfExtent) {
    TTwirlTransformation t;
    t.SetSrcRect(TFloatRect{0, 0, 100, 50});
    const TFloatRect b = t.GetTransformedBounds();
    // With the default twirl, the bounds extend π/2 × max(50, 25) = 78.5398 from the centre (50,
    // 25) on both axes, making a square.
    EXPECT_NEAR(b.Left, 50 - 78.5398f, 1e-3f);
    EXPECT_NEAR(b.Right, 50 + 78.5398f, 1e-3f);
    EXPECT_NEAR(b.Top, 25 - 78.5398f, 1e-3f);
    EXPECT_NEAR(b.Bottom, 25 + 78.5398f, 1e-3f);
}

TEST(BloatMapping, PushesOutwardAndKeepsEdgesAndCentre) {
    TBloatTransformation t;
    t.SetSrcRect(TFloatRect{0, 0, 200, 200});
    const TFloatPoint p = Reverse(t, 50, 50);
    EXPECT_NEAR(p.X, 71.2132f, 1e-3f);
    EXPECT_NEAR(p.Y, 71.2132f, 1e-3f);
    // Points on all four edges and the centre map to themselves.
    for (auto [x, y] : {std::pair{0.0f, 37.0f}, std::pair{200.0f, 150.0f}, std::pair{80.0f, 0.0f},
                        std::pair{13.0f, 200.0f}, std::pair{100.0f, 100.0f}}) {
        const TFloatPoint e = Reverse(t, x, y);
        EXPECT_NEAR(e.X, x, 1e-3f) << x << "," << y;
        EXPECT_NEAR(e.Y, y, 1e-3f) << x << "," << y;
    }
    // The forward mapping gives the same displacement.
    const TFloatPoint f = t.Transform(TFloatPoint{50, 50});
    EXPECT_NEAR(f.X, 71.2132f, 1e-3f);
    t.SetBloatPower(0);
    const TFloatPoint same = Reverse(t, 33, 71);
    EXPECT_FLOAT_EQ(same.X, 33);
    EXPECT_FLOAT_EQ(same.Y, 71);
}

TEST(Transformation, PreparesLazilyAgainAfterEveryChange) {
    TTwirlTransformation t;
    int told = 0;
    t.OnChange = [&](TTransformation&) { ++told; };
    t.SetSrcRect(TFloatRect{0, 0, 10, 10});
    EXPECT_FALSE(t.TransformValid);
    Reverse(t, 1, 1);
    EXPECT_TRUE(t.TransformValid);
    t.SetTwirl(0.5f);
    EXPECT_FALSE(t.TransformValid);
    // The two setters fired OnChange and the reverse call did not, so told is 2.
    EXPECT_EQ(told, 2);
    // Fixed and integer forms go through the float mapping.
    t.SetTwirl(0);
    // In 16.16 fixed point, 3 << 16 is 3.0 and 0x48000 is 4.5; with zero twirl both come back
    // unchanged, and so does the integer point.
    const TFixedPoint fp = t.ReverseTransform(TFixedPoint{3 << 16, 0x48000});
    EXPECT_EQ(fp.X, 3 << 16);
    EXPECT_EQ(fp.Y, 0x48000);
    const TIntPoint ip = t.ReverseTransform(TIntPoint{7, 2});
    EXPECT_EQ(ip.X, 7);
    EXPECT_EQ(ip.Y, 2);
}

TEST(Transformation, MissingMappingsAndSamplersRaiseTheirMessages) {
    TNoMapping none;
    try {
        none.ReverseTransform(TFloatPoint{1, 1});
        FAIL();
    } catch (const ETransformNotImplemented& e) {
        EXPECT_EQ(e.Message(), "Reverse transformation is not implemented in TNoMapping.");
    }
    TTwirlTransformation twirl;
    try {
        twirl.Transform(TIntPoint{1, 1});
        FAIL();
    } catch (const ETransformNotImplemented& e) {
        EXPECT_EQ(e.Message(), "Forward transformation is not implemented in TTwirlTransformation.");
    }
    // A transformer with a null sampler fails only when PrepareSampling is called, not at
    // construction.
    TTransformer transformer(nullptr, &twirl);
    try {
        transformer.PrepareSampling();
        FAIL();
    } catch (const ENestedException& e) {
        EXPECT_EQ(e.Message(), "Nested sampler is nil");
    }
    // A rasterizer without a sampler does nothing.
    TBitmap32 b(3, 3);
    TRegularRasterizer r;
    r.Rasterize(b);
    // 0xFF000000 is the opaque black a new bitmap holds, so Rasterize wrote nothing.
    EXPECT_EQ(b.Pixel(1, 1), 0xFF000000u);
}

TEST(TransformBitmap, ZeroTwirlWithTheCubicKernelReproducesThePicture) {
    TBitmap32 src;
    MakeNoisePicture(src, 37, 23, 9, false);
    src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(4));
    src.SetDrawMode(dmBlend);
    TTwirlTransformation t;
    t.SetSrcRect(FloatRect(src.BoundsRect()));
    t.SetTwirl(0);
    TBitmap32 dst(37, 23);
    TransformBitmap(dst, src, t);
    // The kernel from index 4 with zero twirl returns every pixel exactly, even under dmBlend.
    EXPECT_TRUE(SamePixels(dst, src));
    // The spline kernel is not 0 at one pixel: the result is slightly blurred.
    static_cast<TKernelResampler*>(src.Resampler())->SetKernel(CreateKernel(3));
    TransformBitmap(dst, src, t);
    EXPECT_FALSE(SamePixels(dst, src));
    // A single white pixel on black spreads by the spline's weights at 0 and
    // 1, 171 and 43 in 1/256, the middle one lowered to 170 so that they sum
    // to 256: 170 * 170 * 255 / 65536 = 112.45, 43 * 170 * 255 / 65536 =
    // 28.44 and 43 * 43 * 255 / 65536 = 7.19, each rounded to nearest.
    TBitmap32 dot(9, 9), spread(9, 9);
    dot.Clear(0xFF000000);
    dot.SetPixel(4, 4, 0xFFFFFFFF);
    dot.NewResampler<TKernelResampler>().SetKernel(CreateKernel(3));
    TransformBitmap(spread, dot, t);
    for (int y = 2; y <= 6; ++y)
        for (int x = 2; x <= 6; ++x) {
            const int dx = std::abs(x - 4), dy = std::abs(y - 4);
            // Only the 3x3 neighbourhood lights: the centre gets 112, the four side neighbours (dx
            // + dy == 1) get 28, and the diagonals get 7. The ring two pixels out stays black.
            const int grey = dx > 1 || dy > 1 ? 0 : dx + dy == 0 ? 112 : dx + dy == 1 ? 28 : 7;
            EXPECT_EQ(spread.Pixel(x, y), Color32(uint8_t(grey), uint8_t(grey), uint8_t(grey)))
                << x << "," << y;
        }
}

// A 5 x 5 numbered picture through a twirl and a bloat with the box kernel;
// which pixel lands where was worked out outside the program, at strengths
// where another pixel-centre offset or a truncating return to 16.16 would
// move a pixel.
TEST(TransformBitmap, TwirlAndBloatPixelsOfANumberedPicture) {
    // The fast-path setting is shared; it is restored at the end so later tests run with the value
    // they found.
    const bool fast = PixelFastPaths();
    TBitmap32 src(5, 5);
    for (int n = 0; n < 25; ++n)
        src.SetPixel(n % 5, n / 5, Color32(uint8_t(n * 10), uint8_t(250 - n * 10), uint8_t(n)));
    src.NewResampler<TKernelResampler>().SetKernel(std::make_unique<TBoxKernel>());
    for (const TTwirlBloatCase& c : TwirlBloatCases())
        for (bool fastPaths : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.Kind << (fastPaths ? " fast" : " plain"));
            SetPixelFastPaths(fastPaths);
            TTwirlTransformation twirl;
            TBloatTransformation bloat;
            twirl.SetTwirl(c.Strength);
            bloat.SetBloatPower(c.Strength);
            // The static_cast gives both branches of the conditional one type.
            TTransformation& t = QByteArray(c.Kind) == "Twirl" ? static_cast<TTransformation&>(twirl) : bloat;
            t.SetSrcRect(TFloatRect{0, 0, 5, 5});
            TBitmap32 dst(5, 5);
            // This fill is neither 0 nor any source colour, so a pixel the transform skipped would
            // fail the colour match.
            dst.Clear(0x12345678);
            TransformBitmap(dst, src, t);
            std::vector<int> taken;
            for (int n = 0; n < 25; ++n) {
                const TColor32 p = dst.Pixel(n % 5, n / 5);
                taken.push_back(p == 0 ? -1 : int(BlueComponent(p)));
                if (p != 0) {
                    // The full colour must equal the named source pixel, so the box kernel copies
                    // single pixels without mixing.
                    EXPECT_EQ(p, src.Pixel(taken.back() % 5, taken.back() / 5)) << n;
                }
            }
            EXPECT_EQ(taken, c.Pixels);
        }
    SetPixelFastPaths(fast);
}

TEST(TransformBitmap, ClipRectangleLimitsTheWorkAndTheReport) {
    TBitmap32 src;
    MakeNoisePicture(src, 20, 20, 2, false);
    src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(4));
    TTwirlTransformation t;
    t.SetSrcRect(FloatRect(src.BoundsRect()));
    t.SetTwirl(0);
    TBitmap32 dst(20, 20);
    int changes = 0;
    dst.OnChange = [&](TBitmap32&) { ++changes; };
    // MakeRect takes left, top, right, bottom with the far edges exclusive; a zero width makes the
    // clip empty, so nothing is written or reported.
    dst.SetClipRect(MakeRect(5, 5, 5, 9)); // empty
    TransformBitmap(dst, src, t);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(dst.Pixel(5, 5), 0xFF000000u);
    dst.SetClipRect(MakeRect(5, 5, 8, 9));
    TransformBitmap(dst, src, t);
    EXPECT_EQ(dst.Pixel(5, 5), src.Pixel(5, 5));
    EXPECT_EQ(dst.Pixel(7, 8), src.Pixel(7, 8));
    // Only columns 5 to 7 and rows 5 to 8 are written; (8, 8) and (4, 5) keep the black of a new
    // bitmap.
    EXPECT_EQ(dst.Pixel(8, 8), 0xFF000000u);
    EXPECT_EQ(dst.Pixel(4, 5), 0xFF000000u);
    EXPECT_GT(changes, 0);
}

TEST(TransformBitmap, RasterizerReportsRowsAndClosesOpenUpdates) {
    TBitmap32 src;
    MakeNoisePicture(src, 8, 10, 4, false);
    src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(0));
    TTwirlTransformation t;
    t.SetSrcRect(FloatRect(src.BoundsRect()));
    t.SetTwirl(0);
    TTransformer transformer(src.Resampler(), &t);
    TRegularRasterizer r;
    r.SetSampler(&transformer);
    r.SetUpdateRowCount(4);
    TBitmap32 dst(8, 10);
    std::vector<TRect> areas;
    dst.OnAreaChanged = [&](TBitmap32&, const TRect& a) { areas.push_back(a); };
    r.Rasterize(dst, dst.BoundsRect(), src);
    // Rows are reported in blocks of four. Of the 10 rows, 0 to 4 and 4 to 8 are checked, and a
    // third report follows for the rest.
    ASSERT_EQ(areas.size(), 3u);
    EXPECT_EQ(areas[0], MakeRect(0, 0, 8, 4));
    EXPECT_EQ(areas[1], MakeRect(0, 4, 8, 8));
    EXPECT_TRUE(SamePixels(dst, src));
}

TEST(BorderTransparent, OnlyTheFrameLosesItsAlpha) {
    TBitmap32 b;
    MakeNumberedPicture(b, 5, 4);
    TBitmap32 original;
    original.Assign(b);
    MakeBorderTransparent(b, b.BoundsRect());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
            const bool frame = x == 0 || y == 0 || x == 4 || y == 3;
            EXPECT_EQ(b.Pixel(x, y), frame ? original.Pixel(x, y) & 0x00FFFFFF : original.Pixel(x, y));
        }
    TBitmap32 one(1, 1);
    one.SetPixel(0, 0, 0xFF123456);
    // The rectangle reaches past the bitmap on every side and is held to it, so the single pixel
    // is frame and loses its alpha.
    MakeBorderTransparent(one, MakeRect(-5, -5, 5, 5));
    EXPECT_EQ(one.Pixel(0, 0), 0x00123456u);
    // Outside the bitmap or away from the clip rectangle nothing happens.
    TBitmap32 c(6, 6);
    int changes = 0;
    c.OnChange = [&](TBitmap32&) { ++changes; };
    MakeBorderTransparent(c, MakeRect(10, 10, 20, 20));
    c.SetClipRect(MakeRect(0, 0, 2, 2));
    MakeBorderTransparent(c, MakeRect(3, 3, 6, 6));
    // A rectangle outside the bitmap, or one disjoint from the clip rectangle, changes no pixel
    // and fires no OnChange.
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(c.Pixel(3, 3), 0xFF000000u);
}

// The twirl and bloat steps sample through the kernel they are given, not
// through whatever resampler the payload bitmap happened to carry.
TEST(TransformPayload, SamplesThroughTheChosenKernel) {
    TBitmap32 reference;
    MakeSmoothPicture(reference, 40, 30);
    TBitmap32 viaNearest, viaKernel;
    reference.SetDrawMode(dmBlend); // as the Loader leaves every payload
    viaNearest.Assign(reference);   // carries the nearest resampler
    viaKernel.Assign(reference);
    viaKernel.NewResampler<TKernelResampler>().SetKernel(CreateKernel(7));
    // There are two transformation objects with one twirl, so neither call sees state the other
    // left behind.
    TTwirlTransformation a, b;
    a.SetTwirl(0.004f);
    b.SetTwirl(0.004f);
    TransformPayloadBitmap(viaNearest, a, 7);
    TransformPayloadBitmap(viaKernel, b, 7);
    // Both copies come out the same, whatever resampler each carried before.
    EXPECT_TRUE(SamePixels(viaNearest, viaKernel));
    auto* r = dynamic_cast<TKernelResampler*>(viaNearest.Resampler());
    ASSERT_NE(r, nullptr);
    // Afterwards the bitmap carries a kernel resampler with the kernel from index 7, and its draw
    // mode is still dmBlend.
    EXPECT_EQ(r->KernelClassName(), "TLanczosKernel");
    EXPECT_EQ(viaNearest.DrawMode(), dmBlend);
    EXPECT_FALSE(SamePixels(viaNearest, reference));
}

TEST(TransformPayload, KernelIndexOutsideTheListChangesNothing) {
    TBitmap32 b;
    MakeNumberedPicture(b, 6, 6);
    TBitmap32 before;
    before.Assign(b);
    TBloatTransformation t;
    // Index 14 throws before any work: pixels and the nearest resampler stay as they were.
    EXPECT_THROW(TransformPayloadBitmap(b, t, 14), EListError);
    EXPECT_TRUE(SamePixels(b, before));
    EXPECT_EQ(b.ResamplerClassName(), "TNearestResampler");
}

TEST(TransformPayload, ZeroStrengthKeepsTheInsideOfAnOpaquePicture) {
    TBitmap32 b;
    MakeNoisePicture(b, 30, 20, 8, false);
    b.SetDrawMode(dmBlend);
    TBitmap32 before;
    before.Assign(b);
    TBloatTransformation t;
    t.SetBloatPower(0);
    TransformPayloadBitmap(b, t, 4);
    // The transparent frame blends to the black of the new bitmap; the inside stays.
    for (int y = 1; y < 19; ++y)
        for (int x = 1; x < 29; ++x)
            ASSERT_EQ(b.Pixel(x, y), before.Pixel(x, y)) << x << "," << y;
    // The loops skip the one-pixel frame, which is made transparent and blends to black, so the
    // corner is opaque black.
    EXPECT_EQ(b.Pixel(0, 0), 0xFF000000u);
}
