#pragma once
// Resizing 32-bit bitmaps with the reconstruction kernels.
//
// Each routine reports by its result and leaves the bitmap untouched when it
// cannot resize: no bitmap, an empty one, or a target side outside
// 1..MaxTargetSide or above MaxTargetPixels pixels (ResizeGeometry.h). The
// bitmaps are locked (own lock, then canvas lock) while they are read and
// written, so worker threads may fill bitmaps that the UI thread draws.

#include <QImage>

class TBitmap32;

// Resizes bitmap in place with the kernel at kernelIndex of KernelClassList.
// With keepAspect the picture fits into width x height and is never enlarged;
// without, it takes exactly width x height. Raises EListError for a kernel
// index outside the list. True when the bitmap was resized.
bool ResizeBitmap32(TBitmap32* bitmap, int width, int height, bool keepAspect, int kernelIndex);

// Draws source into target at width x height with a Lanczos kernel (width
// 3): with keepAspect fitted into that box (enlarging too); with onlyShrink a
// source that already fits is copied as it is. Failures give false.
bool ResampleBitmapHQ(const QImage& source, int width, int height, TBitmap32& target, bool keepAspect,
                      bool onlyShrink);
// The same from a 32-bit bitmap. Source and target may be one bitmap, which
// is then always resampled to the box: onlyShrink does not apply to it.
bool ResampleBitmap32HQ(TBitmap32& source, int width, int height, TBitmap32& target, bool keepAspect,
                        bool onlyShrink);
