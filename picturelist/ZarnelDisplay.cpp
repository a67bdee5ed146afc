// The list view's frame loop: one frame per UpdateDisplay, the per-item
// steps through the animation states, expansion and collapse of multi-line
// texts, deferred deletion, the layout of rows and columns, the scroll bars
// and the smooth scrolling of the roll view.
//
// Positions are computed from the model on every frame; only the heights
// above the items are taken once per frame, so scrolling, reordering and
// resizing need no bookkeeping.

#include "picturelist/Zarnel.h"

#include "picturelist/ZarnelAnimations.h"
#include "picturelist/ZarnelHelper.h"
#include "platform/LayerCanvas.h"
#include "platform/MathUtils.h"

#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace {

// Pixels a shown bar takes from the display; fit returns it as the bar's room.
constexpr int ScrollBarSize = 17;
constexpr int ScrollSmallChange = 122;

// Quadratic ease-out of elapsed milliseconds over a duration.
double EaseOut(int elapsed, int duration) {
    // A zero or negative duration is complete at once. Example: 50 of 100 ms gives b = 0.5 and 1 -
    // 0.25 = 0.75.
    if (duration <= 0) return 1;
    const double b = std::min(1.0, double(elapsed) / duration);
    return 1 - (1 - b) * (1 - b);
}

bool Done(const TZarnelItemData& subItem) {
    return subItem.AnimState == asFinished;
}

bool DoneOrDeleted(const TZarnelItemData& subItem) {
    return subItem.AnimState == asFinished || subItem.AnimState == asDeleted;
}

// The lists hold pointers, so each element is dereferenced before the predicate sees it.
template <class TList, class TPred> bool AllOf(const TList& list, TPred pred) {
    return std::all_of(list.begin(), list.end(), [&](const auto& subItem) { return pred(*subItem); });
}

// Only texts, multi-line texts and pictures are checked, not the item's own state or its
// selection.
template <class TPred> bool AllSubItems(const TZarnelItem& item, TPred pred) {
    return AllOf(item.TextItems, pred) && AllOf(item.TextMultiLineItems, pred) &&
           AllOf(item.PictureItems, pred);
}

// The item and its texts, multi-line texts and pictures in one state.
void SetStateOfPieces(TZarnelItem& item, TZarnelAnimState state) {
    for (auto& text : item.TextItems)
        text->AnimState = state;
    for (auto& text : item.TextMultiLineItems)
        text->AnimState = state;
    for (auto& picture : item.PictureItems)
        picture->AnimState = state;
    item.AnimState = state;
}

} // namespace

// ---------------------------------------------------------------- roll view

void TZarnelRollView::RollViewTo(int position) {
    // The roll starts at the bar's current value; the target is clamped to the scroll range.
    // Example: max 1000 and page 300 clamp 900 to 700.
    RollFrom = Parent->VerticalPosition();
    RollTo = std::clamp(position, 0, std::max(0, Parent->VerticalScrollMax() - Parent->VerticalPageSize()));
    AnimStartTime = Parent->CurrentTime();
    AnimState = asStarting;
}

void TZarnelRollView::Update() {
    if (AnimState == asFinished) return;
    const double e = EaseOut(ElapsedMilliseconds(Parent->CurrentTime(), AnimStartTime), AnimationDuration);
    if (e < 1) {
        // While this flag is set, UpdateScrollBars does not copy the bar's value into
        // FTopPosition.
        Parent->FNoVerticalScrollBarChange = true;
        Parent->SetVerticalPosition(Trunc(RollFrom - (RollFrom - RollTo) * e));
        Parent->FNoVerticalScrollBarChange = false;
        AnimState = asActive;
    } else {
        // The last step lands exactly on RollTo with the flag clear.
        AnimState = asFinished;
        Parent->SetVerticalPosition(RollTo);
    }
}

// ---------------------------------------------------------------- the frame

void TZarnel::UpdateDisplay(bool force) {
    // Returns at once while FInUpdate is set.
    if (FInUpdate) return;
    // The roll is stepped first so that this frame places items at the new offset.
    RollView.Update();

    if (ColumnHeader.Visible()) {
        Display->BeginUpdate();
        // Headers and margins are drawn only while they have no layer yet.
        for (TZarnelColumn* margin : {FColumnLeftMargin.get(), FColumnRightMargin.get()})
            if (!margin->Layer) DrawColumnHeader(margin);
        for (auto& column : Columns)
            if (!column->Layer) DrawColumnHeader(column.get());
        ColumnHeadersBringToFront();
        PositionColumnHeader(FColumnLeftMargin.get());
        PositionColumnHeader(FColumnRightMargin.get());
        // The hot column header is left where it is.
        for (auto& column : Columns)
            if (column.get() != FHotColumnHeader) PositionColumnHeader(column.get());
        Display->Changed();
        Display->EndUpdate();
    }
    if (BorderFadeOptions.Bottom && !FBorderFadeBottom) DrawBorderFade();

    // A pending redraw or removal makes this a forced frame, in which every item is stepped.
    if (FReDrawNeeded) {
        FReDrawNeeded = false;
        force = true;
    }
    // Deleted items are removed before any placing, then OnItemsDeleteFinished is called.
    if (FItemRepositionNeeded) {
        RemoveHotTrack();
        DeleteInvalidItems();
        FItemRepositionNeeded = false;
        if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
        force = true;
    }
    // An unforced frame with every item at rest does nothing more; otherwise it becomes forced, so
    // items at rest are placed again too.
    if (!force) {
        const bool idle = std::all_of(Items.begin(), Items.end(),
                                      [](const auto& item) { return item->AnimState == asFinished; });
        if (idle) return;
        force = true;
    }

    Display->BeginUpdate();
    // Items are stepped from the last to the first, and a height that changes
    // on the way only moves items after it, which have been placed already:
    // the heights taken before the loop place every item as a fresh sum would.
    // A frame within a pass that holds them takes them afresh and lets them
    // go: the pass sums again what the frame may have moved.
    TakeHeightsAbove();
    FFrameTime = CurrentTime();
    FFrameTimeTaken = true;
    // Its destructor lets the held heights and the frame time go on every exit from the function.
    struct TFrameEnd {
        TZarnel& View;
        ~TFrameEnd() {
            View.ReleaseHeightsAbove(true);
            View.FFrameTimeTaken = false;
        }
    } frameEnd{*this};
    const int displayHeight = Display->height();
    // Kept so that DisplayResize can tell whether a taller display uncovers parked items.
    FPlacedHeight = displayHeight;
    bool deletedUnseen = false;
    for (int i = int(Items.size()) - 1; i >= 0; --i) {
        TZarnelItem& item = *Items[size_t(i)];
        if (item.AnimState == asFinished && !force) continue;
        auto side = [&](int top) { return SideOfDisplay(item, top, displayHeight); };
        // -1 above the display, 1 below, 0 near it, taken from the heights held for this frame.
        const int away = side(FMarginVertical + FHeightAbove[size_t(i)] - FTopPosition);
        // An item at rest far from the display needs no placing: its layers
        // are hidden instead, so that a frame costs what the display shows.
        // A glide that begins and ends out of sight on the same side is over
        // at once, unseen.
        if (away != 0 &&
            (item.AnimState == asFinished || (item.AnimState == asReposition &&
                                              side(item.Selection->DeleteAnimationData.StartYPos) == away))) {
            FinishReposition(item);
            ParkItem(item, true);
            continue;
        }
        // So is the arrival of an item far from the display (a long list
        // filling): placed, it shows at rest.
        if (away != 0 && (item.AnimState == asStarting || item.AnimState == asActive)) {
            SetStateOfPieces(item, asFinished);
            ParkItem(item, true);
            continue;
        }
        // So is the fading out of an item far from the display.
        if (away != 0 && item.AnimState == asDeleting) {
            FinishDeleting(item);
            ParkItem(item, true);
            deletedUnseen = true;
            continue;
        }
        // An item coming back near the display is stepped as forced so that all its pieces are
        // placed afresh.
        if (item.Parked) {
            ParkItem(item, false);
            StepItem(item, true);
        } else {
            StepItem(item, force);
        }
        // One that has just come to rest there is parked too (a late icon
        // for an entry far down a long listing, say).
        if (away != 0 && item.AnimState == asFinished) ParkItem(item, true);
        // From here on every earlier item is stepped too, even one at rest.
        if (item.AnimState == asExpanding || item.AnimState == asCollapsing || item.AnimState == asDeleting)
            force = true;
    }
    // The next frame frees them and the rest slide into the gaps, as after
    // a fade that was seen.
    if (deletedUnseen) {
        // Stores positions so that the surviving items slide into the gaps.
        StoreCurrentPositionOfItems(true);
        FItemRepositionNeeded = true;
    }
    Display->Changed();
    Display->EndUpdate();

    PositionBorderFade();
    // Keeps a growing item scrolled into view on every frame of its expansion.
    if (ExpandingItem) MakeVisible(ExpandingItem->Index);

    // Totals and scroll bars are updated after the items are placed, using this frame's heights.
    UpdateItemTotalHeight();
    UpdateItemTotalWidth();
    UpdateTopPosition();
    UpdateScrollBars();
}

int TZarnel::SideOfDisplay(const TZarnelItem& item, int top, int displayHeight) {
    // The slack equals the item's height, at least 1. Example: height 40 and top -81 give -81 + 40
    // + 40 = -1 < 0, so -1; top -80 is near. With display height 500, top 541 gives 501 > 500, so
    // 1.
    const int slack = std::max(item.Height, 1);
    return top + item.Height + slack < 0 ? -1 : top - slack > displayHeight ? 1 : 0;
}

int TZarnel::SideOfDisplay(const TZarnelItem& item) const {
    return SideOfDisplay(item, item.GetY(), Display->height());
}

void TZarnel::ParkItem(TZarnelItem& item, bool park) {
    // Parking twice does nothing, so the selection frame is not redrawn needlessly.
    if (item.Parked == park) return;
    item.Parked = park;
    // A selection frame takes pixels only while its item is near the display.
    if (TBitmapLayer* frame = item.Selection->Layer) {
        // Parking frees the frame's bitmap; unparking redraws it only if it is empty.
        if (park)
            frame->Bitmap().SetSize(0, 0);
        else if (frame->Bitmap().Empty())
            DrawSelectionFrame(item);
    }
    auto show = [park](TBitmapLayer* layer) {
        if (layer) layer->SetVisible(!park);
    };
    for (auto& text : item.TextItems)
        show(text->Layer);
    for (auto& text : item.TextMultiLineItems) {
        show(text->Layer);
        // The arrow shows again when its text is placed.
        if (park && text->ShowHideLayer) text->ShowHideLayer->SetVisible(false);
    }
    // Pictures hide and show their own layers.
    for (auto& picture : item.PictureItems)
        picture->Park(park);
    show(item.Selection->Layer);
    show(item.HotTrackLayer);
}

void TZarnel::FinishReposition(TZarnelItem& item) {
    // Only a reposition glide is cut short; the selection's glide is ended with it.
    if (item.AnimState != asReposition) return;
    SetStateOfPieces(item, asFinished);
    item.Selection->AnimState = asFinished;
}

void TZarnel::FinishDeleting(TZarnelItem& item) {
    // Every piece becomes asDeleted, which DeleteInvalidItems removes once FItemRepositionNeeded
    // is set.
    SetStateOfPieces(item, asDeleted);
}

void TZarnel::HideIfParked(const TZarnelItem& item, TBitmapLayer* layer) {
    if (item.Parked && layer) layer->SetVisible(false);
}

// A known animation kind is run here; otherwise the owner's handler runs; with neither, the piece
// jumps to its place in one step.
void TZarnel::StepSubItem(TZarnelItemData& subItem, TDateTime now, bool reverse) {
    TZarnelItemAnimation* animation = subItem.Animation();
    if (animation) {
        switch (AnimationKind(animation)) {
        case aXY:
            AnimateSlide(subItem, now, reverse);
            return;
        case aZoom:
            AnimateZoom(subItem, now, reverse);
            return;
        case aFade:
            AnimateFade(subItem, now, reverse);
            return;
        default:
            // Only the owner's handler knows this kind; without one it never finishes.
            if (OnItemAnimation) OnItemAnimation(this, &subItem, now, reverse);
            return;
        }
    }
    if (OnItemAnimation) {
        OnItemAnimation(this, &subItem, now, reverse);
        return;
    }
    if (TBitmapLayer* layer = subItem.Layer) {
        const float x = float(subItem.GetX());
        const float y = float(subItem.GetY());
        layer->SetLocation(
            TFloatRect{x, y, x + float(layer->Bitmap().Width()), y + float(layer->Bitmap().Height())});
        // Reversed, the piece is made fully transparent; otherwise fully opaque.
        layer->Bitmap().SetMasterAlpha(reverse ? 0 : 255);
        layer->Changed();
    }
    subItem.AnimState = asFinished;
}

void TZarnel::PlaceFrame(TZarnelItem& item, TBitmapLayer* layer, uint32_t alpha) {
    if (!layer) return;
    const float x = float(item.GetX());
    const float y = float(item.GetY());
    layer->SetLocation(
        TFloatRect{x, y, x + float(layer->Bitmap().Width()), y + float(layer->Bitmap().Height())});
    layer->Bitmap().SetMasterAlpha(alpha);
    layer->Changed();
}

void TZarnel::PlaceArrow(TZarnelItem& item, TZarnelItemTextMultiLine& text, bool reverse) {
    TBitmapLayer* arrow = text.ShowHideLayer;
    if (!arrow) return;
    // The arrow shows only under a text at rest that is not fading out.
    if (text.AnimState != asFinished || reverse) {
        arrow->SetVisible(false);
        return;
    }
    const float x = float(item.GetX() + GetColumnLeftSize(text.ColumnIndex) + 2);
    // Bottom of the item, in display coordinates, less the arrow's height and 2 pixels.
    const float y = float(GetHeightAboveForMultiColumn(item.Index) + FMarginVertical + item.Height -
                          FTopPosition - IconArrowDown.Height() - 2);
    arrow->SetLocation(
        TFloatRect{x, y, x + float(arrow->Bitmap().Width()), y + float(arrow->Bitmap().Height())});
    arrow->Bitmap().SetMasterAlpha(255);
    arrow->SetVisible(true);
}

// Called on every sizing frame, so texts, selection and hot track are redrawn at the item's
// current height.
void TZarnel::RebuildExpandingItem(TZarnelItem& item) {
    for (auto& text : item.TextMultiLineItems) {
        text->ClearGraphic();
        AddLayerTextMultiLine(item, *text);
    }
    if (item.Selected()) {
        // Rebuilt in place: the item stays selected and no event fires.
        item.Selection->ClearGraphic();
        if (FAllowSelect) AddLayerSelected(item);
    }
    if (item.Hot()) {
        item.RemoveHot();
        if (FAllowHotTrack) AddLayerHotTrack(item);
    }
}

void TZarnel::StepItem(TZarnelItem& item, bool force) {
    // Every item in one frame sees the same time; outside a frame the clock is read.
    const TDateTime now = FFrameTimeTaken ? FFrameTime : CurrentTime();

    if (item.AnimState == asReposition) {
        for (auto& text : item.TextItems)
            AnimateReposition(*text, now);
        for (auto& text : item.TextMultiLineItems) {
            AnimateReposition(*text, now);
            PlaceArrow(item, *text, false);
        }
        for (auto& picture : item.PictureItems)
            AnimateReposition(*picture, now);
        if (item.Selected()) AnimateSelectionReposition(*item.Selection, now);
        // The selection's glide is not counted: the item rests once its texts and pictures do.
        if (AllSubItems(item, Done)) item.AnimState = asFinished;
        return;
    }

    if (item.AnimState == asDeleting) {
        // A piece that finishes fading becomes asDeleted and is not stepped again.
        auto stepBack = [&](TZarnelItemData& subItem) {
            if (subItem.AnimState == asDeleted) return;
            StepSubItem(subItem, now, true);
            if (subItem.AnimState == asFinished) subItem.AnimState = asDeleted;
        };
        for (auto& text : item.TextItems)
            stepBack(*text);
        for (auto& text : item.TextMultiLineItems) {
            if (text->ShowHideLayer) text->ShowHideLayer->SetVisible(false);
            stepBack(*text);
        }
        for (auto& picture : item.PictureItems)
            stepBack(*picture);
        // Positions are stored so that the next frame removes this item and slides the rest.
        if (AllSubItems(item, DoneOrDeleted)) {
            item.AnimState = asDeleted;
            StoreCurrentPositionOfItems(true);
            FItemRepositionNeeded = true;
        }
        return;
    }

    const bool sizing = item.AnimState == asExpanding || item.AnimState == asCollapsing;
    if (sizing) {
        // Expanding eases from HeightPrevious to HeightExpanded. Example: 60 to 140 at e = 0.75
        // gives 60 + 80 * 0.75 = 120.
        const double e =
            EaseOut(ElapsedMilliseconds(now, item.AnimStart), AnimationOptions.ExpandCollapseTime);
        if (item.AnimState == asExpanding) {
            if (e < 1) {
                item.Height = Trunc(item.HeightPrevious + (item.HeightExpanded - item.HeightPrevious) * e);
                ExpandingItem = &item;
            } else {
                item.Height = item.HeightExpanded;
                item.AnimState = asFinished;
                ExpandingItem = nullptr;
                // The next frame is forced, so every item is placed at the final heights.
                FReDrawNeeded = true;
            }
        } else {
            // Collapsing eases from HeightExpanded down to HeightOriginal, whatever height it had.
            // Example: 140 to 60 at e = 0.75 gives 60 + 80 * 0.25 = 80.
            if (e < 1) {
                item.Height =
                    Trunc(item.HeightOriginal + (item.HeightExpanded - item.HeightOriginal) * (1 - e));
            } else {
                item.Height = item.HeightOriginal;
                item.AnimState = asFinished;
                FReDrawNeeded = true;
            }
        }
        // Also on the last sizing step, so the final height is drawn.
        RebuildExpandingItem(item);
    }

    for (auto& text : item.TextItems)
        if (!Done(*text) || force) StepSubItem(*text, now, false);
    for (auto& text : item.TextMultiLineItems)
        if (!Done(*text) || force) {
            StepSubItem(*text, now, false);
            PlaceArrow(item, *text, false);
        }
    for (auto& picture : item.PictureItems)
        if (!Done(*picture) || force) StepSubItem(*picture, now, false);
    // Selection and hot-track frames are moved only on forced steps.
    if (force) {
        PlaceFrame(item, item.Selection->Layer, ItemSelectionOptions.Alpha);
        PlaceFrame(item, item.HotTrackLayer, ItemHotTrackOptions.Alpha);
    }
    // A sizing item keeps its state until its height animation ends, even when every piece is at
    // rest.
    if (!sizing && AllSubItems(item, Done)) item.AnimState = asFinished;
}

// ---------------------------------------------------------------- expand, collapse, delete

void TZarnel::ExpandMultiLineText(TZarnelItemTextMultiLine& text) {
    TZarnelItem* item = text.Parent;
    if (!item) return;
    item->HeightPrevious = item->Height;
    // The text's scaled top, plus one row increment per actual line, plus 6 scaled pixels and the
    // arrow's height.
    item->HeightExpanded = Trunc(text.Position.y() * FScale + text.RowIncrement * text.ActualLineCount +
                                 Trunc(6 * FScale) + IconArrowDown.Height());
    item->ExpandedIndex = text.Index;
    item->AnimState = asExpanding;
    item->AnimStart = CurrentTime();
}

void TZarnel::CollapseMultiLineText(TZarnelItemTextMultiLine& text) {
    TZarnelItem* item = text.Parent;
    if (!item) return;
    item->ExpandedIndex = -1;
    item->AnimState = asCollapsing;
    item->AnimStart = CurrentTime();
}

void TZarnel::DeleteInvalidItems() {
    bool selectedGone = false;
    // Walking backwards keeps the indices still to visit valid while items are removed; the
    // selection is cleared once, then indices are renumbered.
    for (int i = int(Items.size()) - 1; i >= 0; --i) {
        if (Items[size_t(i)]->AnimState != asDeleted) continue;
        if (Items[size_t(i)].get() == FSelected) selectedGone = true;
        RemoveItemAt(i);
    }
    if (selectedGone) SetSelected(nullptr);
    ReIndexItems();
}

// ---------------------------------------------------------------- layout

int TZarnel::GetColumnHeaderHeight() const {
    // Zero when headers are hidden, when there are no columns, or before the first column is
    // drawn.
    if (!ColumnHeader.Visible() || Columns.empty() || !Columns.front()->Layer) return 0;
    return Columns.front()->Layer->Bitmap().Height();
}

int TZarnel::GetVerticalOffset() const {
    return FMarginVertical + GetColumnHeaderHeight();
}

// Compact: each item is placed under the item n before it, so every column stacks on its own.
// Example: n = 3, header 20, spacing 4 gives item 3 a top of 20 + h0 + 4. Rows: each row starts
// below the tallest item of the row before. Example: heights 50, 70 and 60 put row 1 at 20 + 70 +
// 4 = 94.
void TZarnel::TakeHeightsAbove() {
    FHeightsHeld = true;
    const int count = int(Items.size());
    const int n = std::max(1, FMultiColumnCount);
    const int header = GetColumnHeaderHeight();
    FHeightAbove.assign(size_t(count), header);
    if (FMultiColumnCompact) {
        for (int i = n; i < count; ++i)
            FHeightAbove[size_t(i)] =
                FHeightAbove[size_t(i - n)] + Items[size_t(i - n)]->Height + FItemSpacingY;
        return;
    }
    int top = header;
    for (int row = 0; row * n < count; ++row) {
        int rowHeight = 0;
        const int end = std::min(count, row * n + n);
        for (int j = row * n; j < end; ++j) {
            FHeightAbove[size_t(j)] = top;
            rowHeight = std::max(rowHeight, Items[size_t(j)]->Height);
        }
        top += rowHeight + FItemSpacingY;
    }
}

// Adds the top of the one item just appended; if the held list does not end just before it,
// everything is taken afresh.
void TZarnel::HeightAboveAppended() {
    if (!FHeightsHeld) return;
    const size_t index = Items.size() - 1;
    if (FHeightAbove.size() != index) {
        TakeHeightsAbove();
        return;
    }
    // As TakeHeightsAbove places the last item.
    const size_t n = size_t(std::max(1, FMultiColumnCount));
    int above = GetColumnHeaderHeight();
    if (FMultiColumnCompact) {
        if (index >= n) above = FHeightAbove[index - n] + Items[index - n]->Height + FItemSpacingY;
    } else if (index % n != 0) {
        above = FHeightAbove[index - 1];
    } else if (index > 0) {
        // First item of a new row: below the tallest item of the full row before.
        int rowHeight = 0;
        for (size_t j = index - n; j < index; ++j)
            rowHeight = std::max(rowHeight, Items[j]->Height);
        above = FHeightAbove[index - n] + rowHeight + FItemSpacingY;
    }
    FHeightAbove.push_back(above);
}

int TZarnel::GetHeightAboveForMultiColumn(int index) const {
    // Held values serve indices 1 to the held size minus 1; index 0 is always the header height;
    // larger indices are summed afresh.
    if (FHeightsHeld && index > 0 && index < int(FHeightAbove.size())) return FHeightAbove[size_t(index)];
    int height = GetColumnHeaderHeight();
    if (index == 0) return height;
    const int count = int(Items.size());
    const int n = std::max(1, FMultiColumnCount);
    if (FMultiColumnCompact) {
        // Past the end, the sum runs up the column of the last item and includes that item.
        const int start = index >= count ? count - 1 : index - n;
        for (int j = start; j >= 0; j -= n)
            height += Items[size_t(j)]->Height + FItemSpacingY;
        return height;
    }
    // Past the end, every row counts, partial or not. Example: 7 items in 3 columns make 3 rows.
    const int rows = index >= count ? (count + n - 1) / n : index / n;
    for (int row = 0; row < rows; ++row) {
        int rowHeight = 0;
        for (int j = row * n; j < std::min(count, row * n + n); ++j)
            rowHeight = std::max(rowHeight, Items[size_t(j)]->Height);
        height += rowHeight + FItemSpacingY;
    }
    return height;
}

void TZarnel::UpdateItemTotalHeight() {
    if (!FMultiColumnCompact) {
        // INT_MAX asks for the height below every row.
        FItemTotalHeight = GetHeightAboveForMultiColumn(INT_MAX) + FMarginVertical;
        return;
    }
    const int count = int(Items.size());
    int bottom = 0;
    // Each column ends in one of the last n items, so the lowest of them is the bottom.
    for (int i = std::max(0, count - FMultiColumnCount); i < count; ++i)
        bottom = std::max(bottom, GetHeightAboveForMultiColumn(i) + Items[size_t(i)]->Height);
    FItemTotalHeight = bottom + FMarginVertical;
}

void TZarnel::UpdateItemTotalWidth() {
    FItemTotalWidth = FMarginHorizontal + GetItemWidth();
}

void TZarnel::DisplayResize() {
    // Columns that fit once spacing is counted. Example: W = 1000, w = 300, spacing 20 gives
    // 1000/300 = 3, then 1000/320 = 3.125, so 3; W = 620 gives 2, then 620/320, which truncates to
    // 1.
    const int W = Display->width() - 2 * FMarginHorizontal;
    const int w = GetItemWidth();
    int n = 1;
    if (FMultiColumn && w != 0) {
        n = W / w;
        if (n > 1) n = Trunc(double(W) / (w + FItemSpacingX));
        n = std::max(1, n);
    }
    const bool changed = n != FMultiColumnCount;
    // Positions are stored so that the items glide into the new order.
    if (changed && AnimationOptions.MultiColumnReOrderAnimation && FMultiColumn) {
        StoreCurrentPositionOfItems(true);
        FItemRepositionNeeded = true;
        FReDrawNeeded = true;
    }
    FMultiColumnCount = n;
    // A taller display uncovers items that were hidden as far from it.
    const bool uncovered = Display->height() > FPlacedHeight;
    // Laid out again when the column count changed, items are wider than the room, a horizontal
    // bar shows but is no longer needed, or parked items are uncovered.
    if (changed || w > W || (ScrollBarHorizontalVisible() && w < W) || uncovered) {
        UpdateItemTotalHeight();
        UpdateItemTotalWidth();
        UpdateDisplay(true);
        UpdateScrollBars();
    }
    if (ColumnHeader.Visible()) {
        FSettingColumnHeaders = true;
        // The right margin header stretches to the display's right edge.
        FColumnRightMargin->SetWidth(Display->width() + FLeftPosition -
                                     GetColumnHeaderPositionX(FColumnRightMargin.get()) - FMarginHorizontal);
        FSettingColumnHeaders = false;
    }
    PositionBorderFade();
}

// ---------------------------------------------------------------- scroll bars

int TZarnel::VerticalPosition() const {
    return ScrollBarVertical->value();
}

void TZarnel::SetVerticalPosition(int value) {
    ScrollBarVertical->setValue(value);
}

void TZarnel::SetScrollBarParams(QScrollBar* bar, int max, int page) {
    // Signals are blocked so that setting the range does not run the change handlers. Example: max
    // 1500 and page 400 give a range of 0 to 1100.
    const QSignalBlocker block(bar);
    bar->setRange(0, std::max(0, max - page));
    bar->setPageStep(std::max(0, page));
    bar->setSingleStep(ScrollSmallChange);
}

void TZarnel::UpdateScrollBars() {
    // Showing or hiding a bar resizes the display, which lays out again;
    // a few rounds settle it.
    if (FScrollBarDepth > 2) return;
    ++FScrollBarDepth;
    // One bar: its range, and the room it takes (none while the content fits).
    auto fit = [this](QScrollBar* bar, int content, int room, bool allowed, int& max, int& page,
                      int& offset) {
        // When content fits, the offset returns to 0 and the bar takes no room; when it does not,
        // the bar takes room only if allowed.
        int size = 0;
        page = room;
        if (content > room) {
            size = allowed ? ScrollBarSize : 0;
            max = content;
        } else {
            offset = 0;
            max = 0;
        }
        SetScrollBarParams(bar, max, page);
        return size;
    };
    const int verticalWidth =
        fit(ScrollBarVertical, FItemTotalHeight + FMarginVertical, Display->height(),
            ScrollBarOptions.VerticalVisible, FVerticalMax, FVerticalPage, FTopPosition);
    const int bottomHeight =
        fit(ScrollBarHorizontal, FItemTotalWidth + FMarginHorizontal, Display->width(),
            ScrollBarOptions.HorizontalVisible, FHorizontalMax, FHorizontalPage, FLeftPosition);

    // An empty list scrolls both ways back to 0, without running the change handlers.
    if (Items.empty()) {
        const QSignalBlocker blockV(ScrollBarVertical);
        const QSignalBlocker blockH(ScrollBarHorizontal);
        ScrollBarVertical->setValue(0);
        ScrollBarHorizontal->setValue(0);
        FTopPosition = 0;
        FLeftPosition = 0;
    }
    // A range that shrank may have pulled a bar back: the next frame
    // re-places every item at the new offsets.
    if (!FNoVerticalScrollBarChange && ScrollBarVertical->value() != FTopPosition) {
        FTopPosition = ScrollBarVertical->value();
        FReDrawNeeded = true;
    }
    if (ScrollBarHorizontal->value() != FLeftPosition) {
        FLeftPosition = ScrollBarHorizontal->value();
        FReDrawNeeded = true;
    }

    // The corner panel shows only while both bars take room.
    const bool corner = bottomHeight >= 1 && verticalWidth >= 1;
    CornerPanel->setVisible(corner);
    if (corner) CornerPanel->raise();
    // LayoutParts runs only when a bar's room changed; any call back into this method is bounded
    // by FScrollBarDepth.
    if (verticalWidth != FScrollBarVerticalWidth || bottomHeight != FBottomPanelHeight) {
        FScrollBarVerticalWidth = verticalWidth;
        FBottomPanelHeight = bottomHeight;
        LayoutParts();
    }
    ScrollBarVertical->update();
    ScrollBarHorizontal->update();
    --FScrollBarDepth;
}

void TZarnel::UpdateTopPosition() {
    FTopPosition = ScrollBarVertical->value();
}

void TZarnel::ScrollBarVerticalChange() {
    RemoveHotTrack();
    // Scrolling leaves a rename where it was: the editors go.
    HideEdits();
    UpdateTopPosition();
    UpdateDisplay(true);
}

void TZarnel::ScrollBarHorizontalChange() {
    RemoveHotTrack();
    HideEdits();
    FLeftPosition = ScrollBarHorizontal->value();
    UpdateDisplay(true);
}

void TZarnel::MakeVisible(int index) {
    // Out-of-range indices are ignored.
    if (index < 0 || index >= int(Items.size())) return;
    const TZarnelItem& item = *Items[size_t(index)];
    const int a = GetHeightAboveForMultiColumn(index);
    const int h = GetColumnHeaderHeight();
    int top = FTopPosition;
    // When the item reaches past the bottom, or its top is under the header, the target puts its
    // top just below the header.
    if (a + item.Height > top + Display->height() || a < top + h) top = a - h;
    // When that target is above the bar's position, it is moved by the item's height plus the
    // margin, less one page; RollViewTo and QScrollBar::setValue clamp the result to the scroll
    // range.
    if (top < VerticalPosition()) top += item.Height + FMarginVertical - FVerticalPage;
    // Either a smooth roll, which frames advance, or a jump drawn at once.
    if (RollView.Animate) {
        RollView.RollViewTo(top);
    } else {
        SetVerticalPosition(top);
        UpdateDisplay(true);
    }
}
