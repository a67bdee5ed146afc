#pragma once
// Vector forms of the kernel resampler's inner loops. They compute exactly
// the integer sums of the plain loops, so they give the same bytes.

#include "imaging/KernelResampler.h"
#include "platform/Bitmap32Transfer.h"

// One two-pass stretch, prepared: the clusters of the clipped destination
// columns and rows, and the span lo..hi of source columns they read.
struct TTwoPassJob {
    TBitmap32& Dst;
    const TBitmap32& Src;
    TRect DstClip;
    const TClusterTable& MapX;
    const TClusterTable& MapY;
    int Lo = 0, Hi = 0, Columns = 0, Rows = 0;
    TCombineInfo Info;
};

// Destination rows first..last-1 of the job; false when this processor or
// these weights have no vector form (the caller then runs the plain loops).
bool TwoPassRowsFast(const TTwoPassJob& job, int first, int last);

// Weights of all 65536 sub-pixel fractions n / 65536 for the offsets -K..K,
// row n at n * (2K + 1); empty when a weight does not fit 16 bits.
using TDynamicWeights = void (*)(const TCustomKernel& kernel, int* w, int K, float fx);
std::vector<int16_t> BuildFractionWeights(const TCustomKernel& kernel, int K, TDynamicWeights weights);
