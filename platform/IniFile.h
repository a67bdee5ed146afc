#pragma once
// A small INI file: sections of "key=value" lines. Section and key names are
// matched without regard to letter case and kept as written (QSettings would
// rewrite a name such as "Editor height"). Read as UTF-8; LF and CR LF line
// ends are accepted, and lines are written with CR LF. Blank lines and
// comments (";" or "#") survive a rewrite. Every write saves the whole file
// at once through a temporary file, so the previous file stays whole when a
// save fails.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class TIniFile {
public:
    // Reads the file when it exists; a missing file reads as empty. Raises
    // EReadError for a file that cannot be read or is larger than MaxSize.
    explicit TIniFile(const QString& fileName);

    static constexpr int64_t MaxSize = 4 * 1024 * 1024;

    const QString& FileName() const { return FFileName; }

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    // Key names of a section in file order.
    QStringList ReadSection(const QString& section) const;

    // The value with surrounding blanks removed; def when the key is missing.
    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "0x" or "$"; def when missing or not a number.
    int32_t ReadInteger(const QString& section, const QString& key, int32_t def) const;
    // "0" is false, any other number true; def when missing or not a number.
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    // Set the value (adding the section and key as needed) and save the file.
    // Raise EFCreateError or EWriteError when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int32_t value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Removes the key (or nothing) and saves.
    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);

    // The file's text as it would be saved.
    QString Text() const;

private:
    struct TLine {
        QString Key;   // empty for a blank or comment line
        QString Value; // the value, or the whole line when Key is empty
    };
    struct TSection {
        QString Name; // empty for lines before the first section
        std::vector<TLine> Lines;
    };

    void Parse(const QString& text);
    const TLine* Find(const QString& section, const QString& key) const;
    TSection* FindSection(const QString& section);
    const TSection* FindSection(const QString& section) const;
    void Save() const;

    QString FFileName;
    std::vector<TSection> FSections;
};
