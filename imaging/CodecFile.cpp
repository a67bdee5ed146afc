/*
 * Adapts a file descriptor to the codec's handle I/O. Read, Seek and Tell are static callbacks
 * handed to the codec with the TCodecFile as the handle, and they serve reads at the current
 * position through ReadOn from a 64 KiB read-ahead block. FormatBySignature and Load both Restart
 * before handing over the routines, and Load catches the codec's first message on its own thread
 * through a thread-local pointer that CatchCodecMessage fills. Read errors and short reads are
 * kept for Problem and ReadPastEnd.
 */
#include "imaging/CodecFile.h"

#include "imaging/FreeImageEntryPoints.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The codec has one message routine for the whole process, called on the
// thread that decodes: each load catches what is said on its own thread.
thread_local QString* CurrentLoadMessage = nullptr;

class TCatchMessages {
public:
    // Clears the message and points the thread at it, then restores the previous target on exit so
    // that a nested load does not take over the outer one's slot.
    explicit TCatchMessages(QString& message) : FPrevious(CurrentLoadMessage) {
        message.clear();
        CurrentLoadMessage = &message;
    }
    ~TCatchMessages() { CurrentLoadMessage = FPrevious; }
    TCatchMessages(const TCatchMessages&) = delete;
    TCatchMessages& operator=(const TCatchMessages&) = delete;

private:
    QString* FPrevious;
};

} // namespace

void CatchCodecMessage(FREE_IMAGE_FORMAT, const char* message) {
    // The first message tells what went wrong; a long one is cut.
    if (!CurrentLoadMessage || !CurrentLoadMessage->isEmpty() || !message) return;
    *CurrentLoadMessage = QString::fromLocal8Bit(message, qsizetype(strnlen(message, 200))).simplified();
    // A message that is empty after simplifying still marks the slot as filled, so later messages
    // cannot replace it.
    if (CurrentLoadMessage->isEmpty()) *CurrentLoadMessage = QStringLiteral("(no text)");
}

namespace {

// Reads of less than this are served from a block read ahead; larger ones
// go straight into the codec's memory.
constexpr int64_t ReadBlock = 64 * 1024;

} // namespace

TCodecFile::TCodecFile(const QString& fileName) : FFileName(fileName) {
    FDescriptor = OpenRegularFile(fileName, &FRefusal);
}

TCodecFile::TCodecFile(int descriptor, const QString& fileName)
    : FFileName(fileName), FDescriptor(descriptor) {}

TCodecFile::TCodecFile(int descriptor, int64_t size) : FDescriptor(descriptor), FKnownSize(size) {}

TCodecFile::~TCodecFile() {
    if (FDescriptor >= 0) ::close(FDescriptor);
}

QString TCodecFile::Problem() const {
    if (!FRefusal.isEmpty()) return FRefusal;
    return FReadError != 0 ? CannotBeRead(FReadError) : QString();
}

void TCodecFile::Restart() {
    FPosition = 0;
    FBufferAt = 0;
    FBuffered = 0;
    FReadPastEnd = false;
}

int TCodecFile::FormatBySignature() {
    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    if (FDescriptor < 0 || !fi.GetFileTypeFromHandle) return FIF_UNKNOWN;
    FreeImageIO io = IO();
    Restart();
    return int(fi.GetFileTypeFromHandle(&io, this, 16));
}

FIBITMAP* TCodecFile::Load(int format, int flags) {
    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    if (FDescriptor < 0 || !fi.LoadFromHandle) return nullptr;
    FreeImageIO io = IO();
    Restart();
    // Created after Restart and held for the whole load, so messages said during it land in
    // FCodecMessage, which is cleared first.
    const TCatchMessages catchMessages(FCodecMessage);
    return fi.LoadFromHandle(FREE_IMAGE_FORMAT(format), &io, this, flags);
}

int64_t TCodecFile::Size() const {
    // A size given up front is used, but only while the descriptor is open.
    if (FKnownSize >= 0) return FDescriptor >= 0 ? FKnownSize : -1;
    struct stat st {};
    if (FDescriptor < 0 || ::fstat(FDescriptor, &st) != 0) return -1;
    return int64_t(st.st_size);
}

int64_t TCodecFile::ReadAt(void* buffer, int64_t count, int64_t offset) const {
    return FDescriptor >= 0 ? ReadFileAt(FDescriptor, buffer, count, offset) : 0;
}

int64_t TCodecFile::ReadOn(uint8_t* buffer, int64_t bytes) {
    int64_t done = 0;
    while (done < bytes) {
        if (FPosition >= FBufferAt && FPosition < FBufferAt + FBuffered) {
            const int64_t n = std::min(bytes - done, FBufferAt + FBuffered - FPosition);
            std::memcpy(buffer + done, FBuffer.get() + (FPosition - FBufferAt), size_t(n));
            done += n;
            FPosition += n;
            continue;
        }
        const int64_t rest = bytes - done;
        // A remaining request of a block or more bypasses the buffer, and a short direct read is
        // taken as the end of the file.
        const bool direct = rest >= ReadBlock;
        if (!direct && !FBuffer) FBuffer = std::make_unique<uint8_t[]>(size_t(ReadBlock));
        const int64_t got = ReadFileAt(FDescriptor, direct ? buffer + done : FBuffer.get(),
                                       direct ? rest : ReadBlock, FPosition);
        if (got < 0) {
            // EIO is recorded when errno gives no code.
            FReadError = errno != 0 ? errno : EIO;
            break;
        }
        if (direct) {
            done += got;
            FPosition += got;
            break; // fewer than asked: the end of the file
        }
        FBufferAt = FPosition;
        FBuffered = got;
        // A partial block keeps the loop going: in a 100-byte file, 4 bytes asked for at 98 copy
        // 2, then the read at 100 gets 0 and stops.
        if (got == 0) break;
    }
    return done;
}

unsigned TCodecFile::Read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* file = static_cast<TCodecFile*>(handle);
    // The 64-bit product keeps size times count from wrapping, and a size of 0 returns here before
    // the division below.
    const int64_t bytes = int64_t(size) * int64_t(count);
    if (bytes == 0) return 0;
    const int64_t got = file->ReadOn(static_cast<uint8_t*>(buffer), bytes);
    if (got < bytes && file->FReadError == 0) file->FReadPastEnd = true;
    // Counts whole items, as fread does; a trailing partial item is copied but not counted.
    return unsigned(got / size);
}

unsigned TCodecFile::Write(void*, unsigned, unsigned, fi_handle) {
    return 0; // read only
}

int TCodecFile::Seek(fi_handle handle, long offset, int origin) {
    auto* file = static_cast<TCodecFile*>(handle);
    int64_t base = 0;
    if (origin == SEEK_CUR) {
        base = file->FPosition;
    } else if (origin == SEEK_END) {
        base = file->Size();
        if (base < 0) return -1;
    } else if (origin != SEEK_SET) {
        return -1;
    }
    // Rejects a result below 0 or beyond INT64_MAX; positions past the end of the file are
    // accepted.
    if (offset < 0 ? base + offset < 0 : base > INT64_MAX - offset) return -1;
    file->FPosition = base + offset;
    return 0;
}

long TCodecFile::Tell(fi_handle handle) {
    return long(static_cast<TCodecFile*>(handle)->FPosition);
}
