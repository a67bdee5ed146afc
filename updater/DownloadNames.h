#pragma once
// The check of a file name that comes from outside (an installer's name in
// the update information) before it is used in the download folder.

#include <QString>

// The most bytes a file name may have on a disk, written in UTF-8.
constexpr qsizetype MaxFileNameBytes = 255;

// Whether a file name that comes from outside may be used in the download
// folder as it stands: no longer than a disk holds, not empty, not hidden
// (no leading "."), no path separator, no blank at either end, and nothing
// that would let a name hide or disguise what it is: no control, formatting
// or bidirectional characters, no line or paragraph separator, no
// replacement character (what stood there was not UTF-8), no letter or digit
// styled for formulas (mathematical italic and the like, ⅈ, ℓ); nothing drawn
// as a slash or a backslash (itself, in its other case, in its compatibility
// form or as the letter it adds marks to) but a letter of a script in
// Unicode's recommended identifier set between two letters of that script
// (a katakana no inside a Japanese word), the signs of its script aside
// (ー ・ 。 ゛ 々 〇), or the Arabic decimal separator between its digits in a
// number among words of its script; and nothing outside the writing of
// living scripts (the recommended set: no letter of a historic or
// limited-use script, no code point Unicode does not assign, no private-use
// character, no historic notation) anywhere but inside a word of letters of
// its own script.
// Invisible characters are refused but where ordinary text uses them: a
// zero-width joiner or non-joiner between letters of one script or between
// emoji, a variation selector right after a letter or an emoji, the
// ideographic space between letters or digits, and the tags that spell the
// flag of a country's part after the black flag.
bool IsSafeDownloadFileName(const QString& name);
// The name with every character that IsSafeDownloadFileName refuses written
// as "<U+XXXX>", so that a message shows what it holds; of a name longer than
// a disk holds, only what one could hold, followed by an ellipsis.
QString VisibleFileName(const QString& name);
// Why a file name that comes from outside may not be used in the download
// folder, as a sentence that shows the name; empty when it may.
QString DownloadFileNameError(const QString& name);
