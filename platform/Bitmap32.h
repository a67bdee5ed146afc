#pragma once
// The 32-bit bitmap: straight-alpha 0xAARRGGBB pixels, rows top-down, laid out
// like QImage::Format_ARGB32 so that a QImage can wrap it without copying.
// Each bitmap carries its drawing settings (draw mode, combine mode, master
// alpha, outer colour) and owns the resampler through which it is read at
// other sizes and positions.

#include "platform/Exceptions.h"

#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------- colours

using TColor32 = uint32_t;

constexpr TColor32 clBlack32 = 0xFF000000;
constexpr TColor32 clWhite32 = 0xFFFFFFFF;
constexpr TColor32 clTransparent32 = 0x00000000;

constexpr TColor32 Color32(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}
constexpr uint32_t AlphaComponent(TColor32 c) {
    return c >> 24;
}
constexpr uint32_t RedComponent(TColor32 c) {
    return (c >> 16) & 0xFF;
}
constexpr uint32_t GreenComponent(TColor32 c) {
    return (c >> 8) & 0xFF;
}
constexpr uint32_t BlueComponent(TColor32 c) {
    return c & 0xFF;
}
constexpr TColor32 SetAlpha(TColor32 c, uint32_t a) {
    return (c & 0x00FFFFFF) | ((a & 0xFF) << 24);
}

// ---------------------------------------------------------------- geometry

// 16.16 fixed point: one pixel is 65536; a pixel centre lies at +0x7FFF.
using TFixed = int32_t;
constexpr TFixed FixedOne = 0x10000;
constexpr TFixed FixedHalf = 0x7FFF;

// Integer rectangle; Right and Bottom are exclusive.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;

    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    constexpr bool Contains(int x, int y) const { return x >= Left && x < Right && y >= Top && y < Bottom; }
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

constexpr TRect MakeRect(int left, int top, int right, int bottom) {
    return TRect{left, top, right, bottom};
}
// The overlap of a and b, or the all-zero rectangle when they do not overlap.
TRect IntersectRect(const TRect& a, const TRect& b);
// The smallest rectangle holding both; an empty one counts as absent.
TRect UnionRect(const TRect& a, const TRect& b);
constexpr TRect OffsetRect(const TRect& r, int dx, int dy) {
    return TRect{r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy};
}

struct TFloatRect {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;

    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
    bool IsEmpty() const { return !(Right > Left) || !(Bottom > Top); }
    friend bool operator==(const TFloatRect&, const TFloatRect&) = default;
};

TFloatRect FloatRect(const TRect& r);
// The overlap, or the all-zero rectangle.
TFloatRect IntersectRect(const TFloatRect& a, const TFloatRect& b);
// Floor of left and top, ceiling of right and bottom.
TRect OutwardRect(const TFloatRect& r);

// ---------------------------------------------------------------- modes

enum TDrawMode { dmOpaque, dmBlend, dmCustom, dmTransparent };
enum TCombineMode { cmBlend, cmMerge };
enum TWrapMode { wmClamp, wmRepeat, wmMirror };
enum TPixelAccessMode { pamUnsafe, pamSafe, pamWrap, pamTransparentEdge };

// Custom combine of a source colour F into the destination pixel B with the
// source's master alpha M.
using TPixelCombineEvent = std::function<void(TColor32 F, TColor32& B, TColor32 M)>;

// Maps value into lo..hi (inclusive) by the wrap mode.
int WrapValue(int value, int lo, int hi, TWrapMode mode);

// Raised by drawing between bitmaps for a missing bitmap.
PELLATRIX_DECLARE_EXCEPTION(EBitmapException, Exception)

class TBitmap32;

// ---------------------------------------------------------------- samplers

// Something that yields a colour for a position. A subclass overrides at
// least one of the three GetSample forms; the others are derived from it.
class TCustomSampler {
public:
    TCustomSampler() = default;
    TCustomSampler(const TCustomSampler&) = delete;
    TCustomSampler& operator=(const TCustomSampler&) = delete;
    virtual ~TCustomSampler() = default;

    // GetSampleFixed(X shl 16, Y shl 16), keeping the low 16 bits of X and Y.
    virtual TColor32 GetSampleInt(int X, int Y);
    // GetSampleFloat(X / 65536, Y / 65536) in single precision.
    virtual TColor32 GetSampleFixed(TFixed X, TFixed Y);
    // GetSampleFixed(Round(X * 65536), Round(Y * 65536)).
    virtual TColor32 GetSampleFloat(float X, float Y);
    virtual void PrepareSampling() {}
    virtual void FinalizeSampling() {}
    virtual bool HasBounds() const { return false; }
    virtual TFloatRect GetSampleBounds() const;
    // True when, between PrepareSampling and FinalizeSampling, samples may be
    // taken from several threads at once.
    virtual bool ConcurrentSampling() const { return false; }
};

// A sampler that belongs to a bitmap and knows how to stretch it.
class TCustomResampler : public TCustomSampler {
public:
    TCustomResampler() = default;

    // The registered class name, e.g. "TNearestResampler".
    virtual QString ClassName() const = 0;
    // A new resampler of the same class and settings, belonging to no bitmap.
    virtual std::unique_ptr<TCustomResampler> Clone() const = 0;
    // Support radius in source pixels.
    virtual float Width() const = 0;
    // Draws SrcRect of Src into DstRect of Dst within DstClip, combining by
    // CombineOp with Src's master alpha, combine mode and outer colour.
    virtual void Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip, const TBitmap32& Src,
                          const TRect& SrcRect, TDrawMode CombineOp,
                          const TPixelCombineEvent& CombineCallBack) = 0;

    // Copies the bitmap's clip rectangle.
    void PrepareSampling() override;
    // True unless the access mode wraps.
    bool HasBounds() const override { return FPixelAccessMode != pamWrap; }
    // The clip rectangle; one pixel larger on each side with pamTransparentEdge.
    TFloatRect GetSampleBounds() const override;

    TBitmap32* Bitmap() const { return FBitmap; }
    TPixelAccessMode PixelAccessMode() const { return FPixelAccessMode; }
    void SetPixelAccessMode(TPixelAccessMode value);

protected:
    // Tells the owning bitmap that its reading changed.
    void Changed();
    // Copies the base settings into a clone.
    void CopySettingsTo(TCustomResampler& other) const { other.FPixelAccessMode = FPixelAccessMode; }

    TBitmap32* FBitmap = nullptr;
    TRect FClipRect;
    TPixelAccessMode FPixelAccessMode = pamSafe;

    friend class TBitmap32;
};

// ---------------------------------------------------------------- class lists

// An ordered list of classes that can be made by name or position: the
// resampler classes here, the reconstruction kernels in imaging/.
template <class TBase> class TClassList {
public:
    using TFactory = std::function<std::unique_ptr<TBase>()>;
    struct TEntry {
        QString ClassName;
        TFactory Create;
    };

    // Appends the class; a name already listed is not added twice.
    void Register(const QString& className, TFactory factory) {
        if (IndexOf(className) < 0) FEntries.push_back({className, std::move(factory)});
    }
    int Count() const { return int(FEntries.size()); }
    // Raises EListError with the list-index text for a position outside the list.
    const TEntry& At(int index) const {
        if (index < 0 || index >= Count()) throw EListError(ListIndexErrorText(index));
        return FEntries[size_t(index)];
    }
    int IndexOf(const QString& className) const {
        for (int i = 0; i < Count(); ++i)
            if (FEntries[size_t(i)].ClassName == className) return i;
        return -1;
    }
    std::unique_ptr<TBase> CreateByIndex(int index) const { return At(index).Create(); }
    // Null when no class of that exact name is listed.
    std::unique_ptr<TBase> CreateByName(const QString& className) const {
        const int i = IndexOf(className);
        return i < 0 ? nullptr : FEntries[size_t(i)].Create();
    }
    // Class names without the leading "T" and from stem on ("TCubicKernel" -> "Cubic").
    QStringList DisplayNames(const QString& stem) const {
        QStringList names;
        for (const TEntry& e : FEntries) {
            QString name = e.ClassName.startsWith(QLatin1Char('T')) ? e.ClassName.mid(1) : e.ClassName;
            const int at = stem.isEmpty() ? -1 : name.indexOf(stem);
            names << (at >= 0 ? name.left(at) : name);
        }
        return names;
    }

private:
    std::vector<TEntry> FEntries;
};

// The resampler classes in registration order; TNearestResampler comes first.
TClassList<TCustomResampler>& ResamplerClassList();
void RegisterResamplerClass(const QString& className, TClassList<TCustomResampler>::TFactory factory);

// ---------------------------------------------------------------- pixel stores

// Gives a bitmap's pixel store back: large stores go to a small pool from
// which the next bitmap of about that size takes its pixels, without
// fresh pages from the system; small ones are freed.
struct TPixelRelease {
    size_t Bytes = 0; // size of a pooled store; 0 for a small one
    void operator()(TColor32* bits) const;
};
using TPixelStore = std::unique_ptr<TColor32[], TPixelRelease>;

// A store for count pixels, not initialised; null when out of memory.
TPixelStore AcquirePixelStore(size_t count);
// Returns the pooled stores to the system (after a run, for instance).
void TrimPixelPool();
// How many stores the pool keeps at most (2 to begin with); a run that has
// several pictures in flight keeps one for each. Whatever their count, they
// take at most a quarter of the budget of decoded pictures (TPictureMemory),
// and a store larger than a 96-megapixel picture's is not kept.
void SetPixelPoolCapacity(int stores);
// Bytes held in the pool now.
size_t PixelPoolBytes();
// Every thread allocates from the one main heap; called by a program that
// decodes large pictures on worker threads, before any thread starts. A heap
// of a thread's own cannot hold a photo's buffers and maps fresh memory for
// each picture a worker decodes, where the main heap, held during a run,
// gives the same blocks again.
void UseOneHeapForAllThreads();
// For the length of a batch of large pictures (calls nest): the heap keeps
// large freed blocks, the codec's decoding buffers among them, for the next
// picture instead of giving them back and faulting fresh pages in again (at
// its top no more than half of the budget of decoded pictures). The last end
// gives them back to the system.
void BeginHoldingLargeBlocks();
void EndHoldingLargeBlocks();

// ---------------------------------------------------------------- bitmap

class TBitmap32 {
public:
    TBitmap32();
    TBitmap32(int width, int height);
    TBitmap32(const TBitmap32&) = delete;
    TBitmap32& operator=(const TBitmap32&) = delete;
    ~TBitmap32();

    // Size. A new size (other than the current one) gets fresh pixels filled
    // with opaque black and a clip rectangle of the whole bitmap; a width or
    // height of 0 or less empties the bitmap.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    void SetSize(int width, int height);
    // As SetSize, but the pixels of a new size are left as they come: for
    // callers that write every pixel at once.
    void SetSizeForOverwrite(int width, int height);
    void SetWidth(int width) { SetSize(width, FHeight); }
    void SetHeight(int height) { SetSize(FWidth, height); }
    void Delete() { SetSize(0, 0); }
    TRect BoundsRect() const { return TRect{0, 0, FWidth, FHeight}; }

    // Pixels, row after row without padding.
    TColor32* Bits() { return FBits.get(); }
    const TColor32* Bits() const { return FBits.get(); }
    TColor32* ScanLine(int y) { return FBits.get() + size_t(y) * size_t(FWidth); }
    const TColor32* ScanLine(int y) const { return FBits.get() + size_t(y) * size_t(FWidth); }
    TColor32* PixelPtr(int x, int y) { return ScanLine(y) + x; }

    // Unchecked pixel access.
    TColor32 Pixel(int x, int y) const { return FBits[size_t(y) * size_t(FWidth) + size_t(x)]; }
    void SetPixel(int x, int y, TColor32 c) { FBits[size_t(y) * size_t(FWidth) + size_t(x)] = c; }
    // Safe access: the outer colour outside the clip rectangle; writes there do nothing.
    TColor32 PixelS(int x, int y) const { return FClipRect.Contains(x, y) ? Pixel(x, y) : FOuterColor; }
    void SetPixelS(int x, int y, TColor32 c) {
        if (FClipRect.Contains(x, y)) SetPixel(x, y, c);
    }
    // Wrapping access: the position is wrapped into the bitmap by WrapMode.
    TColor32 PixelW(int x, int y) const;
    // Bilinear reads at a 16.16 position (pixel (i, j) is read exactly at
    // (i shl 16, j shl 16)): unchecked (positions are clamped to the bitmap),
    // safe (the outer colour stands in for positions outside the clip
    // rectangle) and wrapping.
    TColor32 PixelX(TFixed x, TFixed y) const;
    TColor32 PixelXS(TFixed x, TFixed y) const;
    TColor32 PixelXW(TFixed x, TFixed y) const;

    // Clip rectangle: where safe writes and drawings land; always inside the bitmap.
    const TRect& ClipRect() const { return FClipRect; }
    void SetClipRect(const TRect& value);
    void ResetClipRect() { SetClipRect(BoundsRect()); }
    bool Clipping() const { return FClipRect != BoundsRect(); }

    // Drawing settings, used when this bitmap is drawn onto another.
    TDrawMode DrawMode() const { return FDrawMode; }
    void SetDrawMode(TDrawMode value);
    TCombineMode CombineMode() const { return FCombineMode; }
    void SetCombineMode(TCombineMode value);
    uint32_t MasterAlpha() const { return FMasterAlpha; }
    void SetMasterAlpha(uint32_t value); // limited to 255
    TColor32 OuterColor() const { return FOuterColor; }
    void SetOuterColor(TColor32 value);
    TWrapMode WrapMode() const { return FWrapMode; }
    void SetWrapMode(TWrapMode value);
    // Combines pixels in dmCustom; without it dmCustom draws like dmOpaque.
    TPixelCombineEvent OnPixelCombine;

    // The owned resampler; never null (a TNearestResampler until given another).
    TCustomResampler* Resampler() const { return FResampler.get(); }
    // Takes the resampler over; null gives back a nearest resampler.
    TCustomResampler* SetResampler(std::unique_ptr<TCustomResampler> resampler);
    // Makes a new resampler of class T this bitmap's resampler.
    template <class T, class... TArgs> T& NewResampler(TArgs&&... args) {
        auto owned = std::make_unique<T>(std::forward<TArgs>(args)...);
        T& result = *owned;
        SetResampler(std::move(owned));
        return result;
    }
    QString ResamplerClassName() const { return FResampler->ClassName(); }
    // A name not in ResamplerClassList changes nothing.
    void SetResamplerClassName(const QString& className);

    // The bitmap's own lock and the lock of its drawing surface; both are
    // recursive. Lock the bitmap first and release in reverse order.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }
    void CanvasLock() { FCanvasLock.lock(); }
    void CanvasUnlock() { FCanvasLock.unlock(); }

    // Change notification. Outside an update, Changed tells OnAreaChanged
    // (with the area) and then OnChange; inside BeginUpdate/EndUpdate the
    // areas are gathered and reported once by the outermost EndUpdate.
    std::function<void(TBitmap32& sender)> OnChange;
    std::function<void(TBitmap32& sender, const TRect& area)> OnAreaChanged;
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }
    void Changed();
    void Changed(const TRect& area);
    // Measuring: drawing routines do no pixel work and only report the areas
    // they would change, to the given callback.
    void BeginMeasuring(std::function<void(TBitmap32& sender, const TRect& area)> callback);
    void EndMeasuring();
    bool MeasuringMode() const { return FMeasuring; }

    // Copies size, pixels, drawing settings, font and a clone of the resampler.
    void Assign(const TBitmap32& source);
    // Copies a picture, converted to straight 32-bit ARGB; a null image empties the bitmap.
    void Assign(const QImage& image);
    // As Assign, but takes the pixels over instead of copying them: source
    // is left with this bitmap's former pixels.
    void TakeOver(TBitmap32& source);
    // Exchanges the pixels and size of two bitmaps; settings stay.
    void SwapPixels(TBitmap32& other);

    // A QImage over these pixels (Format_ARGB32, no copy). It is valid until
    // the size changes; a null image for an empty bitmap.
    QImage ImageView();
    QImage ImageView() const; // read-only
    // A deep copy as a QImage.
    QImage ToImage() const { return ImageView().copy(); }

    // Filling and frames.
    void Clear(TColor32 color = clBlack32);
    void FillRect(int left, int top, int right, int bottom, TColor32 color);  // unchecked
    void FillRectS(int left, int top, int right, int bottom, TColor32 color); // within the clip rectangle
    void FillRectS(const TRect& r, TColor32 color) { FillRectS(r.Left, r.Top, r.Right, r.Bottom, color); }
    // Blends color over the rectangle by the combine mode, within the clip rectangle.
    void FillRectTS(int left, int top, int right, int bottom, TColor32 color);
    // One-pixel frame just inside the rectangle, within the clip rectangle.
    void FrameRectS(int left, int top, int right, int bottom, TColor32 color);
    void FrameRectS(const TRect& r, TColor32 color) { FrameRectS(r.Left, r.Top, r.Right, r.Bottom, color); }

    // Drawing another bitmap onto this one by the source's settings, within
    // this bitmap's clip rectangle: at the same size (a block copy) or
    // stretched through the source's resampler.
    void Draw(int dstX, int dstY, const TBitmap32& src);
    void Draw(int dstX, int dstY, const TRect& srcRect, const TBitmap32& src);
    void Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& src);
    void DrawTo(TBitmap32& dst, int dstX, int dstY) const { dst.Draw(dstX, dstY, *this); }
    void DrawTo(TBitmap32& dst, const TRect& dstRect) const { dst.Draw(dstRect, BoundsRect(), *this); }

    // Quarter turns clockwise and mirrors, in place or into dst.
    void Rotate90(TBitmap32* dst = nullptr);
    void Rotate180(TBitmap32* dst = nullptr);
    void Rotate270(TBitmap32* dst = nullptr);
    void FlipHorz(TBitmap32* dst = nullptr); // left to right
    void FlipVert(TBitmap32* dst = nullptr); // top to bottom

    // Text through QPainter on the image view.
    const QFont& Font() const { return FFont; }
    void SetFont(const QFont& value) { FFont = value; }
    QSize TextExtent(const QString& text) const;
    // Draws text with its top-left corner at (x, y) in color.
    void RenderText(int x, int y, const QString& text, TColor32 color, bool antialias = true);

private:
    void Resize(int width, int height, bool fill);
    void Allocate(int width, int height, bool fill);
    void CopyPropertiesTo(TBitmap32& dst) const;
    template <class TMap> void Reorder(TBitmap32* dst, int newWidth, int newHeight, TMap map);

    int FWidth = 0;
    int FHeight = 0;
    TPixelStore FBits;
    TRect FClipRect;
    TDrawMode FDrawMode = dmOpaque;
    TCombineMode FCombineMode = cmBlend;
    uint32_t FMasterAlpha = 255;
    TColor32 FOuterColor = 0;
    TWrapMode FWrapMode = wmClamp;
    std::unique_ptr<TCustomResampler> FResampler;
    std::recursive_mutex FLock;
    std::recursive_mutex FCanvasLock;
    int FUpdateCount = 0;
    bool FPendingChange = false;
    TRect FPendingArea;
    bool FMeasuring = false;
    std::function<void(TBitmap32&, const TRect&)> FMeasureCallback;
    QFont FFont;
};

// Holds a bitmap's lock and then its canvas lock for a scope.
class TBitmap32Lock {
public:
    explicit TBitmap32Lock(TBitmap32& bitmap) : FBitmap(bitmap) {
        FBitmap.Lock();
        FBitmap.CanvasLock();
    }
    ~TBitmap32Lock() {
        FBitmap.CanvasUnlock();
        FBitmap.Unlock();
    }
    TBitmap32Lock(const TBitmap32Lock&) = delete;
    TBitmap32Lock& operator=(const TBitmap32Lock&) = delete;

private:
    TBitmap32& FBitmap;
};
