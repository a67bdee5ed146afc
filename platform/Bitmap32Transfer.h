#pragma once
// Drawing one bitmap onto another: block copies at the same size, stretches
// through the source's resampler, and the nearest-neighbour resampler that
// every bitmap carries until it is given another.

#include "platform/Bitmap32.h"

// How a computed source colour lands on a destination pixel, taken from the
// source bitmap: its master alpha, combine mode, outer colour (the
// transparent colour of dmTransparent) and the custom callback. dmCustom
// without a callback counts as dmOpaque.
struct TCombineInfo {
    TDrawMode Mode = dmOpaque;
    TCombineMode CombineMode = cmBlend;
    uint32_t MasterAlpha = 255;
    TColor32 TransparentColor = clBlack32;
    TPixelCombineEvent Callback;
};

TCombineInfo CombineInfoOf(const TBitmap32& src, TDrawMode mode, const TPixelCombineEvent& callback);
// One pixel, and a run of count pixels.
void CombinePixel(const TCombineInfo& info, TColor32 color, TColor32& dst);
void CombineLine(const TCombineInfo& info, const TColor32* src, TColor32* dst, int count);

// Combines the block of Src starting at (SrcX, SrcY) into DstRect; no clipping.
void CombineRectBlock(TBitmap32& Dst, const TRect& DstRect, const TBitmap32& Src, int SrcX, int SrcY,
                      TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);

// Copies or combines SrcRect of Src at (DstX, DstY) of Dst, inside DstClip.
// Raises EBitmapException for a missing bitmap.
void CopyRectTransfer(TBitmap32* Dst, int DstX, int DstY, TRect DstClip, const TBitmap32* Src, TRect SrcRect,
                      TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);

// Draws SrcRect of Src into DstRect of Dst, inside DstClip, through Resampler
// (a block copy when the sizes agree). A SrcRect reaching outside the source
// is cut to it and DstRect is cut in proportion.
void StretchRectTransfer(TBitmap32* Dst, TRect DstRect, TRect DstClip, const TBitmap32* Src, TRect SrcRect,
                         TCustomResampler* Resampler, TDrawMode CombineOp,
                         const TPixelCombineEvent& CombineCallBack);

// Nearest-neighbour stretch. Raises Exception "Invalid SrcRect" for a
// source rectangle outside the source.
void StretchNearestRect(TBitmap32& Dst, TRect DstRect, TRect DstClip, const TBitmap32& Src, TRect SrcRect,
                        TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);

class TNearestResampler : public TCustomResampler {
public:
    QString ClassName() const override { return QStringLiteral("TNearestResampler"); }
    std::unique_ptr<TCustomResampler> Clone() const override;
    float Width() const override { return 1.0f; }
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineCallBack) override;

    // Reads the pixel at (X, Y) by the access mode chosen in PrepareSampling.
    TColor32 GetSampleInt(int X, int Y) override;
    // ((X + 0x7FFF) shr 16, (Y + 0x7FFF) shr 16).
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    // (Round(X), Round(Y)).
    TColor32 GetSampleFloat(float X, float Y) override;
    void PrepareSampling() override;
    bool ConcurrentSampling() const override { return true; }

private:
    TColor32 ReadTransparentEdge(int X, int Y) const;
    TColor32 (TNearestResampler::*FGetSampleInt)(int, int) const = &TNearestResampler::ReadSafe;
    TColor32 ReadUnsafe(int X, int Y) const { return FBitmap->Pixel(X, Y); }
    TColor32 ReadSafe(int X, int Y) const { return FBitmap->PixelS(X, Y); }
    TColor32 ReadWrap(int X, int Y) const { return FBitmap->PixelW(X, Y); }
};
