#pragma once
// Our own reader of SGI pictures, for those the codec refuses (it reads no
// samples of 16 bits): plain or run-length rows of one or two bytes a
// sample, one to four channels, brought to 8 bits a sample by their high
// byte, rounded, as the deep pictures of other formats are.

#include <QString>

class TCodecFile;
struct FIBITMAP;

// A 32-bit codec bitmap (rows bottom-up) of the SGI picture in file; none,
// with failure saying why as after the file's name, when the file is no
// SGI picture this reader takes or its rows cannot be read.
FIBITMAP* ReadSGIPicture(const TCodecFile& file, QString& failure);
