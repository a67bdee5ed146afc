/*
 * Implements the coordinate transformations, a sampler that views another sampler through a
 * transformation, and the rasterizers that fill a bitmap from a sampler. Each transformation maps
 * points in three precisions; a subclass supplies the float mapping, and the integer and 16.16
 * forms are derived from it by conversion. TransformBitmap wraps the source's resampler in a
 * TTransformer, lends it to a rasterizer and rasterizes the destination. The rasterizer prepares
 * the sampler, which prepares the transformation once Changed has marked it stale, and then pulls
 * one sample per destination pixel.
 */
#include "imaging/Transformations.h"

#include "imaging/KernelResampler.h"
#include "platform/PixelWork.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// Round half to even of v * 65536, pinned to the int range.
TFixed FloatToFixed(float v) {
    const float r = std::nearbyint(v * 65536.0f);
    // The negated comparisons also send NaN to the lower pin; 2147483520 is the largest float
    // below 2^31.
    if (!(r > -2147483520.0f)) return -2147483647;
    if (!(r < 2147483520.0f)) return 2147483647;
    return TFixed(r);
}

float FixedToFloat(TFixed v) {
    return float(v) / 65536.0f;
}

// Wrapping 32-bit arithmetic, as 16.16 coordinates behave.
TFixed WrapAdd(TFixed a, int32_t b) {
    // Adding as unsigned makes an overflow wrap instead of being undefined.
    return TFixed(uint32_t(a) + uint32_t(b));
}
TFixed IntToFixed(int v) {
    // Shifting as unsigned keeps large or negative integers clear of a signed-shift overflow.
    return TFixed(uint32_t(v) << 16);
}
int FixedToIntRounded(TFixed v) {
    // The sum is taken in 64 bits so values near the top of the range do not overflow before the
    // shift.
    return int(int64_t(v) + FixedHalf) >> 16;
}

// An integer mapping through the 16.16 one: (v + 0x7FFF) shr 16 on the way back.
template <class TMap> TIntPoint IntThroughFixed(TIntPoint p, TMap map) {
    const TFixedPoint f = map(TFixedPoint{IntToFixed(p.X), IntToFixed(p.Y)});
    return {FixedToIntRounded(f.X), FixedToIntRounded(f.Y)};
}

// A 16.16 mapping through the float one: Round(v * 65536) on the way back.
template <class TMap> TFixedPoint FixedThroughFloat(TFixedPoint p, TMap map) {
    const TFloatPoint f = map(TFloatPoint{FixedToFloat(p.X), FixedToFloat(p.Y)});
    return {FloatToFixed(f.X), FloatToFixed(f.Y)};
}

} // namespace

// ---------------------------------------------------------------- base

void TTransformation::SetSrcRect(const TFloatRect& value) {
    FSrcRect = value;
    // Changing the source rectangle invalidates the prepared mapping.
    Changed();
}

void TTransformation::Changed() {
    // Clearing TransformValid makes TTransformer::PrepareSampling call PrepareMapping before the
    // next sampling; OnChange listeners are told afterwards.
    TransformValid = false;
    if (OnChange) OnChange(*this);
}

TIntPoint TTransformation::ReverseTransformInt(TIntPoint p) {
    // Integer points go through the 16.16 form, which by default goes through the float form, so a
    // subclass overriding only the float mapping gets all three.
    return IntThroughFixed(p, [this](TFixedPoint q) { return ReverseTransformFixed(q); });
}

TFixedPoint TTransformation::ReverseTransformFixed(TFixedPoint p) {
    return FixedThroughFloat(p, [this](TFloatPoint q) { return ReverseTransformFloat(q); });
}

TFloatPoint TTransformation::ReverseTransformFloat(TFloatPoint) {
    // Both base float mappings throw, so a transformation lacking a mapping in one direction fails
    // on use instead of returning points.
    throw ETransformNotImplemented(
        QStringLiteral("Reverse transformation is not implemented in %1.").arg(ClassName()));
}

TIntPoint TTransformation::TransformInt(TIntPoint p) {
    return IntThroughFixed(p, [this](TFixedPoint q) { return TransformFixed(q); });
}

TFixedPoint TTransformation::TransformFixed(TFixedPoint p) {
    return FixedThroughFloat(p, [this](TFloatPoint q) { return TransformFloat(q); });
}

TFloatPoint TTransformation::TransformFloat(TFloatPoint) {
    throw ETransformNotImplemented(
        QStringLiteral("Forward transformation is not implemented in %1.").arg(ClassName()));
}

TIntPoint TTransformation::ReverseTransform(TIntPoint p) {
    // The public forms call EnsurePrepared first; TTransformer calls the protected forms directly
    // and relies on its own PrepareSampling instead.
    EnsurePrepared();
    return ReverseTransformInt(p);
}

TFixedPoint TTransformation::ReverseTransform(TFixedPoint p) {
    EnsurePrepared();
    return ReverseTransformFixed(p);
}

TFloatPoint TTransformation::ReverseTransform(TFloatPoint p) {
    EnsurePrepared();
    return ReverseTransformFloat(p);
}

TIntPoint TTransformation::Transform(TIntPoint p) {
    EnsurePrepared();
    return TransformInt(p);
}

TFixedPoint TTransformation::Transform(TFixedPoint p) {
    EnsurePrepared();
    return TransformFixed(p);
}

TFloatPoint TTransformation::Transform(TFloatPoint p) {
    EnsurePrepared();
    return TransformFloat(p);
}

// ---------------------------------------------------------------- twirl

void TTwirlTransformation::SetTwirl(float value) {
    FTwirl = value;
    Changed();
}

void TTwirlTransformation::PrepareMapping() {
    // Half the source rectangle's width and height serve as the twirl's centre.
    Frx = (FSrcRect.Right - FSrcRect.Left) * 0.5f;
    Fry = (FSrcRect.Bottom - FSrcRect.Top) * 0.5f;
    TransformValid = true;
}

TFloatPoint TTwirlTransformation::ReverseTransformFloat(TFloatPoint p) {
    const float dx = p.X - Frx;
    const float dy = p.Y - Fry;
    const float r = std::sqrt(dx * dx + dy * dy);
    // The angle grows with distance from the centre: with a twirl of 0.01, a point 100 pixels out
    // is turned by 1 radian, while the centre stays put.
    const float a = std::atan2(dy, dx) + r * FTwirl;
    return {Frx + r * std::cos(a), Fry + r * std::sin(a)};
}

TFloatRect TTwirlTransformation::GetTransformedBounds(const TFloatRect& R) {
    const float cx = (R.Left + R.Right) * 0.5f;
    const float cy = (R.Top + R.Bottom) * 0.5f;
    // The bounds are a square about the rectangle's centre, with a half-side equal to the larger
    // half-extent times pi / 2. A 100 x 60 rectangle at 0,0 gives a centre of (50, 30) and m =
    // 78.54.
    const float m = std::max(cx - R.Left, cy - R.Top) * 1.5707964f;
    return TFloatRect{cx - m, cy - m, cx + m, cy + m};
}

// ---------------------------------------------------------------- bloat

void TBloatTransformation::SetBloatPower(float value) {
    FBloatPower = value;
    Changed();
}

void TBloatTransformation::PrepareMapping() {
    const float w = FSrcRect.Right - FSrcRect.Left, h = FSrcRect.Bottom - FSrcRect.Top;
    // pi / w turns x into an angle that is 0 at x = 0 and pi at x = w; the strength is scaled by
    // the larger side.
    FPiW = float(Pi / double(w));
    FPiH = float(Pi / double(h));
    FBP = FBloatPower * std::max(w, h);
    TransformValid = true;
}

TFloatPoint TBloatTransformation::ReverseTransformFloat(TFloatPoint p) {
    const float ax = FPiW * p.X, ay = FPiH * p.Y;
    // The sine product is 0 on the rectangle's edges and largest at its centre, where the cosines
    // are 0, so the centre does not move. With w = h = 100 and a power of 0.1, FBP = 10; at (25,
    // 25), t = 5 and both coordinates shift by about 3.54.
    const float t = FBP * std::sin(ay) * std::sin(ax);
    return {p.X + t * std::cos(ax), p.Y + t * std::cos(ay)};
}

TFloatPoint TBloatTransformation::TransformFloat(TFloatPoint p) {
    const float ax = -FPiW * p.X, ay = -FPiH * p.Y;
    const float t = FBP * std::sin(ay) * std::sin(ax);
    return {p.X + t * std::cos(ax), p.Y + t * std::cos(ay)};
}

// ---------------------------------------------------------------- samplers

TCustomSampler& TNestedSampler::Inner() const {
    // A nested sampler with no inner sampler throws on any use rather than dereferencing null.
    if (!FSampler) throw ENestedException(QStringLiteral("Nested sampler is nil"));
    return *FSampler;
}

TColor32 TTransformer::GetSampleInt(int X, int Y) {
    // Pixel (X, Y) is sampled at its centre: half a pixel is added before the reverse mapping and
    // taken off afterwards, so pixel (3, 4) is mapped from (3.5, 4.5).
    const TFixedPoint s = FTransformation->ReverseTransformFixed(
        {WrapAdd(IntToFixed(X), FixedHalf), WrapAdd(IntToFixed(Y), FixedHalf)});
    return Inner().GetSampleFixed(WrapAdd(s.X, -FixedHalf), WrapAdd(s.Y, -FixedHalf));
}

TColor32 TTransformer::GetSampleFixed(TFixed X, TFixed Y) {
    const TFixedPoint s =
        FTransformation->ReverseTransformFixed({WrapAdd(X, FixedHalf), WrapAdd(Y, FixedHalf)});
    return Inner().GetSampleFixed(WrapAdd(s.X, -FixedHalf), WrapAdd(s.Y, -FixedHalf));
}

TColor32 TTransformer::GetSampleFloat(float X, float Y) {
    const TFloatPoint s = FTransformation->ReverseTransformFloat({X + 0.5f, Y + 0.5f});
    return Inner().GetSampleFloat(s.X - 0.5f, s.Y - 0.5f);
}

void TTransformer::PrepareSampling() {
    // The inner sampler is prepared first, and the mapping is rebuilt only when Changed has marked
    // it stale.
    Inner().PrepareSampling();
    if (!FTransformation->TransformValid) FTransformation->PrepareMapping();
}

bool TTransformer::HasBounds() const {
    // Bounds exist only when both the transformation and the inner sampler have them; the inner
    // bounds are cut to the source rectangle before being mapped.
    return FTransformation->HasTransformedBounds() && Inner().HasBounds();
}

TFloatRect TTransformer::GetSampleBounds() const {
    return FTransformation->GetTransformedBounds(
        IntersectRect(Inner().GetSampleBounds(), FTransformation->SrcRect()));
}

// ---------------------------------------------------------------- rasterizers

void TRasterizer::Assign(const TBitmap32& src) {
    // The combine settings come from the given bitmap's draw mode and pixel callback.
    FCombine = CombineInfoOf(src, src.DrawMode(), src.OnPixelCombine);
}

void TRasterizer::SetCombineInfo(const TCombineInfo& value) {
    FCombine = value;
    // A custom mode without a callback falls back to opaque copying.
    if (FCombine.Mode == dmCustom && !FCombine.Callback) FCombine.Mode = dmOpaque;
}

void TRasterizer::Rasterize(TBitmap32& Dst) {
    Rasterize(Dst, Dst.BoundsRect());
}

void TRasterizer::Rasterize(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src) {
    Assign(Src);
    Rasterize(Dst, DstRect);
}

void TRasterizer::Rasterize(TBitmap32& Dst, const TRect& DstRect, const TCombineInfo& combine) {
    SetCombineInfo(combine);
    Rasterize(Dst, DstRect);
}

void TRasterizer::Rasterize(TBitmap32& Dst, const TRect& DstRect) {
    if (!FSampler) return;
    // The update count is saved before preparing. Once preparation succeeds, TCloser's destructor
    // runs on every exit, including exceptions: it ends any update levels opened since and
    // finalizes the sampler.
    const int updateCount = Dst.UpdateCount();
    FSampler->PrepareSampling();
    struct TCloser {
        TBitmap32& Dst;
        TCustomSampler& Sampler;
        int Count;
        ~TCloser() {
            while (Dst.UpdateCount() > Count)
                Dst.EndUpdate();
            Sampler.FinalizeSampling();
        }
    } closer{Dst, *FSampler, updateCount};
    TRect R = IntersectRect(DstRect, Dst.BoundsRect());
    // Only pixels the sampler can cover are visited; its float bounds are widened outward to whole
    // pixels.
    if (FSampler->HasBounds()) R = IntersectRect(R, OutwardRect(FSampler->GetSampleBounds()));
    RasterizeRect(Dst, R);
}

void TRegularRasterizer::RasterizeRect(TBitmap32& Dst, const TRect& R) {
    if (R.IsEmpty()) return;
    auto rasterizeRows = [&](int first, int last) {
        for (int j = first; j < last; ++j) {
            TColor32* row = Dst.ScanLine(j);
            for (int i = R.Left; i < R.Right; ++i)
                CombinePixel(FCombine, FSampler->GetSampleInt(i, j), row[i]);
        }
    };
    // Rows are independent: with a sampler that allows it and nothing to
    // report on the way, they are shared among threads.
    if (FUpdateRowCount <= 0 && FCombine.Mode != dmCustom && FSampler->ConcurrentSampling() &&
        PixelFastPaths()) {
        // Parallel filling reports the rectangle once, after all rows are done.
        ParallelRows(R.Height(), 4, [&](int first, int last) { rasterizeRows(R.Top + first, R.Top + last); });
        Dst.Changed(TRect{R.Left, R.Top - 1, R.Right, R.Bottom});
        return;
    }
    int sinceReport = 0;
    for (int j = R.Top; j < R.Bottom; ++j) {
        rasterizeRows(j, j + 1);
        ++sinceReport;
        // With FUpdateRowCount 10 and rows 0..25, rows 0..10 and 10..20 are reported along the
        // way, and the last report covers 19..25; each final report starts one row above the rows
        // still unreported.
        if (FUpdateRowCount > 0 && sinceReport >= FUpdateRowCount) {
            Dst.Changed(TRect{R.Left, j + 1 - sinceReport, R.Right, j + 1});
            sinceReport = 0;
        }
    }
    // With FUpdateRowCount of 0 or less, this single report spans R.Top - 1 to R.Bottom.
    Dst.Changed(TRect{R.Left, R.Bottom - sinceReport - 1, R.Right, R.Bottom});
}

// ---------------------------------------------------------------- drivers

void TransformBitmap(TBitmap32& Dst, const TBitmap32& Src, TTransformation& Transformation) {
    TRegularRasterizer rasterizer;
    TransformBitmap(Dst, Src, Transformation, rasterizer, Dst.BoundsRect());
}

void TransformBitmap(TBitmap32& Dst, const TBitmap32& Src, TTransformation& Transformation,
                     TRasterizer& Rasterizer) {
    TransformBitmap(Dst, Src, Transformation, Rasterizer, Dst.BoundsRect());
}

void TransformBitmap(TBitmap32& Dst, const TBitmap32& Src, TTransformation& Transformation,
                     TRasterizer& Rasterizer, const TRect& DstRectIn) {
    // Drawing is limited to the destination's clip rectangle.
    const TRect DstRect = IntersectRect(DstRectIn, Dst.ClipRect());
    if (DstRect.IsEmpty()) return;
    // In measuring mode nothing is drawn, but the area is still reported as changed.
    if (!Dst.MeasuringMode()) {
        // The transformer lives only for this call, and TRestore puts the rasterizer's previous
        // sampler back on every exit so no pointer to the transformer is kept.
        TTransformer transformer(Src.Resampler(), &Transformation);
        TCustomSampler* previous = Rasterizer.Sampler();
        Rasterizer.SetSampler(&transformer);
        struct TRestore {
            TRasterizer& R;
            TCustomSampler* S;
            ~TRestore() { R.SetSampler(S); }
        } restore{Rasterizer, previous};
        // The combine settings are taken from the source bitmap, not the destination.
        Rasterizer.Rasterize(Dst, DstRect, Src);
    }
    Dst.Changed(DstRect);
}

void MakeBorderTransparent(TBitmap32& B, const TRect& RIn) {
    const TRect R = IntersectRect(RIn, B.BoundsRect());
    // Nothing happens when the rectangle misses the bitmap or its clip rectangle. Otherwise the
    // outermost rows and columns lose their alpha but keep their colour.
    if (R.IsEmpty() || IntersectRect(R, B.ClipRect()).IsEmpty()) return;
    for (int x = R.Left; x < R.Right; ++x) {
        B.SetPixel(x, R.Top, B.Pixel(x, R.Top) & 0x00FFFFFF);
        B.SetPixel(x, R.Bottom - 1, B.Pixel(x, R.Bottom - 1) & 0x00FFFFFF);
    }
    for (int y = R.Top; y < R.Bottom; ++y) {
        B.SetPixel(R.Left, y, B.Pixel(R.Left, y) & 0x00FFFFFF);
        B.SetPixel(R.Right - 1, y, B.Pixel(R.Right - 1, y) & 0x00FFFFFF);
    }
    B.Changed();
}

void TransformPayloadBitmap(TBitmap32& Bitmap, TTransformation& Transformation, int kernelIndex) {
    // Each bitmap needs its own kernel object, so the chosen kernel is cloned before both are
    // moved away.
    auto sourceKernel = CreateKernel(kernelIndex);
    auto destinationKernel = sourceKernel->Clone();
    // With a transparent border, samples reaching the picture's edge blend towards transparent.
    MakeBorderTransparent(Bitmap, Bitmap.BoundsRect());
    // The source is read through the chosen kernel, whatever resampler it carried.
    Bitmap.NewResampler<TKernelResampler>().SetKernel(std::move(sourceKernel));
    TBitmap32 result;
    result.NewResampler<TKernelResampler>().SetKernel(std::move(destinationKernel));
    result.SetDrawMode(dmBlend);
    result.SetSize(Bitmap.Width(), Bitmap.Height());
    // Updates are held while rasterizing; the same-sized result then replaces the input's
    // contents.
    result.BeginUpdate();
    // Setting the source rectangle marks the mapping stale, so it is rebuilt for this bitmap's
    // size before sampling.
    Transformation.SetSrcRect(FloatRect(Bitmap.BoundsRect()));
    TransformBitmap(result, Bitmap, Transformation);
    result.EndUpdate();
    Bitmap.TakeOver(result);
}
