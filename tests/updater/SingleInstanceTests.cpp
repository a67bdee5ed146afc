#include "TestSupport.h"
#include "updater/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLockFile>
#include <QObject>
#include <QProcess>
#include <gtest/gtest.h>

TEST(SingleInstance, SecondUpdaterDoesNotGetTheLock) {
    TTestHome home;
    const QString name = home.File(QStringLiteral("Norvent Running.lock"));
    auto first = TakeSingleInstanceLock(name);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TakeSingleInstanceLock(name), nullptr);
    first.reset();
    EXPECT_NE(TakeSingleInstanceLock(name), nullptr);
}

TEST(SingleInstance, LockOfAnUpdaterThatDiedIsTakenOver) {
    TTestHome home;
    const QString name = home.File(QStringLiteral("Norvent Running.lock"));
    // A lock file naming a process that has ended.
    QProcess gone;
    gone.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(gone.waitForStarted(10000));
    const qint64 pid = gone.processId();
    gone.kill();
    ASSERT_TRUE(gone.waitForFinished(10000));
    QByteArray content;
    {
        QLockFile mine(name);
        ASSERT_TRUE(mine.tryLock(0));
        content = ReadWholeFile(name);
    }
    content = QByteArray::number(pid) + content.mid(content.indexOf('\n'));
    ASSERT_TRUE(WriteWholeFile(name, content));
    EXPECT_NE(TakeSingleInstanceLock(name), nullptr);
}

TEST(SingleInstance, LockFileLivesInTheRuntimeFolder) {
    EXPECT_TRUE(SingleInstanceLockFileName().endsWith(QStringLiteral("/Norvent Running.lock")));
}

// Without a notification area the running updater can only be reached by
// starting it again: that start asks it to show its window.
TEST(SingleInstance, SecondStartReachesTheRunningUpdater) {
    TTestHome home;
    const QString socket = home.File(QStringLiteral("Norvent Running.socket"));
    EXPECT_FALSE(AskRunningInstanceToShow(socket)); // nobody listens yet
    QObject owner;
    int requests = 0;
    ListenForSecondStarts(
        &owner, [&] { ++requests; }, socket);
    ASSERT_TRUE(AskRunningInstanceToShow(socket));
    QElapsedTimer clock;
    clock.start();
    while (requests == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(requests, 1);
    // A socket left behind by an updater that died is taken over.
    QObject next;
    int nextRequests = 0;
    ListenForSecondStarts(
        &next, [&] { ++nextRequests; }, socket);
    ASSERT_TRUE(AskRunningInstanceToShow(socket));
    clock.restart();
    while (nextRequests == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(nextRequests, 1);
}
