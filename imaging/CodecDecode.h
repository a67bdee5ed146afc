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
    // The decoder process ended without an answer.
    bool DecoderEnded = false;
};

// Decodes file, of the codec's format, into target in this process; false,
// with target untouched and result.Failure saying why, when it cannot.
bool DecodeHere(TCodecFile& file, int format, const TDecodeRequest& request, TBitmap32& target,
                TDecodeResult& result);

// Why the codec did not read all of a file it decoded into result, as said
// after the file's name; empty when it read all of it.
QString CutShortReason(const TCodecFile& file, int format, const TDecodeResult& result);

// Whether pictures of the codec's format are decoded in a decoder process:
// all but those read by the JPEG, PNG, TIFF, JPEG 2000 and WebP libraries.
bool DecodesApart(int format);

// As DecodeHere, in a decoder process that reads the file's own
// descriptor. A decoder that ends without an answer (brought down by the
// file) gives false, with the reason.
bool DecodeApart(TCodecFile& file, int format, const TDecodeRequest& request, TBitmap32& target,
                 TDecodeResult& result);
