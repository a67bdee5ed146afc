// Benchmark of the list view at 1,000 and 10,000 items laid out as the
// input picture list of the main window: a 196 + 246 pixel wide item, 185
// high, with a 192 x 128 thumbnail and four text rows (name, type, pixel
// size, file size) in the picture list's fonts, a few items selected, one
// hot-tracked, on a 1000 x 700 display.
//
//   list_bench [--quick] [--profile] [--add-only] [--hold] [--fill]
//
// --profile only builds 10,000 items and runs 200 painted frames, for a profiler.
// --add-only only measures adding picture files (below).
// --hold only measures the window's longest hold (below).
// --fill only measures the idle fill (below).
//
// Prints, per item count: a painted frame (every item placed again, as after
// a scroll or a resize, and the display painted as the window system asks),
// one wheel step with its paint, the paint alone, the memory an item takes,
// the reversal of the order with the glide and a painted frame of that glide,
// selecting every item, a click on one item after that, and the memory the
// selection takes. The last column shows how the costs grow from 1,000 to
// 10,000 items (10 means linear). A frame of the 15 ms timer has 16 ms.
//
// Then adding 1,000 and 10,000 picture files (JPEG photos and PNG pictures
// in a temporary folder) to the input picture list as the main window does,
// one AddItem(FileName) after another with the pool loading thumbnails: the
// time the window's thread is held, per file and for all of them.
//
// Last, the main window itself: 10,000 small pictures dropped as a folder,
// chosen with "Add..." and restored as the last input list at start, each
// time with "Run the process" pressed at once (a flow of one Loader). It
// prints the longest hold of the window's event loop, the largest gap
// between two ticks of a 1 ms timer, from the add until the run is over.
//
// Then the idle fill: the last input list of 10,000 small pictures restored
// at start and the window left alone; the entries in the list (selectable)
// after each second and the longest hold of the window's event loop.
// QT_QPA_PLATFORM=xcb on a display measures it with the window system's paint.

#include "BenchSupport.h"
#include "TestSupport.h"
#include "app/MainForm.h"
#include "app/MyTrovekData.h"
#include "app/StepMembers.h"
#include "framework/TrovekProcessEditor.h"
#include "framework/TrovekProcessEditorItems.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/KernelResampler.h"
#include "picturelist/Zarnel.h"
#include "picturelist/ZarnelFilesystem.h"
#include "picturelist/ZarnelPictures.h"
#include "platform/ExifData.h"
#include "platform/FileNames.h"
#include "platform/LayerCanvas.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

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

// Bytes the heap has handed out (also those of large, mapped blocks).
double HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks) + double(info.hblkhd);
}

TZarnelFont RowFont(int points, TColor32 color) {
    TZarnelFont font;
    font.Font.setPointSize(points);
    font.Font.setBold(true);
    font.Color = color;
    return font;
}

std::unique_ptr<TZarnelItem> NewItem(int i, const TBitmap32& photo) {
    auto item = std::make_unique<TZarnelItem>();
    item->Height = 185;
    const struct {
        QString Text;
        int Points;
        TColor32 Color;
        int Y;
    } rows[] = {
        {QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0')), 15, 0xFFFFFFFF, 3},
        {QStringLiteral("JPEG - JFIF Compliant (lossy)"), 10, 0xFFFFFF00, 29},
        {QStringLiteral("4000 x %1").arg(2000 + i % 1000), 10, 0xFFFFFFFF, 47},
        {QStringLiteral("%1 MB").arg(2.0 + (i % 97) / 10.0, 0, 'f', 2), 10, 0xFF00FF00, 65},
    };
    for (const auto& row : rows) {
        TZarnelItemText* text = item->AddText(row.Text);
        text->ColumnIndex = 1;
        text->Position = QPoint(4, row.Y);
        text->Font = RowFont(row.Points, row.Color);
        text->SetAnimation(nullptr);
    }
    item->TextItems.front()->ColumnIndex = 0;
    item->TextItems.front()->Align = taSpanToRight;
    auto thumbnail = std::make_unique<TBitmap32>();
    thumbnail->Assign(photo);
    TZarnelItemPicture* picture = item->AddPicture(std::move(thumbnail));
    picture->Align = paCustom;
    picture->Position = QPoint(2, 15 + (150 - photo.Height()) / 2);
    picture->SetAnimation(nullptr);
    return item;
}

struct TResult {
    double FrameMs = 0;
    double WheelMs = 0;
    double PaintMs = 0;
    double BytesPerItem = 0;
    double SortMs = 0;
    double GlideFrameMs = 0;
    double SelectAllMs = 0;
    double SelectedBytesPerItem = 0;
    double ClickAfterSelectAllMs = 0;
};

TResult Measure(int count, int runs, const TBitmap32& photo) {
    TResult result;
    const double before = HeapBytes();
    auto view = std::make_unique<TZarnel>();
    view->ClearColumns();
    for (int width : {196, 246}) {
        auto column = std::make_unique<TZarnelColumn>(view.get());
        column->Index = int(view->Columns.size());
        TZarnelColumn& added = *column;
        view->Columns.push_back(std::move(column));
        added.SetWidth(width);
    }
    view->SetMarginHorizontal(4);
    view->SetMarginVertical(4);
    view->SetItemSpacingX(4);
    view->SetItemSpacingY(4);
    view->resize(1000, 700);
    view->show();
    // Shown on the screen, so that a repaint paints.
    while (!view->windowHandle() || !view->windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    view->RefreshColumnLayout();
    view->RollView.Animate = false;
    for (int i = 0; i < count; ++i)
        view->InQueue.Add(NewItem(i, photo));
    view->ParseInQueueAll();
    view->UpdateDisplay(true);
    view->Display->repaint();
    result.BytesPerItem = (HeapBytes() - before) / count;

    // A few selected items and a hot one, as while the user works.
    for (int i = 0; i < count; i += count / 8)
        view->Items[size_t(i)]->SetSelected(true);
    view->UpdateHotTrack(view->Items[1]->GetX() + 10, view->Items[1]->GetY() + 10);
    const int middle = (view->VerticalScrollMax() - view->VerticalPageSize()) / 2;
    view->SetVerticalPosition(middle);

    result.FrameMs = BestMs(runs, [&] {
        view->UpdateDisplay(true);
        view->Display->repaint();
    });
    int direction = -120;
    result.WheelMs = BestMs(runs, [&] {
        direction = -direction;
        view->DisplayMouseWheel(direction);
        view->Display->repaint();
    });
    result.PaintMs = BestMs(runs, [&] { view->Display->repaint(); });
    if (runs >= 200) return result;
    // Reversing the order with the glide: every item stores where it stands.
    bool ascending = false;
    view->OnItemCompare = [&ascending](TZarnel*, TZarnelItem* a, TZarnelItem* b) {
        return ascending ? a->Index - b->Index : b->Index - a->Index;
    };
    result.SortMs = BestMs(std::max(1, runs / 2), [&] {
        ascending = !ascending;
        view->Sort(true);
    });
    // A frame of the glide that follows: the items cross to their new places.
    double glide = 1e300;
    for (int i = 0; i < std::max(1, runs / 2); ++i) {
        ascending = !ascending;
        view->Sort(true);
        glide = std::min(glide, BestMs(1, [&] {
                             view->UpdateDisplay(false);
                             view->Display->repaint();
                         }));
    }
    result.GlideFrameMs = glide;
    // Ctrl+A: every item selected, with the frame that follows.
    const double heldBefore = HeapBytes();
    result.SelectAllMs = BestMs(1, [&] {
        view->SelectAll();
        view->UpdateDisplay(true);
        view->Display->repaint();
    });
    result.SelectedBytesPerItem = (HeapBytes() - heldBefore) / count;
    // A click on one item after that: every other item deselected.
    result.ClickAfterSelectAllMs = BestMs(1, [&] {
        view->UpdateSelection(Qt::NoModifier, view->Items[0]->GetX() + 10, view->Items[0]->GetY() + 10);
        view->UpdateDisplay(true);
        view->Display->repaint();
    });
    return result;
}

// count picture files in folder: every fourth a 1600 x 1200 JPEG photo, the
// others 640 x 480 PNG pictures; made once, the larger sets reuse the smaller.
QStringList MakePictureFiles(const QString& folder, int count) {
    TBitmap32 photo;
    bench::MakePhoto(photo, 1600, 1200);
    const QImage large = photo.ToImage();
    const QImage small = large.scaled(640, 480);
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const bool jpeg = i % 4 == 0;
        const QString name = QStringLiteral("%1/IMG_%2.%3")
                                 .arg(folder)
                                 .arg(i, 5, 10, QLatin1Char('0'))
                                 .arg(jpeg ? "jpg" : "png");
        if (!QFileInfo::exists(name)) {
            if (jpeg)
                large.save(name, "JPEG", 85);
            else
                small.save(name, "PNG", 100);
        }
        files << name;
    }
    return files;
}

// Milliseconds the calling thread spends adding the files to a new list.
double AddFilesMs(const QStringList& files) {
    TZarnelPictures list;
    list.SetDefaultBlackColorTheme();
    const double t0 = bench::MonotonicMs();
    for (const QString& file : files)
        list.AddItem(file);
    const double ms = bench::MonotonicMs() - t0;
    list.ClearPictureLoaderThreadsWork();
    return ms;
}

// Says so when the codec library is not installed.
bool CodecMissing(const char* what) {
    if (FreeImageLoaded()) return false;
    std::printf("%s: the codec library is not installed\n", what);
    return true;
}

void MeasureAdding(bool quick) {
    TFreeImageLibraryReference codec;
    if (CodecMissing("adding picture files")) return;
    QTemporaryDir folder;
    std::printf("\nadding picture files to the input list as the main window does (best of %d)\n",
                quick ? 1 : 3);
    std::printf("%-34s %12s %12s\n", "files", "per file", "all");
    for (int count : {1000, 10000}) {
        const QStringList files = MakePictureFiles(folder.path(), count);
        const double ms = BestMs(quick ? 1 : 3, [&] { AddFilesMs(files); });
        std::printf("%-34d %9.3f ms %9.0f ms\n", count, ms / count, ms);
    }
}

// ---------------------------------------------------------------- the window's hold

// count names of one small picture in folder (links to one file where the
// file system allows), in the order a folder lists them.
QStringList MakeLinkedPictures(const QString& folder, int count) {
    QDir().mkpath(folder);
    TBitmap32 photo;
    bench::MakePhoto(photo, 160, 120);
    const QString first = folder + QStringLiteral("/IMG_00000.png");
    photo.ToImage().save(first, "PNG");
    QStringList files{first};
    for (int i = 1; i < count; ++i) {
        const QString name = QStringLiteral("%1/IMG_%2.png").arg(folder).arg(i, 5, 10, QLatin1Char('0'));
        if (::link(EncodeFileName(first).constData(), EncodeFileName(name).constData()) != 0)
            QFile::copy(first, name);
        files << name;
    }
    return files;
}

// The longest gap between two ticks of a 1 ms timer while it runs: how long
// the event loop of the window's thread was held at most.
class THoldProbe {
public:
    THoldProbe() {
        FTimer.setTimerType(Qt::PreciseTimer);
        FTimer.setInterval(1);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const double now = bench::MonotonicMs();
            if (now - FLast > Longest) {
                Longest = now - FLast;
                LongestEnd = now;
            }
            for (double* hold : FWatched)
                *hold = now - FLast;
            FWatched.clear();
            FLast = now;
            if (OnEveryTick) OnEveryTick();
            if (OnTick) std::exchange(OnTick, nullptr)();
        });
        FLast = bench::MonotonicMs();
        FTimer.start();
    }
    double Longest = 0;
    double LongestEnd = 0; // when the longest hold ended
    // Called once at the next tick, and at every tick.
    std::function<void()> OnTick, OnEveryTick;
    void Reset() {
        Longest = 0;
        FLast = bench::MonotonicMs();
    }
    // The hold going on now, written to hold when it ends.
    void Watch(double& hold) { FWatched.push_back(&hold); }

private:
    QTimer FTimer;
    double FLast = 0;
    std::vector<double*> FWatched;
};

struct THold {
    double AddMs = 0;        // the hold that adds the files
    double PressMs = 0;      // the hold of the click on "Run the process"
    double RunStartMs = 0;   // the hold that starts the run
    double RunEndHoldMs = 0; // the hold that ends the run
    double LongestMs = 0;
    double LongestEndMs = 0; // from the add to the end of the longest hold
    double AddedMs = 0;      // from the add until every file is in the list
    double RunEndMs = 0;     // from the add to the end of the run
    int RunNames = 0;
};

// Waits, with the event loop running, until done() or limitMs have passed.
bool Await(const std::function<bool()>& done, double limitMs) {
    const double end = bench::MonotonicMs() + limitMs;
    while (!done()) {
        if (bench::MonotonicMs() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A new window; add(form) adds the pictures, and "Run the process" is
// pressed as soon as the window answers again.
THold MeasureHold(const std::function<void(TForm1&)>& add,
                  const std::function<void(TForm1&)>& prepare = nullptr) {
    THold hold;
    TForm1 form;
    form.resize(1366, 768);
    form.show();
    Await([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 10000);
    form.FormActivate();
    TTrovekBase* loader = form.TrovekProcessEditor1->AddTask(form.M.TrovekTask5)->TrovekItem;
    form.M.TrovekProcess1->AddNextTask(static_cast<TTrovekTaskBase*>(loader));
    THoldProbe probe;
    // The names the run is given, and the hold that starts the run.
    TTrovekTaskRootFunctionWorker root = form.M.TrovekProcess1->OnTaskFunction;
    form.M.TrovekProcess1->OnTaskFunction = [&, root](TTrovekProcess* s, QObject* in, QObject*& out) {
        if (auto* names = qobject_cast<TStrings*>(in)) hold.RunNames = int(names->Strings.size());
        probe.Watch(hold.RunStartMs);
        return root(s, in, out);
    };
    if (prepare) prepare(form);
    Await([] { return false; }, 200); // the window settles
    bool runOver = false, addStarted = false;
    probe.Reset();
    const double t0 = bench::MonotonicMs();
    QTimer::singleShot(0, &form, [&] {
        addStarted = true;
        probe.Watch(hold.AddMs);
        add(form);
        // As soon as the window answers again, a click as the window system
        // delivers it (not from within a timer, which would hold the timers).
        probe.OnTick = [&] {
            QMetaObject::invokeMethod(
                &form,
                [&] {
                    probe.Watch(hold.PressMs);
                    form.Button1->click();
                    probe.Watch(hold.RunEndHoldMs);
                    hold.RunEndMs = bench::MonotonicMs() - t0;
                    runOver = true;
                },
                Qt::QueuedConnection);
        };
    });
    // Also while the run holds the outer loop.
    probe.OnEveryTick = [&] {
        if (addStarted && hold.AddedMs == 0 && form.ZarnelPictures1->PendingFileCount() == 0)
            hold.AddedMs = bench::MonotonicMs() - t0;
    };
    Await([&] { return runOver && hold.AddedMs > 0; }, 600000);
    // One more tick, which ends the hold in hand.
    bool ticked = false;
    probe.OnTick = [&ticked] { ticked = true; };
    Await([&] { return ticked; }, 10000);
    hold.LongestMs = probe.Longest;
    hold.LongestEndMs = probe.LongestEnd - t0;
    form.Button5Click();
    return hold;
}

void MeasureWindowHold(bool quick) {
    TFreeImageLibraryReference codec;
    if (CodecMissing("the window's hold")) return;
    const int count = 10000;
    // The window's settings, presets and input list stay out of the user's.
    TTestHome home;
    const QString folder = home.File(QStringLiteral("pictures"));
    const QStringList files = MakeLinkedPictures(folder, count);
    // The run's questions ("No output file saving task assigned...") are answered Yes.
    SetPrompter([](const QString&, const QString&, TMsgDlgType, int) { return int(mrYes); });
    QStringList errors;
    SetErrorSink([&errors](const QString& message) { errors << message; });
    std::printf(
        "\nthe main window: %d pictures of 160 x 120 added, then \"Run the process\" pressed as soon as the\n"
        "window answers (a flow of one Loader): the holds of the window's event loop (the gaps between\n"
        "two ticks of a 1 ms timer) of the add, of the click on Run (which adds the files that wait,\n"
        "answering between slices), of the run's start (its 10,000 payloads) and of its end; the longest\n"
        "of all and when it ended, when every file was in the list and when the run was over\n",
        count);
    std::printf("%-30s %9s %9s %9s %9s %9s %9s %9s %9s %6s\n", "", "the add", "Run", "run start", "run end",
                "longest", "ended at", "all in", "run over", "names");
    const auto row = [](const char* name, const THold& hold) {
        std::printf("%-30s %6.0f ms %6.0f ms %6.0f ms %6.0f ms %6.0f ms %7.1f s %7.1f s %7.1f s %6d\n", name,
                    hold.AddMs, hold.PressMs, hold.RunStartMs, hold.RunEndHoldMs, hold.LongestMs,
                    hold.LongestEndMs / 1000, hold.AddedMs / 1000, hold.RunEndMs / 1000, hold.RunNames);
        std::fflush(stdout);
    };
    row("a dropped folder", MeasureHold([&](TForm1& form) { form.AddInputPaths({folder}); }));
    if (!quick) {
        row("the files chosen with \"Add...\"",
            MeasureHold([&](TForm1& form) { form.AddInputPaths(files); }));
        // The list the last window wrote at its end, restored at start: it
        // is written first, then read as the first activation reads it (the
        // window's own first activation read the empty one before).
        const auto writeList = [&files](TForm1& form) {
            QFile list(form.FileNameInputFileList);
            if (list.open(QIODevice::WriteOnly))
                list.write(EncodeFileName(files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
        };
        row("the last input list at start",
            MeasureHold([](TForm1& form) { form.LoadInputFileList(); }, writeList));
    }
    if (!errors.isEmpty()) std::printf("errors: %s\n", errors.join(u'\n').toUtf8().constData());
    SetPrompter({});
    SetErrorSink({});
}

// ---------------------------------------------------------------- the idle fill

// The last input list of count small pictures restored at start, the
// window left alone: how many entries are in the list (selectable) after
// each second, the longest hold of the window's event loop meanwhile, and
// when the last entry came.
void MeasureIdleFill(bool quick) {
    TFreeImageLibraryReference codec;
    if (CodecMissing("the idle fill")) return;
    const int count = 10000;
    TTestHome home;
    const QStringList files = MakeLinkedPictures(home.File(QStringLiteral("pictures")), count);
    QStringList errors;
    SetErrorSink([&errors](const QString& message) { errors << message; });
    TForm1 form;
    form.resize(1366, 768);
    form.show();
    Await([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 10000);
    form.FormActivate();
    QFile list(form.FileNameInputFileList);
    if (list.open(QIODevice::WriteOnly))
        list.write(EncodeFileName(files.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    list.close();
    Await([] { return false; }, 200); // the window settles
    THoldProbe probe;
    const double t0 = bench::MonotonicMs();
    form.LoadInputFileList();
    probe.Reset();
    std::printf(
        "\nthe main window left alone with the last input list of %d pictures of 160 x 120 restored:\n"
        "entries in the list after each second, the longest hold of the window's event loop\n",
        count);
    std::printf("%8s %10s %12s\n", "second", "entries", "longest hold");
    const double limitS = quick ? 15 : 60;
    int second = 0;
    double allInMs = 0;
    Await(
        [&] {
            const double now = bench::MonotonicMs() - t0;
            const int entries = int(form.ZarnelPictures1->Items.size());
            if (entries >= count && allInMs == 0) allInMs = now;
            if (now >= (second + 1) * 1000.0) {
                ++second;
                std::printf("%8d %10d %9.0f ms\n", second, entries, probe.Longest);
                std::fflush(stdout);
            }
            return (allInMs > 0 && now >= second * 1000.0) || now >= limitS * 1000;
        },
        limitS * 1000 + 5000);
    if (allInMs > 0)
        std::printf("all %d entries in after %.1f s (%.0f a second), longest hold %.0f ms\n", count,
                    allInMs / 1000, count / (allInMs / 1000), probe.Longest);
    if (!errors.isEmpty()) std::printf("errors: %s\n", errors.join(u'\n').left(2000).toUtf8().constData());
    SetErrorSink({});
    form.Button5Click();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    bool quick = false, profile = false, addOnly = false, holdOnly = false, fillOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--quick") quick = true;
        if (QByteArray(argv[i]) == "--profile") profile = true;
        if (QByteArray(argv[i]) == "--add-only") addOnly = true;
        if (QByteArray(argv[i]) == "--hold") holdOnly = true;
        if (QByteArray(argv[i]) == "--fill") fillOnly = true;
    }
    // As the program starts.
    UseOneHeapForAllThreads();
    InitializeExifLibrary();
    InitializeResampling();
    QApplication app(argc, argv);
    if (holdOnly) {
        MeasureWindowHold(quick);
        return 0;
    }
    if (fillOnly) {
        MeasureIdleFill(quick);
        return 0;
    }
    if (addOnly) {
        MeasureAdding(quick);
        return 0;
    }
    TBitmap32 photo;
    bench::MakePhoto(photo, 192, 128);
    if (profile) {
        Measure(10000, 200, photo);
        return 0;
    }
    const int runs = quick ? 3 : 10;

    const TResult small = Measure(1000, runs, photo);
    const TResult large = Measure(10000, runs, photo);
    std::printf("list view, items of the picture list with a 192 x 128 thumbnail and four text rows "
                "(best of %d)\n",
                runs);
    std::printf("%-34s %12s %12s %10s\n", "", "1,000 items", "10,000 items", "10k / 1k");
    auto row = [](const char* name, double a, double b, const char* unit) {
        std::printf("%-34s %9.3f %-2s %9.3f %-2s %10.2f\n", name, a, unit, b, unit, b / a);
    };
    row("painted frame", small.FrameMs, large.FrameMs, "ms");
    row("wheel step with its paint", small.WheelMs, large.WheelMs, "ms");
    row("paint alone", small.PaintMs, large.PaintMs, "ms");
    row("reverse the order with the glide", small.SortMs, large.SortMs, "ms");
    row("painted frame of that glide", small.GlideFrameMs, large.GlideFrameMs, "ms");
    row("memory per item", small.BytesPerItem / 1024, large.BytesPerItem / 1024, "KB");
    row("select all with its frame", small.SelectAllMs, large.SelectAllMs, "ms");
    row("a click after that, with its frame", small.ClickAfterSelectAllMs, large.ClickAfterSelectAllMs, "ms");
    row("memory of its selection per item", small.SelectedBytesPerItem / 1024,
        large.SelectedBytesPerItem / 1024, "KB");
    MeasureAdding(quick);
    MeasureWindowHold(quick);
    MeasureIdleFill(quick);
    return 0;
}
