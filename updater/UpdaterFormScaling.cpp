#include "updater/UpdaterFormScaling.h"

#include "app/common/DPIFunctions.h"
#include "app/common/ScaleFunctions.h"
#include "platform/Exceptions.h"
#include "platform/MathUtils.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <algorithm>

namespace NorventForms {

namespace {

const char* const WrappedTag = "NorventWrapped";

// The tool bars among the control's descendants, in child order.
QList<QToolBar*> ToolBars(QWidget* control) {
    return control->findChildren<QToolBar*>();
}

bool IsEdit(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w);
}

[[noreturn]] void ToolBarError(QToolBar* bar) {
    const QWidget* parent = bar->parentWidget();
    throw Exception(QStringLiteral("Error: ") + bar->objectName() + QStringLiteral(" -> ") +
                    (parent ? parent->objectName() : QString()));
}

} // namespace

void AutoSizeToolBars(QWidget* control) {
    if (!control) return;
    for (QToolBar* bar : ToolBars(control)) {
        if (!bar->parentWidget()) ToolBarError(bar);
        bar->adjustSize();
    }
}

void WrapToolBarsInPanels(QWidget* control, int numerator, int denominator) {
    if (!control || denominator <= 0) return;
    const QList<QToolBar*> bars = ToolBars(control);
    for (auto it = bars.rbegin(); it != bars.rend(); ++it) {
        QToolBar* bar = *it;
        QWidget* parent = bar->parentWidget();
        if (bar->property(WrappedTag).toBool() || !parent) continue;
        const QSize icons = bar->iconSize();
        bar->setIconSize(QSize(MulDiv(icons.width(), numerator, denominator),
                               MulDiv(icons.height(), numerator, denominator)));
        bar->adjustSize();
        auto* panel = new QFrame(parent);
        panel->setObjectName(QStringLiteral("PanelFor") + bar->objectName());
        panel->setFrameStyle(QFrame::NoFrame);
        panel->setGeometry(bar->geometry());
        panel->setSizePolicy(bar->sizePolicy());
        if (QLayout* layout = parent->layout()) {
            if (QLayoutItem* old = layout->replaceWidget(bar, panel)) delete old;
        }
        bar->setParent(panel);
        bar->move(0, 0);
        bar->show();
        panel->setVisible(true);
        bar->setProperty(WrappedTag, true);
        bar->adjustSize();
    }
}

void SetEditParentFonts(QWidget* control) {
    if (!control) return;
    for (QWidget* w : control->findChildren<QWidget*>())
        if (IsEdit(w) && w->parentWidget()) w->setFont(w->parentWidget()->font());
}

void RestoreEditFonts(QWidget* control) {
    if (!control) return;
    for (QWidget* w : control->findChildren<QWidget*>()) {
        if (!IsEdit(w)) continue;
        QFont font = w->font();
        font.setBold(false);
        w->setFont(font);
    }
}

void FitToolBarPanels(QWidget* control) {
    if (!control) return;
    for (QToolBar* bar : ToolBars(control)) {
        QWidget* panel = bar->parentWidget();
        if (!panel) ToolBarError(bar);
        if (!qobject_cast<QFrame*>(panel) || !panel->objectName().startsWith(QLatin1String("PanelFor")))
            continue;
        bar->adjustSize();
        bar->move(0, 0);
        panel->setFixedSize(bar->width() + 2, bar->height() + 2);
    }
}

namespace {

// What the window manager adds around a window not shown yet: its title
// bar and a border; nothing once the window has its frame.
QSize AssumedFrame(const QWidget* form) {
    if (!form->isWindow() || form->isVisible() || form->frameGeometry().size() != form->size()) return {};
    const int border =
        2 * std::max(2, form->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, form));
    return {border, border + form->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, form)};
}

// The DPI at which the form fits its monitor, its title bar included, but
// never below 96: a window lowered further would come out smaller than it
// does at 96 DPI, where it is not scaled at all. A window the monitor has
// no room for even so is made to fit it afterwards (FitFormToMonitor).
int FitScale(QWidget* form, int DPI) {
    QScreen* monitor = MonitorUnderMouse();
    if (!monitor) return DPI;
    const QSize room = monitor->geometry().size() - AssumedFrame(form);
    return std::max(FitScaleToMonitorSize(form->frameGeometry().size(), DPI, room), std::min(DPI, 96));
}

// The form's frame: what the window manager adds, or is assumed to add.
QSize FrameOf(const QWidget* form) {
    return form->frameGeometry().size() - form->size() + AssumedFrame(form);
}

bool FitsArea(const QWidget* form, const QRect& area) {
    const QSize outer = form->size() + FrameOf(form);
    return outer.width() <= area.width() && outer.height() <= area.height();
}

} // namespace

QRect FreeArea(QScreen* monitor) {
    if (!monitor) return {};
    // The panel's 48 pixels at the bottom stay free, as when the scale was
    // chosen, also where the desktop does not tell of a panel there.
    QRect area = monitor->availableGeometry() & monitor->geometry();
    area.setBottom(std::min(area.bottom(), monitor->geometry().bottom() - 48));
    return area;
}

void FitFormToArea(QWidget* form, const QRect& area) {
    if (!form || area.isEmpty()) return;
    const QSize frame = FrameOf(form);
    const QSize fitted = form->size().boundedTo(area.size() - frame).expandedTo(form->minimumSize());
    if (fitted != form->size()) form->resize(fitted);
    const QSize outer = form->size() + frame;
    form->move(area.x() + std::max(0, (area.width() - outer.width()) / 2),
               area.y() + std::max(0, (area.height() - outer.height()) / 2));
}

void FitFormToMonitor(QWidget* form) {
    if (form) FitFormToArea(form, FreeArea(MonitorUnderMouse()));
}

int ScaleFormToDPI(QWidget* form, int DPI) {
    if (!form) return 96;
    if (DPI <= 0 || DPI == 96) {
        // Not scaled, but made no larger than the monitor leaves room for:
        // a window as designed may be taller than a small screen's room.
        const QRect area = FreeArea(MonitorUnderMouse());
        if (!area.isEmpty() && !FitsArea(form, area)) FitFormToArea(form, area);
        return 96;
    }
    const int scale = FitScale(form, DPI);
    // Text and the style's sizes follow the monitor's own DPI, which is
    // above DPI where an earlier window was lowered to fit: they are
    // lowered from there.
    unsigned dpiX = 0, dpiY = 0;
    GetMonitorDPI(MonitorUnderMouse(), 0, dpiX, dpiY);
    const int followed = std::max(DPI, int(std::min(dpiX, dpiY)));
    FitFontsToLoweredScale(form, scale, followed);
    FitStyleToLoweredScale(form, scale, followed);
    AutoSizeToolBars(form);
    WrapToolBarsInPanels(form, scale, 96);
    SetEditParentFonts(form);
    ScaleControlBy(form, scale, 96);
    RestoreEditFonts(form);
    FitToolBarPanels(form);
    FitFormToMonitor(form);
    return scale;
}

QFont SetDesignFont(QWidget* form) {
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    font.setBold(true);
    form->setFont(font);
    return font;
}

void ScaleListViewColumns(QTreeView* listView, int DPI) {
    if (!listView) return;
    QHeaderView* header = listView->header();
    for (int i = 0; i < header->count(); ++i)
        header->resizeSection(i, MulDiv(header->sectionSize(i), DPI, 96));
}

} // namespace NorventForms
