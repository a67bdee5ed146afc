#pragma once
// Date and time as a count of days since 1899-12-30 (the fraction is the
// time of day). Before that day the value is negative and the fraction still
// counts forward from midnight: -1.25 is 1899-12-29 06:00.

#include <QDateTime>

struct TDateTime {
    double Value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double value) : Value(value) {}

    // Wall-clock fields of the QDateTime; no time zone is involved.
    static TDateTime FromQDateTime(const QDateTime& dt);
    QDateTime ToQDateTime() const;
    static TDateTime Now();

    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.Value == b.Value; }
    friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.Value <=> b.Value; }
};

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, double& result);
// Raises EConvertError for fields out of range.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec);
bool TryEncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec, TDateTime& result);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
