// Transfers and deletes on a thread of their own.

#include "picturelist/ZarnelFileOperations.h"

QString TZarnelTransferProgress::Current() const {
    // FLock guards the current path and the cancel reason, which the worker thread writes and
    // other threads read.
    const std::lock_guard<std::mutex> lock(FLock);
    return FCurrent;
}

void TZarnelTransferProgress::SetCurrent(const QString& path) {
    const std::lock_guard<std::mutex> lock(FLock);
    FCurrent = path;
}

void TZarnelTransferProgress::Cancel(const QString& reason) {
    {
        // The first cause is what happened.
        const std::lock_guard<std::mutex> lock(FLock);
        // Only the first reason given before cancellation is kept; later calls still set
        // Cancelled.
        if (!Cancelled && FCancelReason.isEmpty()) FCancelReason = reason;
    }
    Cancelled = true;
}

QString TZarnelTransferProgress::CancelReason() const {
    const std::lock_guard<std::mutex> lock(FLock);
    // Without a stored reason, the generic transfer-cancelled text is returned.
    return FCancelReason.isEmpty() ? TransferCancelledReason() : FCancelReason;
}

TZarnelBackgroundWork::TZarnelBackgroundWork(const QStringList& sources) : FSources(sources) {}

TZarnelBackgroundWork::~TZarnelBackgroundWork() {
    Stop();
}

void TZarnelBackgroundWork::Start(std::function<void(TZarnelTransferProgress& progress)> work) {
    // The lambda captures this, so the object must outlive the thread, which Stop joins. FFinished
    // is set and notified under FLock, so WaitFor cannot miss the wake-up.
    FThread = std::thread([this, work = std::move(work)] {
        work(FProgress);
        const std::lock_guard<std::mutex> lock(FLock);
        FFinished = true;
        FEnded.notify_all();
    });
}

// Asks the work to cancel first, so the join below does not wait for the whole job.
void TZarnelBackgroundWork::Stop() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

// A negative time waits until the work ends; otherwise the call returns after at most the given
// milliseconds. The result tells whether the work has finished.
bool TZarnelBackgroundWork::WaitFor(int milliseconds) {
    std::unique_lock<std::mutex> lock(FLock);
    if (milliseconds < 0)
        FEnded.wait(lock, [this] { return FFinished; });
    else
        FEnded.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FFinished; });
    return FFinished;
}

bool TZarnelBackgroundWork::Finished() const {
    const std::lock_guard<std::mutex> lock(FLock);
    return FFinished;
}

TZarnelBackgroundTransfer::TZarnelBackgroundTransfer(const QStringList& sources, const QString& targetFolder,
                                                     TZarnelDropOperation operation,
                                                     const std::vector<TZarnelListedEntry>& listed,
                                                     const std::shared_ptr<const TZarnelListedFolder>& target)
    : TZarnelBackgroundWork(sources), FTargetFolder(targetFolder), FOperation(operation), FListed(listed),
      FTarget(target) {
    // The worker writes FResults, so read it only after Finished or WaitFor reports true.
    Start([this](TZarnelTransferProgress& progress) {
        FResults = TransferFilesInto(FSources, FTargetFolder, FOperation, &progress, FListed, FTarget);
    });
}

// Joins here, before this class's members that the worker uses are destroyed; the base destructor
// would run after they are already gone.
TZarnelBackgroundTransfer::~TZarnelBackgroundTransfer() {
    Stop();
}

TZarnelBackgroundDelete::TZarnelBackgroundDelete(const QStringList& fileNames,
                                                 const std::vector<TZarnelListedEntry>& listed)
    : TZarnelBackgroundWork(fileNames), FListed(listed) {
    Start(
        [this](TZarnelTransferProgress& progress) { FResults = DeleteFiles(FSources, &progress, FListed); });
}

TZarnelBackgroundDelete::~TZarnelBackgroundDelete() {
    Stop();
}

TZarnelBackgroundTrash::TZarnelBackgroundTrash(const QStringList& fileNames,
                                               const std::vector<TZarnelListedEntry>& listed,
                                               std::function<bool(const QString& fileName)> takesUnlisted)
    : TZarnelBackgroundWork(fileNames), FListed(listed) {
    Start([this, takes = std::move(takesUnlisted)](TZarnelTransferProgress& progress) {
        // Without a filter, every source goes to TrashFiles.
        if (!takes) {
            FResults = TrashFiles(FSources, FListed, &progress);
            return;
        }
        // The names it takes go; each result keeps its place.
        QStringList names;
        std::vector<TZarnelListedEntry> listed;
        std::vector<size_t> at;
        FResults.resize(size_t(FSources.size()));
        for (qsizetype i = 0; i < FSources.size(); ++i) {
            // Sources beyond the end of FListed get a default entry.
            const TZarnelListedEntry entry =
                size_t(i) < FListed.size() ? FListed[size_t(i)] : TZarnelListedEntry();
            FResults[size_t(i)].FileName = FSources[i];
            // Folders are never filtered. After cancellation the filter is no longer asked, and
            // the remaining names go to TrashFiles.
            if (!entry.Folder && !progress.Cancelled && !takes(FSources[i])) {
                FResults[size_t(i)].PassedOver = true;
                continue;
            }
            names.append(FSources[i]);
            listed.push_back(entry);
            at.push_back(size_t(i));
        }
        // Passed-over sources are added to SourcesDone here, since TrashFiles never sees them.
        progress.SourcesDone += int(FSources.size() - names.size());
        std::vector<TZarnelTrashed> trashed = TrashFiles(names, listed, &progress);
        // at maps each TrashFiles result back to its source's index. Example: sources A, B and C
        // with B passed over give at = {0, 2}.
        for (size_t i = 0; i < trashed.size(); ++i)
            FResults[at[i]] = std::move(trashed[i]);
    });
}

TZarnelBackgroundTrash::~TZarnelBackgroundTrash() {
    Stop();
}
