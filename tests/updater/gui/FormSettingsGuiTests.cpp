/*
 * Tests the updater's settings dialog, TFormSettings, which fills its controls from the settings
 * file, sets the interval of the QTimer it is given, and writes the file on OK. Each test shows
 * the dialog, changes controls, clicks a button, then checks the form, the timer interval, and
 * what LoadSettings reads back from GetSettingsFileName(). Questions the form asks are recorded in
 * TScriptedPrompter's Questions and answered with the scripted results. A test that writes the
 * file first shows how the constructor reads a schedule other than the defaults.
 */
#include "TestScreens.h"
#include "TestSupport.h"
#include "app/common/DPIFunctions.h"
#include "updater/FormSettings.h"
#include "updater/QuorrelDefs.h"
#include "updater/UpdaterSettings.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Every test builds its form on this timer, so the interval shows what the form did; home supplies
// the File() paths used for test folders.
struct Settings : ::testing::Test {
    TTestHome home;
    QTimer timer;
};

} // namespace

TEST_F(Settings, FreshStartShowsTheDefaultsAndSetsTheTimer) {
    // 1234 is a marker: with no settings file, construction must overwrite it with the default
    // hourly schedule, 2 × 3600000 = 7200000 ms.
    timer.setInterval(1234);
    TFormSettings form(&timer);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Norvent Settings"));
    EXPECT_TRUE(form.RadioButtonCheckHourly->isChecked());
    EXPECT_FALSE(form.RadioButtonCheckDaily->isChecked());
    EXPECT_EQ(form.SpinEditCheckHourly->value(), 2);
    EXPECT_EQ(form.SpinEditCheckDailyHour->value(), 1);
    EXPECT_EQ(form.SpinEditCheckDailyMinutes->value(), 30);
    EXPECT_FALSE(form.CheckBoxTryInstallInBackground->isChecked());
    EXPECT_EQ(form.EditDownloadFolder->text(), GetDefaultDownloadFolder());
    EXPECT_EQ(timer.interval(), 2 * 3600000);

    // Enabling is checked after show(); the checked radio button enables only its own spin boxes,
    // and switching to daily moves the enabling over.
    form.show();
    EXPECT_TRUE(form.SpinEditCheckHourly->isEnabled());
    EXPECT_FALSE(form.SpinEditCheckDailyHour->isEnabled());
    form.RadioButtonCheckDaily->setChecked(true);
    EXPECT_FALSE(form.SpinEditCheckHourly->isEnabled());
    EXPECT_TRUE(form.SpinEditCheckDailyMinutes->isEnabled());
}

TEST_F(Settings, OKSavesAndSetsTheInterval) {
    TFormSettings form(&timer);
    form.show();
    form.RadioButtonCheckDaily->setChecked(true);
    form.SpinEditCheckDailyHour->setValue(14);
    form.SpinEditCheckDailyMinutes->setValue(5);
    form.ButtonOK->click();
    // A daily schedule sets 30000 ms whatever hour and minute are chosen, while an hourly one sets
    // hours × 3600000, as the second pass shows (3 hours gives 10800000).
    EXPECT_EQ(timer.interval(), 30000);
    EXPECT_FALSE(form.isVisible());
    TUpdaterSettings saved;
    LoadSettings(GetSettingsFileName(), saved);
    EXPECT_TRUE(saved.Daily);
    EXPECT_EQ(saved.DailyAtHour, 14);
    EXPECT_EQ(saved.DailyAtMinutes, 5);

    form.show();
    form.RadioButtonCheckHourly->setChecked(true);
    form.SpinEditCheckHourly->setValue(3);
    form.ButtonOK->click();
    EXPECT_EQ(timer.interval(), 3 * 3600000);
}

// A cleared folder field is the default folder; a relative one is refused
// and the dialog stays open.
TEST_F(Settings, OKTakesNoRelativeFolderAndFillsAClearedOne) {
    // The relative folder triggers exactly one question, answered mrOk; the dialog stays open and
    // no settings file is written.
    TRecordingErrorSink errors;
    TScriptedPrompter prompter({mrOk});
    TFormSettings form(&timer);
    form.show();
    form.EditDownloadFolder->setText(QStringLiteral("Downloads"));
    form.ButtonOK->click();
    EXPECT_TRUE(form.isVisible());
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].contains(QStringLiteral("\"Downloads\" is not a full path")));
    EXPECT_FALSE(QFile::exists(GetSettingsFileName()));

    // Text of only spaces counts as cleared: the field is refilled with the default folder, the
    // dialog closes, and that default is what gets saved.
    form.EditDownloadFolder->setText(QStringLiteral("  "));
    form.ButtonOK->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.EditDownloadFolder->text(), GetDefaultDownloadFolder());
    TUpdaterSettings saved;
    LoadSettings(GetSettingsFileName(), saved);
    EXPECT_EQ(saved.DownloadFolder, GetDefaultDownloadFolder());
}

TEST_F(Settings, CancelAndCloseGoBackToTheFile) {
    TFormSettings form(&timer);
    form.show();
    // Until this OK the file does not exist, so Cancel and close would have nothing to reload
    // from.
    form.ButtonOK->click(); // the defaults are in the file now
    // Both ways out, the Cancel button and closing the window, must discard the edits (hourly 7,
    // background install on) and restore value 2, unchecked, and a timer of 2 hours.
    for (bool byButton : {true, false}) {
        form.show();
        form.SpinEditCheckHourly->setValue(7);
        form.CheckBoxTryInstallInBackground->setChecked(true);
        if (byButton)
            form.ButtonCancel->click();
        else
            form.close();
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.SpinEditCheckHourly->value(), 2);
        EXPECT_FALSE(form.CheckBoxTryInstallInBackground->isChecked());
        EXPECT_EQ(timer.interval(), 2 * 3600000);
    }
}

// A file with neither Hourly nor Daily leaves both radio buttons unchecked, and the constructor
// leaves the timer at 4321.
TEST_F(Settings, FileWithoutScheduleLeavesBothChoicesOffAndTheTimerAlone) {
    ASSERT_TRUE(WriteWholeFile(GetSettingsFileName(), "[Check]\nHourly=0\nDaily=0\n"));
    timer.setInterval(4321);
    TFormSettings form(&timer);
    EXPECT_FALSE(form.RadioButtonCheckHourly->isChecked());
    EXPECT_FALSE(form.RadioButtonCheckDaily->isChecked());
    EXPECT_EQ(timer.interval(), 4321);
    // Checking daily and then hourly must uncheck daily, so the buttons stay exclusive even though
    // they started with none checked.
    form.RadioButtonCheckDaily->setChecked(true); // still one choice at a time afterwards
    form.RadioButtonCheckHourly->setChecked(true);
    EXPECT_FALSE(form.RadioButtonCheckDaily->isChecked());
}

// The spin boxes wrap: hour 0 stepped down gives 23 and back up gives 0; minute 59 stepped up
// gives 0.
TEST_F(Settings, DailyTimeWrapsWhenSteppedPastItsEnds) {
    TFormSettings form(&timer);
    form.SpinEditCheckDailyHour->setValue(0);
    form.SpinEditCheckDailyHour->stepDown();
    EXPECT_EQ(form.SpinEditCheckDailyHour->value(), 23);
    form.SpinEditCheckDailyHour->stepUp();
    EXPECT_EQ(form.SpinEditCheckDailyHour->value(), 0);
    form.SpinEditCheckDailyMinutes->setValue(59);
    form.SpinEditCheckDailyMinutes->stepUp();
    EXPECT_EQ(form.SpinEditCheckDailyMinutes->value(), 0);
}

TEST_F(Settings, ChosenFolderMustAcceptFiles) {
    TFormSettings form(&timer);
    TScriptedPrompter prompter({mrOk});
    const QString good = home.File(QStringLiteral("good/"));
    const QString taken = home.File(QStringLiteral("taken/"));
    ASSERT_TRUE(QDir().mkpath(good));
    ASSERT_TRUE(QDir().mkpath(taken));
    ASSERT_TRUE(WriteWholeFile(taken + QStringLiteral("Permission Test.tmp"), "x"));

    QString offered;
    QString answer = good;
    // Replaces the folder picker: records the folder it was offered and returns answer, where an
    // empty string is how a cancelled dialog is given.
    form.ChooseFolder = [&](const QString& initial) {
        offered = initial;
        return answer;
    };
    form.ButtonSelectDownloadFolder->click();
    EXPECT_EQ(offered, GetDefaultDownloadFolder());
    EXPECT_EQ(form.EditDownloadFolder->text(), good);

    // taken already holds a file named Permission Test.tmp; the form refuses that folder with one
    // question, and the field keeps good.
    answer = taken;
    form.ButtonSelectDownloadFolder->click();
    EXPECT_EQ(form.EditDownloadFolder->text(), good);
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_EQ(prompter.Questions[0], QStringLiteral("Error accessing: ") + taken +
                                         QStringLiteral("\nPlease select a folder for which you have "
                                                        "reading/writing permission."));

    answer.clear(); // the dialog was cancelled
    form.ButtonSelectDownloadFolder->click();
    EXPECT_EQ(form.EditDownloadFolder->text(), good);
}

TEST_F(Settings, FolderComesFromTheDialogsLibraryWhenPresent) {
    // The fake library is freed straight after the click, so the folder it returned is the only
    // effect checked.
    ASSERT_TRUE(LoadQuorrelDll(QStringLiteral(FAKE_QUORREL_COMPLETE)));
    TRecordingErrorSink errors;
    TScriptedPrompter prompter({mrOk});
    TFormSettings form(&timer);
    const QString before = form.EditDownloadFolder->text();
    form.ButtonSelectDownloadFolderClick();
    FreeQuorrelDll();
    // The library's choice does not exist here, so the write test refuses it.
    ASSERT_EQ(prompter.Questions.size(), 1);
    EXPECT_TRUE(prompter.Questions[0].startsWith(QStringLiteral("Error accessing: /picked/folder/\n")));
    EXPECT_EQ(form.EditDownloadFolder->text(), before);
    EXPECT_EQ(form.FilesystemDialog->DialogType, fsdtFolderDialog);
}

// The dialog has a fixed size; at any DPI its controls must still get the
// height they need, not be squeezed to fit the designed size.
TEST_F(Settings, EveryControlHasItsNaturalHeightAtEveryDPI) {
    for (const int dpi : {96, 144}) {
        const QByteArray screens =
            QStringLiteral(R"([{"name": "A", "width": 2560, "height": 1440, "logicalDpi": %1}])")
                .arg(dpi)
                .toUtf8();
        // If RunTestWithScreens returns false, the loop moves to the next DPI; if it returns true,
        // the checks below run for this DPI and the test returns, so a single run checks one DPI.
        if (!RunTestWithScreens(screens)) continue;
        // In a child, with one of the monitors: the program's DPI is its DPI.
        CurrentDPI = GetFirstMonitorDPI();
        TFormSettings form(&timer);
        form.show();
        const QList<QWidget*> controls = form.findChildren<QWidget*>();
        int checked = 0;
        for (QWidget* control : controls) {
            if (!qobject_cast<QAbstractSpinBox*>(control) && !qobject_cast<QLineEdit*>(control) &&
                !qobject_cast<QAbstractButton*>(control))
                continue;
            // A line edit inside a spin box is skipped; the spin box itself is checked.
            if (qobject_cast<QLineEdit*>(control) && qobject_cast<QAbstractSpinBox*>(control->parentWidget()))
                continue; // a spin box's own editor
            EXPECT_GE(control->height(), control->sizeHint().height())
                << qPrintable(control->metaObject()->className());
            // Each control's bottom-right corner, mapped into the form, must lie inside the form's
            // fixed rectangle.
            EXPECT_TRUE(form.rect().contains(control->mapTo(&form, control->rect().bottomRight())));
            ++checked;
        }
        // At least 10 controls must be checked, so a search that finds nothing cannot pass.
        EXPECT_GE(checked, 10);
        CurrentDPI = 0;
        return;
    }
}
