#pragma once
// Per-pixel and per-line combining of straight-alpha 32-bit colours.
//
// The two combine modes, for a foreground F over a background B, each
// channel an integer 0..255, "/" rounding to nearest (x / 255 computed as
// (x + 127) div 255), fa the foreground alpha after the master alpha M
// (fa = Fa * M / 255, so M = 255 keeps Fa exactly):
//   fa = 0: B unchanged; fa = 255: F.
//   cmBlend (the background's colour counts as opaque):
//     R.c = (F.c * fa + B.c * (255 - fa)) / 255
//     R.a = (255 * fa + B.a * (255 - fa)) / 255
//   cmMerge (proper "over" of two straight-alpha colours):
//     R.a = fa + B.a * (255 - fa) / 255
//     R.c = (F.c * fa * 255 + B.c * B.a * (255 - fa)) / (R.a * 255), 0 when R.a = 0
// CombineReg(X, Y, W) mixes every channel, alpha included, with W (0..255)
// the weight of X: (X.c * W + Y.c * (255 - W)) / 255.

#include "platform/Bitmap32.h"

TColor32 BlendReg(TColor32 F, TColor32 B);
TColor32 BlendRegEx(TColor32 F, TColor32 B, uint32_t M);
TColor32 MergeReg(TColor32 F, TColor32 B);
TColor32 MergeRegEx(TColor32 F, TColor32 B, uint32_t M);
TColor32 CombineReg(TColor32 X, TColor32 Y, uint32_t W);

// Line forms: dst[i] := blend of src[i] over dst[i].
void BlendLine(const TColor32* src, TColor32* dst, int count);
void BlendLineEx(const TColor32* src, TColor32* dst, int count, uint32_t M);
void MergeLine(const TColor32* src, TColor32* dst, int count);
void MergeLineEx(const TColor32* src, TColor32* dst, int count, uint32_t M);

using TBlendReg = TColor32 (*)(TColor32 F, TColor32 B);
using TBlendRegEx = TColor32 (*)(TColor32 F, TColor32 B, uint32_t M);
using TBlendLine = void (*)(const TColor32* src, TColor32* dst, int count);
using TBlendLineEx = void (*)(const TColor32* src, TColor32* dst, int count, uint32_t M);

TBlendReg BlendRegFor(TCombineMode mode);
TBlendRegEx BlendRegExFor(TCombineMode mode);
TBlendLine BlendLineFor(TCombineMode mode);
TBlendLineEx BlendLineExFor(TCombineMode mode);
