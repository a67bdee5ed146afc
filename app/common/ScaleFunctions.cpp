#include "app/common/ScaleFunctions.h"

#include "platform/MathUtils.h"

#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QLayout>
#include <QProxyStyle>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

constexpr int PanelReserve = 48;

int ScaleLength(int length, int numerator, int denominator) {
    return MulDiv(length, numerator, denominator);
}

QSize ScaleSize(QSize size, int numerator, int denominator) {
    return QSize(ScaleLength(size.width(), numerator, denominator),
                 ScaleLength(size.height(), numerator, denominator));
}

// A maximum of QWIDGETSIZE_MAX means "unbounded" and stays so.
int ScaleLimit(int limit, int numerator, int denominator) {
    if (limit >= QWIDGETSIZE_MAX) return QWIDGETSIZE_MAX;
    return std::clamp(ScaleLength(limit, numerator, denominator), 0, QWIDGETSIZE_MAX);
}

void ScaleOne(QWidget* w, int numerator, int denominator, bool isForm) {
    const QSize minSize = ScaleSize(w->minimumSize(), numerator, denominator);
    const QSize maxSize(ScaleLimit(w->maximumWidth(), numerator, denominator),
                        ScaleLimit(w->maximumHeight(), numerator, denominator));
    // Widen the range first, so that the old limits never clip the new ones.
    if (numerator >= denominator) {
        w->setMaximumSize(maxSize);
        w->setMinimumSize(minSize);
    } else {
        w->setMinimumSize(minSize);
        w->setMaximumSize(maxSize);
    }
    const QRect g = w->geometry();
    const QSize size = ScaleSize(g.size(), numerator, denominator);
    if (isForm) {
        w->resize(size);
    } else {
        w->setGeometry(ScaleLength(g.x(), numerator, denominator), ScaleLength(g.y(), numerator, denominator),
                       size.width(), size.height());
    }
}

void ScaleTree(QWidget* w, int numerator, int denominator, bool isForm) {
    ScaleOne(w, numerator, denominator, isForm);
    // A layout places its controls again, also where its own rectangle
    // stayed the same: the sizes just scaled are not its.
    if (QLayout* layout = w->layout()) layout->invalidate();
    for (QObject* child : w->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control && !control->isWindow()) ScaleTree(control, numerator, denominator, false);
    }
    // A scroll area that sizes its content to its view does so again, over
    // the content's scaled size.
    if (auto* area = qobject_cast<QScrollArea*>(w); area && area->widgetResizable())
        area->setWidgetResizable(true);
}

const char* const LoweredStyleProperty = "LoweredStyleFactor";

double FactorOf(const QObject* object) {
    const auto* widget = qobject_cast<const QWidget*>(object);
    return widget ? LoweredStyleFactor(widget) : 1.0;
}

int Lowered(int size, double factor) {
    if (factor >= 1.0 || size <= 0) return size;
    return std::max(1, int(std::lround(size * factor)));
}

// The application's style, with its sizes lowered inside the windows that
// ask for it.
class TLoweredScaleStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        const int size = QProxyStyle::pixelMetric(metric, option, widget);
        return Lowered(size, Factor(option, widget));
    }
    int layoutSpacing(QSizePolicy::ControlType control1, QSizePolicy::ControlType control2,
                      Qt::Orientation orientation, const QStyleOption* option,
                      const QWidget* widget) const override {
        const int size = QProxyStyle::layoutSpacing(control1, control2, orientation, option, widget);
        return Lowered(size, Factor(option, widget));
    }
    // The room the style adds around a control's contents, from its metrics
    // and its own constants alike, lowered once: it is measured with the
    // metrics as they are, then lowered as a whole.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget) const override {
        const double factor = Factor(option, widget);
        if (factor >= 1.0 || !contents.isValid())
            return QProxyStyle::sizeFromContents(type, option, contents, widget);
        FMeasuring = true;
        const QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
        FMeasuring = false;
        const QSize extra = size - contents;
        return contents + QSize(Lowered(extra.width(), factor), Lowered(extra.height(), factor));
    }

    // The buttons of a spin box are as wide as the style makes them for the
    // monitor, not by a metric: they are narrowed here, and its text gets
    // the room they give up.
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        const QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        const double factor = Factor(option, widget);
        if (control != CC_SpinBox || factor >= 1.0 || !option ||
            (sub != SC_SpinBoxUp && sub != SC_SpinBoxDown && sub != SC_SpinBoxEditField))
            return rect;
        const QRect up = QProxyStyle::subControlRect(control, option, SC_SpinBoxUp, widget);
        const int gain = up.isValid() ? up.width() - Lowered(up.width(), factor) : 0;
        if (gain <= 0) return rect;
        QRect logical = visualRect(option->direction, option->rect, rect);
        if (sub == SC_SpinBoxEditField)
            logical.setRight(logical.right() + gain);
        else
            logical.setLeft(logical.left() + gain);
        return visualRect(option->direction, option->rect, logical);
    }

private:
    // Set while the room around contents is measured unlowered (the style is
    // used on the user-interface thread only).
    static inline bool FMeasuring = false;

    static double Factor(const QStyleOption* option, const QWidget* widget) {
        if (FMeasuring) return 1.0;
        if (widget) return LoweredStyleFactor(widget);
        return option ? FactorOf(option->styleObject) : 1.0;
    }
};

} // namespace

QScreen* MonitorUnderMouse() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) return screen;
    return QGuiApplication::primaryScreen();
}

int FitScaleToMonitorSize(QSize designSize, int dpi, QSize monitorSize) {
    const int w = designSize.width();
    const int h = designSize.height();
    const int monitorHeight = monitorSize.height() - PanelReserve;
    if (MulDiv(w, dpi, 96) <= monitorSize.width() && MulDiv(h, dpi, 96) <= monitorHeight) return dpi;
    // Only a side that does not fit can limit the scale, so a zero side never
    // divides here.
    double fit = HUGE_VAL;
    if (w > 0) fit = std::min(fit, std::trunc(double(monitorSize.width()) / w * 96));
    if (h > 0) fit = std::min(fit, std::trunc(double(monitorHeight) / h * 96));
    if (!(fit < dpi)) return dpi;
    return fit < 1 ? 1 : int(fit);
}

int FitScaleToMonitor(QWidget* form, int DPI) {
    QScreen* monitor = MonitorUnderMouse();
    if (!form || !monitor) return DPI;
    return FitScaleToMonitorSize(form->frameGeometry().size(), DPI, monitor->geometry().size());
}

void ScaleControlBy(QWidget* control, int numerator, int denominator) {
    if (!control || numerator <= 0 || denominator <= 0 || numerator == denominator) return;
    ScaleTree(control, numerator, denominator, control->isWindow());
}

void FitFontsToLoweredScale(QWidget* form, int scale, int DPI) {
    if (!form || scale <= 0 || DPI <= 0 || scale >= DPI) return;
    auto lowered = [&](QFont font) {
        if (font.pointSizeF() > 0)
            font.setPointSizeF(font.pointSizeF() * scale / DPI);
        else if (font.pixelSize() > 0)
            font.setPixelSize(std::max(1, MulDiv(font.pixelSize(), scale, DPI)));
        return font;
    };
    // Other windows the form owns scale themselves.
    QList<QPair<QWidget*, QFont>> wanted;
    for (QWidget* w : form->findChildren<QWidget*>())
        if (!w->isWindow()) wanted.append({w, lowered(w->font())});
    form->setFont(lowered(form->font()));
    // Parents come before their children here: a widget whose text did not
    // follow its parent's gets its own size.
    for (const auto& [w, font] : wanted) {
        const QFont now = w->font();
        if (now.pointSizeF() != font.pointSizeF() || now.pixelSize() != font.pixelSize()) {
            QFont fixed = now;
            if (font.pointSizeF() > 0)
                fixed.setPointSizeF(font.pointSizeF());
            else
                fixed.setPixelSize(font.pixelSize());
            w->setFont(fixed);
        }
    }
}

double LoweredStyleFactor(const QWidget* control) {
    const QWidget* window = control ? control->window() : nullptr;
    if (!window) return 1.0;
    bool ok = false;
    const double factor = window->property(LoweredStyleProperty).toDouble(&ok);
    return ok && factor > 0 && factor < 1.0 ? factor : 1.0;
}

void FitStyleToLoweredScale(QWidget* form, int scale, int DPI) {
    if (!form || scale <= 0 || DPI <= 0 || scale >= DPI || !qobject_cast<QApplication*>(qApp)) return;
    if (!dynamic_cast<TLoweredScaleStyle*>(QApplication::style()))
        QApplication::setStyle(new TLoweredScaleStyle(QApplication::style()->name()));
    form->setProperty(LoweredStyleProperty, double(scale) / double(DPI));
    // Controls forget the sizes they worked out with the style's own sizes
    // (a button keeps its size hint), and layouts ask again.
    QList<QWidget*> controls = form->findChildren<QWidget*>();
    controls.prepend(form);
    for (QWidget* w : std::as_const(controls)) {
        if (w != form && w->isWindow()) continue;
        QEvent changed(QEvent::StyleChange);
        QCoreApplication::sendEvent(w, &changed);
        w->updateGeometry();
    }
}

void CentreFormOnMonitor(QWidget* form, QScreen* monitor) {
    if (!form || !monitor) return;
    const QRect area = monitor->availableGeometry();
    QSize outer = form->frameGeometry().size();
    // A window not shown yet has no frame: allow for its title bar, which
    // would otherwise push the bottom edge off a screen the window just fits.
    if (form->isWindow() && !form->isVisible() && outer == form->size())
        outer.rheight() += form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form);
    form->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
               area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

int ScaleFormToDPI(QWidget* form, int DPI) {
    if (DPI <= 0) return 96;
    if (DPI == 96 || !form) return DPI;
    const int scale = FitScaleToMonitor(form, DPI);
    FitFontsToLoweredScale(form, scale, DPI);
    FitStyleToLoweredScale(form, scale, DPI);
    ScaleControlBy(form, scale, 96);
    CentreFormOnMonitor(form, MonitorUnderMouse());
    return scale;
}
