#include "imaging/CodecFile.h"

#include "imaging/FreeImageEntryPoints.h"
#include "platform/Streams.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The codec has one message routine for the whole process, called on the
// thread that decodes: each load catches what is said on its own thread.
thread_local QString* CurrentLoadMessage = nullptr;

class TCatchMessages {
public:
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
    if (CurrentLoadMessage->isEmpty()) *CurrentLoadMessage = QStringLiteral("(no text)");
}

TCodecFile::TCodecFile(const QString& fileName) : FFileName(fileName) {
    const int fd = OpenRegularFile(fileName, &FRefusal);
    if (fd < 0) return;
    // Buffered as the codec's own file routines read.
    FFile = ::fdopen(fd, "rb");
    if (!FFile) {
        FRefusal = CannotBeRead(errno);
        ::close(fd);
    }
}

TCodecFile::~TCodecFile() {
    if (FFile) std::fclose(FFile);
}

QString TCodecFile::Problem() const {
    if (!FRefusal.isEmpty()) return FRefusal;
    return FReadError != 0 ? CannotBeRead(FReadError) : QString();
}

int TCodecFile::FormatBySignature() {
    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    if (!FFile || !fi.GetFileTypeFromHandle) return FIF_UNKNOWN;
    FreeImageIO io = IO();
    std::rewind(FFile);
    return int(fi.GetFileTypeFromHandle(&io, this, 16));
}

FIBITMAP* TCodecFile::Load(int format, int flags) {
    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    if (!FFile || !fi.LoadFromHandle) return nullptr;
    FreeImageIO io = IO();
    std::rewind(FFile);
    const TCatchMessages catchMessages(FCodecMessage);
    return fi.LoadFromHandle(FREE_IMAGE_FORMAT(format), &io, this, flags);
}

int64_t TCodecFile::Size() const {
    struct stat st {};
    if (!FFile || ::fstat(::fileno(FFile), &st) != 0) return -1;
    return int64_t(st.st_size);
}

int64_t TCodecFile::ReadAt(void* buffer, int64_t count, int64_t offset) const {
    return FFile ? ReadFileAt(::fileno(FFile), buffer, count, offset) : 0;
}

unsigned TCodecFile::Read(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto* file = static_cast<TCodecFile*>(handle);
    const size_t got = std::fread(buffer, size, count, file->FFile);
    if (got < count && std::ferror(file->FFile)) {
        file->FReadError = errno != 0 ? errno : EIO;
        std::clearerr(file->FFile);
    }
    return unsigned(got);
}

unsigned TCodecFile::Write(void*, unsigned, unsigned, fi_handle) {
    return 0; // read only
}

int TCodecFile::Seek(fi_handle handle, long offset, int origin) {
    return std::fseek(static_cast<TCodecFile*>(handle)->FFile, offset, origin);
}

long TCodecFile::Tell(fi_handle handle) {
    return std::ftell(static_cast<TCodecFile*>(handle)->FFile);
}
