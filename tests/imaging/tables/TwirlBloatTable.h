// Made by tests/imaging/tables/twirl-bloat-pixels.py; do not edit by hand.
// The source pixel (y * 5 + x) each destination pixel of a 5 x 5 picture
// takes through the box kernel, row by row; -1: transparent.
#pragma once
// clang-format off
#include <vector>
struct TTwirlBloatCase {
    const char* Kind;
    float Strength;
    std::vector<int> Pixels;
};
inline const std::vector<TTwirlBloatCase>& TwirlBloatCases() {
    static const std::vector<TTwirlBloatCase> cases = {
        {"Twirl", 0.394277006f, {-1, 3, 8, 9, -1, 2, 7, 7, 13, 19, 6, 11, 12, 13, 18, 5, 11, 17, 17, 23, -1, 15, 16, 21, -1}},
        {"Bloat", 0.680514514f, {0, 6, 7, 8, 4, 6, 12, 17, 12, 13, 11, 13, 12, 11, 13, 16, 12, 7, 12, 13, 20, 17, 17, 17, 24}},
    };
    return cases;
}
// clang-format on
