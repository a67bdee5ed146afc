#pragma once
// Starting programs: installers and the registry changer.

#include <QString>
#include <QStringList>

// Starts the program (a path) with the arguments as they stand, never through
// a shell. With elevate it runs through pkexec, which asks for an
// administrator's authorisation. With wait the call returns when the program
// has ended, without a time limit. False when the program could not be
// started, or, waited for, when the authorisation was refused. When the
// program (or pkexec) could not be started at all, error tells why.
bool RunProgramElevated(const QString& program, const QStringList& arguments, bool wait, bool elevate,
                        QString* error = nullptr);
