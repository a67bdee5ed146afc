// Benchmark of reading the metadata of large TIFF files, as selecting one in
// the input list, the Loader and the list's workers do.
//
//   exif_bench [file...]
//
// Without files it writes, in a temporary folder, TIFFs of 600 MB and of
// 1.2 GB whose strips are written out (not sparse), one with its
// directories at the start and one with them at the end of each, and reads
// those. Each file is put out of the page cache first (as after a reboot or
// on a card), then its metadata is read three times. Prints per file: the
// first (cold) and the best read, the bytes read from the file, and how far
// the read raised the program's peak memory. The goal: under 50 ms and
// under 32 MB for every file.

#include "BenchSupport.h"
#include "TestSupport.h"
#include "platform/ExifData.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int64_t PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void DropFromPageCache(const QString& fileName) {
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void Measure(const QString& fileName) {
    DropFromPageCache(fileName);
    const int64_t peakBefore = PeakKiB();
    double cold = 0, best = 1e300;
    int64_t bytes = 0;
    bool loaded = false;
    for (int run = 0; run < 3; ++run) {
        TExifData exif;
        const int64_t readBefore = BytesReadByThisThread();
        const double t0 = bench::MonotonicMs();
        loaded = exif.LoadFromGraphic(fileName);
        const double ms = bench::MonotonicMs() - t0;
        if (run == 0) {
            cold = ms;
            bytes = BytesReadByThisThread() - readBefore;
        }
        best = std::min(best, ms);
    }
    bench::Report(QStringLiteral("%1 (%2 MB): %3, cold %4, best %5, %6 KB read, peak memory +%7 MB")
                      .arg(QFileInfo(fileName).fileName())
                      .arg(QFileInfo(fileName).size() >> 20)
                      .arg(loaded ? QStringLiteral("metadata") : QStringLiteral("NO METADATA"))
                      .arg(bench::Ms(cold), bench::Ms(best))
                      .arg(bytes >> 10)
                      .arg(double(PeakKiB() - peakBefore) / 1024.0, 0, 'f', 1));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    InitializeExifLibrary();
    QStringList files = app.arguments().mid(1);
    QTemporaryDir dir;
    if (files.isEmpty()) {
        const int64_t MiB = 1 << 20;
        for (const int64_t size : {600 * MiB, 1200 * MiB})
            for (const bool atEnd : {false, true}) {
                const QString name =
                    dir.filePath(QStringLiteral("%1MB-directories-at-%2.tif")
                                     .arg(size / MiB)
                                     .arg(atEnd ? QStringLiteral("end") : QStringLiteral("start")));
                if (!WriteLargeTIFF(name, size, atEnd, true)) {
                    bench::Report(QStringLiteral("cannot write %1").arg(name));
                    return 1;
                }
                files.append(name);
            }
    }
    for (const QString& file : files)
        Measure(file);
    return 0;
}
