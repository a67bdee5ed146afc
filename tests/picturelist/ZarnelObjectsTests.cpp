/*
 * Checks TZarnelItem, an entry of the zarnel view, and the sub-items it owns: texts, multi-line
 * texts, pictures and the selection frame. Items are either built alone, with no view, or attached
 * to a TFakeZarnelView through ShownItem. ShownItem sets the parent, the index and a 124-pixel
 * height. The fake view records each call an item makes as a line in Calls and counts the layers
 * on its canvas. The tests cover how sub-items are added, placed and indexed, and where their
 * layers land for each alignment and layout. They also cover how selection, deletion,
 * repositioning and clearing reach the view, and which owned data is freed.
 */
#include "FakeZarnelView.h"
#include "picturelist/ZarnelAnimations.h"
#include "picturelist/ZarnelObjects.h"

#include <gtest/gtest.h>

namespace {

// Data that counts its destruction.
class TCountedData : public TZarnelObject {
public:
    // Stores the caller's counter; the object never owns it.
    explicit TCountedData(int* freed) : FFreed(freed) {}
    // Each destruction adds one, so a test can see how often owned data was freed.
    ~TCountedData() override { ++*FFreed; }

private:
    int* FFreed;
};

// An item shown by the view at the given position in its items.
std::unique_ptr<TZarnelItem> ShownItem(TFakeZarnelView& view, int index = 0) {
    auto item = std::make_unique<TZarnelItem>();
    item->Parent = &view;
    item->Index = index;
    // Height and HeightOriginal start equal; a test may raise Height to model an expanded item.
    item->Height = 124;
    item->HeightOriginal = 124;
    return item;
}

} // namespace

TEST(ZarnelItem, ProducersBuildCompleteItems) {
    TZarnelItem item;
    // Each item gets its own non-null GUID, different even from one built right after it.
    EXPECT_FALSE(item.GUID.isNull());
    EXPECT_NE(item.GUID, TZarnelItem().GUID);
    EXPECT_EQ(item.Animation(), nullptr) << "items have no animation of their own";

    TZarnelItemText* name = item.AddText(QStringLiteral("a.jpg"));
    TZarnelItemText* size = item.AddText(QStringLiteral("12 KB"));
    TZarnelItemTextMultiLine* exif =
        item.AddTextMultiLine(QStringLiteral("Make: ACME\r\nModel: Z1\nISO: 200\r\n"));
    TZarnelItemPicture* picture = item.AddPicture(QImage(30, 20, QImage::Format_ARGB32));
    TZarnelItemPicture* icon = item.AddPicture(5);
    for (TZarnelItemData* subItem :
         std::initializer_list<TZarnelItemData*>{name, size, exif, picture, icon}) {
        EXPECT_EQ(subItem->Parent, &item);
        EXPECT_EQ(subItem->ParentGUID, item.GUID);
    }
    // Index counts within each kind of sub-item: the second text and the second picture both get
    // 1.
    EXPECT_EQ(size->Index, 1);
    EXPECT_EQ(icon->Index, 1);
    // Lines split at CRLF and at LF alike, and the final line break adds no empty line.
    EXPECT_EQ(exif->Text, (QStringList{QStringLiteral("Make: ACME"), QStringLiteral("Model: Z1"),
                                       QStringLiteral("ISO: 200")}));
    ASSERT_NE(picture->Bitmap, nullptr);
    EXPECT_EQ(picture->Bitmap->Width(), 30);
    // A picture made from an image-list index has no bitmap of its own.
    EXPECT_EQ(icon->Bitmap, nullptr);
    EXPECT_EQ(icon->ImageListIndex, 5);
    // Sub-items are stamped with a start time when added.
    EXPECT_GT(picture->AnimStart.Value, 0.0);
    // Texts slide in from the right, pictures from the left.
    EXPECT_EQ(static_cast<TZarnelItemAnimationXY*>(name->Animation())->X, 250);
    EXPECT_EQ(static_cast<TZarnelItemAnimationXY*>(picture->Animation())->X, -75);
}

TEST(ZarnelItem, QueuedSubItemsAppendOrReplaceByIndex) {
    TZarnelItem item;
    int freed = 0;
    // Three texts whose data is freed along with them.
    for (int i = 0; i < 3; ++i) {
        TZarnelItemText* text = item.AddText(QStringLiteral("row %1").arg(i));
        text->Data = new TCountedData(&freed);
        text->AutoFreeData = true;
    }
    // Place with -1 appends; an index equal to the count also appends; an index that exists
    // replaces that sub-item and frees its owned data.
    struct Case {
        int index;
        int expectedIndex;
        size_t expectedCount;
    } cases[] = {{-1, 3, 4}, {4, 4, 5}, {0, 0, 5}};
    for (const auto& c : cases) {
        auto text = std::make_unique<TZarnelItemText>();
        text->Index = c.index;
        TZarnelItemText* placed = item.Place(std::move(text));
        EXPECT_EQ(placed->Index, c.expectedIndex) << c.index;
        EXPECT_EQ(item.TextItems.size(), c.expectedCount) << c.index;
        EXPECT_EQ(item.TextItems[size_t(c.expectedIndex)].get(), placed);
    }
    EXPECT_EQ(freed, 1) << "the replaced placeholder is freed";

    // Deleting removes the sub-item, frees its data and renumbers the rest to 0..3; an index past
    // the end does nothing.
    item.DeleteTextItem(1);
    item.DeleteTextItem(17);
    ASSERT_EQ(item.TextItems.size(), 4u);
    for (size_t i = 0; i < item.TextItems.size(); ++i)
        EXPECT_EQ(item.TextItems[i]->Index, int(i));
    EXPECT_EQ(freed, 2);
    // A sub-item that knows its parent can remove itself through it.
    item.TextItems[1]->Delete(); // row 2, built by the item: it knows its parent
    EXPECT_EQ(item.TextItems.size(), 3u);
}

TEST(ZarnelItem, LayerPositionsFollowTheLayout) {
    TFakeZarnelView view;
    view.ScaleFactor = 1.5;
    auto item = ShownItem(view);
    TZarnelItemText* text = item->AddText(QStringLiteral("text"));
    view.AddLayerText(*item, *text);
    // Column 1 starts at 124 and is 400 wide; the layer is 100 wide; padding 2 scales to 3.
    struct Case {
        TZarnelTextAlign align;
        int x;
    } cases[] = {
        {taColumnLeft, 137},       {taColumnRight, 431}, {taColumnCenter, 287},      {taSpanToLeft, 431},
        {taSpanToLeftCenter, 245}, {taSpanToRight, 137}, {taSpanToRightCenter, 323},
    };
    // With the scale of 1.5 the padding of 2 becomes 3. With the item's left edge at 10, left
    // alignment gives 10 + 124 + 3 = 137. Right alignment gives 10 + 124 + 400 - 100 - 3 = 431.
    for (const auto& c : cases) {
        text->Align = c.align;
        EXPECT_EQ(text->GetX(), c.x) << c.align;
    }
    // Top is the item's 10 plus the scaled padding of 3.
    EXPECT_EQ(text->GetY(), 13);

    text->Align = taColumnLeft;
    text->Position = QPoint(5, 4);
    view.Left = 7;
    view.Top = 1;
    // Position and padding are added before scaling, and the view's Left and Top are subtracted
    // afterwards.
    EXPECT_EQ(text->GetX(), 10 + 124 + 10 - 7) << "(5 + 2) x 1.5 truncates to 10";
    EXPECT_EQ(text->GetY(), 10 + 9 - 1);
    EXPECT_EQ(item->Selection->GetX(), 10 - 7) << "the frame spans the item, not a column";
}

TEST(ZarnelItem, PicturesCentreInTheirColumnAndItem) {
    TFakeZarnelView view;
    auto item = ShownItem(view);
    item->Height = 200; // expanded; the original height stays 124
    // A 100 x 80 picture in column 0; both of its origins start at 12, the item's 10 plus the
    // padding of 2.
    TZarnelItemPicture* picture = item->AddPicture(std::make_unique<TBitmap32>(100, 80));
    view.AddLayerPicture(*item, *picture);
    // paCenter centres in 124 pixels, the column 0 width and the original height: (124 - 100) / 2
    // = 12 and (124 - 80) / 2 = 22. paCenterDynamic centres only vertically, in the current 200:
    // (200 - 80) / 2 = 60.
    struct Case {
        TZarnelPictureAlign align;
        int x, y;
    } cases[] = {
        {paCenter, 12 + 12, 12 + 22},
        {paCenterDynamic, 12, 12 + 60},
        {paCustom, 12, 12},
    };
    for (const auto& c : cases) {
        picture->Align = c.align;
        EXPECT_EQ(picture->GetX(), c.x) << c.align;
        EXPECT_EQ(picture->GetY(), c.y) << c.align;
    }
}

TEST(ZarnelItem, TilesOfTheMultiColumnLayout) {
    TFakeZarnelView view;
    view.MultiColumnMode = true;
    view.ItemsPerRow = 3;
    view.ItemWidth = 200;
    // Index 4 with three per row lands in row 1, column 1 (4 mod 3): x is one item width of 200
    // plus 10 and 8, and y is 10 plus one row of 100.
    auto item = ShownItem(view, 4);
    EXPECT_EQ(item->GetMultiColumnIndex(), 1);
    EXPECT_EQ(item->GetX(), 200 + 10 + 8);
    EXPECT_EQ(item->GetY(), 10 + 100);
    TZarnelItemText* text = item->AddText(QStringLiteral("t"));
    EXPECT_EQ(text->GetX(), 200 + 10 + 124 + 2 + 8);
}

TEST(ZarnelItem, SelectionChangesFireOnce) {
    TFakeZarnelView view;
    auto item = ShownItem(view, 2);
    // Selecting tells the view once, records the item as its selected item and raises
    // NoClearWhileBuildingFrame, not NoClear.
    item->SetSelected(true);
    EXPECT_TRUE(item->Selected());
    EXPECT_EQ(view.SelectedItem, item.get());
    EXPECT_EQ(view.NoClearWhileBuildingFrame, 1);
    EXPECT_EQ(view.NoClear, 0);
    // Repeating a state changes nothing, so only two select calls appear, each with the item index
    // and the new state.
    item->SetSelected(true);
    item->SetSelected(false);
    item->SetSelected(false);
    EXPECT_FALSE(item->Selected());
    EXPECT_EQ(view.SelectedItem, nullptr);
    EXPECT_EQ(view.Calls, (QStringList{QStringLiteral("select 2 1"), QStringLiteral("select 2 0")}));
    EXPECT_EQ(view.Canvas.LayerCount(), 0);
}

TEST(ZarnelItem, DestructionTellsTheViewAndFreesWhatItOwns) {
    TFakeZarnelView view;
    int freed = 0;
    {
        auto shown = ShownItem(view, 3);
        TZarnelItemText* text = shown->AddText(QStringLiteral("t"));
        view.AddLayerText(*shown, *text);
        TZarnelItemTextMultiLine* lines = shown->AddTextMultiLine(QStringLiteral("a\nb"));
        view.AddLayerTextMultiLine(*shown, *lines);
        shown->SetSelected(true);
        shown->HotTrackLayer = view.NewLayer(4, 4);
        shown->Data = new TCountedData(&freed);
        shown->AutoFreeData = true;
        // Five layers: the text, the multi-line text and its arrow, the hot-track layer, and one
        // that comes with the selection.
        EXPECT_EQ(view.Canvas.LayerCount(), 5);
    }
    // Destroying the attached item removes all its layers, frees its auto-freed data and tells the
    // view once, as free with its index.
    EXPECT_EQ(view.Canvas.LayerCount(), 0);
    EXPECT_EQ(freed, 1);

    TCountedData kept(&freed);
    {
        TZarnelItem queued; // never attached: nobody to tell
        // Without AutoFreeData the item leaves the data alone.
        queued.Data = &kept;
    }
    EXPECT_EQ(freed, 1) << "data without AutoFreeData stays the owner's";
    EXPECT_EQ(view.Calls.filter(QStringLiteral("free")), QStringList{QStringLiteral("free 3")});
}

TEST(ZarnelItem, ClearingGraphicsKeepsTheSubItems) {
    TFakeZarnelView view;
    auto item = ShownItem(view);
    item->AddText(QStringLiteral("a"));
    item->AddTextMultiLine(QStringLiteral("b\nc"));
    item->AddPicture(std::make_unique<TBitmap32>(8, 8));
    // Update builds each sub-item's layer.
    for (auto& t : item->TextItems)
        t->Update(false);
    for (auto& t : item->TextMultiLineItems)
        t->Update(false);
    for (auto& p : item->PictureItems)
        p->Update(false);
    EXPECT_EQ(view.Canvas.LayerCount(), 4) << "text, lines with arrow, picture";
    // ClearGraphics drops every layer, the multi-line arrow included, but keeps the sub-items;
    // Clear then removes the sub-items too.
    item->ClearGraphics();
    EXPECT_EQ(view.Canvas.LayerCount(), 0);
    EXPECT_EQ(item->TextItems.size() + item->TextMultiLineItems.size() + item->PictureItems.size(), 3u);
    EXPECT_EQ(item->TextMultiLineItems[0]->ShowHideLayer, nullptr);
    item->Clear();
    EXPECT_TRUE(item->TextItems.empty() && item->TextMultiLineItems.empty() && item->PictureItems.empty());
}

TEST(ZarnelItem, UpdateRebuildsTheLayerAndKeepsItsVisibility) {
    TFakeZarnelView view;
    auto item = ShownItem(view);
    TZarnelItemText* inColumn = item->AddText(QStringLiteral("in column"));
    TZarnelItemText* spanning = item->AddText(QStringLiteral("spanning"));
    spanning->ColumnIndex = 0;
    spanning->Align = taSpanToRight;
    TZarnelItemText* elsewhere = item->AddText(QStringLiteral("elsewhere"));
    elsewhere->ColumnIndex = 0;
    TZarnelItemPicture* picture = item->AddPicture(std::make_unique<TBitmap32>(8, 8));
    picture->ColumnIndex = 1;

    // Update(true) rebuilds the layer but keeps it hidden, and sends both the sub-item and the
    // item back to asStarting.
    inColumn->Update(false);
    inColumn->Layer->SetVisible(false);
    item->AnimState = asFinished;
    inColumn->AnimState = asFinished;
    inColumn->Update(true);
    ASSERT_NE(inColumn->Layer, nullptr);
    EXPECT_FALSE(inColumn->Layer->Visible());
    EXPECT_EQ(inColumn->AnimState, asStarting);
    EXPECT_EQ(item->AnimState, asStarting);

    view.Calls.clear();
    // Updating column 1 rebuilds what lies in it and the column-0 text that spans right into it,
    // texts before the picture. The plain column-0 text is left alone.
    item->UpdateItemsColumn(1, true);
    EXPECT_EQ(view.Calls,
              (QStringList{QStringLiteral("layer text in column"), QStringLiteral("layer text spanning"),
                           QStringLiteral("layer picture")}));
    EXPECT_EQ(view.Canvas.LayerCount(), 3) << "rebuilt layers replace the old ones";
}

TEST(ZarnelItem, DeleteAnimationStartsOnce) {
    TFakeZarnelView view;
    view.DeleteKind = aZoom;
    view.DeleteDuration = 650;
    auto item = ShownItem(view);
    item->AddText(QStringLiteral("a"));
    item->AddPicture(1);
    // Every sub-item takes the view's delete kind and duration and the item's start time.
    item->SetupDeleteAnimation();
    EXPECT_EQ(item->AnimState, asDeleting);
    for (TZarnelItemData* subItem : {static_cast<TZarnelItemData*>(item->TextItems[0].get()),
                                     static_cast<TZarnelItemData*>(item->PictureItems[0].get())}) {
        EXPECT_EQ(subItem->AnimState, asDeleting);
        EXPECT_EQ(AnimationKind(subItem->Animation()), aZoom);
        EXPECT_EQ(subItem->Animation()->Duration, 650);
        EXPECT_EQ(subItem->AnimStart, item->AnimStart);
    }
    // A sub-item that is already deleting keeps its own start when the setup runs again.
    const TDateTime started(12.5);
    item->TextItems[0]->AnimStart = started;
    item->SetupDeleteAnimation();
    EXPECT_EQ(item->TextItems[0]->AnimStart, started) << "restarted";
}

TEST(ZarnelItem, StoredPositionsStartTheReposition) {
    TFakeZarnelView view;
    view.DeleteDuration = 900;
    auto item = ShownItem(view, 1);
    TZarnelItemText* text = item->AddText(QStringLiteral("a"));
    // Storing records each sub-item's current place: 10 + 124 + 2 across and 10 + 100 + 2 down for
    // index 1. It also marks the sub-items and the frame for the glide, using the view's delete
    // duration.
    item->StoreCurrentPositionOfItems(true);
    EXPECT_EQ(text->DeleteAnimationData.StartXPos, 10 + 124 + 2);
    EXPECT_EQ(text->DeleteAnimationData.StartYPos, 10 + 100 + 2);
    EXPECT_EQ(text->AnimState, asReposition);
    EXPECT_EQ(item->Selection->AnimState, asReposition);
    EXPECT_EQ(text->Animation()->Duration, 900);

    // Resetting ends every animation and clears its start; SetRePosition then marks the item and
    // its sub-items again.
    item->ReSetAnimationState();
    EXPECT_EQ(text->AnimState, asFinished);
    EXPECT_EQ(text->AnimStart.Value, 0.0);
    item->SetRePosition();
    EXPECT_EQ(item->AnimState, asReposition);
    EXPECT_EQ(text->AnimState, asReposition);
}

TEST(ZarnelItem, ViewOperationsGoThroughTheView) {
    TFakeZarnelView view;
    auto item = ShownItem(view, 6);
    // Each operation is passed to the view with the item's index, in call order.
    item->Delete();
    item->MakeVisible();
    item->ReDraw(true);
    EXPECT_EQ(view.Calls, (QStringList{QStringLiteral("delete 6"), QStringLiteral("make visible 6"),
                                       QStringLiteral("redraw 6 1")}));
    TZarnelItem queued;
    queued.Delete(); // no view yet: nothing to ask
    // Selecting an item with no view does not take.
    queued.SetSelected(true);
    EXPECT_FALSE(queued.Selected());
}
