#include "platform/PixelWork.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

std::atomic<bool> FastPaths{true};
std::atomic<int> ThreadCount{0};
// Taken once: the system reads a file for it every time it is asked.
const int ProcessorCount = int(std::max(1u, std::thread::hardware_concurrency()));

// One call of ParallelRows: its bands are taken one at a time by the caller
// and by idle workers. Every field but Body and the bounds changes under the
// pool's lock.
struct TBandJob {
    const std::function<void(int, int)>* Body = nullptr;
    int Count = 0;
    int Bands = 0;
    int NextBand = 0;
    int Unfinished = 0;
    std::exception_ptr Failure;
};

// How long a worker waits for bands before it ends; the next call that
// needs it starts it again.
constexpr std::chrono::seconds WorkerIdleTime{5};

// Workers that stay for later calls and run bands of whatever call is
// waiting. A caller runs bands of its own call too, so a call finishes even
// when every worker is busy (or the call comes from a band itself).
class TBandPool {
public:
    TBandPool() = default;
    TBandPool(const TBandPool&) = delete;
    TBandPool& operator=(const TBandPool&) = delete;

    ~TBandPool() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FStopping = true;
        }
        FWork.notify_all();
        for (std::thread& worker : FWorkers)
            worker.join();
        for (std::thread& worker : FEnded)
            worker.join();
    }

    void Run(TBandJob& job) {
        std::unique_lock<std::mutex> lock(FLock);
        // Workers that ended have nothing left to do but return.
        for (std::thread& worker : FEnded)
            worker.join();
        FEnded.clear();
        // New workers inherit the calling thread's priority.
        while (int(FWorkers.size()) < job.Bands - 1)
            FWorkers.emplace_back([this] { WorkerLoop(); });
        FJobs.push_back(&job);
        if (job.Bands - 1 >= int(FWorkers.size()))
            FWork.notify_all();
        else
            for (int i = 1; i < job.Bands; ++i)
                FWork.notify_one();
        int band = 0;
        while (Claim(job, band)) {
            lock.unlock();
            RunBand(job, band);
            lock.lock();
            Finished(job);
        }
        FDone.wait(lock, [&job] { return job.Unfinished == 0; });
    }

private:
    // The next band of the job, under the lock; the job leaves the queue
    // with its last band.
    bool Claim(TBandJob& job, int& band) {
        if (job.NextBand >= job.Bands) return false;
        band = job.NextBand++;
        if (job.NextBand == job.Bands) FJobs.erase(std::find(FJobs.begin(), FJobs.end(), &job));
        return true;
    }

    // Under the lock.
    void Finished(TBandJob& job) {
        if (--job.Unfinished == 0) FDone.notify_all();
    }

    void RunBand(TBandJob& job, int band) {
        const int first = int(int64_t(job.Count) * band / job.Bands);
        const int last = int(int64_t(job.Count) * (band + 1) / job.Bands);
        try {
            (*job.Body)(first, last);
        } catch (...) {
            std::lock_guard<std::mutex> guard(FLock);
            if (!job.Failure) job.Failure = std::current_exception();
        }
    }

    void WorkerLoop() {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            if (!FWork.wait_for(lock, WorkerIdleTime, [this] { return FStopping || !FJobs.empty(); })) {
                // Idle: this thread ends, and the next call or the end joins it.
                const auto self = std::find_if(FWorkers.begin(), FWorkers.end(), [](const std::thread& t) {
                    return t.get_id() == std::this_thread::get_id();
                });
                FEnded.push_back(std::move(*self));
                FWorkers.erase(self);
                return;
            }
            if (FStopping) return;
            TBandJob& job = *FJobs.front();
            int band = 0;
            Claim(job, band);
            lock.unlock();
            RunBand(job, band);
            lock.lock();
            // The caller may return once this is counted: job is not touched after it.
            Finished(job);
        }
    }

    std::mutex FLock;
    std::condition_variable FWork;
    std::condition_variable FDone;
    std::deque<TBandJob*> FJobs;
    std::vector<std::thread> FWorkers;
    std::vector<std::thread> FEnded; // returned or returning, not joined yet
    bool FStopping = false;
};

// One pool for each thread priority that calls: the list's loaders run
// below normal priority, and their bands stay there.
TBandPool& PoolForCallingThread() {
    static std::mutex lock;
    static std::map<int, std::unique_ptr<TBandPool>> pools;
    const int niceness = getpriority(PRIO_PROCESS, id_t(gettid()));
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<TBandPool>& pool = pools[niceness];
    if (!pool) pool = std::make_unique<TBandPool>();
    return *pool;
}

} // namespace

bool PixelFastPaths() {
    return FastPaths.load(std::memory_order_relaxed);
}
void SetPixelFastPaths(bool value) {
    FastPaths.store(value, std::memory_order_relaxed);
}

int PixelThreadCount() {
    const int n = ThreadCount.load(std::memory_order_relaxed);
    if (n > 0) return n;
    return ProcessorCount;
}

void SetPixelThreadCount(int value) {
    ThreadCount.store(std::max(0, value), std::memory_order_relaxed);
}

void ParallelRows(int count, int minRows, const std::function<void(int, int)>& body) {
    if (count <= 0) return;
    int bands = PixelFastPaths() ? std::min(PixelThreadCount(), count / std::max(1, minRows)) : 1;
    if (bands <= 1) {
        body(0, count);
        return;
    }
    TBandJob job;
    job.Body = &body;
    job.Count = count;
    job.Bands = bands;
    job.Unfinished = bands;
    PoolForCallingThread().Run(job);
    if (job.Failure) std::rethrow_exception(job.Failure);
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

__attribute__((target("avx"))) void ZeroUpperHalves() {
    _mm256_zeroupper();
}

} // namespace

void ClearVectorUpperHalves() {
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) ZeroUpperHalves();
}
#else
void ClearVectorUpperHalves() {}
#endif
