// The user's batch on the main road, side by side with what users would pick
// instead: photos fitted into a box with Lanczos and saved as JPEG quality 90.
//
//   road_bench [--files N] [--size WxH] [--box WxH] [--quick] [--folder DIR]
//
// Generates N photo-like JPEGs with EXIF (default 20 of 6000 x 4000, --quick
// 4 of 3000 x 2000) and runs, each as a program of its own so that its peak
// memory can be read: our road on one core and on all cores, our codec floor
// (decode each file, encode a ready picture of the box size with the
// Save step's JPEG settings), a `vips
// resize` loop and `vipsthumbnail` (libvips-tools) and ImageMagick
// `mogrify`. "One core" means pinned to one processor with every program's
// own thread count set to 1. Every command runs twice and the faster run
// counts (see Best). Prints seconds per picture, peak memory and the
// ratios against the goals, and checks that our outputs on one core (read-
// ahead off) and on all cores (read-ahead on) are the same bytes.
//
// Beside it, a batch of small pictures of the formats decoded in the
// decoder processes (BMP, Targa, PPM; 200, --quick 60): loaded as the
// Loader loads them in the program's own process, in the kept decoders
// with their filter, and without it.

#include "BenchSupport.h"

#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/ReadAhead.h"
#include "app/SaveStep.h"
#include "app/StepHandlers.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "imaging/CodecDecode.h"
#include "imaging/CodecFile.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/KernelResampler.h"
#include "imaging/Kernels.h"
#include "imaging/PictureDecoder.h"
#include "platform/ExifData.h"
#include "platform/PixelWork.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

using namespace bench;

namespace {

constexpr int JpegFormat = 2;
constexpr int JpegFlags = 90 | 0x4000; // quality 90, 4:2:0
constexpr int LanczosIndex = 7;

struct TOptions {
    int Files = 20;
    int Width = 6000, Height = 4000;
    int BoxWidth = 1620, BoxHeight = 1080;
    QString Folder;
};

bool ParseSize(const QString& text, int& w, int& h) {
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2) return false;
    bool a = false, b = false;
    w = parts[0].toInt(&a);
    h = parts[1].toInt(&b);
    return a && b && w > 0 && h > 0;
}

QStringList Pictures(const QString& folder) {
    QStringList names;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("photo-*.jpg")}, QDir::Files, QDir::Name))
        names << dir.filePath(name);
    return names;
}

// ---------------------------------------------------------------- children

// Our road over the pictures of a folder into out: Loader -> Resize (Lanczos,
// the box, keeping the aspect) -> Save picture (JPEG 90, EXIF transferred).
int ChildRoad(const QString& folder, const QString& out, const TOptions& o, int threads, bool readAhead) {
    SetPixelThreadCount(threads);
    SetReadAheadEnabled(readAhead);
    if (threads > 0) SetReadAheadThreadCount(threads - 1);
    QObject owner;
    TStepMembers m = CreateStepMembers(&owner);
    TPreviewState preview;
    AssignStepHandlers(m, preview);
    TTrovekTask* loader = m.TrovekTask5->Clone();
    TTrovekTask* resize = m.TrovekTask1->Clone();
    TTrovekResults* save = m.TrovekResults1->Clone();
    m.TrovekProcess1->RunChainMembers = {loader, resize, save};
    m.TrovekProcess1->AddNextTask(loader);
    loader->AddNextTask(resize);
    resize->AddNextTask(save);
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = LanczosIndex;
    auto* r = ParametersOf<TMyTrovekParametersResize>(resize);
    r->Width = o.BoxWidth;
    r->Height = o.BoxHeight;
    r->KeepAspectRatio = true;
    r->ResamplerIndex = LanczosIndex;
    auto* s = ParametersOf<TMyTrovekParametersSave>(save);
    s->Format = SaveFormatJPEG;
    s->JPEGQuality = 90;
    s->OutputFolder = out;
    s->OutputFolderIsSubFolderOfMyPictures = false;
    // Where the calling thread's time goes, step by step.
    double loaderMs = 0, resizeMs = 0, saveMs = 0;
    auto timed = [](double& total, auto handler) {
        return [&total, handler](auto&&... args) {
            const double t0 = MonotonicMs();
            const bool result = handler(std::forward<decltype(args)>(args)...);
            total += MonotonicMs() - t0;
            return result;
        };
    };
    loader->OnTaskFunction = timed(loaderMs, loader->OnTaskFunction);
    resize->OnTaskFunction = timed(resizeMs, resize->OnTaskFunction);
    save->OnTaskFunction = timed(saveMs, save->OnTaskFunction);
    TStrings input(Pictures(folder));
    m.TrovekProcess1->Execute(&input);
    const int n = std::max(1, int(input.Strings.size()));
    std::printf("steps Loader %.0f ms, Resize %.0f ms, Save picture %.0f ms a picture\n", loaderMs / n,
                resizeMs / n, saveMs / n);
    m.TrovekProcess1->ClearRunChain();
    std::printf("inflight %d\n", ReadAheadEnabled() ? ReadAheadDepth() + 1 : 1);
    std::printf("readahead %d\n", ReadAheadPicturesTaken());
    return 0;
}

// The codec alone: decode each file, encode a ready picture of the box size.
int ChildFloor(const QString& folder, const QString& out, const TOptions& o) {
    HoldRunMemory(1); // as a run on one core does
    TBitmap32 ready;
    const auto [fw, fh] = FitInto(o.Width, o.Height, o.BoxWidth, o.BoxHeight);
    MakePhoto(ready, fw, fh);
    // Encoded as the road's Save picture encodes (its quality, chroma and
    // Huffman settings), without the metadata.
    TMyTrovekParametersSave saving;
    saving.Format = SaveFormatJPEG;
    saving.JPEGQuality = 90;
    const TSaveFormat encoding = SaveFormatFor(saving);
    double decodeMs = 0, encodeMs = 0;
    const QStringList names = Pictures(folder);
    for (const QString& name : names) {
        TBitmap32 loaded;
        int format = 0, w = 0, h = 0, bpp = 0;
        const double t0 = MonotonicMs();
        LoadPictureToBitmap32(name, loaded, format, w, h, bpp);
        const double t1 = MonotonicMs();
        SaveBitmapHandleWithFreeImage(ready, out + QStringLiteral("/floor.jpg"), encoding.CodecFormat,
                                      encoding.Flags, false);
        decodeMs += t1 - t0;
        encodeMs += MonotonicMs() - t1;
    }
    const int n = std::max(1, int(names.size()));
    std::printf("steps decode %.0f ms, encode %.0f ms a picture\n", decodeMs / n, encodeMs / n);
    return 0;
}

// The small pictures of the formats decoded apart: 640 x 480 photos as BMP,
// Targa and PPM in turn.
bool WriteSmallPictures(const QString& folder, int count) {
    QDir().mkpath(folder);
    TBitmap32 photo;
    const struct {
        int Format;
        const char* Extension;
    } formats[] = {{FIF_BMP, "bmp"}, {FIF_TARGA, "tga"}, {FIF_PPMRAW, "ppm"}};
    for (int i = 0; i < count; ++i) {
        MakePhoto(photo, 640, 480, unsigned(i + 1));
        const auto& f = formats[i % 3];
        if (!SaveBitmapHandleWithFreeImage(photo,
                                           QStringLiteral("%1/small-%2.%3")
                                               .arg(folder)
                                               .arg(i, 4, 10, QLatin1Char('0'))
                                               .arg(QLatin1String(f.Extension)),
                                           f.Format, 0, true))
            return false;
    }
    return true;
}

// Loads every small picture as the Loader does: "here" in this process,
// "apart" in the decoders, "bare" in decoders without their filter.
int ChildSmall(const QString& folder, const QString& mode) {
    if (mode == QLatin1String("bare")) SetPictureDecoderConfinement(false);
    const QDir dir(folder);
    int loaded = 0;
    const QStringList names = dir.entryList({QStringLiteral("small-*")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        TBitmap32 picture;
        if (mode == QLatin1String("here")) {
            TCodecFile file(dir.filePath(name));
            TDecodeResult result;
            loaded +=
                DecodeHere(file, GetFreeImageFormat(dir.filePath(name)), TDecodeRequest(), picture, result);
        } else {
            int format = 0, w = 0, h = 0, bpp = 0;
            loaded += LoadPictureToBitmap32(dir.filePath(name), picture, format, w, h, bpp);
        }
    }
    std::printf("loaded %d of %d, %d decoders started\n", loaded, int(names.size()),
                PictureDecodersStarted());
    EndPictureDecoders();
    return loaded == int(names.size()) ? 0 : 1;
}

// ---------------------------------------------------------------- running

struct TRun {
    double Seconds = 0;
    double CpuSeconds = 0; // user and system time
    long PeakKB = 0;
    bool Ok = false;
    QString Output;
};

// Runs a program, pinned to one processor when oneCore, with extra
// environment; times it and reads its peak memory.
TRun RunProgram(const QStringList& args, bool oneCore, const QStringList& env = {}) {
    TRun run;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    std::vector<QByteArray> storage;
    for (const QString& a : args)
        storage.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (QByteArray& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage;
    for (const QString& e : env)
        envStorage.push_back(e.toUtf8());
    int cpu = -1;
    if (oneCore) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int i = CPU_SETSIZE - 1; i >= 0 && cpu < 0; --i)
                if (CPU_ISSET(i, &set)) cpu = i;
    }
    const double t0 = MonotonicMs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        if (cpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            sched_setaffinity(0, sizeof one, &one);
        }
        for (QByteArray& e : envStorage)
            putenv(e.data());
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return run;
    }
    QByteArray output;
    char buffer[4096];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, n);
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.Seconds = (MonotonicMs() - t0) / 1000.0;
    run.PeakKB = usage.ru_maxrss;
    run.CpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.Output = QString::fromUtf8(output);
    return run;
}

// Runs a program once per picture; the peak is the largest of them.
TRun RunPerPicture(const QStringList& pictures, const std::function<QStringList(const QString&)>& args,
                   bool oneCore, const QStringList& env) {
    TRun total;
    total.Ok = true;
    for (const QString& picture : pictures) {
        const TRun one = RunProgram(args(picture), oneCore, env);
        total.Seconds += one.Seconds;
        total.CpuSeconds += one.CpuSeconds;
        total.PeakKB = std::max(total.PeakKB, one.PeakKB);
        total.Ok = total.Ok && one.Ok;
    }
    return total;
}

// Runs a measurement twice and keeps the faster run. Memory a process
// touches for the first time can cost many times its clearing when the
// machine is a virtual one whose host takes freed memory back within
// seconds; the first run of a command that needs a lot of memory then
// measures the host. Every command is measured the same way. The slower
// run goes to slower when asked for.
TRun Best(const std::function<TRun()>& measure, TRun* slower = nullptr) {
    TRun a = measure();
    TRun b = measure();
    if (b.Seconds < a.Seconds) std::swap(a, b);
    a.Ok = a.Ok && b.Ok;
    if (slower) *slower = b;
    return a;
}

bool HasProgram(const QString& name) {
    return !QStandardPaths::findExecutable(name).isEmpty();
}

// True when both folders hold the same files with the same bytes.
bool SameOutputs(const QString& a, const QString& b, int& count) {
    const QStringList left = QDir(a).entryList(QDir::Files, QDir::Name);
    count = int(left.size());
    if (left != QDir(b).entryList(QDir::Files, QDir::Name) || left.isEmpty()) return false;
    for (const QString& name : left) {
        QFile x(a + QLatin1Char('/') + name), y(b + QLatin1Char('/') + name);
        if (!x.open(QIODevice::ReadOnly) || !y.open(QIODevice::ReadOnly) || x.readAll() != y.readAll())
            return false;
    }
    return true;
}

// Writes the test pictures: one photo as JPEG with EXIF, copied N times.
bool WritePictures(const QString& folder, const TOptions& o) {
    QDir().mkpath(folder);
    const QString first = folder + QStringLiteral("/photo-01.jpg");
    {
        TBitmap32 photo;
        MakePhoto(photo, o.Width, o.Height);
        if (!SaveBitmapHandleWithFreeImage(photo, first, JpegFormat, JpegFlags, false)) return false;
    }
    TExifData exif;
    exif.SetDateTime(TDateTime(45000.5));
    exif.SetArtist(QStringLiteral("Road bench"));
    exif.SetTagText("Exif.Image.Make", QStringLiteral("Pellatrix"));
    exif.SetTagText("Exif.Image.Model", QStringLiteral("Bench camera"));
    exif.SetOrientation(1);
    if (!exif.SaveToGraphic(first)) return false;
    for (int i = 2; i <= o.Files; ++i) {
        const QString name = folder + QStringLiteral("/photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
        QFile::remove(name);
        if (!QFile::copy(first, name)) return false;
    }
    return true;
}

QString Mb(long kb) {
    return QString::number(double(kb) / 1024.0, 'f', 0) + QStringLiteral(" MB");
}

int Parent(const TOptions& o) {
    QTemporaryDir temporary;
    const QString folder = o.Folder.isEmpty() ? temporary.path() + QStringLiteral("/in") : o.Folder;
    const QString self = QCoreApplication::applicationFilePath();
    const QString box = QStringLiteral("%1x%2").arg(o.BoxWidth).arg(o.BoxHeight);
    const QString sizeArg = QStringLiteral("%1x%2").arg(o.Width).arg(o.Height);
    // Every picture is made and handled in a program of its own: a child
    // starts with the parent's memory as its peak, so the parent stays small.
    Report(QStringLiteral("Writing %1 pictures of %2 x %3 with EXIF ...")
               .arg(o.Files)
               .arg(o.Width)
               .arg(o.Height));
    const TRun written =
        RunProgram({self, QStringLiteral("--child"), QStringLiteral("write"), folder, folder,
                    QStringLiteral("--size"), sizeArg, QStringLiteral("--files"), QString::number(o.Files)},
                   false);
    const QStringList pictures = Pictures(folder);
    const int n = int(pictures.size());
    if (!written.Ok || n != o.Files) {
        Line("cannot write the test pictures");
        return 1;
    }
    auto outDir = [&](const QString& name) {
        const QString path = temporary.path() + QLatin1Char('/') + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    };
    auto ours = [&](const QString& mode, const QString& out, const QStringList& extra) {
        return QStringList{self, QStringLiteral("--child"), mode,   folder, out, QStringLiteral("--box"),
                           box,  QStringLiteral("--size"),  sizeArg} +
               extra;
    };
    const QStringList oneThread{QStringLiteral("VIPS_CONCURRENCY=1"), QStringLiteral("MAGICK_THREAD_LIMIT=1"),
                                QStringLiteral("OMP_NUM_THREADS=1")};
    auto perPicture = [n](const TRun& r) { return r.Seconds / std::max(1, n); };
    auto row = [&](const QString& name, const TRun& r) {
        Report(QStringLiteral("%1 %2 s/picture (processor time %3 s)  peak %4%5")
                   .arg(name, -34)
                   .arg(perPicture(r), 0, 'f', 3)
                   .arg(r.CpuSeconds / std::max(1, n), 0, 'f', 3)
                   .arg(Mb(r.PeakKB), r.Ok ? QString() : QStringLiteral("  (FAILED)")));
    };

    // Other work on the machine shows in the all-core figures above all.
    QString loadBefore;
    if (QFile load(QStringLiteral("/proc/loadavg")); load.open(QIODevice::ReadOnly))
        loadBefore = QString::fromLatin1(load.readLine()).trimmed();
    const TRun idle = RunProgram(ours(QStringLiteral("idle"), outDir(QStringLiteral("idle")), {}), true);
    const QString outOne = temporary.path() + QStringLiteral("/one"),
                  outAll = temporary.path() + QStringLiteral("/all");
    TRun allFirst;
    const TRun roadOne = Best([&] {
        return RunProgram(ours(QStringLiteral("road"), outDir(QStringLiteral("one")),
                               {QStringLiteral("--threads"), "1", QStringLiteral("--read-ahead"), "0"}),
                          true);
    });
    const TRun roadAll = Best(
        [&] {
            return RunProgram(ours(QStringLiteral("road"), outDir(QStringLiteral("all")),
                                   {QStringLiteral("--threads"), "0", QStringLiteral("--read-ahead"), "1"}),
                              false);
        },
        &allFirst);
    const TRun floor = Best(
        [&] { return RunProgram(ours(QStringLiteral("floor"), outDir(QStringLiteral("floor")), {}), true); });
    int inflight = 1, readAhead = 0;
    QString stepsOne, stepsAll;
    for (const QString& l : roadAll.Output.split(QLatin1Char('\n'))) {
        if (l.startsWith(QLatin1String("inflight "))) inflight = l.mid(9).toInt();
        if (l.startsWith(QLatin1String("readahead "))) readAhead = l.mid(10).toInt();
        if (l.startsWith(QLatin1String("steps "))) stepsAll = l.mid(6);
    }
    for (const QString& l : roadOne.Output.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1String("steps "))) stepsOne = l.mid(6);
    QString stepsFloor;
    for (const QString& l : floor.Output.split(QLatin1Char('\n')))
        if (l.startsWith(QLatin1String("steps "))) stepsFloor = l.mid(6);

    Report(QStringLiteral("load average before the runs: %1").arg(loadBefore));
    Report(QStringLiteral("Batch of %1 pictures of %2 x %3 into %4, Lanczos, JPEG quality 90 (%5 processors)")
               .arg(n)
               .arg(o.Width)
               .arg(o.Height)
               .arg(box)
               .arg(std::thread::hardware_concurrency()));
    row(QStringLiteral("ours, 1 core"), roadOne);
    Report(QStringLiteral("  calling thread: %1").arg(stepsOne));
    row(QStringLiteral("ours, all cores (read-ahead)"), roadAll);
    Report(QStringLiteral("  calling thread: %1; %2 of %3 pictures were taken decoded from the read-ahead")
               .arg(stepsAll)
               .arg(readAhead)
               .arg(n));
    Report(QStringLiteral("  the slower of its two runs: %1 s/picture, processor time %2 s")
               .arg(perPicture(allFirst), 0, 'f', 3)
               .arg(allFirst.CpuSeconds / std::max(1, n), 0, 'f', 3));
    row(QStringLiteral("our codec floor, 1 core"), floor);
    Report(QStringLiteral("  %1").arg(stepsFloor));

    std::optional<TRun> vipsOne, vipsAll, thumbOne, thumbAll, magickOne, magickAll;
    const double scale = std::min(double(o.BoxWidth) / o.Width, double(o.BoxHeight) / o.Height);
    if (HasProgram(QStringLiteral("vips"))) {
        const QString out = outDir(QStringLiteral("vips"));
        auto args = [&](const QString& picture) {
            return QStringList{QStringLiteral("vips"),
                               QStringLiteral("resize"),
                               picture,
                               out + QStringLiteral("/out.jpg[Q=90]"),
                               QString::number(scale, 'f', 6),
                               QStringLiteral("--kernel"),
                               QStringLiteral("lanczos3")};
        };
        vipsOne = Best([&] { return RunPerPicture(pictures, args, true, oneThread); });
        vipsAll = Best([&] { return RunPerPicture(pictures, args, false, {}); });
        row(QStringLiteral("vips resize loop, 1 core"), *vipsOne);
        row(QStringLiteral("vips resize loop, all cores"), *vipsAll);
    } else {
        Line("vips is not installed (libvips-tools)");
    }
    if (HasProgram(QStringLiteral("vipsthumbnail"))) {
        const QString out = outDir(QStringLiteral("thumb"));
        const QStringList args = QStringList{QStringLiteral("vipsthumbnail"), QStringLiteral("-s"), box,
                                             QStringLiteral("-o"), out + QStringLiteral("/%s.jpg[Q=90]")} +
                                 pictures;
        thumbOne = Best([&] { return RunProgram(args, true, oneThread); });
        thumbAll = Best([&] { return RunProgram(args, false); });
        row(QStringLiteral("vipsthumbnail, 1 core"), *thumbOne);
        row(QStringLiteral("vipsthumbnail, all cores"), *thumbAll);
    }
    if (HasProgram(QStringLiteral("mogrify"))) {
        const QString out = outDir(QStringLiteral("magick"));
        const QStringList args =
            QStringList{QStringLiteral("mogrify"), QStringLiteral("-path"),   out, QStringLiteral("-filter"),
                        QStringLiteral("Lanczos"), QStringLiteral("-resize"), box, QStringLiteral("-quality"),
                        QStringLiteral("90")} +
            pictures;
        magickOne = Best([&] { return RunProgram(args, true, oneThread); });
        magickAll = Best([&] { return RunProgram(args, false); });
        row(QStringLiteral("ImageMagick mogrify, 1 core"), *magickOne);
        row(QStringLiteral("ImageMagick mogrify, all cores"), *magickAll);
    } else {
        Line("ImageMagick is not installed");
    }

    // The formats decoded apart: in this process, in the kept decoders with
    // their filter and without.
    const QString small = temporary.path() + QStringLiteral("/small");
    const int smallCount = o.Files <= 4 ? 60 : 200;
    RunProgram({self, QStringLiteral("--child"), QStringLiteral("small-write"), small, small,
                QStringLiteral("--files"), QString::number(smallCount)},
               false);
    auto smallRun = [&](const char* mode) {
        return Best([&] {
            return RunProgram(
                {self, QStringLiteral("--child"), QStringLiteral("small"), small, QLatin1String(mode)}, true);
        });
    };
    const TRun smallHere = smallRun("here"), smallApart = smallRun("apart"), smallBare = smallRun("bare");
    Report(
        QStringLiteral("Batch of %1 small pictures (640 x 480 BMP, Targa, PPM), decoded as the Loader does")
            .arg(smallCount));
    auto smallRow = [&](const QString& name, const TRun& r) {
        Report(QStringLiteral("%1 %2 s in all (processor time %3 s)%4")
                   .arg(name, -40)
                   .arg(r.Seconds, 0, 'f', 3)
                   .arg(r.CpuSeconds, 0, 'f', 3)
                   .arg(r.Ok ? QString() : QStringLiteral("  (FAILED)")));
    };
    smallRow(QStringLiteral("in the program, 1 core"), smallHere);
    smallRow(QStringLiteral("in kept decoders, filter on, 1 core"), smallApart);
    smallRow(QStringLiteral("in kept decoders, filter off, 1 core"), smallBare);
    Report(QStringLiteral("RATIO decoders / in the program: %1 (processor time %2) (goal at most 1.3)")
               .arg(Ratio(smallApart.Seconds / smallHere.Seconds),
                    Ratio(smallApart.CpuSeconds / smallHere.CpuSeconds)));
    Report(QStringLiteral("RATIO filter on / filter off: %1 (processor time %2) (goal at most 1.0)")
               .arg(Ratio(smallApart.Seconds / smallBare.Seconds),
                    Ratio(smallApart.CpuSeconds / smallBare.CpuSeconds)));

    const long fullKB = long(o.Width) * o.Height * 4 / 1024;
    Report(QStringLiteral("program start alone: peak %1; one full-size 32-bit picture: %2")
               .arg(Mb(idle.PeakKB), Mb(fullKB)));
    // One-core figures compare by wall time and by processor time (the
    // latter stays fair when other work shares the processor).
    auto oneCoreRatio = [&](const QString& name, const TRun& theirs, const QString& goal) {
        Report(QStringLiteral("RATIO ours, 1 core / %1: %2 (processor time %3)%4")
                   .arg(name, Ratio(roadOne.Seconds / theirs.Seconds),
                        Ratio(roadOne.CpuSeconds / theirs.CpuSeconds), goal));
    };
    if (vipsOne)
        oneCoreRatio(QStringLiteral("vips resize loop, 1 core"), *vipsOne,
                     QStringLiteral(" (goal at most 1.0)"));
    oneCoreRatio(QStringLiteral("codec floor"), floor, QStringLiteral(" (goal at most 1.15)"));
    if (thumbOne) oneCoreRatio(QStringLiteral("vipsthumbnail, 1 core"), *thumbOne, QString());
    if (magickOne) oneCoreRatio(QStringLiteral("mogrify, 1 core"), *magickOne, QString());
    Report(QStringLiteral("RATIO speed-up, ours all cores over 1 core: %1 (goal at least 3)")
               .arg(Ratio(roadOne.Seconds / roadAll.Seconds)));
    // Memory: the program's own start plus two full-size buffers for each
    // picture in flight.
    auto memoryLine = [&](const char* name, const TRun& r, int pictures) {
        const long budget = idle.PeakKB + 2 * fullKB * pictures;
        Report(QStringLiteral(
                   "RATIO peak memory %1 / (start + 2 full-size x %2 in flight): %3 (goal at most 1.0)")
                   .arg(QLatin1String(name))
                   .arg(pictures)
                   .arg(Ratio(double(r.PeakKB) / double(budget))));
    };
    memoryLine("ours, 1 core", roadOne, 1);
    memoryLine("ours, all cores", roadAll, inflight);
    int count = 0;
    const bool same = SameOutputs(outOne, outAll, count);
    Report(QStringLiteral("outputs with read-ahead on and off: %1 (%2 files)")
               .arg(same ? QStringLiteral("byte-identical") : QStringLiteral("DIFFERENT"))
               .arg(count));
    return roadOne.Ok && roadAll.Ok && floor.Ok && same && smallHere.Ok && smallApart.Ok && smallBare.Ok ? 0
                                                                                                         : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool child = argc > 1 && QByteArray(argv[1]) == "--child";
    UseOneHeapForAllThreads(); // as the program does
    if (child && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application;
    if (child)
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (!LoadFreeImageLibrary()) {
        Line("The codec library could not be loaded.");
        return 1;
    }
    InitializeExifLibrary();
    InitializeResampling();

    TOptions o;
    auto value = [&](const char* name) -> QString {
        const int at = int(args.indexOf(QLatin1String(name)));
        return at > 0 && at + 1 < args.size() ? args[at + 1] : QString();
    };
    if (args.contains(QStringLiteral("--quick"))) {
        o.Files = 4;
        o.Width = 3000;
        o.Height = 2000;
    }
    if (!value("--files").isEmpty()) o.Files = std::max(1, value("--files").toInt());
    if (!value("--size").isEmpty() && !ParseSize(value("--size"), o.Width, o.Height)) {
        Line("--size wants WIDTHxHEIGHT");
        return 2;
    }
    if (!value("--box").isEmpty() && !ParseSize(value("--box"), o.BoxWidth, o.BoxHeight)) {
        Line("--box wants WIDTHxHEIGHT");
        return 2;
    }
    o.Folder = value("--folder");

    int result = 0;
    if (child && args.size() >= 5) {
        const QString mode = args[2], folder = args[3], out = args[4];
        if (mode == QLatin1String("road"))
            result = ChildRoad(folder, out, o, value("--threads").toInt(), value("--read-ahead") != "0");
        else if (mode == QLatin1String("floor"))
            result = ChildFloor(folder, out, o);
        else if (mode == QLatin1String("write"))
            result = WritePictures(folder, o) ? 0 : 1;
        else if (mode == QLatin1String("small-write"))
            result = WriteSmallPictures(folder, o.Files) ? 0 : 1;
        else if (mode == QLatin1String("small"))
            result = ChildSmall(folder, out);
        else if (mode != QLatin1String("idle"))
            result = 2;
    } else {
        result = Parent(o);
    }
    UnloadFreeImageLibrary();
    return result;
}
