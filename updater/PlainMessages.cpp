#include "updater/PlainMessages.h"

int PlainTextPrompter(const QString& caption, const QString& text, TMsgDlgType type, int buttons) {
    return MessageBoxPrompter(caption, text, type, buttons);
}

void UsePlainTextMessageBoxes() {
    SetPrompter(&PlainTextPrompter);
}

QString PlainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
