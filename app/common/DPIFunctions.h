#pragma once
// The monitor DPI and the program-wide DPI that every designed size is
// scaled to. Sizes are designed in 96-DPI pixels: a designed size s is used as
// MulDiv(s, CurrentDPI, 96), and sizes kept in settings are converted back
// with MulDiv(s, 96, CurrentDPI).

class QScreen;

// 0 until the program block sets it; a window's scaling may lower it.
extern int CurrentDPI;

// The effective DPI of a monitor: its logical DPI, which with Qt's own
// high-DPI scaling turned off is the DPI the desktop asks programs to draw
// at. 0 and 0 when there is no monitor. The kind is accepted for callers that
// pass one and is not used: the effective DPI is always reported.
void GetMonitorDPI(QScreen* monitor, int dpiKind, unsigned& dpiX, unsigned& dpiY);

// The DPI of the first monitor as the program blocks take it: the smaller of
// its horizontal and vertical DPI, or the primary screen's logical DPI when
// the query reports nothing (96 without any screen).
int GetFirstMonitorDPI();
