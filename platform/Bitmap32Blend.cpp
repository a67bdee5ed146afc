/*
 * Implements the blend and merge formulas of the header as per-pixel functions and line loops,
 * plus selectors that return the function for a combine mode. Each public per-pixel form scales
 * the foreground alpha by the master alpha through ApplyMaster and passes it to BlendCore or
 * MergeCore. The line forms apply the per-pixel form element by element, so a count of zero or
 * less writes nothing.
 */
#include "platform/Bitmap32Blend.h"

namespace {

// Rounds to nearest: 382 gives (382 + 127) / 255 = 1 and 383 gives 510 / 255 = 2.
inline uint32_t Div255(uint32_t x) {
    return (x + 127) / 255;
}

inline uint32_t Channel(TColor32 c, int shift) {
    return (c >> shift) & 0xFF;
}

inline TColor32 BlendCore(TColor32 F, TColor32 B, uint32_t fa) {
    if (fa == 0) return B;
    if (fa == 255) return F;
    const uint32_t ba = B >> 24, rest = 255 - fa;
    // Alpha is mixed like a channel whose foreground value is 255: fa 128 over ba 0 gives (32640 +
    // 127) / 255 = 128.
    const uint32_t a = Div255(255 * fa + ba * rest);
    const uint32_t r = Div255(Channel(F, 16) * fa + Channel(B, 16) * rest);
    const uint32_t g = Div255(Channel(F, 8) * fa + Channel(B, 8) * rest);
    const uint32_t b = Div255(Channel(F, 0) * fa + Channel(B, 0) * rest);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

inline TColor32 MergeCore(TColor32 F, TColor32 B, uint32_t fa) {
    if (fa == 255) return F;
    if (fa == 0) return B;
    const uint32_t ba = B >> 24;
    // Over a fully transparent background B carries no weight, so F's colour is kept with fa as
    // its alpha.
    if (ba == 0) return (F & 0x00FFFFFF) | (fa << 24);
    const uint32_t rest = 255 - fa;
    const uint32_t a = fa + Div255(ba * rest);
    // fw and bw are the weights of F and B, scaled so that den is R.a * 255; half rounds the
    // quotient to nearest. Example: fa 128 over ba 255 gives rest 127 and a = 128 + Div255(32385)
    // = 255.
    const uint32_t fw = fa * 255, bw = ba * rest, den = a * 255, half = den / 2;
    auto mix = [&](int shift) {
        const uint32_t v = (Channel(F, shift) * fw + Channel(B, shift) * bw + half) / den;
        // Because a is rounded, the weights can sum to slightly more than den, so the quotient is
        // capped at 255.
        return v > 255 ? 255u : v;
    };
    return (a << 24) | (mix(16) << 16) | (mix(8) << 8) | mix(0);
}

inline uint32_t ApplyMaster(TColor32 F, uint32_t M) {
    // Fa 200 with M 128 gives Div255(25600) = 100.
    return Div255((F >> 24) * M);
}

} // namespace

TColor32 BlendReg(TColor32 F, TColor32 B) {
    return BlendCore(F, B, F >> 24);
}
TColor32 BlendRegEx(TColor32 F, TColor32 B, uint32_t M) {
    return BlendCore(F, B, ApplyMaster(F, M));
}
TColor32 MergeReg(TColor32 F, TColor32 B) {
    return MergeCore(F, B, F >> 24);
}
TColor32 MergeRegEx(TColor32 F, TColor32 B, uint32_t M) {
    const uint32_t fa = ApplyMaster(F, M);
    // The foreground passed on carries fa as its alpha, so the zero-background shortcut in
    // MergeCore writes the scaled alpha.
    return MergeCore(fa == 255 ? F : (F & 0x00FFFFFF) | (fa << 24), B, fa);
}

TColor32 CombineReg(TColor32 X, TColor32 Y, uint32_t W) {
    // Between the two ends all four channels, alpha included, are mixed with the same weight.
    if (W >= 255) return X;
    if (W == 0) return Y;
    const uint32_t rest = 255 - W;
    TColor32 result = 0;
    for (int shift = 0; shift < 32; shift += 8)
        result |= Div255(Channel(X, shift) * W + Channel(Y, shift) * rest) << shift;
    return result;
}

void BlendLine(const TColor32* src, TColor32* dst, int count) {
    for (int i = 0; i < count; ++i)
        dst[i] = BlendReg(src[i], dst[i]);
}

void BlendLineEx(const TColor32* src, TColor32* dst, int count, uint32_t M) {
    for (int i = 0; i < count; ++i)
        dst[i] = BlendRegEx(src[i], dst[i], M);
}

void MergeLine(const TColor32* src, TColor32* dst, int count) {
    for (int i = 0; i < count; ++i)
        dst[i] = MergeReg(src[i], dst[i]);
}

void MergeLineEx(const TColor32* src, TColor32* dst, int count, uint32_t M) {
    for (int i = 0; i < count; ++i)
        dst[i] = MergeRegEx(src[i], dst[i], M);
}

// Each selector returns the merge function for cmMerge and the blend function for any other mode.
TBlendReg BlendRegFor(TCombineMode mode) {
    return mode == cmMerge ? MergeReg : BlendReg;
}
TBlendRegEx BlendRegExFor(TCombineMode mode) {
    return mode == cmMerge ? MergeRegEx : BlendRegEx;
}
TBlendLine BlendLineFor(TCombineMode mode) {
    return mode == cmMerge ? MergeLine : BlendLine;
}
TBlendLineEx BlendLineExFor(TCombineMode mode) {
    return mode == cmMerge ? MergeLineEx : BlendLineEx;
}
