// The frame loop: items per row, row heights, deferred deletion with the
// slide into the gap, idle frames, scrolling items into view, scroll bars.

#include "ZarnelFixture.h"
#include "picturelist/ZarnelAnimations.h"

using ZarnelDisplay = ZarnelFixture;

TEST_F(ZarnelDisplay, ItemsPerRowFollowTheDisplayWidth) {
    struct Case {
        int itemWidth;
        bool multiColumn;
        int perRow;
    } cases[] = {{300, true, 3}, {500, true, 1}, {0, true, 1}, {100, true, 9}, {300, false, 1}};
    for (const auto& c : cases) {
        View->SetMultiColumn(c.multiColumn);
        SetSingleColumn(c.itemWidth);
        if (c.itemWidth == 0) View->ClearColumns(), View->RefreshColumnLayout();
        EXPECT_EQ(View->MultiColumnCount(), c.perRow) << c.itemWidth;
    }
}

TEST_F(ZarnelDisplay, RowsAreAsHighAsTheirTallestItem) {
    SetSingleColumn(300); // three per row
    const int heights[] = {100, 150, 50, 80, 60};
    for (int h : heights)
        AddItem(QStringLiteral("x"), h);
    struct Case {
        bool compact;
        int index;
        int above;
    } cases[] = {
        {false, 0, 0},   {false, 2, 0},         {false, 3, 158},
        {false, 4, 158}, {false, 99, 158 + 88}, {true, 3, 108},
        {true, 4, 158},  {true, 1, 0},          {true, 99, 60 + 8 + 150 + 8},
    };
    for (const auto& c : cases) {
        View->SetMultiColumnCompact(c.compact);
        EXPECT_EQ(View->GetHeightAboveForMultiColumn(c.index), c.above) << c.compact << " " << c.index;
    }
    View->SetMultiColumnCompact(false);
    View->UpdateItemTotalHeight();
    EXPECT_EQ(View->ItemTotalHeight(), 158 + 88 + 10);
    View->SetMultiColumnCompact(true);
    View->UpdateItemTotalHeight();
    EXPECT_EQ(View->ItemTotalHeight(), 158 + 60 + 10); // the tallest column
    EXPECT_EQ(View->GetLastRowHeight(), 80);
}

TEST_F(ZarnelDisplay, DeletedItemFadesOutThenTheRestSlideUp) {
    for (int i = 0; i < 3; ++i)
        AddItem(QString::number(i));
    Settle();
    TZarnelItemText* lower = View->Items[2]->TextItems[0].get();
    const float lowerTop = lower->Layer->Location().Top;
    const float middleTop = View->Items[1]->TextItems[0]->Layer->Location().Top;
    TZarnelItemText* doomed = View->Items[1]->TextItems[0].get();

    View->Delete(1);
    Advance(400);
    EXPECT_EQ(Count(), 3);
    const uint32_t midAlpha = doomed->Layer->Bitmap().MasterAlpha();
    EXPECT_GT(midAlpha, 0u);
    EXPECT_LT(midAlpha, 255u);

    Advance(450); // the fade has ended: the item is marked for removal
    EXPECT_EQ(View->Items[1]->AnimState, asDeleted);
    Tick(); // removed; the item below starts sliding up
    ASSERT_EQ(Count(), 2);
    EXPECT_EQ(View->Items[1]->TextItems[0].get(), lower);
    EXPECT_EQ(View->Items[1]->AnimState, asReposition);
    Advance(400);
    const float top = lower->Layer->Location().Top;
    EXPECT_LT(top, lowerTop);
    EXPECT_GT(top, middleTop);
    Settle();
    EXPECT_EQ(lower->Layer->Location().Top, middleTop);
    EXPECT_EQ(View->Items[1]->AnimState, asFinished);
}

TEST_F(ZarnelDisplay, ItemWithoutSubItemsLeavesOnTheNextFrames) {
    AddItem(QString());
    AddItem();
    Settle();
    int finished = 0;
    View->OnItemsDeleteFinished = [&](TZarnel*) { ++finished; };
    View->Delete(0);
    Tick();
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(finished, 1);
}

TEST_F(ZarnelDisplay, AnIdleViewLeavesItsLayersAlone) {
    TZarnelItem* item = AddItem();
    Settle();
    TBitmapLayer* layer = item->TextItems[0]->Layer;
    const TFloatRect placed = layer->Location();
    layer->SetLocation(TFloatRect{0, 0, 5, 5});
    Advance(100);
    EXPECT_EQ(layer->Location(), (TFloatRect{0, 0, 5, 5}));
    View->UpdateDisplay(true);
    EXPECT_EQ(layer->Location(), placed);
}

TEST_F(ZarnelDisplay, CustomAnimationsAreSteppedOnlyByTheHandler) {
    auto item = NewItem();
    item->TextItems[0]->SetAnimation(std::make_unique<TZarnelItemAnimation>());
    View->InQueue.Add(std::move(item));
    Tick();
    Settle();
    EXPECT_NE(View->Items[0]->AnimState, asFinished);

    int calls = 0;
    View->OnItemAnimation = [&](TZarnel*, TZarnelItemData* data, TDateTime, bool reverse) {
        ++calls;
        EXPECT_FALSE(reverse);
        data->AnimState = asFinished;
    };
    Tick();
    EXPECT_GT(calls, 0);
    EXPECT_EQ(View->Items[0]->AnimState, asFinished);
}

TEST_F(ZarnelDisplay, ScrollBarsAppearWhenTheContentIsLarger) {
    ResizeDisplay(520, 300);
    EXPECT_FALSE(View->ScrollBarVerticalVisible());
    for (int i = 0; i < 10; ++i)
        AddItem();
    Settle();
    EXPECT_TRUE(View->ScrollBarVerticalVisible());
    EXPECT_TRUE(View->ScrollBarHorizontalVisible()); // 10 + 524 + 10 do not fit 503
    EXPECT_EQ(View->VerticalScrollMax(), View->ItemTotalHeight() + View->MarginVertical());
    EXPECT_TRUE(View->CornerPanel->isVisibleTo(View.get()));
    EXPECT_EQ(View->Display->width(), 520 - 17);

    View->SetVerticalPosition(200);
    EXPECT_EQ(View->TopPosition(), 200);
    EXPECT_EQ(View->Items[0]->TextItems[0]->GetY(), View->Items[0]->TextItems[0]->Layer->Location().Top);

    View->Clear(false);
    Tick();
    View->UpdateDisplay(true);
    EXPECT_EQ(View->TopPosition(), 0);
    EXPECT_FALSE(View->ScrollBarVerticalVisible());
    EXPECT_FALSE(View->CornerPanel->isVisibleTo(View.get()));
}

TEST_F(ZarnelDisplay, MakeVisibleScrollsAnItemToTheTopOrBottom) {
    ResizeDisplay(600, 400);
    SetSingleColumn(500);
    for (int i = 0; i < 20; ++i)
        AddItem(QString::number(i), 100);
    Settle();
    View->RollView.Animate = false;
    const int rowStep = 108;

    View->MakeVisible(10); // below the view: at the top
    EXPECT_EQ(View->TopPosition(), 10 * rowStep);
    View->MakeVisible(8); // above the view: at the bottom
    EXPECT_EQ(View->TopPosition(), 8 * rowStep + 100 + View->MarginVertical() - View->VerticalPageSize());
    View->MakeVisible(99); // ignored
    View->MakeVisible(-1);

    View->RollView.Animate = true;
    const int from = View->TopPosition();
    View->MakeVisible(12);
    Advance(400);
    EXPECT_GT(View->TopPosition(), from);
    EXPECT_LT(View->TopPosition(), 12 * rowStep);
    Advance(500);
    EXPECT_EQ(View->TopPosition(), 12 * rowStep);
    EXPECT_EQ(View->RollView.AnimState, asFinished);
}

// A long list filling: the items that arrive far from the display are at
// rest and hidden after their first frame, so that a frame steps what the
// display shows; one scrolled into view then shows where the layout puts
// it, whole.
TEST_F(ZarnelDisplay, ItemsArrivingFarFromTheDisplayComeToRestAtOnce) {
    View->RollView.Animate = false;
    for (int i = 0; i < 60; ++i) // rows 48 pixels apart on a 600 pixel display
        View->InQueue.Add(NewItem(QString::number(i), 40));
    View->ParseInQueueAll();
    Advance(15);
    for (int i : {0, 5, 11}) {
        EXPECT_NE(View->Items[size_t(i)]->AnimState, asFinished) << i;
        EXPECT_TRUE(View->Items[size_t(i)]->TextItems[0]->Layer->Visible()) << i;
    }
    for (int i : {30, 45, 59}) {
        const TZarnelItem& item = *View->Items[size_t(i)];
        EXPECT_EQ(item.AnimState, asFinished) << i;
        EXPECT_EQ(item.TextItems[0]->AnimState, asFinished) << i;
        EXPECT_FALSE(item.TextItems[0]->Layer->Visible()) << i;
    }
    View->MakeVisible(59);
    const TZarnelItemText& last = *View->Items[59]->TextItems[0];
    EXPECT_TRUE(last.Layer->Visible());
    EXPECT_EQ(int(last.Layer->Location().Top), last.GetY());
    EXPECT_EQ(int(last.Layer->Location().Left), last.GetX());
    EXPECT_EQ(last.Layer->Bitmap().MasterAlpha(), 255u);
}

// Items far from the display are hidden rather than placed on every frame;
// whatever comes near again is where the layout puts it, frames and all.
TEST_F(ZarnelDisplay, ItemsFarFromTheDisplayAreHiddenAndPlacedWhenTheyComeBack) {
    View->RollView.Animate = false;
    for (int i = 0; i < 60; ++i) // rows 48 pixels apart on a 600 pixel display
        AddItem(QString::number(i), 40);
    Settle();
    auto shownAsLaidOut = [&](int index) {
        const TZarnelItem& item = *View->Items[size_t(index)];
        const TBitmapLayer* text = item.TextItems[0]->Layer;
        return text->Visible() && int(text->Location().Top) == item.TextItems[0]->GetY() &&
               (!item.Selection->Layer || (item.Selection->Layer->Visible() &&
                                           int(item.Selection->Layer->Location().Top) == item.GetY()));
    };
    // Hidden, or placed where the display does not show it.
    auto hidden = [&](int index) {
        const TZarnelItem& item = *View->Items[size_t(index)];
        auto away = [&](const TBitmapLayer* layer) {
            return !layer || !layer->Visible() || layer->Location().Bottom <= 0 ||
                   layer->Location().Top >= View->Display->height();
        };
        return away(item.TextItems[0]->Layer) && away(item.Selection->Layer);
    };
    View->UpdateDisplay(true);
    EXPECT_TRUE(shownAsLaidOut(0));
    EXPECT_TRUE(shownAsLaidOut(11));
    EXPECT_TRUE(hidden(40));
    EXPECT_TRUE(hidden(59));

    // Selected, rebuilt and given a new text while hidden: none of it shows.
    View->Items[50]->SetSelected(true);
    View->ReDrawItem(51, false);
    QueueText(52, QStringLiteral("renamed"));
    Tick();
    Settle();
    for (int index : {50, 51, 52})
        EXPECT_TRUE(hidden(index)) << index;

    View->MakeVisible(59);
    for (int index : {50, 51, 52, 59})
        EXPECT_TRUE(shownAsLaidOut(index)) << index;
    EXPECT_EQ(View->Items[52]->TextItems[0]->Text, QStringLiteral("renamed"));
    EXPECT_TRUE(hidden(0));
    // The picture of the display is the layout's: the selected item shows its frame.
    const QImage shot = View->Display->Render();
    const TZarnelItem& selected = *View->Items[50];
    EXPECT_NE(shot.pixel(selected.GetX() + 2, selected.GetY() + 20), View->Display->Color().rgba());

    View->MakeVisible(0);
    EXPECT_TRUE(shownAsLaidOut(0));
    EXPECT_TRUE(hidden(50));

    // Reversed with the glide: what crosses the display glides, what stays far
    // below is at rest at once.
    View->OnItemCompare = [](TZarnel*, TZarnelItem* a, TZarnelItem* b) { return b->Index - a->Index; };
    View->Sort(true);
    Advance(50);
    EXPECT_EQ(View->Items[0]->TextItems[0]->Text, QStringLiteral("59"));
    EXPECT_EQ(View->Items[0]->AnimState, asReposition);
    EXPECT_EQ(View->Items[29]->TextItems[0]->Text, QStringLiteral("30"));
    EXPECT_EQ(View->Items[29]->AnimState, asFinished);
    EXPECT_TRUE(hidden(29));
    Settle();
    for (int index : {0, 5, 11})
        EXPECT_TRUE(shownAsLaidOut(index)) << index;
    View->MakeVisible(29);
    EXPECT_TRUE(shownAsLaidOut(29));

    // A taller display shows at once what it uncovers.
    View->MakeVisible(0);
    ASSERT_TRUE(hidden(20));
    ResizeDisplay(1000, 1200);
    for (int index : {12, 20, 23})
        EXPECT_TRUE(shownAsLaidOut(index)) << index;
}
