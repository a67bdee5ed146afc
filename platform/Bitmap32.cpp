/*
 * Provides a 32-bit ARGB bitmap together with rectangle helpers, samplers, a pool of large pixel
 * stores and change notification. Stores of 1 MiB or more are mapped at 2 MiB boundaries, and on
 * release they are parked in a small shared pool that later acquisitions reuse by best fit;
 * smaller stores come from new[]. TBitmap32 owns one store, a clip rect and a resampler that
 * points back at it. Property setters and drawing calls report through Changed, which listeners
 * receive at once, get merged between BeginUpdate and EndUpdate, or go only to a callback while
 * measuring. Rotations and flips build a new bitmap and swap its pixels in.
 */
#include "platform/Bitmap32.h"

#include "platform/Bitmap32Blend.h"
#include "platform/Bitmap32Transfer.h"
#include "platform/MemoryBudget.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

// ---------------------------------------------------------------- geometry

TRect IntersectRect(const TRect& a, const TRect& b) {
    // An inverted result, such as {10,10,5,5} from {0,0,5,5} and {10,10,20,20}, is replaced by a
    // default TRect.
    const TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                  std::min(a.Bottom, b.Bottom)};
    return r.IsEmpty() ? TRect{} : r;
}

TRect UnionRect(const TRect& a, const TRect& b) {
    // Empty operands are skipped so that an empty pending area does not stretch the union toward
    // its own corners.
    if (a.IsEmpty()) return b;
    if (b.IsEmpty()) return a;
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

TFloatRect FloatRect(const TRect& r) {
    return TFloatRect{float(r.Left), float(r.Top), float(r.Right), float(r.Bottom)};
}

TFloatRect IntersectRect(const TFloatRect& a, const TFloatRect& b) {
    const TFloatRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                       std::min(a.Bottom, b.Bottom)};
    return r.IsEmpty() ? TFloatRect{} : r;
}

namespace {

// Float to int without overflow: values beyond the int range are pinned to it.
int ClampToInt(float v) {
    // The bounds are the largest floats below 2^31 in magnitude. The negated comparisons also send
    // NaN to int min.
    if (!(v > -2147483520.0f)) return std::numeric_limits<int>::min();
    if (!(v < 2147483520.0f)) return std::numeric_limits<int>::max();
    return int(v);
}

} // namespace

// Floor and ceil make the integer rect cover every pixel the float rect touches: {0.5,1.2,3.1,4.0}
// becomes {0,1,4,4}.
TRect OutwardRect(const TFloatRect& r) {
    return TRect{ClampToInt(std::floor(r.Left)), ClampToInt(std::floor(r.Top)),
                 ClampToInt(std::ceil(r.Right)), ClampToInt(std::ceil(r.Bottom))};
}

int WrapValue(int value, int lo, int hi, TWrapMode mode) {
    if (hi <= lo) return lo;
    // The arithmetic is done in 64 bits, so hi - lo + 1 and value - lo cannot overflow for extreme
    // ints.
    const int64_t n = int64_t(hi) - lo + 1;
    const int64_t v = int64_t(value) - lo;
    switch (mode) {
    case wmRepeat:
        // The added n turns C++'s negative remainder positive: with lo=0, hi=3 and value=-1, (-1 %
        // 4 + 4) % 4 = 3.
        return int(lo + ((v % n) + n) % n);
    case wmMirror: {
        int64_t m = ((v % (2 * n)) + 2 * n) % (2 * n);
        // The second half of each 2n period runs backwards, so edge pixels repeat. With lo=0 and
        // hi=3, value 4 gives 3 and value 5 gives 8-1-5=2.
        if (m >= n) m = 2 * n - 1 - m;
        return int(lo + m);
    }
    case wmClamp:
    default:
        return std::clamp(value, lo, hi);
    }
}

// ---------------------------------------------------------------- samplers

TColor32 TCustomSampler::GetSampleInt(int X, int Y) {
    // Shifts the integer into 16.16 fixed point. The base GetSampleFixed and GetSampleFloat call
    // each other, so a subclass must override at least one of them.
    return GetSampleFixed(TFixed(uint32_t(X) << 16), TFixed(uint32_t(Y) << 16));
}

TColor32 TCustomSampler::GetSampleFixed(TFixed X, TFixed Y) {
    return GetSampleFloat(float(X) / 65536.0f, float(Y) / 65536.0f);
}

TColor32 TCustomSampler::GetSampleFloat(float X, float Y) {
    // Rounds to the nearest 1/65536 and pins out-of-range values, so huge or NaN coordinates still
    // yield a valid fixed value.
    return GetSampleFixed(ClampToInt(std::nearbyint(X * 65536.0f)), ClampToInt(std::nearbyint(Y * 65536.0f)));
}

TFloatRect TCustomSampler::GetSampleBounds() const {
    const float big = std::numeric_limits<float>::max();
    return TFloatRect{-big, -big, big, big};
}

void TCustomResampler::PrepareSampling() {
    // Takes a snapshot of the clip rect; a later SetClipRect on the bitmap is not seen until this
    // runs again.
    FClipRect = FBitmap ? FBitmap->ClipRect() : TRect{};
}

TFloatRect TCustomResampler::GetSampleBounds() const {
    TFloatRect r = FloatRect(FBitmap ? FBitmap->ClipRect() : TRect{});
    // In pamTransparentEdge mode the bounds grow by one pixel on every side; other modes use the
    // clip rect unchanged.
    if (FPixelAccessMode == pamTransparentEdge) {
        r.Left -= 1;
        r.Top -= 1;
        r.Right += 1;
        r.Bottom += 1;
    }
    return r;
}

void TCustomResampler::SetPixelAccessMode(TPixelAccessMode value) {
    if (value == FPixelAccessMode) return;
    FPixelAccessMode = value;
    Changed();
}

void TCustomResampler::Changed() {
    // Resampler changes are reported as changes of the owning bitmap, so the bitmap's listeners
    // hear of them.
    if (FBitmap) FBitmap->Changed();
}

TClassList<TCustomResampler>& ResamplerClassList() {
    // A function-local static is built on first use, so registrations from other translation units
    // do not depend on static initialisation order. TNearestResampler is always present.
    static TClassList<TCustomResampler> list = [] {
        TClassList<TCustomResampler> l;
        l.Register(QStringLiteral("TNearestResampler"), [] { return std::make_unique<TNearestResampler>(); });
        return l;
    }();
    return list;
}

void RegisterResamplerClass(const QString& className, TClassList<TCustomResampler>::TFactory factory) {
    ResamplerClassList().Register(className, std::move(factory));
}

// ---------------------------------------------------------------- pixel stores

namespace {

// Stores of at least this size are pooled and mapped in huge pages where the
// system offers them; a photo's store is tens of megabytes, and its fresh
// pages would otherwise be faulted in and zeroed for every picture.
constexpr size_t PooledBytes = size_t(1) << 20;
// The alignment and rounding unit of pooled stores: 2 MiB.
constexpr size_t PageRun = size_t(2) << 20;
// At most this many stores wait in the pool, each of at most this many bytes.
std::atomic<size_t> PoolMaxStores{2};
constexpr size_t PoolMaxBytesPerStore = size_t(384) << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UsePool = false; // the sanitizers see every store as its own allocation
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool UsePool = false;
#else
constexpr bool UsePool = true;
#endif
#else
constexpr bool UsePool = true;
#endif

// Bytes is the sum of the sizes in Stores; both change only under Mutex.
struct TPixelPool {
    std::mutex Mutex;
    std::vector<std::pair<void*, size_t>> Stores; // oldest first
    size_t Bytes = 0;
};

TPixelPool& Pool() {
    static TPixelPool* pool = new TPixelPool; // lives to the end; stores may be released late
    return *pool;
}

// Maps one extra run, then unmaps the unaligned head and the tail. For example, a 4 MiB request
// whose 6 MiB mapping starts 1 MiB past a boundary loses 1 MiB at each end. Returns null when mmap
// fails; the huge-page advice is only a hint.
void* MapStore(size_t bytes) {
    // Over-map by one run to place the store on a huge-page boundary.
    void* raw = mmap(nullptr, bytes + PageRun, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = uintptr_t(raw);
    const uintptr_t aligned = (start + PageRun - 1) & ~(uintptr_t(PageRun) - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + bytes + PageRun;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

} // namespace

// Bytes 0 marks a store from new[]; any other value is the full mapped size of a pooled store.
void TPixelRelease::operator()(TColor32* bits) const {
    if (!bits) return;
    if (Bytes == 0) {
        delete[] bits;
        return;
    }
    std::vector<std::pair<void*, size_t>> unmap;
    const size_t maxStores = PoolMaxStores.load();
    // Idle stores are memory too: at most a quarter of what decoded pictures
    // may take. A store larger than that, or than a photo's, is not kept.
    const size_t maxBytes = std::min(maxStores * PoolMaxBytesPerStore,
                                     size_t(std::max<int64_t>(0, TPictureMemory::Shared().Budget() / 4)));
    // With a 1 GiB budget the cap is min(2 × 384 MiB, 256 MiB) = 256 MiB, so a 300 MiB store is
    // unmapped at once. A capacity of 0 makes the cap 0, so no store is kept.
    if (Bytes > std::min(maxBytes, PoolMaxBytesPerStore)) {
        munmap(bits, Bytes);
        return;
    }
    {
        TPixelPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.Mutex);
        pool.Stores.emplace_back(bits, Bytes);
        pool.Bytes += Bytes;
        // Evicts oldest first until both limits hold; this can evict the store just added.
        while (!pool.Stores.empty() && (pool.Stores.size() > maxStores || pool.Bytes > maxBytes)) {
            unmap.push_back(pool.Stores.front());
            pool.Bytes -= pool.Stores.front().second;
            pool.Stores.erase(pool.Stores.begin());
        }
    }
    // Unmapping happens after the lock is released, so other threads are not held up by munmap.
    for (const auto& [store, bytes] : unmap)
        munmap(store, bytes);
}

TPixelStore AcquirePixelStore(size_t count) {
    // Returns an empty store rather than let count * 4 wrap around.
    if (count > std::numeric_limits<size_t>::max() / 4) return {};
    const size_t bytes = count * 4;
    if (!UsePool || bytes < PooledBytes)
        return TPixelStore(new (std::nothrow) TColor32[count], TPixelRelease{0});
    // Rounds up to whole 2 MiB runs: a request of 5 MiB maps 6 MiB.
    const size_t rounded = (bytes + PageRun - 1) & ~(PageRun - 1);
    {
        // The smallest pooled store that holds the pixels without wasting
        // more than a quarter of itself.
        TPixelPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.Mutex);
        auto best = pool.Stores.end();
        for (auto it = pool.Stores.begin(); it != pool.Stores.end(); ++it)
            if (it->second >= rounded && it->second - rounded <= it->second / 4 &&
                (best == pool.Stores.end() || it->second < best->second))
                best = it;
        if (best != pool.Stores.end()) {
            const auto [store, size] = *best;
            pool.Bytes -= size;
            pool.Stores.erase(best);
            // The release records the store's whole size, not the rounded request, so it goes back
            // to the pool intact.
            return TPixelStore(static_cast<TColor32*>(store), TPixelRelease{size});
        }
    }
    // A fresh anonymous mapping reads as zeros.
    void* store = MapStore(rounded);
    if (!store) return {};
    return TPixelStore(static_cast<TColor32*>(store), TPixelRelease{rounded});
}

void SetPixelPoolCapacity(int stores) {
    // Clamped to 0..64. Lowering the capacity does not evict stores now; that happens at the next
    // release or at TrimPixelPool.
    PoolMaxStores.store(size_t(std::clamp(stores, 0, 64)));
}

void TrimPixelPool() {
    std::vector<std::pair<void*, size_t>> unmap;
    {
        TPixelPool& pool = Pool();
        std::lock_guard<std::mutex> lock(pool.Mutex);
        // The pool is emptied under the lock and unmapped outside it.
        unmap.swap(pool.Stores);
        pool.Bytes = 0;
    }
    for (const auto& [store, bytes] : unmap)
        munmap(store, bytes);
}

namespace {

std::mutex HoldMutex;
int HoldCount = 0;

} // namespace

void UseOneHeapForAllThreads() {
#ifdef __GLIBC__
    // Only glibc has this setting; elsewhere the call does nothing.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void BeginHoldingLargeBlocks() {
    std::lock_guard<std::mutex> lock(HoldMutex);
    // Calls nest: only the first Begin changes the settings, and only the matching last End
    // restores them.
    if (HoldCount++ > 0) return;
#ifdef __GLIBC__
    // Large blocks from the heap rather than from fresh mappings, and freed
    // ones kept at the top of the heap, up to half of what decoded pictures
    // may take.
    mallopt(M_MMAP_MAX, 0);
    // Clamped to between 128 KiB and 1 GiB: a 512 MiB budget gives a 256 MiB threshold.
    mallopt(M_TRIM_THRESHOLD,
            int(std::clamp<int64_t>(TPictureMemory::Shared().Budget() / 2, 128 * 1024, 1 << 30)));
#endif
}

void EndHoldingLargeBlocks() {
    std::lock_guard<std::mutex> lock(HoldMutex);
    // An End without a matching Begin is ignored.
    if (HoldCount == 0 || --HoldCount > 0) return;
#ifdef __GLIBC__
    mallopt(M_MMAP_MAX, 65536); // the library's defaults
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    // Hands the freed memory kept under the raised threshold back to the system.
    malloc_trim(0);
#endif
}

size_t PixelPoolBytes() {
    TPixelPool& pool = Pool();
    std::lock_guard<std::mutex> lock(pool.Mutex);
    return pool.Bytes;
}

// ---------------------------------------------------------------- bitmap

TBitmap32::TBitmap32() {
    // A bitmap always has a resampler, and it points back at this bitmap.
    FResampler = std::make_unique<TNearestResampler>();
    FResampler->FBitmap = this;
}

TBitmap32::TBitmap32(int width, int height) : TBitmap32() {
    SetSize(width, height);
}

TBitmap32::~TBitmap32() = default;

void TBitmap32::Allocate(int width, int height, bool fill) {
    // A non-positive side empties the bitmap and frees its store.
    if (width <= 0 || height <= 0) {
        FBits.reset();
        FWidth = FHeight = 0;
        return;
    }
    // Rows are addressed with int strides elsewhere (QImage among them).
    constexpr int64_t maxPixels = int64_t(std::numeric_limits<int>::max()) / 4;
    const int64_t count = int64_t(width) * height;
    if (count > maxPixels)
        throw EOutOfMemory(QStringLiteral("Bitmap of %1 x %2 pixels is too large").arg(width).arg(height));
    // The former pixels go first, so that a store of the same size is reused.
    FBits.reset();
    FWidth = FHeight = 0;
    TPixelStore bits = AcquirePixelStore(size_t(count));
    if (!bits) {
        FClipRect = TRect{};
        throw EOutOfMemory(
            QStringLiteral("Out of memory for a bitmap of %1 x %2 pixels").arg(width).arg(height));
    }
    // Pixels are filled only on request, because a reused pooled store holds stale content.
    if (fill) std::fill_n(bits.get(), size_t(count), clBlack32);
    FBits = std::move(bits);
    FWidth = width;
    FHeight = height;
}

void TBitmap32::SetSize(int width, int height) {
    Resize(width, height, true);
}

void TBitmap32::SetSizeForOverwrite(int width, int height) {
    Resize(width, height, false);
}

void TBitmap32::Resize(int width, int height, bool fill) {
    if (width <= 0 || height <= 0) width = height = 0;
    // An unchanged size returns early: no reallocation and no Changed, and the old pixels stay
    // even when fill was asked for.
    if (width == FWidth && height == FHeight) return;
    Allocate(width, height, fill);
    FClipRect = BoundsRect();
    Changed();
}

TColor32 TBitmap32::PixelW(int x, int y) const {
    if (Empty()) return FOuterColor;
    // Each coordinate is wrapped by FWrapMode into the bitmap; an empty bitmap yields the outer
    // color.
    return Pixel(WrapValue(x, 0, FWidth - 1, FWrapMode), WrapValue(y, 0, FHeight - 1, FWrapMode));
}

namespace {

TColor32 Bilinear(TColor32 c00, TColor32 c10, TColor32 c01, TColor32 c11, TFixed x, TFixed y) {
    // Each weight is the coordinate's fractional byte inverted: a fraction of 0.25 (0x4000) gives
    // 255 - 64 = 191.
    const uint32_t wx = 255 - ((uint32_t(x) >> 8) & 0xFF);
    const uint32_t wy = 255 - ((uint32_t(y) >> 8) & 0xFF);
    return CombineReg(CombineReg(c00, c10, wx), CombineReg(c01, c11, wx), wy);
}

} // namespace

TColor32 TBitmap32::PixelX(TFixed x, TFixed y) const {
    if (Empty()) return FOuterColor;
    // The neighbours are clamped to the edges, so at the last column both x samples read the same
    // pixel.
    const int x0 = std::clamp(x >> 16, 0, FWidth - 1), x1 = std::clamp((x >> 16) + 1, 0, FWidth - 1);
    const int y0 = std::clamp(y >> 16, 0, FHeight - 1), y1 = std::clamp((y >> 16) + 1, 0, FHeight - 1);
    return Bilinear(Pixel(x0, y0), Pixel(x1, y0), Pixel(x0, y1), Pixel(x1, y1), x, y);
}

TColor32 TBitmap32::PixelXS(TFixed x, TFixed y) const {
    const int x0 = x >> 16, y0 = y >> 16;
    const TRect& c = FClipRect;
    // Fast path when all four neighbours lie inside the clip rect.
    if (x0 >= c.Left && x0 + 1 < c.Right && y0 >= c.Top && y0 + 1 < c.Bottom)
        return Bilinear(Pixel(x0, y0), Pixel(x0 + 1, y0), Pixel(x0, y0 + 1), Pixel(x0 + 1, y0 + 1), x, y);
    // When the whole 2×2 block lies outside the clip, the outer color is returned. With clip
    // {0,0,10,10}, x0 = -2 lands here, while x0 = -1 or 9 takes the per-pixel path below.
    if (x0 + 1 < c.Left || x0 >= c.Right || y0 + 1 < c.Top || y0 >= c.Bottom) return FOuterColor;
    return Bilinear(PixelS(x0, y0), PixelS(x0 + 1, y0), PixelS(x0, y0 + 1), PixelS(x0 + 1, y0 + 1), x, y);
}

TColor32 TBitmap32::PixelXW(TFixed x, TFixed y) const {
    const int x0 = x >> 16, y0 = y >> 16;
    // Each corner is wrapped on its own, so in repeat mode the last column blends with the first.
    return Bilinear(PixelW(x0, y0), PixelW(x0 + 1, y0), PixelW(x0, y0 + 1), PixelW(x0 + 1, y0 + 1), x, y);
}

void TBitmap32::SetClipRect(const TRect& value) {
    // Kept within the bounds; setting the clip does not call Changed.
    FClipRect = IntersectRect(value, BoundsRect());
}

void TBitmap32::SetDrawMode(TDrawMode value) {
    if (value == FDrawMode) return;
    FDrawMode = value;
    Changed();
}

void TBitmap32::SetCombineMode(TCombineMode value) {
    if (value == FCombineMode) return;
    FCombineMode = value;
    Changed();
}

void TBitmap32::SetMasterAlpha(uint32_t value) {
    // Clamped before the comparison, so setting 300 when the value is already 255 counts as no
    // change.
    value = std::min<uint32_t>(value, 255);
    if (value == FMasterAlpha) return;
    FMasterAlpha = value;
    Changed();
}

void TBitmap32::SetOuterColor(TColor32 value) {
    if (value == FOuterColor) return;
    FOuterColor = value;
    Changed();
}

void TBitmap32::SetWrapMode(TWrapMode value) {
    if (value == FWrapMode) return;
    FWrapMode = value;
    Changed();
}

TCustomResampler* TBitmap32::SetResampler(std::unique_ptr<TCustomResampler> resampler) {
    // Null stands for a new nearest resampler. The same object is left alone, and a replaced
    // resampler is destroyed.
    if (!resampler) resampler = std::make_unique<TNearestResampler>();
    if (resampler.get() == FResampler.get()) return FResampler.get();
    resampler->FBitmap = this;
    FResampler = std::move(resampler);
    Changed();
    return FResampler.get();
}

void TBitmap32::SetResamplerClassName(const QString& className) {
    if (className.isEmpty() || className == ResamplerClassName()) return;
    // An empty, current or unregistered name leaves the resampler unchanged.
    if (auto r = ResamplerClassList().CreateByName(className)) SetResampler(std::move(r));
}

void TBitmap32::EndUpdate() {
    if (FUpdateCount == 0) return;
    // Unmatched calls are ignored. Only the outermost end with a pending change notifies, once,
    // with the union of the areas.
    if (--FUpdateCount > 0 || !FPendingChange) return;
    const TRect area = FPendingArea;
    // Pending state is cleared before the callbacks, so a change they make is reported on its own
    // and not swallowed.
    FPendingChange = false;
    FPendingArea = TRect{};
    if (OnAreaChanged && !area.IsEmpty()) OnAreaChanged(*this, area);
    if (OnChange) OnChange(*this);
}

void TBitmap32::Changed() {
    Changed(BoundsRect());
}

void TBitmap32::Changed(const TRect& area) {
    // While measuring, changes go only to the callback; listeners are not told, and nothing is
    // queued.
    if (FMeasuring) {
        if (FMeasureCallback) FMeasureCallback(*this, area);
        return;
    }
    if (FUpdateCount > 0) {
        FPendingChange = true;
        FPendingArea = UnionRect(FPendingArea, area);
        return;
    }
    // An empty area skips OnAreaChanged, but OnChange still fires.
    if (OnAreaChanged && !area.IsEmpty()) OnAreaChanged(*this, area);
    if (OnChange) OnChange(*this);
}

void TBitmap32::BeginMeasuring(std::function<void(TBitmap32&, const TRect&)> callback) {
    FMeasuring = true;
    FMeasureCallback = std::move(callback);
}

void TBitmap32::EndMeasuring() {
    // Measuring does not nest: one End ends it however many Begins came before.
    FMeasuring = false;
    FMeasureCallback = nullptr;
}

void TBitmap32::CopyPropertiesTo(TBitmap32& dst) const {
    dst.FDrawMode = FDrawMode;
    dst.FCombineMode = FCombineMode;
    dst.FWrapMode = FWrapMode;
    dst.FMasterAlpha = FMasterAlpha;
    dst.FOuterColor = FOuterColor;
    dst.FFont = FFont;
    // The clip rect and event handlers are not copied. The resampler is cloned, and SetResampler
    // calls dst.Changed.
    dst.SetResampler(FResampler->Clone());
}

void TBitmap32::Assign(const TBitmap32& source) {
    if (&source == this) return;
    // The update bracket merges the Changed calls from resizing, copying and properties into one
    // notification.
    BeginUpdate();
    // No fill is needed because memcpy overwrites every pixel.
    SetSizeForOverwrite(source.FWidth, source.FHeight);
    if (!Empty()) std::memcpy(FBits.get(), source.FBits.get(), size_t(FWidth) * size_t(FHeight) * 4);
    ResetClipRect();
    source.CopyPropertiesTo(*this);
    Changed();
    EndUpdate();
}

void TBitmap32::Assign(const QImage& image) {
    BeginUpdate();
    if (image.isNull()) {
        // A null image leaves this bitmap empty.
        Delete();
    } else {
        // Converted so that each row matches the TColor32 layout. Rows are copied one at a time
        // because a QImage's bytes per line may exceed width × 4.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        SetSizeForOverwrite(argb.width(), argb.height());
        for (int y = 0; y < FHeight; ++y)
            std::memcpy(ScanLine(y), argb.constScanLine(y), size_t(FWidth) * 4);
        ResetClipRect();
    }
    Changed();
    EndUpdate();
}

void TBitmap32::TakeOver(TBitmap32& source) {
    if (&source == this) return;
    BeginUpdate();
    // Swaps rather than moves, so the source ends up with this bitmap's former pixels.
    SwapPixels(source);
    source.CopyPropertiesTo(*this);
    Changed();
    EndUpdate();
}

void TBitmap32::SwapPixels(TBitmap32& other) {
    if (&other == this) return;
    std::swap(FWidth, other.FWidth);
    std::swap(FHeight, other.FHeight);
    std::swap(FBits, other.FBits);
    // Both clip rects return to full bounds, since each size may have changed.
    ResetClipRect();
    other.ResetClipRect();
    Changed();
    other.Changed();
}

QImage TBitmap32::ImageView() {
    if (Empty()) return QImage();
    // Shares the pixels without copying: the view is valid only while this store lives and the
    // size is unchanged.
    return QImage(reinterpret_cast<uchar*>(FBits.get()), FWidth, FHeight, FWidth * 4, QImage::Format_ARGB32);
}

QImage TBitmap32::ImageView() const {
    if (Empty()) return QImage();
    // A QImage made from const data does not write into it; modifying the view detaches it into a
    // copy.
    return QImage(reinterpret_cast<const uchar*>(FBits.get()), FWidth, FHeight, FWidth * 4,
                  QImage::Format_ARGB32);
}

void TBitmap32::Clear(TColor32 color) {
    // Ignores the clip rect.
    if (!Empty()) std::fill_n(FBits.get(), size_t(FWidth) * size_t(FHeight), color);
    Changed();
}

void TBitmap32::FillRect(int left, int top, int right, int bottom, TColor32 color) {
    // Not clipped: the rect must lie inside the bitmap. FillRectS is the clipped form.
    for (int y = top; y < bottom; ++y)
        std::fill(ScanLine(y) + left, ScanLine(y) + right, color);
    Changed(TRect{left, top, right, bottom});
}

void TBitmap32::FillRectS(int left, int top, int right, int bottom, TColor32 color) {
    const TRect r = IntersectRect(TRect{left, top, right, bottom}, FClipRect);
    if (!r.IsEmpty()) FillRect(r.Left, r.Top, r.Right, r.Bottom, color);
}

void TBitmap32::FillRectTS(int left, int top, int right, int bottom, TColor32 color) {
    const TRect r = IntersectRect(TRect{left, top, right, bottom}, FClipRect);
    if (r.IsEmpty()) return;
    // The combine mode picks the blend; the fill color is passed as the first operand and the
    // existing pixel as the second.
    const TBlendReg blend = BlendRegFor(FCombineMode);
    for (int y = r.Top; y < r.Bottom; ++y) {
        TColor32* p = ScanLine(y);
        for (int x = r.Left; x < r.Right; ++x)
            p[x] = blend(color, p[x]);
    }
    Changed(r);
}

void TBitmap32::FrameRectS(int left, int top, int right, int bottom, TColor32 color) {
    // Corners are written twice. A single Changed covers the clipped frame.
    if (right <= left || bottom <= top) return;
    for (int x = left; x < right; ++x) {
        SetPixelS(x, top, color);
        SetPixelS(x, bottom - 1, color);
    }
    for (int y = top; y < bottom; ++y) {
        SetPixelS(left, y, color);
        SetPixelS(right - 1, y, color);
    }
    Changed(IntersectRect(TRect{left, top, right, bottom}, FClipRect));
}

void TBitmap32::Draw(int dstX, int dstY, const TBitmap32& src) {
    // The source's draw mode and combine handler decide the blending, and the result is clipped to
    // this bitmap's clip rect.
    CopyRectTransfer(this, dstX, dstY, FClipRect, &src, src.BoundsRect(), src.DrawMode(), src.OnPixelCombine);
}

void TBitmap32::Draw(int dstX, int dstY, const TRect& srcRect, const TBitmap32& src) {
    CopyRectTransfer(this, dstX, dstY, FClipRect, &src, srcRect, src.DrawMode(), src.OnPixelCombine);
}

void TBitmap32::Draw(const TRect& dstRect, const TRect& srcRect, const TBitmap32& src) {
    // Stretches with the source's resampler.
    StretchRectTransfer(this, dstRect, FClipRect, &src, srcRect, src.Resampler(), src.DrawMode(),
                        src.OnPixelCombine);
}

// Moves every pixel (x, y) to map(x, y) in a bitmap of newWidth x newHeight,
// which becomes dst's pixels, or this bitmap's when dst is null or itself.
template <class TMap> void TBitmap32::Reorder(TBitmap32* dst, int newWidth, int newHeight, TMap map) {
    // A separate bitmap is needed because moving pixels in place would overwrite ones not yet
    // read.
    TBitmap32 result;
    result.SetSizeForOverwrite(newWidth, newHeight); // every pixel is moved into it
    for (int y = 0; y < FHeight; ++y) {
        const TColor32* row = ScanLine(y);
        for (int x = 0; x < FWidth; ++x) {
            const auto [nx, ny] = map(x, y);
            result.SetPixel(nx, ny, row[x]);
        }
    }
    // When dst is given, this bitmap keeps its pixels. dst receives only pixels, not properties,
    // and its old store is freed with result.
    TBitmap32& target = (dst && dst != this) ? *dst : *this;
    target.SwapPixels(result);
}

void TBitmap32::Rotate90(TBitmap32* dst) {
    const int h = FHeight;
    // Clockwise: with w=3 and h=2 the result is 2×3, and the top-left pixel (0,0) goes to (1,0),
    // the top-right.
    Reorder(dst, FHeight, FWidth, [h](int x, int y) { return std::pair{h - 1 - y, x}; });
}

void TBitmap32::Rotate180(TBitmap32* dst) {
    const int w = FWidth, h = FHeight;
    Reorder(dst, FWidth, FHeight, [w, h](int x, int y) { return std::pair{w - 1 - x, h - 1 - y}; });
}

void TBitmap32::Rotate270(TBitmap32* dst) {
    const int w = FWidth;
    // Counter-clockwise: the top-left pixel goes to (0, w-1), the bottom-left.
    Reorder(dst, FHeight, FWidth, [w](int x, int y) { return std::pair{y, w - 1 - x}; });
}

void TBitmap32::FlipHorz(TBitmap32* dst) {
    const int w = FWidth;
    Reorder(dst, FWidth, FHeight, [w](int x, int y) { return std::pair{w - 1 - x, y}; });
}

void TBitmap32::FlipVert(TBitmap32* dst) {
    const int h = FHeight;
    Reorder(dst, FWidth, FHeight, [h](int x, int y) { return std::pair{x, h - 1 - y}; });
}

QSize TBitmap32::TextExtent(const QString& text) const {
    const QFontMetrics metrics(FFont);
    // Width is the horizontal advance; height is the font's full line height.
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

void TBitmap32::RenderText(int x, int y, const QString& text, TColor32 color, bool antialias) {
    if (text.isEmpty() || Empty()) return;
    {
        // Paints straight into the pixels through a shared view. The scope ends the painter before
        // Changed is reported.
        QImage view = ImageView();
        QPainter painter(&view);
        QFont font = FFont;
        font.setStyleStrategy(antialias ? QFont::PreferAntialias : QFont::NoAntialias);
        painter.setFont(font);
        painter.setRenderHint(QPainter::TextAntialiasing, antialias);
        painter.setPen(QColor::fromRgba(color));
        painter.setClipRect(QRect(FClipRect.Left, FClipRect.Top, FClipRect.Width(), FClipRect.Height()));
        // y is the top of the text; adding the ascent turns it into the baseline that drawText
        // expects.
        painter.drawText(x, y + QFontMetrics(font).ascent(), text);
    }
    // Reports the whole bitmap as changed, not just the text area.
    Changed();
}
