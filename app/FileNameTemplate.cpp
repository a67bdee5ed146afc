/*
 * Splits a path at its last "/" and at the last dot after that, expands a template's placeholders
 * one after another, and builds the sample shown under a template. CreateNewFileName takes the
 * source's base name and extension from the path helpers and the number from FileNumberText.
 * FileNameTemplatePreviewText feeds it the selected picture or a made-up one, then sets ".jpg" on
 * the result.
 */
#include "app/FileNameTemplate.h"

#include "platform/ExifData.h"

namespace FileNameParts {

namespace {

qsizetype NameStart(const QString& path) {
    // With no "/" lastIndexOf gives -1, so the name starts at 0; for "a/b" it starts at 2.
    return path.lastIndexOf(QLatin1Char('/')) + 1;
}

// Where the extension's dot stands; -1 when the file-name part has none.
qsizetype ExtensionDot(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder part does not count: in "x.d/f" the dot at 1 lies before the name start 4,
    // so the result is -1.
    return dot >= NameStart(path) ? dot : -1;
}

} // namespace

QString FileName(const QString& path) {
    return path.mid(NameStart(path));
}

QString Extension(const QString& path) {
    const qsizetype dot = ExtensionDot(path);
    return dot < 0 ? QString() : path.mid(dot);
}

QString BaseName(const QString& path) {
    const qsizetype start = NameStart(path);
    const qsizetype dot = ExtensionDot(path);
    // For "a/pic.tar.gz" the start is 2 and the dot 9, giving "pic.tar".
    return dot < 0 ? path.mid(start) : path.mid(start, dot - start);
}

QString ChangeExtension(const QString& path, const QString& extension) {
    const qsizetype dot = ExtensionDot(path);
    return (dot < 0 ? path : path.left(dot)) + extension;
}

} // namespace FileNameParts

QString FileNumberText(int32_t Index) {
    const QString digits = QString::number(Index);
    // The minus sign counts toward the four characters.
    return digits.size() < 4 ? QString(4 - digits.size(), QLatin1Char('0')) + digits : digits;
}

QString CreateNewFileName(const QString& OriginalFileName, const QString& Template, int32_t Index,
                          const TExifData& EXIFData) {
    QString result = Template;
    // In this order: text an earlier placeholder puts in is open to the later ones.
    result.replace(QStringLiteral("{o}"), FileNameParts::BaseName(OriginalFileName));
    result.replace(QStringLiteral("{n}"), FileNumberText(Index));
    result.replace(QStringLiteral("{e}"), FileNameParts::Extension(OriginalFileName));
    result.replace(QStringLiteral("{et}"), EXIFData.XPTitle());
    result.replace(QStringLiteral("{ea}"), EXIFData.Author());
    result.replace(QStringLiteral("{es}"), EXIFData.XPSubject());
    // A picture is never saved under an empty name.
    if (result.isEmpty()) return FileNameParts::FileName(OriginalFileName);
    return result;
}

QString FileNameTemplatePreviewText(const QString& selectedFileName, const TExifData* selectedMetadata,
                                    const QString& Template, int32_t StartIndexingFrom) {
    TExifData sample;
    QString sampleName;
    if (!selectedFileName.isEmpty()) {
        sampleName = FileNameParts::FileName(selectedFileName);
        if (selectedMetadata) sample.Assign(*selectedMetadata);
    } else {
        sampleName = QStringLiteral("My file.jpg");
        sample.SetXPTitle(QStringLiteral("Title"));
        sample.SetAuthor(QStringLiteral("Author"));
        sample.SetXPSubject(QStringLiteral("Subject"));
    }
    // The extension comes from the expanded name: with "My file.jpg", the template "{o}" gives "My
    // file" plus ".jpg", and "{o}{e}" keeps "My file.jpg".
    return FileNameParts::ChangeExtension(CreateNewFileName(sampleName, Template, StartIndexingFrom, sample),
                                          QStringLiteral(".jpg"));
}
