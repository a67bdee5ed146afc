#pragma once
// The update's web page comes from the network and is shown by a text
// browser whose layout time grows with every level of nested tables (it
// doubles), with the positions of a table's grid, with the square of the
// items of a list and of the length of a run that offers no line break, and
// with the accents stacked on one character: 30 nested tables in a page of
// 1 KB would hold the window for hours, 50,000 list items for half a minute.
// The page is rebuilt from a small set of elements and attributes, with its
// nesting, tables, lists, runs and size bounded, before the browser sees it.
// Paragraph separators in the text (each a block; in a list, an item) and
// changes of direction or script (each a run shaped apart) are counted
// too: a page with too many of them is shown as plain text. Its text is
// bounded by what each character costs to lay out, which depends on the
// fonts at hand far more than on its length.

#include <QByteArray>
#include <QString>
#include <functional>

class QFont;

namespace UpdatePageLimits {
// Open elements at once; deeper ones lose their tags and keep their text.
constexpr int MaxDepth = 24;
// Tables inside tables; a deeper table's cells become plain text.
constexpr int MaxTableDepth = 3;
// Tables in the whole page; later ones become plain text.
constexpr int MaxTables = 100;
// Grid positions of the tables in the whole page: a table takes its rows
// times its columns, so that a cell spanning many rows or columns, or one
// wide row over many narrow ones, counts all it covers. Cells and rows that
// would pass it become plain text.
constexpr int MaxCells = 1000;
// Characters written in tables, each counting twice for every table around
// its own, and a character that needs another font (MaxTextCost) as much
// as it costs; when they pass this, the open tables end and the rest of
// their cells becomes plain text.
constexpr int MaxTableText = 64 * 1024;
// Columns of a table; cells beyond them become plain text.
constexpr int MaxColumns = 32;
// Rows or columns that one cell spans at most.
constexpr int MaxSpan = 16;
// Items of one list; later ones become lines of the last item.
constexpr int MaxListItems = 1000;
// Elements written in the whole page; later ones keep only their text.
constexpr int MaxElements = 4096;
// Characters without a break opportunity: a line break may follow (a
// zero-width space) after this many, as laying out a long run costs the
// square of its length. Non-breaking spaces and the blanks inside <nobr>
// count as characters of the run.
constexpr int MaxWord = 100;
// Accents and other combining marks on one character; further ones are
// left out.
constexpr int MaxMarks = 30;
// Characters of the rebuilt page; the rest of the page is left out, with
// a line that says so.
constexpr int MaxLength = 256 * 1024;
// What the text of the page costs the layout, in letters of Latin text.
// A character that the page's fonts lack is looked for through the
// machine's fonts, one by one, and at every resize again: such a character
// (a code point Unicode does not assign among them, whatever its block)
// weighs FallbackCharacterCost, as Han does with a Latin font and a CJK
// font beside it. Of the characters the fonts have, the letters and marks
// of scripts other than Latin, Greek and Cyrillic weigh ScriptCharacterCost,
// as they are shaped apart; other marks, each placed over those below it,
// MarkCharacterCost; the rest one. Past MaxTextCost the rest of the page is
// left out, with a line that says so.
constexpr int ScriptCharacterCost = 16;
constexpr int FallbackCharacterCost = 48;
constexpr int MarkCharacterCost = 4;
constexpr int MaxTextCost = 256 * 1024;
// Paragraph separators and line ends inside <pre> (form feeds and vertical
// tabs among them) in the whole page: each is a block of its own, laid out
// one by one.
constexpr int MaxLineEnds = 8192;
// Such line ends inside one list, where each is an item of the list, whose
// layout costs the square of its items.
constexpr int MaxListLineEnds = 1000;
// Columns of one line inside <pre>, which never breaks however long: a
// longer line goes on at the next (a line end more), since every scroll
// step lays out the whole of each line it shows. A column is a UTF-16 unit
// of the line, accents and other marks included; a tab counts as the
// blanks up to the next tab stop, which it becomes. The line goes on before
// a letter, never between it and its marks, which may pass the bound.
constexpr int MaxPreLine = 500;
// Changes of direction (left-to-right, right-to-left, numbers among
// right-to-left text, embeddings and isolates) and of script along the
// text: each starts a run of its own that is shaped apart.
constexpr int MaxRuns = 32768;
// A page beyond any of the three is shown as a short plain-text form:
// a note, then its first characters of text, lines and runs.
constexpr int MaxPlainLength = 16 * 1024;
constexpr int MaxPlainLines = 400;
constexpr int MaxPlainRuns = 1024;
// What the text of the plain form costs at most, as MaxTextCost counts.
constexpr int MaxPlainCost = MaxTextCost / 4;
} // namespace UpdatePageLimits

// The sentence above the plain-text form of a page beyond the bounds.
extern const char* const UpdatePageTooComplexText;
// The line at the end of a page whose rest was left out.
extern const char* const UpdatePageCutText;

// Which characters the fonts that a page is laid out with have.
class TUpdatePageFonts {
public:
    // The fonts of a page shown with this font: the font itself, its bold,
    // italic and bold italic faces, and the fixed-pitch font of <pre> and
    // <code> with its bold face, as the text browser picks them. What they
    // have is looked up once per character and kept for each set of fonts.
    explicit TUpdatePageFonts(const QFont& font);
    // Fonts that have what has says (where no font can be asked).
    explicit TUpdatePageFonts(std::function<bool(char32_t)> has);
    // Whether every one of the fonts has the character.
    bool Has(char32_t c) const;

private:
    std::function<bool(char32_t)> FHas;
};

// What a character of the page's text costs its layout with those fonts,
// as MaxTextCost counts.
int UpdatePageCharacterCost(char32_t c, const TUpdatePageFonts& fonts);

// The fetched page (UTF-8) as HTML that the text browser lays out quickly
// with the fonts given: scripts, styles, frames and embedded objects go
// with their content; unknown elements, pictures, forms and style
// attributes go, their text stays.
QString SafeUpdatePageHtml(const QByteArray& page, const TUpdatePageFonts& fonts);
