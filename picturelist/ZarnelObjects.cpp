/*
 * Implements the item model's behaviour: it lays out items and sub-items from the view's geometry,
 * keeps the three sub-item lists of an item in order, and manages layers, pictures, selection and
 * animation state. Each TZarnelItem owns its text, multi-line and picture sub-items, and small
 * helpers keep every sub-item's Index equal to its position in its list. A sub-item reaches its
 * view through Parent->Parent and asks the view to build its layer; ClearGraphic must run before a
 * layer is freed so that a picture whose pixels were lent to its layer gets them back. Shared
 * pictures are copied into a layer only while the item is not parked.
 */
#include "picturelist/ZarnelObjects.h"

#include "picturelist/ZarnelAnimations.h"
#include "platform/GuidText.h"
#include "platform/LayerCanvas.h"
#include "platform/MathUtils.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// Frees a layer through the canvas that owns it and clears the pointer.
void FreeLayer(TBitmapLayer*& layer) {
    if (!layer) return;
    // The field is nulled before the canvas call, so it never holds the freed pointer, and a
    // second call on the same field does nothing.
    TBitmapLayer* doomed = layer;
    layer = nullptr;
    doomed->Canvas()->FreeLayer(doomed);
}

// Animation times come from the view's clock once an item is shown.
TDateTime ClockOf(const TZarnelView* view) {
    // Objects that are not yet attached to a view, such as those built by producers before
    // queuing, use the wall clock instead.
    return view ? view->CurrentTime() : TDateTime::Now();
}

// The column origin and the spacing of an item's tile in multi-column mode.
struct TTileOffsets {
    int OriginX = 0;
    int SpacingX = 0;
};

// m is the item's slot in its row. For example, with index 5 and 3 items per row, m is 2; with
// item width 200 and spacing 10, OriginX is 400 and SpacingX is 20. OriginX is set only in
// multi-column mode, while SpacingX applies whenever m is above 0.
TTileOffsets TileOffsets(const TZarnelView& view, const TZarnelItem& item) {
    const int m = item.GetMultiColumnIndex();
    TTileOffsets offsets;
    if (view.MultiColumn()) offsets.OriginX = view.GetItemWidth() * m;
    if (m > 0) offsets.SpacingX = view.ItemSpacingX() * m;
    return offsets;
}

// Keeps each Index equal to the element's position, which Delete() and Place() rely on to reach
// the right element.
template <class T> void ReIndex(std::vector<std::unique_ptr<T>>& list) {
    for (size_t i = 0; i < list.size(); ++i)
        list[i]->Index = int(i);
}

// An out-of-range index does nothing. Erasing frees the sub-item, and re-indexing shifts the later
// ones down: deleting 1 from [0,1,2] leaves the indices 0 and 1.
template <class T> void DeleteAt(std::vector<std::unique_ptr<T>>& list, int index) {
    if (index < 0 || size_t(index) >= list.size()) return;
    list.erase(list.begin() + index);
    ReIndex(list);
}

template <class T> void ClearGraphicsOf(std::vector<std::unique_ptr<T>>& list) {
    for (auto& subItem : list)
        subItem->ClearGraphic();
}

template <class T> T* PlaceInto(std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> subItem) {
    // The raw pointer is taken before the move empties subItem. Parent and ParentGUID are kept as
    // the producer set them.
    T* placed = subItem.get();
    if (subItem->Index < 0 || size_t(subItem->Index) >= list.size()) {
        subItem->Index = int(list.size());
        list.push_back(std::move(subItem));
    } else {
        list[size_t(subItem->Index)] = std::move(subItem); // the old one is freed
    }
    return placed;
}

template <class T>
T* Adopt(TZarnelItem& item, std::vector<std::unique_ptr<T>>& list, std::unique_ptr<T> subItem) {
    subItem->Parent = &item;
    subItem->ParentGUID = item.GUID;
    subItem->Index = int(list.size());
    list.push_back(std::move(subItem));
    return list.back().get();
}

} // namespace

bool IsSpanAlign(TZarnelTextAlign align) {
    return align == taSpanToLeft || align == taSpanToLeftCenter || align == taSpanToRight ||
           align == taSpanToRightCenter;
}

// ---------------------------------------------------------------- TZarnelItemCustom

TZarnelItemCustom::TZarnelItemCustom() : FAnimation(std::make_unique<TZarnelItemAnimationXY>()) {}

// Data is deleted only with AutoFreeData; otherwise the owner keeps it.
TZarnelItemCustom::~TZarnelItemCustom() {
    FreeLayer(Layer);
    FAnimation.reset();
    if (AutoFreeData) delete Data;
}

void TZarnelItemCustom::ClearGraphic() {
    FreeLayer(Layer);
}

// ---------------------------------------------------------------- TZarnelItemData

TZarnelView* TZarnelItemData::View() const {
    // A sub-item's view is its item's Parent; the result is null if either link is missing.
    return Parent ? Parent->Parent : nullptr;
}

int TZarnelItemData::BaseX(bool withColumn) const {
    const TZarnelView* view = View();
    if (!view) return 0;
    const TTileOffsets tile = TileOffsets(*view, *Parent);
    return tile.OriginX + view->MarginHorizontal() + (withColumn ? view->GetColumnLeftSize(ColumnIndex) : 0) +
           Trunc((Position.x() + PaddingX) * view->Scale()) - view->LeftPosition() + tile.SpacingX;
}

int TZarnelItemData::GetX() const {
    return BaseX(true);
}

int TZarnelItemData::GetY() const {
    const TZarnelView* view = View();
    if (!view) return 0;
    // Parent is non-null here because View() returned a view through it. The heights of the items
    // above give the row's top.
    return view->MarginVertical() + view->GetHeightAboveForMultiColumn(Parent->Index) +
           Trunc((Position.y() + PaddingY) * view->Scale()) - view->TopPosition();
}

void TZarnelItemData::StoreCurrentPosition(bool setRePosition) {
    // The old layout position is captured before SetRePosition, so the reposition animation starts
    // from where the layer was.
    DeleteAnimationData.StartXPos = GetX();
    DeleteAnimationData.StartYPos = GetY();
    if (setRePosition) SetRePosition();
    // The duration is overridden only when there is both a view and an animation object.
    if (const TZarnelView* view = View(); view && Animation())
        Animation()->Duration = view->DeleteAnimationDuration();
}

void TZarnelItemData::SetRePosition() {
    AnimStart = ClockOf(View());
    AnimState = asReposition;
}

// ---------------------------------------------------------------- TZarnelItemLayered

void TZarnelItemLayered::Update(bool animate) {
    // Visibility is read before ClearGraphic frees the layer and is given to the new layer, so a
    // hidden (parked) sub-item stays hidden. With no previous layer, it defaults to shown. With no
    // view, no layer is built.
    const bool visible = Layer ? Layer->Visible() : true;
    ClearGraphic();
    if (animate) {
        AnimState = asStarting;
        AnimStart = ClockOf(View());
        // The parent item restarts as well, so its own appearing animation runs together with the
        // sub-item's.
        if (Parent) Parent->AnimState = asStarting;
    }
    if (TZarnelView* view = View()) BuildLayer(*view);
    if (Layer) Layer->SetVisible(visible);
}

// ---------------------------------------------------------------- TZarnelItemText

TZarnelItemText::TZarnelItemText() {
    // Texts default to column 1; pictures use column 0.
    ColumnIndex = 1;
}

TZarnelItemText::~TZarnelItemText() = default;

// One rule for single-line and multi-line texts: the alignment places the
// layer (of width layerWidth) within its column or across the item.
static int TextX(const TZarnelItemData& text, const TZarnelView& view, const TZarnelItem& item,
                 TZarnelTextAlign align, int layerWidth) {
    const TTileOffsets tile = TileOffsets(view, item);
    const double scale = view.Scale();
    const int column = view.GetColumnWidth(text.ColumnIndex);
    // For right-anchored alignments the padding sign flips, so padding pulls the layer away from
    // the right edge.
    const bool fromRight = align == taColumnRight || align == taSpanToLeft || align == taSpanToLeftCenter;
    const int padding = fromRight ? -text.PaddingX : text.PaddingX;
    int x = tile.OriginX + view.MarginHorizontal() + view.GetColumnLeftSize(text.ColumnIndex) +
            Trunc((text.Position.x() + padding) * scale) - view.LeftPosition();
    // Span alignments measure the free room from the column's item X to the item's right edge;
    // column alignments measure it within the column. Both subtract the position and the padding
    // on both sides.
    const int freeWidth = IsSpanAlign(align) ? view.GetItemWidth() - view.GetColumnItemX(text.ColumnIndex) -
                                                   text.Position.x() - 2 * text.PaddingX
                                             : column - text.Position.x() - 2 * text.PaddingX;
    // With a column of 100 and a layer of 40: taColumnRight adds 60, and taColumnCenter adds
    // Trunc(50 - 20) = 30. With freeWidth 300, taSpanToRightCenter adds Trunc(150 - 20) = 130.
    switch (align) {
    case taColumnLeft:
    case taSpanToRight:
        break;
    case taColumnRight:
    case taSpanToLeft:
        x += column - layerWidth;
        break;
    case taColumnCenter:
        x += Trunc(column / 2.0 - layerWidth / 2.0);
        break;
    case taSpanToLeftCenter:
        x += Trunc(column - freeWidth / 2.0 - layerWidth / 2.0);
        break;
    case taSpanToRightCenter:
        x += Trunc(freeWidth / 2.0 - layerWidth / 2.0);
        break;
    }
    return x + tile.SpacingX;
}

int TZarnelItemText::GetX() const {
    const TZarnelView* view = View();
    if (!view) return 0;
    // Before the layer exists, its width counts as 0.
    return TextX(*this, *view, *Parent, Align, Layer ? Layer->Bitmap().Width() : 0);
}

void TZarnelItemText::Delete() {
    // This object is destroyed inside the call, so nothing may use it afterwards.
    if (Parent) Parent->DeleteTextItem(Index);
}

void TZarnelItemText::BuildLayer(TZarnelView& view) {
    view.AddLayerText(*Parent, *this);
}

// ---------------------------------------------------------------- TZarnelItemTextMultiLine

TZarnelItemTextMultiLine::TZarnelItemTextMultiLine() {
    ColumnIndex = 1;
}

TZarnelItemTextMultiLine::~TZarnelItemTextMultiLine() {
    // Only the arrow layer is freed here; the base destructor frees Layer.
    FreeLayer(ShowHideLayer);
}

void TZarnelItemTextMultiLine::ClearGraphic() {
    FreeLayer(ShowHideLayer);
    TZarnelItemLayered::ClearGraphic();
}

int TZarnelItemTextMultiLine::GetX() const {
    const TZarnelView* view = View();
    if (!view) return 0;
    return TextX(*this, *view, *Parent, Align, Layer ? Layer->Bitmap().Width() : 0);
}

void TZarnelItemTextMultiLine::Delete() {
    if (Parent) Parent->DeleteTextMultiLineItem(Index);
}

void TZarnelItemTextMultiLine::BuildLayer(TZarnelView& view) {
    view.AddLayerTextMultiLine(*Parent, *this);
}

// ---------------------------------------------------------------- TZarnelItemPicture

TZarnelItemPicture::TZarnelItemPicture() {
    ColumnIndex = 0;
    AnimState = asStarting;
    // The cast holds because the base default constructor always creates a TZarnelItemAnimationXY.
    static_cast<TZarnelItemAnimationXY*>(Animation())->X = -75;
}

int TZarnelItemPicture::GetX() const {
    int x = TZarnelItemData::GetX();
    if (Align == paCenter && Layer && View())
        x += (View()->GetColumnWidth(ColumnIndex) - Layer->Bitmap().Width()) / 2;
    return x;
}

int TZarnelItemPicture::GetY() const {
    int y = TZarnelItemData::GetY();
    if (!Layer || !View()) return y;
    // paCenter centres in HeightOriginal, so the picture stays put while the item expands;
    // paCenterDynamic follows the current Height. For example, Height 80 with a 48-pixel bitmap
    // adds 16.
    if (Align == paCenter) y += (Parent->HeightOriginal - Layer->Bitmap().Height()) / 2;
    if (Align == paCenterDynamic) y += (Parent->Height - Layer->Bitmap().Height()) / 2;
    return y;
}

void TZarnelItemPicture::Delete() {
    if (Parent) Parent->DeletePictureItem(Index);
}

void TZarnelItemPicture::BuildLayer(TZarnelView& view) {
    view.AddLayerPicture(*Parent, *this);
}

void TZarnelItemPicture::SetPicture(std::unique_ptr<TBitmap32> bitmap) {
    // A layer that holds the former Bitmap's pixels keeps them until it is built again.
    FLender = nullptr;
    Bitmap = std::move(bitmap);
    // Dropping the shared picture makes Picture() return the new Bitmap.
    SharedBitmap.reset();
}

void TZarnelItemPicture::SetPicture(std::shared_ptr<const TBitmap32> bitmap) {
    FLender = nullptr;
    SharedBitmap = std::move(bitmap);
    Bitmap.reset();
}

const TBitmap32* TZarnelItemPicture::Picture() const {
    // While lent, Bitmap is empty and the layer holds the pixels. Comparing against FLender makes
    // a Bitmap put in its place be read from itself.
    if (FLender && Layer && Bitmap.get() == FLender) return &Layer->Bitmap();
    return Bitmap ? Bitmap.get() : SharedBitmap.get();
}

namespace {

// The shared picture's pixels into the layer's bitmap, whose settings stay.
void CopyPixels(const TBitmap32& source, TBitmap32& target) {
    // Only the size and the pixels are touched, so the layer bitmap's other settings remain. The
    // pixel count is computed in size_t so that width times height cannot overflow int.
    target.SetSizeForOverwrite(source.Width(), source.Height());
    if (!source.Empty())
        std::copy_n(source.Bits(), size_t(source.Width()) * size_t(source.Height()), target.Bits());
    target.Changed();
}

} // namespace

void TZarnelItemPicture::FillSharedLayer(TBitmap32& layerBitmap, bool parked, bool keepCopy) {
    // The layer tracks the shared picture only when one exists and the layer is not drawn on. A
    // parked tracking layer stays empty until Park(false) copies it; with keepCopy, the copy is
    // made even while parked.
    FSharedLayer = SharedBitmap && !keepCopy;
    if (!SharedBitmap || (parked && FSharedLayer))
        layerBitmap.SetSize(0, 0);
    else
        CopyPixels(*SharedBitmap, layerBitmap);
}

void TZarnelItemPicture::Park(bool park) {
    if (!Layer) return;
    // This applies only to a layer that tracks the shared picture without its own Bitmap.
    // Unparking copies only into an empty bitmap, so repeated Park(false) calls do not copy again.
    // Visibility follows park in every case.
    if (FSharedLayer && SharedBitmap && !Bitmap) {
        if (park)
            Layer->Bitmap().SetSize(0, 0);
        else if (Layer->Bitmap().Empty())
            CopyPixels(*SharedBitmap, Layer->Bitmap());
    }
    Layer->SetVisible(!park);
}

void TZarnelItemPicture::LendPixels(TBitmap32& layerBitmap) {
    if (!Bitmap) return;
    // The layer is emptied first, so after the swap the layer holds the picture and Bitmap holds
    // the emptied pixels. With a null Bitmap nothing is lent and FLender stays as it was.
    layerBitmap.SetSize(0, 0);
    layerBitmap.SwapPixels(*Bitmap);
    FLender = Bitmap.get();
}

void TZarnelItemPicture::ClearGraphic() {
    // A Bitmap put in the place of the lender (a new picture) keeps its own pixels.
    if (FLender && Layer && Bitmap.get() == FLender && Bitmap->Empty()) Bitmap->SwapPixels(Layer->Bitmap());
    FLender = nullptr;
    FSharedLayer = false;
    // The swap above has to happen before the base frees the layer; otherwise the picture's pixels
    // would be freed with it. It also requires Bitmap to be empty, so pixels that Bitmap took in
    // the meantime are not overwritten.
    TZarnelItemLayered::ClearGraphic();
}

// ---------------------------------------------------------------- TZarnelItemSelection

int TZarnelItemSelection::GetX() const {
    // The frame spans the whole item, so the column's left edge is left out.
    return BaseX(false);
}

// ---------------------------------------------------------------- TZarnelItem

TZarnelItem::TZarnelItem()
    : TZarnelItemCustom(TWithoutAnimation{}), Selection(std::make_unique<TZarnelItemSelection>()),
      GUID(CreateGUID()) {
    // The frame sits flush with the item (no padding) and is linked at construction, so its View()
    // works as soon as the item is attached.
    Selection->PaddingX = 0;
    Selection->PaddingY = 0;
    Selection->Parent = this;
    Selection->ParentGUID = GUID;
}

TZarnelItem::~TZarnelItem() {
    // The view is told before Clear, so its handler still sees the sub-items.
    if (Parent) Parent->DoItemFree(*this);
    Clear();
    Selection.reset();
}

template <class F> void TZarnelItem::ForEachSubItem(F f) {
    // Visits texts, then multi-line texts, then pictures; the selection frame is not included.
    for (auto& text : TextItems)
        f(*text);
    for (auto& text : TextMultiLineItems)
        f(*text);
    for (auto& picture : PictureItems)
        f(*picture);
}

TZarnelItemText* TZarnelItem::AddText(const QString& text) {
    auto subItem = std::make_unique<TZarnelItemText>();
    subItem->Text = text;
    return Adopt(*this, TextItems, std::move(subItem));
}

TZarnelItemTextMultiLine* TZarnelItem::AddTextMultiLine(const QString& text) {
    auto subItem = std::make_unique<TZarnelItemTextMultiLine>();
    // Built once. CRLF is listed first so that it counts as one break: "a\r\nb\n" splits into
    // ["a","b",""], and removing the trailing empty entry leaves ["a","b"]. An empty text yields
    // an empty list.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast(); // a closing break adds no line
    subItem->Text = lines;
    return Adopt(*this, TextMultiLineItems, std::move(subItem));
}

TZarnelItemPicture* TZarnelItem::AddPicture(std::unique_ptr<TBitmap32> bitmap) {
    auto subItem = std::make_unique<TZarnelItemPicture>();
    subItem->Bitmap = std::move(bitmap);
    // The wall clock is used because the item has no view yet.
    subItem->AnimStart = TDateTime::Now();
    return Adopt(*this, PictureItems, std::move(subItem));
}

TZarnelItemPicture* TZarnelItem::AddPicture(std::shared_ptr<const TBitmap32> bitmap) {
    // Created with an empty Bitmap, then switched to the shared picture.
    TZarnelItemPicture* picture = AddPicture(std::unique_ptr<TBitmap32>());
    picture->SetPicture(std::move(bitmap));
    return picture;
}

TZarnelItemPicture* TZarnelItem::AddPicture(const QImage& image) {
    auto bitmap = std::make_unique<TBitmap32>();
    bitmap->Assign(image);
    return AddPicture(std::move(bitmap));
}

TZarnelItemPicture* TZarnelItem::AddPicture(int imageListIndex) {
    TZarnelItemPicture* picture = AddPicture(std::unique_ptr<TBitmap32>());
    picture->ImageListIndex = imageListIndex;
    return picture;
}

TZarnelItemText* TZarnelItem::Place(std::unique_ptr<TZarnelItemText> text) {
    return PlaceInto(TextItems, std::move(text));
}

TZarnelItemTextMultiLine* TZarnelItem::Place(std::unique_ptr<TZarnelItemTextMultiLine> text) {
    return PlaceInto(TextMultiLineItems, std::move(text));
}

TZarnelItemPicture* TZarnelItem::Place(std::unique_ptr<TZarnelItemPicture> picture) {
    return PlaceInto(PictureItems, std::move(picture));
}

void TZarnelItem::Clear() {
    ClearTextItems();
    ClearTextMultiLineItems();
    ClearPictureItems();
    // Freeing the selection layer makes Selected() false.
    if (Selection) FreeLayer(Selection->Layer);
    FreeLayer(HotTrackLayer);
}

void TZarnelItem::ClearTextItems() {
    TextItems.clear();
}

void TZarnelItem::ClearTextMultiLineItems() {
    TextMultiLineItems.clear();
}

void TZarnelItem::ClearPictureItems() {
    PictureItems.clear();
}

void TZarnelItem::ClearGraphics() {
    ClearTextItemsGraphics();
    ClearTextMultiLineItemsGraphics();
    ClearPictureItemGraphics();
}

void TZarnelItem::ClearTextItemsGraphics() {
    ClearGraphicsOf(TextItems);
}

void TZarnelItem::ClearTextMultiLineItemsGraphics() {
    ClearGraphicsOf(TextMultiLineItems);
}

void TZarnelItem::ClearPictureItemGraphics() {
    ClearGraphicsOf(PictureItems);
}

void TZarnelItem::DeleteTextItem(int index) {
    DeleteAt(TextItems, index);
}

void TZarnelItem::DeleteTextMultiLineItem(int index) {
    DeleteAt(TextMultiLineItems, index);
}

void TZarnelItem::DeletePictureItem(int index) {
    DeleteAt(PictureItems, index);
}

void TZarnelItem::ReIndexTextItems() {
    ReIndex(TextItems);
}

void TZarnelItem::ReIndexTextMultiLineItems() {
    ReIndex(TextMultiLineItems);
}

void TZarnelItem::ReIndexPictureItems() {
    ReIndex(PictureItems);
}

void TZarnelItem::Delete() {
    if (Parent) Parent->Delete(Index);
}

void TZarnelItem::MakeVisible() {
    if (Parent) Parent->MakeVisible(Index);
}

void TZarnelItem::ReDraw(bool animate) {
    if (Parent) Parent->ReDrawItem(Index, animate);
}

void TZarnelItem::RemoveHot() {
    FreeLayer(HotTrackLayer);
}

bool TZarnelItem::Selected() const {
    return Selection && Selection->Layer;
}

void TZarnelItem::SetSelected(bool value) {
    // Does nothing when the state would not change or the item is detached, so OnItemSelect fires
    // only on a real change.
    if (value == Selected() || !Parent) return;
    TZarnelView& view = *Parent;
    // Keeps the view from clearing the other selected items meanwhile, also
    // when an error passes.
    struct TNoClearSelection {
        TZarnelView& View;
        explicit TNoClearSelection(TZarnelView& v) : View(v) {
            View.SetNoClearSelection(View.NoClearSelection() + 1);
        }
        ~TNoClearSelection() { View.SetNoClearSelection(View.NoClearSelection() - 1); }
    };
    {
        // The guard's destructor restores the counter before DoItemSelect runs, so the handler
        // sees the counter's previous value.
        TNoClearSelection guard(view);
        if (value) {
            view.AddLayerSelected(*this);
            view.SetSelected(this);
        } else {
            FreeLayer(Selection->Layer);
            view.SetSelected(nullptr);
        }
    }
    view.DoItemSelect(*this, value);
}

int TZarnelItem::GetMultiColumnIndex() const {
    // The count is at least 1, which avoids a modulo by zero; a detached item gets slot 0. For
    // example, Index 7 with 3 per row gives 1.
    const int count = Parent ? std::max(1, Parent->MultiColumnCount()) : 1;
    return Index % count;
}

int TZarnelItem::GetX() const {
    if (!Parent) return 0;
    const TTileOffsets tile = TileOffsets(*Parent, *this);
    return tile.OriginX + Parent->MarginHorizontal() - Parent->LeftPosition() + tile.SpacingX;
}

int TZarnelItem::GetY() const {
    if (!Parent) return 0;
    return Parent->MarginVertical() + Parent->GetHeightAboveForMultiColumn(Index) - Parent->TopPosition();
}

void TZarnelItem::SetupAnimation(bool start) {
    const TDateTime now = ClockOf(Parent);
    ForEachSubItem([&](TZarnelItemData& subItem) {
        subItem.AnimStart = now;
        if (start) subItem.AnimState = asStarting;
    });
    if (start) AnimState = asStarting;
}

void TZarnelItem::SetupDeleteAnimation() {
    // Checked before the clock is read; the overload repeats the check for direct callers.
    if (AnimState == asDeleting || AnimState == asDeleted) return;
    SetupDeleteAnimation(ClockOf(Parent));
}

void TZarnelItem::SetupDeleteAnimation(const TDateTime& now) {
    if (AnimState == asDeleting || AnimState == asDeleted) return;
    // Without a view, the delete animation is a fade lasting 800 ms. Each sub-item gets a fresh
    // animation object; the item itself has none.
    const TZarnelAnimation kind = Parent ? Parent->DeleteAnimationType() : aFade;
    const int duration = Parent ? Parent->DeleteAnimationDuration() : 800;
    ForEachSubItem([&](TZarnelItemData& subItem) {
        subItem.AnimStart = now;
        subItem.AnimState = asDeleting;
        subItem.SetAnimation(CreateItemAnimation(kind, 250, 0, duration));
    });
    AnimState = asDeleting;
    AnimStart = now;
}

void TZarnelItem::ReSetAnimationState() {
    ForEachSubItem([](TZarnelItemData& subItem) {
        // A default TDateTime clears the start time along with the state.
        subItem.AnimStart = TDateTime();
        subItem.AnimState = asFinished;
    });
    AnimStart = TDateTime();
    AnimState = asFinished;
}

void TZarnelItem::StoreCurrentPositionOfItems(bool setRePosition) {
    ForEachSubItem([&](TZarnelItemData& subItem) { subItem.StoreCurrentPosition(setRePosition); });
    // Unlike ForEachSubItem, this includes the selection frame, which is assumed to exist.
    Selection->StoreCurrentPosition(setRePosition);
}

void TZarnelItem::SetRePosition() {
    ForEachSubItem([](TZarnelItemData& subItem) { subItem.SetRePosition(); });
    Selection->SetRePosition();
    AnimState = asReposition;
}

void TZarnelItem::UpdateItemsColumn(int columnIndex, bool picturesToo) {
    for (auto& text : TextItems)
        if (text->ColumnIndex == columnIndex || IsSpanAlign(text->Align)) text->Update(false);
    for (auto& text : TextMultiLineItems)
        if (text->ColumnIndex == columnIndex || IsSpanAlign(text->Align)) text->Update(false);
    if (picturesToo)
        for (auto& picture : PictureItems)
            if (picture->ColumnIndex == columnIndex) picture->Update(false);
}
