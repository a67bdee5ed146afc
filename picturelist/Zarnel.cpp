// The list view: its parts, the queue parsing and the model operations
// (delete, clear, move, select). Frames and layout are in ZarnelDisplay.cpp,
// the item layers in ZarnelRender.cpp.

#include "picturelist/Zarnel.h"

#include "platform/LayerCanvas.h"
#include "platform/MathUtils.h"

#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Width of the corner cell that LayoutParts reserves at the right end of the bottom panel when
// both scroll bars show. The bars' own thickness comes from FScrollBarVerticalWidth and
// FBottomPanelHeight.
constexpr int ScrollBarSize = 17;

} // namespace

// ---------------------------------------------------------------- construction

TZarnel::TZarnel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

    // The bottom panel holds the horizontal bar and the corner cell. Their geometry in LayoutParts
    // is therefore relative to this panel, not to the view.
    BottomPanel = new QWidget(this);
    CornerPanel = new QFrame(BottomPanel);
    CornerPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    CornerPanel->setAutoFillBackground(true);
    CornerPanel->setBackgroundRole(QPalette::Base);
    CornerPanel->hide();
    ScrollBarVertical = new QScrollBar(Qt::Vertical, this);
    // Keyboard focus of the whole view lives on this bar, so Focused and SetFocus both go through
    // it.
    ScrollBarVertical->setFocusPolicy(Qt::StrongFocus);
    ScrollBarHorizontal = new QScrollBar(Qt::Horizontal, BottomPanel);
    // Clear blocks these signals while it resets both bars to 0, so these handlers do not run for
    // that reset.
    connect(ScrollBarVertical, &QScrollBar::valueChanged, this, [this] { ScrollBarVerticalChange(); });
    connect(ScrollBarHorizontal, &QScrollBar::valueChanged, this, [this] { ScrollBarHorizontalChange(); });

    Display = new TLayerCanvas(this);
    Display->setObjectName(QStringLiteral("ZarnelDisplay"));

    ItemSelectionOptions.SetDefaultBlackColorTheme();
    ItemHotTrackOptions.SetDefaultBlackColorTheme();
    // The content size starts at the margins alone, before any item adds to it.
    FItemTotalHeight = FMarginVertical;
    FItemTotalWidth = FMarginHorizontal;
    // This needs Display, which is why the canvas is created first. The value is ARGB, so
    // 0xFF000000 is opaque black.
    SetBackgroundColor(0xFF000000);
    AddDefaultColumns();
    LoadIcons();

    // The two margin cells are kept outside Columns. Their Index values, -1 and -2, tell left from
    // right.
    FColumnLeftMargin = std::make_unique<TZarnelColumn>(this);
    FColumnLeftMargin->SetCaption(QString());
    FColumnLeftMargin->Index = -1;
    FColumnRightMargin = std::make_unique<TZarnelColumn>(this);
    FColumnRightMargin->SetCaption(QString());
    FColumnRightMargin->Index = -2;
    // The flag is raised only while these two widths are set, and it can be read through
    // SettingColumnHeaders.
    FSettingColumnHeaders = true;
    // The left margin cell is as wide as FMarginVertical, which SetMarginVertical keeps true
    // later. The right one starts at the display's width.
    FColumnLeftMargin->SetWidth(FMarginVertical);
    FColumnRightMargin->SetWidth(Display->width());
    FSettingColumnHeaders = false;

    // Layout comes last, once every part exists, so that the display gets its first size.
    WireInteraction();
    LayoutParts();
}

TZarnel::~TZarnel() {
    // Set first so that Clear skips resetting the scroll bars of a view that is going away.
    FDestroying = true;
    RemoveInsertLines();
    Clear(false);
    // Cleared before ClearColumns so that no pointer to a freed header cell remains.
    FHotColumnHeader = nullptr;
    ClearColumns();
    FColumnLeftMargin.reset();
    FColumnRightMargin.reset();
    ClearImageList();
    InQueue.Clear();
}

// ---------------------------------------------------------------- properties

void TZarnel::SetBackgroundColor(TColor32 value) {
    FBackgroundColor = value;
    Display->SetColor(QColor::fromRgba(value));
}

void TZarnel::SetMarginVertical(int value) {
    FMarginVertical = value;
    // Before the margin cells exist, or after the destructor has reset them, only the value is
    // stored.
    if (!FColumnLeftMargin) return;
    FColumnLeftMargin->SetWidth(value);
    if (ColumnHeader.Visible()) DrawColumnHeader(FColumnLeftMargin.get());
}

void TZarnel::DoItemSelect(TZarnelItem& item, bool selected) {
    if (OnItemSelect) OnItemSelect(this, &item, selected);
}

void TZarnel::DoItemFree(TZarnelItem& item) noexcept {
    if (!OnItemFree) return;
    // noexcept: any exception from the handler ends here, so freeing the item always goes on.
    try {
        OnItemFree(this, &item);
    } catch (...) {
        // An item is being freed: a failing handler must not stop that.
    }
}

// ---------------------------------------------------------------- queue

TDateTime TZarnel::CurrentTime() const {
    // Inside a frame or a queue pass, every caller sees the one time taken at its start.
    if (FFrameTimeTaken) return FFrameTime;
    // Clock and SliceClock can be replaced, so time is injectable.
    return Clock ? Clock() : TDateTime::Now();
}

qint64 TZarnel::SliceMilliseconds() const {
    if (SliceClock) return SliceClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int TZarnel::ParseQueued(const std::function<bool(int parsed)>& more) {
    // Returns 0 without touching the queue when paused or empty. Otherwise at least one object is
    // parsed.
    if (PauseAddingNewItems || InQueue.Count() == 0) return 0;
    int parsed = 0;
    {
        // Each attached layer is placed and its animation starts: the
        // heights above are taken once for all, not summed again for every
        // layer, and so is the time.
        const bool taken = HoldHeightsAbove();
        // True only when this call took the frame time. A pass nested in a frame keeps the frame's
        // time.
        const bool timeTaken = !FFrameTimeTaken;
        if (timeTaken) {
            FFrameTime = CurrentTime();
            FFrameTimeTaken = true;
        }
        // The scope guard lets go of the heights and the time even if ParseItem throws.
        const auto release = qScopeGuard([&] {
            ReleaseHeightsAbove(taken);
            if (timeTaken) FFrameTimeTaken = false;
        });
        // A do-while loop: the first object is parsed unconditionally. The queue count is checked
        // before more() is asked, so more is never consulted on an empty queue.
        do {
            ParseItem(InQueue.Pop());
            ++parsed;
        } while (InQueue.Count() > 0 && more(parsed));
    }
    // Content size and scroll bars are updated once per batch, not once per object.
    UpdateItemTotalHeight();
    UpdateItemTotalWidth();
    UpdateScrollBars();
    return parsed;
}

void TZarnel::ParseInQueue() {
    const bool all = FItemParseMode == sipmAll;
    // With sipmOne, more() returns false, so one object is parsed per call. A queue of five then
    // takes five ticks. With sipmAll the queue is parsed until empty.
    ParseQueued([all](int) { return all; });
}

int TZarnel::ParseInQueueWithin(int milliseconds) {
    const qint64 start = SliceMilliseconds();
    // The time is checked only after each object, so the last one may overrun. With 10 ms and
    // objects of 4 ms each, three are parsed, ending at 12 ms.
    return ParseQueued([&](int) { return SliceMilliseconds() - start < milliseconds; });
}

void TZarnel::ParseInQueueAll() {
    if (InQueue.Count() == 0) return;
    const TZarnelItemParseMode previous = FItemParseMode;
    FItemParseMode = sipmAll;
    // The destructor restores the previous mode even if parsing throws.
    struct TRestore {
        TZarnel* View;
        TZarnelItemParseMode Mode;
        ~TRestore() { View->FItemParseMode = Mode; }
    } restore{this, previous};
    ParseInQueue();
}

void TZarnel::ParseItem(std::unique_ptr<TZarnelItemCustom> object) {
    if (!object) return;
    // A ListingID of 0 means the current listing.
    if (object->ListingID == 0) object->ListingID = CurrentListingID;
    // A mismatched object stays owned by the unique_ptr and is freed on return.
    if (object->ListingID != CurrentListingID) return; // an old listing: freed

    if (auto* item = dynamic_cast<TZarnelItem*>(object.get())) {
        // Ownership is released and rewrapped as the derived type, so that exactly one owner
        // deletes it.
        object.release();
        AttachItem(std::unique_ptr<TZarnelItem>(item));
        return;
    }
    if (auto* subItem = dynamic_cast<TZarnelItemData*>(object.get())) {
        object.release();
        AttachSubItem(std::unique_ptr<TZarnelItemData>(subItem));
    }
    // Anything else is freed here.
}

void TZarnel::ScaleFont(TZarnelFont& font) const {
    // The point size is truncated, so 9 pt at scale 1.5 becomes 13 pt. Fonts set in pixels are
    // scaled instead and kept at 1 px or more.
    const double size = font.Font.pointSizeF();
    if (size > 0)
        font.Font.setPointSizeF(Trunc(size * FScale));
    else if (font.Font.pixelSize() > 0)
        font.Font.setPixelSize(std::max(1, Trunc(font.Font.pixelSize() * FScale)));
}

void TZarnel::AttachItem(std::unique_ptr<TZarnelItem> owned) {
    TZarnelItem& item = *owned;
    item.Parent = this;
    item.SetupAnimation(false);
    // A height of 0 takes the default of 124, scaled: at scale 1.25 that is 155. HeightOriginal
    // then records the scaled value.
    item.Height = item.Height == 0 ? Trunc(124 * FScale) : Trunc(item.Height * FScale);
    item.HeightOriginal = item.Height;
    // The index equals the item's position, because the item is appended on the next lines.
    item.Index = int(Items.size());
    item.Selection->Parent = &item;
    // The selection frame is tied to its item both by pointer and by GUID.
    item.Selection->ParentGUID = item.GUID;
    Items.push_back(std::move(owned));
    // Keeps held heights true for the new last item, without summing every row again.
    HeightAboveAppended();
    if (OnItemAdded) OnItemAdded(this, &item);
    // The handler may have changed the list.
    if (FHeightsHeld && FHeightAbove.size() != Items.size()) TakeHeightsAbove();

    // Sub-items that arrive inside the item are scaled here. Sub-items that arrive later are
    // scaled in AttachSubItem.
    if (FScale != 1.0) {
        for (auto& text : item.TextItems)
            ScaleFont(text->Font);
        for (auto& text : item.TextMultiLineItems) {
            ScaleFont(text->Font);
            text->RowIncrement *= FScale;
        }
    }
    // Layers are made after scaling, so they are drawn with the scaled fonts.
    AddLayerTexts(item);
    AddLayerTextsMultiLine(item);
    AddLayerPictures(item);
}

void TZarnel::AttachSubItem(std::unique_ptr<TZarnelItemData> subItem) {
    // A sub-item whose parent is absent, or was replaced by another object, is freed by its
    // unique_ptr.
    if (!ItemParentExists(*subItem)) return; // orphan: freed
    TZarnelItem& item = *subItem->Parent;
    // Sub-items for an item that is being deleted, or already is, are dropped.
    if (item.AnimState == asDeleting || item.AnimState == asDeleted) return;

    // A sub-item that replaces the one being renamed ends the rename.
    if (&item == EditItem) {
        // Only a sub-item of the same kind and the same Index as the text being edited ends the
        // rename.
        const bool replacesEdited =
            (EditZarnelItemText && dynamic_cast<TZarnelItemText*>(subItem.get()) &&
             subItem->Index == EditZarnelItemText->Index) ||
            (EditZarnelItemTextMultiLine && dynamic_cast<TZarnelItemTextMultiLine*>(subItem.get()) &&
             subItem->Index == EditZarnelItemTextMultiLine->Index);
        if (replacesEdited) CancelEdit();
    }
    // A row that fits the item's height to its text moves every item after it.
    const int heightBefore = item.Height;
    // On every exit, a change in the item's height invalidates the held heights of all later
    // items, so they are taken again.
    const auto heightKept = qScopeGuard([&] {
        if (FHeightsHeld && item.Height != heightBefore) TakeHeightsAbove();
    });
    // Released once here. Each branch below hands the object to Place, and the last branch deletes
    // it.
    TZarnelItemData* raw = subItem.release();
    if (auto* picture = dynamic_cast<TZarnelItemPicture*>(raw)) {
        TZarnelItemPicture* placed = item.Place(std::unique_ptr<TZarnelItemPicture>(picture));
        // Inside a queue pass, CurrentTime is the pass's frame time, so every sub-item of the pass
        // starts its animation together.
        placed->AnimStart = CurrentTime();
        AddLayerPicture(item, *placed);
    } else if (auto* text = dynamic_cast<TZarnelItemText*>(raw)) {
        TZarnelItemText* placed = item.Place(std::unique_ptr<TZarnelItemText>(text));
        ScaleFont(placed->Font);
        placed->AnimStart = CurrentTime();
        AddLayerText(item, *placed);
    } else if (auto* lines = dynamic_cast<TZarnelItemTextMultiLine*>(raw)) {
        TZarnelItemTextMultiLine* placed = item.Place(std::unique_ptr<TZarnelItemTextMultiLine>(lines));
        ScaleFont(placed->Font);
        placed->RowIncrement *= FScale;
        placed->AnimStart = CurrentTime();
        AddLayerTextMultiLine(item, *placed);
    } else {
        delete raw; // a selection frame or another kind has no place here
        return;
    }
    // Marks the item's animation as starting; the branch above returns first and skips this.
    item.AnimState = asStarting;
}

bool TZarnel::ItemParentExists(const TZarnelItemData& subItem) const {
    // subItem.Parent may point to freed memory, so it is only compared, never dereferenced, until
    // a match is found in Items.
    if (!subItem.Parent) return false;
    // Compare pointers only: the parent may be long gone.
    for (const auto& item : Items)
        if (item.get() == subItem.Parent) return item->GUID == subItem.ParentGUID;
    return false;
}

void TZarnel::CancelArrivingItems() {
    // Under the queue's lock: what a producer adds meanwhile stays behind
    // what was there.
    InQueue.RemoveIf(
        [](const TZarnelItemCustom& object) { return dynamic_cast<const TZarnelItem*>(&object) != nullptr; });
}

void TZarnel::IncrementListingID() {
    ++CurrentListingID;
    // 0 is skipped after a wrap, because ParseItem reads a ListingID of 0 as the current listing.
    if (CurrentListingID == 0) CurrentListingID = 1;
}

// ---------------------------------------------------------------- model operations

void TZarnel::EndUpdate() {
    FInUpdate = false;
    // BeginUpdate only sets the flag. The forced display update happens here.
    UpdateDisplay(true);
}

// No bounds check: index must be valid. Indices are not renumbered here; callers run ReIndexItems
// afterwards.
void TZarnel::RemoveItemAt(int index) {
    std::unique_ptr<TZarnelItem> doomed = std::move(Items[size_t(index)]);
    Items.erase(Items.begin() + index);
    if (FSelected == doomed.get()) FSelected = nullptr;
    if (HotItem == doomed.get()) HotItem = nullptr;
    if (ExpandingItem == doomed.get()) ExpandingItem = nullptr;
    if (FHintItem == doomed.get()) FHintItem = nullptr;
    if (EditItem == doomed.get()) {
        // The rename is cancelled while EditItem still names the item.
        CancelEdit();
        EditItem = nullptr;
    }
    // Freed only after every link to it has been cleared.
    doomed.reset();
}

void TZarnel::RemoveItems(const std::set<const TZarnelItem*>& doomed) {
    if (doomed.empty()) return;
    if (doomed.count(FSelected)) FSelected = nullptr;
    if (doomed.count(HotItem)) HotItem = nullptr;
    if (doomed.count(ExpandingItem)) ExpandingItem = nullptr;
    if (doomed.count(FHintItem)) FHintItem = nullptr;
    if (doomed.count(EditItem)) {
        CancelEdit();
        EditItem = nullptr;
    }
    // Kept in their order; the doomed ones are freed after the list is whole again.
    std::vector<std::unique_ptr<TZarnelItem>> freed;
    // Survivors are moved down in order. For example, removing items 1 and 3 from five leaves 0, 2
    // and 4, now at 0, 1 and 2.
    freed.reserve(doomed.size());
    size_t kept = 0;
    for (size_t i = 0; i < Items.size(); ++i) {
        if (doomed.count(Items[i].get()))
            freed.push_back(std::move(Items[i]));
        else
            Items[kept++] = std::move(Items[i]);
    }
    Items.resize(kept);
    // Freed after the resize, so the list is whole while the doomed items are destroyed.
    freed.clear();
}

void TZarnel::Delete(int index) {
    // An out-of-range index is ignored.
    if (index < 0 || index >= int(Items.size())) return;
    Display->BeginUpdate();
    TZarnelItem* item = Items[size_t(index)].get();
    // Called while the item is still in the list, on both paths.
    if (OnItemDelete) OnItemDelete(this, item);
    // With animation, the item stays in Items and only starts its delete animation. Without it,
    // the item is removed and renumbered at once, and OnItemsDeleteFinished is reported.
    if (AnimationOptions.DeleteAnimation) {
        item->SetupDeleteAnimation();
    } else {
        RemoveItemAt(index);
        ReIndexItems();
        if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    }
    Display->EndUpdate();
    UpdateDisplay(true);
}

void TZarnel::DeleteSelected() {
    Display->BeginUpdate();
    // The clock is read once, and the list passed over once, for any number.
    const TDateTime now = AnimationOptions.DeleteAnimation ? CurrentTime() : TDateTime();
    std::set<const TZarnelItem*> doomed;
    // Walks from the end, so OnItemDelete runs from the last selected item to the first.
    for (int i = int(Items.size()) - 1; i >= 0; --i) {
        TZarnelItem* item = Items[size_t(i)].get();
        if (!item->Selected()) continue;
        if (OnItemDelete) OnItemDelete(this, item);
        if (AnimationOptions.DeleteAnimation)
            item->SetupDeleteAnimation(now);
        else
            doomed.insert(item);
    }
    // On the animated path the set is empty, and RemoveItems returns at once.
    RemoveItems(doomed);
    // Deselects every item and clears FSelected.
    SetSelected(nullptr);
    if (!AnimationOptions.DeleteAnimation) {
        ReIndexItems();
        if (OnItemsDeleteFinished) OnItemsDeleteFinished(this);
    }
    Display->EndUpdate();
    UpdateDisplay(true);
}

void TZarnel::Clear(bool animate) {
    // Stops any smooth scroll that is running.
    RollView.AnimState = asFinished;
    if (animate) {
        for (int i = int(Items.size()) - 1; i >= 0; --i)
            if (i < int(Items.size())) Delete(i);
    } else {
        while (!Items.empty())
            RemoveItemAt(int(Items.size()) - 1);
        FTopPosition = 0;
        FLeftPosition = 0;
        if (!FDestroying) {
            // The signal blockers keep the zeroing from reaching ScrollBarVerticalChange and
            // ScrollBarHorizontalChange.
            const QSignalBlocker blockV(ScrollBarVertical);
            const QSignalBlocker blockH(ScrollBarHorizontal);
            ScrollBarVertical->setValue(0);
            ScrollBarHorizontal->setValue(0);
        }
    }
    // On the animated path, the items remain and only these links are cleared.
    FSelected = nullptr;
    HotItem = nullptr;
    ExpandingItem = nullptr;
    FHintItem = nullptr;
    HideEdits();
    EditItem = nullptr;
    // Pending objects are dropped as well, so nothing from before the clear arrives later.
    InQueue.Clear();
}

void TZarnel::Exchange(int index1, int index2) {
    const int count = int(Items.size());
    if (index1 < 0 || index2 < 0 || index1 >= count || index2 >= count || index1 == index2) return;
    // Old positions are stored before the swap, so both items can glide from where they stood.
    StoreCurrentPositionOfItems(false);
    RemoveHotTrack();
    std::swap(Items[size_t(index1)], Items[size_t(index2)]);
    Items[size_t(index1)]->SetRePosition();
    Items[size_t(index2)]->SetRePosition();
    FItemRepositionNeeded = true;
}

void TZarnel::MoveSelectedDown() {
    // If the last item is selected, nothing moves, so the selected items keep their order relative
    // to each other.
    if (Items.empty() || Items.back()->Selected()) return;
    ReSetItemsAnimStates();
    StoreCurrentPositionOfItems(false);
    RemoveHotTrack();
    // A backward walk moves runs of selected items as a block. For example, with items 2 and 3 of
    // five selected, 3 swaps with 4 and then 2 with 3, leaving them at 3 and 4.
    for (int i = int(Items.size()) - 2; i >= 0; --i) {
        if (!Items[size_t(i)]->Selected()) continue;
        Items[size_t(i)]->SetRePosition();
        Items[size_t(i) + 1]->SetRePosition();
        std::swap(Items[size_t(i)], Items[size_t(i) + 1]);
    }
    FItemRepositionNeeded = true;
    FReDrawNeeded = true;
}

void TZarnel::MoveSelectedUp() {
    if (Items.empty() || Items.front()->Selected()) return;
    ReSetItemsAnimStates();
    StoreCurrentPositionOfItems(false);
    RemoveHotTrack();
    // The mirror of MoveSelectedDown: a forward walk moves blocks up by one.
    for (size_t i = 1; i < Items.size(); ++i) {
        if (!Items[i]->Selected()) continue;
        Items[i]->SetRePosition();
        Items[i - 1]->SetRePosition();
        std::swap(Items[i], Items[i - 1]);
    }
    FItemRepositionNeeded = true;
    FReDrawNeeded = true;
}

void TZarnel::ReDrawItem(int index, bool animate) {
    if (index < 0 || index >= int(Items.size())) return;
    TZarnelItem& item = *Items[size_t(index)];
    // All layers are dropped and rebuilt. With animate set, the item's animation is set up again.
    item.ClearGraphics();
    if (animate) item.SetupAnimation(true);
    AddLayerTexts(item);
    AddLayerTextsMultiLine(item);
    AddLayerPictures(item);
}

void TZarnel::ReIndexItems() {
    for (size_t i = 0; i < Items.size(); ++i)
        Items[i]->Index = int(i);
}

void TZarnel::StoreCurrentPositionOfItems(bool setRePosition) {
    // One time for every item, so all repositions start together.
    const TDateTime now = CurrentTime();
    // Every item's place at once: the heights above are taken once (a frame
    // that stores positions has them already).
    const bool taken = HoldHeightsAbove();
    const auto release = qScopeGuard([&] { ReleaseHeightsAbove(taken); });
    for (auto& item : Items) {
        // Items that are deleting keep their fade and do not reposition.
        if (item->AnimState == asDeleting || item->AnimState == asDeleted) continue;
        item->StoreCurrentPositionOfItems(setRePosition);
        if (setRePosition) {
            item->AnimState = asReposition;
            item->AnimStart = now;
            item->Selection->AnimState = asReposition;
            item->Selection->AnimStart = now;
        }
    }
}

void TZarnel::RePositionItems() {
    for (auto& item : Items) {
        if (item->AnimState == asDeleting || item->AnimState == asDeleted) continue;
        item->SetRePosition();
    }
}

void TZarnel::ReSetItemsAnimStates() {
    for (auto& item : Items)
        item->ReSetAnimationState();
}

void TZarnel::SetItemRepositionNeeded() {
    RemoveHotTrack();
    FItemRepositionNeeded = true;
}

void TZarnel::RemoveHotTrack() {
    for (auto& item : Items)
        item->RemoveHot();
    HotItem = nullptr;
}

void TZarnel::ClearImageList() {
    ImageList.clear();
}

bool TZarnel::Focused() const {
    return ScrollBarVertical->hasFocus();
}

void TZarnel::SetFocus() {
    ScrollBarVertical->setFocus();
}

// ---------------------------------------------------------------- selection

void TZarnel::SetSelected(TZarnelItem* item) {
    // Deselecting the other items runs only when no caller has suppressed it. The counter is
    // raised meanwhile, so those SetSelected calls do not start another clearing.
    if (FNoClearSelection <= 0) {
        ++FNoClearSelection;
        for (auto& other : Items)
            if (other.get() != item) other->SetSelected(false);
        --FNoClearSelection;
    }
    // If item is null or not in Items, the view ends up with nothing selected.
    FSelected = nullptr;
    if (!item) return;
    for (auto& candidate : Items) {
        if (candidate.get() != item) continue;
        ++FNoClearSelection;
        item->SetSelected(true);
        --FNoClearSelection;
        FSelected = item;
        return;
    }
}

void TZarnel::ClearSelection() {
    Display->BeginUpdate();
    // Raised so that SetSelected(nullptr) skips a second deselecting pass.
    ++FNoClearSelection;
    for (auto& item : Items)
        item->SetSelected(false);
    SetSelected(nullptr);
    --FNoClearSelection;
    Display->EndUpdate();
    UpdateDisplay(true);
}

bool TZarnel::HoldHeightsAbove() {
    // Nested holds return false, and only the outermost hold releases.
    if (FHeightsHeld) return false;
    TakeHeightsAbove();
    return true;
}

void TZarnel::ReleaseHeightsAbove(bool taken) {
    if (!taken) return;
    FHeightAbove.clear();
    FHeightsHeld = false;
}

void TZarnel::SelectAll() {
    if (Items.empty()) return;
    // Each new frame asks where its item lies.
    const bool taken = HoldHeightsAbove();
    const auto release = qScopeGuard([&] { ReleaseHeightsAbove(taken); });
    Display->BeginUpdate();
    ++FNoClearSelection;
    for (auto& item : Items)
        item->SetSelected(true);
    // The last item is the focused one, whatever order they were selected in.
    SetSelected(Items.back().get());
    --FNoClearSelection;
    Display->EndUpdate();
}

int TZarnel::SelCount() const {
    return int(std::count_if(Items.begin(), Items.end(), [](const auto& item) { return item->Selected(); }));
}

TZarnelItem* TZarnel::GetFirstSelectedItem() const {
    for (const auto& item : Items)
        if (item->Selected()) return item.get();
    return nullptr;
}

TZarnelItem* TZarnel::GetLastSelectedItem() const {
    for (auto it = Items.rbegin(); it != Items.rend(); ++it)
        if ((*it)->Selected()) return it->get();
    return nullptr;
}

TZarnelItem* TZarnel::GetNextSelectedItem(TZarnelItem* fromItem) const {
    // Returns null when fewer than two items are selected, even if one lies after fromItem. The
    // search relies on fromItem->Index being current.
    if (!fromItem || SelCount() < 2) return nullptr;
    for (size_t i = size_t(std::max(0, fromItem->Index + 1)); i < Items.size(); ++i)
        if (Items[i]->Selected()) return Items[i].get();
    return nullptr;
}

TZarnelItem* TZarnel::GetPreviousSelectedItem(TZarnelItem* fromItem) const {
    if (!fromItem || SelCount() < 2) return nullptr;
    // min clamps a stale Index past the end of the list.
    for (int i = std::min(fromItem->Index, int(Items.size())) - 1; i >= 0; --i)
        if (Items[size_t(i)]->Selected()) return Items[size_t(i)].get();
    return nullptr;
}

// ---------------------------------------------------------------- parts layout

void TZarnel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    LayoutParts();
}

void TZarnel::LayoutParts() {
    const QRect area = contentsRect();
    // For a 400×300 area with 17-pixel bars, the display is 383×283 and the vertical bar sits at x
    // 383.
    const int displayWidth = std::max(0, area.width() - FScrollBarVerticalWidth);
    const int displayHeight = std::max(0, area.height() - FBottomPanelHeight);
    ScrollBarVertical->setGeometry(area.left() + displayWidth, area.top(), FScrollBarVerticalWidth,
                                   displayHeight);
    BottomPanel->setGeometry(area.left(), area.top() + displayHeight, area.width(), FBottomPanelHeight);
    // The corner cell takes width only when both bars show; otherwise the horizontal bar spans the
    // whole panel.
    const bool corner = FScrollBarVerticalWidth > 0 && FBottomPanelHeight > 0;
    const int cornerWidth = corner ? ScrollBarSize : 0;
    CornerPanel->setGeometry(area.width() - cornerWidth, 0, cornerWidth, FBottomPanelHeight);
    ScrollBarHorizontal->setGeometry(0, 0, area.width() - cornerWidth, FBottomPanelHeight);
    const QSize previous = Display->size();
    Display->setGeometry(area.left(), area.top(), displayWidth, displayHeight);
    // DisplayResize runs only when the display's size actually changed.
    if (Display->size() != previous) DisplayResize();
}
