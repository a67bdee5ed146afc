#include "app/ReadAhead.h"

#include "app/BesideWindow.h"
#include "app/FileIdentity.h"
#include "app/MyTrovekData.h"
#include "framework/TrovekProcess.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "platform/Bitmap32.h"

#include <QFile>
#include <QScopeGuard>

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> Enabled{true};
std::atomic<int> ThreadCount{0};
std::atomic<int> PicturesTaken{0};
TReadAhead* CurrentReadAhead = nullptr;

int AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Marks an output the load routine did not write.
constexpr int NotSet = INT_MIN;

} // namespace

bool ReadAheadEnabled() {
    return Enabled.load(std::memory_order_relaxed);
}

void SetReadAheadEnabled(bool value) {
    Enabled.store(value, std::memory_order_relaxed);
}

int ReadAheadThreadCount() {
    const int n = ThreadCount.load(std::memory_order_relaxed);
    // A decoder needs several times as long for a picture as the calling
    // thread, which shares the resize among all processors: every processor
    // but the calling thread's decodes. The depth bounds the memory.
    return n > 0 ? n : AvailableProcessors() - 1;
}

void SetReadAheadThreadCount(int value) {
    ThreadCount.store(std::max(0, value), std::memory_order_relaxed);
}

int ReadAheadDepth() {
    // Each picture is admitted by the memory its decoding takes (AdmitDecode).
    return std::max(1, ReadAheadThreadCount());
}

int ReadAheadPicturesTaken() {
    return PicturesTaken.load();
}

// ---------------------------------------------------------------- TReadAhead

struct TReadAheadPictures::TSlot {
    // Admitting: a worker waits for the memory to decode it.
    enum TState { Waiting, Admitting, Decoding, Done, Gone } State = Waiting;
    TMemoryTicket Memory; // what its decoding took, then what its picture holds
    TBitmap32 Bitmap;
    int Format = NotSet, Width = NotSet, Height = NotSet, BitsPerPixel = NotSet;
    QString Failure;
    QString CutShort;
    TFileIdentity Identity;

    static std::unique_ptr<TSlot> Make(TState state) {
        auto slot = std::make_unique<TSlot>();
        slot->State = state;
        return slot;
    }
};

TReadAheadPictures::TReadAheadPictures(const QStringList& fileNames, int depth, int workers)
    : FFileNames(fileNames), FDepth(std::max(1, depth)), FWorkerDecoding(size_t(workers), false) {
    FSlots.resize(size_t(FFileNames.size()));
    for (auto& slot : FSlots)
        slot = TSlot::Make(TSlot::Waiting);
}

TReadAhead::TReadAhead(const QStringList& fileNames, int threads, int depth, QObject* parent)
    : QObject(parent) {
    threads = std::clamp(threads, 1, std::max(1, int(fileNames.size())));
    FPictures.reset(new TReadAheadPictures(fileNames, depth, threads));
    FPrevious = CurrentReadAhead;
    CurrentReadAhead = this;
    for (int i = 0; i < threads; ++i) {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        FWorkers.push_back({std::thread([pictures = FPictures, ended, i] {
                                pictures->Work(i);
                                *ended = true;
                            }),
                            ended});
    }
}

TReadAhead::~TReadAhead() {
    const std::vector<bool> decoding = FPictures->Stop();
    for (size_t i = 0; i < FWorkers.size(); ++i) {
        // The others start nothing more and end at once.
        if (decoding[i])
            KeepAbandonedThread(std::move(FWorkers[i].Thread), FWorkers[i].Ended);
        else
            FWorkers[i].Thread.join();
    }
    if (CurrentReadAhead == this) CurrentReadAhead = FPrevious;
}

TReadAhead* TReadAhead::Current() {
    return CurrentReadAhead;
}

std::vector<bool> TReadAheadPictures::Stop() {
    std::vector<bool> decoding;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
        FStopped = true;
        decoding = FWorkerDecoding;
    }
    FChanged.notify_all();
    TPictureMemory::Shared().WakeWaiters(); // a worker waiting for memory gives up
    return decoding;
}

void TReadAheadPictures::Work(int worker) {
    // Decodes in decoder processes end at once when the read-ahead stops.
    const TDecodeStopScope stopScope([this] { return FStopped.load(); });
    std::unique_lock<std::mutex> lock(FMutex);
    for (;;) {
        // Pictures are admitted in run order, one worker asking at a time.
        FChanged.wait(lock, [this] {
            return FStop ||
                   (!FAdmitting && !FHoldBack && FNext < int(FSlots.size()) && FNext < FCursor + FDepth);
        });
        if (FStop) return;
        const int index = FNext++;
        if (FSlots[size_t(index)]->State != TSlot::Waiting) continue; // taken or dropped before its start
        FSlots[size_t(index)]->State = TSlot::Admitting;
        FAdmitting = true;
        const QString fileName = FFileNames.at(index);
        lock.unlock();
        // Given up when the run ends, or when the Loader came to the picture
        // first and decodes it itself.
        TMemoryTicket memory = AdmitDecode(fileName, true, [this, index] {
            std::lock_guard<std::mutex> guard(FMutex);
            return FStop || FSlots[size_t(index)]->State != TSlot::Admitting;
        });
        lock.lock();
        FAdmitting = false;
        FChanged.notify_all();
        TSlot* slot = FSlots[size_t(index)].get();
        // Its memory goes back here; once stopped, no decode starts.
        if (FStop || memory.Empty() || slot->State != TSlot::Admitting) continue;
        slot->State = TSlot::Decoding;
        FWorkerDecoding[size_t(worker)] = true;
        lock.unlock();
        std::unique_ptr<TSlot> decoded;
        try {
            decoded = std::make_unique<TSlot>();
            // The identity is taken before reading, so that any change while
            // decoding shows when the Loader looks again.
            decoded->Identity = TFileIdentity::Of(fileName);
            LoadPictureToBitmap32(fileName, decoded->Bitmap, decoded->Format, decoded->Width, decoded->Height,
                                  decoded->BitsPerPixel, 0, &decoded->Failure, &decoded->CutShort);
            memory.Resize(DecodedPictureBytes(decoded->Bitmap.Width(), decoded->Bitmap.Height()));
            decoded->Memory = std::move(memory);
        } catch (...) {
            decoded.reset(); // the Loader decodes it itself and meets the failure there
        }
        lock.lock();
        FWorkerDecoding[size_t(worker)] = false;
        // Kept while still wanted: passed over while it was decoded, its
        // slot is gone already (the Loader may be waiting for it right now);
        // one decoded as the read-ahead stopped is dropped.
        if (decoded && !FStop && FSlots[size_t(index)]->State == TSlot::Decoding) {
            decoded->State = TSlot::Done;
            FSlots[size_t(index)] = std::move(decoded);
        } else {
            FSlots[size_t(index)]->State = TSlot::Gone; // passed over, stopped, or not decoded
        }
        FChanged.notify_all();
    }
}

std::unique_ptr<TReadAheadPictures::TSlot> TReadAheadPictures::Wait(int index) {
    std::unique_lock<std::mutex> lock(FMutex);
    if (FStop) return nullptr;
    // Earlier pictures are no longer wanted: free what they hold (one still
    // being decoded is dropped when done) and let the workers move on past
    // this one.
    for (int i = FCursor; i < std::min(index, int(FSlots.size())); ++i)
        FSlots[size_t(i)] = TSlot::Make(TSlot::Gone);
    FCursor = std::max(FCursor, index + 1);
    FChanged.notify_all();
    TSlot* slot = FSlots[size_t(index)].get();
    if (slot->State == TSlot::Waiting || slot->State == TSlot::Admitting || slot->State == TSlot::Gone) {
        // The Loader decodes it: no worker may ask for memory until its own
        // is counted (Resume), and one asking for this picture gives up first.
        const bool asked = slot->State == TSlot::Admitting;
        slot->State = TSlot::Gone;
        FHoldBack = true;
        if (asked) {
            lock.unlock();
            TPictureMemory::Shared().WakeWaiters();
            lock.lock();
            FChanged.wait(lock, [this] { return FStop || !FAdmitting; });
        }
        return nullptr;
    }
    FChanged.wait(lock, [&] { return FStop || FSlots[size_t(index)]->State != TSlot::Decoding; });
    // Stopped while it was decoded: it is dropped.
    if (FSlots[size_t(index)]->State == TSlot::Decoding) return nullptr;
    std::unique_ptr<TSlot> result = std::move(FSlots[size_t(index)]);
    FSlots[size_t(index)] = TSlot::Make(TSlot::Gone);
    return result;
}

void TReadAheadPictures::Resume() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FHoldBack = false;
    }
    FChanged.notify_all();
}

bool TReadAheadPictures::Ready(int index) {
    std::lock_guard<std::mutex> lock(FMutex);
    return index >= 0 && index < int(FSlots.size()) && FSlots[size_t(index)]->State == TSlot::Done;
}

bool TReadAheadPictures::Decoding(int index) {
    std::lock_guard<std::mutex> lock(FMutex);
    return index >= 0 && index < int(FSlots.size()) && FSlots[size_t(index)]->State == TSlot::Decoding;
}

bool TReadAheadPictures::TakeInto(TMyTrovekData& data, QString* failure, QString* cutShort) {
    const int index = data.FileIndex - 1;
    if (index < 0 || index >= int(FSlots.size()) || FFileNames.at(index) != data.InputFileName) return false;
    // Only a bitmap without a picture is filled as a fresh decode would fill it.
    if (!data.Bitmap32 || !data.Bitmap32->Empty()) return false;
    std::unique_ptr<TSlot> slot = Wait(index);
    // A stopped read-ahead's run decodes nothing more.
    if (FStopped) return false;
    if (!slot || slot->State != TSlot::Done || !(slot->Identity == TFileIdentity::Of(data.InputFileName))) {
        // Left to the Loader: the memory of its decode is counted before the
        // workers go on (and before what was read ahead of it goes).
        const auto resume = qScopeGuard([this, heldBack = !slot] {
            if (heldBack) Resume();
        });
        data.PictureMemory = DecodeTicket(data.InputFileName, true);
        return false;
    }
    if (slot->Format != NotSet) data.InputFileFormat = slot->Format;
    if (slot->Width != NotSet) data.OriginalWidth = slot->Width;
    if (slot->Height != NotSet) data.OriginalHeight = slot->Height;
    if (slot->BitsPerPixel != NotSet) data.OriginalBitDepth = slot->BitsPerPixel;
    // The picture's memory stays counted as long as the payload holds it.
    data.PictureMemory = std::move(slot->Memory);
    if (failure) *failure = slot->Failure;
    if (cutShort) *cutShort = slot->CutShort;
    if (!slot->Bitmap.Empty()) {
        TBitmap32Lock lock(*data.Bitmap32);
        data.Bitmap32->SwapPixels(slot->Bitmap);
        data.Bitmap32->Changed();
    }
    ++PicturesTaken;
    return true;
}

namespace {

// Keeps large blocks for reuse while a run lasts, and gives them and the
// pooled pixel stores back to the system when it ends.
class TRunMemory : public QObject {
public:
    // Takes over a hold begun by the caller.
    explicit TRunMemory(QObject* parent) : QObject(parent) {}
    ~TRunMemory() override {
        SetPixelPoolCapacity(2);
        TrimPixelPool();
        EndHoldingLargeBlocks();
    }
};

// Asks for huge pages where the heap grows next. Decoders take their large
// buffers from the heap; in small pages the first use of each page costs a
// fault of its own, which adds up to seconds over a run when several
// pictures are decoded at once.
void AdviseHugePagesAtHeapTop(size_t bytes) {
    constexpr uintptr_t Run = uintptr_t(2) << 20;
    void* block = std::malloc(bytes);
    if (!block) return;
    const uintptr_t first = (uintptr_t(block) + Run - 1) & ~(Run - 1);
    const uintptr_t last = (uintptr_t(block) + bytes) & ~(Run - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    std::free(block); // untouched: it stays in the heap, still unused
}

// The pictures the read-ahead of a run may hold decoded at once; 0 when the
// run reads nothing ahead.
int ReadAheadDepthFor(const TTrovekBatchWork* work) {
    if (!ReadAheadEnabled() || work->Jobs.size() < 2 || ReadAheadThreadCount() <= 0) return 0;
    return ReadAheadDepth();
}

void StartReadAheadOf(TTrovekBatchWork* work, int depth) {
    QStringList names;
    for (QObject* job : work->Jobs) {
        auto* data = qobject_cast<TMyTrovekData*>(job);
        names << (data ? data->InputFileName : QString());
    }
    new TReadAhead(names, ReadAheadThreadCount(), depth, work);
}

} // namespace

void HoldRunMemory(int picturesInFlight) {
    BeginHoldingLargeBlocks();
    // Room for a photo's codec buffer per picture in flight, kept well below
    // the size at which the heap would give its top back.
    AdviseHugePagesAtHeapTop(size_t(std::clamp(picturesInFlight, 1, 6)) * (size_t(128) << 20));
}

void StartReadAhead(QObject* batch) {
    auto* work = qobject_cast<TTrovekBatchWork*>(batch);
    if (!work) return;
    const int depth = ReadAheadDepthFor(work);
    // Held before the first decoder starts, so that its blocks already come
    // from the heap that later pictures reuse.
    HoldRunMemory(depth + 1);
    // A store for every picture in flight (those read ahead and the calling
    // thread's), and room for the smaller ones of a picture's later steps
    // (the resized picture, a flattened copy): the pool lets its oldest
    // stores go first, and without that room they would push out the large
    // ones, which then had to be mapped and cleared afresh for every picture.
    SetPixelPoolCapacity(1 + depth + 4);
    if (depth > 0) StartReadAheadOf(work, depth);
    // Made after the read-ahead: children go in the order they came, so the
    // memory is given back after the read-ahead's pictures went.
    new TRunMemory(work);
}
