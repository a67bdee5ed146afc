/*
 * Tests how NorventForms scales a small form to a DPI, and ScaleListViewColumns separately on its
 * own tree widget. At 96 DPI the form is left alone. At higher DPI, sizes and tool-bar icons grow
 * by DPI/96 and tool bars are moved into a framed panel added to the layout. Where the scaled form
 * would not fit the monitor, the returned DPI is lowered, and fonts and the style's sizes shrink
 * by the returned DPI over the monitor's. Screens come from a JSON description, and a test returns
 * early when RunTestWithScreens refuses it; the cursor is placed on the described monitor before
 * scaling.
 */
#include "TestScreens.h"
#include "TestSupport.h"
#include "app/common/ScaleFunctions.h"
#include "updater/UpdaterFormScaling.h"

#include <QComboBox>
#include <QCursor>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// At 144 DPI the factor is 144/96 = 1.5, and the 400x300 form becomes 600x450, well within
// 2560x1440.
const QByteArray LargeMonitor = R"([{"name": "A", "width": 2560, "height": 1440, "logicalDpi": 144}])";

// A bold form with a tool bar of 32-pixel icons in a layout, and an edit.
struct TForm {
    // The form is bold so the tests can check that edits and combo boxes do not take on the bold.
    TForm() {
        QFont bold = form.font();
        bold.setBold(true);
        form.setFont(bold);
        form.resize(400, 300);
        bar = new QToolBar(&form);
        // The panel's expected name is "PanelFor" plus this name, as the tests look it up.
        bar->setObjectName(QStringLiteral("ToolBarCommands"));
        // At 144 DPI, icons of 32 pixels become 32 * 1.5 = 48.
        bar->setIconSize(QSize(32, 32));
        bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        bar->addAction(QStringLiteral(" Check for updates now "));
        edit = new QLineEdit(&form);
        combo = new QComboBox(&form);
        // The layout lets a test check that the panel stands in it after wrapping.
        auto* layout = new QVBoxLayout(&form);
        layout->addWidget(bar);
        layout->addWidget(edit);
        layout->addWidget(combo);
    }
    QWidget form;
    QToolBar* bar;
    QLineEdit* edit;
    QComboBox* combo;
};

} // namespace

TEST(UpdaterScaling, At96NothingChanges) {
    TForm f;
    // The return value is the DPI applied; at 96 the size, parent and icons are unchanged and no
    // panel is made.
    EXPECT_EQ(NorventForms::ScaleFormToDPI(&f.form, 96), 96);
    EXPECT_EQ(f.form.size(), QSize(400, 300));
    EXPECT_EQ(f.bar->parentWidget(), &f.form);
    EXPECT_EQ(f.bar->iconSize(), QSize(32, 32));
    EXPECT_EQ(f.form.findChild<QFrame*>(QStringLiteral("PanelForToolBarCommands")), nullptr);
}

TEST(UpdaterScaling, At144ToolBarsGoIntoPanelsAndEditsStayPlain) {
    if (!RunTestWithScreens(LargeMonitor)) return;
    QCursor::setPos(100, 100);
    TForm f;
    EXPECT_EQ(NorventForms::ScaleFormToDPI(&f.form, 144), 144);
    EXPECT_EQ(f.form.size(), QSize(600, 450));
    auto* panel = f.form.findChild<QFrame*>(QStringLiteral("PanelForToolBarCommands"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(f.bar->parentWidget(), panel);
    EXPECT_EQ(f.bar->iconSize(), QSize(48, 48));
    EXPECT_EQ(f.bar->pos(), QPoint(0, 0));
    // The bar sits at the panel's corner, and the panel is two pixels larger each way.
    EXPECT_EQ(panel->size(), f.bar->size() + QSize(2, 2));
    EXPECT_GE(f.form.layout()->indexOf(panel), 0);
    EXPECT_FALSE(f.edit->font().bold());
    EXPECT_FALSE(f.combo->font().bold());

    // A bar is wrapped once, however often its window is scaled.
    NorventForms::WrapToolBarsInPanels(&f.form, 144, 96);
    EXPECT_EQ(f.form.findChildren<QFrame*>(QStringLiteral("PanelForToolBarCommands")).size(), 1);
    EXPECT_EQ(f.bar->iconSize(), QSize(48, 48));
}

TEST(UpdaterScaling, SmallMonitorLowersTheScale) {
    // The 918x586 form at 1.5 would be 1377 pixels wide, more than the 1024 available, so the
    // returned DPI must drop below 144.
    if (!RunTestWithScreens(R"([{"name": "S", "width": 1024, "height": 768, "logicalDpi": 144}])")) return;
    QCursor::setPos(10, 10);
    TForm f;
    f.form.resize(918, 586);
    QFont design = f.form.font();
    design.setPointSizeF(8);
    f.form.setFont(design);
    auto* plain = new QLabel(QStringLiteral("Latest version available"), &f.form);
    auto* title = new QLabel(QStringLiteral("Monitored applications:"), &f.form);
    QFont large = title->font();
    large.setPointSizeF(12);
    title->setFont(large);
    // A font sized in pixels scales by the same factor but is rounded, since pixel sizes are whole
    // numbers.
    auto* pixels = new QLabel(QStringLiteral("Status"), &f.form);
    QFont pixelFont = pixels->font();
    pixelFont.setPixelSize(20);
    pixels->setFont(pixelFont);

    const int scale = NorventForms::ScaleFormToDPI(&f.form, 144);
    EXPECT_LT(scale, 144);
    EXPECT_LE(f.form.frameGeometry().width(), 1024);
    // Text shrinks with the controls, so it keeps fitting them: every size
    // by the same factor, once.
    const double factor = double(scale) / 144;
    EXPECT_DOUBLE_EQ(f.form.font().pointSizeF(), 8 * factor);
    EXPECT_DOUBLE_EQ(plain->font().pointSizeF(), 8 * factor);
    EXPECT_DOUBLE_EQ(f.bar->font().pointSizeF(), 8 * factor);
    EXPECT_DOUBLE_EQ(f.edit->font().pointSizeF(), 8 * factor);
    EXPECT_FALSE(f.edit->font().bold());
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), 12 * factor);
    // For example, a factor of 0.75 turns 20 pixels into 15.
    EXPECT_EQ(pixels->font().pixelSize(), qRound(20 * factor));
    // The style's sizes shrink with them.
    EXPECT_DOUBLE_EQ(LoweredStyleFactor(f.edit), factor);
}

// A window made after another was lowered to fit gets that lower DPI, while
// its text and the style's sizes still follow the monitor's: they are
// lowered from the monitor's DPI, as in the first window.
TEST(UpdaterScaling, DPILoweredByAnEarlierWindowLowersTextAndStyle) {
    if (!RunTestWithScreens(LargeMonitor)) return;
    QCursor::setPos(100, 100);
    TForm f;
    QFont design = f.form.font();
    design.setPointSizeF(8);
    f.form.setFont(design);
    // Asking for 120 on this monitor is honoured: the form becomes 400x300 * 120/96 = 500x375.
    // Fonts shrink by 120/144, measured against the monitor's DPI rather than 96.
    EXPECT_EQ(NorventForms::ScaleFormToDPI(&f.form, 120), 120);
    EXPECT_EQ(f.form.size(), QSize(500, 375));
    EXPECT_DOUBLE_EQ(f.form.font().pointSizeF(), 8 * 120.0 / 144);
    EXPECT_DOUBLE_EQ(f.edit->font().pointSizeF(), 8 * 120.0 / 144);
    EXPECT_DOUBLE_EQ(LoweredStyleFactor(f.edit), 120.0 / 144);
}

TEST(UpdaterScaling, TextKeepsItsSizeWhenTheFormFits) {
    if (!RunTestWithScreens(LargeMonitor)) return;
    QCursor::setPos(100, 100);
    TForm f;
    const qreal before = f.form.font().pointSizeF();
    EXPECT_EQ(NorventForms::ScaleFormToDPI(&f.form, 144), 144);
    // When no lowering is needed, point sizes are kept as they are.
    EXPECT_EQ(f.form.font().pointSizeF(), before);
}

TEST(UpdaterScaling, ListViewColumns) {
    QTreeWidget list;
    list.setColumnCount(3);
    list.header()->resizeSection(0, 200);
    list.header()->resizeSection(1, 125);
    list.header()->resizeSection(2, 135);
    // Each width is multiplied by 144/96 and rounded: 200 becomes 300, and 135 gives 202.5, which
    // becomes 203.
    NorventForms::ScaleListViewColumns(&list, 144);
    EXPECT_EQ(list.header()->sectionSize(0), 300);
    EXPECT_EQ(list.header()->sectionSize(1), 188); // 187.5 rounds away from zero
    EXPECT_EQ(list.header()->sectionSize(2), 203);
}
