/*
 * Hosts the flow editor: the layer canvas EditorImage draws the display items and passes its mouse
 * events back through the callbacks set in the constructor, while FItems owns every item through
 * unique_ptr. Each link is held twice, once in the engine (a member's NextTasks or a case's
 * OutputCases) and once as a TSourceDisplayItem record on the target item, and the helpers below
 * remove both sides together. A press picks an item or a pin; a move then drags the selected item
 * or draws a pending wire coloured by whether the link would be accepted; the release links the
 * pins and always ends the drag through ResetDrag. Binding a process builds the palette lists and
 * a new start item, while delete, clear and load free items and then call FlowChanged.
 */
#include "framework/TrovekProcessEditor.h"

#include "framework/TrovekProcessPresetFile.h"
#include "platform/UiServices.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cstdlib>

namespace {

// Colours of the pending wire: green over a pin that would accept the link, red over any other
// pin, yellow over no pin at all.
constexpr TColor32 WireGreen = 0xFF00FF00;
constexpr TColor32 WireRed = 0xFFFF0000;
constexpr TColor32 WireYellow = 0xFFFFFF00;
// Fill of the hint bitmap, which is drawn in blend mode.
constexpr TColor32 HintColor = 0x883F3F3F;
// The single-shot hint timer hides the hint this many milliseconds after it starts.
constexpr int HintMilliseconds = 5000;
// A press moves nothing while the pointer stays within this many pixels on both axes: pressed at
// (10,10), a move to (13,12) is ignored, and a move to (14,10) starts the drag.
constexpr int MoveThreshold = 3;

// Null for a null item, or when the item's member is not a TTrovekTaskBase.
TTrovekTaskBase* FlowMember(const TDisplayItem* item) {
    return item ? qobject_cast<TTrovekTaskBase*>(item->TrovekItem) : nullptr;
}

// The pointer result converts to true only for input pins, so output and case pins both give
// false.
bool IsInputPin(const TDisplayItemPin* pin) {
    return dynamic_cast<const TDisplayItemPinInput*>(pin);
}

// Takes the link that `link` records out of the engine: target leaves the
// source's case list or followers. Never raises.
void Unlink(const TSourceDisplayItem& link, TTrovekTaskBase* target) {
    // A record without a source, or a target that is not a task, leaves the engine untouched.
    if (!link.SourceDisplayItem || !target) return;
    TTrovekBase* source = link.SourceDisplayItem->TrovekItem;
    // A case source keeps its followers per case pin, so the record's index is checked against
    // CaseCount first; an index of -1 or one beyond the last case removes nothing.
    if (auto* c = qobject_cast<TTrovekCase*>(source)) {
        if (link.SourceCasePinIndex >= 0 && link.SourceCasePinIndex < c->CaseCount())
            c->OutputCases[link.SourceCasePinIndex].removeOne(target);
    } else if (source) {
        // removeOne takes out only the first occurrence of the target.
        source->NextTasks.removeOne(target);
    }
}

// Removes, from the last to the first, the links of item that match, both
// from the engine and from the item's records.
template <class TMatch> void UnlinkRecords(TDisplayItem* item, TMatch match) {
    // Walking from the last record down keeps the indexes still to be visited valid when removeAt
    // shifts the later records.
    for (qsizetype i = item->SourceDisplayItems.size() - 1; i >= 0; --i) {
        if (!match(item->SourceDisplayItems[i])) continue;
        // The engine link is taken out before the record that describes it is dropped.
        Unlink(item->SourceDisplayItems[i], FlowMember(item));
        item->SourceDisplayItems.removeAt(i);
    }
}

// Whether a wire from the output side may join the input side: identical
// classes, and no loop.
bool LinkAllowed(const TDisplayItemPin* outputPin, const TDisplayItemPin* inputPin) {
    // The source may be any member, while the target must be a task; a null on either side refuses
    // the link.
    TTrovekBase* source = outputPin->DisplayItem->TrovekItem;
    TTrovekTaskBase* target = FlowMember(inputPin->DisplayItem);
    return source && target && source->AcceptsNextTask(target) && !source->WouldCreateLoop(target);
}

} // namespace

// The geometry set here is provisional, because LayoutControls recomputes the panels and the
// canvas once every child exists.
TTrovekProcessEditor::TTrovekProcessEditor(QWidget* parent)
    : QWidget(parent), FItemOptions(std::make_unique<TTrovekProcessEditorItemOptions>()) {
    resize(500, 500);

    // The canvas starts 32 pixels down, below the task panels, with 4-pixel margins.
    EditorImage = new TLayerCanvas(this);
    EditorImage->setGeometry(4, 32, width() - 8, height() - 40);
    EditorImage->SetColor(Qt::black);
    EditorImage->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        EditorImageMouseDown(b, s, x, y);
    };
    EditorImage->OnMouseMove = [this](Qt::MouseButtons b, Qt::KeyboardModifiers s, int x, int y) {
        EditorImageMouseMove(b, s, x, y);
    };
    EditorImage->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        EditorImageMouseUp(b, s, x, y);
    };
    EditorImage->OnMouseLeave = [this] { EditorImageMouseLeave(); };

    // Both panels take the same top strip, and LayoutControls shows only the one that
    // FTaskListType names.
    TasksPanelComboBox = new QWidget(this);
    TasksPanelComboBox->setGeometry(0, 0, width(), 32);
    TasksPanelToolBar = new QWidget(this);
    TasksPanelToolBar->setGeometry(0, 0, width(), 32);
    TasksPanelToolBar->raise();

    ComboBoxTasks = new QComboBox(TasksPanelComboBox);
    ComboBoxTasks->setGeometry(4, 3, 320, ComboBoxTasks->sizeHint().height());
    ComboBoxTasks->setMaxVisibleItems(32);
    ButtonAdd = new QPushButton(QStringLiteral("Add selected task"), TasksPanelComboBox);
    ButtonAdd->setGeometry(330, 1, 160, ButtonAdd->sizeHint().height());
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { GuardedHandler([this] { ButtonAddClick(); }); });

    ToolBarTasksPanel = new QWidget(TasksPanelToolBar);
    ToolBarTasksPanel->move(4, 4);
    ToolBarTasks = new QToolBar(ToolBarTasksPanel);
    ToolBarTasks->setGeometry(0, 0, 240, ToolBarTasks->sizeHint().height());
    ToolBarTasks->setFloatable(false);
    ToolBarTasks->setMovable(false);

    // When the single-shot timer fires, HideHint removes the hint layer.
    FHintTimer = new QTimer(this);
    FHintTimer->setInterval(HintMilliseconds);
    FHintTimer->setSingleShot(true);
    connect(FHintTimer, &QTimer::timeout, this, [this] { HideHint(); });

    // Places the panels for the default list type, tltButtons.
    LayoutControls();
}

// The disconnect comes first so that a process being destroyed cannot reach the editor while it is
// being torn down; ResetDrag and HideHint free the pending wire and hint layers before the items
// go.
TTrovekProcessEditor::~TTrovekProcessEditor() {
    QObject::disconnect(FProcessConnection);
    ResetDrag();
    HideHint();
    FreeAllItems();
}

// ---------------------------------------------------------------------------
// Properties

void TTrovekProcessEditor::SetTrovekProcess(TTrovekProcess* value) {
    // When the same process is set again, nothing is freed, but the lists and the start item are
    // still rebuilt below.
    if (value != FTrovekProcess) {
        // Items of another process's flow have nothing to show here.
        ResetDrag();
        FreeAllItems();
        QObject::disconnect(FProcessConnection);
        FTrovekProcess = value;
        if (value)
            FProcessConnection = connect(value, &QObject::destroyed, this, [this] { ProcessDestroyed(); });
    }
    // With a null process this only empties the lists.
    BuildTaskLists();
}

// The items are freed and the drag state dropped before the lists are rebuilt for whatever
// FTrovekProcess holds now.
void TTrovekProcessEditor::ProcessDestroyed() {
    ResetDrag();
    FreeAllItems();
    BuildTaskLists();
}

// Each image setter reapplies the icons at once rather than rebuilding the lists.
void TTrovekProcessEditor::SetSmallImages(TImageList* value) {
    FSmallImages = value;
    ApplyTaskListIcons();
}

void TTrovekProcessEditor::SetLargeImages(TImageList* value) {
    FLargeImages = value;
    ApplyTaskListIcons();
}

void TTrovekProcessEditor::SetTaskListIcon(bool value) {
    FTaskListIcon = value;
    ApplyTaskListIcons();
}

// A new list type only changes which panel is shown and where the canvas starts.
void TTrovekProcessEditor::SetTaskListType(TTrovekProcessEditorTaskListType value) {
    FTaskListType = value;
    LayoutControls();
}

// A change in button text rebuilds the whole palette and, through BuildTaskLists, the start item
// as well.
void TTrovekProcessEditor::SetTaskListButtonText(bool value) {
    FTaskListButtonText = value;
    BuildTaskLists();
}

QColor TTrovekProcessEditor::BackgroundColor() const {
    return EditorImage->Color();
}

void TTrovekProcessEditor::SetBackgroundColor(const QColor& value) {
    EditorImage->SetColor(value);
}

// Does nothing without a handler, and HasItemIconHandler lets callers check for one first.
void TTrovekProcessEditor::NeedItemIcon(TTrovekBase* member, TBitmap32& bitmap) {
    if (OnNeedItemIcon) OnNeedItemIcon(this, member, &bitmap);
}

// ---------------------------------------------------------------------------
// Task lists and layout

void TTrovekProcessEditor::BuildTaskLists() {
    ComboBoxTasks->clear();
    // The actions are taken before clear detaches them, then deleted, so each rebuild does not
    // leave the old ones behind.
    const QList<QAction*> actions = ToolBarTasks->actions();
    ToolBarTasks->clear();
    qDeleteAll(actions);
    // Without a process, the Remove and Clear all buttons and the start item are not built either.
    if (!FTrovekProcess) return;

    for (TTrovekTaskBase* member : FTrovekProcess->Tasks) {
        if (!member) continue;
        // The prototype is stored as the entry's data, and ButtonAddClick and ApplyTaskListIcons
        // read it back from there.
        ComboBoxTasks->addItem(member->TaskName(), QVariant::fromValue(static_cast<QObject*>(member)));
        QAction* action = ToolBarTasks->addAction(member->TaskName());
        // A QPointer ensures that a prototype deleted after the list was built is skipped instead
        // of cloned.
        const QPointer<TTrovekTaskBase> prototype(member);
        connect(action, &QAction::triggered, this, [this, prototype] {
            GuardedHandler([&] {
                if (prototype) AddTask(prototype);
            });
        });
    }
    // The first entry is preselected so that Add works without the user choosing first.
    if (ComboBoxTasks->count() > 0) ComboBoxTasks->setCurrentIndex(0);
    // The gap widget separates the palette buttons from Remove and Clear all, and it also counts
    // as an action, which the index arithmetic in ApplyTaskListIcons expects.
    QWidget* gap = new QWidget(ToolBarTasks);
    gap->setFixedWidth(8);
    ToolBarTasks->addWidget(gap);
    QAction* remove = ToolBarTasks->addAction(QStringLiteral("Remove"));
    connect(remove, &QAction::triggered, this, [this] { GuardedHandler([this] { DeleteSelected(); }); });
    QAction* clearAll = ToolBarTasks->addAction(QStringLiteral("Clear all"));
    connect(clearAll, &QAction::triggered, this, [this] { GuardedHandler([this] { Clear(); }); });
    ToolBarTasks->setToolButtonStyle(FTaskListButtonText ? Qt::ToolButtonTextUnderIcon
                                                         : Qt::ToolButtonIconOnly);
    ApplyTaskListIcons();

    // The layout follows the new tool bar size, and the start item is recreated on every rebuild.
    LayoutControls();
    RebuildStartItem();
}

// Icons of the palette entries by their ImageIndex; "Remove" and "Clear all"
// take pictures 0 and 1 of the large images.
void TTrovekProcessEditor::ApplyTaskListIcons() {
    // With FTaskListIcon false, both image lists count as absent, so every icon is cleared.
    TImageList* small = FTaskListIcon ? FSmallImages : nullptr;
    TImageList* large = FTaskListIcon ? FLargeImages : nullptr;
    for (int i = 0; i < ComboBoxTasks->count(); ++i) {
        auto* member = qobject_cast<TTrovekBase*>(ComboBoxTasks->itemData(i).value<QObject*>());
        ComboBoxTasks->setItemIcon(i, small && member ? small->Icon(member->ImageIndex()) : QIcon());
    }
    if (small) ComboBoxTasks->setIconSize(QSize(small->Width(), small->Height()));
    if (large) ToolBarTasks->setIconSize(QSize(large->Width(), large->Height()));
    const QList<QAction*> actions = ToolBarTasks->actions();
    const int palette = FTrovekProcess ? int(FTrovekProcess->Tasks.size()) : 0;
    // Action indexes are mapped as follows: with 3 tasks, actions 0 to 2 are the tasks, 3 is the
    // gap (index -1, no icon), 4 is Remove with picture 0, and 5 is Clear all with picture 1.
    for (int i = 0; i < actions.size(); ++i) {
        int imageIndex = -1;
        if (i < palette && FTrovekProcess->Tasks[i])
            imageIndex = FTrovekProcess->Tasks[i]->ImageIndex();
        else if (i > palette)
            imageIndex = i - palette - 1; // after the gap: Remove 0, Clear all 1
        actions[i]->setIcon(large && imageIndex >= 0 ? large->Icon(imageIndex) : QIcon());
    }
    ToolBarTasks->adjustSize();
    ToolBarTasksPanel->resize(ToolBarTasks->size());
    if (StartDisplayItem) StartDisplayItem->Select();
}

// The task buttons keep to the editor's width; those that do not fit are
// reached through the tool bar's extension button.
void TTrovekProcessEditor::FitToolBar() {
    ToolBarTasks->adjustSize();
    // The room is at least 1 so the width is never zero or negative; an editor 200 wide with the
    // panel at x 4 leaves 192.
    const int room = std::max(1, width() - ToolBarTasksPanel->x() - 4);
    // The bar is only ever narrowed; a bar that fits keeps its natural width.
    if (ToolBarTasks->width() > room) ToolBarTasks->resize(room, ToolBarTasks->height());
    ToolBarTasksPanel->resize(ToolBarTasks->size());
}

void TTrovekProcessEditor::LayoutControls() {
    FitToolBar();
    int top = 4;
    // With tltNone, both panels are hidden and the canvas starts 4 pixels from the top.
    TasksPanelComboBox->setVisible(FTaskListType == tltComboBox);
    TasksPanelToolBar->setVisible(FTaskListType == tltButtons);
    if (FTaskListType == tltButtons) {
        // The panel's height follows the tool bar: its y position plus its height plus 2.
        TasksPanelToolBar->setGeometry(0, 0, width(),
                                       ToolBarTasksPanel->y() + ToolBarTasksPanel->height() + 2);
        TasksPanelToolBar->raise();
        top = TasksPanelToolBar->height();
    } else if (FTaskListType == tltComboBox) {
        TasksPanelComboBox->setGeometry(0, 0, width(), ComboBoxTasks->y() + ComboBoxTasks->height() + 6);
        TasksPanelComboBox->raise();
        top = TasksPanelComboBox->height();
    }
    // The canvas fills the space below the shown panel, with 4-pixel margins left, right and
    // below.
    EditorImage->setGeometry(4, top, width() - 8, height() - top - 4);
}

void TTrovekProcessEditor::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the panel widths change here; the canvas keeps its current top, so the panel heights
    // chosen by LayoutControls remain.
    TasksPanelComboBox->resize(width(), TasksPanelComboBox->height());
    TasksPanelToolBar->resize(width(), TasksPanelToolBar->height());
    FitToolBar();
    const int top = EditorImage->y();
    EditorImage->setGeometry(4, top, width() - 8, height() - top - 4);
    KeepStartItemInView();
}

// The start item is placed when the editor is made; a lower canvas later
// (a smaller window, the splitter) would hide it below the edge.
void TTrovekProcessEditor::KeepStartItemInView() {
    if (!StartDisplayItem || !StartDisplayItem->Layer) return;
    const TFloatRect box = StartDisplayItem->Layer->Location();
    // For a canvas 300 high and a box 60 high, lowest is 239, so a start item at top 250 moves up
    // to 239; on a canvas lower than the box, lowest clamps to 0.
    const float lowest = std::max(0.0f, float(EditorImage->height()) - box.Height() - 1.0f);
    if (box.Top <= lowest) return;
    StartDisplayItem->MoveTo(box.Left, lowest);
    // The member's stored position follows, so a saved preset keeps the moved place.
    if (StartDisplayItem->TrovekItem) StartDisplayItem->TrovekItem->DisplayItemPositionY = lowest;
    UpdateWires();
}

// ---------------------------------------------------------------------------
// Items

TDisplayItem* TTrovekProcessEditor::AdoptItem(std::unique_ptr<TDisplayItem> item) {
    // The returned pointer stays valid until FreeItem or FreeAllItems erases the entry.
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

void TTrovekProcessEditor::FreeItem(TDisplayItem* item) {
    if (!item) return;
    // Every editor pointer to the item is cleared first; ResetDrag also frees the pending wire
    // layer when the wire starts from this item.
    if (FStartPin && FStartPin->DisplayItem == item) ResetDrag();
    if (FDestPin && FDestPin->DisplayItem == item) FDestPin = nullptr;
    if (MovingItem == item) MovingItem = nullptr;
    // The selection falls back to the start item, or to null when the start item itself is freed.
    if (SelectedItem == item) SelectedItem = StartDisplayItem == item ? nullptr : StartDisplayItem;
    if (StartDisplayItem == item) StartDisplayItem = nullptr;
    // No record of another item may point at a freed one.
    for (const auto& other : FItems) {
        auto& links = other->SourceDisplayItems;
        links.removeIf([item](const TSourceDisplayItem& link) { return link.SourceDisplayItem == item; });
    }
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
        if (it->get() == item) {
            // The owner is moved out so that the item is erased from FItems before its destructor
            // runs at the end of the block.
            std::unique_ptr<TDisplayItem> owned = std::move(*it);
            FItems.erase(it);
            break;
        }
    }
}

void TTrovekProcessEditor::FreeAllItems() {
    // The pointers are nulled before any item is destroyed; callers run ResetDrag beforehand,
    // which frees the pending wire layer.
    StartDisplayItem = SelectedItem = MovingItem = nullptr;
    FStartPin = FDestPin = nullptr;
    std::vector<std::unique_ptr<TDisplayItem>> items;
    // Swapping empties FItems before the destructors run.
    items.swap(FItems);
    items.clear();
}

void TTrovekProcessEditor::RebuildStartItem() {
    if (!FTrovekProcess) return;
    TDisplayItem* old = StartDisplayItem;
    // The new start item is adopted before the old one is freed so that the records can be
    // retargeted; otherwise FreeItem(old) would drop every link from the start item.
    TDisplayItem* start = AdoptItem(CreateStartDisplayItem(EditorImage, FTrovekProcess, this));
    // Links from the former start item now leave the new one.
    for (const auto& item : FItems)
        for (TSourceDisplayItem& link : item->SourceDisplayItems)
            if (old && link.SourceDisplayItem == old) link.SourceDisplayItem = start;
    // A selected ordinary item is deselected because the selection moves to the new start item.
    if (SelectedItem && SelectedItem != old) SelectedItem->DeSelect();
    StartDisplayItem = start;
    SelectedItem = start;
    // By this point old is neither the start item nor the selection, so FreeItem's fallbacks leave
    // the new ones alone, and no record names old anymore.
    FreeItem(old);
    start->Select();
    UpdateWires();
}

void TTrovekProcessEditor::SelectStartItem() {
    SelectedItem = StartDisplayItem;
    if (StartDisplayItem) StartDisplayItem->Select();
}

TDisplayItem* TTrovekProcessEditor::ItemOf(const TTrovekBase* member) const {
    // The lookup goes through the canvas layers, not through FItems.
    return FindDisplayItemOfTask(EditorImage, member);
}

QList<TDisplayItem*> TTrovekProcessEditor::ItemsTopDown() const {
    QList<TDisplayItem*> items;
    // Layer 0 is the bottom, so counting down puts the topmost item first; layers that belong to
    // no item are skipped.
    for (int i = EditorImage->LayerCount() - 1; i >= 0; --i)
        if (TDisplayItem* item = DisplayItemOfLayer(EditorImage->Layer(i))) items << item;
    return items;
}

void TTrovekProcessEditor::UpdateWires() {
    EditorImage->BeginUpdate();
    // The guard ensures EndUpdate runs even when drawing a wire throws.
    const auto guard = qScopeGuard([this] { EditorImage->EndUpdate(); });
    for (TDisplayItem* item : ItemsTopDown())
        DrawItemWires(EditorImage, item);
}

TDisplayItem* TTrovekProcessEditor::AddTask(TTrovekTaskBase* prototype) {
    if (!FTrovekProcess || !prototype) return nullptr;
    // The clone joins RunChainMembers unlinked; the user wires it afterwards.
    TTrovekTaskBase* clone = prototype->Clone();
    FTrovekProcess->RunChainMembers.append(clone);
    TDisplayItem* item = AdoptItem(CreateTaskDisplayItem(EditorImage, clone, this));
    PlaceClearOfOthers(item);
    return item;
}

// A new item goes where it can be seen and wired: the first place, from the
// top-left corner down and then column by column, where the whole item, its
// pins included, lies inside the canvas, covers no other item (the start
// item moved up by a lower canvas, items left there) and no wire (an item
// lying on a wire looks wired), and is not hidden by a widget laid over the
// canvas (the host's preset bar). When none is free, it goes to the top-left
// corner all the same.
void TTrovekProcessEditor::PlaceClearOfOthers(TDisplayItem* item) {
    if (!item || !item->Layer) return;
    const TFloatRect box = item->Layer->Location();
    const float width = box.Width(), height = box.Height();
    const float pin = float(FItemOptions->PinWidth());
    // Room for the pins that stick out of the boxes, and a little more.
    const float gap = 2.0f * pin + 4.0f;
    QList<TFloatRect> taken;
    for (const auto& other : FItems)
        if (other.get() != item && other->Layer) taken << other->Layer->Location();
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == EditorImage || child == TasksPanelComboBox || child == TasksPanelToolBar ||
            child->isHidden())
            continue;
        // A shown child laid over the canvas is moved into canvas coordinates, and because QRect's
        // right and bottom are inclusive, 1 is added to each: an overlap covering columns 6 to 55
        // becomes Left 6, Right 56.
        const QRect over =
            child->geometry().intersected(EditorImage->geometry()).translated(-EditorImage->pos());
        if (!over.isEmpty())
            taken << TFloatRect{float(over.left()), float(over.top()), float(over.right() + 1),
                                float(over.bottom() + 1)};
    }
    QList<QLineF> wires;
    for (const auto& other : FItems)
        if (other.get() != item) wires << ItemWireLines(other.get());
    // Reports whether the place, grown by half the gap, meets any taken box or any wire.
    const auto covers = [&](float left, float top) {
        const TFloatRect place{left - gap / 2, top - gap / 2, left + width + gap / 2, top + height + gap / 2};
        for (const TFloatRect& other : taken)
            if (!IntersectRect(place, other).IsEmpty()) return true;
        for (const QLineF& wire : wires)
            if (SegmentMeetsRect(wire.p1(), wire.p2(), place)) return true;
        return false;
    };
    const auto place = [&](float left, float top) {
        item->MoveTo(left, top);
        // The member's stored position follows the item, as it does when the user drags it.
        item->TrovekItem->DisplayItemPositionX = left;
        item->TrovekItem->DisplayItemPositionY = top;
    };
    // The input pin sticks out pin - 1 pixels left of the box, the output
    // and case pins as far right of it.
    const float first = pin, top = 1.0f;
    // A canvas 500 wide, an item 100 wide and a pin of 8 give 409, leaving room for the output and
    // case pins on the right.
    const float rightmost = float(EditorImage->width()) - width - pin + 1.0f;
    const float lowest = float(EditorImage->height()) - height;
    // Down a column the first free place is at the top or right below
    // something taken, or below where a wire crosses the column.
    QList<float> boxTops{top};
    for (const TFloatRect& other : taken)
        boxTops << other.Bottom + gap;
    // Columns step by the item width plus the gap: with first at 8, a width of 100 and a gap of
    // 20, they start at 8, 128, 248 and so on.
    for (float left = first; left <= rightmost; left += width + gap) {
        QList<float> tops = boxTops;
        float wireTop = 0.0f, wireBottom = 0.0f;
        for (const QLineF& wire : wires)
            if (SegmentSpanOver(wire.p1(), wire.p2(), left - gap / 2, left + width + gap / 2, wireTop,
                                wireBottom))
                tops << wireBottom + gap / 2 + 1.0f;
        // Sorting the tops makes the highest free place in each column win.
        std::sort(tops.begin(), tops.end());
        for (float y : tops)
            if (y >= top && y <= lowest && !covers(left, y)) return place(left, y);
    }
    // When no place is free, the item goes to the top-left corner even though it overlaps
    // something.
    place(first, top);
}

void TTrovekProcessEditor::ButtonAddClick() {
    const int index = ComboBoxTasks->currentIndex();
    // Does nothing without a process or when the combo box is empty.
    if (!FTrovekProcess || index < 0) return;
    auto* prototype = qobject_cast<TTrovekTaskBase*>(ComboBoxTasks->itemData(index).value<QObject*>());
    // An entry whose prototype is no longer in the palette is not cloned.
    if (prototype && FTrovekProcess->Tasks.contains(prototype)) AddTask(prototype);
}

void TTrovekProcessEditor::BuildItemsOfFlow() {
    if (!FTrovekProcess) return;
    // Items are made only for members that have none yet, so existing items keep their place.
    for (TTrovekTaskBase* member : FTrovekProcess->RunChainMembers)
        if (member && !ItemOf(member)) AdoptItem(CreateTaskDisplayItem(EditorImage, member, this));
    // Records are then rebuilt from the engine, the start item included: NextTasks followers get
    // case index -1, and case followers get their case index.
    for (TDisplayItem* item : ItemsTopDown()) {
        TTrovekBase* member = item->TrovekItem;
        for (TTrovekTaskBase* follower : member->NextTasks)
            if (TDisplayItem* target = ItemOf(follower)) target->SourceDisplayItems.append({item, -1});
        if (auto* c = qobject_cast<TTrovekCase*>(member))
            for (int i = 0; i < c->CaseCount(); ++i)
                for (TTrovekTaskBase* follower : c->OutputCases[i])
                    if (TDisplayItem* target = ItemOf(follower)) target->SourceDisplayItems.append({item, i});
    }
    UpdateWires();
}

// ---------------------------------------------------------------------------
// Presets

bool TTrovekProcessEditor::SaveConfiguration(const QString& fileName, TPresetInfo* presetInfo) {
    // Without a process, nothing is written and the result is false.
    if (!FTrovekProcess) return false;
    TPresetInfo defaults;
    // A caller's header is used unchanged; only a missing header is replaced by these defaults.
    if (!presetInfo) {
        defaults.PresetName = QStringLiteral("Unnamed preset");
        defaults.Author = QString::fromLatin1(TrovekProcessMakerName);
        defaults.URL = QString::fromLatin1(TrovekProcessMakerURL);
        defaults.DateTimeCreated = TDateTime::Now();
        defaults.Description = QStringLiteral("No description");
        presetInfo = &defaults;
    }
    return SavePresetToFile(fileName, *presetInfo, *FTrovekProcess, FItemOptions->Scale);
}

bool TTrovekProcessEditor::LoadConfiguration(const QString& fileName, TPresetInfo* presetInfo) {
    if (!FTrovekProcess) return false;
    // The items go first: the reader replaces the flow's members. A preset
    // that cannot be read leaves the flow as it was, and its items return.
    ResetDrag();
    SelectedItem = StartDisplayItem;
    for (TDisplayItem* item : ItemsTopDown())
        if (item != StartDisplayItem) FreeItem(item);
    // The guard runs whether the reader returns or throws, so the items always match the flow the
    // process holds afterwards.
    const auto rebuild = qScopeGuard([this] {
        BuildItemsOfFlow();
        SelectStartItem();
        FlowChanged();
    });
    return LoadPresetFromFile(fileName, presetInfo, *FTrovekProcess, FItemOptions->Scale);
}

// ---------------------------------------------------------------------------
// Delete and clear

void TTrovekProcessEditor::DeleteSelected() {
    // A null selection is refused the same way as the start item.
    if (!SelectedItem || SelectedItem == StartDisplayItem)
        throw Exception(QStringLiteral("It's not possible to delete the starting item."));
    ResetDrag();
    TDisplayItem* item = SelectedItem;
    TTrovekTaskBase* member = FlowMember(item);

    // Incoming links, the records on the item, go first, then outgoing ones, the records on other
    // items that name it.
    UnlinkRecords(item, [](const TSourceDisplayItem&) { return true; });
    for (TDisplayItem* other : ItemsTopDown())
        UnlinkRecords(other,
                      [item](const TSourceDisplayItem& link) { return link.SourceDisplayItem == item; });
    if (FTrovekProcess && member) {
        // Links made outside the editor must not keep the member either.
        FTrovekProcess->NextTasks.removeAll(member);
        // Every member's NextTasks and every case list is searched, not just the links the editor
        // recorded.
        for (TTrovekTaskBase* m : FTrovekProcess->RunChainMembers) {
            if (!m) continue;
            m->NextTasks.removeAll(member);
            if (auto* c = qobject_cast<TTrovekCase*>(m))
                for (TTrovekTaskList& list : c->OutputCases)
                    list.removeAll(member);
        }
        FTrovekProcess->RunChainMembers.removeAll(member);
    }
    // The selection moves before FreeItem, and the member is deleted only after its item is gone,
    // so no item points at a freed member.
    SelectedItem = StartDisplayItem;
    FreeItem(item);
    delete member;
    SelectStartItem();
    UpdateWires();
    FlowChanged();
}

void TTrovekProcessEditor::FlowChanged() {
    if (OnFlowChanged) OnFlowChanged(this);
}

void TTrovekProcessEditor::Clear() {
    // Items go before ClearRunChain, and the start item stays.
    ResetDrag();
    SelectedItem = StartDisplayItem;
    for (TDisplayItem* item : ItemsTopDown())
        if (item != StartDisplayItem) FreeItem(item);
    SelectStartItem();
    UpdateWires();
    if (FTrovekProcess) FTrovekProcess->ClearRunChain();
    FlowChanged();
}

// ---------------------------------------------------------------------------
// Mouse

void TTrovekProcessEditor::ResetDrag() {
    // Runs on release, on leaving the canvas and before items are removed; std::exchange nulls
    // FWireing before the layer is freed.
    FMouseDownX = FMouseDownY = 0;
    FMouseDown = false;
    FStartPin = FDestPin = nullptr;
    MovingItem = nullptr;
    if (FWireing) EditorImage->FreeLayer(std::exchange(FWireing, nullptr));
}

void TTrovekProcessEditor::EditorImageMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int x, int y) {
    FMouseDownX = x;
    FMouseDownY = y;
    FMouseDown = true;
    // The search runs from the top down, so the topmost item or pin under the pointer wins.
    TBitmapLayer* layer = EditorImage->FindTopDown([x, y](TBitmapLayer* candidate) {
        return candidate->HitTest(float(x), float(y)) &&
               (DisplayItemOfLayer(candidate) || PinOfLayer(candidate));
    });
    if (TDisplayItem* item = DisplayItemOfLayer(layer)) {
        // The box at the press is kept; a move places the item at this box shifted by the
        // pointer's travel.
        FMouseDownStart = item->Layer->Location();
        // Pressing the selected item again reports it as deselected and then as selected.
        if (SelectedItem) {
            SelectedItem->DeSelect();
            if (OnSelectItem) OnSelectItem(this, SelectedItem->TrovekItem, false);
        }
        SelectedItem = item;
        if (OnSelectItem) OnSelectItem(this, item->TrovekItem, true);
        item->Select();
        // Bringing the item to the front makes it the first match of later hit tests and of
        // ItemsTopDown.
        item->BringToFront();
    } else if (TDisplayItemPin* pin = PinOfLayer(layer)) {
        FStartPin = pin;
        // A right click on a pin removes its links at once, and FStartPin stays set, so a drag
        // from it still draws a new wire.
        if (button == Qt::RightButton) RemoveLinksOfPin(pin);
    }
    UpdateWires();
}

void TTrovekProcessEditor::RemoveLinksOfPin(TDisplayItemPin* pin) {
    TDisplayItem* owner = pin->DisplayItem;
    // An input pin loses every link into its item; a case pin loses only the links from that case;
    // any other output pin loses every link from its item, whatever the case index.
    if (IsInputPin(pin)) {
        pin->FreeLayerWires();
        UnlinkRecords(owner, [](const TSourceDisplayItem&) { return true; });
    } else if (auto* casePin = dynamic_cast<TDisplayItemPinCase*>(pin)) {
        const int index = casePin->Index;
        for (TDisplayItem* item : ItemsTopDown())
            UnlinkRecords(item, [owner, index](const TSourceDisplayItem& link) {
                return link.SourceDisplayItem == owner && link.SourceCasePinIndex == index;
            });
    } else {
        for (TDisplayItem* item : ItemsTopDown())
            UnlinkRecords(
                item, [owner](const TSourceDisplayItem& link) { return link.SourceDisplayItem == owner; });
    }
}

void TTrovekProcessEditor::EditorImageMouseMove(Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
    // Without a selection, neither hints nor drags are handled.
    if (!SelectedItem) return;
    if (!FMouseDown) {
        // Hovering: a case pin shows the name of its case.
        TBitmapLayer* layer = EditorImage->FindBottomUp([x, y](TBitmapLayer* candidate) {
            return candidate->HitTest(float(x), float(y)) &&
                   dynamic_cast<TDisplayItemPinCase*>(PinOfLayer(candidate));
        });
        if (!layer) {
            HideHint();
            return;
        }
        // The search accepted only case pins, so the cast matches the layer's pin.
        auto* pin = static_cast<TDisplayItemPinCase*>(PinOfLayer(layer));
        auto* c = qobject_cast<TTrovekCase*>(pin->DisplayItem->TrovekItem);
        // The index is checked against CaseNames, so a pin with no name shows nothing.
        if (c && pin->Index >= 0 && pin->Index < c->CaseNames().size())
            HintDisplay(c->CaseNames()[pin->Index]);
        return;
    }
    // The threshold applies only until a drag has begun.
    if (!MovingItem && std::abs(x - FMouseDownX) <= MoveThreshold &&
        std::abs(y - FMouseDownY) <= MoveThreshold)
        return;
    // MovingItem is set only when the press lay inside the selected item's box.
    if (!MovingItem && SelectedItem->Layer->HitTest(float(FMouseDownX), float(FMouseDownY)))
        MovingItem = SelectedItem;

    if (FStartPin) {
        // The destination is recomputed on each move, so only the pin under the pointer at release
        // counts.
        FDestPin = nullptr;
        TBitmapLayer* layer = EditorImage->FindBottomUp([x, y](TBitmapLayer* candidate) {
            return candidate->HitTest(float(x), float(y)) && PinOfLayer(candidate);
        });
        TColor32 color = WireYellow;
        if (TDisplayItemPin* pin = PinOfLayer(layer)) {
            color = WireRed;
            // A pin on the same item is refused, as is a pair of two inputs or two outputs.
            if (pin->DisplayItem != FStartPin->DisplayItem && IsInputPin(pin) != IsInputPin(FStartPin)) {
                const bool startIsInput = IsInputPin(FStartPin);
                // LinkAllowed takes the output pin first, whichever end the drag started from.
                if (LinkAllowed(startIsInput ? pin : FStartPin, startIsInput ? FStartPin : pin)) {
                    color = WireGreen;
                    FDestPin = pin;
                }
            }
        }
        DrawPendingWire(EditorImage, FStartPin, x, y, FWireing, color);
    } else if (MovingItem && MovingItem == SelectedItem) {
        // Pressed at (50,40) on a box at left 30 and top 20, a pointer at (70,45) moves the box to
        // (50,25).
        const float left = FMouseDownStart.Left + float(x - FMouseDownX);
        const float top = FMouseDownStart.Top + float(y - FMouseDownY);
        MovingItem->MoveTo(left, top);
        MovingItem->TrovekItem->DisplayItemPositionX = left;
        MovingItem->TrovekItem->DisplayItemPositionY = top;
        UpdateWires();
    }
}

void TTrovekProcessEditor::EditorImageMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    // The drag ends here, also when the link is refused.
    const auto reset = qScopeGuard([this] { ResetDrag(); });
    // FDestPin is set only when the wire was green; if LinkPins throws, the guard still ends the
    // drag.
    if (FStartPin && FDestPin) LinkPins(FStartPin, FDestPin);
}

void TTrovekProcessEditor::LinkPins(TDisplayItemPin* a, TDisplayItemPin* b) {
    // The pins may come in either order; the input one is the target.
    TDisplayItemPin* outputPin = IsInputPin(a) ? b : a;
    TDisplayItemPin* inputPin = IsInputPin(a) ? a : b;
    TDisplayItem* source = outputPin->DisplayItem;
    TDisplayItem* target = inputPin->DisplayItem;
    TTrovekTaskBase* follower = FlowMember(target);
    TSourceDisplayItem link{source, -1};
    if (auto* c = qobject_cast<TTrovekCase*>(source->TrovekItem)) {
        auto* casePin = dynamic_cast<TDisplayItemPinCase*>(outputPin);
        // A case source must be joined through a case pin, so its other output pins are refused
        // with ClassesDiffer.
        if (!casePin || !c->AcceptsCaseNextTask(follower))
            throw ETrovekProcessError(QString::fromLatin1(TrovekProcessText::ClassesDiffer));
        c->AddCaseTask(casePin->Index, follower);
        link.SourceCasePinIndex = casePin->Index;
    } else {
        if (!source->TrovekItem->AcceptsNextTask(follower))
            throw ETrovekProcessError(QString::fromLatin1(TrovekProcessText::ClassesDiffer));
        source->TrovekItem->AddNextTask(follower);
    }
    // The record is added only after the engine accepted the link, and only the target's wires are
    // redrawn.
    target->SourceDisplayItems.append(link);
    DrawItemWires(EditorImage, target);
}

void TTrovekProcessEditor::EditorImageMouseLeave() {
    // Leaving the canvas cancels any drag and removes the pending wire.
    ResetDrag();
}

// ---------------------------------------------------------------------------
// Hint

void TTrovekProcessEditor::HintDisplay(const QString& text) {
    // Any earlier hint is removed first, and empty text only hides it.
    HideHint();
    if (text.isEmpty()) return;
    FHintLayer = EditorImage->AddLayer();
    TBitmap32& bitmap = FHintLayer->Bitmap();
    bitmap.SetDrawMode(dmBlend);
    const QSize extent = bitmap.TextExtent(text);
    // The bitmap adds 25 pixels to the text: text 100 by 14 gives 125 by 39, with the text drawn
    // at (12,12).
    bitmap.SetSize(extent.width() + 25, extent.height() + 25);
    bitmap.Clear(HintColor);
    DrawCaptionText(bitmap, (bitmap.Width() - extent.width()) / 2, (bitmap.Height() - extent.height()) / 2,
                    text, 0xFFFFFFFF);
    const float left = float((EditorImage->width() - bitmap.Width()) / 2);
    // The hint is centred across the canvas and placed one eighth of the way down.
    const float top = float((EditorImage->height() - bitmap.Height()) / 8);
    FHintLayer->SetLocation(
        TFloatRect{left, top, left + float(bitmap.Width()), top + float(bitmap.Height())});
    // A running timer is not restarted, so a hint shown while it runs disappears when that earlier
    // timer ends.
    if (!FHintTimer->isActive()) FHintTimer->start();
}

void TTrovekProcessEditor::HideHint() {
    // Nulls FHintLayer before the layer is freed, so a second call does nothing.
    if (FHintLayer) EditorImage->FreeLayer(std::exchange(FHintLayer, nullptr));
}
