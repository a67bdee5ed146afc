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
#include <functional>
#include <memory>

class TBitmap32;

// Results in the manner of the shell's: 0 success, negative failure.
constexpr int32_t ShellImageOK = 0;
constexpr int32_t ShellImageFailed = -1;

// image receives the picture on success and is left alone otherwise. When
// the picture is the icon of the item's type rather than a picture of the
// item itself, typeIcon (when given) receives a key naming that icon and
// size, else an empty string; every item of the type gets the same image
// data.
int32_t GetShellItemImageFromPath(const QString& path, int width, int height, QImage& image,
                                  QString* typeIcon = nullptr);
int32_t GetShellItemImageFromPIDL(const TItemIDList& pidl, int width, int height, QImage& image,
                                  QString* typeIcon = nullptr);

// The bitmap of a type icon as shown at one size (key as typeIcon above, plus
// whatever else decides the bitmap): made once by make and handed to every
// caller while one of them still holds it. Null when make gives nothing.
// Safe on any thread.
std::shared_ptr<const TBitmap32> SharedTypeIcon(const QString& key,
                                                const std::function<std::unique_ptr<TBitmap32>()>& make);
