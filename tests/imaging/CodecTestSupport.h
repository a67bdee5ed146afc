#pragma once
// Shared set-up of the codec tests: the real library, loaded for each test
// and fully released afterwards, so that tests with stand-in libraries start
// from an unloaded binding.

#include "imaging/FreeImageBinding.h"

#include <FreeImage.h> // format codes and flags

#include <gtest/gtest.h>

inline void ReleaseFreeImageCompletely() {
    while (UnloadFreeImageLibrary()) {
    }
}

class TCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReleaseFreeImageCompletely();
        SetFreeImageLibraryName("libfreeimage.so.3");
        ASSERT_TRUE(LoadFreeImageLibrary());
    }
    void TearDown() override { ReleaseFreeImageCompletely(); }
};

#include "imaging/CodecLoadSave.h"
#include "platform/Bitmap32.h"

#include <cstdlib>

// A smooth picture with every alpha value along x: codecs keep it well, and
// a row or channel mix-up shows at once.
inline void FillTestPicture(TBitmap32& bitmap, int width, int height, bool withAlpha) {
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y,
                            Color32(40 + x * 160 / width, 200 - y * 150 / height, 90 + (x + y) % 8,
                                    withAlpha ? (x * 255) / std::max(1, width - 1) : 255));
}

// Writes the test picture through the codec as a fixture; its path.
inline QString WriteTestPicture(const QString& path, int format, int flags, int width, int height) {
    TBitmap32 picture;
    FillTestPicture(picture, width, height, false);
    EXPECT_TRUE(SaveBitmapHandleWithFreeImage(picture, path, format, flags, false));
    return path;
}

// Mean absolute difference of the colour channels; -1 when the sizes differ.
inline double MeanColourError(const TBitmap32& a, const TBitmap32& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return -1;
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x) {
            const TColor32 p = a.Pixel(x, y), q = b.Pixel(x, y);
            sum += std::abs(int(RedComponent(p)) - int(RedComponent(q))) +
                   std::abs(int(GreenComponent(p)) - int(GreenComponent(q))) +
                   std::abs(int(BlueComponent(p)) - int(BlueComponent(q)));
        }
    return sum / (3.0 * a.Width() * a.Height());
}

inline bool AllOpaque(const TBitmap32& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (AlphaComponent(bitmap.Pixel(x, y)) != 255) return false;
    return true;
}
