#pragma once
// The program's message box: a text that fits the screen is shown as the
// plain message box shows it; a longer one (a list of hundreds of files)
// scrolls inside a box sized to the screen's free area, so its buttons stay
// on screen. It has the prompter's signature and answers as it does.

#include "platform/UiServices.h"

class QScreen;

int FittingMessageBox(const QString& caption, const QString& text, TMsgDlgType type, int buttons);
// Whether text, shown in a plain message box on that screen, would leave the
// box taller than the screen's free area.
bool MessageTooTallForScreen(const QString& text, const QScreen* screen);
