#pragma once
// Pictures that the imaging tests make for themselves.

#include "platform/Bitmap32.h"

#include <cmath>
#include <cstdint>
#include <random>

// Smooth opaque waves in every colour channel.
inline void MakeSmoothPicture(TBitmap32& b, int w, int h) {
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = 128 + 90 * std::sin(x / 13.0 + y / 21.0);
            const double g = 128 + 90 * std::cos(x / 17.0 - y / 11.0);
            const double bl = 128 + 60 * std::sin((x + y) / 19.0) + 30 * std::cos(y / 7.0);
            b.SetPixel(x, y, Color32(uint32_t(r), uint32_t(g), uint32_t(bl)));
        }
}

// Random pixels; with alpha, every alpha from fully transparent to opaque occurs.
inline void MakeNoisePicture(TBitmap32& b, int w, int h, uint32_t seed, bool withAlpha) {
    b.SetSize(w, h);
    std::mt19937 rng(seed);
    for (int i = 0; i < w * h; ++i) {
        TColor32 c = rng();
        if (!withAlpha) c |= 0xFF000000;
        b.Bits()[i] = c;
    }
}

// Distinct opaque pixels.
inline void MakeNumberedPicture(TBitmap32& b, int w, int h) {
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(x & 0xFF, y & 0xFF, (x * 7 + y * 13) & 0xFF));
}

inline bool SamePixels(const TBitmap32& a, const TBitmap32& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

// The largest difference of any channel between two bitmaps of one size.
inline int MaxChannelDifference(const TBitmap32& a, const TBitmap32& b) {
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int s = 0; s < 32; s += 8) {
                const int d = std::abs(int((a.Pixel(x, y) >> s) & 0xFF) - int((b.Pixel(x, y) >> s) & 0xFF));
                worst = std::max(worst, d);
            }
    return worst;
}
