#pragma once
// A pool of worker threads fed from a locked work queue. The owner sets a
// worker callback and shared parameters, starts the pool and adds jobs; each
// worker takes the oldest job, calls the worker callback with it, frees it
// and hands results, progress markers and messages back through two more
// locked queues that the owner drains on its own thread. Idle workers poll
// the work queue every 15 ms.
//
// Every pool operation belongs to the owner's thread; the workers run only
// the callbacks. Parameters are read by all workers at once and must not
// change while the pool runs. Stopping waits for every running job to end.

#include "picturelist/LockedQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Base of everything that travels through a pool: jobs, results, messages
// and the shared parameters.
class TMultiThreadObject {
public:
    virtual ~TMultiThreadObject() = default;
};
using TMultiThreadObjectPtr = std::unique_ptr<TMultiThreadObject>;

enum TThreadCount { tcAutomatic, tcManual };
// Worker priorities; below normal lowers the thread's niceness, above normal
// is tried and silently refused without the right to raise it.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Locked first-in first-out queue of objects; Pop gives null when empty.
class TMultiThreadMessageQueue {
public:
    void Add(TMultiThreadObjectPtr object) { FObjectQueue.Add(std::move(object)); }
    TMultiThreadObjectPtr Pop();
    int Count() const { return FObjectQueue.Count(); }
    // Frees every queued object, head first; destruction does the same.
    void Clear() { FObjectQueue.Clear(); }

private:
    TLockedQueue<TMultiThreadObject> FObjectQueue;
};

// Posted to the result queue after every job while progress is reported.
class TProgress : public TMultiThreadObject {
public:
    int32_t Dummy = 0;
};

class TMultiThread2;
class TMultiThreadThread;

// On the worker thread, once when it starts; an error skips its jobs.
using TThreadStartCallback =
    std::function<void(TMultiThreadThread& thread, const TMultiThreadObject* parameters)>;
// On the worker thread, once before it ends.
using TThreadFinishedCallback = TThreadStartCallback;
// On the worker thread, once per job. The worker keeps the job by taking it
// out of data, and hands back a result by putting it into results.
using TThreadWorkerCallback =
    std::function<void(TMultiThreadThread& thread, const TMultiThreadObject* parameters,
                       TMultiThreadObjectPtr& data, TMultiThreadObjectPtr& results)>;
// On the owner's thread; taking the object out of results keeps it.
using TThreadResultsCallback = std::function<void(TMultiThread2& sender, TMultiThreadObjectPtr& results)>;
// On the owner's thread; taking the object out keeps it.
using TThreadMessage = std::function<void(TMultiThread2& sender, TMultiThreadObjectPtr& messageObject)>;

// What every thread receives at Start: the pool's settings at that moment.
struct TMultiThreadSettings {
    TThreadWorkerCallback WorkerCallback;
    TThreadPriority ThreadPriority = tpNormal;
    TThreadStartCallback ThreadStartCallback;
    TThreadFinishedCallback ThreadFinishedCallback;
    TMultiThreadMessageQueue* WorkMessageQueue = nullptr;
    TMultiThreadMessageQueue* MessageQueue = nullptr;
    TMultiThreadMessageQueue* ResultMessageQueue = nullptr;
    const TMultiThreadObject* Parameters = nullptr;
    bool AutoFreeData = true;
    bool AutoFreeResults = true;
    bool ReportProgress = true;
};

// One worker. Runs from construction until asked to terminate; the pool
// joins and frees it.
class TMultiThreadThread {
public:
    explicit TMultiThreadThread(const TMultiThreadSettings& settings);
    TMultiThreadThread(const TMultiThreadThread&) = delete;
    TMultiThreadThread& operator=(const TMultiThreadThread&) = delete;
    // Asks the thread to terminate and waits for it.
    ~TMultiThreadThread();

    // Set when the pool asks the thread to stop; long workers may poll it.
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    void Terminate() { FTerminated.store(true, std::memory_order_release); }
    void WaitFor();
    // Appends a message for the owner; null is ignored.
    void SendMessage(TMultiThreadObjectPtr messageObject);

private:
    void Execute();
    void RunJob(TMultiThreadObjectPtr data);

    TMultiThreadSettings FSettings;
    TMultiThreadObjectPtr FResults;
    std::atomic<bool> FTerminated{false};
    std::thread FThread; // last: starts once everything above exists
};

class TMultiThread2 {
public:
    TMultiThread2() = default;
    TMultiThread2(const TMultiThread2&) = delete;
    TMultiThread2& operator=(const TMultiThread2&) = delete;
    // Clear, Stop, then the parameters when owned.
    ~TMultiThread2();

    TThreadCount ThreadCount() const { return FThreadCount; }
    void SetThreadCount(TThreadCount value) { FThreadCount = value; }
    int ThreadCountManual() const { return FThreadCountManual; }
    void SetThreadCountManual(int value) { FThreadCountManual = value; }
    // The count chosen by the last Start.
    int ThreadCountUse() const { return FThreadCountUse; }
    bool AutoFreeData() const { return FAutoFreeData; }
    void SetAutoFreeData(bool value) { FAutoFreeData = value; }
    bool AutoFreeResults() const { return FAutoFreeResults; }
    void SetAutoFreeResults(bool value) { FAutoFreeResults = value; }
    bool AutoFreeMessages() const { return FAutoFreeMessages; }
    void SetAutoFreeMessages(bool value) { FAutoFreeMessages = value; }
    bool AutoFreeParameters() const { return FAutoFreeParameters; }
    void SetAutoFreeParameters(bool value) { FAutoFreeParameters = value; }
    bool ReportProgress() const { return FReportProgress; }
    void SetReportProgress(bool value) { FReportProgress = value; }

    const TThreadStartCallback& ThreadStartCallback() const { return EThreadStartCallback; }
    void SetThreadStartCallback(TThreadStartCallback value) { EThreadStartCallback = std::move(value); }
    const TThreadFinishedCallback& ThreadFinishedCallback() const { return EThreadFinishedCallback; }
    void SetThreadFinishedCallback(TThreadFinishedCallback value) {
        EThreadFinishedCallback = std::move(value);
    }
    const TThreadWorkerCallback& ThreadWorkerCallback() const { return EThreadWorkerCallback; }
    void SetThreadWorkerCallback(TThreadWorkerCallback value) { EThreadWorkerCallback = std::move(value); }
    const TThreadResultsCallback& ThreadResultsCallback() const { return EThreadResultsCallback; }
    void SetThreadResultsCallback(TThreadResultsCallback value) { EThreadResultsCallback = std::move(value); }
    const TThreadMessage& ThreadMessage() const { return EThreadMessage; }
    void SetThreadMessage(TThreadMessage value) { EThreadMessage = std::move(value); }

    // The shared, read-only input of all workers; owned with AutoFreeParameters.
    // A replaced owned object is freed at once while the pool is stopped, and
    // at the next Stop while threads may still read it.
    TMultiThreadObject* Parameters() const { return FParameters; }
    void SetParameters(TMultiThreadObject* value);

    // Nothing while active; otherwise starts the chosen number of threads
    // with a snapshot of the current settings.
    void Start();
    void Stop() { TerminateAllThreads(); }
    // Asks every thread to terminate, then waits for and frees each in order.
    void TerminateAllThreads();
    bool Active() const { return !FThreads.empty(); }
    int RunningThreadCount() const { return int(FThreads.size()); }

    // Queues a job (the pool owns it) and counts it in WorkLeft; always true.
    bool AddWork(TMultiThreadObjectPtr data);
    // Frees the queued jobs, messages and results; WorkLeft becomes 0.
    void Clear();
    // Jobs added and not yet reported done by a progress marker.
    uint64_t WorkLeft() const { return FWorkToDo; }
    bool WorkFinished() const { return FWorkToDo == 0; }

    // Owner's thread: delivers the queued messages to ThreadMessage.
    void CheckIncomingMessages();
    // Owner's thread: counts progress markers off WorkLeft and delivers the
    // other results to ThreadResultsCallback.
    void CheckIncomingResults();

    // The number of logical processors reported when the program started.
    static int ProcessorCount();

    TThreadPriority ThreadPriority = tpNormal;
    TMultiThreadMessageQueue WorkMessageQueue;
    TMultiThreadMessageQueue MessageQueue;
    TMultiThreadMessageQueue ResultMessageQueue;

private:
    void FreeRetiredParameters();

    TThreadCount FThreadCount = tcAutomatic;
    int FThreadCountManual = 4;
    int FThreadCountUse = 0;
    bool FAutoFreeData = true;
    bool FAutoFreeResults = true;
    bool FAutoFreeMessages = true;
    bool FAutoFreeParameters = true;
    TThreadStartCallback EThreadStartCallback;
    TThreadFinishedCallback EThreadFinishedCallback;
    TThreadWorkerCallback EThreadWorkerCallback;
    TThreadResultsCallback EThreadResultsCallback;
    TThreadMessage EThreadMessage;
    std::vector<std::unique_ptr<TMultiThreadThread>> FThreads;
    uint64_t FWorkToDo = 0;
    bool FReportProgress = true;
    TMultiThreadObject* FParameters = nullptr;
    std::vector<std::unique_ptr<TMultiThreadObject>> FRetiredParameters;
};
