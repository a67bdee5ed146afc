#include "imaging/PictureDecoder.h"
#include "imaging/CodecDecode.h"
#include "imaging/CodecFile.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/FreeImageEntryPoints.h"
#include "imaging/SGIReader.h"
#include "platform/Bitmap32.h"
#include "platform/MemoryBudget.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The start of every request and answer.
constexpr uint32_t RequestMark = 0x51454450; // "PDEQ"
constexpr uint32_t AnswerMark = 0x43454450;  // "PDEC"
// Reads and writes go in pieces of at most this many bytes.
constexpr size_t Piece = size_t(1) << 30;
// Texts in an answer are at most this long.
constexpr uint32_t MaxText = 4096;

enum TRequestKind : int32_t { rkPicture = 1, rkThumbnail = 2, rkHeader = 3 };

struct TRequest {
    uint32_t Mark = RequestMark;
    int32_t Kind = 0;
    uint64_t Sequence = 0;
    int32_t Format = -1;
    int32_t SizeHint = 0;
    int32_t BoxWidth = 0;
    int32_t BoxHeight = 0;
    int32_t Filter = 0;
    int32_t Fit = 0;
    int64_t FileSize = 0;
};

struct TAnswer {
    uint32_t Mark = AnswerMark;
    int32_t Decoded = 0;
    uint64_t Sequence = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPixel = 0;
    int32_t BitmapWidth = 0;
    int32_t BitmapHeight = 0;
    uint32_t FailureBytes = 0;
    uint32_t MessageBytes = 0;
    int32_t ReadPastEnd = 0;
};

// Time: a few seconds and 2 microseconds a pixel, about ten times what the
// slowest reader (text pixel maps, 0.2 microseconds a pixel) takes; a fixed
// ceiling for a picture whose size is not known, and for a header.
constexpr double BaseSeconds = 5.0;
constexpr double SecondsPerPixel = 2e-6;
constexpr double UnknownSizeSeconds = 60.0;
constexpr double HeaderSeconds = 5.0;
// Memory: what the decoder itself holds (code, codec, tables) beside twice
// what the decode of the picture takes; all the program may use for a
// picture whose size is not known.
constexpr int64_t DecoderOwnBytes = int64_t(256) << 20;
// A decoder is replaced after this many pictures, so that nothing a long
// run leaves in it piles up.
constexpr int UsesPerDecoder = 500;
// How often a wait looks at the stop, the program's end and the memory.
constexpr int WaitStepMilliseconds = 20;

class TDescriptor {
public:
    explicit TDescriptor(int fd = -1) : FFd(fd) {}
    ~TDescriptor() { Close(); }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return FFd; }
    int Release() { return std::exchange(FFd, -1); }
    void Close() {
        if (FFd >= 0) ::close(FFd);
        FFd = -1;
    }

private:
    int FFd;
};

// Writes all of count bytes; false when the other end closed or failed.
bool WriteAll(int fd, const void* buffer, size_t count) {
    const auto* p = static_cast<const char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, std::min(count, Piece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

bool ReadAll(int fd, void* buffer, size_t count) {
    auto* p = static_cast<char*>(buffer);
    while (count > 0) {
        const ssize_t n = ::read(fd, p, std::min(count, Piece));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        count -= size_t(n);
    }
    return true;
}

// ---------------------------------------------------------------- program side

struct TDecoderProcess {
    pid_t Pid = -1;
    int Socket = -1;
    int Uses = 0;
    uint64_t Generation = 0;
};

struct TDecoders {
    std::mutex Lock;
    QString Program;
    QByteArray Library;
    int SecondsCap = 0;
    bool Confined = true;
    bool Ended = false;
    // Raised when what decoders are started with changes: older ones are
    // not reused.
    uint64_t Generation = 0;
    std::vector<TDecoderProcess> Idle;
    std::set<pid_t> Alive;
    uint64_t Sequence = 0;
    int Started = 0;
    int Findings = 0;
};

TDecoders& Decoders() {
    static TDecoders* decoders = new TDecoders; // outlives every thread that decodes
    return *decoders;
}

QString ProgramBesideThisOne() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || size_t(n) >= sizeof path) return QString();
    const QString self = QFile::decodeName(QByteArray(path, qsizetype(n)));
    return self.left(self.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("PellatrixPictureDecoder");
}

// Decoders are started from one thread that lives as long as the program:
// a decoder ends when the thread that started it ends (so that none
// outlives the program), and a decoder is reused by every thread.
class TStarter {
public:
    static TStarter& Get() {
        static TStarter* starter = new TStarter; // never ends before the program
        return *starter;
    }

    // Starts the decoder with its socket as standard input; its process,
    // or -1 with error set.
    pid_t Start(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                int socket, int& error) {
        TJob job{&arguments, &environment, socket};
        std::unique_lock<std::mutex> lock(FLock);
        if (FEnded) {
            error = ECANCELED;
            return -1;
        }
        FJobs.push_back(&job);
        FWake.notify_one();
        FDone.wait(lock, [&] { return job.Done; });
        error = job.Error;
        return job.Pid;
    }

private:
    struct TJob {
        const std::vector<std::string>* Arguments;
        const std::vector<std::string>* Environment;
        int Socket;
        bool Done = false;
        pid_t Pid = -1;
        int Error = 0;
    };

    TStarter() : FThread([this] { Run(); }) {
        // The thread ends with the program's exit, its decoders with it.
        std::atexit([] { Get().End(); });
    }

    void End() {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FEnded = true;
        }
        FWake.notify_one();
        if (FThread.joinable()) FThread.join();
    }

    void Run() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return !FJobs.empty() || FEnded; });
            if (FJobs.empty()) return;
            TJob* job = FJobs.front();
            FJobs.pop_front();
            lock.unlock();
            job->Pid = Spawn(*job, job->Error);
            lock.lock();
            job->Done = true;
            FDone.notify_all();
        }
    }

    static pid_t Spawn(const TJob& job, int& error) {
        std::vector<char*> argv, envp;
        for (const std::string& argument : *job.Arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (const std::string& variable : *job.Environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        if (::posix_spawn_file_actions_init(&actions) != 0) {
            error = ENOMEM;
            return -1;
        }
        // The socket as standard input, nothing as standard output.
        ::posix_spawn_file_actions_adddup2(&actions, job.Socket, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // Every signal as a new program has it, whatever this thread blocks
        // or the program ignores.
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ::posix_spawnattr_setsigmask(&attributes, &none);
        ::posix_spawnattr_setsigdefault(&attributes, &all);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        ::posix_spawnattr_destroy(&attributes);
        ::posix_spawn_file_actions_destroy(&actions);
        return error == 0 ? pid : -1;
    }

    std::mutex FLock;
    std::condition_variable FWake, FDone;
    std::deque<TJob*> FJobs;
    bool FEnded = false;
    std::thread FThread; // last: it starts once the rest stands
};

// The environment of a decoder: the program's, with the codec's own
// threads off (a decoder starts none) and, in the sanitizer builds, its
// reports unsymbolized (it starts no symbolizer) and its end told apart.
std::vector<std::string> DecoderEnvironment() {
    std::vector<std::string> environment;
    // The sanitizers' options, each with what the decoder adds.
    struct TOptions {
        const char* Name;
        QByteArray Given;
        const char* Added;
    } options[] = {
        {"ASAN_OPTIONS=", {}, "symbolize=0:color=never:detect_leaks=0:exitcode="},
        {"UBSAN_OPTIONS=", {}, "symbolize=0:color=never:print_stacktrace=1:halt_on_error=1:exitcode="},
        {"TSAN_OPTIONS=", {}, "symbolize=0:color=never:exitcode="},
    };
    for (char** variable = environ; variable && *variable; ++variable) {
        const QByteArray text(*variable);
        if (text.startsWith("OMP_NUM_THREADS=")) continue;
        bool sanitizer = false;
        for (TOptions& option : options)
            if (text.startsWith(option.Name)) {
                option.Given = text.mid(qsizetype(std::strlen(option.Name)));
                sanitizer = true;
            }
        if (!sanitizer) environment.emplace_back(*variable);
    }
    environment.emplace_back("OMP_NUM_THREADS=1");
    for (const TOptions& option : options) {
#ifdef PELLATRIX_DECODER_SANITIZED
        const QByteArray given = option.Given.isEmpty() ? QByteArray() : option.Given + ':';
        environment.push_back(option.Name + given.toStdString() + option.Added +
                              std::to_string(DecoderSanitizerExitCode));
#else
        if (!option.Given.isEmpty()) environment.push_back(option.Name + option.Given.toStdString());
#endif
    }
    return environment;
}

// Ends a decoder for good and waits for its end; its status.
int EndDecoder(TDecoderProcess& decoder) {
    int status = 0;
    if (decoder.Pid > 0) {
        ::kill(decoder.Pid, SIGKILL);
        while (::waitpid(decoder.Pid, &status, 0) < 0 && errno == EINTR) {
        }
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        decoders.Alive.erase(decoder.Pid);
    }
    if (decoder.Socket >= 0) ::close(decoder.Socket);
    decoder = TDecoderProcess();
    return status;
}

// Whether an idle decoder's socket shows it ended (or wrote what nobody
// asked for) since its last answer.
bool GoneOrTalking(const TDecoderProcess& decoder) {
    pollfd p{decoder.Socket, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

// A decoder for one request: one kept for reuse (unless fresh), or a new
// one. False, with failure saying why, when none can be had.
bool TakeDecoder(TDecoderProcess& decoder, QString& failure, bool fresh) {
    TDecoders& decoders = Decoders();
    std::vector<std::string> arguments;
    uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        while (!fresh && !decoders.Ended && !decoders.Idle.empty()) {
            decoder = decoders.Idle.back();
            decoders.Idle.pop_back();
            if (decoder.Generation == decoders.Generation && !GoneOrTalking(decoder)) return true;
            // Ended while kept, or started with other settings.
            ::kill(decoder.Pid, SIGKILL);
            ::close(decoder.Socket);
            while (::waitpid(decoder.Pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            decoders.Alive.erase(decoder.Pid);
            decoder = TDecoderProcess();
        }
        if (decoders.Ended) {
            failure = QStringLiteral("cannot be decoded (the program is ending)");
            return false;
        }
        const QString program = decoders.Program.isEmpty() ? ProgramBesideThisOne() : decoders.Program;
        arguments = {QFile::encodeName(program).toStdString(), "serve",
                     (decoders.Library.isEmpty() ? FreeImageLibraryName() : decoders.Library).toStdString(),
                     std::to_string(::getpid()), decoders.Confined ? "1" : "0"};
        generation = decoders.Generation;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        failure = QStringLiteral("cannot be decoded (no socket to a decoder: %1)")
                      .arg(QString::fromLocal8Bit(::strerror(errno)));
        return false;
    }
    TDescriptor ours(pair[0]), theirs(pair[1]);
    int error = 0;
    std::unique_lock<std::mutex> lock(decoders.Lock);
    if (decoders.Ended) {
        failure = QStringLiteral("cannot be decoded (the program is ending)");
        return false;
    }
    lock.unlock();
    const pid_t pid = TStarter::Get().Start(arguments, DecoderEnvironment(), theirs.Get(), error);
    lock.lock();
    if (pid < 0) {
        failure = QStringLiteral("cannot be decoded (its decoder \"%1\" cannot be started: %2)")
                      .arg(QFile::decodeName(QByteArray::fromStdString(arguments[0])),
                           QString::fromLocal8Bit(::strerror(error)));
        return false;
    }
    decoders.Alive.insert(pid);
    ++decoders.Started;
    if (decoders.Ended) ::kill(pid, SIGKILL); // its wait ends at once
    decoder.Pid = pid;
    decoder.Socket = ours.Release();
    decoder.Generation = generation;
    return true;
}

// Keeps a decoder whose answer was whole and clean for the next request.
void KeepDecoder(TDecoderProcess& decoder) {
    TDecoders& decoders = Decoders();
    {
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        const size_t most = std::max<size_t>(2, std::thread::hardware_concurrency());
        if (!decoders.Ended && decoder.Generation == decoders.Generation && decoder.Uses < UsesPerDecoder &&
            decoders.Idle.size() < most) {
            decoders.Idle.push_back(decoder);
            decoder = TDecoderProcess();
            return;
        }
    }
    EndDecoder(decoder);
}

// The memory a decode may take, by the picture's size; -1 for no limit.
int64_t MemoryLimit(int format, const TDecodeRequest& request, bool header) {
    const int64_t usable = UsableMemoryBytes();
    TPictureHeader picture;
    picture.Format = std::max(format, 0);
    picture.Width = request.Width;
    picture.Height = request.Height;
    picture.BitsPerPixel = request.BitsPerPixel;
    const int64_t decoding = header ? 0 : DecodeMemory(picture, !request.Thumbnail).Decoding;
    int64_t limit = decoding >= UnknownDecodeBytes / 2 ? usable : DecoderOwnBytes + 2 * decoding;
    if (usable > 0) limit = std::min(limit, usable);
    return limit > 0 ? limit : -1;
}

#ifdef PELLATRIX_DECODER_SANITIZED
// Bytes of memory the decoder holds now; -1 when not known.
int64_t ResidentBytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long long size = 0, resident = 0;
    if (n <= 0 || std::sscanf(text, "%lld %lld", &size, &resident) != 2) return -1;
    return int64_t(resident) * ::sysconf(_SC_PAGESIZE);
}
#endif

enum TWait { wDone, wClosed, wLate, wStopped, wEnded, wMemory };

struct TExchange {
    TDecoderProcess& Decoder;
    std::chrono::steady_clock::time_point Deadline;
    int64_t MemoryLimit;
};

bool ProgramEnding() {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    return decoders.Ended;
}

// Reads count bytes of the answer, looking at the stop, the program's end,
// the time and (where the system cannot limit it) the memory meanwhile.
TWait ReadAnswer(TExchange& exchange, void* buffer, size_t count) {
    auto* p = static_cast<char*>(buffer);
    int step = 0;
    while (count > 0) {
        if (ProgramEnding()) return wEnded;
        if (DecodeStopRequested()) return wStopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= exchange.Deadline) return wLate;
#ifdef PELLATRIX_DECODER_SANITIZED
        // The sanitizers reserve more address space than any limit: the
        // decoder's memory is looked at instead.
        if (exchange.MemoryLimit > 0 && ++step % 5 == 0 &&
            ResidentBytes(exchange.Decoder.Pid) > 2 * exchange.MemoryLimit + (int64_t(512) << 20))
            return wMemory;
#else
        (void)step;
#endif
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(exchange.Deadline - now).count();
        pollfd poller{exchange.Decoder.Socket, POLLIN, 0};
        const int ready = ::poll(&poller, 1, int(std::clamp<long long>(left + 1, 1, WaitStepMilliseconds)));
        if (ready < 0 && errno != EINTR) return wClosed;
        if (ready <= 0) continue;
        const ssize_t n = ::recv(exchange.Decoder.Socket, p, std::min(count, Piece), MSG_DONTWAIT);
        if (n == 0) return wClosed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return wClosed;
        }
        p += n;
        count -= size_t(n);
    }
    return wDone;
}

// Sends the request with the picture's descriptor.
bool SendRequest(int socket, const TRequest& request, int picture) {
    iovec part{const_cast<TRequest*>(&request), sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &picture, sizeof picture);
    ssize_t n;
    do {
        n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    // The rest, should the socket have taken only a part.
    return size_t(n) == sizeof request ||
           WriteAll(socket, reinterpret_cast<const char*>(&request) + n, sizeof request - size_t(n));
}

QString DecoderEnded(int status) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
        return QStringLiteral("cannot be decoded (its decoder was ended: it asked the system for what a "
                              "decoder may not do)");
    if (WIFSIGNALED(status)) {
        const char* name = ::strsignal(WTERMSIG(status));
        return QStringLiteral("cannot be decoded (its decoder ended: %1)")
            .arg(name ? QString::fromLocal8Bit(name) : QString::number(WTERMSIG(status)));
    }
#ifdef PELLATRIX_DECODER_SANITIZED
    if (WIFEXITED(status) && WEXITSTATUS(status) == DecoderSanitizerExitCode)
        return QStringLiteral("cannot be decoded (its decoder's sanitizer found an error)");
#endif
    return QStringLiteral("cannot be decoded (its decoder ended without an answer)");
}

// What came back from a decoder.
struct TReply {
    TAnswer Head;
    QByteArray Failure;
    QByteArray Message;
    TBitmap32 Picture;
};

// One request to a decoder and its answer, within seconds and memoryLimit.
// False, with result's Failure (and DecoderEnded where the decoder is to
// blame or the file) saying why, when no whole, sound answer came; retry
// is set when a decoder that had served before ended or answered nonsense
// (what an earlier picture left in it may be to blame).
bool AskOnce(TCodecFile& file, const TRequest& request, double seconds, int64_t memoryLimit, TReply& reply,
             TDecodeResult& result, bool fresh, bool& retry) {
    retry = false;
    const auto fail = [&](const QString& why, bool decoderEnded) {
        result.Failure = why;
        result.DecoderEnded = decoderEnded;
        return false;
    };
    TDecoderProcess decoder;
    QString failure;
    if (!TakeDecoder(decoder, failure, fresh)) return fail(failure, false);
    const bool reused = decoder.Uses > 0;
#ifndef PELLATRIX_DECODER_SANITIZED
    const rlimit data{memoryLimit > 0 ? rlim_t(memoryLimit) : RLIM_INFINITY, RLIM_INFINITY};
    ::prlimit(decoder.Pid, RLIMIT_DATA, &data, nullptr);
#endif
    if (!SendRequest(decoder.Socket, request, file.Descriptor())) {
        const int status = EndDecoder(decoder);
        retry = reused;
        return fail(DecoderEnded(status), true);
    }
    ++decoder.Uses;
    TExchange exchange{decoder,
                       std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(int64_t(std::ceil(seconds * 1000.0))),
                       memoryLimit};
    const auto broken = [&](TWait wait) {
        const int status = EndDecoder(decoder);
        switch (wait) {
        case wEnded:
            return fail(QStringLiteral("cannot be decoded (the program is ending)"), false);
        case wStopped:
            return fail(QStringLiteral("cannot be decoded (its decode was stopped)"), false);
        case wLate:
            return fail(QStringLiteral("cannot be decoded (its decoder took longer than %1 seconds)")
                            .arg(std::ceil(seconds)),
                        true);
        case wMemory:
            return fail(QStringLiteral("cannot be decoded (its decoder took more than %1 MB of memory)")
                            .arg(memoryLimit >> 20),
                        true);
        case wClosed:
        case wDone:
            break;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == DecoderSanitizerExitCode) {
            TDecoders& decoders = Decoders();
            const std::lock_guard<std::mutex> lock(decoders.Lock);
            ++decoders.Findings;
        } else {
            retry = reused;
        }
        if (ProgramEnding()) return fail(QStringLiteral("cannot be decoded (the program is ending)"), false);
        return fail(DecoderEnded(status), true);
    };
    const auto nonsense = [&] {
        EndDecoder(decoder);
        retry = reused;
        return fail(QStringLiteral("cannot be decoded (its decoder gave an answer that makes no sense)"),
                    true);
    };
    TAnswer& head = reply.Head;
    TWait wait = ReadAnswer(exchange, &head, sizeof head);
    if (wait != wDone) return broken(wait);
    if (head.Mark != AnswerMark || head.Sequence != request.Sequence || head.FailureBytes > MaxText ||
        head.MessageBytes > MaxText || (head.Decoded != 0 && head.Decoded != 1))
        return nonsense();
    reply.Failure.resize(head.FailureBytes);
    reply.Message.resize(head.MessageBytes);
    wait = ReadAnswer(exchange, reply.Failure.data(), size_t(reply.Failure.size()));
    if (wait == wDone) wait = ReadAnswer(exchange, reply.Message.data(), size_t(reply.Message.size()));
    if (wait != wDone) return broken(wait);
    if (head.Decoded != 0 && request.Kind != rkHeader) {
        // A size the request cannot give is not taken: a whole picture
        // comes at its own size, a thumbnail within its box (or at its own
        // size), and neither takes more than the decode may.
        const int64_t bw = head.BitmapWidth, bh = head.BitmapHeight;
        const bool own = bw == head.Width && bh == head.Height;
        const bool inBox = request.Fit != 0 && bw <= std::max(request.BoxWidth, head.Width) &&
                           bh <= std::max(request.BoxHeight, head.Height);
        const bool fits = bw > 0 && bh > 0 && (own || (request.Kind == rkThumbnail && inBox)) &&
                          (memoryLimit <= 0 || bw * bh * 4 <= memoryLimit);
        if (!fits) return nonsense();
        try {
            reply.Picture.SetSizeForOverwrite(int(bw), int(bh));
        } catch (...) {
            EndDecoder(decoder);
            return fail(
                QStringLiteral("cannot be decoded (there is not enough memory for its %1 x %2 pixels)")
                    .arg(bw)
                    .arg(bh),
                false);
        }
        wait = ReadAnswer(exchange, reply.Picture.ScanLine(0), size_t(bw) * size_t(bh) * sizeof(TColor32));
        if (wait != wDone) return broken(wait);
    } else if (head.Decoded != 0 && (head.Width <= 0 || head.Height <= 0)) {
        return nonsense();
    }
    // Nothing may follow the answer.
    if (GoneOrTalking(decoder))
        EndDecoder(decoder);
    else
        KeepDecoder(decoder);
    return true;
}

// AskOnce, once more with a new decoder where one that had served before
// failed: only a new decoder's end is put down to the file.
bool Ask(TCodecFile& file, TRequest request, double seconds, int64_t memoryLimit, TReply& reply,
         TDecodeResult& result) {
    {
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        request.Sequence = ++decoders.Sequence;
        if (decoders.SecondsCap > 0) seconds = std::min(seconds, double(decoders.SecondsCap));
    }
    request.FileSize = std::max<int64_t>(file.Size(), 0);
    bool retry = false;
    if (AskOnce(file, request, seconds, memoryLimit, reply, result, false, retry)) return true;
    if (!retry) return false;
    result = TDecodeResult();
    reply.Head = TAnswer();
    return AskOnce(file, request, seconds, memoryLimit, reply, result, true, retry);
}

TRequest RequestOf(int format, const TDecodeRequest& request) {
    TRequest r;
    r.Kind = request.Thumbnail ? rkThumbnail : rkPicture;
    r.Format = format;
    r.SizeHint = request.SizeHint;
    r.BoxWidth = request.BoxWidth;
    r.BoxHeight = request.BoxHeight;
    r.Filter = request.Filter;
    r.Fit = request.Fit ? 1 : 0;
    return r;
}

} // namespace

QString PictureDecoderProgram() {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    return decoders.Program.isEmpty() ? ProgramBesideThisOne() : decoders.Program;
}

void SetPictureDecoderProgram(const QString& program) {
    {
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        decoders.Program = program;
        ++decoders.Generation;
    }
    EndIdleDecoders();
}

void SetPictureDecoderLibrary(const QByteArray& library) {
    {
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        decoders.Library = library;
        ++decoders.Generation;
    }
    EndIdleDecoders();
}

void SetPictureDecoderSeconds(int seconds) {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    decoders.SecondsCap = std::max(seconds, 0);
}

void SetPictureDecoderConfinement(bool confined) {
    {
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        decoders.Confined = confined;
        ++decoders.Generation;
    }
    EndIdleDecoders();
}

double PictureDecodeSeconds(int width, int height) {
    if (width <= 0 || height <= 0) return UnknownSizeSeconds;
    return BaseSeconds + SecondsPerPixel * double(width) * double(height);
}

void EndPictureDecoders() {
    TDecoders& decoders = Decoders();
    {
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        decoders.Ended = true;
        for (const pid_t pid : decoders.Alive)
            ::kill(pid, SIGKILL);
    }
    EndIdleDecoders();
}

void EndIdleDecoders() {
    std::vector<TDecoderProcess> idle;
    {
        TDecoders& decoders = Decoders();
        const std::lock_guard<std::mutex> lock(decoders.Lock);
        idle.swap(decoders.Idle);
    }
    for (TDecoderProcess& decoder : idle)
        EndDecoder(decoder);
}

std::vector<pid_t> PictureDecoderProcesses() {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    return std::vector<pid_t>(decoders.Alive.begin(), decoders.Alive.end());
}

int PictureDecodersStarted() {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    return decoders.Started;
}

int PictureDecoderFindings() {
    TDecoders& decoders = Decoders();
    const std::lock_guard<std::mutex> lock(decoders.Lock);
    return decoders.Findings;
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
    TReply reply;
    if (!Ask(file, RequestOf(format, request), PictureDecodeSeconds(request.Width, request.Height),
             MemoryLimit(format, request, false), reply, result))
        return false;
    const TAnswer& head = reply.Head;
    if (head.Decoded == 0) {
        result.Failure = reply.Failure.isEmpty() ? QString::fromLatin1(PictureNotDecodable)
                                                 : QString::fromUtf8(reply.Failure);
        return false;
    }
    result.Width = head.Width;
    result.Height = head.Height;
    result.BitsPerPixel = head.BitsPerPixel;
    result.CodecMessage = QString::fromUtf8(reply.Message);
    result.ReadPastEnd = head.ReadPastEnd != 0;
    target.CanvasLock();
    target.SwapPixels(reply.Picture);
    target.CanvasUnlock();
    target.Changed();
    return true;
}

bool ReadHeaderApart(TCodecFile& file, int format, int& width, int& height, int& bitsPerPixel,
                     QString& failure) {
    TRequest request;
    request.Kind = rkHeader;
    request.Format = format;
    TReply reply;
    TDecodeResult result;
    if (!Ask(file, request, HeaderSeconds, MemoryLimit(format, TDecodeRequest(), true), reply, result)) {
        failure = result.Failure;
        return false;
    }
    if (reply.Head.Decoded == 0) {
        failure = reply.Failure.isEmpty() ? QString::fromLatin1(PictureNotDecodable)
                                          : QString::fromUtf8(reply.Failure);
        return false;
    }
    width = reply.Head.Width;
    height = reply.Head.Height;
    bitsPerPixel = reply.Head.BitsPerPixel;
    failure.clear();
    return true;
}

// ---------------------------------------------------------------- decoder side

namespace {

// A picture file as Qt's readers read it: through the file's descriptor,
// as the codec does.
class TCodecFileDevice : public QIODevice {
public:
    explicit TCodecFileDevice(TCodecFile& file) : FFile(file), FSize(std::max<int64_t>(file.Size(), 0)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }
    bool seek(qint64 position) override {
        if (position < 0) return false;
        FAt = position;
        return QIODevice::seek(position);
    }

protected:
    qint64 readData(char* data, qint64 most) override {
        const int64_t count = std::min<int64_t>(most, std::max<int64_t>(FSize - FAt, 0));
        if (count == 0) return 0;
        const int64_t got = FFile.ReadAt(data, count, FAt);
        if (got < 0) return -1;
        FAt += got;
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    TCodecFile& FFile;
    int64_t FSize;
    int64_t FAt = 0;
};

// A BMP the codec refused, read with Qt's reader: one with a file header,
// or a DIB without one. False when that reader cannot read it either.
bool DecodeBMPWithQt(TCodecFile& file, const TDecodeRequest& request, TBitmap32& target,
                     TDecodeResult& result) {
    uint8_t header[30] = {};
    if (file.ReadAt(header, sizeof header, 0) != int64_t(sizeof header)) return false;
    const bool fileHeader = header[0] == 'B' && header[1] == 'M';
    const int bits = fileHeader ? header[28] | header[29] << 8 : header[14] | header[15] << 8;
    QImage image;
    {
        TCodecFileDevice device(file);
        QImageReader reader(&device, fileHeader ? "bmp" : "dib");
        reader.setDecideFormatFromContent(false);
        image = reader.read();
    }
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return false;
    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    FIBITMAP* dib = fi.Allocate(image.width(), image.height(), 32, 0, 0, 0);
    uint8_t* bits32 = dib ? fi.GetBits(dib) : nullptr;
    if (!bits32) {
        if (dib) fi.Unload(dib);
        return false;
    }
    // Into the codec's rows, bottom-up, straight alpha; by the pixel, so
    // that no conversion of Qt's starts threads.
    const int width = image.width(), height = image.height();
    const bool direct = image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32;
    const uint32_t opaque = image.format() == QImage::Format_RGB32 ? 0xFF000000u : 0u;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(bits32 + size_t(height - 1 - y) * size_t(width) * 4);
        if (direct) {
            const auto* in = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
            for (int x = 0; x < width; ++x)
                row[x] = in[x] | opaque;
        } else {
            for (int x = 0; x < width; ++x)
                row[x] = uint32_t(image.pixel(x, y));
        }
    }
    image = QImage();
    if (!DecodeBitmapHere(dib, FIF_BMP, request, target, result)) return false;
    result.BitsPerPixel = bits > 0 ? bits : result.BitsPerPixel;
    result.Failure.clear();
    return true;
}

// An SGI picture the codec refused, read with our own reader.
bool DecodeSGIHere(TCodecFile& file, const TDecodeRequest& request, TBitmap32& target,
                   TDecodeResult& result) {
    QString failure;
    FIBITMAP* dib = ReadSGIPicture(file, failure);
    if (!dib) return false;
    uint8_t h[12] = {};
    file.ReadAt(h, sizeof h, 0);
    const int dimensions = h[4] << 8 | h[5];
    const int channels = dimensions >= 3 ? std::min(h[10] << 8 | h[11], 4) : 1;
    if (!DecodeBitmapHere(dib, FIF_SGI, request, target, result)) return false;
    result.BitsPerPixel = 8 * h[3] * channels;
    result.Failure.clear();
    return true;
}

// Readies Qt's readers before the filter goes on: no plugin is looked for,
// and what the first read sets up is set up.
void ReadyQtReaders() {
    QCoreApplication::setLibraryPaths(QStringList());
    QImageReader::setAllocationLimit(0); // the decoder's memory limit stands instead
    static const char tiny[] = "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\1\0\0\0\1\0\0\0\1\0\x18\0\0\0\0\0"
                               "\4\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\0\0\0";
    QByteArray bytes(tiny, sizeof tiny - 1);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    const QImage image = reader.read();
    (void)image.pixel(0, 0);
}

bool ReceiveRequest(int socket, TRequest& request, int& picture) {
    picture = -1;
    iovec part{&request, sizeof request};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Straight to the system: a sanitizer's wrapper of the call would probe
    // the message's memory through a pipe of its own, which the filter
    // forbids.
    ssize_t n;
    do {
        n = ::syscall(SYS_recvmsg, socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            if (picture < 0)
                picture = fd;
            else
                ::close(fd);
        }
    }
    if (n <= 0) return false;
    return (size_t(n) == sizeof request ||
            ReadAll(socket, reinterpret_cast<char*>(&request) + n, sizeof request - size_t(n))) &&
           request.Mark == RequestMark && picture >= 0;
}

// The codec's header-only read of the file.
bool ReadHeaderHere(TCodecFile& file, int format, TDecodeResult& result) {
    const TFreeImageEntryPoints& fi = FreeImageEntryPoints();
    if (!FreeImageLoaded() || !fi.FIFSupportsNoPixels || !fi.FIFSupportsNoPixels(FREE_IMAGE_FORMAT(format))) {
        result.Failure = QStringLiteral("cannot be decoded (the codec reads no header of its format alone)");
        return false;
    }
    FIBITMAP* dib = nullptr;
    try {
        dib = file.Load(format, FIF_LOAD_NOPIXELS);
    } catch (...) {
    }
    if (!dib) {
        const QString problem = file.Problem();
        result.Failure = problem.isEmpty() ? QString::fromLatin1(PictureNotDecodable) : problem;
        return false;
    }
    result.Width = int(fi.GetWidth(dib));
    result.Height = int(fi.GetHeight(dib));
    result.BitsPerPixel = int(fi.GetBPP(dib));
    fi.Unload(dib);
    if (result.Width > 0 && result.Height > 0) return true;
    result.Failure = QString::fromLatin1(PictureNotDecodable);
    return false;
}

bool Answer(int socket, const TRequest& request, bool done, const TDecodeResult& result,
            const TBitmap32& picture) {
    const QByteArray failure = done ? QByteArray() : result.Failure.toUtf8().left(int(MaxText));
    const QByteArray message = result.CodecMessage.toUtf8().left(int(MaxText));
    const bool pixels = done && request.Kind != rkHeader;
    TAnswer head;
    head.Decoded = done ? 1 : 0;
    head.Sequence = request.Sequence;
    head.Width = result.Width;
    head.Height = result.Height;
    head.BitsPerPixel = result.BitsPerPixel;
    head.BitmapWidth = pixels ? picture.Width() : 0;
    head.BitmapHeight = pixels ? picture.Height() : 0;
    head.FailureBytes = uint32_t(failure.size());
    head.MessageBytes = uint32_t(message.size());
    head.ReadPastEnd = result.ReadPastEnd ? 1 : 0;
    return WriteAll(socket, &head, sizeof head) &&
           WriteAll(socket, failure.constData(), size_t(failure.size())) &&
           WriteAll(socket, message.constData(), size_t(message.size())) &&
           (!pixels || WriteAll(socket, picture.ScanLine(0),
                                size_t(picture.Width()) * size_t(picture.Height()) * sizeof(TColor32)));
}

// Answers requests until the program closes its end.
int Serve(int socket) {
    for (;;) {
        TRequest request;
        int picture = -1;
        if (!ReceiveRequest(socket, request, picture)) {
            if (picture >= 0) ::close(picture);
            return 0;
        }
        TDecodeResult result;
        TBitmap32 decoded;
        bool done = false;
        {
            TCodecFile file(picture, request.FileSize);
            if (request.Kind == rkHeader) {
                done = ReadHeaderHere(file, request.Format, result);
            } else if (request.Kind == rkPicture || request.Kind == rkThumbnail) {
                TDecodeRequest decode;
                decode.Thumbnail = request.Kind == rkThumbnail;
                decode.SizeHint = request.SizeHint;
                decode.BoxWidth = request.BoxWidth;
                decode.BoxHeight = request.BoxHeight;
                decode.Filter = request.Filter;
                decode.Fit = request.Fit != 0;
                done = DecodeHere(file, request.Format, decode, decoded, result);
                // Where the codec refuses a BMP that was read, Qt's reader may
                // not; an SGI picture of 16-bit samples, our own reader.
                if (!done && file.Problem().isEmpty()) {
                    TDecodeResult second;
                    if ((request.Format == FIF_BMP && DecodeBMPWithQt(file, decode, decoded, second)) ||
                        (request.Format == FIF_SGI && DecodeSGIHere(file, decode, decoded, second))) {
                        result = second;
                        done = true;
                    }
                }
            } else {
                result.Failure = QString::fromLatin1(PictureNotDecodable);
            }
        }
        if (!Answer(socket, request, done, result, decoded)) return 1;
    }
}

} // namespace

int PictureDecoderMain(int argc, char** argv, bool (*confine)(int socket)) {
    if (argc != 5 || std::strcmp(argv[1], "serve") != 0) return 2;
    // Ends with the program that started it; leaves no core file.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != argv[3]) return 2;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Nothing but the socket, standard output (nothing) and the program's
    // standard error stay open.
    ::close_range(3, ~0U, 0);
    SetFreeImageLibraryName(argv[2]);
    TFreeImageLibraryReference codec;
    ReadyQtReaders();
    // The memory figures are read now, while files may be; no pixel store
    // is kept from one picture for the next (it would count against the
    // next one's memory).
    (void)TPictureMemory::Shared().Budget();
    SetPixelPoolCapacity(0);
    const bool confined = std::strcmp(argv[4], "1") == 0;
    if (confined && (!confine || !confine(0))) std::_Exit(3);
    // No destructor runs after the last request: the process just ends.
    std::_Exit(Serve(0));
}
