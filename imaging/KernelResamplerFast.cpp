#include "imaging/KernelResamplerFast.h"

#include "platform/PixelWork.h"

#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace {

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool FitsInt16(const std::vector<int>& weights) {
    return std::all_of(weights.begin(), weights.end(), [](int w) { return w >= -32768 && w <= 32767; });
}

// The vertical pass of the columns from..n-1, one at a time.
void VerticalColumns(const TColor32* const* rows, const int16_t* w, int m, int from, int n, int32_t* sums) {
    for (int x = from; x < n; ++x) {
        int32_t s[4] = {0, 0, 0, 0};
        for (int e = 0; e < m; ++e) {
            const TColor32 c = rows[e][x];
            for (int k = 0; k < 4; ++k)
                s[k] += int32_t((c >> (8 * k)) & 0xFF) * w[e];
        }
        std::copy_n(s, 4, sums + 4 * x);
    }
}

// Vertical pass of one destination row: for every source column lo..hi the
// channel sums (blue, green, red, alpha) of the cluster's rows times weights.
// Rows go in pairs: the same byte of two rows side by side, times the pair's
// weights. Eight columns at a time; the unpacking leaves columns 0 and 4 in
// the first accumulator, 1 and 5 in the second, and so on.
__attribute__((target("avx2"))) void VerticalAvx2(const TColor32* const* rows, const int16_t* w, int m, int n,
                                                  int32_t* sums) {
    const __m256i z = _mm256_setzero_si256();
    __m256i pairs[64];
    const int pairCount = (m + 1) / 2;
    for (int e = 0; e < m; e += 2) {
        const int16_t second = e + 1 < m ? w[e + 1] : int16_t(0);
        pairs[e / 2] =
            _mm256_set1_epi32(int32_t(uint32_t(uint16_t(w[e])) | (uint32_t(uint16_t(second)) << 16)));
    }
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i acc0 = z, acc1 = z, acc2 = z, acc3 = z;
        for (int p = 0; p < pairCount; ++p) {
            const int e = 2 * p;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[e] + x));
            const __m256i b =
                e + 1 < m ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[e + 1] + x)) : z;
            const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, z), pairs[p]));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, z), pairs[p]));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, z), pairs[p]));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, z), pairs[p]));
        }
        __m256i* out = reinterpret_cast<__m256i*>(sums + 4 * x);
        _mm256_storeu_si256(out, _mm256_permute2x128_si256(acc0, acc1, 0x20));
        _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(acc2, acc3, 0x20));
        _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(acc0, acc1, 0x31));
        _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(acc2, acc3, 0x31));
    }
    // The compiler hands on to the plain code without clearing the upper
    // halves of the vector registers: every plain vector instruction of the
    // thread would pay for them until something cleared them.
    _mm256_zeroupper();
    VerticalColumns(rows, w, m, x, n, sums);
}

bool HasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f");
    return has;
}

bool HasAvx512Vnni() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vnni");
    return has;
}

// The vertical pass when every weight of the row fits a signed byte (shrinks
// to less than about half): the same byte of four rows side by side, times
// the four weights, summed into 32 bits in one step. Sixteen columns at a
// time; the unpacking leaves columns 0, 4, 8 and 12 in the first
// accumulator, 1, 5, 9 and 13 in the second, and so on.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void
VerticalBytesAvx512(const TColor32* const* rows, const int16_t* w, int m, int n, int32_t* sums,
                    const TColor32* const* ahead, int aheadCount) {
    const __m512i z = _mm512_setzero_si512();
    __m512i quads[32];
    const int quadCount = (m + 3) / 4;
    for (int q = 0; q < quadCount; ++q) {
        uint32_t packed = 0;
        for (int k = 0; k < 4 && 4 * q + k < m; ++k)
            packed |= uint32_t(uint8_t(int8_t(w[4 * q + k]))) << (8 * k);
        quads[q] = _mm512_set1_epi32(int32_t(packed));
    }
    // Rows past the last one weigh 0; any row stands in for them.
    const TColor32* r[128];
    for (int e = 0; e < 4 * quadCount; ++e)
        r[e] = rows[e < m ? e : 0];
    // Blocks of four sums (two 64-bit halves each) picked from two vectors.
    const __m512i firstHalves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
    const __m512i secondHalves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
    const __m512i evenBlocks = _mm512_setr_epi64(0, 1, 4, 5, 8, 9, 12, 13);
    const __m512i oddBlocks = _mm512_setr_epi64(2, 3, 6, 7, 10, 11, 14, 15);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m512i acc0 = z, acc1 = z, acc2 = z, acc3 = z;
        for (int k = 0; k < aheadCount; ++k)
            _mm_prefetch(reinterpret_cast<const char*>(ahead[k] + x), _MM_HINT_T1);
        for (int q = 0; q < quadCount; ++q) {
            const int e = 4 * q;
            const __m512i a = _mm512_loadu_si512(r[e] + x), b = _mm512_loadu_si512(r[e + 1] + x);
            const __m512i c = _mm512_loadu_si512(r[e + 2] + x), d = _mm512_loadu_si512(r[e + 3] + x);
            const __m512i abLo = _mm512_unpacklo_epi8(a, b), cdLo = _mm512_unpacklo_epi8(c, d);
            const __m512i abHi = _mm512_unpackhi_epi8(a, b), cdHi = _mm512_unpackhi_epi8(c, d);
            acc0 = _mm512_dpbusd_epi32(acc0, _mm512_unpacklo_epi16(abLo, cdLo), quads[q]);
            acc1 = _mm512_dpbusd_epi32(acc1, _mm512_unpackhi_epi16(abLo, cdLo), quads[q]);
            acc2 = _mm512_dpbusd_epi32(acc2, _mm512_unpacklo_epi16(abHi, cdHi), quads[q]);
            acc3 = _mm512_dpbusd_epi32(acc3, _mm512_unpackhi_epi16(abHi, cdHi), quads[q]);
        }
        // Columns back in order: a transpose of the 4 x 4 blocks of four sums.
        const __m512i t0 = _mm512_permutex2var_epi64(acc0, firstHalves, acc1);
        const __m512i t1 = _mm512_permutex2var_epi64(acc0, secondHalves, acc1);
        const __m512i t2 = _mm512_permutex2var_epi64(acc2, firstHalves, acc3);
        const __m512i t3 = _mm512_permutex2var_epi64(acc2, secondHalves, acc3);
        int32_t* out = sums + 4 * x;
        _mm512_storeu_si512(out, _mm512_permutex2var_epi64(t0, evenBlocks, t2));
        _mm512_storeu_si512(out + 16, _mm512_permutex2var_epi64(t0, oddBlocks, t2));
        _mm512_storeu_si512(out + 32, _mm512_permutex2var_epi64(t1, evenBlocks, t3));
        _mm512_storeu_si512(out + 48, _mm512_permutex2var_epi64(t1, oddBlocks, t3));
    }
    _mm256_zeroupper(); // as in VerticalAvx2
    VerticalColumns(rows, w, m, x, n, sums);
}

// The column clusters as dense runs: cluster c reads the column sums from
// First[c] on, with the weights Weight[Start[c]] .. Weight[Start[c + 1] - 1],
// one for each column of the run (0 where the cluster has no entry; entries
// that share a column add up, which leaves every total as it was). Every run
// has a length divisible by 4, so that the sums are read four columns at a
// time.
struct TDenseClusters {
    std::vector<int> First, Start;
    std::vector<int32_t> Weight;

    // False when the runs would be far longer than the clusters.
    bool Build(const TClusterTable& map, int lo, int columns) {
        First.assign(size_t(columns), 0);
        Start.assign(size_t(columns) + 1, 0);
        Weight.clear();
        for (int c = 0; c < columns; ++c) {
            const int from = map.Start[size_t(c)], to = map.Start[size_t(c) + 1];
            if (from == to) {
                Start[size_t(c) + 1] = int(Weight.size());
                continue;
            }
            int a = map.Pos[size_t(from)], b = a;
            for (int e = from; e < to; ++e) {
                a = std::min(a, map.Pos[size_t(e)]);
                b = std::max(b, map.Pos[size_t(e)]);
            }
            const int64_t length = (int64_t(b) - a + 4) & ~int64_t(3);
            if (length > 2 * int64_t(to - from) + 16) return false;
            First[size_t(c)] = a - lo;
            const size_t base = Weight.size();
            Weight.resize(base + size_t(length), 0);
            for (int e = from; e < to; ++e) {
                int32_t& w = Weight[base + size_t(map.Pos[size_t(e)] - a)];
                w = int32_t(uint32_t(w) + uint32_t(map.Weight[size_t(e)]));
            }
            Start[size_t(c) + 1] = int(Weight.size());
        }
        return true;
    }
};

// Horizontal pass: every destination column's weighted sum of the column
// sums, turned into a pixel. Two columns' four sums fill a vector; their two
// weights are spread over it.
__attribute__((target("avx2"))) void HorizontalAvx2(const int32_t* sums, const TDenseClusters& dense,
                                                    int columns, TColor32* out) {
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(0xFF0000), low = _mm_set1_epi32(0xFF);
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const int32_t* weights = dense.Weight.data();
    for (int c = 0; c < columns; ++c) {
        const int32_t* s = sums + 4 * dense.First[size_t(c)];
        const int from = dense.Start[size_t(c)], length = dense.Start[size_t(c) + 1] - from;
        const int32_t* w = weights + from;
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        for (int k = 0; k < length; k += 4) {
            const __m256i w0 = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k))), spread);
            const __m256i w1 = _mm256_permutevar8x32_epi32(
                _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + k + 2))), spread);
            acc0 = _mm256_add_epi32(
                acc0,
                _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k)), w0));
            acc1 = _mm256_add_epi32(
                acc1,
                _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * k + 8)), w1));
        }
        acc0 = _mm256_add_epi32(acc0, acc1);
        __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
        acc = _mm_min_epi32(_mm_max_epi32(acc, zero), top);
        acc = _mm_and_si128(_mm_srli_epi32(acc, 16), low);
        out[c] = TColor32(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(acc, acc), zero)));
    }
}

// The horizontal pass four columns of sums at a time.
__attribute__((target("avx512f"))) void HorizontalAvx512(const int32_t* sums, const TDenseClusters& dense,
                                                         int columns, TColor32* out) {
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(0xFF0000), low = _mm_set1_epi32(0xFF);
    const __m512i spread = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    const int32_t* weights = dense.Weight.data();
    for (int c = 0; c < columns; ++c) {
        const int32_t* s = sums + 4 * dense.First[size_t(c)];
        const int from = dense.Start[size_t(c)], length = dense.Start[size_t(c) + 1] - from;
        const int32_t* w = weights + from;
        __m512i acc = _mm512_setzero_si512();
        for (int k = 0; k < length; k += 4) {
            const __m512i wv = _mm512_maskz_permutexvar_epi32(
                0xFFFF, spread,
                _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k))));
            acc = _mm512_add_epi32(acc, _mm512_mullo_epi32(_mm512_loadu_si512(s + 4 * k), wv));
        }
        const __m256i half = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, acc, 0),
                                              _mm512_maskz_extracti64x4_epi64(0xFF, acc, 1));
        __m128i total = _mm_add_epi32(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
        total = _mm_min_epi32(_mm_max_epi32(total, zero), top);
        total = _mm_and_si128(_mm_srli_epi32(total, 16), low);
        out[c] = TColor32(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(total, total), zero)));
    }
}

} // namespace

bool TwoPassRowsFast(const TTwoPassJob& job, int first, int last) {
    if (!HasAvx2() || !FitsInt16(job.MapY.Weight)) return false;
    // The vertical pass keeps the weight pairs of a row in registers.
    for (int y = first; y < last; ++y)
        if (job.MapY.Start[size_t(y) + 1] - job.MapY.Start[size_t(y)] > 128) return false;
    const bool bytes = HasAvx512Vnni() && std::all_of(job.MapY.Weight.begin(), job.MapY.Weight.end(),
                                                      [](int v) { return v >= -128 && v <= 127; });
    const bool wide = HasAvx512();
    TDenseClusters dense;
    if (!dense.Build(job.MapX, job.Lo, job.Columns)) return false;
    const int n = job.Hi - job.Lo + 1;
    // Room for the three columns a run reads past the last one.
    std::vector<int32_t> sums(size_t(n) * 4 + 12, 0);
    std::vector<const TColor32*> rows, ahead;
    std::vector<int16_t> w;
    std::vector<TColor32> line(size_t(job.Columns));
    for (int y = first; y < last; ++y) {
        rows.clear();
        w.clear();
        for (int e = job.MapY.Start[size_t(y)]; e < job.MapY.Start[size_t(y) + 1]; ++e) {
            rows.push_back(job.Src.ScanLine(job.MapY.Pos[size_t(e)]) + job.Lo);
            w.push_back(int16_t(job.MapY.Weight[size_t(e)]));
        }
        // The rows the next destination row needs and this one does not
        // come from memory while this row's are summed.
        ahead.clear();
        if (y + 1 < last) {
            int newest = INT_MIN;
            for (int e = job.MapY.Start[size_t(y)]; e < job.MapY.Start[size_t(y) + 1]; ++e)
                newest = std::max(newest, job.MapY.Pos[size_t(e)]);
            for (int e = job.MapY.Start[size_t(y) + 1]; e < job.MapY.Start[size_t(y) + 2] && ahead.size() < 8;
                 ++e)
                if (job.MapY.Pos[size_t(e)] > newest)
                    ahead.push_back(job.Src.ScanLine(job.MapY.Pos[size_t(e)]) + job.Lo);
        }
        if (bytes)
            VerticalBytesAvx512(rows.data(), w.data(), int(rows.size()), n, sums.data(), ahead.data(),
                                int(ahead.size()));
        else
            VerticalAvx2(rows.data(), w.data(), int(rows.size()), n, sums.data());
        if (wide)
            HorizontalAvx512(sums.data(), dense, job.Columns, line.data());
        else
            HorizontalAvx2(sums.data(), dense, job.Columns, line.data());
        CombineLine(job.Info, line.data(), job.Dst.ScanLine(job.DstClip.Top + y) + job.DstClip.Left,
                    job.Columns);
    }
    return true;
}

std::vector<int16_t> BuildFractionWeights(const TCustomKernel& kernel, int K, TDynamicWeights weights) {
    const int n = 2 * K + 1;
    // Eight spare entries at the end: rows are read eight weights at a time.
    std::vector<int16_t> table(size_t(65536) * size_t(n) + 8);
    std::atomic<bool> fits{true};
    ParallelRows(65536, 4096, [&](int first, int last) {
        std::vector<int> w(static_cast<size_t>(n));
        for (int f = first; f < last; ++f) {
            weights(kernel, w.data(), K, float(f) / 65536.0f);
            for (int k = 0; k < n; ++k) {
                if (w[size_t(k)] < -32768 || w[size_t(k)] > 32767) fits = false;
                table[size_t(f) * size_t(n) + size_t(k)] = int16_t(w[size_t(k)]);
            }
        }
    });
    if (!fits) table.clear();
    return table;
}

// ---------------------------------------------------------------- interior point samples

namespace {

// The premultiplied form the point samples accumulate: alpha, and each
// colour times alpha div 255 (opaque pixels keep their colours).
inline TColor32 Premultiply(TColor32 c) {
    const uint32_t a = c >> 24;
    if (a == 255 || a == 0) return a ? c : 0;
    return (a << 24) | ((a * ((c >> 16) & 0xFF) / 255) << 16) | ((a * ((c >> 8) & 0xFF) / 255) << 8) |
           (a * (c & 0xFF) / 255);
}

// The window's sums: per row, pixels taken in pairs (same channel of two
// neighbours side by side) against pair weights; then rows times v. The
// horizontal weights h are read eight at a time, those beyond the window
// masked off.
__attribute__((target("avx2"))) void InteriorSumsAvx2(const TColor32* first, size_t stride, int taps,
                                                      const int16_t* h, const int16_t* v, int64_t* totals) {
    // Gathers the same channel of pixels 0 and 1, then of 2 and 3, of four pixels.
    const __m128i pairUp = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i keep =
        _mm_cmpgt_epi16(_mm_set1_epi16(int16_t(taps)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
    const __m128i q = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), keep);
    const __m256i w0 = _mm256_set_m128i(_mm_shuffle_epi32(q, 0x55), _mm_shuffle_epi32(q, 0x00));
    const __m256i w1 = _mm256_set_m128i(_mm_shuffle_epi32(q, 0xFF), _mm_shuffle_epi32(q, 0xAA));
    __m128i total = _mm_setzero_si128();
    for (int j = 0; j < taps; ++j) {
        const TColor32* p = first + size_t(j) * stride;
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pairUp);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), pairUp);
        const __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_cvtepu8_epi16(a), w0),
                                           _mm256_madd_epi16(_mm256_cvtepu8_epi16(b), w1));
        const __m128i row = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
        total = _mm_add_epi32(total, _mm_mullo_epi32(row, _mm_set1_epi32(v[j])));
    }
    alignas(16) int32_t t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), total);
    for (int k = 0; k < 4; ++k)
        totals[k] = t[k];
}

} // namespace

void TInteriorSampler::Clear() {
    FPixels.clear();
    FPixels.shrink_to_fit();
}

void TInteriorSampler::Prepare(const TBitmap32& bitmap, const TRect& clip, int K,
                               const std::vector<int16_t>& fractionWeights) {
    Clear();
    const int n = 2 * K + 1;
    if (K > 3 || fractionWeights.empty() || clip.IsEmpty() || !HasAvx2()) return;
    // The sums stay in 32 bits when 255 times the largest weight sum, squared, fits.
    int64_t widest = 0;
    for (size_t f = 0; f < 65536; ++f) {
        int64_t sum = 0;
        for (int k = 0; k < n; ++k)
            sum += std::abs(int(fractionWeights[f * size_t(n) + size_t(k)]));
        widest = std::max(widest, sum);
    }
    if (255 * widest * widest >= int64_t(std::numeric_limits<int32_t>::max()) / 2) return;

    // A premultiplied copy of the clip rectangle, with room for the eighth pixel of a row read.
    FLeft = clip.Left;
    FTop = clip.Top;
    FK = K;
    FStride = size_t(clip.Width()) + 8;
    FPixels.assign(FStride * size_t(clip.Height()), 0);
    ParallelRows(clip.Height(), 16, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const TColor32* src = bitmap.ScanLine(clip.Top + y) + clip.Left;
            TColor32* dst = FPixels.data() + size_t(y) * FStride;
            for (int x = 0; x < clip.Width(); ++x)
                dst[x] = Premultiply(src[x]);
        }
    });
}

void TInteriorSampler::Sample(int x, int y, const int16_t* h, const int16_t* v, int64_t* totals) const {
    const TColor32* first = FPixels.data() + size_t(y - FTop) * FStride + size_t(x - FLeft);
    InteriorSumsAvx2(first, FStride, 2 * FK + 1, h, v, totals);
}
