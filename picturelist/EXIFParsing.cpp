/*
 * Builds the picture list's EXIF summary from one metadata object. Each field becomes a string,
 * empty when the value is absent. GetEXIFSummaryText then joins the non-empty strings under their
 * labels. Dates use the locale's long date and time formats, and numbers go through
 * FormatGeneralFloat. Metering mode and exposure programme codes are looked up in tables, with a
 * fallback text for unknown codes. FormatGeneralFloat rounds to 15 significant digits in
 * scientific form, picks fixed or scientific notation from the exponent, and strips trailing zeros
 * using the locale's decimal point.
 */
#include "picturelist/EXIFParsing.h"

#include "platform/ExifData.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <cmath>

namespace {

// Zeros are only stripped when the text has the decimal point, so "100" keeps its zeros. A point
// left at the end is removed too: "2.500" becomes "2.5" and "3.000" becomes "3".
QString StripTrailingZeros(QString digits, QChar point) {
    if (!digits.contains(point)) return digits;
    while (digits.endsWith(QLatin1Char('0')))
        digits.chop(1);
    if (digits.endsWith(point)) digits.chop(1);
    return digits;
}

// The locale's long time format without its time-zone field: the pictures'
// times carry no zone.
QString LongTimeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // A quote character is still copied into the result, but it toggles quoting, so a 't'
        // inside quoted literal text is not taken for the zone field.
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) {
            // Spaces before the zone field are removed and a run of 't' letters is skipped as one
            // field, so "HH:mm:ss t" becomes "HH:mm:ss".
            while (result.endsWith(QLatin1Char(' ')))
                result.chop(1);
            while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t'))
                ++i;
            continue;
        }
        result += c;
    }
    return result.trimmed();
}

QString ShootingTime(const TExifData& exif) {
    const std::optional<TDateTime> taken = exif.DateTime();
    // Both a missing date and a zero date value give empty text, so the summary leaves the
    // shooting-time line out.
    if (!taken || taken->Value == 0.0) return QString();
    const QDateTime local = taken->ToQDateTime();
    const QLocale locale;
    return locale.toString(local.date(), QLocale::LongFormat) + QStringLiteral(" at ") +
           locale.toString(local.time(), LongTimeFormatWithoutZone(locale));
}

QString RationalText(const TExifRational& value, const char* unit) {
    if (value.MissingOrInvalid()) return QString();
    return FormatGeneralFloat(value.Value()) + QLatin1Char(' ') + QLatin1String(unit);
}

QString MeteringModeText(std::optional<int> value) {
    static const char* const names[] = {
        "Unknown", "Average", "Centre weighted average", "Spot", "Multiple spot", "Pattern", "Partial"};
    if (!value) return QString();
    // Codes 0 to 6 index the table. Any other code, for example 255, gives "<Unrecognised (255)>".
    if (*value >= 0 && *value <= 6) return QLatin1String(names[*value]);
    return QStringLiteral("<Unrecognised (%1)>").arg(*value);
}

QString ExposureProgramText(std::optional<int> value) {
    static const char* const names[] = {"Undefined",        "Manual",   "Normal", "Aperture priority",
                                        "Shutter priority", "Creative", "Action", "Portrait",
                                        "Landscape"};
    if (!value) return QString();
    // Codes 0 to 8 index the table. Others are shown with their number, as for metering mode.
    if (*value >= 0 && *value <= 8) return QLatin1String(names[*value]);
    return QStringLiteral("<Unrecognised (%1)>").arg(*value);
}

// Several ratings are joined without spaces: {100, 200} gives "100,200". An empty list gives empty
// text, so the line is dropped.
QString IsoText(const QList<int>& values) {
    QStringList parts;
    for (int v : values)
        parts << QString::number(v);
    return parts.join(QLatin1Char(','));
}

} // namespace

QString FormatGeneralFloat(double value) {
    // Infinities and NaN are written as QString::number writes them.
    if (!std::isfinite(value)) return QString::number(value);
    // Zero is handled apart because its scientific form carries no useful exponent.
    if (value == 0.0) return QStringLiteral("0");
    const QChar point = QLocale().decimalPoint().front();
    // Rounded to 15 significant digits first: the rounding may carry into
    // the next power of ten, which decides the notation.
    const QString scientific = QString::number(value, 'e', 14);
    const qsizetype e = scientific.indexOf(QLatin1Char('e'));
    // This is the exponent after rounding: 9.999999999999999 rounds to "1.00000000000000e+01", so
    // the exponent is 1, not 0.
    const int exponent = scientific.mid(e + 1).toInt();
    // Example: 0.000005 is below 0.00001, so it takes the scientific branch and gives "5E-6".
    // 123.45 has exponent 2, so it takes the fixed branch.
    if (std::fabs(value) >= 0.00001 && exponent < 15) {
        // 14 - exponent decimals keep 15 significant digits. 123.45 gets 12 decimals,
        // "123.450000000000", which is stripped to "123.45". 0.00012 (exponent -4) gets 18
        // decimals.
        QString fixed = QString::number(value, 'f', std::max(0, 14 - exponent));
        // QString::number always writes '.', so it is swapped for the locale's separator before
        // stripping.
        fixed.replace(QLatin1Char('.'), point);
        return StripTrailingZeros(fixed, point);
    }
    // The mantissa before 'e', such as "5.00000000000000", is stripped to "5" and then joined to
    // "E" and the exponent without a plus sign.
    QString mantissa = scientific.left(e);
    mantissa.replace(QLatin1Char('.'), point);
    return StripTrailingZeros(mantissa, point) + QLatin1Char('E') + QString::number(exponent);
}

QString GetEXIFSummaryText(const TExifData& exif) {
    // The XP author field wins. Artist is used only when it is empty.
    const QString author = exif.XPAuthor().isEmpty() ? exif.Artist() : exif.XPAuthor();
    const std::pair<const char*, QString> lines[] = {
        {"Title: ", exif.XPTitle()},
        {"Author: ", author},
        {"Copyright: ", exif.Copyright()},
        {"Shooting time: ", ShootingTime(exif)},
        {"Camera make: ", exif.CameraMake()},
        {"Camera model: ", exif.CameraModel()},
        {"F number: ", RationalText(exif.FNumber(), "")},
        {"Exposure time: ", RationalText(exif.ExposureTime(), "seconds")},
        {"ISO speed rating(s): ", IsoText(exif.ISOSpeedRatings())},
        {"Exposure bias: ", exif.ExposureBiasValue().MissingOrInvalid()
                                ? QString()
                                : FormatGeneralFloat(exif.ExposureBiasValue().Value())},
        {"Focal length: ", RationalText(exif.FocalLength(), "")},
        {"Metering mode: ", MeteringModeText(exif.MeteringMode())},
        {"Exposure programme: ", ExposureProgramText(exif.ExposureProgram())},
        {"Flash fired: ", exif.FlashFired() ? QStringLiteral("Yes") : QStringLiteral("No")},
    };
    QString summary;
    for (const auto& [label, value] : lines) {
        // Absent values are skipped. The flash line is never empty, so the summary always has at
        // least that line.
        if (value.isEmpty()) continue;
        // CR LF goes between lines, never after the last one.
        if (!summary.isEmpty()) summary += QStringLiteral("\r\n");
        summary += QLatin1String(label) + value;
    }
    return summary;
}
