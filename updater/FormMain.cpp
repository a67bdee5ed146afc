/*
 * Runs the main window and tray icon of the update checker: a list of registered applications
 * where row i shows item i of UpdateItemList and takes its icon from index 4 + i of
 * ImageListItemIcons. Every user or timer action becomes a TCommand passed to Request, which runs
 * it at once when CanRun allows and otherwise queues it, merging duplicates. RunPendingCommands
 * drains that queue from a 250 ms timer and after each check or update dialog. FChecking, the
 * list's HTTP and FTP clients and the update dialog's state decide what may run, and installer
 * results that arrive while the list is busy are deferred. Exit sets FExiting, which stops checks,
 * queued commands and transfers.
 */
#include "updater/FormMain.h"

#include "app/common/DPIFunctions.h"
#include "app/common/ScaleFunctions.h"
#include "platform/MathUtils.h"
#include "platform/UiServices.h"
#include "updater/FormSettings.h"
#include "updater/FormUpdate.h"
#include "updater/PlainMessages.h"
#include "updater/RegisteredApplications.h"
#include "updater/UpdaterFormScaling.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

const char* const NorventHelpPage = "https://www.kelvane.com/norvent/help/";

namespace {

// Read under the machine-wide root and then under the per-user root by LoadUpdateItems, so
// machine-wide entries take the first rows.
const QString RegisteredApplicationsKey =
    QStringLiteral("Software\\Kelvane\\Norvent\\Registered applications");
const QString TipRunning = QStringLiteral("Norvent is running.");
const QString TipUpdates = QStringLiteral("New updates are available.");
const QString WatchedText = QStringLiteral("Check for new version");
const QString NotWatchedText = QStringLiteral("Do not check for new version");

// The order of the list's columns, matching the header labels set in the constructor; FitColumns
// walks them from colName to colAction in this order.
enum TColumn { colName, colCompany, colCurrent, colLatest, colStatus, colAction };

// The program's icons by their resource names; a missing one is left out.
QIcon NamedIcon(const char* name) {
    QIcon icon(QStringLiteral(":/ICON/") + QLatin1String(name));
    // An icon whose resource holds no image comes back as a null QIcon, so FitColumns's isNull
    // test leaves the decoration out of its measure.
    return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

// Any state other than uiuaTrue and uiuaFalse reads as Unknown.
QString StatusText(TUpdateItemUpdateAvailable state) {
    switch (state) {
    case uiuaTrue:
        return QStringLiteral("Update available");
    case uiuaFalse:
        return QStringLiteral("Latest version installed");
    default:
        return QStringLiteral("Unknown");
    }
}

// Indexes into ImageListItemIcons as LoadItemBasicIcons fills it: 2 is the warning icon, 0 the
// check mark, 3 the question mark; index 1 is not used here.
int StatusImage(TUpdateItemUpdateAvailable state) {
    switch (state) {
    case uiuaTrue:
        return 2;
    case uiuaFalse:
        return 0;
    default:
        return 3;
    }
}

} // namespace

// Builds every widget, menu and connection first, then scales to the DPI, loads icons, adds the
// tray icon, fits the columns and loads the list; the update timer starts last, so no scheduled
// check runs before the list exists.
TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
    // Registers the built-in icon resources, which NamedIcon reads through ":/ICON/" paths.
    Q_INIT_RESOURCE(NorventIcons);
    setWindowTitle(QStringLiteral("Norvent Control Panel"));
    setObjectName(QStringLiteral("FormMain"));
    const QFont formFont = NorventForms::SetDesignFont(this);
    QFont plainFont = formFont;
    plainFont.setBold(false);

    auto* central = new QWidget(this);
    setCentralWidget(central);
    GroupBoxContianer = new QGroupBox(QStringLiteral(" Monitored applications: "), central);
    GroupBoxContianer->setObjectName(QStringLiteral("GroupBoxContianer"));
    ToolBarCommands = new QToolBar(GroupBoxContianer);
    ToolBarCommands->setObjectName(QStringLiteral("ToolBarCommands"));
    ToolBarCommands->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ToolBarCommands->setIconSize(QSize(32, 32));
    ToolBarCommands->setMovable(false);
    ToolButtonCheckNow = ToolBarCommands->addAction(QStringLiteral(" Check for updates now "));
    ToolButtonUpdateAll = ToolBarCommands->addAction(QStringLiteral(" Update all applications "));
    ToolButtonUpdateSelected = ToolBarCommands->addAction(QStringLiteral(" Update selected application "));
    ToolButtonSettings = ToolBarCommands->addAction(QStringLiteral(" Settings... "));
    // Tool buttons show an action's icon text, which Qt derives from its text
    // without the dots and outer blanks: the designed captions stand as they are.
    for (QAction* action : ToolBarCommands->actions())
        action->setIconText(action->text());

    ListViewApplications = new QTreeWidget(GroupBoxContianer);
    ListViewApplications->setObjectName(QStringLiteral("ListViewApplications"));
    ListViewApplications->setFont(plainFont);
    ListViewApplications->setRootIsDecorated(false);
    ListViewApplications->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewApplications->setSelectionMode(QAbstractItemView::SingleSelection);
    ListViewApplications->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewApplications->setIconSize(QSize(32, 32));
    ListViewApplications->setContextMenuPolicy(Qt::CustomContextMenu);
    ListViewApplications->setHeaderLabels(
        {QStringLiteral("Application name"), QStringLiteral("Company"), QStringLiteral("Current version"),
         QStringLiteral("Latest version available"), QStringLiteral("Status"), QStringLiteral("Action")});
    // Designed column widths in pixels; they pass afterwards through ScaleListViewColumns and
    // FitColumns.
    const int widths[] = {200, 125, 100, 150, 135, 160};
    for (int i = 0; i < 6; ++i)
        ListViewApplications->header()->resizeSection(i, widths[i]);

    // A child of the viewport, so the rectangle that visualItemRect gives in PlaceComboBox places
    // it with no conversion; hidden until a row is selected.
    ComboBoxSetWatchedState = new QComboBox(ListViewApplications->viewport());
    ComboBoxSetWatchedState->setFont(plainFont);
    ComboBoxSetWatchedState->addItems({WatchedText, NotWatchedText});
    ComboBoxSetWatchedState->hide();

    auto* groupLayout = new QVBoxLayout(GroupBoxContianer);
    groupLayout->addWidget(ToolBarCommands);
    groupLayout->addWidget(ListViewApplications, 1);
    ButtonClose = new QPushButton(QStringLiteral("Close"), central);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonClose);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->addWidget(GroupBoxContianer, 1);
    centralLayout->addLayout(buttons);
    resize(918, 586);

    // TimerUpdate ticks every 30 seconds and TimerUpdateTimer decides on each tick whether a
    // scheduled check is due; TimerTrayIcon flips the tray image every second while updates wait.
    TimerUpdate = new QTimer(this);
    TimerUpdate->setInterval(30000);
    TimerTrayIcon = new QTimer(this);
    TimerTrayIcon->setInterval(1000);

    // Menus.
    QMenu* fileMenu = menuBar()->addMenu(QStringLiteral("File"));
    ActionExit = fileMenu->addAction(QStringLiteral("Exit"));
    QMenu* optionsMenu = menuBar()->addMenu(QStringLiteral("Options"));
    QAction* optionsSettings = optionsMenu->addAction(QStringLiteral("Settings..."));
    optionsMenu->addSeparator();
    QAction* optionsRefresh = optionsMenu->addAction(QStringLiteral("Refresh List"));
    QMenu* helpMenu = menuBar()->addMenu(QStringLiteral("Help"));
    QAction* help = helpMenu->addAction(QStringLiteral("Help..."));
    helpMenu->addAction(QStringLiteral("About..."))->setVisible(false);

    PopupMenuTrayIcon = new QMenu(this);
    ActionCheckNow = PopupMenuTrayIcon->addAction(QStringLiteral("Check for Updates Now"));
    PopupMenuTrayIcon->addSeparator();
    ActionOpenControlPanel = PopupMenuTrayIcon->addAction(QStringLiteral("Open Control Panel..."));
    ActionShowDownloadProgress =
        PopupMenuTrayIcon->addAction(QStringLiteral("Show Download Progress Window..."));
    PopupMenuTrayIcon->addSeparator();
    // Checked at start; toggling it starts or stops TimerUpdate, and TimerUpdateTimer tests it
    // again before any scheduled check.
    ActionCheckEnabled = PopupMenuTrayIcon->addAction(QStringLiteral("Check For Updates Enabled"));
    ActionCheckEnabled->setCheckable(true);
    ActionCheckEnabled->setChecked(true);
    PopupMenuTrayIcon->addSeparator();
    ActionTraySettings = PopupMenuTrayIcon->addAction(QStringLiteral("Settings..."));
    PopupMenuTrayIcon->addSeparator();
    ActionTrayExit = PopupMenuTrayIcon->addAction(QStringLiteral("Exit..."));

    PopupMenuApplicationList = new QMenu(this);
    ActionUpdateSelected =
        PopupMenuApplicationList->addAction(QStringLiteral("Update Selected Application..."));
    ActionUpdateAll = PopupMenuApplicationList->addAction(QStringLiteral("Update All Applications..."));
    PopupMenuApplicationList->addSeparator();
    ActionRefreshList = PopupMenuApplicationList->addAction(QStringLiteral("Refresh List"));
    PopupMenuApplicationList->addSeparator();
    ActionDeleteSelected =
        PopupMenuApplicationList->addAction(QStringLiteral("Delete Selected Application From The List..."));

    // Connects an action so that its body runs inside GuardedHandler; the body is copied into the
    // connection and captures only this.
    auto on = [this](QAction* action, auto body) {
        connect(action, &QAction::triggered, this, [body] { GuardedHandler(body); });
    };
    // A check asked for from the tray shows a balloon listing the new versions; the same check
    // from the tool bar button does not.
    on(ActionCheckNow, [this] { ReloadAndCheck(true); });
    on(ActionOpenControlPanel, [this] { ShowWindow(); });
    on(ActionShowDownloadProgress, [this] {
        // Offered only while the update dialog is tied to an item (UpdateItemIndex not -1); the
        // tray menu's aboutToShow enables the entry by the same test.
        if (FormUpdate && FormUpdate->UpdateItemIndex != -1) {
            FormUpdate->show();
            FormUpdate->raise();
            FormUpdate->activateWindow();
        }
    });
    connect(ActionCheckEnabled, &QAction::toggled, this, [this](bool enabled) {
        if (enabled)
            TimerUpdate->start();
        else
            TimerUpdate->stop();
    });
    on(ActionTraySettings, [this] { ShowSettings(); });
    on(ActionTrayExit, [this] { ExitWithQuestion(); });
    on(ActionExit, [this] { Exit(); });
    on(optionsSettings, [this] { ShowSettings(); });
    on(optionsRefresh, [this] { RefreshList(); });
    on(help, [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(NorventHelpPage))); });
    on(ActionUpdateSelected, [this] { UpdateSelectedApplication(); });
    on(ActionUpdateAll, [this] { UpdateAllApplications(); });
    on(ActionRefreshList, [this] { RefreshList(); });
    on(ActionDeleteSelected, [this] { DeleteSelectedApplication(); });
    on(ToolButtonCheckNow, [this] { ReloadAndCheck(false); });
    on(ToolButtonUpdateAll, [this] { UpdateAllApplications(); });
    on(ToolButtonUpdateSelected, [this] { UpdateSelectedApplication(); });
    on(ToolButtonSettings, [this] { ShowSettings(); });
    // Close only hides the window; the program goes on in the tray.
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::hide);
    connect(PopupMenuTrayIcon, &QMenu::aboutToShow, this, [this] {
        ActionShowDownloadProgress->setEnabled(FormUpdate && FormUpdate->UpdateItemIndex != -1);
    });
    connect(PopupMenuApplicationList, &QMenu::aboutToShow, this, [this] {
        // Both commands need a selected row; SelectedRow gives -1 when the current item is not
        // also selected.
        ActionUpdateSelected->setEnabled(SelectedRow() >= 0);
        ActionDeleteSelected->setEnabled(SelectedRow() >= 0);
    });
    connect(ListViewApplications, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenuApplicationList->popup(ListViewApplications->viewport()->mapToGlobal(at));
    });
    connect(TimerUpdate, &QTimer::timeout, this, [this] { GuardedHandler([this] { TimerUpdateTimer(); }); });
    connect(TimerTrayIcon, &QTimer::timeout, this, [this] { TimerTrayIconTimer(); });
    // The combo box covers the selected row's Action cell, so it is placed again on selection, on
    // either scroll and on any column resize.
    connect(ListViewApplications, &QTreeWidget::itemSelectionChanged, this, [this] { PlaceComboBox(); });
    connect(ListViewApplications->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { PlaceComboBox(); });
    connect(ListViewApplications->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { PlaceComboBox(); });
    connect(ListViewApplications->header(), &QHeaderView::sectionResized, this, [this] { PlaceComboBox(); });
    // activated fires only on a user's choice, not on the setCurrentIndex in PlaceComboBox, so
    // only a user's choice writes the setting.
    connect(ComboBoxSetWatchedState, &QComboBox::activated, this,
            [this](int index) { GuardedHandler([&] { ComboBoxSetWatchedStateChange(index); }); });

    // The list's transfers keep the window answering; ending the program
    // stops them (StopTransfers).
    UpdateItemList.HTTP.OnIdle = [] { QCoreApplication::processEvents(); };
    UpdateItemList.FTP.OnIdle = [] { QCoreApplication::processEvents(); };
    // Installer results that came while the list was busy wait in FDeferredResponses; each
    // deferral restarts this one-second timer, and on timeout the list is emptied before any
    // result is processed, so a result deferred again lands in a fresh list.
    FDeferredTimer = new QTimer(this);
    FDeferredTimer->setSingleShot(true);
    FDeferredTimer->setInterval(1000);
    connect(FDeferredTimer, &QTimer::timeout, this, [this] {
        GuardedHandler([this] {
            const QList<TExecuteThreadResponse> deferred = std::exchange(FDeferredResponses, {});
            for (const TExecuteThreadResponse& response : deferred)
                ProcessExecuteThreadResponse(response);
        });
    });
    // Commands that wait are looked at when a check ends, and meanwhile
    // every so often (the update dialog ends in more ways than one).
    FPendingTimer = new QTimer(this);
    // The timer runs only while commands wait: Request starts it and RunPendingCommands stops it
    // once the queue is empty.
    FPendingTimer->setInterval(250);
    connect(FPendingTimer, &QTimer::timeout, this,
            [this] { GuardedHandler([this] { RunPendingCommands(); }); });

    // Creation proper.
    // Scaled where the DPI is not 96, and made to fit its monitor at any.
    CurrentDPI = NorventForms::ScaleFormToDPI(this, CurrentDPI);
    NorventForms::ScaleListViewColumns(ListViewApplications, CurrentDPI);
    // 32 pixels at 96 DPI, growing in proportion: at 144 DPI the command icons are 32 × 144 / 96 =
    // 48 pixels.
    CommandIconSize = MulDiv(32, CurrentDPI, 96);
    // LoadIcons needs CommandIconSize, and the basic icons must be in place before FitColumns,
    // whose Status width includes them.
    LoadIcons();
    LoadItemBasicIcons();
    // The command icons now have their scaled size: the tool bar's panel
    // must hold the bar as it is now, not as it was before they came.
    NorventForms::FitToolBarPanels(this);
    TrayIcon = new QSystemTrayIcon(this);
    TrayIcon->setContextMenu(PopupMenuTrayIcon);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) ShowWindow();
    });
    connect(TrayIcon, &QSystemTrayIcon::messageClicked, this, [this] { ShowWindow(); });
    InitTrayInfo(TrayIconInfo, TrayIcon);
    // The tray icon starts with the default image and the running tip; the destructor removes it
    // again.
    SetTrayIcon(TrayIconInfo, TrayIconDefault, TipRunning, NIM_ADD);
    // The bold header font is set before FitColumns, which measures each caption through the
    // header's size hints.
    QFont headerFont = ListViewApplications->header()->font();
    headerFont.setFamily(QStringLiteral("Tahoma"));
    headerFont.setBold(true);
    ListViewApplications->header()->setFont(headerFont);
    FitColumns();
    PlaceComboBox();
    LoadUpdateItems();
    TimerUpdate->start();
}

TFormMain::~TFormMain() {
    // Removes the tray icon that the constructor added.
    SetTrayIcon(TrayIconInfo, TrayIconDefault, QStringLiteral("Quiting..."), NIM_DELETE);
}

// Hands both dialogs to this window and makes them modal to it; the update dialog also gets the
// shared item list and a route back for ended installers. Without an update dialog only the
// settings dialog is set up.
void TFormMain::Attach(TFormUpdate* formUpdate, TFormSettings* formSettings) {
    FormUpdate = formUpdate;
    FormSettings = formSettings;
    MakeModalToThisWindow(formSettings);
    if (!FormUpdate) return;
    MakeModalToThisWindow(formUpdate);
    FormUpdate->UpdateItemList = &UpdateItemList;
    FormUpdate->FormSettings = formSettings;
    FormUpdate->OnInstallerEnded = [this](const TExecuteThreadResponse& response) {
        ProcessExecuteThreadResponse(response);
    };
}

void TFormMain::MakeModalToThisWindow(QDialog* dialog) {
    if (!dialog) return;
    // Modal to this window alone: the tray icon and its menu stay usable
    // while a dialog is open, so "Exit" is always at hand. Set once and for
    // good, as a modality that changed while the dialog is shown would keep
    // the dialog blocking every window after it is hidden.
    dialog->setWindowModality(Qt::WindowModal);
    // winId() makes both windows native, so windowHandle() returns a window and the dialog can be
    // tied to this one as its transient parent.
    winId();
    dialog->winId();
    dialog->windowHandle()->setTransientParent(windowHandle());
}

void TFormMain::StopTransfers() {
    // Ends a running CheckForUpdates loop and its wait for installed versions.
    FStopChecking = true;
    // The program is ending: no transfer begins after this one either.
    const auto stop = [ending = FExiting](TNetworkClient& client) {
        ending ? client.Close() : client.Abort();
    };
    stop(UpdateItemList.HTTP);
    stop(UpdateItemList.FTP);
    if (FormUpdate) {
        stop(FormUpdate->HTTP);
        stop(FormUpdate->FTP);
        stop(FormUpdate->PageHTTP);
    }
}

void TFormMain::ShowAtStart() {
    // With a tray the program starts hidden in it; without one the window is the only way in, so
    // it is shown.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) ShowWindow();
}

void TFormMain::ShowWindow() {
    show();
    raise();
    activateWindow();
}

void TFormMain::closeEvent(QCloseEvent* event) {
    // Closing only hides unless Exit has set FExiting; the tray icon keeps the program reachable.
    if (FExiting) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
}

void TFormMain::LoadIcons() {
    // The tray images are kept for SetTrayIcon; the tool bar icons take CommandIconSize, so this
    // runs once the DPI is known.
    TrayIconDefault = NamedIcon("05TRAYGREEN");
    TrayIconError = NamedIcon("06TRAYERROR");
    TrayIconNotification = NamedIcon("07TRAYNOTIFICATION");
    ToolBarCommands->setIconSize(QSize(CommandIconSize, CommandIconSize));
    ToolButtonCheckNow->setIcon(NamedIcon("08INTERNET"));
    ToolButtonUpdateAll->setIcon(NamedIcon("10UPDATEALLAPPLICATIONS"));
    ToolButtonSettings->setIcon(NamedIcon("11SETTINGS"));
    ToolButtonUpdateSelected->setIcon(NamedIcon("12UPDATEAPPLICATION"));
}

void TFormMain::FitColumns() {
    // The designed widths suit the designed font; the desktop's may be wider.
    QStyleOptionViewItem option;
    option.initFrom(ListViewApplications);
    option.font = ListViewApplications->font();
    option.fontMetrics = QFontMetrics(option.font);
    option.decorationSize = ListViewApplications->iconSize();
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    auto needed = [&](const QString& text, const QIcon& icon) {
        option.text = text;
        option.icon = icon;
        option.features = QStyleOptionViewItem::HasDisplay;
        if (!icon.isNull()) option.features |= QStyleOptionViewItem::HasDecoration;
        return ListViewApplications->style()
            ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), ListViewApplications)
            .width();
    };
    // The widest of the three status texts, each measured with the icon it is shown with.
    int status = 0;
    for (TUpdateItemUpdateAvailable state : {uiuaUnknown, uiuaTrue, uiuaFalse})
        status = std::max(status, needed(StatusText(state), ImageListItemIcons.value(StatusImage(state))));
    // The combo box laid over the selected row's cell, 2 pixels narrower,
    // shows the same texts.
    const int action = std::max({needed(WatchedText, QIcon()), needed(NotWatchedText, QIcon()),
                                 ComboBoxSetWatchedState->sizeHint().width() + 2});
    QHeaderView* header = ListViewApplications->header();
    // Every column also holds its caption in the header's bold font.
    int growth = 0;
    for (int column = colName; column <= colAction; ++column) {
        int wanted = header->sectionSizeHint(column);
        if (column == colStatus) wanted = std::max(wanted, status);
        if (column == colAction) wanted = std::max(wanted, action);
        const int missing = wanted - header->sectionSize(column);
        if (missing <= 0) continue;
        growth += missing;
        if (column != colAction) header->resizeSection(column, wanted);
    }
    // The designed columns fill the list; the window widens by what their
    // texts need beyond that, as far as its monitor allows.
    if (growth > 0) {
        QScreen* monitor = MonitorUnderMouse();
        // room is the monitor's usable width less the frame's extra width; without a monitor the
        // growth is not limited. Example: width 918, growth 25, room 1900 gives 943, and the max
        // keeps the window from ever shrinking.
        const int room = monitor ? monitor->availableGeometry().width() - (frameGeometry().width() - width())
                                 : width() + growth;
        resize(std::max(width(), std::min(width() + growth, room)), height());
        NorventForms::FitFormToMonitor(this);
    }
    // "Action" takes the rest of the list's width, so the list never scrolls
    // sideways to show it. A stretched last section keeps at least the width
    // it was given: it is given none of its own.
    header->setStretchLastSection(true);
    header->resizeSection(colAction, header->minimumSectionSize());
}

void TFormMain::LoadItemBasicIcons() {
    // Indices 0 to 3 are the fixed status icons StatusImage points at; LoadUpdateItem appends one
    // icon per row after them, so row r's icon sits at 4 + r.
    ImageListItemIcons = {NamedIcon("02CHECK"), NamedIcon("03X"), NamedIcon("04WARNING"),
                          NamedIcon("09QUESTIONMARK")};
}

bool TFormMain::Busy() const {
    // A visible update dialog counts as busy even when it is not downloading.
    return FChecking || UpdateItemList.HTTP.InTransfer() || UpdateItemList.FTP.InTransfer() ||
           (FormUpdate &&
            (FormUpdate->DownloadInProgress || FormUpdate->Activating || FormUpdate->isVisible()));
}

void TFormMain::LoadUpdateItems() {
    // A hidden update dialog may still name an item; the items are about to
    // go. A running download keeps naming its entry wherever it now stands.
    TRegistryRoot downloadRoot = HKEY_NONE;
    QString downloadKey;
    // The index is checked against the list as it was; root and key outlive the reload, the index
    // does not.
    if (FormUpdate && FormUpdate->DownloadInProgress && FormUpdate->UpdateItemIndex >= 0 &&
        FormUpdate->UpdateItemIndex < UpdateItemList.Count()) {
        downloadRoot = UpdateItemList.Item(FormUpdate->UpdateItemIndex)->RegistryRoot;
        downloadKey = UpdateItemList.Item(FormUpdate->UpdateItemIndex)->RegistryKey;
    }
    if (FormUpdate) FormUpdate->UpdateItemIndex = -1;
    ComboBoxSetWatchedState->hide();
    ListViewApplications->clear();
    // The icons are rebuilt too, so the per-row icons start again at index 4.
    UpdateItemList.Clear();
    LoadItemBasicIcons();
    QStringList errors;
    // Machine-wide entries load before the current user's, and LoadUpdateItem adds rows in the
    // same order, so row i matches item i.
    LoadRegisteredApplications(HKEY_LOCAL_MACHINE, RegisteredApplicationsKey, UpdateItemList, &errors);
    LoadRegisteredApplications(HKEY_CURRENT_USER, RegisteredApplicationsKey, UpdateItemList, &errors);
    for (int i = 0; i < UpdateItemList.Count(); ++i) {
        LoadUpdateItem(*UpdateItemList.Item(i));
        const TUpdateItem& item = *UpdateItemList.Item(i);
        // Where root and key match the running download's entry, the dialog now points at that
        // entry's new row; otherwise it keeps the -1 set above.
        if (FormUpdate && !downloadKey.isEmpty() && item.RegistryRoot == downloadRoot &&
            item.RegistryKey == downloadKey)
            FormUpdate->UpdateItemIndex = i;
    }
    // Broken entries are told once, not at every scheduled reload.
    QStringList fresh;
    for (const QString& error : errors)
        if (!FReportedRegistryErrors.contains(error)) fresh << error;
    // The set is replaced, not added to: an error that is gone for one reload and then comes back
    // is shown again.
    FReportedRegistryErrors = QSet<QString>(errors.begin(), errors.end());
    if (!fresh.isEmpty()) ShowErrorMessage(fresh.join(QLatin1Char('\n')));
}

void TFormMain::ReadCurrentInformation(TUpdateItem& item) {
    // What the package database says comes later; the row shows it then.
    item.ProcessCurrentInformationLater(this, [this](TUpdateItem& changed) {
        // The row is found by the item's address; if the list was reloaded before the answer came,
        // no row matches and nothing is drawn. During a check, CheckForUpdates reviews the tray
        // blinking itself when it ends.
        for (int row = 0; row < UpdateItemList.Count(); ++row)
            if (UpdateItemList.Item(row) == &changed) UpdateItem(row);
        if (!FChecking) CheckTrayBlinking();
    });
}

void TFormMain::LoadUpdateItem(TUpdateItem& item) {
    ReadCurrentInformation(item);
    QIcon icon;
    // The registered icon file is used only if it exists and yields an image; otherwise the
    // desktop's icon for the application's file stands in.
    if (!item.IconFileName.isEmpty() && QFileInfo(item.IconFileName).isFile())
        icon = QIcon(item.IconFileName);
    if (icon.isNull() || icon.availableSizes().isEmpty())
        icon = QFileIconProvider().icon(QFileInfo(item.FileName));
    ImageListItemIcons.append(icon);
    // Rows are appended in item order, so the new row's index is also the item's index.
    auto* row = new QTreeWidgetItem(ListViewApplications);
    row->setIcon(colName, icon);
    UpdateItem(ListViewApplications->topLevelItemCount() - 1);
}

void TFormMain::UpdateItem(int row) {
    QTreeWidgetItem* r = ListViewApplications->topLevelItem(row);
    // Does nothing for a row with no tree item or no update item, as can happen while the list is
    // being rebuilt.
    if (!r || row >= UpdateItemList.Count()) return;
    const TUpdateItem& item = *UpdateItemList.Item(row);
    r->setText(colName, item.Name);
    r->setText(colCompany, item.Company);
    r->setText(colCurrent, item.CurrenVersion);
    r->setText(colLatest, item.LatestVersion);
    r->setText(colStatus, StatusText(item.UpdateAvailable));
    r->setIcon(colStatus, ImageListItemIcons.value(StatusImage(item.UpdateAvailable)));
    r->setText(colAction, item.CheckNewVersion ? WatchedText : NotWatchedText);
    // A failed check stays "Unknown"; pointing at the row tells why.
    const QString hint =
        item.LastError.isEmpty()
            ? QString()
            : PlainToolTip(QStringLiteral("The update information could not be read: ") + item.LastError);
    for (int column = colName; column <= colAction; ++column)
        r->setToolTip(column, hint);
}

void TFormMain::CheckForUpdates(bool balloon) {
    // Nothing is checked once the program is ending.
    if (FExiting) return;
    // FChecking makes CanRun refuse every command until the guard clears it; FStopChecking is
    // reset so that an earlier StopTransfers does not cut this check short.
    FChecking = true;
    FStopChecking = false;
    const auto done = qScopeGuard([this] {
        FChecking = false;
        // What was asked for meanwhile follows.
        LookAtPendingCommands();
    });
    // The installed versions were asked for when the list was loaded: they
    // are waited for one query's time-out from here at most, all together.
    const QDeadlineTimer versionsDue(GetPackageQueryTimeout());
    QStringList failed;
    // Unwatched applications are skipped; processEvents after each item keeps the window answering
    // and may let StopTransfers set FStopChecking, which ends the loop early.
    for (int i = 0; i < UpdateItemList.Count() && !FStopChecking; ++i) {
        const TUpdateItem& item = *UpdateItemList.Item(i);
        if (!item.CheckNewVersion) continue;
        ShowStatus(QStringLiteral("Checking %1...").arg(item.Name));
        UpdateItemList.ParseUpdateFile(i);
        UpdateItem(i);
        if (!item.LastError.isEmpty()) failed << item.Name + QStringLiteral(": ") + item.LastError;
        QCoreApplication::processEvents();
    }
    // The installed versions still to come decide what is new; those that
    // come later are shown when they come. The wait ends with the program
    // too: once the application leaves its event loop, a nested one returns
    // at once without delivering anything.
    if (UpdateItemList.LookupsPending()) ShowStatus(QStringLiteral("Reading the installed versions..."));
    // tick wakes the nested loop every 20 ms so the condition is tested again; the wait ends when
    // no lookup is pending, the check is stopped, the program is ending or the deadline has
    // passed.
    QEventLoop wait;
    QTimer tick;
    tick.setInterval(20);
    connect(&tick, &QTimer::timeout, &wait, &QEventLoop::quit);
    tick.start();
    while (UpdateItemList.LookupsPending() && !FStopChecking && !FExiting && !versionsDue.hasExpired())
        if (wait.exec() < 0) break;
    // One failure names its application and error, as in "Could not check Viewer: time-out";
    // several give only their count, and each row's tooltip holds its reason.
    if (failed.size() == 1)
        ShowStatus(QStringLiteral("Could not check ") + failed[0]);
    else if (!failed.isEmpty())
        ShowStatus(QStringLiteral("%1 applications could not be checked; point at a row to see why.")
                       .arg(failed.size()));
    else
        ShowStatus({});
    FChecking = false;
    if (balloon) {
        QStringList lines;
        for (int i = 0; i < UpdateItemList.Count(); ++i) {
            const TUpdateItem& item = *UpdateItemList.Item(i);
            // Only watched applications with a newer version count, one line each, as in "Viewer
            // 2.1".
            if (item.CheckNewVersion && item.UpdateAvailable == uiuaTrue)
                lines << item.Name + QLatin1Char(' ') + item.LatestVersion;
        }
        if (!lines.isEmpty())
            ShowBalloon(QStringLiteral("New updates are available"), lines.join(QStringLiteral("\r\n")));
    }
    CheckTrayBlinking();
    // Installers that ended while the check ran are looked at now.
    if (!FDeferredResponses.isEmpty()) FDeferredTimer->start(0);
}

void TFormMain::ReloadAndCheck(bool balloon) {
    // Check and refresh go through Request too, so they wait while anything else is running.
    TCommand check;
    check.Balloon = balloon;
    Request(check);
}

void TFormMain::RefreshList() {
    TCommand refresh;
    refresh.Kind = cmdRefresh;
    Request(refresh);
}

bool TFormMain::CanRun(TCommandKind kind) const {
    // While a check runs or the list's own clients transfer, every command waits.
    if (FChecking || UpdateItemList.HTTP.InTransfer() || UpdateItemList.FTP.InTransfer()) return false;
    // An update opens the update dialog, so it also waits for a download, an activation or a
    // dialog that is merely open.
    if (kind == cmdUpdate || kind == cmdUpdateAll) return !Busy();
    // A download works on its own copy of its entry: checks go on meanwhile.
    const bool downloading = FormUpdate && FormUpdate->DownloadInProgress && !FormUpdate->Activating;
    return downloading || !Busy();
}

void TFormMain::Request(const TCommand& command) {
    if (FExiting) return;
    if (CanRun(command.Kind)) {
        Run(command);
        return;
    }
    // Asked for twice, done once; a check asked for from the tray (with a
    // balloon) and from the tool bar (without) shows the balloon.
    for (TCommand& waiting : FPendingCommands) {
        if (waiting.Kind == command.Kind && waiting.Root == command.Root && waiting.Key == command.Key) {
            waiting.Balloon = waiting.Balloon || command.Balloon;
            return;
        }
    }
    // The pending timer retries every 250 ms, and the status bar is redrawn so that its "Next:"
    // list includes the queued command.
    FPendingCommands.append(command);
    FPendingTimer->start();
    ShowStatus(FStatusText);
}

void TFormMain::Run(const TCommand& command) {
    switch (command.Kind) {
    case cmdCheck:
        // A check always reloads the list first, so newly registered applications are checked as
        // well.
        LoadUpdateItems();
        CheckForUpdates(command.Balloon);
        break;
    case cmdRefresh:
        LoadUpdateItems();
        break;
    case cmdUpdate:
        // The update is found by registry root and key, since the rows may have been rebuilt since
        // it was queued; when its entry has gone, the status bar names it by the queued name.
        for (int row = 0; row < UpdateItemList.Count(); ++row) {
            const TUpdateItem& item = *UpdateItemList.Item(row);
            if (item.RegistryRoot == command.Root && item.RegistryKey == command.Key) {
                OpenUpdateDialog(row);
                CheckTrayBlinking();
                return;
            }
        }
        ShowStatus(QStringLiteral("\"%1\" is no longer on the list.").arg(command.Name));
        break;
    case cmdUpdateAll:
        UpdateAllNow();
        break;
    }
}

void TFormMain::RunPendingCommands() {
    // A command run here may let events through and so come here again: a
    // command is taken from the list before it runs.
    for (;;) {
        // Once the program is ending, nothing queued runs.
        if (FExiting) FPendingCommands.clear();
        // The first command that can run is taken, not the first queued: an update may keep
        // waiting while a refresh queued after it runs.
        const auto next = std::find_if(FPendingCommands.begin(), FPendingCommands.end(),
                                       [this](const TCommand& command) { return CanRun(command.Kind); });
        if (next == FPendingCommands.end()) break;
        const TCommand command = *next;
        FPendingCommands.erase(next);
        ShowStatus(FStatusText);
        Run(command);
    }
    if (FPendingCommands.isEmpty()) FPendingTimer->stop();
}

void TFormMain::LookAtPendingCommands() {
    if (FPendingCommands.isEmpty()) return;
    // A zero timer makes the queue be looked at from the event loop after the current check or
    // dialog has returned, not nested inside it.
    QTimer::singleShot(0, this, [this] { GuardedHandler([this] { RunPendingCommands(); }); });
}

QStringList TFormMain::PendingCommands() const {
    QStringList names;
    for (const TCommand& command : FPendingCommands) {
        switch (command.Kind) {
        case cmdCheck:
            names << QStringLiteral("check for updates");
            break;
        case cmdRefresh:
            names << QStringLiteral("refresh the list");
            break;
        case cmdUpdate:
            names << QStringLiteral("update \"%1\"").arg(command.Name);
            break;
        case cmdUpdateAll:
            names << QStringLiteral("update all applications");
            break;
        }
    }
    return names;
}

void TFormMain::ShowStatus(const QString& text) {
    // FStatusText keeps the text without the queue, so Request and RunPendingCommands can redraw
    // it as the queue changes. Example: "Checking Viewer...   Next: refresh the list."
    FStatusText = text;
    QString shown = text;
    if (!FPendingCommands.isEmpty()) {
        if (!shown.isEmpty()) shown += QStringLiteral("   ");
        shown += QStringLiteral("Next: ") + PendingCommands().join(QStringLiteral(", ")) + QLatin1Char('.');
    }
    if (shown.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(shown);
}

bool TFormMain::ItsTimeForUpdateCheck(QTime now) const {
    if (!FormSettings) return false;
    // Compares only hour and minute: with hour 14 and minute 5 set, any time from 14:05:00 to
    // 14:05:59 matches.
    return now.hour() == FormSettings->SpinEditCheckDailyHour->value() &&
           now.minute() == FormSettings->SpinEditCheckDailyMinutes->value();
}

void TFormMain::TimerUpdateTimer() {
    // A scheduled check that falls in a check or an open update dialog is
    // left out, not done after it: the next tick comes.
    if (!FormSettings || !ActionCheckEnabled->isChecked() || FExiting || !CanRun(cmdCheck)) return;
    // The settings dialog's radio buttons pick the schedule; a scheduled check always shows the
    // balloon.
    if (FormSettings->RadioButtonCheckHourly->isChecked())
        ReloadAndCheck(true);
    else if (FormSettings->RadioButtonCheckDaily->isChecked() && ItsTimeForUpdateCheck(QTime::currentTime()))
        ReloadAndCheck(true);
}

void TFormMain::ShowBalloon(const QString& title, const QString& text) {
    ShowTrayBalloon(TrayIconInfo, title, text, 3000);
}

bool TFormMain::UpdatesAvailable() const {
    for (int i = 0; i < UpdateItemList.Count(); ++i) {
        const TUpdateItem& item = *UpdateItemList.Item(i);
        if (item.CheckNewVersion && item.UpdateAvailable == uiuaTrue) return true;
    }
    return false;
}

void TFormMain::TurnOffTrayBlinking() {
    // Leaves the default image and the running tip in place, whatever phase the blink was in.
    TimerTrayIcon->stop();
    TrayIconNotifyOn = false;
    SetTrayIcon(TrayIconInfo, TrayIconDefault, TipRunning, NIM_MODIFY);
}

void TFormMain::CheckTrayBlinking() {
    if (UpdatesAvailable()) {
        // Starting only a timer that is not active keeps the blink's rhythm steady across repeated
        // calls.
        if (!TimerTrayIcon->isActive()) TimerTrayIcon->start();
    } else {
        TurnOffTrayBlinking();
    }
}

void TFormMain::TimerTrayIconTimer() {
    // Each tick flips the image, so one blink cycle takes two seconds.
    TrayIconNotifyOn = !TrayIconNotifyOn;
    SetTrayIcon(TrayIconInfo, TrayIconNotifyOn ? TrayIconNotification : TrayIconDefault, TipUpdates,
                NIM_MODIFY);
}

int TFormMain::SelectedRow() const {
    QTreeWidgetItem* current = ListViewApplications->currentItem();
    if (!current || !current->isSelected()) return -1;
    return ListViewApplications->indexOfTopLevelItem(current);
}

void TFormMain::PerformUpdate(int row) {
    if (FExiting || !FormUpdate || row < 0 || row >= UpdateItemList.Count()) return;
    const TUpdateItem& item = *UpdateItemList.Item(row);
    // The command names the entry by root and key, and keeps its name for the status bar in case
    // the entry is gone when it runs.
    TCommand update;
    update.Kind = cmdUpdate;
    update.Root = item.RegistryRoot;
    update.Key = item.RegistryKey;
    update.Name = item.Name;
    Request(update);
}

void TFormMain::OpenUpdateDialog(int row) {
    if (FExiting || !FormUpdate || row < 0 || row >= UpdateItemList.Count()) return;
    {
        // FChecking holds other commands off and refuses deletion while the entry's update
        // information is fetched again.
        FChecking = true;
        const auto done = qScopeGuard([this] { FChecking = false; });
        UpdateItemList.ParseUpdateFile(row);
    }
    UpdateItem(row);
    FormUpdate->UpdateItemIndex = row;
    FormUpdate->Startup = true;
    // exec blocks in a nested loop until the dialog closes; commands queued meanwhile are looked
    // at afterwards.
    FormUpdate->exec();
    LookAtPendingCommands();
}

void TFormMain::UpdateSelectedApplication() {
    const int row = SelectedRow();
    if (row < 0) return;
    PerformUpdate(row);
    CheckTrayBlinking();
}

void TFormMain::UpdateAllApplications() {
    TCommand all;
    all.Kind = cmdUpdateAll;
    Request(all);
}

void TFormMain::UpdateAllNow() {
    // The program may end while one dialog is open: no next one then; nor
    // while a download goes on in the background (the dialog holds it).
    for (int i = 0; i < UpdateItemList.Count() && !FExiting && CanRun(cmdUpdateAll); ++i)
        if (UpdateItemList.Item(i)->UpdateAvailable == uiuaTrue) OpenUpdateDialog(i);
    CheckTrayBlinking();
}

void TFormMain::ProcessExecuteThreadResponse(const TExecuteThreadResponse& response) {
    // An error is shown first, then the response is processed again without it, so the row is
    // refreshed whether or not the installer started.
    if (!response.Error.isEmpty()) {
        TExecuteThreadResponse told = response;
        told.Error.clear();
        ShowErrorMessage(response.Error);
        ProcessExecuteThreadResponse(told);
        return;
    }
    // The list's clients are busy while a check or a fetch runs: after it, then.
    if (FChecking || UpdateItemList.HTTP.InTransfer() || UpdateItemList.FTP.InTransfer()) {
        FDeferredResponses.append(response);
        FDeferredTimer->start();
        return;
    }
    // If no item bears this name any more, only the tray blinking is reviewed.
    const int index = UpdateItemList.SearchItem(response.ItemName);
    if (index >= 0) {
        TUpdateItem& item = *UpdateItemList.Item(index);
        // The registry entry, the installed version and the update information are read again so
        // the row shows what the installer changed; FChecking holds other commands off meanwhile.
        RereadRegisteredApplication(item);
        ReadCurrentInformation(item);
        FChecking = true;
        const auto done = qScopeGuard([this] { FChecking = false; });
        UpdateItemList.ParseUpdateFile(index);
        FChecking = false;
        UpdateItem(index);
    }
    CheckTrayBlinking();
}

QString TFormMain::DeleteRefusal(int row) const {
    // The running check, or the download of this very application, still
    // works with the entry.
    const bool downloading = FormUpdate && FormUpdate->UpdateItemIndex == row &&
                             (FormUpdate->DownloadInProgress || FormUpdate->Activating);
    // Empty when the entry may be removed.
    if (!FChecking && !downloading) return {};
    return QStringLiteral("\"") + UpdateItemList.Item(row)->Name +
           QStringLiteral("\" cannot be removed from the list while ") +
           (downloading ? QStringLiteral("its update is being downloaded.")
                        : QStringLiteral("the applications are being checked.")) +
           QLatin1Char('\n') + QStringLiteral("Please try again when that has finished.");
}

void TFormMain::DeleteSelectedApplication() {
    const int row = SelectedRow();
    if (row < 0) return;
    QString refusal = DeleteRefusal(row);
    if (!refusal.isEmpty()) {
        MessageDlg(refusal, mtInformation, mbOK);
        return;
    }
    const TUpdateItem* item = UpdateItemList.Item(row);
    const QString question =
        QStringLiteral("Are you sure you want to remove \"") + item->Name +
        QStringLiteral("\" from the list?") + QLatin1Char('\n') +
        QStringLiteral(
            "Note that this will not uninstall the application, just it will not show up on this list.") +
        QLatin1Char('\n') +
        QStringLiteral("To have the application again on this list you have to re-install it.");
    if (MessageDlg(question, mtConfirmation, mbYes | mbCancel) != mrYes) return;
    // The question let events through: the list may have changed meanwhile.
    if (row >= UpdateItemList.Count() || UpdateItemList.Item(row) != item) return;
    refusal = DeleteRefusal(row);
    if (!refusal.isEmpty()) {
        MessageDlg(refusal, mtInformation, mbOK);
        return;
    }
    DeleteRegisteredApplication(*UpdateItemList.Item(row));
    // The dialog's index follows the rows: deleting row 2 while it points at row 5 leaves it at 4,
    // and pointing at the deleted row it drops to -1.
    if (FormUpdate && FormUpdate->UpdateItemIndex == row) FormUpdate->UpdateItemIndex = -1;
    if (FormUpdate && FormUpdate->UpdateItemIndex > row) --FormUpdate->UpdateItemIndex;
    UpdateItemList.Delete(row);
    delete ListViewApplications->takeTopLevelItem(row);
    // Row icons start after the four status icons: deleting row 2 removes icon 6.
    ImageListItemIcons.removeAt(4 + row);
    PlaceComboBox();
}

void TFormMain::ShowSettings() {
    if (!FormSettings) {
        // Created here when Attach gave none, and made modal to this window like a dialog handed
        // over by Attach.
        FormSettings = new TFormSettings(TimerUpdate, this);
        MakeModalToThisWindow(FormSettings);
    }
    // Asked for again from the tray while it is open: brought to the front.
    if (FormSettings->isVisible()) {
        FormSettings->raise();
        FormSettings->activateWindow();
        return;
    }
    FormSettings->exec();
}

void TFormMain::ExitWithQuestion() {
    if (MessageDlg(QStringLiteral("Are you sure you want to quit Norvent?"), mtConfirmation,
                   mbYes | mbCancel) == mrYes)
        Exit();
}

void TFormMain::Exit() {
    FExiting = true;
    FPendingCommands.clear();
    FPendingTimer->stop();
    // StopTransfers sees FExiting already set and so closes the clients rather than aborting them.
    StopTransfers();
    // Not a request to close every window, which any of them could refuse
    // (this one only hides): the loop ends, and so do the loops of the
    // dialogs open meanwhile.
    QCoreApplication::exit(0);
}

void TFormMain::PlaceComboBox() {
    const int row = SelectedRow();
    if (row < 0) {
        ComboBoxSetWatchedState->hide();
        return;
    }
    QTreeWidgetItem* item = ListViewApplications->topLevelItem(row);
    QRect cell = ListViewApplications->visualItemRect(item);
    const int left = ListViewApplications->header()->sectionViewportPosition(colAction);
    cell.setLeft(left);
    // The cell spans the Action column of the selected row, in viewport coordinates like the combo
    // box itself.
    cell.setRight(left + ListViewApplications->header()->sectionSize(colAction) - 1);
    // Inset 4 pixels from the top and 2 from the right, the 2 pixels FitColumns allows for.
    cell.setTop(cell.top() + 4);
    cell.setRight(cell.right() - 2);
    ComboBoxSetWatchedState->setGeometry(cell.left(), cell.top(), cell.width(),
                                         ComboBoxSetWatchedState->sizeHint().height());
    // The viewport begins below the header: a top above it is under the header.
    ComboBoxSetWatchedState->setVisible(cell.top() >= 0);
    // Blocks the combo box's index signals while its choice is set from the row.
    const QSignalBlocker blocker(ComboBoxSetWatchedState);
    // The Action text is WatchedText or NotWatchedText, found as item 0 or 1.
    ComboBoxSetWatchedState->setCurrentIndex(ComboBoxSetWatchedState->findText(item->text(colAction)));
}

void TFormMain::ComboBoxSetWatchedStateChange(int index) {
    const int row = SelectedRow();
    if (row < 0 || index < 0) return;
    TUpdateItem& item = *UpdateItemList.Item(row);
    // Item 0 is WatchedText. The setting is written to the entry and read back, and the row and
    // combo box are redrawn from what was read.
    item.CheckNewVersion = index == 0;
    SetCheckForNewVersion(item, item.CheckNewVersion);
    RereadRegisteredApplication(item);
    UpdateItem(row);
    PlaceComboBox();
}
