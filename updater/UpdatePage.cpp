#include "updater/UpdatePage.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <vector>

using namespace UpdatePageLimits;

namespace {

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

struct TTag {
    QString Name;
    bool End = false;
    QList<QPair<QString, QString>> Attributes;
};

class TPageRebuilder {
public:
    explicit TPageRebuilder(const QString& page) : FIn(page) {}

    QString Run() {
        while (FAt < FIn.size() && FOut.size() < MaxLength) {
            const QChar c = FIn[FAt];
            if (c != QLatin1Char('<')) {
                Text(c);
                ++FAt;
                continue;
            }
            if (FIn.mid(FAt, 4) == QLatin1String("<!--")) {
                const qsizetype end = FIn.indexOf(QLatin1String("-->"), FAt + 4);
                FAt = end < 0 ? FIn.size() : end + 3;
                continue;
            }
            const QChar next = FAt + 1 < FIn.size() ? FIn[FAt + 1] : QChar();
            if (next == QLatin1Char('!') || next == QLatin1Char('?')) {
                SkipPast(QLatin1Char('>'));
                continue;
            }
            const bool end = next == QLatin1Char('/');
            const QChar first = FAt + (end ? 2 : 1) < FIn.size() ? FIn[FAt + (end ? 2 : 1)] : QChar();
            if (!IsAsciiLetter(first)) {
                Text(c);
                ++FAt;
                continue;
            }
            const TTag tag = ReadTag();
            if (tag.End)
                EndTag(tag.Name);
            else
                StartTag(tag);
        }
        while (!FOpen.empty())
            Close();
        return FOut;
    }

private:
    static bool IsAsciiLetter(QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    }

    // What stands between the cells and rows of a table left out: a blank,
    // or a line break between rows; written once, between texts.
    void Separate(bool lineBreak) {
        if (FTextBefore) FSeparator = std::max(FSeparator, lineBreak ? 2 : 1);
    }
    void FlushSeparator() {
        if (FSeparator == 2)
            FOut += QLatin1String("<br>");
        else if (FSeparator == 1)
            FOut += QLatin1Char(' ');
        FSeparator = 0;
    }

    void Text(QChar c) {
        if (!c.isSpace()) {
            FlushSeparator();
            FTextBefore = true;
        }
        if (c.isSpace()) {
            FWord = 0;
        } else if (++FWord > MaxWord && FEntity == 0) {
            FOut += QChar(0x200B);
            FWord = 1;
        }
        // An entity ("&nbsp;") is never cut; one of more than 32 characters is none.
        if (c == QLatin1Char('&'))
            FEntity = 1;
        else if (FEntity > 0 &&
                 (c == QLatin1Char(';') || !(IsAsciiLetter(c) || c.isDigit() || c == QLatin1Char('#')) ||
                  ++FEntity > 32))
            FEntity = 0;
        if (c == QLatin1Char('<'))
            FOut += QLatin1String("&lt;");
        else if (c == QLatin1Char('>'))
            FOut += QLatin1String("&gt;");
        else
            FOut += c;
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
        FOut += QStringLiteral("</") + FOpen.back() + QLatin1Char('>');
        if (FOpen.back() == QLatin1String("table")) FRowCells.pop_back();
        FOpen.pop_back();
    }

    void CloseDownTo(int index) {
        while (int(FOpen.size()) > index)
            Close();
    }

    // Closes an element that a new one of its kind ends implicitly.
    void CloseImplied(const QString& name) {
        static const QStringList tables = {"table"};
        int index = -1;
        if (name == QLatin1String("li"))
            index = IndexOfOpen(name, {"ul", "ol"});
        else if (name == QLatin1String("dt") || name == QLatin1String("dd"))
            index = std::max(IndexOfOpen(QStringLiteral("dt"), {"dl"}),
                             IndexOfOpen(QStringLiteral("dd"), {"dl"}));
        else if (name == QLatin1String("tr"))
            index = IndexOfOpen(name, tables);
        else if (IsCell(name))
            index = std::max(IndexOfOpen(QStringLiteral("td"), {"table", "tr"}),
                             IndexOfOpen(QStringLiteral("th"), {"table", "tr"}));
        else if (name == QLatin1String("thead") || name == QLatin1String("tbody") ||
                 name == QLatin1String("tfoot"))
            index = std::max({IndexOfOpen(QStringLiteral("thead"), tables),
                              IndexOfOpen(QStringLiteral("tbody"), tables),
                              IndexOfOpen(QStringLiteral("tfoot"), tables)});
        else if (name == QLatin1String("p") && !FOpen.empty() && FOpen.back() == name)
            index = int(FOpen.size()) - 1;
        if (index >= 0) CloseDownTo(index);
    }

    void StartTag(const TTag& tag) {
        const QString& name = tag.Name;
        if (IsDroppedWithContent(name)) {
            if (name != QLatin1String("embed") && name != QLatin1String("frame")) SkipElement(name);
            return;
        }
        if (name == QLatin1String("table")) {
            if (FDroppedTables > 0 || int(FRowCells.size()) >= MaxTableDepth || FTables >= MaxTables ||
                FCells >= MaxCells || int(FOpen.size()) >= MaxDepth) {
                ++FDroppedTables;
                Separate(false);
                return;
            }
            ++FTables;
        } else if (IsTablePart(name)) {
            // Parts of a table that was left out, or of none, are text, and
            // so are cells beyond the bounds.
            if (FDroppedTables > 0 || FRowCells.empty() ||
                (IsCell(name) && (FCells >= MaxCells || FRowCells.back() >= MaxColumns))) {
                Separate(name == QLatin1String("tr"));
                return;
            }
            if (IsCell(name)) {
                ++FCells;
                ++FRowCells.back();
            } else if (name == QLatin1String("tr")) {
                FRowCells.back() = 0;
            }
        }
        if (!KeptElements().contains(name)) return;
        CloseImplied(name);
        if (!IsVoid(name) && int(FOpen.size()) >= MaxDepth) return;
        FlushSeparator();
        FTextBefore = false;
        FOut += QLatin1Char('<') + name;
        for (const auto& [attribute, raw] : tag.Attributes) {
            const auto kind = KeptAttributes().constFind(attribute);
            if (kind == KeptAttributes().cend() || (*kind == akHref && name != QLatin1String("a"))) continue;
            const QString value = CheckedValue(*kind, raw);
            if (!value.isEmpty())
                FOut += QLatin1Char(' ') + attribute + QStringLiteral("=\"") + value.toHtmlEscaped() +
                        QLatin1Char('"');
        }
        FOut += QLatin1Char('>');
        if (IsVoid(name)) return;
        FOpen.push_back(name);
        if (name == QLatin1String("table")) FRowCells.push_back(0);
    }

    void EndTag(const QString& name) {
        if (name == QLatin1String("table") && FDroppedTables > 0) {
            --FDroppedTables;
            Separate(false);
            return;
        }
        if (IsTablePart(name) && FDroppedTables > 0) return;
        // A table part ends only inside its own table.
        const int index = IsTablePart(name) ? IndexOfOpen(name, {"table"}) : IndexOfOpen(name);
        if (index >= 0) CloseDownTo(index);
    }

    const QString FIn;
    qsizetype FAt = 0;
    QString FOut;
    std::vector<QString> FOpen;
    std::vector<int> FRowCells; // cells in the current row of each open table
    int FWord = 0;              // characters since the last blank
    int FEntity = 0;            // characters of an entity being passed, from its "&"
    int FSeparator = 0;         // 1: a blank, 2: a line break, before what follows
    bool FTextBefore = false;   // text was written since the last tag
    int FDroppedTables = 0;
    int FTables = 0;
    int FCells = 0;
};

} // namespace

QString SafeUpdatePageHtml(const QByteArray& page) {
    return TPageRebuilder(QString::fromUtf8(page)).Run();
}
