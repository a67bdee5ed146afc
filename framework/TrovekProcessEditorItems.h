#pragma once
// The drawable pieces of the flow editor: the box of one process member with
// its pins, the records of incoming links, the wire layers and the options
// that set the look of every item. Each visible piece is one layer of the
// editor's canvas whose tag points back to what it shows: a box layer its
// TDisplayItem*, a pin layer its TDisplayItemPin*, a wire layer the
// TTrovekBase* it leads to; the hint and the wire being dragged carry none.

#include "framework/TrovekProcess.h"
#include "framework/TrovekProcessEditorGeometry.h"
#include "platform/LayerCanvas.h"

#include <QFont>
#include <QLineF>
#include <QList>
#include <QString>
#include <memory>
#include <vector>

class TDisplayItem;

// The look of every item. Font sizes are kept in pixels.
class TTrovekProcessEditorItemOptions {
public:
    TTrovekProcessEditorItemOptions();

    TColor32 ColorUnselected() const { return FItemColorUnselected; }
    void SetColorUnselected(TColor32 value) { FItemColorUnselected = value; }
    TColor32 ColorUnselectedFrame() const { return FItemColorUnselectedFrame; }
    void SetColorUnselectedFrame(TColor32 value) { FItemColorUnselectedFrame = value; }
    TColor32 ColorUnselectedText() const { return FItemColorUnselectedText; }
    void SetColorUnselectedText(TColor32 value) { FItemColorUnselectedText = value; }
    TColor32 ColorSelected() const { return FItemColorSelected; }
    void SetColorSelected(TColor32 value) { FItemColorSelected = value; }
    TColor32 ColorSelectedFrame() const { return FItemColorSelectedFrame; }
    void SetColorSelectedFrame(TColor32 value) { FItemColorSelectedFrame = value; }
    TColor32 ColorSelectedText() const { return FItemColorSelectedText; }
    void SetColorSelectedText(TColor32 value) { FItemColorSelectedText = value; }
    TColor32 ColorPin() const { return FItemColorPin; }
    void SetColorPin(TColor32 value) { FItemColorPin = value; }
    int Width() const { return FItemWidth; }
    void SetWidth(int value) { FItemWidth = value; }
    int Height() const { return FItemHeight; }
    void SetHeight(int value) { FItemHeight = value; }
    const QFont& FontSelected() const { return FItemFontSelected; }
    void SetFontSelected(const QFont& value) { FItemFontSelected = value; }
    const QFont& FontUnselected() const { return FItemFontUnselected; }
    void SetFontUnselected(const QFont& value) { FItemFontUnselected = value; }
    int PinWidth() const { return FPinWidth; }
    void SetPinWidth(int value) { FPinWidth = value; }
    int PinHeight() const { return FPinHeight; }
    void SetPinHeight(int value) { FPinHeight = value; }

    // Sets Scale and multiplies the sizes and both font sizes by value,
    // truncating each product; a second call multiplies again.
    void ScaleBy(float value);
    TItemMetrics Metrics() const { return TItemMetrics{FItemWidth, FItemHeight, FPinWidth, FPinHeight}; }

    float Scale = 1.0f;

private:
    TColor32 FItemColorUnselected = 0xFF3F3F3F;
    TColor32 FItemColorUnselectedFrame = 0xFF7F7F7F;
    TColor32 FItemColorUnselectedText = 0xFFFFFFFF;
    TColor32 FItemColorSelected = 0xFF7F7F7F;
    TColor32 FItemColorSelectedFrame = 0xFF9F9F9F;
    TColor32 FItemColorSelectedText = 0xFFFFFFFF;
    TColor32 FItemColorPin = 0xFF7F7F7F;
    int FItemWidth = 74;
    int FItemHeight = 58;
    QFont FItemFontSelected;
    QFont FItemFontUnselected;
    int FPinWidth = 8;
    int FPinHeight = 6;
};

// What an item needs from the editor that built it.
class TDisplayItemEditor {
public:
    virtual ~TDisplayItemEditor() = default;
    virtual TTrovekProcessEditorItemOptions* ItemOptions() const = 0;
    // Pictures for items without an icon of their own; may be null.
    virtual TImageList* LargeImages() const = 0;
    virtual bool HasItemIconHandler() const = 0;
    // Asks the host to fill bitmap with the member's icon.
    virtual void NeedItemIcon(TTrovekBase* member, TBitmap32& bitmap) = 0;
};

class TDisplayItemPin {
public:
    explicit TDisplayItemPin(TDisplayItem* displayItem) : DisplayItem(displayItem) {}
    TDisplayItemPin(const TDisplayItemPin&) = delete;
    TDisplayItemPin& operator=(const TDisplayItemPin&) = delete;
    // Frees the pin's layer and its wire layers.
    virtual ~TDisplayItemPin();

    // Where wires meet this pin.
    virtual QPoint Anchor() const = 0;
    // Frees every wire layer of the pin and empties LayerWires.
    void FreeLayerWires();

    TBitmapLayer* Layer = nullptr;
    TDisplayItem* DisplayItem;
    QList<TBitmapLayer*> LayerWires; // wires ending here (input pins)
};

// The left pin of a task, case or results item; links arrive here.
class TDisplayItemPinInput : public TDisplayItemPin {
public:
    using TDisplayItemPin::TDisplayItemPin;
    QPoint Anchor() const override;
};

// The right pin of the process's item and of task items.
class TDisplayItemPinOutput : public TDisplayItemPin {
public:
    using TDisplayItemPin::TDisplayItemPin;
    QPoint Anchor() const override;
};

// One output pin per case of a case item.
class TDisplayItemPinCase : public TDisplayItemPinOutput {
public:
    TDisplayItemPinCase(TDisplayItem* displayItem, int index)
        : TDisplayItemPinOutput(displayItem), Index(index) {}
    int Index;
};

// One incoming link: the item it comes from and the case pin it leaves
// (-1 for a plain output pin).
struct TSourceDisplayItem {
    TDisplayItem* SourceDisplayItem = nullptr;
    int SourceCasePinIndex = -1;
};

class TDisplayItem {
public:
    TDisplayItem() = default;
    TDisplayItem(const TDisplayItem&) = delete;
    TDisplayItem& operator=(const TDisplayItem&) = delete;
    // Frees the case pins, the box layer, the pins, the icon and the links.
    ~TDisplayItem();

    void Select();
    void DeSelect();
    void ReDraw() { Selected ? Select() : DeSelect(); }

    // Puts the box's top-left corner at (left, top); the pins follow.
    void MoveTo(float left, float top);
    // Puts the pins where they belong to the box.
    void PlacePins();
    // Brings the box, then the input, output and case pins to the front.
    void BringToFront();
    // The pins of the item, input pin first.
    QList<TDisplayItemPin*> Pins() const;

    QString Caption;
    TTrovekBase* TrovekItem = nullptr;
    TBitmapLayer* Layer = nullptr;
    bool Selected = false;
    std::unique_ptr<TDisplayItemPinInput> InputPin;
    std::unique_ptr<TDisplayItemPinOutput> OutputPin;
    QList<TSourceDisplayItem> SourceDisplayItems;
    std::vector<std::unique_ptr<TDisplayItemPinCase>> CasePins;
    TDisplayItemEditor* ParentEditor = nullptr;
    std::unique_ptr<TBitmap32> Icon;

private:
    void Draw(TColor32 fill, TColor32 frame, TColor32 text, const QFont& font);
};

// Caption output: themed where available, else plain text in color,
// smoothed only when asked to.
void DrawCaptionText(TBitmap32& bitmap, int x, int y, const QString& text, TColor32 color,
                     bool smooth = false);

// The item of the process itself, at the left edge, centred in height.
std::unique_ptr<TDisplayItem> CreateStartDisplayItem(TLayerCanvas* image, TTrovekProcess* process,
                                                     TDisplayItemEditor* editor);
// The item of one flow member, at its stored position or at (1, 1).
std::unique_ptr<TDisplayItem> CreateTaskDisplayItem(TLayerCanvas* image, TTrovekBase* member,
                                                    TDisplayItemEditor* editor);

// Rebuilds the wire layers that end at the item's input pin.
void DrawItemWires(TLayerCanvas* image, TDisplayItem* item);
// The wires that end at the item's input pin, from pin anchor to pin anchor.
QList<QLineF> ItemWireLines(const TDisplayItem* item);
// Draws the wire being dragged from pin to (x, y) into wireLayer, freeing the
// previous one; False without a pin.
bool DrawPendingWire(TLayerCanvas* image, TDisplayItemPin* pin, int x, int y, TBitmapLayer*& wireLayer,
                     TColor32 color);

// The item showing member, from the bottom layer up; null for none.
TDisplayItem* FindDisplayItemOfTask(TLayerCanvas* image, const TTrovekBase* member);

// What a layer's tag points to, when it is of that kind.
inline TDisplayItem* DisplayItemOfLayer(const TBitmapLayer* layer) {
    return layer ? layer->TagAs<TDisplayItem*>() : nullptr;
}
inline TDisplayItemPin* PinOfLayer(const TBitmapLayer* layer) {
    return layer ? layer->TagAs<TDisplayItemPin*>() : nullptr;
}
