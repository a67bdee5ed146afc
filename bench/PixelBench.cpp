// Benchmarks of the pixel work and of the main road, on pictures made here.
//
//   pellatrix_bench [--quick] [--files N] [--folder DIR] [--only PART]
//       runs everything (or one PART: stretch, twirl, filters, road) and
//       prints times and the ratios that matter;
//   --cpu measures processor time instead of wall time;
//   pellatrix_bench --write-picture FILE.jpg
//       writes the photo-like test picture as JPEG (for compare-resize.sh);
//   pellatrix_bench --resize FILE WIDTH HEIGHT
//       prints the Lanczos stretch of FILE to fit WIDTH x HEIGHT, in ms, on
//       one thread ("lanczos_1") and on all ("lanczos_all").

#include "app/MyTrovekData.h"
#include "app/PreviewState.h"
#include "app/StepHandlers.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/Filters.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/KernelResampler.h"
#include "imaging/Lighten.h"
#include "imaging/Transformations.h"
#include "platform/PixelWork.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>

namespace {

constexpr int JpegFormat = 2;
constexpr int JpegFlags = 90 | 0x4000; // quality 90, 4:2:0

// With --cpu, times are the processor time of the whole program (on a
// busy machine a fairer measure of one-thread work than the wall clock).
bool CpuTime = false;

double NowMs() {
    timespec t{};
    clock_gettime(CpuTime ? CLOCK_PROCESS_CPUTIME_ID : CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Best time of runs calls, in milliseconds.
double BestMs(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double t0 = NowMs();
        work();
        best = std::min(best, NowMs() - t0);
    }
    return best;
}

// A photo-like picture: soft light, texture and sensor noise.
void MakePhoto(TBitmap32& b, int w, int h) {
    b.SetSize(w, h);
    std::mt19937 rng(1234);
    std::normal_distribution<float> noise(0.0f, 6.0f);
    for (int y = 0; y < h; ++y) {
        TColor32* row = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const float u = float(x) / float(w), v = float(y) / float(h);
            const float light = 150.0f * (1.0f - 0.6f * ((u - 0.4f) * (u - 0.4f) + (v - 0.3f) * (v - 0.3f)));
            const float texture = 40.0f * std::sin(float(x) * 0.05f + 3.0f * std::sin(float(y) * 0.013f));
            auto channel = [&](float base) { return uint32_t(std::clamp(base + noise(rng), 0.0f, 255.0f)); };
            row[x] = Color32(channel(light + texture), channel(light * 0.9f + texture * 0.5f),
                             channel(light * 0.7f - texture * 0.3f));
        }
    }
}

// The box-fitting size of w x h in bw x bh, as the Resize step keeps the aspect.
std::pair<int, int> FitInto(int w, int h, int bw, int bh) {
    const double f = std::min(double(bw) / w, double(bh) / h);
    return {int(f * w), int(f * h)};
}

void Stretch(const TBitmap32& src, TBitmap32& dst, int w, int h) {
    dst.SetSize(w, h);
    dst.Draw(dst.BoundsRect(), src.BoundsRect(), src);
}

// FreeImage's own rescale, straight from the system library.
struct TFreeImageRescale {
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
        void* dib = Allocate(b.Width(), b.Height(), 32, 0xFF0000, 0xFF00, 0xFF);
        for (int y = 0; y < b.Height(); ++y)
            std::memcpy(ScanLine(dib, b.Height() - 1 - y), b.ScanLine(y), size_t(b.Width()) * 4);
        return dib;
    }
};

void Line(const char* text) {
    std::printf("%s\n", text), std::fflush(stdout);
}

void Report(const QString& text) {
    Line(text.toUtf8().constData());
}

QString Ms(double ms) {
    return QString::number(ms, 'f', 1) + QStringLiteral(" ms");
}

QString Ratio(double r) {
    return QString::number(r, 'f', 2);
}

int RunResizeOnly(const QString& file, int bw, int bh) {
    TBitmap32 src;
    int format = 0, w = 0, h = 0, bpp = 0;
    if (!LoadPictureToBitmap32(file, src, format, w, h, bpp)) {
        Line("cannot read the picture");
        return 1;
    }
    src.NewResampler<TKernelResampler>().SetKernel(CreateKernel(7));
    const auto [tw, th] = FitInto(src.Width(), src.Height(), bw, bh);
    TBitmap32 dst;
    SetPixelThreadCount(1);
    std::printf("lanczos_1 %.2f\n", BestMs(5, [&] { Stretch(src, dst, tw, th); }));
    SetPixelThreadCount(0);
    std::printf("lanczos_all %.2f\n", BestMs(5, [&] { Stretch(src, dst, tw, th); }));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (!LoadFreeImageLibrary()) {
        Line("The codec library could not be loaded.");
        return 1;
    }
    InitializeResampling();
    if (args.size() >= 5 && args[1] == "--resize")
        return RunResizeOnly(args[2], args[3].toInt(), args[4].toInt());
    const bool quick = args.contains("--quick");
    CpuTime = args.contains("--cpu");
    if (args.size() >= 3 && args[1] == "--write-picture") {
        TBitmap32 photo;
        MakePhoto(photo, 6000, 4000);
        return SaveBitmapHandleWithFreeImage(photo, args[2], JpegFormat, JpegFlags, false) ? 0 : 1;
    }
    int files = 20;
    if (const int at = int(args.indexOf("--files")); at > 0 && at + 1 < args.size())
        files = args[at + 1].toInt();
    QTemporaryDir temporary;
    QString folder = temporary.path();
    if (const int at = int(args.indexOf("--folder")); at > 0 && at + 1 < args.size()) folder = args[at + 1];
    const int runs = quick ? 1 : 3;
    QString only;
    if (const int at = int(args.indexOf("--only")); at > 0 && at + 1 < args.size()) only = args[at + 1];
    auto part = [&only](const char* name) { return only.isEmpty() || only == QLatin1String(name); };
    const int threads = PixelThreadCount();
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
            if (index == 7) lanczosOne = one;
        }
    TFreeImageRescale freeImage;
    if (part("stretch") && freeImage.Available()) {
        void* dib = freeImage.FromBitmap(photo);
        const double ms = BestMs(runs, [&] { freeImage.Unload(freeImage.Rescale(dib, fw, fh, 5)); });
        freeImage.Unload(dib);
        Report(QStringLiteral("FreeImage Lanczos3 rescale (its one thread): %1").arg(Ms(ms)));
        Report(QStringLiteral("RATIO FreeImage Lanczos3 / our Lanczos on 1 thread: %1 (target at least 2)")
                   .arg(Ratio(ms / lanczosOne)));
    }

    // Twirl and bloat of 12 megapixels.
    if (part("twirl")) {
        TBitmap32 twelve;
        const int tw = quick ? 2121 : 4243, th = quick ? 1414 : 2828;
        MakePhoto(twelve, tw, th);
        twelve.SetDrawMode(dmBlend);
        for (int which = 0; which < 2; ++which) {
            auto once = [&] {
                TBitmap32 b;
                b.Assign(twelve);
                TTwirlTransformation twirl;
                twirl.SetTwirl(0.0005f);
                TBloatTransformation bloat;
                bloat.SetBloatPower(0.5f);
                TransformPayloadBitmap(b, which ? static_cast<TTransformation&>(bloat) : twirl, 4);
            };
            SetPixelFastPaths(false);
            const double plain = BestMs(1, once);
            SetPixelFastPaths(true);
            SetPixelThreadCount(1);
            const double one = BestMs(1, once);
            SetPixelThreadCount(0);
            const double all = BestMs(runs, once);
            Report(QStringLiteral("%1 of %2 x %3 (cubic): plain %4, fast on 1 thread %5, on all %6")
                       .arg(which ? "bloat" : "twirl")
                       .arg(tw)
                       .arg(th)
                       .arg(Ms(plain), Ms(one), Ms(all)));
            Report(QStringLiteral("RATIO %1 plain / fast: %2 (target at least 3)")
                       .arg(which ? "bloat" : "twirl", Ratio(plain / all)));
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
            work.Assign(photo);
            SetPixelFastPaths(false);
            const double plain = BestMs(runs, run);
            SetPixelFastPaths(true);
            const double fast = BestMs(runs, run);
            Report(QStringLiteral("%1: plain %2, fast %3").arg(name, Ms(plain), Ms(fast)));
        }
    }

    // The main road over picture files, and the codec alone as its floor.
    if (part("road")) {
        QDir().mkpath(folder);
        const QString first = folder + QStringLiteral("/photo-01.jpg");
        if (!SaveBitmapHandleWithFreeImage(photo, first, JpegFormat, JpegFlags, false)) {
            Line("cannot write the test pictures");
            return 1;
        }
        QStringList names{first};
        for (int i = 2; i <= files; ++i) {
            names << folder + QStringLiteral("/photo-%1.jpg").arg(i, 2, 10, QLatin1Char('0'));
            QFile::remove(names.last());
            QFile::copy(first, names.last());
        }
        const QString output = folder + QStringLiteral("/out");
        QDir().mkpath(output);

        TBitmap32 ready;
        photo.NewResampler<TKernelResampler>().SetKernel(CreateKernel(7));
        Stretch(photo, ready, fw, fh);
        const double floor = BestMs(runs, [&] {
            for (const QString& name : names) {
                TBitmap32 loaded;
                int format = 0, w = 0, h = 0, bpp = 0;
                LoadPictureToBitmap32(name, loaded, format, w, h, bpp);
                SaveBitmapHandleWithFreeImage(ready, output + QStringLiteral("/floor.jpg"), JpegFormat,
                                              JpegFlags, false);
            }
        });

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
        auto* r = ParametersOf<TMyTrovekParametersResize>(resize);
        r->Width = 1920;
        r->Height = 1080;
        r->KeepAspectRatio = true;
        r->ResamplerIndex = 7;
        auto* s = ParametersOf<TMyTrovekParametersSave>(save);
        s->Format = SaveFormatJPEG;
        s->JPEGQuality = 90;
        s->OutputFolder = output;
        s->OutputFolderIsSubFolderOfMyPictures = false;
        TStrings input(names);
        const double road = BestMs(runs, [&] { m.TrovekProcess1->Execute(&input); });
        m.TrovekProcess1->ClearRunChain();
        Report(QStringLiteral(
                   "main road Loader -> Resize (Lanczos, 1920 x 1080) -> Save picture over %1 files: %2")
                   .arg(files)
                   .arg(Ms(road)));
        Report(QStringLiteral("codec alone (load each file, save a ready %1 x %2 JPEG): %3")
                   .arg(fw)
                   .arg(fh)
                   .arg(Ms(floor)));
        Report(QStringLiteral("RATIO main road / codec alone: %1 (target at most 1.3)")
                   .arg(Ratio(road / floor)));
    }
    UnloadFreeImageLibrary();
    return 0;
}
