#include "app/FileNameTemplate.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>

namespace {

struct TTemplateCase {
    const char* source;
    const char* pattern;
    int32_t index;
    const char* expected;
};

} // namespace

TEST(CreateNewFileName, ExpandsPlaceholdersOnASourceWithoutMetadata) {
    const TTemplateCase cases[] = {
        {"/pics/holiday.jpeg", "{o} {n}{e}", 7, "holiday 0007.jpeg"},
        {"/pics/holiday.jpeg", "{o}_{n}{e}", 7, "holiday_0007.jpeg"},
        // Number padding to four characters; the sign counts as one.
        {"/pics/a.jpg", "{n}", 0, "0000"},
        {"/pics/a.jpg", "{n}", 123, "0123"},
        {"/pics/a.jpg", "{n}", 12345, "12345"},
        {"/pics/a.jpg", "{n}", -5, "00-5"},
        {"/pics/a.jpg", "{n}", INT_MIN, "-2147483648"},
        // No extension; a dot in a folder name is no extension.
        {"/pics/scan", "[{o}][{e}]", 1, "[scan][]"},
        {"/pics.d/scan", "[{o}][{e}]", 1, "[scan][]"},
        {"/pics/archive.tar.gz", "[{o}][{e}]", 1, "[archive.tar][.gz]"},
        {"/pics/.hidden", "[{o}][{e}]", 1, "[][.hidden]"},
        // Absent tags give empty text.
        {"/pics/a.jpg", "{et} - {n}", 1, " - 0001"},
        // Placeholders are case-sensitive and replaced everywhere.
        {"/pics/a.jpg", "{O}{N}{o}{o}", 2, "{O}{N}aa"},
        // Text that an earlier placeholder puts in is expanded by the later ones.
        {"/pics/{n}.jpg", "{o}{e}", 3, "0003.jpg"},
        {"/pics/{e}.png", "{o}", 3, ".png"},
        // Folders in the template are kept for the save step to drop.
        {"/pics/a.jpg", "sub/{o}", 1, "sub/a"},
        // A template that expands to nothing falls back to the source's name.
        {"/pics/holiday.jpeg", "", 1, "holiday.jpeg"},
        {"/pics/holiday.jpeg", "{et}{es}", 1, "holiday.jpeg"},
    };
    const TExifData none;
    for (const TTemplateCase& c : cases)
        EXPECT_EQ(CreateNewFileName(QString::fromUtf8(c.source), QString::fromUtf8(c.pattern), c.index, none),
                  QString::fromUtf8(c.expected))
            << c.source << " " << c.pattern << " " << c.index;
}

TEST(CreateNewFileName, TakesTitleAuthorAndSubjectFromTheMetadata) {
    TExifData exif;
    exif.SetXPTitle(QStringLiteral("Plage {n}"));
    exif.SetArtist(QStringLiteral("Artist tag"));
    exif.SetXPSubject(QStringLiteral("Été"));
    // The title is put in after "{n}" was expanded: its "{n}" stays.
    EXPECT_EQ(CreateNewFileName("/p/x.jpg", "{et}|{ea}|{es}|{n}", 9, exif),
              QStringLiteral("Plage {n}|Artist tag|Été|0009"));
    // The Windows author comes before the Artist tag.
    exif.SetXPAuthor(QStringLiteral("Windows author"));
    EXPECT_EQ(CreateNewFileName("/p/x.jpg", "{ea}", 9, exif), QStringLiteral("Windows author"));
}

TEST(FileNameTemplatePreview, ShowsASampleWhenNoPictureIsSelected) {
    EXPECT_EQ(FileNameTemplatePreviewText(QString(), nullptr, "{o} {n}{e}", 1),
              QStringLiteral("My file 0001.jpg"));
    EXPECT_EQ(FileNameTemplatePreviewText(QString(), nullptr, "{ea}_{n}", 1),
              QStringLiteral("Author_0001.jpg"));
    EXPECT_EQ(FileNameTemplatePreviewText(QString(), nullptr, "{et}-{es}", 42),
              QStringLiteral("Title-Subject.jpg"));
    // Whatever the template's extension, the sample ends in ".jpg".
    EXPECT_EQ(FileNameTemplatePreviewText(QString(), nullptr, "{o}.png", 1), QStringLiteral("My file.jpg"));
    EXPECT_EQ(FileNameTemplatePreviewText(QString(), nullptr, "out.d/{o}", 1),
              QStringLiteral("out.d/My file.jpg"));
}

TEST(FileNameTemplatePreview, ExpandsForTheSelectedPictureWithItsMetadata) {
    TFreeImageLibraryReference codec;
    ASSERT_TRUE(FreeImageLoaded());
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Strand.png"));
    const QString jpeg = dir.filePath(QStringLiteral("Ferien.jpg"));
    TBitmap32 picture;
    picture.SetSize(8, 8);
    picture.Clear(0xFF336699u);
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, file, 13, 0, true));
    ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, jpeg, 2, 90, true));
    TExifData exif;
    exif.SetXPTitle(QStringLiteral("Meer"));
    ASSERT_TRUE(exif.SaveToGraphic(jpeg));

    TExifData read;
    ASSERT_TRUE(read.LoadFromGraphic(jpeg));
    EXPECT_EQ(FileNameTemplatePreviewText(jpeg, &read, "{et} {o} {n}{e}", 5),
              QStringLiteral("Meer Ferien 0005.jpg"));
    // A picture without metadata, or whose metadata was not read: no sample
    // texts stand in for its tags.
    TExifData none;
    EXPECT_FALSE(none.LoadFromGraphic(file));
    EXPECT_EQ(FileNameTemplatePreviewText(file, &none, "{o}{ea}{e}", 1), QStringLiteral("Strand.jpg"));
    EXPECT_EQ(FileNameTemplatePreviewText(file, nullptr, "{o}{ea}{e}", 1), QStringLiteral("Strand.jpg"));
}
