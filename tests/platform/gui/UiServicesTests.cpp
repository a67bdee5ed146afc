#include "TestSupport.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Asks through the real message box inside the program's own event loop and
// does what to the box once it is on the screen; the answer it gave.
int AskAndThen(int buttons, const std::function<void(QMessageBox&)>& what) {
    int answer = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        what(*box);
    });
    QTimer::singleShot(0, [&] {
        poll.start(10);
        answer = MessageDlg(QStringLiteral("Remove it?"), mtConfirmation, buttons);
        QCoreApplication::exit(0);
    });
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stuck.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the box never showed or never ended";
    return answer;
}

} // namespace

// A button gives its answer, Esc and the caption's close button the
// refusing one, and a box ended by the program stopping no answer at all.
TEST(MessageBoxPrompter, AnswersOnlyWhatWasChosen) {
    const auto click = [](QMessageBox::StandardButton b) {
        return [b](QMessageBox& box) { box.button(b)->click(); };
    };
    const struct {
        const char* Name;
        int Buttons;
        std::function<void(QMessageBox&)> What;
        int Answer;
    } cases[] = {
        {"Yes", mbYes | mbCancel, click(QMessageBox::Yes), mrYes},
        {"No", mbYes | mbNo, click(QMessageBox::No), mrNo},
        {"OK", mbOK, click(QMessageBox::Ok), mrOk},
        {"Esc", mbYes | mbCancel, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, mrCancel},
        {"close", mbYes | mbNo, [](QMessageBox& box) { box.close(); }, mrNo},
        {"loop ends", mbYes | mbCancel, [](QMessageBox&) { QCoreApplication::exit(0); }, mrNone},
        {"loop ends, Yes and No", mbYes | mbNo, [](QMessageBox&) { QCoreApplication::exit(0); }, mrNone},
        {"every window closes", mbYes | mbCancel, [](QMessageBox&) { QApplication::closeAllWindows(); },
         mrCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AskAndThen(c.Buttons, c.What), c.Answer);
    }
}

namespace {

// The program's window while work holds it disabled, with a control to
// click, and another program's window, where the focus may go.
struct TDisabledWindow {
    QWidget Window;
    QPushButton* Button = new QPushButton(QStringLiteral("Run"), &Window);
    QWidget Other;
    TDisabledWindow() {
        Window.resize(400, 300);
        Button->setGeometry(20, 20, 120, 30);
        Other.resize(200, 100);
        for (QWidget* w : {&Window, &Other}) {
            w->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        SetPromptParent(&Window);
        Window.setEnabled(false);
    }
    ~TDisabledWindow() { SetPromptParent(nullptr); }
};

// The box of the default prompter that waits now, if one does.
QMessageBox* WaitingBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

} // namespace

// A box of work that holds its window disabled blocks no window, so a click
// on the window, or the window's activation, takes the keys from the box:
// the box takes them back, and Esc and Enter answer it.
TEST(PromptDuringWork, TheBoxTakesTheKeysBackWhenItsDisabledWindowIsClickedOrActivated) {
    TDisabledWindow work;
    const TPromptsBlockNoWindow duringWork;
    const struct {
        const char* Name;
        std::function<void()> Trigger;
        Qt::Key Key;
        int Answer;
    } cases[] = {
        {"window activated, Esc", [&] { work.Window.activateWindow(); }, Qt::Key_Escape, mrCancel},
        {"window clicked, Enter",
         [&] {
             // Another program in front before the click.
             work.Other.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&work.Other));
             QTest::mouseClick(work.Window.windowHandle(), Qt::LeftButton, {},
                               work.Button->geometry().center());
         },
         Qt::Key_Return, mrYes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        QTimer::singleShot(0, [&] {
            QMessageBox* box = WaitingBox();
            ASSERT_NE(box, nullptr);
            c.Trigger();
            EXPECT_TRUE(
                QTest::qWaitFor([box] { return QGuiApplication::focusWindow() == box->windowHandle(); }));
            // Keys go where the window system sends them: to the focus window.
            QTest::keyClick(QGuiApplication::focusWindow(), c.Key);
            if (QPointer<QMessageBox> left = WaitingBox()) left->done(0); // not to hang
        });
        EXPECT_EQ(MessageDlg(QStringLiteral("Cannot create the folder."), mtError, mbYes | mbCancel),
                  c.Answer);
    }
}

// A box of work waits unseen while its window is minimised: the window asks
// for the user's attention (its entry in the task bar), whether it was
// minimised before the box came or while the box waits. The window system
// heeds the request of a window that is not active only, and a minimised
// window may stay active (through its box) until the focus moves on.
TEST(PromptDuringWork, TheMinimisedWindowAsksForAttentionWhileABoxWaits) {
    TDisabledWindow work;
    QList<QWidget*> heeded;
    SetAttentionRequest([&](QWidget* window) {
        if (WaitingBox() && window->isMinimized() && !window->windowHandle()->isActive())
            heeded.append(window);
    });
    const auto noRequest = qScopeGuard([] { SetAttentionRequest(nullptr); });
    const TPromptsBlockNoWindow duringWork;
    const auto minimise = [&] { work.Window.showMinimized(); };
    const auto otherInFront = [&] {
        work.Other.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&work.Other));
    };
    const struct {
        const char* Name;
        std::vector<std::function<void()>> Before, WhileItWaits;
    } cases[] = {
        {"minimised before", {minimise, otherInFront}, {}},
        {"minimised while it waits, the focus moving on", {}, {minimise, otherInFront}},
        {"minimised while it waits, another program in front", {}, {otherInFront, minimise}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        heeded.clear();
        work.Window.showNormal();
        for (const auto& step : c.Before)
            step();
        QTimer::singleShot(0, [&] {
            QMessageBox* box = WaitingBox();
            ASSERT_NE(box, nullptr);
            if (!c.WhileItWaits.empty()) {
                EXPECT_TRUE(QTest::qWaitForWindowActive(box));
                for (const auto& step : c.WhileItWaits)
                    step();
                EXPECT_TRUE(QTest::qWaitFor([&] { return !heeded.isEmpty(); }));
            }
            box->done(0);
        });
        MessageDlg(QStringLiteral("Cannot create the folder."), mtError, mbOK);
        ASSERT_FALSE(heeded.isEmpty());
        EXPECT_EQ(heeded.first(), &work.Window);
    }
}
