/*
 * Converts between calendar fields and TDateTime day counts, with Qt's Julian day numbers doing
 * the calendar work. A date is its Julian day minus that of 1899-12-30, and a time of day is its
 * milliseconds divided by 86,400,000. The Try functions check every field and report failure by
 * returning false; EncodeDateTime turns that failure into EConvertError. The QDateTime conversions
 * go through the encode and decode pairs.
 */
#include "platform/DateTime.h"

#include "platform/Exceptions.h"

#include <cmath>

namespace {
constexpr qint64 MSecsPerDay = 86400000;
// Julian day of day zero, recomputed on each call; subtracting it makes 1899-12-30 encode as 0.
qint64 BaseJulianDay() { return QDate(1899, 12, 30).toJulianDay(); }
} // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day)) return false;
    result = TDateTime(double(QDate(year, month, day).toJulianDay() - BaseJulianDay()));
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, double& result) {
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    // The product is taken in qint64. Example: 06:00:00.000 is 21,600,000 ms, and 21,600,000 /
    // 86,400,000 gives 0.25.
    result = double((qint64(hour) * 3600 + min * 60 + sec) * 1000 + msec) / double(MSecsPerDay);
    return true;
}

bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& result) {
    TDateTime date;
    double time = 0;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, min, sec, msec, time)) return false;
    // Before day zero the time is subtracted, so its fraction still counts forward from midnight:
    // date -1 and time 0.25 give -1.25.
    result = TDateTime(date.Value < 0 ? date.Value - time : date.Value + time);
    return true;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    TDateTime result;
    if (!TryEncodeDateTime(year, month, day, hour, min, sec, msec, result))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return result;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
    // Only days from year 1 to year 9999 are dates; anything else reads as the zero date-time.
    constexpr double MinDays = -693593.0, MaxDays = 2958466.0;
    // NaN, infinities and values outside the range decode as 0.0, which is 1899-12-30
    // 00:00:00.000.
    const double v =
        std::isfinite(value.Value) && value.Value > MinDays - 1 && value.Value < MaxDays ? value.Value : 0.0;
    double days = std::trunc(v);
    // The fraction is taken as a magnitude, so -1.25 gives days -1 and 21,600,000 ms, which is
    // 06:00.
    qint64 ms = qint64(std::llround(std::fabs(v - days) * double(MSecsPerDay)));
    if (ms >= MSecsPerDay) { // rounding reached midnight of the next day
        ms -= MSecsPerDay;
        days += v < 0 ? -1 : 1;
    }
    const QDate date = QDate::fromJulianDay(BaseJulianDay() + qint64(days));
    year = date.year();
    month = date.month();
    day = date.day();
    hour = int(ms / 3600000);
    min = int(ms / 60000 % 60);
    sec = int(ms / 1000 % 60);
    msec = int(ms % 1000);
}

TDateTime TDateTime::FromQDateTime(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    TDateTime result;
    // The result stays 0.0 when the fields fail to encode, for example for an invalid QDateTime or
    // a year outside 1 to 9999.
    TryEncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), result);
    return result;
}

QDateTime TDateTime::ToQDateTime() const {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(*this, y, m, d, h, n, s, ms);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, ms));
}

TDateTime TDateTime::Now() { return FromQDateTime(QDateTime::currentDateTime()); }
