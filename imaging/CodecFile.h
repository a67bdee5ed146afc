#pragma once
// A picture file as the codec reads it, for the codec routines of this
// folder: opened once, only when it is a regular file, and read through our
// own I/O routines, so that the codec never opens a name itself (a named
// pipe or a device in a picture's place would hold it for good).

#include <FreeImage.h>
#include <QString>
#include <cstdint>
#include <cstdio>

class TCodecFile {
public:
    // Opens the file (OpenRegularFile); nothing waits.
    explicit TCodecFile(const QString& fileName);
    ~TCodecFile();
    TCodecFile(const TCodecFile&) = delete;
    TCodecFile& operator=(const TCodecFile&) = delete;

    const QString& FileName() const { return FFileName; }
    bool IsOpen() const { return FFile != nullptr; }
    // Why the file could not be opened, or why reading it failed since, as
    // said after the file's name ("is not a regular file", "cannot be read
    // (Input/output error)"); empty when neither.
    QString Problem() const;

    // The codec's format by the file's signature; -1 when not recognised,
    // not open, or the library cannot read from our routines.
    int FormatBySignature();
    // Decodes the file from its start; none when it cannot.
    FIBITMAP* Load(int format, int flags);
    // Reads up to count bytes at offset, leaving the codec's position as it
    // is; the count read, -1 (errno set) when the first read failed.
    int64_t ReadAt(void* buffer, int64_t count, int64_t offset) const;

private:
    static unsigned Read(void* buffer, unsigned size, unsigned count, fi_handle handle);
    static unsigned Write(void* buffer, unsigned size, unsigned count, fi_handle handle);
    static int Seek(fi_handle handle, long offset, int origin);
    static long Tell(fi_handle handle);
    FreeImageIO IO() const { return {Read, Write, Seek, Tell}; }

    QString FFileName;
    FILE* FFile = nullptr;
    QString FRefusal;
    int FReadError = 0;
};

// GetFreeImageFormat of an open file: by its signature, then by its name.
int GetFreeImageFormat(TCodecFile& file);
