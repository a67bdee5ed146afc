// The list view's answers to the mouse and the keyboard: hit testing, the
// selection rules, hot tracking, multi-line arrows, item hints, cursor keys,
// type-ahead, the in-place rename and the view's own drag of its items.

#include "picturelist/Zarnel.h"
#include "picturelist/ZarnelHelper.h"

#include "platform/LayerCanvas.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

namespace {

// Typing pauses longer than this, in ms, start a new type-ahead search.
constexpr int JumpToItemInterval = 2000;
// Auto-scroll ticks every 15 ms at 5 pixels a tick, about 333 pixels a second, while a drag is
// held within 32 pixels of the top or bottom of the display.
constexpr int ScrollTimerInterval = 15;
constexpr int AutoScrollEdge = 32;
constexpr int AutoScrollStep = 5;

// Whether text begins with prefix, ignoring the case of ASCII letters only.
bool StartsWithAsciiCaseless(const QString& text, const QString& prefix) {
    if (text.size() < prefix.size()) return false;
    // Only A to Z are folded, so "É" and "é" still differ.
    auto lower = [](QChar c) {
        const char16_t u = c.unicode();
        return u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u;
    };
    for (qsizetype i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// Both edges are inclusive, so a point on the right or bottom border of the layer's bitmap is
// inside.
bool InLayerBox(const TZarnelItemData& subItem, int x, int y) {
    if (!subItem.Layer) return false;
    const int left = subItem.GetX();
    const int top = subItem.GetY();
    return x >= left && x <= left + subItem.Layer->Bitmap().Width() && y >= top &&
           y <= top + subItem.Layer->Bitmap().Height();
}

// The span and center variants not listed fall to the default and center the editor's text.
Qt::Alignment EditAlignment(TZarnelTextAlign align) {
    switch (align) {
    case taColumnLeft:
    case taSpanToRight:
        return Qt::AlignLeft;
    case taColumnRight:
    case taSpanToLeft:
        return Qt::AlignRight;
    default:
        return Qt::AlignHCenter;
    }
}

// The rename editors show the row as the list draws it: its text colour on
// the view's background, whatever the desktop's palette; a selection in the
// two swapped. A row colour that would not stand out from the background is
// replaced by black or white, whichever does.
QPalette EditorPalette(QPalette palette, TColor32 text, TColor32 background) {
    const QColor back = QColor::fromRgb(QRgb(background));
    QColor fore = QColor::fromRgb(QRgb(text));
    // Gray levels closer than 96 count as too alike. Text at gray 100 on a background at gray 60
    // differs by 40, and since 60 is below 128 the text becomes white.
    if (std::abs(qGray(fore.rgb()) - qGray(back.rgb())) < 96)
        fore = qGray(back.rgb()) < 128 ? QColor(Qt::white) : QColor(Qt::black);
    // Only the active and inactive groups are set; the disabled group keeps the colours of the
    // palette passed in.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, back);
        palette.setColor(group, QPalette::Text, fore);
        palette.setColor(group, QPalette::Highlight, fore);
        palette.setColor(group, QPalette::HighlightedText, back);
    }
    return palette;
}

} // namespace

// ---------------------------------------------------------------- wiring

void TZarnel::WireInteraction() {
    // The display reports its mouse through these callbacks. Wheel, click, double-click and the
    // keys of the scroll bar and the editors come through eventFilter instead.
    Display->OnMouseDown = [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        DisplayMouseDown(button, shift, x, y);
    };
    Display->OnMouseMove = [this](Qt::MouseButtons, Qt::KeyboardModifiers shift, int x, int y) {
        DisplayMouseMove(shift, x, y);
    };
    Display->OnMouseUp = [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
        DisplayMouseUp(button, shift, x, y);
    };
    Display->OnMouseLeave = [this] { DisplayMouseLeave(); };
    Display->installEventFilter(this);
    ScrollBarVertical->installEventFilter(this);

    FHintTimer = new QTimer(this);
    FHintTimer->setInterval(HintShowTime);
    // Each timer's interval is set again by the code that starts it; the intervals given here
    // apply only to a plain start().
    connect(FHintTimer, &QTimer::timeout, this, [this] { GuardedHandler([this] { HintTimerTimer(); }); });
    FJumpToItemTimer = new QTimer(this);
    FJumpToItemTimer->setInterval(JumpToItemInterval);
    connect(FJumpToItemTimer, &QTimer::timeout, this,
            [this] { GuardedHandler([this] { JumpToItemTimerTimer(); }); });
    FScrollTimer = new QTimer(this);
    FScrollTimer->setInterval(ScrollTimerInterval);
    connect(FScrollTimer, &QTimer::timeout, this, [this] { GuardedHandler([this] { ScrollTimerTimer(); }); });
}

bool TZarnel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Display) {
        switch (event->type()) {
        // Returning true keeps the wheel from the display, so each turn is applied only once,
        // through CollectWheelDelta.
        case QEvent::Wheel:
            GuardedHandler([&] { CollectWheelDelta(static_cast<QWheelEvent*>(event)->angleDelta().y()); });
            return true;
        case QEvent::MouseButtonPress:
            // A plain press never belongs to a double-click (its second press
            // comes as one of its own): a double-click that came from a key
            // or a menu swallows no click.
            FMouseDoubleClickedExtra = false;
            return false;
        case QEvent::MouseButtonDblClick:
            // The canvas still sees the press that belongs to the double-click.
            GuardedHandler([this] { DisplayDblClick(); });
            return false;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The release that ends a drag is no click.
            if (mouse->button() == Qt::LeftButton && !FDraging &&
                Display->rect().contains(mouse->position().toPoint()))
                GuardedHandler([this] { DisplayClick(); });
            return false;
        }
        default:
            return false;
        }
    }
    if (watched == ScrollBarVertical && event->type() == QEvent::Wheel) {
        // The bar's own wheel handling would scroll by its steps and take
        // sideways tilts for turns: the view's wheel applies there too.
        GuardedHandler([&] { CollectWheelDelta(static_cast<QWheelEvent*>(event)->angleDelta().y()); });
        return true;
    }
    // Beyond this point only key presses and focus losses, those of the scroll bar and the two
    // editors, are handled.
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::FocusOut) return false;
    if (event->type() == QEvent::FocusOut) {
        // A focus loss commits the edit only while the exit flag is set. The code that hides an
        // editor clears the flag first, so the focus loss that the hiding causes does not commit a
        // second time.
        if (watched == CaptionEdit && FEditExitAttached) GuardedHandler([this] { ApplyEdit(); });
        if (watched == MultiLineEditMemo && FMemoExitAttached) GuardedHandler([this] { MemoExit(); });
        return false;
    }
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    int key = keyEvent->key();
    const Qt::KeyboardModifiers shift = keyEvent->modifiers();
    // The scroll bar holds the keyboard focus for the view, so its keys drive the list.
    if (watched == ScrollBarVertical)
        GuardedHandler([&] { ViewKeyDown(key, shift); });
    else if (watched == CaptionEdit)
        GuardedHandler([&] { EditKeyDown(key, shift); });
    else if (watched == MultiLineEditMemo)
        GuardedHandler([&] { MemoKeyDown(key, shift); });
    else
        return false;
    // A cleared key has been handled.
    return key == 0;
}

// Wheel turns over the view but outside the display go the same way as those over it.
void TZarnel::wheelEvent(QWheelEvent* event) {
    GuardedHandler([&] { CollectWheelDelta(event->angleDelta().y()); });
    event->accept();
}

void TZarnel::CollectWheelDelta(int delta) {
    // Sideways tilts and the start and end of a touchpad swipe move nothing
    // up or down.
    if (delta == 0) return;
    // A turn the other way starts afresh.
    if ((delta > 0) != (FWheelDelta > 0)) FWheelDelta = 0;
    // Deltas of a third of a notch each give a step on the third one; any remainder is kept toward
    // the next notch in the same direction.
    FWheelDelta += delta;
    // Fine-grained wheels and touchpads send parts of a notch: one step for
    // every whole notch collected.
    while (FWheelDelta >= WheelNotch || FWheelDelta <= -WheelNotch) {
        const int notch = FWheelDelta > 0 ? WheelNotch : -WheelNotch;
        FWheelDelta -= notch;
        // DisplayMouseWheel uses only the sign of what it gets, so each whole notch moves by one
        // step.
        DisplayMouseWheel(notch);
    }
}

// ---------------------------------------------------------------- hit testing

int TZarnel::MultiColumnIndexAtPos(int x) const {
    // A column spans from b to b + width, both ends included; points in the spacing between
    // columns give -1. With a margin of 10, a width of 100, a spacing of 5 and no scroll, column 0
    // is 10 to 110 and column 1 is 115 to 215, so x 112 gives -1.
    if (x < FMarginHorizontal - FLeftPosition) return -1;
    const int width = GetItemWidth();
    for (int i = 0; i < FMultiColumnCount; ++i) {
        const int b = FMarginHorizontal + i * width - FLeftPosition + i * FItemSpacingX;
        if (x >= b && x <= b + width) return i;
    }
    return -1;
}

// Content positions are turned into display positions by subtracting FTopPosition. A point in the
// space between items, or below the last item, gives nullptr.
TZarnelItem* TZarnel::ItemAtPos(int x, int y) const {
    const int c = MultiColumnIndexAtPos(x);
    if (c < 0) return nullptr;
    const int a = FMarginVertical + GetColumnHeaderHeight();
    if (y < a - FTopPosition) return nullptr;
    const int count = int(Items.size());
    const int n = std::max(1, FMultiColumnCount);
    // In the compact layout each column stacks its own items, c, c + n, c + 2n and so on, each as
    // tall as itself, so the columns do not line up in rows.
    if (FMultiColumnCompact) {
        int top = a;
        for (int i = c; i < count; i += n) {
            const TZarnelItem& item = *Items[size_t(i)];
            if (y >= top - FTopPosition && y <= top + item.Height - FTopPosition)
                return Items[size_t(i)].get();
            top += item.Height + FItemSpacingY;
        }
        return nullptr;
    }
    int top = a;
    // Otherwise each row is as tall as its tallest item plus the spacing, and the rows are scanned
    // from the top, so the cost grows with the row count.
    for (int row = 0; row * n < count; ++row) {
        int tallest = 0;
        for (int i = row * n; i < std::min(count, row * n + n); ++i)
            tallest = std::max(tallest, Items[size_t(i)]->Height);
        const int bottom = top + tallest + FItemSpacingY;
        if (y >= top - FTopPosition && y < bottom - FTopPosition) {
            const int index = row * n + c;
            if (index >= count) return nullptr;
            TZarnelItem* item = Items[size_t(index)].get();
            // A point inside the row but below a shorter item in it hits nothing.
            return y <= top + item->Height - FTopPosition ? item : nullptr;
        }
        top = bottom;
    }
    return nullptr;
}

// ---------------------------------------------------------------- selection

void TZarnel::SelectOnly(TZarnelItem* item) {
    ClearSelection();
    if (item) item->SetSelected(true);
}

void TZarnel::UpdateSelection(Qt::KeyboardModifiers shift, int x, int y) {
    if (!FAllowSelect) return;
    TZarnelItem* item = ItemAtPos(x, y);
    if (!item) {
        ClearSelection();
        return;
    }
    // The count stays raised for the rest of the call; the guard lowers it again on every return
    // path, the early ones included.
    ++FNoClearSelection;
    struct TRelease {
        int& Count;
        ~TRelease() { --Count; }
    } release{FNoClearSelection};

    if (shift.testFlag(Qt::ShiftModifier) && FAllowMultiSelect) {
        if (item == FSelected) return;
        if (FSelected) {
            Display->BeginUpdate();
            // The range leaves out the focused item, which is already selected, and takes in the
            // clicked one. With the focus at 5, a click on 2 selects 2 to 4, and a click on 8
            // selects 6 to 8; items selected before stay selected.
            int from = item->Index;
            int to = FSelected->Index - 1;
            if (item->Index > FSelected->Index) {
                from = FSelected->Index + 1;
                to = item->Index;
            }
            for (int i = from; i <= to; ++i)
                Items[size_t(i)]->SetSelected(true);
            Display->EndUpdate();
            FReDrawNeeded = true;
        } else {
            ClearSelection();
            item->SetSelected(true);
        }
    } else if (shift.testFlag(Qt::ControlModifier)) {
        // Toggled from the state it had when clicked, also when the other
        // selections are cleared first.
        const bool wasSelected = item->Selected();
        // Without multi-select, a Ctrl-click clears the rest first, so it can select at most the
        // clicked item.
        if (!FAllowMultiSelect) ClearSelection();
        item->SetSelected(!wasSelected);
    } else {
        ClearSelection();
        item->SetSelected(true);
    }
    // A Ctrl-click that deselects the item leaves the focused item as it was.
    if (item->Selected()) SetSelected(item);
}

// ---------------------------------------------------------------- hot tracking, arrows, hints

void TZarnel::UpdateHotTrack(int x, int y) {
    if (!FAllowHotTrack) return;
    TZarnelItem* item = ItemAtPos(x, y);
    if (!item) {
        ClearHotTrack();
    } else if (!item->Hot()) {
        ClearHotTrack();
        AddLayerHotTrack(*item);
        HotItem = item;
    }
    if (OnItemHot) OnItemHot(this, item, item != nullptr);
}

void TZarnel::ClearHotTrack() {
    RemoveHotTrack();
}

void TZarnel::UpdateHotShowHide(int x, int y) {
    TZarnelItem* item = ItemAtPos(x, y);
    if (!item) return;
    for (auto& text : item->TextMultiLineItems) {
        TBitmapLayer* arrow = text->ShowHideLayer;
        if (!arrow) continue;
        // The arrow points up while the text is shown in full and down while it is cut to fit. Its
        // hot picture is used only while the pointer is on it.
        const bool full = text->VisibleMode == vmFull;
        const TBitmap32& normal = full ? IconArrowUp : IconArrowDown;
        const TBitmap32& hot = full ? IconArrowUpHot : IconArrowDownHot;
        // A missing hot picture keeps the normal one, so the arrow stays clickable.
        const TBitmap32& picture = arrow->HitTest(float(x), float(y)) && !hot.Empty() ? hot : normal;
        // The master alpha is read before the picture is replaced and set again afterwards, and
        // the layer is sized to the new picture.
        const uint32_t alpha = arrow->Bitmap().MasterAlpha();
        arrow->Bitmap().Assign(picture);
        arrow->Bitmap().SetDrawMode(dmBlend);
        arrow->Bitmap().SetMasterAlpha(alpha);
        const TFloatRect at = arrow->Location();
        arrow->SetLocation(
            TFloatRect{at.Left, at.Top, at.Left + float(picture.Width()), at.Top + float(picture.Height())});
        arrow->Changed();
    }
}

void TZarnel::UpdateHint(int x, int y) {
    if (!OnItemHint) return;
    TZarnelItem* item = ItemAtPos(x, y);
    if (!item) {
        HintHide();
        return;
    }
    // Moves within the same item neither restart the delay nor hide a shown hint.
    if (item == FHintItem) return;
    HintHide();
    FHintItem = item;
    FHintShowing = false;
    FHintTimer->start(HintShowTime);
}

// The timer runs in two phases. The first timeout shows the hint and restarts the timer with the
// hide time; the second hides the hint.
void TZarnel::HintTimerTimer() {
    FHintTimer->stop();
    if (!FHintItem) {
        if (OnItemHint) OnItemHint(this, nullptr, false);
        return;
    }
    if (FHintShowing) {
        HintHide();
        return;
    }
    FHintShowing = true;
    FHintTimer->start(HintHideTime);
    if (OnItemHint) OnItemHint(this, FHintItem, true);
}

void TZarnel::HintHide() {
    FHintTimer->stop();
    FHintItem = nullptr;
    FHintShowing = false;
    if (OnItemHint) OnItemHint(this, nullptr, false);
}

void TZarnel::ShowHideClick(int x, int y) {
    TZarnelItem* item = ItemAtPos(x, y);
    if (!item) return;
    for (auto& text : item->TextMultiLineItems) {
        if (!text->ShowHideLayer || !text->ShowHideLayer->HitTest(float(x), float(y))) continue;
        // Clicking the arrow of a text cut to fit expands it; clicking it in any other mode
        // collapses the text.
        if (text->VisibleMode == vmFit)
            ExpandMultiLineText(*text);
        else
            CollapseMultiLineText(*text);
    }
}

// ---------------------------------------------------------------- mouse

void TZarnel::DisplayMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    // The press that the canvas reports for the second click of a double-click is dropped once, so
    // it does not change the selection again. A plain press clears the flag in eventFilter before
    // it gets here.
    if (FMouseDoubleClickedExtra) {
        FMouseDoubleClickedExtra = false;
        return;
    }
    // Presses at negative coordinates are ignored.
    if (x < 0 || y < 0) return;
    FMouseButtonDownStartPosition = QPoint(x, y);
    // The bar keeps the keyboard also while it is 0 pixels wide.
    SetFocus();
    // A right press on a selected item keeps the selection, so that a menu
    // can act on all of it; the item becomes the focused one.
    TZarnelItem* pressed = button == Qt::RightButton ? ItemAtPos(x, y) : nullptr;
    // The focus moves without the selection being cleared; the raised count covers the SetSelected
    // call.
    if (pressed && pressed->Selected() && FAllowSelect) {
        ++FNoClearSelection;
        SetSelected(pressed);
        --FNoClearSelection;
    } else if (!ResizingColumns && !FHotColumnHeader) {
        UpdateSelection(shift, x, y);
    }
    // A left press arms the drag check in DisplayMouseMove and may toggle a text's arrow; a middle
    // press starts a rename at the point.
    if (button == Qt::LeftButton) {
        FMouseButtonLeftDown = true;
        ShowHideClick(x, y);
    } else if (button == Qt::MiddleButton) {
        RenameAtPos(x, y);
    }
    if (FHotColumnHeader && !ResizingColumns) {
        TZarnelColumn* column = FHotColumnHeader;
        // The header layer's left edge is kept as the starting point of a possible reorder.
        column->OriginalLocationX = column->Layer ? int(column->Layer->Location().Left) : 0;
        DrawColumnHeaders();
        if (OnColumnClick) OnColumnClick(this, column);
    }
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TZarnel::DisplayMouseMove(Qt::KeyboardModifiers shift, int x, int y) {
    UpdateHotTrack(x, y);
    UpdateHotShowHide(x, y);
    UpdateHint(x, y);
    if (ColumnHeader.Visible()) ColumnHeaderMouseMove(x, y);
    if (OnMouseMove) OnMouseMove(this, shift, x, y);

    if (FDraging) {
        // Near the top edge the action is ssaDown, which ScrollTimerTimer applies by lowering the
        // position toward 0; near the bottom edge it is ssaUp, which raises it.
        if (y < AutoScrollEdge)
            FScrollAction = ssaDown;
        else if (y > Display->height() - AutoScrollEdge)
            FScrollAction = ssaUp;
        else
            FScrollAction = ssaNone;
        if (FScrollAction == ssaNone)
            FScrollTimer->stop();
        else if (!FScrollTimer->isActive())
            FScrollTimer->start();
        PlaceDragLayer(x, y);
        bool accept = false;
        DisplayDragOver(this, x, y, accept);
        return;
    }
    const int threshold = DragAndDropOptions.DragItemTreshold;
    // A drag starts once the left button is held, a focused item exists and the pointer has moved
    // more than the threshold along either axis since the press. With a threshold of 4, a move of
    // 5 pixels starts it.
    if (FMouseButtonLeftDown && !ResizingColumns && !ReOrderingColumns && DragAndDropOptions.AllowDrag &&
        (std::abs(x - FMouseButtonDownStartPosition.x()) > threshold ||
         std::abs(y - FMouseButtonDownStartPosition.y()) > threshold) &&
        FSelected) {
        FDraging = true;
        DisplayStartDrag();
    }
}

void TZarnel::EndHeaderInteraction(bool reportColumnAt, int x, int y) {
    // The press state is read before it is reset, because the reset below happens whatever the
    // header did.
    TZarnelColumn* pressed = FHotColumnHeader;
    const bool reordered = ReOrderingColumns;
    FMouseButtonLeftDown = false;
    FHotColumnHeader = nullptr;
    ResizingColumns = false;
    ReOrderingColumns = false;
    FScrollAction = ssaNone;
    FScrollTimer->stop();
    if (ColumnHeader.Visible() && !Columns.empty() && Columns.front()->Layer) {
        DrawColumnHeaders();
        UpdateItemsColumn(pressed);
        // After a reorder the items are placed again under the new column order and flagged for
        // repositioning.
        if (reordered) {
            // The positions were stored when the reorder began.
            RePositionItems();
            FItemRepositionNeeded = true;
        }
    }
    // OnColumnMouseUp fires only when the release lies within the header's height and over the
    // same column that was pressed.
    if (!reportColumnAt || !pressed) return;
    bool onEdge = false, inside = false;
    if (y >= 0 && y <= GetColumnHeaderHeight() && ColumnAtPos(x, onEdge, inside) == pressed &&
        OnColumnMouseUp)
        OnColumnMouseUp(this, pressed);
}

void TZarnel::DisplayMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    // The drop runs while FDraging is still set; DisplayEndDrag then clears it and frees the drag
    // picture.
    if (FDraging) {
        DisplayDragDrop(this, x, y);
        DisplayEndDrag(this, x, y);
    }
    EndHeaderInteraction(true, x, y);
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

void TZarnel::DisplayMouseLeave() {
    ClearHotTrack();
    if (OnItemHint) HintHide();
    Display->unsetCursor();
    // Outside the display no move or release reaches the view: its own drag ends here.
    if (FDraging) DisplayEndDrag(nullptr, -1, -1);
    EndHeaderInteraction(false, -1, -1);
}

void TZarnel::DisplayMouseWheel(int delta) {
    if (delta == 0) return;
    // One notch moves a twelfth of the page: a page of 600 moves 50 pixels.
    const int step = FVerticalPage / 12;
    int target = delta > 0 ? VerticalPosition() - step : VerticalPosition() + step;
    // Only the far end is clamped here, so that the last line lies at the display's bottom.
    if (target >= FVerticalMax - Display->height()) target = FVerticalMax - Display->height();
    SetVerticalPosition(target);
    UpdateScrollBars();
}

void TZarnel::DisplayDblClick() {
    if (OnDblClick) OnDblClick(this);
    // The flag is set after OnDblClick, for DisplayMouseDown to drop the press that follows.
    FMouseDoubleClickedExtra = true;
}

void TZarnel::DisplayClick() {
    if (OnClick) OnClick(Display);
}

// ---------------------------------------------------------------- keys

void TZarnel::ViewKeyDown(int& key, Qt::KeyboardModifiers shift) {
    // OnKeyDown sees the key first and can clear it, which stops everything below; while an editor
    // is open the view does not act on keys.
    if (OnKeyDown) OnKeyDown(ScrollBarVertical, key, shift);
    if (key == 0 || IsEditing()) return;
    const int count = int(Items.size());
    switch (key) {
    // Ctrl+A is consumed even where multi-select is off.
    case Qt::Key_A:
        if (!shift.testFlag(Qt::ControlModifier)) break;
        if (FAllowMultiSelect) SelectAll();
        key = 0;
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
        // The arrow keys are consumed even where selection is off, so they never scroll the bar.
        if (FAllowSelect) {
            if (key == Qt::Key_Left) MoveCursorLeft();
            if (key == Qt::Key_Up) MoveCursorUp();
            if (key == Qt::Key_Right) MoveCursorRight();
            if (key == Qt::Key_Down) MoveCursorDown();
        }
        key = 0;
        return;
    case Qt::Key_Delete:
        if (FAllowDelete) DeleteSelected();
        key = 0;
        return;
    case Qt::Key_Home:
    case Qt::Key_End:
        if (count > 0) {
            TZarnelItem* target = key == Qt::Key_Home ? Items.front().get() : Items.back().get();
            if (FAllowSelect) SelectOnly(target);
            MakeVisible(target->Index);
        }
        key = 0;
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (count > 0) {
            // The probe's x lies just inside the focused item's column, or the scrolled left edge
            // when no item is focused. Its y is one display height below the top of the list for
            // Page Down, and one above it for Page Up.
            const int x =
                (FSelected ? FSelected->GetX() : ScrollBarHorizontal->value()) + FMarginHorizontal + 1;
            TZarnelItem* target = nullptr;
            if (key == Qt::Key_PageDown) {
                target = ItemAtPos(x, Display->height() - FMarginVertical - 1);
                // Where nothing lies at the probe, the last item (first for Page Up) is taken.
                if (!target) target = Items.back().get();
            } else {
                target = ItemAtPos(x, GetColumnHeaderHeight() + FMarginVertical + 1 - Display->height());
                if (!target) target = Items.front().get();
            }
            if (FAllowSelect) SelectOnly(target);
            MakeVisible(target->Index);
        }
        key = 0;
        return;
    default:
        break;
    }
    // Keys that stand for a character look for an item that begins with it;
    // modifier and function keys have none.
    if (FAllowKeySelect && key > 0 && key < Qt::Key_Escape && QChar::isPrint(char32_t(key)))
        JumpToItemByKey(QChar(char16_t(key)));
}

void TZarnel::MoveCursorTo(TZarnelItem* target) {
    // At an edge there is no target, and the selection and focus stay as they were.
    if (!target) return;
    RemoveHotTrack();
    ClearSelection();
    target->SetSelected(true);
    SetSelected(target);
    MakeVisible(target->Index);
}

void TZarnel::MoveCursorUp() {
    if (!FSelected) return;
    if (!FMultiColumnCompact) {
        // In the grid, Up and Down step by the column count: with 4 columns, item 9 goes to 5 or
        // 13, and nothing happens when the result lies outside the list.
        const int index = FSelected->Index - FMultiColumnCount;
        if (index >= 0) MoveCursorTo(Items[size_t(index)].get());
        return;
    }
    // In the compact layout the neighbour is found by probing a point 4 pixels beyond the spacing,
    // in the chosen direction.
    MoveCursorTo(ItemAtPos(FSelected->GetX() + 4, FSelected->GetY() - FItemSpacingY - 4));
}

void TZarnel::MoveCursorDown() {
    if (!FSelected) return;
    if (!FMultiColumnCompact) {
        const int index = FSelected->Index + FMultiColumnCount;
        if (index < int(Items.size())) MoveCursorTo(Items[size_t(index)].get());
        return;
    }
    MoveCursorTo(ItemAtPos(FSelected->GetX() + 4, FSelected->GetY() + FSelected->Height + FItemSpacingY + 4));
}

void TZarnel::MoveCursorLeft() {
    if (!FSelected) return;
    if (!FMultiColumnCompact) {
        const int index = FSelected->Index;
        // Left and Right stay within the row: with 4 columns, item 4 cannot go left (4 % 4 is 0),
        // and item 3 cannot go right (its next index, 4, starts a row).
        if (index % std::max(1, FMultiColumnCount) != 0) MoveCursorTo(Items[size_t(index - 1)].get());
        return;
    }
    MoveCursorTo(ItemAtPos(FSelected->GetX() - FItemSpacingX - 4, FSelected->GetY() + 4));
}

void TZarnel::MoveCursorRight() {
    if (!FSelected) return;
    if (!FMultiColumnCompact) {
        const int index = FSelected->Index + 1;
        if (index % std::max(1, FMultiColumnCount) != 0 && index < int(Items.size()))
            MoveCursorTo(Items[size_t(index)].get());
        return;
    }
    MoveCursorTo(ItemAtPos(FSelected->GetX() + GetItemWidth() + FItemSpacingX + 4, FSelected->GetY() + 4));
}

// ---------------------------------------------------------------- type-ahead

void TZarnel::JumpToItemByKey(QChar key) {
    FJumpToItemTimer->stop();
    // The previous text is kept so that FindNextKeyItem can tell a longer search from a new one.
    // Each key restarts the 2-second timer, whose timeout clears both texts.
    FKeySearchTextPrevious = FKeySearchText;
    FKeySearchText += key;
    FindNextKeyItem(FKeySearchText);
    FJumpToItemTimer->start(JumpToItemInterval);
}

void TZarnel::JumpToItemTimerTimer() {
    FJumpToItemTimer->stop();
    FKeySearchText.clear();
    FKeySearchTextPrevious.clear();
}

void TZarnel::FindNextKeyItem(const QString& text) {
    const int count = int(Items.size());
    if (count == 0) return;
    int start = 0;
    if (FSelected) {
        start = FSelected->Index;
        // A longer prefix of the same search stays on the item; a new search moves on.
        if (FKeySearchTextPrevious.isEmpty() || !text.contains(FKeySearchTextPrevious)) ++start;
    }
    auto matches = [&text](const TZarnelItem& item) {
        // The first single-line text is tested, and then the first multi-line text with its lines
        // joined by newlines.
        if (!item.TextItems.empty()) {
            if (StartsWithAsciiCaseless(item.TextItems.front()->Text, text)) return true;
        }
        return !item.TextMultiLineItems.empty() &&
               StartsWithAsciiCaseless(item.TextMultiLineItems.front()->Text.join(QLatin1Char('\n')), text);
    };
    auto found = [&](int i) {
        TZarnelItem* item = Items[size_t(i)].get();
        MakeVisible(i);
        // The item is made the focused one through SetSelected only; unlike MoveCursorTo, this
        // path neither clears the selection nor sets the item's selected flag.
        SetSelected(item);
    };
    // The search runs from the start position to the end, then wraps from the first item.
    for (int i = start; i < count; ++i)
        if (matches(*Items[size_t(i)])) return found(i);
    for (int i = 0; i < count; ++i)
        if (matches(*Items[size_t(i)])) return found(i);
}

// ---------------------------------------------------------------- in-place rename

// Hidden or shown by the view itself, also while the view is not on screen.
bool TZarnel::IsEditing() const {
    return (CaptionEdit && !CaptionEdit->isHidden()) || (MultiLineEditMemo && !MultiLineEditMemo->isHidden());
}

void TZarnel::CreateEditors() {
    // The editors are made once, on the first rename. Both are filtered by eventFilter for their
    // keys and their focus loss.
    if (CaptionEdit) return;
    CaptionEdit = new QLineEdit(this);
    CaptionEdit->setFrame(false);
    CaptionEdit->hide();
    CaptionEdit->installEventFilter(this);
    // textEdited fires only on the user's typing, not on the setText in Edit.
    connect(CaptionEdit, &QLineEdit::textEdited, this, [this] {
        if (OnItemEditChange && EditZarnelItemText)
            GuardedHandler([this] { OnItemEditChange(this, EditItem, EditZarnelItemText, CaptionEdit); });
    });
    MultiLineEditMemo = new QPlainTextEdit(this);
    MultiLineEditMemo->setFrameShape(QFrame::NoFrame);
    MultiLineEditMemo->hide();
    MultiLineEditMemo->installEventFilter(this);
    connect(MultiLineEditMemo, &QPlainTextEdit::textChanged, this, [this] {
        // The memo is still hidden while Edit fills it, so the text set there does not reach
        // OnItemEditMultiLine's change handler.
        if (OnItemEditMultiLineChange && EditZarnelItemTextMultiLine && !MultiLineEditMemo->isHidden())
            GuardedHandler([this] {
                OnItemEditMultiLineChange(this, EditItem, EditZarnelItemTextMultiLine, MultiLineEditMemo);
            });
    });
}

void TZarnel::RenameAtPos(int x, int y) {
    if (!FAllowEdit) return;
    if (TZarnelItem* item = ItemAtPos(x, y)) DoRename(item, x, y);
}

void TZarnel::DoRename(TZarnelItem* item, int x, int y) {
    Edit(item->Index, x, y);
}

void TZarnel::Edit(int index, int x, int y) {
    if (index < 0 || index >= int(Items.size())) return;
    TZarnelItem* item = Items[size_t(index)].get();
    if (item->TextItems.empty()) return;
    // At once: the editor goes away whenever the view scrolls, and a smooth
    // scroll would close it right after it opened.
    const bool animate = RollView.Animate;
    RollView.Animate = false;
    MakeVisible(index);
    RollView.Animate = animate;
    EditItem = item;

    TZarnelItemText* text = nullptr;
    TZarnelItemTextMultiLine* lines = nullptr;
    // Coordinates of -1 and -1 pick the item's first single-line text. Otherwise an editable
    // single-line text under the point wins over a multi-line one, and failing both, the editable
    // text of the column under x is taken.
    if (x == -1 && y == -1) {
        text = item->TextItems.front().get();
    } else {
        for (auto& candidate : item->TextItems)
            if (!text && candidate->AllowEdit && InLayerBox(*candidate, x, y)) text = candidate.get();
        for (auto& candidate : item->TextMultiLineItems)
            if (!text && !lines && candidate->AllowEdit && InLayerBox(*candidate, x, y))
                lines = candidate.get();
        if (!text && !lines) {
            bool onEdge = false, inside = false;
            if (TZarnelColumn* column = ColumnAtPos(x, onEdge, inside)) {
                for (auto& candidate : item->TextItems)
                    if (!text && candidate->AllowEdit && candidate->ColumnIndex == column->Index)
                        text = candidate.get();
                for (auto& candidate : item->TextMultiLineItems)
                    if (!text && !lines && candidate->AllowEdit && candidate->ColumnIndex == column->Index)
                        lines = candidate.get();
            }
        }
    }
    if (!text && !lines) return;
    CreateEditors();
    ++FEditCount;

    TZarnelItemData& subItem = text ? static_cast<TZarnelItemData&>(*text) : *lines;
    const TZarnelTextAlign align = text ? text->Align : lines->Align;
    const int before = GetColumnLeftSize(subItem.ColumnIndex);
    const int width = GetColumnWidth(subItem.ColumnIndex);
    const int after = GetItemWidth() - before - width;
    const int itemX = item->GetX();
    const int p = subItem.PaddingX;
    // With column 1 at 100, a width of 80, an item width of 300, a padding of 4 and the item at x
    // 20, the editor starts at 124 and is 72 wide. Spanning right, it is 300 - 100 - 8 = 192 wide;
    // spanning left, it starts at 24 and is 300 - 120 - 8 = 172 wide.
    int left = before + itemX + p;
    int editWidth = width - 2 * p;
    if (align == taSpanToLeft || align == taSpanToLeftCenter) {
        left = itemX + p;
        editWidth = GetItemWidth() - after - 2 * p;
    } else if (align == taSpanToRight || align == taSpanToRightCenter) {
        editWidth = GetItemWidth() - before - 2 * p;
    }
    // The editor stays on the display, whatever part of the item it shows.
    const QRect display = Display->geometry();
    // The editor is clipped to the display's rectangle and kept at least 1 pixel wide and high.
    const int editLeft = std::max(display.left(), display.left() + left);
    const int editRight = std::min(display.left() + display.width(), display.left() + left + editWidth);
    const int editTop = std::max(display.top(), display.top() + subItem.GetY() - 1);
    const auto placeEditor = [&](QWidget* editor, int height) {
        const int shownHeight = std::min(height, display.top() + display.height() - editTop);
        editor->setGeometry(editLeft, editTop, std::max(1, editRight - editLeft), std::max(1, shownHeight));
    };
    const TZarnelFont& font = text ? text->Font : lines->Font;
    const QPalette editorPalette = EditorPalette(palette(), font.Color, FBackgroundColor);

    if (text) {
        // The exit flag stays off while the editor is set up, so a focus change during the setup
        // commits nothing; it is armed just before the editor is shown.
        FEditExitAttached = false;
        CaptionEdit->setFont(DesignFont(font.Font));
        CaptionEdit->setAlignment(EditAlignment(align) | Qt::AlignVCenter);
        CaptionEdit->setPalette(editorPalette);
        placeEditor(CaptionEdit, CaptionEdit->sizeHint().height());
        CaptionEdit->setText(text->Text);
        CaptionEdit->selectAll();
        EditZarnelItemText = text;
        FEditExitAttached = true;
        CaptionEdit->show();
        CaptionEdit->raise();
        CaptionEdit->setFocus();
        return;
    }
    FMemoExitAttached = false;
    MultiLineEditMemo->setFont(DesignFont(font.Font));
    MultiLineEditMemo->setPalette(editorPalette);
    placeEditor(MultiLineEditMemo,
                lines->Layer ? lines->Layer->Bitmap().Height() : MultiLineEditMemo->sizeHint().height());
    EditZarnelItemTextMultiLine = lines;
    MultiLineEditMemo->setPlainText(lines->Text.join(QLatin1Char('\n')));
    MultiLineEditMemo->selectAll();
    // The alignment is applied block by block, to each line of the text.
    for (QTextBlock block = MultiLineEditMemo->document()->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        format.setAlignment(EditAlignment(align));
        QTextCursor(block).setBlockFormat(format);
    }
    FMemoExitAttached = true;
    MultiLineEditMemo->show();
    MultiLineEditMemo->raise();
    MultiLineEditMemo->setFocus();
}

void TZarnel::ApplyEdit() {
    // The flag goes off first, so the focus loss caused by the handler or by HideEdit does not
    // apply the edit a second time.
    FEditExitAttached = false;
    if (EditItem && EditZarnelItemText) {
        bool allow = true;
        const QString newText = CaptionEdit->text();
        if (OnItemEdit)
            OnItemEdit(this, EditItem, EditZarnelItemText, EditZarnelItemText->Text, newText, allow);
        // The pointer is tested again because OnItemEdit runs in between and can end the edit;
        // allow set to false keeps the old text.
        if (allow && EditZarnelItemText) {
            EditZarnelItemText->Text = newText;
            EditZarnelItemText->Update(false);
            UpdateDisplay(true);
        }
    }
    HideEdit();
}

void TZarnel::ApplyEditMemo() {
    FMemoExitAttached = false;
    if (EditItem && EditZarnelItemTextMultiLine) {
        bool allow = true;
        const QString newText = MultiLineEditMemo->toPlainText();
        if (OnItemEditMultiLine)
            OnItemEditMultiLine(this, EditItem, EditZarnelItemTextMultiLine,
                                EditZarnelItemTextMultiLine->Text.join(QLatin1Char('\n')), newText, allow);
        if (allow && EditZarnelItemTextMultiLine) {
            // Each line of the editor becomes one entry of Text.
            EditZarnelItemTextMultiLine->Text = newText.split(QLatin1Char('\n'));
            EditZarnelItemTextMultiLine->Update(false);
            UpdateDisplay(true);
        }
    }
    HideEditMemo();
}

void TZarnel::MemoExit() {
    ApplyEditMemo();
}

void TZarnel::EditKeyDown(int& key, Qt::KeyboardModifiers) {
    // Escape drops the edit and Return or Enter applies it; both are consumed, and the keyboard
    // goes back to the view. Other keys are left to the editor.
    if (key == Qt::Key_Escape) {
        CancelEdit();
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        ApplyEdit();
    } else {
        return;
    }
    key = 0;
    SetFocus();
}

void TZarnel::MemoKeyDown(int& key, Qt::KeyboardModifiers) {
    // In the memo, Return adds a line, so only Escape is taken here; the text is applied when the
    // memo loses the focus.
    if (key != Qt::Key_Escape) return;
    CancelEdit();
    key = 0;
    SetFocus();
}

void TZarnel::CancelEdit() {
    FEditExitAttached = false;
    FMemoExitAttached = false;
    HideEdit();
    HideEditMemo();
}

void TZarnel::HideEdit() {
    FEditExitAttached = false;
    if (CaptionEdit) CaptionEdit->hide();
    EditItem = nullptr;
    EditZarnelItemText = nullptr;
}

void TZarnel::HideEditMemo() {
    FMemoExitAttached = false;
    if (MultiLineEditMemo) MultiLineEditMemo->hide();
    EditItem = nullptr;
    EditZarnelItemTextMultiLine = nullptr;
}

void TZarnel::HideEdits() {
    // Unlike HideEdit, this hides without applying and leaves the item pointers as they are; the
    // flags go off so that the hiding commits nothing.
    if (CaptionEdit && !CaptionEdit->isHidden() && EditZarnelItemText) {
        FEditExitAttached = false;
        CaptionEdit->hide();
    }
    if (MultiLineEditMemo && !MultiLineEditMemo->isHidden() && EditZarnelItemTextMultiLine) {
        FMemoExitAttached = false;
        MultiLineEditMemo->hide();
    }
}

void TZarnel::ApplyEdits() {
    // Whichever editor is open is applied, with the same checks as in the focus loss.
    if (CaptionEdit && !CaptionEdit->isHidden() && EditZarnelItemText) ApplyEdit();
    if (MultiLineEditMemo && !MultiLineEditMemo->isHidden() && EditZarnelItemTextMultiLine) ApplyEditMemo();
}

// ---------------------------------------------------------------- drag and drop

void TZarnel::DisplayStartDrag() {
    FDragImage.SetSize(0, 0);
    // Under custom processing the view draws no drag picture, and the drag layer is made only when
    // a picture of the focused item was drawn.
    if (DragAndDropOptions.CustomProcessing) return;
    if (DragAndDropOptions.ShowDragItem && FSelected) DrawItem(FSelected->Index, FDragImage);
    if (FDragImage.Empty()) return;
    Display->FreeLayer(FDragLayer);
    FDragLayer = Display->AddLayer();
    FDragLayer->Bitmap().Assign(FDragImage);
    FDragLayer->Bitmap().SetDrawMode(dmBlend);
    // 160 of 255 shows the dragged item at about 63 % opacity.
    FDragLayer->Bitmap().SetMasterAlpha(160);
    const QPoint at = Display->mapFromGlobal(QCursor::pos());
    // The picture starts at the pointer when it is over the display, else at the press point.
    PlaceDragLayer(Display->rect().contains(at) ? at.x() : FMouseButtonDownStartPosition.x(),
                   Display->rect().contains(at) ? at.y() : FMouseButtonDownStartPosition.y());
}

void TZarnel::PlaceDragLayer(int x, int y) {
    if (!FDragLayer) return;
    // The picture is centred on the point: a 100 by 40 picture at (300, 200) has its top left
    // corner at (250, 180).
    const float left = float(x - FDragImage.Width() / 2);
    const float top = float(y - FDragImage.Height() / 2);
    FDragLayer->SetLocation(
        TFloatRect{left, top, left + float(FDragImage.Width()), top + float(FDragImage.Height())});
    FDragLayer->BringToFront();
}

void TZarnel::ScrollTimerTimer() {
    // The insert lines are dropped on each tick, as the items move under them. The position stops
    // changing once it is 0, or once it equals FVerticalMax - FVerticalPage.
    RemoveInsertLines();
    const int position = VerticalPosition();
    if (FScrollAction == ssaDown && position != 0) SetVerticalPosition(position - AutoScrollStep);
    if (FScrollAction == ssaUp && position != FVerticalMax - FVerticalPage)
        SetVerticalPosition(position + AutoScrollStep);
}

int TZarnel::GetIfPositionIsBefore(int x, int y, TZarnelInsertItemMode& mode) const {
    const TZarnelItem* item = ItemAtPos(x, y);
    if (!item) return -1;
    const int t = DragAndDropOptions.DropBetweenItemTreshold;
    const int itemX = item->GetX();
    const int itemY = item->GetY();
    // The edges are tested left, right, top and bottom, and the first one within the threshold
    // wins. With a threshold of 8, an item at x 100 and a width of 120, x 105 gives the item's own
    // index and x 215 the next one.
    if (std::abs(itemX - x) < t) {
        mode = siimVertical;
        return item->Index;
    }
    if (std::abs(itemX + GetItemWidth() - x) < t) {
        mode = siimVertical;
        return item->Index + 1;
    }
    if (std::abs(itemY - y) < t) {
        mode = siimHorizontal;
        return item->Index;
    }
    if (std::abs(itemY + item->Height - y) < t) {
        mode = siimHorizontal;
        // The bottom edge gives the index one row further down the grid, which may lie past the
        // end of the list.
        return item->Index + FMultiColumnCount;
    }
    return -1;
}

void TZarnel::ReplaceInsertLine(TBitmapLayer*& line, float x, float y, int width, int height) {
    Display->FreeLayer(line);
    line = Display->AddLayer();
    line->Bitmap().SetSize(width, height);
    line->Bitmap().Clear(DragAndDropOptions.InsertLineColor);
    line->SetLocation(TFloatRect{x, y, x + float(width), y + float(height)});
}

void TZarnel::DisplayInsertBefore(int index, TZarnelInsertItemMode mode) {
    if (Items.empty() || index < 0) return;
    // An index past the end draws the line at the far edge of the last item: its right side for a
    // vertical line, its bottom for a horizontal one.
    const bool beyond = index >= int(Items.size());
    const TZarnelItem& item = beyond ? *Items.back() : *Items[size_t(index)];
    const float x = float(item.GetX());
    const float y = float(item.GetY());
    if (mode == siimVertical)
        ReplaceInsertLine(FInsertLineVertical, beyond ? x + float(GetItemWidth()) : x, y, 2, item.Height);
    else
        ReplaceInsertLine(FInsertLineHorizontal, x, beyond ? y + float(item.Height) : y, GetItemWidth(), 2);
}

void TZarnel::RemoveInsertLines() {
    Display->FreeLayer(FInsertLineHorizontal);
    FInsertLineHorizontal = nullptr;
    Display->FreeLayer(FInsertLineVertical);
    FInsertLineVertical = nullptr;
}

void TZarnel::DisplayDragOver(QObject* source, int x, int y, bool& accept) {
    // Under custom processing OnDragOver decides everything; otherwise it is asked only where no
    // insert position is found.
    if (DragAndDropOptions.CustomProcessing) {
        if (OnDragOver) OnDragOver(this, source, x, y, accept);
        return;
    }
    TZarnelInsertItemMode mode = siimVertical;
    const int position = GetIfPositionIsBefore(x, y, mode);
    RemoveInsertLines();
    if (position >= 0) {
        DisplayInsertBefore(position, mode);
        accept = true;
    } else if (OnDragOver) {
        OnDragOver(this, source, x, y, accept);
    }
}

void TZarnel::DisplayDragDrop(QObject* source, int x, int y) {
    RemoveInsertLines();
    // Without AllowDrop, OnDragDrop is not called either; with it, OnDragDrop is called whether or
    // not items moved.
    if (!DragAndDropOptions.AllowDrop) return;
    if (!DragAndDropOptions.CustomProcessing && DragAndDropOptions.AllowDropBetweenItem) {
        TZarnelInsertItemMode mode = siimVertical;
        const int position = GetIfPositionIsBefore(x, y, mode);
        if (position >= 0) {
            ReSetItemsAnimStates();
            StoreCurrentPositionOfItems(true);
            RemoveHotTrack();
            // The first unselected item at or after the drop position stays
            // where it is; the selected block goes in front of it.
            TZarnelItem* anchor = nullptr;
            // With A B C D E, B and D selected, and a drop before D (position 3), the anchor is E,
            // the first unselected item from there on. Kept is A C E and the block B D goes in
            // front of E, giving A C B D E. Without an anchor the block is appended.
            for (int i = position; i < int(Items.size()) && !anchor; ++i)
                if (!Items[size_t(i)]->Selected()) anchor = Items[size_t(i)].get();
            std::vector<std::unique_ptr<TZarnelItem>> moved;
            std::vector<std::unique_ptr<TZarnelItem>> kept;
            for (auto& item : Items)
                (item->Selected() ? moved : kept).push_back(std::move(item));
            auto at = std::find_if(kept.begin(), kept.end(),
                                   [anchor](const auto& item) { return item.get() == anchor; });
            const auto insertAt = at - kept.begin();
            Items.clear();
            for (auto& item : kept)
                Items.push_back(std::move(item));
            // The raw pointers are taken before the insert moves the owners out of moved.
            std::vector<TZarnelItem*> deselect;
            for (auto& item : moved)
                deselect.push_back(item.get());
            Items.insert(Items.begin() + insertAt, std::make_move_iterator(moved.begin()),
                         std::make_move_iterator(moved.end()));
            // The moved items are deselected only after the new indexes are set.
            ReIndexItems();
            for (TZarnelItem* item : deselect)
                item->SetSelected(false);
            FItemRepositionNeeded = true;
            FReDrawNeeded = true;
        }
    }
    if (OnDragDrop) OnDragDrop(this, source, x, y);
}

void TZarnel::DisplayEndDrag(QObject* target, int x, int y) {
    // The drag is over whoever processes it: a flag left set would keep
    // the next drag from starting.
    FDraging = false;
    FScrollAction = ssaNone;
    FScrollTimer->stop();
    FDragImage.SetSize(0, 0);
    Display->FreeLayer(FDragLayer);
    FDragLayer = nullptr;
    // Under custom processing the insert lines are not removed here.
    if (!DragAndDropOptions.CustomProcessing) RemoveInsertLines();
    if (OnEndDrag) OnEndDrag(this, target, x, y);
}
