#pragma once
// A dpkg-query of the tests' own, first on the search path while it lives.
// Each run notes its process id and that of a child it leaves running in
// its process group, waits (only the first slowRuns runs, when that is not
// -1), and then answers as the package database would for a package
// "fakepkg" that owns every file.

#include "TestSupport.h"
#include "updater/VersionInformation.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <sys/types.h>

class TFakePackageDatabase {
public:
    TFakePackageDatabase(const TTestHome& home, int delaySeconds, const QString& version, int slowRuns = -1)
        : FFolder(home.File(QStringLiteral("fake-dpkg"))), FOldPath(qgetenv("PATH")) {
        QDir().mkpath(FFolder);
        const QString script = FFolder + QStringLiteral("/dpkg-query");
        const QByteArray folder = QFile::encodeName(FFolder);
        const QByteArray runs = "'" + folder + "/runs'";
        QByteArray wait = "sleep " + QByteArray::number(delaySeconds) + "\n";
        if (slowRuns >= 0)
            wait = "if [ $(wc -l < " + runs + ") -le " + QByteArray::number(slowRuns) + " ]; then " + wait +
                   "fi\n";
        WriteWholeFile(script, "#!/bin/sh\n"
                               "echo $$ >> '" +
                                   folder +
                                   "/pids'\n"
                                   "sleep 300 > /dev/null 2>&1 &\n"
                                   "echo $! >> '" +
                                   folder +
                                   "/pids'\n"
                                   "echo run >> " +
                                   runs + "\n" + wait +
                                   "kill $!\n"
                                   "case \"$1\" in\n"
                                   "-S) echo \"fakepkg: $2\" ;;\n"
                                   "-W) printf '%s\\n%s\\n%s\\n' '" +
                                   version.toUtf8() +
                                   "' 'A fake package' 'Fake <fake@example.invalid>' ;;\n"
                                   "esac\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", folder + ':' + FOldPath);
    }
    ~TFakePackageDatabase() { qputenv("PATH", FOldPath); }

    // Every process id noted so far: the queries and the children they left.
    QList<pid_t> Started() const {
        QList<pid_t> pids;
        for (const QByteArray& line : ReadWholeFile(FFolder + QStringLiteral("/pids")).split('\n'))
            if (!line.isEmpty()) pids << pid_t(line.toInt());
        return pids;
    }
    // No such process runs (one that ended unreaped does not count).
    static bool Gone(pid_t pid) {
        const QByteArray stat = ReadWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype end = stat.lastIndexOf(')');
        return stat.isEmpty() || end < 0 || stat.mid(end + 2, 1) == "Z";
    }

private:
    QString FFolder;
    QByteArray FOldPath;
};

// How long a query of the package database may take, while it lives.
class TPackageQueryTimeout {
public:
    explicit TPackageQueryTimeout(int milliseconds) { SetPackageQueryTimeout(milliseconds); }
    ~TPackageQueryTimeout() { SetPackageQueryTimeout(10000); }
    TPackageQueryTimeout(const TPackageQueryTimeout&) = delete;
    TPackageQueryTimeout& operator=(const TPackageQueryTimeout&) = delete;
};
