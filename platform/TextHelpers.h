#pragma once
// Small text helpers shared by the list family and the updater.

#include <QString>
#include <cstdint>

// A byte count for people: "1 byte", "1023 bytes", "1.50 KB", "4.66 GB". The quotient
// is rounded to four significant digits, then to two decimals, and written
// with the locale's decimal separator.
QString FormatByteSize(int64_t bytes);
