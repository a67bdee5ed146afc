/*
 * Implements kernel resampling in two ways. ResampleTwoPass stretches a rectangle:
 * BuildClusterTable gives each axis clusters of source positions whose integer weights sum to 256.
 * Rows of the clip are then filtered vertically into per-column sums and horizontally into 16.16
 * totals, which are clamped and combined into the destination. Point sampling runs between
 * PrepareSampling and FinalizeSampling: PrepareSampling builds a fraction-weight table (dynamic
 * mode) or a TableSize + 1 row table (table modes). Weights or the fraction table give each axis
 * its weights, Accumulate sums premultiplied pixels with edges handled by the pixel access mode,
 * and FinishSample rounds and unpremultiplies.
 */
#include "imaging/KernelResampler.h"

#include "imaging/KernelResamplerFast.h"
#include "imaging/SimpleResamplers.h"
#include "platform/Bitmap32Transfer.h"
#include "platform/PixelWork.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Round half to even of a float, pinned to the int range.
int RoundToInt(float v) {
    // A NaN fails the first comparison and yields -2147483647.
    const float r = std::nearbyint(v);
    if (!(r > -2147483520.0f)) return -2147483647;
    if (!(r < 2147483520.0f)) return 2147483647;
    return int(r);
}

int FloorToInt(float v) {
    return RoundToInt(std::floor(v));
}
int CeilToInt(float v) {
    return RoundToInt(std::ceil(v));
}

// The kernel's radius in whole pixels, kept to a sane range.
int KernelRadius(const TCustomKernel& kernel) {
    // A zero, negative or NaN width gives radius 0; otherwise it is rounded up (1.5 gives 2) and
    // capped at 4096.
    const float w = kernel.GetWidth();
    if (!(w > 0.0f)) return 0;
    return std::min(CeilToInt(w), 4096);
}

} // namespace

namespace {

// Pixel c + k lies k + fx from the sample point. Rounding can leave the sum off 256, and the
// centre absorbs the difference: a sum of 254 raises w[K] by 2, so flat areas keep their level.
void DynamicWeights(const TCustomKernel& kernel, int* w, int K, float fx) {
    int sum = 0;
    for (int k = -K; k <= K; ++k) {
        w[k + K] = RoundToInt(kernel.Filter(float(k) + fx) * 256.0f);
        sum += w[k + K];
    }
    w[K] -= sum - 256;
}

} // namespace

bool BuildClusterTable(TClusterTable& table, int DstLo, int DstHi, int ClipLo, int ClipHi, int SrcLo,
                       int SrcHi, const TCustomKernel& kernel) {
    // Reset, so a false return leaves Count() at 0. Start gets a leading 0, so that cluster i
    // spans Start[i] to Start[i + 1] - 1.
    table = TClusterTable{};
    const int SrcW = SrcHi - SrcLo, DstW = DstHi - DstLo, ClipW = std::max(0, ClipHi - ClipLo);
    if (SrcW <= 0) return false;
    table.Start.push_back(0);
    auto add = [&table](int pos, int weight) {
        table.Pos.push_back(pos);
        table.Weight.push_back(weight);
    };
    auto close = [&table] { table.Start.push_back(int(table.Pos.size())); };
    // A one-pixel source is copied with full weight to every destination position.
    if (SrcW == 1) {
        for (int i = 0; i < ClipW; ++i) {
            add(SrcLo, 256);
            close();
        }
        return true;
    }
    const float Scale = float(DstW) / float(SrcW);
    // Only an empty destination range gives a zero scale. One cluster is still emitted, even for
    // an empty clip, and ResampleTwoPass limits it to the clip size.
    if (Scale == 0.0f) {
        add((SrcLo + SrcHi) / 2, 256);
        close();
        return true;
    }
    // When shrinking, the kernel's reach grows by s = SrcW / DstW and its argument and height
    // shrink by Scale, so each cluster averages every source pixel it covers.
    const bool shrinking = Scale < 1.0f;
    const float s = 1.0f / Scale;
    const float width = shrinking ? kernel.GetWidth() * s : kernel.GetWidth();
    for (int i = 0; i < ClipW; ++i) {
        // SrcLo 0, SrcW 4, DstW 2 (s = 2), ClipLo = DstLo: i = 0 gives -0.5 + 0.5 * 2 = 0.5,
        // midway between source pixels 0 and 1.
        const float center = float(SrcLo) - 0.5f + (float(i - DstLo + ClipLo) + 0.5f) * s;
        const int first = int(table.Pos.size());
        int sum = 0;
        const int from = FloorToInt(center - width), to = CeilToInt(center + width);
        for (int p = from; p <= to; ++p) {
            const float f = float(p);
            const int weight = shrinking ? RoundToInt(kernel.Filter((center - f) * Scale) * 256.0f * Scale)
                                         : RoundToInt(kernel.Filter(center - f) * 256.0f);
            if (weight == 0) continue;
            // Positions past the source are clamped to its edge pixel, so a cluster may name one
            // position several times.
            add(std::clamp(p, SrcLo, SrcHi - 1), weight);
            sum += weight;
        }
        const int count = int(table.Pos.size()) - first;
        // When no weight is nonzero, the pixel at floor(center) takes all 256. Otherwise the
        // middle entry, (count - 1) / 2 (index 1 of 4), absorbs the rounding so the cluster sums
        // to exactly 256.
        if (count == 0)
            add(std::clamp(FloorToInt(center), SrcLo, SrcHi - 1), 256);
        else if (sum != 256)
            table.Weight[size_t(first + (count - 1) / 2)] -= sum - 256;
        close();
    }
    return true;
}

namespace {

// Every kernel is clamped, also those that never overshoot by themselves:
// the weight correction can leave a cluster with a negative weight (the box
// kernel at strong reductions), and a wrapped sum would turn black into white.
inline uint32_t TotalToChannel(int32_t total) {
    // Two 1/256 weights leave 16 fraction bits, so 0xFF0000 is 255; the shift truncates (0x7FFFFF
    // gives 127).
    if (total > 0xFF0000) return 255;
    if (total < 0) return 0;
    return uint32_t(total) >> 16;
}

} // namespace

namespace {

void TwoPassRowsPlain(const TTwoPassJob& job, int first, int last) {
    const TClusterTable &mapX = job.MapX, &mapY = job.MapY;
    const int lo = job.Lo, hi = job.Hi;
    // Buffers are local to the call, so row ranges share only the job. sums holds four channel
    // totals for each source column from Lo to Hi, the only columns the clusters read.
    std::vector<int32_t> sums(size_t(hi - lo + 1) * 4);
    std::vector<TColor32> line(static_cast<size_t>(job.Columns));
    for (int y = first; y < last; ++y) {
        // Vertical pass: every source column the row needs.
        std::fill(sums.begin(), sums.end(), 0);
        // Channels are weighted straight, not premultiplied by alpha as in point sampling.
        for (int e = mapY.Start[size_t(y)]; e < mapY.Start[size_t(y) + 1]; ++e) {
            const TColor32* src = job.Src.ScanLine(mapY.Pos[size_t(e)]);
            const int32_t w = mapY.Weight[size_t(e)];
            int32_t* s = sums.data();
            for (int x = lo; x <= hi; ++x, s += 4) {
                const TColor32 c = src[x];
                s[0] += int32_t(c >> 24) * w;
                s[1] += int32_t((c >> 16) & 0xFF) * w;
                s[2] += int32_t((c >> 8) & 0xFF) * w;
                s[3] += int32_t(c & 0xFF) * w;
            }
        }
        // Horizontal pass.
        for (int x = 0; x < job.Columns; ++x) {
            int32_t a = 0, r = 0, g = 0, b = 0;
            for (int e = mapX.Start[size_t(x)]; e < mapX.Start[size_t(x) + 1]; ++e) {
                const int32_t* s = sums.data() + size_t(mapX.Pos[size_t(e)] - lo) * 4;
                const int32_t w = mapX.Weight[size_t(e)];
                a += s[0] * w;
                r += s[1] * w;
                g += s[2] * w;
                b += s[3] * w;
            }
            line[size_t(x)] = (TotalToChannel(a) << 24) | (TotalToChannel(r) << 16) |
                              (TotalToChannel(g) << 8) | TotalToChannel(b);
        }
        CombineLine(job.Info, line.data(), job.Dst.ScanLine(job.DstClip.Top + y) + job.DstClip.Left,
                    job.Columns);
    }
}

} // namespace

void ResampleTwoPass(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClipIn, const TBitmap32& Src,
                     const TRect& SrcRect, const TCustomKernel& Kernel, TDrawMode CombineOp,
                     const TPixelCombineEvent& CombineCallBack) {
    if (CombineOp == dmCustom && !CombineCallBack) CombineOp = dmOpaque;
    if (CombineOp == dmBlend && Src.MasterAlpha() == 0) return;
    // DstRect may extend past Dst, since the clip is narrowed to Dst's bounds and to DstRect.
    if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src.Width() || SrcRect.Bottom > Src.Height())
        throw Exception(QStringLiteral("Invalid SrcRect"));
    const TRect DstClip = IntersectRect(IntersectRect(DstClipIn, Dst.BoundsRect()), DstRect);

    TClusterTable mapX, mapY;
    if (!BuildClusterTable(mapX, DstRect.Left, DstRect.Right, DstClip.Left, DstClip.Right, SrcRect.Left,
                           SrcRect.Right, Kernel) ||
        !BuildClusterTable(mapY, DstRect.Top, DstRect.Bottom, DstClip.Top, DstClip.Bottom, SrcRect.Top,
                           SrcRect.Bottom, Kernel))
        return;
    TTwoPassJob job{Dst, Src, DstClip, mapX, mapY, 0, 0, 0, 0, {}};
    // The limit drops the zero-scale cluster of an empty DstRect. Non-positive counts return
    // before Pos is searched, so minmax_element never sees an empty range.
    job.Columns = std::min(mapX.Count(), DstClip.Width());
    job.Rows = std::min(mapY.Count(), DstClip.Height());
    if (job.Columns <= 0 || job.Rows <= 0) return;
    const auto [loIt, hiIt] = std::minmax_element(mapX.Pos.begin(), mapX.Pos.end());
    job.Lo = *loIt;
    job.Hi = *hiIt;
    job.Info = CombineInfoOf(Src, CombineOp, CombineCallBack);

    if (!PixelFastPaths()) {
        TwoPassRowsPlain(job, 0, job.Rows);
        return;
    }
    // A custom combine may not be safe on several threads.
    const int minRows = job.Info.Mode == dmCustom ? job.Rows : 8;
    ParallelRows(job.Rows, minRows, [&job](int first, int last) {
        if (!TwoPassRowsFast(job, first, last)) TwoPassRowsPlain(job, first, last);
    });
}

// ---------------------------------------------------------------- resampler

TKernelResampler::TKernelResampler() : FKernel(std::make_unique<TBoxKernel>()) {}

TKernelResampler::~TKernelResampler() = default;

// The weight tables are not copied; the clone builds its own in PrepareSampling.
std::unique_ptr<TCustomResampler> TKernelResampler::Clone() const {
    auto r = std::make_unique<TKernelResampler>();
    CopySettingsTo(*r);
    r->FKernel = FKernel->Clone();
    r->FKernelMode = FKernelMode;
    r->FTableSize = FTableSize;
    return r;
}

void TKernelResampler::Resample(TBitmap32& Dst, const TRect& DstRect, const TRect& DstClip,
                                const TBitmap32& Src, const TRect& SrcRect, TDrawMode CombineOp,
                                const TPixelCombineEvent& CombineCallBack) {
    ResampleTwoPass(Dst, DstRect, DstClip, Src, SrcRect, *FKernel, CombineOp, CombineCallBack);
}

void TKernelResampler::SetKernel(std::unique_ptr<TCustomKernel> kernel) {
    // The tables derived from the old kernel are dropped, and GetSampleFixed uses the base class
    // until the next PrepareSampling.
    if (!kernel || kernel.get() == FKernel.get()) return;
    FKernel = std::move(kernel);
    FFractionWeights.clear();
    FInterior.Clear();
    Changed();
}

void TKernelResampler::SetKernelClassName(const QString& className) {
    if (className.isEmpty() || className == KernelClassName()) return;
    if (auto kernel = CreateKernelByName(className)) SetKernel(std::move(kernel));
}

void TKernelResampler::SetKernelMode(TKernelMode value) {
    if (value == FKernelMode) return;
    FKernelMode = value;
    Changed();
}

void TKernelResampler::SetTableSize(int value) {
    // Table rows are spaced 1 / (TableSize - 1) apart, so 1 would divide by zero.
    value = std::max(value, 2);
    if (value == FTableSize) return;
    FTableSize = value;
    Changed();
}

void TKernelResampler::PrepareSampling() {
    TCustomResampler::PrepareSampling();
    FOuterColor = FBitmap ? FBitmap->OuterColor() : 0;
    FWeightTable.clear();
    FFractionWeights.clear();
    FInterior.Clear();
    if (FKernelMode == kmDynamic) {
        const int K = KernelRadius(*FKernel);
        // Without this table GetSampleFixed uses the base class. The interior copy serves only the
        // modes that trim windows at the clip.
        if (PixelFastPaths() && K <= MaxTableK && FBitmap) {
            FFractionWeights = BuildFractionWeights(*FKernel, K, DynamicWeights);
            FFractionK = K;
            if (FPixelAccessMode == pamSafe || FPixelAccessMode == pamTransparentEdge)
                FInterior.Prepare(*FBitmap, FClipRect, K, FFractionWeights);
        }
        return;
    }
    const int K = KernelRadius(*FKernel), n = 2 * K + 1;
    FTableK = K;
    // Row i is for fraction i / (TableSize - 1). With 32, row 31 is fraction 1 and row 32 lies
    // past it, so linear interpolation can read row r + 1 for r up to 31.
    FWeightTable.assign(size_t(n) * size_t(FTableSize + 1), 0);
    for (int i = 0; i <= FTableSize; ++i) {
        const float f = float(i) / float(FTableSize - 1);
        int* row = FWeightTable.data() + size_t(i) * size_t(n);
        int sum = 0;
        for (int k = -K; k <= K; ++k) {
            row[k + K] = RoundToInt(FKernel->Filter(float(k) + f) * 256.0f);
            sum += row[k + K];
        }
        row[K] -= sum - 256;
    }
}

void TKernelResampler::FinalizeSampling() {
    FWeightTable.clear();
    FWeightTable.shrink_to_fit();
    FFractionWeights.clear();
    FFractionWeights.shrink_to_fit();
    FInterior.Clear();
}

void TKernelResampler::Weights(int* w, int K, int c, float x) const {
    // c is the ceiling of x, so fx lies in [0, 1): X = 3.25 gives c = 4 and fx = 0.75. The table
    // is used only in a table mode built for this radius.
    const float fx = float(c) - x;
    const int n = 2 * K + 1;
    if (FKernelMode != kmDynamic && !FWeightTable.empty() && FTableK == K) {
        const int rows = FTableSize + 1;
        if (FKernelMode == kmTableNearest) {
            // rows - 2 equals TableSize - 1, the row spacing: with 32, fx = 0.75 gives 23.25, so
            // row 23 is used.
            const int r = std::clamp(RoundToInt(fx * float(rows - 2)), 0, rows - 1);
            std::copy_n(FWeightTable.data() + size_t(r) * size_t(n), n, w);
            return;
        }
        // Same case in 16.16: row 23 and q = 16384, a quarter of the way to row 24. The centre
        // then restores the sum of 256.
        const int t = RoundToInt(fx * float(rows - 2) * 65536.0f);
        const int r = std::clamp(t >> 16, 0, rows - 2), q = t & 0xFFFF;
        const int* r0 = FWeightTable.data() + size_t(r) * size_t(n);
        const int* r1 = r0 + n;
        int sum = 0;
        for (int k = 0; k < n; ++k) {
            w[k] = r0[k] + ((r1[k] - r0[k]) * q + 0x7FFF) / 65536;
            sum += w[k];
        }
        w[K] -= sum - 256;
        return;
    }
    DynamicWeights(*FKernel, w, K, fx);
}

TColor32 TKernelResampler::GetSampleFloat(float X, float Y) {
    const int K = KernelRadius(*FKernel);
    const int cx = CeilToInt(X), cy = CeilToInt(Y);
    std::vector<int> big;
    // Windows up to radius MaxTableK fit on the stack, h first and then v; larger ones use the
    // heap.
    int small[2 * (2 * MaxTableK + 1)];
    int* h = small;
    if (K > MaxTableK) {
        big.resize(size_t(2 * (2 * K + 1)));
        h = big.data();
    }
    int* v = h + 2 * K + 1;
    Weights(h, K, cx, X);
    Weights(v, K, cy, Y);
    return Accumulate(cx, cy, K, h, v);
}

// The same sample as GetSampleFloat(X / 65536, Y / 65536): the fraction of
// such a position is always n / 65536, so its weights come from a table.
TColor32 TKernelResampler::GetSampleFixed(TFixed X, TFixed Y) {
    if (FFractionWeights.empty()) return TCustomResampler::GetSampleFixed(X, Y);
    const int K = FFractionK, n = 2 * K + 1;
    // X / 65536 in single precision is float(X) scaled exactly.
    const int64_t rx = int64_t(float(X)), ry = int64_t(float(Y));
    // The shift floors, also below zero, so this is the ceiling. X = 212992 (3.25) gives cx = 4
    // and fx = 49152 (0.75), the row of the fraction table.
    const int64_t cx = (rx + 65535) >> 16, cy = (ry + 65535) >> 16;
    const size_t fx = size_t(cx * 65536 - rx), fy = size_t(cy * 65536 - ry);
    const TRect& clip = FClipRect;
    if (FInterior.Ready() && cx - K >= clip.Left && cx + K < clip.Right && cy - K >= clip.Top &&
        cy + K < clip.Bottom) {
        // Inside the clip rectangle every window pixel counts, premultiplied.
        int64_t t[4];
        FInterior.Sample(int(cx) - K, int(cy) - K, FFractionWeights.data() + fx * size_t(n),
                         FFractionWeights.data() + fy * size_t(n), t);
        // The interior sampler returns blue, green, red, alpha, hence the reversed order.
        return FinishSample(t[3], t[2], t[1], t[0]);
    }
    int h[2 * MaxTableK + 1], v[2 * MaxTableK + 1];
    std::copy_n(FFractionWeights.data() + fx * size_t(n), n, h);
    std::copy_n(FFractionWeights.data() + fy * size_t(n), n, v);
    return Accumulate(int(cx), int(cy), K, h, v);
}

TColor32 TKernelResampler::Accumulate(int cx, int cy, int K, const int* h, const int* v) const {
    // With no pixels, safe mode returns the outer colour and every other mode transparent black.
    if (!FBitmap || FBitmap->Empty()) return FPixelAccessMode == pamSafe ? FOuterColor : 0;
    const TBitmap32& bmp = *FBitmap;
    const TRect& clip = FClipRect;
    int loX = -K, hiX = K, loY = -K, hiY = K;
    bool edge = false;
    if (FPixelAccessMode == pamSafe || FPixelAccessMode == pamTransparentEdge) {
        // A centre on the clip's right or bottom edge still counts. The window is trimmed to the
        // clip in 64 bits, so cx ± K cannot overflow.
        if (cx < clip.Left || cx > clip.Right || cy < clip.Top || cy > clip.Bottom)
            return FPixelAccessMode == pamSafe ? FOuterColor : 0;
        if (int64_t(cx) - K < clip.Left) loX = clip.Left - cx, edge = true;
        if (int64_t(cx) + K >= clip.Right) hiX = clip.Right - cx - 1, edge = true;
        if (int64_t(cy) - K < clip.Top) loY = clip.Top - cy, edge = true;
        if (int64_t(cy) + K >= clip.Bottom) hiY = clip.Bottom - cy - 1, edge = true;
    } else if (clip.IsEmpty()) {
        return 0;
    }
    const bool wrap = FPixelAccessMode == pamWrap, unsafe = FPixelAccessMode == pamUnsafe;
    const TWrapMode wrapMode = bmp.WrapMode();
    int64_t ta = 0, tr = 0, tg = 0, tb = 0;
    for (int j = loY; j <= hiY; ++j) {
        const int64_t wv = v[j + K];
        if (wv == 0) continue;
        int y = cy + j;
        // Wrap folds coordinates into the clip by the bitmap's wrap mode; unsafe clamps to the
        // bitmap and so repeats its edge pixels.
        if (wrap) y = WrapValue(y, clip.Top, clip.Bottom - 1, wrapMode);
        if (unsafe) y = std::clamp(y, 0, bmp.Height() - 1);
        const TColor32* row = bmp.ScanLine(y);
        int64_t ra = 0, rr = 0, rg = 0, rb = 0;
        for (int i = loX; i <= hiX; ++i) {
            int x = cx + i;
            if (wrap) x = WrapValue(x, clip.Left, clip.Right - 1, wrapMode);
            if (unsafe) x = std::clamp(x, 0, bmp.Width() - 1);
            const TColor32 c = row[x];
            // Colours are premultiplied before weighting, so transparent pixels lend no colour;
            // alpha 255 skips the division.
            const int64_t a = c >> 24, wh = h[i + K];
            if (a == 0) continue;
            if (a == 255) {
                ra += 255 * wh;
                rr += int64_t((c >> 16) & 0xFF) * wh;
                rg += int64_t((c >> 8) & 0xFF) * wh;
                rb += int64_t(c & 0xFF) * wh;
            } else {
                ra += a * wh;
                rr += (a * int64_t((c >> 16) & 0xFF) / 255) * wh;
                rg += (a * int64_t((c >> 8) & 0xFF) / 255) * wh;
                rb += (a * int64_t(c & 0xFF) / 255) * wh;
            }
        }
        ta += ra * wv;
        tr += rr * wv;
        tg += rg * wv;
        tb += rb * wv;
    }

    const int64_t oa = FOuterColor >> 24;
    // In safe mode the trimmed window positions count as the premultiplied outer colour, so
    // samples near the clip fade toward it instead of being renormalised.
    if (FPixelAccessMode == pamSafe && edge && oa != 0) {
        const int64_t pr = oa * ((FOuterColor >> 16) & 0xFF) / 255,
                      pg = oa * ((FOuterColor >> 8) & 0xFF) / 255, pb = oa * (FOuterColor & 0xFF) / 255;
        for (int j = -K; j <= K; ++j)
            for (int i = -K; i <= K; ++i) {
                if (i >= loX && i <= hiX && j >= loY && j <= hiY) continue;
                const int64_t w = int64_t(h[i + K]) * v[j + K];
                ta += oa * w;
                tr += pr * w;
                tg += pg * w;
                tb += pb * w;
            }
    }

    return FinishSample(ta, tr, tg, tb);
}

TColor32 TKernelResampler::FinishSample(int64_t ta, int64_t tr, int64_t tg, int64_t tb) const {
    // Totals are 16.16; their rounded integer part is read as a signed 16-bit
    // value. It is clamped for every kernel, as in the two-pass stretch.
    auto level = [](int64_t total) { return int32_t(int16_t(uint16_t((uint32_t(total) + 0x7FFFu) >> 16))); };
    auto fit = [](int32_t n) { return std::clamp(n, 0, 255); };
    const int32_t alpha = fit(level(ta));
    // Alpha 128 with premultiplied red 64 unpremultiplies to 64 * 255 / 128 = 127.
    if (alpha == 0) return 0;
    int32_t r = level(tr), g = level(tg), b = level(tb);
    if (alpha != 255) {
        r = r * 255 / alpha;
        g = g * 255 / alpha;
        b = b * 255 / alpha;
    }
    return (uint32_t(alpha) << 24) | (uint32_t(fit(r)) << 16) | (uint32_t(fit(g)) << 8) | uint32_t(fit(b));
}

void InitializeResampling() {
    static std::once_flag once;
    // call_once registers the classes a single time, however many calls or threads arrive.
    std::call_once(once, [] {
        RegisterResamplerClass(QStringLiteral("TLinearResampler"),
                               [] { return std::make_unique<TLinearResampler>(); });
        RegisterResamplerClass(QStringLiteral("TDraftResampler"),
                               [] { return std::make_unique<TDraftResampler>(); });
        RegisterResamplerClass(QStringLiteral("TKernelResampler"),
                               [] { return std::make_unique<TKernelResampler>(); });
        KernelClassList();
    });
}
