#include "../LocalServers.h"
#include "../UpdaterTestSupport.h"
#include "TestSupport.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/UpdatePage.h"

#include <QDir>
#include <QTextBrowser>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

// Ends the test program when the guarded work has not finished in time: a
// page that holds the window would otherwise hold the test for hours.
class TWatchdog {
public:
    TWatchdog(int seconds, const char* what)
        : FThread([this, seconds, what] {
              std::unique_lock lock(FMutex);
              if (!FDone.wait_for(lock, std::chrono::seconds(seconds), [this] { return FFinished; })) {
                  std::fprintf(stderr, "%s did not finish within %d seconds\n", what, seconds);
                  std::_Exit(1);
              }
          }) {}
    ~TWatchdog() {
        {
            const std::lock_guard lock(FMutex);
            FFinished = true;
        }
        FDone.notify_all();
        FThread.join();
    }

private:
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FThread;
};

} // namespace

// Pages that a text browser given them as they are would lay out for hours
// (30 nested tables in 1 KB) or for many seconds show at once, with their text.
TEST(UpdatePageShown, HostilePagesShowPromptly) {
    TTestHome home;
    const QString served = home.File(QStringLiteral("served"));
    ASSERT_TRUE(QDir().mkpath(served));
    TLocalServer server;
    ASSERT_TRUE(server.StartHTTP(served)) << qPrintable(server.Error);

    const QString table = QStringLiteral("<table><tr><td>"), endTable = QStringLiteral("</td></tr></table>");
    QString grid = QStringLiteral("<table>");
    for (int row = 0; row < 300; ++row)
        grid += QStringLiteral("<tr>") + QStringLiteral("<td>c</td>").repeated(300);
    const struct {
        const char* name;
        QString page;
    } pages[] = {
        {"nested.html", table.repeated(30) + QStringLiteral("deepest") + endTable.repeated(30)},
        {"grid.html", grid},
        {"tables.html", (table + QStringLiteral("t") + endTable).repeated(20000)},
        {"lists.html", QStringLiteral("<ul><li><b><i>").repeated(5000) + QStringLiteral("deepest")},
        {"text.html", QStringLiteral("word ").repeated(400000)},
    };
    TFormSettings settings;
    TFormUpdate dialog;
    dialog.resize(804, 730);
    dialog.show();
    for (const auto& page : pages) {
        ASSERT_TRUE(WriteWholeFile(served + QLatin1Char('/') + QLatin1String(page.name), page.page.toUtf8()));
        const TWatchdog watchdog(60, page.name);
        dialog.ShowUpdatePage(server.Url(QLatin1String(page.name)));
        dialog.WebBrowser->document()->size(); // laid out
        dialog.WebBrowser->grab();             // and painted
        EXPECT_FALSE(dialog.WebBrowser->toPlainText().isEmpty()) << page.name;
    }
    EXPECT_TRUE(dialog.WebBrowser->toPlainText().startsWith(QStringLiteral("word word")));
}
