/*
 * Converts file-name bytes to text and back without loss, decoding valid UTF-8 as usual and
 * keeping each other byte as the lone low surrogate U+DC00 plus that byte. It also turns such text
 * into a one-line display form. ExactFileName goes the other way, from a dialog's readable name:
 * it lists a folder's raw entries through opendir, using EncodeFileName on the folder, and hands
 * back the matching entry decoded with DecodeFileName. ParentOf and NameOf split a raw path at its
 * last slash.
 */
#include "platform/FileNames.h"

#include <QStringView>
#include <QUtf8StringView>
#include <dirent.h>

namespace {

constexpr char16_t EscapeBase = 0xDC00;

bool IsEscapedByte(const QString& name, qsizetype i) {
    const char16_t c = name[i].unicode();
    // Only U+DC80 to U+DCFF count, since bytes below 0x80 are always valid UTF-8; a low surrogate
    // right after a high surrogate is half of a real pair, not an escaped byte.
    return c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF && (i == 0 || !name[i - 1].isHighSurrogate());
}

// Length of the valid UTF-8 sequence at text[i], 0 when there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF.
int Utf8SequenceAt(const unsigned char* text, qsizetype size, qsizetype i) {
    const unsigned char b = text[i];
    if (b < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;
    // Lead bytes 0xC0 and 0xC1 fall in no range, since they could only start overlong forms; nor
    // do 0xF5 and above, which would exceed U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // After 0xE0 the second byte must be at least 0xA0 to rule out overlong forms; after 0xED
        // at most 0x9F to rule out surrogates U+D800 to U+DFFF.
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        // 0xF0 needs 0x90 or more (not overlong), and 0xF4 at most 0x8F (not above U+10FFFF).
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length check comes first, so a sequence cut by the end of the name is never read past.
    if (i + length > size || text[i + 1] < low || text[i + 1] > high) return 0;
    for (int k = 2; k < length; ++k)
        if (text[i + k] < 0x80 || text[i + k] > 0xBF) return 0;
    return length;
}

} // namespace

QString DecodeFileName(const QByteArray& name) {
    if (QUtf8StringView(name).isValidUtf8()) return QString::fromUtf8(name);
    const auto* text = reinterpret_cast<const unsigned char*>(name.constData());
    QString decoded;
    decoded.reserve(name.size());
    for (qsizetype i = 0; i < name.size();) {
        const int length = Utf8SequenceAt(text, name.size(), i);
        if (length == 0) {
            // Example: a lone Latin-1 byte 0xE9 becomes U+DCE9. Only that one byte is consumed, so
            // the next byte may still start a valid sequence.
            decoded.append(QChar(char16_t(EscapeBase + text[i])));
            ++i;
        } else {
            decoded.append(QString::fromUtf8(name.constData() + i, length));
            i += length;
        }
    }
    return decoded;
}

QByteArray EncodeFileName(const QString& name) {
    qsizetype i = 0;
    while (i < name.size() && !IsEscapedByte(name, i))
        ++i;
    // With no escaped byte, the name encodes as plain UTF-8.
    if (i == name.size()) return name.toUtf8();
    QByteArray encoded;
    // Each UTF-16 unit encodes to at most three bytes.
    encoded.reserve(name.size() * 3);
    qsizetype start = 0;
    for (i = 0; i < name.size(); ++i) {
        if (!IsEscapedByte(name, i)) continue;
        // The run before an escape is encoded as UTF-8, and the escape becomes its raw byte: "a"
        // U+DCE9 "b" gives 0x61 0xE9 0x62.
        encoded.append(QStringView(name).mid(start, i - start).toUtf8());
        encoded.append(char(name[i].unicode() - EscapeBase));
        start = i + 1;
    }
    encoded.append(QStringView(name).mid(start).toUtf8());
    return encoded;
}

QString DisplayFileName(const QString& name) {
    QString shown = name;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (IsEscapedByte(name, i))
            shown[i] = QChar::ReplacementCharacter;
        else if (c < 0x20)
            shown[i] =
                QChar(char16_t(0x2400 + c)); // the control character's own picture: U+240A for a line feed
        else if (c == 0x7F)
            shown[i] = QChar(char16_t(0x2421));
        else if (c == 0x85 || c == 0x2028 || c == 0x2029)
            shown[i] = QChar(char16_t(0x2424)); // the other line breaks: the newline symbol
    }
    return shown;
}

namespace {

// Entries of folder whose names read as name once each byte that is not
// UTF-8 is replaced, each as its exact name.
QStringList EntriesReadingAs(const QString& folder, const QString& name) {
    QStringList found;
    DIR* dir = ::opendir(EncodeFileName(folder).constData());
    if (!dir) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray bytes(entry->d_name);
        // The name is matched against the lossy decoding, the way a dialog shows it, but returned
        // lossless so the exact bytes can be reached again.
        if (QString::fromUtf8(bytes) == name) found.append(DecodeFileName(bytes));
    }
    ::closedir(dir);
    return found;
}

} // namespace

QString ExactFileName(const QString& readable) {
    if (!readable.contains(QChar::ReplacementCharacter)) return readable;
    const QStringList parts = readable.split(QLatin1Char('/'));
    // For an absolute path the first part is empty, and its folder is then looked up as "/".
    QString exact = parts.front();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        QString part = parts[i];
        if (part.contains(QChar::ReplacementCharacter)) {
            const QStringList entries = EntriesReadingAs(exact.isEmpty() ? QStringLiteral("/") : exact, part);
            // No match and an ambiguous match both give empty.
            if (entries.size() != 1) return QString();
            part = entries.front();
        }
        exact += QLatin1Char('/') + part;
    }
    return exact;
}

QByteArray ParentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    // "/a/b" gives "/a"; "/a" (slash at 0) and a path with no slash give "/".
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray NameOf(const QByteArray& path) {
    // With no slash, lastIndexOf gives -1, so the whole path is returned.
    return path.mid(path.lastIndexOf('/') + 1);
}
