// Benchmarks of the pixel work, on pictures made here; the main road over
// picture files is measured by road_bench.
//
//   pellatrix_bench [--quick] [--only PART]
//       runs everything (or one PART: stretch, twirl, filters) and prints
//       times and the ratios that matter, each comparing like with like;
//   --cpu measures processor time instead of wall time;
//   pellatrix_bench --write-picture FILE.jpg
//       writes the photo-like test picture as JPEG (for compare-resize.sh);
//   pellatrix_bench --resize FILE WIDTH HEIGHT
//       prints the Lanczos stretch of FILE to fit WIDTH x HEIGHT, in ms, on
//       one thread ("lanczos_1") and on all ("lanczos_all").

#include "BenchSupport.h"

#include "imaging/CodecLoadSave.h"
#include "imaging/Filters.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/KernelResampler.h"
#include "imaging/Lighten.h"
#include "imaging/Transformations.h"
#include "platform/PixelWork.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>

using namespace bench;

namespace {

constexpr int JpegFormat = 2;
constexpr int JpegFlags = 90 | 0x4000; // quality 90, 4:2:0

// With --cpu, times are the processor time of the whole program (on a
// busy machine a fairer measure of one-thread work than the wall clock).
bool CpuTime = false;

// Reads the clock chosen by CpuTime on every call, so the switch must be set before any timing
// starts. CpuTime is set only after the --resize branch has returned, so --resize always measures
// wall time. Seconds and nanoseconds are both turned into milliseconds.
double NowMs() {
    timespec t{};
    clock_gettime(CpuTime ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Best time of runs calls, in milliseconds.
double BestMs(int runs, const std::function<void()>& work) {
    // Starts far above any real time, so the first run always replaces it. With runs of zero, this
    // value comes back unchanged.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double t0 = NowMs();
        work();
        best = std::min(best, NowMs() - t0);
    }
    return best;
}

// Resizes dst to w x h, then draws the whole of src over the whole of dst. The kernel used is
// whichever resampler was set on src beforehand with NewResampler.
void Stretch(const TBitmap32& src, TBitmap32& dst, int w, int h) {
    dst.SetSize(w, h);
    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
}

// FreeImage's own rescale, straight from the system library.
struct TFreeImageRescale {
    // Null when the library cannot be opened; then every function pointer below stays null and
    // Available is false. The handle is never closed.
    void* Handle = dlopen("libfreeimage.so.3", RTLD_NOW | RTLD_LOCAL);
    using TAllocate = void* (*)(int, int, int, unsigned, unsigned, unsigned);
    using TScanLine = uint8_t* (*)(void*, int);
    using TRescale = void* (*)(void*, int, int, int);
    using TUnload = void (*)(void*);
    TAllocate Allocate = Handle ? TAllocate(dlsym(Handle, "FreeImage_Allocate")) : nullptr;
    TScanLine ScanLine = Handle ? TScanLine(dlsym(Handle, "FreeImage_GetScanLine")) : nullptr;
    TRescale Rescale = Handle ? TRescale(dlsym(Handle, "FreeImage_Rescale")) : nullptr;
    TUnload Unload = Handle ? TUnload(dlsym(Handle, "FreeImage_Unload")) : nullptr;

    bool Available() const { return Allocate && ScanLine && Rescale && Unload; }
    void* FromBitmap(const TBitmap32& b) const {
        // A 32-bit picture with red, green and blue masks matching the bitmap's byte order.
        void* dib = Allocate(b.Width(), b.Height(), 32, 0xFF0000, 0xFF00, 0xFF);
        for (int y = 0; y < b.Height(); ++y)
            std::memcpy(ScanLine(dib, b.Height() - 1 - y), b.ScanLine(y), size_t(b.Width()) * 4);
        return dib;
    }
};

int RunResizeOnly(const QString& file, int bw, int bh) {
    TBitmap32 src;
    int format = 0, w = 0, h = 0, bpp = 0;
    if (!LoadPictureToBitmap32(file, src, format, w, h, bpp)) {
        Line("cannot read the picture");
        return 1;
    }
    // Kernel index 7 is the one the stretch part of main names Lanczos.
    src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(7));
    const auto [tw, th] = FitInto(src.Width(), src.Height(), bw, bh);
    TBitmap32 dst;
    // A count of 1 pins the pixel work to one thread; the later 0 lets it use all threads.
    SetPixelThreadCount(1);
    std::printf("lanczos_1 %.2f\n", BestMs(5, [&] { Stretch(src, dst, tw, th); }));
    SetPixelThreadCount(0);
    std::printf("lanczos_all %.2f\n", BestMs(5, [&] { Stretch(src, dst, tw, th); }));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Runs without a display, unless the caller already chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    // The codec library is needed for every load and save below, so nothing runs without it.
    if (!LoadFreeImageLibrary()) {
        Line("The codec library could not be loaded.");
        return 1;
    }
    InitializeResampling();
    // This branch is tested before --cpu and --quick are read, so those switches have no effect
    // here.
    if (args.size() >= 5 && args[1] == "--resize")
        return RunResizeOnly(args[2], args[3].toInt(), args[4].toInt());
    const bool quick = args.contains("--quick");
    CpuTime = args.contains("--cpu");
    // Always writes at 6000 x 4000, whatever --quick says.
    if (args.size() >= 3 && args[1] == "--write-picture") {
        TBitmap32 photo;
        MakePhoto(photo, 6000, 4000);
        return SaveBitmapHandleWithFreeImage(photo, args[2], JpegFormat, JpegFlags, false) ? 0 : 1;
    }
    QTemporaryDir temporary;
    const int runs = quick ? 1 : 3;
    QString only;
    // A position above 0 keeps the program name out of the match, and a value must follow --only.
    // Otherwise only stays empty.
    if (const int at = int(args.indexOf("--only")); at > 0 && at + 1 < args.size()) only = args[at + 1];
    // With only empty, every part runs; otherwise just the part whose name matches exactly.
    auto part = [&only](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    const int threads = PixelThreadCount();
    // --quick halves each side, so the picture has a quarter of the pixels.
    const int W = quick ? 3000 : 6000, H = quick ? 2000 : 4000;

    Report(QStringLiteral("Pixel work on %1 x %2 (%3 threads available)").arg(W).arg(H).arg(threads));
    TBitmap32 photo;
    MakePhoto(photo, W, H);
    const auto [fw, fh] = FitInto(W, H, 1920, 1080);

    // Two-pass stretch to fit 1920 x 1080.
    double lanczosOne = 0;
    TBitmap32 out;
    if (part("stretch"))
        for (auto [index, name] : {std::pair{0, "Box"}, std::pair{4, "Cubic"}, std::pair{7, "Lanczos"}}) {
            photo.NewResampler<TKernelResampler>().SetKernel(CreateKernel(index));
            // The plain run is timed once, with fast paths off, on whatever thread count the
            // previous iteration left set.
            SetPixelFastPaths(false);
            const double plain = BestMs(1, [&] { Stretch(photo, out, fw, fh); });
            SetPixelFastPaths(true);
            SetPixelThreadCount(1);
            const double one = BestMs(runs, [&] { Stretch(photo, out, fw, fh); });
            SetPixelThreadCount(0);
            const double all = BestMs(runs, [&] { Stretch(photo, out, fw, fh); });
            Report(QStringLiteral("stretch to %1 x %2, %3: plain %4, fast on 1 thread %5, on all %6")
                       .arg(fw)
                       .arg(fh)
                       .arg(name, Ms(plain), Ms(one), Ms(all)));
            // If the stretch part is skipped, lanczosOne stays 0. It is only read inside the other
            // stretch blocks.
            if (index == 7) lanczosOne = one;
        }
    // The same stretch by the codec's own rescale (one thread) and by `vips
    // resize` (lanczos3, one thread, from its own uncompressed format so that
    // no decoding is timed; the time of a pass that only reads the picture is
    // taken off).
    TFreeImageRescale freeImage;
    if (part("stretch") && freeImage.Available()) {
        // The copy into FreeImage's format happens outside the timing, so only the rescale itself
        // is measured.
        void* dib = freeImage.FromBitmap(photo);
        // Each rescaled result is freed inside the timed work, so the runs do not pile up memory.
        const double ms = BestMs(runs, [&] { freeImage.Unload(freeImage.Rescale(dib, fw, fh, 5)); });
        freeImage.Unload(dib);
        Report(QStringLiteral("FreeImage Lanczos3 rescale (one thread): %1").arg(Ms(ms)));
        Report(QStringLiteral(
                   "RATIO our Lanczos on 1 thread / FreeImage Lanczos3 rescale: %1 (at most 0.5 wanted)")
                   .arg(Ratio(lanczosOne / ms)));
    }
    if (part("stretch") && !QStandardPaths::findExecutable(QStringLiteral("vips")).isEmpty()) {
        const QString tiff = temporary.filePath(QStringLiteral("photo.tif"));
        const QString native = temporary.filePath(QStringLiteral("photo.v"));
        auto vips = [&](const QStringList& arguments) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Limits vips to one worker thread, matching our one-thread figure.
            environment.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("1"));
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral("vips"), arguments);
            // Waits with no time limit. It counts as success only on a normal exit with code 0,
            // but the timed calls below ignore this result.
            return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
                   process.exitCode() == 0;
        };
        constexpr int TiffFormat = 18, TiffUncompressed = 0x0800;
        // The picture goes to uncompressed TIFF, then vips copies it into its own format. Both
        // steps must succeed before anything is timed.
        if (SaveBitmapHandleWithFreeImage(photo, tiff, TiffFormat, TiffUncompressed, true) &&
            vips({QStringLiteral("copy"), tiff, native})) {
            // The vips scale factor is the ratio of the fitted width to the full width, written
            // with six decimals.
            const QString scale = QString::number(double(fw) / W, 'f', 6);
            const QString outV = temporary.filePath(QStringLiteral("out.v"));
            const double resize = BestMs(runs, [&] {
                vips({QStringLiteral("resize"), native, outV, scale, QStringLiteral("--kernel"),
                      QStringLiteral("lanczos3")});
            });
            // avg reads every pixel of the picture and does little else, which gives the reading
            // cost to subtract.
            const double read = BestMs(runs, [&] { vips({QStringLiteral("avg"), native}); });
            Report(QStringLiteral("vips resize lanczos3 (one thread): %1, of which reading alone %2")
                       .arg(Ms(resize), Ms(read)));
            // The net time is kept at 1 ms or more, so a read pass as slow as the resize cannot
            // give a zero or negative divisor.
            Report(QStringLiteral("RATIO our Lanczos on 1 thread / vips resize net of reading, 1 thread: %1 "
                                  "(at most 1 wanted)")
                       .arg(Ratio(lanczosOne / std::max(1.0, resize - read))));
        }
    }

    // Twirl and bloat of 12 megapixels.
    if (part("twirl")) {
        TBitmap32 twelve;
        // 4243 x 2828 is 11,999,204 pixels, about 12 megapixels. The quick size, 2121 x 1414, is
        // 2,999,094 pixels, about a quarter of that.
        const int tw = quick ? 2121 : 4243, th = quick ? 1414 : 2828;
        MakePhoto(twelve, tw, th);
        twelve.SetDrawMode(dmBlend);
        for (int which = 0; which < 2; ++which) {
            // Each run copies twelve afresh inside the timing, so every run transforms the same
            // untouched picture.
            auto once = [&] {
                TBitmap32 b;
                b.Assign(twelve);
                TTwirlTransformation twirl;
                // A new transformation of each kind is made per run; which picks the one that is
                // applied.
                twirl.SetTwirl(0.0005f);
                TBloatTransformation bloat;
                bloat.SetBloatPower(0.5f);
                TransformPayloadBitmap(b, which ? static_cast<TTransformation&>(bloat) : twirl, 4);
            };
            // Plain and fast both on one thread; the threads are a ratio of their own.
            SetPixelThreadCount(1);
            SetPixelFastPaths(false);
            const double plain = BestMs(1, once);
            SetPixelFastPaths(true);
            const double one = BestMs(runs, once);
            SetPixelThreadCount(0);
            const double all = BestMs(runs, once);
            const char* what = which ? "bloat" : "twirl";
            Report(
                QStringLiteral("%1 of %2 x %3 (cubic): plain %4, fast %5 (both on 1 thread); fast on all %6")
                    .arg(what)
                    .arg(tw)
                    .arg(th)
                    .arg(Ms(plain), Ms(one), Ms(all)));
            Report(
                QStringLiteral("RATIO %1 plain / fast, both on 1 thread: %2").arg(what, Ratio(plain / one)));
            Report(QStringLiteral("RATIO %1 fast on 1 thread / on %2 threads: %3")
                       .arg(what)
                       .arg(threads)
                       .arg(Ratio(one / all)));
        }
    }

    // Filters.
    if (part("filters")) {
        TBitmap32 work;
        const std::pair<const char*, std::function<void()>> filters[] = {
            {"grayscale", [&] { ConvertToGrayscale(&work, &work, true); }},
            {"invert", [&] { InvertChannels(&work, &work, ccRed | ccGreen | ccBlue); }},
            {"lighten", [&] { LightenBitmap(work, 40); }},
        };
        for (const auto& [name, run] : filters) {
            // work is refilled from photo once per filter, so every later run applies the filter
            // to the previous run's result.
            work.Assign(photo);
            SetPixelFastPaths(false);
            const double plain = BestMs(runs, run);
            SetPixelFastPaths(true);
            const double fast = BestMs(runs, run);
            Report(QStringLiteral("%1: plain %2, fast %3").arg(name, Ms(plain), Ms(fast)));
        }
    }

    // Closes the codec library on the normal path, after every part has run.
    UnloadFreeImageLibrary();
    return 0;
}
