#pragma once
// Watches how pictures are read: which threads read metadata and decode
// whole pictures, and the decodes of given files: when each begins, held up
// there until released when asked, and whether it ended with its thread's
// decode stop set. The hooks are set while it lives.

#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "platform/ExifData.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TRunReadWatch {
public:
    // heldUp: files whose decode waits at its start until Release (or,
    // should nothing release it, a minute: a test of code that waits for
    // such a decode on the waiting thread fails rather than hangs).
    explicit TRunReadWatch(const QStringList& heldUp = {})
        : FHeldUp(heldUp.begin(), heldUp.end()), FWindow(std::this_thread::get_id()) {
        SetPictureLoadHook(
            [this](const QString& fileName, TPictureLoadStage stage) { Loading(fileName, stage); });
        SetExifReadHook([this](TExifReadStage stage) {
            if (stage != ersOpened) return;
            const std::lock_guard<std::mutex> lock(FLock);
            ++FMetadataReads;
            if (std::this_thread::get_id() == FWindow) ++FOnTheWindowsThread;
        });
    }
    ~TRunReadWatch() {
        Release();
        SetPictureLoadHook(nullptr);
        SetExifReadHook(nullptr);
    }
    TRunReadWatch(const TRunReadWatch&) = delete;
    TRunReadWatch& operator=(const TRunReadWatch&) = delete;

    // Called on the decoding thread as any decode begins, with its file
    // (set before anything decodes).
    std::function<void(const QString& fileName)> OnBegin;

    void Release() {
        {
            const std::lock_guard<std::mutex> lock(FLock);
            FReleased = true;
        }
        FChanged.notify_all();
    }
    bool Began(const QString& fileName) const { return Has(FBegan, fileName); }
    bool Ended(const QString& fileName) const { return Has(FEnded, fileName); }
    bool EndedStopped(const QString& fileName) const { return Has(FEndedStopped, fileName); }
    // Waits until the decode of fileName has begun (a minute at most).
    bool AwaitBegun(const QString& fileName) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::minutes(1), [&] { return FBegan.contains(fileName); });
    }
    // Metadata reads and decodes on the thread that made the watch.
    int OnTheWindowsThread() const {
        const std::lock_guard<std::mutex> lock(FLock);
        return FOnTheWindowsThread;
    }
    int MetadataReads() const {
        const std::lock_guard<std::mutex> lock(FLock);
        return FMetadataReads;
    }
    int Decodes() const {
        const std::lock_guard<std::mutex> lock(FLock);
        return FDecodes;
    }

private:
    void Loading(const QString& fileName, TPictureLoadStage stage) {
        std::unique_lock<std::mutex> lock(FLock);
        if (stage == plsBegins) {
            ++FDecodes;
            if (std::this_thread::get_id() == FWindow) ++FOnTheWindowsThread;
            FBegan.insert(fileName);
        } else {
            FEnded.insert(fileName);
            if (DecodeStopRequested()) FEndedStopped.insert(fileName);
        }
        FChanged.notify_all();
        if (stage != plsBegins) return;
        if (OnBegin) {
            lock.unlock();
            OnBegin(fileName);
            lock.lock();
        }
        if (FHeldUp.contains(fileName))
            FChanged.wait_for(lock, std::chrono::minutes(1), [this] { return FReleased; });
    }
    bool Has(const QSet<QString>& set, const QString& fileName) const {
        const std::lock_guard<std::mutex> lock(FLock);
        return set.contains(fileName);
    }

    const QSet<QString> FHeldUp;
    const std::thread::id FWindow;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    bool FReleased = false;
    QSet<QString> FBegan, FEnded, FEndedStopped;
    int FMetadataReads = 0;
    int FDecodes = 0;
    int FOnTheWindowsThread = 0;
};
