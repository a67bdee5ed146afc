/*
 * Tests for the flow editor's display items, built straight on a layer canvas without an editor
 * window. A small host supplies item options, a large image list and an optional icon callback,
 * and each test makes members, creates their items on the canvas, and checks layer rectangles, pin
 * offsets, wire shapes and rendered pixels against exact numbers. Item geometry follows the host's
 * options, so the options have to be scaled before an item is created.
 */
#include "framework/TrovekProcessEditorItems.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

class TPicture : public TTrovekTaskDataBase {
    Q_OBJECT
public:
    std::unique_ptr<TTrovekTaskDataBase> Clone() const override { return std::make_unique<TPicture>(); }
};

// Stands in for the editor: options, large images and an optional icon handler.
class TItemHost : public TDisplayItemEditor {
public:
    TTrovekProcessEditorItemOptions* ItemOptions() const override { return &Options; }
    TImageList* LargeImages() const override { return Images; }
    bool HasItemIconHandler() const override { return bool(IconHandler); }
    // Reached only when HasItemIconHandler returned true, so an empty IconHandler is never called.
    void NeedItemIcon(TTrovekBase* member, TBitmap32& bitmap) override { IconHandler(member, bitmap); }

    // Mutable because ItemOptions is const yet hands out a pointer that tests and items can
    // change.
    mutable TTrovekProcessEditorItemOptions Options;
    TImageList* Images = nullptr;
    std::function<void(TTrovekBase*, TBitmap32&)> IconHandler;
};

struct TItemsFixture {
    TItemsFixture() {
        // The 300-pixel height is what the start item is centred on vertically: at scale 1.5, (300
        // - 87) div 2 = 106.
        Canvas.resize(400, 300);
        Process.SetOutputClass(&TPicture::staticMetaObject);
    }
    // The default (-1, -1) means not placed, so the item goes to the fallback position (1, 1).
    // Members are owned by Owner and are deleted with the fixture.
    template <class T> T* Member(const QString& name, float x = -1, float y = -1) {
        auto* member = new T(&Owner);
        member->SetTaskName(name);
        member->SetInputClass(&TPicture::staticMetaObject);
        member->SetOutputClass(&TPicture::staticMetaObject);
        member->DisplayItemPositionX = x;
        member->DisplayItemPositionY = y;
        return member;
    }
    QObject Owner;
    TTrovekProcess Process;
    TLayerCanvas Canvas;
    TItemHost Host;
};

// The pin's top measured from its box's top, so the checks do not depend on where the box was
// placed.
float TopBelowBox(const TDisplayItemPin* pin) {
    return pin->Layer->Location().Top - pin->DisplayItem->Layer->Location().Top;
}

// Counts pixels with red above 200. The frame and fill are expected to stay below that, so the
// count measures caption ink.
int CountBrightPixels(const TBitmap32& bitmap) {
    int count = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            count += RedComponent(bitmap.Pixel(x, y)) > 200 ? 1 : 0;
    return count;
}

} // namespace

// At scale 1 a case box is 74 wide and grows by 29 per case: 2, 3 and 5 cases give 58, 87 and 145.
// At scale 1.5 it grows by 43: 86, 129 and 215.
TEST(EditorItems, CaseGeometryTable) {
    struct Row {
        float scale;
        int cases;
        int boxWidth, boxHeight, pinWidth, pinHeight;
        float inputTop;
        std::vector<float> caseTops;
    } rows[] = {
        {1.0f, 2, 74, 58, 8, 6, 26.0f, {14.5f, 40.5f}},
        {1.0f, 3, 74, 87, 8, 6, 40.5f, {14.5f, 40.5f, 66.5f}},
        {1.0f, 5, 74, 145, 8, 6, 69.5f, {14.5f, 40.5f, 66.5f, 92.5f, 118.5f}},
        {1.5f, 2, 111, 86, 12, 9, 39.0f, {21.75f, 61.25f}},
        {1.5f, 3, 111, 129, 12, 9, 60.5f, {21.75f, 61.25f, 100.75f}},
        {1.5f, 5, 111, 215, 12, 9, 103.5f, {21.75f, 61.25f, 100.75f, 140.25f, 179.75f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.cases << " cases at " << row.scale);
        TItemsFixture f;
        // ScaleBy multiplies into the current sizes, so it is skipped at 1.0 to keep the designed
        // sizes exactly.
        if (row.scale != 1.0f) f.Host.Options.ScaleBy(row.scale);
        auto* c = f.Member<TTrovekCase>("Case", 20, 30);
        c->SetCaseCount(row.cases);
        const auto item = CreateTaskDisplayItem(&f.Canvas, c, &f.Host);
        const TFloatRect box = item->Layer->Location();
        EXPECT_EQ(box, (TFloatRect{20, 30, 20.0f + row.boxWidth, 30.0f + row.boxHeight}));
        EXPECT_EQ(item->Layer->Bitmap().Width(), row.boxWidth);
        EXPECT_EQ(item->Layer->Bitmap().Height(), row.boxHeight);
        ASSERT_TRUE(item->InputPin);
        EXPECT_FALSE(item->OutputPin);
        // The input pin overlaps the box's left edge by one pixel: at scale 1 its left is 20 - 7 =
        // 13.
        EXPECT_EQ(item->InputPin->Layer->Location().Left, 20.0f - float(row.pinWidth - 1));
        EXPECT_EQ(TopBelowBox(item->InputPin.get()), row.inputTop);
        ASSERT_EQ(item->CasePins.size(), row.caseTops.size());
        for (size_t i = 0; i < row.caseTops.size(); ++i) {
            const TDisplayItemPinCase* pin = item->CasePins[i].get();
            EXPECT_EQ(pin->Index, int(i));
            // Each case pin also overlaps the right edge by one pixel: at scale 1 it starts at
            // box.Right - 1 = 93.
            EXPECT_EQ(pin->Layer->Location().Left, box.Right - 1.0f);
            EXPECT_EQ(TopBelowBox(pin), row.caseTops[i]);
            EXPECT_EQ(pin->Layer->Location().Width(), float(row.pinWidth));
            EXPECT_EQ(pin->Layer->Location().Height(), float(row.pinHeight));
            EXPECT_EQ(pin->Layer->Bitmap().Width(), row.pinWidth);
        }
    }
}

TEST(EditorItems, TaskResultsAndStartItems) {
    TItemsFixture f;
    f.Host.Options.ScaleBy(1.5f);
    auto* task = f.Member<TTrovekTask>("Resize");
    const auto taskItem = CreateTaskDisplayItem(&f.Canvas, task, &f.Host);
    // Not placed gives (1, 1), and with 1.5 scale the task box is 111 x 87, so (1, 1, 112, 88).
    // The position is also written back to the member.
    EXPECT_EQ(taskItem->Layer->Location(), (TFloatRect{1, 1, 112, 88})); // not placed: (1, 1)
    EXPECT_EQ(task->DisplayItemPositionX, 1.0f);
    ASSERT_TRUE(taskItem->OutputPin);
    EXPECT_EQ(TopBelowBox(taskItem->OutputPin.get()), 39.5f);
    EXPECT_EQ(taskItem->OutputPin->Layer->Location().Width(), 12.0f);
    EXPECT_EQ(taskItem->Caption, "Resize");

    // Only the pair (-1, -1) means not placed.
    auto* results = f.Member<TTrovekResults>("Save", -1, 250.7f);
    const auto resultsItem = CreateTaskDisplayItem(&f.Canvas, results, &f.Host);
    EXPECT_EQ(resultsItem->Layer->Location().Left, -1.0f);
    EXPECT_EQ(resultsItem->Layer->Location().Top, 250.0f);
    EXPECT_EQ(results->DisplayItemPositionY, 250.0f);
    EXPECT_FALSE(resultsItem->OutputPin);
    EXPECT_TRUE(resultsItem->CasePins.empty());

    // A damaged position cannot put an item out of reach.
    auto* far = f.Member<TTrovekTask>("Far", 1e30f, std::numeric_limits<float>::quiet_NaN());
    const auto farItem = CreateTaskDisplayItem(&f.Canvas, far, &f.Host);
    EXPECT_EQ(farItem->Layer->Location().Left, 1.0e6f);
    EXPECT_EQ(farItem->Layer->Location().Top, 0.0f);

    const auto start = CreateStartDisplayItem(&f.Canvas, &f.Process, &f.Host);
    EXPECT_EQ(start->Layer->Location(), (TFloatRect{1, 106, 112, 193})); // (300 - 87) div 2
    EXPECT_EQ(f.Process.DisplayItemPositionY, 106.0f);
    EXPECT_FALSE(start->InputPin);
    // The output pin sits one pixel inside the box's right edge: 112 - 1 = 111.
    EXPECT_EQ(start->OutputPin->Layer->Location().Left, 111.0f);
    EXPECT_EQ(start->Caption, "Root process");
}

TEST(EditorItems, ScaleByMultipliesEachTime) {
    TTrovekProcessEditorItemOptions options;
    EXPECT_EQ(options.FontSelected().family(), "Tahoma");
    options.ScaleBy(1.5f);
    options.ScaleBy(1.5f);
    // Scale holds the last factor passed, not the product, while every size is truncated again on
    // each call: 58 -> 87 -> 130, pin 8 -> 12 -> 18 and 6 -> 9 -> 13.
    EXPECT_EQ(options.Scale, 1.5f);
    EXPECT_EQ(options.Width(), 166); // Trunc(Trunc(74 * 1.5) * 1.5)
    EXPECT_EQ(options.Height(), 130);
    EXPECT_EQ(options.PinWidth(), 18);
    EXPECT_EQ(options.PinHeight(), 13);
    EXPECT_EQ(options.FontUnselected().pixelSize(), 24); // 11 -> 16 -> 24
}

TEST(EditorItems, WireShapeTable) {
    struct Row {
        const char* name;
        QPoint start, end;
        float inputPinLeft;
        int width, height;
        QPointF from, to, linkOrigin, pendingOrigin;
    } rows[] = {
        {"source left, target lower", {10, 20}, {50, 40}, 50, 41, 22, {1, 1}, {40, 21}, {10, 20}, {10, 20}},
        {"source left, target higher", {10, 40}, {50, 20}, 50, 41, 22, {1, 21}, {40, 1}, {10, 20}, {10, 20}},
        {"source right, target higher", {60, 40}, {20, 10}, 20, 41, 32, {1, 1}, {40, 31}, {21, 10}, {20, 10}},
        {"same height", {10, 30}, {50, 30}, 50, 41, 2, {1, 1}, {40, 1}, {10, 30}, {10, 30}},
        {"source right, same height", {50, 30}, {10, 30}, 10, 41, 2, {1, 1}, {40, 1}, {11, 30}, {10, 30}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TWireShape shape = WireShape(row.start, row.end);
        EXPECT_EQ(shape.Width, row.width);
        EXPECT_EQ(shape.Height, row.height);
        EXPECT_EQ(shape.From, row.from);
        EXPECT_EQ(shape.To, row.to);
        EXPECT_EQ(LinkWireOrigin(row.start, row.end, row.inputPinLeft), row.linkOrigin);
        EXPECT_EQ(PendingWireOrigin(row.start, row.end), row.pendingOrigin);
    }
}

TEST(EditorItems, RenderedCanvasProbes) {
    TItemsFixture f;
    auto start = CreateStartDisplayItem(&f.Canvas, &f.Process, &f.Host);
    // Selecting the start item before rendering lets one image show both the selected and the
    // unselected colours.
    start->Select();
    auto* task = f.Member<TTrovekTask>("Grayscale", 200, 200);
    auto item = CreateTaskDisplayItem(&f.Canvas, task, &f.Host);
    f.Process.AddNextTask(task);
    // Index -1 records that the link comes from a plain output pin rather than a case pin.
    item->SourceDisplayItems.append({start.get(), -1});
    DrawItemWires(&f.Canvas, item.get());
    ASSERT_EQ(item->InputPin->LayerWires.size(), 1);
    TBitmapLayer* wire = item->InputPin->LayerWires[0];
    // The wire layer is placed at index 0, so every box and pin is drawn over it.
    EXPECT_EQ(wire->Index(), 0); // behind everything
    EXPECT_EQ(wire->TagAs<TTrovekBase*>(), task);
    // From the start item's output anchor (81, 150) to the input anchor (193, 229).
    EXPECT_EQ(wire->Location(), (TFloatRect{81, 150, 194, 231}));

    const QImage image = f.Canvas.Render();
    const TItemMetrics m = f.Host.Options.Metrics();
    EXPECT_EQ(image.pixel(200, 200), f.Host.Options.ColorUnselectedFrame());
    EXPECT_EQ(image.pixel(203, 200 + m.Height - 3), f.Host.Options.ColorUnselected());
    // At scale 1 the start box is 58 high, so it is centred at (300 - 58) div 2 = 121.
    EXPECT_EQ(image.pixel(1, 121), f.Host.Options.ColorSelectedFrame());
    EXPECT_EQ(image.pixel(4, 121 + m.Height - 3), f.Host.Options.ColorSelected());
    // The input pin: frame, black inside, black last row.
    EXPECT_EQ(image.pixel(193, 226), f.Host.Options.ColorPin());
    EXPECT_EQ(image.pixel(195, 228), 0xFF000000u);
    EXPECT_EQ(image.pixel(195, 231), 0xFF000000u);
    // Both probes lie inside the wire's rectangle: one on the drawn line, which is bright red and
    // green, the other beside it, which is black.
    const QRgb middle = image.pixel(137, 190);
    EXPECT_GT(qRed(middle), 200);
    EXPECT_GT(qGreen(middle), 200);
    EXPECT_LT(qBlue(middle), 60);
    EXPECT_EQ(image.pixel(137, 170), 0xFF000000u);

    // The topmost tagged layer under a point where pin and box overlap is the pin.
    TBitmapLayer* hit = f.Canvas.FindTopDown(
        [](TBitmapLayer* layer) { return layer->HitTest(200, 227) && layer->Tag.has_value(); });
    EXPECT_EQ(PinOfLayer(hit), item->InputPin.get());
    EXPECT_EQ(DisplayItemOfLayer(hit), nullptr);

    EXPECT_EQ(FindDisplayItemOfTask(&f.Canvas, task), item.get());
    EXPECT_EQ(FindDisplayItemOfTask(&f.Canvas, &f.Process), start.get());
    EXPECT_EQ(FindDisplayItemOfTask(&f.Canvas, nullptr), nullptr);

    // An item takes all its layers with it, its wires included.
    const int before = f.Canvas.LayerCount();
    item.reset();
    // The four layers are the box, its input pin, its output pin and its one wire.
    EXPECT_EQ(f.Canvas.LayerCount(), before - 4);
    EXPECT_EQ(FindDisplayItemOfTask(&f.Canvas, task), nullptr);
}

TEST(EditorItems, PendingWire) {
    TItemsFixture f;
    auto start = CreateStartDisplayItem(&f.Canvas, &f.Process, &f.Host);
    TBitmapLayer* wire = nullptr;
    // With no pin to start from, nothing is drawn and no layer is made.
    EXPECT_FALSE(DrawPendingWire(&f.Canvas, nullptr, 10, 10, wire, 0xFF00FF00));
    EXPECT_TRUE(DrawPendingWire(&f.Canvas, start->OutputPin.get(), 150, 20, wire, 0xFFFF0000));
    // The second call reuses the layer returned by the first call instead of adding a new one.
    EXPECT_TRUE(DrawPendingWire(&f.Canvas, start->OutputPin.get(), 150, 200, wire, 0xFF00FF00));
    EXPECT_EQ(f.Canvas.LayerCount(), 3); // box, pin and one wire
    EXPECT_FALSE(wire->Tag.has_value());
    // From the anchor (81, 150) to the point (150, 200): width 69 + 1 = 70 and height 50 + 2 = 52.
    EXPECT_EQ(wire->Location(), (TFloatRect{81, 150, 151, 202}));
    // The layer shows the colour of the latest call.
    EXPECT_EQ(wire->Bitmap().Pixel(35, 26), 0xFF00FF00u);
}

TEST(EditorItems, IconsAndLargeImages) {
    TItemsFixture f;
    TImageList images(10, 10);
    QImage blue(10, 10, QImage::Format_ARGB32);
    blue.fill(0xFF0000FF);
    images.Add(blue);
    images.Add(blue);
    f.Host.Images = &images;
    auto* task = f.Member<TTrovekTask>("Invert", 10, 10);
    task->SetImageIndex(1);
    // The 10-pixel icon is centred in the 74-wide box and shifted 3 pixels: 32 + 3 = 35.
    const int iconX = (74 - 10) / 2 + 3;

    struct Row {
        const char* name;
        std::function<void(TTrovekBase*, TBitmap32&)> handler;
        TColor32 expected;
    } rows[] = {
        {"no handler: the large image", nullptr, 0xFF0000FF},
        {"handler leaves the bitmap empty: the large image", [](TTrovekBase*, TBitmap32&) {}, 0xFF0000FF},
        {"handler's icon",
         [](TTrovekBase*, TBitmap32& b) {
             b.SetSize(10, 10);
             b.Clear(0xFFFF0000);
         },
         0xFFFF0000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        f.Host.IconHandler = row.handler;
        auto item = CreateTaskDisplayItem(&f.Canvas, task, &f.Host);
        TBitmap32& box = item->Layer->Bitmap();
        int y = 0;
        // Scans the icon's column from the top for the expected colour, so the test does not
        // depend on the icon's exact y.
        while (y < box.Height() && box.Pixel(iconX, y) != row.expected)
            ++y;
        EXPECT_LT(y, box.Height());
        item->Select(); // the icon is drawn in both looks
        EXPECT_EQ(box.Pixel(iconX, y), row.expected);
        EXPECT_TRUE(item->Selected);
        // The point two pixels in from the lower-left corner is inside the box, below the icon and
        // caption, so it shows the fill.
        EXPECT_EQ(box.Pixel(2, box.Height() - 2), f.Host.Options.ColorSelected());
        item->ReDraw();
        // ReDraw keeps the current look instead of going back to the unselected look.
        EXPECT_EQ(box.Pixel(2, box.Height() - 2), f.Host.Options.ColorSelected());
        item->DeSelect();
        EXPECT_FALSE(item->Selected);
        EXPECT_EQ(box.Pixel(2, box.Height() - 2), f.Host.Options.ColorUnselected());
    }
}

TEST(EditorItems, AmpersandIsDrawnLiterally) {
    TItemsFixture f;
    // Both members are unplaced, so both boxes are drawn at (1, 1). Only their captions differ.
    auto plain = CreateTaskDisplayItem(&f.Canvas, f.Member<TTrovekTask>("AB"), &f.Host);
    auto amp = CreateTaskDisplayItem(&f.Canvas, f.Member<TTrovekTask>("A&B"), &f.Host);
    // The frame is not bright; every bright pixel is caption.
    EXPECT_GT(CountBrightPixels(amp->Layer->Bitmap()), CountBrightPixels(plain->Layer->Bitmap()) + 10);
}

TEST(EditorItems, MovingAnItemMovesItsPins) {
    TItemsFixture f;
    auto* c = f.Member<TTrovekCase>("Case", 10, 10);
    c->SetCaseCount(3);
    auto item = CreateTaskDisplayItem(&f.Canvas, c, &f.Host);
    item->MoveTo(100.0f, 50.0f);
    // With three cases the box is 87 high: 50 + 87 = 137.
    EXPECT_EQ(item->Layer->Location(), (TFloatRect{100, 50, 174, 137}));
    // The pins move with the box and keep their offsets: the input pin is at 100 - 7 = 93.
    EXPECT_EQ(item->InputPin->Layer->Location().Left, 93.0f);
    EXPECT_EQ(TopBelowBox(item->InputPin.get()), 40.5f);
    EXPECT_EQ(TopBelowBox(item->CasePins[2].get()), 66.5f);
    EXPECT_EQ(item->CasePins[2]->Layer->Location().Left, 173.0f);
    // Bringing an item forward puts the box, then its pins, on top.
    auto other = CreateTaskDisplayItem(&f.Canvas, f.Member<TTrovekTask>("Other"), &f.Host);
    item->BringToFront();
    const int n = f.Canvas.LayerCount();
    // The item's five layers, its box, input pin and three case pins, end up last in that order.
    EXPECT_EQ(f.Canvas.Layer(n - 5), item->Layer);
    EXPECT_EQ(f.Canvas.Layer(n - 1), item->CasePins[2]->Layer);
}

#include "EditorItemsTests.moc"

// Captions stay legible at every scale the window can be lowered to: drawn
// smoothed below the designed size, never smaller than a readable height,
// and always inside their box's frame.
TEST(EditorItems, CaptionsStayLegibleAtLoweredScales) {
    // The factors 68/96, 60/96 and 50/96 shrink the 11-pixel font and the 86-wide box, and the
    // captions go from short to long.
    for (const int dpi : {96, 68, 60, 50}) {
        for (const char* caption : {"Bit depth", "Lighten/darken", "File name", "Lossy or lossless"}) {
            SCOPED_TRACE(testing::Message() << caption << " at " << dpi);
            TItemsFixture f;
            // The main window's items: 86 wide, 11-pixel captions at 96 DPI.
            f.Host.Options.SetWidth(86);
            QFont font(QStringLiteral("Tahoma"));
            font.setPixelSize(11);
            f.Host.Options.SetFontUnselected(font);
            // ScaleBy multiplies the values set just above, so the width and font must be set
            // first.
            if (dpi != 96) f.Host.Options.ScaleBy(float(dpi) / 96.0f);
            auto item = CreateTaskDisplayItem(&f.Canvas, f.Member<TTrovekTask>(caption, 10, 10), &f.Host);
            const TBitmap32& box = item->Layer->Bitmap();
            const TColor32 fill = f.Host.Options.ColorUnselected();
            const TColor32 frame = f.Host.Options.ColorUnselectedFrame();
            int top = box.Height(), bottom = -1, smooth = 0;
            for (int y = 0; y < box.Height(); ++y)
                for (int x = 0; x < box.Width(); ++x) {
                    const TColor32 pixel = box.Pixel(x, y);
                    // Every pixel on the border must keep the frame colour, so a long caption may
                    // never paint over it.
                    const bool edge = x == 0 || y == 0 || x == box.Width() - 1 || y == box.Height() - 1;
                    if (edge) {
                        EXPECT_EQ(pixel, frame) << x << "," << y;
                        continue;
                    }
                    if (pixel == fill) continue;
                    // Nothing but the caption is drawn: no icon, no images.
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    // Pixels that are neither fill nor pure text colour can only be blended edges,
                    // so they show smoothing.
                    smooth += pixel != f.Host.Options.ColorUnselectedText() ? 1 : 0;
                }
            // The ink of ascenders and descenders of a readable font.
            EXPECT_GE(bottom - top + 1, 7) << top << " " << bottom;
            // At 96 DPI the font is drawn at its designed size, so smoothing is required only at
            // lower scales.
            if (dpi < 96) {
                EXPECT_GT(smooth, 0);
            }
        }
    }
}
