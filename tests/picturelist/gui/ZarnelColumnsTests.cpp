// Columns: scaled widths, identity against list position, the header row,
// sorting and the bottom fade.

#include "ZarnelFixture.h"
#include "platform/Exceptions.h"

using ZarnelColumns = ZarnelFixture;

// At scale 1.5, SetWidth(150) stores 150 / 1.5 = 100 and reports 150. SetWidth(10) is clamped to a
// stored 32, so MinWidth reports 32 x 1.5 = 48.
TEST_F(ZarnelColumns, WidthsAreStoredUnscaledAndNeverBelowTheMinimum) {
    View->SetScale(1.5);
    TZarnelColumn column(View.get());
    column.SetWidth(150);
    EXPECT_EQ(column.StoredWidth(), 100);
    EXPECT_EQ(column.Width(), 150);
    column.SetWidth(10);
    EXPECT_EQ(column.StoredWidth(), 32);
    EXPECT_EQ(column.MinWidth(), 48);

    // An unchanged width lays nothing out again.
    View->SetScale(1.0);
    AddItem();
    int drawn = 0;
    View->OnLayerTextDrawAfter = [&](TZarnel*, TZarnelItem*, TZarnelItemText*, TBitmap32*) { ++drawn; };
    // Setting the current width again redraws nothing. A new width redraws the one item's text
    // once.
    View->Columns[1]->SetWidth(View->Columns[1]->Width());
    EXPECT_EQ(drawn, 0);
    View->Columns[1]->SetWidth(300);
    EXPECT_EQ(drawn, 1);
}

TEST_F(ZarnelColumns, IdentityAndListPositionAreTwoDifferentThings) {
    // The icon column is 124 wide and the data column 400, so the item is 524 wide and column
    // Index 1 starts at 124.
    EXPECT_EQ(View->GetItemWidth(), 524);
    EXPECT_EQ(View->GetColumnItemX(1), 124);
    EXPECT_EQ(View->GetColumnLeftSize(1), 124);
    std::swap(View->Columns[0], View->Columns[1]); // dragged in the header
    // GetColumnItemX follows identity and stays 124. GetColumnLeftSize sums the columns ahead in
    // the list, so the data column, now first, gets 0 and the icon column behind it gets 400.
    EXPECT_EQ(View->GetColumnItemX(1), 124);
    EXPECT_EQ(View->GetColumnLeftSize(1), 0);
    EXPECT_EQ(View->GetColumnLeftSize(0), 400);
    // An Index that matches no column gives 0 for both.
    EXPECT_EQ(View->GetColumnWidth(7), 0);
    EXPECT_EQ(View->GetColumnLeftSize(7), 0);
}

TEST_F(ZarnelColumns, SortNeedsItsCompareEventAndGlidesItemsIntoPlace) {
    for (int i = 0; i < 4; ++i)
        AddItem(QString::number(i));
    Settle();
    try {
        // Without OnItemCompare the sort throws and the order stays as it was.
        View->Sort(true);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error sorting items. No OnItemCompare() event specified."));
    }
    EXPECT_EQ(View->Items[0]->TextItems[0]->Text, QStringLiteral("0"));

    const float firstTop = View->Items[0]->TextItems[0]->Layer->Location().Top;
    // The comparison is reversed, so the sort runs descending and "3" comes first with Index 0.
    View->OnItemCompare = [](TZarnel*, TZarnelItem* a, TZarnelItem* b) {
        return b->TextItems[0]->Text.compare(a->TextItems[0]->Text);
    };
    View->Sort(true);
    TZarnelItem* last = View->Items[0].get();
    EXPECT_EQ(last->TextItems[0]->Text, QStringLiteral("3"));
    EXPECT_EQ(last->Index, 0);
    Advance(400);
    // After 400 ms the moved item is still gliding from its lower row toward the first row's top.
    EXPECT_EQ(last->AnimState, asReposition);
    EXPECT_GT(last->TextItems[0]->Layer->Location().Top, firstTop);
    Settle();
    EXPECT_EQ(last->TextItems[0]->Layer->Location().Top, firstTop);
}

TEST_F(ZarnelColumns, HeaderRowPushesTheItemsDown) {
    TZarnelItem* item = AddItem();
    Settle();
    // With the header hidden the row takes no height, so items start at the vertical margin.
    EXPECT_EQ(View->GetColumnHeaderHeight(), 0);
    EXPECT_EQ(item->GetY(), View->MarginVertical());

    int drawn = 0;
    View->OnColumnHeaderAfterDraw = [&](TZarnel*, TZarnelColumn*, bool down, TBitmap32*) {
        ++drawn;
        EXPECT_FALSE(down);
    };
    View->ColumnHeader.SetVisible(true);
    // The four cells are the two margin cells and the two columns, and none of them is drawn
    // pressed.
    EXPECT_EQ(drawn, 4); // both margin cells and both columns
    const int h = View->GetColumnHeaderHeight();
    EXPECT_GT(h, 6);
    View->UpdateDisplay(true);
    EXPECT_EQ(item->GetY(), View->MarginVertical() + h);
    EXPECT_EQ(item->TextItems[0]->Layer->Location().Top, float(item->TextItems[0]->GetY()));

    TBitmapLayer* data = View->Columns[1]->Layer;
    ASSERT_NE(data, nullptr);
    // The data column starts after the 10-pixel margin and the 124-pixel icon column, and it is
    // 400 wide and one header row tall.
    EXPECT_EQ(data->Location(), (TFloatRect{10 + 124, 0, 10 + 124 + 400, float(h)}));
    EXPECT_EQ(data->Index(), View->Display->LayerCount() - 1); // over the items
    // The cell is shaded from the bright colour at the top to the dark colour at the bottom.
    EXPECT_EQ(data->Bitmap().Pixel(5, 0), View->ColumnHeader.BrightColor());
    EXPECT_EQ(data->Bitmap().Pixel(5, h - 1), View->ColumnHeader.DarkColor());
    // The right margin fills what is left of the 1000-pixel width: 1000 - 524 - 10 = 466.
    EXPECT_EQ(View->ColumnRightMargin()->Width(), 1000 - 524 - 10);

    View->Columns[1]->SetCaption(QStringLiteral("Name"));
    // A caption change redraws all four cells again, bringing the count from 4 to 8.
    EXPECT_EQ(drawn, 8);
    View->ColumnHeader.SetVisible(false);
    EXPECT_EQ(View->Columns[1]->Layer, nullptr);
    EXPECT_EQ(View->GetColumnHeaderHeight(), 0);
}

TEST_F(ZarnelColumns, ColumnAtPosFindsTheCellAndItsResizeEdge) {
    struct Case {
        int x;
        int column; // list position, -1 for none
        bool onEdge;
    } cases[] = {{5, -1, false},  {20, 0, false}, {133, 0, true},
                 {135, 1, false}, {533, 1, true}, {540, -1, false}};
    for (const auto& c : cases) {
        // The two outputs start at the opposite of most expected results, so each case checks that
        // the call sets both.
        bool onEdge = true, inside = false;
        TZarnelColumn* found = View->ColumnAtPos(c.x, onEdge, inside);
        EXPECT_EQ(found, c.column < 0 ? nullptr : View->Columns[size_t(c.column)].get()) << c.x;
        EXPECT_EQ(onEdge, c.onEdge) << c.x;
        EXPECT_EQ(inside, c.column >= 0) << c.x;
    }
}

TEST_F(ZarnelColumns, BottomFadeStaysAtTheBottomEdge) {
    for (int i = 0; i < 10; ++i)
        AddItem();
    View->BorderFadeOptions.Bottom = true;
    Settle();
    TBitmapLayer* fade = View->BorderFadeBottom();
    ASSERT_NE(fade, nullptr);
    // The fade is a 1 x 12 strip that runs from transparent at the top to a near-opaque black at
    // the bottom and is stretched across the display.
    EXPECT_EQ(fade->Bitmap().Width(), 1);
    EXPECT_EQ(fade->Bitmap().Height(), 12);
    EXPECT_EQ(AlphaComponent(fade->Bitmap().Pixel(0, 0)), 0u);
    EXPECT_EQ(fade->Bitmap().Pixel(0, 11) & 0xFFFFFF, 0u);
    EXPECT_GT(AlphaComponent(fade->Bitmap().Pixel(0, 11)), 200u);
    auto expected = [&] {
        const float w = float(View->Display->width()), h = float(View->Display->height());
        return TFloatRect{0, h - 12, w, h};
    };
    EXPECT_EQ(fade->Location(), expected());

    // Scrolling and resizing the display both leave the fade along the bottom edge, and it stays
    // the top layer.
    View->SetVerticalPosition(150);
    EXPECT_EQ(fade->Location(), expected());
    EXPECT_EQ(fade->Index(), View->Display->LayerCount() - 1);
    ResizeDisplay(700, 300);
    EXPECT_EQ(fade->Location(), expected());
}

namespace {

// Presses and releases the left button the way the display's handlers do.
class THeaderView : public TZarnel {
public:
    // Records the press the way the display's handlers do. The hot column's layer left is stored
    // as OriginalLocationX, which the drag test relies on.
    void Press(int x, int y) {
        FMouseButtonLeftDown = true;
        FMouseButtonDownStartPosition = QPoint(x, y);
        if (TZarnelColumn* hot = HotColumnHeader(); hot && hot->Layer)
            hot->OriginalLocationX = int(hot->Layer->Location().Left);
    }
    void Release() { FMouseButtonLeftDown = false; }
};

} // namespace

class ZarnelHeaderMouse : public ZarnelFixture {
protected:
    THeaderView* Header = nullptr;
    void SetUp() override {
        auto view = std::make_unique<THeaderView>();
        Header = view.get();
        // The fixture takes ownership of the view, while Header keeps a raw pointer to the same
        // object for pressing.
        Adopt(std::move(view));
        View->ColumnHeader.SetVisible(true);
        View->UpdateDisplay(true);
    }
};

TEST_F(ZarnelHeaderMouse, DraggingTheEdgeResizesTheColumn) {
    AddItem();
    // x 132 falls within the resize edge at the icon column's right side (134), which turns on
    // resizing and the split cursor.
    View->ColumnHeaderMouseMove(132, 5); // the right edge of "Icon"
    ASSERT_EQ(View->HotColumnHeader(), View->Columns[0].get());
    EXPECT_TRUE(View->ResizingColumns);
    EXPECT_EQ(View->Display->cursor().shape(), Qt::SplitHCursor);

    int vetoed = 0;
    // The handler refuses only a width of 150 and counts each refusal.
    View->OnColumnResize = [&](TZarnel*, TZarnelColumn*, int width, bool& allow) {
        allow = width != 150;
        vetoed += allow ? 0 : 1;
    };
    Header->Press(132, 5);
    View->ColumnHeaderMouseMove(10 + 200, 5);
    EXPECT_EQ(View->Columns[0]->Width(), 200);
    View->ColumnHeaderMouseMove(10 + 150, 5); // vetoed
    EXPECT_EQ(vetoed, 1);
    View->ColumnHeaderMouseMove(10 + 20, 5); // below the minimum width
    // The refused 150 and the too-small 20 both leave the width at 200. The item is then 200 + 400
    // = 600 wide, and the right margin is 1000 - 600 - 10 = 390.
    EXPECT_EQ(View->Columns[0]->Width(), 200);
    EXPECT_EQ(View->GetItemWidth(), 600);
    EXPECT_EQ(View->ColumnRightMargin()->Width(), 1000 - 600 - 10);
    EXPECT_EQ(View->Columns[1]->Layer->Location().Left, 10 + 200);

    Header->Release();
    // Leaving the header row clears both the hot column and resizing.
    View->ColumnHeaderMouseMove(500, 300); // off the header row
    EXPECT_EQ(View->HotColumnHeader(), nullptr);
    EXPECT_FALSE(View->ResizingColumns);
}

TEST_F(ZarnelHeaderMouse, DraggingACellReordersTheColumns) {
    View->ColumnHeaderMouseMove(50, 5);
    ASSERT_EQ(View->HotColumnHeader(), View->Columns[0].get());
    TZarnelColumn* icon = View->Columns[0].get();
    TZarnelColumn* data = View->Columns[1].get();
    Header->Press(50, 5);
    // A 2-pixel move stays below the drag threshold.
    View->ColumnHeaderMouseMove(52, 5); // not yet a drag
    EXPECT_FALSE(View->ReOrderingColumns);

    View->ColumnHeaderMouseMove(300, 5);
    EXPECT_TRUE(View->ReOrderingColumns);
    EXPECT_EQ(View->Columns[0].get(), data);
    EXPECT_EQ(View->Columns[1].get(), icon);
    EXPECT_EQ(icon->Layer->Bitmap().MasterAlpha(), 200u);
    // The dragged cell follows the cursor: its original left 10 plus the move 300 - 50 gives 260.
    // It is drawn at alpha 200 while dragged.
    EXPECT_EQ(icon->Layer->Location().Left, float(300 + 10 - 50));
    EXPECT_TRUE(data->RePositionNeeded);
    // The identities stay: items find their column by Index.
    EXPECT_EQ(View->GetColumnItemX(1), 124);
    EXPECT_EQ(View->GetColumnLeftSize(1), 0);

    // The cursor is still over the same pair of columns, so they are not swapped back.
    View->ColumnHeaderMouseMove(310, 5); // the same pair: no swap back
    EXPECT_EQ(View->Columns[0].get(), data);
    Advance(400);
    const float gliding = data->Layer->Location().Left;
    // The data cell is gliding from 134 toward its new left of 10.
    EXPECT_LT(gliding, 10.0f + 124);
    EXPECT_GT(gliding, 10.0f);
    Advance(500);
    EXPECT_FALSE(data->RePositionNeeded);
    Tick();
    // RePositionNeeded is already off after 900 ms, and one more tick leaves the layer at its
    // final left of 10.
    EXPECT_EQ(data->Layer->Location().Left, 10.0f);
}
