// The kernel resampler: weight clusters, the two-pass stretch and point samples.

#include "TestPictures.h"
#include "imaging/KernelResampler.h"
#include "platform/PixelWork.h"
#include "tables/ResamplerPrecisionTable.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

using TEntries = std::vector<std::pair<int, int>>;

// Builds the table over full destination 0..dstW and source 0..srcW, then lists (source position,
// weight) per output pixel. Cluster i spans entries Start[i] to Start[i + 1], so Start holds
// Count() + 1 values.
std::vector<TEntries> Clusters(int srcW, int dstW, const TCustomKernel& kernel) {
    TClusterTable t;
    // EXPECT rather than ASSERT, since gtest's ASSERT only works in functions that return void.
    EXPECT_TRUE(BuildClusterTable(t, 0, dstW, 0, dstW, 0, srcW, kernel));
    std::vector<TEntries> result;
    for (int i = 0; i < t.Count(); ++i) {
        TEntries e;
        for (int k = t.Start[size_t(i)]; k < t.Start[size_t(i) + 1]; ++k)
            e.emplace_back(t.Pos[size_t(k)], t.Weight[size_t(k)]);
        result.push_back(e);
    }
    return result;
}

// A bitmap carrying a kernel resampler with the kernel at index.
TKernelResampler& GiveKernel(TBitmap32& b, int index) {
    // Replaces any resampler the bitmap had; the bitmap keeps the new one, so the reference stays
    // valid while b does.
    auto& r = b.NewResampler<TKernelResampler>();
    r.SetKernel(CreateKernel(index));
    return r;
}

// Sizes dst, then draws all of src over all of dst through src's resampler.
void Stretch(const TBitmap32& src, TBitmap32& dst, int w, int h) {
    dst.SetSize(w, h);
    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
}

} // namespace

// Weights are in 256ths. Box doubling gives each source pixel to two outputs at 256, and 8 → 4
// splits 128/128. For 9 → 3, three 85s make 255, and the missing unit goes to the middle entry.
TEST(ClusterTable, GoldenWeights) {
    const TBoxKernel box;
    const TCubicKernel cubic;
    EXPECT_EQ(
        Clusters(4, 8, box),
        (std::vector<TEntries>{
            {{0, 256}}, {{0, 256}}, {{1, 256}}, {{1, 256}}, {{2, 256}}, {{2, 256}}, {{3, 256}}, {{3, 256}}}));
    EXPECT_EQ(Clusters(8, 4, box),
              (std::vector<TEntries>{
                  {{0, 128}, {1, 128}}, {{2, 128}, {3, 128}}, {{4, 128}, {5, 128}}, {{6, 128}, {7, 128}}}));
    EXPECT_EQ(Clusters(9, 3, box),
              (std::vector<TEntries>{
                  {{0, 85}, {1, 86}, {2, 85}}, {{3, 85}, {4, 86}, {5, 85}}, {{6, 85}, {7, 86}, {8, 85}}}));
    // The correction lands on entry (last index div 2), so mirrored clusters differ.
    EXPECT_EQ(Clusters(4, 3, cubic),
              (std::vector<TEntries>{{{0, -8}, {0, 17}, {0, 186}, {1, 75}, {2, -14}},
                                     {{0, -1}, {0, -9}, {1, 136}, {2, 140}, {3, -9}, {3, -1}},
                                     {{1, -14}, {2, 75}, {3, 186}, {3, 17}, {3, -8}}}));
    // Enlarging 3 → 4 also sums to 256: -2 + 23 + 247 - 12.
    EXPECT_EQ(Clusters(3, 4, cubic), (std::vector<TEntries>{{{0, -2}, {0, 23}, {0, 247}, {1, -12}},
                                                            {{0, -11}, {0, 100}, {1, 186}, {2, -19}},
                                                            {{0, -19}, {1, 186}, {2, 100}, {2, -11}},
                                                            {{1, -12}, {2, 247}, {2, 23}, {2, -2}}}));
}

// Weights and levels worked out outside the program in single precision with
// halves rounded to even, on stretches where rounding halves away from zero,
// double-precision cluster arithmetic or unclamped totals give other results.
// Each runs horizontally and vertically, on the plain and the fast paths.
TEST(TwoPassStretch, PrecisionTable) {
    // Saved because the loop changes the flag; restored at the end.
    const bool fast = PixelFastPaths();
    for (const TPrecisionCase& c : PrecisionCases()) {
        SCOPED_TRACE(testing::Message()
                     << c.What << " " << c.Kernel << " " << c.SrcWidth << " -> " << c.DstWidth);
        // Kernels are looked up by the name "T" + name + "Kernel".
        const auto kernel = CreateKernelByName(QStringLiteral("T%1Kernel").arg(QLatin1String(c.Kernel)));
        ASSERT_TRUE(kernel);
        std::vector<int> flat;
        // Flattened to position, weight, position, weight, ... with -1 closing each cluster: the
        // table's format.
        for (const TEntries& cluster : Clusters(c.SrcWidth, c.DstWidth, *kernel)) {
            for (const auto& [position, weight] : cluster) {
                flat.push_back(position);
                flat.push_back(weight);
            }
            flat.push_back(-1);
        }
        EXPECT_EQ(flat, c.Clusters);
        for (bool vertical : {false, true})
            for (bool fastPaths : {false, true}) {
                SetPixelFastPaths(fastPaths);
                // One row or one column, so only one axis changes size; the other stays at 1 → 1.
                TBitmap32 src(vertical ? 1 : c.SrcWidth, vertical ? c.SrcWidth : 1), dst;
                // Equal red, green and blue, so green alone reads the grey level back.
                for (int i = 0; i < c.SrcWidth; ++i)
                    src.SetPixel(vertical ? 0 : i, vertical ? i : 0,
                                 Color32(uint8_t(c.Source[size_t(i)]), uint8_t(c.Source[size_t(i)]),
                                         uint8_t(c.Source[size_t(i)])));
                // Each source gets its own copy, because SetKernel takes the kernel over and the
                // looked-up one is reused on the next pass.
                src.NewResampler<TKernelResampler>().SetKernel(kernel->Clone());
                Stretch(src, dst, vertical ? 1 : c.DstWidth, vertical ? c.DstWidth : 1);
                std::vector<int> levels;
                for (int i = 0; i < c.DstWidth; ++i)
                    levels.push_back(int(GreenComponent(dst.Pixel(vertical ? 0 : i, vertical ? i : 0))));
                EXPECT_EQ(levels, c.Result)
                    << (vertical ? "vertical" : "horizontal") << (fastPaths ? ", fast" : ", plain");
            }
    }
    SetPixelFastPaths(fast);
}

TEST(ClusterTable, SpecialRanges) {
    const TLanczosKernel lanczos;
    TClusterTable t;
    // Source range 5..5 is empty, so the build fails.
    EXPECT_FALSE(BuildClusterTable(t, 0, 10, 0, 10, 5, 5, lanczos)); // empty source
    // A one-pixel source: every output takes pixel 0 at full weight.
    EXPECT_EQ(Clusters(1, 5, lanczos), (std::vector<TEntries>(5, TEntries{{0, 256}})));
    // Destination range 0..0 still builds one cluster, whose single position 5 lies inside the
    // source range 2..9.
    ASSERT_TRUE(BuildClusterTable(t, 0, 0, 0, 0, 2, 9, lanczos)); // zero scale
    EXPECT_EQ(t.Count(), 1);
    EXPECT_EQ(t.Pos, (std::vector<int>{5}));
    // A clip range picks the clusters of its own destination positions.
    TClusterTable whole, part;
    BuildClusterTable(whole, 0, 30, 0, 30, 0, 17, lanczos);
    // Clip range 10..14 gives 4 clusters, each equal entry by entry to clusters 10..13 of the
    // whole table.
    BuildClusterTable(part, 0, 30, 10, 14, 0, 17, lanczos);
    ASSERT_EQ(part.Count(), 4);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < part.Start[size_t(i) + 1] - part.Start[size_t(i)]; ++k) {
            EXPECT_EQ(part.Pos[size_t(part.Start[size_t(i)] + k)],
                      whole.Pos[size_t(whole.Start[size_t(i) + 10] + k)]);
            EXPECT_EQ(part.Weight[size_t(part.Start[size_t(i)] + k)],
                      whole.Weight[size_t(whole.Start[size_t(i) + 10] + k)]);
        }
}

// Every registered kernel, sources 1..40 and destinations 1..9 and then every third up to 70. The
// source starts at 3, so any position counted from 0 instead would fail the bounds.
TEST(ClusterTable, EveryClusterSumsTo256WithinTheSource) {
    for (int index = 0; index < KernelClassList().Count(); ++index) {
        const auto kernel = CreateKernel(index);
        for (int src = 1; src <= 40; ++src)
            for (int dst = 1; dst <= 70; dst += (dst < 10 ? 1 : 3)) {
                TClusterTable t;
                ASSERT_TRUE(BuildClusterTable(t, 0, dst, 0, dst, 3, 3 + src, *kernel));
                // One cluster per destination pixel.
                ASSERT_EQ(t.Count(), dst);
                for (int i = 0; i < t.Count(); ++i) {
                    int sum = 0;
                    for (int k = t.Start[size_t(i)]; k < t.Start[size_t(i) + 1]; ++k) {
                        sum += t.Weight[size_t(k)];
                        ASSERT_GE(t.Pos[size_t(k)], 3);
                        ASSERT_LT(t.Pos[size_t(k)], 3 + src);
                    }
                    ASSERT_EQ(sum, 256) << index << " " << src << "->" << dst << " cluster " << i;
                }
            }
    }
}

TEST(TwoPassStretch, OnePixelWideSourceRepeatsItsColumn) {
    TBitmap32 src(1, 4);
    for (int y = 0; y < 4; ++y)
        src.SetPixel(0, y, Color32(10 * y, 200, 7 * y, 100 + y));
    // Kernel 7 across a one-column source: every output column equals the source column exactly.
    GiveKernel(src, 7);
    TBitmap32 dst;
    Stretch(src, dst, 9, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 9; ++x)
            ASSERT_EQ(dst.Pixel(x, y), src.Pixel(0, y));
    // A single pixel with kernel 4 fills all 15 pixels of a 5x3 stretch with its value.
    TBitmap32 dot(1, 1);
    dot.SetPixel(0, 0, 0x80402010);
    GiveKernel(dot, 4);
    Stretch(dot, dst, 5, 3);
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(dst.Bits()[i], 0x80402010u);
}

TEST(TwoPassStretch, BoxDoublesExactlyAndHalvesByTruncatedMeans) {
    TBitmap32 src;
    MakeNoisePicture(src, 6, 5, 7, true);
    GiveKernel(src, 0);
    TBitmap32 dst;
    // Box doubling repeats each source pixel over a 2x2 block.
    Stretch(src, dst, 12, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(dst.Pixel(x, y), src.Pixel(x / 2, y / 2));
    TBitmap32 pair(2, 1);
    pair.SetPixel(0, 0, Color32(10, 0, 255, 255));
    pair.SetPixel(1, 0, Color32(21, 1, 254, 0));
    GiveKernel(pair, 0);
    Stretch(pair, dst, 1, 1);
    // (10 + 21) / 2 = 15.5 and the others likewise: truncated, never rounded.
    EXPECT_EQ(dst.Pixel(0, 0), Color32(15, 0, 254, 127));
}

TEST(TwoPassStretch, SharpEdgeClampsWithLanczosAndBoxNeverOvershoots) {
    TBitmap32 edge(8, 2);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 2; ++y)
            edge.SetPixel(x, y, x < 4 ? 0xFF000000 : 0xFFFFFFFF);
    // Kernels 0 and 7 at three widths: the outer thirds stay near their own level and alpha stays
    // 255.
    for (int index : {0, 7}) {
        GiveKernel(edge, index);
        for (int w : {5, 13, 23}) {
            TBitmap32 dst;
            Stretch(edge, dst, w, 3);
            for (int x = 0; x < w; ++x) {
                const uint32_t g = GreenComponent(dst.Pixel(x, 1));
                // Overshoots would wrap around without clamping: dark near black, light near white.
                if (x < w / 3) {
                    EXPECT_LT(g, 40u) << index << " " << w << " " << x;
                }
                if (x >= w - w / 3) {
                    EXPECT_GT(g, 215u) << index << " " << w << " " << x;
                }
                EXPECT_EQ(AlphaComponent(dst.Pixel(x, 1)), 255u);
            }
        }
    }
}

TEST(TwoPassStretch, ConstantPicturesStayConstantUnderEveryKernel) {
    TBitmap32 src(7, 5);
    src.Clear(0xC8336699);
    // Weights that sum to 256 must return a uniform colour exactly, for every kernel and size.
    for (int index = 0; index < 14; ++index) {
        GiveKernel(src, index);
        for (auto [w, h] : {std::pair{3, 2}, std::pair{19, 11}, std::pair{7, 13}}) {
            TBitmap32 dst;
            Stretch(src, dst, w, h);
            for (int i = 0; i < w * h; ++i)
                ASSERT_EQ(dst.Bits()[i], 0xC8336699u) << index << " " << w << "x" << h;
        }
    }
}

TEST(TwoPassStretch, AveragesTransparentPixelsLikeAnyOther) {
    TBitmap32 src(2, 1);
    src.SetPixel(0, 0, 0xFFFFFFFF);
    src.SetPixel(1, 0, 0x00000000);
    GiveKernel(src, 0);
    TBitmap32 dst;
    Stretch(src, dst, 1, 1);
    // Alpha is weighted like the colours, without premultiplying: opaque white and transparent
    // black give 255 / 2, truncated to 0x7F, in every byte.
    EXPECT_EQ(dst.Pixel(0, 0), 0x7F7F7F7Fu);
}

TEST(TwoPassStretch, DrawModeAndClipApply) {
    TBitmap32 src(2, 2);
    src.Clear(0x80FF0000);
    GiveKernel(src, 4);
    // Half-transparent red is enlarged with kernel 4 and blended onto opaque blue, clipped to x <
    // 3.
    src.SetDrawMode(dmBlend);
    TBitmap32 dst(6, 6);
    dst.Clear(0xFF0000FF);
    dst.SetClipRect(MakeRect(0, 0, 3, 6));
    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
    // Alpha 0x80 over blue gives red 0x80 and blue 0x7F; (4,1) is outside the clip and stays blue.
    EXPECT_EQ(dst.Pixel(1, 1), 0xFF80007Fu);
    EXPECT_EQ(dst.Pixel(4, 1), 0xFF0000FFu);
}

// ---------------------------------------------------------------- point samples

TEST(PointSample, IntegerPositionsGiveThePixelsWithInterpolatingKernels) {
    TBitmap32 b;
    MakeNoisePicture(b, 9, 8, 3, true);
    // Kernel 4 in each of the three modes; at integer positions an opaque pixel comes back
    // exactly, and a fully transparent one as 0 whatever its colour bytes.
    for (TKernelMode mode : {kmDynamic, kmTableNearest, kmTableLinear}) {
        TKernelResampler& r = GiveKernel(b, 4);
        r.SetKernelMode(mode);
        // Prepared again after each SetKernelMode.
        r.PrepareSampling();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x) {
                const TColor32 p = b.Pixel(x, y);
                // Un-premultiplying may lose a level in the colours of translucent pixels.
                const TColor32 s = r.GetSampleFloat(float(x), float(y));
                if (AlphaComponent(p) == 0 || AlphaComponent(p) == 255)
                    ASSERT_EQ(s, AlphaComponent(p) ? p : 0u) << mode << " " << x << "," << y;
                else
                    ASSERT_EQ(AlphaComponent(s), AlphaComponent(p));
            }
        r.FinalizeSampling();
    }
}

// Samples along a diagonal in the default mode are the reference; table modes must stay within 2
// (linear) or 6 (nearest) levels per channel.
TEST(PointSample, TableModesFollowTheDynamicWeights) {
    TBitmap32 b;
    MakeSmoothPicture(b, 20, 20);
    TKernelResampler& r = GiveKernel(b, 7);
    std::vector<TColor32> dynamic;
    r.PrepareSampling();
    for (float p = 4.0f; p < 15.0f; p += 0.37f)
        dynamic.push_back(r.GetSampleFloat(p, p * 0.9f));
    for (TKernelMode mode : {kmTableNearest, kmTableLinear}) {
        r.SetKernelMode(mode);
        r.PrepareSampling();
        size_t i = 0;
        for (float p = 4.0f; p < 15.0f; p += 0.37f, ++i) {
            // Each colour goes into a 1x1 bitmap so MaxChannelDifference can compare them.
            TBitmap32 one(1, 1), other(1, 1);
            one.SetPixel(0, 0, dynamic[i]);
            other.SetPixel(0, 0, r.GetSampleFloat(p, p * 0.9f));
            EXPECT_LE(MaxChannelDifference(one, other), mode == kmTableLinear ? 2 : 6) << mode << " " << p;
        }
        r.FinalizeSampling();
    }
}

// A transparent column at x = 3 in opaque red: nearby samples lose alpha but keep red at 254 or
// more and gain no green or blue.
TEST(PointSample, TransparentNeighboursAddNoColour) {
    TBitmap32 b(6, 6);
    b.Clear(0xFFFF0000);
    for (int y = 0; y < 6; ++y)
        b.SetPixel(3, y, 0x00000000);
    TKernelResampler& r = GiveKernel(b, 4);
    r.PrepareSampling();
    for (float x : {2.3f, 2.5f, 2.8f, 3.4f}) {
        const TColor32 s = r.GetSampleFloat(x, 2.0f);
        EXPECT_LT(AlphaComponent(s), 255u) << x;
        EXPECT_GE(RedComponent(s), 254u) << x;
        // Green and blue are the two low bytes.
        EXPECT_EQ(s & 0xFFFF, 0u) << x;
    }
}

TEST(PointSample, EdgesOuterColourAndAccessModes) {
    TBitmap32 b(5, 5);
    b.Clear(0xFF204060);
    b.SetOuterColor(0x00FFFFFF);
    TKernelResampler& r = GiveKernel(b, 0);
    r.PrepareSampling();
    // At width - 0.5 the sample still comes from the pixels left of the edge.
    EXPECT_EQ(r.GetSampleFloat(4.5f, 2.0f), 0xFF204060u);
    // Beyond the clip rectangle: the outer colour (safe) or nothing (transparent edge).
    EXPECT_EQ(r.GetSampleFloat(5.5f, 2.0f), 0x00FFFFFFu);
    EXPECT_EQ(r.GetSampleFloat(2.0f, -1.2f), 0x00FFFFFFu);
    // In transparent-edge mode, reads past the edge give 0 instead of the outer colour.
    r.SetPixelAccessMode(pamTransparentEdge);
    r.PrepareSampling();
    EXPECT_EQ(r.GetSampleFloat(5.5f, 2.0f), 0u);

    // Cubic half a pixel left of the bitmap: half the weight falls outside.
    r.SetKernel(std::make_unique<TCubicKernel>());
    // Back to pamSafe, so the outer colour is read again.
    r.SetPixelAccessMode(pamSafe);
    r.PrepareSampling();
    const TColor32 transparentOuter = r.GetSampleFloat(-0.5f, 2.0f);
    EXPECT_EQ(AlphaComponent(transparentOuter), 127u); // 127.5 rounds down with 0x7FFF
    EXPECT_EQ(transparentOuter & 0xFFFFFF, 0x204060u);
    // An outer colour with alpha takes part in the samples at the edge.
    b.SetOuterColor(0xFFFFFFFF);
    // Prepared again so the new outer colour takes part.
    r.PrepareSampling();
    const TColor32 whiteOuter = r.GetSampleFloat(-0.5f, 2.0f);
    EXPECT_EQ(AlphaComponent(whiteOuter), 255u);
    // Half the bitmap's red 0x20 and half white 255 gives (32 + 255) / 2 = 143, within one level.
    EXPECT_NEAR(int(RedComponent(whiteOuter)), (0x20 + 255) / 2, 1);
    // Wrapping reads the far side.
    b.SetPixel(0, 2, 0xFF000000);
    // The bitmap's wrap mode and the resampler's pamWrap together make the box sample at x = 5
    // read pixel 0 of row 2, just set to black.
    b.SetWrapMode(wmRepeat);
    r.SetKernel(std::make_unique<TBoxKernel>());
    r.SetPixelAccessMode(pamWrap);
    r.PrepareSampling();
    EXPECT_EQ(r.GetSampleFloat(5.0f, 2.0f), 0xFF000000u);
    r.FinalizeSampling();
}

// ---------------------------------------------------------------- the resampler object

TEST(KernelResamplerObject, KernelOwnershipNamesAndClones) {
    TBitmap32 b(4, 4);
    TKernelResampler& r = b.NewResampler<TKernelResampler>();
    // A new kernel resampler starts with the box kernel.
    EXPECT_EQ(r.KernelClassName(), "TBoxKernel");
    EXPECT_EQ(b.Resampler(), &r);
    int changes = 0;
    b.OnChange = [&](TBitmap32&) { ++changes; };
    // A null kernel is ignored: the name stays and OnChange does not fire.
    r.SetKernel(nullptr);
    EXPECT_EQ(r.KernelClassName(), "TBoxKernel");
    EXPECT_EQ(changes, 0);
    // An unknown name also leaves the kernel; a known name replaces it and fires OnChange once.
    r.SetKernelClassName("TNoSuchKernel");
    EXPECT_EQ(r.KernelClassName(), "TBoxKernel");
    r.SetKernelClassName("TGaussianKernel");
    EXPECT_EQ(r.KernelClassName(), "TGaussianKernel");
    EXPECT_EQ(changes, 1);
    r.SetTableSize(1);
    // A table size of 1 is raised to 2.
    EXPECT_EQ(r.TableSize(), 2);
    auto cubic = std::make_unique<TCubicKernel>();
    cubic->SetCoeff(-0.75f);
    r.SetKernel(std::move(cubic));
    EXPECT_EQ(r.Width(), 2.0f);
    // An assigned bitmap gets its own resampler with a copy of the kernel.
    TBitmap32 copy;
    // Assign gives the copy its own resampler and kernel object, keeping the coefficient.
    copy.Assign(b);
    auto* copied = dynamic_cast<TKernelResampler*>(copy.Resampler());
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, &r);
    EXPECT_NE(copied->Kernel(), r.Kernel());
    EXPECT_EQ(static_cast<TCubicKernel*>(copied->Kernel())->Coeff(), -0.75f);
}

TEST(KernelResamplerObject, ClassesAreRegisteredInOrder) {
    InitializeResampling();
    // A second call must not register the classes again: there are still 4, in this order.
    InitializeResampling();
    const auto& list = ResamplerClassList();
    ASSERT_EQ(list.Count(), 4);
    EXPECT_EQ(list.DisplayNames("Resampler"), (QStringList{"Nearest", "Linear", "Draft", "Kernel"}));
    TBitmap32 b;
    b.SetResamplerClassName("TKernelResampler");
    EXPECT_EQ(b.ResamplerClassName(), "TKernelResampler");
}

// ---------------------------------------------------------------- outside reference

namespace {

// FreeImage's own rescale, loaded straight from the system library.
class TFreeImageReference {
public:
    // Loads the library at run time. If it or any of the four functions is missing, Available is
    // false and the test is skipped.
    TFreeImageReference() {
        FHandle = dlopen("libfreeimage.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!FHandle) return;
        Allocate = reinterpret_cast<void* (*)(int, int, int, unsigned, unsigned, unsigned)>(
            dlsym(FHandle, "FreeImage_Allocate"));
        GetScanLine = reinterpret_cast<uint8_t* (*)(void*, int)>(dlsym(FHandle, "FreeImage_GetScanLine"));
        Rescale = reinterpret_cast<void* (*)(void*, int, int, int)>(dlsym(FHandle, "FreeImage_Rescale"));
        Unload = reinterpret_cast<void (*)(void*)>(dlsym(FHandle, "FreeImage_Unload"));
    }
    ~TFreeImageReference() {
        if (FHandle) dlclose(FHandle);
    }
    bool Available() const { return FHandle && Allocate && GetScanLine && Rescale && Unload; }

    void Resize(const TBitmap32& src, TBitmap32& dst, int w, int h, int filter) {
        // 32-bit rows with red, green and blue masks that match TColor32's byte order, so rows
        // copy as raw bytes.
        void* dib = Allocate(src.Width(), src.Height(), 32, 0xFF0000, 0xFF00, 0xFF);
        // FreeImage keeps rows bottom-up.
        for (int y = 0; y < src.Height(); ++y)
            std::memcpy(GetScanLine(dib, src.Height() - 1 - y), src.ScanLine(y), size_t(src.Width()) * 4);
        // Rescale returns a new bitmap; after its rows are copied back top-down, both are
        // unloaded.
        void* scaled = Rescale(dib, w, h, filter);
        dst.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            std::memcpy(dst.ScanLine(y), GetScanLine(scaled, h - 1 - y), size_t(w) * 4);
        Unload(scaled);
        Unload(dib);
    }

private:
    void* FHandle = nullptr;
    void* (*Allocate)(int, int, int, unsigned, unsigned, unsigned) = nullptr;
    uint8_t* (*GetScanLine)(void*, int) = nullptr;
    void* (*Rescale)(void*, int, int, int) = nullptr;
    void (*Unload)(void*) = nullptr;
};

} // namespace

TEST(TwoPassStretch, AgreesWithFreeImageOnSmoothPictures) {
    TFreeImageReference freeImage;
    if (!freeImage.Available()) GTEST_SKIP() << "libfreeimage.so.3 is not installed";
    // FreeImage's own filter identifiers, as its rescale takes them.
    constexpr int FilterBicubic = 1, FilterBSpline = 3, FilterCatmullRom = 4, FilterLanczos3 = 5;
    // Each kernel index is paired with the filter it is compared against.
    const std::pair<int, int> pairs[] = {
        {4, FilterCatmullRom}, {7, FilterLanczos3}, {3, FilterBSpline}, {5, FilterBicubic}};
    // Both sides change size: FreeImage skips an axis that keeps its size,
    // where a kernel that does not interpolate (the spline) still smooths it here.
    TBitmap32 src;
    MakeSmoothPicture(src, 160, 120);
    for (auto [kernel, filter] : pairs)
        for (auto [w, h] : {std::pair{97, 71}, std::pair{301, 233}, std::pair{123, 61}, std::pair{250, 90}}) {
            GiveKernel(src, kernel);
            TBitmap32 ours, theirs;
            Stretch(src, ours, w, h);
            freeImage.Resize(src, theirs, w, h, filter);
            // Every size must match within 2 levels per channel.
            EXPECT_LE(MaxChannelDifference(ours, theirs), 2) << kernel << " " << w << "x" << h;
        }
}
