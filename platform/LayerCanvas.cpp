/*
 * Implements a widget that paints a stack of bitmap layers over a background colour and forwards
 * mouse events to handlers. Layers are owned by the canvas in a vector of unique pointers, bottom
 * first. Each layer remembers its slot in FPlace. Freeing a layer only empties its slot and counts
 * a gap; CloseGaps compacts the vector and renumbers later, either on demand from IndexOf and
 * Layer or once gaps dominate. Any change to a layer or to the canvas funnels into
 * TLayerCanvas::Changed, which repaints at once or, inside BeginUpdate/EndUpdate, once at the end.
 * Also provides line drawing and an image list that keeps its pictures at a single size.
 */
#include "platform/LayerCanvas.h"

#include "platform/UiServices.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

int RoundToInt(float value) {
    return int(std::nearbyint(value));
}

TRect RoundedRect(const TFloatRect& r) {
    return TRect{RoundToInt(r.Left), RoundToInt(r.Top), RoundToInt(r.Right), RoundToInt(r.Bottom)};
}

int Floor(qreal value) {
    return int(std::floor(value));
}

} // namespace

// ---------------------------------------------------------------------------
// TBitmapLayer

TBitmapLayer::TBitmapLayer(TLayerCanvas* canvas) : FCanvas(canvas) {
    // Edits to the bitmap's pixels repaint the canvas just as location or visibility changes do.
    FBitmap.OnChange = [this](TBitmap32&) { Changed(); };
}

void TBitmapLayer::SetLocation(const TFloatRect& value) {
    if (FLocation == value) return;
    FLocation = value;
    Changed();
}

void TBitmapLayer::SetVisible(bool value) {
    if (FVisible == value) return;
    FVisible = value;
    Changed();
}

bool TBitmapLayer::HitTest(float x, float y) const {
    // Half-open on both axes: for a location from 0 to 10, x = 9.9 hits and x = 10 does not.
    return FVisible && x >= FLocation.Left && x < FLocation.Right && y >= FLocation.Top &&
           y < FLocation.Bottom;
}

int TBitmapLayer::Index() const {
    return FCanvas->IndexOf(this);
}

void TBitmapLayer::BringToFront() {
    FCanvas->BringToFront(this);
}

void TBitmapLayer::SendToBack() {
    FCanvas->SendToBack(this);
}

void TBitmapLayer::Changed() {
    FCanvas->Changed();
}

// ---------------------------------------------------------------------------
// TLayerCanvas

TLayerCanvas::TLayerCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    // RenderTo fills the whole widget with FColor before drawing layers, so Qt need not erase the
    // background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TLayerCanvas::~TLayerCanvas() = default;

void TLayerCanvas::SetColor(const QColor& value) {
    FColor = value;
    Changed();
}

TBitmapLayer* TLayerCanvas::AddLayer() {
    // The constructor is private and only the canvas is a friend, so std::make_unique could not
    // call it.
    auto layer = std::unique_ptr<TBitmapLayer>(new TBitmapLayer(this));
    // The new layer's slot is the vector's current size, counting gaps, which is where push_back
    // puts it.
    layer->FPlace = FLayers.size();
    FLayers.push_back(std::move(layer));
    Changed();
    return FLayers.back().get();
}

void TLayerCanvas::FreeLayer(TBitmapLayer* layer) {
    if (!layer || layer->FCanvas != this) return;
    const size_t place = layer->FPlace;
    // A stale FPlace, or a layer already freed, fails this check and is ignored.
    if (place >= FLayers.size() || FLayers[place].get() != layer) return;
    // Take it out of the list before it goes, so nothing finds it half freed.
    std::unique_ptr<TBitmapLayer> owned = std::move(FLayers[place]);
    ++FGaps;
    // Gaps are closed once they make up half the list, so freeing many
    // layers costs a single pass per halving, not one per layer.
    if (FGaps > 16 && 2 * FGaps > FLayers.size()) CloseGaps();
    Changed();
}

void TLayerCanvas::ClearLayers() {
    std::vector<std::unique_ptr<TBitmapLayer>> layers;
    // The old layers are destroyed when the local vector goes out of scope, by which time FLayers
    // is already empty.
    layers.swap(FLayers);
    FGaps = 0;
    Changed();
}

void TLayerCanvas::CloseGaps() const {
    if (FGaps == 0) return;
    // Each freed layer left a null slot, so removing nulls keeps the survivors in order.
    FLayers.erase(std::remove(FLayers.begin(), FLayers.end(), nullptr), FLayers.end());
    FGaps = 0;
    Renumber(0, FLayers.size());
}

void TLayerCanvas::Renumber(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i)
        FLayers[i]->FPlace = i;
}

int TLayerCanvas::IndexOf(const TBitmapLayer* layer) const {
    if (!layer || layer->FCanvas != this) return -1;
    // After compaction FPlace equals the index among live layers, which is what callers expect.
    CloseGaps();
    const size_t place = layer->FPlace;
    return place < FLayers.size() && FLayers[place].get() == layer ? int(place) : -1;
}

void TLayerCanvas::BringToFront(TBitmapLayer* layer) {
    const int index = IndexOf(layer);
    if (index < 0) return;
    // For [A, B, C, D] and B at index 1, the rotation gives [A, C, D, B]; only slots from the
    // index upward moved, so only they are renumbered.
    std::rotate(FLayers.begin() + index, FLayers.begin() + index + 1, FLayers.end());
    Renumber(size_t(index), FLayers.size());
    Changed();
}

void TLayerCanvas::SendToBack(TBitmapLayer* layer) {
    const int index = IndexOf(layer);
    if (index < 0) return;
    // For [A, B, C, D] and C at index 2, the rotation gives [C, A, B, D]; only slots 0 to 2 moved.
    std::rotate(FLayers.begin(), FLayers.begin() + index, FLayers.begin() + index + 1);
    Renumber(0, size_t(index) + 1);
    Changed();
}

TBitmapLayer* TLayerCanvas::FindTopDown(const TLayerPredicate& predicate) const {
    for (auto it = FLayers.rbegin(); it != FLayers.rend(); ++it)
        if (*it && predicate(it->get())) return it->get();
    return nullptr;
}

TBitmapLayer* TLayerCanvas::FindBottomUp(const TLayerPredicate& predicate) const {
    for (const auto& layer : FLayers)
        if (layer && predicate(layer.get())) return layer.get();
    return nullptr;
}

TBitmapLayer* TLayerCanvas::LayerAt(float x, float y) const {
    return FindTopDown([x, y](TBitmapLayer* layer) { return layer->MouseEvents() && layer->HitTest(x, y); });
}

void TLayerCanvas::EndUpdate() {
    // Extra EndUpdate calls are ignored rather than letting the counter go negative.
    if (FUpdateCount > 0) --FUpdateCount;
    if (FUpdateCount == 0 && FPendingPaint) {
        FPendingPaint = false;
        update();
    }
}

void TLayerCanvas::Changed() {
    if (FUpdateCount > 0)
        FPendingPaint = true;
    else
        update();
}

void TLayerCanvas::RenderTo(TBitmap32& target) const {
    target.SetSize(width(), height());
    target.ResetClipRect();
    target.Clear(FColor.rgba());
    for (const auto& layer : FLayers) {
        if (!layer) continue;
        const TBitmap32& bitmap = layer->Bitmap();
        if (!layer->Visible() || bitmap.Empty()) continue;
        // Edges are rounded to the nearest whole pixel; with the default rounding mode, ties go to
        // even, so 0.5 gives 0 and 1.5 gives 2.
        const TRect dst = RoundedRect(layer->Location());
        if (dst.IsEmpty()) continue;
        // A location of exactly the bitmap's size draws it unscaled; any other size stretches the
        // whole bitmap into dst.
        if (dst.Width() == bitmap.Width() && dst.Height() == bitmap.Height())
            target.Draw(dst.Left, dst.Top, bitmap);
        else
            target.Draw(dst, bitmap.BoundsRect(), bitmap);
    }
}

QImage TLayerCanvas::Render() const {
    TBitmap32 buffer;
    RenderTo(buffer);
    return buffer.ToImage();
}

void TLayerCanvas::paintEvent(QPaintEvent*) {
    TBitmap32 buffer;
    RenderTo(buffer);
    QPainter painter(this);
    // A zero-sized widget gives an empty buffer, and then nothing is drawn.
    if (buffer.Empty()) return;
    painter.drawImage(0, 0, buffer.ImageView());
}

void TLayerCanvas::mousePressEvent(QMouseEvent* event) {
    FInside = true;
    const QPointF p = event->position();
    if (OnMouseDown)
        GuardedHandler([&] { OnMouseDown(event->button(), event->modifiers(), Floor(p.x()), Floor(p.y())); });
}

void TLayerCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    // Moves keep arriving while a button is held outside, so each move is checked against the
    // widget's rectangle.
    const bool inside = rect().contains(p.toPoint());
    if (!inside) {
        // A held button keeps the events coming; outside counts as left.
        if (FInside) MouseLeft();
        return;
    }
    FInside = true;
    if (OnMouseMove)
        GuardedHandler(
            [&] { OnMouseMove(event->buttons(), event->modifiers(), Floor(p.x()), Floor(p.y())); });
}

void TLayerCanvas::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    // A release outside goes to MouseLeft rather than to OnMouseUp.
    if (!rect().contains(p.toPoint())) {
        if (FInside) MouseLeft();
        return;
    }
    if (OnMouseUp)
        GuardedHandler([&] { OnMouseUp(event->button(), event->modifiers(), Floor(p.x()), Floor(p.y())); });
}

void TLayerCanvas::enterEvent(QEnterEvent*) {
    FInside = true;
}

void TLayerCanvas::leaveEvent(QEvent*) {
    if (FInside) MouseLeft();
}

void TLayerCanvas::MouseLeft() {
    FInside = false;
    if (OnMouseLeave) GuardedHandler([&] { OnMouseLeave(); });
}

// ---------------------------------------------------------------------------
// Lines and captions

void DrawLine32(TBitmap32& bitmap, const QPointF& from, const QPointF& to, float width, TColor32 color) {
    if (bitmap.Empty()) return;
    {
        // The painter lives in this block and ends before bitmap.Changed(), so the change is
        // reported only once drawing has finished.
        QImage view = bitmap.ImageView();
        QPainter painter(&view);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const TRect clip = bitmap.ClipRect();
        // The bitmap's clip is given by edges, and QRect wants width and height.
        painter.setClipRect(QRect(clip.Left, clip.Top, clip.Width(), clip.Height()));
        painter.setPen(QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(from, to);
    }
    bitmap.Changed();
}

void DrawGlowText(TBitmap32& bitmap, const QString& text, int x, int y) {
    Q_UNUSED(bitmap);
    Q_UNUSED(x);
    Q_UNUSED(y);
    if (text.isEmpty()) return;
    if (!GlowTextAvailable) throw Exception(QStringLiteral("Cannot use DrawThemeTextEx"));
}

// ---------------------------------------------------------------------------
// TImageList

void TImageList::SetSize(int width, int height) {
    if (width == FWidth && height == FHeight) return;
    FWidth = width;
    FHeight = height;
    // Pictures are kept at the list's size, so a new size drops them all.
    FImages.clear();
}

int TImageList::Add(const QImage& image) {
    QImage picture = image.convertToFormat(QImage::Format_ARGB32);
    // A picture that cannot be converted becomes a transparent placeholder, so the returned index
    // still counts it.
    if (picture.isNull()) {
        picture = QImage(FWidth, FHeight, QImage::Format_ARGB32);
        picture.fill(0);
    } else if (picture.width() != FWidth || picture.height() != FHeight) {
        picture = picture.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32);
    }
    FImages.append(picture);
    return int(FImages.size()) - 1;
}

int TImageList::Add(const TBitmap32& bitmap) {
    return Add(bitmap.ToImage());
}

QImage TImageList::Image(int index) const {
    return index >= 0 && index < Count() ? FImages[index] : QImage();
}

QIcon TImageList::Icon(int index) const {
    const QImage image = Image(index);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

void TImageList::Draw(TBitmap32& bitmap, int x, int y, int index, bool enabled) const {
    if (index < 0 || index >= Count()) return;
    TBitmap32 picture;
    if (enabled) {
        picture.Assign(FImages[index]);
    } else {
        QImage grey =
            FImages[index].convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
        // The greyscale copy loses alpha, so each pixel takes the source's alpha halved: 255
        // becomes 127.
        for (int row = 0; row < grey.height(); ++row) {
            auto* line = reinterpret_cast<QRgb*>(grey.scanLine(row));
            const auto* source = reinterpret_cast<const QRgb*>(FImages[index].constScanLine(row));
            for (int col = 0; col < grey.width(); ++col)
                line[col] = (line[col] & 0x00FFFFFF) | ((qAlpha(source[col]) / 2) << 24);
        }
        picture.Assign(grey);
    }
    picture.SetDrawMode(dmBlend);
    bitmap.Draw(x, y, picture);
}
