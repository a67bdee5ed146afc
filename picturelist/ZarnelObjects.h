#pragma once
// The list view's item model. Everything that reaches the view through its
// queue derives from TZarnelItemCustom. Producers on any thread build
// complete objects, say where they belong (ListingID, and for sub-items
// Parent, ParentGUID and Index) and queue them; only the UI thread attaches
// them, builds their layers and steps their animations.

#include "platform/Bitmap32.h"
#include "platform/DateTime.h"

#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <vector>

class TBitmapLayer;
class TZarnelItem;
class TZarnelItemText;
class TZarnelItemTextMultiLine;
class TZarnelItemPicture;

enum TZarnelAnimState {
    asStarting,
    asActive,
    asFinished,
    asExpanding,
    asCollapsing,
    asDeleting,
    asDeleted,
    asReposition
};
enum TZarnelAnimation { aXY, aZoom, aFade, aCustom };
// The span alignments lay a text out from its column's left edge to the
// item's right edge; the column alignments keep it within its column.
enum TZarnelTextAlign {
    taColumnLeft,
    taColumnRight,
    taColumnCenter,
    taSpanToLeft,
    taSpanToLeftCenter,
    taSpanToRight,
    taSpanToRightCenter
};
enum TZarnelTextTruncate { ttRight, ttLeft };
enum TZarnelTextVisibleMode { vmFit, vmFull };
enum TZarnelPictureAlign { paCenter, paCenterDynamic, paCustom };

bool IsSpanAlign(TZarnelTextAlign align);

// A text's font and the colour it is drawn in. Sizes are in points at
// 96 DPI; the view scales them.
struct TZarnelFont {
    QFont Font{QStringLiteral("Tahoma"), 8};
    TColor32 Color = clBlack32;
};

// What the item model asks of the list view that shows it: layout, options,
// selection, the layer builders and a few model operations. The list view
// implements it; everything here runs on the UI thread.
class TZarnelView {
public:
    virtual ~TZarnelView() = default;

    virtual int GetItemWidth() const = 0;
    virtual int GetColumnLeftSize(int columnIndex) const = 0;
    virtual int GetColumnWidth(int columnIndex) const = 0;
    virtual int GetColumnItemX(int columnIndex) const = 0;
    virtual int GetHeightAboveForMultiColumn(int itemIndex) const = 0;
    virtual bool MultiColumn() const = 0;
    virtual int MultiColumnCount() const = 0;
    virtual int MarginHorizontal() const = 0;
    virtual int MarginVertical() const = 0;
    virtual int ItemSpacingX() const = 0;
    virtual int LeftPosition() const = 0;
    virtual int TopPosition() const = 0;
    virtual double Scale() const = 0;
    virtual TZarnelAnimation DeleteAnimationType() const = 0;
    virtual int DeleteAnimationDuration() const = 0;

    // While above 0, selecting an item keeps the others selected.
    virtual int NoClearSelection() const = 0;
    virtual void SetNoClearSelection(int value) = 0;
    virtual TZarnelItem* Selected() const = 0;
    virtual void SetSelected(TZarnelItem* item) = 0;
    // Fire OnItemSelect and OnItemFree when they are assigned; DoItemFree is
    // called from the item's destructor and must not throw.
    virtual void DoItemSelect(TZarnelItem& item, bool selected) = 0;
    virtual void DoItemFree(TZarnelItem& item) = 0;

    // Build the layer of a sub-item or the item's selection frame and store it there.
    virtual void AddLayerText(TZarnelItem& item, TZarnelItemText& text) = 0;
    virtual void AddLayerTextMultiLine(TZarnelItem& item, TZarnelItemTextMultiLine& text) = 0;
    virtual void AddLayerPicture(TZarnelItem& item, TZarnelItemPicture& picture) = 0;
    virtual void AddLayerSelected(TZarnelItem& item) = 0;

    virtual void Delete(int index) = 0;
    virtual void MakeVisible(int index) = 0;
    virtual void ReDrawItem(int index, bool animate) = 0;

    // The clock that animation start times are taken from.
    virtual TDateTime CurrentTime() const { return TDateTime::Now(); }
};

// Base of what an owner attaches to an item as its Data.
class TZarnelObject {
public:
    virtual ~TZarnelObject() = default;
};

// The layer position of a sub-item before the layout changed; the reposition
// animation starts from here.
struct TZarnelItemDeleteAnimationData {
    int32_t StartXPos = 0;
    int32_t StartYPos = 0;
};

// Animation parameters; the class tells the kind. A plain object is the
// custom kind, stepped by the view's OnItemAnimation.
class TZarnelItemAnimation {
public:
    virtual ~TZarnelItemAnimation() = default;
    int32_t Duration = 400; // milliseconds
};

// Slide from (X, Y) pixels off the target, fading in.
class TZarnelItemAnimationXY : public TZarnelItemAnimation {
public:
    int32_t X = 250;
    int32_t Y = 0;
};

// Grow from the centre of the target, fading in.
class TZarnelItemAnimationZoom : public TZarnelItemAnimation {
public:
    int32_t Dummy = 0;
};

// Fade in place.
class TZarnelItemAnimationFadeIn : public TZarnelItemAnimation {
public:
    int32_t Dummy = 0;
};

class TZarnelItemCustom {
public:
    // Starts with a slide animation (X 250, Y 0, 400 ms).
    TZarnelItemCustom();
    TZarnelItemCustom(const TZarnelItemCustom&) = delete;
    TZarnelItemCustom& operator=(const TZarnelItemCustom&) = delete;
    // Frees the layer, the animation and, with AutoFreeData, Data.
    virtual ~TZarnelItemCustom();

    TZarnelItemAnimation* Animation() const { return FAnimation.get(); }
    // Frees the previous animation object and owns the new one.
    void SetAnimation(std::unique_ptr<TZarnelItemAnimation> value) { FAnimation = std::move(value); }

    // Offset inside the column, in unscaled (96 DPI) pixels.
    QPoint Position;
    TZarnelAnimState AnimState = asStarting;
    TDateTime AnimStart;
    // The layer that shows the object, owned (freed through its canvas);
    // null until the view builds it.
    TBitmapLayer* Layer = nullptr;
    // The listing the object belongs to; 0 means the view's current one.
    int32_t ListingID = 0;
    TZarnelItemDeleteAnimationData DeleteAnimationData;
    // Whatever the owner attaches; freed with the object only with AutoFreeData.
    TZarnelObject* Data = nullptr;
    int64_t User = 0;
    bool AutoFreeData = false;

    // Frees the layer.
    virtual void ClearGraphic();

protected:
    // For items: no animation object of their own.
    struct TWithoutAnimation {};
    explicit TZarnelItemCustom(TWithoutAnimation) {}

private:
    std::unique_ptr<TZarnelItemAnimation> FAnimation;
};

// A sub-item of an item: it says where it belongs by Parent and ParentGUID
// (compared, never followed, until the view has checked both) and Index (-1
// appends; a valid position replaces the sub-item there).
class TZarnelItemData : public TZarnelItemCustom {
public:
    int ColumnIndex = 0;
    TZarnelItem* Parent = nullptr;
    QUuid ParentGUID;
    int Index = -1;
    int PaddingX = 2;
    int PaddingY = 2;

    // The layer's top-left corner in display pixels, from the view's current
    // layout; 0 while the sub-item belongs to no shown item.
    virtual int GetX() const;
    virtual int GetY() const;

    // Remembers the current layer position for the reposition animation;
    // with setRePosition the animation starts now. The animation then lasts
    // the view's delete-animation duration.
    void StoreCurrentPosition(bool setRePosition);
    void SetRePosition();

protected:
    TZarnelItemData() = default;
    // The view that shows the parent item, or null.
    TZarnelView* View() const;
    // The base position terms shared by every kind.
    int BaseX(bool withColumn) const;
};

// Shared by the layered sub-items: rebuilding the layer and removal.
class TZarnelItemLayered : public TZarnelItemData {
public:
    // Rebuilds the layer, keeping its visibility; with animate the sub-item
    // and its item start appearing again.
    void Update(bool animate);
    // Removes the sub-item from its item, which frees it.
    virtual void Delete() = 0;

protected:
    virtual void BuildLayer(TZarnelView& view) = 0;
};

class TZarnelItemText : public TZarnelItemLayered {
public:
    TZarnelItemText();
    ~TZarnelItemText() override;

    QString Text;
    TZarnelFont Font;
    TZarnelTextAlign Align = taColumnLeft;
    TZarnelTextTruncate Truncate = ttRight;
    bool AllowEdit = false;
    bool WordWrap = false;
    int MaxLines = 3;
    bool AdjustItemHeightToFit = false;

    int GetX() const override;
    void Delete() override;

protected:
    void BuildLayer(TZarnelView& view) override;
};

class TZarnelItemTextMultiLine : public TZarnelItemLayered {
public:
    TZarnelItemTextMultiLine();
    ~TZarnelItemTextMultiLine() override;

    QStringList Text; // one entry per line
    TZarnelFont Font;
    TZarnelTextAlign Align = taColumnLeft;
    TZarnelTextTruncate Truncate = ttRight;
    double RowIncrement = 18.0; // pixels from line to line before scaling
    TZarnelTextVisibleMode VisibleMode = vmFit;
    // The expand or collapse arrow, owned.
    TBitmapLayer* ShowHideLayer = nullptr;
    bool AllowEdit = false;
    bool WordWrap = false;
    int ActualLineCount = 0;

    // Frees the arrow layer, then the text layer.
    void ClearGraphic() override;
    int GetX() const override;
    void Delete() override;

protected:
    void BuildLayer(TZarnelView& view) override;
};

class TZarnelItemPicture : public TZarnelItemLayered {
public:
    // Slides in from the left (X -75).
    TZarnelItemPicture();

    // Owned; null when the picture comes from the view's image list. While
    // the layer shows it unchanged, the layer holds its pixels (the picture
    // is kept once) and Bitmap stays empty: Picture() reads it wherever it is.
    std::unique_ptr<TBitmap32> Bitmap;
    // A picture that many items show alike (the icon of a file type), kept
    // once for all of them; used when Bitmap is null. The layer copies it
    // only while its item is near the display (see Park).
    std::shared_ptr<const TBitmap32> SharedBitmap;
    TZarnelPictureAlign Align = paCenter;
    int ImageListIndex = -1;

    // Sets Bitmap or SharedBitmap, dropping the other.
    void SetPicture(std::unique_ptr<TBitmap32> bitmap);
    void SetPicture(std::shared_ptr<const TBitmap32> bitmap);

    // The picture: the layer's bitmap while it holds Bitmap's pixels, else
    // Bitmap, else SharedBitmap.
    const TBitmap32* Picture() const;
    // The layer takes Bitmap's pixels over instead of copying them.
    void LendPixels(TBitmap32& layerBitmap);
    // The layer of a shared picture: a copy of it, or empty while the item
    // is far from the display. keepCopy (a layer that is drawn on) keeps
    // the copy whatever happens.
    void FillSharedLayer(TBitmap32& layerBitmap, bool parked, bool keepCopy);
    // Shows or hides the layer as its item goes far from the display or
    // comes near; the layer of a shared picture gives its copy back while
    // hidden and takes it again when shown.
    void Park(bool park);
    // Gives the pixels back to Bitmap before the layer goes.
    void ClearGraphic() override;

    int GetX() const override;
    int GetY() const override;
    void Delete() override;

protected:
    void BuildLayer(TZarnelView& view) override;

private:
    // The bitmap whose pixels the layer holds; null when it holds a copy.
    const TBitmap32* FLender = nullptr;
    // The layer shows SharedBitmap and copies it only while near the display.
    bool FSharedLayer = false;
};

// The selection frame of an item: it has a layer exactly while the item is
// selected, and spans the whole item.
class TZarnelItemSelection : public TZarnelItemData {
public:
    int GetX() const override;
};

// One row or tile: owns its sub-items, its selection frame and its layers.
class TZarnelItem : public TZarnelItemCustom {
public:
    // A new GUID, empty lists, the selection frame; no animation object.
    TZarnelItem();
    // Tells the view first (OnItemFree), then frees everything it owns.
    ~TZarnelItem() override;

    std::vector<std::unique_ptr<TZarnelItemText>> TextItems;
    std::vector<std::unique_ptr<TZarnelItemTextMultiLine>> TextMultiLineItems;
    std::vector<std::unique_ptr<TZarnelItemPicture>> PictureItems;
    int Index = 0; // position in the view's items
    int Height = 0;
    int HeightOriginal = 0;
    int HeightExpanded = 0;
    int HeightPrevious = 0;
    int ExpandedIndex = -1;
    std::unique_ptr<TZarnelItemSelection> Selection;
    TBitmapLayer* HotTrackLayer = nullptr; // owned, while hot-tracked
    TZarnelView* Parent = nullptr;         // set when the view attaches the item
    // Set by the view while the item lies far outside the display: its layers
    // are hidden and left where they were until it comes near again.
    bool Parked = false;
    QUuid GUID;

    // Builders, also for producers on other threads before the item is queued.
    TZarnelItemText* AddText(const QString& text);
    // Lines split at CR LF, CR or LF.
    TZarnelItemTextMultiLine* AddTextMultiLine(const QString& text);
    TZarnelItemPicture* AddPicture(std::unique_ptr<TBitmap32> bitmap);
    // A picture shared with other items (the icon of a file type).
    TZarnelItemPicture* AddPicture(std::shared_ptr<const TBitmap32> bitmap);
    // A copy of the picture; the caller keeps its image.
    TZarnelItemPicture* AddPicture(const QImage& image);
    TZarnelItemPicture* AddPicture(int imageListIndex);

    // Puts a queued sub-item into its list by its Index: -1 or past the end
    // appends (Index becomes its position), a valid position replaces and
    // frees the sub-item there. Returns the sub-item now held.
    TZarnelItemText* Place(std::unique_ptr<TZarnelItemText> text);
    TZarnelItemTextMultiLine* Place(std::unique_ptr<TZarnelItemTextMultiLine> text);
    TZarnelItemPicture* Place(std::unique_ptr<TZarnelItemPicture> picture);

    // Frees every sub-item and the selection and hot-track layers.
    void Clear();
    void ClearTextItems();
    void ClearTextMultiLineItems();
    void ClearPictureItems();
    // Frees the sub-items' layers; the sub-items stay.
    void ClearGraphics();
    void ClearTextItemsGraphics();
    void ClearTextMultiLineItemsGraphics();
    void ClearPictureItemGraphics();
    // Free the sub-item at index and re-index its list; other indices are ignored.
    void DeleteTextItem(int index);
    void DeleteTextMultiLineItem(int index);
    void DeletePictureItem(int index);
    void ReIndexTextItems();
    void ReIndexTextMultiLineItems();
    void ReIndexPictureItems();

    // Through the view, when the item is shown.
    void Delete();
    void MakeVisible();
    void ReDraw(bool animate);

    void RemoveHot();
    bool Hot() const { return HotTrackLayer != nullptr; }
    bool Selected() const;
    // Selecting builds the frame and makes the item the view's Selected;
    // deselecting frees it. A real change fires OnItemSelect once.
    void SetSelected(bool value);

    // Index mod the view's items per row.
    int GetMultiColumnIndex() const;
    int GetX() const;
    int GetY() const;

    // Every sub-item's animation starts now; with start, they and the item
    // start appearing.
    void SetupAnimation(bool start);
    // Starts the delete animation of every sub-item and the item, once, at
    // now (the view's clock when not given: items deleted together take
    // the time once).
    void SetupDeleteAnimation();
    void SetupDeleteAnimation(const TDateTime& now);
    void ReSetAnimationState();
    void StoreCurrentPositionOfItems(bool setRePosition);
    void SetRePosition();
    // Rebuilds the layers of the texts in that column or spanning, and with
    // picturesToo the pictures in that column.
    void UpdateItemsColumn(int columnIndex, bool picturesToo);

private:
    template <class F> void ForEachSubItem(F f);
};
