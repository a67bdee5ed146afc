#include "FakePackageDatabase.h"
#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "updater/VersionInformation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QWidget>
#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

QString Fixture(const char* name) {
    return QStringLiteral(NORVENT_UPDATER_FIXTURES "/") + QLatin1String(name);
}

TPEVersionReading ReadBytes(const QByteArray& bytes, TEXEVersionData& data) {
    return ReadPEVersionStrings(TMemoryByteSource(bytes), data);
}

void PutU32(QByteArray& bytes, qsizetype at, uint32_t value) {
    qToLittleEndian(value, bytes.data() + at);
}

} // namespace

TEST(VersionInformation, WindowsProgramsGiveTheFirstTranslationsStrings) {
    TEXEVersionData data;
    ASSERT_TRUE(TryReadVersionStrings(Fixture("versioned.exe"), data));
    const QStringList all = {data.CompanyName,      data.FileDescription, data.FileVersion,
                             data.InternalName,     data.LegalCopyright,  data.LegalTrademarks,
                             data.OriginalFileName, data.ProductName,     data.ProductVersion,
                             data.Comments,         data.PrivateBuild,    data.SpecialBuild};
    EXPECT_EQ(all, QStringList({"Kelvane Test Works", "Sample Tool", "2.4.1.7", "sample",
                                "(c) Kelvane Test Works", QStringLiteral("Sample™"), "sample.exe", "Sample",
                                "2.4", "Made for tests", "private", "special"}));

    // A 64-bit program whose resource table also holds named and other
    // types, in one language only, with its first translation's table keyed
    // in capitals beside the table of the second.
    ASSERT_TRUE(TryReadVersionStrings(Fixture("versioned64.exe"), data));
    EXPECT_EQ(data.FileVersion, QStringLiteral("3.0.0.12"));
    EXPECT_EQ(data.CompanyName, QStringLiteral("Kelvane Prüfwerk"));
    EXPECT_EQ(data.ProductName, QString());

    EXPECT_EQ(ReadBytes(ReadWholeFile(Fixture("unversioned.exe")), data), pevNoVersionInformation);
    EXPECT_FALSE(TryReadVersionStrings(Fixture("unversioned.exe"), data));
    EXPECT_EQ(data.FileVersion, QString());
    EXPECT_EQ(ReadBytes(QByteArrayLiteral("MZ"), data), pevNotPE);
}

// The reader takes any bytes: no cut and no changed byte makes it read
// outside what it was given (the sanitizers watch), and a cut file gives
// either nothing or the whole file's strings.
TEST(VersionInformation, DamagedProgramFilesAreReadSafely) {
    for (const char* name : {"versioned.exe", "versioned64.exe"}) {
        const QByteArray whole = ReadWholeFile(Fixture(name));
        ASSERT_FALSE(whole.isEmpty());
        TEXEVersionData full, data;
        ASSERT_EQ(ReadBytes(whole, full), pevRead);
        for (qsizetype length = 0; length < whole.size(); ++length) {
            if (ReadBytes(whole.left(length), data) == pevRead) {
                ASSERT_EQ(data.FileVersion + data.CompanyName, full.FileVersion + full.CompanyName)
                    << name << " cut at " << length;
            }
        }
        for (qsizetype at = 0; at < whole.size(); ++at)
            for (const char value : {'\x00', '\x7F', '\xFF'}) {
                QByteArray changed = whole;
                changed[at] = value;
                ReadBytes(changed, data);
            }
    }

    const QByteArray whole = ReadWholeFile(Fixture("versioned.exe"));
    const qsizetype pe = 0x40, optional = pe + 24, resourceDirectory = optional + 96 + 2 * 8;
    const qsizetype resources = 0x200;
    const struct {
        const char* what;
        qsizetype at;
        uint32_t value;
        TPEVersionReading expected;
    } cases[] = {
        {"header far beyond the end", 0x3C, 0xFFFFFFF0u, pevNotPE},
        {"more sections than a program may have", pe + 6, 0xFFFFu, pevNotPE},
        {"resources at an address no section holds", resourceDirectory, 0x7FFFF000u, pevNoVersionInformation},
        {"a directory of 131070 entries", resources + 12, 0xFFFFFFFFu, pevNoVersionInformation},
        {"version data at an address no section holds", resources + 0x78, 0x80000000u,
         pevNoVersionInformation},
        {"version data of 4 GB", resources + 0x7C, 0xFFFFFFFFu, pevNoVersionInformation},
    };
    for (const auto& c : cases) {
        QByteArray changed = whole;
        PutU32(changed, c.at, c.value);
        TEXEVersionData data;
        EXPECT_EQ(ReadBytes(changed, data), c.expected) << c.what;
    }
}

TEST(VersionInformation, UpstreamVersionOfAPackage) {
    const struct {
        const char* package;
        const char* upstream;
    } cases[] = {
        {"9.1-1", "9.1"},
        {"1:2.38.1+dfsg-4", "2.38.1"},
        {"2.0", "2.0"},
        {"1.2~rc1-3", "1.2"},
        {"20230101", "20230101"},
        {"1.0-beta-2", "1.0"},
        {"3.0.1-1+deb12u1", "3.0.1"},
        {"git-abc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpstreamVersion(QLatin1String(c.package)), QLatin1String(c.upstream)) << c.package;
}

// A native program is described by the package that installed it, under
// either name a merged /usr gives it; a file no package owns has nothing.
TEST(VersionInformation, PackagedProgramsGiveTheirPackagesVersion) {
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-query")).isEmpty())
        GTEST_SKIP() << "no package database on this system";
    QProcess owner;
    owner.start(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), QStringLiteral("/bin/ls")});
    if (!owner.waitForFinished(30000) || owner.exitCode() != 0 ||
        !owner.readAllStandardOutput().startsWith("coreutils:"))
        GTEST_SKIP() << "/bin/ls does not come from the coreutils package here";
    // The program's own word on its version: "ls (GNU coreutils) 9.1".
    QProcess ls;
    ls.start(QStringLiteral("/bin/ls"), {QStringLiteral("--version")});
    ASSERT_TRUE(ls.waitForFinished(30000));
    const QString version = QString::fromUtf8(ls.readAllStandardOutput())
                                .section(QLatin1Char('\n'), 0, 0)
                                .section(QLatin1Char(' '), -1);

    for (const char* name : {"/bin/ls", "/usr/bin/ls"}) {
        TEXEVersionData data;
        ASSERT_TRUE(TryReadVersionStrings(QLatin1String(name), data)) << name;
        EXPECT_EQ(data.FileVersion, version) << name;
        EXPECT_TRUE(data.ProductVersion.startsWith(version)) << name;
        EXPECT_EQ(data.ProductName, QStringLiteral("coreutils")) << name;
        EXPECT_FALSE(data.FileDescription.isEmpty()) << name;
        EXPECT_TRUE(data.CompanyName.contains(QLatin1Char('@'))) << name;
    }

    TTestHome home;
    const QString own = home.File(QStringLiteral("own-program"));
    ASSERT_TRUE(WriteWholeFile(own, "#!/bin/sh\n"));
    TEXEVersionData data;
    EXPECT_FALSE(TryReadVersionStrings(own, data));
    EXPECT_EQ(data.FileVersion, QString());
}

// A package database that does not answer costs one time-out for the file,
// not one for each name it may be known by, and leaves nothing running: the
// query and what it started go together. Its silence is no answer: the file
// is not taken for known, and the next reading asks again.
TEST(VersionInformation, HungPackageQueryIsEndedWithItsChildren) {
    TTestHome home;
    const TFakePackageDatabase database(home, 300, QStringLiteral("9.9"));
    const TPackageQueryTimeout timeout(1000);
    const QString program = home.File(QStringLiteral("program"));
    const QString link = home.File(QStringLiteral("link"));
    ASSERT_TRUE(WriteWholeFile(program, "#!/bin/sh\n"));
    ASSERT_TRUE(QFile::link(program, link)); // known by two names

    QElapsedTimer clock;
    clock.start();
    TEXEVersionData data;
    EXPECT_FALSE(ReadPackageVersionStrings(link, data));
    EXPECT_LT(clock.elapsed(), 1900);
    const QList<pid_t> started = database.Started();
    EXPECT_EQ(started.size(), 2);
    for (const pid_t pid : started) // killed already, dying perhaps a moment later
        EXPECT_TRUE(QTest::qWaitFor([pid] { return TFakePackageDatabase::Gone(pid); }, 5000)) << pid;
    bool owned = true;
    EXPECT_FALSE(KnownPackageVersionStrings(link, owned, data));
    EXPECT_FALSE(ReadPackageVersionStrings(link, data));
    EXPECT_EQ(database.Started().size(), 4); // asked again
}

namespace {

// Paints a large picture scaled, as windows do: Qt converts and scales such
// pictures in pieces on its global thread pool and waits for them.
class TPictureWidget : public QWidget {
public:
    TPictureWidget() : FPicture(1600, 1600, QImage::Format_ARGB32) {
        FPicture.fill(QColor(10, 200, 30));
        resize(700, 500);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), FPicture);
    }

private:
    QImage FPicture;
};

} // namespace

// Package queries that hang keep to the lookups' own few threads, however
// many hang: Qt's global pool stays free, and a window paints while they
// hang rather than after they have been given up.
TEST(VersionInformation, HungPackageQueriesLeaveThePaintingFree) {
    TTestHome home;
    const TFakePackageDatabase database(home, 300, QStringLiteral("9.9"));
    const TPackageQueryTimeout timeout(60000);
    // The queries still hang at the end: they go, and the pool is free.
    const auto end = qScopeGuard([] { StopPackageLookups(); });
    const int lookups = std::max(QThreadPool::globalInstance()->maxThreadCount(), PackageLookupThreads) + 2;
    QObject context;
    int answers = 0;
    for (int i = 0; i < lookups; ++i) {
        const QString program = home.File(QStringLiteral("program%1").arg(i));
        ASSERT_TRUE(WriteWholeFile(program, "#!/bin/sh\n"));
        ReadPackageVersionStringsLater(program, &context, [&](bool, const TEXEVersionData&) { ++answers; });
    }
    // Each query notes itself and the child it leaves running.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return database.Started().size() >= 2 * PackageLookupThreads; }, 30000));
    const QList<pid_t> hanging = database.Started();

    TPictureWidget window;
    const QImage painted = window.grab().toImage();
    EXPECT_EQ(painted.pixelColor(350, 250), QColor(10, 200, 30));
    // Painted while the queries still hang: it did not wait for them.
    for (const pid_t pid : hanging)
        EXPECT_FALSE(TFakePackageDatabase::Gone(pid)) << pid;
    EXPECT_LE(database.Started().size(), 2 * PackageLookupThreads);
    EXPECT_EQ(answers, 0);

    // Ended, every lookup is answered "not known" and nothing it started runs.
    StopPackageLookups();
    for (const pid_t pid : hanging)
        EXPECT_TRUE(QTest::qWaitFor([pid] { return TFakePackageDatabase::Gone(pid); }, 5000)) << pid;
    EXPECT_TRUE(QTest::qWaitFor([&] { return answers == lookups; }, 5000));
    EXPECT_EQ(database.Started().size(), hanging.size());
}

// Lookups waiting behind a query that the database did not answer in time
// are not asked for one after another, each waiting as long: they are given
// up with it, so many files cost one time-out. None is taken for known, not
// even those whose query hung: the next time they are asked for again.
TEST(VersionInformation, LookupsBehindAHungQueryAreGivenUpWithIt) {
    TTestHome home;
    const TFakePackageDatabase database(home, 300, QStringLiteral("9.9"));
    const TPackageQueryTimeout timeout(1000);
    const auto end = qScopeGuard([] { StopPackageLookups(); });
    const TWatchdog watchdog(60, "lookups behind a hung query");
    constexpr int files = 4 * PackageLookupThreads;
    QObject context;
    QStringList programs;
    int answers = 0, owned = 0;
    for (int i = 0; i < files; ++i) {
        programs << home.File(QStringLiteral("program%1").arg(i));
        ASSERT_TRUE(WriteWholeFile(programs.last(), "#!/bin/sh\n"));
        ReadPackageVersionStringsLater(programs.last(), &context, [&](bool isOwned, const TEXEVersionData&) {
            ++answers;
            owned += isOwned;
        });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == files; }, 50000));
    EXPECT_EQ(owned, 0);
    // One query on each thread, each noting itself and the child it left.
    EXPECT_EQ(database.Started().size(), 2 * PackageLookupThreads);
    int known = 0;
    for (const QString& program : programs) {
        bool isOwned = false;
        TEXEVersionData data;
        known += KnownPackageVersionStrings(program, isOwned, data);
    }
    EXPECT_EQ(known, 0);
}

// Asked on a worker thread, the database keeps no one waiting; its answer
// comes on the asking thread, and is dropped when the asker has gone.
TEST(VersionInformation, PackageQueriesRunOffTheAskingThread) {
    TTestHome home;
    const TFakePackageDatabase database(home, 1, QStringLiteral("1:4.5.6-2"));
    const auto end = qScopeGuard([] { StopPackageLookups(); });
    const QString program = home.File(QStringLiteral("program"));
    ASSERT_TRUE(WriteWholeFile(program, "#!/bin/sh\n"));

    auto gone = std::make_unique<QObject>();
    bool late = false;
    ReadPackageVersionStringsLater(program, gone.get(), [&](bool, const TEXEVersionData&) { late = true; });
    gone.reset();

    QObject context;
    std::optional<std::pair<bool, TEXEVersionData>> answer;
    QElapsedTimer clock;
    clock.start();
    ReadPackageVersionStringsLater(program, &context, [&](bool owned, const TEXEVersionData& data) {
        EXPECT_EQ(QThread::currentThread(), context.thread());
        answer.emplace(owned, data);
    });
    EXPECT_LT(clock.elapsed(), 500);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 20000));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->first);
    EXPECT_EQ(answer->second.FileVersion, QStringLiteral("4.5.6"));
    EXPECT_EQ(answer->second.ProductName, QStringLiteral("fakepkg"));
    bool owned = false;
    TEXEVersionData known;
    EXPECT_TRUE(KnownPackageVersionStrings(program, owned, known));
    EXPECT_EQ(known.ProductVersion, QStringLiteral("1:4.5.6-2"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
}
