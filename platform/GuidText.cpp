/*
 * Formats GUIDs in the braced 38-character form, upper-cased, and parses that form. The try
 * variant checks every character before QUuid parses, and the throwing variant raises
 * EConvertError on failure.
 */
#include "platform/GuidText.h"

#include "platform/Exceptions.h"

QString GUIDToString(const QUuid& guid) { return guid.toString(QUuid::WithBraces).toUpper(); }

bool TryStringToGUID(const QString& text, QUuid& guid) {
    // Example: "{01234567-89AB-CDEF-0123-456789abcdef}" passes. It has dashes at 9, 14, 19 and 24,
    // and hex digits of either case elsewhere.
    if (text.size() != 38 || text.front() != u'{' || text.back() != u'}') return false;
    for (int i = 1; i < 37; ++i) {
        const QChar c = text.at(i);
        const bool dash = (i == 9 || i == 14 || i == 19 || i == 24);
        if (dash) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    guid = QUuid::fromString(text);
    return true;
}

QUuid StringToGUID(const QString& text) {
    QUuid guid;
    if (!TryStringToGUID(text, guid))
        throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(text));
    return guid;
}

QUuid CreateGUID() { return QUuid::createUuid(); }
