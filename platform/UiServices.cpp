#include "platform/UiServices.h"

#include <QApplication>
#include <QEventLoop>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QWindow>

namespace {

TErrorSink& Sink() {
    static TErrorSink sink;
    return sink;
}

TPrompter& Prompter() {
    static TPrompter prompter;
    return prompter;
}

// The boxes ExecPromptBox shows now, innermost last.
QList<QPointer<QDialog>>& OpenPrompts() {
    static QList<QPointer<QDialog>> boxes;
    return boxes;
}

TAttentionRequest& AttentionRequest() {
    static TAttentionRequest request;
    return request;
}

QPointer<QWidget>& PromptParentWindow() {
    static QPointer<QWidget> window;
    return window;
}

int& PromptsBlockingNoWindow() {
    static int scopes = 0;
    return scopes;
}

// While a box of work waits, the window it belongs to is disabled and blocks
// nothing: a click on it or its activation would leave the keys with a
// window that takes none, so it hands them to the box (the innermost one
// that waits). Minimised, it asks for the user's attention, as the box
// waits unseen.
class TBoxOfDisabledWindow : public QObject {
public:
    explicit TBoxOfDisabledWindow(QDialog& box) : FBox(&box) {
        QWidget* parent = box.parentWidget();
        FOwner = parent ? parent->window() : nullptr;
        if (!FOwner) return;
        FOwner->installEventFilter(this);
        if (QWindow* window = FOwner->windowHandle()) window->installEventFilter(this);
        RequestAttention();
        // An active window asks in vain (a minimised one may still be
        // active, or its box): it asks again once the focus has moved.
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
            if (FOwner && FOwner->isMinimized()) RequestAttention();
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched == FOwner && type == QEvent::WindowStateChange && FOwner->isMinimized())
            RequestAttention();
        if (watched != FOwner && (type == QEvent::FocusIn || type == QEvent::MouseButtonPress) &&
            !FOwner->isEnabled() && OpenPrompts().last() == FBox)
            // Once the window's own activation is through.
            QMetaObject::invokeMethod(
                FBox,
                [box = FBox] {
                    if (!box || !box->isVisible()) return;
                    box->raise();
                    box->activateWindow();
                },
                Qt::QueuedConnection);
        return false;
    }

private:
    void RequestAttention() {
        if (AttentionRequest())
            AttentionRequest()(FOwner);
        else
            QApplication::alert(FOwner, 0);
    }

    QPointer<QDialog> FBox;
    QPointer<QWidget> FOwner;
};

} // namespace

void ExecPromptBox(QDialog& box) {
    QList<QPointer<QDialog>>& open = OpenPrompts();
    open.append(&box);
    const auto forget = qScopeGuard([&open, &box] { open.removeAll(&box); });
    if (PromptsBlockingNoWindow() == 0) {
        box.exec();
        return;
    }
    box.setWindowModality(Qt::NonModal);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    const TBoxOfDisabledWindow keys(box);
    // Ended by the program stopping, the box goes all the same.
    if (box.isVisible()) loop.exec(QEventLoop::DialogExec);
    box.hide();
}

void ClosePrompts() {
    for (const QPointer<QDialog>& box : QList<QPointer<QDialog>>(OpenPrompts()))
        if (box) box->reject();
}

TPromptsBlockNoWindow::TPromptsBlockNoWindow() {
    ++PromptsBlockingNoWindow();
}

TPromptsBlockNoWindow::~TPromptsBlockNoWindow() {
    --PromptsBlockingNoWindow();
}

void SetAttentionRequest(TAttentionRequest request) {
    AttentionRequest() = std::move(request);
}

void SetPromptParent(QWidget* window) {
    PromptParentWindow() = window;
}

QWidget* PromptParent() {
    QWidget* window = PromptParentWindow();
    if (window && window->isVisible()) return window;
    return QApplication::activeWindow();
}

int MessageBoxPrompter(const QString& caption, const QString& text, TMsgDlgType type, int buttons) {
    return MessageBoxPrompterFor(nullptr, caption, text, type, buttons);
}

int MessageBoxPrompterFor(QWidget* owner, const QString& caption, const QString& text, TMsgDlgType type,
                          int buttons) {
    QMessageBox box(owner ? owner : PromptParent());
    if (owner) box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    // Texts carry file names and other outside words: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(QMessageBox::Icon(MessageBoxIcon(type)));
    box.setStandardButtons(QMessageBox::StandardButtons(MessageBoxButtons(buttons)));
    ExecPromptBox(box);
    // A box whose loop ended without a button (the program is stopping)
    // gives no answer, whatever its result says.
    return ModalResultOfButton(box.standardButton(box.clickedButton()));
}

int MessageBoxIcon(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return QMessageBox::Warning;
    case mtError:
        return QMessageBox::Critical;
    case mtInformation:
        return QMessageBox::Information;
    case mtConfirmation:
        return QMessageBox::Question;
    case mtCustom:
        break;
    }
    return QMessageBox::NoIcon;
}

int MessageBoxButtons(int buttons) {
    QMessageBox::StandardButtons std;
    if (buttons & mbYes) std |= QMessageBox::Yes;
    if (buttons & mbNo) std |= QMessageBox::No;
    if (buttons & mbOK) std |= QMessageBox::Ok;
    if (buttons & mbCancel) std |= QMessageBox::Cancel;
    return int(std);
}

int ModalResultOfButton(int standardButton) {
    switch (standardButton) {
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Cancel:
        return mrCancel;
    default:
        return mrNone;
    }
}

void SetErrorSink(TErrorSink sink) {
    Sink() = std::move(sink);
}

void ShowErrorMessage(const QString& message) {
    if (Sink()) {
        Sink()(message);
        return;
    }
    MessageDlg(message, mtError, mbOK);
}

void SetPrompter(TPrompter prompter) {
    Prompter() = std::move(prompter);
}

int MessageDlg(const QString& text, TMsgDlgType type, int buttons, const QString& caption) {
    if (Prompter()) return Prompter()(caption, text, type, buttons);
    return MessageBoxPrompter(caption, text, type, buttons);
}

void ShowMessage(const QString& text) {
    MessageDlg(text, mtInformation, mbOK);
}
