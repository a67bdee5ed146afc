#include "TestSupport.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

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
