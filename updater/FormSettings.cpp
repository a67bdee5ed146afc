/*
 * Builds the settings dialog and keeps its widgets as the live copy of the updater settings.
 * LoadSettings starts from the widgets' current values, reads the settings file over them, puts
 * the result back into the widgets and gives the check timer the interval derived from it. OK
 * checks the download folder, writes the file and sets the timer's interval before closing.
 * Cancel, Esc and the caption's close button reload the file, so unsaved edits are dropped. The
 * hourly and daily choices each enable only their own spin boxes, and this is refreshed on every
 * toggle and every show.
 */
#include "updater/FormSettings.h"

#include "app/common/DPIFunctions.h"
#include "platform/UiServices.h"
#include "updater/QuorrelDefs.h"
#include "updater/UpdaterFormScaling.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The value is set after the range, so QSpinBox clamps it into that range.
QSpinBox* SpinEdit(QWidget* parent, int minimum, int maximum, int value) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    return spin;
}

// The group boxes' captions are bold, what they hold is not.
void UnboldChildren(QWidget* box) {
    // Only direct children are unbolded, and group boxes among them are skipped, so a nested box
    // keeps its bold caption; its own contents are handled by its own call.
    for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (qobject_cast<QGroupBox*>(child)) continue;
        QFont font = child->font();
        font.setBold(false);
        child->setFont(font);
    }
}

} // namespace

TFormSettings::TFormSettings(QTimer* checkTimer, QWidget* parent) : QDialog(parent), FCheckTimer(checkTimer) {
    setWindowTitle(QStringLiteral("Norvent Settings"));
    NorventForms::SetDesignFont(this);

    GroupBoxContainer = new QGroupBox(QStringLiteral(" Options: "), this);
    GroupBoxCheckInterval = new QGroupBox(QStringLiteral(" Check interval: "), GroupBoxContainer);
    RadioButtonCheckHourly = new QRadioButton(QStringLiteral("Hourly, every"), GroupBoxCheckInterval);
    RadioButtonCheckHourly->setChecked(true);
    SpinEditCheckHourly = SpinEdit(GroupBoxCheckInterval, 1, 23, 2);
    LabelCheckHours = new QLabel(QStringLiteral("hours"), GroupBoxCheckInterval);
    RadioButtonCheckDaily = new QRadioButton(QStringLiteral("Daily, at:"), GroupBoxCheckInterval);
    // One past either end, so that the arrows step over and wrap around.
    SpinEditCheckDailyHour = SpinEdit(GroupBoxCheckInterval, -1, 24, 1);
    LabelCheckDaily = new QLabel(QStringLiteral(":"), GroupBoxCheckInterval);
    // The minutes box has the same one-past-either-end bounds as the hour box; a step to -1 or 60
    // reaches the valueChanged handler below, which passes it through WrapDailyMinutes.
    SpinEditCheckDailyMinutes = SpinEdit(GroupBoxCheckInterval, -1, 60, 30);
    auto* intervalLayout = new QGridLayout(GroupBoxCheckInterval);
    intervalLayout->addWidget(RadioButtonCheckHourly, 0, 0);
    intervalLayout->addWidget(SpinEditCheckHourly, 0, 1);
    intervalLayout->addWidget(LabelCheckHours, 0, 2, 1, 2);
    intervalLayout->addWidget(RadioButtonCheckDaily, 1, 0);
    intervalLayout->addWidget(SpinEditCheckDailyHour, 1, 1);
    intervalLayout->addWidget(LabelCheckDaily, 1, 2);
    intervalLayout->addWidget(SpinEditCheckDailyMinutes, 1, 3);
    // The stretch goes to the empty fifth column, so the controls stay packed to the left as the
    // box widens.
    intervalLayout->setColumnStretch(4, 1);
    UnboldChildren(GroupBoxCheckInterval);

    GroupBoxInstallOptions = new QGroupBox(QStringLiteral(" Install options: "), GroupBoxContainer);
    CheckBoxTryInstallInBackground = new QCheckBox(
        QStringLiteral("Try installing updates automatically in the background"), GroupBoxInstallOptions);
    (new QVBoxLayout(GroupBoxInstallOptions))->addWidget(CheckBoxTryInstallInBackground);
    UnboldChildren(GroupBoxInstallOptions);

    GroupBoxDownloadFolder = new QGroupBox(QStringLiteral(" Download folder: "), GroupBoxContainer);
    EditDownloadFolder = new QLineEdit(GroupBoxDownloadFolder);
    ButtonSelectDownloadFolder = new QPushButton(QStringLiteral("..."), GroupBoxDownloadFolder);
    auto* folderLayout = new QHBoxLayout(GroupBoxDownloadFolder);
    folderLayout->addWidget(EditDownloadFolder, 1);
    folderLayout->addWidget(ButtonSelectDownloadFolder);
    UnboldChildren(GroupBoxDownloadFolder);

    auto* containerLayout = new QVBoxLayout(GroupBoxContainer);
    containerLayout->addWidget(GroupBoxCheckInterval);
    containerLayout->addWidget(GroupBoxInstallOptions);
    containerLayout->addWidget(GroupBoxDownloadFolder);

    ButtonOK = new QPushButton(QStringLiteral("OK"), this);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    ButtonOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    auto* formLayout = new QVBoxLayout(this);
    formLayout->addWidget(GroupBoxContainer, 1);
    formLayout->addLayout(buttons);
    resize(457, 284);

    connect(ButtonOK, &QPushButton::clicked, this, [this] { ButtonOKClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
    // Both buttons call one handler, because toggled fires for the button turned off as well as
    // the one turned on; the enabled state then follows either change.
    connect(RadioButtonCheckHourly, &QRadioButton::toggled, this, [this] { RadioButtonCheckHourlyClick(); });
    connect(RadioButtonCheckDaily, &QRadioButton::toggled, this, [this] { RadioButtonCheckHourlyClick(); });
    // Setting the value inside its own valueChanged handler emits the signal again only if the
    // wrapped value differs, so this recursion ends after one extra round at most.
    connect(SpinEditCheckDailyHour, &QSpinBox::valueChanged, this,
            [this](int hour) { SpinEditCheckDailyHour->setValue(WrapDailyHour(hour)); });
    connect(SpinEditCheckDailyMinutes, &QSpinBox::valueChanged, this,
            [this](int minutes) { SpinEditCheckDailyMinutes->setValue(WrapDailyMinutes(minutes)); });
    connect(ButtonSelectDownloadFolder, &QPushButton::clicked, this,
            [this] { GuardedHandler([this] { ButtonSelectDownloadFolderClick(); }); });
    FilesystemDialog = new TFilesystemDialog(this);
    FilesystemDialog->DialogType = fsdtFolderDialog;
    FilesystemDialog->FilterIndex = 0;
    FilesystemDialog->DialogGUID = QUuid(QStringLiteral("{B1FD9130-E703-4F68-B173-C4637929132A}"));
    FilesystemDialog->Style = fdsWindows;
    // ChooseFolder can be replaced. The default opens FilesystemDialog at the edit's current text
    // and returns an empty string when nothing is chosen.
    ChooseFolder = [this](const QString& initialFolder) {
        FilesystemDialog->InitialDir = initialFolder;
        return FilesystemDialog->Execute() ? FilesystemDialog->FileName : QString();
    };

    // Scaled where the DPI is not 96, and made to fit its monitor at any.
    CurrentDPI = NorventForms::ScaleFormToDPI(this, CurrentDPI);
    // Not sizeable: the designed size, grown where the fonts of this screen
    // need more, so that no control is squeezed below its height.
    setFixedSize(size().expandedTo(sizeHint()));
    // Loading comes last, because its defaults are the values the widgets were just built with,
    // and the timer it sets must already be stored in FCheckTimer.
    LoadSettings();
}

TUpdaterSettings TFormSettings::Settings() const {
    TUpdaterSettings settings;
    // Both flags are read separately, because ApplySettings can leave both choices off.
    settings.Hourly = RadioButtonCheckHourly->isChecked();
    settings.Daily = RadioButtonCheckDaily->isChecked();
    settings.HourlyAt = SpinEditCheckHourly->value();
    settings.DailyAtHour = SpinEditCheckDailyHour->value();
    settings.DailyAtMinutes = SpinEditCheckDailyMinutes->value();
    settings.TryInBackground = CheckBoxTryInstallInBackground->isChecked();
    settings.DownloadFolder = EditDownloadFolder->text();
    return settings;
}

void TFormSettings::ApplySettings(const TUpdaterSettings& settings) {
    // A file may leave both choices off; a radio button group alone would not.
    RadioButtonCheckHourly->setAutoExclusive(false);
    RadioButtonCheckDaily->setAutoExclusive(false);
    RadioButtonCheckHourly->setChecked(settings.Hourly);
    RadioButtonCheckDaily->setChecked(settings.Daily);
    // Exclusivity comes back after loading, so later clicks switch between the two choices again.
    RadioButtonCheckHourly->setAutoExclusive(true);
    RadioButtonCheckDaily->setAutoExclusive(true);
    SpinEditCheckHourly->setValue(settings.HourlyAt);
    SpinEditCheckDailyHour->setValue(settings.DailyAtHour);
    SpinEditCheckDailyMinutes->setValue(settings.DailyAtMinutes);
    CheckBoxTryInstallInBackground->setChecked(settings.TryInBackground);
    EditDownloadFolder->setText(settings.DownloadFolder);
}

void TFormSettings::SetCheckTimerInterval(const TUpdaterSettings& settings) {
    // QPointer becomes null if the timer is destroyed, so a missing timer is skipped;
    // CheckTimerInterval is given the current interval along with the settings.
    if (FCheckTimer) FCheckTimer->setInterval(CheckTimerInterval(settings, FCheckTimer->interval()));
}

void TFormSettings::LoadSettings() {
    TUpdaterSettings settings = Settings(); // the fields are the defaults
    ::LoadSettings(GetSettingsFileName(), settings);
    ApplySettings(settings);
    // The check timer follows whatever was just loaded from the file.
    SetCheckTimerInterval(settings);
}

void TFormSettings::SaveSettings() {
    ::SaveSettings(GetSettingsFileName(), Settings());
}

void TFormSettings::ButtonOKClick() {
    GuardedHandler([this] {
        // A cleared folder is the default one; a relative one is not taken.
        QString error;
        // DownloadFolderOf returns an empty string when it refuses the text, and sets error to the
        // reason.
        const QString folder = DownloadFolderOf(EditDownloadFolder->text(), &error);
        if (folder.isEmpty()) {
            MessageDlg(error, mtError, mbOK);
            return;
        }
        // A blank edit is replaced by the folder that was resolved, so the saved file records that
        // folder rather than an empty value.
        if (EditDownloadFolder->text().trimmed().isEmpty()) EditDownloadFolder->setText(folder);
        SaveSettings();
        // This runs after the save, so the timer's interval matches the settings just written.
        SetCheckTimerInterval(Settings());
        accept();
    });
}

void TFormSettings::ButtonCancelClick() {
    // Reloading puts the widgets back to the saved values, which also resets the timer's interval.
    // QDialog::reject is called directly, because this class's reject would call back into this
    // method.
    GuardedHandler([this] { LoadSettings(); });
    QDialog::reject();
}

void TFormSettings::reject() {
    // Esc and the close button go through the same reload as the Cancel button.
    ButtonCancelClick();
}

void TFormSettings::RadioButtonCheckHourlyClick() {
    const bool hourly = RadioButtonCheckHourly->isChecked();
    const bool daily = RadioButtonCheckDaily->isChecked();
    SpinEditCheckHourly->setEnabled(hourly);
    LabelCheckHours->setEnabled(hourly);
    SpinEditCheckDailyHour->setEnabled(daily);
    LabelCheckDaily->setEnabled(daily);
    SpinEditCheckDailyMinutes->setEnabled(daily);
}

void TFormSettings::showEvent(QShowEvent* event) {
    // The initial check in the constructor happens before any connection exists, so no toggled
    // signal enables the spin boxes; this call on every show does it instead.
    RadioButtonCheckHourlyClick();
    QDialog::showEvent(event);
}

void TFormSettings::ButtonSelectDownloadFolderClick() {
    // Without a chooser, nothing is asked and the edit stays as it was.
    const QString folder = ChooseFolder ? ChooseFolder(EditDownloadFolder->text()) : QString();
    if (folder.isEmpty()) return;
    // Only a folder that FolderAcceptsFiles approves is taken; otherwise the error is shown and
    // the edit keeps its old text.
    if (FolderAcceptsFiles(folder)) {
        EditDownloadFolder->setText(folder);
        return;
    }
    MessageDlg(QStringLiteral("Error accessing: ") + folder + QLatin1Char('\n') +
                   QStringLiteral("Please select a folder for which you have reading/writing permission."),
               mtError, mbOK);
}
