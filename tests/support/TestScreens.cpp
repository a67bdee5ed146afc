#include "TestScreens.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
const char ChildVariable[] = "PELLATRIX_TEST_SCREENS_CHILD";
}

bool RunTestWithScreens(const QByteArray& screensJson) {
    if (qEnvironmentVariable(ChildVariable) == QLatin1String("1")) return true;

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE() << "RunTestWithScreens outside a test";
        return false;
    }
    QTemporaryDir dir;
    const QString configFile = dir.filePath(QStringLiteral("screens.json"));
    {
        QFile f(configFile);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write("{\"synchronousWindowSystemEvents\": true, \"screens\": " + screensJson + "}") < 0) {
            ADD_FAILURE() << "cannot write " << configFile.toStdString();
            return false;
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + configFile);
    env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    child.start(QCoreApplication::applicationFilePath(), {filter});
    const bool finished = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(finished) << "the child test did not finish";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return false;
}
