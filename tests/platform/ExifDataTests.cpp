/*
 * Checks TExifData reading and writing picture metadata: which inputs give none, what survives a
 * damaged block, how texts are encoded into tags and mirrored to XMP, and how dates, flash,
 * rationals and enumerations are read. Input files are built here: JPEGs encoded from a gradient,
 * and a minimal TIFF written byte by byte with its directory at a chosen offset. Results are
 * checked independently of TExifData by reading files with exiv2 directly (RawTagBytes) and by
 * parsing the EXIF block's directory (ExifLayout). The TIFF tests use a read hook and forked
 * children to cut a file mid-read, and a per-thread byte count to show that only a few pages are
 * read.
 */
#include "TestSupport.h"
#include "platform/ExifData.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <exiv2/exiv2.hpp>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Colour varies with position so the encoder has real content. x * 255 / width stays below 255 for
// every x < width.
QImage Gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 90));
    return image;
}

// A JPEG without any metadata, as an encoder writes it.
QString MakeJpeg(const QTemporaryDir& dir, const QString& name, int width = 24, int height = 16) {
    const QString path = dir.filePath(name);
    // EXPECT rather than ASSERT, since ASSERT can only return from a function returning void.
    EXPECT_TRUE(Gradient(width, height).save(path, "JPG", 90));
    return path;
}

// Encoded in memory, for use as thumbnail data.
QByteArray JpegBytes(int width, int height) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Gradient(width, height).save(&buffer, "JPG", 80);
    return bytes;
}

// A 1 x 1 grey little-endian TIFF with orientation 3 and the artist "Ann",
// its directory at ifdOffset (zeros before it).
QByteArray MakeTiff(uint32_t ifdOffset = 8) {
    // The little-endian header bytes, then the 32-bit offset of the directory.
    QByteArray b = Hex("49 49 2A 00");
    auto put16 = [&](uint16_t v) { b.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(uint16_t(v & 0xFFFF)), put16(uint16_t(v >> 16)); };
    put32(ifdOffset);
    // Zero padding up to ifdOffset. There is none for the default of 8, since the header and the
    // offset already fill 8 bytes.
    b.append(QByteArray(qsizetype(ifdOffset) - b.size(), '\0'));
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // The directory holds a 2-byte count, 11 entries of 12 bytes and a 4-byte next-directory
    // offset, 138 bytes in all. The pixel byte lies right after it: 8 + 138 = 146 by default.
    const uint32_t pixelOffset = ifdOffset + 2 + 11 * 12 + 4;
    const Entry entries[] = {
        {0x0100, 3, 1, 1}, {0x0101, 3, 1, 1},           {0x0102, 3, 1, 8},          {0x0103, 3, 1, 1},
        {0x0106, 3, 1, 1}, {0x0111, 4, 1, pixelOffset}, {0x0112, 3, 1, 3},          {0x0115, 3, 1, 1},
        {0x0116, 3, 1, 1}, {0x0117, 4, 1, 1},           {0x013B, 2, 4, 0x006E6E41}, // "Ann\0" inline
    };
    put16(11);
    for (const Entry& e : entries) {
        put16(e.tag), put16(e.type), put32(e.count);
        // A single SHORT fills the first two bytes of the 4-byte value field, padded with zero.
        // Every other entry writes the field as one 32-bit value.
        if (e.type == 3 && e.count == 1)
            put16(uint16_t(e.value)), put16(0);
        else
            put32(e.value);
    }
    // A next-directory offset of 0 ends the chain; then the one pixel byte follows at pixelOffset.
    put32(0);
    b.append(char(0x80));
    return b;
}

// The raw bytes of a tag as stored in a file.
QByteArray RawTagBytes(const QString& fileName, const char* key) {
    // Reading through exiv2 directly checks the stored bytes independently of TExifData.
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(fileName).toStdString());
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
    // A missing tag gives an empty array.
    if (it == image->exifData().end()) return {};
    QByteArray bytes(qsizetype(it->size()), '\0');
    // Copied little-endian, so multi-byte values compare byte for byte with the expected arrays
    // below.
    it->copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), Exiv2::littleEndian);
    return bytes;
}

} // namespace

TEST(ExifData, PicturesWithoutReadableMetadataLeaveItEmpty) {
    QTemporaryDir dir;
    const QString jpeg = MakeJpeg(dir, "plain.jpg");
    const QString png = dir.filePath("plain.png");
    ASSERT_TRUE(Gradient(8, 8).save(png, "PNG"));
    const QString text = dir.filePath("notes.jpg");
    ASSERT_TRUE(WriteWholeFile(text, "not a picture at all"));
    const QString truncated = dir.filePath("truncated.jpg");
    ASSERT_TRUE(WriteWholeFile(truncated, ReadWholeFile(jpeg).left(20)));

    // Covers a JPEG without metadata, a PNG, text under a .jpg name, a JPEG cut to 20 bytes, a
    // missing file and an empty name.
    QStringList paths{jpeg, png, text, truncated, dir.filePath("missing.jpg"), QString()};
    // What a shell can leave in a picture's place is not even opened: a
    // named pipe would hold the reader for good.
    QStringList pipes;
    for (const TIrregularEntryKind& kind : IrregularEntryKinds) {
        paths.append(dir.filePath(QString::fromLatin1(kind.Name) + QStringLiteral(".jpg")));
        ASSERT_TRUE(MakeIrregularEntry(kind.Kind, paths.back())) << kind.Name;
        pipes.append(NamedPipesOf(kind.Kind, paths.back()));
    }
    // The watchdog is made after every named pipe exists, so it covers every load below.
    const TPipeWatchdog watchdog(pipes);
    for (const QString& path : paths) {
        TExifData exif;
        // A title is set first, so Empty afterwards shows that a failed load also discards earlier
        // contents.
        exif.SetXPTitle(QStringLiteral("left over"));
        EXPECT_FALSE(exif.LoadFromGraphic(path)) << path.toStdString();
        EXPECT_TRUE(exif.Empty()) << path.toStdString();
        EXPECT_FALSE(exif.Orientation().has_value());
        EXPECT_FALSE(exif.DateTime().has_value());
        EXPECT_FALSE(exif.Flash().has_value());
    }
    EXPECT_FALSE(watchdog.ReaderFound()) << "a named pipe was opened";
}

// The IFD0 entry types of the EXIF segment of a JPEG file, and whether every
// directory of it (IFD0 and the EXIF sub-directory) starts at an even offset;
// readers such as exiftool give up on a block with a type outside 1..12 in
// its first entry.
struct TExifLayout {
    QList<int> Types;
    bool EvenDirectories = true;
};
// Offsets are counted from the start of the TIFF header that follows the marker. Without a marker,
// the layout comes back empty.
TExifLayout ExifLayout(const QByteArray& jpeg) {
    TExifLayout layout;
    const qsizetype start = jpeg.indexOf(QByteArray("Exif\0\0", 6));
    if (start < 0) return layout;
    const QByteArray tiff = jpeg.mid(start + 6);
    // Byte order comes from the "II" mark; anything else is read big-endian.
    const bool little = tiff.startsWith("II");
    auto u16 = [&](qsizetype at) {
        const uint8_t a = uint8_t(tiff.at(at)), b = uint8_t(tiff.at(at + 1));
        return little ? (a | b << 8) : (a << 8 | b);
    };
    auto u32 = [&](qsizetype at) {
        return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16
                      : uint32_t(u16(at)) << 16 | u16(at + 2);
    };
    // The IFD0 offset sits at byte 4 of the header, and the directory starts with its 2-byte entry
    // count.
    const uint32_t ifd0 = u32(4);
    layout.EvenDirectories = ifd0 % 2 == 0;
    const int count = u16(ifd0);
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = ifd0 + 2 + 12 * i;
        layout.Types.append(u16(entry + 2));
        // The value of that entry is the offset of the EXIF sub-directory; an odd offset marks the
        // layout uneven.
        if (u16(entry) == 0x8769 && u32(entry + 8) % 2 != 0) layout.EvenDirectories = false;
    }
    return layout;
}

// Files the reader meets: tags of a TIFF, and a JPEG whose EXIF block exiv2
// reads only with warnings (made by tests/imaging/fixtures/make-fixtures.py:
// its first entry has type 0, its EXIF directory an odd offset). What could be
// read is kept and written back as a clean block.
TEST(ExifData, ReadsTiffTagsAndWhatADamagedBlockHolds) {
    QTemporaryDir dir;
    const QString tiff = dir.filePath("grey.tif");
    ASSERT_TRUE(WriteWholeFile(tiff, MakeTiff()));
    struct Case {
        QString file;
        int orientation; // 0: none
        const char* artist;
        const char* model;
        const char* subSec;
    } cases[] = {
        {tiff, 3, "Ann", "", ""},
        {QStringLiteral(PELLATRIX_IMAGING_FIXTURES "/damaged-exif.jpg"), 0, "", "P-100", "25"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        TExifData exif;
        ASSERT_TRUE(exif.LoadFromGraphic(c.file));
        // value_or(0) maps a missing orientation to the table's 0.
        EXPECT_EQ(exif.Orientation().value_or(0), c.orientation);
        EXPECT_EQ(exif.Artist(), QString::fromLatin1(c.artist));
        // Author falls back to Artist when no other author tag is present.
        EXPECT_EQ(exif.Author(), QString::fromLatin1(c.artist));
        EXPECT_EQ(exif.CameraModel(), QString::fromLatin1(c.model));
        EXPECT_EQ(exif.TagText("Exif.Photo.SubSecTime"), QString::fromLatin1(c.subSec));

        // A fresh JPEG without metadata receives what was loaded.
        const QString out = MakeJpeg(dir, QStringLiteral("out.jpg"));
        ASSERT_TRUE(exif.SaveToGraphic(out));
        const TExifLayout layout = ExifLayout(ReadWholeFile(out));
        ASSERT_FALSE(layout.Types.isEmpty());
        // Every IFD0 entry type in the written block lies in 1..12, even where the source's first
        // entry had type 0.
        for (int type : layout.Types)
            EXPECT_TRUE(type >= 1 && type <= 12) << type;
        EXPECT_TRUE(layout.EvenDirectories);
        TExifData again;
        // Reloading confirms that the values read from the damaged block survived the write.
        ASSERT_TRUE(again.LoadFromGraphic(out));
        EXPECT_EQ(again.CameraModel(), QString::fromLatin1(c.model));
        EXPECT_EQ(again.TagText("Exif.Photo.SubSecTime"), QString::fromLatin1(c.subSec));
    }
}

TEST(ExifData, TextsSurviveAJpegRoundTrip) {
    const QString copyright = QStringLiteral("Copyright © 2019 by My company");
    const QString title = QStringLiteral("Sommer in Köln – 東京 \U0001F600");
    struct Case {
        const char* name;
        // Member function pointers wrap into std::function, so one table drives both setting and
        // getting.
        std::function<void(TExifData&, const QString&)> set;
        std::function<QString(const TExifData&)> get;
        QString value;
    } cases[] = {
        {"XPTitle", &TExifData::SetXPTitle, &TExifData::XPTitle, title},
        {"XPSubject", &TExifData::SetXPSubject, &TExifData::XPSubject, QStringLiteral("Reise")},
        {"XPKeywords", &TExifData::SetXPKeywords, &TExifData::XPKeywords,
         QStringLiteral("Keyword1, keyword2")},
        {"Author", &TExifData::SetAuthor, &TExifData::Author, QStringLiteral("Zoë Ångström")},
        {"Comments", &TExifData::SetComments, &TExifData::Comments, QStringLiteral("My comment")},
        {"Copyright", &TExifData::SetCopyright, &TExifData::Copyright, copyright},
        {"ImageDescription", &TExifData::SetImageDescription, &TExifData::ImageDescription,
         QStringLiteral("My description")},
    };
    QTemporaryDir dir;
    const QString path = MakeJpeg(dir, "out.jpg", 40, 30);
    TExifData written;
    // xwAlwaysUpdate makes each setter write the XMP packet too, which is checked at the end.
    written.SetXMPWritePolicy(xwAlwaysUpdate);
    written.Rewrite();
    for (const auto& c : cases)
        c.set(written, c.value);
    ASSERT_TRUE(written.SaveToGraphic(path));

    // Decoding the saved file shows the metadata write left the image data whole.
    const QImage reloaded(path);
    EXPECT_EQ(reloaded.size(), QSize(40, 30)) << "the picture itself must survive";

    TExifData read;
    ASSERT_TRUE(read.LoadFromGraphic(path));
    for (const auto& c : cases)
        EXPECT_EQ(c.get(read), c.value) << c.name;
    // Author writes both Artist and XPAuthor, and Comments writes XPComment.
    EXPECT_EQ(read.Artist(), QStringLiteral("Zoë Ångström"));
    EXPECT_EQ(read.XPAuthor(), QStringLiteral("Zoë Ångström"));
    EXPECT_EQ(read.XPComment(), QStringLiteral("My comment"));

    // The Windows tags hold UTF-16LE with a terminating NUL.
    QByteArray expected;
    // Each UTF-16 code unit goes low byte first. The emoji lies outside the 16-bit range, so it
    // takes two units, a surrogate pair; two zero bytes then end the text.
    for (QChar ch : title)
        expected.append(char(ch.unicode() & 0xFF)).append(char(ch.unicode() >> 8));
    expected.append(2, '\0');
    EXPECT_EQ(RawTagBytes(path, "Exif.Image.XPTitle"), expected);
    // Text the ASCII tags cannot hold is kept as UTF-8.
    QByteArray stored = RawTagBytes(path, "Exif.Image.Copyright");
    // Trailing NUL padding is chopped before comparing with the UTF-8 bytes.
    while (stored.endsWith('\0'))
        stored.chop(1);
    EXPECT_EQ(stored, copyright.toUtf8());
    // The user comment names its character set.
    EXPECT_EQ(RawTagBytes(path, "Exif.Photo.UserComment"), QByteArray("ASCII\0\0\0My comment", 18));

    // The XMP packet says the same.
    EXPECT_EQ(read.XmpText("Xmp.dc.title"), title);
    EXPECT_EQ(read.XmpText("Xmp.dc.creator"), QStringLiteral("Zoë Ångström"));
    EXPECT_EQ(read.XmpText("Xmp.dc.rights"), copyright);
    // Keywords written with commas come back in XMP separated by semicolons.
    EXPECT_EQ(read.XmpText("Xmp.dc.subject"), QStringLiteral("Keyword1; keyword2"));
}

TEST(ExifData, OrientationAndThumbnailRemovalReachTheFile) {
    QTemporaryDir dir;
    const QString source = MakeJpeg(dir, "source.jpg");
    {
        TExifData exif;
        exif.SetXMPWritePolicy(xwAlwaysUpdate);
        exif.SetOrientation(6);
        exif.SetThumbnail(JpegBytes(8, 6));
        exif.SetXPTitle(QStringLiteral("Kept"));
        ASSERT_TRUE(exif.SaveToGraphic(source));
    }
    TExifData exif;
    ASSERT_TRUE(exif.LoadFromGraphic(source));
    EXPECT_EQ(exif.Orientation(), 6);
    EXPECT_TRUE(exif.HasThumbnail());
    // With xwAlwaysUpdate the orientation is mirrored into XMP as text.
    EXPECT_EQ(exif.XmpText("Xmp.tiff.Orientation"), QStringLiteral("6"));

    exif.RemoveOrientation();
    exif.RemoveThumbnail();
    const QString output = MakeJpeg(dir, "output.jpg");
    // Saved into another fresh JPEG, so the removal shows as absence in a new file rather than as
    // a leftover of the old one.
    ASSERT_TRUE(exif.SaveToGraphic(output));

    TExifData read;
    ASSERT_TRUE(read.LoadFromGraphic(output));
    EXPECT_FALSE(read.Orientation().has_value());
    EXPECT_FALSE(read.HasThumbnail());
    // Removing the orientation removes its XMP mirror as well.
    EXPECT_TRUE(read.XmpText("Xmp.tiff.Orientation").isEmpty());
    EXPECT_EQ(read.XPTitle(), QStringLiteral("Kept"));
}

TEST(ExifData, DateTimeTakesSubSecondsAsAFraction) {
    // The date text is accepted with colons or dashes. A zero date, a day past the month's end,
    // blanks and words give no value. "98765" gives 987 ms, since 0.98765 s is cut, not rounded,
    // and "x1" gives 0 ms while the date stays valid.
    struct Case {
        const char* dateTime;
        const char* subSec; // nullptr: no tag
        bool valid;
        int msec;
    } cases[] = {
        {"2019:03:12 18:30:05", nullptr, true, 0},
        {"2019:03:12 18:30:05", "123", true, 123},
        // The digits of a decimal fraction, not a count of milliseconds:
        // "5" is half a second and "05" a twentieth.
        {"2019:03:12 18:30:05", "5", true, 500},
        {"2019:03:12 18:30:05", "05", true, 50},
        {"2019:03:12 18:30:05", "005", true, 5},
        {"2019:03:12 18:30:05", "12", true, 120},
        {"2019:03:12 18:30:05", "98765", true, 987},
        {"2019:03:12 18:30:05", "x1", true, 0},
        {"2019-03-12 18:30:05", nullptr, true, 0},
        {"0000:00:00 00:00:00", nullptr, false, 0},
        {"2019:02:30 10:00:00", nullptr, false, 0},
        {"    :  :     :  :  ", nullptr, false, 0},
        {"yesterday", nullptr, false, 0},
    };
    for (const auto& c : cases) {
        TExifData exif;
        ASSERT_TRUE(exif.SetTagText("Exif.Image.DateTime", QString::fromLatin1(c.dateTime)));
        if (c.subSec) {
            ASSERT_TRUE(exif.SetTagText("Exif.Photo.SubSecTime", QString::fromLatin1(c.subSec)));
        }
        const auto value = exif.DateTime();
        ASSERT_EQ(value.has_value(), c.valid) << c.dateTime;
        if (c.valid) {
            // The expected value is built from fixed fields, so only the milliseconds differ
            // between cases.
            EXPECT_EQ(*value, EncodeDateTime(2019, 3, 12, 18, 30, 5, c.msec)) << c.dateTime;
        }
    }
    TExifData exif;
    EXPECT_FALSE(exif.DateTime().has_value());
    const TDateTime when = EncodeDateTime(2021, 7, 4, 9, 8, 7, 42);
    // SetDateTime writes the date text to the second and the milliseconds as three zero-padded
    // digits (42 gives "042"), so reading it back gives the same value.
    exif.SetDateTime(when);
    EXPECT_EQ(exif.TagText("Exif.Image.DateTime"), QStringLiteral("2021:07:04 09:08:07"));
    EXPECT_EQ(exif.TagText("Exif.Photo.SubSecTime"), QStringLiteral("042"));
    EXPECT_EQ(exif.DateTime(), when);
}

TEST(ExifData, FlashAndExposureFields) {
    TExifData exif;
    EXPECT_FALSE(exif.Flash().has_value());
    EXPECT_FALSE(exif.FlashFired());
    // 0x19 has its low bit set and counts as fired; 0x10 does not.
    exif.SetFlash(0x19);
    EXPECT_TRUE(exif.FlashFired());
    exif.SetFlash(0x10);
    EXPECT_EQ(exif.Flash(), 0x10);
    EXPECT_FALSE(exif.FlashFired());

    ASSERT_TRUE(exif.SetTagText("Exif.Image.Make", QStringLiteral("ACME")));
    ASSERT_TRUE(exif.SetTagText("Exif.Photo.FNumber", QStringLiteral("28/10")));
    ASSERT_TRUE(exif.SetTagText("Exif.Photo.ExposureTime", QStringLiteral("1/250")));
    // A rational with a zero denominator reads as missing or invalid, not as infinite.
    ASSERT_TRUE(exif.SetTagText("Exif.Photo.FocalLength", QStringLiteral("50/0")));
    ASSERT_TRUE(exif.SetTagText("Exif.Photo.ExposureBiasValue", QStringLiteral("-2/3")));
    // Space-separated counts give a list of speeds.
    ASSERT_TRUE(exif.SetTagText("Exif.Photo.ISOSpeedRatings", QStringLiteral("100 200")));
    EXPECT_EQ(exif.CameraMake(), QStringLiteral("ACME"));
    EXPECT_TRUE(exif.CameraModel().isEmpty());
    // 28/10 = 2.8, 1/250 = 0.004, and -2/3 keeps its sign.
    EXPECT_DOUBLE_EQ(exif.FNumber().Value(), 2.8);
    EXPECT_DOUBLE_EQ(exif.ExposureTime().Value(), 0.004);
    EXPECT_TRUE(exif.FocalLength().MissingOrInvalid());
    EXPECT_DOUBLE_EQ(exif.ExposureBiasValue().Value(), -2.0 / 3.0);
    EXPECT_EQ(exif.ISOSpeedRatings(), (QList<int>{100, 200}));
    EXPECT_FALSE(exif.MeteringMode().has_value());

    struct Case {
        const char* key;
        int stored;
        // inRange is the expected value with range checking on, raw with it off. Metering 7 and
        // exposure program 9 fall out of range, while 255 is kept. 0x105 gives 5, its low byte,
        // with the check on, and stays 0x105 with it off.
        std::optional<int> inRange, raw;
    } enums[] = {
        {"Exif.Photo.MeteringMode", 5, 5, 5},
        {"Exif.Photo.MeteringMode", 255, 255, 255},
        {"Exif.Photo.MeteringMode", 7, std::nullopt, 7},
        {"Exif.Photo.MeteringMode", 0x105, 5, 0x105},
        {"Exif.Photo.ExposureProgram", 8, 8, 8},
        {"Exif.Photo.ExposureProgram", 9, std::nullopt, 9},
    };
    for (const auto& c : enums) {
        ASSERT_TRUE(exif.SetTagText(c.key, QString::number(c.stored)));
        const bool metering = QByteArray(c.key).endsWith("MeteringMode");
        // The flag is switched on the same object, so both readings of one stored value are
        // compared.
        exif.SetEnsureEnumsInRange(true);
        EXPECT_EQ(metering ? exif.MeteringMode() : exif.ExposureProgram(), c.inRange) << c.key << c.stored;
        exif.SetEnsureEnumsInRange(false);
        EXPECT_EQ(metering ? exif.MeteringMode() : exif.ExposureProgram(), c.raw) << c.key << c.stored;
    }
}

TEST(ExifData, AuthorAndCommentsPreferTheWindowsTags) {
    TExifData exif;
    exif.SetArtist(QStringLiteral("Ann"));
    EXPECT_EQ(exif.Author(), QStringLiteral("Ann"));
    exif.SetXPAuthor(QStringLiteral("Bea"));
    // Once set, XPAuthor wins over Artist, and below XPComment wins over UserComment.
    EXPECT_EQ(exif.Author(), QStringLiteral("Bea"));
    exif.SetUserComment(QStringLiteral("from the camera"));
    EXPECT_EQ(exif.Comments(), QStringLiteral("from the camera"));
    exif.SetXPComment(QStringLiteral("from the desktop"));
    EXPECT_EQ(exif.Comments(), QStringLiteral("from the desktop"));
    // Empty text removes the tag instead of storing an empty value.
    exif.SetXPAuthor(QString());
    EXPECT_FALSE(exif.HasTag("Exif.Image.XPAuthor"));
}

TEST(ExifData, UserCommentKeepsItsCharacterSet) {
    struct Case {
        QString text;
        QByteArray charset;
    } cases[] = {
        {QStringLiteral("plain words"), QByteArray("ASCII\0\0\0", 8)},
        {QStringLiteral("naïve ☂"), QByteArray("UNICODE\0", 8)},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        // Each case overwrites the same path with a fresh JPEG.
        const QString path = MakeJpeg(dir, "comment.jpg");
        TExifData exif;
        exif.SetUserComment(c.text);
        ASSERT_TRUE(exif.SaveToGraphic(path));
        EXPECT_TRUE(RawTagBytes(path, "Exif.Photo.UserComment").startsWith(c.charset));
        TExifData read;
        ASSERT_TRUE(read.LoadFromGraphic(path));
        EXPECT_EQ(read.UserComment(), c.text);
    }
}

TEST(ExifData, XmpPolicyDecidesWhatTheXmpPacketGets) {
    TExifData exif;
    // xwUpdateIfExists only changes an XMP property that already exists, so the first title never
    // reaches XMP.
    exif.SetXMPWritePolicy(xwUpdateIfExists);
    exif.SetXPTitle(QStringLiteral("one"));
    EXPECT_TRUE(exif.XmpText("Xmp.dc.title").isEmpty());
    exif.SetXMPWritePolicy(xwAlwaysUpdate);
    exif.SetXPTitle(QStringLiteral("two"));
    EXPECT_EQ(exif.XmpText("Xmp.dc.title"), QStringLiteral("two"));
    exif.SetXMPWritePolicy(xwUpdateIfExists);
    exif.SetXPTitle(QStringLiteral("three"));
    // Once xwAlwaysUpdate has made the property, xwUpdateIfExists updates it.
    EXPECT_EQ(exif.XmpText("Xmp.dc.title"), QStringLiteral("three"));
    exif.SetXMPWritePolicy(xwRemove);
    // xwRemove drops the XMP property, while the EXIF tag still takes the new title.
    exif.SetXPTitle(QStringLiteral("four"));
    EXPECT_TRUE(exif.XmpText("Xmp.dc.title").isEmpty());
    EXPECT_EQ(exif.XPTitle(), QStringLiteral("four"));
}

TEST(ExifData, CloneIsADeepCopy) {
    TExifData source;
    source.SetXMPWritePolicy(xwAlwaysUpdate);
    source.SetOrientation(8);
    source.SetThumbnail(JpegBytes(8, 6));
    source.SetXPTitle(QStringLiteral("Original"));
    source.SetFlash(0x19);
    source.SetEnsureEnumsInRange(false);

    // Clone returns an owning pointer, and copies the settings as well as the tags.
    const auto copy = source.Clone();
    EXPECT_EQ(copy->Orientation(), 8);
    EXPECT_TRUE(copy->HasThumbnail());
    EXPECT_EQ(copy->XPTitle(), QStringLiteral("Original"));
    EXPECT_EQ(copy->XmpText("Xmp.dc.title"), QStringLiteral("Original"));
    EXPECT_EQ(copy->Flash(), 0x19);
    EXPECT_FALSE(copy->EnsureEnumsInRange());
    EXPECT_EQ(copy->XMPWritePolicy(), xwAlwaysUpdate);

    // Changing the copy leaves the source as it was.
    copy->SetXPTitle(QStringLiteral("Changed"));
    copy->RemoveOrientation();
    copy->RemoveThumbnail();
    EXPECT_EQ(source.XPTitle(), QStringLiteral("Original"));
    EXPECT_EQ(source.XmpText("Xmp.dc.title"), QStringLiteral("Original"));
    EXPECT_EQ(source.Orientation(), 8);
    EXPECT_TRUE(source.HasThumbnail());

    TExifData empty;
    // Assign replaces the copy's contents with those of the empty object.
    copy->Assign(empty);
    EXPECT_TRUE(copy->Empty());
    EXPECT_FALSE(source.Empty());
}

TEST(ExifData, FailedSavesLeaveTheFileAsItWas) {
    QTemporaryDir dir;
    const QString png = dir.filePath("picture.png");
    ASSERT_TRUE(Gradient(8, 8).save(png, "PNG"));
    const QString garbage = dir.filePath("garbage.jpg");
    // Only header bytes with no image data after them, so a save cannot succeed.
    ASSERT_TRUE(WriteWholeFile(garbage, Hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01")));
    TExifData exif;
    exif.SetXPTitle(QStringLiteral("Title"));
    for (const QString& path : {png, garbage}) {
        const QByteArray before = ReadWholeFile(path);
        // The PNG and the broken JPEG are both refused, and their bytes stay unchanged.
        EXPECT_FALSE(exif.SaveToGraphic(path)) << path.toStdString();
        EXPECT_EQ(ReadWholeFile(path), before) << path.toStdString();
    }
    // A missing target is not created.
    EXPECT_FALSE(exif.SaveToGraphic(dir.filePath("missing.jpg")));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.jpg")));
    // Only the two input files remain: no temporary is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left behind";
}

// What exiv2 makes of a whole TIFF is what the reader gives, also where the
// directories and values lie on several pages: long texts between them, a
// maker note with directories of its own, the GPS and interoperability
// directories, a thumbnail in the second directory and an XMP packet.
TEST(ExifData, ATiffSpreadOverPagesGivesWhatItsWholeBytesGive) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spread.tif"));
    ASSERT_TRUE(WriteWholeFile(path, MakeTiff()));
    const QByteArray thumbnail = JpegBytes(80, 60);
    // 9000 bytes is more than two 4096-byte pages, which pushes later values further on. The size
    // check below confirms the file spans several pages.
    const std::string longText(9000, 'x');
    const char* const keys[] = {
        "Exif.Image.Make",          "Exif.Image.ImageDescription",
        "Exif.Canon.OwnerName",     "Exif.Canon.FirmwareVersion",
        "Exif.Photo.UserComment",   "Exif.Photo.FNumber",
        "Exif.GPSInfo.GPSLatitude", "Exif.Iop.InteroperabilityIndex",
        "Exif.Image.Artist",
    };
    {
        // Written with exiv2 directly, so the expected values do not depend on TExifData. The keys
        // reach a maker note, the GPS directory and the interoperability directory.
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Canon";
        exif["Exif.Image.ImageDescription"] = longText;
        exif["Exif.Canon.OwnerName"] = "Owner of the camera";
        exif["Exif.Canon.FirmwareVersion"] = "Firmware Version 1.1.1";
        // The "charset=Ascii" prefix picks the character set of exiv2's comment value.
        exif["Exif.Photo.UserComment"] = "charset=Ascii " + longText;
        exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
        exif["Exif.GPSInfo.GPSLatitude"] = "47/1 30/1 1234/100";
        exif["Exif.Iop.InteroperabilityIndex"] = "R98";
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumbnail.constData()),
                                                long(thumbnail.size()));
        // Set with a language qualifier; XmpText gives the text without it.
        image->xmpData()["Xmp.dc.title"] = "lang=x-default Spread";
        image->writeMetadata();
    }
    ASSERT_GT(QFileInfo(path).size(), 4 * 4096);
    // The expected values come from exiv2 reading the same file whole.
    auto whole = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    whole->readMetadata();

    TExifData exif;
    ASSERT_TRUE(exif.LoadFromGraphic(path));
    for (const char* key : keys) {
        const auto expected = whole->exifData().findKey(Exiv2::ExifKey(key));
        ASSERT_NE(expected, whole->exifData().end()) << key;
        // Each tag is compared with exiv2's own text rendering of it.
        EXPECT_EQ(exif.TagText(key), QString::fromStdString(expected->toString())) << key;
    }
    EXPECT_EQ(exif.XmpText("Xmp.dc.title"), QStringLiteral("Spread"));
    // The thumbnail goes on with the metadata into a saved JPEG.
    const QString jpeg = MakeJpeg(dir, QStringLiteral("out.jpg"));
    ASSERT_TRUE(exif.SaveToGraphic(jpeg));
    auto saved = Exiv2::ImageFactory::open(QFile::encodeName(jpeg).toStdString());
    saved->readMetadata();
    // The thumbnail that exiv2 extracts from the saved JPEG must equal the bytes given at the
    // start.
    const Exiv2::DataBuf savedThumbnail = Exiv2::ExifThumbC(saved->exifData()).copy();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(savedThumbnail.pData_), savedThumbnail.size_),
              thumbnail);
}

// A TIFF cut while its metadata is read (rewritten or truncated by another
// program meanwhile) gives its metadata or none, never a wrong value and
// never a crash: cut once it is open, or after any of the reads of its
// pages, where only a cut after the last read leaves all the metadata read.
// Each read runs in a child process, so that a fault fails its case only.
// The directory lies beyond the first page of the file.
TEST(ExifData, ATiffCutWhileItIsReadGivesItsMetadataOrNone) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("cut.tif"));
    // The directory lies at 12288 bytes, three pages in, so a read needs at least the header's
    // page and the directory's page.
    ASSERT_TRUE(WriteWholeFile(QFile::decodeName(path), MakeTiff(3 * 4096)));
    int pageReads = 0;
    // The hook is called at each read stage and counts the pages-read events of one full load. It
    // is cleared before the asserts, so no hook stays installed if one of them fails.
    SetExifReadHook([&](TExifReadStage stage) { pageReads += stage == ersPagesRead; });
    TExifData whole;
    const bool wholeLoaded = whole.LoadFromGraphic(QFile::decodeName(path));
    SetExifReadHook({});
    ASSERT_TRUE(wholeLoaded);
    ASSERT_GE(pageReads, 2) << "the header's page, then the directory's";

    // A cut to 0 empties the file; a cut to 8 keeps the header and its offset but loses the
    // directory.
    for (const off_t cutTo : {off_t(0), off_t(8)})
        for (int cutAt = 0; cutAt <= pageReads; ++cutAt) {
            // 0: once open; n: after the n-th read of pages.
            SCOPED_TRACE(testing::Message() << "cut to " << cutTo << " bytes at event " << cutAt);
            // The file is rewritten whole before each case, since the previous child truncated it.
            ASSERT_TRUE(WriteWholeFile(QFile::decodeName(path), MakeTiff(3 * 4096)));
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                int event = 0;
                // In the child, the hook truncates once the event count reaches cutAt; 0 means the
                // first hook call, before any pages are read. The child exits with 4 if truncate
                // fails.
                SetExifReadHook([&](TExifReadStage stage) {
                    if (stage == ersPagesRead) ++event;
                    if (event == cutAt && ::truncate(path.constData(), cutTo) != 0) std::_Exit(4);
                });
                TExifData exif;
                const bool loaded = exif.LoadFromGraphic(QFile::decodeName(path));
                // Exit codes: 1 when nothing loaded, 0 for the right values, 3 for wrong values.
                // std::_Exit skips atexit handlers and gtest teardown in the child.
                std::_Exit(!loaded                                                             ? 1
                           : exif.Orientation() == 3 && exif.Artist() == QStringLiteral("Ann") ? 0
                                                                                               : 3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status))
                << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            // Only a cut after the last read (cutAt == pageReads) may load fully. Any earlier cut
            // must fail to load, never exit 3 and never end by a signal.
            EXPECT_EQ(WEXITSTATUS(status), cutAt == pageReads ? 0 : 1);
        }
}

// Only what the metadata needs is read of a TIFF, wherever its directories
// lie and however large it is: a file over 1 GiB gives its metadata as well.
TEST(ExifData, ALargeTiffGivesItsMetadataFromAFewPages) {
    QTemporaryDir dir;
    const int64_t MiB = 1 << 20;
    struct TCase {
        const char* Name;
        int64_t Size;
        bool DirectoriesAtEnd;
    } cases[] = {
        {"600 MB, directories at the start", 600 * MiB, false},
        {"600 MB, directories at the end", 600 * MiB, true},
        {"3 GB, directories at the start", 3072 * MiB, false},
        {"3 GB, directories at the end", 3072 * MiB, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = dir.filePath(QStringLiteral("big.tif"));
        // Writes a file of about the given size, with its metadata at the start or at the end.
        ASSERT_TRUE(WriteLargeTIFF(path, c.Size, c.DirectoriesAtEnd));
        // Allows up to 5 MiB less than requested.
        ASSERT_GE(QFileInfo(path).size(), c.Size - 5 * MiB);
        TExifData exif;
        // Counts bytes read by this thread. A negative value means the count is unavailable, which
        // fails the test.
        const int64_t before = BytesReadByThisThread();
        ASSERT_GE(before, 0);
        ASSERT_TRUE(exif.LoadFromGraphic(path));
        const int64_t read = BytesReadByThisThread() - before;
        // Under 1 MiB is read even from 3072 MiB files, whose size lies past the range of a signed
        // 32-bit offset.
        EXPECT_LT(read, MiB) << read << " bytes read";
        EXPECT_EQ(exif.Orientation(), 3);
        EXPECT_EQ(exif.Artist(), QStringLiteral("Ann"));
        EXPECT_EQ(exif.XPTitle(), QStringLiteral("Big"));
        EXPECT_EQ(exif.DateTime(), EncodeDateTime(2019, 3, 12, 18, 30, 5, 0));
        EXPECT_DOUBLE_EQ(exif.FNumber().Value(), 2.8);
        EXPECT_TRUE(exif.FlashFired());
        // Removed after each case, so the next one never needs room for two files.
        ASSERT_TRUE(QFile::remove(path));
    }
}
