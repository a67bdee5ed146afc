// Made by tests/imaging/tables/resampler-precision.py; do not edit by hand.
// Each row: kernel, source width, destination width, source levels, the
// clusters as {position, weight} with -1 ending a cluster, destination levels.
#pragma once
// clang-format off
#include <vector>
struct TPrecisionCase {
    const char* What;
    const char* Kernel;
    int SrcWidth, DstWidth;
    std::vector<int> Source;
    std::vector<int> Clusters;
    std::vector<int> Result;
};
inline const std::vector<TPrecisionCase>& PrecisionCases() {
    static const std::vector<TPrecisionCase> cases = {
        // round: other readings that differ: round
        {"round", "Linear", 16, 1, {64, 128, 255, 191, 3, 17, 9, 250, 240, 0, 64, 128, 255, 191, 3, 17},
         {0, 2, 0, 2, 0, 4, 0, 4, 0, 6, 0, 6, 0, 8, 0, 8, 1, 10, 2, 10, 3, 12, 4, 12, 5, 14, 6, 14, 7, 16, 8, 16, 9, 14, 10, 14, 11, 12, 12, 12, 13, 10, 14, 10, 15, 8, 15, 8, 15, 6, 15, 6, 15, 4, 15, 4, 15, 2, 15, 2, -1},
         {97}},
        // double: other readings that differ: double
        {"double", "Box", 4, 14, {191, 3, 17, 9},
         {0, 256, -1, 0, 256, -1, 0, 256, -1, 0, 0, 1, 256, -1, 1, 256, -1, 1, 256, -1, 1, 256, -1, 2, 256, -1, 2, 256, -1, 2, 256, -1, 3, 256, -1, 3, 256, -1, 3, 256, -1, 3, 256, -1},
         {191, 191, 191, 3, 3, 3, 3, 17, 17, 17, 9, 9, 9, 9}},
        // clamp: other readings that differ: clamp
        {"clamp", "Box", 30, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 9, 1, 9, 2, 9, 3, 9, 4, 9, 5, 9, 6, 9, 7, 9, 8, 9, 9, 9, 10, 9, 11, 9, 12, 9, 13, 9, 14, -5, 15, 9, 16, 9, 17, 9, 18, 9, 19, 9, 20, 9, 21, 9, 22, 9, 23, 9, 24, 9, 25, 9, 26, 9, 27, 9, 28, 9, 29, 9, -1},
         {0}},
        // plain: other readings that differ: none
        {"plain", "Linear", 3, 7, {0, 64, 128},
         {0, 73, 0, 183, -1, 0, 219, 1, 37, -1, 0, 110, 1, 146, -1, 1, 256, -1, 1, 146, 2, 110, -1, 1, 37, 2, 219, -1, 2, 183, 2, 73, -1},
         {0, 9, 36, 64, 91, 118, 128}},
        // plain: other readings that differ: none
        {"plain", "Box", 8, 4, {17, 9, 250, 240, 0, 64, 128, 255},
         {0, 128, 1, 128, -1, 2, 128, 3, 128, -1, 4, 128, 5, 128, -1, 6, 128, 7, 128, -1},
         {13, 245, 32, 191}},
    };
    return cases;
}
// clang-format on
