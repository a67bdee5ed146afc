// Feeds arbitrary bytes to the rebuilding of a fetched update page. Whatever
// comes in, what goes to the text browser stays within the bounds that keep
// its layout quick: length, tables, cells, elements and the accents on one
// character; and its text stays whole UTF-16, no surrogate pair parted.

#include "updater/UpdatePage.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace UpdatePageLimits;
    const QString html = SafeUpdatePageHtml(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // The last piece written may pass the length a little, with the end tags
    // of the elements still open.
    if (html.size() > MaxLength + 4 * 1024 + 16 * MaxDepth) std::abort();
    if (html.count(QStringLiteral("<table")) > MaxTables) std::abort();
    static const QRegularExpression cell(QStringLiteral("<t[dh][ >]"));
    if (html.count(cell) > MaxCells) std::abort();
    // Text never holds a "<" of its own: every one starts a tag.
    static const QRegularExpression startTag(QStringLiteral("<[a-z]"));
    if (html.count(startTag) > MaxElements) std::abort();
    int marks = 0;
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c.isHighSurrogate() != (i + 1 < html.size() && html[i + 1].isLowSurrogate())) std::abort();
        if (c.isLowSurrogate() && !(i > 0 && html[i - 1].isHighSurrogate())) std::abort();
        char32_t code = c.unicode();
        if (c.isHighSurrogate()) code = QChar::surrogateToUcs4(c, html[++i]);
        if (c == QLatin1Char('<')) {
            // Tags between accents leave them on the same character.
            i = html.indexOf(QLatin1Char('>'), i);
            if (i < 0) break;
            continue;
        }
        marks = QChar::isMark(code) ? marks + 1 : 0;
        if (marks > MaxMarks) std::abort();
    }
    return 0;
}
