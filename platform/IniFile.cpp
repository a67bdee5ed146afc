/*
 * Loads an INI file into a list of parsed lines, answers reads and writes against that list, and
 * writes the list back on UpdateFile. The constructor decodes the bytes according to any
 * byte-order mark and hands the text to Parse. Parse records each line as a section header, a key
 * or other text, keeping the line's original text. FindSection, SectionEnd and FindKey locate
 * entries by case-insensitive name, and every read and edit goes through them. Edits touch only
 * the affected lines, so untouched lines are written back exactly as read, with the line ending
 * taken from the file's first line break.
 */
#include "platform/IniFile.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <QStringDecoder>

namespace {

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {
    // Opened once, judged by what was opened: a named pipe or a device under
    // the name is refused without waiting.
    QByteArray bytes;
    // The result sets the state: a missing file leaves an empty list that can still be written,
    // while a refused one sets FUnreadable so UpdateFile will not replace it.
    const TReadFileResult result = ReadRegularFile(fileName, MaxFileSize, bytes, &FReadError);
    if (result == rfMissing) return;
    if (result == rfRefused) {
        FUnreadable = true;
        return;
    }
    QString text;
    // A UTF-16 mark is stripped and not remembered, so such a file is written back as UTF-8
    // without a mark; only a UTF-8 mark is kept, in FUtf8Bom.
    if (bytes.startsWith("\xFF\xFE")) {
        text = QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        text = QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    } else {
        FUtf8Bom = bytes.startsWith("\xEF\xBB\xBF");
        text = QString::fromUtf8(FUtf8Bom ? bytes.mid(3) : bytes);
    }
    Parse(text);
}

void TIniFile::Parse(const QString& text) {
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    // Only the first line break decides the ending for the whole file: "a=1\r\nb=2\n" counts as CR
    // LF, and text with no break at all gets LF.
    FCrLf = firstBreak > 0 && text[firstBreak - 1] == QLatin1Char('\r');
    QStringList lines = text.split(QLatin1Char('\n'));
    // Splitting "a=1\nb=2\n" gives "a=1", "b=2" and an empty string; dropping that tail keeps
    // UpdateFile, which ends every line, from adding a blank line.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast(); // the last line's break
    for (QString& raw : lines) {
        if (raw.endsWith(QLatin1Char('\r'))) raw.chop(1);
        TLine line;
        line.Text = raw;
        const QString trimmed = raw.trimmed();
        // Both positions are taken in the trimmed text, so "  [Main] ; note" gives the section
        // name "Main" and ignores what follows the bracket.
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
        if (trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'))) {
            // a comment
        } else if (trimmed.startsWith(QLatin1Char('[')) && close > 0) {
            line.Kind = lkSection;
            line.Name = trimmed.mid(1, close - 1).trimmed();
        } else if (equals > 0) {
            line.Kind = lkKey;
            line.Name = trimmed.left(equals).trimmed();
            line.Value = trimmed.mid(equals + 1).trimmed();
        }
        FLines.push_back(std::move(line));
    }
}

qsizetype TIniFile::FindSection(const QString& section) const {
    for (size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].Kind == lkSection && SameName(FLines[i].Name, section)) return qsizetype(i);
    return -1;
}

qsizetype TIniFile::SectionEnd(qsizetype sectionLine) const {
    size_t i = size_t(sectionLine) + 1;
    while (i < FLines.size() && FLines[i].Kind != lkSection)
        ++i;
    return qsizetype(i);
}

qsizetype TIniFile::FindKey(qsizetype sectionLine, const QString& key) const {
    // A -1 from FindSection passes straight through, which lets callers chain
    // FindKey(FindSection(...)) without checking.
    if (sectionLine < 0) return -1;
    // Only keys between this header and the next header count; FindSection returns the first
    // match, so keys under a later header of the same name are never found.
    const qsizetype end = SectionEnd(sectionLine);
    for (qsizetype i = sectionLine + 1; i < end; ++i)
        if (FLines[size_t(i)].Kind == lkKey && SameName(FLines[size_t(i)].Name, key)) return i;
    return -1;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    const qsizetype line = FindKey(FindSection(section), key);
    return line < 0 ? defaultValue : FLines[size_t(line)].Value;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    const QString text = ReadString(section, key, QString()).trimmed();
    bool ok = false;
    // "0x1F" gives 31 and " 42 " gives 42; a missing key yields an empty string whose conversion
    // fails, giving the default, as does "12abc".
    const int value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? text.mid(2).toInt(&ok, 16)
                                                                                : text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    // The default goes in as 1 or 0, so a missing or non-numeric value such as "yes" returns
    // defaultValue, and "2" reads as true.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // These rules mirror Parse: a section name containing ']' or only spaces, or a key containing
    // '=' or starting with '[', ';' or '#', would be read back as something else.
    if (section.trimmed().isEmpty() || section.contains(QLatin1Char(']')) || HasLineBreak(section))
        throw EInvalidArgument(QStringLiteral("Invalid INI section name \"%1\"").arg(section));
    const QString name = key.trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('=')) || HasLineBreak(name) ||
        name.startsWith(QLatin1Char('[')) || name.startsWith(QLatin1Char(';')) ||
        name.startsWith(QLatin1Char('#')))
        throw EInvalidArgument(QStringLiteral("Invalid INI key name \"%1\"").arg(key));
    if (HasLineBreak(value))
        throw EInvalidArgument(QStringLiteral("The INI value of \"%1\" holds a line break").arg(key));

    // A missing section is appended as a new header at the end of the file; its empty Text makes
    // UpdateFile build "[name]".
    qsizetype sectionLine = FindSection(section);
    if (sectionLine < 0) {
        TLine header;
        header.Kind = lkSection;
        header.Name = section.trimmed();
        FLines.push_back(header);
        sectionLine = qsizetype(FLines.size()) - 1;
    }
    const qsizetype keyLine = FindKey(sectionLine, name);
    if (keyLine >= 0) {
        TLine& line = FLines[size_t(keyLine)];
        // Writing the same value changes nothing, and FModified stays as it was.
        if (line.Value == value) return;
        line.Value = value;
        // With Text empty, UpdateFile rebuilds the line as "Name=Value" instead of repeating the
        // old text.
        line.Text.clear(); // written anew
    } else {
        // After the section's last key, before the blank lines that part it from the next.
        qsizetype at = SectionEnd(sectionLine);
        // For a header, "a=1", a blank, a blank and then the next header, SectionEnd points at the
        // next header; the loop steps back over both blanks, and the new key lands right after
        // "a=1".
        while (at > sectionLine + 1 && FLines[size_t(at - 1)].Kind == lkOther &&
               FLines[size_t(at - 1)].Text.trimmed().isEmpty())
            --at;
        TLine line;
        line.Kind = lkKey;
        line.Name = name;
        line.Value = value;
        FLines.insert(FLines.begin() + at, line);
    }
    FModified = true;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
    return FindKey(FindSection(section), key) >= 0;
}

QStringList TIniFile::ReadSections() const {
    QStringList names;
    for (const TLine& line : FLines)
        if (line.Kind == lkSection) names.append(line.Name);
    return names;
}

QStringList TIniFile::ReadSection(const QString& section) const {
    QStringList keys;
    const qsizetype sectionLine = FindSection(section);
    if (sectionLine < 0) return keys;
    const qsizetype end = SectionEnd(sectionLine);
    for (qsizetype i = sectionLine + 1; i < end; ++i)
        if (FLines[size_t(i)].Kind == lkKey) keys.append(FLines[size_t(i)].Name);
    return keys;
}

void TIniFile::EraseSection(const QString& section) {
    const qsizetype sectionLine = FindSection(section);
    if (sectionLine < 0) return;
    // Removes the header and every line up to the next header, comments and blank lines included.
    FLines.erase(FLines.begin() + sectionLine, FLines.begin() + SectionEnd(sectionLine));
    FModified = true;
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    const qsizetype line = FindKey(FindSection(section), key);
    if (line < 0) return;
    // Only the first key of that name in the section is removed.
    FLines.erase(FLines.begin() + line);
    FModified = true;
}

void TIniFile::UpdateFile() {
    if (FUnreadable)
        throw EWriteError(QStringLiteral("Cannot write file \"%1\". It %2, so it is left as it is.")
                              .arg(FFileName, FReadError));
    const QString lineEnd = FCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text;
    for (const TLine& line : FLines) {
        // Lines with kept Text are written as read; only new or changed section and key lines are
        // rebuilt from Name and Value.
        if (!line.Text.isEmpty() || line.Kind == lkOther)
            text += line.Text; // as it was read
        else if (line.Kind == lkSection)
            text += QLatin1Char('[') + line.Name + QLatin1Char(']');
        else
            text += line.Name + QLatin1Char('=') + line.Value;
        text += lineEnd;
    }
    QByteArray bytes = text.toUtf8();
    if (FUtf8Bom) bytes.prepend("\xEF\xBB\xBF");
    TAtomicFileStream file(FFileName);
    file.WriteBuffer(bytes.constData(), bytes.size());
    file.Commit();
    // This runs only after Commit returns, so a raised error leaves the changes in memory still
    // marked as unsaved.
    FModified = false;
}
