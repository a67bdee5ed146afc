/*
 * Checks the text that GetEXIFSummaryText builds from a TExifData, one "Label: value" line per
 * known tag joined by "\r\n", and the number text that FormatGeneralFloat gives. Each test first
 * installs the US English locale through TDefaultLocale, because dates, decimal marks and month
 * names in the expected strings depend on the default QLocale. The last line of every summary is
 * the flash line, so cases that add one tag expect that line followed by the shared "Flash fired:
 * No" suffix.
 */
#include "picturelist/EXIFParsing.h"
#include "platform/ExifData.h"

#include <QLocale>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Makes a locale the default while it lives.
class TDefaultLocale {
public:
    // FSaved is default-constructed before this body runs, so it holds the default that was in
    // force before setDefault replaces it.
    explicit TDefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    // Restores the earlier default, so nested guards unwind in reverse order: the German guard at
    // the end of GeneralNumberFormat gives back English, then the outer guard gives back the
    // process default.
    ~TDefaultLocale() { QLocale::setDefault(FSaved); }

private:
    QLocale FSaved;
};

// US English fixes the "." decimal mark, the English month and day names and the 12-hour "6:30:05
// PM" form that the expected texts spell out.
const QLocale English(QLocale::English, QLocale::UnitedStates);

} // namespace

// The rationals come out as decimals (28/10 gives "2.8", 1/250 gives "0.004"), and the lines
// follow a fixed order whatever order the tags were set in; the last line has no trailing "\r\n".
TEST(ExifSummary, CameraSettingsOneLineEach) {
    TDefaultLocale locale(English);
    TExifData exif;
    const std::pair<const char*, const char*> tags[] = {
        {"Exif.Image.Make", "ACME"},           {"Exif.Image.Model", "Z1"},
        {"Exif.Photo.FNumber", "28/10"},       {"Exif.Photo.ExposureTime", "1/250"},
        {"Exif.Photo.ISOSpeedRatings", "200"}, {"Exif.Photo.ExposureBiasValue", "0/1"},
        {"Exif.Photo.FocalLength", "50/1"},    {"Exif.Photo.MeteringMode", "5"},
        {"Exif.Photo.ExposureProgram", "2"},   {"Exif.Photo.Flash", "16"},
    };
    // ASSERT_TRUE ends the test at the first key SetTagText rejects, and names that key, since
    // later expectations would be meaningless.
    for (const auto& [key, value] : tags)
        ASSERT_TRUE(exif.SetTagText(key, QString::fromLatin1(value))) << key;
    EXPECT_EQ(GetEXIFSummaryText(exif), QStringLiteral("Camera make: ACME\r\n"
                                                       "Camera model: Z1\r\n"
                                                       "F number: 2.8 \r\n"
                                                       "Exposure time: 0.004 seconds\r\n"
                                                       "ISO speed rating(s): 200\r\n"
                                                       "Exposure bias: 0\r\n"
                                                       "Focal length: 50 \r\n"
                                                       "Metering mode: Pattern\r\n"
                                                       "Exposure programme: Normal\r\n"
                                                       "Flash fired: No"));
}

// Each case sets at most a few fields on an empty TExifData and names the whole expected text;
// tags whose value is unusable (a zero denominator, metering mode 7) add no line at all.
TEST(ExifSummary, SingleValues) {
    TDefaultLocale locale(English);
    const QString no = QStringLiteral("\r\nFlash fired: No");
    struct Case {
        const char* what;
        std::function<void(TExifData&)> set;
        QString expected;
    } cases[] = {
        {"nothing", [](TExifData&) {}, QStringLiteral("Flash fired: No")},
        {"flash fired in auto mode", [](TExifData& e) { e.SetFlash(0x19); },
         QStringLiteral("Flash fired: Yes")},
        {"exposure of a third",
         [](TExifData& e) { e.SetTagText("Exif.Photo.ExposureTime", QStringLiteral("1/3")); },
         QStringLiteral("Exposure time: 0.333333333333333 seconds") + no},
        {"zero denominator", [](TExifData& e) { e.SetTagText("Exif.Photo.FNumber", QStringLiteral("28/0")); },
         QStringLiteral("Flash fired: No")},
        {"negative bias",
         [](TExifData& e) { e.SetTagText("Exif.Photo.ExposureBiasValue", QStringLiteral("-2/3")); },
         QStringLiteral("Exposure bias: -0.666666666666667") + no},
        {"metering 255", [](TExifData& e) { e.SetTagText("Exif.Photo.MeteringMode", QStringLiteral("255")); },
         QStringLiteral("Metering mode: <Unrecognised (255)>") + no},
        {"metering 7", [](TExifData& e) { e.SetTagText("Exif.Photo.MeteringMode", QStringLiteral("7")); },
         QStringLiteral("Flash fired: No")},
        {"programme 8", [](TExifData& e) { e.SetTagText("Exif.Photo.ExposureProgram", QStringLiteral("8")); },
         QStringLiteral("Exposure programme: Landscape") + no},
        {"several ISO values",
         [](TExifData& e) { e.SetTagText("Exif.Photo.ISOSpeedRatings", QStringLiteral("100 200")); },
         QStringLiteral("ISO speed rating(s): 100,200") + no},
        {"artist only", [](TExifData& e) { e.SetArtist(QStringLiteral("Ann")); },
         QStringLiteral("Author: Ann") + no},
        {"both authors",
         [](TExifData& e) {
             e.SetArtist(QStringLiteral("Ann"));
             // With both set, only the XP author appears, so it takes precedence over the artist.
             e.SetXPAuthor(QStringLiteral("Bea"));
         },
         QStringLiteral("Author: Bea") + no},
        {"title and copyright",
         [](TExifData& e) {
             e.SetXPTitle(QStringLiteral("Dunes"));
             e.SetCopyright(QStringLiteral("(c) Ann"));
         },
         QStringLiteral("Title: Dunes\r\nCopyright: (c) Ann") + no},
        {"shooting time",
         [](TExifData& e) { e.SetTagText("Exif.Image.DateTime", QStringLiteral("2019:03:12 18:30:05")); },
         QStringLiteral("Shooting time: Tuesday, March 12, 2019 at 6:30:05 PM") + no},
    };
    // A new TExifData for each case keeps one case's tags out of the next.
    for (const auto& c : cases) {
        TExifData exif;
        c.set(exif);
        EXPECT_EQ(GetEXIFSummaryText(exif), c.expected) << c.what;
    }
}

// Up to 15 significant digits, fixed notation down to 0.00001 and an exponent below that ("5E-6")
// or past 15 digits (123456789012345678 gives "1.23456789012346E17"); 0.1 + 0.2 shows as "0.3"
// because the rounding drops the binary error.
TEST(ExifSummary, GeneralNumberFormat) {
    TDefaultLocale locale(English);
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {2.8, "2.8"},
        {50, "50"},
        {1.0 / 3, "0.333333333333333"},
        {-2.0 / 3, "-0.666666666666667"},
        {0.004, "0.004"},
        {0.1 + 0.2, "0.3"},
        {0.00001, "0.00001"},
        {0.000005, "5E-6"},
        {9.9999999999999999, "10"},
        {4294967295.0, "4294967295"},
        {123456789012345678.0, "1.23456789012346E17"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatGeneralFloat(c.value), QLatin1String(c.text)) << c.text;

    // Declared after the English guard, so it is destroyed first; the decimal mark follows the
    // default locale, giving "2,8".
    TDefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatGeneralFloat(2.8), QStringLiteral("2,8"));
}
