#pragma once
// The presets that ship with the program: "Demo" and a few everyday flows.
// They are made here, from the program's own members, so that they always
// match what the program reads.

#include <QStringList>

class QString;

// Writes every shipped preset into folder (which must exist) through the
// preset writer; gives the files written. Raises when one cannot be written.
QStringList WriteShippedPresets(const QString& folder);
