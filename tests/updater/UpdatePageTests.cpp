#include "UpdaterTestSupport.h"
#include "updater/UpdatePage.h"

#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Fonts of the scripts below the CJK ones, without Hangul's jamo: no Han,
// kana, Hangul, emoji, private-use character nor anything of the
// supplementary planes.
const TUpdatePageFonts& WesternFonts() {
    static const TUpdatePageFonts fonts([](char32_t c) { return c < 0x1100 || (c >= 0x1200 && c < 0x2E80); });
    return fonts;
}

// The page rebuilt for those fonts.
QString Rebuilt(const QByteArray& page) {
    return SafeUpdatePageHtml(page, WesternFonts());
}

QString Nested(const QString& open, const QString& close, int depth,
               const QString& inner = QStringLiteral("x")) {
    return open.repeated(depth) + inner + close.repeated(depth);
}

// The text a browser shows of the page.
QString ShownText(const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

} // namespace

TEST(UpdatePage, KeepsTextAndSimpleMarkupOnly) {
    const struct {
        const char* page;
        const char* shown;
    } cases[] = {
        {"<p align=center style='font-size:5000px'>Hi <B>there</B></p>",
         "<p align=\"center\">Hi <b>there</b></p>"},
        {"<html><head><title>T</title><style>p{}</style></head><body>x</body></html>", "x"},
        {"a<script>if (a<b) x();</script>b<SCRIPT src=x></SCRIPT>c", "abc"},
        {"<svg><svg></svg><text>no</text></svg>yes<iframe src=x>no</iframe>", "yes"},
        {"<img src='http://example.invalid/p.png' width=30000>z<form><input value=v></form>", "z"},
        {"<a href=\"http://example.invalid/?a=1&amp;b\" onclick=\"evil()\">l</a><p href=x>",
         "<a href=\"http://example.invalid/?a=1&amp;b\">l</a><p></p>"},
        {"<a href='x\"<y>'>l</a>", "<a href=\"x&quot;&lt;y&gt;\">l</a>"},
        {"a < b > c &amp; d<!-- <b>hidden</b> -->", "a &lt; b &gt; c &amp; d"},
        {"<ul><li>a<li>b</ul><dl><dt>t<dd>d<dt>u</dl>",
         "<ul><li>a</li><li>b</li></ul><dl><dt>t</dt><dd>d</dd><dt>u</dt></dl>"},
        {"<b><i>unclosed", "<b><i>unclosed</i></b>"},
        {"</b>stray</td><td>cell", "stray cell"},
        {"<table border=99 width=100000><tr><td colspan=100000 width=50%>a<td rowspan=0>b</table>",
         "<table border=\"20\" width=\"2000\"><tr><td colspan=\"16\" width=\"50%\">a</td><td "
         "rowspan=\"1\">b</td>"
         "</tr></table>"},
        {"<font color=\"red;x:y\" size=+2 face=x>f</font>", "<font size=\"+2\">f</font>"},
        // The fourth table inside tables loses its tags: blanks between its
        // cells, line breaks between its rows.
        {"<table><tr><td><table><tr><td><table><tr><td><table><tr><td>a<td>b<tr><td>c</table></table></"
         "table></table>",
         "<table><tr><td><table><tr><td><table><tr><td>a b<br>c</td></tr></table></td></tr></table></td></tr>"
         "</table>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rebuilt(c.page), QString::fromUtf8(c.shown)) << c.page;
}

// A link opens the address its page names: character references in the
// value are read once, as a browser reads them.
TEST(UpdatePage, LinksKeepTheirAddress) {
    const struct {
        const char* href;
        const char* address;
    } links[] = {
        {"\"http://example.invalid/get?id=7&amp;os=linux\"", "http://example.invalid/get?id=7&os=linux"},
        {"'http://example.invalid/get?id=7&#38;os=linux'", "http://example.invalid/get?id=7&os=linux"},
        {"\"http://example.invalid/get?id=7&#x26;os=linux\"", "http://example.invalid/get?id=7&os=linux"},
        {"http://example.invalid/get?id=7&os=linux", "http://example.invalid/get?id=7&os=linux"},
        {"\"http://example.invalid/?q=&quot;a&lt;b&quot;\"", "http://example.invalid/?q=\"a<b\""},
        {"\"http://example.invalid/?a=1&copy=2&unknown;\"", "http://example.invalid/?a=1&copy=2&unknown;"},
        {"\"http://example.invalid/?x=&amp;amp;\"", "http://example.invalid/?x=&amp;"},
    };
    for (const auto& link : links) {
        QTextDocument document;
        document.setHtml(Rebuilt(QByteArray("<p><a href=") + link.href + "> link </a>"));
        const QTextCursor cursor = document.find(QStringLiteral("link"));
        ASSERT_FALSE(cursor.isNull()) << link.href;
        EXPECT_EQ(cursor.charFormat().anchorHref(), QString::fromUtf8(link.address)) << link.href;
    }
}

// Whatever the page, what reaches the browser has bounded nesting, tables,
// cells and length; what lies beyond the bounds keeps its text.
TEST(UpdatePage, BoundsNestingTablesAndSize) {
    using namespace UpdatePageLimits;
    const QString table = QStringLiteral("<table><tr><td>"), endTable = QStringLiteral("</td></tr></table>");
    QString nested = Rebuilt(Nested(table, endTable, 30).toUtf8());
    EXPECT_EQ(nested.count(QStringLiteral("<table>")), MaxTableDepth);
    EXPECT_EQ(nested.count(QStringLiteral("</table>")), MaxTableDepth);
    EXPECT_TRUE(nested.contains(QLatin1Char('x')));
    EXPECT_FALSE(nested.contains(QStringLiteral("<br>")));

    const QString lists = Rebuilt(Nested(QStringLiteral("<ul><li>"), QString(), 2000).toUtf8());
    EXPECT_EQ(lists.count(QStringLiteral("<ul>")), MaxDepth / 2);
    EXPECT_TRUE(lists.endsWith(QStringLiteral("</li></ul>")));

    const QString many = Rebuilt((table + endTable).repeated(MaxTables * 3).toUtf8());
    EXPECT_EQ(many.count(QStringLiteral("<table>")), MaxTables);

    QString grid = QStringLiteral("<table>");
    for (int row = 0; row < 300; ++row)
        grid += QStringLiteral("<tr>") + QStringLiteral("<td>c</td>").repeated(300);
    const QString cells = Rebuilt(grid.toUtf8());
    // Rows of MaxColumns cells fill the grid's positions up to a row short.
    EXPECT_LE(cells.count(QStringLiteral("<td>")), MaxCells);
    EXPECT_GT(cells.count(QStringLiteral("<td>")), MaxCells - MaxColumns);
    EXPECT_EQ(cells.count(QLatin1Char('c')), 300 * 300);

    QString wide = QStringLiteral("<table>");
    for (int row = 0; row < 3; ++row)
        wide += QStringLiteral("<tr>") + QStringLiteral("<td>c</td>").repeated(MaxColumns + 10);
    EXPECT_EQ(Rebuilt(wide.toUtf8()).count(QStringLiteral("<td>")), 3 * MaxColumns);

    // A word may break after MaxWord characters, but never inside an entity.
    const QString word = Rebuilt(QByteArray(250, 'a') + QByteArray("&nbsp;").repeated(40));
    const QChar zeroWidthSpace(0x200B);
    EXPECT_EQ(word.section(zeroWidthSpace, 0, 0), QString(MaxWord, QLatin1Char('a')));
    for (const QString& part : word.split(zeroWidthSpace))
        EXPECT_TRUE(part.isEmpty() || part.size() <= MaxWord + 5) << part.size();
    EXPECT_EQ(QString(word).remove(zeroWidthSpace),
              QString(250, QLatin1Char('a')) + QStringLiteral("&nbsp;").repeated(40));

    const QString huge = Rebuilt(QByteArray(2 * 1024 * 1024, 'a'));
    EXPECT_GE(huge.size(), MaxLength);
    EXPECT_LT(huge.size(), MaxLength + 100);
}

// A list keeps MaxListItems items, the page MaxElements elements: the text of
// later ones stays, as lines of the last item or between blanks.
TEST(UpdatePage, BoundsListItemsAndElements) {
    using namespace UpdatePageLimits;
    const QString items = Rebuilt("<ol>" + QByteArray("<li>i").repeated(MaxListItems + 3) + "</ol>");
    EXPECT_EQ(items.count(QStringLiteral("<li>")), MaxListItems);
    EXPECT_TRUE(items.endsWith(QStringLiteral("<li>i<br>i<br>i<br>i</li></ol>")))
        << qPrintable(items.right(60));

    // Items outside any list, and those of nested lists, count the same way.
    const QString loose = Rebuilt(QByteArray("<li>i").repeated(MaxListItems + 3));
    EXPECT_EQ(loose.count(QStringLiteral("<li>")), MaxListItems);
    const QString nested =
        Rebuilt(QByteArray("<ul><li>a").repeated(12) + QByteArray("<li>z").repeated(MaxListItems + 3));
    EXPECT_EQ(nested.count(QStringLiteral("<li>z")), MaxListItems - 1);
    EXPECT_EQ(nested.count(QLatin1Char('z')), MaxListItems + 3);

    const struct {
        QByteArray piece;
        const char* tag;
        const char* rest; // what follows the last element
    } elements[] = {
        {"<b>x</b> ", "<b>", "x x x"},
        {"<p>x", "<p>", "x x x"},
        {"x<br>", "<br>", "x x x"},
    };
    for (const auto& e : elements) {
        const QString page = Rebuilt(e.piece.repeated(MaxElements + 4));
        EXPECT_EQ(page.count(QLatin1String(e.tag)), e.piece.contains("br") ? MaxElements : MaxElements)
            << e.tag;
        EXPECT_EQ(page.count(QLatin1Char('x')), MaxElements + 4) << e.tag;
        EXPECT_TRUE(page.contains(QLatin1String(e.rest))) << e.tag;
    }
}

// The grid a table takes, its rows times its columns with what cells span,
// is bounded in the page; cells and rows beyond it keep their text.
TEST(UpdatePage, BoundsTableGrids) {
    using namespace UpdatePageLimits;
    const struct {
        const char* page;
        const char* shown;
    } cases[] = {
        // Spans shrink to MaxSpan and to the table's MaxColumns; a cell that
        // finds no free column is text, a cell below a short span is not.
        {"<table><tr><td colspan=20 rowspan=99>a<td colspan=20>b<td>c<tr><td>d</table>",
         "<table><tr><td colspan=\"16\" rowspan=\"16\">a</td><td colspan=\"16\">b "
         "c</td></tr><tr><td>d</td></tr>"
         "</table>"},
        {"<table><tr><td rowspan=2>a<td>b<tr><td>c<td colspan=16>d<td colspan=16>e<td>f</table>",
         "<table><tr><td rowspan=\"2\">a</td><td>b</td></tr><tr><td>c</td><td colspan=\"16\">d</td><td "
         "colspan=\"14\">e f</td></tr></table>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rebuilt(c.page), QString::fromUtf8(c.shown)) << c.page;

    // One wide row over many narrow ones: the rows take the wide row's width.
    const QString tall = Rebuilt("<table><tr>" + QByteArray("<td>x").repeated(MaxColumns) +
                                 QByteArray("<tr><td>y").repeated(100) + "</table>");
    EXPECT_EQ(tall.count(QStringLiteral("<tr>")), MaxCells / MaxColumns);
    EXPECT_EQ(ShownText(tall).count(QLatin1Char('y')), 100);

    // Cells that span the most: a few of them take the whole page's grid.
    // Cells and rows left out, closed or not, and tables that find no room
    // for a cell, show their text all the same.
    const std::pair<QByteArray, QByteArray> ends[] = {{"", ""}, {"</td>", "</tr>"}};
    for (const auto& [cellEnd, rowEnd] : ends) {
        const QByteArray row =
            "<tr>" + QByteArray("<td colspan=16 rowspan=16>Q" + cellEnd).repeated(31) + rowEnd;
        const QString spanning = Rebuilt(("<table>" + row.repeated(32) + "</table>").repeated(3));
        EXPECT_LE(spanning.count(QStringLiteral("<td")), MaxCells / (MaxSpan * MaxSpan))
            << rowEnd.constData();
        EXPECT_EQ(ShownText(spanning).count(QLatin1Char('Q')), 3 * 31 * 32) << rowEnd.constData();
        const QString grid = Rebuilt(
            "<table>" +
            QByteArray("<tr>" + QByteArray("<td>Q" + cellEnd).repeated(MaxColumns) + rowEnd).repeated(40) +
            "</table>");
        EXPECT_EQ(ShownText(grid).count(QLatin1Char('Q')), 40 * MaxColumns) << rowEnd.constData();
    }
    const QByteArray nested = "<table><tr><td colspan=16 rowspan=16>";
    const QString spanningNested =
        Rebuilt((nested + QByteArray(nested + QByteArray(nested + "Q").repeated(3) + "</table>").repeated(3) +
                 "</table>")
                    .repeated(3) +
                "</table>");
    EXPECT_EQ(ShownText(spanningNested).count(QLatin1Char('Q')), 27);

    // What nested tables hold weighs more: past MaxTableText the open
    // tables end, the rest of their text follows them, and no table comes.
    const QByteArray words = QByteArray("word ").repeated(MaxTableText / 5);
    const QString deep = Rebuilt("<table><tr><td><table><tr><td><table><tr><td>" + words +
                                 "</table></table></table><table><tr><td>after</table>end");
    EXPECT_EQ(deep.count(QStringLiteral("<table>")), 3);
    EXPECT_EQ(deep.count(QStringLiteral("</table>")), 3);
    EXPECT_EQ(deep.count(QStringLiteral("word")), MaxTableText / 5);
    EXPECT_GT(deep.section(QStringLiteral("</table>"), -1).count(QStringLiteral("word")),
              MaxTableText / 5 / 2);
    EXPECT_TRUE(deep.endsWith(QStringLiteral("after end"))) << qPrintable(deep.right(40));
}

// A run that the browser cannot break is broken after MaxWord characters:
// non-breaking spaces and the blanks of <nobr> are part of it. A break never
// parts a character from its accents or the halves of a surrogate pair, and
// accents beyond MaxMarks on one character are left out.
TEST(UpdatePage, BreaksUnbreakableRuns) {
    using namespace UpdatePageLimits;
    const QChar zeroWidthSpace(0x200B);
    const QString accent(QChar(0x0301));
    const struct {
        const char* name;
        QString page;
    } runs[] = {
        {"no-break spaces", QStringLiteral("ab\u00A0").repeated(200)},
        {"narrow no-break spaces", QStringLiteral("ab\u202F").repeated(200)},
        {"no-break element",
         QStringLiteral("<nobr>") + QStringLiteral("ab ").repeated(200) + QStringLiteral("</nobr>")},
        {"accented letters", QStringLiteral("b") + (QStringLiteral("e") + accent.repeated(3)).repeated(200)},
        {"astral letters", QStringLiteral("b") + QStringLiteral("\U0001D400").repeated(200)},
        {"astral accents", QStringLiteral("b") + QStringLiteral("e\U0001D167").repeated(200)},
    };
    for (const auto& run : runs) {
        const QString shown = Rebuilt(run.page.toUtf8());
        const QString text =
            QString(shown).remove(QStringLiteral("<nobr>")).remove(QStringLiteral("</nobr>"));
        const QStringList parts = text.split(zeroWidthSpace);
        EXPECT_GT(parts.size(), 1) << run.name;
        for (const QString& part : parts) {
            EXPECT_LE(part.size(), MaxWord + MaxMarks) << run.name;
            EXPECT_FALSE(part.front().isMark() || part.front().isLowSurrogate()) << run.name;
            EXPECT_FALSE(part.back().isHighSurrogate()) << run.name;
        }
        EXPECT_EQ(QString(text).remove(zeroWidthSpace),
                  QString(run.page).remove(QStringLiteral("<nobr>")).remove(QStringLiteral("</nobr>")))
            << run.name;
    }

    // Blanks outside <nobr> still break.
    EXPECT_FALSE(
        Rebuilt(QByteArray("<nobr>ab</nobr> ") + QByteArray("ab ").repeated(200)).contains(zeroWidthSpace));

    const QString stacked = QStringLiteral("a") + accent.repeated(MaxMarks);
    const struct {
        const char* name;
        QByteArray page;
        QString shown;
    } marks[] = {
        {"characters", (QStringLiteral("a") + accent.repeated(5000) + QStringLiteral("b")).toUtf8(),
         stacked + QStringLiteral("b")},
        {"between tags", (QStringLiteral("a<b>") + accent.repeated(5000) + QStringLiteral("</b>")).toUtf8(),
         QStringLiteral("a<b>") + accent.repeated(MaxMarks) + QStringLiteral("</b>")},
        {"references", "a" + QByteArray("&#769;").repeated(2000) + QByteArray("&#x301;").repeated(2000),
         QStringLiteral("a") + QStringLiteral("&#769;").repeated(MaxMarks)},
        {"padded references", "a" + QByteArray("&#x000000000301;").repeated(2000),
         QStringLiteral("a") + QStringLiteral("&#x000000000301;").repeated(MaxMarks)},
        {"on each letter", (QStringLiteral("a") + accent.repeated(3)).repeated(3).toUtf8(),
         (QStringLiteral("a") + accent.repeated(3)).repeated(3)},
    };
    for (const auto& m : marks) {
        const QString shown = Rebuilt(m.page);
        EXPECT_EQ(QString(shown).remove(zeroWidthSpace), m.shown) << m.name;
    }
}

// Lines inside <pre> never break, and a long one costs every scroll step
// the whole of its layout: a line goes on at the next after MaxPreLine
// columns, accents counting too, never between a letter and its accents; a tab becomes the blanks
// up to the next tab stop (a tab is laid out as slowly as many letters), a
// form feed or a vertical tab a line end. The text stays as it was.
TEST(UpdatePage, BoundsPreformattedLines) {
    using namespace UpdatePageLimits;
    EXPECT_EQ(Rebuilt("<pre>a\tbc\t\td\n\te&#9;f\fg\vh</pre>\ti\fj\vk"),
              QStringLiteral("<pre>a       bc              d\n        e       f\ng\nh</pre>\ti\fj\vk"));

    // A tab where a line goes on is that line end.
    const QString full(MaxPreLine - 1, QLatin1Char('x'));
    EXPECT_EQ(Rebuilt((QStringLiteral("<pre>") + full + QStringLiteral("\tb</pre>")).toUtf8())
                  .remove(QChar(0x200B)),
              QStringLiteral("<pre>") + full + QStringLiteral("\nb</pre>"));

    const QString accent(QChar(0x0301));
    const struct {
        const char* name;
        QString page;
    } pages[] = {
        {"tabs", QStringLiteral("<pre>") + QStringLiteral("a\t").repeated(5000)},
        {"tab entities", QStringLiteral("<pre>") + QStringLiteral("a&#9;").repeated(5000)},
        {"form feeds",
         QStringLiteral("<pre>") + (QString(3000, QLatin1Char('f')) + QLatin1Char('\f')).repeated(3)},
        {"vertical tabs",
         QStringLiteral("<pre>") + (QString(3000, QLatin1Char('v')) + QLatin1Char('\v')).repeated(3)},
        {"mixed blanks", QStringLiteral("<pre>") + QStringLiteral("a\t\f\v b\u00A0").repeated(3000)},
        {"no-break spaces", QStringLiteral("<pre>") + QStringLiteral("\u00A0").repeated(40000)},
        {"one word", QStringLiteral("<pre>") + QString(40000, QLatin1Char('w'))},
        {"accented letters",
         QStringLiteral("<pre>") + (QStringLiteral("e") + accent.repeated(3)).repeated(9000)},
        {"letters under stacked accents",
         QStringLiteral("<pre>") + (QStringLiteral("a") + accent.repeated(MaxMarks))
                                       .repeated(MaxTextCost / (1 + MaxMarks * MarkCharacterCost))},
        {"astral letters", QStringLiteral("<pre>") +
                               QStringLiteral("\U0001D400").repeated(MaxTextCost / FallbackCharacterCost)},
        {"in a list item", QStringLiteral("<ul><li><pre>") + QStringLiteral("a\t").repeated(5000)},
        {"after markup", QStringLiteral("<pre><b>") + QString(900, QLatin1Char('b')) +
                             QStringLiteral("</b>") + QString(40000, QLatin1Char('w'))},
    };
    for (const auto& p : pages) {
        const QString shown = Rebuilt(p.page.toUtf8());
        const QString text = ShownText(shown).remove(QChar(0x200B));
        EXPECT_FALSE(text.startsWith(QLatin1String(UpdatePageTooComplexText))) << p.name;
        const QStringList lines = text.split(QLatin1Char('\n'));
        EXPECT_GT(lines.size(), 1) << p.name;
        for (const QString& line : lines) {
            // The marks of its last letter (two units each at most) may pass the bound.
            EXPECT_LE(line.size(), MaxPreLine + 2 * MaxMarks) << p.name;
            EXPECT_FALSE(!line.isEmpty() && (line.front().isMark() || line.front().isLowSurrogate()))
                << p.name;
        }
        // Nothing but blanks and line ends came or went.
        const auto visible = [](QString t) {
            t.remove(QRegularExpression(QStringLiteral("[\\t\\n\\f\\v \u00A0]")));
            return t;
        };
        EXPECT_EQ(visible(text), visible(ShownText(QString(p.page).replace(QStringLiteral("&#9;"), "\t"))))
            << p.name;
    }
}

// Paragraph separators (each a block; in a list item, an item of the list),
// line ends in <pre> and changes of direction or script cost the layout as
// much as elements do: a page within the bounds keeps them, one beyond any
// of them is shown as a note and the start of its text, itself within them.
// Right-to-left words and digits cost their text's bound before their runs
// do; letters alternating with Latin ones reach the runs first.
TEST(UpdatePage, BoundsBlocksAndRuns) {
    using namespace UpdatePageLimits;
    const QString note = QString::fromLatin1(UpdatePageTooComplexText);
    const QString cutNote = QString::fromLatin1(UpdatePageCutText);
    const QString separator(QChar(0x2029));
    enum TShown { sWhole, sPlain, sCut };
    const struct {
        const char* name;
        QString page;
        TShown shown;
    } pages[] = {
        {"separators", QStringLiteral("x") + separator.repeated(MaxLineEnds), sWhole},
        {"too many separators", QStringLiteral("x") + separator.repeated(MaxLineEnds + 1), sPlain},
        {"separator entities", QStringLiteral("x") + QStringLiteral("&#8233;").repeated(MaxLineEnds + 1),
         sPlain},
        {"separators in a list item",
         QStringLiteral("<ul><li>x") + separator.repeated(MaxListLineEnds) + QStringLiteral("</ul>"), sWhole},
        {"too many separators in a list item",
         QStringLiteral("<ul><li>x") + separator.repeated(MaxListLineEnds + 1), sPlain},
        {"separators over a list's items",
         QStringLiteral("<ol>") + (QStringLiteral("<li>x") + separator).repeated(MaxListLineEnds + 1),
         sPlain},
        {"separators in two lists",
         (QStringLiteral("<ul><li>x") + separator.repeated(MaxListLineEnds) + QStringLiteral("</ul>"))
             .repeated(2),
         sWhole},
        {"line ends in <pre>", QStringLiteral("<pre>") + QStringLiteral("x\n").repeated(MaxLineEnds), sWhole},
        {"too many line ends in <pre>",
         QStringLiteral("<pre>") + QStringLiteral("x\n").repeated(MaxLineEnds + 1), sPlain},
        {"line ends in <pre> in a list item",
         QStringLiteral("<ul><li><pre>") + QStringLiteral("x\n").repeated(MaxListLineEnds + 1), sPlain},
        {"line ends outside <pre>", QStringLiteral("x\n").repeated(MaxLineEnds * 3), sWhole},
        // Each word changes direction and script: two runs.
        {"mixed words",
         QStringLiteral("word \u05DE\u05D9\u05DC\u05D4 ")
             .repeated(MaxTextCost / (4 * ScriptCharacterCost + 6)),
         sWhole},
        {"more mixed words", QStringLiteral("word \u05DE\u05D9\u05DC\u05D4 ").repeated(MaxRuns / 4), sCut},
        {"alternating directions", QStringLiteral("a\u05D0").repeated(MaxRuns), sPlain},
        {"alternating scripts", QStringLiteral("a\u03B1").repeated(MaxRuns), sPlain},
        {"direction marks", QStringLiteral("a\u200F").repeated(MaxRuns), sPlain},
        {"embeddings", QStringLiteral("\u202Bx\u202C").repeated(MaxRuns), sPlain},
        {"digits among right-to-left letters", QStringLiteral("\u05D01").repeated(MaxRuns), sCut},
        {"digits among right-to-left marks", QStringLiteral("\u200F1").repeated(MaxRuns), sPlain},
        {"digits among left-to-right letters", QStringLiteral("a1").repeated(MaxRuns * 2), sWhole},
    };
    for (const auto& p : pages) {
        const QString shown = Rebuilt(p.page.toUtf8());
        EXPECT_EQ(shown.contains(note), p.shown == sPlain) << p.name;
        EXPECT_EQ(shown.contains(cutNote), p.shown == sCut) << p.name;
        if (p.shown != sPlain) continue;
        EXPECT_LE(shown.size(), MaxPlainLength * 2) << p.name;
        // The plain form shows the start of the text.
        const QString text = ShownText(shown);
        EXPECT_TRUE(text.startsWith(note)) << p.name;
        EXPECT_TRUE(text.contains(QLatin1Char('x')) || text.contains(QLatin1Char('a')) ||
                    text.contains(QChar(0x05D0)))
            << p.name;
    }

    // The plain form keeps the words and lines of the page's text, blanks
    // collapsed, and nothing of its markup.
    const QString shown = Rebuilt(
        (QStringLiteral("<h1>Version 2</h1><p>New   <b>things</b>:<ul><li>a &lt;fix&gt;<li>more</ul>") +
         separator.repeated(MaxLineEnds + 1) + QStringLiteral("end"))
            .toUtf8());
    EXPECT_EQ(ShownText(shown), note + QStringLiteral("\nVersion 2\nNew things:\na <fix>\nmore\nend"));
    EXPECT_FALSE(shown.contains(QStringLiteral("<h1>")));
}

// Laying out a character that the page's fonts lack costs the search for
// another font through the machine's fonts, whatever its block: Han, Hangul
// and its jamo, emoji, flags, private-use characters, code points Unicode
// does not assign (beside Latin, Greek and Cyrillic too) and letters too new
// for the fonts weigh FallbackCharacterCost letters of Latin text each
// against MaxTextCost; of what the fonts have, the letters and marks of
// other scripts weigh ScriptCharacterCost and the accents stacked on a
// letter MarkCharacterCost. Past it the rest of the page is left out, and a
// line at its end says so; the text up to there is shown as it came, its
// open elements closed, its references read as the characters they stand
// for.
TEST(UpdatePage, BoundsTextByWhatItCosts) {
    using namespace UpdatePageLimits;
    constexpr int costly = MaxTextCost / FallbackCharacterCost; // such characters alone
    const QString cutLine =
        QStringLiteral("<p><b>") + QLatin1String(UpdatePageCutText) + QStringLiteral("</b></p>");
    // In these pages every character but the blanks, the ASCII letters, the
    // joiner of emoji and the break points written costs the search.
    auto costlyIn = [](const QString& text) {
        int count = 0;
        for (const char32_t c : text.toUcs4())
            count += c >= 0x0530 && c != 0x200D && c != 0x200B ? 1 : 0;
        return count;
    };
    auto weight = [](const QString& text) {
        qint64 sum = 0;
        for (const char32_t c : text.toUcs4())
            sum += UpdatePageCharacterCost(c, WesternFonts());
        return sum;
    };
    const struct {
        const char* name;
        QString piece;
        int cost; // of each character but the ASCII ones, joiners and break points
    } pieces[] = {
        {"Han", QStringLiteral("中文更新"), FallbackCharacterCost},
        {"Hangul syllables", QStringLiteral("한국어텍스트"), FallbackCharacterCost},
        {"Hangul words", QStringLiteral("한국어 텍스트 "), FallbackCharacterCost},
        {"conjoining jamo", QStringLiteral("\u1112\u1161\u11AB\u1100\u116E\u11A8"), FallbackCharacterCost},
        {"kana", QStringLiteral("ひらがなカタカナ"), FallbackCharacterCost},
        {"flags", QStringLiteral("🇰🇷🇯🇵🇺🇦"), FallbackCharacterCost},
        {"emoji joined", QStringLiteral("👩‍👩‍👧‍👦👨‍💻"), FallbackCharacterCost},
        {"emoji of a skin tone", QStringLiteral("👍🏽👋🏿"), FallbackCharacterCost},
        {"flags of tag characters", QStringLiteral("🏴󠁧󠁢󠁳󠁣󠁴󠁿"), FallbackCharacterCost},
        {"private use", QStringLiteral("\uE000\U000F0000"), FallbackCharacterCost},
        {"unassigned", QStringLiteral("\U0003FFF0\U0002FFFD"), FallbackCharacterCost},
        {"unassigned beside Latin, Greek and Cyrillic",
         QStringLiteral("\u0378\u0380\u0383\u0530\u1F16\u20C1\u20CF\uA7CB"), FallbackCharacterCost},
        {"unassigned between words", QStringLiteral("word \u0378 "), FallbackCharacterCost},
        {"letters too new for the fonts", AssignedCharacters(0xA7C0, 0xA7D9), FallbackCharacterCost},
        {"Latin between Han", QStringLiteral("Version 2 中文 "), FallbackCharacterCost},
        {"references", QStringLiteral("&#x4E2D;&#25991;"), FallbackCharacterCost},
        {"Arabic", QStringLiteral("نص عربي "), ScriptCharacterCost},
        {"Arabic with its vowel marks", QStringLiteral("نَصٌّ عَرَبِيٌّ "), ScriptCharacterCost},
        {"Devanagari", QStringLiteral("हिन्दी पाठ "), ScriptCharacterCost},
        {"Thai", QStringLiteral("ภาษาไทย"), ScriptCharacterCost},
        {"Tibetan", QStringLiteral("བོད་ཡིག "), ScriptCharacterCost},
        {"Latin under stacked accents", QStringLiteral("a") + QString(QChar(0x0301)).repeated(MaxMarks),
         MarkCharacterCost},
        {"Latin under stacked accents between words",
         QStringLiteral("a") + QString(QChar(0x0301)).repeated(MaxMarks) + QStringLiteral(" word "),
         MarkCharacterCost},
    };
    for (const auto& p : pieces) {
        const QString text = QString(p.piece)
                                 .replace(QStringLiteral("&#x4E2D;"), QStringLiteral("中"))
                                 .replace(QStringLiteral("&#25991;"), QStringLiteral("文"));
        for (const char32_t c : text.toUcs4()) {
            if (c >= 0x80 && c != 0x200D && c != 0x200B) {
                EXPECT_EQ(UpdatePageCharacterCost(c, WesternFonts()), p.cost)
                    << p.name << " U+" << std::hex << uint(c);
            }
        }
        const qint64 pieceCost = weight(text);
        const int fit = int(MaxTextCost / pieceCost);

        // Past the bound the page is cut where its text reaches it.
        const QString shown = Rebuilt(p.piece.repeated(3 * fit).toUtf8());
        ASSERT_TRUE(shown.endsWith(cutLine)) << p.name;
        const QString kept = ShownText(shown.chopped(cutLine.size())).remove(QChar(0x200B));
        EXPECT_TRUE(text.repeated(3 * fit).startsWith(kept)) << p.name;
        EXPECT_LE(weight(kept), MaxTextCost) << p.name;
        EXPECT_GT(weight(kept), MaxTextCost - pieceCost) << p.name;

        // A page that costs just its bound is shown whole.
        const QString within = p.piece.repeated(fit);
        const QString whole = Rebuilt(within.toUtf8());
        EXPECT_FALSE(whole.contains(QLatin1String(UpdatePageCutText))) << p.name;
        EXPECT_EQ(QString(whole).remove(QChar(0x200B)), within) << p.name;
    }
    const QString han = QStringLiteral("中").repeated(costly);
    EXPECT_EQ(Rebuilt(han.toUtf8()).remove(QChar(0x200B)), han);

    // Latin, Greek, Cyrillic and Vietnamese text is as long as the page's length allows.
    for (const QString& word : {QStringLiteral("word "), QStringLiteral("λέξη "), QStringLiteral("слово "),
                                QStringLiteral("Tiếng Việt ")}) {
        const QString text = word.repeated(MaxLength * 9 / 10 / word.size());
        EXPECT_EQ(Rebuilt(text.toUtf8()), text) << qPrintable(word);
    }

    // The elements open where the page is cut are closed before the line.
    const QString nested = Rebuilt((QStringLiteral("<ul><li><b>") +
                                    QStringLiteral("中").repeated(costly + 10) + QStringLiteral("</b>tail"))
                                       .toUtf8());
    EXPECT_TRUE(nested.endsWith(QStringLiteral("</b></li></ul>") + cutLine)) << qPrintable(nested.right(120));
    EXPECT_FALSE(nested.contains(QStringLiteral("tail")));

    // In nested tables such text counts as much as it costs against
    // MaxTableText: the tables end early and the rest follows them.
    const QString deep = Rebuilt(("<table><tr><td><table><tr><td><table><tr><td>" +
                                  QStringLiteral("中").repeated(costly / 2) + "</table></table></table>")
                                     .toUtf8());
    EXPECT_EQ(deep.count(QStringLiteral("<table>")), 3);
    const int inTables = costlyIn(ShownText(deep.left(deep.lastIndexOf(QStringLiteral("</table>")))));
    EXPECT_LE(inTables, MaxTableText / 4 / FallbackCharacterCost + 1);
    EXPECT_EQ(costlyIn(ShownText(deep)), costly / 2);

    // The plain form of a page beyond the bounds has a bound of its own.
    const QString plain =
        Rebuilt((QStringLiteral("中").repeated(costly / 2) + QString(QChar(0x2029)).repeated(MaxLineEnds + 1))
                    .toUtf8());
    const QString plainText = ShownText(plain);
    EXPECT_TRUE(plainText.startsWith(QLatin1String(UpdatePageTooComplexText)));
    EXPECT_FALSE(plain.contains(QLatin1String(UpdatePageCutText)));
    EXPECT_LE(costlyIn(plainText), MaxPlainCost / FallbackCharacterCost);
    EXPECT_GT(costlyIn(plainText), MaxPlainCost / FallbackCharacterCost - 2);
}
