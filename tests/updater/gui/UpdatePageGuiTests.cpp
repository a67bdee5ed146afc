#include "../LocalServers.h"
#include "../UpdaterTestSupport.h"
#include "TestScreens.h"
#include "TestSupport.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/UpdatePage.h"

#include <QDir>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <time.h>

namespace {

// Sanitizers and unoptimised builds slow the rebuilding several times over, and
// the more so on a machine whose other cores are busy; the plain build keeps
// the tight bounds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr qint64 Slowdown = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr qint64 Slowdown = 8;
#else
constexpr qint64 Slowdown = 1;
#endif
#else
constexpr qint64 Slowdown = 1;
#endif
// What a page may cost at most here to show, and a step of its scrolling.
constexpr qint64 LayoutBoundMs = 1000 * Slowdown;
constexpr qint64 StepBoundMs = 100 * Slowdown;

// The processor time this thread has taken: what a page holds the window
// for, however busy the machine is with other work.
qint64 ThreadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QString Table(const QString& cell, int rows, int columns, const QString& cellAttributes = QString()) {
    const QString row = (QStringLiteral("<td") + cellAttributes + QLatin1Char('>') + cell).repeated(columns);
    return QStringLiteral("<table>") + (QStringLiteral("<tr>") + row).repeated(rows) +
           QStringLiteral("</table>");
}

// The code points from first to last in turn, as many as fill units UTF-16
// units, a blank after every word of them when word is not 0.
QString Cycle(char32_t first, char32_t last, qsizetype units, int word = 0) {
    QString text;
    text.reserve(units + 2);
    for (char32_t c = first; text.size() < units; c = c == last ? first : c + 1) {
        text += QString::fromUcs4(&c, 1);
        if (word > 0 && (c - first) % char32_t(word) == char32_t(word) - 1) text += QLatin1Char(' ');
    }
    return text;
}

// Syllables of conjoining jamo, leading consonant, vowel and trailing
// consonant, each in turn.
QString JamoSyllables(qsizetype units) {
    QString text;
    text.reserve(units + 3);
    for (int i = 0; text.size() < units; ++i) {
        const QChar syllable[] = {QChar(0x1100 + i % 19), QChar(0x1161 + i % 21), QChar(0x11A8 + i % 27)};
        text.append(syllable, 3);
    }
    return text;
}

// Flags of two regional indicators, every pair in turn.
QString Flags(qsizetype units) {
    QString text;
    text.reserve(units + 4);
    for (int i = 0; text.size() < units; ++i) {
        const char32_t pair[] = {char32_t(0x1F1E6 + i % 26), char32_t(0x1F1E6 + i / 26 % 26)};
        text += QString::fromUcs4(pair, 2);
    }
    return text;
}

} // namespace

// Pages whose layout time grows with the square of their lists, spans,
// unbreakable runs, stacked accents or separators in list items, or with
// their blocks and runs of direction and script, or with the fonts their
// characters need: each is rebuilt, given to the dialog's browser, laid out
// and painted within a second of this thread's time, and scrolled a step
// down and a step to the side within a tenth, with the fonts of each set
// users have. A page of one paragraph is laid out again whole at each
// resize: those of characters that the font lacks are held to a step's
// bound there too.
TEST(UpdatePageShown, HostilePagesLayOutWithinASecond) {
    if (!RunTestWithEachFontSet()) return;
    using namespace UpdatePageLimits;
    const QString spans = QStringLiteral(" colspan=16 rowspan=16");
    const struct {
        const char* name;
        QString page;
        bool resized = false;
    } pages[] = {
        {"ordered list", QStringLiteral("<ol>") + QStringLiteral("<li>x").repeated(50000)},
        {"nested lists", QStringLiteral("<ul><li>a").repeated(12) + QStringLiteral("<li>y").repeated(20000)},
        {"loose list items", QStringLiteral("<li>x").repeated(50000)},
        {"no-break words",
         QStringLiteral("<nobr>") + QStringLiteral("word ").repeated(128000) + QStringLiteral("</nobr>")},
        {"no-break spaces", QStringLiteral("a\u00A0").repeated(130000)},
        {"no-break space entities", QStringLiteral("a&#160;").repeated(100000)},
        {"stacked accents", QStringLiteral("a") + QString(QChar(0x0301)).repeated(200000)},
        {"stacked accent entities", QStringLiteral("a") + QStringLiteral("&#769;").repeated(300000)},
        {"nested spanning tables",
         Table(Table(Table(QStringLiteral("x"), 3, 3, spans), 3, 3, spans), 3, 3, spans)},
        {"many spanning tables",
         Table(Table(Table(QStringLiteral("x"), 10, 2, spans), 10, 2, spans), 10, 2, spans)},
        {"text in nested tables",
         Table(Table(Table(QStringLiteral("word ").repeated(800), 1, 4), 1, 4), 1, 4)},
        {"spanning cells", Table(QStringLiteral("x"), 32, 31, spans)},
        {"tall wide table", QStringLiteral("<table><tr>") + QStringLiteral("<td>x").repeated(32) +
                                QStringLiteral("<tr><td>y").repeated(968) + QStringLiteral("</table>")},
        {"nested tables", Table(Table(Table(QStringLiteral("x"), 4, 4), 4, 4), 4, 4)},
        {"tiny inline spans", QStringLiteral("<b>x</b> ").repeated(50000)},
        {"tiny links", QStringLiteral("<a href=\"http://example.invalid/\">x</a> ").repeated(30000)},
        {"line breaks", QStringLiteral("x<br>").repeated(50000)},
        {"paragraphs", QStringLiteral("<p>x").repeated(50000)},
        {"rules", QStringLiteral("<hr>x").repeated(50000)},
        {"deep blockquotes", QStringLiteral("<blockquote>x").repeated(5000)},
        {"long word", QString(300000, QLatin1Char('a'))},
        {"ideographs", QString(QChar(0x4E00)).repeated(200000)},
        {"ideographs in <pre>", QStringLiteral("<pre>") + QString(QChar(0x4E00)).repeated(200000)},
        {"Japanese text", QStringLiteral("日本語のテキストです。").repeated(20000)},
        // Every paragraph separator, and every line end in a <pre>, is a
        // block of its own: inside a list item a block of the list.
        {"separators in a list item", QStringLiteral("<ul><li>") + QStringLiteral("x\u2029").repeated(40000)},
        {"separator entities in a list item",
         QStringLiteral("<ol><li>") + QStringLiteral("x&#8233;").repeated(30000)},
        {"separators in many list items",
         QStringLiteral("<ul>") + QStringLiteral("<li>x\u2029\u2029").repeated(5000)},
        {"preformatted text in a list item",
         QStringLiteral("<ul><li><pre>") + QStringLiteral("x\n").repeated(40000)},
        {"preformatted text in many list items",
         QStringLiteral("<ul>") + QStringLiteral("<li><pre>x\ny\nz</pre>").repeated(5000)},
        {"separators", QString(QChar(0x2029)).repeated(262000) + QStringLiteral("end")},
        {"separator entities", QStringLiteral("&#8233;").repeated(60000) + QStringLiteral("end")},
        {"paragraphs in a list item", QStringLiteral("<ul><li>") + QStringLiteral("<p>x").repeated(5000)},
        {"blocks in a list item",
         QStringLiteral("<ol><li>") + QStringLiteral("<div>x</div><pre>y</pre>").repeated(5000)},
        {"line separators", QString(QChar(0x2028)).repeated(262000) + QStringLiteral("end")},
        {"other line ends", QStringLiteral("x\u0085\u000B\u000C").repeated(65000)},
        {"other line ends in a list item",
         QStringLiteral("<ul><li><pre>") + QStringLiteral("x\u0085\u000B\u000C\r").repeated(40000)},
        {"preformatted line ends",
         QStringLiteral("<pre>") + QStringLiteral("\n").repeated(262000) + QStringLiteral("end")},
        {"preformatted carriage returns", QStringLiteral("<pre>") + QStringLiteral("x\r").repeated(130000)},
        // Every change of direction or of script is a run of its own.
        {"alternating directions", QStringLiteral("a\u05D0").repeated(125000)},
        {"alternating direction entities", QStringLiteral("a&#1488;").repeated(60000)},
        {"alternating scripts", QStringLiteral("a\u03B1").repeated(125000)},
        {"alternating many scripts", QStringLiteral("a\u03B1\u0430\u0561\u10D0").repeated(50000)},
        {"direction marks", QStringLiteral("a\u200F").repeated(125000)},
        {"direction embeddings", QStringLiteral("\u202Bx\u202C").repeated(80000)},
        {"digits between right-to-left letters", QStringLiteral("\u05D01").repeated(125000)},
        // Lines of <pre> never break, and every scroll step lays out each
        // line it shows whole.
        {"preformatted tabs", QStringLiteral("<pre>") + QStringLiteral("a\t").repeated(125000)},
        {"preformatted form feeds", QStringLiteral("<pre>") + QStringLiteral("a\f").repeated(125000)},
        {"preformatted vertical tabs", QStringLiteral("<pre>") + QStringLiteral("a\v").repeated(125000)},
        {"preformatted mixed blanks",
         QStringLiteral("<pre>") + QStringLiteral("a\t\f\v b\u00A0").repeated(50000)},
        {"preformatted tab entities", QStringLiteral("<pre>") + QStringLiteral("a&#9;").repeated(60000)},
        {"preformatted tabs in many lines",
         QStringLiteral("<pre>") + (QStringLiteral("a\t").repeated(500) + QLatin1Char('\n')).repeated(250)},
        {"preformatted tabs in a list item",
         QStringLiteral("<ul><li><pre>") + QStringLiteral("a\t").repeated(125000)},
        {"preformatted no-break spaces",
         QStringLiteral("<pre>") + QStringLiteral("a\u00A0").repeated(125000)},
        {"preformatted long word", QStringLiteral("<pre>") + QString(300000, QLatin1Char('a'))},
        {"no-break space run", QString(QChar(0x00A0)).repeated(250000) + QStringLiteral("end")},
        // Characters for which the layout looks through the machine's fonts
        // one by one, at the page's length.
        {"Han at the length bound", Cycle(0x4E00, 0x9FFF, MaxLength), true},
        {"Hangul syllables at the length bound", Cycle(0xAC00, 0xD7A3, MaxLength), true},
        {"Hangul words at the length bound", Cycle(0xAC00, 0xD7A3, MaxLength, 3), true},
        {"conjoining jamo at the length bound", JamoSyllables(MaxLength), true},
        {"flags at the length bound", Flags(MaxLength), true},
        {"emoji sequences at the length bound",
         QStringLiteral("👩‍👩‍👧‍👦👍🏽🏴󠁧󠁢󠁳󠁣󠁴󠁿#️⃣🧑🏿‍🚀")
             .repeated(MaxLength / 40),
         true},
        {"private use at the length bound", Cycle(0xF0000, 0xFFFFD, MaxLength), true},
        {"Arabic and Devanagari at the length bound",
         QStringLiteral("نص عربي हिन्दी पाठ ").repeated(MaxLength / 19), true},
        {"Han in nested tables", Table(Table(Table(Cycle(0x4E00, 0x9FFF, 4000), 1, 4), 1, 4), 1, 4), true},
        // Code points that no font has, whatever their block: unassigned
        // ones among Latin, Greek and Cyrillic, and letters too new for the
        // fonts.
        {"unassigned code points", QString(QChar(0x0378)).repeated(270000), true},
        {"unassigned code points of many blocks",
         QString::fromUcs4(U"\u0378\u0380\u0383\u0530\u1F16\u20C1\u20CF\uA7CB\U0003FFF0")
             .repeated(MaxLength / 10),
         true},
        {"letters no font has", Cycle(0xA7C0, 0xA7D9, MaxLength), true},
        // Accents stacked as high as they are kept, on every letter of a run
        // with no blank.
        {"Latin under stacked accents",
         (QStringLiteral("a") + Cycle(0x0301, 0x031E, MaxMarks)).repeated(MaxLength / (MaxMarks + 1)), true},
        // Just within the bounds, all at once.
        {"blocks and runs at the bounds",
         QStringLiteral("<ol>") + QStringLiteral("<li>x").repeated(MaxListItems) +
             QStringLiteral("x\u2029").repeated(MaxListLineEnds) + QStringLiteral("</ol><pre>") +
             QStringLiteral("y\n").repeated(MaxLineEnds - MaxListLineEnds) + QStringLiteral("</pre>") +
             QStringLiteral("word \u05DE\u05D9\u05DC\u05D4 ").repeated(MaxRuns / 4)},
    };
    TFormSettings settings;
    TFormUpdate dialog;
    dialog.resize(804, 730);
    dialog.show();
    for (const auto& page : pages) {
        const TWatchdog watchdog(120, page.name);
        const qint64 start = ThreadMilliseconds();
        dialog.WebBrowser->setHtml(SafeUpdatePageHtml(
            page.page.toUtf8(), TUpdatePageFonts(dialog.WebBrowser->document()->defaultFont())));
        dialog.WebBrowser->document()->size(); // laid out
        dialog.WebBrowser->grab();             // and painted
        const qint64 elapsed = ThreadMilliseconds() - start;
        EXPECT_LT(elapsed, LayoutBoundMs) << page.name;
        // A step down and a step to the side, each painted.
        for (QScrollBar* bar :
             {dialog.WebBrowser->verticalScrollBar(), dialog.WebBrowser->horizontalScrollBar()}) {
            const qint64 stepStart = ThreadMilliseconds();
            bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            dialog.WebBrowser->grab();
            EXPECT_LT(ThreadMilliseconds() - stepStart, StepBoundMs) << page.name;
        }
        if (page.resized) {
            for (const int width : {704, 804}) {
                const qint64 resizeStart = ThreadMilliseconds();
                dialog.resize(width, 730);
                dialog.WebBrowser->grab();
                EXPECT_LT(ThreadMilliseconds() - resizeStart, StepBoundMs) << page.name << " resized";
            }
        }
        EXPECT_FALSE(dialog.WebBrowser->toPlainText().trimmed().isEmpty()) << page.name;
        // Within the bounds a page is shown as it was made.
        if (QByteArray(page.name) == "blocks and runs at the bounds") {
            EXPECT_FALSE(
                dialog.WebBrowser->toPlainText().startsWith(QLatin1String(UpdatePageTooComplexText)));
        }
        dialog.WebBrowser->clear();
    }
}

// Pages that a text browser given them as they are would lay out for hours
// (30 nested tables in 1 KB) or for many seconds show at once, with their
// text, with the fonts of each set users have.
TEST(UpdatePageShown, HostilePagesShowPromptly) {
    if (!RunTestWithEachFontSet()) return;
    TTestHome home;
    const QString served = home.File(QStringLiteral("served"));
    ASSERT_TRUE(QDir().mkpath(served));
    TLocalServer server;
    ASSERT_TRUE(server.StartHTTP(served)) << qPrintable(server.Error);

    const QString table = QStringLiteral("<table><tr><td>"), endTable = QStringLiteral("</td></tr></table>");
    QString grid = QStringLiteral("<table>");
    for (int row = 0; row < 300; ++row)
        grid += QStringLiteral("<tr>") + QStringLiteral("<td>c</td>").repeated(300);
    const struct {
        const char* name;
        QString page;
    } pages[] = {
        {"nested.html", table.repeated(30) + QStringLiteral("deepest") + endTable.repeated(30)},
        {"grid.html", grid},
        {"tables.html", (table + QStringLiteral("t") + endTable).repeated(20000)},
        {"lists.html", QStringLiteral("<ul><li><b><i>").repeated(5000) + QStringLiteral("deepest")},
        {"text.html", QStringLiteral("word ").repeated(400000)},
    };
    TFormSettings settings;
    TFormUpdate dialog;
    dialog.resize(804, 730);
    dialog.show();
    for (const auto& page : pages) {
        ASSERT_TRUE(WriteWholeFile(served + QLatin1Char('/') + QLatin1String(page.name), page.page.toUtf8()));
        const TWatchdog watchdog(60, page.name);
        dialog.ShowUpdatePage(server.Url(QLatin1String(page.name)));
        dialog.WebBrowser->document()->size(); // laid out
        dialog.WebBrowser->grab();             // and painted
        EXPECT_FALSE(dialog.WebBrowser->toPlainText().isEmpty()) << page.name;
    }
    EXPECT_TRUE(dialog.WebBrowser->toPlainText().startsWith(QStringLiteral("word word")));
}

// What a character weighs follows the fonts the dialog lays its page out
// with, whatever its block: a letter they have weighs one and an accent on
// it MarkCharacterCost, a code point Unicode does not assign and a letter
// none of them has FallbackCharacterCost. Release notes of a few thousand
// characters in Japanese or Chinese are shown whole; a page of unassigned
// code points only as far as their weight goes.
TEST(UpdatePageShown, WeighsCharactersByTheFontsAtHand) {
    if (!RunTestWithEachFontSet()) return;
    using namespace UpdatePageLimits;
    TFormSettings settings;
    TFormUpdate dialog;
    dialog.resize(804, 730);
    dialog.show();
    const TUpdatePageFonts fonts(dialog.WebBrowser->document()->defaultFont());
    const struct {
        const char* name;
        QString text;
        int cost;
    } weighed[] = {
        {"Latin, Greek and Cyrillic letters", QStringLiteral("aZ\u00E9\u00DF\u03B1\u03A9\u0434\u0416"), 1},
        {"accents", QStringLiteral("\u0301\u0308"), MarkCharacterCost},
        {"unassigned code points",
         QString::fromUcs4(U"\u0378\u0380\u0383\u0530\u1F16\u20C1\u20CF\uA7CB\U0003FFF0"),
         FallbackCharacterCost},
        {"letters no font has", AssignedCharacters(0xA7C0, 0xA7D9), FallbackCharacterCost},
        {"Han, kana and Hangul", QStringLiteral("\u4E2D\u6587\u30CE\uD55C"), FallbackCharacterCost},
        {"private use", QStringLiteral("\uE000"), FallbackCharacterCost},
    };
    for (const auto& w : weighed)
        for (const char32_t c : w.text.toUcs4())
            EXPECT_EQ(UpdatePageCharacterCost(c, fonts), w.cost) << w.name << " U+" << std::hex << uint(c);

    TTestHome home;
    const QString served = home.File(QStringLiteral("served"));
    ASSERT_TRUE(QDir().mkpath(served));
    TLocalServer server;
    ASSERT_TRUE(server.StartHTTP(served)) << qPrintable(server.Error);
    for (const char* name : {"release-notes-ja.html", "release-notes-zh.html"}) {
        const QByteArray notes =
            ReadWholeFile(QStringLiteral(NORVENT_UPDATER_FIXTURES "/") + QLatin1String(name));
        ASSERT_TRUE(WriteWholeFile(served + QLatin1Char('/') + QLatin1String(name), notes));
        QTextDocument whole;
        whole.setHtml(QString::fromUtf8(notes));
        ASSERT_GT(whole.characterCount(), 3400) << name;
        dialog.ShowUpdatePage(server.Url(QLatin1String(name)));
        EXPECT_EQ(dialog.WebBrowser->toPlainText().remove(QChar(0x200B)), whole.toPlainText()) << name;
    }
    ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/unassigned.html"),
                               QString(QChar(0x0378)).repeated(270000).toUtf8()));
    dialog.ShowUpdatePage(server.Url(QStringLiteral("unassigned.html")));
    const QString shown = dialog.WebBrowser->toPlainText();
    EXPECT_EQ(shown.count(QChar(0x0378)), MaxTextCost / FallbackCharacterCost);
    EXPECT_TRUE(shown.endsWith(QLatin1String(UpdatePageCutText)));
}
