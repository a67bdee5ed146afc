#pragma once
// Work of a run done beside the window: the window's thread waits for it
// letting events through, as the progress handler does between pictures,
// so that the window answers (repaints, the timer, a close, the termination
// signals) while a picture is read. Once the run is to stop, the work in
// hand is abandoned: a decode in a decoder process ends at once, one in
// this process ends on its thread with its result dropped, and the
// program's end waits for it (AwaitAbandonedThreads).

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// Ends a run between two steps: raised after a picture once the run is to
// stop, and by a wait for work beside the window.
struct TRunStopped {};

// While it lives, the run on this thread is to stop once stopRequested says
// true (asked only on this thread).
class TRunStopScope {
public:
    explicit TRunStopScope(std::function<bool()> stopRequested);
    ~TRunStopScope();
    TRunStopScope(const TRunStopScope&) = delete;
    TRunStopScope& operator=(const TRunStopScope&) = delete;

private:
    std::function<bool()> FStop;
    const std::function<bool()>* FPrevious;
};
// True when the stop of this thread's TRunStopScope says so.
bool RunStopRequested();

// True on the thread of the program's event loop (the window's).
bool OnTheWindowsThread();

// Runs work on a thread of its own while the calling thread, the window's,
// lets events through, and returns once it has ended, raising what it
// raised. On that thread DecodeTicket takes the memory at once (the
// window's thread waits for its picture), and its TDecodeStopScope says
// stop once the work is abandoned: when the run is to stop first, which
// raises TRunStopped. What work holds then goes on its thread.
void DecodeBesideTheWindow(std::function<void()> work);

// Keeps a thread whose work was abandoned until it has ended (ended says
// so), joining it then; the program's end waits for it.
void KeepAbandonedThread(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended);
// Joins every kept thread, waiting for those still at work.
void AwaitAbandonedThreads();
// The kept threads not yet joined.
int AbandonedThreads();
