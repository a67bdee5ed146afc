#pragma once
// The two ways the system talks to the user outside its windows: an error
// sink for errors that reach an event handler, and a prompter for questions.
// Both default to message boxes and can be replaced (tests script them).

#include "platform/Exceptions.h"

#include <QString>
#include <functional>

class QDialog;
class QWidget;

using TErrorSink = std::function<void(const QString& message)>;

// An empty sink restores the default message box.
void SetErrorSink(TErrorSink sink);
void ShowErrorMessage(const QString& message);

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Asks the user; buttons is a combination of TMsgDlgBtn; returns a TModalResult.
using TPrompter =
    std::function<int(const QString& caption, const QString& text, TMsgDlgType type, int buttons)>;

void SetPrompter(TPrompter prompter);
// The window the boxes of the default prompter and of the error sink belong
// to (the program's main window): each box is its child, so it stays above
// the window, also while work holds the window disabled. The window is not
// owned; once it is hidden or gone, boxes belong to the active window.
void SetPromptParent(QWidget* window);
// That window while it is shown, else the active window (or none).
QWidget* PromptParent();
// The default prompter: a message box showing text as plain text, a child
// of PromptParent. A box closed without a button, as when the program stops
// while it is open, answers mrNone: callers go on only on their affirmative
// answer.
int MessageBoxPrompter(const QString& caption, const QString& text, TMsgDlgType type, int buttons);
// The same box modal to owner's window alone (and the windows that one is
// modal to); the program's other windows stay usable. Without an owner it
// is MessageBoxPrompter's box, modal to the whole program.
int MessageBoxPrompterFor(QWidget* owner, const QString& caption, const QString& text, TMsgDlgType type,
                          int buttons);
// The parts of that box, for boxes of our own that ask the same way: the
// QMessageBox::Icon of a type, the standard buttons of a TMsgDlgBtn
// combination (QMessageBox's and QDialogButtonBox's values are the same),
// and the TModalResult of a standard button (mrNone for none).
int MessageBoxIcon(TMsgDlgType type);
// Shows a box of the default prompter (or of one that asks the same way)
// until it is answered: modal, or, while a TPromptsBlockNoWindow lives,
// blocking no window. Until then it is one of the boxes ClosePrompts ends.
void ExecPromptBox(QDialog& box);
// Ends every box ExecPromptBox shows now without an answer: each answers
// mrNone, as when the program stops.
void ClosePrompts();
// While one lives, the boxes of the default prompter block no window. For
// the boxes of work that holds the window disabled on its own (a run): a
// request to close the window (the window manager's) then still reaches it.
// A click on the disabled window or its activation hands the keys to the
// box, and the window asks for attention while it is minimised with a box
// waiting.
class TPromptsBlockNoWindow {
public:
    TPromptsBlockNoWindow();
    ~TPromptsBlockNoWindow();
    TPromptsBlockNoWindow(const TPromptsBlockNoWindow&) = delete;
    TPromptsBlockNoWindow& operator=(const TPromptsBlockNoWindow&) = delete;
};
// Marks a window as asking for the user's attention (its entry in the task
// bar): QApplication::alert by default, which leaves an active window as it
// is. An empty one restores the default; tests record the requests.
using TAttentionRequest = std::function<void(QWidget* window)>;
void SetAttentionRequest(TAttentionRequest request);
int MessageBoxButtons(int buttons);
int ModalResultOfButton(int standardButton);
int MessageDlg(const QString& text, TMsgDlgType type, int buttons, const QString& caption = QString());
void ShowMessage(const QString& text);

// Runs an event handler body; an exception never crosses into Qt's event
// loop: it is shown through the error sink. Returns false when one was caught.
template <class F> bool GuardedHandler(F&& body) {
    try {
        body();
        return true;
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    } catch (const std::exception& e) {
        ShowErrorMessage(QString::fromUtf8(e.what()));
    }
    return false;
}
