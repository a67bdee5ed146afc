#include "app/common/DPIFunctions.h"
#include "updater/FormMain.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/PlainMessages.h"
#include "updater/QuorrelDefs.h"
#include "updater/SingleInstance.h"

#include <QApplication>
#include <QLockFile>
#include <QSystemTrayIcon>

int main(int argc, char* argv[]) {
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
    formMain.ShowAtStart();
    ListenForSecondStarts(&formMain, [&formMain] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) formMain.ShowWindow();
    });
    const int result = QApplication::exec();
    FreeQuorrelDll();
    return result;
}
