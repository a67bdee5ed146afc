#include "imaging/ResizeRoutines.h"
#include "imaging/KernelResampler.h"
#include "imaging/Kernels.h"
#include "imaging/ResizeGeometry.h"
#include "platform/Bitmap32.h"
#include "platform/Bitmap32Transfer.h"

#include <cstring>

namespace {

// Holds a bitmap's canvas lock (only) for a scope.
class TCanvasLock {
public:
    explicit TCanvasLock(TBitmap32& bitmap) : FBitmap(bitmap) { FBitmap.CanvasLock(); }
    ~TCanvasLock() { FBitmap.CanvasUnlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TBitmap32& FBitmap;
};

void CopyPixels(const TBitmap32& source, TBitmap32& copy) {
    copy.SetSizeForOverwrite(source.Width(), source.Height());
    if (!copy.Empty())
        std::memcpy(copy.Bits(), source.Bits(), size_t(source.Width()) * size_t(source.Height()) * 4);
}

// A working copy of a picture, read through a kernel. Only the pixels are
// copied, so the source's draw mode cannot blend them onto the copy's
// background and lose their alpha.
class TResampleSource {
public:
    explicit TResampleSource(std::unique_ptr<TCustomKernel> kernel) {
        FBitmap.NewResampler<TKernelResampler>().SetKernel(std::move(kernel));
    }

    TBitmap32& Bitmap() { return FBitmap; }

    // Stretches the copy into all of target at the given size, storing the
    // resampled pixels as they come.
    void StretchInto(TBitmap32& target, const TTargetSize& size) {
        TBitmap32Lock lock(target);
        // The stretch stores every pixel of the target.
        target.SetSizeForOverwrite(int(size.Width), int(size.Height));
        StretchRectTransfer(&target, target.BoundsRect(), target.BoundsRect(), &FBitmap, FBitmap.BoundsRect(),
                            FBitmap.Resampler(), dmOpaque, nullptr);
        target.Changed();
    }

private:
    TBitmap32 FBitmap;
    TBitmap32Lock FLock{FBitmap}; // held while the copy lives
};

std::unique_ptr<TCustomKernel> LanczosKernel() {
    auto kernel = std::make_unique<TLanczosKernel>();
    kernel->SetWidth(3);
    return kernel;
}

// The box of the high-quality resamplers: the box itself, or with keepAspect
// the picture fitted into it.
TTargetSize HQTargetSize(int sourceWidth, int sourceHeight, int width, int height, bool keepAspect) {
    if (!keepAspect) return {width, height};
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return {};
    return FitKeepingAspect(sourceWidth, sourceHeight, width, height);
}

// Runs work, turning any exception into false.
template <class TWork> bool Guarded(TWork work) {
    try {
        work();
        return true;
    } catch (...) {
        return false;
    }
}

// Resamples the working copy that fill makes into target with a Lanczos
// kernel, at the box or, keeping the aspect, fitted into it.
template <class TFill>
bool LanczosResample(TFill fill, int width, int height, TBitmap32& target, bool keepAspect) {
    try {
        TResampleSource temporary(LanczosKernel());
        fill(temporary.Bitmap());
        const TBitmap32& copy = temporary.Bitmap();
        const TTargetSize size = HQTargetSize(copy.Width(), copy.Height(), width, height, keepAspect);
        if (copy.Empty() || !IsWorkableTargetSize(size)) return false;
        temporary.StretchInto(target, size);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool ResizeBitmap32(TBitmap32* bitmap, int width, int height, bool keepAspect, int kernelIndex) {
    if (width <= 0 || height <= 0 || !bitmap || bitmap->Empty()) return false;
    std::unique_ptr<TCustomKernel> kernel = CreateKernel(kernelIndex); // raises for a bad index
    const int w = bitmap->Width();
    const int h = bitmap->Height();
    TTargetSize size{width, height};
    if (keepAspect)
        size = w < width && h < height ? TTargetSize{w, h} : FitKeepingAspect(w, h, width, height);
    if (!IsWorkableTargetSize(size)) return false;

    return Guarded([&] {
        TBitmap32Lock lock(*bitmap);
        TResampleSource source(std::move(kernel));
        // The picture's own pixels are read in place: they move into the
        // source and the bitmap gets new ones of the target size. They move
        // back when the stretch cannot be made.
        source.Bitmap().SwapPixels(*bitmap);
        try {
            source.StretchInto(*bitmap, size);
        } catch (...) {
            source.Bitmap().SwapPixels(*bitmap);
            throw;
        }
    });
}

bool ResampleBitmapHQ(const QImage& source, int width, int height, TBitmap32& target, bool keepAspect,
                      bool onlyShrink) {
    const bool fits = onlyShrink && width >= source.width() && height >= source.height();
    if (fits || (source.width() == width && source.height() == height)) {
        return Guarded([&] {
            TBitmap32Lock lock(target);
            target.Assign(source);
        });
    }
    return LanczosResample([&](TBitmap32& copy) { copy.Assign(source); }, width, height, target, keepAspect);
}

bool ResampleBitmap32HQ(TBitmap32& source, int width, int height, TBitmap32& target, bool keepAspect,
                        bool onlyShrink) {
    const bool fits = onlyShrink && width >= source.Width() && height >= source.Height();
    const bool sameSize = source.Width() == width && source.Height() == height;
    // A bitmap resampled into itself always goes through the working copy:
    // only shrinking does not hold for it, so a small picture is enlarged to
    // the box, and one of the box size comes back unchanged.
    if (&source != &target && (fits || sameSize)) {
        return Guarded([&] {
            TBitmap32Lock sourceLock(source);
            TBitmap32Lock targetLock(target);
            target.Assign(source);
        });
    }
    return LanczosResample(
        [&](TBitmap32& copy) {
            TCanvasLock lock(source);
            CopyPixels(source, copy);
        },
        width, height, target, keepAspect);
}
