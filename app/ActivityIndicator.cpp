#include "app/ActivityIndicator.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

TActivityIndicator::TActivityIndicator(QWidget* parent) : QWidget(parent), FTimer(new QTimer(this)) {
    // One turn a second.
    FTimer->setInterval(1000 / SpokeCount);
    connect(FTimer, &QTimer::timeout, this, [this] {
        FFrame = (FFrame + 1) % SpokeCount;
        update();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TActivityIndicator::SetAnimate(bool value) {
    if (value == FAnimate) return;
    FAnimate = value;
    if (value)
        FTimer->start();
    else
        FTimer->stop();
    update();
}

QSize TActivityIndicator::sizeHint() const {
    // As tall as one and a half lines of the widget's text, so that it
    // grows with the text at a larger DPI.
    const int side = fontMetrics().height() * 3 / 2;
    return {side, side};
}

QSize TActivityIndicator::minimumSizeHint() const {
    return sizeHint();
}

void TActivityIndicator::paintEvent(QPaintEvent*) {
    if (!FAnimate) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double side = std::min(width(), height());
    if (side < 4) return;
    const double outer = side / 2.0 - 1.0, inner = outer * 0.45;
    const double thickness = std::max(1.5, side / 10.0);
    painter.translate(width() / 2.0, height() / 2.0);
    // As bright in a window disabled for a run as in an enabled one.
    const QColor color = palette().color(QPalette::Active, QPalette::WindowText);
    for (int i = 0; i < SpokeCount; ++i) {
        // The spokes behind the brightest one fade out.
        const int behind = (FFrame - i + SpokeCount) % SpokeCount;
        QColor spoke = color;
        spoke.setAlphaF(float(1.0 - 0.85 * behind / (SpokeCount - 1)));
        painter.setPen(QPen(spoke, thickness, Qt::SolidLine, Qt::RoundCap));
        const double angle = 2.0 * M_PI * i / SpokeCount - M_PI / 2.0;
        const double c = std::cos(angle), s = std::sin(angle);
        painter.drawLine(QPointF(inner * c, inner * s), QPointF(outer * c, outer * s));
    }
}
