#include "imaging/KernelResamplerFast.h"

#include "platform/PixelWork.h"

#include <immintrin.h>

#include <algorithm>
#include <limits>

namespace {

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool FitsInt16(const std::vector<int>& weights) {
    return std::all_of(weights.begin(), weights.end(), [](int w) { return w >= -32768 && w <= 32767; });
}

// Vertical pass of one destination row: for every source column lo..hi the
// channel sums (blue, green, red, alpha) of the cluster's rows times weights.
__attribute__((target("avx2"))) void VerticalAvx2(const TColor32* const* rows, const int16_t* w, int m, int n,
                                                  int32_t* sums) {
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
        int e = 0;
        for (; e + 1 < m; e += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[e] + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[e + 1] + x));
            const __m256i wv =
                _mm256_set1_epi32(int32_t(uint32_t(uint16_t(w[e])) | (uint32_t(uint16_t(w[e + 1])) << 16)));
            acc0 =
                _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, b)), wv));
            acc1 =
                _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, b)), wv));
        }
        if (e < m) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[e] + x));
            const __m128i z = _mm_setzero_si128();
            const __m256i wv = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(w[e]))));
            acc0 =
                _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(a, z)), wv));
            acc1 =
                _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(a, z)), wv));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4 * x), acc0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4 * x + 8), acc1);
    }
    for (; x < n; ++x) {
        int32_t s[4] = {0, 0, 0, 0};
        for (int e = 0; e < m; ++e) {
            const TColor32 c = rows[e][x];
            for (int k = 0; k < 4; ++k)
                s[k] += int32_t((c >> (8 * k)) & 0xFF) * w[e];
        }
        std::copy_n(s, 4, sums + 4 * x);
    }
}

// Horizontal pass: every destination column's weighted sum of the column sums,
// turned into a pixel.
__attribute__((target("avx2"))) void HorizontalAvx2(const int32_t* sums, const int* start, const int* pos,
                                                    const int* weight, int columns, TColor32* out) {
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi32(0xFF0000), low = _mm_set1_epi32(0xFF);
    for (int c = 0; c < columns; ++c) {
        __m256i acc2 = _mm256_setzero_si256();
        int e = start[c];
        const int end = start[c + 1];
        for (; e + 1 < end; e += 2) {
            const __m256i s =
                _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * pos[e + 1])),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * pos[e])));
            const __m256i wv = _mm256_set_m128i(_mm_set1_epi32(weight[e + 1]), _mm_set1_epi32(weight[e]));
            acc2 = _mm256_add_epi32(acc2, _mm256_mullo_epi32(s, wv));
        }
        __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(acc2), _mm256_extracti128_si256(acc2, 1));
        if (e < end)
            acc = _mm_add_epi32(
                acc, _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + 4 * pos[e])),
                                     _mm_set1_epi32(weight[e])));
        acc = _mm_min_epi32(_mm_max_epi32(acc, zero), top);
        acc = _mm_and_si128(_mm_srli_epi32(acc, 16), low);
        out[c] = TColor32(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(acc, acc), zero)));
    }
}

} // namespace

bool TwoPassRowsFast(const TTwoPassJob& job, int first, int last) {
    if (!HasAvx2() || !FitsInt16(job.MapY.Weight)) return false;
    const int n = job.Hi - job.Lo + 1;
    std::vector<int32_t> sums(size_t(n) * 4 + 8);
    std::vector<const TColor32*> rows;
    std::vector<int16_t> w;
    std::vector<int> pos(job.MapX.Pos.size());
    for (size_t i = 0; i < pos.size(); ++i)
        pos[i] = job.MapX.Pos[i] - job.Lo;
    std::vector<TColor32> line(size_t(job.Columns));
    for (int y = first; y < last; ++y) {
        rows.clear();
        w.clear();
        for (int e = job.MapY.Start[size_t(y)]; e < job.MapY.Start[size_t(y) + 1]; ++e) {
            rows.push_back(job.Src.ScanLine(job.MapY.Pos[size_t(e)]) + job.Lo);
            w.push_back(int16_t(job.MapY.Weight[size_t(e)]));
        }
        VerticalAvx2(rows.data(), w.data(), int(rows.size()), n, sums.data());
        HorizontalAvx2(sums.data(), job.MapX.Start.data(), pos.data(), job.MapX.Weight.data(), job.Columns,
                       line.data());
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
