// Transfers and deletes on a thread of their own.

#include "picturelist/ZarnelFileOperations.h"

QString TZarnelTransferProgress::Current() const {
    const std::lock_guard<std::mutex> lock(FLock);
    return FCurrent;
}

void TZarnelTransferProgress::SetCurrent(const QString& path) {
    const std::lock_guard<std::mutex> lock(FLock);
    FCurrent = path;
}

TZarnelBackgroundWork::TZarnelBackgroundWork(const QStringList& sources) : FSources(sources) {}

TZarnelBackgroundWork::~TZarnelBackgroundWork() {
    Stop();
}

void TZarnelBackgroundWork::Start(std::function<void(TZarnelTransferProgress& progress)> work) {
    FThread = std::thread([this, work = std::move(work)] {
        work(FProgress);
        const std::lock_guard<std::mutex> lock(FLock);
        FFinished = true;
        FEnded.notify_all();
    });
}

void TZarnelBackgroundWork::Stop() {
    Cancel();
    if (FThread.joinable()) FThread.join();
}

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
                                                     TZarnelDropOperation operation)
    : TZarnelBackgroundWork(sources), FTargetFolder(targetFolder), FOperation(operation) {
    Start([this](TZarnelTransferProgress& progress) {
        FResults = TransferFilesInto(FSources, FTargetFolder, FOperation, &progress);
    });
}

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
