#pragma once
// Bounded waiting for the queue and pool tests: nothing here can hang.

#include <chrono>
#include <functional>
#include <thread>

// Polls the condition every millisecond; false when it still fails after the timeout.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
