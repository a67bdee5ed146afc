/*
 * Text, file and time helpers for the updater. IsNewerVersion splits each version with
 * SplitByDelimiter and compares up to four TVersionNumber values in order, so numbers of any
 * length compare without overflow. The byte overloads of URLPercentEncode and URLPercentDecode do
 * the escaping, and the QString overloads only pass through UTF-8. Both file creators go through
 * CreateNewFile, which never opens a file that is already there. FormatDuration and
 * WholeSecondsBetween turn times into texts and whole seconds.
 */
#include "updater/UpdateHelpers.h"

#include "platform/Exceptions.h"

#include <QFile>
#include <array>
#include <cerrno>
#include <cmath>
#include <compare>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One number of a version, of any length: its sign and its digits without
// leading zeros ("0" is the empty text).
struct TVersionNumber {
    bool Negative = false;
    QString Digits;

    // A part that is not a decimal integer counts as 0.
    static TVersionNumber FromText(const QString& text) {
        QStringView t = QStringView(text).trimmed();
        TVersionNumber number;
        // The sign is taken off before the digits are checked; "+" or "-" alone leaves nothing and
        // gives 0.
        if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
            number.Negative = t.front() == QLatin1Char('-');
            t = t.mid(1);
        }
        if (t.isEmpty()) return {};
        for (const QChar c : t)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
        // Leading zeros go so that equal values have equal Digits: "007" and "7" both give "7",
        // and "-0" becomes plain 0 once the sign is cleared below.
        while (t.startsWith(QLatin1Char('0')))
            t = t.mid(1);
        number.Digits = t.toString();
        if (number.Digits.isEmpty()) number.Negative = false;
        return number;
    }

    // Digit texts of the same length and without leading zeros compare as numbers in plain text
    // order. "10" beats "9" on length, and "12" beats "11" on its last digit. For two negatives
    // the result is turned over, so -10 < -9.
    friend std::strong_ordering operator<=>(const TVersionNumber& a, const TVersionNumber& b) {
        if (a.Negative != b.Negative)
            return a.Negative ? std::strong_ordering::less : std::strong_ordering::greater;
        // Longer is larger, else the digits decide; for negative numbers the other way round.
        auto magnitude = a.Digits.size() != b.Digits.size() ? a.Digits.size() <=> b.Digits.size()
                                                            : a.Digits.compare(b.Digits) <=> 0;
        return a.Negative ? 0 <=> magnitude : magnitude;
    }
};

std::array<TVersionNumber, 4> VersionNumbers(const QString& version) {
    QStringList parts;
    SplitByDelimiter(QLatin1Char('.'), version, parts);
    std::array<TVersionNumber, 4> numbers{};
    for (int i = 0; i < 4 && i < parts.size(); ++i)
        numbers[size_t(i)] = TVersionNumber::FromText(parts[i]);
    return numbers;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// NUL is left out because SplitByDelimiter stops at the first NUL before it looks at blanks.
bool IsBlankOrControl(QChar c) {
    return c.unicode() >= 1 && c.unicode() <= 32;
}

// Opens a new file that must not exist yet; -1 with errno otherwise.
int CreateNewFile(const QString& fileName) {
    // O_EXCL makes open fail with EEXIST when the file exists, so neither creator truncates an
    // existing file. O_CLOEXEC keeps the descriptor out of programs started later.
    return ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

} // namespace

// The arrays compare element by element, and the first difference decides. Current "1.9" against
// latest "1.10" compares 10 with 9, so the result is true.
bool IsNewerVersion(const QString& currentVersion, const QString& latestVersion) {
    // Compared from the first number on: the first number that differs decides.
    return VersionNumbers(latestVersion) > VersionNumbers(currentVersion);
}

// indexOf is case-sensitive, so a pair holding a lowercase letter is skipped. A pair's value high
// * 36 + low is at most 35 * 36 + 35 = 1295, which always fits one UTF-16 unit. For example, "A1"
// gives 1 * 36 + 10 = 46.
QString DecodeBase36Text(const QString& text) {
    static const QString alphabet = QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    QString result;
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const qsizetype low = alphabet.indexOf(text[i]);
        const qsizetype high = alphabet.indexOf(text[i + 1]);
        if (low < 0 || high < 0) continue;
        result += QChar(char16_t(high * 36 + low));
    }
    return result;
}

QByteArray URLPercentEncode(const QByteArray& text) {
    static const char hexDigits[] = "0123456789abcdef";
    static const QByteArray kept = QByteArrayLiteral("!$'()*-./:@_");
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape goes through whole; a "%" near the end as far as the text goes.
            result += text.mid(i, 3);
            i += 2;
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   kept.contains(c)) {
            result += c;
        } else {
            // char may be signed. The unsigned copy makes a byte such as 0xE9 give "%e9" instead
            // of indexing hexDigits with a negative value.
            const uint8_t b = uint8_t(c);
            result += '%';
            result += hexDigits[b >> 4];
            result += hexDigits[b & 0x0F];
        }
    }
    return result;
}

// The address itself is never part of these: it may hold a login.
const QString URLEndsInAnIncompleteEscape =
    QStringLiteral("The address is not valid: it ends in a \"%\" that is not followed by two characters.");
const QString URLHasAnInvalidEscape = QStringLiteral(
    "The address is not valid: a \"%\" in it is followed by characters that are not hexadecimal digits.");

QByteArray URLPercentDecode(const QByteArray& text) {
    QByteArray result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            result += c;
        } else if (i + 1 < text.size() && text[i + 1] == '%') {
            // "%%" is handled before the hexadecimal case, so it never reaches HexDigitValue.
            result += '%';
            i += 1;
        } else if (i + 2 >= text.size()) {
            // This branch is taken when fewer than two characters follow the "%". In "ab%4", i = 2
            // and 2 + 2 >= 4.
            throw Exception(URLEndsInAnIncompleteEscape);
        } else {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) throw EConvertError(URLHasAnInvalidEscape);
            // For example, "%2F" gives 2 * 16 + 15 = 47.
            result += char(high * 16 + low);
            i += 2;
        }
    }
    return result;
}

QString URLPercentEncode(const QString& text) {
    return QString::fromUtf8(URLPercentEncode(text.toUtf8()));
}

QString URLPercentDecode(const QString& text) {
    return QString::fromUtf8(URLPercentDecode(text.toUtf8()));
}

void SplitByDelimiter(QChar delimiter, const QString& text, QStringList& list) {
    // The list is cleared first, so an empty or all-blank text gives an empty list.
    list.clear();
    // A NUL ends the text, as it would a C string.
    const qsizetype end = text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0));
    const QChar quote = QLatin1Char('"');
    qsizetype p = 0;
    auto skipBlanks = [&] {
        while (p < end && IsBlankOrControl(text[p]))
            ++p;
    };
    skipBlanks();
    while (p < end) {
        // For a, "b""c" , the parts are a, then b"c, then an empty one. For ",," the unquoted
        // branch stops at once at the second delimiter, which gives an empty part between.
        QString part;
        if (text[p] == quote) {
            // Up to the next single quotation mark; a doubled one stands for one.
            ++p;
            while (p < end) {
                if (text[p] == quote) {
                    if (p + 1 < end && text[p + 1] == quote) {
                        part += quote;
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                part += text[p++];
            }
        } else {
            const qsizetype start = p;
            // An unquoted part ends at any character up to U+0020 or at the delimiter, so "a b"
            // gives two parts whatever the delimiter.
            while (p < end && text[p].unicode() > 32 && text[p] != delimiter)
                ++p;
            part = text.mid(start, p - start);
        }
        list.append(part);
        skipBlanks();
        if (p < end && text[p] == delimiter) {
            // The empty last part is added only when the delimiter is the final character. A
            // delimiter followed by blanks, as in "a, ", gives no empty part.
            if (p + 1 == end) list.append(QString());
            do
                ++p;
            while (p < end && IsBlankOrControl(text[p]));
        }
    }
}

bool CreateEmptyUnicodeTextFile(const QString& fileName) {
    const int fd = CreateNewFile(fileName);
    if (fd < 0) return false;
    // A write of fewer than the two bytes gives false.
    const unsigned char bom[2] = {0xFF, 0xFE};
    const bool written = ::write(fd, bom, 2) == 2;
    ::close(fd);
    return written;
}

bool CreateEmptyFile(const QString& fileName) {
    const int fd = CreateNewFile(fileName);
    if (fd < 0) {
        // Only an existing file is a plain false. errno is read right after open, before close or
        // any other call can change it.
        if (errno == EEXIST) return false;
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2")
                                .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    }
    ::close(fd);
    return true;
}

QString FormatDuration(int64_t seconds) {
    if (seconds < 0) seconds = 0; // a duration is never negative
    // For example, 90061 seconds gives 1 day with 3661 left over, which formats as "1 day
    // 01:01:01". The hours stay below 24, so two digits always hold them.
    const int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(rest / 3600, 2, 10, QLatin1Char('0'))
                             .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(rest % 60, 2, 10, QLatin1Char('0'));
    if (days == 0) return time;
    return QString::number(days) + (days == 1 ? QStringLiteral(" day ") : QStringLiteral(" days ")) + time;
}

QString ExtractURLFileName(const QString& url) {
    qsizetype i = url.size();
    while (i > 0 && url[i - 1] != QLatin1Char('/') && url[i - 1] != QLatin1Char('\\') &&
           url[i - 1] != QLatin1Char(':'))
        --i;
    return url.mid(i);
}

QString IncludeTrailingURLDelimiter(const QString& url) {
    return url.endsWith(QLatin1Char('/')) ? url : url + QLatin1Char('/');
}

int64_t WholeSecondsBetween(TDateTime a, TDateTime b) {
    // Milliseconds first, so that a difference a hair below a whole second
    // (as day fractions give) still counts that second.
    const double ms = std::nearbyint(std::fabs(a.Value - b.Value) * 86400000.0);
    // NaN and infinity fail isfinite. The 9.2e18 bound stays under the int64_t maximum of about
    // 9.22e18, so the conversion below cannot overflow.
    if (!std::isfinite(ms) || ms >= 9.2e18) return 0;
    return int64_t(ms) / 1000;
}
