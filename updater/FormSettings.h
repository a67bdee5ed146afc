#pragma once
// The settings dialog, "Norvent Settings". Its fields are the live settings:
// the check timer's owner reads the schedule from them on every tick, the
// update dialog the silent-install box and the download folder.

#include "updater/UpdaterSettings.h"

#include <QDialog>
#include <QPointer>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;
class TFilesystemDialog;

class TFormSettings : public QDialog {
    Q_OBJECT
public:
    // Loads the settings; the check timer, when given, takes their interval.
    explicit TFormSettings(QTimer* checkTimer = nullptr, QWidget* parent = nullptr);

    // Reads the settings file into the fields and sets the check timer's interval.
    void LoadSettings();
    // Writes the fields into the settings file; raises EStreamError on failure.
    void SaveSettings();
    // The fields as settings.
    TUpdaterSettings Settings() const;

    void ButtonOKClick();
    void ButtonCancelClick();
    void RadioButtonCheckHourlyClick();
    void ButtonSelectDownloadFolderClick();

    // Asks for a folder, starting at the one given; empty when none was
    // chosen. FilesystemDialog by default.
    std::function<QString(const QString& initialFolder)> ChooseFolder;

    QGroupBox* GroupBoxContainer;
    QGroupBox* GroupBoxCheckInterval;
    QRadioButton* RadioButtonCheckHourly;
    QSpinBox* SpinEditCheckHourly;
    QLabel* LabelCheckHours;
    QRadioButton* RadioButtonCheckDaily;
    QSpinBox* SpinEditCheckDailyHour;
    QLabel* LabelCheckDaily;
    QSpinBox* SpinEditCheckDailyMinutes;
    QGroupBox* GroupBoxInstallOptions;
    QCheckBox* CheckBoxTryInstallInBackground;
    QGroupBox* GroupBoxDownloadFolder;
    QLineEdit* EditDownloadFolder;
    QPushButton* ButtonSelectDownloadFolder;
    QPushButton* ButtonOK;
    QPushButton* ButtonCancel;
    TFilesystemDialog* FilesystemDialog;

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override; // Esc and the caption's close button cancel as "Cancel" does

private:
    void ApplySettings(const TUpdaterSettings& settings);
    void SetCheckTimerInterval(const TUpdaterSettings& settings);
    QPointer<QTimer> FCheckTimer;
};
