#pragma once
// The EXIF summary of one picture that the picture list shows: one line per
// value present ("Camera make: ACME"), lines joined by CR LF, always ending
// with "Flash fired: No" or "Flash fired: Yes". Numbers and dates follow the
// user's locale. Safe on any thread, each with its own metadata object.

#include <QString>

class TExifData;

QString GetEXIFSummaryText(const TExifData& exifData);

// A number as the general format writes it: up to 15 significant digits,
// trailing zeros dropped, fixed notation from 0.00001 up to 15 integer
// digits and scientific otherwise ("5E-6"); the locale's decimal separator.
QString FormatGeneralFloat(double value);
