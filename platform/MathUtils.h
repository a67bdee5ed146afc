#pragma once

#include <cmath>

// number * numerator / denominator through a 64-bit product, rounded half
// away from zero; -1 for a zero denominator or a result beyond 32 bits.
int MulDiv(int number, int numerator, int denominator);

// Toward zero, as a cast does.
inline int Trunc(double value) {
    return int(value);
}

// To nearest, ties to even.
inline int Round(double value) {
    return int(std::nearbyint(value));
}
