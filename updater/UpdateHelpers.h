#pragma once
// Text, file and time helpers of the updater: version comparison, the FTP
// password code, URL escapes and the duration texts of the update dialog.

#include "platform/DateTime.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

// True when latest is a higher version than current. Both are split at "."
// (and at blanks); the first four parts are the numbers, a missing or
// non-numeric part counts as 0.
bool IsNewerVersion(const QString& currentVersion, const QString& latestVersion);

// Pairs of base-36 digits ("0"-"9", "A"-"Z"), low digit first, each pair one
// character; pairs with another character and a last odd character give nothing.
QString DecodeBase36Text(const QString& text);

// Escapes every byte but the unreserved and path characters as "%xx"; an
// existing "%xx" escape is kept as it stands.
QByteArray URLPercentEncode(const QByteArray& text);
// "%%" gives "%", "%xx" the byte xx. Raises Exception with
// URLEndsInAnIncompleteEscape for a "%" too near the end and EConvertError
// with URLHasAnInvalidEscape for digits that are not hexadecimal.
extern const QString URLEndsInAnIncompleteEscape;
extern const QString URLHasAnInvalidEscape;
QByteArray URLPercentDecode(const QByteArray& text);
// The same on texts, through UTF-8.
QString URLPercentEncode(const QString& text);
QString URLPercentDecode(const QString& text);

// Clears list and fills it with the parts of text: runs of blanks and
// control characters also separate parts, a part in double quotation marks
// is taken whole, a delimiter at the end gives an empty last part.
void SplitByDelimiter(QChar delimiter, const QString& text, QStringList& list);

// False when the file exists (or cannot be made); otherwise writes a file
// holding only the UTF-16 little-endian byte-order mark.
bool CreateEmptyUnicodeTextFile(const QString& fileName);
// False when the file exists; otherwise makes an empty file. Raises
// EFCreateError when the file cannot be created.
bool CreateEmptyFile(const QString& fileName);

// "00:00:59", "01:00:00", "1 day 01:01:01", "2 days 00:00:00".
QString FormatDuration(int64_t seconds);
// The part after the last "\", ":" or "/"; the whole text without one.
QString ExtractURLFileName(const QString& url);
QString IncludeTrailingURLDelimiter(const QString& url);
// Whole seconds between the two times, without sign; 0 when out of range.
int64_t WholeSecondsBetween(TDateTime a, TDateTime b);
