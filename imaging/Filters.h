#pragma once
// Per-pixel filters: grayscale, luminance to alpha, and channel inversion
// by masking rows with a logical operation.

#include "platform/Bitmap32.h"

#include <cstdint>

// Channel flags: bit 0 blue, bit 1 green, bit 2 red, bit 3 alpha.
enum TColor32Channel : uint8_t { ccBlue = 1, ccGreen = 2, ccRed = 4, ccAlpha = 8 };

// 0xFF in each chosen channel.
uint32_t ChannelMask(uint8_t flags);

enum TLogicalOperation { loXOR = 0, loAND = 1, loOR = 2 };

// (61 red + 174 green + 21 blue) shr 8.
inline uint32_t Intensity(TColor32 c) {
    return (61 * ((c >> 16) & 0xFF) + 174 * ((c >> 8) & 0xFF) + 21 * (c & 0xFF)) >> 8;
}

// Raises Exception "The source is nil", then "Destination is nil"; when
// asked, gives the destination the source's size.
void CheckFilterParams(TBitmap32* Dst, const TBitmap32* Src, bool ResizeDst = true);

// Dst (resized to Src, may be Src) := grey of Src; alpha kept or made opaque.
void ConvertToGrayscale(TBitmap32* Dst, const TBitmap32* Src, bool PreserveAlpha = true);
// Dst's alpha := the luminance of Src; Dst's colours stay.
void LuminanceToAlpha(TBitmap32* Dst, const TBitmap32* Src);
// Inverts the flagged channels of Src into Dst (in place when they are one
// bitmap); no flags: nothing at all happens.
void InvertChannels(TBitmap32* Dst, TBitmap32* Src, uint8_t Flags);

// In place over R, within B's clip rectangle. Raises "The bitmap is nil".
void ApplyChannelMask(TBitmap32* B, TRect R, uint32_t Mask, int Operation);
// From SrcRect of Src to the corner (DstX, DstY) of Dst, within Dst's clip rectangle.
void ApplyChannelMask(TBitmap32* Dst, int DstX, int DstY, const TBitmap32* Src, TRect SrcRect, uint32_t Mask,
                      int Operation);
