#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// File names are bytes; most are UTF-8, but any other byte may occur in
// them (a name written on a system with another encoding). A name is held
// as text with each byte that is not part of valid UTF-8 kept as the lone
// low surrogate U+DC80 + byte, so that every name travels through the list
// and back to the disk unchanged. Valid UTF-8 decodes as it always does.
QString DecodeFileName(const QByteArray& name);
QByteArray EncodeFileName(const QString& name);
// The folder of an absolute path's last part ("/" for one at the top), and
// that last part: an entry's name in its folder.
QByteArray ParentOf(const QByteArray& path);
QByteArray NameOf(const QByteArray& path);
// The text to show for such a name, on one line and with every character
// seen: each byte that is not UTF-8 becomes the replacement character, a
// control character its picture (a line feed U+240A), another line break
// the newline symbol U+2424.
QString DisplayFileName(const QString& name);
// The exact name of the file that a name from a file dialog stands for.
// Such dialogs hand names over with each byte that is not UTF-8 replaced
// by U+FFFD, so that two files can read the same. Each part of the path
// that holds U+FFFD is looked up among its folder's entries by how their
// names read; empty when no entry or more than one reads as that part.
QString ExactFileName(const QString& readable);
