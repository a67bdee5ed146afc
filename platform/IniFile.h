#pragma once
// INI files, kept in memory between reading and UpdateFile.
//
// Sections and keys are found without regard to case and keep the spelling
// they were first written with; comments (";" or "#"), blank lines and the
// order of everything stay as they were. Files are read as UTF-8 (a UTF-8 or
// UTF-16 byte-order mark is honoured) with LF or CR LF line ends, and written
// as UTF-8 with the line ends the file had.

#include <QString>
#include <QStringList>
#include <vector>

class TIniFile {
public:
    // Files larger than this are not read.
    static constexpr qint64 MaxFileSize = 4 * 1024 * 1024;

    // Reads the file, opened once without waiting. A missing file gives an
    // empty one; so does one that cannot be read or is not a regular file,
    // which UpdateFile then refuses to replace.
    explicit TIniFile(const QString& fileName);

    const QString& FileName() const { return FFileName; }
    // Why the file could not be read, as said after its name ("is not a
    // regular file"); empty when it was read or is missing.
    const QString& ReadError() const { return FReadError; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal, or hexadecimal after "0x"; anything else gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // An integer other than 0 is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Raise EInvalidArgument for a section or key name that could not be read
    // back, and for a value with a line break.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value); // "1" or "0"

    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    QStringList ReadSections() const;
    QStringList ReadSection(const QString& section) const; // the keys
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);

    bool Modified() const { return FModified; }
    // Writes the file through a temporary file renamed into place. Raises
    // EFCreateError or EWriteError; the old file is then left as it was.
    void UpdateFile();

private:
    enum TLineKind { lkOther, lkSection, lkKey };
    struct TLine {
        TLineKind Kind = lkOther;
        QString Text; // as read, for lines that are neither sections nor keys
        QString Name;
        QString Value;
    };
    // Index of the section line; -1 when missing.
    qsizetype FindSection(const QString& section) const;
    // Index of the key line in the section at sectionLine; -1 when missing.
    qsizetype FindKey(qsizetype sectionLine, const QString& key) const;
    // One past the section's last line.
    qsizetype SectionEnd(qsizetype sectionLine) const;
    void Parse(const QString& text);

    QString FFileName;
    QString FReadError;
    std::vector<TLine> FLines;
    bool FUnreadable = false;
    bool FModified = false;
    bool FCrLf = false;
    bool FUtf8Bom = false;
};
