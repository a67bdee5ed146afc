#pragma once
// The update dialog, "Norvent Information": one application's update page,
// where its installer lies and how large it is, the download into the
// download folder with progress and remaining time, the MD5 check, and the
// start of the installer on its own thread.

#include "platform/DateTime.h"
#include "updater/DownloadNames.h"
#include "updater/ExecuteThread.h"
#include "updater/NetworkClients.h"
#include "updater/UpdateItem.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

class QFrame;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class TDownloadFile;
class TFormSettings;

// What a download needs of its application, copied when it starts: the
// download never reads the item again, which the list may free meanwhile.
struct TUpdateDownload {
    TUpdateDownload() = default;
    TUpdateDownload(const TUpdateItem& item); // NOLINT: taken wherever an item is given

    QString Name;
    TUpdateItemDownloadProtocol DownloadProtocol = uidpHTTP;
    QString URLLatestVersionFile;
    TFTPDownloadSettings FTPDownload;
    QString UpdateFileMD5;
    int64_t UpdateFileSize = 0;
    bool SilentInstall = false;
    QString SilentInstallFlag;
    TRegistryRoot RegistryRoot = HKEY_NONE;
    QString Folder;
    QString FileName;
};

// The installer's place in the download folder: for HTTP the percent-decoded
// last part of its address, for FTP its file name. Empty, with the reason in
// error, when that name is not safe. Raises on a malformed escape.
QString UpdateFileDownloadPath(const TUpdateDownload& download, const QString& downloadFolder,
                               QString* error);
// The installer's parameters: the silent-install flags when the update
// information allows a silent install and the user wants one, split into
// arguments as a command line would be (quotes kept together), never run
// through a shell.
QStringList InstallerParameters(const TUpdateDownload& download, bool tryInBackground);
// Whether the installer must be started through pkexec: not for a per-user
// application, nor when this process may write the application's folder.
bool InstallerNeedsElevation(const TUpdateDownload& download);
// The remaining time of a transfer that began elapsed days ago and has
// count of max bytes, as FormatDuration text; "Unknown" without a size,
// before the first second and once more than the size has come.
QString RemainingTimeText(TDateTime elapsed, int64_t count, int64_t max);
// The most an installer download may bring: several times the size the
// update information gives, else the ceiling.
int64_t DownloadSizeLimit(int64_t updateFileSize, int64_t ceiling);

class TFormUpdate : public QDialog {
    Q_OBJECT
public:
    explicit TFormUpdate(QWidget* parent = nullptr);
    ~TFormUpdate() override;

    // Fills the dialog for UpdateItemIndex when Startup is set.
    void FormActivate();
    void ButtonDownloadClick();
    void ButtonDownloadInBackgroundClick();
    void ButtonCancelClick();
    // Downloads the installer into a private temporary file beside fileName
    // (DownloadedFile); true when neither an error nor the user stopped it.
    // The file takes its name only once verified; a failed or cancelled
    // download leaves nothing behind, and an older file of that name as it was.
    bool DownloadUpdateFile(const TUpdateDownload& download, const QString& fileName);
    // The temporary file of the last successful download, until it is
    // verified; empty when there is none.
    QString DownloadedFile() const;

    // Set by the main window: the applications, the settings dialog (the
    // download folder and the silent-install choice), and what to do when a
    // started installer has ended (called on this thread).
    TUpdateItemList* UpdateItemList = nullptr;
    QPointer<TFormSettings> FormSettings;
    std::function<void(const TExecuteThreadResponse&)> OnInstallerEnded;
    // Starts the installer thread; replaceable for tests. By default a
    // TExecuteThread whose end reaches OnInstallerEnded.
    std::function<void(const QString& program, const QStringList& flags, const QString& itemName,
                       bool elevate)>
        StartInstaller;

    int UpdateItemIndex = -1;
    bool Startup = false;
    uint32_t HTTPProgress = 0;
    int64_t HTTPProgressMax = 0;
    uint32_t FTPProgress = 0;
    int64_t FTPProgressMax = 0;
    TDateTime DownloadStart;
    bool DownloadInProgress = false;
    bool AbortDownload = false;
    // The dialog is being filled for its item (the page and the size are
    // fetched); the download buttons wait for it.
    bool Activating = false;
    // Downloads without a size in the update information stop here.
    int64_t MaxDownloadSize = int64_t(4) * 1024 * 1024 * 1024;
    // After this long without data the remaining time is "Unknown".
    int StalledAfterMilliseconds = 5000;

    QGroupBox* GroupBoxContainer;
    QFrame* PanelWebBrowserContainer;
    QTextBrowser* WebBrowser;
    QLabel* LabelURLFile;
    QLabel* LabelURLFileValue;
    QLabel* LabelFileSize;
    QLabel* LabelFileSizeValue;
    QLabel* LabelEstimatedDownloadTime;
    QLabel* LabelEstimatedDownloadTimeValue;
    QLabel* LabelStatus;
    QLabel* LabelStatusValue;
    QProgressBar* ProgressBarDownload;
    QPushButton* ButtonDownload;
    QPushButton* ButtonDownloadInBackground;
    QPushButton* ButtonCancel;
    THTTPClient HTTP;
    TFTPClient FTP;
    // Fetches the update's web page; remote resources are never loaded.
    THTTPClient PageHTTP;
    // Fetches the page and shows it, its markup bounded (SafeUpdatePageHtml).
    void ShowUpdatePage(const QString& url);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override; // Esc and the caption's close button cancel as "Cancel" does

private:
    // Progress of a download by client; with announcedMax the maximum is
    // the size the transfer announces, else the one set before it.
    void BindTransferEvents(TNetworkClient& client, int64_t& progressMax, uint32_t& progress,
                            bool announcedMax);
    void WorkBegin();
    void Work(int64_t count, int64_t max, uint32_t& progress);
    void WorkEnd(uint32_t& progress);
    // Back to "Ready" after a download that failed or was refused.
    void ResetProgress();
    void LetMessagesThrough();
    TUpdateItem* CurrentItem() const;
    // Whether the dialog still shows the item it was filled for.
    bool StillShowing(int index) const;
    std::unique_ptr<TDownloadFile> FDownloadFile;
    // When data last came, in days as DownloadStart.
    TDateTime FLastData;
};
