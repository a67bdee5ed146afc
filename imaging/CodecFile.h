#pragma once
// A picture file as the codec reads it, for the codec routines of this
// folder: opened once, only when it is a regular file, and read through our
// own I/O routines over that one descriptor, so that the codec never opens
// a name itself (a named pipe or a device in a picture's place would hold
// it for good) and every read it asks for past the end of the file is seen.

#include <FreeImage.h>
#include <QString>
#include <cstdint>
#include <memory>

class TCodecFile {
public:
    // Opens the file (OpenRegularFile); nothing waits.
    explicit TCodecFile(const QString& fileName);
    // Reads a descriptor already open (the picture decoder's input), which
    // it closes at the end; fileName is only for the extension.
    TCodecFile(int descriptor, const QString& fileName);
    // The same, of a file whose size is known (a decoder process asks the
    // system nothing about it).
    TCodecFile(int descriptor, int64_t size);
    ~TCodecFile();
    TCodecFile(const TCodecFile&) = delete;
    TCodecFile& operator=(const TCodecFile&) = delete;

    const QString& FileName() const { return FFileName; }
    bool IsOpen() const { return FDescriptor >= 0; }
    int Descriptor() const { return FDescriptor; }
    // Why the file could not be opened, or why reading it failed since, as
    // said after the file's name ("is not a regular file", "cannot be read
    // (Input/output error)"); empty when neither.
    QString Problem() const;

    // The codec's format by the file's signature; -1 when not recognised,
    // not open, or the library cannot read from our routines.
    int FormatBySignature();
    // Decodes the file from its start; none when it cannot.
    FIBITMAP* Load(int format, int flags);
    // The first thing the codec said during the last Load (that the data
    // ended early, that a part could not be read); empty when it said
    // nothing.
    const QString& CodecMessage() const { return FCodecMessage; }
    // Whether the codec asked, during the last Load, for bytes past the end
    // of the file (and got fewer than it asked for).
    bool ReadPastEnd() const { return FReadPastEnd; }
    // The file's size in bytes now; -1 when it cannot be known.
    int64_t Size() const;
    // Reads up to count bytes at offset, leaving the codec's position as it
    // is; the count read, -1 (errno set) when the first read failed.
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset) const;

private:
    static unsigned Read(void* buffer, unsigned size, unsigned count, fi_handle handle);
    static unsigned Write(void* buffer, unsigned size, unsigned count, fi_handle handle);
    static int Seek(fi_handle handle, long offset, int origin);
    static long Tell(fi_handle handle);
    FreeImageIO IO() const { return {Read, Write, Seek, Tell}; }
    // Puts the codec's position at the start, with nothing buffered and
    // nothing seen past the end.
    void Restart();
    // Copies up to bytes from the codec's position on into buffer, through
    // the read buffer for small reads; the count copied.
    int64_t ReadOn(uint8_t* buffer, int64_t bytes);

    QString FFileName;
    int FDescriptor = -1;
    QString FRefusal;
    int FReadError = 0;
    QString FCodecMessage;
    bool FReadPastEnd = false;
    // The codec reads many small pieces (some formats a byte at a time):
    // they are served from a block read ahead at FBufferAt.
    int64_t FPosition = 0;
    std::unique_ptr<uint8_t[]> FBuffer;
    int64_t FBufferAt = 0;
    int64_t FBuffered = 0;
    int64_t FKnownSize = -1;
};

// Where the codec's messages go once the library is bound: to the load in
// progress on the calling thread, if any.
void CatchCodecMessage(FREE_IMAGE_FORMAT format, const char* message);

// GetFreeImageFormat of an open file: by its signature, then by its name.
int GetFreeImageFormat(TCodecFile& file);
