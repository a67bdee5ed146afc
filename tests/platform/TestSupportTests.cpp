#include "TestSupport.h"

#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

TEST(AwaitSoleThread, WaitsForDetachedThreadsAndGivesUpOnRunningOnes) {
    QThreadPool::globalInstance()->waitForDone(); // ends the pool's idle threads
    ASSERT_TRUE(AwaitSoleThread(std::chrono::seconds(10)));

    // Detached threads that end a little later are waited for.
    for (int i = 0; i < 4; ++i)
        std::thread([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }).detach();
    EXPECT_TRUE(AwaitSoleThread(std::chrono::seconds(10)));

    // One that keeps running is not: the wait ends at its limit.
    std::atomic<bool> release{false};
    std::thread running([&] {
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    EXPECT_FALSE(AwaitSoleThread(std::chrono::milliseconds(50)));
    release = true;
    running.join();
    EXPECT_TRUE(AwaitSoleThread(std::chrono::seconds(10)));
}
