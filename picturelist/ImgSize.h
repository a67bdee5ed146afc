#pragma once
// Pixel sizes read straight from the headers of PNG, GIF and BMP files,
// without decoding the picture. JPEG sizes come from the codec. Only regular
// files are read, and nothing waits on a named pipe or a device. Each also
// reads a file open already, by its descriptor (left open, its position
// untouched).

#include <QString>

// Width and height from the PNG header chunk; left alone when the file is not
// a PNG or ends early. Raises EFOpenError when the file cannot be opened or
// is not a regular file.
void GetPNGSize(const QString& fileName, int& width, int& height);
void GetPNGSize(int descriptor, int& width, int& height);

// Width and height of the first image in the GIF; 0 and 0 when there is none
// or the file cannot be read or is not a regular file. Never raises.
void GetGIFSize(const QString& fileName, int& width, int& height);
void GetGIFSize(int descriptor, int& width, int& height);

// True, with width and height (the height always positive), when the file is
// a BMP whose headers could be read; otherwise false with both left alone.
// Raises EFOpenError when the file cannot be opened or is not a regular file.
bool GetBMPSize(const QString& fileName, int& width, int& height);
bool GetBMPSize(int descriptor, int& width, int& height);
