// The file browser's operations on entries from the command line, for
// trials by hand or from a script, as another user's shell changes the
// folders meanwhile:
//   zarnel_fileops_trial copy|move TARGET SOURCE... [--listed|--remembered] [--think MS] [--cancel-after MS]
//   zarnel_fileops_trial trash|delete PATH... [--remembered] [--think MS] [--cancel-after MS]
// A copy or move runs in the background as a drop's does, cancelled after
// MS milliseconds when asked; with --listed or --remembered it takes the
// folder of each source, and the folder that holds TARGET, as a list reads
// them, and enters TARGET through that folder at the drop, as a drop onto a
// folder entry does. The trash and the delete take the folder of each entry
// as a list reads it. A list reads a folder as the file browser does,
// holding it, or, with --remembered, as the picture list does, knowing where
// it is. Each waits MS milliseconds as a user would before the click or the
// drop, and then acts; a delete is cancelled after MS milliseconds when
// asked. Each prints what became of each entry; the exit status is 0.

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

// The folder of path as a list reads it: held, as the file browser holds
// the folder it lists, or known by where it is (remembered) as the picture
// list keeps it; none when it cannot be opened.
TZarnelListedEntry ListedAs(const QString& path, bool remembered) {
    const int folder = OpenFolderAsNamed(ParentOf(EncodeFileName(path)));
    TZarnelListedEntry entry;
    if (folder >= 0 && remembered) {
        entry.Folder = TZarnelListedFolder::Remember(folder);
        ::close(folder);
    } else if (folder >= 0) {
        entry.Folder = TZarnelListedFolder::Hold(folder);
    }
    std::printf("listed %s in %s\n", qPrintable(path),
                entry.Folder ? entry.Folder->Path().constData() : "(no folder)");
    return entry;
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
            "usage: copy|move TARGET SOURCE... [--listed|--remembered] [--think MS] [--cancel-after MS] | "
            "trash|delete PATH... [--remembered] [--think MS] [--cancel-after MS]\n");
        return 2;
    }
    const QString command = arguments.takeFirst();
    const bool remembered = arguments.removeAll(QStringLiteral("--remembered")) > 0;
    const bool listedAsShown = arguments.removeAll(QStringLiteral("--listed")) > 0 || remembered;
    if (command == QLatin1String("copy") || command == QLatin1String("move")) {
        const QString target = arguments.takeFirst();
        std::vector<TZarnelListedEntry> listed;
        TZarnelListedEntry targetListed;
        if (listedAsShown) {
            for (const QString& path : arguments)
                listed.push_back(ListedAs(path, remembered));
            targetListed = ListedAs(target, remembered);
        }
        if (think > 0) std::this_thread::sleep_for(std::chrono::milliseconds(think));
        // The drop enters the folder entry through the folder it was listed in.
        std::shared_ptr<const TZarnelListedFolder> into;
        if (listedAsShown) {
            const int fd = OpenListedFolderEntry(EncodeFileName(target), targetListed);
            if (fd < 0) {
                std::printf("not dropped into %s: %s\n", qPrintable(target),
                            qPrintable(FolderEntryRefusal(errno)));
                return 0;
            }
            into = TZarnelListedFolder::Hold(fd);
        }
        TZarnelBackgroundTransfer job(arguments, target, command == QLatin1String("move") ? zdoMove : zdoCopy,
                                      listed, into);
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
    // As a list reads them: the folder of each entry opened once.
    std::vector<TZarnelListedEntry> listed;
    for (const QString& path : arguments)
        listed.push_back(ListedAs(path, remembered));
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
