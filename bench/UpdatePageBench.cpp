// Benchmark of the update dialog's page: pages of one script or sign at the
// page's length bound, and Han text in tables, lists and <pre>, rebuilt and
// shown in the dialog's browser with the fonts that fontconfig gives
// (FONTCONFIG_FILE chooses them).
//
//   updatepage_bench [--repeat N] [--size WIDTHxHEIGHT] [name...]
//
// Prints, per page, in this thread's processor time and the best of N runs
// (1), with the dialog at its design size or the one given: the rebuilding,
// the first layout with its paint, a resize of the dialog (the page is laid
// out again whole at once) with its paint, a step of scrolling down, one to
// the side and a page down, each with its paint; and how many characters of
// the page were shown.

#include "BenchSupport.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/UpdatePage.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>
#include <ctime>
#include <functional>
#include <vector>

namespace {

double ThreadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QString Repeat(const QString& piece, qsizetype units) {
    return piece.repeated(std::max<qsizetype>(1, units / piece.size()));
}

struct TPage {
    const char* Name;
    QString Text;
};

// The code points from first to last in turn, as many as fill units UTF-16 units.
QString Cycle(char32_t first, char32_t last, qsizetype units) {
    QString text;
    for (char32_t c = first; text.size() < units; c = c == last ? first : c + 1)
        text += QString::fromUcs4(&c, 1);
    return text;
}

// A page of release notes that the tests keep.
QString Notes(const char* name) {
    QFile file(QStringLiteral(NORVENT_UPDATER_FIXTURES "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A table of one row of columns cells, each holding cell.
QString Table(const QString& cell, int columns) {
    return QStringLiteral("<table border=1><tr>") + (QStringLiteral("<td>") + cell).repeated(columns) +
           QStringLiteral("</table>");
}

std::vector<TPage> Pages() {
    constexpr qsizetype units = 252000;
    QString han;
    for (char16_t c = 0x4E00; c < 0x4E00 + 4096; ++c)
        han += QChar(c);
    const QString hangulWords = QStringLiteral("한국어 텍스트 페이지입니다 ");
    return {
        {"latin", Repeat(QStringLiteral("lorem ipsum dolor sit amet "), units)},
        {"latin-word", QString(units, QLatin1Char('a'))},
        {"han", QString(QChar(0x4E00)).repeated(units)},
        {"han-mixed", Repeat(QStringLiteral("中文文本页面更新说明软件版本"), units)},
        {"hangul", QString(QChar(0xD55C)).repeated(units)},
        {"hangul-words", Repeat(hangulWords, units)},
        {"jamo", Repeat(QStringLiteral("\u1112\u1161\u11AB"), units)},
        {"kana", Repeat(QStringLiteral("日本語のテキストです。"), units)},
        {"flags", Repeat(QStringLiteral("🇰🇷🇯🇵🇨🇳🇺🇸"), units)},
        {"emoji", Repeat(QStringLiteral("😀"), units)},
        {"emoji-zwj", Repeat(QStringLiteral("👨‍👩‍👧‍👦"), units)},
        {"emoji-skin", Repeat(QStringLiteral("👍🏽"), units)},
        {"arabic", Repeat(QStringLiteral("نص عربي للتحديث "), units)},
        {"devanagari", Repeat(QStringLiteral("हिन्दी पाठ अद्यतन "), units)},
        {"arabic-devanagari", Repeat(QStringLiteral("نص عربي हिन्दी पाठ "), units)},
        {"thai", Repeat(QStringLiteral("ภาษาไทยข้อความ"), units)},
        {"greek", Repeat(QStringLiteral("ελληνικό κείμενο "), units)},
        {"cyrillic", Repeat(QStringLiteral("русский текст "), units)},
        {"hebrew", Repeat(QStringLiteral("טקסט עברי "), units)},
        {"symbols", Repeat(QStringLiteral("∑∫≈≠★☆♠♣"), units)},
        {"box", Repeat(QStringLiteral("\U0001D400\U0001F600\U00010000"), units)},
        {"private", QString(QChar(0xE000)).repeated(units)},
        // Code points no font has: unassigned ones of the blocks beside
        // Latin, Greek and Cyrillic, and letters too new for the fonts.
        {"unassigned", QString(QChar(0x0378)).repeated(units)},
        {"unassigned-mixed",
         Repeat(QString::fromUcs4(U"\u0378\u0380\u0381\u0382\u0383\u1F16\u20C1\u20CF\uA7CB"), units)},
        {"latin-new", Cycle(0xA7C0, 0xA7D9, units)},
        {"latin-marks", Repeat(QStringLiteral("a") + QString(QChar(0x0301)).repeated(30), units)},
        {"notes-ja", Notes("release-notes-ja.html")},
        {"notes-zh", Notes("release-notes-zh.html")},
        // Han text where the layout goes over it more than once.
        {"han-tables", Table(Table(Table(han, 4), 4), 4)},
        {"han-cells",
         QStringLiteral("<table>") +
             (QStringLiteral("<tr>") + (QStringLiteral("<td>") + han.left(64)).repeated(31)).repeated(31)},
        {"han-list", QStringLiteral("<ul>") + (QStringLiteral("<li>") + han.left(20)).repeated(1000)},
        {"han-pre", QStringLiteral("<pre>") + (han.left(400) + QLatin1Char('\n')).repeated(600)},
    };
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QStringList wanted = QCoreApplication::arguments().mid(1);
    auto option = [&wanted](const char* name) {
        const qsizetype at = wanted.indexOf(QLatin1String(name));
        if (at < 0 || at + 1 >= wanted.size()) return QString();
        const QString value = wanted[at + 1];
        wanted.remove(at, 2);
        return value;
    };
    const int repeat = std::max(1, option("--repeat").toInt());
    int width = 804, height = 730;
    if (const QStringList size = option("--size").split(QLatin1Char('x')); size.size() == 2) {
        width = std::max(400, size[0].toInt());
        height = std::max(400, size[1].toInt());
    }
    TFormSettings settings;
    TFormUpdate dialog;
    dialog.resize(width, height);
    dialog.show();
    QTextBrowser* browser = dialog.WebBrowser;
    // Each measure in this thread's processor time, with the paint that follows it.
    auto measure = [browser](const std::function<void()>& work) {
        const double start = ThreadMs();
        work();
        browser->grab();
        return ThreadMs() - start;
    };
    bench::Line("page                rebuild   layout   resize scroll-v scroll-h   page-v   shown");
    for (const TPage& page : Pages()) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(page.Name))) continue;
        // The best of the runs, column by column: the least disturbed by
        // other work on the machine.
        std::vector<double> best(6, 1e300);
        qsizetype shown = 0;
        for (int run = 0; run < repeat; ++run) {
            dialog.resize(width, height);
            QString html;
            QScrollBar* down = browser->verticalScrollBar();
            const double costs[] = {
                measure([&] {
                    html = SafeUpdatePageHtml(page.Text.toUtf8(),
                                              TUpdatePageFonts(browser->document()->defaultFont()));
                }),
                measure([&] {
                    browser->setHtml(html);
                    browser->document()->size();
                }),
                // A resize lays the whole page out again at once.
                std::max(measure([&] { dialog.resize(width - 100, height); }),
                         measure([&] { dialog.resize(width - 40, height); })),
                measure([&] { down->triggerAction(QAbstractSlider::SliderSingleStepAdd); }),
                measure([&] {
                    browser->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                }),
                measure([&] { down->triggerAction(QAbstractSlider::SliderPageStepAdd); }),
            };
            for (size_t i = 0; i < best.size(); ++i)
                best[i] = std::min(best[i], costs[i]);
            shown = browser->toPlainText().size();
            browser->clear();
        }
        QString line = QStringLiteral("%1").arg(QLatin1String(page.Name), -18);
        for (const double cost : best)
            line += QStringLiteral(" %1").arg(cost, 8, 'f', 1);
        bench::Report(line + QStringLiteral(" %1").arg(shown, 7));
    }
    return 0;
}
