#pragma once
// Small helpers shared by the benchmark programs: the photo-like test
// picture, timing and printing.

#include "platform/Bitmap32.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>

namespace bench {

inline double MonotonicMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// A photo-like picture: soft light, texture and sensor noise.
inline void MakePhoto(TBitmap32& b, int w, int h, unsigned seed = 1234) {
    b.SetSize(w, h);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < h; ++y) {
        TColor32* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / float(w), v = float(y) / float(h);
            const float light = 150.0f * (1.0f - 0.6f * ((u - 0.4f) * (u - 0.4f) + (v - 0.3f) * (v - 0.3f)));
            const float texture = 40.0f * std::sin(float(x) * 0.05f + 3.0f * std::sin(float(y) * 0.013f));
            auto channel = [&](float base) { return uint32_t(std::clamp(base + noise(rng), 0.0f, 255.0f)); };
            row[x] = Color32(channel(light + texture), channel(light * 0.9f + texture * 0.5f),
                             channel(light * 0.7f - texture * 0.3f));
        }
    }
}

// The box-fitting size of w x h in bw x bh, as the Resize step keeps the aspect.
inline std::pair<int, int> FitInto(int w, int h, int bw, int bh) {
    const double f = std::min(double(bw) / w, double(bh) / h);
    return {int(f * w), int(f * h)};
}

inline void Line(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

inline void Report(const QString& text) {
    Line(text.toUtf8().constData());
}

inline QString Ms(double ms) {
    return QString::number(ms, 'f', 1) + QStringLiteral(" ms");
}

inline QString Ratio(double r) {
    return QString::number(r, 'f', 2);
}

} // namespace bench
