/*
 * These tests drive a worker pool. Jobs given to AddWork wait on WorkMessageQueue until Start
 * creates threads, and each job then goes through the worker callback, which may fill in a result.
 * Progress markers (TProgress) and results are posted to ResultMessageQueue. CheckIncomingResults
 * passes the results, never the markers, to the results callback on the caller's thread. Most
 * tests use a single worker thread so the order of events is fixed, and they poll shared atomics
 * with WaitUntil until the threads catch up.
 */
#include "ThreadTestSupport.h"
#include "picturelist/MultiThread2.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// A job or result that counts its destruction and may run a check then.
class TTestObject : public TMultiThreadObject {
public:
    // A null freed pointer means destruction is not counted; otherwise the pointed-to counter must
    // outlive the object.
    explicit TTestObject(int tag, std::atomic<int>* freed = nullptr) : Tag(tag), FFreed(freed) {}
    // OnFree runs before the counter is raised, so a check made in OnFree sees the pool as it was
    // at the moment of freeing.
    ~TTestObject() override {
        if (OnFree) OnFree();
        if (FFreed) ++*FFreed;
    }
    int Tag;
    std::function<void()> OnFree;

private:
    std::atomic<int>* FFreed;
};

// The caller must pass an object built as TTestObject, because static_cast checks nothing at run
// time.
int TagOf(const TMultiThreadObject* object) {
    return static_cast<const TTestObject*>(object)->Tag;
}

// A switch that workers wait on for at most ten seconds.
class TGate {
public:
    // Opening is one-way: nothing closes the gate again.
    void Open() { FOpen = true; }
    void Wait() const {
        WaitUntil([this] { return FOpen.load(); });
    }

private:
    std::atomic<bool> FOpen{false};
};

// Manual mode with a count of one gives exactly one worker, so jobs run one at a time in the order
// they were added.
std::unique_ptr<TMultiThread2> SingleThreadPool(TThreadWorkerCallback worker) {
    auto pool = std::make_unique<TMultiThread2>();
    pool->SetThreadCount(tcManual);
    pool->SetThreadCountManual(1);
    pool->SetThreadWorkerCallback(std::move(worker));
    return pool;
}

} // namespace

// A negative manual count gives zero threads, and automatic mode ignores the manual value. A
// second Start must not add threads.
TEST(MultiThread2, ThreadCountFollowsTheSettingsAndStartIsIdempotent) {
    struct Case {
        TThreadCount mode;
        int manual;
        int expected;
    } cases[] = {
        {tcManual, 4, 4},
        {tcManual, 0, 0},
        {tcManual, -2, 0},
        {tcAutomatic, 4, TMultiThread2::ProcessorCount()},
    };
    for (const auto& c : cases) {
        TMultiThread2 pool;
        pool.SetThreadCount(c.mode);
        pool.SetThreadCountManual(c.manual);
        pool.Start();
        EXPECT_EQ(pool.RunningThreadCount(), c.expected) << c.manual;
        EXPECT_EQ(pool.Active(), c.expected > 0);
        pool.Start();
        EXPECT_EQ(pool.RunningThreadCount(), c.expected) << "second Start";
        pool.Stop();
        EXPECT_FALSE(pool.Active());
    }
    // ProcessorCount reports at least 1, even when hardware_concurrency returns 0 because the
    // count is unknown.
    EXPECT_EQ(TMultiThread2::ProcessorCount(), std::max(1, int(std::thread::hardware_concurrency())));
}

TEST(MultiThread2, JobAddedBeforeStartRunsAfterItInOrderOfEvents) {
    // Order per job: worker call, progress marker, job freed, results posted.
    TMultiThreadMessageQueue* results = nullptr;
    // -1 is a sentinel that stays in place if OnFree never ran.
    std::atomic<int> resultsWhenJobFreed{-1};
    auto pool = SingleThreadPool([](TMultiThreadThread&, const TMultiThreadObject*,
                                    TMultiThreadObjectPtr& data, TMultiThreadObjectPtr& result) {
        result = std::make_unique<TTestObject>(TagOf(data.get()) * 10);
    });
    results = &pool->ResultMessageQueue;
    auto job = std::make_unique<TTestObject>(7);
    job->OnFree = [&] { resultsWhenJobFreed = results->Count(); };
    pool->AddWork(std::move(job));
    EXPECT_EQ(pool->WorkLeft(), 1u);

    // Gives a thread the chance to run the job too early; without Start the job must still be
    // queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pool->WorkMessageQueue.Count(), 1) << "ran without Start";

    pool->Start();
    // Two entries are expected: the progress marker, then the result with tag 7 * 10 = 70.
    ASSERT_TRUE(WaitUntil([&] { return results->Count() == 2; }));
    // A count of 1 at free time shows the marker was already posted and the result was not yet.
    EXPECT_EQ(resultsWhenJobFreed, 1) << "the job is freed after the marker, before the results";
    auto first = results->Pop();
    auto second = results->Pop();
    EXPECT_NE(dynamic_cast<TProgress*>(first.get()), nullptr);
    EXPECT_EQ(TagOf(second.get()), 70);
}

TEST(MultiThread2, FailingWorkerStillFreesAndReportsEveryJob) {
    std::atomic<int> freed{0};
    auto pool = SingleThreadPool([](TMultiThreadThread&, const TMultiThreadObject*, TMultiThreadObjectPtr&,
                                    TMultiThreadObjectPtr& results) {
        results = std::make_unique<TTestObject>(0); // set before the failure: still delivered
        throw std::runtime_error("worker failed");
    });
    // The queue then holds 10 entries: five markers and five results. Each result is set before
    // the throw, so a failing worker still yields one.
    pool->SetAutoFreeResults(true);
    pool->Start();
    for (int i = 0; i < 5; ++i)
        pool->AddWork(std::make_unique<TTestObject>(i, &freed));
    ASSERT_TRUE(WaitUntil([&] { return freed == 5; }));
    ASSERT_TRUE(WaitUntil([&] { return pool->ResultMessageQueue.Count() == 10; }));
    int delivered = 0;
    // The handler is installed only after everything has arrived, so every delivery happens inside
    // the CheckIncomingResults call below.
    pool->SetThreadResultsCallback([&](TMultiThread2&, TMultiThreadObjectPtr& r) {
        EXPECT_EQ(dynamic_cast<TProgress*>(r.get()), nullptr) << "a progress marker reached the handler";
        ++delivered;
    });
    pool->CheckIncomingResults();
    EXPECT_EQ(delivered, 5);
    EXPECT_TRUE(pool->WorkFinished());
    // The thread survives all five exceptions.
    EXPECT_EQ(pool->RunningThreadCount(), 1);
}

TEST(MultiThread2, WorkerAndResultHandlerMayKeepTheirObjects) {
    std::atomic<int> freed{0};
    std::mutex keptLock;
    std::vector<TMultiThreadObjectPtr> keptJobs;
    auto pool = SingleThreadPool([&](TMultiThreadThread&, const TMultiThreadObject*,
                                     TMultiThreadObjectPtr& data, TMultiThreadObjectPtr& results) {
        // Results also count into freed. Odd jobs are left in data for the pool to free; even jobs
        // are moved out and kept.
        results = std::make_unique<TTestObject>(TagOf(data.get()), &freed);
        if (TagOf(data.get()) % 2 == 0) {
            std::lock_guard<std::mutex> lock(keptLock);
            keptJobs.push_back(std::move(data));
        }
    });
    // With progress off, the result queue holds only the four results.
    pool->SetReportProgress(false);
    pool->Start();
    for (int i = 0; i < 4; ++i)
        pool->AddWork(std::make_unique<TTestObject>(i, &freed));
    ASSERT_TRUE(WaitUntil([&] { return pool->ResultMessageQueue.Count() == 4; }));
    // 2 counts jobs 1 and 3; results are not freed before they are handled.
    EXPECT_EQ(freed, 2) << "only the jobs the worker left behind are freed";

    std::vector<TMultiThreadObjectPtr> keptResults;
    pool->SetThreadResultsCallback([&](TMultiThread2&, TMultiThreadObjectPtr& r) {
        if (TagOf(r.get()) < 2) keptResults.push_back(std::move(r));
    });
    pool->CheckIncomingResults();
    // 4 = the two freed jobs plus the results tagged 2 and 3, which the handler left in place.
    EXPECT_EQ(freed, 4);
    ASSERT_EQ(keptResults.size(), 2u);
    EXPECT_EQ(TagOf(keptResults[0].get()), 0);
    std::lock_guard<std::mutex> lock(keptLock);
    ASSERT_EQ(keptJobs.size(), 2u);
    EXPECT_EQ(TagOf(keptJobs[1].get()), 2);
}

TEST(MultiThread2, ClearDropsQueuedJobsWhileTheRunningOneFinishes) {
    std::atomic<int> freed{0};
    std::atomic<int> started{0};
    TGate gate;
    auto pool = SingleThreadPool([&](TMultiThreadThread&, const TMultiThreadObject*,
                                     TMultiThreadObjectPtr& data, TMultiThreadObjectPtr& results) {
        ++started;
        gate.Wait();
        results = std::make_unique<TTestObject>(TagOf(data.get()));
    });
    pool->Start();
    for (int i = 0; i < 3; ++i)
        pool->AddWork(std::make_unique<TTestObject>(i, &freed));
    // Waiting until job 0 is inside the worker makes Clear find exactly jobs 1 and 2 still queued.
    ASSERT_TRUE(WaitUntil([&] { return started == 1; }));

    pool->Clear();
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(pool->WorkLeft(), 0u);
    gate.Open();
    // Job 0 finishes after the Clear and posts its marker and its result.
    ASSERT_TRUE(WaitUntil([&] { return pool->ResultMessageQueue.Count() == 2; }));
    EXPECT_EQ(freed, 3);
    pool->CheckIncomingResults();
    // WorkLeft is unsigned, so a marker that arrives after Clear zeroed the count must not
    // subtract from zero.
    EXPECT_EQ(pool->WorkLeft(), 0u) << "a late marker must not wrap the count";
    EXPECT_EQ(started, 1);
}

TEST(MultiThread2, DestructionFreesQueuedJobsAndWaitsForTheRunningOne) {
    std::atomic<int> freed{0};
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    {
        auto pool = SingleThreadPool([&](TMultiThreadThread& thread, const TMultiThreadObject*,
                                         TMultiThreadObjectPtr&, TMultiThreadObjectPtr&) {
            started = true;
            // The worker returns only once destroying the pool marks its thread as terminated, so
            // the destructor has to wait for it.
            WaitUntil([&] { return thread.Terminated(); });
            finished = true;
        });
        pool->Start();
        for (int i = 0; i < 3; ++i)
            pool->AddWork(std::make_unique<TTestObject>(i, &freed));
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
    }
    EXPECT_TRUE(finished);
    // 3 = the running job plus the two still queued.
    EXPECT_EQ(freed, 3);
}

TEST(MultiThread2, StartAndFinishCallbacksFrameEachThread) {
    std::mutex lock;
    std::vector<std::string> events;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(what);
    };
    TMultiThread2 pool;
    pool.SetThreadCount(tcManual);
    pool.SetThreadCountManual(2);
    // Each of the two threads calls the start callback once before any finish; the callbacks run
    // on the worker threads, hence the lock.
    pool.SetThreadStartCallback([&](TMultiThreadThread&, const TMultiThreadObject*) { note("start"); });
    pool.SetThreadFinishedCallback([&](TMultiThreadThread&, const TMultiThreadObject*) { note("finish"); });
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return events.size() == 2;
    }));
    pool.Stop();
    EXPECT_EQ(events, (std::vector<std::string>{"start", "start", "finish", "finish"}));

    // A thread whose start fails runs no jobs and skips its finish; a stopped
    // pool started again picks up the jobs still queued.
    events.clear();
    pool.SetThreadCountManual(1);
    // A start callback that throws makes that thread run no jobs and skips its finish callback.
    pool.SetThreadStartCallback([](TMultiThreadThread&, const TMultiThreadObject*) { throw 1; });
    pool.Start();
    pool.AddWork(std::make_unique<TTestObject>(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    pool.Stop();
    // The job is still queued after Stop.
    EXPECT_EQ(pool.WorkMessageQueue.Count(), 1);
    EXPECT_TRUE(events.empty());

    // nullptr clears the callback, and the next Start picks up the queued job.
    pool.SetThreadStartCallback(nullptr);
    pool.Start();
    ASSERT_TRUE(WaitUntil([&] { return pool.ResultMessageQueue.Count() == 1; }));
    pool.CheckIncomingResults();
    EXPECT_TRUE(pool.WorkFinished());
}

TEST(MultiThread2, MessagesReachTheOwnerAndNullIsIgnored) {
    auto pool = SingleThreadPool([](TMultiThreadThread& thread, const TMultiThreadObject* parameters,
                                    TMultiThreadObjectPtr& data, TMultiThreadObjectPtr&) {
        // A null message is dropped, so the owner's queue gets only the two real messages: 1 + 100
        // and 2 + 100.
        thread.SendMessage(nullptr);
        thread.SendMessage(std::make_unique<TTestObject>(TagOf(data.get()) + TagOf(parameters)));
    });
    std::atomic<int> parametersFreed{0};
    // The pool takes ownership of the raw pointer: it frees the set later, as parametersFreed
    // shows.
    pool->SetParameters(new TTestObject(100, &parametersFreed));
    pool->Start();
    pool->AddWork(std::make_unique<TTestObject>(1));
    pool->AddWork(std::make_unique<TTestObject>(2));
    ASSERT_TRUE(WaitUntil([&] { return pool->MessageQueue.Count() == 2; }));
    std::vector<int> tags;
    pool->SetThreadMessage([&](TMultiThread2& sender, TMultiThreadObjectPtr& message) {
        EXPECT_EQ(&sender, pool.get());
        tags.push_back(TagOf(message.get()));
    });
    pool->CheckIncomingMessages();
    EXPECT_EQ(tags, (std::vector<int>{101, 102}));
    EXPECT_EQ(pool->MessageQueue.Count(), 0);

    // Owned parameters: a replacement frees the old set once no thread reads it.
    pool->SetParameters(new TTestObject(200, &parametersFreed));
    EXPECT_EQ(parametersFreed, 0) << "freed while a thread may still read it";
    pool->Stop();
    EXPECT_EQ(parametersFreed, 1);
    // Destroying the pool frees the current set of parameters.
    pool.reset();
    EXPECT_EQ(parametersFreed, 2);
}

TEST(MultiThread2, LowerPriorityRaisesTheWorkersNiceness) {
    // -100 lies outside the nice range of -20 to 19, so it marks a value the worker has not yet
    // written.
    std::atomic<int> workerNice{-100};
    auto pool = SingleThreadPool(
        [&](TMultiThreadThread&, const TMultiThreadObject*, TMultiThreadObjectPtr&, TMultiThreadObjectPtr&) {
            workerNice = getpriority(PRIO_PROCESS, id_t(gettid()));
        });
    pool->ThreadPriority = tpLower;
    pool->Start();
    pool->AddWork(std::make_unique<TTestObject>(0));
    ASSERT_TRUE(WaitUntil([&] { return workerNice != -100; }));
    const int ownNice = getpriority(PRIO_PROCESS, id_t(gettid()));
    // Lower priority adds 5 to the niceness, capped at 19: an owner at 0 gives 5, an owner at 17
    // gives 19.
    EXPECT_EQ(workerNice, std::min(19, ownNice + 5));
}
