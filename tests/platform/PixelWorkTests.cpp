/*
 * Tests ParallelRows, which splits a row count into bands and runs a callback once per band on a
 * worker pool whose size SetPixelThreadCount sets. The fixture sets four threads before each test
 * and resets the count afterwards. BandsOf records the bands of one call, and ExpectedBands gives
 * the even split they are compared against. The tests cover how rows are split for lone,
 * concurrent and nested callers, reuse of the same workers, running bands at the caller's
 * niceness, and sending an exception only to the call whose band threw it.
 */
#include "platform/Exceptions.h"
#include "platform/PixelWork.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using TBands = std::vector<std::pair<int, int>>;

// The bands one call hands out, in row order.
TBands BandsOf(int count, int minRows) {
    // Bands can run on several threads at once, so appending to the shared list is guarded.
    std::mutex lock;
    TBands bands;
    ParallelRows(count, minRows, [&](int first, int last) {
        std::lock_guard<std::mutex> guard(lock);
        bands.emplace_back(first, last);
    });
    // Bands finish in any order, so sorting by first row makes the list comparable with
    // ExpectedBands.
    std::sort(bands.begin(), bands.end());
    return bands;
}

TBands ExpectedBands(int count, int bands) {
    TBands expected;
    for (int band = 0; band < bands; ++band)
        expected.emplace_back(int(int64_t(count) * band / bands), int(int64_t(count) * (band + 1) / bands));
    return expected;
}

class PixelWork : public ::testing::Test {
protected:
    // Four threads cap the split at four bands. The cases below expect 7 rows to make four bands,
    // 3 rows three bands, 39 rows with minRows 10 three bands, and 9 rows with minRows 10 a single
    // band.
    void SetUp() override { SetPixelThreadCount(4); }
    void TearDown() override { SetPixelThreadCount(0); }
};

} // namespace

TEST_F(PixelWork, BandsAreSplitAlikeFromEveryCaller) {
    struct Case {
        int count, minRows, bands;
    } cases[] = {{1001, 10, 4}, {7, 1, 4}, {3, 1, 3}, {39, 10, 3}, {9, 10, 1}, {100000, 64, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(BandsOf(c.count, c.minRows), ExpectedBands(c.count, c.bands)) << c.count;

    // Eight callers at once, some calling again from within a band: every
    // call gets its own rows exactly once.
    std::vector<std::thread> callers;
    // Each thread writes only its own slot, so the counts need no lock.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([t, &failures] {
            for (int call = 0; call < 40; ++call) {
                // Each thread and call gets a different row count, for example thread 3 on call 5
                // gets 50 + 39 + 5 = 94.
                const int count = 50 + t * 13 + call;
                std::vector<int> seen(size_t(count), 0);
                ParallelRows(count, 1, [&](int first, int last) {
                    for (int i = first; i < last; ++i)
                        ++seen[size_t(i)];
                    // Even threads start a second ParallelRows from inside a band, and that nested
                    // call must still split its 40 rows into four bands of 10.
                    if (t % 2 == 0 && BandsOf(40, 1) != ExpectedBands(40, 4)) ++failures[size_t(t)];
                });
                // Every row must be counted exactly once, with none skipped and none repeated.
                if (std::count(seen.begin(), seen.end(), 1) != count) ++failures[size_t(t)];
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST_F(PixelWork, CallsReuseTheSameWorkers) {
    std::mutex lock;
    std::set<pid_t> threads;
    for (int call = 0; call < 200; ++call)
        ParallelRows(400, 1, [&](int, int) {
            std::lock_guard<std::mutex> guard(lock);
            threads.insert(gettid());
        });
    // The caller and at most three workers, whatever the number of calls.
    EXPECT_LE(threads.size(), 4u);
    // The calling thread runs bands itself as well as handing them out.
    EXPECT_TRUE(threads.count(gettid()));
}

TEST_F(PixelWork, BandsRunAtTheCallersPriority) {
    std::mutex lock;
    std::set<int> seen;
    int callerNiceness = 0;
    std::thread lowered([&] {
        // On Linux, PRIO_PROCESS with a thread id changes only this thread's niceness, so the pool
        // threads keep theirs unless ParallelRows adjusts them.
        setpriority(PRIO_PROCESS, id_t(gettid()), getpriority(PRIO_PROCESS, id_t(gettid())) + 3);
        callerNiceness = getpriority(PRIO_PROCESS, id_t(gettid()));
        for (int call = 0; call < 20; ++call)
            ParallelRows(400, 1, [&](int, int) {
                std::lock_guard<std::mutex> guard(lock);
                seen.insert(getpriority(PRIO_PROCESS, id_t(gettid())));
            });
    });
    lowered.join();
    // Every band, on whichever thread it ran, must report the niceness of the thread that called.
    EXPECT_EQ(seen, std::set<int>{callerNiceness});
}

TEST_F(PixelWork, AFailingBandReachesItsCallerOnly) {
    std::thread other([] {
        for (int call = 0; call < 50; ++call)
            EXPECT_NO_THROW(ParallelRows(64, 1, [](int, int) {}));
    });
    for (int call = 0; call < 50; ++call)
        EXPECT_THROW(ParallelRows(64, 1,
                                  [](int first, int) {
                                      // Only bands after the first one throw, so the failure
                                      // arises in a band away from row 0, while calls from the
                                      // other thread must see no exception at the same time.
                                      if (first > 0) throw Exception(QStringLiteral("band failed"));
                                  }),
                     Exception);
    other.join();
}
