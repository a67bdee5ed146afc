#include "app/common/DPIFunctions.h"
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
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

int TerminationPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(TerminationPipe[1], &byte, 1);
}

// The end of the session (SIGHUP), a stop request (SIGTERM) and Ctrl+C end
// the updater as "Exit" does, on the event loop, so that the tray icon goes,
// partial downloads are removed and the lock is given back.
void EndOnTerminationSignals(QObject* parent, std::function<void()> exit) {
    if (::pipe2(TerminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(TerminationPipe[0], QSocketNotifier::Read, parent);
    QObject::connect(notifier, &QSocketNotifier::activated, parent, [exit] {
        char bytes[16];
        while (::read(TerminationPipe[0], bytes, sizeof bytes) > 0) {
        }
        exit();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char* argv[]) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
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
    EndOnTerminationSignals(&formMain, [&formMain] { formMain.Exit(); });
    ListenForSecondStarts(&formMain, [&formMain] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) formMain.ShowWindow();
    });
    const int result = QApplication::exec();
    FreeQuorrelDll();
    return result;
}
