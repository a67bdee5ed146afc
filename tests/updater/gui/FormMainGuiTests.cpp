#include "../FakePackageDatabase.h"
#include "../LocalServers.h"
#include "../UpdaterTestSupport.h"
#include "TestScreens.h"
#include "TestSupport.h"
#include "app/common/DPIFunctions.h"
#include "updater/FormMain.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/PlainMessages.h"
#include "updater/UpdaterFormScaling.h"
#include "updater/UpdaterSettings.h"
#include "updater/VersionInformation.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

const QString Key = QStringLiteral("Software\\Kelvane\\Norvent\\Registered applications");

QByteArray Document(const char* version) {
    return QByteArray("<Update><Version>") + version + "</Version></Update>";
}

// A click that comes as the desktop's do, through the window: one on a
// window that a modal one blocks goes nowhere.
void ClickAsTheDesktopDoes(QWidget* widget) {
    QTest::mouseClick(widget->window()->windowHandle(), Qt::LeftButton, {},
                      widget->mapTo(widget->window(), widget->rect().center()));
}

// Runs the program's event loop, as its main does; 2 when it had to be
// ended after 20 s.
int RunEventLoop() {
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    stuck.start(20000);
    return QCoreApplication::exec();
}

// Presses the dialog's Cancel once it is shown and filled.
void CancelOnceFilled(TFormUpdate& dialog) {
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&dialog, poll] {
        if (!dialog.isVisible() || dialog.Activating) return;
        poll->deleteLater();
        dialog.ButtonCancel->click();
    });
    poll->start(10);
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        served = registry.Home.File(QStringLiteral("served"));
        ASSERT_TRUE(QDir().mkpath(served));
        ASSERT_TRUE(server.StartHTTP(served)) << qPrintable(server.Error);
    }

    // An entry whose document at <subkey>.xml names the latest version.
    void Register(TRegistryRoot root, const QString& subkey, const char* installed, const char* latest,
                  int watched = -1) {
        ASSERT_TRUE(
            WriteWholeFile(served + QLatin1Char('/') + subkey + QStringLiteral(".xml"), Document(latest)));
        TRegistry r;
        r.SetRootKey(root);
        ASSERT_TRUE(r.OpenKey(Key + QLatin1Char('\\') + subkey, true));
        r.WriteString(QStringLiteral("Application name"), subkey);
        r.WriteString(QStringLiteral("Company"), QStringLiteral("Kelvane"));
        r.WriteString(QStringLiteral("Version"), QLatin1String(installed));
        r.WriteString(QStringLiteral("URL of update file"), server.Url(subkey + QStringLiteral(".xml")));
        if (watched >= 0) r.WriteInteger(QStringLiteral("Check for new version"), watched);
    }

    // The entry's document (version 1.5) names an installer at path on the
    // local server and a digest that no download matches.
    void OfferInstaller(const QString& subkey, const char* path, const QByteArray& more = {}) {
        ASSERT_TRUE(WriteWholeFile(served + QLatin1Char('/') + subkey + QStringLiteral(".xml"),
                                   "<Update><Version>1.5</Version>" + more +
                                       "<UpdateFileMD5>0123456789abcdef0123456789abcdef</UpdateFileMD5>"
                                       "<URLUpdateFile>" +
                                       server.Url(QLatin1String(path)).toUtf8() +
                                       "</URLUpdateFile></Update>"));
    }

    // The entry's installed program is the file at path.
    static void SetFile(const QString& subkey, const QString& path) {
        TRegistry r;
        r.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(r.OpenKey(Key + QLatin1Char('\\') + subkey, false));
        r.WriteString(QStringLiteral("File"), path);
    }

    // Entries App0, App1, ... of version 1.0 (1.5 the latest), each
    // installed as a native program of its own.
    void RegisterPrograms(int count) {
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("App%1").arg(i);
            const QString program = registry.Home.File(name);
            ASSERT_TRUE(WriteWholeFile(program, "#!/bin/sh\n"));
            Register(HKEY_CURRENT_USER, name, "1.0", "1.5");
            SetFile(name, program);
        }
    }

    // Package lookups a test leaves running end with it.
    void TearDown() override { StopPackageLookups(); }

    static QStringList Column(const TFormMain& form, int column) {
        QStringList texts;
        for (int i = 0; i < form.ListViewApplications->topLevelItemCount(); ++i)
            texts << form.ListViewApplications->topLevelItem(i)->text(column);
        return texts;
    }

    TTestRegistry registry;
    TRecordingErrorSink errors;
    QString served;
    TLocalServer server;
};

} // namespace

TEST_F(MainWindow, ListsMachineEntriesFirstAndStartsUnknown) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Beta"), "1.0", "1.0");
    Register(HKEY_LOCAL_MACHINE, QStringLiteral("Alpha"), "2.0", "2.1", 0);
    TFormMain form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Norvent Control Panel"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(Column(form, 0), (QStringList{"Alpha", "Beta"}));
    EXPECT_EQ(Column(form, 2), (QStringList{"2.0", "1.0"}));
    EXPECT_EQ(Column(form, 3), (QStringList{"Unknown", "Unknown"}));
    EXPECT_EQ(Column(form, 4), (QStringList{"Unknown", "Unknown"}));
    EXPECT_EQ(Column(form, 5), (QStringList{"Do not check for new version", "Check for new version"}));
    EXPECT_EQ(form.TrayIconInfo.Tip, QStringLiteral("Norvent is running."));
    EXPECT_TRUE(form.TimerUpdate->isActive());
    EXPECT_EQ(form.TimerUpdate->interval(), 30000);
}

TEST_F(MainWindow, ChecksWatchedApplicationsBalloonsAndBlinks) {
    Register(HKEY_LOCAL_MACHINE, QStringLiteral("Alpha"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Beta"), "2.0", "2.0.1");
    Register(HKEY_CURRENT_USER, QStringLiteral("Current"), "3.0", "3.0");
    Register(HKEY_CURRENT_USER, QStringLiteral("Unwatched"), "1.0", "9.0", 0);
    TFormMain form;
    form.ReloadAndCheck(true);
    EXPECT_EQ(Column(form, 4),
              (QStringList{"Update available", "Update available", "Latest version installed", "Unknown"}));
    EXPECT_EQ(form.TrayIconInfo.BalloonTitle, QStringLiteral("New updates are available"));
    EXPECT_EQ(form.TrayIconInfo.BalloonText, QStringLiteral("Alpha 1.5\r\nBeta 2.0.1"));
    EXPECT_EQ(form.TrayIconInfo.BalloonTimeout, 3000);
    EXPECT_TRUE(form.TimerTrayIcon->isActive());
    form.TimerTrayIconTimer();
    EXPECT_EQ(form.TrayIconInfo.Tip, QStringLiteral("New updates are available."));

    // Once everything is current, no balloon and no blinking.
    ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/Alpha.xml"), Document("1.0")));
    ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/Beta.xml"), Document("2.0")));
    form.TrayIconInfo.BalloonText.clear();
    form.ToolButtonCheckNow->trigger();
    EXPECT_EQ(form.TrayIconInfo.BalloonText, QString());
    EXPECT_FALSE(form.TimerTrayIcon->isActive());
    EXPECT_EQ(form.TrayIconInfo.Tip, QStringLiteral("Norvent is running."));
    EXPECT_TRUE(errors.Messages.isEmpty());
}

// The tray, the tool bar and the list show the program's own pictures, and
// the blink alternates between two that differ.
TEST_F(MainWindow, ShowsItsOwnIcons) {
    TFormMain form;
    const QList<QPair<const char*, QIcon>> shown = {
        {"05TRAYGREEN", form.TrayIconDefault},
        {"06TRAYERROR", form.TrayIconError},
        {"07TRAYNOTIFICATION", form.TrayIconNotification},
        {"08INTERNET", form.ToolButtonCheckNow->icon()},
        {"10UPDATEALLAPPLICATIONS", form.ToolButtonUpdateAll->icon()},
        {"11SETTINGS", form.ToolButtonSettings->icon()},
        {"12UPDATEAPPLICATION", form.ToolButtonUpdateSelected->icon()},
        {"02CHECK", form.ImageListItemIcons.value(0)},
        {"03X", form.ImageListItemIcons.value(1)},
        {"04WARNING", form.ImageListItemIcons.value(2)},
        {"09QUESTIONMARK", form.ImageListItemIcons.value(3)},
    };
    auto image = [](const QIcon& icon) { return icon.pixmap(32, 32).toImage(); };
    QList<QImage> images;
    for (const auto& [name, icon] : shown) {
        const QImage own = image(QIcon(QStringLiteral(":/ICON/") + QLatin1String(name)));
        ASSERT_FALSE(own.isNull()) << name;
        EXPECT_EQ(image(icon), own) << name;
        EXPECT_FALSE(images.contains(own)) << name << " looks like another";
        images << own;
    }
    form.TimerTrayIconTimer();
    EXPECT_EQ(image(form.TrayIconInfo.Icon), images[2]);
    form.TimerTrayIconTimer();
    EXPECT_EQ(image(form.TrayIconInfo.Icon), images[0]);
}

TEST_F(MainWindow, BalloonTextIsCut) {
    TFormMain form;
    form.ShowBalloon(QStringLiteral("t"), QString(300, QLatin1Char('x')));
    EXPECT_EQ(form.TrayIconInfo.BalloonText.size(), 255);
}

TEST_F(MainWindow, ScheduledChecksFollowTheSettings) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    TFormMain form;
    TFormSettings settings(form.TimerUpdate);
    form.Attach(nullptr, &settings);
    settings.RadioButtonCheckDaily->setChecked(true);
    settings.SpinEditCheckDailyHour->setValue(14);
    settings.SpinEditCheckDailyMinutes->setValue(5);
    EXPECT_TRUE(form.ItsTimeForUpdateCheck(QTime(14, 5, 59)));
    EXPECT_FALSE(form.ItsTimeForUpdateCheck(QTime(14, 6)));
    EXPECT_FALSE(form.ItsTimeForUpdateCheck(QTime(2, 5)));

    settings.RadioButtonCheckHourly->setChecked(true);
    form.ActionCheckEnabled->setChecked(false);
    EXPECT_FALSE(form.TimerUpdate->isActive());
    form.TimerUpdateTimer();
    EXPECT_EQ(Column(form, 4), QStringList{"Unknown"});
    form.ActionCheckEnabled->setChecked(true);
    EXPECT_TRUE(form.TimerUpdate->isActive());
    form.TimerUpdateTimer();
    EXPECT_EQ(Column(form, 4), QStringList{"Update available"});
}

TEST_F(MainWindow, WatchedFlagFromTheComboBox) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    TFormMain form;
    form.resize(918, 586);
    form.show();
    EXPECT_FALSE(form.ComboBoxSetWatchedState->isVisible());
    form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0));
    EXPECT_TRUE(form.ComboBoxSetWatchedState->isVisible());
    EXPECT_EQ(form.ComboBoxSetWatchedState->currentText(), QStringLiteral("Check for new version"));
    form.ComboBoxSetWatchedStateChange(1);
    EXPECT_EQ(Column(form, 5), QStringList{"Do not check for new version"});
    EXPECT_EQ(form.ComboBoxSetWatchedState->currentText(), QStringLiteral("Do not check for new version"));
    TRegistry r(KEY_READ);
    r.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(r.OpenKeyReadOnly(Key + QStringLiteral("\\Alpha")));
    EXPECT_EQ(r.ReadInteger(QStringLiteral("Check for new version")), 0);
    // An unwatched application still updates on request, after fetching its information.
    TFormUpdate dialog;
    form.Attach(&dialog, nullptr);
    CancelOnceFilled(dialog);
    form.UpdateSelectedApplication();
    EXPECT_EQ(Column(form, 4), QStringList{"Update available"});
    EXPECT_EQ(dialog.UpdateItemIndex, -1);
    EXPECT_FALSE(form.TimerTrayIcon->isActive()); // an unwatched update does not blink
}

TEST_F(MainWindow, ComboBoxHidesUnderTheHeader) {
    for (int i = 0; i < 40; ++i)
        Register(HKEY_CURRENT_USER, QStringLiteral("App%1").arg(i, 2, 10, QLatin1Char('0')), "1.0", "1.0");
    TFormMain form;
    form.show();
    form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0));
    EXPECT_TRUE(form.ComboBoxSetWatchedState->isVisible());
    form.ListViewApplications->verticalScrollBar()->setValue(10);
    EXPECT_FALSE(form.ComboBoxSetWatchedState->isVisible());
}

TEST_F(MainWindow, DeleteAsksAndRemovesTheRow) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.0");
    Register(HKEY_CURRENT_USER, QStringLiteral("Beta"), "1.0", "1.0");
    // Cancel, and a box that closed without an answer, keep the entry.
    TScriptedPrompter prompter({mrCancel, mrNone, mrYes});
    TFormMain form;
    form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0));
    for (int unanswered = 0; unanswered < 2; ++unanswered) {
        form.DeleteSelectedApplication();
        EXPECT_EQ(Column(form, 0), (QStringList{"Alpha", "Beta"}));
    }
    ASSERT_EQ(prompter.Questions.size(), 2);
    EXPECT_TRUE(prompter.Questions[0].startsWith(
        QStringLiteral("Are you sure you want to remove \"Alpha\" from the list?\n")));
    form.DeleteSelectedApplication();
    EXPECT_EQ(Column(form, 0), QStringList{"Beta"});
    EXPECT_EQ(form.UpdateItemList.Count(), 1);
    TRegistry r(KEY_READ);
    r.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(r.KeyExists(Key + QStringLiteral("\\Alpha")));
}

// The program stopping (a signal, "Exit" from the tray) while the question
// is open ends the box without an answer: the entry stays on the disk. The
// question is modal to the main window alone: the tray takes clicks meanwhile.
TEST_F(MainWindow, StopWithTheDeleteQuestionOpenKeepsTheEntry) {
    const QString entry = Key + QStringLiteral("\\Alpha");
    for (const bool fromTray : {false, true}) {
        SCOPED_TRACE(fromTray ? "Exit from the tray" : "stop signal");
        Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.0");
        UsePlainTextMessageBoxes();
        const auto restore = qScopeGuard([] { SetPrompter({}); });
        QPushButton trayStandIn(QStringLiteral("tray"));
        trayStandIn.show();
        TFormMain form;
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0));
        int trayClicks = 0;
        QObject::connect(&trayStandIn, &QPushButton::clicked, [&] { ++trayClicks; });
        bool stopped = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            if (box->text().startsWith(QStringLiteral("Are you sure you want to quit"))) {
                poll.stop();
                box->button(QMessageBox::Yes)->click();
            } else if (!stopped &&
                       box->text().startsWith(QStringLiteral("Are you sure you want to remove"))) {
                stopped = true;
                ClickAsTheDesktopDoes(&trayStandIn);
                if (fromTray)
                    QTimer::singleShot(0, form.ActionTrayExit, &QAction::trigger);
                else
                    form.Exit();
            }
        });
        QTimer::singleShot(0, &form, [&] {
            poll.start(10);
            form.DeleteSelectedApplication();
        });
        ASSERT_EQ(RunEventLoop(), 0);
        EXPECT_EQ(trayClicks, 1);
        EXPECT_EQ(Column(form, 0), QStringList{"Alpha"});
        TRegistry r(KEY_READ);
        r.SetRootKey(HKEY_CURRENT_USER);
        EXPECT_TRUE(r.KeyExists(entry));
    }
}

TEST_F(MainWindow, InstallerEndRereadsTheEntry) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    TFormMain form;
    form.ReloadAndCheck(false);
    EXPECT_TRUE(form.TimerTrayIcon->isActive());
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.5", "1.5"); // what the installer wrote
    form.ProcessExecuteThreadResponse({QStringLiteral("Alpha"), {}});
    form.ProcessExecuteThreadResponse({QStringLiteral("Nobody"), {}});
    EXPECT_EQ(Column(form, 2), QStringList{"1.5"});
    EXPECT_EQ(Column(form, 4), QStringList{"Latest version installed"});
    EXPECT_FALSE(form.TimerTrayIcon->isActive());
}

// An installer that replaces only the program file, leaving the entry's
// "Version" as it was, ends the update all the same: the file tells.
TEST_F(MainWindow, InstallerThatReplacesOnlyTheFileEndsTheUpdate) {
    const QString program = registry.Home.File(QStringLiteral("sample.exe"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NORVENT_UPDATER_FIXTURES "/versioned.exe"), program));
    Register(HKEY_CURRENT_USER, QStringLiteral("Sample"), "1.0", "3.0.0.12");
    {
        TRegistry r;
        r.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(r.OpenKey(Key + QStringLiteral("\\Sample"), false));
        r.WriteString(QStringLiteral("File"), program);
    }
    TFormMain form;
    form.ReloadAndCheck(false);
    EXPECT_EQ(Column(form, 2), QStringList{"2.4.1.7"});
    EXPECT_EQ(Column(form, 4), QStringList{"Update available"});
    ASSERT_TRUE(QFile::remove(program));
    ASSERT_TRUE(QFile::copy(QStringLiteral(NORVENT_UPDATER_FIXTURES "/versioned64.exe"), program));
    form.ProcessExecuteThreadResponse({QStringLiteral("Sample"), {}});
    EXPECT_EQ(Column(form, 2), QStringList{"3.0.0.12"});
    EXPECT_EQ(Column(form, 4), QStringList{"Latest version installed"});
    EXPECT_FALSE(form.TimerTrayIcon->isActive());
}

TEST_F(MainWindow, ClosingOnlyHides) {
    TFormMain form;
    form.show();
    EXPECT_FALSE(form.close());
    EXPECT_FALSE(form.isVisible());
    // Without a notification area the window shows itself at start.
    TFormMain other;
    other.ShowAtStart();
    EXPECT_EQ(other.isVisible(), !QSystemTrayIcon::isSystemTrayAvailable());
}

// Exit ends the program while its window and others are open. A request
// to close every window stops at the first that refuses, leaving those after
// it open, and the order of the windows changes from run to run: so several
// windows, several times.
TEST_F(MainWindow, ExitEndsTheProgramWithWindowsOpen) {
    for (int round = 0; round < 10; ++round) {
        const bool fromTray = round % 2 == 1;
        SCOPED_TRACE(fromTray ? "tray menu" : "File menu");
        TScriptedPrompter prompter({mrYes});
        TFormMain form;
        form.show();
        QWidget others[3];
        for (QWidget& other : others)
            other.show();
        QTimer::singleShot(0, &form, [&] { (fromTray ? form.ActionTrayExit : form.ActionExit)->trigger(); });
        ASSERT_EQ(RunEventLoop(), 0) << "round " << round;
        EXPECT_EQ(prompter.Questions.size(), fromTray ? 1 : 0);
    }
}

// A check asked for while the update dialog is open waits for it to close.
TEST_F(MainWindow, NoReloadWhileTheUpdateDialogIsOpen) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    TFormMain form;
    TFormUpdate dialog;
    form.Attach(&dialog, nullptr);
    TUpdateItem* before = form.UpdateItemList.Item(0);
    dialog.UpdateItemIndex = 0;
    dialog.show();
    form.ReloadAndCheck(true);
    form.RefreshList();
    EXPECT_EQ(form.PendingCommands(), (QStringList{"check for updates", "refresh the list"}));
    QTest::qWait(300);
    EXPECT_EQ(form.UpdateItemList.Item(0), before);
    EXPECT_EQ(dialog.UpdateItemIndex, 0);
    dialog.hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PendingCommands().isEmpty(); }, 10000));
    EXPECT_NE(form.UpdateItemList.Count(), 0);
    EXPECT_EQ(Column(form, 4), QStringList{"Unknown"}); // refreshed after the check
    EXPECT_EQ(form.TrayIconInfo.BalloonText, QStringLiteral("Alpha 1.5"));
    EXPECT_EQ(dialog.UpdateItemIndex, -1); // the hidden dialog let go of its item
}

// While an application's installer downloads in the background its entry
// cannot be deleted (the download would go on with a freed item); others can.
TEST_F(MainWindow, DeleteIsRefusedForTheApplicationBeingDownloaded) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Beta"), "1.0", "1.5");
    // Beta's installer lies on a server that never answers.
    OfferInstaller(QStringLiteral("Beta"), "stall", "<UpdateFileSize>100</UpdateFileSize>");
    TScriptedPrompter prompter({mrYes, mrOk, mrOk});
    TFormMain form;
    TFormUpdate dialog;
    TFormSettings settings(form.TimerUpdate);
    settings.EditDownloadFolder->setText(registry.Home.Path());
    form.Attach(&dialog, &settings);

    QTimer start;
    start.setInterval(10);
    QObject::connect(&start, &QTimer::timeout, &dialog, [&] {
        if (!dialog.isVisible() || dialog.Activating) return;
        start.stop();
        QTimer::singleShot(300, &form, [&] {
            EXPECT_TRUE(dialog.DownloadInProgress);
            form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0)); // Alpha
            form.DeleteSelectedApplication();
            EXPECT_EQ(dialog.UpdateItemIndex, 0); // Beta moved up
            form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0)); // Beta
            form.DeleteSelectedApplication();
            dialog.ButtonCancel->click();
        });
        dialog.ButtonDownloadInBackground->click();
    });
    start.start();
    form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(1));
    form.UpdateSelectedApplication();

    EXPECT_EQ(Column(form, 0), QStringList{"Beta"});
    // The download the user stopped is no error to tell of.
    ASSERT_EQ(prompter.Questions.size(), 2) << qPrintable(prompter.Questions.join('|'));
    EXPECT_TRUE(
        prompter.Questions[0].startsWith(QStringLiteral("Are you sure you want to remove \"Alpha\"")));
    EXPECT_TRUE(prompter.Questions[1].contains(QStringLiteral("while its update is being downloaded")));
    TRegistry r(KEY_READ);
    r.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_TRUE(r.KeyExists(Key + QStringLiteral("\\Beta")));
    EXPECT_FALSE(r.KeyExists(Key + QStringLiteral("\\Alpha")));
    EXPECT_EQ(dialog.UpdateItemIndex, -1);
}

// A background download shown again from the tray that fails, and is then
// cancelled, leaves no window modal: the program takes clicks and keys again.
TEST_F(MainWindow, FailedBackgroundDownloadShownAgainLeavesNothingModal) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/Alpha.xml"),
                               QByteArray("<Update><Version>1.5</Version>"
                                          "<UpdateFileMD5>0123456789abcdef0123456789abcdef</UpdateFileMD5>"
                                          "<URLUpdateFile>") +
                                   server.Url(QStringLiteral("paced")).toUtf8() +
                                   "</URLUpdateFile></Update>"));
    TScriptedPrompter prompter({mrOk});
    TFormMain form;
    TFormUpdate dialog;
    TFormSettings settings(form.TimerUpdate);
    settings.EditDownloadFolder->setText(registry.Home.Path());
    form.Attach(&dialog, &settings);
    form.show();

    bool shownAgain = false;
    QTimer start;
    start.setInterval(10);
    QObject::connect(&start, &QTimer::timeout, &dialog, [&] {
        if (!dialog.isVisible() || dialog.Activating) return;
        start.stop();
        QTimer::singleShot(500, &form, [&] {
            EXPECT_TRUE(dialog.DownloadInProgress);
            form.ActionShowDownloadProgress->trigger();
            shownAgain = dialog.isVisible();
        });
        dialog.ButtonDownloadInBackground->click();
        // The user reads the error, then cancels the dialog.
        QTimer::singleShot(0, &dialog, [&] { dialog.ButtonCancel->click(); });
    });
    start.start();
    form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0));
    form.UpdateSelectedApplication();
    QTest::qWait(50);

    EXPECT_TRUE(shownAgain);
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("does not match")));
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// While the settings or the update dialog is open, the rest of the program
// waits but the tray does not: a window of its own, as the tray icon's,
// takes clicks, and the tray menu's "Exit" ends the program, answering
// nothing for the dialog (its changes are not saved).
TEST_F(MainWindow, TrayStaysUsableWhileADialogIsOpen) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    for (const bool settingsOpen : {true, false}) {
        SCOPED_TRACE(settingsOpen ? "settings" : "update dialog");
        TScriptedPrompter prompter({mrYes}); // to "Are you sure you want to quit Norvent?"
        TFormMain form;
        TFormUpdate update;
        TFormSettings settings(form.TimerUpdate);
        form.Attach(&update, &settings);
        form.show();
        QDialog& dialog = settingsOpen ? static_cast<QDialog&>(settings) : update;
        QPushButton trayStandIn(QStringLiteral("tray"));
        trayStandIn.show();
        int trayClicks = 0;
        QObject::connect(&trayStandIn, &QPushButton::clicked, [&] { ++trayClicks; });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!dialog.isVisible()) return;
            poll.stop();
            ClickAsTheDesktopDoes(&trayStandIn);
            ClickAsTheDesktopDoes(form.ButtonClose); // would hide the main window
            settings.EditDownloadFolder->setText(registry.Home.File(QStringLiteral("elsewhere")));
            if (settingsOpen) form.ActionTraySettings->trigger(); // brought forward, no second loop
            form.ActionTrayExit->trigger();
        });
        QTimer::singleShot(0, &form, [&] {
            poll.start(10);
            if (settingsOpen) {
                form.ToolButtonSettings->trigger();
            } else {
                form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0));
                form.UpdateSelectedApplication();
            }
        });
        ASSERT_EQ(RunEventLoop(), 0);
        EXPECT_EQ(trayClicks, 1);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(prompter.Questions, QStringList{QStringLiteral("Are you sure you want to quit Norvent?")});
        EXPECT_FALSE(QFile::exists(GetSettingsFileName()));
    }
}

// A download in the background, however long it takes, does not hold up the
// scheduled checks; the reloaded list still knows which entry downloads.
TEST_F(MainWindow, ScheduledChecksGoOnDuringADownload) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Beta"), "1.0", "1.5");
    OfferInstaller(QStringLiteral("Beta"), "stall");
    TScriptedPrompter prompter({mrOk});
    TFormMain form;
    TFormUpdate dialog;
    TFormSettings settings(form.TimerUpdate);
    settings.EditDownloadFolder->setText(registry.Home.Path());
    settings.RadioButtonCheckHourly->setChecked(true);
    form.Attach(&dialog, &settings);

    QStringList latest;
    int downloading = -1;
    QTimer start;
    start.setInterval(10);
    QObject::connect(&start, &QTimer::timeout, &dialog, [&] {
        if (!dialog.isVisible() || dialog.Activating) return;
        start.stop();
        QTimer::singleShot(300, &form, [&] {
            EXPECT_TRUE(dialog.DownloadInProgress);
            Register(HKEY_CURRENT_USER, QStringLiteral("Aardvark"), "1.0", "1.0");
            ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/Alpha.xml"), Document("2.0")));
            form.TimerUpdateTimer();
            latest = Column(form, 3);
            downloading = dialog.UpdateItemIndex;
            dialog.ButtonCancel->click();
        });
        dialog.ButtonDownloadInBackground->click();
    });
    start.start();
    form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(1)); // Beta
    form.UpdateSelectedApplication();

    EXPECT_EQ(latest, (QStringList{"1.0", "2.0", "1.5"}));
    EXPECT_EQ(downloading, 2); // Beta, moved down
    EXPECT_EQ(prompter.Questions, QStringList());
}

// What the package database says of an installed program comes without
// holding the window: the entry shows at once, its version when known, and
// a check waits for that before it tells what is new.
TEST_F(MainWindow, PackageVersionsComeWithoutHoldingTheWindow) {
    const TFakePackageDatabase database(registry.Home, 2, QStringLiteral("3.4.5-1"));
    const QString program = registry.Home.File(QStringLiteral("program"));
    ASSERT_TRUE(WriteWholeFile(program, "#!/bin/sh\n"));
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "3.4.5");
    TRegistry r;
    r.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(r.OpenKey(Key + QStringLiteral("\\Alpha"), false));
    r.WriteString(QStringLiteral("File"), program);

    TFormMain form;
    // The window was not kept waiting: the answer is still to come.
    EXPECT_TRUE(form.UpdateItemList.LookupsPending());
    EXPECT_EQ(Column(form, 2), QStringList{"1.0"});
    form.ReloadAndCheck(true);
    EXPECT_EQ(Column(form, 2), QStringList{"3.4.5"});
    EXPECT_EQ(Column(form, 4), QStringList{"Latest version installed"});
    EXPECT_EQ(form.TrayIconInfo.BalloonText, QString());
}

// The installed versions a check waits for are waited for together, one
// time-out at most, however many files the package database does not
// answer for; their rows show the registry's version meanwhile.
TEST_F(MainWindow, HungPackageDatabaseHoldsACheckOneTimeOut) {
    const TFakePackageDatabase database(registry.Home, 300, QStringLiteral("3.4.5-1"));
    const TPackageQueryTimeout timeout(1000);
    const TWatchdog watchdog(60, "a check with a hung package database");
    constexpr int files = 4 * PackageLookupThreads;
    RegisterPrograms(files);
    TFormMain form;
    ASSERT_TRUE(form.UpdateItemList.LookupsPending());
    form.ToolButtonCheckNow->trigger();
    // One query on each of the lookups' threads (each noting itself and the
    // child it left), not one for each file.
    EXPECT_EQ(database.Started().size(), 2 * PackageLookupThreads);
    EXPECT_EQ(Column(form, 2), QStringList(files, QStringLiteral("1.0")));
    EXPECT_EQ(Column(form, 4), QStringList(files, QStringLiteral("Update available")));
}

// A query that the package database did not answer in time is no answer:
// the next check asks again, and shows the version it then gets.
TEST_F(MainWindow, HungPackageQueryIsAskedAgainAtTheNextCheck) {
    const TFakePackageDatabase database(registry.Home, 300, QStringLiteral("9.9"), 1);
    const TPackageQueryTimeout timeout(1000);
    const TWatchdog watchdog(60, "a package database that hangs once");
    RegisterPrograms(1);
    TFormMain form;
    form.ToolButtonCheckNow->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.UpdateItemList.LookupsPending(); }, 30000));
    EXPECT_EQ(database.Started().size(), 2); // the query that hung and its child
    EXPECT_EQ(Column(form, 2), QStringList{"1.0"});

    form.ToolButtonCheckNow->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.UpdateItemList.LookupsPending(); }, 30000));
    EXPECT_EQ(Column(form, 2), QStringList{"9.9"});
    EXPECT_EQ(Column(form, 4), QStringList{"Latest version installed"});
}

// A package database that answers, but slowly, does not hold a check longer
// than one query's time-out either: the check ends with versions still to
// come, and they show in their rows as they come.
TEST_F(MainWindow, SlowPackageDatabaseHoldsACheckOneTimeOut) {
    const TFakePackageDatabase database(registry.Home, 1, QStringLiteral("1.5-1"));
    const TPackageQueryTimeout timeout(3000);
    // Two queries of a second for each file, on two threads: more than the time-out in all.
    constexpr int files = 4 * PackageLookupThreads;
    RegisterPrograms(files);
    TFormMain form;
    form.ToolButtonCheckNow->trigger();
    EXPECT_TRUE(form.UpdateItemList.LookupsPending());
    EXPECT_TRUE(Column(form, 4).contains(QStringLiteral("Update available")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.UpdateItemList.LookupsPending(); }, 60000));
    EXPECT_EQ(Column(form, 2), QStringList(files, QStringLiteral("1.5")));
    EXPECT_EQ(Column(form, 4), QStringList(files, QStringLiteral("Latest version installed")));
    EXPECT_FALSE(form.TimerTrayIcon->isActive());
}

// What is asked for while a check runs is done after it, in the order given,
// and the status line says what is to follow meanwhile.
TEST_F(MainWindow, CommandsGivenDuringACheckFollowIt) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Beta"), "1.0", "1.5");
    const TWatchdog watchdog(60, "commands during a check");
    TFormMain form;
    TFormUpdate dialog;
    TFormSettings settings(form.TimerUpdate);
    form.Attach(&dialog, &settings);
    form.show();
    QStringList opened;
    QObject::connect(&dialog, &QDialog::finished, [&] { opened << QStringLiteral("closed"); });
    auto* poll = new QTimer(&dialog);
    QObject::connect(poll, &QTimer::timeout, &dialog, [&] {
        if (!dialog.isVisible() || dialog.Activating) return;
        opened << form.UpdateItemList.Item(dialog.UpdateItemIndex)->Name;
        dialog.ButtonCancel->click();
    });
    poll->start(10);

    QStringList waiting;
    QString status;
    // Once Alpha has been checked, while Beta is.
    QTimer during;
    QObject::connect(&during, &QTimer::timeout, &form, [&] {
        if (!form.statusBar()->currentMessage().startsWith(QStringLiteral("Checking Beta"))) return;
        during.stop();
        ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/Alpha.xml"), Document("2.0")));
        form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(1)); // Beta
        form.ToolButtonUpdateSelected->trigger();
        form.ToolButtonCheckNow->trigger();
        form.ActionCheckNow->trigger(); // from the tray: the same check, with its balloon
        waiting = form.PendingCommands();
        status = form.statusBar()->currentMessage();
    });
    during.start(0);
    form.ToolButtonCheckNow->trigger();
    EXPECT_EQ(waiting, (QStringList{"update \"Beta\"", "check for updates"}));
    EXPECT_TRUE(status.startsWith(QStringLiteral("Checking "))) << qPrintable(status);
    EXPECT_TRUE(status.endsWith(QStringLiteral("Next: update \"Beta\", check for updates.")))
        << qPrintable(status);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(Column(form, 3), (QStringList{"1.5", "1.5"}));

    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PendingCommands().isEmpty() && !form.Busy(); }, 30000));
    EXPECT_EQ(opened, (QStringList{"Beta", "closed"}));
    EXPECT_EQ(Column(form, 3), (QStringList{"2.0", "1.5"})); // checked again after the update
    EXPECT_EQ(form.TrayIconInfo.BalloonText, QStringLiteral("Alpha 2.0\r\nBeta 1.5"));
    EXPECT_FALSE(form.statusBar()->currentMessage().contains(QStringLiteral("Next:")));
}

// Once the program is ending nothing more is checked, and the wait of a
// check for the installed versions still to come ends with the program's
// event loop, whoever ended it: neither holds the program (nor eats its
// memory) while the package database takes its time.
TEST_F(MainWindow, EndingProgramEndsTheWaitForPackageVersions) {
    const TFakePackageDatabase database(registry.Home, 300, QStringLiteral("3.4.5-1"));
    const QString program = registry.Home.File(QStringLiteral("program"));
    ASSERT_TRUE(WriteWholeFile(program, "#!/bin/sh\n"));
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "3.4.5");
    {
        TRegistry r;
        r.SetRootKey(HKEY_CURRENT_USER);
        ASSERT_TRUE(r.OpenKey(Key + QStringLiteral("\\Alpha"), false));
        r.WriteString(QStringLiteral("File"), program);
    }
    // What the program's own event loop does once it has ended: a nested
    // loop started afterwards returns at once.
    const auto leaveEventLoop = qScopeGuard([] {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    });

    for (const bool exitFirst : {false, true}) {
        SCOPED_TRACE(exitFirst ? "Exit, then a check" : "the event loop ends during a check");
        const TWatchdog watchdog(15, "a check while the program ends");
        TFormMain form;
        ASSERT_TRUE(form.UpdateItemList.LookupsPending());
        if (exitFirst) {
            form.Exit();
            form.ActionCheckNow->trigger();
            form.ToolButtonCheckNow->trigger();
            form.TimerUpdateTimer();
            // Nothing was fetched: the check never began.
            EXPECT_EQ(Column(form, 3), QStringList{"Unknown"});
        } else {
            QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
            form.ReloadAndCheck(true);
            EXPECT_EQ(Column(form, 3), QStringList{"3.4.5"}); // fetched before the wait
        }
        // The check did not wait for the answer.
        EXPECT_TRUE(form.UpdateItemList.LookupsPending());
        EXPECT_EQ(Column(form, 2), QStringList{"1.0"});
    }
}

// A server that stalls does not freeze the window, and a check that fails
// says why where the row is, keeping the status "Unknown".
TEST_F(MainWindow, StalledAndFailingServersKeepTheWindowAliveAndSayWhy) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Missing"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Stalled"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Spoof"), "1.0", "1.5");
    ASSERT_TRUE(QFile::remove(served + QStringLiteral("/Missing.xml")));
    ASSERT_TRUE(WriteWholeFile(served + QStringLiteral("/Spoof.xml"),
                               "<Update><SilentInstall>&lt;b&gt;bold&lt;/b&gt;</SilentInstall></Update>"));
    {
        TRegistry r;
        ASSERT_TRUE(r.OpenKey(Key + QStringLiteral("\\Stalled"), false));
        r.WriteString(QStringLiteral("URL of update file"), server.Url(QStringLiteral("stall")));
    }
    TFormMain form;
    form.UpdateItemList.HTTP.LowSpeedTimeSeconds = 2;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer clock;
    clock.start();
    form.ToolButtonCheckNow->trigger();
    EXPECT_GE(ticks, 20) << "events stopped while the server stalled for " << clock.elapsed() << " ms";
    EXPECT_EQ(Column(form, 4), (QStringList{"Update available", "Unknown", "Unknown", "Unknown"}));

    const struct {
        int row;
        const char* reason;
    } failures[] = {{1, "404"}, {2, "<b>bold</b>"}, {3, "sent less than 1 byte a second for 2 seconds"}};
    for (const auto& f : failures) {
        const QString hint = form.ListViewApplications->topLevelItem(f.row)->toolTip(4);
        QTextDocument shown;
        shown.setHtml(hint); // as the tool tip shows it
        EXPECT_TRUE(shown.toPlainText().contains(QLatin1String(f.reason))) << qPrintable(hint);
    }
    EXPECT_TRUE(form.ListViewApplications->topLevelItem(0)->toolTip(4).isEmpty());
    EXPECT_TRUE(form.statusBar()->currentMessage().contains(QStringLiteral("3 applications")));

    // Ending the program stops a check at once.
    QTimer::singleShot(300, &form, [&] { form.StopTransfers(); });
    form.UpdateItemList.HTTP.LowSpeedTimeSeconds = 60;
    clock.restart();
    form.ToolButtonCheckNow->trigger();
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_TRUE(errors.Messages.isEmpty());
}

TEST_F(MainWindow, StartUpSurvivesBrokenEntriesAndTellsThemOnce) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    Register(HKEY_LOCAL_MACHINE, QStringLiteral("Broken"), "1.0", "1.5");
    ASSERT_TRUE(WriteWholeFile(
        registry.Home.File(QStringLiteral("machine/Software/Kelvane/Norvent/"
                                          "Registered applications/Broken/Check for new version")),
        "REG_SZ\nyes\n"));
    TFormMain form;
    EXPECT_EQ(Column(form, 0), QStringList{"Alpha"});
    ASSERT_EQ(errors.Messages.size(), 1);
    EXPECT_TRUE(errors.Messages[0].contains(QStringLiteral("\"Broken\""))) << qPrintable(errors.Messages[0]);
    form.LoadUpdateItems();
    EXPECT_EQ(errors.Messages.size(), 1);
}

TEST_F(MainWindow, ToolButtonsShowTheirDesignedCaptions) {
    TFormMain form;
    const QStringList captions{" Check for updates now ", " Update all applications ",
                               " Update selected application ", " Settings... "};
    QStringList shown;
    for (QAction* action : form.ToolBarCommands->actions())
        if (auto* button = qobject_cast<QToolButton*>(form.ToolBarCommands->widgetForAction(action)))
            shown << button->text();
    EXPECT_EQ(shown, captions);
}

TEST_F(MainWindow, InstallerThatCouldNotStartIsTold) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    TFormMain form;
    form.ProcessExecuteThreadResponse({QStringLiteral("Alpha"), QStringLiteral("pkexec is not installed.")});
    EXPECT_EQ(errors.Messages, QStringList{"pkexec is not installed."});
    EXPECT_EQ(Column(form, 4), QStringList{"Update available"}); // and the entry is read again
}

// Scaled, the tool bar's panel holds every button with its scaled icon:
// none is pushed into the bar's overflow menu.
TEST_F(MainWindow, ScaledToolBarShowsEveryButton) {
    if (!RunTestWithScreens(R"([{"name": "A", "width": 2560, "height": 1440, "logicalDpi": 144}])")) return;
    CurrentDPI = 144;
    TFormMain form;
    form.show();
    EXPECT_EQ(form.ToolBarCommands->iconSize(), QSize(48, 48));
    for (QAction* action : form.ToolBarCommands->actions()) {
        QWidget* button = form.ToolBarCommands->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible()) << qPrintable(action->text());
    }
    CurrentDPI = 0;
}

// On a small monitor, at 96 DPI as at 144, every window fits above the panel
// (48 pixels at the bottom, a title bar above each window) with its buttons,
// or under a panel across the top; and none comes out smaller than its
// design at 96 DPI where the monitor has room for it, text included: a
// window lowered to fit does not lower the next one below that.
TEST_F(MainWindow, WindowsFitASmallMonitorAndKeepTheirDesignSize) {
    for (const int monitorDPI : {96, 144}) {
        const QByteArray screens =
            QStringLiteral(R"([{"name": "A", "width": 1366, "height": 768, "logicalDpi": %1}])")
                .arg(monitorDPI)
                .toUtf8();
        if (!RunTestWithScreens(screens)) continue;
        // In a child, with one of the monitors: the program's DPI is its DPI.
        const int dpi = GetFirstMonitorDPI();
        CurrentDPI = dpi;
        QCursor::setPos(10, 10);
        TFormMain form;
        TFormUpdate dialog;
        TFormSettings settings(form.TimerUpdate);
        form.Attach(&dialog, &settings);
        const QRect room = form.screen()->geometry().adjusted(0, 0, 0, -48);
        const QSize design[] = {{918, 586}, {804, 730}, {457, 284}};
        int i = 0;
        for (QWidget* window : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&dialog),
                                static_cast<QWidget*>(&settings)}) {
            SCOPED_TRACE(window->metaObject()->className());
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            const int titleBar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
            // A window's position is its frame's, title bar and all; this
            // platform draws none, so it is added below the top.
            const QRect outer = window->frameGeometry().adjusted(0, 0, 0, titleBar);
            EXPECT_TRUE(room.contains(outer))
                << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
            // Not smaller than designed, but where the monitor has no room.
            EXPECT_GE(window->width(), std::min(design[i].width(), room.width()));
            const int borders = window->frameGeometry().height() - window->height();
            EXPECT_GE(window->height(), std::min(design[i].height(), room.height() - titleBar - borders));
            // Its text is at least as large as at 96 DPI: 8 points there.
            const double pixels = window->font().pointSizeF() * dpi / 72;
            EXPECT_GE(pixels, 8.0 * 96 / 72 - 0.05);
            ++i;
            window->hide();
        }
        auto onScreen = [](QWidget* button, const QRect& area) {
            const int titleBar =
                button->window()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, button->window());
            return area.contains(
                QRect(button->mapToGlobal(QPoint(0, 0)), button->size()).translated(0, titleBar));
        };
        dialog.show();
        for (QPushButton* button : {form.ButtonClose, dialog.ButtonDownload,
                                    dialog.ButtonDownloadInBackground, dialog.ButtonCancel})
            EXPECT_TRUE(onScreen(button, room)) << qPrintable(button->text());
        // Under a panel of 40 pixels across the top, the room left (a
        // window not shown yet, as at its creation).
        const QRect underPanel = room.adjusted(0, 40, 0, 0);
        TFormUpdate another;
        NorventForms::FitFormToArea(&another, underPanel);
        another.show();
        for (QPushButton* button :
             {another.ButtonDownload, another.ButtonDownloadInBackground, another.ButtonCancel})
            EXPECT_TRUE(onScreen(button, underPanel)) << qPrintable(button->text());
        CurrentDPI = 0;
        return;
    }
}

namespace {

struct TScreen {
    const char* Name;
    const char* Json;
    int DPI;
};

class MainWindowOnScreen : public MainWindow, public ::testing::WithParamInterface<TScreen> {};

} // namespace

// Whether the window is not scaled, scaled in full or lowered to fit its
// monitor, the list's columns fill its width without a horizontal scroll
// bar, and every caption, status (with its image) and watched text is shown whole,
// whatever font the desktop gives for the designed one.
TEST_P(MainWindowOnScreen, ListShowsItsColumnsWhole) {
    if (!RunTestWithScreens(GetParam().Json)) return;
    CurrentDPI = GetParam().DPI;
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    Register(HKEY_CURRENT_USER, QStringLiteral("Beta"), "1.0", "1.0");
    Register(HKEY_CURRENT_USER, QStringLiteral("Gamma"), "1.0", "1.0", 0);
    TFormMain form;
    form.show();
    form.ReloadAndCheck(false);
    ASSERT_EQ(Column(form, 4), (QStringList{"Update available", "Latest version installed", "Unknown"}));
    QTreeWidget* list = form.ListViewApplications;
    QHeaderView* header = list->header();
    int total = 0;
    for (int i = 0; i < header->count(); ++i)
        total += header->sectionSize(i);
    EXPECT_EQ(total, list->viewport()->width());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    EXPECT_LE(form.width(), form.screen()->availableGeometry().width());
    for (int i = 0; i < header->count(); ++i)
        EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << "caption of column " << i;
    // What the cells need, as the view itself measures it.
    for (int column : {4, 5}) {
        const int shown = header->sectionSize(column);
        list->resizeColumnToContents(column);
        EXPECT_LE(header->sectionSize(column), shown) << column;
    }
    // So does the combo box over the selected row's watched text.
    list->setCurrentItem(list->topLevelItem(2));
    ASSERT_TRUE(form.ComboBoxSetWatchedState->isVisible());
    EXPECT_EQ(form.ComboBoxSetWatchedState->currentText(), QStringLiteral("Do not check for new version"));
    EXPECT_GE(form.ComboBoxSetWatchedState->width(), form.ComboBoxSetWatchedState->sizeHint().width());
    CurrentDPI = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MainWindowOnScreen,
    ::testing::Values(
        TScreen{"At96", R"([{"name": "A", "width": 1366, "height": 768, "logicalDpi": 96}])", 96},
        TScreen{"At144", R"([{"name": "A", "width": 1920, "height": 1080, "logicalDpi": 144}])", 144},
        TScreen{"LoweredFrom144", R"([{"name": "A", "width": 1366, "height": 768, "logicalDpi": 144}])",
                144}),
    [](const ::testing::TestParamInfo<TScreen>& info) { return std::string(info.param.Name); });
