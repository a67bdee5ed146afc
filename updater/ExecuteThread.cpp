/*
 * Runs one installer off the user-interface thread and reports, through Ended, the item's name and
 * any error starting it.
 */
#include "updater/ExecuteThread.h"

#include "updater/RunProgram.h"

TExecuteThread::TExecuteThread(const QString& commandLine, const QStringList& flags, const QString& itemName,
                               bool elevate)
    : FCommandLine(commandLine), FFlags(flags), FItemName(itemName), FElevate(elevate) {
    // Lets Ended carry the response across threads in a queued connection.
    qRegisterMetaType<TExecuteThreadResponse>();
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TExecuteThread::run() {
    QString error;
    RunProgramElevated(FCommandLine, FFlags, true, FElevate, &error);
    emit Ended(TExecuteThreadResponse{FItemName, error});
}
