/*
 * Delivers SIGTERM, SIGINT and SIGHUP to the event loop through a pipe: the handler writes one
 * byte, a QSocketNotifier on the read end wakes the loop, and the slot drains the pipe and calls
 * stop.
 */
#include "app/common/TerminationSignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Shared by the handler and the notifier; -1 until created, so a second call reuses the same pipe.
int TerminationPipe[2] = {-1, -1};

// Only what a signal handler may do: one byte into the pipe.
void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(TerminationPipe[1], &byte, 1);
}

} // namespace

void EndOnTerminationSignals(QObject* parent, std::function<void()> stop) {
    // Non-blocking, so the handler's write never waits and the drain loop ends once the pipe is
    // empty. If the pipe cannot be made, no handlers are installed.
    if (TerminationPipe[0] < 0 && ::pipe2(TerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(TerminationPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [stop = std::move(stop)] {
        char bytes[16];
        // Reads every waiting byte, so several signals in a row lead to a single call of stop.
        while (::read(TerminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        stop();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}
