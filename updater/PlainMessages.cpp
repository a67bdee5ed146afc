#include "updater/PlainMessages.h"

#include <QApplication>

int PlainTextPrompter(const QString& caption, const QString& text, TMsgDlgType type, int buttons) {
    // Modal to the window it comes from alone: the tray icon and its menu
    // stay usable, so "Exit" is always at hand.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    return MessageBoxPrompterFor(owner, caption, text, type, buttons);
}

void UsePlainTextMessageBoxes() {
    SetPrompter(&PlainTextPrompter);
}

QString PlainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
