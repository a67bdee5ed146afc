#include "updater/FormUpdate.h"

#include "app/common/DPIFunctions.h"
#include "platform/Streams.h"
#include "platform/TextHelpers.h"
#include "platform/UiServices.h"
#include "updater/FormSettings.h"
#include "updater/MD5.h"
#include "updater/UpdateHelpers.h"
#include "updater/UpdateItem.h"
#include "updater/UpdaterFormScaling.h"

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <unistd.h>

namespace {

// Update pages larger than this are not shown.
constexpr int64_t MaxUpdatePageSize = 2 * 1024 * 1024;

// Shows the fetched page only: links open in the desktop's browser, and
// nothing the page refers to (pictures, style sheets) is loaded.
class TUpdatePageBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

QLabel* ValueLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(false);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

bool IsSafeDownloadFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

QString UpdateFileDownloadPath(const TUpdateItem& item, const QString& downloadFolder, QString* error) {
    // Only the name is decoded: the folder is the user's, escapes and all.
    const QString name = item.DownloadProtocol == uidpHTTP
                             ? URLPercentDecode(ExtractURLFileName(item.URLLatestVersionFile))
                             : item.FTPDownload.FTPFileName;
    if (!IsSafeDownloadFileName(name)) {
        if (error) *error = QStringLiteral("Invalid update file name: \"%1\"").arg(name);
        return {};
    }
    QString folder = downloadFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + name;
}

QStringList InstallerParameters(const TUpdateItem& item, bool tryInBackground) {
    if (!item.SilentInstall || !tryInBackground) return {};
    return QProcess::splitCommand(item.SilentInstallFlag);
}

bool InstallerNeedsElevation(const TUpdateItem& item) {
    if (::geteuid() == 0 || item.RegistryRoot == HKEY_CURRENT_USER) return false;
    QString folder = item.Folder;
    if (folder.isEmpty() && !item.FileName.isEmpty()) folder = QFileInfo(item.FileName).absolutePath();
    if (folder.isEmpty()) return true;
    const QFileInfo info(folder);
    return !(info.isDir() && info.isWritable());
}

QString RemainingTimeText(TDateTime elapsed, int64_t count, int64_t max) {
    if (max <= 0 || count <= 0) return QStringLiteral("Unknown");
    const TDateTime estimatedTotal(elapsed.Value * double(max) / double(count));
    return FormatDuration(WholeSecondsBetween(estimatedTotal, elapsed));
}

TFormUpdate::TFormUpdate(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Norvent Information"));
    NorventForms::SetDesignFont(this);

    GroupBoxContainer = new QGroupBox(QStringLiteral(" Update details: "), this);
    PanelWebBrowserContainer = new QFrame(GroupBoxContainer);
    PanelWebBrowserContainer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* browser = new TUpdatePageBrowser(PanelWebBrowserContainer);
    WebBrowser = browser;
    WebBrowser->setOpenLinks(false);
    WebBrowser->setFont(ValueLabel(QString(), this)->font());
    auto* panelLayout = new QVBoxLayout(PanelWebBrowserContainer);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(WebBrowser);

    LabelURLFile = new QLabel(QStringLiteral("Update file location:"), GroupBoxContainer);
    LabelURLFileValue = ValueLabel(QStringLiteral("http://"), GroupBoxContainer);
    LabelFileSize = new QLabel(QStringLiteral("Download size:"), GroupBoxContainer);
    LabelFileSizeValue = ValueLabel(QStringLiteral("0 Bytes"), GroupBoxContainer);
    LabelEstimatedDownloadTime = new QLabel(QStringLiteral("Estimated download time:"), GroupBoxContainer);
    LabelEstimatedDownloadTimeValue = ValueLabel(QStringLiteral("00:00"), GroupBoxContainer);
    LabelStatus = new QLabel(QStringLiteral("Status:"), GroupBoxContainer);
    LabelStatusValue = ValueLabel(QStringLiteral("Ready"), GroupBoxContainer);
    ProgressBarDownload = new QProgressBar(GroupBoxContainer);
    ProgressBarDownload->setRange(0, 100);
    ProgressBarDownload->setValue(0);
    auto* values = new QFormLayout;
    values->addRow(LabelURLFile, LabelURLFileValue);
    values->addRow(LabelFileSize, LabelFileSizeValue);
    values->addRow(LabelEstimatedDownloadTime, LabelEstimatedDownloadTimeValue);
    values->addRow(LabelStatus, LabelStatusValue);
    auto* containerLayout = new QVBoxLayout(GroupBoxContainer);
    containerLayout->addWidget(PanelWebBrowserContainer, 1);
    containerLayout->addLayout(values);
    containerLayout->addWidget(ProgressBarDownload);

    ButtonDownload = new QPushButton(QStringLiteral("Download and install"), this);
    ButtonDownloadInBackground = new QPushButton(QStringLiteral("Download in background and install"), this);
    ButtonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonDownload);
    buttons->addWidget(ButtonDownloadInBackground);
    buttons->addWidget(ButtonCancel);
    auto* formLayout = new QVBoxLayout(this);
    formLayout->addWidget(GroupBoxContainer, 1);
    formLayout->addLayout(buttons);
    setMinimumSize(400, 400);
    resize(804, 730);

    connect(ButtonDownload, &QPushButton::clicked, this, [this] { ButtonDownloadClick(); });
    connect(ButtonDownloadInBackground, &QPushButton::clicked, this,
            [this] { ButtonDownloadInBackgroundClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
    connect(WebBrowser, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    });

    BindTransferEvents(HTTP, HTTPProgressMax, HTTPProgress, true);
    // The FTP maximum is the size the server reported before the transfer.
    BindTransferEvents(FTP, FTPProgressMax, FTPProgress, false);
    PageHTTP.MaxBytes = MaxUpdatePageSize;
    PageHTTP.OnIdle = [] { QCoreApplication::processEvents(); };

    StartInstaller = [this](const QString& program, const QStringList& flags, const QString& itemName,
                            bool elevate) {
        auto* thread = new TExecuteThread(program, flags, itemName, elevate);
        // Queued: the answer comes on this dialog's thread.
        connect(thread, &TExecuteThread::Ended, this, [this](const TExecuteThreadResponse& response) {
            if (OnInstallerEnded) GuardedHandler([&] { OnInstallerEnded(response); });
        });
        thread->start();
    };

    if (CurrentDPI != 96) CurrentDPI = NorventForms::ScaleFormToDPI(this, CurrentDPI);
}

void TFormUpdate::BindTransferEvents(TNetworkClient& client, int64_t& progressMax, uint32_t& progress,
                                     bool announcedMax) {
    client.OnWorkBegin = [this, &progressMax, &progress, announcedMax](int64_t max) {
        if (announcedMax) progressMax = max;
        WorkBegin();
        progress = 0;
    };
    client.OnWork = [this, &progressMax, &progress](int64_t count) { Work(count, progressMax, progress); };
    client.OnWorkEnd = [this, &progress] { WorkEnd(progress); };
    client.OnStatus = [this](const QString& status) { LabelStatusValue->setText(status); };
    client.OnIdle = [this] { LetMessagesThrough(); };
}

TUpdateItem* TFormUpdate::CurrentItem() const {
    if (!UpdateItemList || UpdateItemIndex < 0 || UpdateItemIndex >= UpdateItemList->Count()) return nullptr;
    return UpdateItemList->Item(UpdateItemIndex);
}

void TFormUpdate::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    GuardedHandler([this] { FormActivate(); });
}

void TFormUpdate::FormActivate() {
    if (!Startup) return;
    Startup = false;
    DownloadInProgress = false;
    ProgressBarDownload->setRange(0, 100);
    ProgressBarDownload->setValue(0);
    TUpdateItem* item = CurrentItem();
    if (!item) return;
    ShowUpdatePage(item->URLUpdatePage);
    if (item->DownloadProtocol == uidpHTTP)
        LabelURLFileValue->setText(URLPercentDecode(item->URLLatestVersionFile));
    else
        LabelURLFileValue->setText(
            QStringLiteral("ftp://") + IncludeTrailingURLDelimiter(item->FTPDownload.FTPHost) +
            IncludeTrailingURLDelimiter(item->FTPDownload.FTPFolder) + item->FTPDownload.FTPFileName);
    int64_t size = item->UpdateFileSize;
    if (size == 0) size = UpdateItemList->GetDownloadFileSize(UpdateItemIndex);
    LabelFileSizeValue->setText(FormatByteSize(size));
    LabelEstimatedDownloadTimeValue->setText(QStringLiteral("Unknown"));
}

void TFormUpdate::ShowUpdatePage(const QString& url) {
    WebBrowser->clear();
    const QUrl address(url);
    if (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")) return;
    TMemoryStream page;
    try {
        PageHTTP.Get(URLPercentEncode(url), page);
    } catch (const ETransferError& e) {
        WebBrowser->setPlainText(e.Message());
        return;
    }
    WebBrowser->setHtml(QString::fromUtf8(static_cast<const char*>(page.Memory()), qsizetype(page.Size())));
}

void TFormUpdate::ButtonDownloadClick() {
    // A second click while the first download runs is not a second download.
    if (DownloadInProgress) return;
    GuardedHandler([this] {
        TUpdateItem* item = CurrentItem();
        if (!item) return;
        const QString folder =
            FormSettings ? FormSettings->EditDownloadFolder->text() : GetDefaultDownloadFolder();
        QString nameError;
        const QString fileName = UpdateFileDownloadPath(*item, folder, &nameError);
        if (fileName.isEmpty()) {
            MessageDlg(nameError + QLatin1Char('\n') + QStringLiteral("Download aborted."), mtError, mbOK);
            return;
        }
        if (QFileInfo::exists(fileName) && !QFile::remove(fileName)) {
            MessageDlg(QStringLiteral("Error deleting existing file: ") + fileName + QLatin1Char('\n') +
                           QStringLiteral("Download aborted."),
                       mtError, mbOK);
            return;
        }
        if (!DownloadUpdateFile(*item, fileName)) return;

        // The installer runs only when its digest is the one its supplier gave.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString digest = MD5DigestToHex(MD5OfFile(fileName)).toLower();
        QApplication::restoreOverrideCursor();
        const QString expected = item->UpdateFileMD5.trimmed();
        if (expected.isEmpty()) {
            MessageDlg(QStringLiteral("No MD5 hash code was specified by the supplier for the ") +
                           item->Name + QStringLiteral(" update file, so the file cannot be verified.") +
                           QLatin1Char('\n') + QStringLiteral("The installation was cancelled."),
                       mtError, mbOK);
            return;
        }
        if (digest.compare(expected, Qt::CaseInsensitive) != 0) {
            MessageDlg(QStringLiteral("Downloaded ") + item->Name +
                           QStringLiteral(" update file's MD5 hash code does not match with the supplier's "
                                          "specified MD5 hash code.") +
                           QLatin1Char('\n') + QStringLiteral("The file may be damaged or it was modified.") +
                           QLatin1Char('\n') + QStringLiteral("The installation was cancelled."),
                       mtError, mbOK);
            return;
        }
        // Verified: the installer may now be run.
        QFile::setPermissions(fileName, QFile::permissions(fileName) | QFileDevice::ExeOwner);

        hide();
        LetMessagesThrough();
        const bool tryInBackground =
            FormSettings && FormSettings->CheckBoxTryInstallInBackground->isChecked();
        if (StartInstaller)
            StartInstaller(fileName, InstallerParameters(*item, tryInBackground), item->Name,
                           InstallerNeedsElevation(*item));
        UpdateItemIndex = -1;
        done(QDialog::Accepted);
    });
}

void TFormUpdate::ButtonDownloadInBackgroundClick() {
    hide();
    LetMessagesThrough();
    if (!DownloadInProgress) ButtonDownloadClick();
}

void TFormUpdate::ButtonCancelClick() {
    if (DownloadInProgress) {
        AbortDownload = true;
        HTTP.Abort();
        FTP.Abort();
    }
    UpdateItemIndex = -1;
    QDialog::reject();
}

void TFormUpdate::reject() {
    ButtonCancelClick();
}

bool TFormUpdate::DownloadUpdateFile(TUpdateItem& item, const QString& fileName) {
    std::unique_ptr<TAtomicFileStream> file;
    try {
        file = std::make_unique<TAtomicFileStream>(fileName);
    } catch (const Exception& e) {
        MessageDlg(e.Message() + QLatin1Char('\n') +
                       QStringLiteral("Make sure you have read/write permission for the download folder "
                                      "specified in settings."),
                   mtError, mbOK);
        return false;
    }
    AbortDownload = false;
    DownloadInProgress = true;
    bool result = false;
    try {
        if (item.DownloadProtocol == uidpHTTP) {
            LabelStatusValue->setText(QStringLiteral("Downloading..."));
            HTTP.Get(URLPercentEncode(item.URLLatestVersionFile), *file);
        } else {
            FTPProgressMax = FTP.Size(item.FTPDownload);
            LabelStatusValue->setText(QStringLiteral("Downloading..."));
            FTP.Get(item.FTPDownload, *file);
        }
        result = !AbortDownload;
        if (result) file->Commit();
    } catch (const Exception& e) {
        MessageDlg(e.Message(), mtError, mbOK);
        result = false;
    }
    DownloadInProgress = false;
    return result;
}

void TFormUpdate::WorkBegin() {
    ProgressBarDownload->setRange(0, 100);
    ProgressBarDownload->setValue(0);
    DownloadStart = TDateTime::Now();
    LetMessagesThrough();
}

void TFormUpdate::Work(int64_t count, int64_t max, uint32_t& progress) {
    progress = TransferPercent(count, max);
    // Without an announced size the bar only shows that data comes.
    if (max > 0) {
        ProgressBarDownload->setRange(0, 100);
        ProgressBarDownload->setValue(int(progress));
    } else {
        ProgressBarDownload->setRange(0, 0);
    }
    LabelEstimatedDownloadTimeValue->setText(
        RemainingTimeText(TDateTime(TDateTime::Now().Value - DownloadStart.Value), count, max));
    LabelStatusValue->setText(QStringLiteral("Downloading..."));
    LetMessagesThrough();
}

void TFormUpdate::WorkEnd(uint32_t& progress) {
    progress = 100;
    ProgressBarDownload->setRange(0, 100);
    ProgressBarDownload->setValue(100);
    LabelStatusValue->setText(QStringLiteral("Completed."));
}

void TFormUpdate::LetMessagesThrough() {
    QCoreApplication::processEvents();
    if (AbortDownload) {
        HTTP.Abort();
        FTP.Abort();
    }
}
