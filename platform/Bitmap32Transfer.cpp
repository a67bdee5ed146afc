/*
 * Moves pixels from one bitmap into another, at equal size or stretched, by the source's drawing
 * settings. CombineInfoOf gathers the source's draw mode, combine mode, master alpha and outer
 * colour once, and CombinePixel and CombineLine apply them to one pixel or a run. CopyRectTransfer
 * and StretchRectTransfer check and clip the rectangles, hand equal-size work to CombineRectBlock
 * and stretched work to a resampler, and report the area to the destination even in measuring
 * mode, when no pixel is touched. TNearestResampler stretches through StretchNearestRect and reads
 * samples through a method pointer that PrepareSampling chooses.
 */
#include "platform/Bitmap32Transfer.h"

#include "platform/Bitmap32Blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// dmCustom without a callback falls back to dmOpaque here, so CombinePixel and CombineLine never
// call an empty callback; the callback is stored only for dmCustom.
TCombineInfo CombineInfoOf(const TBitmap32& src, TDrawMode mode, const TPixelCombineEvent& callback) {
    TCombineInfo info;
    info.Mode = (mode == dmCustom && !callback) ? dmOpaque : mode;
    info.CombineMode = src.CombineMode();
    info.MasterAlpha = src.MasterAlpha();
    info.TransparentColor = src.OuterColor();
    if (info.Mode == dmCustom) info.Callback = callback;
    return info;
}

void CombinePixel(const TCombineInfo& info, TColor32 color, TColor32& dst) {
    switch (info.Mode) {
    case dmOpaque:
        dst = color;
        break;
    case dmBlend:
        // A master alpha of 255 takes the plain form, which keeps the foreground alpha as it is;
        // lower values scale it first.
        dst = info.MasterAlpha >= 255 ? BlendRegFor(info.CombineMode)(color, dst)
                                      : BlendRegExFor(info.CombineMode)(color, dst, info.MasterAlpha);
        break;
    case dmTransparent:
        // Only a pixel exactly equal to the source's outer colour is skipped; one differing in any
        // channel, alpha included, is copied.
        if (color != info.TransparentColor) dst = color;
        break;
    case dmCustom:
        info.Callback(color, dst, info.MasterAlpha);
        break;
    }
}

void CombineLine(const TCombineInfo& info, const TColor32* src, TColor32* dst, int count) {
    if (count <= 0) return;
    switch (info.Mode) {
    case dmOpaque:
        // memmove rather than memcpy, since CombineRectBlock may pass overlapping runs of one
        // bitmap.
        std::memmove(dst, src, size_t(count) * sizeof(TColor32));
        break;
    case dmBlend:
        if (info.MasterAlpha >= 255)
            BlendLineFor(info.CombineMode)(src, dst, count);
        else
            BlendLineExFor(info.CombineMode)(src, dst, count, info.MasterAlpha);
        break;
    case dmTransparent:
        for (int i = 0; i < count; ++i)
            if (src[i] != info.TransparentColor) dst[i] = src[i];
        break;
    case dmCustom:
        for (int i = 0; i < count; ++i)
            info.Callback(src[i], dst[i], info.MasterAlpha);
        break;
    }
}

void CombineRectBlock(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, int SrcX, int SrcY,
                      TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
    const TCombineInfo info = CombineInfoOf(Src, CombineOp, CombineCallBack);
    const int w = DstRect.Width(), h = DstRect.Height();
    if (w <= 0 || h <= 0) return;
    // Within one bitmap a block moved down is copied from the bottom up.
    const bool upwards = &Src == &Dst && DstRect.Top > SrcY;
    for (int k = 0; k < h; ++k) {
        // Walking from the last row up reads each source row before the block overwrites it.
        const int i = upwards ? h - 1 - k : k;
        CombineLine(info, Src.ScanLine(SrcY + i) + SrcX, Dst.ScanLine(DstRect.Top + i) + DstRect.Left, w);
    }
}

namespace {

void CheckBitmaps(const TBitmap32* Dst, const TBitmap32* Src) {
    if (!Dst) throw EBitmapException(QStringLiteral("Destination bitmap is nil"));
    if (!Src) throw EBitmapException(QStringLiteral("Source bitmap is nil"));
}

} // namespace

void CopyRectTransfer(TBitmap32* Dst, int DstX, int DstY, TRect DstClip, const TBitmap32* Src, TRect SrcRect,
                      TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
    CheckBitmaps(Dst, Src);
    // A blend with master alpha 0 would change nothing, so it returns before clipping and reports
    // no change.
    if (Dst->Empty() || Src->Empty() || (CombineOp == dmBlend && Src->MasterAlpha() == 0)) return;
    DstClip = IntersectRect(DstClip, Dst->BoundsRect());
    SrcRect = IntersectRect(SrcRect, Src->BoundsRect());
    if (SrcRect.IsEmpty()) return;
    // dx and dy carry source positions to destination ones, and block.Left - dx gives the source
    // column back. Example: SrcRect left 10 drawn at DstX 0 with a clip from 5 gives dx -10, block
    // left 5 and source column 15.
    const int dx = DstX - SrcRect.Left, dy = DstY - SrcRect.Top;
    const TRect block = IntersectRect(OffsetRect(SrcRect, dx, dy), DstClip);
    if (block.IsEmpty()) return;
    if (!Dst->MeasuringMode())
        CombineRectBlock(*Dst, block, *Src, block.Left - dx, block.Top - dy, CombineOp, CombineCallBack);
    Dst->Changed(block);
}

void StretchRectTransfer(TBitmap32* Dst, TRect DstRect, TRect DstClip, const TBitmap32* Src, TRect SrcRect,
                         TCustomResampler* Resampler, TDrawMode CombineOp,
                         const TPixelCombineEvent& CombineCallBack) {
    CheckBitmaps(Dst, Src);
    if (SrcRect.IsEmpty()) return;
    // Cut the source rectangle to the source, and the destination in proportion.
    const float sx = float(DstRect.Width()) / float(SrcRect.Width());
    const float sy = float(DstRect.Height()) / float(SrcRect.Height());
    if (SrcRect.Left < 0) {
        DstRect.Left += int(std::ceil(float(-SrcRect.Left) * sx));
        SrcRect.Left = 0;
    }
    if (SrcRect.Top < 0) {
        DstRect.Top += int(std::ceil(float(-SrcRect.Top) * sy));
        SrcRect.Top = 0;
    }
    if (SrcRect.Right > Src->Width()) {
        DstRect.Right -= int(std::floor(float(SrcRect.Right - Src->Width()) * sx));
        SrcRect.Right = Src->Width();
    }
    if (SrcRect.Bottom > Src->Height()) {
        DstRect.Bottom -= int(std::floor(float(SrcRect.Bottom - Src->Height()) * sy));
        SrcRect.Bottom = Src->Height();
    }
    // Checked after clipping, so a source rectangle lying wholly outside the source ends here.
    if (Src->Empty() || Dst->Empty() || (CombineOp == dmBlend && Src->MasterAlpha() == 0) ||
        SrcRect.IsEmpty())
        return;
    if (!Dst->MeasuringMode()) {
        // Narrowing the clip to DstRect keeps the resampler's writes inside the destination
        // rectangle.
        DstClip = IntersectRect(IntersectRect(DstClip, Dst->BoundsRect()), DstRect);
        if (DstClip.IsEmpty()) return;
        if (CombineOp == dmCustom && !CombineCallBack) CombineOp = dmOpaque;
        // Equal sizes skip the resampler; the source is offset by how far the clip starts inside
        // DstRect.
        if (SrcRect.Width() == DstRect.Width() && SrcRect.Height() == DstRect.Height()) {
            CombineRectBlock(*Dst, DstClip, *Src, SrcRect.Left + DstClip.Left - DstRect.Left,
                             SrcRect.Top + DstClip.Top - DstRect.Top, CombineOp, CombineCallBack);
        } else {
            if (!Resampler) Resampler = Src->Resampler();
            if (Src == Dst) {
                // Stretching a bitmap into itself reads a copy of it.
                TBitmap32 copy;
                copy.Assign(*Src);
                Resampler->Resample(*Dst, DstRect, DstClip, copy, SrcRect, CombineOp, CombineCallBack);
            } else {
                Resampler->Resample(*Dst, DstRect, DstClip, *Src, SrcRect, CombineOp, CombineCallBack);
            }
        }
    }
    // The whole clipped DstRect is reported, not only the clip, and in measuring mode as well.
    Dst->Changed(DstRect);
}

namespace {

// Source positions of the destination positions clipLo..clipHi-1 of the
// range dstLo..dstHi mapped onto srcLo..srcHi.
std::vector<int> NearestMap(int dstLo, int dstHi, int clipLo, int clipHi, int srcLo, int srcHi) {
    const int dstW = dstHi - dstLo, srcW = srcHi - srcLo;
    std::vector<int> map(size_t(clipHi - clipLo));
    // A destination one pixel wide or less takes the middle source position for every entry:
    // source 10..20 gives 14.
    if (dstW <= 1) {
        std::fill(map.begin(), map.end(), (srcLo + srcHi - 1) / 2);
        return map;
    }
    const float scale = float(srcW) / float(dstW);
    for (int i = 0; i < clipHi - clipLo; ++i) {
        // Positions are truncated, not rounded, then clamped into the source. Example: destination
        // 0..4 over source 0..10 has scale 2.5, and clip 1..3 gives 2 and 5.
        const int p = int(float(srcLo) + float(i + clipLo - dstLo) * scale);
        map[size_t(i)] = std::clamp(p, srcLo, srcHi - 1);
    }
    return map;
}

} // namespace

void StretchNearestRect(TBitmap32& Dst, TRect DstRect, TRect DstClip, const TBitmap32& Src, TRect SrcRect,
                        TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
    DstClip = IntersectRect(IntersectRect(DstClip, Dst.BoundsRect()), DstRect);
    if (DstClip.IsEmpty()) return;
    // The source rectangle is not clipped here; one reaching outside the source raises Exception.
    if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src.Width() || SrcRect.Bottom > Src.Height() ||
        SrcRect.IsEmpty())
        throw Exception(QStringLiteral("Invalid SrcRect"));
    if (SrcRect.Width() == DstRect.Width() && SrcRect.Height() == DstRect.Height()) {
        CombineRectBlock(Dst, DstClip, Src, SrcRect.Left + DstClip.Left - DstRect.Left,
                         SrcRect.Top + DstClip.Top - DstRect.Top, CombineOp, CombineCallBack);
        return;
    }
    const std::vector<int> mapX =
        NearestMap(DstRect.Left, DstRect.Right, DstClip.Left, DstClip.Right, SrcRect.Left, SrcRect.Right);
    const std::vector<int> mapY =
        NearestMap(DstRect.Top, DstRect.Bottom, DstClip.Top, DstClip.Bottom, SrcRect.Top, SrcRect.Bottom);
    const TCombineInfo info = CombineInfoOf(Src, CombineOp, CombineCallBack);
    const int w = DstClip.Width();
    std::vector<TColor32> buffer(static_cast<size_t>(w));
    int lastRow = -1;
    for (int j = 0; j < DstClip.Height(); ++j) {
        const int sy = mapY[size_t(j)];
        TColor32* dst = Dst.ScanLine(DstClip.Top + j) + DstClip.Left;
        // In opaque mode a row mapping to the same source row as the one above is copied from that
        // already written row; lastRow starts at -1, so the first row is always built.
        if (info.Mode == dmOpaque && sy == lastRow) {
            std::memcpy(dst, dst - Dst.Width(), size_t(w) * sizeof(TColor32));
            continue;
        }
        // In the other modes the buffered row is combined again, because each destination row has
        // its own background.
        if (sy != lastRow) {
            const TColor32* src = Src.ScanLine(sy);
            for (int i = 0; i < w; ++i)
                buffer[size_t(i)] = src[mapX[size_t(i)]];
            lastRow = sy;
        }
        CombineLine(info, buffer.data(), dst, w);
    }
}

std::unique_ptr<TCustomResampler> TNearestResampler::Clone() const {
    auto r = std::make_unique<TNearestResampler>();
    CopySettingsTo(*r);
    return r;
}

void TNearestResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                                 const TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                                 const TPixelCombineEvent& CombineCallBack) {
    StretchNearestRect(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
}

// GetSampleInt calls through the pointer set here, so sampling is prepared first; any mode not
// listed reads as pamSafe.
void TNearestResampler::PrepareSampling() {
    TCustomResampler::PrepareSampling();
    switch (FPixelAccessMode) {
    case pamUnsafe:
        FGetSampleInt = &TNearestResampler::ReadUnsafe;
        break;
    case pamWrap:
        FGetSampleInt = &TNearestResampler::ReadWrap;
        break;
    case pamTransparentEdge:
        FGetSampleInt = &TNearestResampler::ReadTransparentEdge;
        break;
    case pamSafe:
    default:
        FGetSampleInt = &TNearestResampler::ReadSafe;
        break;
    }
}

TColor32 TNearestResampler::ReadTransparentEdge(int X, int Y) const {
    // An empty clip rectangle yields 0. Otherwise the position is clamped into the clip rectangle,
    // and when clamping moved it the edge pixel is returned with alpha 0.
    if (FClipRect.IsEmpty()) return 0;
    const int x = std::clamp(X, FClipRect.Left, FClipRect.Right - 1);
    const int y = std::clamp(Y, FClipRect.Top, FClipRect.Bottom - 1);
    const TColor32 c = FBitmap->Pixel(x, y);
    return (x != X || y != Y) ? (c & 0x00FFFFFF) : c;
}

TColor32 TNearestResampler::GetSampleInt(int X, int Y) {
    if (!FBitmap) return 0;
    return (this->*FGetSampleInt)(X, Y);
}

TColor32 TNearestResampler::GetSampleFixed(TFixed X, TFixed Y) {
    // Adding FixedHalf before the shift rounds to the nearest pixel, in 64 bits so the sum cannot
    // overflow: 0x18000 gives 1 and 0x18001 gives 2.
    return GetSampleInt(int((int64_t(X) + FixedHalf) >> 16), int((int64_t(Y) + FixedHalf) >> 16));
}

TColor32 TNearestResampler::GetSampleFloat(float X, float Y) {
    auto toInt = [](float v) {
        // Values beyond the largest float below 2^31 are clamped before conversion, so int(r)
        // stays in range.
        const float r = std::nearbyint(v);
        return r > 2147483520.0f ? 2147483647 : r < -2147483520.0f ? -2147483647 : int(r);
    };
    return GetSampleInt(toInt(X), toInt(Y));
}
