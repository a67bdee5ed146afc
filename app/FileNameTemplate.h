#pragma once
// Output file names from the "File name" step's template, and the sample the
// option panel shows for a template.
//
// Placeholders, replaced case-sensitively in this order, each on the result
// of the one before: "{o}" the source name without extension, "{n}" the
// number (at least four characters, padded with leading zeros), "{e}" the
// source extension with its dot, "{et}" the EXIF title, "{ea}" the EXIF
// author, "{es}" the EXIF subject. Absent tags give empty text.

#include <QString>
#include <cstdint>

class TExifData;

// The output name for a picture; may hold folder separators (the save step
// keeps only the last part). A template that expands to nothing gives the
// source's file name.
QString CreateNewFileName(const QString& OriginalFileName, const QString& Template, int32_t Index,
                          const TExifData& EXIFData);

// The number text of "{n}": 7 -> "0007", -5 -> "00-5", 12345 -> "12345".
QString FileNumberText(int32_t Index);

// The sample name shown under the template: expanded for the selected picture
// with its metadata as read when it was chosen (none: no tags), never read
// here, or, with selectedFileName empty, for "My file.jpg" with the title
// "Title", author "Author" and subject "Subject"; the extension is always
// ".jpg".
QString FileNameTemplatePreviewText(const QString& selectedFileName, const TExifData* selectedMetadata,
                                    const QString& Template, int32_t StartIndexingFrom);

// Parts of a path; only "/" separates folders.
namespace FileNameParts {
// What follows the last "/".
QString FileName(const QString& path);
// The extension with its dot, from the last dot of the file-name part; empty
// when that part has none.
QString Extension(const QString& path);
// The file-name part without its extension.
QString BaseName(const QString& path);
// The file-name part's extension replaced by extension (appended when it has
// none); the folder part is kept.
QString ChangeExtension(const QString& path, const QString& extension);
} // namespace FileNameParts
