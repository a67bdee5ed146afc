/*
 * Places items in rows by first fit. DoLayout both measures (for heightForWidth and the narrow
 * size hint) and places (from setGeometry), so measuring and placing always produce the same rows.
 * Each entry keeps its QLayoutItem together with a stretch; items arriving through addItem get a
 * stretch of 0. The layout owns its items, and the destructor deletes each one takeAt hands back.
 */
#include "app/WrappingLayout.h"

#include <QStyle>
#include <QWidget>
#include <algorithm>

TWrappingLayout::TWrappingLayout(QWidget* parent) : QLayout(parent) {}

TWrappingLayout::~TWrappingLayout() {
    // takeAt removes the entry from FEntries, so the loop ends once it returns null on an empty
    // list.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

// invalidate makes the parent layout ask for sizeHint again, which depends on this flag.
void TWrappingLayout::SetNarrowHint(bool narrow) {
    FNarrowHint = narrow;
    invalidate();
}

// Unlike AddWidget, this neither invalidates the layout nor takes a stretch.
void TWrappingLayout::addItem(QLayoutItem* item) {
    FEntries.append({item, 0});
}

void TWrappingLayout::AddWidget(QWidget* widget, int stretch) {
    addChildWidget(widget);
    // A negative stretch is clamped to 0, so it never takes width away from others.
    FEntries.append({new QWidgetItem(widget), std::max(0, stretch)});
    invalidate();
}

int TWrappingLayout::count() const {
    return int(FEntries.size());
}

QLayoutItem* TWrappingLayout::itemAt(int index) const {
    return index >= 0 && index < FEntries.size() ? FEntries[index].Item : nullptr;
}

QLayoutItem* TWrappingLayout::takeAt(int index) {
    if (index < 0 || index >= FEntries.size()) return nullptr;
    QLayoutItem* item = FEntries.takeAt(index).Item;
    invalidate();
    return item;
}

Qt::Orientations TWrappingLayout::expandingDirections() const {
    return Qt::Horizontal | Qt::Vertical;
}

bool TWrappingLayout::hasHeightForWidth() const {
    return true;
}

int TWrappingLayout::heightForWidth(int width) const {
    // Measures only; the rectangle's height of 0 is unused, since DoLayout reads only its width
    // and top.
    return DoLayout(QRect(0, 0, width, 0), false);
}

// Only the largest minimum of any one item counts, because each item can sit alone on its own row.
QSize TWrappingLayout::minimumSize() const {
    QSize size;
    for (const TEntry& entry : FEntries)
        if (!entry.Item->isEmpty()) size = size.expandedTo(entry.Item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize TWrappingLayout::sizeHint() const {
    // Side by side when there is room.
    int width = 0, height = 0, shown = 0;
    for (const TEntry& entry : FEntries) {
        if (entry.Item->isEmpty()) continue;
        const QSize hint = entry.Item->sizeHint().expandedTo(entry.Item->minimumSize());
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    const int gap = std::max(0, spacing());
    // Width is that of the widest hint; the height is what the others need when wrapped at that
    // width. With hints 100 and 60 and no margins, 100 + gap + 60 exceeds 100, so the 60 goes to a
    // second row.
    if (FNarrowHint) {
        width = 0;
        for (const TEntry& entry : FEntries)
            if (!entry.Item->isEmpty()) width = std::max(width, entry.Item->sizeHint().width());
        return QSize(width + m.left() + m.right(), heightForWidth(width + m.left() + m.right()));
    }
    // With shown items 50, 60 and 70 wide and spacing 6, the width is 180 + 12 plus margins.
    return QSize(width + gap * std::max(0, shown - 1) + m.left() + m.right(), height + m.top() + m.bottom());
}

void TWrappingLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    DoLayout(rect, true);
}

int TWrappingLayout::ItemHeight(const QLayoutItem* item, int width) const {
    const int height = item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
    return std::max(height, item->minimumSize().height());
}

int TWrappingLayout::DoLayout(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = std::max(0, spacing());
    const int available = std::max(0, area.width());

    // The rows: each widget, at its preferred width, goes into the first row
    // with room for it, so that a later, narrower one may fill the room an
    // earlier one left; side by side in their order when all fit.
    QList<QList<int>> rows;
    QList<int> used;
    QList<int> widths(FEntries.size(), 0);
    for (int i = 0; i < FEntries.size(); ++i) {
        const QLayoutItem* item = FEntries[i].Item;
        if (item->isEmpty()) continue;
        const int minimum = item->minimumSize().width();
        // The hint is capped at the available width but never below the minimum, so an item can be
        // wider than its row. With 80 available, a hint of 120 and a minimum of 90, the item gets
        // 90.
        widths[i] = std::max(minimum, std::min(item->sizeHint().width(), available));
        int row = 0;
        // The first item always opens a row because rows is empty; an item too wide for any row
        // opens a new one.
        while (row < rows.size() && used[row] + gap + widths[i] > available)
            ++row;
        if (row == rows.size()) {
            rows.append(QList<int>());
            used.append(widths[i]);
        } else {
            used[row] += gap + widths[i];
        }
        rows[row].append(i);
    }

    int y = area.top();
    for (const QList<int>& row : rows) {
        // What the row leaves over goes to its stretching widgets.
        int taken = gap * int(row.size() - 1), stretches = 0;
        for (int i : row) {
            taken += widths[i];
            stretches += FEntries[i].Stretch;
        }
        int spare = std::max(0, available - taken);
        for (int i : row) {
            if (stretches <= 0) break;
            // Each share is taken from the spare width and stretch still left, so rounding
            // leftovers pass to later items. With a spare of 10 and stretches 1 and 2, the first
            // gets 3, and the second gets 7*2/2 = 7. Growth is capped at the item's maximum width.
            const int share = spare * FEntries[i].Stretch / stretches;
            const int grown = std::min(widths[i] + share, FEntries[i].Item->maximumSize().width());
            spare -= grown - widths[i];
            stretches -= FEntries[i].Stretch;
            widths[i] = grown;
        }
        int height = 0;
        for (int i : row)
            height = std::max(height, ItemHeight(FEntries[i].Item, widths[i]));
        if (apply) {
            int x = area.left();
            for (int i : row) {
                FEntries[i].Item->setGeometry(QRect(x, y, widths[i], height));
                x += widths[i] + gap;
            }
        }
        y += height + gap;
    }
    // Removes the gap added after the last row; an empty layout reports only its margins.
    if (!rows.isEmpty()) y -= gap;
    return y - area.top() + contentsMargins().top() + contentsMargins().bottom();
}
