/*
 * Checks the zarnel view's helper functions. They measure time elapsed between two TDateTimes and
 * cut text with dots to fit a width measured on a TBitmap32. Others strip folders and extensions
 * from names, read a file's write time and shorten long paths for display. The time cases build
 * their moments with Plus, which adds milliseconds to a date counted in days.
 */
#include "TestSupport.h"
#include "picturelist/ZarnelHelper.h"
#include "platform/Bitmap32.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <limits>

namespace {

TDateTime Plus(TDateTime t, double milliseconds) {
    return TDateTime(t.Value + milliseconds / 86400000.0);
}

} // namespace

TEST(ElapsedMilliseconds, WholeMillisecondsEitherWayAndSaturated) {
    const TDateTime start = EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);
    constexpr int32_t Max = std::numeric_limits<int32_t>::max();
    struct Case {
        double elapsed;
        int32_t expected;
    } cases[] = {
        {0, 0},
        {0.4, 0},
        {1500, 1500},
        {399.6, 400},
        {86400000.0 * 2 + 250, 172800250},
        {86400000.0 * 30, Max},
    };
    // Order does not matter, so each case is checked both ways. Results round to the nearest
    // millisecond (0.4 to 0, 399.6 to 400). Thirty days is 2,592,000,000 ms, above the int32
    // maximum, so it saturates.
    for (const auto& c : cases) {
        EXPECT_EQ(ElapsedMilliseconds(Plus(start, c.elapsed), start), c.expected) << c.elapsed;
        EXPECT_EQ(ElapsedMilliseconds(start, Plus(start, c.elapsed)), c.expected) << c.elapsed << " reversed";
    }
    // An animation whose start was never stamped reads as long over.
    EXPECT_EQ(ElapsedMilliseconds(start, TDateTime()), Max);
}

TEST(Ellipsize, CutsWholeCharactersUntilTheTextFits) {
    TBitmap32 bitmap(10, 10);
    auto width = [&](const QString& t) { return bitmap.TextExtent(t).width(); };
    const QString text = QStringLiteral("Holidays");
    // If the font gave both strings one width, the width checks below could not tell cuts apart.
    ASSERT_GT(width(QStringLiteral("Hol...")), width(QStringLiteral("Ho..."))) << "no usable font";

    // These cases show that a text fits only when its width is at most the limit minus 2, so width
    // + 2 keeps the whole text and width + 1 forces a cut.
    EXPECT_EQ(EllipsizeEnd(text, width(text) + 2, bitmap), text);
    // Just too narrow: the longest cut that fits.
    const QString cut = EllipsizeEnd(text, width(text) + 1, bitmap);
    ASSERT_TRUE(cut.endsWith(QStringLiteral("...")));
    const QString kept = cut.chopped(3);
    EXPECT_TRUE(text.startsWith(kept));
    EXPECT_LE(width(cut), width(text) - 1);
    // One more kept character would no longer fit, so the cut is the longest possible.
    EXPECT_GT(width(text.left(kept.size() + 1) + QStringLiteral("...")), width(text) - 1);
    EXPECT_EQ(EllipsizeEnd(text, width(QStringLiteral("Hol...")) + 2, bitmap), QStringLiteral("Hol..."));
    // When not even one character fits, the result is the dots alone.
    EXPECT_EQ(EllipsizeEnd(text, 1, bitmap), QStringLiteral("..."));
    // EllipsizeStart keeps the end of the text and puts the dots in front.
    EXPECT_EQ(EllipsizeStart(text, float(width(QStringLiteral("...ays")) + 2), bitmap),
              QStringLiteral("...ays"));
    EXPECT_EQ(EllipsizeStart(text, 0.5f, bitmap), QStringLiteral("..."));

    // Blank texts lose characters without gaining dots.
    const QString spaces(8, QLatin1Char(' '));
    // Eight spaces are cut to the three that fit, with no dots; when nothing fits, the result is
    // empty.
    EXPECT_EQ(EllipsizeEnd(spaces, width(QStringLiteral("   ")) + 2, bitmap), QStringLiteral("   "));
    EXPECT_EQ(EllipsizeStart(spaces, 0, bitmap), QString());

    // Never half a surrogate pair, whatever the width.
    const QString emoji = QStringLiteral("a\U0001F600b\U0001F601c");
    // Every width from 0 to past the full text is tried, so every cut point is reached, including
    // those between the halves of a pair.
    for (int w = 0; w <= width(emoji) + 3; ++w) {
        EXPECT_TRUE(EllipsizeEnd(emoji, w, bitmap).isValidUtf16()) << w;
        EXPECT_TRUE(EllipsizeStart(emoji, float(w), bitmap).isValidUtf16()) << w;
    }
}

TEST(FileNameWithoutExtension, DropsFolderAndLastExtension) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"photo.tar.gz", "photo.tar"}, {".profile", ""},       {"README", "README"}, {"/a.b/c", "c"},
        {"/home/ann/x.JPG", "x"},      {"/home/ann/dir/", ""}, {"a:b.png", "a:b"},
    };
    // Only the last extension goes; a name that is all extension, like .profile, or a path ending
    // in a slash gives an empty name, and a colon stays.
    for (const auto& c : cases)
        EXPECT_EQ(FileNameWithoutExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.expected))
            << c.path;
}

TEST(GetFileDateTime, LastWriteTimeOfFilesOnly) {
    TTestHome home;
    const QString file = home.File(QStringLiteral("a.jpg"));
    ASSERT_TRUE(WriteWholeFile(file, "x"));
    const QDateTime stamp(QDate(2021, 3, 4), QTime(5, 6, 7, 800));
    {
        // The scope closes the file before GetFileDateTime reads the time back.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    // The time keeps its milliseconds.
    EXPECT_EQ(GetFileDateTime(file), EncodeDateTime(2021, 3, 4, 5, 6, 7, 800));
    // A missing file, a folder and an empty path all give a zero time.
    EXPECT_EQ(GetFileDateTime(home.File(QStringLiteral("missing.jpg"))).Value, 0.0);
    EXPECT_EQ(GetFileDateTime(home.Path()).Value, 0.0);
    EXPECT_EQ(GetFileDateTime(QString()).Value, 0.0);
}

// Names of a tree thousands of folders deep are shown short, and each line
// stays told apart: paths of different depths by how many folders are left
// out, paths of one depth by where they differ.
TEST(ShownFileNames, LongPathsAreShortAndToldApart) {
    QStringList deep, alike;
    QString path = QStringLiteral("big");
    // Builds big/d/d/... 3000 levels deep and keeps only the last ten levels, each with a file f.
    for (int level = 1; level <= 3000; ++level) {
        path += QStringLiteral("/d");
        if (level > 2990) deep.append(path + QStringLiteral("/f"));
    }
    // Two paths of one depth, with 200-character folders around the single folder where they
    // differ.
    const QString middle(200, QLatin1Char('m'));
    for (const char* differs : {"one", "two"})
        alike.append(QStringLiteral("a/") + middle + QLatin1Char('/') + QLatin1String(differs) +
                     QLatin1Char('/') + middle + QStringLiteral("/f.jpg"));
    for (const QStringList& names : {deep, alike}) {
        const QStringList shown = ShownFileNames(names);
        ASSERT_EQ(shown.size(), names.size());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // Each shown name is at most 100 characters and differs from every earlier one.
            EXPECT_LE(shown[i].size(), 100) << shown[i].toStdString();
            for (qsizetype j = 0; j < i; ++j)
                EXPECT_NE(shown[i], shown[j]) << shown[i].toStdString();
        }
    }
    // Deep names say how many folders are left out.
    EXPECT_TRUE(ShownFileNames(deep).front().contains(QStringLiteral(" folders...")))
        << ShownFileNames(deep).front().toStdString();
    // A short name is shown unchanged.
    EXPECT_EQ(ShownFileName(QStringLiteral("short/name.jpg")), QStringLiteral("short/name.jpg"));
}
