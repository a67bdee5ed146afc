#pragma once
// Where the flow editor puts things: the boxes of members, their pins, pin
// anchors and the rectangles and end points of wires. Pure arithmetic on
// editor pixels, shared by building, dragging and drawing.

#include "platform/Bitmap32.h"

#include <QPoint>
#include <QPointF>

// The sizes every item is drawn with.
struct TItemMetrics {
    int Width = 74;    // box width W
    int Height = 58;   // box height H of a task, results or the process
    int PinWidth = 8;  // pw
    int PinHeight = 6; // ph
};

// A case is caseCount half-heights tall; every other box is H tall.
int ItemBoxHeight(const TItemMetrics& m, int caseCount);

// The left pin, centred on the box's height.
TFloatRect InputPinRect(const TItemMetrics& m, const TFloatRect& box);
// The right pin, centred on the first H of the box.
TFloatRect OutputPinRect(const TItemMetrics& m, const TFloatRect& box);
// The right pin of case `index` (from 0).
TFloatRect CasePinRect(const TItemMetrics& m, const TFloatRect& box, int index);

// Where wires meet a pin: the left edge of an input pin, the last column of
// an output or case pin, each at the pin's middle row.
QPoint InputPinAnchor(const TFloatRect& pin);
QPoint OutputPinAnchor(const TFloatRect& pin);

// A wire between two anchors: the size of its bitmap and the two ends of its
// line in bitmap coordinates, one pixel inside opposite corners.
struct TWireShape {
    int Width = 0;
    int Height = 0;
    QPointF From;
    QPointF To;
};
TWireShape WireShape(const QPoint& a, const QPoint& b);

// The top-left corner of a wire drawn to an input pin: the start's x when it
// lies left of (or at) the end, else one pixel right of the input pin's left.
QPointF LinkWireOrigin(const QPoint& start, const QPoint& end, float inputPinLeft);
// The top-left corner of the wire being dragged.
QPointF PendingWireOrigin(const QPoint& start, const QPoint& end);

// The y range, lowest and highest, that the segment from a to b covers
// between the columns left and right (both included); false when it does
// not reach there.
bool SegmentSpanOver(const QPointF& a, const QPointF& b, float left, float right, float& top, float& bottom);
// Whether the segment from a to b passes through r (edges included).
bool SegmentMeetsRect(const QPointF& a, const QPointF& b, const TFloatRect& r);

// A stored position as a box corner: whole pixels, kept within reach so that
// a damaged preset cannot place an item at an absurd or undefined place.
int StoredPositionToPixel(float value);
