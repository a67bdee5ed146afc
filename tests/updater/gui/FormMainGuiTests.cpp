#include "../LocalServers.h"
#include "../UpdaterTestSupport.h"
#include "TestSupport.h"
#include "updater/FormMain.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

const QString Key = QStringLiteral("Software\\Kelvane\\Norvent\\Registered applications");

QByteArray Document(const char* version) {
    return QByteArray("<Update><Version>") + version + "</Version></Update>";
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
        qputenv("no_proxy", "127.0.0.1,localhost");
        qputenv("NO_PROXY", "127.0.0.1,localhost");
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
    TScriptedPrompter prompter({mrCancel, mrYes});
    TFormMain form;
    form.ListViewApplications->setCurrentItem(form.ListViewApplications->topLevelItem(0));
    form.DeleteSelectedApplication();
    EXPECT_EQ(Column(form, 0), (QStringList{"Alpha", "Beta"}));
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].startsWith(
        QStringLiteral("Are you sure you want to remove \"Alpha\" from the list?\n")));
    form.DeleteSelectedApplication();
    EXPECT_EQ(Column(form, 0), QStringList{"Beta"});
    EXPECT_EQ(form.UpdateItemList.Count(), 1);
    TRegistry r(KEY_READ);
    r.SetRootKey(HKEY_CURRENT_USER);
    EXPECT_FALSE(r.KeyExists(Key + QStringLiteral("\\Alpha")));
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

TEST_F(MainWindow, NoReloadWhileTheUpdateDialogIsOpen) {
    Register(HKEY_CURRENT_USER, QStringLiteral("Alpha"), "1.0", "1.5");
    TFormMain form;
    TFormUpdate dialog;
    form.Attach(&dialog, nullptr);
    TUpdateItem* before = form.UpdateItemList.Item(0);
    dialog.UpdateItemIndex = 0;
    dialog.show();
    form.ReloadAndCheck(true);
    EXPECT_EQ(form.UpdateItemList.Item(0), before);
    EXPECT_EQ(dialog.UpdateItemIndex, 0);
    dialog.hide();
    form.ReloadAndCheck(true);
    EXPECT_NE(form.UpdateItemList.Count(), 0);
    EXPECT_EQ(dialog.UpdateItemIndex, -1); // the hidden dialog let go of its item
}
