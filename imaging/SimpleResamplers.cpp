/*
 * Implements the bilinear and draft resamplers and the stretch routines they hand work to.
 * StretchBilinearRect precomputes a tap (position and weight) for each clipped destination column
 * and row, then mixes four source pixels per destination pixel with InterpolateQuad.
 * DraftStretchRect averages source blocks with AverageBlock when shrinking, and falls back to
 * bilinear or a two-pass linear kernel when enlarging. Both write each finished row through
 * CombineLine with the combine settings drawn from the source. TLinearResampler also serves point
 * samples through the bitmap's pixel readers or its own transparent-edge reader.
 */
#include "imaging/SimpleResamplers.h"

#include "imaging/KernelResampler.h"
#include "platform/Bitmap32Blend.h"
#include "platform/Bitmap32Transfer.h"

#include <algorithm>
#include <cmath>
#include <vector>

TColor32 AverageBlock(int width, int height, const TColor32* first, int rowStep) {
    uint64_t a = 0, r = 0, g = 0, b = 0;
    const auto* row = reinterpret_cast<const uint8_t*>(first);
    for (int y = 0; y < height; ++y, row += rowStep) {
        const auto* p = reinterpret_cast<const TColor32*>(row);
        for (int x = 0; x < width; ++x) {
            a += p[x] >> 24;
            r += (p[x] >> 16) & 0xFF;
            g += (p[x] >> 8) & 0xFF;
            b += p[x] & 0xFF;
        }
    }
    // f is a 24-bit fixed-point reciprocal of the pixel count. A 2 x 2 block gives f = 0x400000,
    // and four values of 255 sum to 1020, so (1020 * 0x400000) >> 24 = 255. The 64-bit sums keep
    // large blocks from overflowing.
    const uint64_t f = 0x1000000u / uint64_t(int64_t(width) * height);
    auto mean = [f](uint64_t sum) { return uint32_t(((sum * f) >> 24) & 0xFF); };
    return (mean(a) << 24) | (mean(r) << 16) | (mean(g) << 8) | mean(b);
}

TColor32 InterpolateQuad(uint32_t wx, uint32_t wy, const TColor32* upper, const TColor32* lower) {
    // A weight of 256, meaning everything on the left or upper pixel, is used as 255.
    wx = std::min(wx, 255u);
    wy = std::min(wy, 255u);
    return CombineReg(CombineReg(upper[0], upper[1], wx), CombineReg(lower[0], lower[1], wx), wy);
}

namespace {

struct TBilinearTap {
    int Pos;         // first of the two source positions
    uint32_t Weight; // of the first, 0..256
};

// Taps of the destination positions clipLo..clipHi-1 of dstLo..dstHi on srcLo..srcHi.
std::vector<TBilinearTap> BilinearTaps(int dstLo, int dstHi, int clipLo, int clipHi, int srcLo, int srcHi,
                                       int srcSize) {
    // Destination pixel centres are mapped onto source coordinates by the size ratio, then clamped
    // into the source bitmap.
    const float scale = float(srcHi - srcLo) / float(dstHi - dstLo);
    std::vector<TBilinearTap> taps(size_t(std::max(0, clipHi - clipLo)));
    for (int i = 0; i < clipHi - clipLo; ++i) {
        float x = float(srcLo) + (float(i + clipLo - dstLo) + 0.5f) * scale - 0.5f;
        x = std::clamp(x, 0.0f, float(srcSize - 1));
        const float fl = std::floor(x);
        TBilinearTap t{int(fl), uint32_t(256 - int(std::nearbyint((x - fl) * 256.0f)))};
        // At the last source column the pair would run past srcHi, so it is moved back by one with
        // weight 0, which puts the whole weight on the last pixel. For example, source 0..4 onto
        // destination 0..8 gives a scale of 0.5: i = 1 maps to 0.25, giving tap (0, 192), and i =
        // 7 maps to 3.25, whose floor 3 is shifted to tap (2, 0).
        if (t.Pos + 1 >= srcHi) {
            t.Pos = t.Pos - 1;
            t.Weight = 0;
        }
        taps[size_t(i)] = t;
    }
    return taps;
}

} // namespace

void StretchBilinearRect(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClipIn, const TBitmap32& Src,
                         const TRect& SrcRect, TDrawMode CombineOp,
                         const TPixelCombineEvent& CombineCallBack) {
    const TRect DstClip = IntersectRect(IntersectRect(DstClipIn, Dst.BoundsRect()), DstRect);
    // The clip is the requested clip cut to the bitmap and to the destination rectangle. A source
    // narrower or shorter than 2 pixels has no pairs to mix, so nothing is drawn.
    if (DstClip.IsEmpty() || SrcRect.Width() < 2 || SrcRect.Height() < 2) return;
    const std::vector<TBilinearTap> tx = BilinearTaps(
        DstRect.Left, DstRect.Right, DstClip.Left, DstClip.Right, SrcRect.Left, SrcRect.Right, Src.Width());
    const std::vector<TBilinearTap> ty = BilinearTaps(
        DstRect.Top, DstRect.Bottom, DstClip.Top, DstClip.Bottom, SrcRect.Top, SrcRect.Bottom, Src.Height());
    const TCombineInfo info = CombineInfoOf(Src, CombineOp, CombineCallBack);
    std::vector<TColor32> line(tx.size());
    for (size_t j = 0; j < ty.size(); ++j) {
        // Tap j belongs to destination row DstClip.Top + j, because the taps were built for the
        // clipped range only.
        const TColor32* upper = Src.ScanLine(ty[j].Pos);
        const TColor32* lower = Src.ScanLine(ty[j].Pos + 1);
        for (size_t i = 0; i < tx.size(); ++i)
            line[i] = InterpolateQuad(tx[i].Weight, ty[j].Weight, upper + tx[i].Pos, lower + tx[i].Pos);
        CombineLine(info, line.data(), Dst.ScanLine(DstClip.Top + int(j)) + DstClip.Left, int(line.size()));
    }
}

void DraftStretchRect(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClipIn, const TBitmap32& Src,
                      const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
    const int SrcW = SrcRect.Width(), SrcH = SrcRect.Height(), DstW = DstRect.Width(),
              DstH = DstRect.Height();
    // Enlarging in either direction takes the bilinear route, or the two-pass linear kernel when
    // the source is below 2 pixels on a side.
    if (DstW > SrcW || DstH > SrcH) {
        if (SrcW < 2 || SrcH < 2) {
            const TLinearKernel kernel;
            ResampleTwoPass(Dst, DstRect, DstClipIn, Src, SrcRect, kernel, CombineOp, CombineCallBack);
        } else {
            StretchBilinearRect(Dst, DstRect, DstClipIn, Src, SrcRect, CombineOp, CombineCallBack);
        }
        return;
    }
    const TRect DstClip = IntersectRect(IntersectRect(DstClipIn, Dst.BoundsRect()), DstRect);
    if (DstClip.IsEmpty() || DstW <= 0 || DstH <= 0) return;
    // The steps are source pixels per destination pixel in 16.16, and block i spans
    // edge(i)..edge(i+1). A source width of 10 onto 4 gives a step of 2.5, edges at 0, 2, 5, 7 and
    // 10, and blocks 2, 3, 2 and 3 wide.
    const int64_t stepX = (int64_t(SrcW) << 16) / DstW, stepY = (int64_t(SrcH) << 16) / DstH;
    auto edge = [](int64_t step, int i) { return int((step * i) >> 16); };
    const TCombineInfo info = CombineInfoOf(Src, CombineOp, CombineCallBack);
    std::vector<TColor32> line(size_t(DstClip.Width()));
    for (int y = DstClip.Top; y < DstClip.Bottom; ++y) {
        const int j = y - DstRect.Top;
        const int y0 = SrcRect.Top + edge(stepY, j);
        // A block is at least one pixel high and never reaches past the source rectangle.
        const int bh = std::max(1, std::min(SrcRect.Top + edge(stepY, j + 1), SrcRect.Bottom) - y0);
        for (int x = DstClip.Left; x < DstClip.Right; ++x) {
            const int i = x - DstRect.Left;
            const int x0 = SrcRect.Left + edge(stepX, i);
            const int bw = std::max(1, std::min(SrcRect.Left + edge(stepX, i + 1), SrcRect.Right) - x0);
            // rowStep is given in bytes, at 4 bytes per pixel.
            line[size_t(x - DstClip.Left)] = AverageBlock(bw, bh, Src.ScanLine(y0) + x0, Src.Width() * 4);
        }
        CombineLine(info, line.data(), Dst.ScanLine(y) + DstClip.Left, int(line.size()));
    }
}

// ---------------------------------------------------------------- resamplers

std::unique_ptr<TCustomResampler> TLinearResampler::Clone() const {
    auto r = std::make_unique<TLinearResampler>();
    CopySettingsTo(*r);
    return r;
}

void TLinearResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                                const TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                                const TPixelCombineEvent& CombineCallBack) {
    const int SrcW = SrcRect.Width(), SrcH = SrcRect.Height();
    // The bilinear stretch is used only when enlarging in both directions from at least 2 x 2.
    // Every other case, including mixed scaling, goes through the two-pass linear kernel.
    if (DstRect.Width() > SrcW && DstRect.Height() > SrcH && SrcW >= 2 && SrcH >= 2)
        StretchBilinearRect(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
    else
        ResampleTwoPass(Dst, DstRect, DstClip, Src, SrcRect, FLinearKernel, CombineOp, CombineCallBack);
}

void TLinearResampler::PrepareSampling() {
    TCustomResampler::PrepareSampling();
}

TColor32 TLinearResampler::GetSampleFixed(TFixed X, TFixed Y) {
    // Without a bitmap every sample is 0; access modes not listed use the safe reader.
    if (!FBitmap) return 0;
    switch (FPixelAccessMode) {
    case pamUnsafe:
        return FBitmap->PixelX(X, Y);
    case pamWrap:
        return FBitmap->PixelXW(X, Y);
    case pamTransparentEdge:
        return ReadTransparentEdge(X, Y);
    case pamSafe:
    default:
        return FBitmap->PixelXS(X, Y);
    }
}

TColor32 TLinearResampler::GetSampleFloat(float X, float Y) {
    auto fixed = [](float v) {
        const float r = std::nearbyint(v * 65536.0f);
        // Rounded values beyond 2147483520, the largest float below 2^31, are pinned to plus or
        // minus 2147483647.
        return r > 2147483520.0f ? 2147483647 : r < -2147483520.0f ? -2147483647 : int(r);
    };
    return GetSampleFixed(fixed(X), fixed(Y));
}

TColor32 TLinearResampler::ReadTransparentEdge(TFixed X, TFixed Y) const {
    const TRect& c = FClipRect;
    const int x0 = X >> 16, y0 = Y >> 16;
    // A sample whose 2 x 2 neighbourhood lies wholly outside the clip rectangle gives 0, and one
    // wholly inside uses the plain bilinear reader.
    if (c.IsEmpty() || x0 < c.Left - 1 || x0 >= c.Right || y0 < c.Top - 1 || y0 >= c.Bottom) return 0;
    if (x0 >= c.Left && x0 + 1 < c.Right && y0 >= c.Top && y0 + 1 < c.Bottom) return FBitmap->PixelX(X, Y);
    // On the border: edge pixels stand in for the outside, made transparent.
    auto edgePixel = [&](int x, int y) {
        const int cx = std::clamp(x, c.Left, c.Right - 1), cy = std::clamp(y, c.Top, c.Bottom - 1);
        const TColor32 p = FBitmap->Pixel(cx, cy);
        // Clamped positions read the nearest edge pixel with its alpha cleared, so the picture
        // fades to transparent within one pixel past its edge.
        return (cx != x || cy != y) ? (p & 0x00FFFFFF) : p;
    };
    const TColor32 upper[2] = {edgePixel(x0, y0), edgePixel(x0 + 1, y0)};
    const TColor32 lower[2] = {edgePixel(x0, y0 + 1), edgePixel(x0 + 1, y0 + 1)};
    // Each weight is 256 minus the 8-bit fraction: an X fraction of 0x4000 (a quarter) gives 256 -
    // 64 = 192 for the left column.
    return InterpolateQuad(256 - ((uint32_t(X) >> 8) & 0xFF), 256 - ((uint32_t(Y) >> 8) & 0xFF), upper,
                           lower);
}

std::unique_ptr<TCustomResampler> TDraftResampler::Clone() const {
    auto r = std::make_unique<TDraftResampler>();
    CopySettingsTo(*r);
    return r;
}

void TDraftResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                               const TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                               const TPixelCombineEvent& CombineCallBack) {
    // Rectangle stretches go straight to DraftStretchRect, while point samples still come from the
    // inherited bilinear readers.
    DraftStretchRect(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
}
