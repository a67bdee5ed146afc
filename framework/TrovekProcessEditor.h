#pragma once
// The flow editor: a panel with a task list (tool buttons or a combo box with
// an add button) above a layer canvas on which the members of a process's
// flow are drawn as items. The user adds members from the palette, selects
// and moves items, links pins by dragging wires, unlinks them by right
// clicks, deletes the selected member or clears the flow; the editor saves
// the flow to a preset file and loads it back.

#include "framework/TrovekProcess.h"
#include "framework/TrovekProcessEditorItems.h"
#include "platform/LayerCanvas.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QPushButton;
class QTimer;
class QToolBar;
class TPresetInfo;
class TTrovekProcessEditor;

enum TTrovekProcessEditorTaskListType { tltButtons = 0, tltComboBox = 1, tltNone = 2 };

// Results are not used.
using TTrovekProcessEditorSelectItemEvent =
    std::function<bool(TTrovekProcessEditor* sender, TTrovekBase* item, bool selected)>;
using TTrovekProcessEditorNeedItemIconEvent =
    std::function<bool(TTrovekProcessEditor* sender, TTrovekBase* item, TBitmap32* bitmap32)>;

// The maker's web address recorded in presets saved without header values.
inline const char* const TrovekProcessMakerName = "Kelvane";
inline const char* const TrovekProcessMakerURL = "";

class TTrovekProcessEditor : public QWidget, public TDisplayItemEditor {
    Q_OBJECT
public:
    explicit TTrovekProcessEditor(QWidget* parent = nullptr);
    ~TTrovekProcessEditor() override;

    // Binding a process fills the task lists from its palette and builds the
    // start item; a process that goes away is forgotten with its items.
    TTrovekProcess* TrovekProcess() const { return FTrovekProcess; }
    void SetTrovekProcess(TTrovekProcess* value);
    TImageList* SmallImages() const { return FSmallImages; }
    void SetSmallImages(TImageList* value);
    TImageList* LargeImages() const override { return FLargeImages; }
    void SetLargeImages(TImageList* value);
    TTrovekProcessEditorTaskListType TaskListType() const { return FTaskListType; }
    void SetTaskListType(TTrovekProcessEditorTaskListType value);
    bool TaskListButtonText() const { return FTaskListButtonText; }
    void SetTaskListButtonText(bool value);
    bool TaskListIcon() const { return FTaskListIcon; }
    void SetTaskListIcon(bool value);
    TTrovekProcessEditorItemOptions* ItemOptions() const override { return FItemOptions.get(); }
    QColor BackgroundColor() const;
    void SetBackgroundColor(const QColor& value);

    TTrovekProcessEditorSelectItemEvent OnSelectItem;
    TTrovekProcessEditorNeedItemIconEvent OnNeedItemIcon;
    // After the flow lost or replaced members (delete, clear, load); the
    // selection is then the start item.
    std::function<void(TTrovekProcessEditor* sender)> OnFlowChanged;

    // Writes the flow as a preset; without header values a default header is used.
    bool SaveConfiguration(const QString& fileName, TPresetInfo* presetInfo);
    // Clears the flow, reads the preset into the process and builds its items.
    bool LoadConfiguration(const QString& fileName, TPresetInfo* presetInfo);
    // Removes every item but the start item and empties the flow.
    void Clear();
    // Deletes the selected member and its item; the start item cannot go.
    void DeleteSelected();
    void UpdateWires();

    // Handlers of the canvas and the task lists.
    void EditorImageMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void EditorImageMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int x, int y);
    void EditorImageMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void EditorImageMouseLeave();
    // Clones the prototype into the flow and gives it an item at the first
    // free place inside the canvas.
    TDisplayItem* AddTask(TTrovekTaskBase* prototype);
    void ButtonAddClick();
    // Shows text centred near the top of the canvas for a few seconds.
    void HintDisplay(const QString& text);
    void HideHint();

    // The item of a member of the flow, or of the process; null for none.
    TDisplayItem* ItemOf(const TTrovekBase* member) const;
    // Every item, the start item included, from the top layer down.
    QList<TDisplayItem*> ItemsTopDown() const;
    // Pending wire and the pin under it while a wire is dragged.
    TBitmapLayer* PendingWire() const { return FWireing; }
    TDisplayItemPin* StartPin() const { return FStartPin; }
    TDisplayItemPin* DestPin() const { return FDestPin; }
    TBitmapLayer* HintLayer() const { return FHintLayer; }

    bool HasItemIconHandler() const override { return bool(OnNeedItemIcon); }
    void NeedItemIcon(TTrovekBase* member, TBitmap32& bitmap) override;

    TLayerCanvas* EditorImage;
    QWidget* TasksPanelComboBox;
    QWidget* TasksPanelToolBar;
    QComboBox* ComboBoxTasks;
    QPushButton* ButtonAdd;
    QWidget* ToolBarTasksPanel;
    QToolBar* ToolBarTasks;
    TDisplayItem* StartDisplayItem = nullptr;
    TDisplayItem* SelectedItem = nullptr; // the start item when no other is selected
    TDisplayItem* MovingItem = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildTaskLists();
    void ApplyTaskListIcons();
    void LayoutControls();
    void FitToolBar();
    void KeepStartItemInView();
    void PlaceClearOfOthers(TDisplayItem* item);
    void RebuildStartItem();
    TDisplayItem* AdoptItem(std::unique_ptr<TDisplayItem> item);
    void FreeItem(TDisplayItem* item);
    void FreeAllItems();
    void SelectStartItem();
    void ResetDrag();
    void RemoveLinksOfPin(TDisplayItemPin* pin);
    void LinkPins(TDisplayItemPin* a, TDisplayItemPin* b);
    void BuildItemsOfFlow();
    void FlowChanged();
    void ProcessDestroyed();

    QPointer<TTrovekProcess> FTrovekProcess;
    TImageList* FSmallImages = nullptr;
    TImageList* FLargeImages = nullptr;
    TTrovekProcessEditorTaskListType FTaskListType = tltButtons;
    bool FTaskListButtonText = true;
    bool FTaskListIcon = true;
    int FMouseDownX = 0;
    int FMouseDownY = 0;
    bool FMouseDown = false;
    TFloatRect FMouseDownStart;
    TDisplayItemPin* FStartPin = nullptr;
    TBitmapLayer* FWireing = nullptr;
    TDisplayItemPin* FDestPin = nullptr;
    std::unique_ptr<TTrovekProcessEditorItemOptions> FItemOptions;
    TBitmapLayer* FHintLayer = nullptr;
    QTimer* FHintTimer;
    std::vector<std::unique_ptr<TDisplayItem>> FItems; // every item, the start item included
    QMetaObject::Connection FProcessConnection;
};
