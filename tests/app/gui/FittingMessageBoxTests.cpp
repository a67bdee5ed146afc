// The program's message box: a list of hundreds of files scrolls inside a box
// that fits the screen, with its buttons on screen; short texts keep the
// plain box.

#include "TestScreens.h"
#include "app/FittingMessageBox.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// What "Details..." shows after a run that skipped 184 pictures.
QString SkippedList() {
    QStringList lines;
    for (int i = 0; i < 184; ++i)
        lines << QStringLiteral(
                     "/home/user/Pictures/Holiday 2026/Camera upload/IMG_%1.JPG: cannot be decoded")
                     .arg(i, 4, 10, QLatin1Char('0'));
    return QStringLiteral("Pictures skipped in the last run:\n\n") + lines.join(u'\n');
}

// The box shows the whole text in a read-only view that scrolls, and it and
// its OK button lie inside the screen's free area.
void ExpectScrollingBoxOnScreen(QWidget& box, const QString& text, const QRect& area) {
    EXPECT_TRUE(area.contains(box.frameGeometry())) << box.frameGeometry().height() << " px high";
    auto* view = box.findChild<QPlainTextEdit*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toPlainText(), text);
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_GT(view->verticalScrollBar()->maximum(), 0);
    // The longest line is seen whole, or the view scrolls sideways to it.
    const int widest = view->fontMetrics().horizontalAdvance(text.section(u'\n', 2, 2));
    EXPECT_TRUE(widest <= view->viewport()->width() || view->horizontalScrollBar()->maximum() > 0);
    QPushButton* ok = box.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->isVisible());
    EXPECT_TRUE(area.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
    EXPECT_TRUE(ok->hasFocus());
}

class FittingMessageBoxOnScreen : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(FittingMessageBoxOnScreen, LongListsScrollInsideABoxThatFitsTheScreen) {
    if (!RunTestWithScreens(QStringLiteral(R"([{"name":"A","width":1366,"height":768,"logicalDpi":%1}])")
                                .arg(GetParam())
                                .toUtf8()))
        return;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QString text = SkippedList();
    EXPECT_TRUE(MessageTooTallForScreen(text, QGuiApplication::primaryScreen()));
    EXPECT_FALSE(MessageTooTallForScreen(QStringLiteral("Completed.\n\n3 saved, 1 skipped."),
                                         QGuiApplication::primaryScreen()));

    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        ASSERT_NE(box, nullptr);
        seen = true;
        ExpectScrollingBoxOnScreen(*box, text, area);
        // Answer even when the box is not what it should be, so that the test ends.
        auto* buttons = box->findChild<QDialogButtonBox*>();
        if (QPushButton* ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr)
            ok->click();
        else
            box->close();
    });
    EXPECT_EQ(FittingMessageBox(QString(), text, mtInformation, mbOK), mrOk);
    EXPECT_TRUE(seen);

    // Yes and Cancel answer as the plain box does; closing answers nothing.
    for (const auto& [button, answer] :
         {std::pair{QDialogButtonBox::Yes, mrYes}, {QDialogButtonBox::Cancel, mrCancel}}) {
        QTimer::singleShot(0, [button = button] {
            QApplication::activeModalWidget()->findChild<QDialogButtonBox*>()->button(button)->click();
        });
        EXPECT_EQ(FittingMessageBox(QString(), text, mtConfirmation, mbYes | mbCancel), answer);
    }
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_EQ(FittingMessageBox(QString(), text, mtConfirmation, mbYes | mbCancel), mrNone);
}

INSTANTIATE_TEST_SUITE_P(Dpi, FittingMessageBoxOnScreen, ::testing::Values(96, 144));

// Every box, plain or scrolling, is the main window's child: it stays above
// the window (a click on the window hides it not), also while work holds the
// window disabled, and it answers then.
TEST(FittingMessageBoxOwner, BoxesAreTheMainWindowsOwnAndAnswerWhileItIsDisabled) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    QApplication::processEvents();
    SetPromptParent(&window);
    window.setEnabled(false);
    const TPromptsBlockNoWindow duringWork;
    for (const QString& text : {QStringLiteral("Cannot create the folder \"/x/out\"."), SkippedList()}) {
        SCOPED_TRACE(text.left(40).toStdString());
        bool seen = false;
        QTimer::singleShot(0, [&] {
            QWidget* box = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w != &window && w->isVisible() && w->findChild<QDialogButtonBox*>()) box = w;
            ASSERT_NE(box, nullptr);
            seen = true;
            EXPECT_EQ(box->parentWidget(), &window);
            ASSERT_NE(box->windowHandle(), nullptr);
            EXPECT_EQ(box->windowHandle()->transientParent(), window.windowHandle());
            EXPECT_TRUE(box->isEnabled());
            QPushButton* ok = box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            if (ok) ok->click();
            if (box->isVisible()) box->close(); // not to hang
        });
        EXPECT_EQ(FittingMessageBox(QString(), text, mtError, mbOK), mrOk);
        EXPECT_TRUE(seen);
    }
    SetPromptParent(nullptr);
}
