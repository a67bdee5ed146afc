#include "app/BesideWindow.h"

#include "imaging/DecodeMemory.h"
#include "platform/PixelWork.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace {

thread_local const std::function<bool()>* CurrentRunStop = nullptr;

// The threads whose work was abandoned, each with the flag its work sets
// as it ends.
class TAbandoned {
public:
    ~TAbandoned() { AwaitAll(); }
    void Keep(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
        std::vector<std::thread> done;
        {
            const std::lock_guard<std::mutex> lock(FLock);
            for (auto entry = FThreads.begin(); entry != FThreads.end();) {
                if (entry->second->load()) {
                    done.push_back(std::move(entry->first));
                    entry = FThreads.erase(entry);
                } else {
                    ++entry;
                }
            }
            FThreads.emplace_back(std::move(thread), std::move(ended));
        }
        for (std::thread& ended : done)
            ended.join();
    }
    void AwaitAll() {
        std::vector<std::pair<std::thread, std::shared_ptr<const std::atomic<bool>>>> threads;
        {
            const std::lock_guard<std::mutex> lock(FLock);
            threads.swap(FThreads);
        }
        for (auto& entry : threads)
            entry.first.join();
    }
    int Count() {
        const std::lock_guard<std::mutex> lock(FLock);
        return int(FThreads.size());
    }

private:
    std::mutex FLock;
    std::vector<std::pair<std::thread, std::shared_ptr<const std::atomic<bool>>>> FThreads;
};

TAbandoned& Abandoned() {
    static TAbandoned abandoned;
    return abandoned;
}

// The hand-over between the window's thread and the work beside it.
struct TBesideWork {
    std::atomic<bool> Ended{false};
    std::atomic<bool> Stop{false};
    std::exception_ptr Error; // read once the thread was joined
    // Woken when the work ends, unless abandoned by then.
    std::mutex Lock;
    bool Abandoned = false;
    QAbstractEventDispatcher* Window = nullptr;
};

} // namespace

TRunStopScope::TRunStopScope(std::function<bool()> stopRequested)
    : FStop(std::move(stopRequested)), FPrevious(CurrentRunStop) {
    CurrentRunStop = &FStop;
}

TRunStopScope::~TRunStopScope() {
    CurrentRunStop = FPrevious;
}

bool RunStopRequested() {
    return CurrentRunStop && *CurrentRunStop && (*CurrentRunStop)();
}

bool OnTheWindowsThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void DecodeBesideTheWindow(std::function<void()> work) {
    if (RunStopRequested()) throw TRunStopped();
    auto state = std::make_shared<TBesideWork>();
    state->Window = QAbstractEventDispatcher::instance();
    std::thread thread([state, work = std::move(work)]() mutable {
        {
            const TDecodeStopScope stop([&state] { return state->Stop.load(); });
            const TDecodeAtOnceScope atOnce;
            try {
                work();
            } catch (...) {
                state->Error = std::current_exception();
            }
            // What the work holds goes here, the window's part already
            // handed back or dropped with it.
            work = nullptr;
        }
        const std::lock_guard<std::mutex> lock(state->Lock);
        state->Ended = true;
        if (!state->Abandoned && state->Window) state->Window->wakeUp();
    });
    for (;;) {
        if (state->Ended) break;
        if (RunStopRequested()) {
            {
                const std::lock_guard<std::mutex> lock(state->Lock);
                state->Abandoned = true;
            }
            state->Stop = true;
            KeepAbandonedThread(std::move(thread),
                                std::shared_ptr<const std::atomic<bool>>(state, &state->Ended));
            throw TRunStopped();
        }
        if (!state->Window) break;
        // Returns once something was handled, the end of the work included.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    thread.join();
    // As a decode on this thread would leave them: the steps after the
    // Loader run their plain vector code at full speed.
    ClearVectorUpperHalves();
    if (state->Error) std::rethrow_exception(state->Error);
}

void KeepAbandonedThread(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
    Abandoned().Keep(std::move(thread), std::move(ended));
}

void AwaitAbandonedThreads() {
    Abandoned().AwaitAll();
}

int AbandonedThreads() {
    return Abandoned().Count();
}
