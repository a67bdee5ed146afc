// Feeds arbitrary bytes to the rebuilding of a fetched update page. Whatever
// comes in, what goes to the text browser stays within the bounds that keep
// its layout quick: length, tables, cells, elements, the accents on one
// character and the columns of a line inside <pre>, which holds no tab, form
// feed or vertical tab; and its text stays whole UTF-16, no surrogate pair
// parted, and within what its characters cost to lay out.

#include "updater/UpdatePage.h"

#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>

namespace {

// The character of the reference at at, which it passes (its ";").
char32_t Referenced(const QString& html, qsizetype& at) {
    const qsizetype end = html.indexOf(QLatin1Char(';'), at);
    if (end < 0) return U'&';
    const QString name = html.mid(at + 1, end - at - 1);
    at = end;
    bool ok = false;
    const uint value = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                       : name.startsWith(QLatin1Char('#'))                       ? name.mid(1).toUInt(&ok, 10)
                                                                                 : 0;
    if (!ok) return U'x';
    // A number that names no character stands for the replacement character.
    return value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? char32_t(0xFFFD)
                                                                                  : char32_t(value);
}

// Fonts of Latin, Greek and Cyrillic with their accents.
const TUpdatePageFonts Fonts([](char32_t c) { return c < 0x0530 || (c >= 0x1E00 && c < 0x2000); });

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace UpdatePageLimits;
    const QString html =
        SafeUpdatePageHtml(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), Fonts);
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
    int cost = 0;   // of the characters that need another font
    int pre = 0;    // open <pre> elements
    int column = 0; // characters since a line end or a tag, inside <pre>
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c.isHighSurrogate() != (i + 1 < html.size() && html[i + 1].isLowSurrogate())) std::abort();
        if (c.isLowSurrogate() && !(i > 0 && html[i - 1].isHighSurrogate())) std::abort();
        char32_t code = c.unicode();
        if (c.isHighSurrogate()) code = QChar::surrogateToUcs4(c, html[++i]);
        if (c == QLatin1Char('<')) {
            const QStringView tag = QStringView(html).mid(i, 6);
            if (tag.startsWith(QLatin1String("<pre>")) || tag.startsWith(QLatin1String("<pre "))) ++pre;
            if (tag == QLatin1String("</pre>")) --pre;
            column = 0;
            // Tags between accents leave them on the same character.
            i = html.indexOf(QLatin1Char('>'), i);
            if (i < 0) break;
            continue;
        }
        marks = QChar::isMark(code) ? marks + 1 : 0;
        if (marks > MaxMarks) std::abort();
        if (c == QLatin1Char('&')) code = Referenced(html, i);
        // What the page writes of its own (blanks, break points, its
        // notes) costs a character each.
        if (const int weight = UpdatePageCharacterCost(code, Fonts); weight > 1) cost += weight;
        if (cost > MaxTextCost) std::abort();
        if (pre == 0) continue;
        if (code == U'\t' || code == U'\f' || code == U'\v') std::abort();
        if (code == U'\n' || code == 0x2028 || code == 0x2029)
            column = 0;
        else if (!QChar::isMark(code) && code != 0x200B)
            ++column;
        // A blank left where an element went may come at the end.
        if (column > MaxPreLine + 1) std::abort();
    }
    return 0;
}
