#pragma once
// An image control made of bitmap layers. Every layer owns a 32-bit bitmap,
// is placed by a floating-point rectangle, can be hidden, carries a tag that
// points back to what it shows and answers hit tests. The canvas keeps its
// layers in z-order (index 0 at the bottom), paints them over its background
// colour, and reports mouse presses, moves, releases and the mouse leaving.
// Also here: anti-aliased lines with round caps, the themed caption stand-in
// and an image list of equal-sized pictures.

#include "platform/Bitmap32.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QWidget>
#include <any>
#include <functional>
#include <memory>
#include <vector>

class TLayerCanvas;

class TBitmapLayer {
public:
    TBitmapLayer(const TBitmapLayer&) = delete;
    TBitmapLayer& operator=(const TBitmapLayer&) = delete;

    TBitmap32& Bitmap() { return FBitmap; }
    const TBitmap32& Bitmap() const { return FBitmap; }
    TLayerCanvas* Canvas() const { return FCanvas; }

    // Where the bitmap is drawn, in canvas pixels; a size other than the
    // bitmap's stretches it through the bitmap's resampler.
    const TFloatRect& Location() const { return FLocation; }
    void SetLocation(const TFloatRect& value);
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    // Whether TLayerCanvas::LayerAt finds this layer; no layer captures the mouse.
    bool MouseEvents() const { return FMouseEvents; }
    void SetMouseEvents(bool value) { FMouseEvents = value; }

    // Visible, and (x, y) lies within the location (right and bottom excluded).
    bool HitTest(float x, float y) const;

    // What the layer shows; empty for none. TagAs<T*>() gives the pointer
    // stored with exactly that type, or null.
    std::any Tag;
    template <class T> T TagAs() const {
        const T* value = std::any_cast<T>(&Tag);
        return value ? *value : T{};
    }

    int Index() const;
    void BringToFront();
    void SendToBack();
    // Asks the canvas to paint again.
    void Changed();

private:
    friend class TLayerCanvas;
    explicit TBitmapLayer(TLayerCanvas* canvas);

    TLayerCanvas* FCanvas;
    size_t FPlace = 0; // in the canvas's list, empty places included
    TBitmap32 FBitmap;
    TFloatRect FLocation;
    bool FVisible = true;
    bool FMouseEvents = false;
};

using TLayerPredicate = std::function<bool(TBitmapLayer* layer)>;

class TLayerCanvas : public QWidget {
    Q_OBJECT
public:
    explicit TLayerCanvas(QWidget* parent = nullptr);
    ~TLayerCanvas() override;

    const QColor& Color() const { return FColor; }
    void SetColor(const QColor& value);

    // A new, empty layer on top of the others.
    TBitmapLayer* AddLayer();
    // Frees the layer; null and layers of other canvases are ignored. The
    // layers above it move down by one. Takes constant time: the gap it
    // leaves is closed together with the others later.
    void FreeLayer(TBitmapLayer* layer);
    void ClearLayers();
    int LayerCount() const { return int(FLayers.size() - FGaps); }
    // Index 0 is the bottom layer.
    TBitmapLayer* Layer(int index) const {
        CloseGaps();
        return FLayers[size_t(index)].get();
    }
    int IndexOf(const TBitmapLayer* layer) const;
    void BringToFront(TBitmapLayer* layer);
    void SendToBack(TBitmapLayer* layer);

    // The first layer, walking from the top down or from the bottom up, for
    // which the predicate holds; null when none does. The predicate must not
    // add or free layers.
    TBitmapLayer* FindTopDown(const TLayerPredicate& predicate) const;
    TBitmapLayer* FindBottomUp(const TLayerPredicate& predicate) const;
    // The topmost layer that takes mouse events and is hit at (x, y).
    TBitmapLayer* LayerAt(float x, float y) const;

    // Changes between BeginUpdate and EndUpdate ask for one paint at the end.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    void Changed();

    // The background and every visible layer, bottom up, at the canvas's size.
    void RenderTo(TBitmap32& target) const;
    QImage Render() const;

    // Mouse events in canvas pixels. Handlers may raise: the error is shown
    // through the error sink and never reaches Qt. While a button is held
    // outside the canvas it counts as left: no moves or release reach it.
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y)> OnMouseDown;
    std::function<void(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y)> OnMouseUp;
    std::function<void()> OnMouseLeave;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void MouseLeft();
    // Drops the empty places freed layers left, keeping the order, and
    // tells every layer its new place.
    void CloseGaps() const;
    void Renumber(size_t from, size_t to) const;

    QColor FColor = Qt::black;
    // Bottom up; a freed layer leaves an empty place until the gaps are closed.
    mutable std::vector<std::unique_ptr<TBitmapLayer>> FLayers;
    mutable size_t FGaps = 0;
    int FUpdateCount = 0;
    bool FPendingPaint = false;
    bool FInside = false;
};

// A straight anti-aliased line of the given width with round caps, from
// `from` to `to` in bitmap coordinates (pixel corners at whole numbers),
// blended over the bitmap.
void DrawLine32(TBitmap32& bitmap, const QPointF& from, const QPointF& to, float width, TColor32 color);

// Themed glowing captions are not available on this platform: every caller
// falls back to plain text.
constexpr bool GlowTextAvailable = false;
// Draws nothing for an empty text; otherwise raises "Cannot use DrawThemeTextEx".
void DrawGlowText(TBitmap32& bitmap, const QString& text, int x, int y);

// An ordered list of pictures of one size.
class TImageList {
public:
    TImageList() = default;
    TImageList(int width, int height) : FWidth(width), FHeight(height) {}

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // A new size empties the list.
    void SetSize(int width, int height);
    int Count() const { return int(FImages.size()); }
    void Clear() { FImages.clear(); }

    // Appends a copy at the list's size (scaled smoothly when it differs);
    // returns its index.
    int Add(const QImage& image);
    int Add(const TBitmap32& bitmap);
    // A null image for an index outside the list.
    QImage Image(int index) const;
    QIcon Icon(int index) const;
    // Blends picture index onto the bitmap at (x, y); a disabled picture is
    // drawn greyed at half opacity. Nothing for an index outside the list.
    void Draw(TBitmap32& bitmap, int x, int y, int index, bool enabled = true) const;

private:
    int FWidth = 16;
    int FHeight = 16;
    QList<QImage> FImages;
};
