#include "updater/FormUpdate.h"

#include "app/common/DPIFunctions.h"
#include "platform/Streams.h"
#include "platform/TextHelpers.h"
#include "platform/UiServices.h"
#include "updater/DownloadNames.h"
#include "updater/FormSettings.h"
#include "updater/MD5.h"
#include "updater/UpdateHelpers.h"
#include "updater/UpdateItem.h"
#include "updater/UpdatePage.h"
#include "updater/UpdaterFormScaling.h"
#include "updater/UpdaterSettings.h"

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
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Update pages larger than this are not shown.
constexpr int64_t MaxUpdatePageSize = 2 * 1024 * 1024;

// An installer download ends when it has taken this long, however it goes,
// and earlier when over a minute it brings less than a slow line would.
constexpr long DownloadTimeLimitSeconds = 8 * 60 * 60;
constexpr int64_t DownloadMinimumBytesPerSecond = 4 * 1024;
constexpr long DownloadRateWindowSeconds = 60;

// Shows the fetched page only: links open in the desktop's browser, and
// nothing the page refers to (pictures, style sheets) is loaded.
class TUpdatePageBrowser : public QTextBrowser {
public:
    explicit TUpdatePageBrowser(QWidget* parent) : QTextBrowser(parent) {
        connect(document(), &QTextDocument::contentsChanged, this, [this] { KeepShapes(); });
    }
    QVariant loadResource(int, const QUrl&) override { return {}; }

private:
    // A line is painted from its text shaped anew, unless its paragraph
    // keeps the shapes of its layout; shaping a character that the font
    // lacks means looking for another font through the machine's fonts,
    // which would cost each scroll step again.
    void KeepShapes() {
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
            block.layout()->setCacheEnabled(true);
    }
};

QLabel* ValueLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(false);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString ErrnoText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

// The installer's location as the dialog shows it: a label shows far less
// than this, and laying out the millions of characters an update
// information may give would hold the window for many seconds.
QString ShownLocation(const QString& location) {
    constexpr qsizetype most = 2048;
    if (location.size() <= most) return location;
    const qsizetype cut = location.at(most - 1).isHighSurrogate() ? most - 1 : most;
    return location.left(cut) + QChar(0x2026);
}

// The name the installer is to take: for HTTP the percent-decoded last
// part of its address, for FTP its file name. Raises on a malformed escape.
QString DownloadName(const TUpdateDownload& download) {
    return download.DownloadProtocol == uidpHTTP
               ? URLPercentDecode(ExtractURLFileName(download.URLLatestVersionFile))
               : download.FTPDownload.FTPFileName;
}

// The installer's location as the dialog shows it, its name as a refusal
// of it would show it: a name drawn as a path is not read as one.
QString ShownDownloadLocation(const TUpdateDownload& download) {
    const QString location = download.DownloadProtocol == uidpHTTP
                                 ? ShownAddress(download.URLLatestVersionFile)
                                 : FTPLocationText(download.FTPDownload);
    QString name;
    try {
        name = DownloadName(download);
    } catch (const Exception&) {
        return location; // shown undecoded
    }
    if (name.isEmpty() || !location.endsWith(name)) return location;
    return location.chopped(name.size()) + VisibleFileName(name);
}

} // namespace

// A download's private file: made anew (never opened over something that
// exists), readable by this user alone, beside the name it is to take. It
// is removed unless Commit gave it that name.
class TDownloadFile : public TFileStream {
public:
    explicit TDownloadFile(const QString& finalName) : FFinalName(finalName) {
        const QFileInfo info(finalName);
        QByteArray templ = QFile::encodeName(info.absolutePath() + QLatin1Char('/') +
                                             QLatin1String(PartialDownloadPrefix) + QStringLiteral("XXXXXX"));
        FHandle = ::mkostemp(templ.data(), O_CLOEXEC);
        if (FHandle < 0)
            throw EFCreateError(
                QStringLiteral("Cannot create file \"%1\". %2").arg(finalName, ErrnoText(errno)));
        FFileName = QFile::decodeName(templ);
        // Held while the file lives: what no process holds was left by one that died.
        ::flock(FHandle, LOCK_EX | LOCK_NB);
    }
    ~TDownloadFile() override { Discard(); }

    // Removes the file now; a transfer still writing goes on into nothing.
    void Discard() {
        if (FCommitted || FDiscarded) return;
        FDiscarded = true;
        ::unlink(QFile::encodeName(FFileName).constData());
    }
    // Makes the verified file a program of this user and gives it its name,
    // replacing an older file of that name at once. Raises on failure.
    void Commit() {
        if (FDiscarded) throw EWriteError(QStringLiteral("The download was cancelled."));
        const int fd = FHandle;
        FHandle = -1;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        bool ok = fd >= 0 && ::fchmod(fd, 0777 & ~mask) == 0 && ::fsync(fd) == 0;
        int err = ok ? 0 : fd < 0 ? EBADF : errno;
        if (fd >= 0 && ::close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (ok && ::rename(QFile::encodeName(FFileName).constData(),
                           QFile::encodeName(FFinalName).constData()) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            Discard();
            throw EWriteError(QStringLiteral("Error replacing existing file: %1\n%2\nDownload aborted.")
                                  .arg(FFinalName, ErrnoText(err)));
        }
        FCommitted = true;
    }

private:
    QString FFinalName;
    bool FCommitted = false;
    bool FDiscarded = false;
};

TUpdateDownload::TUpdateDownload(const TUpdateItem& item)
    : Name(item.Name), DownloadProtocol(item.DownloadProtocol),
      URLLatestVersionFile(item.URLLatestVersionFile), FTPDownload(item.FTPDownload),
      UpdateFileMD5(item.UpdateFileMD5), UpdateFileSize(item.UpdateFileSize),
      SilentInstall(item.SilentInstall), SilentInstallFlag(item.SilentInstallFlag),
      RegistryRoot(item.RegistryRoot), Folder(item.Folder), FileName(item.FileName) {}

QString UpdateFileDownloadPath(const TUpdateDownload& download, const QString& downloadFolder,
                               QString* error) {
    // Only the name is decoded: the folder is the user's, escapes and all.
    const QString name = DownloadName(download);
    const QString refusal = DownloadFileNameError(name);
    if (!refusal.isEmpty()) {
        if (error) *error = refusal;
        return {};
    }
    QString folder = downloadFolder;
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + name;
}

QStringList InstallerParameters(const TUpdateDownload& download, bool tryInBackground) {
    if (!download.SilentInstall || !tryInBackground) return {};
    return QProcess::splitCommand(download.SilentInstallFlag);
}

bool InstallerNeedsElevation(const TUpdateDownload& download) {
    if (::geteuid() == 0 || download.RegistryRoot == HKEY_CURRENT_USER) return false;
    QString folder = download.Folder;
    if (folder.isEmpty() && !download.FileName.isEmpty())
        folder = QFileInfo(download.FileName).absolutePath();
    if (folder.isEmpty()) return true;
    const QFileInfo info(folder);
    return !(info.isDir() && info.isWritable());
}

QString RemainingTimeText(TDateTime elapsed, int64_t count, int64_t max) {
    // Too early to tell, or the size was wrong: no estimate is better than 00:00:00.
    if (max <= 0 || count <= 0 || count >= max || elapsed.Value * 86400.0 < 1.0)
        return QStringLiteral("Unknown");
    const TDateTime estimatedTotal(elapsed.Value * double(max) / double(count));
    return FormatDuration(WholeSecondsBetween(estimatedTotal, elapsed));
}

int64_t DownloadSizeLimit(int64_t updateFileSize, int64_t ceiling) {
    if (updateFileSize <= 0) return ceiling;
    // The digest decides whether the file is the right one; a size given
    // too low only bounds, generously, how much may come.
    constexpr int64_t slack = int64_t(16) * 1024 * 1024;
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    return updateFileSize > (most - slack) / 4 ? most : updateFileSize * 4 + slack;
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
    // A scroll bar that comes and goes with the page's height changes the
    // width the page is laid out in, and has the page laid out twice.
    WebBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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

    // No label of this dialog is markup.
    for (QLabel* label : findChildren<QLabel*>())
        label->setTextFormat(Qt::PlainText);

    connect(ButtonDownload, &QPushButton::clicked, this, [this] { ButtonDownloadClick(); });
    connect(ButtonDownloadInBackground, &QPushButton::clicked, this,
            [this] { ButtonDownloadInBackgroundClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
    connect(WebBrowser, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    });

    // A download may take hours at a slow line's pace; one that falls
    // behind it, a stalled one among them, ends.
    for (TNetworkClient* client : {static_cast<TNetworkClient*>(&HTTP), static_cast<TNetworkClient*>(&FTP)}) {
        client->TimeoutSeconds = DownloadTimeLimitSeconds;
        client->MinimumBytesPerSecond = DownloadMinimumBytesPerSecond;
        client->RateWindowSeconds = DownloadRateWindowSeconds;
    }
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

    // Scaled where the DPI is not 96, and made to fit its monitor at any.
    CurrentDPI = NorventForms::ScaleFormToDPI(this, CurrentDPI);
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

TFormUpdate::~TFormUpdate() = default;

QString TFormUpdate::DownloadedFile() const {
    return FDownloadFile ? FDownloadFile->FileName() : QString();
}

bool TFormUpdate::StillShowing(int index) const {
    return isVisible() && UpdateItemIndex == index && CurrentItem();
}

void TFormUpdate::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Filled once it is on the screen: the fetches let events through, so
    // the dialog paints meanwhile and Cancel works.
    if (Startup) {
        Activating = true;
        ButtonDownload->setEnabled(false);
        ButtonDownloadInBackground->setEnabled(false);
        QTimer::singleShot(0, this, [this] { GuardedHandler([this] { FormActivate(); }); });
    }
}

void TFormUpdate::FormActivate() {
    if (!Startup) return;
    Startup = false;
    Activating = true;
    const auto finished = qScopeGuard([this] {
        Activating = false;
        ButtonDownload->setEnabled(true);
        ButtonDownloadInBackground->setEnabled(true);
    });
    DownloadInProgress = false;
    ProgressBarDownload->setRange(0, 100);
    ProgressBarDownload->setValue(0);
    LabelStatusValue->setText(QStringLiteral("Ready"));
    LabelStatusValue->setToolTip(QString());
    LabelFileSizeValue->setToolTip(QString());
    const int index = UpdateItemIndex;
    TUpdateItem* item = CurrentItem();
    if (!item) return;
    // What is shown is copied first: the item may go while the page loads.
    const QString page = item->URLUpdatePage;
    const TUpdateDownload download(*item);
    int64_t size = item->UpdateFileSize;
    LabelURLFileValue->setText(ShownLocation(ShownDownloadLocation(download)));
    LabelFileSizeValue->setText(size > 0 ? FormatByteSize(size) : QStringLiteral("Unknown"));
    LabelEstimatedDownloadTimeValue->setText(QStringLiteral("Unknown"));

    ShowUpdatePage(page);
    if (size == 0 && StillShowing(index)) {
        size = UpdateItemList->GetDownloadFileSize(index);
        if (!StillShowing(index)) return;
        if (size > 0) {
            LabelFileSizeValue->setText(FormatByteSize(size));
        } else {
            // A size the server would not tell is not "0 Bytes".
            LabelFileSizeValue->setText(QStringLiteral("Unknown"));
            LabelFileSizeValue->setToolTip(UpdateItemList->NetworkError);
        }
    }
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
    WebBrowser->setHtml(
        SafeUpdatePageHtml(QByteArray(static_cast<const char*>(page.Memory()), qsizetype(page.Size())),
                           TUpdatePageFonts(WebBrowser->document()->defaultFont())));
}

void TFormUpdate::ButtonDownloadClick() {
    // A second click while the first download runs is not a second download.
    if (DownloadInProgress || Activating) return;
    GuardedHandler([this] {
        TUpdateItem* item = CurrentItem();
        if (!item) return;
        // From here on the download works on its own copy.
        const TUpdateDownload download(*item);
        item = nullptr;
        QString error;
        const QString folder =
            DownloadFolderOf(FormSettings ? FormSettings->EditDownloadFolder->text() : QString(), &error);
        const QString fileName =
            folder.isEmpty() ? QString() : UpdateFileDownloadPath(download, folder, &error);
        if (fileName.isEmpty()) {
            MessageDlg(error + QLatin1Char('\n') + QStringLiteral("Download aborted."), mtError, mbOK);
            return;
        }
        // A file (or a link) of that name is replaced once the new one is
        // verified; a folder cannot be.
        const QFileInfo existing(fileName);
        if (existing.isDir() && !existing.isSymLink()) {
            MessageDlg(QStringLiteral("Error deleting existing file: ") + fileName + QLatin1Char('\n') +
                           QStringLiteral("Download aborted."),
                       mtError, mbOK);
            return;
        }
        if (!DownloadUpdateFile(download, fileName)) return;
        // A download refused from here on goes back to "Ready".
        auto refused = qScopeGuard([this] { ResetProgress(); });

        // The installer takes its name, and runs, only when its digest is
        // the one its supplier gave; else an older file stays as it was.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString digest = MD5DigestToHex(MD5OfFile(DownloadedFile())).toLower();
        QApplication::restoreOverrideCursor();
        const QString expected = download.UpdateFileMD5.trimmed();
        if (expected.isEmpty()) {
            FDownloadFile.reset();
            MessageDlg(QStringLiteral("No MD5 hash code was specified by the supplier for the ") +
                           download.Name + QStringLiteral(" update file, so the file cannot be verified.") +
                           QLatin1Char('\n') + QStringLiteral("The installation was cancelled."),
                       mtError, mbOK);
            return;
        }
        if (digest.compare(expected, Qt::CaseInsensitive) != 0) {
            FDownloadFile.reset();
            MessageDlg(QStringLiteral("Downloaded ") + download.Name +
                           QStringLiteral(" update file's MD5 hash code does not match with the supplier's "
                                          "specified MD5 hash code.") +
                           QLatin1Char('\n') + QStringLiteral("The file may be damaged or it was modified.") +
                           QLatin1Char('\n') + QStringLiteral("The installation was cancelled."),
                       mtError, mbOK);
            return;
        }
        try {
            FDownloadFile->Commit();
        } catch (const Exception& e) {
            FDownloadFile.reset();
            MessageDlg(e.Message(), mtError, mbOK);
            return;
        }
        FDownloadFile.reset();
        refused.dismiss();

        hide();
        LetMessagesThrough();
        const bool tryInBackground =
            FormSettings && FormSettings->CheckBoxTryInstallInBackground->isChecked();
        if (StartInstaller)
            StartInstaller(fileName, InstallerParameters(download, tryInBackground), download.Name,
                           InstallerNeedsElevation(download));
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
        // What was received so far goes now, not when the transfer notices.
        if (FDownloadFile) FDownloadFile->Discard();
    }
    if (Activating) {
        PageHTTP.Abort();
        if (UpdateItemList) UpdateItemList->HTTP.Abort();
        if (UpdateItemList) UpdateItemList->FTP.Abort();
    }
    UpdateItemIndex = -1;
    QDialog::reject();
}

void TFormUpdate::reject() {
    ButtonCancelClick();
}

bool TFormUpdate::DownloadUpdateFile(const TUpdateDownload& download, const QString& fileName) {
    FDownloadFile.reset();
    try {
        FDownloadFile = std::make_unique<TDownloadFile>(fileName);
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
    HTTP.MaxBytes = FTP.MaxBytes = DownloadSizeLimit(download.UpdateFileSize, MaxDownloadSize);
    FLastData = TDateTime::Now();
    try {
        if (download.DownloadProtocol == uidpHTTP) {
            LabelStatusValue->setText(QStringLiteral("Downloading..."));
            HTTP.Get(URLPercentEncode(download.URLLatestVersionFile), *FDownloadFile);
        } else {
            FTPProgressMax = FTP.Size(download.FTPDownload);
            LabelStatusValue->setText(QStringLiteral("Downloading..."));
            FTP.Get(download.FTPDownload, *FDownloadFile);
        }
        result = !AbortDownload;
    } catch (const Exception& e) {
        // What was written so far goes before the message: a full disk gets its room back.
        FDownloadFile.reset();
        DownloadInProgress = false;
        ResetProgress();
        // The user's own Cancel ended it: nothing went wrong to tell of.
        if (AbortDownload) return false;
        QString message = e.Message();
        if (download.DownloadProtocol == uidpHTTP ? HTTP.TooLarge() : FTP.TooLarge())
            message =
                download.UpdateFileSize > 0
                    ? QStringLiteral("The update file is far larger than its update information says (%1).")
                          .arg(FormatByteSize(download.UpdateFileSize))
                    : QStringLiteral("The update file is larger than %1, the most a download may bring.")
                          .arg(FormatByteSize(MaxDownloadSize));
        MessageDlg(message, mtError, mbOK);
        return false;
    }
    DownloadInProgress = false;
    if (!result) {
        FDownloadFile.reset();
        ResetProgress();
    }
    return result;
}

void TFormUpdate::ResetProgress() {
    ProgressBarDownload->setRange(0, 100);
    ProgressBarDownload->setValue(0);
    LabelEstimatedDownloadTimeValue->setText(QStringLiteral("Unknown"));
    LabelStatusValue->setText(QStringLiteral("Ready"));
}

void TFormUpdate::WorkBegin() {
    ProgressBarDownload->setRange(0, 100);
    ProgressBarDownload->setValue(0);
    DownloadStart = FLastData = TDateTime::Now();
    LetMessagesThrough();
}

void TFormUpdate::Work(int64_t count, int64_t max, uint32_t& progress) {
    FLastData = TDateTime::Now();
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
    // A download that stalls has no remaining time to tell.
    if (DownloadInProgress &&
        (TDateTime::Now().Value - FLastData.Value) * 86400000.0 > double(StalledAfterMilliseconds))
        LabelEstimatedDownloadTimeValue->setText(QStringLiteral("Unknown"));
    QCoreApplication::processEvents();
    if (AbortDownload) {
        HTTP.Abort();
        FTP.Abort();
    }
}
