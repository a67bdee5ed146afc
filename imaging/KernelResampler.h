#pragma once
// The kernel resampler: reads a bitmap through a reconstruction kernel,
// either one colour at a fractional position (point sampling, premultiplied)
// or a whole rectangle stretched in two separable passes.

#include "imaging/Kernels.h"
#include "platform/Bitmap32.h"

#include <cstdint>

#include <memory>
#include <vector>

enum TKernelMode { kmDynamic, kmTableNearest, kmTableLinear };

// Fast point samples of windows that lie wholly inside the clip rectangle:
// a premultiplied copy of the bitmap and vector forms of the fraction
// weights, for kernels of radius up to 3 on processors with AVX2.
class TInteriorSampler {
public:
    void Prepare(const TBitmap32& bitmap, const TRect& clip, int K,
                 const std::vector<int16_t>& fractionWeights);
    void Clear();
    bool Ready() const { return !FPixels.empty(); }
    // Sums (blue, green, red, alpha) of the window with top-left (x, y), the
    // horizontal weights h and the vertical weights v.
    void Sample(int x, int y, const int16_t* h, const int16_t* v, int64_t* totals) const;

private:
    std::vector<TColor32> FPixels; // premultiplied, FStride pixels per row
    size_t FStride = 0;
    int FLeft = 0, FTop = 0, FK = 0;
};

// Weight clusters for one axis: cluster i holds the source positions and
// weights (in 1/256, summing to 256) of destination position ClipLo + i.
struct TClusterTable {
    std::vector<int> Start; // cluster i is entries Start[i] .. Start[i + 1] - 1
    std::vector<int> Pos;
    std::vector<int> Weight;

    int Count() const { return Start.empty() ? 0 : int(Start.size()) - 1; }
};

// False when the source range is empty (nothing is drawn then).
bool BuildClusterTable(TClusterTable& table, int DstLo, int DstHi, int ClipLo, int ClipHi, int SrcLo,
                       int SrcHi, const TCustomKernel& kernel);

// Stretches SrcRect of Src into DstRect of Dst within DstClip with the kernel,
// combining by CombineOp with Src's settings.
void ResampleTwoPass(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                     const TRect& SrcRect, const TCustomKernel& Kernel, TDrawMode CombineOp,
                     const TPixelCombineEvent& CombineCallBack);

class TKernelResampler : public TCustomResampler {
public:
    TKernelResampler(); // with a box kernel
    ~TKernelResampler() override;

    QString ClassName() const override { return QStringLiteral("TKernelResampler"); }
    std::unique_ptr<TCustomResampler> Clone() const override;
    float Width() const override { return FKernel->GetWidth(); }
    void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                  const TRect& SrcRect, TDrawMode CombineOp,
                  const TPixelCombineEvent& CombineCallBack) override;

    // Point sampling, between PrepareSampling and FinalizeSampling.
    TColor32 GetSampleFloat(float X, float Y) override;
    TColor32 GetSampleFixed(TFixed X, TFixed Y) override;
    void PrepareSampling() override;
    void FinalizeSampling() override;
    bool ConcurrentSampling() const override { return true; }

    // The owned kernel; null or the kernel already held changes nothing.
    TCustomKernel* Kernel() const { return FKernel.get(); }
    void SetKernel(std::unique_ptr<TCustomKernel> kernel);
    QString KernelClassName() const { return FKernel->ClassName(); }
    // A name not in KernelClassList changes nothing.
    void SetKernelClassName(const QString& className);
    TKernelMode KernelMode() const { return FKernelMode; }
    void SetKernelMode(TKernelMode value);
    int TableSize() const { return FTableSize; }
    void SetTableSize(int value); // at least 2

private:
    // Weights h[k + K] for the offsets -K..K at the sub-pixel fraction f = c - x.
    void Weights(int* w, int K, int c, float x) const;
    // The sample at (cx, cy) with the horizontal and vertical weights h and v.
    TColor32 Accumulate(int cx, int cy, int K, const int* h, const int* v) const;
    // The colour of the 16.16 totals of a sample.
    TColor32 FinishSample(int64_t ta, int64_t tr, int64_t tg, int64_t tb) const;

    static constexpr int MaxTableK = 16;

    std::unique_ptr<TCustomKernel> FKernel;
    TKernelMode FKernelMode = kmDynamic;
    std::vector<int> FWeightTable; // (2K + 1) per row, TableSize + 1 rows
    int FTableK = 0;
    int FTableSize = 32;
    TColor32 FOuterColor = 0;
    std::vector<int16_t> FFractionWeights; // fast path: weights of every 16.16 fraction
    int FFractionK = 0;
    TInteriorSampler FInterior;
};

// Registers the linear, draft and kernel resampler classes after the
// nearest one, once; call at start-up before naming a resampler class.
void InitializeResampling();
