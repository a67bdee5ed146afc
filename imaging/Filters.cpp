/*
 * Applies per-pixel filters to 32-bit bitmaps: a grey picture, intensity written into alpha, and
 * the inversion of chosen channels through a mask joined to each pixel by XOR, AND or OR. Public
 * routines first check and size their bitmaps with CheckFilterParams. They then share the pixels
 * among threads with ForPixels, or walk rows with a row routine picked by the operation code. The
 * masking routines clip to the bitmap's bounds and clip rectangle, wrap their writes in
 * BeginUpdate and EndUpdate, and report the changed rectangle.
 */
#include "imaging/Filters.h"

#include "platform/PixelWork.h"

#include <algorithm>

// Only the low four bits count; for example, ccRed | ccAlpha (12) gives 0xFFFF0000.
uint32_t ChannelMask(uint8_t flags) {
    uint32_t m = 0;
    if (flags & ccBlue) m |= 0x000000FF;
    if (flags & ccGreen) m |= 0x0000FF00;
    if (flags & ccRed) m |= 0x00FF0000;
    if (flags & ccAlpha) m |= 0xFF000000;
    return m;
}

namespace {

using TInPlaceRow = void (*)(TColor32* p, int n, uint32_t m);
using TCopyRow = void (*)(const TColor32* s, TColor32* d, int n, uint32_t m);

void XorRow(TColor32* p, int n, uint32_t m) {
    for (int k = 0; k < n; ++k)
        p[k] ^= m;
}
void AndRow(TColor32* p, int n, uint32_t m) {
    for (int k = 0; k < n; ++k)
        p[k] &= m;
}
void OrRow(TColor32* p, int n, uint32_t m) {
    for (int k = 0; k < n; ++k)
        p[k] |= m;
}
void XorCopyRow(const TColor32* s, TColor32* d, int n, uint32_t m) {
    for (int k = 0; k < n; ++k)
        d[k] = s[k] ^ m;
}
void AndCopyRow(const TColor32* s, TColor32* d, int n, uint32_t m) {
    for (int k = 0; k < n; ++k)
        d[k] = s[k] & m;
}
void OrCopyRow(const TColor32* s, TColor32* d, int n, uint32_t m) {
    for (int k = 0; k < n; ++k)
        d[k] = s[k] | m;
}

// An unknown operation code gives nullptr, which the callers take as a cue to do nothing.
TInPlaceRow InPlaceRowFor(int operation) {
    switch (operation) {
    case loXOR:
        return XorRow;
    case loAND:
        return AndRow;
    case loOR:
        return OrRow;
    default:
        return nullptr;
    }
}

TCopyRow CopyRowFor(int operation) {
    switch (operation) {
    case loXOR:
        return XorCopyRow;
    case loAND:
        return AndCopyRow;
    case loOR:
        return OrCopyRow;
    default:
        return nullptr;
    }
}

size_t PixelCount(const TBitmap32& b) {
    return size_t(b.Width()) * size_t(b.Height());
}

// Runs body(first, last) over the pixel indices [0, count), shared among
// threads in large pieces.
template <class TBody> void ForPixels(size_t count, TBody body) {
    // Pieces hold 65536 pixels each, so a count of 100000 makes two pieces, and std::min ends the
    // second at 100000. A count of 0 makes no pieces.
    constexpr size_t Piece = 1 << 16;
    const int pieces = int((count + Piece - 1) / Piece);
    ParallelRows(pieces, 4, [&](int first, int last) {
        body(size_t(first) * Piece, std::min(count, size_t(last) * Piece));
    });
}

} // namespace

void CheckFilterParams(TBitmap32* Dst, const TBitmap32* Src, bool ResizeDst) {
    if (!Src) throw Exception(QStringLiteral("The source is nil"));
    if (!Dst) throw Exception(QStringLiteral("Destination is nil"));
    if (ResizeDst) Dst->SetSize(Src->Width(), Src->Height());
}

void ConvertToGrayscale(TBitmap32* Dst, const TBitmap32* Src, bool PreserveAlpha) {
    CheckFilterParams(Dst, Src);
    const TColor32* s = Src->Bits();
    TColor32* d = Dst->Bits();
    const uint32_t keep = PreserveAlpha ? 0xFF000000 : 0;
    const uint32_t fill = PreserveAlpha ? 0 : 0xFF000000;
    // With PreserveAlpha the source alpha is kept and nothing is added; without it alpha is forced
    // to 0xFF. Multiplying by 0x010101 copies the grey into blue, green and red.
    ForPixels(PixelCount(*Src), [=](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k)
            d[k] = (s[k] & keep) | fill | (Intensity(s[k]) * 0x010101u);
    });
    Dst->Changed();
}

void LuminanceToAlpha(TBitmap32* Dst, const TBitmap32* Src) {
    CheckFilterParams(Dst, Src);
    const TColor32* s = Src->Bits();
    TColor32* d = Dst->Bits();
    // Only the top byte of each destination pixel is replaced, by the intensity of the source
    // pixel at the same index.
    ForPixels(PixelCount(*Src), [=](size_t first, size_t last) {
        for (size_t k = first; k < last; ++k)
            d[k] = (d[k] & 0x00FFFFFF) | (Intensity(s[k]) << 24);
    });
    Dst->Changed();
}

void InvertChannels(TBitmap32* Dst, TBitmap32* Src, uint8_t Flags) {
    // With none of the four channel bits set, this returns before any nil check or resize.
    if ((Flags & 0x0F) == 0) return;
    const uint32_t m = ChannelMask(Flags);
    if (Dst == Src) {
        CheckFilterParams(Dst, Src, false);
        ApplyChannelMask(Src, Src->BoundsRect(), m, loXOR);
    } else {
        // The destination is resized to the source first, so corner (0, 0) and the source's whole
        // bounds always fit.
        CheckFilterParams(Dst, Src, true);
        ApplyChannelMask(Dst, 0, 0, Src, Src->BoundsRect(), m, loXOR);
    }
}

void ApplyChannelMask(TBitmap32* B, TRect R, uint32_t Mask, int Operation) {
    if (!B) throw Exception(QStringLiteral("The bitmap is nil"));
    const TInPlaceRow row = InPlaceRowFor(Operation);
    if (!row) return;
    R = IntersectRect(IntersectRect(R, B->BoundsRect()), B->ClipRect());
    if (R.IsEmpty()) return;
    if (!B->MeasuringMode()) {
        B->BeginUpdate();
        // A full-width R's rows follow one another in memory, so one call covers R.Width() *
        // R.Height() pixels; otherwise each row is done alone.
        if (R.Width() == B->Width())
            row(B->PixelPtr(R.Left, R.Top), R.Width() * R.Height(), Mask);
        else
            for (int y = R.Top; y < R.Bottom; ++y)
                row(B->PixelPtr(R.Left, y), R.Width(), Mask);
        B->EndUpdate();
    }
    // Reached in measuring mode too, so the area is reported though no pixel was written.
    B->Changed(R);
}

void ApplyChannelMask(TBitmap32* Dst, int DstX, int DstY, const TBitmap32* Src, TRect SrcRect, uint32_t Mask,
                      int Operation) {
    CheckFilterParams(Dst, Src, false);
    const TCopyRow row = CopyRowFor(Operation);
    if (!row) return;
    SrcRect = IntersectRect(SrcRect, Src->BoundsRect());
    if (SrcRect.IsEmpty()) return;
    // A negative corner becomes 0, so the block moves right or down instead of losing its leading
    // columns or rows.
    DstX = std::clamp(DstX, 0, Dst->Width());
    DstY = std::clamp(DstY, 0, Dst->Height());
    const TRect DstRect = IntersectRect(
        IntersectRect(TRect{DstX, DstY, DstX + SrcRect.Width(), DstY + SrcRect.Height()}, Dst->BoundsRect()),
        Dst->ClipRect());
    if (DstRect.IsEmpty()) return;
    if (!Dst->MeasuringMode()) {
        // Where the clip rectangle cuts the block, the source moves along with it.
        const int sx = SrcRect.Left + DstRect.Left - DstX, sy = SrcRect.Top + DstRect.Top - DstY;
        Dst->BeginUpdate();
        for (int i = 0; i < DstRect.Height(); ++i)
            row(Src->ScanLine(sy + i) + sx, Dst->PixelPtr(DstRect.Left, DstRect.Top + i), DstRect.Width(),
                Mask);
        Dst->EndUpdate();
    }
    // Only the clipped rectangle is reported, even when nothing was written.
    Dst->Changed(DstRect);
}
