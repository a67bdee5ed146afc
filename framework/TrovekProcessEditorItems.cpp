/*
 * Builds and redraws the canvas layers that show a process. CreateStartDisplayItem and
 * CreateTaskDisplayItem make an item with NewItem, then its box layer, then its pin layers, and
 * only then place the pins and request an icon, because PlacePins and MoveTo read the box layer's
 * location. Select, DeSelect and Draw repaint the box in one look, using options that OptionsOf
 * takes from the item's editor or from a shared default. DrawItemWires turns each item's incoming
 * links into wire layers owned by its input pin. Items own their pins, and each pin frees its own
 * layer and wires when destroyed.
 */
#include "framework/TrovekProcessEditorItems.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <cmath>

namespace {

// This colour is used by every wire DrawItemWires builds; the dragged wire gets its colour from
// its caller.
constexpr TColor32 LinkWireColor = 0xFFFFFF00;
// Below this height in pixels a caption cannot be read, smoothed or not.
constexpr int MinCaptionPixels = 8;
// A caption too wide for its box is squeezed, down to this stretch (percent).
constexpr int MinCaptionStretch = 75;

QFont DefaultItemFont() {
    QFont font(QStringLiteral("Tahoma"));
    // The size is given in pixels, so ScaledFont takes its pixel branch for this font.
    font.setPixelSize(11);
    return font;
}

QFont ScaledFont(QFont font, float value) {
    // Only the size that is set gets scaled, truncated and kept at 1 or more: 11 px at 0.75 gives
    // 8, and at 0.05 gives 1. A font with neither size set comes back unchanged.
    if (font.pixelSize() > 0)
        font.setPixelSize(qMax(1, int(float(font.pixelSize()) * value)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(qMax(1.0, std::trunc(font.pointSizeF() * double(value))));
    return font;
}

const TTrovekProcessEditorItemOptions& OptionsOf(const TDisplayItem& item) {
    static const TTrovekProcessEditorItemOptions defaults;
    // An item without an editor, or whose editor returns null, shares one static default set.
    TTrovekProcessEditorItemOptions* options = item.ParentEditor ? item.ParentEditor->ItemOptions() : nullptr;
    return options ? *options : defaults;
}

TFloatRect RectAt(float left, float top, float width, float height) {
    return TFloatRect{left, top, left + width, top + height};
}

// A pin: its layer holds a pw x ph bitmap with a frame of the pin colour
// round all but the last row; the inside stays as a new bitmap starts.
template <class TPin> std::unique_ptr<TPin> MakePin(TLayerCanvas* image, TDisplayItem* item, TPin* pin) {
    // The pin is owned from the start, so it is deleted if a later step throws; its destructor
    // accepts a null Layer.
    std::unique_ptr<TPin> owned(pin);
    const TTrovekProcessEditorItemOptions& options = OptionsOf(*item);
    pin->Layer = image->AddLayer();
    // The tag is stored as the base pointer, which is the type PinOfLayer reads back.
    pin->Layer->Tag = static_cast<TDisplayItemPin*>(pin);
    TBitmap32& bitmap = pin->Layer->Bitmap();
    bitmap.SetSize(options.PinWidth(), options.PinHeight());
    bitmap.SetDrawMode(dmBlend);
    bitmap.FrameRectS(0, 0, options.PinWidth(), options.PinHeight() - 1, options.ColorPin());
    return owned;
}

// The box layer of an item: w x h in blend mode, cleared and framed in the
// unselected look.
TBitmapLayer* MakeBox(TLayerCanvas* image, TDisplayItem* item, int w, int h) {
    const TTrovekProcessEditorItemOptions& options = OptionsOf(*item);
    TBitmapLayer* layer = image->AddLayer();
    // The item tag lets DisplayItemOfLayer and FindDisplayItemOfTask get from the box layer back
    // to the item.
    layer->Tag = item;
    TBitmap32& bitmap = layer->Bitmap();
    bitmap.SetSize(w, h);
    bitmap.SetDrawMode(dmBlend);
    bitmap.Clear(options.ColorUnselected());
    bitmap.FrameRectS(0, 0, w, h, options.ColorUnselectedFrame());
    return layer;
}

// The icon the host supplies, when it has a handler for that.
void RequestIcon(TDisplayItem* item) {
    // Without a handler, Icon stays null and Draw falls back to the editor's large images.
    if (!item->ParentEditor || !item->ParentEditor->HasItemIconHandler()) return;
    item->Icon = std::make_unique<TBitmap32>();
    item->Icon->SetDrawMode(dmBlend);
    item->Icon->SetCombineMode(cmBlend);
    item->ParentEditor->NeedItemIcon(item->TrovekItem, *item->Icon);
}

// A wire layer between two anchors, with its top-left corner at origin.
TBitmapLayer* MakeWire(TLayerCanvas* image, const QPoint& start, const QPoint& end, const QPointF& origin,
                       TColor32 color) {
    const TWireShape shape = WireShape(start, end);
    TBitmapLayer* layer = image->AddLayer();
    TBitmap32& bitmap = layer->Bitmap();
    bitmap.SetSize(shape.Width, shape.Height);
    bitmap.SetDrawMode(dmBlend);
    // The line is 3 pixels wide between the shape's ends, one pixel inside opposite corners.
    DrawLine32(bitmap, shape.From, shape.To, 3.0f, color);
    layer->SetLocation(RectAt(float(origin.x()), float(origin.y()), float(shape.Width), float(shape.Height)));
    return layer;
}

// How a caption is drawn in a box: the item font, never below a readable
// size, squeezed and at last elided to fit between the frame's sides.
// Items drawn below their designed size, and squeezed captions, are
// smoothed: without it small glyphs lose their thin strokes.
struct TCaptionLook {
    QFont Font;
    QString Text;
    bool Smooth = false;
};

TCaptionLook FitCaption(const QFont& itemFont, float scale, const QString& caption, int boxWidth) {
    // Drawing below the designed scale turns smoothing on from the start.
    TCaptionLook look{itemFont, caption, scale < 1.0f};
    const int room = qMax(1, boxWidth - 4); // the frame and a pixel of air on each side
    // QFontInfo gives the resolved pixel size, so fonts set in points are checked as well.
    if (QFontInfo(look.Font).pixelSize() < MinCaptionPixels) {
        look.Font.setPixelSize(MinCaptionPixels);
        look.Smooth = true;
    }
    const auto width = [&look] { return QFontMetrics(look.Font).horizontalAdvance(look.Text); };
    if (width() > room) {
        // The first stretch is proportional: room 70 and width 100 give 70, which is raised to 75.
        look.Font.setStretch(qMax(MinCaptionStretch, room * 100 / width()));
        look.Smooth = true;
        // Rounding may leave a pixel or two over.
        while (width() > room && look.Font.stretch() > MinCaptionStretch)
            look.Font.setStretch(look.Font.stretch() - 1);
        // Eliding measures with the squeezed font and the original caption.
        if (width() > room) look.Text = QFontMetrics(look.Font).elidedText(caption, Qt::ElideRight, room);
    }
    look.Font.setStyleStrategy(look.Smooth ? QFont::PreferAntialias : QFont::NoAntialias);
    return look;
}

// Draws the caption centred in width, with its top at y (or centred in
// height when y is below 0); returns its height.
int DrawItemCaption(TBitmap32& bitmap, const TDisplayItem& item, const QFont& font, float scale, int y,
                    TColor32 color) {
    // The fit is computed against the bitmap's full width, which is the box width.
    const TCaptionLook look = FitCaption(font, scale, item.Caption, bitmap.Width());
    bitmap.SetFont(look.Font);
    const QSize extent = bitmap.TextExtent(look.Text);
    // A y of -1, as the start item passes, centres the caption vertically.
    if (y < 0) y = (bitmap.Height() - extent.height()) / 2;
    DrawCaptionText(bitmap, (bitmap.Width() - extent.width()) / 2, y, look.Text, color, look.Smooth);
    return extent.height();
}

} // namespace

void DrawCaptionText(TBitmap32& bitmap, int x, int y, const QString& text, TColor32 color, bool smooth) {
    // On the glow path, color and smooth are not passed on.
    if (GlowTextAvailable)
        DrawGlowText(bitmap, text, x, y);
    else
        bitmap.RenderText(x, y, text, color, smooth);
}

// ---------------------------------------------------------------------------
// Options

TTrovekProcessEditorItemOptions::TTrovekProcessEditorItemOptions()
    : FItemFontSelected(DefaultItemFont()), FItemFontUnselected(DefaultItemFont()) {}

void TTrovekProcessEditorItemOptions::ScaleBy(float value) {
    Scale = value;
    // Each size is truncated: width 74 at 0.8 gives 59, and pin height 6 gives 4.
    FItemWidth = int(float(FItemWidth) * value);
    FItemHeight = int(float(FItemHeight) * value);
    FPinWidth = int(float(FPinWidth) * value);
    FPinHeight = int(float(FPinHeight) * value);
    FItemFontSelected = ScaledFont(FItemFontSelected, value);
    FItemFontUnselected = ScaledFont(FItemFontUnselected, value);
}

// ---------------------------------------------------------------------------
// Pins

TDisplayItemPin::~TDisplayItemPin() {
    // The wires are freed before the pin's own layer.
    FreeLayerWires();
    if (Layer) Layer->Canvas()->FreeLayer(Layer);
}

void TDisplayItemPin::FreeLayerWires() {
    // LayerWires is emptied before freeing, so a second call, or the destructor after an explicit
    // call, frees nothing twice.
    const QList<TBitmapLayer*> wires = std::exchange(LayerWires, {});
    for (TBitmapLayer* wire : wires)
        if (wire) wire->Canvas()->FreeLayer(wire);
}

QPoint TDisplayItemPinInput::Anchor() const {
    // The anchor comes from the layer's current location, so it is right only after PlacePins.
    return InputPinAnchor(Layer->Location());
}

QPoint TDisplayItemPinOutput::Anchor() const {
    return OutputPinAnchor(Layer->Location());
}

// ---------------------------------------------------------------------------
// TDisplayItem

TDisplayItem::~TDisplayItem() {
    // Each case pin's destructor frees its layer and wires before the box layer goes.
    CasePins.clear();
    if (Layer) Layer->Canvas()->FreeLayer(Layer);
    InputPin.reset();
    OutputPin.reset();
    Icon.reset();
}

void TDisplayItem::Select() {
    const TTrovekProcessEditorItemOptions& o = OptionsOf(*this);
    // Selected is set after drawing; ReDraw reads it to pick the look again.
    Draw(o.ColorSelected(), o.ColorSelectedFrame(), o.ColorSelectedText(), o.FontSelected());
    Selected = true;
}

void TDisplayItem::DeSelect() {
    const TTrovekProcessEditorItemOptions& o = OptionsOf(*this);
    Draw(o.ColorUnselected(), o.ColorUnselectedFrame(), o.ColorUnselectedText(), o.FontUnselected());
    Selected = false;
}

// The box in one look: fill, frame, the caption centred in width in the
// upper part, and the icon (or the large image) below it.
void TDisplayItem::Draw(TColor32 fill, TColor32 frame, TColor32 text, const QFont& font) {
    if (!Layer) return;
    const TTrovekProcessEditorItemOptions& options = OptionsOf(*this);
    TBitmap32& bitmap = Layer->Bitmap();
    const int w = bitmap.Width(), h = bitmap.Height();
    bitmap.BeginUpdate();
    bitmap.Clear(fill);
    bitmap.FrameRectS(0, 0, w, h, frame);
    // The caption in the upper part; a font raised to a readable size stays inside.
    const int captionHeight = QFontMetrics(FitCaption(font, options.Scale, Caption, w).Font).height();
    // With h = 58 and a caption 13 tall, (45)/4 - 6 gives 5. Small boxes clamp to 1, which keeps
    // the caption off the frame row.
    const int ty = qMax(1, (h - captionHeight) / 4 - 6);
    DrawItemCaption(bitmap, *this, font, options.Scale, ty, text);
    // Continuing the example, the icon starts at 5 + 13 + 3 = 21 at scale 1.
    const int iconTop = ty + captionHeight + int(3.0f * options.Scale);
    TImageList* images = ParentEditor ? ParentEditor->LargeImages() : nullptr;
    // An icon the host filled takes precedence over the editor's large image for the member.
    if (Icon && !Icon->Empty())
        bitmap.Draw((w - Icon->Width()) / 2, iconTop, *Icon);
    else if (images && TrovekItem)
        images->Draw(bitmap, (w - images->Width()) / 2, iconTop, TrovekItem->ImageIndex(), true);
    bitmap.EndUpdate();
}

void TDisplayItem::PlacePins() {
    const TItemMetrics metrics = OptionsOf(*this).Metrics();
    // The box layer must already exist, and every pin present must have its layer.
    const TFloatRect box = Layer->Location();
    if (InputPin) InputPin->Layer->SetLocation(InputPinRect(metrics, box));
    if (OutputPin) OutputPin->Layer->SetLocation(OutputPinRect(metrics, box));
    for (const auto& pin : CasePins)
        pin->Layer->SetLocation(CasePinRect(metrics, box, pin->Index));
}

void TDisplayItem::MoveTo(float left, float top) {
    const TFloatRect box = Layer->Location();
    // Only the corner moves; the box keeps its size.
    Layer->SetLocation(RectAt(left, top, box.Width(), box.Height()));
    PlacePins();
}

void TDisplayItem::BringToFront() {
    if (Layer) Layer->BringToFront();
    // Pins are raised after the box, so they stay drawn over it.
    for (TDisplayItemPin* pin : Pins())
        pin->Layer->BringToFront();
}

QList<TDisplayItemPin*> TDisplayItem::Pins() const {
    QList<TDisplayItemPin*> pins;
    if (InputPin) pins << InputPin.get();
    if (OutputPin) pins << OutputPin.get();
    for (const auto& pin : CasePins)
        pins << pin.get();
    return pins;
}

// ---------------------------------------------------------------------------
// Building items

namespace {

std::unique_ptr<TDisplayItem> NewItem(TTrovekBase* member, TDisplayItemEditor* editor) {
    auto item = std::make_unique<TDisplayItem>();
    item->ParentEditor = editor;
    // Only the model fields are set here; there are no layers yet.
    item->Caption = member->TaskName();
    item->TrovekItem = member;
    return item;
}

} // namespace

std::unique_ptr<TDisplayItem> CreateStartDisplayItem(TLayerCanvas* image, TTrovekProcess* process,
                                                     TDisplayItemEditor* editor) {
    auto item = NewItem(process, editor);
    const TTrovekProcessEditorItemOptions& options = OptionsOf(*item);
    const int w = options.Width(), h = options.Height();

    item->Layer = MakeBox(image, item.get(), w, h);
    // The start item's caption is drawn directly, centred both ways, without Draw's layout.
    DrawItemCaption(item->Layer->Bitmap(), *item, options.FontUnselected(), options.Scale, -1,
                    options.ColorUnselectedText());

    // The item is centred in the canvas height: 400 high and h = 58 give a top of 171.
    const int top = (image->height() - h) / 2;
    item->Layer->SetLocation(RectAt(1, float(top), float(w), float(h)));
    process->DisplayItemPositionX = 1;
    process->DisplayItemPositionY = float(top);

    // The process item gets only an output pin, because nothing links into it.
    item->OutputPin = MakePin(image, item.get(), new TDisplayItemPinOutput(item.get()));
    item->PlacePins();
    RequestIcon(item.get());
    return item;
}

std::unique_ptr<TDisplayItem> CreateTaskDisplayItem(TLayerCanvas* image, TTrovekBase* member,
                                                    TDisplayItemEditor* editor) {
    auto item = NewItem(member, editor);
    const TTrovekProcessEditorItemOptions& options = OptionsOf(*item);
    auto* caseMember = qobject_cast<TTrovekCase*>(member);
    const int w = options.Width();
    // Non-case members pass 0 and get the full height H.
    const int h = ItemBoxHeight(options.Metrics(), caseMember ? caseMember->CaseCount() : 0);

    item->Layer = MakeBox(image, item.get(), w, h);

    int left = 1, top = 1;
    // Only a stored (-1, -1) means unplaced; if just one coordinate is -1, both are still read.
    if (member->DisplayItemPositionX != -1.0f || member->DisplayItemPositionY != -1.0f) {
        left = StoredPositionToPixel(member->DisplayItemPositionX);
        top = StoredPositionToPixel(member->DisplayItemPositionY);
    }
    item->Layer->SetLocation(RectAt(float(left), float(top), float(w), float(h)));
    // The clamped, truncated corner is written back, so the model matches the drawn box.
    member->DisplayItemPositionX = float(left);
    member->DisplayItemPositionY = float(top);

    item->InputPin = MakePin(image, item.get(), new TDisplayItemPinInput(item.get()));
    // Tasks get an output pin and cases get case pins; any other member has only an input pin.
    if (qobject_cast<TTrovekTask*>(member))
        item->OutputPin = MakePin(image, item.get(), new TDisplayItemPinOutput(item.get()));
    if (caseMember)
        for (int i = 0; i < caseMember->CaseCount(); ++i)
            item->CasePins.push_back(MakePin(image, item.get(), new TDisplayItemPinCase(item.get(), i)));
    // Pins are placed once all of them exist.
    item->PlacePins();

    RequestIcon(item.get());
    // Caption and icon in the unselected look.
    item->DeSelect();
    return item;
}

// ---------------------------------------------------------------------------
// Wires

namespace {

// The pin a link starts from: the source's output pin, or its case pin.
const TDisplayItemPin* LinkSourcePin(const TSourceDisplayItem& link) {
    const TDisplayItem* source = link.SourceDisplayItem;
    // A non-case source gives its output pin, which may be null. A case source gives its indexed
    // case pin, or null when the index is out of range, and that link is then skipped.
    if (!qobject_cast<TTrovekCase*>(source->TrovekItem)) return source->OutputPin.get();
    if (link.SourceCasePinIndex >= 0 && size_t(link.SourceCasePinIndex) < source->CasePins.size())
        return source->CasePins[size_t(link.SourceCasePinIndex)].get();
    return nullptr;
}

} // namespace

void DrawItemWires(TLayerCanvas* image, TDisplayItem* item) {
    if (!item || !item->InputPin) return;
    TDisplayItemPinInput* input = item->InputPin.get();
    // Old wires are freed first, so repeated calls replace them rather than pile up.
    input->FreeLayerWires();
    const QPoint end = input->Anchor();
    for (const TSourceDisplayItem& link : item->SourceDisplayItems) {
        // The first empty link ends the walk; any links after it are ignored.
        if (!link.SourceDisplayItem) break;
        const TDisplayItemPin* from = LinkSourcePin(link);
        if (!from) continue;
        const QPoint start = from->Anchor();
        TBitmapLayer* wire = MakeWire(
            image, start, end, LinkWireOrigin(start, end, input->Layer->Location().Left), LinkWireColor);
        // The wire is tagged with the member it leads to and takes mouse events so it can be hit.
        // It goes to the back, behind boxes and pins.
        wire->Tag = item->TrovekItem;
        wire->SetMouseEvents(true);
        wire->SendToBack();
        input->LayerWires.append(wire);
    }
}

QList<QLineF> ItemWireLines(const TDisplayItem* item) {
    QList<QLineF> lines;
    if (!item || !item->InputPin) return lines;
    const QPoint end = item->InputPin->Anchor();
    for (const TSourceDisplayItem& link : item->SourceDisplayItems) {
        if (!link.SourceDisplayItem) break;
        // This follows the same link walk as DrawItemWires but builds no layers.
        if (const TDisplayItemPin* from = LinkSourcePin(link)) lines << QLineF(from->Anchor(), end);
    }
    return lines;
}

bool DrawPendingWire(TLayerCanvas* image, TDisplayItemPin* pin, int x, int y, TBitmapLayer*& wireLayer,
                     TColor32 color) {
    if (!pin) return false;
    // The previous layer is freed and the reference nulled before the new wire is made.
    if (wireLayer) image->FreeLayer(std::exchange(wireLayer, nullptr));
    const QPoint start = pin->Anchor();
    const QPoint end(x, y);
    // The new layer carries no tag; the caller keeps it through wireLayer.
    wireLayer = MakeWire(image, start, end, PendingWireOrigin(start, end), color);
    return true;
}

TDisplayItem* FindDisplayItemOfTask(TLayerCanvas* image, const TTrovekBase* member) {
    if (!member) return nullptr;
    // The first layer from the bottom whose tag gives an item showing member wins.
    TBitmapLayer* layer = image->FindBottomUp([member](TBitmapLayer* candidate) {
        const TDisplayItem* item = DisplayItemOfLayer(candidate);
        return item && item->TrovekItem == member;
    });
    // When nothing matches, the null layer yields null.
    return DisplayItemOfLayer(layer);
}
