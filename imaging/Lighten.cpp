#include "imaging/Lighten.h"

#include <algorithm>

TColor32 LightenColor(TColor32 C, int Amount) {
    Amount = std::clamp(Amount, -255, 255); // beyond that every channel is already at its limit
    auto channel = [Amount](uint32_t c) { return uint32_t(std::clamp(int(c) + Amount, 0, 255)); };
    return (C & 0xFF000000) | (channel((C >> 16) & 0xFF) << 16) | (channel((C >> 8) & 0xFF) << 8) |
           channel(C & 0xFF);
}

void LightenBitmap(TBitmap32& B, int Amount) {
    TColor32* p = B.Bits();
    const size_t n = size_t(B.Width()) * size_t(B.Height());
    for (size_t k = 0; k < n; ++k)
        p[k] = LightenColor(p[k], Amount);
    B.Changed();
}
