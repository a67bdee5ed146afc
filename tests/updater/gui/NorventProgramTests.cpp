/*
 * Runs the built program as a child process on Qt's offscreen platform and checks how it starts
 * and ends. It checks that only one instance runs, using the lock and socket files in the test's
 * runtime folder. It also checks that start-up removes partial downloads left behind. The program
 * counts as up once its socket file exists, and each test waits for that before checking anything.
 * Each test ends the process with terminate, then kills it if it has not finished within 30
 * seconds.
 */
#include "../UpdaterTestSupport.h"
#include "TestSupport.h"
#include "updater/UpdaterSettings.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

// The program itself, on the offscreen platform (no notification area, so
// its window shows at start): it starts, a second start ends at once and
// leaves it running, and it ends on request with its window open, giving
// the single-instance lock back.
TEST(NorventProgram, StartsOnceAndEnds) {
    TTestRegistry registry;
    const QString runtime = registry.Home.File(QStringLiteral("runtime"));
    const QString lock = runtime + QStringLiteral("/Norvent Running.lock");
    const QString socket = runtime + QStringLiteral("/Norvent Running.socket");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The system environment is copied whole, so only the platform changes and the program runs
    // without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess first;
    first.setProcessEnvironment(environment);
    // Merged channels let the failure message below carry both stdout and stderr.
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QStringLiteral(NORVENT_PROGRAM), {});
    ASSERT_TRUE(first.waitForStarted(30000));
    // Until the socket exists, a second start could race the first one, so nothing else is checked
    // before it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(socket); }, 30000))
        << "the updater did not come up";
    EXPECT_TRUE(QFileInfo::exists(lock));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(NORVENT_PROGRAM), {});
    // This is an assertion because the exit status and code are meaningless if the second process
    // is still running.
    ASSERT_TRUE(second.waitForFinished(30000)) << "a second updater kept running";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    first.terminate();
    // The result is taken before any kill, so the assertion reports whether the program ended on
    // request, while kill still reaps a process that ignored terminate.
    const bool ended = first.waitForFinished(30000);
    if (!ended) {
        first.kill();
        first.waitForFinished(30000);
    }
    ASSERT_TRUE(ended) << "the updater did not end: " << first.readAll().toStdString();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    // A lock file still present after a normal exit would mean the single-instance lock was not
    // given back.
    EXPECT_FALSE(QFileInfo::exists(lock));
}

// A partial download that a killed updater left goes at the next start; one
// that a live process still holds stays.
TEST(NorventProgram, StartRemovesPartialDownloadsOfAKilledOne) {
    TTestRegistry registry;
    const QString runtime = registry.Home.File(QStringLiteral("runtime"));
    const QString downloads = GetDefaultDownloadFolder();
    ASSERT_FALSE(downloads.isEmpty());
    const QString left = downloads + QLatin1String(PartialDownloadPrefix) + QStringLiteral("Kill09");
    const QString held = downloads + QLatin1String(PartialDownloadPrefix) + QStringLiteral("Live01");
    for (const QString& path : {left, held}) {
        ASSERT_TRUE(WriteWholeFile(path, "part"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Both files get the same minute-old modification time, so the lock held on one is the
        // only difference between them.
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    const int holder = ::open(QFile::encodeName(held).constData(), O_RDONLY | O_CLOEXEC);
    // A non-blocking exclusive flock must succeed here, as a live process holding the file would
    // have it; otherwise the test shows nothing.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess norvent;
    norvent.setProcessEnvironment(environment);
    norvent.start(QStringLiteral(NORVENT_PROGRAM), {});
    ASSERT_TRUE(norvent.waitForStarted(30000));
    const bool up = QTest::qWaitFor(
        [&] { return QFileInfo::exists(runtime + QStringLiteral("/Norvent Running.socket")); }, 30000);
    // This is EXPECT, not ASSERT, so the process is still ended and the descriptor closed below
    // even if it never came up.
    EXPECT_TRUE(up) << "the updater did not come up";
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(QFileInfo::exists(held));
    norvent.terminate();
    // After a kill the process is waited for again, so it is reaped before the descriptor is
    // closed.
    if (!norvent.waitForFinished(30000)) norvent.kill();
    norvent.waitForFinished(30000);
    ::close(holder);
}
