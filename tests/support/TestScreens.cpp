/*
 * Runs a test again in a child copy of the test program, under another offscreen screen setup or
 * font configuration, and turns the child's failures into the parent's. RunTestWithScreens and
 * RunTestWithEachFontSet return true in the child, where the test body goes on, and false in the
 * parent, which has already run and checked the child. The child is marked by an environment
 * variable and runs only the current test through a gtest filter.
 */
#include "TestScreens.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

const TTestFontSet TestFontSets[2] = {
    {"DejaVu alone", PELLATRIX_TEST_FONTS "/dejavu.conf"},
    {"Noto Sans with a CJK font", PELLATRIX_TEST_FONTS "/noto-sans-cjk.conf"},
};

namespace {

const char ChildVariable[] = "PELLATRIX_TEST_CHILD";

// Runs the current test in a child process with env; its failures become this test's.
void RunInChild(QProcessEnvironment env, const std::string& what) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE() << "a test runs in a child process only from inside the test";
        return;
    }
    env.insert(QString::fromLatin1(ChildVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // For suite S and test T, the filter is --gtest_filter=S.T.
    const QString filter =
        QStringLiteral("--gtest_filter=%1.%2")
            .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    child.start(QCoreApplication::applicationFilePath(), {filter});
    // Long enough for a slow test under the sanitizers: the test's own
    // time-out ends a child that hangs.
    const bool finished = child.waitForFinished(600000);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(finished) << what << ": the child test did not finish";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << what << "\n" << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << what << "\n" << output.toStdString();
    // A filter that matches no test still exits with 0, so the output must also show one passed
    // test.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << what << "\n" << output.toStdString();
}

// Once with the environment as it is, or once with each font set.
void RunInChildWithFonts(const QProcessEnvironment& env, TTestFonts fonts) {
    // tfTestFonts keeps the caller's FONTCONFIG_FILE; any other value runs the child once for each
    // entry of TestFontSets.
    if (fonts == tfTestFonts) {
        RunInChild(env, "in a child process");
        return;
    }
    for (const TTestFontSet& set : TestFontSets) {
        QProcessEnvironment withFonts = env;
        withFonts.insert(QStringLiteral("FONTCONFIG_FILE"), QString::fromUtf8(set.ConfigFile));
        RunInChild(withFonts, std::string("with the fonts ") + set.Name);
    }
}

bool InChild() {
    return qEnvironmentVariable(ChildVariable) == QLatin1String("1");
}

} // namespace

bool RunTestWithScreens(const QByteArray& screensJson, TTestFonts fonts) {
    // In the child, the caller goes on with the test body.
    if (InChild()) return true;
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
    // The configfile= option in the platform name makes the offscreen platform read that file.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + configFile);
    RunInChildWithFonts(env, fonts);
    // False tells the caller to skip the body, which has already run in the child.
    return false;
}

bool RunTestWithEachFontSet() {
    if (InChild()) return true;
    RunInChildWithFonts(QProcessEnvironment::systemEnvironment(), tfEachFontSet);
    return false;
}
