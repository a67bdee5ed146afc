#include "platform/FilePages.h"

#include "platform/Streams.h"

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

TFilePages::TFilePages(int fd, size_t size) : FFd(fd) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) FPageSize = size_t(page);
    if (size == 0) return;
    const size_t pages = (size + FPageSize - 1) / FPageSize;
    // Reserved by nothing: a page costs memory only once it is written.
    void* block = ::mmap(nullptr, pages * FPageSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return;
    // Huge pages would turn one byte looked at into two megabytes read.
    ::madvise(block, pages * FPageSize, MADV_NOHUGEPAGE);
    FData = static_cast<uint8_t*>(block);
    FSize = size;
    FMapped = pages * FPageSize;
    FRead.assign(pages, false);
}

TFilePages::~TFilePages() {
    if (FData) ::munmap(FData, FMapped);
}

bool TFilePages::ReadTouched() {
    if (!FData) return false;
    // A page looked at is in memory: the shared zero page stands in for it
    // until it is written. Asked for a slice of the block at a time.
    constexpr size_t Slice = 16384;
    unsigned char present[Slice];
    bool any = false;
    const size_t pages = FRead.size();
    size_t runStart = pages;
    for (size_t first = 0; first < pages; first += Slice) {
        const size_t count = std::min(Slice, pages - first);
        if (::mincore(FData + first * FPageSize, count * FPageSize, present) != 0) {
            FCut = true;
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            const size_t page = first + i;
            const bool wanted = (present[i] & 1) != 0 && !FRead[page];
            if (wanted && runStart == pages) runStart = page;
            if (!wanted && runStart != pages) {
                ReadRun(runStart, page);
                runStart = pages;
                any = true;
            }
        }
    }
    if (runStart != pages) {
        ReadRun(runStart, pages);
        any = true;
    }
    return any;
}

void TFilePages::ReadRun(size_t firstPage, size_t endPage) {
    for (size_t page = firstPage; page < endPage; ++page)
        FRead[page] = true;
    const size_t begin = firstPage * FPageSize;
    const size_t end = std::min(endPage * FPageSize, FSize);
    const int64_t wanted = int64_t(end - begin);
    const int64_t got = ReadFileAt(FFd, FData + begin, wanted, int64_t(begin));
    if (got > 0) FBytesRead += got;
    if (got != wanted) FCut = true;
}
