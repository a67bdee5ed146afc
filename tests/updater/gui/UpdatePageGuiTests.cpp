#include "../LocalServers.h"
#include "../UpdaterTestSupport.h"
#include "TestSupport.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/UpdatePage.h"

#include <QDir>
#include <QTextBrowser>
#include <gtest/gtest.h>
#include <time.h>

namespace {

// What a page may cost at most here; sanitizers and unoptimised builds slow
// the rebuilding several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr qint64 LayoutBoundMs = 4000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr qint64 LayoutBoundMs = 4000;
#else
constexpr qint64 LayoutBoundMs = 1000;
#endif
#else
constexpr qint64 LayoutBoundMs = 1000;
#endif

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

} // namespace

// Pages whose layout time grows with the square of their lists, spans,
// unbreakable runs or stacked accents: each is rebuilt, given to the
// dialog's browser, laid out and painted within a second of this thread's
// time.
TEST(UpdatePageShown, HostilePagesLayOutWithinASecond) {
    const QString spans = QStringLiteral(" colspan=16 rowspan=16");
    const struct {
        const char* name;
        QString page;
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
    };
    TFormSettings settings;
    TFormUpdate dialog;
    dialog.resize(804, 730);
    dialog.show();
    for (const auto& page : pages) {
        const TWatchdog watchdog(120, page.name);
        const qint64 start = ThreadMilliseconds();
        dialog.WebBrowser->setHtml(SafeUpdatePageHtml(page.page.toUtf8()));
        dialog.WebBrowser->document()->size(); // laid out
        dialog.WebBrowser->grab();             // and painted
        const qint64 elapsed = ThreadMilliseconds() - start;
        EXPECT_LT(elapsed, LayoutBoundMs) << page.name;
        EXPECT_FALSE(dialog.WebBrowser->toPlainText().trimmed().isEmpty()) << page.name;
        dialog.WebBrowser->clear();
    }
}

// Pages that a text browser given them as they are would lay out for hours
// (30 nested tables in 1 KB) or for many seconds show at once, with their text.
TEST(UpdatePageShown, HostilePagesShowPromptly) {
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
