#include "imaging/PictureDecoder.h"
#include "imaging/CodecDecode.h"
#include "imaging/CodecFile.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "platform/Bitmap32.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The start of every answer.
constexpr uint32_t AnswerMark = 0x43454450; // "PDEC"
// The pixels cross in pieces of at most this many bytes.
constexpr size_t PixelPiece = size_t(1) << 30;

struct TAnswer {
    uint32_t Mark = AnswerMark;
    int32_t Decoded = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    int32_t BitmapWidth = 0;
    int32_t BitmapHeight = 0;
    uint32_t FailureBytes = 0;
    uint32_t MessageBytes = 0;
    int32_t ReadPastEnd = 0;
};

struct TDecoders {
    std::mutex Lock;
    QString Program;
    std::set<pid_t> Running;
    bool Ended = false;
    int Seconds = 600;
};

TDecoders& Decoders() {
    static TDecoders decoders;
    return decoders;
}

QString ProgramBesideThisOne() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || size_t(n) >= sizeof path) return QString();
    const QString self = QFile::decodeName(QByteArray(path, qsizetype(n)));
    return self.left(self.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("PellatrixPictureDecoder");
}

// Reads or writes all of count bytes through interruptions and short
// transfers; false when the other end closed or failed before.
bool ReadAll(int fd, void* buffer, size_t count) {
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::read(fd, p, std::min(count, PixelPiece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

bool WriteAll(int fd, const void* buffer, size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, std::min(count, PixelPiece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

// A descriptor of at least 3, so that placing another at 0 or 1 in the
// decoder cannot close it first.
int AboveStandardDescriptors(int fd, int& own) {
    own = -1;
    if (fd > 2) return fd;
    own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return own;
}

class TDescriptor {
public:
    explicit TDescriptor(int fd = -1) : FFd(fd) {}
    ~TDescriptor() { Close(); }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FFd; }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

QString DecoderEnded(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        return QStringLiteral("cannot be decoded (its decoder ended: %1)")
            .arg(name ? QString::fromLocal8Bit(name) : QString::number(WTERMSIG(status)));
    }
    return QStringLiteral("cannot be decoded (its decoder ended without an answer)");
}

// Starts the decoder over the picture's descriptor, its answer going into
// the pipe's writing end; its process, or -1 (errno set).
pid_t StartDecoder(int picture, int answer, const std::vector<std::string>& arguments) {
    int ownPicture = -1, ownAnswer = -1;
    const int in = AboveStandardDescriptors(picture, ownPicture);
    const int out = AboveStandardDescriptors(answer, ownAnswer);
    const TDescriptor closePicture(ownPicture), closeAnswer(ownAnswer);
    if (in < 0 || out < 0) return -1;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    ::posix_spawn_file_actions_adddup2(&actions, in, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out, 1);
    // Every signal as a new program has it, whatever this thread blocks or
    // the program ignores.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

// Waits for the decoder's end; its status.
int AwaitDecoder(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    decoders.Running.erase(pid);
    return status;
}

} // namespace

QString PictureDecoderProgram() {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    return decoders.Program.isEmpty() ? ProgramBesideThisOne() : decoders.Program;
}

void SetPictureDecoderProgram(const QString& program) {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    decoders.Program = program;
}

void SetPictureDecoderSeconds(int seconds) {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    decoders.Seconds = std::max(seconds, 1);
}

void EndPictureDecoders() {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    decoders.Ended = true;
    for (const pid_t pid : decoders.Running)
        ::kill(pid, SIGKILL);
}

bool DecodesApart(int format) {
    switch (format) {
    case FIF_JPEG:
    case FIF_PNG:
    case FIF_TIFF:
    case FIF_J2K:
    case FIF_JP2:
    case FIF_WEBP:
        return false;
    default:
        return true;
    }
}

bool DecodeApart(TCodecFile& file, int format, const TDecodeRequest& request, TBitmap32& target,
                 TDecodeResult& result) {
    const QByteArray program = QFile::encodeName(PictureDecoderProgram());
    int seconds = 0;
    {
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        seconds = decoders.Seconds;
    }
    const std::vector<std::string> arguments{
        program.toStdString(),
        request.Thumbnail ? "thumbnail" : "picture",
        FreeImageLibraryName().toStdString(),
        std::to_string(::getpid()),
        std::to_string(format),
        std::to_string(request.SizeHint),
        std::to_string(request.BoxWidth),
        std::to_string(request.BoxHeight),
        std::to_string(request.Filter),
        request.Fit ? "1" : "0",
        std::to_string(seconds),
    };
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        result.Failure = QStringLiteral("cannot be decoded (no pipe to a decoder: %1)")
                             .arg(QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    TDescriptor answer(pipe[0]), answerEnd(pipe[1]);
    pid_t pid = -1;
    {
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        if (decoders.Ended) {
            result.Failure = QStringLiteral("cannot be decoded (the program is ending)");
            return false;
        }
        pid = StartDecoder(file.Descriptor(), answerEnd.Get(), arguments);
        if (pid < 0) {
            result.Failure = QStringLiteral("cannot be decoded (its decoder \"%1\" cannot be started: %2)")
                                 .arg(QFile::decodeName(program), QString::fromLocal8Bit(::strerror(errno)));
            return false;
        }
        decoders.Running.insert(pid);
    }
    // Only the decoder writes: its end closes the pipe.
    answerEnd.Close();

    TAnswer head;
    QByteArray failure, message;
    TBitmap32 picture;
    bool whole = ReadAll(answer.Get(), &head, sizeof head) && head.Mark == AnswerMark &&
                 head.FailureBytes <= 4096 && head.MessageBytes <= 4096;
    if (whole) {
        failure.resize(head.FailureBytes);
        message.resize(head.MessageBytes);
        whole = ReadAll(answer.Get(), failure.data(), size_t(failure.size())) &&
                ReadAll(answer.Get(), message.data(), size_t(message.size()));
    }
    const bool decoded = whole && head.Decoded != 0 && head.BitmapWidth > 0 && head.BitmapHeight > 0;
    bool held = true;
    if (decoded) {
        try {
            picture.SetSizeForOverwrite(head.BitmapWidth, head.BitmapHeight);
        } catch (...) {
            held = false;
        }
        whole = held && ReadAll(answer.Get(), picture.ScanLine(0),
                                size_t(head.BitmapWidth) * size_t(head.BitmapHeight) * sizeof(TColor32));
    }
    answer.Close(); // a decoder still writing ends on the closed pipe
    // A whole answer stands, whatever became of the decoder after it.
    const int status = AwaitDecoder(pid);
    if (!held) {
        result.Failure =
            QStringLiteral("cannot be decoded (there is not enough memory for its %1 x %2 pixels)")
                .arg(head.BitmapWidth)
                .arg(head.BitmapHeight);
        return false;
    }
    if (!whole) {
        result.DecoderEnded = true;
        result.Failure = DecoderEnded(status);
        return false;
    }
    if (!decoded) {
        result.Failure =
            failure.isEmpty() ? QString::fromLatin1(PictureNotDecodable) : QString::fromUtf8(failure);
        return false;
    }
    result.Width = head.Width;
    result.Height = head.Height;
    result.BitsPerPixel = head.BitsPerPixel;
    result.CodecMessage = QString::fromUtf8(message);
    result.ReadPastEnd = head.ReadPastEnd != 0;
    target.CanvasLock();
    target.SwapPixels(picture);
    target.CanvasUnlock();
    target.Changed();
    return true;
}

int PictureDecoderMain(int argc, char** argv) {
    if (argc != 11) return 2;
    // Ends with the program that started it; leaves no core file.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != argv[3]) return 2;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const rlim_t limit = rlim_t(std::max(std::atoi(argv[10]), 1));
    const rlimit seconds{limit, limit + 5};
    ::setrlimit(RLIMIT_CPU, &seconds);

    TDecodeRequest request;
    request.Thumbnail = std::strcmp(argv[1], "thumbnail") == 0;
    const int format = std::atoi(argv[4]);
    request.SizeHint = std::atoi(argv[5]);
    request.BoxWidth = std::atoi(argv[6]);
    request.BoxHeight = std::atoi(argv[7]);
    request.Filter = std::atoi(argv[8]);
    request.Fit = std::strcmp(argv[9], "1") == 0;

    SetFreeImageLibraryName(argv[2]);
    TFreeImageLibraryReference codec;
    TBitmap32 picture;
    TDecodeResult result;
    bool decoded = false;
    {
        TCodecFile file(0, QString());
        decoded = DecodeHere(file, format, request, picture, result);
    }
    const QByteArray failure = result.Failure.toUtf8().left(4096);
    const QByteArray message = result.CodecMessage.toUtf8().left(4096);
    TAnswer head;
    head.Decoded = decoded ? 1 : 0;
    head.Width = result.Width;
    head.Height = result.Height;
    head.BitsPerPixel = result.BitsPerPixel;
    head.BitmapWidth = decoded ? picture.Width() : 0;
    head.BitmapHeight = decoded ? picture.Height() : 0;
    head.FailureBytes = uint32_t(failure.size());
    head.MessageBytes = uint32_t(message.size());
    head.ReadPastEnd = result.ReadPastEnd ? 1 : 0;
    const bool written =
        WriteAll(1, &head, sizeof head) && WriteAll(1, failure.constData(), size_t(failure.size())) &&
        WriteAll(1, message.constData(), size_t(message.size())) &&
        (!decoded || WriteAll(1, picture.ScanLine(0),
                              size_t(picture.Width()) * size_t(picture.Height()) * sizeof(TColor32)));
    return written ? 0 : 1;
}
