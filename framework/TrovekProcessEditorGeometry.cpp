/*
 * Pure pixel arithmetic for the flow editor, with no state: a box rectangle and the item metrics
 * give the pin rectangles, a pin rectangle gives the anchor where wires meet it, and two anchors
 * give a wire's bitmap size, line ends and top-left corner. SegmentSpanOver clips a segment to a
 * column band for hit tests, and StoredPositionToPixel turns saved floats into box corners.
 */
#include "framework/TrovekProcessEditorGeometry.h"

#include <cmath>
#include <cstdlib>

namespace {

TFloatRect PinAt(const TItemMetrics& m, float left, float top) {
    return TFloatRect{left, top, left + float(m.PinWidth), top + float(m.PinHeight)};
}

// The pin's middle row: its top plus half its height in whole pixels.
int PinMiddle(const TFloatRect& pin) {
    // Integer halving: a pin 6 tall at top 36 gives row 39, and a pin 7 tall also gives 39.
    return int(pin.Top + float(int(pin.Height()) / 2));
}

} // namespace

int ItemBoxHeight(const TItemMetrics& m, int caseCount) {
    // With H = 58, three cases give 3 * 29 = 87 pixels; zero or a negative count gives 58.
    return caseCount > 0 ? caseCount * (m.Height / 2) : m.Height;
}

TFloatRect InputPinRect(const TItemMetrics& m, const TFloatRect& box) {
    // The pin overlaps the box by one column. For a box at left 100, top 10, height 58, it spans x
    // 93..101 and y 36..42.
    return PinAt(m, box.Left - float(m.PinWidth - 1), box.Top + box.Height() / 2.0f - float(m.PinHeight / 2));
}

TFloatRect OutputPinRect(const TItemMetrics& m, const TFloatRect& box) {
    // This is centred on the first H rather than on the box height, so on a tall case box it sits
    // level with a plain task's output pin.
    return PinAt(m, box.Right - 1.0f, box.Top + float(m.Height) / 2.0f - float(m.PinHeight / 2));
}

TFloatRect CasePinRect(const TItemMetrics& m, const TFloatRect& box, int index) {
    // With defaults the step is 29 - 3 = 26, so case 0 starts 14.5 below the box top and case 1
    // starts 40.5 below it.
    const float step = float(m.Height) / 2.0f - float(m.PinHeight / 2);
    return PinAt(m, box.Right - 1.0f, box.Top + float(m.Height) / 4.0f + float(index) * step);
}

QPoint InputPinAnchor(const TFloatRect& pin) {
    return QPoint(int(pin.Left), PinMiddle(pin));
}

QPoint OutputPinAnchor(const TFloatRect& pin) {
    // This is the last column inside the pin: for right 181 it is x = 180.
    return QPoint(int(pin.Right - 1.0f), PinMiddle(pin));
}

TWireShape WireShape(const QPoint& a, const QPoint& b) {
    TWireShape shape;
    // For (180,39) and (93,60) the size is 88 x 23, and the line runs from (1,22) to (87,1)
    // because the left end is lower.
    shape.Width = std::abs(a.x() - b.x()) + 1;
    shape.Height = std::abs(a.y() - b.y()) + 2;
    const QPoint& left = a.x() <= b.x() ? a : b;
    const QPoint& right = a.x() <= b.x() ? b : a;
    const float w = float(shape.Width), h = float(shape.Height);
    if (left.y() <= right.y()) {
        shape.From = QPointF(1, 1);
        shape.To = QPointF(w - 1, h - 1);
    } else {
        shape.From = QPointF(1, h - 1);
        shape.To = QPointF(w - 1, 1);
    }
    return shape;
}

QPointF LinkWireOrigin(const QPoint& start, const QPoint& end, float inputPinLeft) {
    // When the start lies right of the end, the wire begins one pixel right of the input pin's
    // left.
    const float left = start.x() <= end.x() ? float(start.x()) : inputPinLeft + 1.0f;
    return QPointF(left, float(qMin(start.y(), end.y())));
}

QPointF PendingWireOrigin(const QPoint& start, const QPoint& end) {
    return QPointF(qMin(start.x(), end.x()), qMin(start.y(), end.y()));
}

bool SegmentSpanOver(const QPointF& a, const QPointF& b, float left, float right, float& top, float& bottom) {
    const double ax = a.x(), bx = b.x();
    // Segments wholly left or right of the band are rejected before any division.
    if (std::fmax(ax, bx) < left || std::fmin(ax, bx) > right) return false;
    // The part of the segment inside the columns, as fractions of its way.
    double from = 0.0, to = 1.0;
    const double dx = bx - ax;
    // A vertical segment already lies inside the band, so its whole y range counts.
    if (dx != 0.0) {
        const double t1 = (left - ax) / dx, t2 = (right - ax) / dx;
        from = std::fmax(from, std::fmin(t1, t2));
        to = std::fmin(to, std::fmax(t1, t2));
        if (from > to) return false;
    }
    // For (0,0)-(10,20) over columns 2..5: from 0.2, to 0.5, so y runs 4..10.
    const double y1 = a.y() + (b.y() - a.y()) * from, y2 = a.y() + (b.y() - a.y()) * to;
    top = float(std::fmin(y1, y2));
    bottom = float(std::fmax(y1, y2));
    return true;
}

bool SegmentMeetsRect(const QPointF& a, const QPointF& b, const TFloatRect& r) {
    float top = 0.0f, bottom = 0.0f;
    return SegmentSpanOver(a, b, r.Left, r.Right, top, bottom) && bottom >= r.Top && top <= r.Bottom;
}

int StoredPositionToPixel(float value) {
    constexpr float Reach = 1.0e6f;
    // NaN is handled first, because comparisons with it fail and int() of NaN or of huge values is
    // undefined; 3.7 gives 3.
    if (std::isnan(value)) return 0;
    return int(std::fmax(-Reach, std::fmin(Reach, value)));
}
