// Mouse and keyboard on the list view: hit testing, the selection rules,
// hot tracking, hints, cursor keys, type-ahead, the in-place rename, the
// header clicks and the view's own drag with its insert line and auto-scroll.

#include "ZarnelFixture.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

namespace {

// Rows of items 40 pixels high, one per row: item i spans y = 10 + 48 i to 50 + 48 i.
constexpr int RowHeight = 40;
// Returns the vertical middle of a row, 20 pixels below its top edge. For index 2 this is 10 + 96
// + 20 = 126, halfway between its edges at 106 and 146. The 48-pixel pitch is the 40-pixel row
// plus 8 pixels of spacing, so a point at RowY never falls on a gap.
int RowY(int index) {
    return 10 + 48 * index + 20;
}

} // namespace

// Drives the fixture's view with synthetic mouse and key events and reads back the selection and
// the item order. Each helper delivers its event synchronously, so the view's state can be checked
// on the very next line.
class ZarnelInteraction : public ZarnelFixture {
protected:
    void SendMouse(QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPointF at(x, y);
        // The global position is mapped from the display widget, so the event carries matching
        // local and screen coordinates, as a real pointer event would.
        QMouseEvent event(type, at, View->Display->mapToGlobal(at), button, buttons, modifiers);
        // Mouse events go to View->Display, the widget that shows the items. sendEvent returns
        // only after the view has handled the event.
        QApplication::sendEvent(View->Display, &event);
    }
    void Press(int x, int y, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               Qt::MouseButton button = Qt::LeftButton) {
        SendMouse(QEvent::MouseButtonPress, x, y, button, button, modifiers);
    }
    // A release names the button that changed but passes an empty set of held buttons, as Qt does
    // once the last button is let go.
    void Release(int x, int y, Qt::MouseButton button = Qt::LeftButton) {
        SendMouse(QEvent::MouseButtonRelease, x, y, button, Qt::NoButton);
    }
    // Press and release at the same point, with no move between them, so the view sees a click and
    // never the start of a drag.
    void Click(int x, int y, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        Press(x, y, modifiers);
        Release(x, y);
    }
    // The buttons argument lists the buttons held down. Passing Qt::LeftButton turns the move into
    // a drag gesture, while the default is plain hovering.
    void Move(int x, int y, Qt::MouseButtons buttons = Qt::NoButton) {
        SendMouse(QEvent::MouseMove, x, y, Qt::NoButton, buttons);
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Keys are sent to the vertical scroll bar. The key-down test expects this bar as the
        // sender of OnKeyDown.
        QTest::keyClick(View->ScrollBarVertical, Qt::Key(key), modifiers);
    }

    // Each row gets the text "item i" in the form Order() parses, and a height of 40. Settle then
    // ends the add animations, so positions are final before any check.
    void AddRows(int count) {
        for (int i = 0; i < count; ++i)
            AddItem(QStringLiteral("item %1").arg(i), RowHeight);
        Settle();
    }
    // The selected positions, in order.
    std::vector<int> SelectedIndices() const {
        std::vector<int> result;
        for (const auto& item : View->Items)
            if (item->Selected()) result.push_back(item->Index);
        return result;
    }
    // The items' original numbers ("item 7" is 7) in display order.
    std::vector<int> Order() const {
        std::vector<int> result;
        // Text.mid(5) drops the five characters of "item ", so "item 12" yields 12. A text in
        // another form gives 0 from toInt.
        for (const auto& item : View->Items)
            result.push_back(item->TextItems[0]->Text.mid(5).toInt());
        return result;
    }
    int IndexAt(int x, int y) const {
        const TZarnelItem* item = View->ItemAtPos(x, y);
        // -1 stands for no item under the point, so the case tables can list misses as well as
        // hits.
        return item ? item->Index : -1;
    }
};

TEST_F(ZarnelInteraction, HitTestingFollowsTheGridOrTheCompactColumns) {
    SetSingleColumn(300); // three per row: x 10-310, 318-618, 626-926
    // Heights 100, 150 and 50 fill the first row, and 80 and 60 start the second. The tallest item
    // ends at 10 + 150 = 160, so with 8 pixels of spacing the second row starts at 168 and item 3
    // spans 168 to 248.
    for (int h : {100, 150, 50, 80, 60})
        AddItem(QStringLiteral("x"), h);
    Settle();
    struct Case {
        bool compact;
        int x, y, index;
    } cases[] = {
        {false, 5, 20, -1},    // left of the margin
        {false, 20, 5, -1},    // above the first row
        {false, 20, 110, 0},   // the bottom edge belongs to the item
        {false, 20, 111, -1},  // below a shorter item of its row
        {false, 314, 50, -1},  // between two columns
        {false, 320, 160, 1},  // the tallest item of the row
        {false, 20, 178, 3},   // second row starts after the tallest item and the spacing
        {false, 320, 240, -1}, // below item 4
        {false, 630, 200, -1}, // no item at that column in the last row
        {true, 20, 120, 3},    // compact: item 3 sits right under item 0
        {true, 320, 170, 4},   {true, 20, 230, -1},
    };
    // In compact mode, item 3 starts at 10 + 100 + 8 = 118 and ends at 198, and item 4 spans 168
    // to 228 under item 1. The compact cases at y 120 and 170 hit them, and y 230 under item 3 is
    // empty.
    for (const auto& c : cases) {
        View->SetMultiColumnCompact(c.compact);
        EXPECT_EQ(IndexAt(c.x, c.y), c.index) << c.compact << " " << c.x << "," << c.y;
    }
    // MultiColumnIndexAtPos maps an x position to a grid column. 310 is the right edge of column 0
    // and still counts, 318 is the first pixel of column 1, and 927 lies past column 2's right
    // edge at 926.
    EXPECT_EQ(View->MultiColumnIndexAtPos(310), 0);
    EXPECT_EQ(View->MultiColumnIndexAtPos(318), 1);
    EXPECT_EQ(View->MultiColumnIndexAtPos(927), -1);
}

TEST_F(ZarnelInteraction, ClicksFollowTheSelectionRules) {
    AddRows(10);
    // Each step clicks once, then checks the whole selection and the anchor that View->Selected()
    // returns. A ctrl-click that deselects leaves no anchor, shown as -1.
    struct Step {
        int index; // -1: empty space right of the items
        Qt::KeyboardModifiers modifiers;
        std::vector<int> selected;
        int anchor;
    } steps[] = {
        {2, Qt::NoModifier, {2}, 2},
        {5, Qt::ShiftModifier, {2, 3, 4, 5}, 5},         // below the anchor
        {0, Qt::ShiftModifier, {0, 1, 2, 3, 4, 5}, 0},   // above it, anchor moves again
        {0, Qt::ShiftModifier, {0, 1, 2, 3, 4, 5}, 0},   // the anchor itself: nothing
        {3, Qt::ControlModifier, {0, 1, 2, 4, 5}, -1},   // ctrl deselects
        {3, Qt::ControlModifier, {0, 1, 2, 3, 4, 5}, 3}, // and selects again
        {7, Qt::ShiftModifier, {0, 1, 2, 3, 4, 5, 6, 7}, 7},
        {1, Qt::NoModifier, {1}, 1},
        {-1, Qt::NoModifier, {}, -1},
        {4, Qt::ShiftModifier, {4}, 4}, // no anchor: just the clicked item
    };
    for (const auto& s : steps) {
        // A step with index -1 clicks at x 900 in the first row; the steps expect this to clear
        // both the selection and the anchor.
        Click(s.index < 0 ? 900 : 20, s.index < 0 ? RowY(0) : RowY(s.index), s.modifiers);
        EXPECT_EQ(SelectedIndices(), s.selected) << s.index;
        EXPECT_EQ(View->Selected() ? View->Selected()->Index : -1, s.anchor) << s.index;
    }

    // Without multi-select, ctrl clears the rest and still toggles the item.
    Click(20, RowY(2), Qt::ShiftModifier);
    View->SetAllowMultiSelect(false);
    // Items 2 to 4 were selected, 3 among them, so clearing the others and toggling 3 leaves
    // nothing. A ctrl-click on the unselected item 6 then selects only 6, and a shift-click on 8
    // acts as a plain click.
    Click(20, RowY(3), Qt::ControlModifier);
    EXPECT_EQ(SelectedIndices(), std::vector<int>{});
    Click(20, RowY(6), Qt::ControlModifier);
    EXPECT_EQ(SelectedIndices(), std::vector<int>{6});
    Click(20, RowY(8), Qt::ShiftModifier);
    EXPECT_EQ(SelectedIndices(), std::vector<int>{8});

    // With selection switched off a click changes nothing, so item 8 stays selected.
    View->SetAllowSelect(false);
    Click(20, RowY(1));
    EXPECT_EQ(SelectedIndices(), std::vector<int>{8});
}

// The double-click event neither selects nor counts as a press: item 1 from the first click stays
// selected, though the double-click lands on item 3. A later plain click on item 3 selects it as
// usual.
TEST_F(ZarnelInteraction, PressAfterDoubleClickIsSwallowedOnce) {
    AddRows(5);
    int doubleClicks = 0;
    QObject* clickSender = nullptr;
    View->OnDblClick = [&](TZarnel* sender) {
        EXPECT_EQ(sender, View.get());
        ++doubleClicks;
    };
    View->OnClick = [&](QObject* sender) { clickSender = sender; };
    Click(20, RowY(1));
    // OnClick reports the display widget as its sender, not the view.
    EXPECT_EQ(clickSender, View->Display);
    // The platform's double-click arrives in place of the second press.
    SendMouse(QEvent::MouseButtonDblClick, 20, RowY(3), Qt::LeftButton, Qt::LeftButton);
    Release(20, RowY(3));
    EXPECT_EQ(doubleClicks, 1);
    EXPECT_EQ(SelectedIndices(), std::vector<int>{1});
    Click(20, RowY(3));
    EXPECT_EQ(SelectedIndices(), std::vector<int>{3});
    Click(-1, RowY(3)); // negative coordinates are ignored
    EXPECT_EQ(SelectedIndices(), std::vector<int>{3});
}

// Checks hot tracking and the hint timer. The timer's handler is called directly to stand in for
// the time passing, so the test needs no real waiting.
TEST_F(ZarnelInteraction, HotTrackFrameAndItemHintsFollowTheMouse) {
    AddRows(3);
    std::vector<std::pair<TZarnelItem*, bool>> hot, hints;
    View->OnItemHot = [&](TZarnel*, TZarnelItem* item, bool isHot) { hot.emplace_back(item, isHot); };
    View->OnItemHint = [&](TZarnel*, TZarnelItem* item, bool show) { hints.emplace_back(item, show); };
    TZarnelItem* first = View->Items[0].get();
    TZarnelItem* second = View->Items[1].get();

    Move(20, RowY(0));
    EXPECT_EQ(View->HotItem, first);
    ASSERT_NE(first->HotTrackLayer, nullptr);
    Move(30, RowY(0));
    // Moving within the same item keeps it hot and keeps the hint timer running with its 1000 ms
    // show delay.
    ASSERT_EQ(hot.size(), 2u);
    EXPECT_EQ(hot.back(), std::make_pair(first, true));
    EXPECT_TRUE(View->HintTimer()->isActive());
    EXPECT_EQ(View->HintTimer()->interval(), 1000);
    // The earlier hide of "no hint" is all so far.
    EXPECT_EQ(hints.size(), 1u);

    // The first expiry shows the hint and re-arms the timer for 10000 ms. The second expiry hides
    // the hint with (nullptr, false) and stops the timer.
    View->HintTimerTimer(); // the show delay is over
    EXPECT_EQ(hints.back(), std::make_pair(first, true));
    EXPECT_EQ(View->HintTimer()->interval(), 10000);
    View->HintTimerTimer(); // and the time to show it
    EXPECT_EQ(hints.back(), std::make_pair(static_cast<TZarnelItem*>(nullptr), false));
    EXPECT_FALSE(View->HintTimer()->isActive());

    // Moving onto another item moves the hot state to it and restarts the hint timer. Moving into
    // empty space at x 900 reports (nullptr, false) and stops the timer.
    Move(20, RowY(1));
    EXPECT_FALSE(first->Hot());
    EXPECT_TRUE(second->Hot());
    EXPECT_TRUE(View->HintTimer()->isActive());
    Move(900, RowY(1));
    EXPECT_FALSE(second->Hot());
    EXPECT_EQ(View->HotItem, nullptr);
    EXPECT_EQ(hot.back(), std::make_pair(static_cast<TZarnelItem*>(nullptr), false));
    EXPECT_FALSE(View->HintTimer()->isActive());

    Move(20, RowY(2));
    // A Leave event on the display clears the hot item and stops the hint timer, even though the
    // pointer was last over an item.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(View->Display, &leave);
    EXPECT_FALSE(View->Items[2]->Hot());
    EXPECT_FALSE(View->HintTimer()->isActive());
}

TEST_F(ZarnelInteraction, ArrowOfAMultiLineTextExpandsOnPress) {
    auto item = NewItem(QString());
    QStringList rows;
    for (int i = 0; i < 20; ++i)
        rows << QStringLiteral("row %1").arg(i);
    // Twenty lines are joined with newlines into one multi-line text. The test expects this text
    // to get a show/hide arrow layer.
    TZarnelItemTextMultiLine* lines = item->AddTextMultiLine(rows.join(QLatin1Char('\n')));
    View->InQueue.Add(std::move(item));
    View->ParseInQueue();
    Settle();
    ASSERT_NE(lines->ShowHideLayer, nullptr);
    const TFloatRect arrow = lines->ShowHideLayer->Location();
    const int x = int(arrow.Left) + 2;
    const int y = int(arrow.Top) + 2;
    // The fixture made every arrow picture 8 by 6 pixels, so a width of 8 means the hot picture
    // has replaced the normal one. x and y lie two pixels inside the arrow's top-left corner.
    Move(x, y); // the hot picture has the arrow's size
    EXPECT_EQ(lines->ShowHideLayer->Bitmap().Width(), 8);
    // A click on the arrow starts the item's expanding animation. Once it settles, the text shows
    // in full (vmFull).
    Click(x, y);
    EXPECT_EQ(View->Items[0]->AnimState, asExpanding);
    Settle();
    EXPECT_EQ(lines->VisibleMode, vmFull);
}

TEST_F(ZarnelInteraction, CursorKeysMoveTheSelection) {
    SetSingleColumn(300); // three per row
    for (int i = 0; i < 8; ++i)
        AddItem(QStringLiteral("item %1").arg(i), RowHeight);
    Settle();
    Key(Qt::Key_Down); // nothing selected: nothing moves
    EXPECT_EQ(View->Selected(), nullptr);

    struct Case {
        bool compact;
        int from, key, to;
    } cases[] = {
        {false, 4, Qt::Key_Up, 1},    {false, 1, Qt::Key_Up, 1},    {false, 4, Qt::Key_Down, 7},
        {false, 5, Qt::Key_Down, 5},  {false, 3, Qt::Key_Left, 3},  {false, 4, Qt::Key_Left, 3},
        {false, 5, Qt::Key_Right, 5}, {false, 6, Qt::Key_Right, 7}, {false, 7, Qt::Key_Right, 7},
        {true, 4, Qt::Key_Up, 1},     {true, 4, Qt::Key_Down, 7},   {true, 4, Qt::Key_Left, 3},
        {true, 4, Qt::Key_Right, 5},  {true, 5, Qt::Key_Right, 5},
    };
    // Three items per row put them in rows {0,1,2}, {3,4,5} and {6,7}. Up from 4 reaches 1 and
    // Down from 4 reaches 7. Down from 5 stays, because nothing lies below it. Left and Right stop
    // at the row ends instead of wrapping, so 3 Left, 5 Right and 7 Right stay. Compact mode gives
    // the same results, since all items are equally tall.
    for (const auto& c : cases) {
        View->SetMultiColumnCompact(c.compact);
        // Each case starts from exactly one selected item, so the result is a single index.
        View->ClearSelection();
        View->Items[size_t(c.from)]->SetSelected(true);
        Key(c.key);
        EXPECT_EQ(SelectedIndices(), std::vector<int>{c.to}) << c.compact << " " << c.from << " " << c.key;
        EXPECT_EQ(View->Selected()->Index, c.to);
    }

    View->SetMultiColumnCompact(false);
    // End and Home jump to the last and first items, and Ctrl+A selects all eight.
    Key(Qt::Key_End);
    EXPECT_EQ(SelectedIndices(), std::vector<int>{7});
    Key(Qt::Key_Home);
    EXPECT_EQ(SelectedIndices(), std::vector<int>{0});
    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(View->SelCount(), 8);
}

// With one item per row, Left and Right leave the selection where it is. Up twice from 2 stops at
// 0 and does not wrap, and exactly one item stays selected throughout.
TEST_F(ZarnelInteraction, OneItemPerRowMovesOnlyUpAndDown) {
    AddRows(4);
    View->Items[1]->SetSelected(true);
    for (int key : {Qt::Key_Left, Qt::Key_Right})
        Key(key);
    EXPECT_EQ(View->Selected()->Index, 1);
    Key(Qt::Key_Down);
    EXPECT_EQ(View->Selected()->Index, 2);
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    EXPECT_EQ(View->Selected()->Index, 0);
    EXPECT_EQ(View->SelCount(), 1);
}

TEST_F(ZarnelInteraction, KeyDownEventComesFirstAndDeleteObeysItsOption) {
    // Without the delete animation the item is removed at once, so Order() can be checked right
    // after the key.
    View->AnimationOptions.DeleteAnimation = false;
    AddRows(3);
    View->Items[1]->SetSelected(true);
    QObject* sender = nullptr;
    View->OnKeyDown = [&](QObject* s, int& key, Qt::KeyboardModifiers) {
        sender = s;
        if (key == Qt::Key_Down) key = 0; // swallowed by the host
    };
    // The host's handler runs before the view acts on the key. Setting the key to 0 stops Down
    // from moving the selection, and the sender is the scroll bar that received the key.
    Key(Qt::Key_Down);
    EXPECT_EQ(sender, View->ScrollBarVertical);
    EXPECT_EQ(View->Selected()->Index, 1);

    // While deleting is not allowed, Delete removes nothing. Once allowed, it removes the selected
    // item 1.
    View->SetAllowDelete(false);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Count(), 3);
    View->SetAllowDelete(true);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Order(), (std::vector<int>{0, 2}));
}

TEST_F(ZarnelInteraction, TypeAheadGrowsThePrefixAndStartsOverAfterTwoSeconds) {
    for (const char* text : {"alpha", "apple", "beta", "Apricot", "avocado"})
        AddItem(QString::fromLatin1(text), RowHeight);
    Settle();
    // Returns the first text of the anchor item, or an empty string when nothing is selected.
    auto selected = [&] { return View->Selected() ? View->Selected()->TextItems[0]->Text : QString(); };

    // The first letter selects the first match from the top, "alpha", and starts the 2000 ms timer
    // that ends the search.
    Key(Qt::Key_A);
    EXPECT_EQ(selected(), QStringLiteral("alpha"));
    EXPECT_TRUE(View->JumpToItemTimer()->isActive());
    EXPECT_EQ(View->JumpToItemTimer()->interval(), 2000);
    Key(Qt::Key_P); // "ap" stays on a match from the same search
    EXPECT_EQ(selected(), QStringLiteral("apple"));
    Key(Qt::Key_R);
    EXPECT_EQ(selected(), QStringLiteral("Apricot")); // ASCII case is ignored
    // The search text is kept in upper case, "APR", and it matched "Apricot" despite the case
    // difference.
    EXPECT_EQ(View->KeySearchText(), QStringLiteral("APR"));

    // Calling the timer handler stands in for two quiet seconds: it empties the search text and
    // stops the timer.
    View->JumpToItemTimerTimer(); // two seconds without a key
    EXPECT_TRUE(View->KeySearchText().isEmpty());
    EXPECT_FALSE(View->JumpToItemTimer()->isActive());
    Key(Qt::Key_A); // a new search starts after the selected item
    EXPECT_EQ(selected(), QStringLiteral("avocado"));
    View->JumpToItemTimerTimer();
    Key(Qt::Key_A); // and wraps around to the top
    EXPECT_EQ(selected(), QStringLiteral("alpha"));
    View->JumpToItemTimerTimer();
    Key(Qt::Key_Z); // no match: the selection stays
    EXPECT_EQ(selected(), QStringLiteral("alpha"));

    // With key selection off, typed letters select nothing, so "alpha" stays selected.
    View->SetAllowKeySelect(false);
    View->JumpToItemTimerTimer();
    Key(Qt::Key_B);
    EXPECT_EQ(selected(), QStringLiteral("alpha"));
}

TEST_F(ZarnelInteraction, RenameAppliesOnEnterOrLeavingAndNotOnEscape) {
    TZarnelItem* item = AddItem(QStringLiteral("old"), RowHeight);
    TZarnelItemText* text = item->TextItems[0].get();
    text->AllowEdit = true;
    Settle();
    struct Call {
        QString previous, next;
    };
    std::vector<Call> calls;
    bool allow = true;
    View->OnItemEdit = [&](TZarnel*, TZarnelItem* edited, TZarnelItemText* sub, const QString& previous,
                           const QString& next, bool& allowed) {
        EXPECT_EQ(edited, item);
        EXPECT_EQ(sub, text);
        calls.push_back({previous, next});
        allowed = allow;
    };
    int changes = 0;
    // OnItemEditChange fires once per edit of the line edit's text, so typing "new" counts 3.
    View->OnItemEditChange = [&](TZarnel*, TZarnelItem*, TZarnelItemText*, QLineEdit*) { ++changes; };

    // A middle-button press and release over the text starts the rename. The editor opens on the
    // current text fully selected, so typing replaces it.
    auto startAndType = [&](const QString& typed) {
        Press(text->GetX() + 2, text->GetY() + 2, Qt::NoModifier, Qt::MiddleButton);
        Release(text->GetX() + 2, text->GetY() + 2, Qt::MiddleButton);
        ASSERT_TRUE(View->IsEditing());
        EXPECT_EQ(View->EditZarnelItemText, text);
        EXPECT_EQ(View->CaptionEdit->text(), QStringLiteral("old"));
        EXPECT_EQ(View->CaptionEdit->selectedText(), QStringLiteral("old"));
        QTest::keyClicks(View->CaptionEdit, typed);
    };

    startAndType(QStringLiteral("new"));
    EXPECT_EQ(changes, 3);
    Key(Qt::Key_Down); // keys of the view wait while a rename runs
    // Escape closes the editor without calling OnItemEdit and leaves the text unchanged.
    QTest::keyClick(View->CaptionEdit, Qt::Key_Escape);
    EXPECT_FALSE(View->IsEditing());
    EXPECT_EQ(View->EditItem, nullptr);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(text->Text, QStringLiteral("old"));

    startAndType(QStringLiteral("new"));
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason); // clicked elsewhere
    QApplication::sendEvent(View->CaptionEdit, &focusOut);
    EXPECT_FALSE(View->IsEditing());
    // Losing focus applies the rename. OnItemEdit is called once with the old and new values, the
    // text takes the new value, and its layer is still in place.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].previous, QStringLiteral("old"));
    EXPECT_EQ(calls[0].next, QStringLiteral("new"));
    EXPECT_EQ(text->Text, QStringLiteral("new"));
    ASSERT_NE(text->Layer, nullptr);

    // The text is reset directly so the next rename starts from "old" again. The handler now
    // vetoes by setting allowed to false.
    text->Text = QStringLiteral("old");
    allow = false;
    startAndType(QStringLiteral("vetoed"));
    // Return closes the editor and calls OnItemEdit (count 2), but the veto keeps "old".
    QTest::keyClick(View->CaptionEdit, Qt::Key_Return);
    EXPECT_FALSE(View->IsEditing());
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(text->Text, QStringLiteral("old"));

    // Hidden by scrolling or clearing: nothing applied, nothing left dangling.
    allow = true;
    // Edit with -1, -1 opens a rename of item 0 without giving a point. Clearing the view closes
    // it, drops the pointer to the edited text and makes no further OnItemEdit call.
    View->Edit(0, -1, -1);
    ASSERT_TRUE(View->IsEditing());
    View->Clear(false);
    EXPECT_FALSE(View->IsEditing());
    EXPECT_EQ(View->EditZarnelItemText, nullptr);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(ZarnelInteraction, RenameNeedsAnEditableTextAndTheOption) {
    TZarnelItem* item = AddItem(QStringLiteral("fixed"), RowHeight);
    TZarnelItem* bare = AddItem(QString(), RowHeight);
    Settle();
    // The press is two pixels into the text, with the middle button. AllowEdit is off on this
    // text, so no rename opens.
    Press(item->TextItems[0]->GetX() + 2, RowY(0), Qt::NoModifier, Qt::MiddleButton);
    EXPECT_FALSE(View->IsEditing()); // AllowEdit is off on the text
    // The bare item has no text, so Edit finds nothing to rename.
    View->Edit(bare->Index, -1, -1);
    EXPECT_FALSE(View->IsEditing());
    item->TextItems[0]->AllowEdit = true;
    // With the view's option off, even an editable text cannot be renamed.
    View->SetAllowEdit(false);
    Press(item->TextItems[0]->GetX() + 2, RowY(0), Qt::NoModifier, Qt::MiddleButton);
    EXPECT_FALSE(View->IsEditing());
    View->SetAllowEdit(true);
    Press(20, RowY(0), Qt::NoModifier, Qt::MiddleButton); // the first column holds no text
    EXPECT_FALSE(View->IsEditing());
    Press(10 + 124 + 300, RowY(0), Qt::NoModifier, Qt::MiddleButton); // anywhere in the text's column
    EXPECT_TRUE(View->IsEditing());
}

TEST_F(ZarnelInteraction, MemoRenamesTheLinesOfAMultiLineText) {
    auto queued = NewItem(QStringLiteral("title"), 80);
    TZarnelItemTextMultiLine* lines = queued->AddTextMultiLine(QStringLiteral("one\ntwo"));
    lines->AllowEdit = true;
    View->InQueue.Add(std::move(queued));
    View->ParseInQueueAll();
    Settle();
    QString previous, next;
    View->OnItemEditMultiLine = [&](TZarnel*, TZarnelItem*, TZarnelItemTextMultiLine*, const QString& p,
                                    const QString& n, bool&) {
        previous = p;
        next = n;
    };
    // Given a point inside the multi-line text, Edit opens the memo editor for it rather than the
    // single-line editor.
    View->Edit(0, lines->GetX() + 2, lines->GetY() + 2);
    ASSERT_TRUE(View->MultiLineEditMemo->isVisible());
    EXPECT_EQ(View->EditZarnelItemTextMultiLine, lines);
    // Setting the memo's text and calling MemoExit applies it. The handler receives the previous
    // lines joined by a newline, and Text gets one entry per line.
    View->MultiLineEditMemo->setPlainText(QStringLiteral("one\ntwo\nthree"));
    View->MemoExit();
    EXPECT_EQ(previous, QStringLiteral("one\ntwo"));
    EXPECT_EQ(lines->Text,
              (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
    EXPECT_FALSE(View->IsEditing());

    View->Edit(0, lines->GetX() + 2, lines->GetY() + 2);
    // Escape in the memo cancels, so the three lines applied before remain.
    QTest::keyClick(View->MultiLineEditMemo, Qt::Key_Escape);
    EXPECT_FALSE(View->IsEditing());
    EXPECT_EQ(lines->Text.size(), 3);
}

TEST_F(ZarnelInteraction, DroppingSelectedItemsOnTheInsertLineMovesThemAsABlock) {
    // Each case gives the selected positions, the position the block is dropped before (10 means
    // after the last item), and the expected order. For example, {1,2} before 6: removing 1 and 2
    // leaves 0,3,4,5,6,…, and the block goes in before 6 in its own order, giving
    // 0,3,4,5,1,2,6,7,8,9.
    struct Case {
        std::vector<int> selected;
        int dropBefore;
        std::vector<int> order;
    } cases[] = {
        {{1, 2}, 6, {0, 3, 4, 5, 1, 2, 6, 7, 8, 9}},
        {{7, 8}, 2, {0, 1, 7, 8, 2, 3, 4, 5, 6, 9}},
        {{0, 5}, 10, {1, 2, 3, 4, 6, 7, 8, 9, 0, 5}}, // below the last item
    };
    for (const auto& c : cases) {
        // Clearing and re-adding gives each case items 0 to 9 in order with nothing selected.
        View->Clear(false);
        View->DragAndDropOptions.AllowDrag = true;
        View->DragAndDropOptions.AllowDrop = true;
        AddRows(10);
        int drops = 0;
        View->OnDragDrop = [&](TZarnel*, QObject* source, int, int) {
            EXPECT_EQ(source, View.get());
            ++drops;
        };
        // Each ctrl-click adds one item, and the last item clicked becomes the anchor.
        for (int index : c.selected)
            Click(20, RowY(index), Qt::ControlModifier);
        const int grab = c.selected.back();
        Press(20, RowY(grab), Qt::ShiftModifier); // on the anchor: the selection stays
        // A 4-pixel move does not start a drag; the move to 10 pixels from the press does.
        Move(24, RowY(grab), Qt::LeftButton);
        EXPECT_FALSE(View->Draging()); // not beyond the threshold yet
        Move(30, RowY(grab), Qt::LeftButton);
        ASSERT_TRUE(View->Draging());
        EXPECT_FALSE(View->DragImage().Empty());
        // The dragged item follows the pointer.
        ASSERT_NE(View->DragLayer(), nullptr);
        EXPECT_EQ(View->DragLayer()->Location().Width(), float(View->DragImage().Width()));

        // Just below the top edge of the target, or the bottom edge of the last item.
        const int y = c.dropBefore < 10 ? RowY(c.dropBefore) - 18 : RowY(9) + 18;
        Move(40, y, Qt::LeftButton);
        TBitmapLayer* line = View->InsertLineHorizontal();
        ASSERT_NE(line, nullptr);
        const TZarnelItem& at = *View->Items[size_t(std::min(c.dropBefore, 9))];
        // The insert line is 2 pixels tall and drawn in InsertLineColor. It sits at the target
        // item's top, or at the last item's bottom (GetY + 40).
        EXPECT_EQ(line->Location().Top, c.dropBefore < 10 ? at.GetY() : at.GetY() + RowHeight);
        EXPECT_EQ(line->Location().Height(), 2);
        EXPECT_EQ(line->Bitmap().Pixel(0, 0), View->DragAndDropOptions.InsertLineColor);
        Move(40, RowY(4), Qt::LeftButton); // mid-item: no drop position
        EXPECT_EQ(View->InsertLineHorizontal(), nullptr);
        Move(40, y, Qt::LeftButton);

        // The drag image is centred horizontally on the pointer: its left edge plus half its width
        // equals 40.
        EXPECT_EQ(View->DragLayer()->Location().Left + float(View->DragImage().Width() / 2), 40.0f);
        Release(40, y);
        // After the drop the drag layer is gone and the block has moved. The selection is cleared,
        // OnDragDrop fired once with the view as source, and every Index again matches its
        // position.
        EXPECT_EQ(View->DragLayer(), nullptr);
        EXPECT_EQ(Order(), c.order);
        EXPECT_EQ(View->SelCount(), 0);
        EXPECT_EQ(drops, 1);
        EXPECT_FALSE(View->Draging());
        EXPECT_EQ(View->InsertLineHorizontal(), nullptr);
        for (int i = 0; i < Count(); ++i)
            EXPECT_EQ(View->Items[size_t(i)]->Index, i);
        Settle();
    }
}

TEST_F(ZarnelInteraction, DropIsRefusedWithoutItsOption) {
    View->DragAndDropOptions.AllowDrag = true;
    AddRows(4);
    Click(20, RowY(0));
    // The press is on the already selected item 0. Moving two rows away starts a drag even without
    // AllowDrop, but the release leaves the order as it was.
    Press(20, RowY(0));
    Move(20, RowY(2) - 18, Qt::LeftButton);
    ASSERT_TRUE(View->Draging());
    Release(20, RowY(2) - 18);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(View->Draging());
}

TEST_F(ZarnelInteraction, DraggingNearTheTopScrollsUpUntilTheTop) {
    View->DragAndDropOptions.AllowDrag = true;
    AddRows(30);
    // With the view scrolled 12 pixels down, item 3's middle is at RowY(3) - 12 on the display.
    View->SetVerticalPosition(12);
    Click(20, RowY(3) - 12);
    Press(20, RowY(3) - 12);
    // At y 300, far from both edges, the drag runs with no auto-scroll.
    Move(20, 300, Qt::LeftButton);
    ASSERT_TRUE(View->Draging());
    EXPECT_EQ(View->ScrollAction(), ssaNone);
    // Near the top edge the scroll action becomes ssaDown, driven by a 15 ms timer.
    Move(20, 10, Qt::LeftButton);
    EXPECT_EQ(View->ScrollAction(), ssaDown);
    EXPECT_TRUE(View->ScrollTimer()->isActive());
    EXPECT_EQ(View->ScrollTimer()->interval(), 15);
    // Each tick scrolls 5 pixels toward the top: 12 to 7 to 2, then it clamps at 0 and stays
    // there.
    for (int expected : {7, 2, 0, 0}) {
        View->ScrollTimerTimer();
        EXPECT_EQ(View->VerticalPosition(), expected);
    }
    // Near the bottom edge the action becomes ssaUp, and one tick from 0 moves to 5.
    Move(20, View->Display->height() - 10, Qt::LeftButton);
    EXPECT_EQ(View->ScrollAction(), ssaUp);
    View->ScrollTimerTimer();
    EXPECT_EQ(View->VerticalPosition(), 5);
    // Releasing ends the drag and stops the auto-scroll along with its timer.
    Release(20, 300);
    EXPECT_EQ(View->ScrollAction(), ssaNone);
    EXPECT_FALSE(View->ScrollTimer()->isActive());
}

TEST_F(ZarnelInteraction, WheelMovesByAPartOfThePage) {
    AddRows(30);
    // One notch of 120 moves one step, a twelfth of the page.
    const int step = View->VerticalPageSize() / 12;
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(20, 20), View->Display->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(View->Display, &event);
    };
    wheel(-120);
    EXPECT_EQ(View->VerticalPosition(), step);
    // Two notches up from one step down clamp at 0.
    wheel(120);
    wheel(120);
    EXPECT_EQ(View->VerticalPosition(), 0);
    // Forty notches run past the end, and the position stops at VerticalScrollMax minus the
    // display height.
    for (int i = 0; i < 40; ++i)
        wheel(-120);
    EXPECT_EQ(View->VerticalPosition(), View->VerticalScrollMax() - View->Display->height());
}

TEST_F(ZarnelInteraction, HeaderCellPressAndReleaseReportTheColumn) {
    AddRows(2);
    View->ColumnHeader.SetVisible(true);
    Settle();
    std::vector<TZarnelColumn*> clicked, released;
    View->OnColumnClick = [&](TZarnel*, TZarnelColumn* column) { clicked.push_back(column); };
    View->OnColumnMouseUp = [&](TZarnel*, TZarnelColumn* column) { released.push_back(column); };
    TZarnelColumn* second = View->Columns[1].get();
    // x is 20 pixels into the second column's header cell, and y 5 lies in the header strip.
    const int x = 10 + View->Columns[0]->Width() + 20;
    Move(x, 5);
    ASSERT_EQ(View->HotColumnHeader(), second);
    Press(x, 5);
    Release(x, 5);
    EXPECT_EQ(clicked, std::vector<TZarnelColumn*>{second});
    EXPECT_EQ(released, std::vector<TZarnelColumn*>{second});
    EXPECT_EQ(View->SelCount(), 0); // a header press selects nothing
    EXPECT_EQ(View->HotColumnHeader(), nullptr);

    // Released elsewhere: no release report.
    Move(x, 5);
    Press(x, 5);
    Release(x, 200);
    EXPECT_EQ(clicked.size(), 2u);
    EXPECT_EQ(released.size(), 1u);
}

TEST_F(ZarnelInteraction, PageKeysSelectTheItemAPageAway) {
    Key(Qt::Key_PageDown); // an empty list: nothing
    AddRows(30);
    // With Animate off, the page scroll happens at once.
    View->RollView.Animate = false;
    Click(20, RowY(0));
    // The display is 600 pixels tall, and item 12 spans 586 to 626, across its bottom edge. So
    // item 12 is selected and the view scrolls down.
    Key(Qt::Key_PageDown); // the item at the bottom edge of the display
    EXPECT_EQ(SelectedIndices(), std::vector<int>{12});
    EXPECT_GT(View->VerticalPosition(), 0);
    // Back at the top, PageUp has nothing above, so it selects the first item.
    View->SetVerticalPosition(0);
    Key(Qt::Key_PageUp); // nothing above the view: the first item
    EXPECT_EQ(SelectedIndices(), std::vector<int>{0});
}

// Wheels that report parts of a notch, touchpads and sideways tilts, each on
// a fresh list scrolled to the top.
TEST_F(ZarnelInteraction, WheelStepsOncePerNotchAndNeverForNoVerticalTurn) {
    struct TWheel {
        QPoint Angle;
        // Events without a phase default to NoScrollPhase, as a plain wheel sends.
        Qt::ScrollPhase Phase = Qt::NoScrollPhase;
    };
    // Builds a touchpad stream: a begin with no turn, then `events` updates of `delta` each, then
    // an end with no turn.
    auto swipe = [](int events, int delta) {
        std::vector<TWheel> stream{{QPoint(0, 0), Qt::ScrollBegin}};
        for (int i = 0; i < events; ++i)
            stream.push_back({QPoint(0, delta), Qt::ScrollUpdate});
        stream.push_back({QPoint(0, 0), Qt::ScrollEnd});
        return stream;
    };
    const struct Case {
        const char* Name;
        std::vector<TWheel> Events;
        // Totals explain the expected steps. 12 × -10 = -120 is one notch and 30 × -8 = -240 is
        // two. -60 + 60 - 60 = -60 is less than a notch, so no step. A sideways tilt has no
        // vertical turn, so no step either.
        int Steps; // down
    } cases[] = {
        {"sideways tilt", {{QPoint(-120, 0)}, {QPoint(120, 0)}}, 0},
        {"touchpad touched and let go", swipe(0, 0), 0},
        {"touchpad swipe of a notch in small parts", swipe(12, -10), 1},
        {"longer swipe", swipe(30, -8), 2},
        {"half a notch", {{QPoint(0, -60)}}, 0},
        {"half a notch down, then up, then down", {{QPoint(0, -60)}, {QPoint(0, 60)}, {QPoint(0, -60)}}, 0},
        {"two notches in one event", {{QPoint(0, -240)}}, 2},
        {"notches of a plain wheel", {{QPoint(0, -120)}, {QPoint(0, -120)}, {QPoint(0, -120)}}, 3},
    };
    // Over the list and over its scroll bar alike.
    for (const bool overBar : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            SCOPED_TRACE(overBar ? "over the scroll bar" : "over the list");
            // A new view for each case starts scrolled to the top, so nothing from an earlier case
            // carries over.
            Adopt(std::make_unique<TZarnel>());
            AddRows(30);
            const int step = View->VerticalPageSize() / 12;
            ASSERT_GT(step, 0);
            // The same stream goes either to the display or to the vertical scroll bar.
            QWidget* target = overBar ? static_cast<QWidget*>(View->ScrollBarVertical) : View->Display;
            for (const TWheel& wheel : c.Events) {
                QWheelEvent event(QPointF(5, 20), target->mapToGlobal(QPointF(5, 20)), QPoint(), wheel.Angle,
                                  Qt::NoButton, Qt::NoModifier, wheel.Phase, false);
                QApplication::sendEvent(target, &event);
            }
            // Positions come only in whole steps of a twelfth of the page, so partial notches
            // never move the view.
            EXPECT_EQ(View->VerticalPosition(), c.Steps * step);
        }
}

TEST_F(ZarnelInteraction, ScrollingEitherWayHidesTheRenameEditors) {
    for (const bool sideways : {false, true}) {
        SCOPED_TRACE(sideways ? "sideways" : "up and down");
        Adopt(std::make_unique<TZarnel>());
        // A 1500-pixel column is wider than the 1000-pixel display, which brings up the horizontal
        // scroll bar.
        View->Columns[1]->SetWidth(1500); // wider than the display
        View->RefreshColumnLayout();
        AddRows(30);
        TZarnelItem* item = View->Items[1].get();
        // Item 1 gets an editable multi-line text, and ReDrawItem lays it out before the editors
        // are tried.
        item->AddTextMultiLine(QStringLiteral("one\ntwo"))->AllowEdit = true;
        View->ReDrawItem(1, false);
        Settle();
        ASSERT_TRUE(View->ScrollBarHorizontalVisible());
        for (const bool memo : {false, true}) {
            // For the memo pass the single-line text is made non-editable, so Edit at the memo's
            // point opens the memo.
            item->TextItems[0]->AllowEdit = !memo;
            TZarnelItemData& subItem =
                memo ? static_cast<TZarnelItemData&>(*item->TextMultiLineItems[0]) : *item->TextItems[0];
            View->Edit(1, subItem.GetX() + 1, subItem.GetY() + 1);
            ASSERT_TRUE(View->IsEditing());
            ASSERT_EQ(memo, View->EditZarnelItemTextMultiLine != nullptr);
            // Scrolling switches between 0 and 40, so the position changes whatever it was,
            // including after Edit scrolled.
            if (sideways)
                View->ScrollBarHorizontal->setValue(View->ScrollBarHorizontal->value() == 0 ? 40 : 0);
            else
                View->SetVerticalPosition(View->VerticalPosition() == 0 ? 40 : 0);
            EXPECT_FALSE(View->IsEditing());
            // Hidden, not applied.
            EXPECT_EQ(item->TextItems[0]->Text, QStringLiteral("item 1"));
        }
    }
}

TEST_F(ZarnelInteraction, DoubleClickOfAKeyOrMenuSwallowsNoClick) {
    AddRows(5);
    int opened = 0;
    View->OnDblClick = [&](TZarnel*) { ++opened; };
    // The host opens the item on Enter as a double-click would.
    View->OnKeyDown = [this](QObject*, int& key, Qt::KeyboardModifiers) {
        if (key != Qt::Key_Return) return;
        View->DisplayDblClick();
        key = 0;
    };
    Click(20, RowY(1));
    Key(Qt::Key_Return);
    EXPECT_EQ(opened, 1);
    // After a double-click raised from a key, the next mouse click still selects as usual.
    Click(20, RowY(3));
    EXPECT_EQ(SelectedIndices(), std::vector<int>{3});
    // A double-click of the mouse still swallows its own second press.
    Click(20, RowY(2));
    // A mouse double-click on item 4 opens (count 2) and leaves the selection on item 2.
    SendMouse(QEvent::MouseButtonDblClick, 20, RowY(4), Qt::LeftButton, Qt::LeftButton);
    Release(20, RowY(4));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(SelectedIndices(), std::vector<int>{2});
}

TEST_F(ZarnelInteraction, RenameOfAPartlyHiddenItemStaysOpen) {
    AddRows(13); // item 12 reaches below the display
    TZarnelItemText* text = View->Items[12]->TextItems[0].get();
    text->AllowEdit = true;
    // Edit on an item partly below the display scrolls it into view with the animated roll. The
    // rename stays open during and after this scrolling.
    View->Edit(12, -1, -1);
    EXPECT_TRUE(View->IsEditing());
    EXPECT_GT(View->VerticalPosition(), 0);
    EXPECT_TRUE(View->RollView.Animate);
    Settle();
    EXPECT_TRUE(View->IsEditing());
    // The editor sits one pixel above the text's position on the display.
    EXPECT_EQ(View->CaptionEdit->y(), View->Display->y() + text->GetY() - 1);

    // A new text for the same place replaces the one being renamed.
    QueueText(12, QStringLiteral("from the producer"));
    // Tick parses the queue, and the new text replaces the one being renamed, closing the editor.
    Tick();
    EXPECT_FALSE(View->IsEditing());
    EXPECT_EQ(View->EditZarnelItemText, nullptr);
    EXPECT_EQ(View->Items[12]->TextItems[0]->Text, QStringLiteral("from the producer"));
}

TEST_F(ZarnelInteraction, MouseEventsAreForwardedAndLeavingEndsTheDrag) {
    View->DragAndDropOptions.AllowDrag = true;
    AddRows(4);
    std::vector<QString> seen;
    View->OnMouseDown = [&](TZarnel*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back(QStringLiteral("down %1,%2").arg(x).arg(y));
    };
    View->OnMouseMove = [&](TZarnel*, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back(QStringLiteral("move %1,%2").arg(x).arg(y));
    };
    View->OnMouseUp = [&](TZarnel*, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        seen.push_back(QStringLiteral("up %1,%2").arg(x).arg(y));
    };
    std::vector<QObject*> ended;
    View->OnEndDrag = [&](TZarnel*, QObject* target, int, int) { ended.push_back(target); };
    int clicks = 0;
    View->OnClick = [&](QObject*) { ++clicks; };
    // Press on row 2, drag to row 3, release: this counts as a drag, so only the first click
    // reaches OnClick.
    Click(20, RowY(1));
    Press(20, RowY(2));
    Move(20, RowY(3), Qt::LeftButton);
    Release(20, RowY(3)); // a drag, not a click
    EXPECT_EQ(clicks, 1);
    seen.clear();
    // From here, seen records down and up for the click at y 78, a down for the press, and one
    // move to y 174. Leaving adds no further mouse report.
    Click(20, RowY(1));
    Press(20, RowY(1));
    Move(20, RowY(3), Qt::LeftButton);
    ASSERT_TRUE(View->Draging());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(View->Display, &leave);
    EXPECT_FALSE(View->Draging());
    // Dropped on the view, then ended by leaving it.
    EXPECT_EQ(ended, (std::vector<QObject*>{View.get(), nullptr}));
    EXPECT_EQ(View->InsertLineHorizontal(), nullptr);
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("down 20,78"), QStringLiteral("up 20,78"),
                                          QStringLiteral("down 20,78"), QStringLiteral("move 20,174")}));
    Move(20, RowY(2)); // back in, no button: no new drag
    EXPECT_FALSE(View->Draging());
    // AllowDrop is off, so neither the drag nor leaving changed the order.
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ZarnelInteraction, ItemsGlideToTheirColumnsWhenAHeaderReorderEnds) {
    TZarnelItem* item = AddItem(QStringLiteral("text"), RowHeight);
    View->ColumnHeader.SetVisible(true);
    Settle();
    TZarnelItemText* text = item->TextItems[0].get();
    // The text layer's left edge before the columns are reordered.
    const float before = text->Layer->Location().Left;
    std::vector<TZarnelColumn*> released;
    View->OnColumnMouseUp = [&](TZarnel*, TZarnelColumn* column) { released.push_back(column); };
    Move(50, 5); // over "Icon"
    Press(50, 5);
    // Dragging the "Icon" header cell to x 300 starts a column reorder.
    Move(300, 5, Qt::LeftButton);
    ASSERT_TRUE(View->ReOrderingColumns);
    Release(300, 5);
    // Release ends the reorder, clears the hot header cell and marks the items for repositioning.
    EXPECT_FALSE(View->ReOrderingColumns);
    EXPECT_EQ(View->HotColumnHeader(), nullptr);
    EXPECT_TRUE(View->ItemRepositionNeeded());
    EXPECT_TRUE(released.empty()); // the dragged cell went right: released over "Data"
    // 400 ms into the animation, the text has moved left part of the way. After Settle it rests at
    // its new column's X.
    Advance(400);
    const float gliding = text->Layer->Location().Left;
    EXPECT_LT(gliding, before);
    Settle();
    EXPECT_LT(text->Layer->Location().Left, gliding);
    EXPECT_EQ(text->Layer->Location().Left, float(text->GetX()));
}
