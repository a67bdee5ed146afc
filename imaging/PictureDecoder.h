#pragma once
// The decoder processes: pictures of the formats whose reader is the codec's
// own code are decoded in processes of their own, as desktop thumbnailers
// do, so that a damaged file that brings that reader down ends only that
// process, and the picture is skipped with the reason.
//
// A few decoders are kept alive and reused, one for each thread that
// decodes at a time at most. Each holds a Unix socket to the program
// (its standard input): it receives a request with the picture's
// descriptor, which the program opened, and answers on the same socket with
// the decoded size, why it failed or why the file was not read whole, then
// the pixels. Before its first request it confines itself: no new
// privileges, and a system call filter that lets it only read, write to the
// program, receive descriptors, allocate and free memory and end; any other
// call ends it. The program bounds each decode by time (scaled from the
// picture's pixels) and memory, ends it at once on a stop, and replaces a
// decoder whose answer is bad, late or absent.

#include <QString>

#include <sys/types.h>
#include <vector>

// The decoder program: "PellatrixPictureDecoder" beside this program
// unless set.
QString PictureDecoderProgram();
// Sets the decoder program (tests and benchmarks run the one they built);
// empty sets the default again. Decoders already started are ended.
void SetPictureDecoderProgram(const QString& program);

// The codec library the decoders load: the program's own unless set (tests
// give a stand-in); empty sets the default again. Decoders already started
// are ended.
void SetPictureDecoderLibrary(const QByteArray& library);

// Caps the time a decode may take at seconds (0: no cap beside the time
// scaled from its pixels). Tests and fuzzers end a reader sent round by a
// damaged file sooner.
void SetPictureDecoderSeconds(int seconds);

// Whether new decoders confine themselves (true unless set); the benchmark
// compares both. Decoders already started are ended.
void SetPictureDecoderConfinement(bool confined);

// The time a decode of a picture of width x height may take, in seconds: a
// few seconds and a generous time a pixel, well above what the slowest
// reader takes; a fixed ceiling when the size is not known (0).
double PictureDecodeSeconds(int width, int height);

// Ends every decoder, and lets none start from now on: the waits for their
// answers end at once. Called when the program ends.
void EndPictureDecoders();

// Ends the decoders kept for reuse (none is busy then); later decodes start
// new ones.
void EndIdleDecoders();

// The decoder processes alive now, busy or kept for reuse.
std::vector<pid_t> PictureDecoderProcesses();

// How many decoder processes were started, and how many times a decoder
// reported a sanitizer finding, since the program started.
int PictureDecodersStarted();
int PictureDecoderFindings();

// The decoder program's work, given its command line; confine is called
// once the codec is loaded, before the first request, with the socket, and
// says whether the process is confined.
int PictureDecoderMain(int argc, char** argv, bool (*confine)(int socket));

// Set in the sanitizer builds, whose runtimes reserve more address space
// than any memory limit and report through standard error.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELLATRIX_DECODER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELLATRIX_DECODER_SANITIZED 1
#endif
#endif

// The exit code of a decoder whose sanitizer found an error (set in its
// sanitizer options by the program).
constexpr int DecoderSanitizerExitCode = 86;
