#pragma once
// A file's bytes for a parser that takes a file as one block of memory
// (exiv2's TIFF reader), without reading the whole file: a block of
// anonymous memory of the file's size, of which only the pages read from
// the file cost memory. It is never a mapping of the file itself, which
// faults when the file is cut meanwhile.
//
// The parser runs on the block; afterwards ReadTouched reads the pages it
// looked at that were not read yet (they read as zeros until then), and the
// parser runs again, until a run looks at no page that was not read: that
// run saw the file's own bytes wherever it looked, and nothing else of the
// file was read. A parser that only follows offsets (directories and the
// values they point to) costs a few pages a level, whatever the file's size.

#include <cstddef>
#include <cstdint>
#include <vector>

class TFilePages {
public:
    // Memory for the first size bytes of the open file fd (not owned, kept
    // open by the caller); nothing is read yet. Data() is null when the
    // memory cannot be had.
    TFilePages(int fd, size_t size);
    ~TFilePages();
    TFilePages(const TFilePages&) = delete;
    TFilePages& operator=(const TFilePages&) = delete;

    const uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }

    // Reads the pages that were looked at since the block was made and not
    // read yet, each run of them with one read; false when there were none.
    bool ReadTouched();
    // The bytes read from the file so far.
    int64_t BytesRead() const { return FBytesRead; }
    // True when a read found the file shorter than size (cut meanwhile) or
    // failed: what the block holds is not all the file's.
    bool Cut() const { return FCut; }

private:
    void ReadRun(size_t firstPage, size_t endPage);

    int FFd;
    uint8_t* FData = nullptr;
    size_t FSize = 0;
    size_t FMapped = 0;
    size_t FPageSize = 4096;
    std::vector<bool> FRead;
    int64_t FBytesRead = 0;
    bool FCut = false;
};
