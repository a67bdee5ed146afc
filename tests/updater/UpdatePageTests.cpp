#include "UpdaterTestSupport.h"
#include "updater/UpdatePage.h"

#include <gtest/gtest.h>

namespace {

QString Nested(const QString& open, const QString& close, int depth,
               const QString& inner = QStringLiteral("x")) {
    return open.repeated(depth) + inner + close.repeated(depth);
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
         "<a href=\"http://example.invalid/?a=1&amp;amp;b\">l</a><p></p>"},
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
        EXPECT_EQ(SafeUpdatePageHtml(c.page), QString::fromUtf8(c.shown)) << c.page;
}

// Whatever the page, what reaches the browser has bounded nesting, tables,
// cells and length; what lies beyond the bounds keeps its text.
TEST(UpdatePage, BoundsNestingTablesAndSize) {
    using namespace UpdatePageLimits;
    const QString table = QStringLiteral("<table><tr><td>"), endTable = QStringLiteral("</td></tr></table>");
    QString nested = SafeUpdatePageHtml(Nested(table, endTable, 30).toUtf8());
    EXPECT_EQ(nested.count(QStringLiteral("<table>")), MaxTableDepth);
    EXPECT_EQ(nested.count(QStringLiteral("</table>")), MaxTableDepth);
    EXPECT_TRUE(nested.contains(QLatin1Char('x')));
    EXPECT_FALSE(nested.contains(QStringLiteral("<br>")));

    const QString lists = SafeUpdatePageHtml(Nested(QStringLiteral("<ul><li>"), QString(), 2000).toUtf8());
    EXPECT_EQ(lists.count(QStringLiteral("<ul>")), MaxDepth / 2);
    EXPECT_TRUE(lists.endsWith(QStringLiteral("</li></ul>")));

    const QString many = SafeUpdatePageHtml((table + endTable).repeated(MaxTables * 3).toUtf8());
    EXPECT_EQ(many.count(QStringLiteral("<table>")), MaxTables);

    QString grid = QStringLiteral("<table>");
    for (int row = 0; row < 300; ++row)
        grid += QStringLiteral("<tr>") + QStringLiteral("<td>c</td>").repeated(300);
    const QString cells = SafeUpdatePageHtml(grid.toUtf8());
    EXPECT_EQ(cells.count(QStringLiteral("<td>")), MaxCells);
    EXPECT_EQ(cells.count(QLatin1Char('c')), 300 * 300);

    QString wide = QStringLiteral("<table>");
    for (int row = 0; row < 3; ++row)
        wide += QStringLiteral("<tr>") + QStringLiteral("<td>c</td>").repeated(MaxColumns + 10);
    EXPECT_EQ(SafeUpdatePageHtml(wide.toUtf8()).count(QStringLiteral("<td>")), 3 * MaxColumns);

    // A word may break after MaxWord characters, but never inside an entity.
    const QString word = SafeUpdatePageHtml(QByteArray(250, 'a') + QByteArray("&nbsp;").repeated(40));
    const QChar zeroWidthSpace(0x200B);
    EXPECT_EQ(word.section(zeroWidthSpace, 0, 0), QString(MaxWord, QLatin1Char('a')));
    for (const QString& part : word.split(zeroWidthSpace))
        EXPECT_TRUE(part.isEmpty() || part.size() <= MaxWord + 5) << part.size();
    EXPECT_EQ(QString(word).remove(zeroWidthSpace),
              QString(250, QLatin1Char('a')) + QStringLiteral("&nbsp;").repeated(40));

    const QString huge = SafeUpdatePageHtml(QByteArray(2 * 1024 * 1024, 'a'));
    EXPECT_GE(huge.size(), MaxLength);
    EXPECT_LT(huge.size(), MaxLength + 100);
}
