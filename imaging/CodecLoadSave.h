#pragma once
// Moving pictures between files or memory and 32-bit bitmaps through the
// FreeImage codec. Every routine does nothing (returns false, leaves its
// outputs alone) while FreeImageLoaded() is false.
//
// Loaded pictures come out top-down with straight alpha; pictures of fewer
// than 32 bits per pixel come out opaque. The load routines turn every failure
// into false and leave the target as it was; the save and gamma routines let
// exceptions through.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

class TBitmap32;

// What a picture file that the codec cannot decode is said to be, after its
// name.
inline constexpr char PictureNotDecodable[] = "cannot be decoded";

// Decodes a file into target. format receives GetFreeImageFormat's answer even
// when decoding then fails; bitsPerPixel the file's own depth. A non-zero
// sizeHint lets a JPEG decode at a reduced size of at least that many pixels;
// width and height are then the file's full size, else the decoded size.
// True when the target ends with a non-empty picture; otherwise failure
// (when given) says why, as said after the file's name: "is not a regular
// file", "cannot be read (...)", "is larger than the codec can read (...)"
// or PictureNotDecodable. Only a regular file reaches the codec, which
// reads it from the one descriptor opened for it; nothing waits on a named
// pipe or a device. cutShort (when given) receives, for a picture that
// loaded, why the codec did not read all of the file, as said after its name
// ("is cut short (...)", "is cut short or damaged (...)"): the data ended
// early or a part could not be read, and the picture holds only what the
// file shows; empty when the codec read all of it. Such a file is read no
// further than its structure needs, through the same descriptor.
bool LoadPictureToBitmap32(const QString& fileName, TBitmap32& target, int& format, int& width, int& height,
                           int& bitsPerPixel, int sizeHint = 0, QString* failure = nullptr,
                           QString* cutShort = nullptr);

// Where LoadPictureToBitmap32 stands: about to decode a file, or done with
// it. Tests learn through the hook, called on the decoding thread, which
// thread decodes, hold a decode up, or see how it ended.
enum TPictureLoadStage { plsBegins, plsEnded };
void SetPictureLoadHook(std::function<void(const QString& fileName, TPictureLoadStage stage)> hook);

// Decodes a file and rescales it with the codec's filter (FREE_IMAGE_FILTER)
// into target: with fit, into the box keeping the aspect and never enlarging;
// without, at its own size. width and height receive the decoded picture's
// size, not the thumbnail's. failure as above. The decoding waits until the
// memory it takes is admitted (DecodeTicket); one given up gives false.
bool LoadPictureThumbnail(const QString& fileName, TBitmap32& target, int boxWidth, int boxHeight, int filter,
                          int& width, int& height, bool fit, int& format, QString* failure = nullptr);

// Decodes encoded picture data (any format the codec recognises by content).
bool LoadPictureFromMemory(const void* data, uint32_t size, TBitmap32& target);

// Why a picture file cannot be read, as said after its name: "is not a
// regular file", or "cannot be read (" + the system's reason + ")"; empty
// when it can be read. Never waits on a pipe or a device.
QString PictureFileReadError(const QString& fileName);

// The pixel size in the first 24 bytes of a PNG file (its signature and
// header chunk); false, with width and height untouched, when they are not
// a PNG's or the size does not fit an int.
bool PNGHeaderSize(const uint8_t (&header)[24], int& width, int& height);

// The full size of a JPEG file, read from a quick reduced decode. False when
// the file cannot be decoded as JPEG; the outputs are then left alone.
bool GetJPEGOriginalSize(const QString& fileName, int& width, int& height);

// Applies the codec's gamma curve to source's pixels and writes them into
// target, which must be of source's size (usually both are one bitmap). 1.0
// leaves the picture alone, below darkens, above lightens; a gamma that is not
// finite or not above 0 changes nothing.
void AdjustGammaWithFreeImage(const TBitmap32& source, TBitmap32& target, double gamma);

// The largest pictures the codec's encoders take (larger ones are refused
// by the codec, or written with sizes cut short; its PNG decoder reads no
// larger ones either), and what its colour reduction to 256 colours takes
// (past its side limit it runs off the end of a row or never ends; past the
// pixel limit its sample count overflows and it learns no colours: every
// picture comes out grey).
constexpr int MaxGIFSide = 65535;
constexpr int MaxJPEGSide = 65500;
constexpr int MaxPNGSide = 1000000;
constexpr int MaxQuantizeSide = 65535;
constexpr int64_t MaxQuantizePixels = 715827882; // three bytes a pixel still count in 31 bits

// Why the codec cannot decode a picture of width x height in its format
// (its PNG decoder takes at most MaxPNGSide pixels a side), as said after
// the file's name; empty when it can. The load routines ask it before they
// call the codec.
QString CodecReadRefusal(int format, int width, int height);

// Why a picture of width x height cannot be encoded in the codec's format
// when handed over at bitsPerPixel (8: reduced to a palette first, 24 or
// 32); empty when it can. The encoding routines below ask it before they
// call the codec.
QString CodecSizeRefusal(int format, int width, int height, int bitsPerPixel);

// Encodes source in the codec's format with its save flags into memory:
// encoded receives the bytes of the file. JPEG, GIF and forceTo24Bits drop
// the alpha channel (without blending); GIF is reduced to an 8-bit palette.
// False, with encoded empty, when the codec could not encode it; refusal
// (when given) then says why when the picture is too large for the format,
// and stays empty otherwise.
bool EncodeBitmapWithFreeImage(const TBitmap32& source, int format, int flags, bool forceTo24Bits,
                               QByteArray& encoded, QString* refusal = nullptr);
// As above, but always reduced to 24 bits and then to an 8-bit palette.
bool EncodeBitmapQuantized(const TBitmap32& source, int format, int flags, QByteArray& encoded,
                           QString* refusal = nullptr);

// Encodes as above and writes the file: beside its final name, every write
// checked, and moved into place only when whole, so a failed save never
// leaves a broken file. True when the file was written.
bool SaveBitmapHandleWithFreeImage(const TBitmap32& source, const QString& fileName, int format, int flags,
                                   bool forceTo24Bits);
bool SaveBitmapHandleQuantized(const TBitmap32& source, const QString& fileName, int format, int flags);
