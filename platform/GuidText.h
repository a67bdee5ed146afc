#pragma once
// GUIDs as text: 38 characters, braces, upper-case hexadecimal digits.

#include <QString>
#include <QUuid>

QString GUIDToString(const QUuid& guid);
// Strict: exactly "{8-4-4-4-12}" hexadecimal digits in braces (either case).
bool TryStringToGUID(const QString& text, QUuid& guid);
// As TryStringToGUID, raising EConvertError for text that is not a GUID.
QUuid StringToGUID(const QString& text);
QUuid CreateGUID();
