#pragma once
// Pictures of file-namespace items at about a requested size: the desktop's
// cached thumbnail (freedesktop thumbnail cache) when it is current, else a
// thumbnail decoded by our codec, else the icon of the item's MIME type from
// the installed icon themes. The picture may be larger than asked for;
// callers resample it. Safe on any thread.

#include "picturelist/MalvoShellGlobal.h"

#include <QImage>
#include <QString>
#include <cstdint>

// Results in the manner of the shell's: 0 success, negative failure.
constexpr int32_t ShellImageOK = 0;
constexpr int32_t ShellImageFailed = -1;

// image receives the picture on success and is left alone otherwise.
int32_t GetShellItemImageFromPath(const QString& path, int width, int height, QImage& image);
int32_t GetShellItemImageFromPIDL(const TItemIDList& pidl, int width, int height, QImage& image);
