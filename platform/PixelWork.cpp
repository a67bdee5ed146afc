#include "platform/PixelWork.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> FastPaths{true};
std::atomic<int> ThreadCount{0};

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
    return int(std::max(1u, std::thread::hardware_concurrency()));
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
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&](int band) {
        const int first = int(int64_t(count) * band / bands), last = int(int64_t(count) * (band + 1) / bands);
        try {
            body(first, last);
        } catch (...) {
            std::lock_guard<std::mutex> guard(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(size_t(bands - 1));
    for (int band = 1; band < bands; ++band)
        workers.emplace_back(run, band);
    run(0);
    for (std::thread& t : workers)
        t.join();
    if (failure) std::rethrow_exception(failure);
}
