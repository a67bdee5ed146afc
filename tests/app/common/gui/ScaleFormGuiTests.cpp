/*
 * Runs the DPI helpers and the folder dialog against simulated monitors described as JSON. Each
 * screen test calls RunTestWithScreens with its layout and returns at once when that call gives
 * false, so the checks after it run only under those monitors. The scaling tests place the cursor
 * first, because ScaleFormToDPI and FitScaleToMonitor take the monitor under it.
 * SelectFolderDialog blocks in its own event loop, so WhenDialogOpens must be armed before the
 * call, to answer the dialog from inside that loop.
 */
#include "TestScreens.h"
#include "TestSupport.h"
#include "app/common/DPIFunctions.h"
#include "app/common/FolderDialog.h"
#include "app/common/ScaleFunctions.h"
#include "app/common/SpecialFolders.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A 2560 x 1440 monitor at 144 DPI on the left, a 3840 x 2160 one at 120 DPI on its right.
const QByteArray TwoMonitors = R"([
    {"name": "Left", "x": 0, "y": 0, "width": 2560, "height": 1440, "logicalDpi": 144},
    {"name": "Right", "x": 2560, "y": 0, "width": 3840, "height": 2160, "logicalDpi": 120}
])";

// A linear search by screen name that gives nullptr when no screen matches.
QScreen* ScreenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name) return s;
    return nullptr;
}

// Answers the next modal dialog from inside its event loop.
void WhenDialogOpens(std::function<void(QFileDialog*)> answer) {
    // The timer has no parent and frees itself with deleteLater once it has seen the dialog.
    // Polling every 10 ms covers the gap between this call and the moment the blocking call shows
    // its dialog.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        // Until a modal QFileDialog is active, each tick does nothing. If none ever opens, the
        // timer keeps running.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            // Runs after stop(), so the answer runs only once even if it spins the event loop.
            answer(dialog);
        }
    });
    timer->start(10);
}

} // namespace

TEST(MonitorDpi, ComesFromTheMonitorsLogicalDpi) {
    if (!RunTestWithScreens(TwoMonitors)) return;
    // Both start at 1, so the zeros expected after the nullptr call show that it writes 0 rather
    // than leaving the values as they were.
    unsigned x = 1, y = 1;
    GetMonitorDPI(ScreenNamed("Right"), 0, x, y);
    EXPECT_EQ(x, 120u);
    EXPECT_EQ(y, 120u);
    GetMonitorDPI(nullptr, 0, x, y);
    EXPECT_EQ(x, 0u);
    EXPECT_EQ(y, 0u);
    // The program blocks take the first monitor.
    EXPECT_EQ(GetFirstMonitorDPI(), 144);
}

TEST(ScaleFormToDPI, ScalesChildrenByOneAndAHalfAndCentresTheForm) {
    if (!RunTestWithScreens(TwoMonitors)) return;
    // The cursor is on Left, so the form is centred on the 2560 x 1440 monitor.
    QCursor::setPos(100, 100);
    QWidget form;
    form.setGeometry(10, 20, 400, 300);
    form.setMinimumSize(200, 100);
    auto* panel = new QWidget(&form);
    panel->setGeometry(20, 30, 200, 100);
    auto* button = new QPushButton(QStringLiteral("Run"), panel);
    button->setGeometry(7, 10, 75, 25);
    button->setMinimumSize(50, 21);
    button->setMaximumSize(101, 25);
    auto* owned = new QDialog(&form);
    owned->resize(100, 50);

    // The factor is 144 / 96 = 1.5: 400 x 300 becomes 600 x 450 and the minimum 200 x 100 becomes
    // 300 x 150. The unlimited maximum stays unscaled.
    EXPECT_EQ(ScaleFormToDPI(&form, 144), 144);
    EXPECT_EQ(form.size(), QSize(600, 450));
    EXPECT_EQ(form.minimumSize(), QSize(300, 150));
    EXPECT_EQ(form.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(panel->geometry(), QRect(30, 45, 300, 150));
    // 7 * 1.5 = 10.5 and 75 * 1.5 = 112.5 round away from zero, as MulDiv does.
    EXPECT_EQ(button->geometry(), QRect(11, 15, 113, 38));
    // 21 * 1.5 = 31.5 rounds to 32. For the maximum, 101 * 1.5 = 151.5 becomes 152 and 25 * 1.5 =
    // 37.5 becomes 38.
    EXPECT_EQ(button->minimumSize(), QSize(75, 32));
    EXPECT_EQ(button->maximumSize(), QSize(152, 38));
    // Other windows the form owns scale themselves when they are created.
    EXPECT_EQ(owned->size(), QSize(100, 50));
    // Not shown yet: a title bar is allowed for above the form.
    const int title = form.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &form);
    EXPECT_GT(title, 0);
    // The x position is (2560 - 600) / 2 = 980. The title bar height is taken off the free height
    // before halving.
    EXPECT_EQ(form.pos(), QPoint((2560 - 600) / 2, (1440 - 450 - title) / 2));
}

TEST(ScaleFormToDPI, FitsTheMonitorUnderTheCursor) {
    if (!RunTestWithScreens(TwoMonitors)) return;
    QWidget form;
    form.resize(1936, 1059);
    QCursor::setPos(3000, 500);
    // On Right, 1936 x 1059 at 1.25 is about 2420 x 1324, which fits 3840 x 2160, so 120 stays. On
    // Left, 144 is too wide and is lowered to 126.
    EXPECT_EQ(FitScaleToMonitor(&form, 120), 120);
    QCursor::setPos(100, 100);
    EXPECT_EQ(FitScaleToMonitor(&form, 144), 126);

    EXPECT_EQ(ScaleFormToDPI(&form, 144), 126);
    // 1936 * 126 / 96 = 2541 and 1059 * 126 / 96 = 1389.9, which rounds to 1390.
    EXPECT_EQ(form.size(), QSize(2541, 1390));
    const int title = form.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &form);
    // Only 50 pixels are left for the title bar, so the max keeps the expected y from going
    // negative when the title bar is taller than that.
    EXPECT_EQ(form.pos(), QPoint((2560 - 2541) / 2, std::max(0, (1440 - 1390 - title) / 2)));
    // The window with its title bar stays on the monitor.
    EXPECT_LE(form.pos().y() + title + form.height(), 1440);

    QCursor::setPos(3000, 500);
    QWidget other;
    other.resize(400, 300);
    // 400 x 300 at 1.25 gives 500 x 375, centred on Right, whose left edge is at 2560.
    EXPECT_EQ(ScaleFormToDPI(&other, 120), 120);
    EXPECT_EQ(
        other.pos(),
        QPoint(2560 + (3840 - 500) / 2,
               (2160 - 375 - other.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &other)) / 2));
}

// A form lowered to fit its monitor gets its text and the style's sizes
// lowered by the same factor; other windows keep the style's own sizes.
TEST(ScaleFormToDPI, LowersTextAndStyleSizesWithTheScale) {
    if (!RunTestWithScreens(R"([{"name":"A","width":1366,"height":768,"logicalDpi":144}])")) return;
    QCursor::setPos(100, 100);
    QWidget form;
    form.resize(1920, 998);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(8);
    form.setFont(font);
    auto* button = new QPushButton(QStringLiteral("Run"), &form);
    auto* spin = new QSpinBox(&form);
    spin->setGeometry(0, 0, 60, 30);
    QWidget other;
    QSpinBox otherSpin(&other);
    otherSpin.setGeometry(0, 0, 60, 30);
    // Measures the sub-controls for a fixed 60 x 30 rect, so that both spin boxes are compared on
    // equal ground whatever their widget size.
    auto spinParts = [](QSpinBox* box) {
        QStyleOptionSpinBox option;
        option.initFrom(box);
        option.rect = QRect(0, 0, 60, 30);
        option.frame = true;
        option.buttonSymbols = QAbstractSpinBox::UpDownArrows;
        option.subControls = QStyle::SC_All;
        QStyle* style = box->style();
        return std::pair{
            style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, box),
            style->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, box)};
    };
    // Taken from the spin box of the window that is not lowered, before any scaling, as the
    // reference.
    const auto [button0, edit0] = spinParts(&otherSpin);
    const int frame = other.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &other);
    const int indicator = other.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &other);
    const int fontHeight = QFontMetrics(button->font()).height();

    // 1366 * 96 / 1920 = 68.3, which gives 68.
    EXPECT_EQ(ScaleFormToDPI(&form, 144), 68); // 1366 / 1920 * 96
    const double factor = 68.0 / 144.0;
    EXPECT_NEAR(form.font().pointSizeF(), 8 * factor, 0.01);
    EXPECT_NEAR(QFontMetrics(button->font()).height(), fontHeight * factor, 2);
    EXPECT_EQ(button->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button),
              std::max(1, int(std::lround(indicator * factor))));
    EXPECT_EQ(button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button),
              std::max(1, int(std::lround(frame * factor))));
    EXPECT_DOUBLE_EQ(LoweredStyleFactor(button), factor);
    // A spin box's buttons narrow as well, and its text gets their room.
    const auto [button1, edit1] = spinParts(spin);
    // The gain is the up button's width less its lowered width, which is at least 1. The button's
    // left edge moves right by the gain and the edit field widens by the same amount.
    const int gain = button0.width() - std::max(1, int(std::lround(button0.width() * factor)));
    EXPECT_EQ(button1, button0.adjusted(gain, 0, 0, 0));
    EXPECT_EQ(edit1, edit0.adjusted(0, 0, gain, 0));
    EXPECT_EQ(spinParts(&otherSpin), std::pair(button0, edit0));
    // Windows that were not lowered: as the style has them.
    EXPECT_EQ(other.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &other), indicator);
    EXPECT_DOUBLE_EQ(LoweredStyleFactor(&other), 1.0);
}

TEST(ScaleFormToDPI, LeavesTheFormAsDesignedAt96) {
    QWidget form;
    form.setGeometry(10, 20, 400, 300);
    auto* child = new QWidget(&form);
    child->setGeometry(5, 6, 70, 80);
    // 96, zero and a negative DPI all report 96 and leave every geometry untouched.
    for (int dpi : {96, 0, -5}) {
        EXPECT_EQ(ScaleFormToDPI(&form, dpi), 96) << dpi;
        EXPECT_EQ(form.geometry(), QRect(10, 20, 400, 300)) << dpi;
        EXPECT_EQ(child->geometry(), QRect(5, 6, 70, 80)) << dpi;
    }
}

TEST(SelectFolderDialog, OpensAtTheFolderAndReturnsItWithASlash) {
    TTestHome home;
    QDir(home.Path()).mkpath("Start/Inner");
    QString shownAt;
    // Opened at Start, the answer picks Inner. The returned path gains a trailing slash.
    WhenDialogOpens([&](QFileDialog* dialog) {
        shownAt = dialog->directory().absolutePath();
        dialog->selectFile(home.Path() + "/Start/Inner");
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(SelectFolderDialog(nullptr, QStringLiteral("Output folder"), home.Path() + "/Start"),
              home.Path() + "/Start/Inner/");
    EXPECT_EQ(shownAt, home.Path() + "/Start");
}

TEST(SelectFolderDialog, MissingFolderOpensAtTheDesktopAndCancelGivesNothing) {
    TTestHome home;
    QDir(home.Path()).mkpath("Desktop");
    QString shownAt, title;
    // Reject gives an empty result. The missing start folder makes the dialog open at the test
    // home's Desktop.
    WhenDialogOpens([&](QFileDialog* dialog) {
        shownAt = dialog->directory().absolutePath();
        title = dialog->windowTitle();
        dialog->reject();
    });
    EXPECT_EQ(SelectFolderDialog(nullptr, QStringLiteral("Pick"), home.Path() + "/nowhere"), QString());
    EXPECT_EQ(shownAt, home.Path() + "/Desktop");
    EXPECT_EQ(title, QStringLiteral("Pick"));
}
