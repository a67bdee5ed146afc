#include "updater/PlainMessages.h"

#include <QApplication>
#include <QMessageBox>

int PlainTextPrompter(const QString& caption, const QString& text, TMsgDlgType type, int buttons) {
    QMessageBox box;
    box.setWindowTitle(caption.isEmpty() ? QApplication::applicationName() : caption);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    static const QMessageBox::Icon icons[] = {QMessageBox::Warning, QMessageBox::Critical,
                                              QMessageBox::Information, QMessageBox::Question,
                                              QMessageBox::NoIcon};
    box.setIcon(icons[type]);
    static const std::pair<int, QMessageBox::StandardButton> answers[] = {{mbYes, QMessageBox::Yes},
                                                                          {mbNo, QMessageBox::No},
                                                                          {mbOK, QMessageBox::Ok},
                                                                          {mbCancel, QMessageBox::Cancel}};
    QMessageBox::StandardButtons shown;
    for (const auto& [button, standard] : answers)
        if (buttons & button) shown |= standard;
    box.setStandardButtons(shown);
    switch (box.exec()) {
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

void UsePlainTextMessageBoxes() {
    SetPrompter(&PlainTextPrompter);
}

QString PlainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
