// The list view's model: what the queue hands over, listings, selection,
// moves and deletes.

#include "ZarnelFixture.h"
#include "picturelist/ZarnelHelper.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using ZarnelModel = ZarnelFixture;

// Three items are queued. ParseInQueue attaches one object per call and none while
// PauseAddingNewItems is set, so the count reads 1 and then still 1. ParseInQueueAll then drains
// the other two, leaving ItemParseMode at sipmOne. Every attached item gets its position as Index
// and the view as Parent.
TEST_F(ZarnelModel, ParsesOneObjectPerTickOrAllAtOnce) {
    for (int i = 0; i < 3; ++i)
        View->InQueue.Add(NewItem());
    View->ParseInQueue();
    EXPECT_EQ(Count(), 1);
    View->PauseAddingNewItems = true;
    View->ParseInQueue();
    EXPECT_EQ(Count(), 1);
    View->PauseAddingNewItems = false;
    View->ParseInQueueAll();
    EXPECT_EQ(Count(), 3);
    EXPECT_EQ(View->ItemParseMode(), sipmOne);
    for (int i = 0; i < Count(); ++i) {
        EXPECT_EQ(View->Items[size_t(i)]->Index, i);
        EXPECT_EQ(View->Items[size_t(i)]->Parent, View.get());
    }
}

// A slice takes queued objects until its time is up on the slice clock,
// at least one, nothing while paused.
TEST_F(ZarnelModel, ASliceParsesUntilItsTimeIsUp) {
    qint64 now = 0;
    View->SliceClock = [&now] { return now; };
    View->OnItemAdded = [&now](TZarnel*, TZarnelItem*) { now += 10; };
    for (int i = 0; i < 6; ++i)
        View->InQueue.Add(NewItem());
    // Each attached item moves the fake clock 10 ms. With a 25 ms budget the items end at 10, 20
    // and 30, so the third passes the limit and the slice stops at 3. A 0 ms budget still takes
    // one item, and a paused slice takes none. The final 50 ms slice takes 2 because only 6 - 3 -
    // 1 = 2 items remain, not because time ran out.
    struct Case {
        int Milliseconds;
        bool Paused;
        int Parsed;
    } cases[] = {{25, false, 3}, {0, false, 1}, {50, true, 0}, {50, false, 2}};
    int total = 0;
    for (const Case& c : cases) {
        View->PauseAddingNewItems = c.Paused;
        EXPECT_EQ(View->ParseInQueueWithin(c.Milliseconds), c.Parsed) << c.Milliseconds;
        total += c.Parsed;
        // The running total reaches 3 + 1 + 0 + 2 = 6, so the queue ends up empty.
        EXPECT_EQ(Count(), total);
    }
}

// However the queue is taken, all at once or in slices, every layer stands
// where a fresh sum of the rows above puts it, in rows and in compact
// columns, also after a row that fits its item's height to its text has
// moved the items that follow.
TEST_F(ZarnelModel, APassOverTheQueuePlacesEveryLayerWhereTheRowsPutIt) {
    SetSingleColumn(300); // three per row
    View->RollView.Animate = false;
    struct Case {
        const char* Name;
        bool Compact;
        bool Slices;
    } cases[] = {{"rows", false, false}, {"compact", true, false}, {"rows in slices", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Clear(false) must empty the list at once, or the count of 14 asserted below could not
        // hold.
        View->Clear(false);
        View->SetMultiColumnCompact(c.Compact);
        // The clock and its 10 ms step per attached item are reset in each case, so the slice case
        // sees the same timing every time.
        qint64 now = 0;
        View->SliceClock = [&now] { return now; };
        View->OnItemAdded = [&now](TZarnel*, TZarnelItem*) { now += 10; };
        auto queueItem = [&](int i) {
            // The heights vary so that a wrong sum of rows shows up. For example, i = 1 gives 40 +
            // 37 = 77, and i = 3 gives 40 + 111 % 90 = 61.
            auto item = NewItem(QString::number(i), 40 + (i * 37) % 90);
            item->TextItems[0]->SetAnimation(nullptr); // placed at once
            View->InQueue.Add(std::move(item));
        };
        for (int i = 0; i < 5; ++i)
            queueItem(i);
        // The first five items are attached before the long row arrives, so the row changes an
        // item that already stands in the layout.
        View->ParseInQueueAll();
        // A long name for the second item, fitting the item to its lines.
        auto row = std::make_unique<TZarnelItemText>();
        // Index 0 of item 1 replaces that item's existing first row rather than adding a row.
        row->Parent = View->Items[1].get();
        row->ParentGUID = View->Items[1]->GUID;
        row->Index = 0;
        row->Text = QStringLiteral("a name long enough to take three lines of a narrow column");
        row->WordWrap = true;
        // Wrapping plus AdjustItemHeightToFit lets the row resize item 1, which shifts every item
        // after it.
        row->AdjustItemHeightToFit = true;
        row->SetAnimation(nullptr);
        // The height is kept so the check further down can prove the row really changed it.
        const int heightBefore = View->Items[1]->Height;
        // The row is queued ahead of items 5 to 13, so those items are placed after the height
        // change, and in slices partly within the same pass.
        View->InQueue.Add(std::move(row));
        for (int i = 5; i < 14; ++i)
            queueItem(i);
        if (c.Slices) {
            // Every slice takes at least one object, so this loop always ends, and the pass is
            // spread over several slices.
            while (View->InQueue.Count() > 0)
                View->ParseInQueueWithin(25);
        } else {
            View->ParseInQueueAll();
        }
        // 14 counts the 5 first items plus the 9 later ones; the text row adds no item.
        ASSERT_EQ(Count(), 14);
        EXPECT_NE(View->Items[1]->Height, heightBefore);
        // Only the items queued after the height change are checked. Each one's layer top must
        // equal GetY, which is a fresh sum of the rows above it.
        for (int i = 5; i < 14; ++i) {
            const TZarnelItemText& text = *View->Items[size_t(i)]->TextItems[0];
            EXPECT_EQ(int(text.Layer->Location().Top), text.GetY()) << i;
        }
    }
}

// The first item keeps the listing id that the view is parsing for, which is 1 here. The second
// item carries 7 and is dropped, and its AutoFreeData data is freed with it, so only one
// TCountedData stays alive.
TEST_F(ZarnelModel, ObjectsOfAnotherListingAreDropped) {
    auto current = NewItem();
    current->Data = new TCountedData;
    current->AutoFreeData = true;
    auto stale = NewItem();
    stale->ListingID = 7;
    stale->Data = new TCountedData;
    stale->AutoFreeData = true;
    View->InQueue.Add(std::move(current));
    View->InQueue.Add(std::move(stale));
    View->ParseInQueueAll();
    ASSERT_EQ(Count(), 1);
    EXPECT_EQ(View->Items[0]->ListingID, 1);
    EXPECT_EQ(TCountedData::Alive, 1);

    // Starting from -1, the next id is 1 rather than 0: zero is passed over.
    View->CurrentListingID = -1;
    View->IncrementListingID();
    EXPECT_EQ(View->CurrentListingID, 1);
}

// Height 0 takes the default of 124, which scales to 186 at 1.5. A given height of 100 scales to
// 150. HeightOriginal holds the scaled value too.
TEST_F(ZarnelModel, ItemHeightFollowsTheScale) {
    struct Case {
        double scale;
        int height;
        int expected;
    } cases[] = {{1.0, 0, 124}, {1.5, 0, 186}, {1.5, 100, 150}};
    for (const auto& c : cases) {
        View->SetScale(c.scale);
        TZarnelItem* item = AddItem(QStringLiteral("x"), c.height);
        EXPECT_EQ(item->Height, c.expected) << c.scale << " " << c.height;
        EXPECT_EQ(item->HeightOriginal, c.expected);
    }
}

// Sizes are multiplied by the scale once. For example, 9 pt at 1.25 is 11.25 and gives 11, and 13
// px at 1.5 is 19.5 and gives 19.
TEST_F(ZarnelModel, FontsTakeTheScaleOnceWhetherInPointsOrPixels) {
    struct Case {
        double Scale;
        bool Pixels;
        int Size, Expected;
    } cases[] = {{1.0, false, 10, 10}, {1.5, false, 10, 15}, {1.25, false, 9, 11},
                 {1.0, true, 13, 13},  {1.5, true, 13, 19},  {2.0, true, 12, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Scale << (c.Pixels ? " px " : " pt ") << c.Size);
        View->SetScale(c.Scale);
        auto item = NewItem(QStringLiteral("x"));
        QFont& font = item->TextItems[0]->Font.Font;
        if (c.Pixels)
            font.setPixelSize(c.Size);
        else
            font.setPointSize(c.Size);
        View->InQueue.Add(std::move(item));
        View->ParseInQueueAll();
        const QFont& scaled = View->Items.back()->TextItems[0]->Font.Font;
        EXPECT_EQ(c.Pixels ? scaled.pixelSize() : scaled.pointSize(), c.Expected);
        // Drawn in pixels designed at 96 DPI: a point is 4/3 of a pixel.
        const QFont drawn = DesignFont(scaled);
        // A 15 pt font is drawn at 20 px, and an 11 pt font at 14.67, rounded to 15 px.
        EXPECT_EQ(drawn.pixelSize(), c.Pixels ? c.Expected : int(std::lround(c.Expected * 4.0 / 3.0)));
    }
}

// The item starts with two rows. Index 0 replaces "first". Index 5 lies past the end, so the row
// is appended and renumbered to 2. Index -1 is appended as well, at 3. Every arrival gives the row
// a layer and puts the item back to asStarting.
TEST_F(ZarnelModel, ArrivingTextReplacesByIndexOrAppends) {
    TZarnelItem* item = AddItem(QStringLiteral("first"));
    item->AddText(QStringLiteral("second"));
    struct Case {
        int index;
        int expectedIndex;
        int expectedCount;
    } cases[] = {{0, 0, 2}, {5, 2, 3}, {-1, 3, 4}};
    for (const auto& c : cases) {
        auto text = std::make_unique<TZarnelItemText>();
        text->Text = QStringLiteral("arrived %1").arg(c.index);
        text->Parent = item;
        text->ParentGUID = item->GUID;
        text->Index = c.index;
        View->InQueue.Add(std::move(text));
        View->ParseInQueue();
        ASSERT_EQ(int(item->TextItems.size()), c.expectedCount) << c.index;
        EXPECT_EQ(item->TextItems[size_t(c.expectedIndex)]->Text, QStringLiteral("arrived %1").arg(c.index));
        EXPECT_EQ(item->TextItems[size_t(c.expectedIndex)]->Index, c.expectedIndex);
        EXPECT_NE(item->TextItems[size_t(c.expectedIndex)]->Layer, nullptr);
        EXPECT_EQ(item->AnimState, asStarting);
    }
}

// None of the four rows may attach: one has a parent never shown, one has a live pointer but
// another GUID, one has a parent being deleted, and one has no parent. All their data is freed,
// and neither item gains a row.
TEST_F(ZarnelModel, SubItemsWithoutALiveParentAreFreed) {
    TZarnelItem* item = AddItem();
    TZarnelItem* dying = AddItem();
    // With animation on, the item stays in Items in the asDeleting state.
    View->Delete(dying->Index); // animated: the item is now being deleted
    ASSERT_EQ(dying->AnimState, asDeleting);

    auto queueText = [&](TZarnelItem* parent, QUuid guid) {
        auto text = std::make_unique<TZarnelItemText>();
        text->Text = QStringLiteral("late");
        text->Parent = parent;
        text->ParentGUID = guid;
        text->Data = new TCountedData;
        text->AutoFreeData = true;
        View->InQueue.Add(std::move(text));
    };
    TZarnelItem gone; // never shown by the view
    queueText(&gone, gone.GUID);
    queueText(item, QUuid::createUuid()); // same pointer, another item
    queueText(dying, dying->GUID);
    queueText(nullptr, QUuid());
    View->ParseInQueueAll();
    EXPECT_EQ(TCountedData::Alive, 0);
    EXPECT_EQ(item->TextItems.size(), 1u);
    EXPECT_EQ(dying->TextItems.size(), 1u);
}

// The cancel removes the three queued items but keeps the three rows. The rows then append to the
// item's single row in their queued order, giving four.
TEST_F(ZarnelModel, CancelArrivingItemsKeepsSubItemsInOrder) {
    TZarnelItem* item = AddItem();
    for (int i = 0; i < 3; ++i) {
        View->InQueue.Add(NewItem());
        auto text = std::make_unique<TZarnelItemText>();
        text->Text = QString::number(i);
        text->Parent = item;
        text->ParentGUID = item->GUID;
        View->InQueue.Add(std::move(text));
    }
    View->CancelArrivingItems();
    EXPECT_EQ(View->InQueue.Count(), 3);
    View->ParseInQueueAll();
    EXPECT_EQ(Count(), 1);
    ASSERT_EQ(item->TextItems.size(), 4u);
    EXPECT_EQ(item->TextItems[1]->Text, QStringLiteral("0"));
    EXPECT_EQ(item->TextItems[3]->Text, QStringLiteral("2"));
}

// A producer's rows queued while the items are taken out keep their order
// behind the rows that were there (also run under ThreadSanitizer): a row
// never overtakes an older one of its item.
TEST_F(ZarnelModel, CancelArrivingItemsKeepsTheOrderOfRowsQueuedMeanwhile) {
    // A producer thread queues 4000 rows plus an item before every 64th row, 63 items in all,
    // while this thread cancels items concurrently.
    TZarnelItem* item = AddItem();
    constexpr int Rows = 4000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < Rows; ++i) {
            auto text = std::make_unique<TZarnelItemText>();
            text->Text = QString::number(i);
            text->Parent = item;
            text->ParentGUID = item->GUID;
            View->InQueue.Add(std::move(text));
            if (i % 64 == 0) View->InQueue.Add(NewItem());
        }
        done = true;
    });
    while (!done) {
        View->CancelArrivingItems();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    producer.join();
    // One last cancel is made because items queued after the loop's final pass would otherwise
    // remain.
    View->CancelArrivingItems();
    int next = 0, items = 0, outOfOrder = 0;
    View->InQueue.ForEach([&](const TZarnelItemCustom& object) {
        const auto* text = dynamic_cast<const TZarnelItemText*>(&object);
        if (!text) {
            ++items;
            return;
        }
        // Each row's number must follow the previous row's number, so any row that overtook an
        // older one counts once.
        if (text->Text.toInt() != next) ++outOfOrder;
        next = text->Text.toInt() + 1;
    });
    EXPECT_EQ(items, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(View->InQueue.Count(), Rows);
}

// A plain SetSelected replaces the selection. The old item is reported deselected before the new
// one is reported selected.
TEST_F(ZarnelModel, SelectionFollowsTheFrameLayers) {
    QStringList events;
    View->OnItemSelect = [&](TZarnel*, TZarnelItem* item, bool selected) {
        events << QStringLiteral("%1 %2").arg(item->Index).arg(selected);
    };
    for (int i = 0; i < 4; ++i)
        AddItem();
    View->SetSelected(View->Items[1].get());
    View->SetSelected(View->Items[2].get());
    EXPECT_EQ(events, QStringList({"1 1", "1 0", "2 1"}));
    EXPECT_EQ(View->SelCount(), 1);
    EXPECT_EQ(View->Selected(), View->Items[2].get());

    // While SetNoClearSelection is 1, SetSelected adds to the selection instead of replacing it.
    // It is reset so that later calls replace again.
    View->SetNoClearSelection(1);
    View->SetSelected(View->Items[0].get());
    View->SetNoClearSelection(0);
    EXPECT_EQ(View->SelCount(), 2);
    EXPECT_EQ(View->GetFirstSelectedItem(), View->Items[0].get());
    EXPECT_EQ(View->GetLastSelectedItem(), View->Items[2].get());
    // The next and previous searches skip unselected items, so from 0 the next selected item is 2.
    EXPECT_EQ(View->GetNextSelectedItem(View->Items[0].get()), View->Items[2].get());
    EXPECT_EQ(View->GetPreviousSelectedItem(View->Items[2].get()), View->Items[0].get());

    // Deselecting any item clears Selected, even with others still selected.
    View->Items[2]->SetSelected(false);
    EXPECT_EQ(View->Selected(), nullptr);
    EXPECT_EQ(View->SelCount(), 1);
    EXPECT_EQ(View->GetNextSelectedItem(View->Items[0].get()), nullptr);

    // After SelectAll, Selected is the last item.
    View->SelectAll();
    EXPECT_EQ(View->SelCount(), 4);
    EXPECT_EQ(View->Selected(), View->Items[3].get());
    View->ClearSelection();
    EXPECT_EQ(View->SelCount(), 0);
    EXPECT_EQ(View->Selected(), nullptr);
}

// The block of items "1" and "2" moves as a whole. Down turns 01234 into 03124. Two moves up give
// 01234 and then 12034. At the top, a further move changes nothing.
TEST_F(ZarnelModel, MovingSelectedItemsMovesTheBlockOnePlace) {
    for (int i = 0; i < 5; ++i)
        AddItem(QString::number(i));
    auto order = [&] {
        QString s;
        for (const auto& item : View->Items)
            s += item->TextItems[0]->Text;
        return s;
    };
    Settle();
    View->SetNoClearSelection(1);
    View->Items[1]->SetSelected(true);
    View->Items[2]->SetSelected(true);
    View->SetNoClearSelection(0);

    View->MoveSelectedDown();
    EXPECT_EQ(order(), QStringLiteral("03124"));
    EXPECT_TRUE(View->ItemRepositionNeeded());
    // After the move a tick is due, and after it every Index matches its position again.
    Tick();
    for (int i = 0; i < Count(); ++i)
        EXPECT_EQ(View->Items[size_t(i)]->Index, i);
    View->MoveSelectedUp();
    View->MoveSelectedUp();
    EXPECT_EQ(order(), QStringLiteral("12034"));
    View->MoveSelectedUp(); // the first item is selected: nothing moves
    EXPECT_EQ(order(), QStringLiteral("12034"));
    Settle();
    for (const auto& item : View->Items)
        EXPECT_EQ(item->AnimState, asFinished);
    // The layers arrive where the new order puts them.
    EXPECT_EQ(View->Items[3]->TextItems[0]->Layer->Location().Top,
              float(View->Items[3]->TextItems[0]->GetY()));
}

// Delete(7) is out of range and does nothing. Delete(1) fires delete, free and finished in that
// order, clears Selected because the deleted item was selected, and renumbers the item after it to
// 1.
TEST_F(ZarnelModel, DeleteWithoutAnimationRemovesAtOnce) {
    View->AnimationOptions.DeleteAnimation = false;
    QStringList events;
    View->OnItemDelete = [&](TZarnel*, TZarnelItem* item) {
        events << QStringLiteral("delete %1").arg(item->Index);
    };
    View->OnItemsDeleteFinished = [&](TZarnel*) { events << QStringLiteral("finished"); };
    View->OnItemFree = [&](TZarnel*, TZarnelItem*) { events << QStringLiteral("free"); };
    for (int i = 0; i < 3; ++i)
        AddItem();
    View->SetSelected(View->Items[1].get());
    const int layersBefore = View->Display->LayerCount();

    View->Delete(7);
    View->Delete(1);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(View->Selected(), nullptr);
    EXPECT_EQ(View->Items[1]->Index, 1);
    EXPECT_EQ(events, QStringList({"delete 1", "free", "finished"}));
    EXPECT_EQ(View->Display->LayerCount(), layersBefore - 2); // its text and its frame

    // Even with an animated clear requested, DeleteAnimation being off empties the list at once.
    View->Clear(true);
    EXPECT_EQ(Count(), 0);
}

// The animated clear keeps all three items until the fade has settled, then removes them and every
// layer they had.
TEST_F(ZarnelModel, ClearWithAnimationFadesEveryItemOut) {
    for (int i = 0; i < 3; ++i)
        AddItem();
    Settle();
    View->Clear(true);
    EXPECT_EQ(Count(), 3);
    Settle();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(View->Display->LayerCount(), 0);
}

// ReDrawItem(5) is out of range and is ignored. The rebuilt layer of item 0 replaces the old one,
// so the display still holds one layer and the item starts again.
TEST_F(ZarnelModel, ReDrawItemRebuildsItsLayers) {
    TZarnelItem* item = AddItem();
    Settle();
    View->ReDrawItem(0, true);
    View->ReDrawItem(5, true);
    ASSERT_NE(item->TextItems[0]->Layer, nullptr);
    EXPECT_EQ(item->AnimState, asStarting);
    EXPECT_EQ(View->Display->LayerCount(), 1);
}
