/*
 * Tests TLayerCanvas, a widget that keeps a stack of TBitmapLayer objects indexed from the bottom
 * (0) to the top. The tests cover reordering and freeing layers, hit testing and searches through
 * the stack, rendering the layers over a background colour, and mouse callbacks whose exceptions
 * go to an error sink. The line and glow-text drawing helpers and TImageList are tested as well.
 * TThreeLayers builds the small overlapping stack that several tests share.
 */
#include "TestSupport.h"
#include "platform/LayerCanvas.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A canvas of 100 x 60 with three tagged layers: 0 at the bottom.
struct TThreeLayers {
    TThreeLayers() {
        canvas.resize(100, 60);
        for (int i = 0; i < 3; ++i) {
            TBitmapLayer* layer = canvas.AddLayer();
            layer->Bitmap().SetSize(20, 20);
            // Each layer starts 10 pixels right of the one below, so neighbours overlap: layer 0
            // spans x 0–20, layer 1 spans 10–30 and layer 2 spans 20–40.
            layer->SetLocation(TFloatRect{float(10 * i), 0, float(10 * i + 20), 20});
            layer->Tag = i;
            layers.append(layer);
        }
    }
    QList<int> Order() const {
        QList<int> order;
        for (int i = 0; i < canvas.LayerCount(); ++i)
            order << canvas.Layer(i)->TagAs<int>();
        return order;
    }
    TLayerCanvas canvas;
    QList<TBitmapLayer*> layers;
};

} // namespace

TEST(LayerCanvas, ZOrder) {
    TThreeLayers t;
    EXPECT_EQ(t.Order(), (QList<int>{0, 1, 2}));
    t.layers[0]->BringToFront();
    EXPECT_EQ(t.Order(), (QList<int>{1, 2, 0}));
    t.canvas.SendToBack(t.layers[2]);
    EXPECT_EQ(t.Order(), (QList<int>{2, 1, 0}));
    EXPECT_EQ(t.layers[1]->Index(), 1);
    t.canvas.FreeLayer(t.layers[1]);
    // A null layer is accepted and changes nothing.
    t.canvas.FreeLayer(nullptr);
    EXPECT_EQ(t.Order(), (QList<int>{2, 0}));
    TLayerCanvas other;
    other.FreeLayer(t.layers[0]); // not its layer: ignored
    EXPECT_EQ(t.canvas.LayerCount(), 2);
}

// Frees many layers in varied patterns and checks that the survivors keep their order and correct
// indices, and that the canvas still works normally afterwards.
TEST(LayerCanvas, FreeingManyLayersKeepsTheRestInOrder) {
    const struct {
        const char* Name;
        std::function<bool(int tag)> Freed;
    } cases[] = {
        {"every other", [](int tag) { return tag % 2 == 1; }},
        {"the bottom ones", [](int tag) { return tag < 90; }},
        {"the top ones", [](int tag) { return tag >= 10; }},
        {"all but the first", [](int tag) { return tag != 0; }},
        {"a few", [](int tag) { return tag % 25 == 3; }},
        {"all", [](int) { return true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TLayerCanvas canvas;
        canvas.resize(100, 60);
        QList<TBitmapLayer*> layers;
        for (int tag = 0; tag < 100; ++tag) {
            layers << canvas.AddLayer();
            layers.back()->Tag = tag;
            layers.back()->SetMouseEvents(true);
            // Every layer covers the same square, so hit testing at (5, 5) must pick the topmost
            // survivor.
            layers.back()->SetLocation(TFloatRect{0, 0, 10, 10});
        }
        // Freed from the top down and from the bottom up, in turns.
        QList<int> kept;
        QList<TBitmapLayer*> doomed;
        for (int tag = 0; tag < 100; ++tag)
            c.Freed(tag) ? void(doomed << layers[tag]) : void(kept << tag);
        for (qsizetype i = 0; i < doomed.size(); ++i)
            canvas.FreeLayer(i % 2 ? doomed[i / 2] : doomed[doomed.size() - 1 - i / 2]);

        ASSERT_EQ(canvas.LayerCount(), kept.size());
        QList<int> order;
        for (int i = 0; i < canvas.LayerCount(); ++i) {
            order << canvas.Layer(i)->TagAs<int>();
            // Indices must be renumbered after the frees, so each matches its position in the
            // stack.
            EXPECT_EQ(canvas.Layer(i)->Index(), i);
        }
        EXPECT_EQ(order, kept);
        TBitmapLayer* top = kept.isEmpty() ? nullptr : layers[kept.back()];
        EXPECT_EQ(canvas.LayerAt(5, 5), top);
        EXPECT_EQ(canvas.FindBottomUp([](TBitmapLayer*) { return true; }),
                  kept.isEmpty() ? nullptr : layers[kept.front()]);

        // The canvas goes on as usual: new layers on top, moves, more frees.
        TBitmapLayer* added = canvas.AddLayer();
        // A new layer goes on top, so its index equals the number of survivors.
        EXPECT_EQ(added->Index(), kept.size());
        if (!kept.isEmpty()) {
            layers[kept.front()]->BringToFront();
            EXPECT_EQ(canvas.Layer(canvas.LayerCount() - 1), layers[kept.front()]);
            canvas.SendToBack(added);
            EXPECT_EQ(canvas.Layer(0), added);
            canvas.FreeLayer(layers[kept.front()]);
        }
        canvas.FreeLayer(added);
        // One survivor was freed when there were any, so the count drops by one, or stays 0.
        EXPECT_EQ(canvas.LayerCount(), std::max<qsizetype>(0, kept.size() - 1));
    }
}

TEST(LayerCanvas, HitTestingAndWalks) {
    TThreeLayers t;
    for (TBitmapLayer* layer : t.layers)
        layer->SetMouseEvents(true);
    // (15, 5) lies in layers 0 and 1; the topmost wins.
    EXPECT_EQ(t.canvas.LayerAt(15, 5), t.layers[1]);
    t.layers[0]->BringToFront();
    EXPECT_EQ(t.canvas.LayerAt(15, 5), t.layers[0]);
    // Invisible layers are skipped by hit testing, and so are layers with mouse events off. That
    // leaves nothing at (15, 5), since layer 2 starts at x 20.
    t.layers[0]->SetVisible(false);
    EXPECT_EQ(t.canvas.LayerAt(15, 5), t.layers[1]);
    t.layers[1]->SetMouseEvents(false);
    EXPECT_EQ(t.canvas.LayerAt(15, 5), nullptr);
    // Right and bottom edges are outside.
    EXPECT_TRUE(t.layers[2]->HitTest(39.9f, 19.9f));
    EXPECT_FALSE(t.layers[2]->HitTest(40, 5));
    EXPECT_FALSE(t.layers[2]->HitTest(25, 20));

    auto taggedAbove0 = [](TBitmapLayer* layer) { return layer->TagAs<int>() > 0; };
    EXPECT_EQ(t.canvas.FindBottomUp(taggedAbove0), t.layers[1]);
    EXPECT_EQ(t.canvas.FindTopDown(taggedAbove0), t.layers[2]);
    EXPECT_EQ(t.canvas.FindTopDown([](TBitmapLayer*) { return false; }), nullptr);
    EXPECT_EQ(t.layers[0]->TagAs<QString*>(), nullptr); // another type: none
}

TEST(LayerCanvas, RendersLayersOverTheBackground) {
    TLayerCanvas canvas;
    canvas.resize(40, 30);
    canvas.SetColor(QColor(0, 0, 255));
    TBitmapLayer* opaque = canvas.AddLayer();
    opaque->Bitmap().SetSize(10, 10);
    // Opaque red over a blue background. The half-transparent green layer above is blended
    // (dmBlend) where it overlaps the red.
    opaque->Bitmap().Clear(0xFFFF0000);
    opaque->SetLocation(TFloatRect{2, 2, 12, 12});
    TBitmapLayer* half = canvas.AddLayer();
    half->Bitmap().SetSize(10, 10);
    half->Bitmap().Clear(0x8000FF00);
    half->Bitmap().SetDrawMode(dmBlend);
    half->SetLocation(TFloatRect{7, 7, 17, 17});
    TBitmapLayer* stretched = canvas.AddLayer();
    stretched->Bitmap().SetSize(2, 2);
    stretched->Bitmap().Clear(0xFFFFFFFF);
    stretched->SetLocation(TFloatRect{20.4f, 20, 30, 30}); // left rounds to 20
    TBitmapLayer* hidden = canvas.AddLayer();
    hidden->Bitmap().SetSize(40, 30);
    hidden->SetVisible(false);

    const QImage image = canvas.Render();
    ASSERT_EQ(image.size(), QSize(40, 30));
    EXPECT_EQ(image.pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(image.pixel(3, 3), 0xFFFF0000u);
    const QRgb over = image.pixel(8, 8); // green at half over red
    EXPECT_NEAR(qRed(over), 127, 2);
    EXPECT_NEAR(qGreen(over), 128, 2);
    // The 2×2 white bitmap is stretched to fill 20–30, so the bottom-left corner at (20, 29) is
    // white and the column just left of it shows the background.
    EXPECT_EQ(image.pixel(20, 29), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(19, 25), 0xFF0000FFu);
}

TEST(LayerCanvas, RoundCappedLine) {
    TBitmap32 bitmap(20, 7);
    bitmap.Clear(clBlack32);
    // A 3-pixel-wide line from x 4 to x 15 along the middle of row 3.
    DrawLine32(bitmap, QPointF(4, 3.5), QPointF(15, 3.5), 3.0f, 0xFFFFFF00);
    EXPECT_EQ(bitmap.Pixel(10, 3), 0xFFFFFF00u); // on the line
    EXPECT_EQ(bitmap.Pixel(10, 0), clBlack32);   // beyond its width
    // The round cap reaches 1.5 pixels past each end, the corner of a square cap would not be covered.
    EXPECT_GT(GreenComponent(bitmap.Pixel(3, 3)), 200u);
    EXPECT_LT(GreenComponent(bitmap.Pixel(2, 2)), 120u);
}

TEST(LayerCanvas, GlowTextIsNotAvailable) {
    TBitmap32 bitmap(10, 10);
    // Glow text is reported as unavailable. Empty text returns quietly, while any real text throws
    // with this message.
    EXPECT_FALSE(GlowTextAvailable);
    DrawGlowText(bitmap, QString(), 0, 0); // nothing to draw: no error
    try {
        DrawGlowText(bitmap, QStringLiteral("A&B"), 0, 0);
        ADD_FAILURE() << "no error raised";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot use DrawThemeTextEx");
    }
}

TEST(LayerCanvas, MouseEventsAndLeaving) {
    TLayerCanvas canvas;
    canvas.resize(50, 50);
    // The widget is shown so that the simulated mouse events reach it.
    canvas.show();
    QStringList log;
    canvas.OnMouseDown = [&](Qt::MouseButton b, Qt::KeyboardModifiers, int x, int y) {
        log << QStringLiteral("down %1 %2,%3").arg(int(b)).arg(x).arg(y);
    };
    canvas.OnMouseMove = [&](Qt::MouseButtons, Qt::KeyboardModifiers, int x, int y) {
        log << QStringLiteral("move %1,%2").arg(x).arg(y);
    };
    canvas.OnMouseUp = [&](Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
        log << QStringLiteral("up %1,%2").arg(x).arg(y);
        throw Exception(QStringLiteral("refused")); // shown, never reaches Qt
    };
    canvas.OnMouseLeave = [&] { log << QStringLiteral("leave"); };
    // Collects the messages of exceptions thrown by the mouse handlers.
    TRecordingErrorSink errors;

    QTest::mousePress(&canvas, Qt::RightButton, {}, QPoint(5, 6));
    QTest::mouseMove(&canvas, QPoint(10, 12));
    QTest::mouseRelease(&canvas, Qt::RightButton, {}, QPoint(10, 12));
    QTest::mousePress(&canvas, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(&canvas, QPoint(80, 5)); // dragged outside: counts as left
    QTest::mouseMove(&canvas, QPoint(90, 5));
    QTest::mouseRelease(&canvas, Qt::LeftButton, {}, QPoint(90, 5));
    // In Qt, RightButton is 2 and LeftButton is 1. After the drag leaves the widget, the further
    // move and the release at (90, 5) are not reported, and "leave" is logged only once.
    EXPECT_EQ(log, (QStringList{"down 2 5,6", "move 10,12", "up 10,12", "down 1 5,5", "leave"}));
    EXPECT_EQ(errors.Messages, QStringList{"refused"});
}

TEST(ImageList, EqualSizedPictures) {
    TImageList list(4, 4);
    QImage big(8, 8, QImage::Format_ARGB32);
    big.fill(0xFF00FF00);
    // An 8×8 picture is scaled to the list's 4×4 size.
    EXPECT_EQ(list.Add(big), 0);
    EXPECT_EQ(list.Image(0).size(), QSize(4, 4));
    EXPECT_EQ(list.Add(QImage()), 1); // an empty picture adds a blank one
    EXPECT_EQ(list.Image(1).pixel(0, 0), 0u);
    // An index past the end gives a null image.
    EXPECT_TRUE(list.Image(2).isNull());
    EXPECT_FALSE(list.Icon(0).isNull());

    TBitmap32 target(6, 6);
    target.Clear(0xFF000000);
    // Drawn at (1, 1), the 4×4 image covers pixels 1 through 4 in each direction.
    list.Draw(target, 1, 1, 0);
    list.Draw(target, 0, 0, 7); // outside the list: nothing
    EXPECT_EQ(target.Pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(target.Pixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(target.Pixel(4, 4), 0xFF00FF00u);
    EXPECT_EQ(target.Pixel(5, 5), 0xFF000000u);
    list.Draw(target, 1, 1, 0, false); // disabled: grey at half opacity
    // A disabled image is drawn in grey, so its red and blue parts are equal.
    EXPECT_EQ(RedComponent(target.Pixel(2, 2)), BlueComponent(target.Pixel(2, 2)));

    // Changing the image size empties the list.
    list.SetSize(8, 8);
    EXPECT_EQ(list.Count(), 0);
}
