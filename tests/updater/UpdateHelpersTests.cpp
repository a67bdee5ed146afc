/*
 * Checks the updater's text, URL, time and file helpers against fixed expectations: version
 * comparison, splitting on a delimiter with quoting, base-36 text decoding, percent encoding and
 * decoding with their error messages, duration and URL name formatting, whole-second differences
 * and empty-file creation. Most tests walk a table of input and expected output. Each failure
 * message carries the row's input, so a failing row names itself. The file tests create their
 * files inside a TTestHome and get their paths from its File method.
 */
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "platform/Exceptions.h"
#include "updater/UpdateHelpers.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(UpdateHelpers, VersionComparison) {
    const struct {
        const char* current;
        const char* latest;
        bool newer;
    } cases[] = {
        {"1.0.0.5", "1.0.0.5", false},
        {"1.2", "1.2.0.0", false}, // missing parts are 0
        {"1.2", "1.2.0.1", true},
        {"1.0", "1.1", true},
        {"1.9", "2.0", true},
        {"2.0", "1.9", false}, // the first differing number decides
        {"1.10", "1.9", false},
        {"1.0 beta 2", "1.0", false}, // parts 1, 0, beta (0) and 2
        {"1.0 beta 2", "1.0.0.3", true},
        {"1.0", "Unknown", false},
        {"", "0.0.0.1", true},
        {"1.2.3.4.9", "1.2.3.4.1", false}, // only four numbers count
        {"-1", "0", true},
        // Numbers too large for any integer type still compare by value.
        {"1.0", "1.4294967296", true},
        {"1.99999999999999999999", "1.100000000000000000000", true},
        {"1.100000000000000000000", "1.99999999999999999999", false},
        {"1.0004294967296", "1.4294967296", false}, // leading zeros do not count
        {"1.-99999999999", "1.-1", true},
    };
    // A long number still compares by value. "1.99999999999999999999" is older than
    // "1.100000000000000000000" because 99… is less than 100…, and "1.-1" is newer than
    // "1.-99999999999".
    for (const auto& c : cases)
        EXPECT_EQ(IsNewerVersion(QLatin1String(c.current), QLatin1String(c.latest)), c.newer)
            << c.current << " -> " << c.latest;
}

// Blanks split parts like the delimiter does, but runs of blanks around a part give no empty
// parts, while "1..2" does. A doubled quote inside quotes stands for one quote, and an unclosed
// quote takes the rest of the text.
TEST(UpdateHelpers, SplitByDelimiter) {
    const struct {
        const char* text;
        QStringList parts;
    } cases[] = {
        {"1.0 beta 2", {"1", "0", "beta", "2"}},
        {"1..2", {"1", "", "2"}},
        {"1.", {"1", ""}},
        {"", {}},
        {"  1 . 2  ", {"1", "2"}},
        {"\"a.b\".c", {"a.b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"open", {"open"}},
    };
    for (const auto& c : cases) {
        // The list starts with a stale entry. Each expectation therefore also proves that the list
        // is emptied first, and that empty text gives no parts at all.
        QStringList parts{QStringLiteral("left over")};
        SplitByDelimiter(QLatin1Char('.'), QLatin1String(c.text), parts);
        EXPECT_EQ(parts, c.parts) << c.text;
    }
}

// A pair holding a lowercase digit is dropped like any bad pair, so "h1" gives empty text. A last
// digit without a partner is ignored, as in "H1Z".
TEST(UpdateHelpers, DecodeBase36Text) {
    EXPECT_EQ(DecodeBase36Text(QStringLiteral("H1")), QStringLiteral("5"));
    EXPECT_EQ(DecodeBase36Text(QStringLiteral("h1")), QString());
    EXPECT_EQ(DecodeBase36Text(QStringLiteral("H1Z")), QStringLiteral("5"));
    EXPECT_EQ(DecodeBase36Text(QString()), QString());
    // "pw": p = 112 = 3 * 36 + 4, w = 119 = 3 * 36 + 11; a bad pair in between is dropped.
    EXPECT_EQ(DecodeBase36Text(QStringLiteral("43x!B3")), QStringLiteral("pw"));
}

TEST(UpdateHelpers, PercentEncoding) {
    // Escapes come out in lowercase hex, and an escape already present passes unchanged.
    EXPECT_EQ(URLPercentEncode(QByteArray("a b?c=d")), QByteArray("a%20b%3fc%3dd"));
    EXPECT_EQ(URLPercentEncode(QByteArray("x%41y")), QByteArray("x%41y"));
    // This punctuation is kept as written, while '~' and '&' are escaped.
    EXPECT_EQ(URLPercentEncode(QByteArray("http://h.example/p_1-(2)!$'*@~&")),
              QByteArray("http://h.example/p_1-(2)!$'*@%7e%26"));
    EXPECT_EQ(URLPercentEncode(QByteArray("\x01\xff")), QByteArray("%01%ff"));
    // A "%" near the end copies what there is and reads nothing beyond.
    EXPECT_EQ(URLPercentEncode(QByteArray("ab%")), QByteArray("ab%"));
    EXPECT_EQ(URLPercentEncode(QByteArray("ab%4")), QByteArray("ab%4"));
    // A QString is encoded as its UTF-8 bytes, two escapes for "ü".
    EXPECT_EQ(URLPercentEncode(QStringLiteral("ü")), QStringLiteral("%c3%bc"));
}

// Hex digits are read in either case, and "%%" yields a single '%'. ADD_FAILURE after each call
// flags a call that did not throw.
TEST(UpdateHelpers, PercentDecoding) {
    EXPECT_EQ(URLPercentDecode(QByteArray("a%20b")), QByteArray("a b"));
    EXPECT_EQ(URLPercentDecode(QByteArray("100%%")), QByteArray("100%"));
    EXPECT_EQ(URLPercentDecode(QByteArray("%4a%4A")), QByteArray("JJ"));
    EXPECT_EQ(URLPercentDecode(QStringLiteral("my%20setup.exe")), QStringLiteral("my setup.exe"));
    EXPECT_EQ(URLPercentDecode(QStringLiteral("%c3%bc")), QStringLiteral("ü"));
    for (const char* text : {"50%", "5%4"}) {
        try {
            URLPercentDecode(QByteArray(text));
            ADD_FAILURE() << text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), URLEndsInAnIncompleteEscape) << text;
        }
    }
    // A non-hex escape throws EConvertError, a different type from the incomplete-escape case
    // above.
    try {
        URLPercentDecode(QByteArray("%zz"));
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), URLHasAnInvalidEscape);
    }
}

TEST(UpdateHelpers, DurationsAndAddresses) {
    // Past a day a count is prefixed, singular for one: 90061 = 86400 + 3600 + 60 + 1 gives "1 day
    // 01:01:01". Negative input shows as zero.
    EXPECT_EQ(FormatDuration(59), QStringLiteral("00:00:59"));
    EXPECT_EQ(FormatDuration(3600), QStringLiteral("01:00:00"));
    EXPECT_EQ(FormatDuration(90061), QStringLiteral("1 day 01:01:01"));
    EXPECT_EQ(FormatDuration(2 * 86400), QStringLiteral("2 days 00:00:00"));
    EXPECT_EQ(FormatDuration(-5), QStringLiteral("00:00:00"));

    // The name is taken after the last '/' or '\' and left undecoded. A trailing slash gives empty
    // text.
    EXPECT_EQ(ExtractURLFileName(QStringLiteral("http://h/a/setup.exe")), QStringLiteral("setup.exe"));
    EXPECT_EQ(ExtractURLFileName(QStringLiteral("c:\\x\\my%20setup.exe")), QStringLiteral("my%20setup.exe"));
    EXPECT_EQ(ExtractURLFileName(QStringLiteral("setup")), QStringLiteral("setup"));
    EXPECT_EQ(ExtractURLFileName(QStringLiteral("http://h/")), QString());
    EXPECT_EQ(IncludeTrailingURLDelimiter(QStringLiteral("h")), QStringLiteral("h/"));
    EXPECT_EQ(IncludeTrailingURLDelimiter(QStringLiteral("h/")), QStringLiteral("h/"));
    EXPECT_EQ(IncludeTrailingURLDelimiter(QString()), QStringLiteral("/"));

    // The fraction is dropped, so 1.999 s counts as 1. Swapped arguments still give a positive
    // count, and an out-of-range date gives 0.
    const TDateTime start = EncodeDateTime(2024, 3, 1, 10, 0, 0, 0);
    EXPECT_EQ(WholeSecondsBetween(start, EncodeDateTime(2024, 3, 1, 10, 0, 1, 999)), 1);
    EXPECT_EQ(WholeSecondsBetween(EncodeDateTime(2024, 3, 2, 11, 1, 1, 0), start), 90061);
    EXPECT_EQ(WholeSecondsBetween(start, TDateTime(1e300)), 0);
}

// The Unicode file holds only the UTF-16LE byte order mark FF FE. Both functions return false when
// the file already exists, but a missing folder throws EFCreateError instead of returning false.
TEST(UpdateHelpers, EmptyFiles) {
    TTestHome home;
    const QString unicode = home.File(QStringLiteral("u.ini"));
    EXPECT_TRUE(CreateEmptyUnicodeTextFile(unicode));
    EXPECT_EQ(ReadWholeFile(unicode), Hex("FF FE"));
    EXPECT_FALSE(CreateEmptyUnicodeTextFile(unicode));

    const QString plain = home.File(QStringLiteral("Permission Test.tmp"));
    EXPECT_TRUE(CreateEmptyFile(plain));
    EXPECT_EQ(QFile(plain).size(), 0);
    EXPECT_FALSE(CreateEmptyFile(plain));
    EXPECT_THROW(CreateEmptyFile(home.File(QStringLiteral("no/such/folder/x.tmp"))), EFCreateError);
}
