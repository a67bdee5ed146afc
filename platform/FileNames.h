#pragma once

#include <QByteArray>
#include <QString>

// File names are bytes; most are UTF-8, but any other byte may occur in
// them (a name written on a system with another encoding). A name is held
// as text with each byte that is not part of valid UTF-8 kept as the lone
// low surrogate U+DC80 + byte, so that every name travels through the list
// and back to the disk unchanged. Valid UTF-8 decodes as it always does.
QString DecodeFileName(const QByteArray& name);
QByteArray EncodeFileName(const QString& name);
// The text to show for such a name: each byte that is not UTF-8 becomes
// the replacement character.
QString DisplayFileName(const QString& name);
