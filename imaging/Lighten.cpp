/*
 * Adds a signed amount to the blue, green and red bytes of one colour or a whole bitmap,
 * saturating at 0 and 255, with alpha unchanged. LightenBitmap either runs LightenColor on each
 * pixel or splits the pixels into pieces for ParallelRows. There, LightenRun handles four pixels
 * at a time with saturating byte arithmetic.
 */
#include "imaging/Lighten.h"

#include "platform/PixelWork.h"

#include <emmintrin.h>

#include <algorithm>

TColor32 LightenColor(TColor32 C, int Amount) {
    Amount = std::clamp(Amount, -255, 255); // beyond that every channel is already at its limit
    auto channel = [Amount](uint32_t c) { return uint32_t(std::clamp(int(c) + Amount, 0, 255)); };
    return (C & 0xFF000000) | (channel((C >> 16) & 0xFF) << 16) | (channel((C >> 8) & 0xFF) << 8) |
           channel(C & 0xFF);
}

namespace {

// Saturating byte addition (or subtraction) of the amount in the three colour bytes.
void LightenRun(TColor32* p, size_t count, int amount) {
    const uint32_t magnitude = uint32_t(std::min(std::abs(amount), 255));
    // The top (alpha) byte of the step is 0, so alpha is unchanged; amount -20 gives 0x00141414,
    // subtracted with saturation.
    const __m128i step = _mm_set1_epi32(int32_t(magnitude * 0x010101u));
    size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        __m128i* q = reinterpret_cast<__m128i*>(p + k);
        const __m128i v = _mm_loadu_si128(q);
        _mm_storeu_si128(q, amount >= 0 ? _mm_adds_epu8(v, step) : _mm_subs_epu8(v, step));
    }
    // The last count % 4 pixels, which a 16-byte load would overrun.
    for (; k < count; ++k)
        p[k] = LightenColor(p[k], amount);
}

} // namespace

void LightenBitmap(TBitmap32& B, int Amount) {
    TColor32* p = B.Bits();
    const size_t n = size_t(B.Width()) * size_t(B.Height());
    if (!PixelFastPaths()) {
        for (size_t k = 0; k < n; ++k)
            p[k] = LightenColor(p[k], Amount);
    } else {
        // Pieces of 65536 pixels: n = 100000 gives two, 0..65536 and 65536..100000.
        constexpr size_t Piece = 1 << 16;
        ParallelRows(int((n + Piece - 1) / Piece), 4, [=](int first, int last) {
            const size_t from = size_t(first) * Piece, to = std::min(n, size_t(last) * Piece);
            LightenRun(p + from, to - from, Amount);
        });
    }
    B.Changed();
}
