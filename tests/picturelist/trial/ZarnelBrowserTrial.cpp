// A window with the file browser alone, for trying it by hand or from a
// script: it lists the folder named on the command line and is driven by a
// 15 ms timer as the main window drives its picture list (a slice of time
// a tick). With --probe it writes once a second to standard error how late
// its event loop answered (the longest wait of a 10 ms timer), the items
// listed and queued, and the memory the process holds. With --delete-for-good NAME it deletes the
// entry NAME of the folder through the list's own delete (answering its
// question with Yes; the trash must refuse it for the question to come),
// reports each second how far the delete is, and ends with what it told.

#include "imaging/FreeImageBinding.h"
#include "picturelist/ZarnelFilesystem.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <cstdio>

namespace {

long ResidentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TFreeImageLibraryReference codec;
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const bool probe = arguments.contains(QStringLiteral("--probe"));
    const qsizetype deleteAt = arguments.indexOf(QStringLiteral("--delete-for-good"));
    const QString doomed = deleteAt > 0 ? arguments.value(deleteAt + 1) : QString();
    QString folder = QDir::homePath();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (!arguments[i].startsWith(QLatin1String("--")) && (deleteAt < 0 || i != deleteAt + 1))
            folder = arguments[i];

    TZarnelFilesystem browser;
    browser.setWindowTitle(QStringLiteral("File browser trial"));
    const double scale = QApplication::primaryScreen()->logicalDotsPerInchY() / 96.0;
    browser.SetScale(scale);
    browser.SetDefaultBlackColorTheme();
    browser.resize(int(1000 * scale), int(700 * scale));
    browser.show();

    QTimer tick;
    tick.setInterval(15);
    QObject::connect(&tick, &QTimer::timeout, &browser, [&browser] {
        GuardedHandler([&browser] {
            // A slice of time a tick, as the main window fills its list.
            browser.ParseInQueueWithin(TZarnelFilesystem::ListingSliceMs);
            browser.UpdateDisplay(false);
        });
    });
    tick.start();

    QElapsedTimer sinceLast, sinceReport;
    qint64 worst = 0;
    QTimer probeTimer;
    if (probe) {
        probeTimer.setInterval(10);
        sinceLast.start();
        sinceReport.start();
        QObject::connect(&probeTimer, &QTimer::timeout, [&] {
            worst = std::max(worst, sinceLast.restart() - 10);
            if (sinceReport.elapsed() < 1000) return;
            std::fprintf(stderr, "late %lld ms, items %zu, queued %d, rss %ld MB\n", (long long)worst,
                         browser.Items.size(), browser.InQueue.Count(), ResidentKilobytes() / 1024);
            worst = 0;
            sinceReport.restart();
        });
        probeTimer.start();
    }
    QTimer::singleShot(0, &browser, [&browser, folder] { browser.ListFolder(folder); });
    QTimer deleting;
    if (!doomed.isEmpty()) {
        SetPrompter([](const QString&, const QString& text, TMsgDlgType, int) {
            std::fprintf(stderr, "asked: %s\n", qPrintable(text.section(QLatin1Char('\n'), 0, 0)));
            return int(mrYes);
        });
        SetErrorSink([](const QString& message) {
            std::fprintf(stderr, "told: %s\n", qPrintable(message.left(400)));
        });
        // Once listed, the entry is deleted; the program ends when the delete has.
        QTimer::singleShot(2500, &browser, [&browser, &deleting, doomed] {
            browser.ParseInQueueAll();
            std::vector<TZarnelItem*> items;
            for (const auto& item : browser.Items) {
                const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item.get());
                if (data && QFileInfo(data->FileName).fileName() == doomed) items.push_back(item.get());
            }
            std::fprintf(stderr, "deleting %s\n", qPrintable(doomed));
            browser.DeleteFilesOfItems(items);
            deleting.start(1000);
        });
        QObject::connect(&deleting, &QTimer::timeout, &browser, [&browser] {
            if (const TZarnelTransferProgress* progress = browser.TrashProgress(0)) {
                std::fprintf(stderr, "trashing %d\n", int(progress->SourcesDone));
                return;
            }
            if (const TZarnelTransferProgress* progress = browser.DeleteProgress(0)) {
                std::fprintf(stderr, "deleted %lld\n", (long long)progress->FilesDone);
                return;
            }
            std::fprintf(stderr, "delete ended\n");
            QApplication::quit();
        });
    }
    return app.exec();
}
