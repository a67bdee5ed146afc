#include "app/common/DPIFunctions.h"
#include "app/common/TerminationSignals.h"
#include "updater/FormMain.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/PlainMessages.h"
#include "updater/QuorrelDefs.h"
#include "updater/SingleInstance.h"
#include "updater/UpdaterSettings.h"

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QLockFile>
#include <QSystemTrayIcon>

int main(int argc, char* argv[]) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
    UseNorventFileNames();
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Norvent"));
    QApplication::setApplicationDisplayName(QStringLiteral("Norvent"));
    QApplication::setOrganizationName(QStringLiteral("Kelvane"));

    // Another updater runs already: end without a word, asking it to show
    // its window when it has no notification-area icon to be reached by.
    const std::unique_ptr<QLockFile> running = TakeSingleInstanceLock();
    if (!running) {
        AskRunningInstanceToShow();
        return 0;
    }
    UsePlainTextMessageBoxes();

    // The optional dialogs library, from beside the program only.
    LoadQuorrelDll();
    if (CurrentDPI == 0) CurrentDPI = GetFirstMonitorDPI();
    if (CurrentDPI != 96) QuorrelDPI = CurrentDPI;
    // The updater lives in the notification area: closing its windows only hides them.
    QApplication::setQuitOnLastWindowClosed(false);

    // Created hidden, in this order; the settings set the main window's check timer.
    TFormMain formMain;
    TFormUpdate formUpdate;
    TFormSettings formSettings(formMain.TimerUpdate);
    formMain.Attach(&formUpdate, &formSettings);
    // This is the user's only updater: a partial download that no process
    // holds was left by one that was killed.
    RemoveStalePartialDownloads(DownloadFolderOf(formSettings.EditDownloadFolder->text(), nullptr), started);
    formMain.ShowAtStart();
    // The end of the session, a stop request and Ctrl+C end the updater as
    // "Exit" does: the tray icon goes, partial downloads are removed and the
    // lock is given back.
    EndOnTerminationSignals(&formMain, [&formMain] { formMain.Exit(); });
    ListenForSecondStarts(&formMain, [&formMain] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) formMain.ShowWindow();
    });
    const int result = QApplication::exec();
    FreeQuorrelDll();
    return result;
}
