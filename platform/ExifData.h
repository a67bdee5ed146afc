#pragma once
// The EXIF metadata of one picture, with the XMP packet that travels with it.
//
// Read from picture files (JPEG, TIFF and whatever else exiv2 reads) and
// written into saved JPEG files. Text tags are decoded as UTF-8 (Latin-1 when
// they are not valid UTF-8); text that plain ASCII cannot hold is written as
// UTF-8 rather than refused. The Windows XP text tags (title, comment,
// author, keywords, subject) are byte tags holding UTF-16LE text with a
// terminating NUL. Setting a text to empty removes its tag.

#include "platform/DateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Prepares the metadata library for use from several threads. Called once at
// program start before any thread reads metadata; later calls do nothing.
void InitializeExifLibrary();

// Where a read of a picture file's metadata stands: the file is open and its
// size taken (ersOpened); pages of a file parsed as one block (a TIFF) were
// read where the last parse looked, before the next parse (ersPagesRead).
// Tests change the file there, or see which thread reads, through the
// hook, which is called on the reading thread.
enum TExifReadStage { ersOpened, ersPagesRead };
void SetExifReadHook(std::function<void(TExifReadStage stage)> hook);

struct TExifRational {
    uint32_t Numerator = 0;
    uint32_t Denominator = 0;
    // An absent tag reads as 0/0, which is missing as well.
    bool MissingOrInvalid() const { return Denominator == 0; }
    double Value() const { return double(Numerator) / double(Denominator); }
};

struct TExifSignedRational {
    int32_t Numerator = 0;
    int32_t Denominator = 0;
    bool MissingOrInvalid() const { return Denominator == 0; }
    double Value() const { return double(Numerator) / double(Denominator); }
};

// What changing a text tag does to its XMP counterpart.
enum TXMPWritePolicy {
    xwRemove,         // the XMP property is removed
    xwUpdateIfExists, // the XMP property is changed only when the packet has it
    xwAlwaysUpdate,   // the XMP property is written in every case
};

class TExifData {
public:
    TExifData();
    ~TExifData();
    TExifData(const TExifData&) = delete;
    TExifData& operator=(const TExifData&) = delete;

    // A deep copy: every tag, the thumbnail, the XMP packet and the settings.
    std::unique_ptr<TExifData> Clone() const;
    void Assign(const TExifData& source);

    // True when no EXIF tag is held (an XMP packet alone does not count).
    bool Empty() const;
    void Clear();

    // Replaces the content with the metadata of a picture file. A file that
    // cannot be read, is not a regular file (nothing waits on a named pipe
    // or a device) or holds no readable metadata leaves the object empty and
    // gives false. Only what the metadata needs is read: of a TIFF (and the
    // raw formats built on it) its directories and the values they point
    // to, whatever the file's size; a file found cut while it is read gives
    // none.
    bool LoadFromGraphic(const QString& fileName);
    // Writes the EXIF tags and the XMP packet into an existing JPEG file,
    // replacing the metadata it holds; the picture data is kept. The file is
    // replaced only once the new content is complete. False on any failure,
    // with the file as it was.
    bool SaveToGraphic(const QString& fileName) const;
    // The same for a JPEG file's content held in memory: jpeg becomes the
    // content with this metadata. False, with jpeg as it was, on any failure.
    bool SaveToGraphicData(QByteArray& jpeg) const;

    // Enumerated values outside their defined range read as missing
    // (metering mode and exposure programme). On by default.
    bool EnsureEnumsInRange() const { return FEnsureEnumsInRange; }
    void SetEnsureEnumsInRange(bool value) { FEnsureEnumsInRange = value; }
    TXMPWritePolicy XMPWritePolicy() const { return FXMPWritePolicy; }
    void SetXMPWritePolicy(TXMPWritePolicy value) { FXMPWritePolicy = value; }
    // Rebuilds the EXIF block from the tags it holds, dropping what cannot
    // be written again.
    void Rewrite();

    // Orientation (tag 274 of the main image directory), as stored.
    std::optional<int> Orientation() const;
    void SetOrientation(int value);
    // Removes the orientation from the EXIF block and from the XMP packet.
    void RemoveOrientation();

    bool HasThumbnail() const;
    void RemoveThumbnail();
    // Embeds a JPEG picture as the thumbnail.
    void SetThumbnail(const QByteArray& jpeg);

    // DateTime (tag 306) with its sub-seconds (tag 37520, the digits of a
    // decimal fraction of a second). None when missing or not a valid date
    // from 1 January of year 1 on.
    std::optional<TDateTime> DateTime() const;
    void SetDateTime(TDateTime value);

    // Flash (tag 37385); none when the picture says nothing about the flash.
    std::optional<int> Flash() const;
    bool FlashFired() const { return (Flash().value_or(0) & 1) != 0; }
    void SetFlash(int value);

    QString CameraMake() const;
    QString CameraModel() const;
    TExifRational FNumber() const;
    TExifRational ExposureTime() const;
    TExifRational FocalLength() const;
    TExifSignedRational ExposureBiasValue() const;
    QList<int> ISOSpeedRatings() const;
    std::optional<int> MeteringMode() const;
    std::optional<int> ExposureProgram() const;

    // The Windows text tags: XPTitle 40091, XPComment 40092, XPAuthor 40093,
    // XPKeywords 40094, XPSubject 40095.
    QString XPTitle() const;
    void SetXPTitle(const QString& value);
    QString XPComment() const;
    void SetXPComment(const QString& value);
    QString XPAuthor() const;
    void SetXPAuthor(const QString& value);
    QString XPKeywords() const;
    void SetXPKeywords(const QString& value);
    QString XPSubject() const;
    void SetXPSubject(const QString& value);

    QString Artist() const; // tag 315
    void SetArtist(const QString& value);
    QString Copyright() const; // tag 33432
    void SetCopyright(const QString& value);
    QString ImageDescription() const; // tag 270
    void SetImageDescription(const QString& value);
    QString UserComment() const; // tag 37510
    void SetUserComment(const QString& value);

    // XPAuthor when not empty, else Artist; setting writes both.
    QString Author() const;
    void SetAuthor(const QString& value);
    // XPComment when not empty, else the user comment; setting writes both.
    QString Comments() const;
    void SetComments(const QString& value);

    // Any tag by its exiv2 key ("Exif.Photo.FNumber"), as exiv2 writes and
    // parses values in text ("28/10", "100 200", "2019:03:12 18:30:05").
    bool HasTag(const char* key) const;
    QString TagText(const char* key) const;
    // False when the key is unknown or the text does not parse.
    bool SetTagText(const char* key, const QString& value);
    void RemoveTag(const char* key);
    // An XMP property's text by its exiv2 key ("Xmp.dc.title"); empty when absent.
    QString XmpText(const char* key) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
    bool FEnsureEnumsInRange = true;
    TXMPWritePolicy FXMPWritePolicy = xwUpdateIfExists;
};
