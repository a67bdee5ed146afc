#include "TestSupport.h"
#include "UpdaterTestSupport.h"
#include "updater/VersionInformation.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <gtest/gtest.h>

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
