#pragma once
// Target sizes of the resize and thumbnail routines.

#include <cstdint>

struct TTargetSize {
    int64_t Width = 0;
    int64_t Height = 0;
    friend bool operator==(const TTargetSize&, const TTargetSize&) = default;
};

// Largest side and pixel count that a resize may produce.
constexpr int64_t MaxTargetSide = 32767;
constexpr int64_t MaxTargetPixels = int64_t(1) << 28;

// width x height scaled to fit into the box, keeping the aspect. The side
// that limits takes the box size exactly; the other is computed in integers
// and truncated, but never below 1. Enlarges as well as shrinks. All sizes
// must be above 0.
TTargetSize FitKeepingAspect(int64_t width, int64_t height, int64_t boxWidth, int64_t boxHeight);

// Both sides from 1 to MaxTargetSide and at most MaxTargetPixels pixels.
bool IsWorkableTargetSize(const TTargetSize& size);
