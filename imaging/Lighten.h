#pragma once
// Lightening and darkening of colours by a fixed amount.

#include "platform/Bitmap32.h"

// Blue, green and red each plus amount, limited to 0..255; alpha stays.
TColor32 LightenColor(TColor32 C, int Amount);

// LightenColor applied to every pixel of the bitmap.
void LightenBitmap(TBitmap32& B, int Amount);
