// The layout that wraps an option panel's groups into rows.

#include "app/WrappingLayout.h"

#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A widget of a fixed preferred and minimum size.
class TBlock : public QWidget {
public:
    TBlock(int width, int height) : FSize(width, height) {}
    QSize sizeHint() const override { return FSize; }
    QSize minimumSizeHint() const override { return FSize; }

private:
    QSize FSize;
};

} // namespace

// Side by side in their order when they fit; else each goes into the first
// row with room for it, so a later narrow one fills the room a wide one
// left. Rows are as high as their highest; spare width goes to the
// stretching ones; the height asked for the width is the height laid out.
TEST(WrappingLayout, WrapsIntoTheFirstRowWithRoomAndStretches) {
    QWidget panel;
    auto* layout = new TWrappingLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* a = new TBlock(100, 50);
    auto* b = new TBlock(200, 80);
    auto* wide = new TBlock(300, 40);
    auto* narrow = new TBlock(60, 30);
    layout->AddWidget(a);
    layout->AddWidget(b);
    layout->AddWidget(wide, 1);
    layout->AddWidget(narrow, 1);

    struct TCase {
        int Width;
        QRect A, B, Wide, Narrow;
    } cases[] = {
        // 100 + 200 + 300 + 60 and three gaps: all in one row, 10 to spare.
        {700, {0, 0, 100, 80}, {110, 0, 200, 80}, {320, 0, 305, 80}, {635, 0, 65, 80}},
        // The wide one goes on; the narrow one fills the first row.
        {400, {0, 0, 100, 80}, {110, 0, 200, 80}, {0, 90, 400, 40}, {320, 0, 80, 80}},
        // Room for the narrow one beside the first alone; a widget wider than
        // the width keeps its minimum.
        {250, {0, 0, 100, 50}, {0, 60, 200, 80}, {0, 150, 300, 40}, {110, 0, 140, 50}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Width);
        const int height = layout->heightForWidth(c.Width);
        layout->setGeometry(QRect(0, 0, c.Width, height));
        EXPECT_EQ(a->geometry(), c.A);
        EXPECT_EQ(b->geometry(), c.B);
        EXPECT_EQ(wide->geometry(), c.Wide);
        EXPECT_EQ(narrow->geometry(), c.Narrow);
        int bottom = 0;
        for (const QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b),
                                 static_cast<QWidget*>(wide), static_cast<QWidget*>(narrow)})
            bottom = std::max(bottom, w->geometry().bottom() + 1);
        EXPECT_EQ(height, bottom);
    }
    // It asks for no more width than its widest widget.
    EXPECT_EQ(layout->minimumSize().width(), 300);
}
