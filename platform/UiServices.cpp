#include "platform/UiServices.h"

#include <QApplication>
#include <QMessageBox>

namespace {

TErrorSink& Sink() {
    static TErrorSink sink;
    return sink;
}

TPrompter& Prompter() {
    static TPrompter prompter;
    return prompter;
}

} // namespace

int MessageBoxPrompter(const QString& caption, const QString& text, TMsgDlgType type, int buttons) {
    return MessageBoxPrompterFor(nullptr, caption, text, type, buttons);
}

int MessageBoxPrompterFor(QWidget* owner, const QString& caption, const QString& text, TMsgDlgType type,
                          int buttons) {
    QMessageBox box(owner);
    if (owner) box.setWindowModality(Qt::WindowModal);
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    // Texts carry file names and other outside words: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case mtCustom: box.setIcon(QMessageBox::NoIcon); break;
    }
    QMessageBox::StandardButtons std;
    if (buttons & mbYes) std |= QMessageBox::Yes;
    if (buttons & mbNo) std |= QMessageBox::No;
    if (buttons & mbOK) std |= QMessageBox::Ok;
    if (buttons & mbCancel) std |= QMessageBox::Cancel;
    box.setStandardButtons(std);
    box.exec();
    // A box whose loop ended without a button (the program is stopping)
    // gives no answer, whatever its result says.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::No: return mrNo;
    case QMessageBox::Ok: return mrOk;
    case QMessageBox::Cancel: return mrCancel;
    default: return mrNone;
    }
}

void SetErrorSink(TErrorSink sink) { Sink() = std::move(sink); }

void ShowErrorMessage(const QString& message) {
    if (Sink()) {
        Sink()(message);
        return;
    }
    MessageDlg(message, mtError, mbOK);
}

void SetPrompter(TPrompter prompter) { Prompter() = std::move(prompter); }

int MessageDlg(const QString& text, TMsgDlgType type, int buttons, const QString& caption) {
    if (Prompter()) return Prompter()(caption, text, type, buttons);
    return MessageBoxPrompter(caption, text, type, buttons);
}

void ShowMessage(const QString& text) { MessageDlg(text, mtInformation, mbOK); }
