#pragma once
// The update's web page comes from the network and is shown by a text
// browser whose layout time grows with every level of nested tables (it
// doubles) and with the number of table cells: 30 nested tables in a page
// of 1 KB would hold the window for hours. The page is rebuilt from a small
// set of elements and attributes, with its nesting, its tables and its size
// bounded, before the browser sees it.

#include <QByteArray>
#include <QString>

namespace UpdatePageLimits {
// Open elements at once; deeper ones lose their tags and keep their text.
constexpr int MaxDepth = 24;
// Tables inside tables; a deeper table's cells become plain text.
constexpr int MaxTableDepth = 3;
// Tables and table cells in the whole page; later ones become plain text.
constexpr int MaxTables = 100;
constexpr int MaxCells = 1000;
// Cells in one row of a table; later ones become plain text.
constexpr int MaxColumns = 32;
// Characters without a blank: a line break may follow (a zero-width space)
// after this many, as laying out a long word costs the square of its length.
constexpr int MaxWord = 100;
// Characters of the rebuilt page; the rest of the page is left out.
constexpr int MaxLength = 256 * 1024;
} // namespace UpdatePageLimits

// The fetched page (UTF-8) as HTML that the text browser lays out quickly:
// scripts, styles, frames and embedded objects go with their content;
// unknown elements, pictures, forms and style attributes go, their text
// stays.
QString SafeUpdatePageHtml(const QByteArray& page);
