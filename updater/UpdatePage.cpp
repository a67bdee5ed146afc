#include "updater/UpdatePage.h"

#include <QFont>
#include <QHash>
#include <QRawFont>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <array>
#include <bitset>
#include <memory>
#include <string>
#include <unicode/uscript.h>
#include <unordered_map>
#include <utility>
#include <vector>

using namespace UpdatePageLimits;

namespace {

// What an element written in a table weighs against MaxTableText, in
// characters.
constexpr int ElementWeight = 32;
// The columns from one tab stop to the next inside <pre>, as browsers place them.
constexpr int TabWidth = 8;

enum TAttributeKind { akHref, akAlign, akVAlign, akColor, akSpan, akSmallNumber, akWidth, akFontSize };

// The attributes kept, by name, and how their values are checked.
const QHash<QString, TAttributeKind>& KeptAttributes() {
    static const QHash<QString, TAttributeKind> attributes = {
        {QStringLiteral("href"), akHref},
        {QStringLiteral("align"), akAlign},
        {QStringLiteral("valign"), akVAlign},
        {QStringLiteral("color"), akColor},
        {QStringLiteral("bgcolor"), akColor},
        {QStringLiteral("colspan"), akSpan},
        {QStringLiteral("rowspan"), akSpan},
        {QStringLiteral("border"), akSmallNumber},
        {QStringLiteral("cellpadding"), akSmallNumber},
        {QStringLiteral("cellspacing"), akSmallNumber},
        {QStringLiteral("width"), akWidth},
        {QStringLiteral("size"), akFontSize},
    };
    return attributes;
}

// Elements kept with their tags; every other element keeps only its text.
const QSet<QString>& KeptElements() {
    static const QSet<QString> elements = {
        "a",   "b",    "strong",  "i",     "em",      "u",     "s",     "strike", "del",
        "ins", "sub",  "sup",     "small", "big",     "code",  "tt",    "kbd",    "samp",
        "var", "cite", "q",       "span",  "font",    "p",     "div",   "center", "blockquote",
        "pre", "h1",   "h2",      "h3",    "h4",      "h5",    "h6",    "ul",     "ol",
        "li",  "dl",   "dt",      "dd",    "table",   "thead", "tbody", "tfoot",  "tr",
        "td",  "th",   "caption", "nobr",  "address", "br",    "hr"};
    return elements;
}

bool IsVoid(const QString& name) {
    return name == QLatin1String("br") || name == QLatin1String("hr");
}

// Elements whose content is not text for the reader: left out whole.
bool IsDroppedWithContent(const QString& name) {
    static const QSet<QString> elements = {"script",  "style",    "head",   "title",    "iframe",
                                           "object",  "embed",    "applet", "noscript", "svg",
                                           "math",    "template", "frame",  "frameset", "noframes",
                                           "noembed", "textarea", "select", "xmp",      "plaintext"};
    return elements.contains(name);
}

bool IsTablePart(const QString& name) {
    static const QSet<QString> parts = {"tr", "td", "th", "thead", "tbody", "tfoot", "caption"};
    return parts.contains(name);
}

bool IsCell(const QString& name) {
    return name == QLatin1String("td") || name == QLatin1String("th");
}

// Elements that stand apart from the text around them: left out, they leave
// a line break (or a blank) behind.
bool IsBlock(const QString& name) {
    static const QSet<QString> blocks = {"p",  "div", "center", "blockquote", "pre", "h1",     "h2",
                                         "h3", "h4",  "h5",     "h6",         "ul",  "ol",     "li",
                                         "dl", "dt",  "dd",     "br",         "hr",  "address"};
    return blocks.contains(name);
}

// Elements whose start or end the browser's lines end at.
bool EndsRun(const QString& name) {
    return IsBlock(name) || IsTablePart(name) || name == QLatin1String("table");
}

bool IsList(const QString& name) {
    return name == QLatin1String("ul") || name == QLatin1String("ol");
}

// A blank where a line may break (the non-breaking ones are no such place).
bool IsBreakingBlank(char32_t c) {
    return QChar::isSpace(c) && c != 0xA0 && c != 0x2007 && c != 0x202F;
}

// The length of the character reference ("&amp;", "&#769;", "&#x301;") at
// the start of the text, and the character it stands for: 0 when the name
// is none of the few known here. A length of 0: no reference.
std::pair<qsizetype, char32_t> CharacterReference(QStringView text) {
    auto digit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
    auto letter = [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    };
    auto hexDigit = [&](QChar c) {
        return digit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    };
    if (text.size() < 3 || text[0] != QLatin1Char('&')) return {0, 0};
    const bool numeric = text[1] == QLatin1Char('#');
    const bool hex = numeric && (text[2] == QLatin1Char('x') || text[2] == QLatin1Char('X'));
    const qsizetype start = numeric ? (hex ? 3 : 2) : 1;
    if (!numeric && !letter(text[1])) return {0, 0};
    qsizetype end = start;
    while (end < text.size() && end - start < 32 &&
           (hex       ? hexDigit(text[end])
            : numeric ? digit(text[end])
                      : letter(text[end]) || digit(text[end])))
        ++end;
    if (end == start || end >= text.size() || text[end] != QLatin1Char(';')) return {0, 0};
    QStringView name = text.mid(start, end - start);
    if (numeric) {
        while (name.size() > 1 && name[0] == QLatin1Char('0'))
            name = name.mid(1);
        bool ok = false;
        const qulonglong value = name.size() <= 8 ? name.toULongLong(&ok, hex ? 16 : 10) : 0;
        const bool valid = ok && value > 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        return {end + 1, valid ? char32_t(value) : char32_t(QChar::ReplacementCharacter)};
    }
    static const QHash<QString, char32_t> names = {
        {QStringLiteral("amp"), '&'},  {QStringLiteral("lt"), '<'},    {QStringLiteral("gt"), '>'},
        {QStringLiteral("quot"), '"'}, {QStringLiteral("apos"), '\''}, {QStringLiteral("nbsp"), 0xA0},
    };
    return {end + 1, names.value(name.toString(), 0)};
}

// An attribute's value with its character references replaced by the
// characters they stand for; unknown names stay as they are.
QString DecodedAttribute(const QString& raw) {
    QString value;
    value.reserve(raw.size());
    for (qsizetype at = 0; at < raw.size();) {
        const auto [length, character] = raw[at] == QLatin1Char('&')
                                             ? CharacterReference(QStringView(raw).mid(at))
                                             : std::pair<qsizetype, char32_t>{};
        if (length > 0 && character != 0) {
            value += QString::fromUcs4(&character, 1);
            at += length;
        } else {
            value += raw[at++];
        }
    }
    return value;
}

// The attribute's value as kept, or empty when it is refused.
QString CheckedValue(TAttributeKind kind, const QString& raw) {
    const QString value = raw.trimmed();
    auto number = [&value](int low, int high, bool percent) -> QString {
        static const QRegularExpression digits(QStringLiteral("^([0-9]{1,9})(%?)$"));
        const QRegularExpressionMatch match = digits.match(value);
        if (!match.hasMatch() || (!percent && !match.captured(2).isEmpty())) return {};
        const bool isPercent = !match.captured(2).isEmpty();
        const int n = std::clamp(match.captured(1).toInt(), low, isPercent ? 100 : high);
        return QString::number(n) + (isPercent ? QStringLiteral("%") : QString());
    };
    switch (kind) {
    case akHref:
        return value.size() <= 2048 ? value : QString();
    case akAlign: {
        const QString v = value.toLower();
        return QStringList{"left", "right", "center", "justify"}.contains(v) ? v : QString();
    }
    case akVAlign: {
        const QString v = value.toLower();
        return QStringList{"top", "middle", "bottom", "baseline"}.contains(v) ? v : QString();
    }
    case akColor: {
        static const QRegularExpression color(QStringLiteral("^#?[0-9A-Za-z]{1,20}$"));
        return color.match(value).hasMatch() ? value : QString();
    }
    case akFontSize: {
        static const QRegularExpression size(QStringLiteral("^[+-]?[1-7]$"));
        return size.match(value).hasMatch() ? value : QString();
    }
    case akSpan:
        return number(1, 16, false);
    case akSmallNumber:
        return number(0, 20, false);
    case akWidth:
        return number(0, 2000, true);
    }
    return {};
}

// Counts the runs the text's layout shapes apart: changes of direction
// (numbers count as one of their own among right-to-left text, as they are
// laid out so), every embedding or isolate, and changes of script.
class TRunCounter {
public:
    int Runs = 0;

    void Add(char32_t c) {
        switch (QChar::direction(c)) {
        case QChar::DirL:
            Direction(1);
            break;
        case QChar::DirR:
        case QChar::DirAL:
            Direction(2);
            break;
        case QChar::DirEN:
        case QChar::DirAN:
            if (FLastStrong == 2) Direction(3);
            break;
        case QChar::DirLRE:
        case QChar::DirRLE:
        case QChar::DirLRO:
        case QChar::DirRLO:
        case QChar::DirPDF:
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
        case QChar::DirPDI:
            ++Runs;
            break;
        default:
            break;
        }
        // Marks and the characters every script shares take the script
        // of their neighbours.
        const QChar::Script script = QChar::script(c);
        if (script == QChar::Script_Unknown || script == QChar::Script_Inherited ||
            script == QChar::Script_Common)
            return;
        if (FLastScript != QChar::Script_Unknown && script != FLastScript) ++Runs;
        FLastScript = script;
    }

private:
    void Direction(int direction) {
        if (FLast != 0 && direction != FLast) ++Runs;
        FLast = direction;
        if (direction != 3) FLastStrong = direction;
    }
    int FLast = 0;       // 1 left-to-right, 2 right-to-left, 3 a number among right-to-left text
    int FLastStrong = 0; // the last of the first two
    QChar::Script FLastScript = QChar::Script_Unknown;
};

struct TTag {
    QString Name;
    bool End = false;
    QList<QPair<QString, QString>> Attributes;
};

class TPageRebuilder {
public:
    TPageRebuilder(const QString& page, const TUpdatePageFonts& fonts, bool plainForm = false)
        : FIn(page), FFonts(fonts), FPlainForm(plainForm) {}

    QString Run() {
        while (FAt < FIn.size() && FOut.size() < MaxLength && !FCut && !(FOverBounds && FPlainFull)) {
            const qsizetype before = FOut.size();
            const int elementsBefore = FElements, surplusBefore = FCostSurplus;
            Step();
            // What tables hold is laid out again for every table around it;
            // an element costs as much as a line of text, a character what
            // finding its font costs.
            if (!FGrids.empty()) {
                FTableText += (FOut.size() - before + ElementWeight * (FElements - elementsBefore) +
                               FCostSurplus - surplusBefore)
                              << (FGrids.size() - 1);
                if (FTableText > MaxTableText) EndTables();
            }
        }
        while (!FOpen.empty())
            Close();
        // Its own plain form is within the bounds by its making.
        if (FOverBounds && !FPlainForm) return PlainForm();
        if (FCut || FAt < FIn.size())
            FOut += QStringLiteral("<p><b>") + QLatin1String(UpdatePageCutText) + QStringLiteral("</b></p>");
        return FOut;
    }

private:
    // Passes the text character, tag or comment at FAt.
    void Step() {
        const QChar c = FIn[FAt];
        if (c != QLatin1Char('<')) {
            PassText();
            return;
        }
        if (FIn.mid(FAt, 4) == QLatin1String("<!--")) {
            const qsizetype end = FIn.indexOf(QLatin1String("-->"), FAt + 4);
            FAt = end < 0 ? FIn.size() : end + 3;
            return;
        }
        const QChar next = FAt + 1 < FIn.size() ? FIn[FAt + 1] : QChar();
        if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
            SkipPast(QLatin1Char('>'));
            return;
        }
        const bool end = next == QLatin1Char('/');
        const QChar first = FAt + (end ? 2 : 1) < FIn.size() ? FIn[FAt + (end ? 2 : 1)] : QChar();
        if (!IsAsciiLetter(first)) {
            Text(c.unicode(), QStringLiteral("&lt;"), 1, false);
            ++FAt;
            return;
        }
        const TTag tag = ReadTag();
        if (tag.End)
            EndTag(tag.Name);
        else
            StartTag(tag);
    }

    // Ends the open tables, or the innermost one; what remains of them
    // becomes plain text.
    void EndTables(bool all = true) {
        const int count = all ? int(FGrids.size()) : 1;
        FDroppedTables += count;
        const auto first = all ? std::find(FOpen.begin(), FOpen.end(), QStringLiteral("table"))
                               : std::find(FOpen.rbegin(), FOpen.rend(), QStringLiteral("table")).base() - 1;
        CloseDownTo(int(first - FOpen.begin()));
        Separate(true);
    }

    static bool IsAsciiLetter(QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    }

    // What stands between the cells and rows of a table left out, and where
    // a block was left out: a blank, or a line break; written once, between
    // texts.
    void Separate(bool lineBreak) {
        if (FTextBefore) FSeparator = std::max(FSeparator, lineBreak ? 2 : 1);
    }
    void FlushSeparator() {
        if (FSeparator == 2 && FElements < MaxElements) {
            FOut += QLatin1String("<br>");
            ++FElements;
            FColumn = 0;
        } else if (FSeparator > 0) {
            FOut += QLatin1Char(' ');
            ++FColumn;
        }
        if (FSeparator > 0) FWord = 0;
        FSeparator = 0;
    }

    // The character (or character reference) at FAt, which it passes.
    void PassText() {
        const QStringView rest = QStringView(FIn).mid(FAt);
        const QChar c = rest[0];
        if (c == QLatin1Char('&')) {
            const auto [length, character] = CharacterReference(rest);
            if (length > 0) {
                Text(character ? character : char32_t(QChar::ReplacementCharacter), rest.first(length),
                     int(length), true);
                FAt += length;
                return;
            }
            Text(c.unicode(), QStringLiteral("&amp;"), 1, false);
        } else if (c.isHighSurrogate() && rest.size() > 1 && rest[1].isLowSurrogate()) {
            Text(QChar::surrogateToUcs4(c, rest[1]), rest.first(2), 2, false);
            ++FAt;
        } else if (c == QLatin1Char('>')) {
            Text(c.unicode(), QStringLiteral("&gt;"), 1, false);
        } else {
            Text(c.unicode(), rest.first(1), 1, false);
        }
        ++FAt;
    }

    // The page as a note and its first text, lines and runs, rebuilt like
    // any page: long words get their break points, stacked marks are cut.
    QString PlainForm() const {
        QString page = QStringLiteral("<p><b>") + QLatin1String(UpdatePageTooComplexText) +
                       QStringLiteral("</b></p><p>");
        page += FPlain.trimmed().toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        page += QStringLiteral("</p>");
        return TPageRebuilder(page, FFonts, true).Run();
    }

    // Notes a character of the text for the plain form: blanks collapse,
    // separators end lines.
    void PlainText(char32_t c, bool lineEnd) {
        if (FPlainFull) return;
        if (lineEnd || c == 0x2028) {
            PlainBreak();
            return;
        }
        if (QChar::isSpace(c)) {
            if (!FPlain.isEmpty() && !FPlain.endsWith(QLatin1Char(' ')) &&
                !FPlain.endsWith(QLatin1Char('\n')))
                FPlain += QLatin1Char(' ');
            return;
        }
        if (QChar::category(c) == QChar::Other_Control) return;
        FPlainRuns.Add(c);
        FPlainCost += UpdatePageCharacterCost(c, FFonts);
        if (FPlainRuns.Runs > MaxPlainRuns || FPlain.size() >= MaxPlainLength || FPlainCost > MaxPlainCost) {
            FPlainFull = true;
            return;
        }
        FPlain += QString::fromUcs4(&c, 1);
    }
    void PlainBreak() {
        if (FPlainFull || FPlain.isEmpty() || FPlain.endsWith(QLatin1Char('\n'))) return;
        if (FPlain.endsWith(QLatin1Char(' '))) FPlain.chop(1);
        if (++FPlainLines >= MaxPlainLines) {
            FPlainFull = true;
            return;
        }
        FPlain += QLatin1Char('\n');
    }

    // Counts a block that a line end makes: inside a list item, an item of
    // the list.
    void CountLineEnd() {
        ++FLineEnds;
        if (IndexOfOpen(QStringLiteral("li")) >= 0 && ++FListLineEnds.back() > MaxListLineEnds)
            FOverBounds = true;
        if (FLineEnds > MaxLineEnds) FOverBounds = true;
    }

    // Counts what the character costs the layout beyond its own place.
    void Cost(char32_t c) {
        // A paragraph separator, and a line end inside <pre>, is a block of
        // its own.
        const bool lineEnd = c == 0x2029 || (FPre > 0 && EndsPreformattedLine(c));
        if (lineEnd) CountLineEnd();
        FRuns.Add(c);
        if (FRuns.Runs > MaxRuns) FOverBounds = true;
        PlainText(c, lineEnd);
    }

    // Writes one character of the text; a reference (written as it came)
    // is never a blank.
    void Text(char32_t c, QStringView written, int length, bool reference) {
        const bool mark = QChar::isMark(c);
        if (!mark)
            FMarks = 0;
        else if (++FMarks > MaxMarks)
            return;
        // Past its cost the rest of the page is left out.
        const int cost = UpdatePageCharacterCost(c, FFonts);
        if (FTextCost + cost > MaxTextCost) {
            FCut = true;
            return;
        }
        FTextCost += cost;
        FCostSurplus += cost - 1;
        Cost(c);
        const bool space = !reference && QChar::isSpace(c);
        if (!space) {
            FlushSeparator();
            FTextBefore = true;
        }
        if (FPre > 0 && PreformattedText(c, mark)) return;
        if (!reference && FNoBreak == 0 && IsBreakingBlank(c)) {
            FWord = 0;
        } else {
            // A break goes before a character, never between a character and
            // its marks.
            if (FWord + length > MaxWord && FWord > 0 && !mark) {
                FOut += QChar(0x200B);
                FWord = 0;
            }
            FWord += length;
        }
        FOut += written;
    }

    // Inside <pre>, a form feed or a vertical tab ends the line as on a
    // printer (each is laid out as slowly as a short word).
    static bool EndsPreformattedLine(char32_t c) { return c == U'\n' || c == U'\f' || c == U'\v'; }

    // Inside <pre>, where lines never break: a line longer than MaxPreLine
    // columns goes on at the next line, and a tab becomes the blanks up to
    // the next tab stop (a tab is laid out as slowly as many letters), or
    // the line end where the line goes on. Accents take columns of the line
    // as letters do, but stay with their letter. True when the character
    // was written here.
    bool PreformattedText(char32_t c, bool mark) {
        if (EndsPreformattedLine(c) || c == 0x2028 || c == 0x2029) {
            FColumn = 0;
            if (c != U'\f' && c != U'\v') return false;
            FOut += QLatin1Char('\n');
            FWord = 0;
            return true;
        }
        const int units = QChar::requiresSurrogates(c) ? 2 : 1;
        if (mark) {
            FColumn += units;
            return false;
        }
        const bool tab = c == U'\t';
        const int columns = tab ? TabWidth - FColumn % TabWidth : units;
        if (FColumn + columns > MaxPreLine) {
            FOut += QLatin1Char('\n');
            CountLineEnd();
            FColumn = 0;
            FWord = 0;
            // A tab where the line goes on is that line end alone.
            if (tab) return true;
        }
        FColumn += columns;
        if (!tab) return false;
        FOut += QString(columns, QLatin1Char(' '));
        FWord = 0;
        return true;
    }

    void SkipPast(QChar c) {
        const qsizetype end = FIn.indexOf(c, FAt);
        FAt = end < 0 ? FIn.size() : end + 1;
    }

    // The tag at FAt ("<" or "</" and a letter), which it passes.
    TTag ReadTag() {
        TTag tag;
        ++FAt;
        if (FIn[FAt] == QLatin1Char('/')) {
            tag.End = true;
            ++FAt;
        }
        const qsizetype nameStart = FAt;
        while (FAt < FIn.size() && (IsAsciiLetter(FIn[FAt]) || FIn[FAt].isDigit()))
            ++FAt;
        tag.Name = FIn.mid(nameStart, FAt - nameStart).toLower();
        while (FAt < FIn.size()) {
            const QChar c = FIn[FAt];
            if (c == QLatin1Char('>')) {
                ++FAt;
                break;
            }
            if (c.isSpace() || c == QLatin1Char('/')) {
                ++FAt;
                continue;
            }
            const qsizetype attributeStart = FAt;
            while (FAt < FIn.size() && !FIn[FAt].isSpace() && FIn[FAt] != QLatin1Char('=') &&
                   FIn[FAt] != QLatin1Char('>') && FIn[FAt] != QLatin1Char('/'))
                ++FAt;
            const QString name = FIn.mid(attributeStart, FAt - attributeStart).toLower();
            while (FAt < FIn.size() && FIn[FAt].isSpace())
                ++FAt;
            QString value;
            if (FAt < FIn.size() && FIn[FAt] == QLatin1Char('=')) {
                ++FAt;
                while (FAt < FIn.size() && FIn[FAt].isSpace())
                    ++FAt;
                if (FAt < FIn.size() && (FIn[FAt] == QLatin1Char('"') || FIn[FAt] == QLatin1Char('\''))) {
                    const QChar quote = FIn[FAt];
                    const qsizetype close = FIn.indexOf(quote, FAt + 1);
                    const qsizetype valueEnd = close < 0 ? FIn.size() : close;
                    value = FIn.mid(FAt + 1, valueEnd - FAt - 1);
                    FAt = close < 0 ? FIn.size() : close + 1;
                } else {
                    const qsizetype valueStart = FAt;
                    while (FAt < FIn.size() && !FIn[FAt].isSpace() && FIn[FAt] != QLatin1Char('>'))
                        ++FAt;
                    value = FIn.mid(valueStart, FAt - valueStart);
                }
            }
            if (!name.isEmpty() && tag.Attributes.size() < 16) tag.Attributes.append({name, value});
        }
        return tag;
    }

    // Passes the content of an element left out whole, up to its end tag
    // (nested ones of the same name included) or the page's end. Both
    // searches only move forward, so a page of such elements costs one pass.
    void SkipElement(const QString& name) {
        const QString open = QLatin1Char('<') + name, close = QStringLiteral("</") + name;
        // Only these may hold nested elements of their own name; the content
        // of the others (scripts, styles, titles, text areas) is raw text.
        static const QSet<QString> nesting = {"svg",      "math",     "object", "head",
                                              "template", "frameset", "applet", "select"};
        const bool nests = nesting.contains(name);
        auto endsName = [this](qsizetype at) {
            return at >= FIn.size() || !(IsAsciiLetter(FIn[at]) || FIn[at].isDigit());
        };
        auto find = [this](const QString& what) { return FIn.indexOf(what, FAt, Qt::CaseInsensitive); };
        qsizetype nextClose = find(close);
        qsizetype nextOpen = nests ? find(open) : -1;
        int depth = 1;
        while (depth > 0) {
            if (nextClose < 0) {
                FAt = FIn.size();
                return;
            }
            if (nextOpen >= 0 && nextOpen < nextClose) {
                FAt = nextOpen + open.size();
                if (endsName(FAt)) ++depth;
                nextOpen = find(open);
                continue;
            }
            FAt = nextClose + close.size();
            if (endsName(FAt)) --depth;
            nextClose = find(close);
            if (nextOpen >= 0 && nextOpen < FAt) nextOpen = find(open);
        }
        SkipPast(QLatin1Char('>'));
    }

    int IndexOfOpen(const QString& name, const QStringList& boundaries = {}) const {
        for (int i = int(FOpen.size()) - 1; i >= 0; --i) {
            if (FOpen[size_t(i)] == name) return i;
            if (boundaries.contains(FOpen[size_t(i)])) return -1;
        }
        return -1;
    }

    void Close() {
        const QString& name = FOpen.back();
        FOut += QStringLiteral("</") + name + QLatin1Char('>');
        if (EndsRun(name)) FWord = FColumn = 0;
        if (name == QLatin1String("table")) {
            FGrids.pop_back();
        } else if (IsList(name)) {
            FListItems.pop_back();
            FListLineEnds.pop_back();
        } else if (name == QLatin1String("nobr")) {
            --FNoBreak;
        } else if (name == QLatin1String("pre")) {
            --FPre;
        }
        FOpen.pop_back();
    }

    void CloseDownTo(int index) {
        while (int(FOpen.size()) > index)
            Close();
    }

    // The open element that a new one of its kind ends implicitly, or -1.
    int ImpliedEnd(const QString& name) const {
        static const QStringList tables = {"table"};
        if (name == QLatin1String("li")) return IndexOfOpen(name, {"ul", "ol"});
        if (name == QLatin1String("dt") || name == QLatin1String("dd"))
            return std::max(IndexOfOpen(QStringLiteral("dt"), {"dl"}),
                            IndexOfOpen(QStringLiteral("dd"), {"dl"}));
        if (name == QLatin1String("tr")) return IndexOfOpen(name, tables);
        if (IsCell(name))
            return std::max(IndexOfOpen(QStringLiteral("td"), {"table", "tr"}),
                            IndexOfOpen(QStringLiteral("th"), {"table", "tr"}));
        if (name == QLatin1String("thead") || name == QLatin1String("tbody") ||
            name == QLatin1String("tfoot"))
            return std::max({IndexOfOpen(QStringLiteral("thead"), tables),
                             IndexOfOpen(QStringLiteral("tbody"), tables),
                             IndexOfOpen(QStringLiteral("tfoot"), tables)});
        if (name == QLatin1String("p") && !FOpen.empty() && FOpen.back() == name)
            return int(FOpen.size()) - 1;
        return -1;
    }

    // The grid of an open table, as the browser builds it: cells take the
    // next columns that no cell above spans into.
    struct TGrid {
        int Row = -1;   // the current row
        int Column = 0; // where the next cell of the row may start
        int Rows = 0;   // rows, those that cells above span into included
        int Columns = 0;
        std::array<int, MaxColumns> FreeFrom{}; // the first row each column is free in
        bool RowRefused = false;                // the cells of a row left out are text
    };

    // Takes a row or a cell of rowSpan and columnSpan into the current
    // table's grid when its positions fit within the page's; a cell's spans
    // shrink to the table's bounds.
    bool TakeRow() {
        TGrid& grid = FGrids.back();
        const int rows = std::max(grid.Rows, grid.Row + 2);
        const int added = (rows - grid.Rows) * grid.Columns;
        grid.RowRefused = FCells + added > MaxCells;
        if (grid.RowRefused) return false;
        FCells += added;
        ++grid.Row;
        grid.Rows = rows;
        grid.Column = 0;
        return true;
    }
    bool TakeCell(int& rowSpan, int& columnSpan) {
        TGrid& grid = FGrids.back();
        if (grid.RowRefused) return false;
        const int row = std::max(grid.Row, 0);
        int column = grid.Column;
        while (column < MaxColumns && grid.FreeFrom[size_t(column)] > row)
            ++column;
        if (column >= MaxColumns) return false;
        rowSpan = std::clamp(rowSpan, 1, MaxSpan);
        columnSpan = std::clamp(columnSpan, 1, std::min(MaxSpan, MaxColumns - column));
        const int rows = std::max(grid.Rows, row + rowSpan);
        const int columns = std::max(grid.Columns, column + columnSpan);
        const int added = rows * columns - grid.Rows * grid.Columns;
        if (FCells + added > MaxCells) return false;
        FCells += added;
        grid.Row = row;
        grid.Rows = rows;
        grid.Columns = columns;
        for (int i = column; i < column + columnSpan; ++i)
            grid.FreeFrom[size_t(i)] = row + rowSpan;
        grid.Column = column + columnSpan;
        return true;
    }

    void StartTag(const TTag& tag) {
        const QString& name = tag.Name;
        if (EndsRun(name)) PlainBreak();
        if (IsDroppedWithContent(name)) {
            if (name != QLatin1String("embed") && name != QLatin1String("frame")) SkipElement(name);
            return;
        }
        if (!KeptElements().contains(name)) return;
        const int impliedEnd = ImpliedEnd(name);
        const int depth = impliedEnd >= 0 ? impliedEnd : int(FOpen.size());
        const bool writable = FElements < MaxElements && (IsVoid(name) || depth < MaxDepth);
        // The spans a cell keeps, when it has them.
        int rowSpan = 0, columnSpan = 0;
        if (name == QLatin1String("table")) {
            if (!writable || FDroppedTables > 0 || int(FGrids.size()) >= MaxTableDepth ||
                FTables >= MaxTables || FCells >= MaxCells || FTableText >= MaxTableText) {
                ++FDroppedTables;
                Separate(false);
                return;
            }
            ++FTables;
        } else if (IsTablePart(name)) {
            // Parts of a table that was left out, or of none, are text, and
            // so are rows and cells beyond the bounds.
            const bool row = name == QLatin1String("tr");
            bool taken = writable && FDroppedTables == 0 && !FGrids.empty();
            if (taken && row) taken = TakeRow();
            if (taken && IsCell(name)) {
                for (const auto& [attribute, raw] : tag.Attributes) {
                    if (attribute == QLatin1String("rowspan")) rowSpan = CheckedValue(akSpan, raw).toInt();
                    if (attribute == QLatin1String("colspan")) columnSpan = CheckedValue(akSpan, raw).toInt();
                }
                int rows = rowSpan, columns = columnSpan;
                taken = TakeCell(rows, columns);
                rowSpan = rowSpan > 0 ? rows : 0;
                columnSpan = columnSpan > 0 ? columns : 0;
            }
            if (!taken) {
                // Text outside the cells is not shown: without a cell to
                // take it, the table ends here.
                if (IsCell(name) && FDroppedTables == 0 && !FGrids.empty() &&
                    std::max(IndexOfOpen(QStringLiteral("td"), {"table"}),
                             IndexOfOpen(QStringLiteral("th"), {"table"})) < 0)
                    EndTables(false);
                else
                    Separate(row);
                return;
            }
        } else if (name == QLatin1String("li") && writable && FListItems.back() >= MaxListItems) {
            Separate(true);
            return;
        }
        if (!writable) {
            if (IsBlock(name)) Separate(true);
            return;
        }
        if (impliedEnd >= 0) CloseDownTo(impliedEnd);
        FlushSeparator();
        FTextBefore = false;
        ++FElements;
        FOut += QLatin1Char('<') + name;
        for (const auto& [attribute, raw] : tag.Attributes) {
            const auto kind = KeptAttributes().constFind(attribute);
            if (kind == KeptAttributes().cend() || (*kind == akHref && name != QLatin1String("a"))) continue;
            QString value = CheckedValue(*kind, DecodedAttribute(raw));
            if (*kind == akSpan && IsCell(name) && !value.isEmpty())
                value = QString::number(attribute == QLatin1String("rowspan") ? rowSpan : columnSpan);
            if (!value.isEmpty())
                FOut += QLatin1Char(' ') + attribute + QStringLiteral("=\"") + value.toHtmlEscaped() +
                        QLatin1Char('"');
        }
        FOut += QLatin1Char('>');
        if (EndsRun(name)) FWord = FColumn = 0;
        if (IsVoid(name)) return;
        FOpen.push_back(name);
        if (name == QLatin1String("table")) {
            FGrids.emplace_back();
        } else if (IsList(name)) {
            FListItems.push_back(0);
            FListLineEnds.push_back(0);
        } else if (name == QLatin1String("li")) {
            ++FListItems.back();
        } else if (name == QLatin1String("nobr")) {
            ++FNoBreak;
        } else if (name == QLatin1String("pre")) {
            ++FPre;
        }
    }

    void EndTag(const QString& name) {
        if (EndsRun(name)) PlainBreak();
        if (name == QLatin1String("table") && FDroppedTables > 0) {
            --FDroppedTables;
            Separate(false);
            return;
        }
        if (IsTablePart(name) && FDroppedTables > 0) return;
        // A cell ends at the next cell, row or table end: the text of the
        // cells left out after it goes into it, as text beside cells is not
        // shown.
        if (IsCell(name)) return;
        // A table part ends only inside its own table.
        const int index = IsTablePart(name) ? IndexOfOpen(name, {"table"}) : IndexOfOpen(name);
        if (index >= 0)
            CloseDownTo(index);
        else if (IsBlock(name) && FElements >= MaxElements)
            Separate(true);
    }

    const QString FIn;
    const TUpdatePageFonts& FFonts;
    qsizetype FAt = 0;
    QString FOut;
    std::vector<QString> FOpen;
    std::vector<TGrid> FGrids;            // of each open table
    std::vector<int> FListItems = {0};    // items of each open list; the first of those outside lists
    std::vector<int> FListLineEnds = {0}; // line ends in the items of each open list, the same way
    int FPre = 0;                         // open <pre> elements
    int FLineEnds = 0;                    // paragraph separators and line ends in <pre> so far
    TRunCounter FRuns;                    // of the whole text
    bool FOverBounds = false;             // the page is shown as its plain form
    const bool FPlainForm;                // this is the plain form of a page
    QString FPlain;                       // the page's text as far as the plain form goes
    TRunCounter FPlainRuns;
    int FPlainCost = 0; // of the plain form's text, as FTextCost
    int FPlainLines = 0;
    bool FPlainFull = false;
    int FTextCost = 0;        // of the text written so far (UpdatePageCharacterCost)
    int FCostSurplus = 0;     // what that text costs beyond a character each
    bool FCut = false;        // the rest of the page is left out for its cost
    int FWord = 0;            // characters since the last break opportunity
    int FColumn = 0;          // columns since the last line end inside <pre>
    int FMarks = 0;           // combining marks since the last other character
    int FNoBreak = 0;         // open <nobr> elements
    int FSeparator = 0;       // 1: a blank, 2: a line break, before what follows
    bool FTextBefore = false; // text was written since the last tag
    int FDroppedTables = 0;
    int FTables = 0;
    int FCells = 0;           // grid positions of the tables so far
    qsizetype FTableText = 0; // characters written in tables, weighed by their nesting
    int FElements = 0;
};

} // namespace

const char* const UpdatePageTooComplexText =
    "This page is too complex to be shown as it was laid out; here is the start of its text.";
const char* const UpdatePageCutText = "The rest of this page is left out, as it would take too long to show.";

namespace {

// What a set of fonts has, by code point, as far as it was asked.
struct TFontCoverage {
    std::bitset<0x110000> Known, Has;
};

// The coverage of the fonts named by key, kept for this thread's later
// pages; a few sets at most.
std::shared_ptr<TFontCoverage> CoverageOf(const std::string& key) {
    thread_local std::unordered_map<std::string, std::shared_ptr<TFontCoverage>> kept;
    std::shared_ptr<TFontCoverage>& coverage = kept[key];
    if (!coverage) {
        if (kept.size() > 8) {
            kept.clear();
            return CoverageOf(key);
        }
        coverage = std::make_shared<TFontCoverage>();
    }
    return coverage;
}

// The faces a text browser of this font lays a page out with, as it picks
// them for the elements kept.
std::vector<QRawFont> PageFaces(const QFont& font) {
    QTextDocument document;
    document.setDefaultFont(font);
    document.setHtml(QStringLiteral("<p>r<b>b</b><i>i</i><b><i>j</i></b></p><pre>p<b>q</b><i>s</i></pre>"));
    std::vector<QRawFont> faces;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QRawFont face = QRawFont::fromFont(it.fragment().charFormat().font().resolve(font));
            const bool known = std::any_of(faces.begin(), faces.end(), [&face](const QRawFont& other) {
                return other.familyName() == face.familyName() && other.styleName() == face.styleName();
            });
            if (!known) faces.push_back(face);
        }
    }
    return faces;
}

// Whether a character is of a script other than Latin, Greek and Cyrillic,
// or is used by one only (the vowel marks of Arabic, the danda of the Indic
// scripts): its run is shaped apart.
bool ShapedApart(char32_t c) {
    if (c < 0x80) return false;
    switch (QChar::script(c)) {
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
        return false;
    case QChar::Script_Common:
    case QChar::Script_Inherited:
        break;
    default:
        return true;
    }
    UScriptCode scripts[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t count = uscript_getScriptExtensions(UChar32(c), scripts, 32, &status);
    if (U_FAILURE(status)) return true;
    return std::any_of(scripts, scripts + count, [](UScriptCode script) {
        return script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != USCRIPT_LATIN &&
               script != USCRIPT_GREEK && script != USCRIPT_CYRILLIC;
    });
}

} // namespace

TUpdatePageFonts::TUpdatePageFonts(const QFont& font) {
    std::vector<QRawFont> faces = PageFaces(font);
    std::string key;
    for (const QRawFont& face : faces)
        key += (face.familyName() + QLatin1Char('\n') + face.styleName() + QLatin1Char('\n')).toStdString();
    FHas = [faces = std::move(faces), coverage = CoverageOf(key)](char32_t c) {
        if (c > 0x10FFFF) return false;
        if (!coverage->Known[c]) {
            coverage->Known.set(c);
            // A face that is no font (none was found) has nothing.
            const bool has =
                !faces.empty() && std::all_of(faces.begin(), faces.end(), [c](const QRawFont& face) {
                    return face.isValid() && face.supportsCharacter(uint(c));
                });
            coverage->Has.set(c, has);
        }
        return bool(coverage->Has[c]);
    };
}

TUpdatePageFonts::TUpdatePageFonts(std::function<bool(char32_t)> has) : FHas(std::move(has)) {}

bool TUpdatePageFonts::Has(char32_t c) const {
    return FHas(c);
}

int UpdatePageCharacterCost(char32_t c, const TUpdatePageFonts& fonts) {
    // Blanks and line ends are laid out as such, with no font looked for
    // (the line ends are bounded on their own).
    if (c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x2028 || c == 0x2029) return 1;
    if (QChar::category(c) == QChar::Other_NotAssigned || !fonts.Has(c)) return FallbackCharacterCost;
    if (ShapedApart(c)) return ScriptCharacterCost;
    return QChar::isMark(c) ? MarkCharacterCost : 1;
}

QString SafeUpdatePageHtml(const QByteArray& page, const TUpdatePageFonts& fonts) {
    return TPageRebuilder(QString::fromUtf8(page), fonts).Run();
}
