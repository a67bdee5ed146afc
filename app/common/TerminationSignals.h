#pragma once
// The end of the session (SIGHUP), a stop request (SIGTERM) and Ctrl+C
// (SIGINT) reach the program on its event loop, as a call of stop, so that
// the program ends its own way: the work in hand finished, its files and
// settings written. Any event loop runs it, a box's too.

#include <functional>

class QObject;

// Once per program; the notifier lives as long as parent.
void EndOnTerminationSignals(QObject* parent, std::function<void()> stop);
