/*
 * Reads monitor DPI from Qt's logical DPI, rounding to whole dots, and holds the program-wide
 * CurrentDPI.
 */
#include "app/common/DPIFunctions.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

int CurrentDPI = 0;

namespace {

unsigned DotsPerInch(qreal value) {
    // Rounds to the nearest whole dot (95.6 gives 96); zero, negative, NaN and infinite values all
    // give 0.
    return value > 0 && std::isfinite(value) ? unsigned(std::lround(value)) : 0u;
}

} // namespace

void GetMonitorDPI(QScreen* monitor, int /*dpiKind*/, unsigned& dpiX, unsigned& dpiY) {
    dpiX = 0;
    dpiY = 0;
    if (!monitor) return;
    dpiX = DotsPerInch(monitor->logicalDotsPerInchX());
    dpiY = DotsPerInch(monitor->logicalDotsPerInchY());
}

int GetFirstMonitorDPI() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    unsigned dpiX = 0, dpiY = 0;
    GetMonitorDPI(screens.isEmpty() ? nullptr : screens.first(), 0, dpiX, dpiY);
    // A dpiX of 0 means there was no screen or its value was unusable, so the primary screen is
    // tried next.
    if (dpiX != 0) return int(std::min(dpiX, dpiY));
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        const unsigned dpi = DotsPerInch(primary->logicalDotsPerInch());
        if (dpi != 0) return int(dpi);
    }
    return 96;
}
