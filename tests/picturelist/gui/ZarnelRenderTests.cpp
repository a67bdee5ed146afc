// The item layers: texts with the luminance mask, word wrap, multi-line
// texts with their arrows, pictures, frames and the drag image.

#include "ZarnelFixture.h"
#include "picturelist/ZarnelRender.h"

namespace {

// Alpha of the layer bitmap's pixels: the largest and whether any is clear.
struct TAlphaRange {
    // Largest alpha seen. It starts at 0, so a bitmap with no pixels reports 0.
    uint32_t Max = 0;
    // Becomes true once any pixel has alpha 0. It stays false for a bitmap with no pixels.
    bool AnyClear = false;
};

// Visits every pixel row by row, so the cost grows with width times height.
TAlphaRange AlphaRange(const TBitmap32& bitmap) {
    TAlphaRange range;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const uint32_t a = AlphaComponent(bitmap.Pixel(x, y));
            range.Max = std::max(range.Max, a);
            // Once a clear pixel is found, the short-circuit keeps the flag set for the rest of
            // the scan.
            range.AnyClear = range.AnyClear || a == 0;
        }
    return range;
}

} // namespace

// Each wrapped line keeps its break character at its end. A word longer than the column stays
// whole: "unbreakable " is 12 characters against 4 columns. A CR LF pair splits lines and is
// dropped. An empty text gives one empty line, not none.
TEST(ZarnelWrapText, BreaksAfterSpacesHyphensAndTabs) {
    struct Case {
        const char* text;
        int columns;
        QStringList lines;
    } cases[] = {
        {"one two three", 8, {"one two ", "three"}}, {"well-known fact", 6, {"well-", "known ", "fact"}},
        {"a\tb c", 2, {"a\t", "b ", "c"}},           {"unbreakable word", 4, {"unbreakable ", "word"}},
        {"short\r\nlines", 20, {"short", "lines"}},  {"", 5, {""}},
    };
    // Streaming the case's text names the failing case in the report.
    for (const auto& c : cases)
        EXPECT_EQ(WrapTextLines(QString::fromLatin1(c.text), c.columns), c.lines) << c.text;
}

using ZarnelRender = ZarnelFixture;

TEST_F(ZarnelRender, TextIsDrawnOnATransparentLayerAndCutToItsColumn) {
    auto item = NewItem(QString());
    TZarnelItemText* text = item->AddText(QStringLiteral("A & B"));
    // Opaque red. Its colour bits 0xFF0000 are what the most solid pixels are compared against
    // below.
    text->Font.Color = 0xFFFF0000;
    // 300 characters are far wider than any column, so this layer must be cut to the column.
    TZarnelItemText* longText = item->AddText(QString(300, QLatin1Char('W')));
    TZarnelItemText* empty = item->AddText(QString());
    View->InQueue.Add(std::move(item));
    // After parsing, the item is in Items and each non-empty text has a layer.
    View->ParseInQueue();

    ASSERT_NE(text->Layer, nullptr);
    const TBitmap32& bitmap = text->Layer->Bitmap();
    const TAlphaRange range = AlphaRange(bitmap);
    // Pixels between the glyphs stay clear, so the layer blends over whatever lies behind it.
    EXPECT_TRUE(range.AnyClear);
    EXPECT_GT(range.Max, 200u);
    EXPECT_EQ(bitmap.DrawMode(), dmBlend);
    EXPECT_EQ(bitmap.ResamplerClassName(), QStringLiteral("TKernelResampler"));
    // Where the text is solid it has the font's colour.
    bool solidRed = false;
    // Only pixels at the highest alpha are looked at. Anti-aliased edges mix in less colour and
    // could fail the colour check.
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (AlphaComponent(bitmap.Pixel(x, y)) == range.Max)
                solidRed = solidRed || (bitmap.Pixel(x, y) & 0xFFFFFF) == 0xFF0000;
    EXPECT_TRUE(solidRed);

    ASSERT_NE(longText->Layer, nullptr);
    // The bound is the column minus the padding on both sides, plus one pixel of slack. With
    // column width 200 and PaddingX 4, the layer is at most 193 wide.
    EXPECT_LE(longText->Layer->Bitmap().Width(), View->GetColumnWidth(1) - 2 * longText->PaddingX + 1);

    // An empty text has no layer and does not hold its item up.
    EXPECT_EQ(empty->Layer, nullptr);
    // An empty text finishes at once instead of waiting for a layer that never comes.
    EXPECT_EQ(empty->AnimState, asFinished);
    // Once the other texts settle, nothing is left to hold the item in an animating state.
    Settle();
    EXPECT_EQ(View->Items[0]->AnimState, asFinished);
}

TEST_F(ZarnelRender, WordWrapShowsAtMostMaxLinesAndFitsTheItem) {
    auto item = NewItem(QString());
    QString words;
    // Sixty words of six or seven characters each run to over 400 characters, far more than three
    // lines hold.
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    TZarnelItemText* text = item->AddText(words);
    text->WordWrap = true;
    text->MaxLines = 3;
    text->AdjustItemHeightToFit = true;
    TZarnelItemText* shortText = item->AddText(QStringLiteral("fits on one line"));
    shortText->WordWrap = true;
    View->InQueue.Add(std::move(item));
    View->ParseInQueue();

    TBitmap32 probe;
    probe.SetFont(text->Font.Font);
    // h is one line's height in the text's own font. Each wrapped line takes h + 1 pixels.
    const int h = probe.TextExtent(ZarnelSampleText()).height();
    ASSERT_NE(text->Layer, nullptr);
    // MaxLines cuts the text to three lines: with h = 15, the layer is 3 × 16 = 48 high.
    EXPECT_EQ(text->Layer->Bitmap().Height(), 3 * (h + 1));
    // With AdjustItemHeightToFit, the item grows to the text's height plus 8. For h = 15 that is
    // 56.
    EXPECT_EQ(View->Items[0]->Height, 3 * (h + 1) + 8);
    ASSERT_NE(shortText->Layer, nullptr);
    EXPECT_EQ(shortText->Layer->Bitmap().Height(), h + 1); // not broken although it fits
}

TEST_F(ZarnelRender, MultiLineTextKeepsTheRowsThatFitAndExpands) {
    // The up arrow is made 10 wide so its width tells it apart from the down arrow, which is 8
    // wide.
    View->IconArrowUp.SetSize(10, 6);
    auto item = NewItem(QString());
    QStringList rows;
    for (int i = 0; i < 20; ++i)
        rows << QStringLiteral("row %1").arg(i);
    // Twenty rows separated by newlines. Rows are 18 pixels high, judging by the expanded height
    // checked below.
    TZarnelItemTextMultiLine* lines = item->AddTextMultiLine(rows.join(QLatin1Char('\n')));
    View->InQueue.Add(std::move(item));
    View->ParseInQueue();
    TZarnelItem* shown = View->Items[0].get();
    Settle();

    ASSERT_NE(lines->Layer, nullptr);
    // Collapsed, the layer shows fewer than 8 rows of 18 pixels, so under 144 pixels.
    EXPECT_LT(lines->Layer->Bitmap().Height(), 18 * 8);
    ASSERT_NE(lines->ShowHideLayer, nullptr);
    EXPECT_EQ(lines->ShowHideLayer->Bitmap().Width(), 8); // the down arrow
    EXPECT_EQ(lines->VisibleMode, vmFit);
    EXPECT_TRUE(lines->ShowHideLayer->Visible());
    // The count covers all rows of the text, not just those shown.
    EXPECT_EQ(lines->ActualLineCount, 20);

    // The target height is the text's top plus all 20 rows (360 pixels), 6 pixels of spacing and
    // the arrow's height.
    View->ExpandMultiLineText(*lines);
    const int expanded = shown->HeightExpanded;
    EXPECT_EQ(expanded, lines->Position.y() + 18 * 20 + 6 + View->IconArrowDown.Height());
    // 200 ms in, the height lies between its old and new values. By 450 ms it has reached the
    // target.
    Advance(200);
    EXPECT_GT(shown->Height, shown->HeightOriginal);
    EXPECT_LT(shown->Height, expanded);
    EXPECT_EQ(shown->AnimState, asExpanding);
    Advance(250);
    EXPECT_EQ(shown->Height, expanded);
    EXPECT_EQ(shown->AnimState, asFinished);
    // The arrow swaps to the up arrow only on the tick after the expansion finishes.
    Tick();
    ASSERT_NE(lines->ShowHideLayer, nullptr);
    EXPECT_EQ(lines->ShowHideLayer->Bitmap().Width(), 10); // the up arrow
    EXPECT_EQ(lines->VisibleMode, vmFull);
    // Expanded, the layer is at least 19 full rows: 342 pixels.
    EXPECT_GE(lines->Layer->Bitmap().Height(), int(18.0 * 19));

    View->CollapseMultiLineText(*lines);
    Settle();
    EXPECT_EQ(shown->Height, shown->HeightOriginal);
    EXPECT_EQ(lines->ShowHideLayer->Bitmap().Width(), 8);
    EXPECT_EQ(View->Display->LayerCount(), 2); // rebuilt, never piled up
}

TEST_F(ZarnelRender, PictureLayerCopiesItsBitmapOrImageListEntry) {
    auto listed = std::make_unique<TBitmap32>(30, 20);
    View->ImageList.push_back(std::move(listed));
    auto item = NewItem(QString());
    auto own = std::make_unique<TBitmap32>(40, 10);
    own->Clear(0xFF00FF00);
    TZarnelItemPicture* picture = item->AddPicture(std::move(own));
    // Index 0 is the entry pushed into ImageList above. Index 5 lies past the list's end.
    TZarnelItemPicture* fromList = item->AddPicture(0);
    TZarnelItemPicture* missing = item->AddPicture(5);
    int drawn = 0;
    View->OnLayerPictureDraw = [&](TZarnel*, TZarnelItem*, TZarnelItemPicture*, TBitmap32*) { ++drawn; };
    View->InQueue.Add(std::move(item));
    View->ParseInQueue();

    // The draw callback runs for all three pictures, including the one whose index has no entry.
    EXPECT_EQ(drawn, 3);
    ASSERT_NE(picture->Layer, nullptr);
    EXPECT_EQ(picture->Layer->Bitmap().Width(), 40);
    EXPECT_EQ(picture->Layer->Bitmap().Pixel(5, 5), 0xFF00FF00u);
    // The layer holds its own bitmap, distinct from the sub-item's.
    EXPECT_NE(&picture->Layer->Bitmap(), picture->Bitmap.get());
    EXPECT_EQ(fromList->Layer->Bitmap().Width(), 30);
    // An index past the list's end still gets a layer, but an empty one.
    EXPECT_TRUE(missing->Layer->Bitmap().Empty());
}

TEST_F(ZarnelRender, PictureIsHeldOnceUnlessItsLayerIsDrawnOn) {
    // One pass shows the picture unchanged; the other has the callback paint pixel (0,0) red.
    for (const bool drawnOn : {false, true}) {
        SCOPED_TRACE(drawnOn ? "drawn on" : "shown as it is");
        // Clear(false) empties the list so that each pass starts with a fresh item.
        View->Clear(false);
        View->OnLayerPictureDraw = nullptr;
        if (drawnOn)
            View->OnLayerPictureDraw = [](TZarnel*, TZarnelItem*, TZarnelItemPicture*, TBitmap32* bitmap) {
                bitmap->SetPixel(0, 0, 0xFFFF0000);
            };
        auto item = NewItem(QString());
        auto own = std::make_unique<TBitmap32>(40, 10);
        own->Clear(0xFF00FF00);
        TZarnelItemPicture* picture = item->AddPicture(std::move(own));
        View->InQueue.Add(std::move(item));
        View->ParseInQueue();
        ASSERT_NE(picture->Layer, nullptr);

        auto check = [&] {
            const TBitmap32& shown = picture->Layer->Bitmap();
            ASSERT_EQ(shown.Width(), 40);
            EXPECT_EQ(shown.Pixel(5, 5), 0xFF00FF00u);
            EXPECT_EQ(shown.Pixel(0, 0), drawnOn ? 0xFFFF0000u : 0xFF00FF00u);
            // One set of pixels, or the picture kept apart from what is drawn on its layer.
            EXPECT_EQ(picture->Picture()->Bits() == shown.Bits(), !drawnOn);
            // Shown as is, the picture's pixels go to the layer and Bitmap is left empty. Drawn
            // on, Bitmap keeps the unpainted green original.
            EXPECT_EQ(picture->Bitmap->Empty(), !drawnOn);
            if (drawnOn) {
                EXPECT_EQ(picture->Bitmap->Pixel(0, 0), 0xFF00FF00u);
            }
        };
        check();
        View->ReDrawItem(0, false); // the layer goes and comes back
        check();
        // Redrawn with the other flag, the same sharing rule must still hold.
        View->ReDrawItem(0, true);
        check();

        // A new picture in the sub-item's place is shown, never the old pixels.
        auto other = std::make_unique<TBitmap32>(16, 16);
        other->Clear(0xFF0000FF);
        // Replacing Bitmap and calling Update must show the new 16-pixel picture, not the old
        // pixels kept by the layer.
        picture->Bitmap = std::move(other);
        picture->Update(false);
        EXPECT_EQ(picture->Layer->Bitmap().Width(), 16);
        EXPECT_EQ(picture->Layer->Bitmap().Pixel(5, 5), 0xFF0000FFu);
        EXPECT_EQ(picture->Picture()->Width(), 16);
    }
}

// The icon of a file type is held once by all of its items; a layer holds
// a copy of it only while its item is near the display, or while something
// is drawn on that layer.
TEST_F(ZarnelRender, SharedPicturesAreCopiedOnlyIntoLayersNearTheDisplay) {
    // Without animation, MakeVisible jumps at once, so the checks right after it see the final
    // layers.
    View->RollView.Animate = false;
    auto icon = std::make_shared<TBitmap32>(24, 16);
    icon->Clear(0xFF00FF00);
    icon->SetDrawMode(dmBlend);
    // This second handle plus the 200 items' handles make the 202 counted below.
    const std::shared_ptr<const TBitmap32> shared = icon;
    for (int i = 0; i < 200; ++i) {
        auto item = NewItem(QString::number(i), 40);
        item->AddPicture(shared)->Align = paCustom;
        View->InQueue.Add(std::move(item));
    }
    // All 200 items are taken from the queue at once, not in slices.
    View->ParseInQueueAll();
    Settle();
    auto picture = [&](int index) { return View->Items[size_t(index)]->PictureItems.front().get(); };
    auto copied = [&](int index) {
        // A copy must have its own pixels: its bits differ from the shared icon's.
        const TBitmapLayer* layer = picture(index)->Layer;
        return layer && layer->Visible() && layer->Bitmap().Width() == 24 &&
               layer->Bitmap().Pixel(3, 3) == 0xFF00FF00u && layer->Bitmap().Bits() != shared->Bits();
    };
    auto empty = [&](int index) {
        const TBitmapLayer* layer = picture(index)->Layer;
        return layer && !layer->Visible() && layer->Bitmap().Empty();
    };
    EXPECT_EQ(shared.use_count(), 202); // the list's items, the test's two handles
    // Far from the display, the sub-item still refers to the shared icon itself.
    EXPECT_EQ(picture(150)->Picture(), shared.get());
    EXPECT_TRUE(copied(0));
    EXPECT_TRUE(empty(150));

    // Scrolling to the end gives item 199 a copy and takes item 0's pixels back.
    View->MakeVisible(199);
    EXPECT_TRUE(copied(199));
    EXPECT_TRUE(empty(0));
    // An item far from the display is drawn whole all the same (a drag picture).
    TBitmap32 drawn;
    // DrawItem draws item 0 whole even though its layer is empty.
    View->DrawItem(0, drawn);
    EXPECT_EQ(drawn.Pixel(3, 3), 0xFF00FF00u);

    // A layer that is drawn on keeps its own copy wherever its item is.
    View->OnLayerPictureDraw = [](TZarnel*, TZarnelItem*, TZarnelItemPicture*, TBitmap32* bitmap) {
        bitmap->SetPixel(0, 0, 0xFFFF0000);
    };
    // Update makes the new callback run on item 0's layer before it scrolls away.
    picture(0)->Update(false);
    View->MakeVisible(0);
    View->MakeVisible(199);
    ASSERT_EQ(picture(0)->Layer->Bitmap().Width(), 24);
    EXPECT_EQ(picture(0)->Layer->Bitmap().Pixel(0, 0), 0xFFFF0000u);
    // Painting the layer must not reach the shared icon.
    EXPECT_EQ(shared->Pixel(0, 0), 0xFF00FF00u);

    View->Clear(false);
    // Clearing releases the 200 items' handles: 202 − 200 = 2.
    EXPECT_EQ(shared.use_count(), 2);
}

TEST_F(ZarnelRender, SelectionFrameLiesBehindTheItem) {
    TZarnelItem* item = AddItem();
    Settle();
    item->SetSelected(true);
    TBitmapLayer* frame = item->Selection->Layer;
    ASSERT_NE(frame, nullptr);
    const TBitmap32& bitmap = frame->Bitmap();
    EXPECT_EQ(bitmap.Width(), View->GetItemWidth());
    EXPECT_EQ(bitmap.Height(), item->Height);
    // The corner pixel is left transparent. Five pixels along the top edge carries FrameColor, and
    // one pixel in carries TopColor.
    EXPECT_EQ(bitmap.Pixel(0, 0), 0u);
    EXPECT_EQ(bitmap.Pixel(5, 0), View->ItemSelectionOptions.FrameColor);
    EXPECT_EQ(bitmap.Pixel(1, 1), View->ItemSelectionOptions.TopColor);
    EXPECT_EQ(bitmap.MasterAlpha(), 192u);
    // Index 0 is the bottom of the layer stack, so the frame lies behind the item's texts.
    EXPECT_EQ(frame->Index(), 0);
    EXPECT_EQ(frame->Location().Left, float(item->GetX()));
    EXPECT_EQ(frame->Location().Top, float(item->GetY()));
}

// Selecting every item of a long list draws the frames near the display
// only; the others are drawn when their items come near.
TEST_F(ZarnelRender, SelectionFramesFarFromTheDisplayAreDrawnWhenTheyComeNear) {
    View->RollView.Animate = false;
    for (int i = 0; i < 200; ++i) // rows 48 pixels apart on a 600 pixel display
        AddItem(QString::number(i), 40);
    Settle();
    View->SelectAll();
    EXPECT_EQ(View->SelCount(), 200);
    // Drawn means visible, sized to the item, at the item's top and below its first text's layer.
    auto drawn = [&](int index) {
        const TZarnelItem& item = *View->Items[size_t(index)];
        const TBitmapLayer* frame = item.Selection->Layer;
        return frame && frame->Visible() && frame->Bitmap().Width() == View->GetItemWidth() &&
               frame->Bitmap().Height() == item.Height && frame->Location().Top == float(item.GetY()) &&
               frame->Index() < item.TextItems[0]->Layer->Index();
    };
    auto pending = [&](int index) {
        const TBitmapLayer* frame = View->Items[size_t(index)]->Selection->Layer;
        return frame && !frame->Visible() && frame->Bitmap().Empty();
    };
    // Rows 0 and 11 start at 0 and 528, both inside the 600-pixel display.
    EXPECT_TRUE(drawn(0));
    EXPECT_TRUE(drawn(11));
    // Row 100 starts at 4800, far below the display, so its frame waits with no pixels.
    EXPECT_TRUE(pending(100));
    EXPECT_TRUE(pending(199));

    View->MakeVisible(199);
    EXPECT_TRUE(drawn(199));
    // Row 190 is 9 rows (432 pixels) above row 199, so both are on the display.
    EXPECT_TRUE(drawn(190));
    EXPECT_TRUE(pending(0)); // its pixels given back
    EXPECT_EQ(View->SelCount(), 200);

    View->ClearSelection();
    EXPECT_EQ(View->SelCount(), 0);
    View->MakeVisible(0);
    // With nothing selected, an item coming near gets no frame layer at all.
    EXPECT_EQ(View->Items[0]->Selection->Layer, nullptr);

    // All of them deleted with the fade: only those near the display fade,
    // and nothing far from it is drawn for the fade.
    View->SelectAll();
    // Items near the display fade (asDeleting). Far ones are marked asDeleted and get no frame
    // pixels.
    View->DeleteSelected();
    ASSERT_EQ(View->Items.size(), 200u);
    const TBitmapLayer* farFrame = View->Items[100]->Selection->Layer;
    EXPECT_TRUE(!farFrame || farFrame->Bitmap().Empty());
    EXPECT_EQ(View->Items[100]->AnimState, asDeleted);
    EXPECT_EQ(View->Items[0]->AnimState, asDeleting);
    // 50 ms later, the far items are gone and fewer than 50 remain fading.
    Advance(50);
    ASSERT_FALSE(View->Items.empty());
    EXPECT_LT(View->Items.size(), 50u);
    EXPECT_EQ(View->Items[0]->AnimState, asDeleting);
    Settle();
    EXPECT_TRUE(View->Items.empty());
}

TEST_F(ZarnelRender, DrawItemPaintsTheItemsLayers) {
    TZarnelItem* item = AddItem(QStringLiteral("drag me"));
    Settle();
    TBitmap32 image;
    View->DrawItem(0, image);
    // Index 3 does not exist, so the image keeps item 0's drawing.
    View->DrawItem(3, image); // ignored
    EXPECT_EQ(image.Width(), View->GetItemWidth());
    EXPECT_EQ(image.Height(), item->Height);
    // Some pixel is opaque, so the item's layers were painted into the image.
    EXPECT_GT(AlphaRange(image).Max, 0u);
}
