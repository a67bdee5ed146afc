#pragma once
// Readable test output for Qt texts.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// The characters Unicode assigns from first to last.
inline QString AssignedCharacters(char32_t first, char32_t last) {
    QString text;
    for (char32_t c = first; c <= last; ++c)
        if (QChar::category(c) != QChar::Other_NotAssigned) text += QString::fromUcs4(&c, 1);
    return text;
}

#include "TestSupport.h"

#include <QFile>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

// Machine and user registry roots in a temporary folder while it lives.
class TTestRegistry {
public:
    TTestRegistry() {
        qputenv("KELVANE_REGISTRY_MACHINE_ROOT", QFile::encodeName(Home.File(QStringLiteral("machine"))));
        qputenv("KELVANE_REGISTRY_USER_ROOT", QFile::encodeName(Home.File(QStringLiteral("user"))));
    }
    ~TTestRegistry() {
        qunsetenv("KELVANE_REGISTRY_MACHINE_ROOT");
        qunsetenv("KELVANE_REGISTRY_USER_ROOT");
    }
    TTestHome Home;
};

// Ends the test program when the guarded work has not finished in time: work
// that holds the window would otherwise hold the test for hours, or spin
// until it has eaten the machine's memory.
class TWatchdog {
public:
    TWatchdog(int seconds, const char* what)
        : FThread([this, seconds, what] {
              std::unique_lock lock(FMutex);
              if (!FDone.wait_for(lock, std::chrono::seconds(seconds), [this] { return FFinished; })) {
                  std::fprintf(stderr, "%s did not finish within %d seconds\n", what, seconds);
                  std::_Exit(1);
              }
          }) {}
    ~TWatchdog() {
        {
            const std::lock_guard lock(FMutex);
            FFinished = true;
        }
        FDone.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FThread;
};
