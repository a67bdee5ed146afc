#pragma once
// The updater's message boxes and hints. What they show often comes from
// outside (update information, servers, the registry), so it is always
// shown as plain text, never read as markup.

#include "platform/UiServices.h"

#include <QString>

// A message box whose text is plain text, modal to the active window alone;
// the answer as a TModalResult, mrNone when the box closed without one (the
// program is stopping).
int PlainTextPrompter(const QString& caption, const QString& text, TMsgDlgType type, int buttons);
// Makes every question and error of this program such a box.
void UsePlainTextMessageBoxes();
// A tool tip that shows the text as it stands (tool tips would otherwise
// read text that looks like markup as markup).
QString PlainToolTip(const QString& text);
