#pragma once
// The animated list and thumbnail view at the root of the list family. It
// never paints items itself: every piece of an item (texts, multi-line
// texts, pictures, the selection and hot-track frames) is a bitmap layer of
// its Display, and the animations move, fade and zoom those layers.
//
// Items and sub-items come in only through InQueue. The host calls
// ParseInQueue and then UpdateDisplay(false) on every tick of a timer (the
// main window: every 15 ms); the view calls UpdateDisplay(true) itself
// whenever it has moved something. Everything runs on the UI thread except
// adding to InQueue.

#include "picturelist/ZarnelColumns.h"
#include "picturelist/ZarnelInteraction.h"
#include "picturelist/ZarnelObjects.h"
#include "picturelist/ZarnelThreadMessageQueue.h"
#include "platform/Bitmap32.h"
#include "platform/DateTime.h"

#include <QFrame>
#include <QPoint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class QScrollBar;
class QTimer;
class TBitmapLayer;
class TLayerCanvas;
class TZarnel;

enum TZarnelItemParseMode { sipmOne, sipmAll };

// How a selection or hot-track frame is drawn: a vertical gradient inside an
// outline, shown at Alpha.
struct TZarnelFrameOptions {
    TColor32 FrameColor = 0;
    TColor32 TopColor = 0;
    TColor32 BottomColor = 0;
    uint8_t Alpha = 255;

protected:
    void SetColors(TColor32 frame, TColor32 top, TColor32 bottom, uint8_t alpha) {
        FrameColor = frame;
        TopColor = top;
        BottomColor = bottom;
        Alpha = alpha;
    }
};

struct TZarnelItemSelectionOptions : TZarnelFrameOptions {
    TZarnelItemSelectionOptions() { SetDefaultBlackColorTheme(); }
    void SetDefaultBlackColorTheme() { SetColors(0xDD6666FF, 0xCC6666FF, 0xDD1111AA, 192); }
    void SetDefaultWhiteColorTheme() { SetColors(0xDD6666FF, 0xDD5555FF, 0xDD1111FF, 192); }
};

struct TZarnelItemHotTrackOptions : TZarnelFrameOptions {
    TZarnelItemHotTrackOptions() { SetDefaultBlackColorTheme(); }
    void SetDefaultBlackColorTheme() { SetColors(0xDD5555FF, 0xAA4444FF, 0xDD0000AA, 96); }
    void SetDefaultWhiteColorTheme() { SetColors(0xDD5555FF, 0xAA4444FF, 0xDD0000FF, 96); }
};

struct TZarnelDragAndDropOptions {
    bool AllowDrag = false;
    bool AllowDrop = false;
    bool ShowDragItem = true;
    bool AllowDropOnItem = true;
    bool AllowDropBetweenItem = true;
    int DropBetweenItemTreshold = 16;
    TColor32 InsertLineColor = 0xFFFF2222;
    bool CustomProcessing = false;
    bool DragIcon32bit = true;
    int DragItemTreshold = 5;
};

struct TZarnelScrollBarOptions {
    bool HorizontalVisible = true;
    bool VerticalVisible = true;
};

struct TZarnelBorderFadeOptions {
    bool Bottom = false;
    TColor32 BottomColor = 0xFF000000;
    int BottomSize = 12;
};

struct TZarnelAnimationOptions {
    bool DeleteAnimation = true;
    TZarnelAnimation DeleteAnimationType = aFade;
    int DeleteAnimationDuration = 800;
    int ExpandCollapseTime = 400;
    bool MultiColumnReOrderAnimation = true;
};

// Smooth scrolling of the vertical position.
class TZarnelRollView {
public:
    explicit TZarnelRollView(TZarnel* parent) : Parent(parent) {}
    // Starts a smooth scroll to position, limited to the scroll range.
    void RollViewTo(int position);
    // One step; nothing while finished.
    void Update();

    int AnimationDuration = 800;
    bool Animate = true;
    TZarnel* Parent;
    int RollFrom = 0;
    int RollTo = 0;
    TDateTime AnimStartTime;
    TZarnelAnimState AnimState = asFinished;
};

using TZarnelItemSelectEvent = std::function<void(TZarnel* sender, TZarnelItem* item, bool selected)>;
using TZarnelItemNotifyEvent = std::function<void(TZarnel* sender, TZarnelItem* item)>;
using TZarnelNotifyEvent = std::function<void(TZarnel* sender)>;
using TZarnelItemAnimationEvent =
    std::function<void(TZarnel* sender, TZarnelItemData* itemData, TDateTime currentTime, bool reverse)>;
using TZarnelTextLayerDrawEvent =
    std::function<void(TZarnel* sender, TZarnelItem* item, TZarnelItemText* textItem, TBitmap32* bitmap)>;
using TZarnelMultiLineTextLayerDrawEvent = std::function<void(
    TZarnel* sender, TZarnelItem* item, TZarnelItemTextMultiLine* textItem, TBitmap32* bitmap)>;
using TZarnelPictureLayerDrawEvent = std::function<void(TZarnel* sender, TZarnelItem* item,
                                                        TZarnelItemPicture* pictureItem, TBitmap32* bitmap)>;
using TZarnelItemCompareEvent = std::function<int(TZarnel* sender, TZarnelItem* item1, TZarnelItem* item2)>;
using TZarnelColumnResizeEvent =
    std::function<void(TZarnel* sender, TZarnelColumn* column, int newWidth, bool& allow)>;
using TZarnelColumnHeaderAfterDrawEvent =
    std::function<void(TZarnel* sender, TZarnelColumn* column, bool down, TBitmap32* canvas)>;

class TZarnel : public QFrame, public TZarnelView {
    Q_OBJECT
public:
    explicit TZarnel(QWidget* parent = nullptr);
    ~TZarnel() override;

    // ------------------------------------------------------------ parts
    QWidget* BottomPanel = nullptr;
    QFrame* CornerPanel = nullptr;
    QScrollBar* ScrollBarVertical = nullptr;
    QScrollBar* ScrollBarHorizontal = nullptr;
    TLayerCanvas* Display = nullptr;
    TZarnelThreadMessageQueue InQueue;
    std::vector<std::unique_ptr<TZarnelItem>> Items; // display order
    std::vector<std::unique_ptr<TZarnelColumn>> Columns;
    std::vector<std::unique_ptr<TBitmap32>> ImageList;
    TBitmap32 IconArrowDown, IconArrowUp, IconArrowDownHot, IconArrowUpHot;

    TZarnelItemSelectionOptions ItemSelectionOptions;
    TZarnelItemHotTrackOptions ItemHotTrackOptions;
    TZarnelDragAndDropOptions DragAndDropOptions;
    TZarnelScrollBarOptions ScrollBarOptions;
    TZarnelBorderFadeOptions BorderFadeOptions;
    TZarnelRollView RollView{this};
    TZarnelAnimationOptions AnimationOptions;
    TZarnelColumnHeader ColumnHeader{this};

    // ------------------------------------------------------------ state
    int CurrentListingID = 1;
    TZarnelItem* EditItem = nullptr;
    bool PauseAddingNewItems = false;
    bool ResizingColumns = false;
    bool ReOrderingColumns = false;
    TZarnelItem* HotItem = nullptr;
    TZarnelItem* ExpandingItem = nullptr;
    // The frame clock; the system clock unless a test sets another. Read
    // once for a frame or a pass over the queue, which see one time.
    std::function<TDateTime()> Clock;
    TDateTime CurrentTime() const override;
    // Milliseconds of a steady clock, which bounds slices of work on the
    // window's thread; the monotonic clock unless a test sets another.
    std::function<qint64()> SliceClock;
    qint64 SliceMilliseconds() const;

    // ------------------------------------------------------------ properties
    TColor32 BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(TColor32 value);
    bool MultiColumn() const override { return FMultiColumn; }
    void SetMultiColumn(bool value) { FMultiColumn = value; }
    TZarnelItemParseMode ItemParseMode() const { return FItemParseMode; }
    void SetItemParseMode(TZarnelItemParseMode value) { FItemParseMode = value; }
    bool AllowSelect() const { return FAllowSelect; }
    void SetAllowSelect(bool value) { FAllowSelect = value; }
    bool AllowMultiSelect() const { return FAllowMultiSelect; }
    void SetAllowMultiSelect(bool value) { FAllowMultiSelect = value; }
    bool AllowHotTrack() const { return FAllowHotTrack; }
    void SetAllowHotTrack(bool value) { FAllowHotTrack = value; }
    int MarginHorizontal() const override { return FMarginHorizontal; }
    void SetMarginHorizontal(int value) { FMarginHorizontal = value; }
    int MarginVertical() const override { return FMarginVertical; }
    // Also the width of the left header margin cell.
    void SetMarginVertical(int value);
    bool MultiColumnCompact() const { return FMultiColumnCompact; }
    void SetMultiColumnCompact(bool value) { FMultiColumnCompact = value; }
    int ItemSpacingX() const override { return FItemSpacingX; }
    void SetItemSpacingX(int value) { FItemSpacingX = value; }
    int ItemSpacingY() const { return FItemSpacingY; }
    void SetItemSpacingY(int value) { FItemSpacingY = value; }
    int MultiColumnCount() const override { return FMultiColumnCount; }
    int TopPosition() const override { return FTopPosition; }
    int LeftPosition() const override { return FLeftPosition; }
    double Scale() const override { return FScale; }
    void SetScale(double value) { FScale = value; }
    int NoClearSelection() const override { return FNoClearSelection; }
    void SetNoClearSelection(int value) override { FNoClearSelection = value; }
    TZarnelItem* Selected() const override { return FSelected; }
    void SetSelected(TZarnelItem* item) override;
    bool ItemRepositionNeeded() const { return FItemRepositionNeeded; }
    bool ScrollBarHorizontalVisible() const { return FBottomPanelHeight > 0; }
    bool ScrollBarVerticalVisible() const { return FScrollBarVerticalWidth > 0; }
    int ItemTotalHeight() const { return FItemTotalHeight; }
    int ItemTotalWidth() const { return FItemTotalWidth; }
    TZarnelAnimation DeleteAnimationType() const override { return AnimationOptions.DeleteAnimationType; }
    int DeleteAnimationDuration() const override { return AnimationOptions.DeleteAnimationDuration; }

    // ------------------------------------------------------------ queue and model
    // Attaches one queued object (sipmOne) or all of them (sipmAll).
    void ParseInQueue();
    void ParseInQueueAll();
    // Attaches queued objects, at least one, until the queue is empty or
    // milliseconds of SliceClock have passed; the number attached. Nothing
    // while PauseAddingNewItems is set.
    int ParseInQueueWithin(int milliseconds);
    void ParseItem(std::unique_ptr<TZarnelItemCustom> object);
    void BeginUpdate() { FInUpdate = true; }
    void EndUpdate();
    virtual void Clear(bool animate);
    void Delete(int index) override;
    virtual void DeleteSelected();
    void Exchange(int index1, int index2);
    void MoveSelectedUp();
    void MoveSelectedDown();
    void ClearSelection();
    void SelectAll();
    int SelCount() const;
    TZarnelItem* GetFirstSelectedItem() const;
    TZarnelItem* GetLastSelectedItem() const;
    TZarnelItem* GetNextSelectedItem(TZarnelItem* fromItem) const;
    TZarnelItem* GetPreviousSelectedItem(TZarnelItem* fromItem) const;
    bool ItemParentExists(const TZarnelItemData& subItem) const;
    // Drops the queued items (not their sub-items), under the queue's lock.
    void CancelArrivingItems();
    void IncrementListingID();
    void ReDrawItem(int index, bool animate) override;
    void ReIndexItems();
    void StoreCurrentPositionOfItems(bool setRePosition);
    void RePositionItems();
    void ReSetItemsAnimStates();
    void SetItemRepositionNeeded();
    void ClearImageList();
    void RemoveHotTrack();
    // The keyboard focus of the view lives on its vertical scroll bar.
    bool Focused() const;
    void SetFocus();

    // ------------------------------------------------------------ frames and layout
    void UpdateDisplay(bool force);
    void StepItem(TZarnelItem& item, bool force);
    void MakeVisible(int index) override;
    void ExpandMultiLineText(TZarnelItemTextMultiLine& text);
    void CollapseMultiLineText(TZarnelItemTextMultiLine& text);
    void DeleteInvalidItems();
    int GetHeightAboveForMultiColumn(int index) const override;
    int GetVerticalOffset() const;
    int GetColumnHeaderHeight() const;
    virtual void DisplayResize();
    void UpdateItemTotalHeight();
    void UpdateItemTotalWidth();
    void UpdateScrollBars();
    void UpdateTopPosition();
    void ScrollBarVerticalChange();
    void ScrollBarHorizontalChange();
    // The scroll range of the vertical bar: positions 0 .. Max - PageSize.
    int VerticalScrollMax() const { return FVerticalMax; }
    int VerticalPageSize() const { return FVerticalPage; }
    int VerticalPosition() const;
    void SetVerticalPosition(int value);

    // ------------------------------------------------------------ columns
    int GetItemWidth() const override;
    int GetColumnWidth(int columnIndex) const override;
    int GetColumnItemX(int columnIndex) const override;
    int GetColumnLeftSize(int columnIndex) const override;
    int GetLastRowHeight() const;
    void AddDefaultColumns();
    void ClearColumns();
    void RefreshColumnLayout() { DisplayResize(); }
    void UpdateItemsColumn(TZarnelColumn* column);
    bool SettingColumnHeaders() const { return FSettingColumnHeaders; }
    TZarnelColumn* ColumnLeftMargin() const { return FColumnLeftMargin.get(); }
    TZarnelColumn* ColumnRightMargin() const { return FColumnRightMargin.get(); }
    // The header cell under the mouse or being dragged.
    TZarnelColumn* HotColumnHeader() const { return FHotColumnHeader; }
    void SetHotColumnHeader(TZarnelColumn* value) { FHotColumnHeader = value; }
    // Header x of a cell before the margin and scrolling.
    int GetColumnHeaderPositionX(const TZarnelColumn* column) const;
    void DrawColumnHeaders();
    void DrawColumnHeader(TZarnelColumn* column);
    void DeleteColumnHeaderGraphics();
    void ColumnHeadersBringToFront();
    void PositionColumnHeader(TZarnelColumn* column);
    // The column under display x, or null; onEdge when x is on its resize edge.
    TZarnelColumn* ColumnAtPos(int x, bool& onEdge, bool& inside) const;
    // Resizing, reordering and hovering on the header row, for a mouse move
    // to display (x, y) while the row is shown.
    void ColumnHeaderMouseMove(int x, int y);
    // Orders the items by OnItemCompare; raises without it.
    void Sort(bool animate);
    void DrawBorderFade();
    void PositionBorderFade();
    TBitmapLayer* BorderFadeBottom() const { return FBorderFadeBottom; }

    // ------------------------------------------------------------ layers
    void AddLayerText(TZarnelItem& item, TZarnelItemText& text) override;
    void AddLayerTexts(TZarnelItem& item);
    void AddLayerTextMultiLine(TZarnelItem& item, TZarnelItemTextMultiLine& text) override;
    void AddLayerTextsMultiLine(TZarnelItem& item);
    void AddLayerPicture(TZarnelItem& item, TZarnelItemPicture& picture) override;
    void AddLayerPictures(TZarnelItem& item);
    void AddLayerSelected(TZarnelItem& item) override;
    void AddLayerHotTrack(TZarnelItem& item);
    // The item's text, multi-line and picture layers painted into bitmap.
    void DrawItem(int index, TBitmap32& bitmap);
    // The four arrow pictures from the resources; a missing one stays empty.
    void LoadIcons();

    // ------------------------------------------------------------ events
    TZarnelItemSelectEvent OnItemSelect;
    TZarnelItemNotifyEvent OnItemFree;
    TZarnelItemNotifyEvent OnItemDelete;
    TZarnelItemNotifyEvent OnItemAdded;
    TZarnelNotifyEvent OnItemsDeleteFinished;
    TZarnelItemAnimationEvent OnItemAnimation;
    TZarnelTextLayerDrawEvent OnLayerTextDrawBefore;
    TZarnelTextLayerDrawEvent OnLayerTextDrawAfter;
    TZarnelMultiLineTextLayerDrawEvent OnLayerTextMultiLineDrawBefore;
    TZarnelMultiLineTextLayerDrawEvent OnLayerTextMultiLineDrawAfter;
    TZarnelPictureLayerDrawEvent OnLayerPictureDraw;
    TZarnelItemCompareEvent OnItemCompare;
    TZarnelColumnHeaderAfterDrawEvent OnColumnHeaderAfterDraw;
    TZarnelColumnResizeEvent OnColumnResize;
    TZarnelColumnResizeEvent OnColumnResizeInternal;

    void DoItemSelect(TZarnelItem& item, bool selected) override;
    void DoItemFree(TZarnelItem& item) noexcept override;

    // ------------------------------------------------------------ interaction
    // (ZarnelInteraction.cpp) Coordinates are display pixels.
    int HintShowTime = 1000;
    int HintHideTime = 10000;
    bool AllowKeySelect() const { return FAllowKeySelect; }
    void SetAllowKeySelect(bool value) { FAllowKeySelect = value; }
    bool AllowEdit() const { return FAllowEdit; }
    void SetAllowEdit(bool value) { FAllowEdit = value; }
    bool AllowDelete() const { return FAllowDelete; }
    void SetAllowDelete(bool value) { FAllowDelete = value; }

    // The multi-column index under x, or -1; the item under a point, or null.
    int MultiColumnIndexAtPos(int x) const;
    TZarnelItem* ItemAtPos(int x, int y) const;
    void UpdateSelection(Qt::KeyboardModifiers shift, int x, int y);
    void UpdateHotTrack(int x, int y);
    void UpdateHotShowHide(int x, int y);
    void ClearHotTrack();
    void UpdateHint(int x, int y);
    void HintHide();
    void ShowHideClick(int x, int y);
    void MoveCursorUp();
    void MoveCursorDown();
    void MoveCursorLeft();
    void MoveCursorRight();
    // Type-ahead: the typed text grows with every key until 2 s pass without one.
    void JumpToItemByKey(QChar key);
    void FindNextKeyItem(const QString& text);
    const QString& KeySearchText() const { return FKeySearchText; }

    // In-place rename of a text (edit) or multi-line text (memo).
    QLineEdit* CaptionEdit = nullptr;
    QPlainTextEdit* MultiLineEditMemo = nullptr;
    TZarnelItemText* EditZarnelItemText = nullptr;
    TZarnelItemTextMultiLine* EditZarnelItemTextMultiLine = nullptr;
    bool IsEditing() const;
    void RenameAtPos(int x, int y);
    // x and y both -1 edit the item's first text.
    void Edit(int index, int x, int y);
    void ApplyEdits();
    void CancelEdit();
    void HideEdit();
    void HideEditMemo();
    void HideEdits();

    // The view's own drag of its selected items.
    bool Draging() const { return FDraging; }
    TZarnelScrollAction ScrollAction() const { return FScrollAction; }
    // What is dragged along: the selected item drawn, or empty.
    const TBitmap32& DragImage() const { return FDragImage; }
    // The drag image shown half-transparent under the pointer while the
    // view's own drag runs; null otherwise.
    TBitmapLayer* DragLayer() const { return FDragLayer; }
    // The drop index under a point (-1 for none) and which line shows it.
    int GetIfPositionIsBefore(int x, int y, TZarnelInsertItemMode& mode) const;
    void DisplayInsertBefore(int index, TZarnelInsertItemMode mode);
    void RemoveInsertLines();
    TBitmapLayer* InsertLineVertical() const { return FInsertLineVertical; }
    TBitmapLayer* InsertLineHorizontal() const { return FInsertLineHorizontal; }
    void DisplayStartDrag();
    void DisplayDragOver(QObject* source, int x, int y, bool& accept);
    void DisplayDragDrop(QObject* source, int x, int y);
    void DisplayEndDrag(QObject* target, int x, int y);

    QTimer* HintTimer() const { return FHintTimer; }
    QTimer* JumpToItemTimer() const { return FJumpToItemTimer; }
    QTimer* ScrollTimer() const { return FScrollTimer; }

    // Handlers, wired to the display, the vertical scroll bar (which holds the
    // keyboard focus), the rename editors and the timers.
    virtual void DisplayMouseMove(Qt::KeyboardModifiers shift, int x, int y);
    virtual void DisplayMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    virtual void DisplayMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    // One step of the wheel: up for a positive delta, down for a negative
    // one; a delta of 0 moves nothing.
    virtual void DisplayMouseWheel(int delta);
    // Collects the angle deltas of wheel events, in eighths of a degree, and
    // steps once for every notch (120) gathered in one direction.
    void CollectWheelDelta(int delta);
    static constexpr int WheelNotch = 120;
    virtual void DisplayDblClick();
    virtual void ViewKeyDown(int& key, Qt::KeyboardModifiers shift);
    virtual void EditKeyDown(int& key, Qt::KeyboardModifiers shift);
    virtual void MemoKeyDown(int& key, Qt::KeyboardModifiers shift);
    virtual void MemoExit();
    virtual void DisplayMouseLeave();
    virtual void HintTimerTimer();
    virtual void JumpToItemTimerTimer();
    virtual void DisplayClick();
    virtual void ApplyEdit();
    virtual void ApplyEditMemo();
    virtual void DoRename(TZarnelItem* item, int x, int y);
    void ScrollTimerTimer();

    TZarnelSenderEvent OnClick;
    TZarnelNotifyEvent OnDblClick;
    TZarnelMouseEvent OnMouseDown;
    TZarnelMouseEvent OnMouseUp;
    TZarnelMouseMoveEvent OnMouseMove;
    TZarnelKeyEvent OnKeyDown;
    TZarnelItemHotEvent OnItemHot;
    TZarnelItemHintEvent OnItemHint;
    TZarnelItemEditEvent OnItemEdit;
    TZarnelItemEditMultiLineEvent OnItemEditMultiLine;
    TZarnelItemEditChangeEvent OnItemEditChange;
    TZarnelItemEditMultiLineChangeEvent OnItemEditMultiLineChange;
    TZarnelColumnClickEvent OnColumnClick;
    TZarnelColumnClickEvent OnColumnMouseUp;
    TZarnelDragOverEvent OnDragOver;
    TZarnelDragDropEvent OnDragDrop;
    TZarnelEndDragEvent OnEndDrag;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Takes one item out of Items and frees it, letting go of every link to it.
    void RemoveItemAt(int index);
    // The same for every item of doomed, in one pass over the list.
    void RemoveItems(const std::set<const TZarnelItem*>& doomed);
    // Marks a drag of the view's items as running (also a shell drag of a descendant).
    void SetDraging(bool value) { FDraging = value; }
    // A font's size from 96 DPI to the view's scale.
    void ScaleFont(TZarnelFont& font) const;

    // Counts the editors opened by Edit, so that a descendant can tell its
    // own editing session from a later one.
    int FEditCount = 0;

    // Mouse state kept by the display's handlers: the left button is held,
    // and where the last press began.
    bool FMouseButtonLeftDown = false;
    QPoint FMouseButtonDownStartPosition;
    // The last pair of header list positions swapped while reordering.
    int FLastColumnRepositionIndex1 = 0;
    int FLastColumnRepositionIndex2 = 0;

private:
    // Places the scroll bars, the bottom panel and the display.
    void LayoutParts();
    void PlaceFrame(TZarnelItem& item, TBitmapLayer* layer, uint32_t alpha);
    void PlaceArrow(TZarnelItem& item, TZarnelItemTextMultiLine& text, bool reverse);
    void StepSubItem(TZarnelItemData& subItem, TDateTime now, bool reverse);
    // Where an item with its top at display y lies: -1 far above the
    // display, 1 far below it, 0 on it or near it.
    static int SideOfDisplay(const TZarnelItem& item, int top, int displayHeight);
    int SideOfDisplay(const TZarnelItem& item) const;
    // Hides the layers of an item far outside the display, or shows them again.
    void ParkItem(TZarnelItem& item, bool park);
    // Draws the selection frame into its layer, behind the item, and places it.
    void DrawSelectionFrame(TZarnelItem& item);
    // Takes the heights above every item for a pass over all of them; true
    // when taken here (and to be let go by ReleaseHeightsAbove).
    bool HoldHeightsAbove();
    void ReleaseHeightsAbove(bool taken);
    // The display height by which the last frame chose the items to place.
    int FPlacedHeight = 0;
    // Ends a glide at once: every piece of the item is at rest.
    static void FinishReposition(TZarnelItem& item);
    // Ends a fade-out at once: the item is gone with the next frame.
    static void FinishDeleting(TZarnelItem& item);
    // A layer made for a parked item stays hidden until the item is placed.
    static void HideIfParked(const TZarnelItem& item, TBitmapLayer* layer);
    void RebuildExpandingItem(TZarnelItem& item);
    void AttachItem(std::unique_ptr<TZarnelItem> item);
    void AttachSubItem(std::unique_ptr<TZarnelItemData> subItem);
    void SetScrollBarParams(QScrollBar* bar, int max, int page);

    int FItemTotalHeight = 10;
    int FItemTotalWidth = 10;
    TColor32 FBackgroundColor = 0xFF000000;
    bool FMultiColumn = true;
    TZarnelItemParseMode FItemParseMode = sipmOne;
    bool FAllowSelect = true;
    bool FAllowMultiSelect = true;
    bool FAllowHotTrack = true;
    int FMarginHorizontal = 10;
    int FMarginVertical = 10;
    TZarnelItem* FSelected = nullptr;
    bool FReDrawNeeded = false;
    bool FItemRepositionNeeded = false;
    bool FInUpdate = false;
    bool FNoVerticalScrollBarChange = false;
    bool FMultiColumnCompact = false;
    int FItemSpacingX = 8;
    int FItemSpacingY = 8;
    bool FSettingColumnHeaders = false;
    int FMultiColumnCount = 1;
    int FNoClearSelection = 0;
    int FTopPosition = 0;
    int FLeftPosition = 0;
    double FScale = 1.0;
    std::unique_ptr<TZarnelColumn> FColumnLeftMargin;
    std::unique_ptr<TZarnelColumn> FColumnRightMargin;
    TZarnelColumn* FHotColumnHeader = nullptr;
    TBitmapLayer* FBorderFadeBottom = nullptr;
    int FScrollBarVerticalWidth = 0;
    int FBottomPanelHeight = 0;
    int FVerticalMax = 0;
    int FVerticalPage = 0;
    int FHorizontalMax = 0;
    int FHorizontalPage = 0;
    int FScrollBarDepth = 0;
    bool FDestroying = false;
    // Heights above each item, taken once per frame (or per pass over the
    // queue) so that placing every item does not sum all the rows above it
    // again; held while FHeightsHeld, empty otherwise.
    std::vector<int> FHeightAbove;
    bool FHeightsHeld = false;
    void TakeHeightsAbove();
    // Keeps held heights true to an item just appended; taken again when the
    // list changed otherwise.
    void HeightAboveAppended();
    // Attaches objects from the queue while more() says so, the heights
    // above held meanwhile; then the content size and the scroll bars.
    int ParseQueued(const std::function<bool(int parsed)>& more);
    // The clock read once per frame or pass over the queue (reading it
    // costs a time-zone lookup); valid while FFrameTimeTaken.
    TDateTime FFrameTime;
    bool FFrameTimeTaken = false;

    // Interaction state (ZarnelInteraction.cpp).
    void WireInteraction();
    void CreateEditors();
    void EndHeaderInteraction(bool reportColumnAt, int x, int y);
    void MoveCursorTo(TZarnelItem* target);
    void SelectOnly(TZarnelItem* item);
    void ReplaceInsertLine(TBitmapLayer*& line, float x, float y, int width, int height);
    bool FAllowKeySelect = true;
    bool FAllowEdit = true;
    bool FAllowDelete = true;
    bool FMouseDoubleClickedExtra = false;
    int FWheelDelta = 0;
    bool FDraging = false;
    bool FEditExitAttached = false;
    bool FMemoExitAttached = false;
    TZarnelScrollAction FScrollAction = ssaNone;
    TZarnelItem* FHintItem = nullptr;
    bool FHintShowing = false;
    QString FKeySearchText;
    QString FKeySearchTextPrevious;
    QTimer* FHintTimer = nullptr;
    QTimer* FJumpToItemTimer = nullptr;
    QTimer* FScrollTimer = nullptr;
    TBitmapLayer* FInsertLineHorizontal = nullptr;
    TBitmapLayer* FInsertLineVertical = nullptr;
    TBitmap32 FDragImage;
    TBitmapLayer* FDragLayer = nullptr;
    void PlaceDragLayer(int x, int y);

    friend class TZarnelRollView;
};
