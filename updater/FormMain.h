#pragma once
// The updater's main window, "Norvent Control Panel". It lives in the
// notification area (or, without one, is shown at start): it lists the
// watched applications with their versions, status and watched flag, checks
// for updates on schedule or on request, blinks its tray icon while updates
// wait, and opens the update dialog.

#include "updater/ExecuteThread.h"
#include "updater/TrayIcon.h"
#include "updater/UpdateItem.h"

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTime>

class QAction;
class QComboBox;
class QDialog;
class QGroupBox;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QTreeWidget;
class TFormSettings;
class TFormUpdate;

// The maker's help page, opened by "Help...".
extern const char* const NorventHelpPage;

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // Binds the update and settings dialogs, which are made after this window.
    void Attach(TFormUpdate* formUpdate, TFormSettings* formSettings);
    // Shows the window at start when there is no notification area to live in.
    void ShowAtStart();

    void LoadIcons();
    void LoadItemBasicIcons();
    // Widens a column whose caption, or the "Status" column where one of
    // its texts with its image, would not fit in the designed width, and the
    // window by what the captions, status and watched texts need beyond the
    // designed widths; "Action" then takes the rest of the list's width.
    void FitColumns();
    void LoadUpdateItems();
    void LoadUpdateItem(TUpdateItem& item);
    // Reads what the item's installed file says, the package database's
    // answer later, off this thread.
    void ReadCurrentInformation(TUpdateItem& item);
    void UpdateItem(int row);
    // Checks every watched application. The installed versions still to come
    // from the package database are waited for one query's time-out at
    // most, all together; those that come later are shown when they come.
    void CheckForUpdates(bool balloon);
    // Reloads the list and checks. Asked for while a check runs or the
    // update dialog is open, this, as every command that checks, reloads or
    // updates, is done once they have ended (PendingCommands); the status
    // line tells what is to follow.
    void ReloadAndCheck(bool balloon);
    // Reloads the list, as "Refresh List" does.
    void RefreshList();
    bool ItsTimeForUpdateCheck(QTime now) const;
    void ShowBalloon(const QString& title, const QString& text);
    // Fetches the row's update information and opens the update dialog for it.
    void PerformUpdate(int row);
    bool UpdatesAvailable() const;
    void TurnOffTrayBlinking();
    void CheckTrayBlinking();
    void ProcessExecuteThreadResponse(const TExecuteThreadResponse& response);

    void TimerUpdateTimer();
    void TimerTrayIconTimer();
    void UpdateSelectedApplication();
    void UpdateAllApplications();
    // The commands that wait, in the order given, as the status line names
    // them ("check for updates", "update \"Alpha\"", ...).
    QStringList PendingCommands() const;
    void DeleteSelectedApplication();
    void ShowSettings();
    void ExitWithQuestion();
    // Ends the program whatever windows are open: the running check and
    // every transfer stop, and the event loop ends.
    void Exit();
    void PlaceComboBox();
    void ComboBoxSetWatchedStateChange(int index);
    // Whether the list may not be reloaded now: a check runs, or the update
    // dialog is open or downloading.
    bool Busy() const;
    // Stops the running check and every transfer (the program is ending).
    void StopTransfers();

    TTrayInfo TrayIconInfo;
    QIcon TrayIconDefault, TrayIconError, TrayIconNotification;
    bool TrayIconNotifyOn = false;
    int CommandIconSize = 32;
    QList<QIcon> ImageListItemIcons;
    TUpdateItemList UpdateItemList;

    QGroupBox* GroupBoxContianer;
    QTreeWidget* ListViewApplications;
    QComboBox* ComboBoxSetWatchedState;
    QToolBar* ToolBarCommands;
    QPushButton* ButtonClose;
    QTimer* TimerUpdate;
    QTimer* TimerTrayIcon;
    QSystemTrayIcon* TrayIcon;
    QMenu* PopupMenuTrayIcon;
    QMenu* PopupMenuApplicationList;
    QAction* ActionCheckNow;
    QAction* ActionOpenControlPanel;
    QAction* ActionShowDownloadProgress;
    QAction* ActionCheckEnabled;
    QAction* ActionTraySettings;
    QAction* ActionTrayExit;
    QAction* ActionExit; // "File" -> "Exit"
    QAction* ActionUpdateSelected;
    QAction* ActionUpdateAll;
    QAction* ActionRefreshList;
    QAction* ActionDeleteSelected;
    QAction* ToolButtonCheckNow;
    QAction* ToolButtonUpdateAll;
    QAction* ToolButtonUpdateSelected;
    QAction* ToolButtonSettings;

    QPointer<TFormUpdate> FormUpdate;
    QPointer<TFormSettings> FormSettings;

    // Shows, raises and activates the window.
    void ShowWindow();

protected:
    void closeEvent(QCloseEvent* event) override; // only hides, unless the program ends

private:
    enum TCommandKind { cmdCheck, cmdRefresh, cmdUpdate, cmdUpdateAll };
    // A command that waits; an update names its application by its entry,
    // which outlasts a reload of the list.
    struct TCommand {
        TCommandKind Kind = cmdCheck;
        bool Balloon = false;
        TRegistryRoot Root = HKEY_NONE;
        QString Key;
        QString Name;
    };
    // Whether a command of the kind may run now: no check runs and the
    // update dialog does not hold an application (a check may run while
    // one downloads, an update may not).
    bool CanRun(TCommandKind kind) const;
    // Runs the command now when it may; otherwise it waits for its turn.
    void Request(const TCommand& command);
    void Run(const TCommand& command);
    void RunPendingCommands();
    // Soon, once the event loop has them: after a check or a dialog.
    void LookAtPendingCommands();
    void OpenUpdateDialog(int row);
    void UpdateAllNow();
    // Shows the text on the status line, followed by what is to follow.
    void ShowStatus(const QString& text);
    int SelectedRow() const;
    void MakeModalToThisWindow(QDialog* dialog);
    // Why the row's entry may not be deleted now; empty when it may.
    QString DeleteRefusal(int row) const;
    bool FChecking = false;
    bool FStopChecking = false;
    bool FExiting = false;
    QList<TExecuteThreadResponse> FDeferredResponses;
    QTimer* FDeferredTimer = nullptr;
    QList<TCommand> FPendingCommands;
    QTimer* FPendingTimer = nullptr;
    QString FStatusText;
    QSet<QString> FReportedRegistryErrors;
};
