#pragma once
// Small helpers of the list family: elapsed time for the animations, text
// ellipsis, file dates and names, and the copy of a picture into a 32-bit
// bitmap. None keeps state; all but the ellipsis routines (which measure
// with a font) may run on any thread.

#include "platform/DateTime.h"
#include "platform/TextHelpers.h" // FormatByteSize, shared with the updater

#include <QFont>
#include <QString>
#include <QStringList>
#include <cstdint>

class QImage;
class TBitmap32;

// Whole milliseconds between two date-times, by absolute value, limited to
// the 32-bit range. Callers pass (now, start).
int32_t ElapsedMilliseconds(TDateTime a, TDateTime b);

// The font to draw or measure with. The list's point sizes are designed on a
// 96-DPI screen and already carry the list's Scale, so a point size becomes
// the pixel size it has at 96 DPI; Qt would otherwise scale it once more by
// the monitor's DPI. A font given in pixels is returned as it is.
QFont DesignFont(const QFont& font);

// The text, shortened at its end with "..." until it fits maxWidth when
// measured with the bitmap's font (fits: width <= maxWidth - 2). A blank text
// is shortened without "..." and may end empty; otherwise the result is at
// least "...". Characters are dropped whole, never half a surrogate pair.
QString EllipsizeEnd(const QString& text, int maxWidth, const TBitmap32& bitmap);
// The mirror image: dropped at the start, "..." in front.
QString EllipsizeStart(const QString& text, float maxWidth, const TBitmap32& bitmap);

// Last-write time of the file as a local date-time; 0 for a missing file or
// a folder.
TDateTime GetFileDateTime(const QString& fileName);

// The name after the last "/", without its last extension: "photo.tar.gz"
// gives "photo.tar", ".profile" gives "", "README" stays "README".
QString FileNameWithoutExtension(const QString& fileName);

// The picture's size and pixels into the bitmap; 32-bit sources keep their
// alpha as it is.
void BitmapHandleToBitmap32(const QImage& image, TBitmap32& bitmap);

// A name for a line of a message or a progress window: one far too long (a
// path thousands of folders deep) shows its first and last folders and how
// many are left out between them, and costs no more to lay out than a short
// one.
QString ShownFileName(const QString& name);
// Names shown one a line, each told apart from the others: where two would
// show alike, each shows where it differs from the other.
QStringList ShownFileNames(const QStringList& names);
