#include "framework/TrovekProcessEditorGeometry.h"

#include <cmath>
#include <cstdlib>

namespace {

TFloatRect PinAt(const TItemMetrics& m, float left, float top) {
    return TFloatRect{left, top, left + float(m.PinWidth), top + float(m.PinHeight)};
}

// The pin's middle row: its top plus half its height in whole pixels.
int PinMiddle(const TFloatRect& pin) {
    return int(pin.Top + float(int(pin.Height()) / 2));
}

} // namespace

int ItemBoxHeight(const TItemMetrics& m, int caseCount) {
    return caseCount > 0 ? caseCount * (m.Height / 2) : m.Height;
}

TFloatRect InputPinRect(const TItemMetrics& m, const TFloatRect& box) {
    return PinAt(m, box.Left - float(m.PinWidth - 1), box.Top + box.Height() / 2.0f - float(m.PinHeight / 2));
}

TFloatRect OutputPinRect(const TItemMetrics& m, const TFloatRect& box) {
    return PinAt(m, box.Right - 1.0f, box.Top + float(m.Height) / 2.0f - float(m.PinHeight / 2));
}

TFloatRect CasePinRect(const TItemMetrics& m, const TFloatRect& box, int index) {
    const float step = float(m.Height) / 2.0f - float(m.PinHeight / 2);
    return PinAt(m, box.Right - 1.0f, box.Top + float(m.Height) / 4.0f + float(index) * step);
}

QPoint InputPinAnchor(const TFloatRect& pin) {
    return QPoint(int(pin.Left), PinMiddle(pin));
}

QPoint OutputPinAnchor(const TFloatRect& pin) {
    return QPoint(int(pin.Right - 1.0f), PinMiddle(pin));
}

TWireShape WireShape(const QPoint& a, const QPoint& b) {
    TWireShape shape;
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
    const float left = start.x() <= end.x() ? float(start.x()) : inputPinLeft + 1.0f;
    return QPointF(left, float(qMin(start.y(), end.y())));
}

QPointF PendingWireOrigin(const QPoint& start, const QPoint& end) {
    return QPointF(qMin(start.x(), end.x()), qMin(start.y(), end.y()));
}

int StoredPositionToPixel(float value) {
    constexpr float Reach = 1.0e6f;
    if (std::isnan(value)) return 0;
    return int(std::fmax(-Reach, std::fmin(Reach, value)));
}
