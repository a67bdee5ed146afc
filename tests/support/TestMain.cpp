// Test entry point: a QApplication on the offscreen platform for every suite.
#include "TestScreens.h"
#include "TestSupport.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Qt ends the threads of its pools and services detached: waiting for them
// returns before they are gone, and some are only stopped by exit handlers.
// The leak checker stops every thread at exit, and one that is half gone
// then can crash it after all tests passed. Registered before Qt's own exit
// handlers, this runs after them and just before the leak check.
void AwaitThreadsAtExit() {
    if (!AwaitSoleThread(std::chrono::seconds(3)))
        std::fputs("Threads still running at exit: the leak check may not be reliable.\n", stderr);
}

} // namespace

int main(int argc, char** argv) {
    std::atexit(AwaitThreadsAtExit);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tests' own fonts, also for a test program run by hand.
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE"))
        qputenv("FONTCONFIG_FILE", TestFontSets[0].ConfigFile);
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
