#include "TestSupport.h"
#include "updater/SingleInstance.h"

#include <QLockFile>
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
