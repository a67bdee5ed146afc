#include "platform/TextHelpers.h"

#include <QLocale>

namespace {

// n / d rounded half away from zero, for n >= 0 and d > 0.
__int128 RoundedQuotient(__int128 n, __int128 d) {
    return (2 * n + d) / (2 * d);
}

} // namespace

QString FormatByteSize(int64_t bytes) {
    // Plain counts read as English: "1 byte", "400 bytes".
    if (bytes < 1024)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    int unit = 0;
    while (unit < 5 && bytes >= (int64_t(1) << (10 * (unit + 2))))
        ++unit;
    const __int128 divisor = __int128(1) << (10 * (unit + 1));

    // Decimals that four significant digits leave: the quotient lies in
    // [1, 1024), so it has one to four integer digits.
    const __int128 n = bytes;
    int decimals = 3;
    if (n >= 1000 * divisor)
        decimals = 0;
    else if (n >= 100 * divisor)
        decimals = 1;
    else if (n >= 10 * divisor)
        decimals = 2;
    static const int powers[] = {1, 10, 100, 1000};
    __int128 hundredths = RoundedQuotient(n * powers[decimals], divisor);
    if (decimals == 3)
        hundredths = RoundedQuotient(hundredths, 10);
    else
        hundredths *= powers[2 - decimals];

    const QString whole = QString::number(int64_t(hundredths / 100));
    const QString fraction = QStringLiteral("%1").arg(int(hundredths % 100), 2, 10, QLatin1Char('0'));
    return whole + QLocale().decimalPoint() + fraction + QLatin1Char(' ') + QLatin1String(units[unit]);
}
