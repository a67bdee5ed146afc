/*
 * Tests FormatByteSize. Sizes below 1024, negatives included, print as whole bytes, with "byte"
 * only for 1. From 1024 upward the value is divided by 1024 for each unit up to EB and printed
 * with two decimals and the locale's decimal separator. The cases show that rounding first keeps
 * four significant digits, then two decimals.
 */
#include "platform/TextHelpers.h"

#include <QLocale>
#include <gtest/gtest.h>
#include <limits>

// 1048575 bytes is 1023.999 KB, which rounds to 1024 at four digits. It stays in KB because only
// 1048576 bytes and above switch to MB.
TEST(FormatByteSize, UnitsAndRounding) {
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {18, "18 bytes"},
        {400, "400 bytes"},
        {-1, "-1 bytes"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {10368, "10.13 KB"},   // 10.125: a tie at the fourth digit rounds away from zero
        {123456, "120.60 KB"}, // 120.5625 keeps four digits: 120.6
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {5000000000, "4.66 GB"}, // 4.6566 -> 4.657 -> 4.66
        {int64_t(1) << 40, "1.00 TB"},
        {(int64_t(1) << 50) * 3 / 2, "1.50 PB"},
        {int64_t(1) << 60, "1.00 EB"},
        {std::numeric_limits<int64_t>::max(), "8.00 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatByteSize(c.bytes), QLatin1String(c.text)) << c.bytes;
}

TEST(FormatByteSize, UsesTheLocaleDecimalSeparator) {
    // The default locale is restored afterwards, so later tests format with the usual separator.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatByteSize(1536), QStringLiteral("1,50 KB"));
    QLocale::setDefault(saved);
}
