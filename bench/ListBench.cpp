// Benchmark of the list view at 1,000 and 10,000 items, each with the rows
// of a picture entry (name, type, size, date) and a 128 x 96 thumbnail.
//
//   list_bench [--quick] [--profile]
//
// --profile only builds 10,000 items and runs 200 full frames, for a profiler.
//
// Prints, per item count: a full frame (every item placed again, as after a
// scroll or a resize), one wheel step (scroll plus its frame), the memory
// an item takes, and the placing of every item by summing the rows above
// each one afresh (what a frame did before the heights above were taken
// once per frame). The ratios show how the costs grow from 1,000 to 10,000
// items (10 means linear) and what taking the heights once saves.

#include "BenchSupport.h"
#include "picturelist/Zarnel.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// Best time of runs calls, in milliseconds.
double BestMs(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double t0 = bench::MonotonicMs();
        work();
        best = std::min(best, bench::MonotonicMs() - t0);
    }
    return best;
}

// Resident memory of the process in bytes.
double ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

std::unique_ptr<TZarnelItem> NewItem(int i) {
    auto item = std::make_unique<TZarnelItem>();
    item->Height = 124;
    const QString rows[] = {QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')),
                            QStringLiteral("JPEG - JFIF Compliant (lossy)"), QStringLiteral("2.41 MB"),
                            QStringLiteral("12/05/2024 14:%1").arg(i % 60, 2, 10, QLatin1Char('0'))};
    int y = 3;
    for (const QString& text : rows) {
        TZarnelItemText* row = item->AddText(text);
        row->ColumnIndex = 1;
        row->Position = QPoint(1, y);
        row->SetAnimation(nullptr);
        y += 20;
    }
    auto bitmap = std::make_unique<TBitmap32>(128, 96);
    bitmap->Clear(0xFF336699);
    TZarnelItemPicture* picture = item->AddPicture(std::move(bitmap));
    picture->SetAnimation(nullptr);
    return item;
}

struct TResult {
    double FrameMs = 0;
    double WheelMs = 0;
    double BytesPerItem = 0;
    double FreshSumsMs = 0;
    double SortMs = 0;
};

TResult Measure(int count, int runs) {
    TResult result;
    const double before = ResidentBytes();
    auto view = std::make_unique<TZarnel>();
    view->resize(1000, 700);
    view->show();
    view->RollView.Animate = false;
    for (int i = 0; i < count; ++i)
        view->InQueue.Add(NewItem(i));
    view->ParseInQueueAll();
    view->UpdateDisplay(true);
    result.BytesPerItem = (ResidentBytes() - before) / count;

    result.FrameMs = BestMs(runs, [&] { view->UpdateDisplay(true); });
    result.WheelMs = BestMs(runs, [&] { view->DisplayMouseWheel(-120); });
    // Reversing the order with the glide: every item stores where it stands.
    bool ascending = false;
    view->OnItemCompare = [&ascending](TZarnel*, TZarnelItem* a, TZarnelItem* b) {
        return ascending ? a->Index - b->Index : b->Index - a->Index;
    };
    result.SortMs = BestMs(std::max(1, runs / 2), [&] {
        ascending = !ascending;
        view->Sort(true);
    });
    if (runs >= 200) return result;
    int sink = 0;
    result.FreshSumsMs = BestMs(std::max(1, runs / 4), [&] {
        for (int i = 0; i < count; ++i)
            sink += view->GetHeightAboveForMultiColumn(i);
    });
    if (sink == 42) std::printf(" ");
    return result;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    bool quick = false, profile = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--quick") quick = true;
        if (QByteArray(argv[i]) == "--profile") profile = true;
    }
    QApplication app(argc, argv);
    if (profile) {
        Measure(10000, 200);
        return 0;
    }
    const int runs = quick ? 3 : 10;

    const TResult small = Measure(1000, runs);
    const TResult large = Measure(10000, runs);
    std::printf("list view, items with four text rows and a 128 x 96 thumbnail (best of %d)\n", runs);
    std::printf("%-34s %12s %12s %10s\n", "", "1,000 items", "10,000 items", "10k / 1k");
    auto row = [](const char* name, double a, double b, const char* unit) {
        std::printf("%-34s %9.3f %-2s %9.3f %-2s %10.2f\n", name, a, unit, b, unit, b / a);
    };
    row("full frame", small.FrameMs, large.FrameMs, "ms");
    row("wheel step with its frame", small.WheelMs, large.WheelMs, "ms");
    row("reverse the order with the glide", small.SortMs, large.SortMs, "ms");
    row("memory per item", small.BytesPerItem / 1024, large.BytesPerItem / 1024, "KB");
    row("placing by fresh sums (old way)", small.FreshSumsMs, large.FreshSumsMs, "ms");
    // The old frame summed afresh once for every sub-item placed (five here).
    std::printf("at 10,000 items one pass of fresh sums takes %.1f x a whole frame now\n",
                large.FreshSumsMs / large.FrameMs);
    return 0;
}
