// The 32-bit bitmap: size, pixel access, settings, notifications, turns and
// flips, the QImage view, blends, and block and nearest-neighbour drawing.

#include "platform/Bitmap32.h"
#include "platform/Bitmap32Blend.h"
#include "platform/Bitmap32Transfer.h"
#include "platform/MemoryBudget.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <atomic>
#include <optional>
#include <thread>

namespace {

// A bitmap whose every pixel is distinct: 0xFF, then x and y in the colour bytes.
void FillNumbered(TBitmap32& b, int w, int h) {
    // Resizing first means the bitmap always ends at w by h. Every pixel is then overwritten, so
    // nothing from its earlier content shows through. The & 0xFF keeps each argument within a
    // byte. At the sizes used here, up to 100 by 100, x and y alone already tell pixels apart.
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(x & 0xFF, y & 0xFF, (x * 7 + y * 13) & 0xFF));
}

// Sizes are compared first, so the pixel loop never reads past the smaller bitmap. Only pixels
// count; draw mode, clip and other settings are not compared.
bool SamePixels(const TBitmap32& a, const TBitmap32& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

} // namespace

TEST(Bitmap32Size, NewSizeIsOpaqueBlackAndSameSizeKeepsPixels) {
    TBitmap32 b;
    EXPECT_TRUE(b.Empty());
    // A fresh 3 by 2 store holds six pixels, each set to opaque black 0xFF000000.
    b.SetSize(3, 2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(b.Bits()[i], 0xFF000000u);
    EXPECT_EQ(b.ClipRect(), MakeRect(0, 0, 3, 2));
    b.SetPixel(1, 1, 0x12345678);
    // Asking for the size the bitmap already has keeps the pixel written just above.
    b.SetSize(3, 2);
    EXPECT_EQ(b.Pixel(1, 1), 0x12345678u);
    // Any other size, even one column wider, refills every pixel with opaque black.
    b.SetSize(4, 2);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF000000u);
}

TEST(Bitmap32Size, ZeroOrNegativeEmpties) {
    TBitmap32 b(5, 5);
    // A zero in either dimension empties the whole bitmap, so both Width and Height read 0
    // afterwards.
    b.SetSize(0, 5);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    b.SetSize(-3, 4);
    EXPECT_TRUE(b.Empty());
    // An empty bitmap has no pixels to wrap, so its QImage view is null.
    EXPECT_TRUE(b.ImageView().isNull());
}

TEST(Bitmap32Size, SizeForOverwriteKeepsTheRulesOfSetSize) {
    TBitmap32 b;
    b.SetSize(3, 2);
    b.SetClipRect(MakeRect(1, 0, 2, 2));
    b.SetPixel(1, 1, 0x12345678);
    b.SetSizeForOverwrite(3, 2); // same size: pixels and clip stay
    EXPECT_EQ(b.Pixel(1, 1), 0x12345678u);
    EXPECT_EQ(b.ClipRect(), MakeRect(1, 0, 2, 2));
    // A real change of size resets the clip rectangle to the new bounds, 0,0,5,4, and drops the
    // narrower clip set above.
    b.SetSizeForOverwrite(5, 4);
    EXPECT_EQ(b.Width(), 5);
    EXPECT_EQ(b.ClipRect(), MakeRect(0, 0, 5, 4));
    b.SetSizeForOverwrite(0, 4);
    EXPECT_TRUE(b.Empty());
}

// Large pixel stores come back to the next bitmap of about their size; a
// reused store is never shared and is filled like a fresh one.
TEST(Bitmap32Size, LargeStoresAreReusedFilledAndNeverShared) {
    // The pool is emptied first, so the store handed out below can only be the one that a frees.
    TrimPixelPool();
    // 1024 × 512 pixels × 4 bytes is 2,097,152 bytes.
    const int w = 1024, h = 512; // 2 MB
    const TColor32* first = nullptr;
    {
        TBitmap32 a(w, h);
        a.Clear(0x12345678);
        // Only the address is kept, for comparison; a's store goes back to the pool when a leaves
        // this block.
        first = a.Bits();
    }
    // When nothing was pooled, the checks that depend on reuse cannot hold, so they are skipped.
    if (PixelPoolBytes() == 0) GTEST_SKIP() << "stores are not pooled in this build";
    // 1024 × 504 × 4 bytes is 2,064,384 bytes, close enough to the 2 MB store to take it.
    TBitmap32 b(w, h - 8); // slightly smaller: still takes the pooled store
    EXPECT_EQ(b.Bits(), first);
    // Handing the store out removes it from the pool, so no second bitmap can be given it while b
    // lives.
    EXPECT_EQ(PixelPoolBytes(), 0u);
    // Although a cleared its store to 0x12345678, b sees only clBlack32. A reused store carries
    // none of its earlier pixels.
    for (int i = 0; i < b.Width() * b.Height(); ++i)
        ASSERT_EQ(b.Bits()[i], clBlack32) << i;
    // b holds the only pooled store, so c must get a different one.
    TBitmap32 c(w, h);
    EXPECT_NE(c.Bits(), b.Bits());
    TBitmap32 small(w / 4, h / 4); // far smaller: not the pooled kind
    { TBitmap32 big(w * 2, h * 2); }
    // d needs only 2 MB, so it is not given the 8 MB store. The store stays pooled, and the byte
    // count stays above zero.
    TBitmap32 d(w, h); // the 8 MB store is too large to be wasted on it
    EXPECT_GT(PixelPoolBytes(), 0u);
    TrimPixelPool();
    EXPECT_EQ(PixelPoolBytes(), 0u);
}

// Idle stores are memory the program holds: the pool keeps no more than a
// quarter of the budget of decoded pictures, so a large picture's store is
// given back at once on a machine of little memory.
TEST(Bitmap32Size, PoolKeepsAtMostAQuarterOfThePictureBudget) {
    // The shared budget is saved here so it can be restored later; the settings below change it
    // for the whole process.
    TPictureMemory& memory = TPictureMemory::Shared();
    const int64_t budget = memory.Budget();
    // Room for four stores is made, so only the byte limit decides what is kept.
    SetPixelPoolCapacity(4);
    TrimPixelPool();
    // A quarter of 16 MB is 4 MB, which is exactly the two 2 MB stores freed next.
    memory.SetBudget(int64_t(16) << 20); // 4 MB for the pool
    {
        // Both stores are freed at the brace, and together they fill the pool's 4 MB.
        TBitmap32 a(1024, 512), b(1024, 512); // 2 MB each
    }
    const size_t pooled = PixelPoolBytes();
    { TBitmap32 large(2048, 1024); } // 8 MB: more than the pool may keep
    const size_t afterLarge = PixelPoolBytes();
    // The budget is restored before the second 8 MB store is freed. The expected 12 MB, 4 MB plus
    // 8 MB, holds only when a quarter of the restored budget reaches at least 12 MB.
    memory.SetBudget(budget);
    { TBitmap32 large(2048, 1024); }
    const size_t withRoom = PixelPoolBytes();
    // The pool is emptied and its capacity set back to two stores before any skip. A skip
    // therefore also leaves the shared state as these lines set it.
    TrimPixelPool();
    SetPixelPoolCapacity(2);
    if (pooled == 0) GTEST_SKIP() << "stores are not pooled in this build";
    EXPECT_EQ(pooled, size_t(4) << 20);
    EXPECT_EQ(afterLarge, size_t(4) << 20);
    EXPECT_EQ(withRoom, size_t(12) << 20);
}

// Bitmaps made and freed on several threads at once share the pool safely.
TEST(Bitmap32Size, PoolServesSeveralThreads) {
    // Four threads each make and free 20 bitmaps of about 1.4 MB, so stores pass through the pool
    // from several threads at once.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20; ++i) {
                // The width 600 + t gives each thread a slightly different size.
                TBitmap32 b(600 + t, 600);
                // Color32(t, i, 0) differs for each thread and round. A store handed to two live
                // bitmaps at once would show another thread's colour in the corner read below.
                b.Clear(Color32(t, i, 0));
                if (b.Pixel(599, 599) != Color32(t, i, 0)) ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // The test ends with an empty pool, so later tests start from it.
    TrimPixelPool();
}

TEST(Bitmap32Size, AbsurdSizeRaisesOutOfMemoryAndKeepsTheBitmap) {
    TBitmap32 b(2, 2);
    // 2^20 × 2^20 pixels is 2^40 pixels, or 4 TiB at 4 bytes each. The throw leaves the earlier 2
    // by 2 opaque black store in place.
    EXPECT_THROW(b.SetSize(1 << 20, 1 << 20), EOutOfMemory);
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF000000u);
}

TEST(Bitmap32Pixels, SafeAccessUsesTheClipRectangleAndOuterColour) {
    TBitmap32 b(4, 4);
    b.SetOuterColor(0x11223344);
    b.SetClipRect(MakeRect(1, 1, 3, 3));
    b.SetPixel(0, 0, 0xFFAAAAAA);
    // The clip is x and y from 1 up to, but not including, 3. (0,0) and (3,1) lie outside it, so
    // PixelS returns the outer colour there, even where a pixel was written.
    EXPECT_EQ(b.PixelS(0, 0), 0x11223344u);
    EXPECT_EQ(b.PixelS(1, 1), 0xFF000000u);
    EXPECT_EQ(b.PixelS(3, 1), 0x11223344u);
    EXPECT_EQ(b.PixelS(-100, 1000), 0x11223344u);
    // SetPixelS outside the clip writes nothing, so (0,1) stays black; (2,2) lies inside and is
    // written.
    b.SetPixelS(0, 1, 0xFFFFFFFF);
    b.SetPixelS(2, 2, 0xFFFFFFFF);
    EXPECT_EQ(b.Pixel(0, 1), 0xFF000000u);
    EXPECT_EQ(b.Pixel(2, 2), 0xFFFFFFFFu);
    // A clip rectangle larger than the bitmap is cut back to its bounds.
    b.SetClipRect(MakeRect(-5, -5, 50, 50));
    EXPECT_EQ(b.ClipRect(), b.BoundsRect());
}

TEST(Bitmap32Pixels, WrapValueByMode) {
    struct Case {
        int value;
        TWrapMode mode;
        int expected;
    };
    // Range 2..5 (four positions).
    const Case cases[] = {{1, wmClamp, 2},  {9, wmClamp, 5},   {3, wmClamp, 3},  {6, wmRepeat, 2},
                          {1, wmRepeat, 5}, {-2, wmRepeat, 2}, {6, wmMirror, 5}, {7, wmMirror, 4},
                          {1, wmMirror, 2}, {0, wmMirror, 3},  {10, wmMirror, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(WrapValue(c.value, 2, 5, c.mode), c.expected) << c.value << " " << c.mode;
}

TEST(Bitmap32Pixels, BilinearReadsHitPixelsExactlyAndMixBetween) {
    TBitmap32 b(2, 1);
    b.SetPixel(0, 0, 0xFF000000);
    b.SetPixel(1, 0, 0xFFFEFEFE);
    // PixelX takes 16.16 fixed-point coordinates: 1 << 16 is x = 1.0 and 1 << 15 is x = 0.5.
    EXPECT_EQ(b.PixelX(0, 0), 0xFF000000u);
    EXPECT_EQ(b.PixelX(1 << 16, 0), 0xFFFEFEFEu);
    // Halfway between channels 0x00 and 0xFE gives 0x7F.
    EXPECT_EQ(b.PixelX(1 << 15, 0), 0xFF7F7F7Fu);
    // Safe read beside the right edge mixes in the outer colour.
    b.SetOuterColor(0);
    // At x = 1.5, half the weight falls on pixel 1, whose alpha is 0xFF, and half on the outer
    // colour 0. The alpha comes out 0x7F.
    EXPECT_EQ(b.PixelXS((1 << 16) + (1 << 15), 0) >> 24, 0x7Fu);
    // At x = 5.0 only the outer colour is read.
    EXPECT_EQ(b.PixelXS(5 << 16, 0), 0u);
    b.SetWrapMode(wmRepeat);
    // With repeat, x = 2.0 on a bitmap two pixels wide wraps to pixel 0.
    EXPECT_EQ(b.PixelXW(2 << 16, 0), 0xFF000000u);
}

// Straight-alpha blends, pinned to the formulas written down in Bitmap32Blend.h.
TEST(Bitmap32Blend, CombineModesTable) {
    struct Case {
        TCombineMode mode;
        TColor32 F, B;
        uint32_t M;
        TColor32 expected;
    };
    // Half red over blue: alpha 0x80 gives red 0xFF × 128/255 ≈ 0x80 and blue 0xFF × 127/255 =
    // 0x7F. In merge, half over half gives alpha 1 − 0.5 × 0.5 = 0.75, or 0xC0. Red takes 0.5/0.75
    // of 0xFF, giving 0xAA, and blue 0.25/0.75, giving 0x55.
    const Case cases[] = {
        {cmBlend, 0x00FFFFFF, 0x80102030, 255, 0x80102030}, // transparent foreground leaves B
        {cmBlend, 0xFF102030, 0x00FFFFFF, 255, 0xFF102030}, // opaque foreground replaces B
        {cmBlend, 0x80FF0000, 0xFF0000FF, 255, 0xFF80007F}, // half red over blue
        {cmBlend, 0x80FF0000, 0x000000FF, 255, 0x8080007F}, // blend ignores B's alpha for colour
        {cmBlend, 0xFFFF0000, 0xFF0000FF, 128, 0xFF80007F}, // master alpha halves F
        {cmBlend, 0xFFFF0000, 0xFF0000FF, 0, 0xFF0000FF},   // master alpha 0 leaves B
        {cmMerge, 0x80FF0000, 0x000000FF, 255, 0x80FF0000}, // over nothing: F as it is
        {cmMerge, 0x80FF0000, 0xFF0000FF, 255, 0xFF80007F}, // over opaque: like blend
        {cmMerge, 0x80FF0000, 0x800000FF, 255, 0xC0AA0055}, // half over half
        {cmMerge, 0x00FF0000, 0x40112233, 255, 0x40112233},
        {cmMerge, 0xFF00FF00, 0x40112233, 255, 0xFF00FF00},
        {cmMerge, 0xFFFF0000, 0x800000FF, 128, 0xC0AA0055}, // master alpha 128 = alpha 0x80
    };
    for (const Case& c : cases) {
        // A master alpha of 255 picks the plain function; any other value picks the Ex form that
        // takes it.
        const TColor32 got =
            c.M == 255 ? BlendRegFor(c.mode)(c.F, c.B) : BlendRegExFor(c.mode)(c.F, c.B, c.M);
        EXPECT_EQ(got, c.expected) << std::hex << c.F << " over " << c.B << " mode " << c.mode;
        // The line forms agree with the single-pixel forms.
        TColor32 d = c.B;
        // The line form runs on a copy of B with a count of one pixel. Its result must equal the
        // single-pixel result.
        if (c.M == 255)
            BlendLineFor(c.mode)(&c.F, &d, 1);
        else
            BlendLineExFor(c.mode)(&c.F, &d, 1, c.M);
        EXPECT_EQ(d, got);
    }
}

TEST(Bitmap32Blend, CombineRegWeighsEveryChannel) {
    EXPECT_EQ(CombineReg(0xFFFFFFFF, 0x00000000, 255), 0xFFFFFFFFu);
    EXPECT_EQ(CombineReg(0xFFFFFFFF, 0x00000000, 0), 0x00000000u);
    // A weight of 51 is 0.2 of the first colour. Its 0xFF channels give 0x33, and the other
    // colour's 0xFF channels give 0xFF × 204/255 = 0xCC.
    EXPECT_EQ(CombineReg(0xFF00FF00, 0x00FF00FF, 51), 0x33CC33CCu);
}

TEST(Bitmap32Settings, AssignCopiesPixelsSettingsAndAResamplerOfItsOwn) {
    TBitmap32 a;
    FillNumbered(a, 7, 5);
    a.SetDrawMode(dmBlend);
    a.SetCombineMode(cmMerge);
    // A master alpha above 255 is clamped to 255.
    a.SetMasterAlpha(300);
    EXPECT_EQ(a.MasterAlpha(), 255u);
    a.SetMasterAlpha(99);
    a.SetOuterColor(0x01020304);
    a.SetWrapMode(wmMirror);
    a.Resampler()->SetPixelAccessMode(pamTransparentEdge);
    TBitmap32 b(2, 2);
    b.SetClipRect(MakeRect(0, 0, 1, 1));
    // Assign also resets b's clip, narrowed above, to b's full new bounds.
    b.Assign(a);
    EXPECT_TRUE(SamePixels(a, b));
    EXPECT_EQ(b.ClipRect(), b.BoundsRect());
    EXPECT_EQ(b.DrawMode(), dmBlend);
    EXPECT_EQ(b.CombineMode(), cmMerge);
    EXPECT_EQ(b.MasterAlpha(), 99u);
    EXPECT_EQ(b.OuterColor(), 0x01020304u);
    EXPECT_EQ(b.WrapMode(), wmMirror);
    // The copy gets a resampler of its own, bound to b, with a's access mode copied into it.
    ASSERT_NE(b.Resampler(), a.Resampler());
    EXPECT_EQ(b.Resampler()->Bitmap(), &b);
    EXPECT_EQ(b.Resampler()->PixelAccessMode(), pamTransparentEdge);
    // The copy is deep.
    b.SetPixel(0, 0, 0);
    EXPECT_NE(a.Pixel(0, 0), 0u);
    // Assigning a bitmap to itself changes nothing; the pixel written just above stays.
    b.Assign(b);
    EXPECT_EQ(b.Pixel(0, 0), 0u);
}

TEST(Bitmap32Settings, TakeOverMovesPixelsAndCopiesSettings) {
    TBitmap32 a, b(3, 3), expected;
    FillNumbered(a, 6, 4);
    expected.Assign(a);
    a.SetDrawMode(dmTransparent);
    a.SetOuterColor(0x11);
    const TColor32* pixels = a.Bits();
    // TakeOver hands a's store to b without copying, which is why the address matches. a is left 3
    // wide, the width b had, rather than empty.
    b.TakeOver(a);
    EXPECT_EQ(b.Bits(), pixels);
    EXPECT_TRUE(SamePixels(b, expected));
    EXPECT_EQ(b.DrawMode(), dmTransparent);
    EXPECT_EQ(b.OuterColor(), 0x11u);
    EXPECT_NE(b.Resampler(), a.Resampler());
    EXPECT_EQ(a.Width(), 3);
}

TEST(Bitmap32Settings, ResamplerIsNearestUntilReplacedAndUnknownNamesChangeNothing) {
    TBitmap32 b;
    // The nearest resampler is the default and the first entry in the class list.
    EXPECT_EQ(b.ResamplerClassName(), "TNearestResampler");
    EXPECT_EQ(ResamplerClassList().At(0).ClassName, "TNearestResampler");
    TCustomResampler* before = b.Resampler();
    // An unknown class name leaves the current resampler in place.
    b.SetResamplerClassName("TNoSuchResampler");
    EXPECT_EQ(b.Resampler(), before);
    // Passing nullptr installs a nearest resampler bound to b.
    b.SetResampler(nullptr);
    EXPECT_EQ(b.ResamplerClassName(), "TNearestResampler");
    EXPECT_EQ(b.Resampler()->Bitmap(), &b);
    // The valid indices run from 0 to Count() − 1, so At(Count()) throws EListError.
    EXPECT_THROW(ResamplerClassList().At(ResamplerClassList().Count()), EListError);
}

TEST(Bitmap32Settings, ChangesAreReportedOnceForAnUpdate) {
    TBitmap32 b(10, 10);
    int changes = 0;
    std::vector<TRect> areas;
    b.OnChange = [&](TBitmap32&) { ++changes; };
    b.OnAreaChanged = [&](TBitmap32&, const TRect& r) { areas.push_back(r); };
    // Outside an update, each change is reported at once, with the area it touched.
    b.FillRectS(1, 1, 3, 3, 0xFFFFFFFF);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0], MakeRect(1, 1, 3, 3));
    b.BeginUpdate();
    b.BeginUpdate();
    b.FillRectS(0, 0, 2, 2, 0);
    b.FillRectS(5, 6, 7, 8, 0);
    // The inner EndUpdate reports nothing; only the outermost one does.
    b.EndUpdate();
    EXPECT_EQ(changes, 1);
    b.EndUpdate();
    EXPECT_EQ(changes, 2);
    // The two areas, 0,0,2,2 and 5,6,7,8, are reported as one rectangle around both: 0,0,7,8.
    EXPECT_EQ(areas.back(), MakeRect(0, 0, 7, 8));
    // With no update open, an extra EndUpdate leaves the count at zero instead of going negative.
    b.EndUpdate(); // unbalanced: ignored
    EXPECT_EQ(b.UpdateCount(), 0);
}

TEST(Bitmap32Settings, MeasuringReportsAreasWithoutDrawing) {
    TBitmap32 dst(10, 10), src(3, 3);
    src.Clear(0xFFFFFFFF);
    std::vector<TRect> measured;
    // While measuring, a Draw only reports the area it would cover. The destination pixel below
    // stays black.
    dst.BeginMeasuring([&](TBitmap32&, const TRect& r) { measured.push_back(r); });
    dst.Draw(2, 2, src);
    dst.EndMeasuring();
    EXPECT_EQ(dst.Pixel(3, 3), 0xFF000000u);
    ASSERT_EQ(measured.size(), 1u);
    // A 3 by 3 source drawn at (2,2) covers the area 2,2,5,5.
    EXPECT_EQ(measured[0], MakeRect(2, 2, 5, 5));
}

TEST(Bitmap32Settings, LocksAreRecursiveAndExclusive) {
    TBitmap32 b(1, 1);
    auto outer = std::make_optional<TBitmap32Lock>(b);
    // While outer still holds the lock, the same thread locks and unlocks again without blocking.
    b.Lock(); // the same thread may lock again
    b.Unlock();
    std::atomic<bool> otherGotIt = false;
    std::thread t([&] {
        TBitmap32Lock inner(b);
        otherGotIt = true;
    });
    // The other thread is given 20 ms to take the lock. It must still be waiting while outer holds
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotIt);
    // Releasing the outer lock lets the other thread in, so join returns.
    outer.reset();
    t.join();
    EXPECT_TRUE(otherGotIt);
}

TEST(Bitmap32Turns, QuarterTurnsAndFlipsMovePixelsWhereExpected) {
    // 3 x 2:  a b c
    //         d e f
    TBitmap32 b(3, 2);
    const TColor32 a = 1, bb = 2, c = 3, d = 4, e = 5, f = 6;
    b.SetPixel(0, 0, a), b.SetPixel(1, 0, bb), b.SetPixel(2, 0, c);
    b.SetPixel(0, 1, d), b.SetPixel(1, 1, e), b.SetPixel(2, 1, f);
    auto rows = [](const TBitmap32& x) {
        std::vector<std::vector<TColor32>> r(size_t(x.Height()));
        for (int y = 0; y < x.Height(); ++y)
            for (int i = 0; i < x.Width(); ++i)
                r[size_t(y)].push_back(x.Pixel(i, y));
        return r;
    };
    using R = std::vector<std::vector<TColor32>>;
    TBitmap32 t;
    // Turning 3 by 2 clockwise gives 2 by 3. The old bottom-left pixel d ends up at the top left.
    b.Rotate90(&t); // clockwise
    EXPECT_EQ(rows(t), (R{{d, a}, {e, bb}, {f, c}}));
    b.Rotate270(&t);
    EXPECT_EQ(rows(t), (R{{c, f}, {bb, e}, {a, d}}));
    b.Rotate180(&t);
    EXPECT_EQ(rows(t), (R{{f, e, d}, {c, bb, a}}));
    b.FlipHorz(&t);
    EXPECT_EQ(rows(t), (R{{c, bb, a}, {f, e, d}}));
    b.FlipVert(&t);
    EXPECT_EQ(rows(t), (R{{d, e, f}, {a, bb, c}}));
    EXPECT_EQ(rows(b), (R{{a, bb, c}, {d, e, f}})); // the source stays
}

TEST(Bitmap32Turns, InPlaceTurnsComposeToTheIdentity) {
    TBitmap32 original, b;
    FillNumbered(original, 13, 7);
    b.Assign(original);
    // 13 by 7 turns into 7 by 13, and the clip follows the new bounds.
    b.Rotate90();
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 13);
    EXPECT_EQ(b.ClipRect(), b.BoundsRect());
    b.Rotate90();
    // 90 + 90 + 180 makes a full turn. Below, 270 + 90 is another full turn, the two flips
    // together equal 180, and the last 180 undoes them.
    b.Rotate180();
    EXPECT_TRUE(SamePixels(b, original));
    b.Rotate270();
    b.Rotate90();
    b.FlipHorz();
    b.FlipVert();
    b.Rotate180();
    EXPECT_TRUE(SamePixels(b, original));
    TBitmap32 empty;
    empty.Rotate90();
    EXPECT_TRUE(empty.Empty());
}

TEST(Bitmap32View, QImageWrapsThePixelsWithoutCopying) {
    TBitmap32 b;
    FillNumbered(b, 5, 4);
    b.SetPixel(2, 1, 0x80402010);
    QImage view = b.ImageView();
    EXPECT_EQ(view.format(), QImage::Format_ARGB32);
    // The view shares b's memory: its bits start at b's first pixel.
    EXPECT_EQ(view.constBits(), reinterpret_cast<const uchar*>(b.Bits()));
    EXPECT_EQ(view.pixel(2, 1), 0x80402010u);
    {
        QPainter p(&view);
        // Painting into the view writes straight into b, as the next check shows.
        p.fillRect(0, 0, 1, 1, QColor(0xFF, 0x00, 0x00));
    }
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFF0000u);
    TBitmap32 c;
    // ToImage makes a QImage that Assign reads back pixel for pixel. An empty QImage empties the
    // bitmap.
    c.Assign(b.ToImage());
    EXPECT_TRUE(SamePixels(b, c));
    c.Assign(QImage());
    EXPECT_TRUE(c.Empty());
}

TEST(Bitmap32Drawing, FramesAndFillsStayInTheClipRectangle) {
    TBitmap32 b(5, 4);
    b.Clear(0);
    // Right and bottom are exclusive, so the frame runs over x 0..4 and y 0..2. The inside pixel
    // (2,1) stays 0.
    b.FrameRectS(0, 0, 5, 3, 0xFFFFFFFF);
    // Right and bottom are exclusive: the last row stays untouched.
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(b.Pixel(x, 3), 0u);
    EXPECT_EQ(b.Pixel(4, 2), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(2, 1), 0u);
    b.SetClipRect(MakeRect(1, 1, 3, 3));
    // With the clip at 1,1,3,3, the fill reaches only x and y from 1 to 2, however far the
    // rectangle runs.
    b.FillRectS(-10, -10, 10, 10, 0xFF00FF00);
    EXPECT_EQ(b.Pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(b.Pixel(3, 3), 0u);
    b.FillRectTS(0, 0, 5, 4, 0x800000FF);
    // Blending 0x800000FF over green gives blue 0xFF × 128/255 = 0x80 and green 0xFF × 127/255 =
    // 0x7F. This happens inside the clip only.
    EXPECT_EQ(b.Pixel(1, 1), 0xFF007F80u);
    EXPECT_EQ(b.Pixel(0, 0), 0xFFFFFFFFu);
}

TEST(Bitmap32Drawing, TextLandsInTheBitmap) {
    TBitmap32 b(60, 30);
    b.Clear(0);
    const QSize extent = b.TextExtent("Wg");
    EXPECT_GT(extent.width(), 0);
    EXPECT_GT(extent.height(), 0);
    b.RenderText(2, 2, "Wg", 0xFFFFFFFF, false);
    int lit = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            lit += b.Pixel(x, y) == 0xFFFFFFFFu;
    // The glyphs depend on the font, so only a few lit pixels are required.
    EXPECT_GT(lit, 5);
}

// ---------------------------------------------------------------- transfers

TEST(Bitmap32Transfer, SameSizeOpaqueCopyIsExact) {
    TBitmap32 src, dst(100, 100);
    FillNumbered(src, 100, 100);
    // Drawing at the same size with the default draw mode copies every pixel exactly.
    dst.Draw(0, 0, src);
    EXPECT_TRUE(SamePixels(src, dst));
    // Stretch at the same size is the same block copy.
    TBitmap32 dst2(100, 100);
    dst2.Draw(MakeRect(0, 0, 100, 100), src.BoundsRect(), src);
    EXPECT_TRUE(SamePixels(src, dst2));
}

TEST(Bitmap32Transfer, SourceRectangleIsCutToTheSource) {
    TBitmap32 src, dst(20, 20);
    FillNumbered(src, 10, 10);
    dst.Clear(0);
    // Only the part of the source rectangle that exists is drawn, at (2, 3).
    CopyRectTransfer(&dst, 2, 3, dst.BoundsRect(), &src, MakeRect(5, 6, 15, 16), dmOpaque, nullptr);
    // The source rectangle is cut to the 10 by 10 source, leaving 5,6,10,10. Those 5 × 4 pixels
    // land at x 2..6 and y 3..6.
    EXPECT_EQ(dst.Pixel(2, 3), src.Pixel(5, 6));
    EXPECT_EQ(dst.Pixel(6, 6), src.Pixel(9, 9));
    EXPECT_EQ(dst.Pixel(7, 3), 0u);
    EXPECT_EQ(dst.Pixel(2, 7), 0u);
    // A destination corner off the bitmap moves the source corner to match.
    dst.Clear(0);
    // The destination corner lies 3 left of and 4 above the bitmap, so the source starts at (3,4).
    // The 7 by 6 remainder fills x 0..6 and y 0..5.
    CopyRectTransfer(&dst, -3, -4, dst.BoundsRect(), &src, src.BoundsRect(), dmOpaque, nullptr);
    EXPECT_EQ(dst.Pixel(0, 0), src.Pixel(3, 4));
    EXPECT_EQ(dst.Pixel(6, 5), src.Pixel(9, 9));
    EXPECT_EQ(dst.Pixel(7, 0), 0u);
}

TEST(Bitmap32Transfer, MissingBitmapsRaiseTheirMessages) {
    TBitmap32 b(2, 2);
    try {
        CopyRectTransfer(nullptr, 0, 0, b.BoundsRect(), &b, b.BoundsRect(), dmOpaque, nullptr);
        FAIL();
    } catch (const EBitmapException& e) {
        EXPECT_EQ(e.Message(), "Destination bitmap is nil");
    }
    try {
        StretchRectTransfer(&b, MakeRect(0, 0, 4, 4), b.BoundsRect(), nullptr, b.BoundsRect(), nullptr,
                            dmOpaque, nullptr);
        FAIL();
    } catch (const EBitmapException& e) {
        EXPECT_EQ(e.Message(), "Source bitmap is nil");
    }
    try {
        // The 3 by 2 source rectangle reaches past the 2 by 2 bitmap, and StretchNearestRect
        // refuses it with this message.
        StretchNearestRect(b, MakeRect(0, 0, 4, 4), b.BoundsRect(), b, MakeRect(0, 0, 3, 2), dmOpaque,
                           nullptr);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid SrcRect");
    }
}

TEST(Bitmap32Transfer, DrawModesInCopiesAndStretches) {
    TBitmap32 src(2, 1);
    src.SetPixel(0, 0, 0x00123456); // the outer colour: transparent in dmTransparent
    src.SetPixel(1, 0, 0x80FF0000);
    src.SetOuterColor(0x00123456);
    struct Case {
        TDrawMode mode;
        uint32_t master;
        TColor32 left, right;
    };
    // In dmTransparent, a pixel equal to the outer colour is skipped, and the other pixel is
    // copied as it is, alpha included. In dmBlend, alpha 0 leaves blue, and the half red comes out
    // as in the blend table. A master alpha of 0 leaves the destination untouched.
    const Case cases[] = {
        {dmOpaque, 255, 0x00123456, 0x80FF0000},
        {dmTransparent, 255, 0xFF0000FF, 0x80FF0000},
        {dmBlend, 255, 0xFF0000FF, 0xFF80007F},
        {dmBlend, 0, 0xFF0000FF, 0xFF0000FF},
    };
    for (const Case& c : cases) {
        src.SetDrawMode(c.mode);
        src.SetMasterAlpha(c.master);
        TBitmap32 copy(2, 1), stretched(6, 1);
        copy.Clear(0xFF0000FF);
        stretched.Clear(0xFF0000FF);
        copy.Draw(0, 0, src);
        // Stretching 2 pixels into 6 gives each source pixel three destination pixels.
        stretched.Draw(stretched.BoundsRect(), src.BoundsRect(), src);
        EXPECT_EQ(copy.Pixel(0, 0), c.left) << c.mode;
        EXPECT_EQ(copy.Pixel(1, 0), c.right) << c.mode;
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(stretched.Pixel(x, 0), c.left) << c.mode;
        for (int x = 3; x < 6; ++x)
            EXPECT_EQ(stretched.Pixel(x, 0), c.right) << c.mode;
    }
    // A custom callback gets the colour, the pixel and the master alpha.
    src.SetDrawMode(dmCustom);
    src.SetMasterAlpha(77);
    std::vector<TColor32> seen;
    // The callback writes the master alpha, 77, into the destination pixel. That makes the value
    // it receives visible.
    src.OnPixelCombine = [&](TColor32 F, TColor32& B, TColor32 M) {
        seen.push_back(F);
        B = M;
    };
    TBitmap32 custom(2, 1);
    custom.Draw(0, 0, src);
    EXPECT_EQ(seen, (std::vector<TColor32>{0x00123456, 0x80FF0000}));
    EXPECT_EQ(custom.Pixel(0, 0), 77u);
    // Without a callback dmCustom draws like dmOpaque.
    src.OnPixelCombine = nullptr;
    // Without a callback, dmCustom copies the half red as it is, as dmOpaque does.
    custom.Draw(0, 0, src);
    EXPECT_EQ(custom.Pixel(1, 0), 0x80FF0000u);
}

TEST(Bitmap32Transfer, NearestEnlargementRepeatsAndReductionTakesTheMiddle) {
    TBitmap32 src;
    FillNumbered(src, 4, 3);
    TBitmap32 big(12, 9);
    // Enlarging 4 by 3 to 12 by 9 is a factor of 3 each way, so each source pixel fills a 3 by 3
    // block.
    big.Draw(big.BoundsRect(), src.BoundsRect(), src);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x)
            ASSERT_EQ(big.Pixel(x, y), src.Pixel(x / 3, y / 3)) << x << "," << y;
    TBitmap32 one(1, 1);
    one.Draw(one.BoundsRect(), src.BoundsRect(), src);
    EXPECT_EQ(one.Pixel(0, 0), src.Pixel(1, 1)); // (0 + 4 - 1) div 2, (0 + 3 - 1) div 2
    // A clip rectangle limits the stretch to its part.
    TBitmap32 clipped(12, 9);
    clipped.Clear(0);
    // Only the clip 3,3,6,6 is drawn. Its corner (3,3) maps to source (3/3, 3/3) = (1,1).
    clipped.SetClipRect(MakeRect(3, 3, 6, 6));
    clipped.Draw(clipped.BoundsRect(), src.BoundsRect(), src);
    EXPECT_EQ(clipped.Pixel(3, 3), src.Pixel(1, 1));
    EXPECT_EQ(clipped.Pixel(2, 3), 0u);
    EXPECT_EQ(clipped.Pixel(6, 6), 0u);
}

TEST(Bitmap32Transfer, StretchOfARectangleStartingLeftOfTheSource) {
    // Source x = -10 .. 10 drawn into 40 pixels: the existing half starts 20 pixels in.
    TBitmap32 src;
    FillNumbered(src, 10, 1);
    TBitmap32 dst(50, 1);
    dst.Clear(0);
    std::vector<TRect> areas;
    dst.OnAreaChanged = [&](TBitmap32&, const TRect& r) { areas.push_back(r); };
    // The 20-pixel source span −10..10 fills 40 pixels, a scale of 2. The existing part begins at
    // source 0, which is 5 + 10 × 2 = 25 in the destination. Only 25..45 is drawn and reported.
    StretchRectTransfer(&dst, MakeRect(5, 0, 45, 1), dst.BoundsRect(), &src, MakeRect(-10, 0, 10, 1),
                        src.Resampler(), dmOpaque, nullptr);
    EXPECT_EQ(dst.Pixel(24, 0), 0u);
    EXPECT_EQ(dst.Pixel(25, 0), src.Pixel(0, 0));
    EXPECT_EQ(dst.Pixel(26, 0), src.Pixel(0, 0));
    EXPECT_EQ(dst.Pixel(44, 0), src.Pixel(9, 0));
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0], MakeRect(25, 0, 45, 1));
    // Beyond the right edge the destination is cut by the overhang times the scale.
    dst.Clear(0);
    // The 10-pixel span 5..15 fills 30 pixels, a scale of 3. Its 5 missing pixels cut 15 from the
    // right, leaving 0..15. Pixel 14 maps to 5 + 14/3 = 9.
    StretchRectTransfer(&dst, MakeRect(0, 0, 30, 1), dst.BoundsRect(), &src, MakeRect(5, 0, 15, 1),
                        src.Resampler(), dmOpaque, nullptr);
    EXPECT_EQ(dst.Pixel(14, 0), src.Pixel(9, 0));
    EXPECT_EQ(dst.Pixel(15, 0), 0u);
}

TEST(Bitmap32Transfer, StretchIntoItselfReadsTheOriginal) {
    TBitmap32 b, expected(8, 6);
    FillNumbered(b, 4, 3);
    expected.Draw(expected.BoundsRect(), b.BoundsRect(), b);
    b.SetSize(8, 6); // fresh pixels; draw the original again below
    FillNumbered(b, 4, 3);
    TBitmap32 big(8, 6);
    big.Draw(0, 0, b);
    // big stretches its own top-left corner over itself. The result must equal the stretch from a
    // separate copy, so the source is read before it is overwritten.
    big.Draw(big.BoundsRect(), MakeRect(0, 0, 4, 3), big);
    EXPECT_TRUE(SamePixels(big, expected));
}

TEST(Bitmap32Sampling, NearestPointSamplesByAccessMode) {
    TBitmap32 b;
    FillNumbered(b, 4, 4);
    b.SetOuterColor(0x0BADBEEF);
    TCustomResampler& r = *b.Resampler();
    // PrepareSampling comes before any sample, and FinalizeSampling closes it at the end.
    r.PrepareSampling();
    EXPECT_EQ(r.GetSampleInt(2, 3), b.Pixel(2, 3));
    // Column 4 lies outside the 4-wide bitmap, so the outer colour comes back.
    EXPECT_EQ(r.GetSampleInt(4, 0), 0x0BADBEEFu);
    // The pixel centre offset is 0x7FFF, just under a half: exact halves go down.
    EXPECT_EQ(r.GetSampleFixed(0x18001, 0x8001), b.Pixel(2, 1));
    EXPECT_EQ(r.GetSampleFixed(0x18000, 0x8000), b.Pixel(1, 0));
    EXPECT_EQ(r.GetSampleFloat(2.5f, 1.5f), b.Pixel(2, 2)); // ties to even
    // −0.6 rounds to −1, outside the bitmap, so the sample is the outer colour.
    EXPECT_EQ(r.GetSampleFloat(-0.6f, 0), 0x0BADBEEFu);
    r.SetPixelAccessMode(pamTransparentEdge);
    r.PrepareSampling();
    // With transparent edges, a point outside takes the nearest edge pixel, (0,1), with its alpha
    // cleared. Points inside are read as they are.
    EXPECT_EQ(r.GetSampleInt(-3, 1), b.Pixel(0, 1) & 0x00FFFFFF);
    EXPECT_EQ(r.GetSampleInt(3, 3), b.Pixel(3, 3));
    r.SetPixelAccessMode(pamWrap);
    b.SetWrapMode(wmRepeat);
    r.PrepareSampling();
    // With repeat, 5 wraps to 1 and −1 to 3 on four positions.
    EXPECT_EQ(r.GetSampleInt(5, -1), b.Pixel(1, 3));
    // In wrap mode every point maps into the bitmap, so the sampler reports no bounds.
    EXPECT_FALSE(r.HasBounds());
    r.FinalizeSampling();
}
