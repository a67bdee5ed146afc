#pragma once
// Folder identifiers and the folder browser of the main window.

#include <QString>
#include <optional>

class QWidget;

// The identifier of a shell item here is its absolute, cleaned path. None
// when nothing of that name exists.
std::optional<QString> PathToPIDL(const QString& Path);

// Lets the user pick a folder. The dialog opens at InitialFolder when that
// folder exists, else at the desktop; the user may leave it for any other
// folder. Returns the chosen folder with a trailing "/", or empty text when
// the dialog was cancelled. Modal: the program's other windows take no input
// while it is open.
QString SelectFolderDialog(QWidget* Owner, const QString& Title, const QString& InitialFolder);
