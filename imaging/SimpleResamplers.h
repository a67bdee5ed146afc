#pragma once
// The bilinear and draft resamplers and the stretches behind them.

#include "imaging/Kernels.h"
#include "platform/Bitmap32.h"

// Mean of a block of width x height pixels starting at first, rows rowStep
// bytes apart: each channel (sum * (0x1000000 div (width * height))) shr 24.
TColor32 AverageBlock(int width, int height, const TColor32* first, int rowStep);
// Bilinear mix of two pairs of adjacent pixels: wx (0..256, used as at most
// 255) is the weight of the left pixel of each pair, wy that of the upper pair.
TColor32 InterpolateQuad(uint32_t wx, uint32_t wy, const TColor32* upper, const TColor32* lower);

// Bilinear enlargement; the source rectangle must be at least 2 x 2.
void StretchBilinearRect(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                         const TRect& SrcRect, TDrawMode CombineOp,
                         const TPixelCombineEvent& CombineCallBack);
// Bilinear when enlarging, block averages when shrinking in both directions.
void DraftStretchRect(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                      const TRect& SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack);

class TLinearResampler : public TCustomResampler {
public:
    QString ClassName() const override { return QStringLiteral("TLinearResampler"); }
    std::unique_ptr<TCustomResampler> Clone() const override;
    float Width() const override { return 1.0f; }
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineCallBack) override;

    // The bilinear reader chosen by the access mode.
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    // (Round(X * 65536), Round(Y * 65536)).
    TColor32 GetSampleFloat(float X, float Y) override;
    void PrepareSampling() override;

protected:
    TLinearKernel FLinearKernel;

private:
    TColor32 ReadTransparentEdge(TFixed X, TFixed Y) const;
};

class TDraftResampler : public TLinearResampler {
public:
    QString ClassName() const override { return QStringLiteral("TDraftResampler"); }
    std::unique_ptr<TCustomResampler> Clone() const override;
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineCallBack) override;
};
