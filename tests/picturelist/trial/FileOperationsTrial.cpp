// The file browser's operations on entries from the command line, for
// trials by hand or from a script, as another user's shell changes the
// folders meanwhile:
//   zarnel_fileops_trial copy|move TARGET SOURCE... [--cancel-after MS]
//   zarnel_fileops_trial trash|delete PATH... [--remembered] [--think MS] [--cancel-after MS]
// A copy or move runs in the background as a drop's does, cancelled after
// MS milliseconds when asked. The trash and the delete take the folder of
// each entry as a list reads it (the file browser holds it; the picture
// list, with --remembered, knows where it is), wait MS milliseconds as a
// user would before the click, and then act on it; a delete is cancelled after MS
// milliseconds when asked. Each prints what became of each
// entry; the exit status is 0.

#include "picturelist/ZarnelFileOperations.h"
#include "platform/FileNames.h"

#include <QCoreApplication>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

void Print(const char* what, const QStringList& paths, qsizetype count) {
    std::printf("  %s: %lld\n", what, (long long)count);
    for (const QString& path : paths.mid(0, 5))
        std::printf("    %s\n", qPrintable(DisplayFileName(path).left(200)));
}

int OptionValue(QStringList& arguments, const QString& option) {
    const qsizetype at = arguments.indexOf(option);
    if (at < 0 || at + 1 >= arguments.size()) return -1;
    const int value = arguments[at + 1].toInt();
    arguments.remove(at, 2);
    return value;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const int cancelAfter = OptionValue(arguments, QStringLiteral("--cancel-after"));
    const int think = OptionValue(arguments, QStringLiteral("--think"));
    if (arguments.size() < 2) {
        std::fprintf(
            stderr,
            "usage: copy|move TARGET SOURCE... [--cancel-after MS] | trash|delete PATH... [--remembered] "
            "[--think MS] [--cancel-after MS]\n");
        return 2;
    }
    const QString command = arguments.takeFirst();
    if (command == QLatin1String("copy") || command == QLatin1String("move")) {
        const QString target = arguments.takeFirst();
        TZarnelBackgroundTransfer job(arguments, target,
                                      command == QLatin1String("move") ? zdoMove : zdoCopy);
        if (cancelAfter >= 0 && !job.WaitFor(cancelAfter)) job.Cancel();
        job.WaitFor(-1);
        for (const TZarnelTransfer& result : job.Results()) {
            std::printf("%s: %s%s\n", qPrintable(result.Source),
                        result.Arrived ? "arrived" : "not arrived: ", qPrintable(result.Reason.left(200)));
            Print("kept", result.Kept, result.KeptCount);
            Print("left", result.Left, result.LeftCount);
            Print("stuck", result.Stuck, result.StuckCount);
            std::printf("  skipped: %zu\n", result.Skipped.size());
            Print("vanished", result.Vanished, result.VanishedCount);
        }
        return 0;
    }
    // As a list reads them: the folder of each entry opened once, held as
    // the file browser holds the folder it lists, or known by where it is
    // as the picture list keeps it (--remembered).
    const bool remembered = arguments.removeAll(QStringLiteral("--remembered")) > 0;
    std::vector<TZarnelListedEntry> listed;
    for (const QString& path : arguments) {
        const int folder = OpenFolderAsNamed(ParentOf(EncodeFileName(path)));
        TZarnelListedEntry entry;
        if (folder >= 0 && remembered) {
            entry.Folder = TZarnelListedFolder::Remember(folder);
            ::close(folder);
        } else if (folder >= 0) {
            entry.Folder = TZarnelListedFolder::Hold(folder);
        }
        listed.push_back(entry);
        std::printf("listed %s in %s\n", qPrintable(path),
                    entry.Folder ? entry.Folder->Path().constData() : "(no folder)");
    }
    if (think > 0) std::this_thread::sleep_for(std::chrono::milliseconds(think));
    if (command == QLatin1String("trash")) {
        for (const TZarnelTrashed& result : TrashFiles(arguments, listed))
            std::printf("%s: %s%s\n", qPrintable(result.FileName),
                        result.Trashed ? "trashed" : "stays: ", qPrintable(result.Reason));
    } else {
        TZarnelBackgroundDelete job(arguments, listed);
        if (cancelAfter >= 0 && !job.WaitFor(cancelAfter)) job.Cancel();
        job.WaitFor(-1);
        for (const TZarnelDeletion& result : job.Results()) {
            std::printf("%s: %s%s\n", qPrintable(result.FileName),
                        result.Deleted ? "deleted" : "stays: ", qPrintable(result.Reason.left(200)));
            Print("left", result.Left, result.LeftCount);
        }
    }
    return 0;
}
