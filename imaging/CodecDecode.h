#pragma once
// Decoding an open picture file, for the load routines of this folder: in
// this process, or in a decoder process of its own (PictureDecoder.h) for
// the formats whose reader is the codec's own code, so that a damaged file
// that brings that reader down only fails to decode.

#include <QString>

class TBitmap32;
class TCodecFile;

struct TDecodeRequest {
    // A thumbnail rescaled with the codec's filter into the box (with Fit)
    // or at its own size; otherwise the picture, a JPEG at a reduced size
    // of at least SizeHint pixels when that is not 0.
    bool Thumbnail = false;
    int SizeHint = 0;
    int BoxWidth = 0;
    int BoxHeight = 0;
    int Filter = 0;
    bool Fit = false;
    // The picture's size by its header, 0 when not known: a decoder process
    // is given time and memory by it.
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
};

struct TDecodeResult {
    // The picture's size (a reduced JPEG's full size) and its own depth.
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    // Why nothing decoded, as said after the file's name; empty on success.
    QString Failure;
    // For a picture that decoded: the first thing the codec said while
    // decoding, and whether it asked for bytes past the end of the file
    // (CutShortReason tells from them and the file).
    QString CodecMessage;
    bool ReadPastEnd = false;
    // The decoder process ended without an answer, gave a bad one, or took
    // longer or more memory than it may.
    bool DecoderEnded = false;
};

// Decodes file, of the codec's format, into target in this process; false,
// with target untouched and result.Failure saying why, when it cannot.
bool DecodeHere(TCodecFile& file, int format, const TDecodeRequest& request, TBitmap32& target,
                TDecodeResult& result);

// The rest of DecodeHere for a picture decoded already (dib, which it
// releases), of the codec's format.
struct FIBITMAP;
bool DecodeBitmapHere(FIBITMAP* dib, int format, const TDecodeRequest& request, TBitmap32& target,
                      TDecodeResult& result);

// Why the codec did not read all of a file it decoded into result, as said
// after the file's name; empty when it read all of it.
QString CutShortReason(const TCodecFile& file, int format, const TDecodeResult& result);

// Whether pictures of the codec's format are decoded in a decoder process:
// all but those read by the JPEG, PNG, TIFF, JPEG 2000 and WebP libraries.
bool DecodesApart(int format);

// As DecodeHere, in a decoder process that reads the file's own
// descriptor, within the time and memory request's size allows. A decoder
// that ends without an answer (brought down by the file), answers nonsense,
// takes too long or too much memory gives false, with the reason; so does a
// decode ended for no fault of the file: the program's end, or the stop of
// the thread's TDecodeStopScope (DecodeStopRequested() tells).
// Where the codec refuses a BMP that Qt's reader reads (V4 and V5 headers,
// run-length data the codec refuses, a DIB without file header), the
// decoder decodes it with that reader, in the same bounds.
bool DecodeApart(TCodecFile& file, int format, const TDecodeRequest& request, TBitmap32& target,
                 TDecodeResult& result);

// Reads a picture's header (its pixel size and depth) with the codec's
// header-only read, in a decoder process, within a few seconds: for the
// formats whose reader may loop or run away on a damaged file. False, with
// failure saying why as after the file's name, when the codec has no
// header-only read for the format, finds no picture, or the decoder fails.
bool ReadHeaderApart(TCodecFile& file, int format, int& width, int& height, int& bitsPerPixel,
                     QString& failure);
