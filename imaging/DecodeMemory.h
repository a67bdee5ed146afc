#pragma once
// What decoding a picture file takes in memory, told by its header before a
// pixel is decoded, and the admission of decodes by it (TPictureMemory).

#include "platform/MemoryBudget.h"

#include <QString>
#include <cstdint>
#include <functional>

class TCodecFile;

// A picture file's format (the codec's code) and, where its header tells
// them, its pixel size and the depth the codec decodes it at (0 when not
// told).
struct TPictureHeader {
    int Format = -1;
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    // The fewest bytes a whole file of this header holds: for pixels stored
    // as they are, as text or in runs of a bounded length, where they end at
    // the earliest. 0 when the header does not bound them.
    int64_t LeastFileBytes = 0;
    // For formats decoded in this process, the bytes that even the flattest
    // picture of this size takes in the format's encoders, by a wide margin;
    // 0 when not told.
    int64_t LikelyFileBytes = 0;
    // Where the file's structure shows it ends before its picture data
    // begins, why ("its header ends early"); empty otherwise.
    QString EndsEarly;
};

// Reads the header of a picture file, without decoding its pixels and
// without the codec in this process: every format's own fields, each read
// as far as a bound on its header goes; a camera raw file's by the codec in
// a decoder process (ReadHeaderApart); a fax file, whose size only decoding
// tells, not at all. False, with the size left 0, for a file whose size
// only decoding tells (Format then is its format), and for one that cannot
// be read (Format -1).
bool ReadPictureHeader(const QString& fileName, TPictureHeader& header);
// The same for a file the codec routines have open, in format.
bool ReadPictureHeader(TCodecFile& file, int format, TPictureHeader& header);

// Why a file of fileBytes with this header cannot hold its picture, as said
// after the file's name ("is cut short (...)"): its structure ends early, or
// its pixels, stored as they are or as text, take more bytes than it has.
// Empty when it may.
QString HeaderCutShort(const TPictureHeader& header, int64_t fileBytes);

// Whether a picture whose format is decoded in this process claims far more
// pixels than that format carries in fileBytes even for a flat picture: its
// decode, whose time the file does not bound, is better done apart.
bool ClaimsMorePixelsThanItsBytes(const TPictureHeader& header, int64_t fileBytes);

// The header of a PNM file ("P1" to "P6"): width, height and, but for
// bitmaps, the largest sample, apart by blanks and comments; DataStart is
// where the samples begin (after the one blank that ends the header), -1
// when the bytes end first; HeaderEnd is just past the header's last digit.
struct TPNMHeader {
    int Kind = 0;
    int64_t Width = 0;
    int64_t Height = 0;
    int64_t MaxValue = 0;
    int64_t DataStart = -1;
    int64_t HeaderEnd = 0;
};
// False when bytes does not begin as a PNM header or a number in it passes
// 2^32.
bool ReadPNMHeader(const uint8_t* bytes, int64_t count, TPNMHeader& header);

// Bytes a picture's decoding takes at its height, and what the picture it
// ends as holds once decoded.
struct TDecodeMemory {
    int64_t Decoding = 0;
    int64_t Decoded = 0;
};

// What is taken for a picture of unknown size: more than any budget, so that
// it is decoded only while no other admitted picture is held.
constexpr int64_t UnknownDecodeBytes = int64_t(1) << 50;

// The memory decoding the picture of header takes: the codec's picture (rows
// padded to four bytes; of 64 bits a pixel when its depth is not known), its
// conversion to 32 bits when it has another depth, what the format's decoder
// keeps beside it, and, for a wholePicture load, the 32-bit picture it ends
// as (a thumbnail's is too small to count). Nothing for a file that is no
// picture; UnknownDecodeBytes when its size is not known.
TDecodeMemory DecodeMemory(const TPictureHeader& header, bool wholePicture);

// The bytes of a decoded 32-bit picture of width x height.
int64_t DecodedPictureBytes(int width, int height);

// Why decoding the picture of header cannot be done within the memory the
// program may use, as said after the file's name ("needs 14.4 GB to decode;
// Pellatrix may use 2.0 GB"); empty when it can, or its size is not known.
// The load routines refuse such a picture before they decode it.
QString DecodeMemoryRefusal(const TPictureHeader& header, bool wholePicture);

// Admission to decode fileName into a wholePicture or a thumbnail, by what
// its header says the decoding takes: waits in the shared ledger until it
// is admitted (TPictureMemory::Acquire), or gives an empty ticket when
// cancelled says true first. A picture the load routines refuse for its
// memory is admitted at once with nothing held. Once decoded, the ticket is
// resized to what the picture holds, or reset.
TMemoryTicket AdmitDecode(const QString& fileName, bool wholePicture, const std::function<bool()>& cancelled);

// The same for the calling thread: the window's thread, and a thread in a
// TDecodeAtOnceScope, takes the memory at once (its picture always runs,
// and it never waits); any other thread is admitted in turn, and gives up
// when the stop of its TDecodeStopScope says so.
TMemoryTicket DecodeTicket(const QString& fileName, bool wholePicture);
TMemoryTicket DecodeTicket(const TPictureHeader& header, int64_t fileBytes, bool wholePicture);

// True when the stop of this thread's TDecodeStopScope says so: a decode
// given up for it failed for no fault of the file.
bool DecodeStopRequested();

// While it lives, DecodeTicket on this thread gives up waiting once stop
// says true (a pool's worker when its pool stops).
class TDecodeStopScope {
public:
    explicit TDecodeStopScope(std::function<bool()> stop);
    ~TDecodeStopScope();
    TDecodeStopScope(const TDecodeStopScope&) = delete;
    TDecodeStopScope& operator=(const TDecodeStopScope&) = delete;

private:
    std::function<bool()> FStop;
    const std::function<bool()>* FPrevious;
};

// While it lives, DecodeTicket on this thread takes the memory at once, as
// on the window's thread: the thread decodes the picture that the window's
// thread waits for (a run's picture in hand).
class TDecodeAtOnceScope {
public:
    TDecodeAtOnceScope();
    ~TDecodeAtOnceScope();
    TDecodeAtOnceScope(const TDecodeAtOnceScope&) = delete;
    TDecodeAtOnceScope& operator=(const TDecodeAtOnceScope&) = delete;

private:
    bool FPrevious;
};
