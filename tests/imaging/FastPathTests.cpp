// Every fast path gives the same bytes as the plain path it stands beside,
// on one thread and on several.

#include "TestPictures.h"
#include "imaging/Filters.h"
#include "imaging/KernelResampler.h"
#include "imaging/Lighten.h"
#include "imaging/Transformations.h"
#include "platform/PixelWork.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

// Fixture for the fast-path tests. Each test gets a new fixture, so the seeded generator yields
// the same sizes, clips and points on every run. The destructor puts back the two process-wide
// switches that ExpectSame and the tests change.
class FastPaths : public ::testing::Test {
protected:
    // Runs after every test of the fixture, even one stopped by a failed ASSERT, so fast paths on
    // and thread count 0 are what the next test starts from.
    ~FastPaths() override {
        SetPixelFastPaths(true);
        SetPixelThreadCount(0);
    }

    // Runs make(result) once plainly and then fast on 1 and on 5 threads,
    // and demands identical pixels.
    void ExpectSame(const std::function<void(TBitmap32&)>& make, const std::string& what) {
        // The reference runs with fast paths off and with whatever thread count was last set;
        // after the first call in a test that is 5, so only the fast runs choose their thread
        // count.
        SetPixelFastPaths(false);
        TBitmap32 plain;
        make(plain);
        // One thread checks the fast code alone; five also checks that dividing the rows among
        // threads changes no byte.
        for (int threads : {1, 5}) {
            SetPixelFastPaths(true);
            SetPixelThreadCount(threads);
            TBitmap32 fast;
            make(fast);
            // The message carries the caller's description, so a failing random case can be
            // rebuilt from its kernel and sizes.
            ASSERT_TRUE(SamePixels(plain, fast)) << what << " on " << threads << " threads";
        }
    }

    // A fixed seed makes every failure reproducible.
    std::mt19937 Rng{20240601};
    // Both bounds are included: Random(1, 90) can return 1 and 90.
    int Random(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Rng); }
};

} // namespace

TEST_F(FastPaths, TwoPassStretchOfEveryKernel) {
    for (int kernel = 0; kernel < 14; ++kernel)
        for (int round = 0; round < 4; ++round) {
            TBitmap32 src;
            const int sw = Random(1, 90), sh = Random(1, 70);
            // The seed kernel * 10 + round is distinct for each of the 56 cases, e.g. kernel 3,
            // round 2 uses 32; the last argument alternates with the round.
            MakeNoisePicture(src, sw, sh, uint32_t(kernel * 10 + round), round % 2 == 0);
            src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(kernel));
            src.SetDrawMode(round == 3 ? dmBlend : dmOpaque);
            const int dw = Random(1, 160), dh = Random(1, 120);
            // Only round 2 clips, with a left edge anywhere from 0 to dw / 2; for dw = 100 the
            // stretch starts somewhere in columns 0 to 50 and runs to the right edge.
            const TRect clip =
                round == 2 ? MakeRect(Random(0, dw / 2), Random(0, dh / 2), dw, dh) : MakeRect(0, 0, dw, dh);
            ExpectSame(
                [&](TBitmap32& dst) {
                    // The destination starts from the same fixed noise in every run, so blended
                    // pixels and pixels outside the clip are compared against identical bytes.
                    MakeNoisePicture(dst, dw, dh, 99, true);
                    dst.SetClipRect(clip);
                    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
                },
                "kernel " + std::to_string(kernel) + " " + std::to_string(sw) + "x" + std::to_string(sh) +
                    " to " + std::to_string(dw) + "x" + std::to_string(dh));
        }
}

// Source and destination rectangles that are not the whole bitmaps, clips,
// every draw mode, and shrinks strong enough for the byte-weight vertical
// pass as well as milder ones; the widths leave columns past the last full
// vector block.
TEST_F(FastPaths, TwoPassStretchOfRectanglesAndDrawModes) {
    TBitmap32 src;
    MakeNoisePicture(src, 397, 181, 7, true);
    // An opaque outer colour gives any read past the source edges a distinct value, so a path that
    // treated the edge differently would show.
    src.SetOuterColor(0xFF102030);
    struct TCase {
        TRect Source, Target, Clip;
        int Width, Height; // of the destination bitmap
    };
    // The ratios are source width over target width: 397/107 ≈ 3.7, 377/53 ≈ 7.1, 366/146 ≈ 2.5
    // and 296/229 ≈ 1.3; the last maps 61x49 onto 94x73. The third target starts at x = -9 and
    // runs past the 131-wide destination.
    const TCase cases[] = {
        {MakeRect(0, 0, 397, 181), MakeRect(0, 0, 107, 49), MakeRect(0, 0, 107, 49), 107, 49},      // 3.7x
        {MakeRect(13, 7, 390, 170), MakeRect(0, 0, 53, 23), MakeRect(0, 0, 53, 23), 53, 23},        // 7x
        {MakeRect(31, 0, 397, 181), MakeRect(-9, 5, 137, 77), MakeRect(3, 0, 120, 70), 131, 80},    // 2.5x
        {MakeRect(5, 9, 301, 170), MakeRect(0, 0, 229, 131), MakeRect(17, 11, 229, 131), 229, 131}, // 1.3x
        {MakeRect(100, 40, 161, 89), MakeRect(3, 2, 97, 75), MakeRect(0, 0, 100, 80), 100, 80}, // enlarged
    };
    const TDrawMode modes[] = {dmOpaque, dmBlend, dmTransparent, dmCustom};
    for (int kernel = 0; kernel < 14; ++kernel) {
        src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(kernel));
        for (const TCase& c : cases)
            for (TDrawMode mode : modes) {
                src.SetDrawMode(mode);
                // Master alpha 200 is used only with dmBlend; every other mode gets 255.
                src.SetMasterAlpha(mode == dmBlend ? 200 : 255);
                // Cleared for each mode, so the callback set for dmCustom is not left on the
                // source for the next kernel's draws.
                src.OnPixelCombine = nullptr;
                if (mode == dmCustom)
                    src.OnPixelCombine = [](TColor32 f, TColor32& b, TColor32 m) { b = (f ^ b) + m; };
                ExpectSame(
                    [&](TBitmap32& dst) {
                        MakeNoisePicture(dst, c.Width, c.Height, 3, true);
                        dst.SetClipRect(c.Clip);
                        dst.Draw(c.Target, c.Source, src);
                    },
                    "kernel " + std::to_string(kernel) + " into " + std::to_string(c.Width) + "x" +
                        std::to_string(c.Height) + " mode " + std::to_string(int(mode)));
            }
    }
}

// Larger pictures with three kernels, so wide rows are split into bands.
TEST_F(FastPaths, LargeShrinkAndEnlargement) {
    TBitmap32 src;
    MakeSmoothPicture(src, 1203, 611);
    for (int kernel : {0, 4, 7}) {
        src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(kernel));
        // 320x163 shrinks both axes by about 3.76; 1500x900 enlarges by about 1.25 and 1.47.
        for (auto [w, h] : {std::pair{320, 163}, std::pair{1500, 900}})
            ExpectSame(
                [&](TBitmap32& dst) {
                    dst.SetSize(w, h);
                    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
                },
                "kernel " + std::to_string(kernel) + " to " + std::to_string(w));
    }
}

// Compares single samples rather than stretches; positions are written as pixel << 16.
TEST_F(FastPaths, PointSamplesAtEveryKindOfFixedPosition) {
    TBitmap32 b;
    MakeNoisePicture(b, 700, 40, 5, true);
    // A half-transparent outer colour, so samples past the edges mix in partial alpha.
    b.SetOuterColor(0x80FF8040);
    for (int kernel = 0; kernel < 14; ++kernel) {
        auto& r = b.NewResampler<TKernelResampler>();
        r.SetKernel(CreateKernel(kernel));
        // Each round calls PrepareSampling after setting the switch, so each round samples on the
        // path that switch selects.
        SetPixelFastPaths(false);
        r.PrepareSampling();
        std::vector<std::pair<TFixed, TFixed>> points;
        // 3000 random points reach 5 pixels past every side of the 700x40 bitmap; the range is in
        // fixed units, so fractions are included.
        for (int i = 0; i < 3000; ++i)
            points.emplace_back(Random(-5 << 16, 705 << 16), Random(-5 << 16, 45 << 16));
        // The last pixel at an exact position.
        points.emplace_back(699 << 16, 39 << 16);
        // x is half a pixel short of the right edge and y is one unit short of half a pixel: a
        // rounding difference between paths would pick another pixel or the outer colour here.
        points.emplace_back((700 << 16) - 0x8000, 0x7FFF);
        std::vector<TColor32> plain;
        for (auto [x, y] : points)
            plain.push_back(r.GetSampleFixed(x, y));
        SetPixelFastPaths(true);
        r.PrepareSampling();
        for (size_t i = 0; i < points.size(); ++i)
            ASSERT_EQ(r.GetSampleFixed(points[i].first, points[i].second), plain[i])
                << kernel << " at " << points[i].first << "," << points[i].second;
        // Closes the last PrepareSampling before the next kernel's NewResampler replaces the
        // resampler.
        r.FinalizeSampling();
    }
}

TEST_F(FastPaths, TwirlAndBloat) {
    TBitmap32 src;
    MakeNoisePicture(src, 150, 97, 3, true);
    for (int kernel : {0, 3, 4, 7, 13})
        for (int which = 0; which < 2; ++which)
            ExpectSame(
                [&](TBitmap32& result) {
                    // Each run starts from a copy of the same source, so plain and fast transform
                    // identical input.
                    result.Assign(src);
                    result.SetDrawMode(dmBlend);
                    TTwirlTransformation twirl;
                    twirl.SetTwirl(0.007f);
                    TBloatTransformation bloat;
                    bloat.SetBloatPower(-1.5f);
                    // The cast gives both branches of the conditional one reference type; both
                    // transformations live until the lambda returns, so either reference is valid
                    // for the call.
                    TransformPayloadBitmap(result, which ? static_cast<TTransformation&>(bloat) : twirl,
                                           kernel);
                },
                (which ? "bloat " : "twirl ") + std::to_string(kernel));
}

TEST_F(FastPaths, FiltersAndLighten) {
    TBitmap32 src;
    MakeNoisePicture(src, 517, 300, 8, true);
    // r is a new, empty bitmap in every run, so the filter also sizes it.
    ExpectSame([&](TBitmap32& r) { ConvertToGrayscale(&r, &src, true); }, "grayscale");
    ExpectSame([&](TBitmap32& r) { ConvertToGrayscale(&r, &src, false); }, "grayscale opaque");
    ExpectSame(
        [&](TBitmap32& r) {
            // Pre-filled at the source's size: LuminanceToAlpha keeps the destination's colour
            // bytes and takes only alpha from the source.
            MakeNoisePicture(r, 517, 300, 1, true);
            LuminanceToAlpha(&r, &src);
        },
        "luminance");
    ExpectSame(
        [&](TBitmap32& r) {
            r.Assign(src);
            // Source and destination are the same bitmap: the in-place case.
            InvertChannels(&r, &r, ccRed | ccAlpha);
        },
        "invert in place");
    ExpectSame(
        [&](TBitmap32& r) {
            r.Assign(src);
            // The rows and columns outside 13..300 x 7..250 must stay untouched on every path.
            r.SetClipRect(MakeRect(13, 7, 300, 250));
            InvertChannels(&r, &r, ccGreen);
        },
        "invert in a clip rectangle");
    // The copy case into an empty destination, which is sized from the source.
    ExpectSame([&](TBitmap32& r) { InvertChannels(&r, &src, ccBlue | ccGreen); }, "invert copy");
    // Both extremes, zero, a step of one and two uneven amounts.
    for (int amount : {-255, -37, 0, 1, 200, 255})
        ExpectSame(
            [&](TBitmap32& r) {
                r.Assign(src);
                LightenBitmap(r, amount);
            },
            "lighten " + std::to_string(amount));
}

// Not a fixture test, so it resets the thread count itself; a failed EXPECT does not stop the test
// before that line.
TEST(PixelWork, BandsCoverEveryRowOnceAndFailuresReachTheCaller) {
    SetPixelThreadCount(4);
    std::vector<int> seen(1001, 0);
    // With 4 threads, 1001 rows cannot be split into equal bands, and every row must still be
    // counted exactly once.
    ParallelRows(1001, 10, [&](int first, int last) {
        for (int i = first; i < last; ++i)
            ++seen[size_t(i)];
    });
    // Counting ones catches gaps (zeros) and overlaps (twos) at once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 1001);
    // Only bands that start after row 0 throw; the Exception must still reach this caller.
    EXPECT_THROW(ParallelRows(100, 1,
                              [](int first, int) {
                                  if (first > 0) throw Exception(QStringLiteral("band failed"));
                              }),
                 Exception);
    SetPixelThreadCount(0);
}
