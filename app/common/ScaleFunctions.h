#pragma once
// Scaling of windows designed at 96 DPI to the current DPI, within the
// monitor under the mouse cursor.

#include <QSize>

class QRect;
class QScreen;
class QWidget;

// The monitor under the mouse cursor, else the primary one; none without screens.
QScreen* MonitorUnderMouse();

// The DPI at which a window of designSize (outer size at 96 DPI) fits a
// monitor of monitorSize, at most dpi. 48 pixels of the monitor's height are
// kept free for the panel.
int FitScaleToMonitorSize(QSize designSize, int dpi, QSize monitorSize);

// FitScaleToMonitorSize for the form's outer size on the monitor under the
// mouse cursor.
int FitScaleToMonitor(QWidget* form, int DPI);

// Scales the geometry and the minimum and maximum sizes of the control and of
// every control inside it (not of other windows it owns) by
// numerator / denominator. Fonts are not touched: with Qt's own scaling off,
// point sizes already follow the monitor's DPI, and so do style metrics.
void ScaleControlBy(QWidget* control, int numerator, int denominator);

// Lowers the text of a form whose scale was lowered from DPI to scale to fit
// its monitor: point sizes follow the monitor's DPI by themselves, so
// without this the text would outgrow the controls around it. Every widget
// that sets its own size of text is lowered once; the others follow their
// parents. Nothing changes when scale is not below DPI.
void FitFontsToLoweredScale(QWidget* form, int scale, int DPI);

// Lowers the style's sizes (indicators, frames, margins, spacing, scroll
// bars, and with them the room around text) in a form whose scale was lowered from DPI to
// scale, as FitFontsToLoweredScale does for its text: the style sizes them
// for the monitor's DPI. Other windows keep the style's own sizes. Nothing
// changes when scale is not below DPI.
void FitStyleToLoweredScale(QWidget* form, int scale, int DPI);

// The factor by which the style's sizes are lowered in the control's window
// (1 when they are not).
double LoweredStyleFactor(const QWidget* control);

// Centres the form on the available area of the monitor, its frame
// included (a title bar's height is assumed before the window is shown);
// a form larger than the area goes to its top-left corner.
void CentreFormOnMonitor(QWidget* form, QScreen* monitor);

// Scales a form designed at 96 DPI to DPI, lowered where needed so that it
// fits the monitor under the mouse cursor, and centres it there. Returns the
// DPI used; text and the style's sizes are lowered with it
// (FitFontsToLoweredScale, FitStyleToLoweredScale). At 96 nothing
// changes; a DPI that is not positive (not taken yet) is treated as 96.
int ScaleFormToDPI(QWidget* form, int DPI);
