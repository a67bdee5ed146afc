#pragma once

// number * numerator / denominator through a 64-bit product, rounded half
// away from zero; -1 for a zero denominator or a result beyond 32 bits.
int MulDiv(int number, int numerator, int denominator);
