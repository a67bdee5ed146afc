#include "picturelist/MultiThread2.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Taken once, at program start.
const int StartupProcessorCount = std::max(1, int(std::thread::hardware_concurrency()));

constexpr std::chrono::milliseconds IdlePollInterval{15};

// Niceness steps of the priorities, tpIdle to tpTimeCritical. On Linux the
// niceness belongs to the thread, so this changes the calling thread alone.
void ApplyPriority(TThreadPriority priority) {
    static constexpr int NiceSteps[] = {19, 10, 5, 0, -5, -10, -20};
    const int step = NiceSteps[priority];
    if (step == 0) return;
    const pid_t tid = gettid();
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, id_t(tid));
    if (errno != 0) return;
    // Raising needs a right we usually lack; the thread then runs at normal priority.
    setpriority(PRIO_PROCESS, id_t(tid), std::clamp(current + step, -20, 19));
}

// Lets go of an object whose owner is someone else.
void Relinquish(TMultiThreadObjectPtr& object) {
    static_cast<void>(object.release());
}

} // namespace

// ---------------------------------------------------------------- TMultiThreadMessageQueue

TMultiThreadObjectPtr TMultiThreadMessageQueue::Pop() {
    TMultiThreadObjectPtr object;
    FObjectQueue.TryPop(object);
    return object;
}

// ---------------------------------------------------------------- TMultiThreadThread

TMultiThreadThread::TMultiThreadThread(const TMultiThreadSettings& settings) : FSettings(settings) {
    FThread = std::thread([this] { Execute(); });
}

TMultiThreadThread::~TMultiThreadThread() {
    Terminate();
    WaitFor();
}

void TMultiThreadThread::WaitFor() {
    if (FThread.joinable()) FThread.join();
}

void TMultiThreadThread::SendMessage(TMultiThreadObjectPtr messageObject) {
    if (messageObject) FSettings.MessageQueue->Add(std::move(messageObject));
}

void TMultiThreadThread::Execute() {
    ApplyPriority(FSettings.ThreadPriority);
    try {
        if (FSettings.ThreadStartCallback) FSettings.ThreadStartCallback(*this, FSettings.Parameters);
    } catch (...) {
        return; // a thread that could not start runs no jobs
    }
    while (!Terminated()) {
        TMultiThreadObjectPtr data = FSettings.WorkMessageQueue->Pop();
        if (!data) {
            std::this_thread::sleep_for(IdlePollInterval);
            continue;
        }
        RunJob(std::move(data));
    }
    try {
        if (FSettings.ThreadFinishedCallback) FSettings.ThreadFinishedCallback(*this, FSettings.Parameters);
    } catch (...) {
    }
}

// Worker call, progress marker, job freed, results posted. Errors end the
// job, never the thread.
void TMultiThreadThread::RunJob(TMultiThreadObjectPtr data) {
    try {
        FResults.reset();
        if (FSettings.WorkerCallback) {
            try {
                FSettings.WorkerCallback(*this, FSettings.Parameters, data, FResults);
            } catch (...) {
            }
        }
        if (FSettings.ReportProgress) FSettings.ResultMessageQueue->Add(std::make_unique<TProgress>());
        if (data) {
            if (FSettings.AutoFreeData)
                data.reset();
            else
                Relinquish(data);
        }
        if (FResults) {
            // Results that the pool may not free are posted even after a stop
            // request, so that the queue frees them at the latest.
            if (!Terminated() || !FSettings.AutoFreeResults)
                FSettings.ResultMessageQueue->Add(std::move(FResults));
            else
                FResults.reset();
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------- TMultiThread2

TMultiThread2::~TMultiThread2() {
    Clear();
    Stop();
    if (FAutoFreeParameters) delete FParameters;
    FParameters = nullptr;
}

int TMultiThread2::ProcessorCount() {
    return StartupProcessorCount;
}

void TMultiThread2::SetParameters(TMultiThreadObject* value) {
    if (value == FParameters) return;
    if (FAutoFreeParameters && FParameters) {
        if (Active())
            FRetiredParameters.emplace_back(FParameters); // running threads may still read it
        else
            delete FParameters;
    }
    FParameters = value;
}

void TMultiThread2::FreeRetiredParameters() {
    FRetiredParameters.clear();
}

void TMultiThread2::Start() {
    if (Active()) return;
    FThreadCountUse = FThreadCount == tcManual ? FThreadCountManual : ProcessorCount();
    TMultiThreadSettings settings;
    settings.WorkerCallback = EThreadWorkerCallback;
    settings.ThreadPriority = ThreadPriority;
    settings.ThreadStartCallback = EThreadStartCallback;
    settings.ThreadFinishedCallback = EThreadFinishedCallback;
    settings.WorkMessageQueue = &WorkMessageQueue;
    settings.MessageQueue = &MessageQueue;
    settings.ResultMessageQueue = &ResultMessageQueue;
    settings.Parameters = FParameters;
    settings.AutoFreeData = FAutoFreeData;
    settings.AutoFreeResults = FAutoFreeResults;
    settings.ReportProgress = FReportProgress;
    for (int i = 0; i < FThreadCountUse; ++i)
        FThreads.push_back(std::make_unique<TMultiThreadThread>(settings));
}

void TMultiThread2::TerminateAllThreads() {
    for (auto& thread : FThreads)
        thread->Terminate();
    for (auto& thread : FThreads) {
        thread->WaitFor();
        thread.reset();
    }
    FThreads.clear();
    FreeRetiredParameters();
}

bool TMultiThread2::AddWork(TMultiThreadObjectPtr data) {
    WorkMessageQueue.Add(std::move(data));
    ++FWorkToDo;
    return true;
}

void TMultiThread2::Clear() {
    WorkMessageQueue.Clear();
    MessageQueue.Clear();
    ResultMessageQueue.Clear();
    FWorkToDo = 0;
}

void TMultiThread2::CheckIncomingMessages() {
    while (MessageQueue.Count() > 0) {
        TMultiThreadObjectPtr message = MessageQueue.Pop();
        if (!message) continue;
        if (EThreadMessage) EThreadMessage(*this, message);
        if (message && !FAutoFreeMessages) Relinquish(message);
    }
}

void TMultiThread2::CheckIncomingResults() {
    while (ResultMessageQueue.Count() > 0) {
        TMultiThreadObjectPtr results = ResultMessageQueue.Pop();
        if (!results) continue;
        if (dynamic_cast<TProgress*>(results.get())) {
            // A job that ran across a Clear reports after the count was reset.
            if (FWorkToDo > 0) --FWorkToDo;
            continue;
        }
        if (EThreadResultsCallback) EThreadResultsCallback(*this, results);
        if (results && !FAutoFreeResults) Relinquish(results);
    }
}
