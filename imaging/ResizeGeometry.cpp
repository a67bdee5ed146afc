#include "imaging/ResizeGeometry.h"

#include <algorithm>

TTargetSize FitKeepingAspect(int64_t width, int64_t height, int64_t boxWidth, int64_t boxHeight) {
    // Comparing the cross products tells which side limits without the
    // rounding of a floating-point scale factor (6240 x 4160 into 800 x 800
    // must give 800 x 533, not 799 x 533). Sides are below 2^31, so the
    // products fit.
    if (width * boxHeight >= height * boxWidth)
        return {boxWidth, std::max<int64_t>(1, height * boxWidth / width)};
    return {std::max<int64_t>(1, width * boxHeight / height), boxHeight};
}

bool IsWorkableTargetSize(const TTargetSize& size) {
    return size.Width >= 1 && size.Height >= 1 && size.Width <= MaxTargetSide &&
           size.Height <= MaxTargetSide && size.Width * size.Height <= MaxTargetPixels;
}
