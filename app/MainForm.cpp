#include "app/MainForm.h"

#include "app/ActivityIndicator.h"
#include "app/BesideWindow.h"
#include "app/MainSettings.h"
#include "app/MyTrovekData.h"
#include "app/OptionPanels.h"
#include "app/PreviewMaker.h"
#include "app/StepHandlers.h"
#include "app/StepHandlersShared.h"
#include "app/common/DPIFunctions.h"
#include "app/common/ScaleFunctions.h"
#include "app/common/SpecialFolders.h"
#include "framework/TrovekProcessEditor.h"
#include "framework/TrovekProcessEditorPresets.h"
#include "framework/TrovekProcessPresetFile.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/IconLoad.h"
#include "imaging/Kernels.h"
#include "imaging/ResizeRoutines.h"
#include "picturelist/MalvoShellGlobal.h"
#include "picturelist/ShellItemImageFactory.h"
#include "picturelist/ZarnelFileOperations.h"
#include "picturelist/ZarnelPictures.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/MathUtils.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

const char* const AddFilesFilter =
    "All image files (*.jpg *.jpeg *.jp2 *.tif *.tiff *.rgb *.rgba *.sgi *.cel *.pic *.tga *.vst *.icb *.vda "
    "*.win *.pcx *.pcd *.ppm *.pgm *.pbm *.gif *.rla *.bmp *.rle *.dib *.psd *.pdd *.psp *.png *.iff *.lbm "
    "*.g3 "
    "*.hdr *.jng *.mng *.ras *.tga *.wbmp *.xbm *.xpm)";

// The step icons in image-list order; the first two serve the editor's
// "Remove" and "Clear all" buttons, the others match the members' ImageIndex.
const char* const StepIconNames[] = {
    "MINUS",         "X",      "RESIZE", "ROTATE", "GRAYSCALE", "FLIP", "LOADER",  "LOSSYORLOSSLESS", "SAVE",
    "LIGHTENDARKEN", "INVERT", "TWIRL",  "BLOAT",  "FILENAME",  "EXIF", "BITDEPTH"};

// The widget is drawn in its normal colours while disabled.
void KeepColoursWhenDisabled(QWidget* widget) {
    QPalette palette = widget->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colorRole = QPalette::ColorRole(role);
        palette.setColor(QPalette::Disabled, colorRole, palette.color(QPalette::Active, colorRole));
    }
    widget->setPalette(palette);
}

// The picture resource of each kind of member, drawn on its flow item.
const char* ItemPictureName(TStepKind kind) {
    switch (kind) {
    case skLoader:
        return "LOADER";
    case skResize:
        return "RESIZE";
    case skRotate:
        return "ROTATE";
    case skGrayscale:
        return "GRAYSCALE";
    case skFlip:
        return "FLIP";
    case skLightenDarken:
        return "LIGHTENDARKEN";
    case skInvert:
        return "INVERT";
    case skTwirl:
        return "TWIRL";
    case skBloat:
        return "BLOAT";
    case skFileName:
        return "SAVEFILENAME";
    case skLossyOrLossless:
        return "LOSSYORLOSSLESS";
    case skExifInfo:
        return "EXIF";
    case skBitDepth:
        return "BITDEPTH";
    case skSavePicture:
        return "SAVE";
    default:
        return nullptr;
    }
}

// NaturalLess of names whose letter case is folded already: "p9" before
// "p10", then by character.
bool NaturalLessFolded(QStringView a, QStringView b) {
    // What both begin with decides nothing, but a number that runs into the
    // first difference is compared whole.
    qsizetype i = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    while (i > 0 && a[i - 1].isDigit())
        --i;
    qsizetype j = i;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype si = i, sj = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            QStringView na = a.mid(si, i - si), nb = b.mid(sj, j - sj);
            while (na.size() > 1 && na.front() == u'0')
                na = na.mid(1);
            while (nb.size() > 1 && nb.front() == u'0')
                nb = nb.mid(1);
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (const int c = na.compare(nb); c != 0) return c < 0;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j];
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// File names in the order people count: "p9" before "p10", letter case
// aside. Each name's case is folded once, not in every comparison.
void SortNaturally(QStringList& names) {
    std::vector<std::pair<QString, qsizetype>> keys;
    keys.reserve(size_t(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        QString key = names[i];
        for (QChar& c : key)
            c = c.toLower();
        keys.emplace_back(std::move(key), i);
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return NaturalLessFolded(a.first, b.first); });
    QStringList sorted;
    sorted.reserve(names.size());
    for (const auto& key : keys)
        sorted.append(names[key.second]);
    names.swap(sorted);
}

QGroupBox* NewGroup(const QString& caption) {
    auto* group = new QGroupBox(caption);
    return group;
}

} // namespace

// ------------------------------------------------------------ preview view

TPreviewView::TPreviewView(QWidget* parent) : QWidget(parent), FBusyWheel(new TActivityIndicator(this)) {
    FBusyWheel->hide();
}

QString TPreviewView::BusyText() {
    return QStringLiteral("Making the preview...");
}

void TPreviewView::SetBusy(bool busy) {
    if (busy == FBusy) return;
    FBusy = busy;
    FBusyWheel->SetAnimate(busy);
    FBusyWheel->setVisible(busy);
    PlaceBusyWheel();
    update();
}

void TPreviewView::PlaceBusyWheel() {
    // In the middle, the note under it.
    const QSize size = FBusyWheel->sizeHint();
    const int noteHeight = fontMetrics().height();
    FBusyWheel->setGeometry((width() - size.width()) / 2, (height() - size.height() - noteHeight) / 2,
                            size.width(), size.height());
}

void TPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceBusyWheel();
}

void TPreviewView::SetPicture(const QImage& image) {
    FImage = image;
    FMessage.clear();
    update();
}

void TPreviewView::SetMessage(const QString& text) {
    FImage = QImage();
    FMessage = text;
    update();
}

void TPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (FImage.isNull()) {
        if (!FMessage.isEmpty() && !FBusy)
            painter.drawText(rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, FMessage);
    } else {
        QSize size = FImage.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, FImage);
    }
    if (!FBusy) return;
    // The old picture stays in sight, faded, until the new one comes.
    QColor veil = palette().color(QPalette::Window);
    veil.setAlpha(176);
    painter.fillRect(rect(), veil);
    const QRect wheel = FBusyWheel->geometry();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(0, wheel.bottom() + 2, width(), fontMetrics().height() + 2),
                     Qt::AlignHCenter | Qt::AlignTop, BusyText());
}

// ------------------------------------------------------------ creation

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), M(CreateStepMembers(this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Pellatrix"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    // The program's boxes are this window's children: they stay above it.
    SetPromptParent(this);
    BuildWindow();
    PreviewMaker = new TPreviewMaker(this);
    WireMembers();
    GuardedHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
    // A preview being made is abandoned: it tells nothing more.
    PreviewMaker->Cancel();
    Timer1->stop();
    GuardedHandler([this] { SaveInputFileList(); });
    GuardedHandler([this] { SaveSettings(); });
    GuardedHandler([this] { SaveCurrentConfiguration(); });
    // Flow members go before the window's children they refer to.
    TrovekProcessEditor1->OnSelectItem = nullptr;
    TrovekProcessEditor1->OnNeedItemIcon = nullptr;
    TrovekProcessEditor1->OnFlowChanged = nullptr;
    ZarnelPictures1->OnItemSelect = nullptr;
    ZarnelPictures1->OnItemDelete = nullptr;
    ZarnelPictures1->OnItemFree = nullptr;
    M.TrovekProcess1->ClearRunChain();
    // Its work ends with the step in hand; it runs on copies of the flow.
    delete std::exchange(PreviewMaker, nullptr);
    // So does the reading of pictures a stopped run gave up.
    AwaitAbandonedThreads();
}

void TForm1::BuildWindow() {
    BuildMenu();
    // Everything stays reachable on a screen smaller than the window's
    // content: the content then scrolls.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ScrollBoxMain"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);

    TrovekProcessEditor1 = new TTrovekProcessEditor;
    TrovekProcessEditor1->setObjectName(QStringLiteral("TrovekProcessEditor1"));
    TrovekProcessEditor1->SetLargeImages(&LargeImages);
    TrovekProcessEditor1->setMinimumHeight(120);
    TrovekProcessEditorPresets1 = new TTrovekProcessEditorPresets(TrovekProcessEditor1);
    TrovekProcessEditorPresets1->setObjectName(QStringLiteral("TrovekProcessEditorPresets1"));
    TrovekProcessEditorPresets1->SetTrovekProcessEditor(TrovekProcessEditor1);

    Splitter1 = new QSplitter(Qt::Vertical);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(BuildInputGroup());
    Splitter1->addWidget(TrovekProcessEditor1);
    // The bottom strip is designed 220 high; on a low screen the user may
    // give it less.
    Splitter1->addWidget(BuildBottomStrip());
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setStretchFactor(2, 0);
    layout->addWidget(Splitter1, 1);
    scroll->setWidget(central);
    setCentralWidget(scroll);

    Timer1 = new QTimer(this);
    Timer1->setInterval(15);
    connect(Timer1, &QTimer::timeout, this, [this] { GuardedHandler([this] { Timer1Timer(); }); });
    resize(1920, 998);
}

void TForm1::BuildMenu() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    connect(file->addAction(QStringLiteral("Exit")), &QAction::triggered, this, [] { QApplication::quit(); });
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    connect(help->addAction(QStringLiteral("Online Help...")), &QAction::triggered, this,
            [this] { GuardedHandler([this] { OnlineHelp1Click(); }); });
}

void TForm1::OnlineHelp1Click() {
    const QUrl url(QString::fromLatin1(PellatrixHelpURL));
    if (!QDesktopServices::openUrl(url))
        ShowMessage(QStringLiteral("No web browser could be started to show the online help.\n"
                                   "The help is at %1")
                        .arg(url.toString()));
}

QWidget* TForm1::BuildInputGroup() {
    QGroupBox* group = NewGroup(QStringLiteral(" Input picture files: "));
    group->setMinimumHeight(120);
    auto* layout = new QHBoxLayout(group);
    // As narrow a border as the groups under the flow editor: the height
    // goes to the pictures.
    layout->setContentsMargins(2, 2, 2, 2);
    // Raises when the codec library is missing: the program cannot work then.
    ZarnelPictures1 = new TZarnelPictures;
    ZarnelPictures1->setObjectName(QStringLiteral("ZarnelPictures1"));
    ZarnelPictures1->setMinimumSize(200, 80);
    layout->addWidget(ZarnelPictures1, 1);
    // External drops reach the window first; the list's own drags go on to it.
    ZarnelPictures1->Display->installEventFilter(this);

    // The buttons take a second column when the group is lower than their
    // column, and scroll only when even that is not enough.
    FInputButtonBox = new QScrollArea;
    FInputButtonBox->setObjectName(QStringLiteral("ScrollBoxInputButtons"));
    FInputButtonBox->setFrameShape(QFrame::NoFrame);
    FInputButtonBox->setWidgetResizable(true);
    FInputButtonBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* buttonPanel = new QWidget;
    FInputButtonGrid = new QGridLayout(buttonPanel);
    FInputButtonGrid->setContentsMargins(0, 0, 0, 0);
    const std::pair<QPushButton**, const char*> specs[] = {
        {&ButtonAddFiles, "Add..."}, {&Button4, "Remove"},    {&Button5, "Clear all"},
        {&Button7, "Move up"},       {&Button8, "Move down"}, {&Button3, "Delete file"},
        {&Button6, "Delete all"}};
    for (const auto& [button, caption] : specs) {
        *button = new QPushButton(QString::fromLatin1(caption));
        FInputButtons.push_back(*button);
    }
    FInputButtonBox->setWidget(buttonPanel);
    FInputButtonBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    FInputButtonBox->installEventFilter(this);
    ArrangeInputButtons();
    layout->addWidget(FInputButtonBox);

    auto guarded = [this](void (TForm1::*handler)()) {
        return [this, handler] { GuardedHandler([this, handler] { (this->*handler)(); }); };
    };
    connect(ButtonAddFiles, &QPushButton::clicked, this, guarded(&TForm1::ButtonAddFilesClick));
    connect(Button4, &QPushButton::clicked, this, guarded(&TForm1::Button4Click));
    connect(Button5, &QPushButton::clicked, this, guarded(&TForm1::Button5Click));
    connect(Button7, &QPushButton::clicked, this, guarded(&TForm1::Button7Click));
    connect(Button8, &QPushButton::clicked, this, guarded(&TForm1::Button8Click));
    connect(Button3, &QPushButton::clicked, this, guarded(&TForm1::Button3Click));
    connect(Button6, &QPushButton::clicked, this, guarded(&TForm1::Button6Click));
    ZarnelPictures1->OnPendingFileRefused = [this](TZarnelPictures*, const TPictureLook& look) {
        // The last list's entries that are gone, or folders, are left out
        // without a word, as they always were.
        if (FRestoredInputFiles.contains(look.FileName) && (look.Gone || look.IsFolder)) return;
        RefuseInputFile(look.FileName, look.Refusal);
    };
    // "Open" in the list's menu, a double click or Enter on an entry.
    OpenInputFile = [](const QString& fileName) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName));
    };
    ZarnelPictures1->OnFileSelect = [this](TZarnelFilesystem*, const TItemIDList&, const QString& fileName) {
        if (OpenInputFile && !OpenInputFile(fileName))
            ShowErrorMessage(QStringLiteral("\"%1\" cannot be opened: no program for it could be started.")
                                 .arg(DisplayFileName(QFileInfo(fileName).fileName())));
    };
    ZarnelPictures1->OnItemSelect = [this](TZarnel*, TZarnelItem*, bool selected) {
        if (selected) GuardedHandler([this] { ZarnelPictures1ItemSelect(); });
    };
    // An entry that leaves the list (Remove, Delete file) takes its preview along.
    ZarnelPictures1->OnItemDelete = [this](TZarnel*, TZarnelItem* item) {
        if (item && item == FPreviewItem) ForgetPreviewPicture();
    };
    ZarnelPictures1->OnItemFree = [this](TZarnel*, TZarnelItem* item) {
        if (item == FPreviewItem) FPreviewItem = nullptr;
    };
    return group;
}

QWidget* TForm1::BuildBottomStrip() {
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("PanelBottom"));
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);

    QGroupBox* properties = NewGroup(QStringLiteral(" Selected task item's properties: "));
    auto* propertiesLayout = new QVBoxLayout(properties);
    propertiesLayout->setContentsMargins(2, 2, 2, 2);
    OptionPanels = new TOptionPanels(M);
    // The larger panels scroll rather than widen the window.
    auto* panelBox = new QScrollArea;
    panelBox->setObjectName(QStringLiteral("ScrollBoxOptions"));
    panelBox->setFrameShape(QFrame::NoFrame);
    panelBox->setWidgetResizable(true);
    panelBox->setWidget(OptionPanels);
    panelBox->setMinimumWidth(240);
    propertiesLayout->addWidget(panelBox);
    FOptionsBox = panelBox;
    FStripFit = new QTimer(this);
    FStripFit->setSingleShot(true);
    connect(FStripFit, &QTimer::timeout, this, [this] { FitStripToPanel(); });
    // Another panel, another format's options or another width.
    panelBox->installEventFilter(this);
    connect(OptionPanels, &QStackedWidget::currentChanged, FStripFit, [this] { FStripFit->start(0); });
    connect(OptionPanels->FormatOptions, &QStackedWidget::currentChanged, FStripFit,
            [this] { FStripFit->start(0); });
    layout->addWidget(properties, 4);

    QGroupBox* control = NewGroup(QStringLiteral(" Processing control: "));
    // Scrolls when the strip is low (a large DPI on a small screen) instead
    // of squeezing its wrapped texts into clipped lines.
    auto* controlOuter = new QVBoxLayout(control);
    controlOuter->setContentsMargins(2, 2, 2, 2);
    auto* controlBox = new QScrollArea;
    controlBox->setObjectName(QStringLiteral("ScrollBoxControl"));
    controlBox->setFrameShape(QFrame::NoFrame);
    controlBox->setWidgetResizable(true);
    controlBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* controlContent = new QWidget;
    auto* controlLayout = new QVBoxLayout(controlContent);
    Button1 = new QPushButton(QStringLiteral("Run the process"));
    auto* note = new QLabel(QStringLiteral(
        "Click 'Run the process' to process all files in the input file list with the defined process."));
    note->setWordWrap(true);
    auto* progressRow = new QHBoxLayout;
    LabelProgressValue = new QLabel(QStringLiteral("0"));
    auto* progressCaption = new QLabel(QStringLiteral("Progress:"));
    progressRow->addWidget(progressCaption);
    progressRow->addWidget(LabelProgressValue, 1);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ActivityIndicator1 = new TActivityIndicator;
    ActivityIndicator1->setObjectName(QStringLiteral("ActivityIndicator1"));
    LabelRunSummary = new QLabel;
    LabelRunSummary->setObjectName(QStringLiteral("LabelRunSummary"));
    LabelRunSummary->setWordWrap(true);
    // They tell how a run or the filling of the list goes while the window
    // is disabled for it.
    for (QWidget* status :
         std::initializer_list<QWidget*>{progressCaption, LabelProgressValue, ProgressBar1, LabelRunSummary})
        KeepColoursWhenDisabled(status);
    ButtonRunDetails = new QPushButton(QStringLiteral("Details..."));
    ButtonRunDetails->setVisible(false);
    // What a low strip shows without scrolling comes first: the button, the
    // details of the last run beside it, the progress and the summary; the
    // note last.
    auto* runRow = new QHBoxLayout;
    runRow->addWidget(Button1, 1);
    runRow->addWidget(ButtonRunDetails);
    controlLayout->addLayout(runRow);
    controlLayout->addLayout(progressRow);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(ProgressBar1, 1);
    barRow->addWidget(ActivityIndicator1);
    controlLayout->addLayout(barRow);
    controlLayout->addWidget(LabelRunSummary);
    controlLayout->addWidget(note);
    controlLayout->addStretch(1);
    controlBox->setWidget(controlContent);
    // Room for the scroll bar beside the content, so that it never covers it.
    controlBox->setMinimumWidth(controlContent->minimumSizeHint().width() +
                                controlBox->verticalScrollBar()->sizeHint().width());
    FControlBox = controlBox;
    controlOuter->addWidget(controlBox);
    layout->addWidget(control, 1);
    connect(Button1, &QPushButton::clicked, this, [this] { GuardedHandler([this] { Button1Click(); }); });
    connect(ButtonRunDetails, &QPushButton::clicked, this,
            [this] { GuardedHandler([this] { ShowRunDetails(); }); });

    QGroupBox* output = NewGroup(QStringLiteral(" Output preview: "));
    auto* outputLayout = new QVBoxLayout(output);
    ImageOutputPreview = new TPreviewView;
    ImageOutputPreview->setMinimumSize(60, 40);
    outputLayout->addWidget(ImageOutputPreview);
    layout->addWidget(output, 1);
    return strip;
}

void TForm1::WireMembers() {
    AssignStepHandlers(M, Preview);
    M.TrovekProcess1->OnProgressCallback = [this](TTrovekProcess* sender, int total, int current) {
        return TrovekProcess1ProgressCallback(sender, total, current);
    };
    PreviewMaker->OnDecoded = [this](const std::shared_ptr<const TMyTrovekData>& picture,
                                     const QString& failure) {
        GuardedHandler([&] { PreviewDecoded(picture, failure); });
    };
    PreviewMaker->OnFinished = [this](const TPreviewOutcome& outcome) {
        GuardedHandler([&] { PreviewFinished(outcome); });
    };
    // The view is never larger than the desktop: a larger picture comes
    // reduced, and painting it costs the window no more than that.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        PreviewMaker->PictureLimit =
            std::max({screen->virtualSize().width(), screen->virtualSize().height(), 1024});
    TrovekProcessEditor1->OnSelectItem = [this](TTrovekProcessEditor* sender, TTrovekBase* item,
                                                bool selected) {
        GuardedHandler([&] { TrovekProcessEditor1SelectItem(sender, item, selected); });
        return true;
    };
    TrovekProcessEditor1->OnNeedItemIcon = [this](TTrovekProcessEditor* sender, TTrovekBase* item,
                                                  TBitmap32* bitmap) {
        GuardedHandler([&] { TrovekProcessEditor1NeedItemIcon(sender, item, bitmap); });
        return true;
    };
    TrovekProcessEditor1->OnFlowChanged = [this](TTrovekProcessEditor*) {
        GuardedHandler([this] { FlowChanged(); });
    };
    WireRunReport();
    OptionPanels->OnPreview = [this] { GuardedHandler([this] { UpdateOutputPreview(); }); };
    OptionPanels->OnSelectedInputFile = [this] { return SelectedInputFile(); };
    // The metadata read when the picture was chosen (ZarnelPictures1ItemSelect).
    OptionPanels->OnInputMetadata = [this](const QString& fileName) -> const TExifData* {
        const TMyTrovekData* data = Preview.PreviewData.get();
        return data && data->InputFileName == fileName ? data->EXIFData.get() : nullptr;
    };
}

void TForm1::FormCreate() {
    Startup = true;
    FileNameSettings = GetSettingsFileName();
    if (!FileNameSettings.isEmpty())
        FileNameInputFileList = SettingsFolderPath() + QString::fromLatin1(InputFileListName);

    // Items wide enough for the longest step name ("Lighten/darken").
    TTrovekProcessEditorItemOptions* itemOptions = TrovekProcessEditor1->ItemOptions();
    itemOptions->SetWidth(86);
    QFont itemFont(QStringLiteral("Tahoma"));
    itemFont.setPixelSize(11);
    itemOptions->SetFontSelected(itemFont);
    itemOptions->SetFontUnselected(itemFont);

    if (CurrentDPI <= 0) CurrentDPI = 96;
    if (CurrentDPI != 96) {
        // The designed window at the monitor's DPI, or at a lower one that
        // fits the monitor; its text is lowered with it.
        CurrentDPI = ScaleFormToDPI(this, CurrentDPI);
        TrovekProcessEditor1->ItemOptions()->ScaleBy(float(CurrentDPI) / 96.0f);
        LargeImages.SetSize(MulDiv(32, CurrentDPI, 96), MulDiv(32, CurrentDPI, 96));
        FEditorHeight = MulDiv(FEditorHeight, CurrentDPI, 96);
        FBottomHeight = MulDiv(FBottomHeight, CurrentDPI, 96);
        TrovekProcessEditorPresets1->ScaleToDPI(CurrentDPI);
    }
    LoadIcons();
    FEditorHeight -= menuBar()->sizeHint().height();

    TrovekProcessEditor1->SetTrovekProcess(M.TrovekProcess1);

    const QString presetFolder = PresetFolderPath();
    CopyPresets(ShippedPresetFolderPath(), presetFolder);
    TrovekProcessEditorPresets1->PresetOptions()->SetPresetFolder(presetFolder);
    QDir().mkpath(presetFolder);
    FileNameLastConfiguration = presetFolder + QString::fromLatin1(LastConfigurationFileName);
    TrovekProcessEditorPresets1->LoadPresets();

    OptionPanels->ShowMember(nullptr);
    SetUpPictureList();
    OptionPanels->SetResamplerNames(KernelNames());
    TrovekProcessEditor1Resize();

    FitToMonitor();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen && screen->size() == QSize(1920, 1080)) setWindowState(windowState() | Qt::WindowMaximized);

    LoadSettings();
    LoadLastConfiguration();
    Timer1->start();
}

void TForm1::SetUpPictureList() {
    TZarnelPictures* list = ZarnelPictures1;
    list->SetScale(double(CurrentDPI) / 96.0);
    list->SetDefaultBlackColorTheme();
    list->SetMarginHorizontal(4);
    list->SetMarginVertical(4);
    list->SetItemSpacingX(4);
    list->SetItemSpacingY(4);
    TZarnelPictureItemProperties& layout = list->ItemPictureProperties;
    layout.FileName.X = 4;
    layout.Description.Font.Font.setPointSize(10);
    layout.Icon.Width = 192;
    layout.Icon.Height = 150;
    layout.Icon.Y = 15;
    layout.SetItemHeight(185);
    if (!list->Columns.empty()) list->Columns[0]->SetWidth(MulDiv(layout.Icon.Width + 4, CurrentDPI, 96));
    if (list->Columns.size() > 1) list->Columns[1]->SetWidth(MulDiv(246, CurrentDPI, 96));
    list->DeleteDeletesFile = false;
    // Entries are picture files only; folders are opened when dropped.
    list->ShowFolders = false;
    list->RefreshColumnLayout();
}

// The window and its minimum size fit the available area of its monitor;
// what does not fit scrolls.
void TForm1::FitToMonitor() {
    QScreen* monitor = MonitorUnderMouse();
    if (!monitor) return;
    const QRect area = monitor->availableGeometry();
    // Room for the window frame, which is not known before the window is shown.
    const int frame = MulDiv(8, CurrentDPI, 96), title = MulDiv(32, CurrentDPI, 96);
    const QSize room(std::max(200, area.width() - 2 * frame), std::max(150, area.height() - title - frame));
    setMinimumSize(std::min(minimumSizeHint().width(), room.width()), std::min(360, room.height()));
    const QSize wanted(MulDiv(1920, CurrentDPI, 96), MulDiv(998, CurrentDPI, 96));
    const int height = std::min(wanted.height(), room.height());
    resize(std::min(wanted.width(), room.width()), height);
    // A lower window gives the flow editor its share of the height, so that
    // the input list keeps room (a stored height still comes after this).
    if (height < wanted.height()) {
        FEditorHeight = MulDiv(FEditorHeight, height, wanted.height());
        FBottomHeight = MulDiv(FBottomHeight, height, wanted.height());
    }
    CentreFormOnMonitor(this, monitor);
}

void InitializeIconResources() {
    Q_INIT_RESOURCE(PellatrixIcons);
}

void TForm1::LoadIcons() {
    InitializeIconResources();
    TBitmap32 icon;
    LoadPNGResourceToBitmap32(QStringLiteral("00MAINICON"), QStringLiteral("ICON"), icon, 256);
    if (!icon.Empty()) setWindowIcon(QIcon(QPixmap::fromImage(icon.ToImage())));
    LargeImages.Clear();
    for (const char* name : StepIconNames)
        LoadIconToImageList(QString::fromLatin1(name), LargeImages, 64);
}

int TForm1::EditorHeight() const {
    if (FHeightApplied) {
        const QList<int> sizes = Splitter1->sizes();
        if (sizes.size() == 3 && sizes[1] > 0) return sizes[1];
    }
    return FEditorHeight;
}

void TForm1::SetEditorHeight(int height) {
    FEditorHeight = std::max(0, height);
    const int bottom = std::max(FBottomHeight, Splitter1->widget(2)->minimumSizeHint().height());
    const int total = std::max(Splitter1->height(), FEditorHeight + bottom + 1);
    Splitter1->setSizes({total - FEditorHeight - bottom, FEditorHeight, bottom});
}

// The strip takes the height the panel in front and the processing control
// need, from the input list first, down to one whole row of pictures, then
// from the flow editor, down to the height that shows its flow; what they
// cannot give scrolls. It does not shrink by itself, so that going from
// member to member moves nothing back and forth.
void TForm1::FitStripToPanel() {
    if (!FHeightApplied) return;
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        FStripFit->start(50);
        return;
    }
    QWidget* strip = Splitter1->widget(2);
    // Each box measured without its scroll bars.
    const QRect view = FOptionsBox->contentsRect();
    const QRect controlView = FControlBox->contentsRect();
    const QWidget* control = FControlBox->widget();
    const int controlHeight =
        std::max(control->minimumSizeHint().height(), control->hasHeightForWidth()
                                                          ? control->heightForWidth(controlView.width())
                                                          : control->sizeHint().height());
    const int need = strip->height() + std::max(OptionPanels->HeightToShow(view.width()) - view.height(),
                                                controlHeight - controlView.height());
    QList<int> sizes = Splitter1->sizes();
    if (sizes.size() != 3) return;
    if (int missing = need - sizes[2]; missing > 0) {
        const int keep[2] = {InputListHeightForARow(), EditorHeightForItsFlow()};
        for (int pane : {0, 1}) {
            const QWidget* w = Splitter1->widget(pane);
            const int smallest = std::max({w->minimumHeight(), w->minimumSizeHint().height(), keep[pane]});
            const int taken = std::clamp(sizes[pane] - smallest, 0, missing);
            sizes[pane] -= taken;
            sizes[2] += taken;
            missing -= taken;
        }
        Splitter1->setSizes(sizes);
    }
    // The box measures a panel at the width it shows it, so a scroll bar it
    // once needed narrows the panel and keeps itself: it measures again
    // without it.
    for (QScrollArea* box : {FOptionsBox, FControlBox})
        if (box->verticalScrollBar()->isVisible()) {
            box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
}

int TForm1::InputListHeightForARow() const {
    const TZarnelPictures* list = ZarnelPictures1;
    const int row =
        Trunc(list->ItemPictureProperties.ItemHeight() * list->Scale()) + 2 * list->MarginVertical();
    // The group, the list's frame and header around its display.
    return Splitter1->widget(0)->height() - list->Display->height() + row;
}

int TForm1::EditorHeightForItsFlow() const {
    const TTrovekProcessEditor* editor = TrovekProcessEditor1;
    float lowest = 0.0f;
    for (const TDisplayItem* item : editor->ItemsTopDown()) {
        if (!item->Layer) continue;
        const TFloatRect box = item->Layer->Location();
        // The start item moves up with a lower canvas.
        lowest = std::max(lowest, item == editor->StartDisplayItem ? box.Height() : box.Bottom);
    }
    // The task buttons and the margins around the canvas.
    return editor->height() - editor->EditorImage->height() + int(std::ceil(lowest));
}

// In list order down the first column, then down the next, each column as
// wide as the widest button.
void TForm1::ArrangeInputButtons() {
    const int count = static_cast<int>(FInputButtons.size());
    int spacing = FInputButtonGrid->verticalSpacing();
    if (spacing < 0) spacing = FInputButtonBox->style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing);
    spacing = std::max(spacing, 0);
    int buttonWidth = 0, buttonHeight = 0;
    for (QPushButton* button : FInputButtons) {
        buttonWidth = std::max(buttonWidth, button->sizeHint().width());
        buttonHeight = std::max(buttonHeight, button->sizeHint().height());
    }
    const int rows = std::clamp((FInputButtonBox->height() + spacing) / (buttonHeight + spacing), 1, count);
    const int columns = (count + rows - 1) / rows;
    if (columns != FInputButtonColumns) {
        FInputButtonColumns = columns;
        const int perColumn = (count + columns - 1) / columns;
        for (QPushButton* button : FInputButtons)
            FInputButtonGrid->removeWidget(button);
        for (int row = 0; row <= count; ++row)
            FInputButtonGrid->setRowStretch(row, 0);
        for (int i = 0; i < count; ++i)
            FInputButtonGrid->addWidget(FInputButtons[i], i % perColumn, i / perColumn);
        FInputButtonGrid->setRowStretch(perColumn, 1);
    }
    for (int column = 0; column < count; ++column)
        FInputButtonGrid->setColumnMinimumWidth(column, column < columns ? buttonWidth : 0);
    const int gap = std::max(FInputButtonGrid->horizontalSpacing(), 0);
    FInputButtonBox->setMinimumWidth(columns * buttonWidth + (columns - 1) * gap);
}

void TForm1::TrovekProcessEditor1Resize() {
    QWidget* bar = TrovekProcessEditorPresets1;
    const int margin = MulDiv(8, CurrentDPI > 0 ? CurrentDPI : 96, 96);
    // As wide as designed, never wider than the editor leaves room for.
    const int width = std::min(TrovekProcessEditorPresets1->DesignedWidth(),
                               std::max(0, TrovekProcessEditor1->width() - 2 * margin));
    bar->resize(width, bar->height());
    // Over the canvas's top right corner, clear of the editor's buttons.
    bar->move(std::max(0, TrovekProcessEditor1->width() - bar->width() - margin),
              TrovekProcessEditor1->EditorImage->y() + margin);
    bar->raise();
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) GuardedHandler([this] { FormActivate(); });
    return QMainWindow::event(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FInputButtonBox && event->type() == QEvent::Resize) ArrangeInputButtons();
    if (watched == FOptionsBox && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(event)->oldSize().width() != FOptionsBox->width())
        FStripFit->start(0);
    if (watched != ZarnelPictures1->Display) return QMainWindow::eventFilter(watched, event);
    const auto type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
        return QMainWindow::eventFilter(watched, event);
    auto* drop = static_cast<QDropEvent*>(event);
    // The list's own drags reorder its entries; the list handles them.
    if (drop->source() == ZarnelPictures1 || drop->source() == ZarnelPictures1->Display)
        return QMainWindow::eventFilter(watched, event);
    // The files are read as the drag enters and as it drops: a move of the
    // pointer costs the same for a drag of thousands (a drag that entered
    // without files gets no moves).
    if (type == QEvent::DragMove) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        return true;
    }
    const QStringList names = FileNamesFromDropData(drop->mimeData());
    if (names.isEmpty()) {
        drop->ignore();
        return true;
    }
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop) GuardedHandler([&] { AddInputPaths(names); });
    return true;
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    TrovekProcessEditor1Resize();
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The splitter has its size only now; later shows keep what the user set.
    if (!FHeightApplied) {
        SetEditorHeight(FEditorHeight);
        FHeightApplied = true;
        FStripFit->start(0);
        // Without a window manager the window is never activated: the last
        // input list comes once the window is up all the same.
        QTimer::singleShot(0, this, [this] { GuardedHandler([this] { LoadInputFileListOnce(); }); });
    }
    TrovekProcessEditor1Resize();
}

void TForm1::FormActivate() {
    if (!Startup) return;
    Startup = false;
    LoadInputFileListOnce();
}

void TForm1::LoadInputFileListOnce() {
    if (FInputListAsked) return;
    FInputListAsked = true;
    // A stored list that cannot be read is named and left as it is; what is
    // being added goes on.
    try {
        LoadInputFileList();
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    }
}

// ------------------------------------------------------------ persistence

void TForm1::LoadSettings() {
    try {
        SetEditorHeight(LoadEditorHeight(FileNameSettings, FEditorHeight, CurrentDPI > 0 ? CurrentDPI : 96));
    } catch (const Exception& e) {
        FSettingsLeftAlone = true;
        NameWhenUp(e.Message());
    }
}

void TForm1::NameWhenUp(const QString& message) {
    QTimer::singleShot(0, this, [message] { ShowErrorMessage(message); });
}

void TForm1::SaveSettings() {
    if (FSettingsLeftAlone) return;
    SaveEditorHeight(FileNameSettings, EditorHeight(), CurrentDPI > 0 ? CurrentDPI : 96);
}

void TForm1::LoadInputFileList() {
    // Raises when the file cannot be read: then it is never written over.
    const QStringList names = ::LoadInputFileList(FileNameInputFileList);
    FInputListLoaded = true;
    FStoredInputFiles = names;
    // What cannot be read now stays in the list written at the end.
    for (const QString& name : names)
        FRestoredInputFiles.insert(name);
    AddInputFilesInSlices(names);
}

void TForm1::SaveInputFileList() {
    // A list that was never read (the window was never activated) stays as
    // it is stored.
    if (!FInputListLoaded) return;
    ::SaveInputFileList(FileNameInputFileList,
                        WithUnreadInPlace(InputFileNames(), FUnreadInputFiles, FStoredInputFiles));
}

void TForm1::LoadLastConfiguration() {
    // What is under the preset's name but cannot be read (something else, a
    // file this user may not read, a damaged preset) is named, and the end
    // neither removes nor replaces it.
    const auto leaveAlone = [this](const QString& why) {
        FLastConfigurationLeftAlone = true;
        NameWhenUp(QStringLiteral("The last configuration \"%1\" %2; it is left as it is, and the process is "
                                  "not kept.")
                       .arg(FileNameLastConfiguration, why));
    };
    bool listed = false;
    if (const QString readError = LastConfigurationReadError(FileNameLastConfiguration);
        !readError.isEmpty()) {
        leaveAlone(readError);
    } else {
        // A preset that cannot be loaded leaves the flow empty.
        try {
            listed = TrovekProcessEditorPresets1->Select(QString::fromLatin1(LastConfigurationName));
        } catch (const std::exception& e) {
            leaveAlone(QStringLiteral("cannot be loaded (%1)").arg(ReasonOf(e)));
            return;
        }
    }
    // Demo stands in for a last configuration that is not there or cannot be read.
    try {
        if (!listed) TrovekProcessEditorPresets1->Select(QString::fromLatin1(DemoPresetName));
    } catch (const std::exception&) {
    }
}

void TForm1::SaveCurrentConfiguration() {
    if (FileNameLastConfiguration.isEmpty() || FLastConfigurationLeftAlone) return;
    QFile::remove(FileNameLastConfiguration);
    if (M.TrovekProcess1->RunChainMembers.isEmpty()) return;
    TPresetInfo info;
    info.PresetName = QString::fromLatin1(LastConfigurationName);
    info.Author = QString::fromLatin1(TrovekProcessMakerName);
    info.URL = QString::fromLatin1(KelvaneURL);
    info.DateTimeCreated = TDateTime::Now();
    info.Description = QStringLiteral("No description");
    TrovekProcessEditor1->SaveConfiguration(FileNameLastConfiguration, &info);
}

// ------------------------------------------------------------ input list

namespace {

bool Leaving(const TZarnelItem& item) {
    return item.AnimState == asDeleting || item.AnimState == asDeleted;
}

} // namespace

QStringList TForm1::InputFileNames() const {
    // Entries still queued or waiting to be added count as listed.
    return ZarnelPictures1->ListedFileNames();
}

namespace {

// Why a name cannot stand in the list at all, or empty when it can.
QString UnlistableReason(const QString& fileName) {
    if (fileName.contains(u'\n'))
        return QStringLiteral("its name holds a line break, and the list kept for the next start holds one "
                              "name a line");
    return QString();
}

// The kind of a folder entry as the folder's listing tells it, asked of the
// entry itself only where the file system does not tell.
unsigned char EntryType(DIR* dir, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode)) return DT_DIR;
    if (S_ISREG(st.st_mode)) return DT_REG;
    if (S_ISLNK(st.st_mode)) return DT_LNK;
    return DT_UNKNOWN;
}

// The readable files below a folder, by their names' bytes: hidden entries
// are passed over, and links to folders are not followed.
void ListFilesBelow(const QString& folder, QStringList& files) {
    DIR* dir = ::opendir(EncodeFileName(folder).constData());
    if (!dir) return;
    QStringList folders;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const unsigned char type = EntryType(dir, *entry);
        struct stat st {};
        if (type == DT_DIR) {
            folders.append(folder + QLatin1Char('/') + DecodeFileName(entry->d_name));
        } else if ((type == DT_REG ||
                    (type == DT_LNK && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 &&
                     S_ISREG(st.st_mode))) &&
                   ::faccessat(::dirfd(dir), entry->d_name, R_OK, 0) == 0) {
            files.append(folder + QLatin1Char('/') + DecodeFileName(entry->d_name));
        }
    }
    ::closedir(dir);
    for (const QString& below : folders)
        ListFilesBelow(below, files);
}

} // namespace

bool TForm1::AddInputFile(const QString& fileName, QString* reason) {
    if (reason) reason->clear();
    if (fileName.isEmpty()) return false;
    // The last input list comes first, also before the first activation
    // (a drop onto a window that is not active).
    LoadInputFileListOnce();
    QString why = UnlistableReason(fileName);
    if (why.isEmpty()) {
        // The list looks at the file once: whether it is a picture it takes,
        // or why it cannot be read.
        try {
            if (ZarnelPictures1->AddPictureFile(fileName, &why)) return true;
        } catch (const std::exception& e) {
            why = QString::fromUtf8(e.what());
        }
    }
    if (reason) *reason = why;
    return false;
}

void TForm1::ReportRefusedFiles(const QStringList& refused) {
    if (!refused.isEmpty())
        ShowErrorMessage(QStringLiteral("These files were not added to the list:\n\n") + refused.join(u'\n'));
}

void TForm1::AddInputPaths(const QStringList& paths, const QStringList& refused) {
    // The last input list comes first, also before the first activation.
    LoadInputFileListOnce();
    // A file that comes both by itself and inside a dropped folder is
    // listed once.
    QStringList files;
    QSet<QString> seen;
    const auto take = [&](const QString& file, const QString& path) {
        if (seen.contains(path)) return;
        seen.insert(path);
        files.append(file);
    };
    for (const QString& path : paths) {
        const QString absolute =
            QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
        struct stat st {};
        if (::stat(EncodeFileName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // Listed below a clean absolute path: each name is its own key.
            QStringList below;
            ListFilesBelow(absolute, below);
            SortNaturally(below);
            for (const QString& file : below)
                take(file, file);
        } else {
            take(path, absolute);
        }
    }
    FRefusedInputFiles += refused;
    AddInputFilesInSlices(files);
}

void TForm1::AddInputFilesInSlices(const QStringList& files) {
    QStringList listable;
    for (const QString& file : files) {
        const QString why = UnlistableReason(file);
        if (why.isEmpty())
            listable.append(file);
        else
            RefuseInputFile(file, why);
    }
    ZarnelPictures1->AddFilesInSlices(listable);
    // The first slice at once: a few files are listed when this returns.
    ZarnelPictures1->AddPendingFiles();
    ReportRefusedInputFiles();
}

bool TForm1::AddWaitingInputFiles() {
    if (ZarnelPictures1->PendingFileCount() == 0) return true;
    // As during a run: the window disabled but answering between slices,
    // and a close request ends the wait. The progress meanwhile says how
    // far the list is filled, and what it said before comes back.
    SetRunning(true);
    FCloseRequested = false;
    {
        const QString progress = LabelProgressValue->text(), summary = LabelRunSummary->text();
        const int barMaximum = ProgressBar1->maximum(), barValue = ProgressBar1->value();
        const auto restore = qScopeGuard([&] {
            LabelProgressValue->setText(progress);
            LabelRunSummary->setText(summary);
            ProgressBar1->setMaximum(barMaximum);
            ProgressBar1->setValue(barValue);
        });
        // Counted a few times a second: a count walks the whole list.
        QElapsedTimer sinceShown;
        while (ZarnelPictures1->PendingFileCount() > 0 && !FCloseRequested) {
            // The next files' looks are on their way: a short wait, then the
            // window answers.
            if (ZarnelPictures1->AddPendingFiles() == 0) ZarnelPictures1->AwaitLooks(10);
            if (!sinceShown.isValid() || sinceShown.elapsed() >= 100) {
                ShowInputListFilling();
                sinceShown.start();
            }
            QApplication::processEvents();
        }
    }
    SetRunning(false);
    if (!FCloseRequested) {
        ReportRefusedInputFiles();
        return true;
    }
    FCloseRequested = false;
    if (!FStopRequested) QTimer::singleShot(0, this, &QWidget::close);
    return false;
}

void TForm1::ShowInputListFilling() {
    const int waiting = ZarnelPictures1->PendingFileCount();
    const int listed = int(InputFileNames().size());
    LabelProgressValue->setText(QStringLiteral("filling the list"));
    LabelRunSummary->setText(QStringLiteral("%1 of %2 files in the list").arg(listed - waiting).arg(listed));
    ProgressBar1->setMaximum(std::max(1, listed));
    ProgressBar1->setValue(listed - waiting);
}

void TForm1::RefuseInputFile(const QString& fileName, const QString& reason) {
    FRefusedInputFiles.append(QStringLiteral("%1: %2").arg(DisplayFileName(fileName), reason));
    if (FRestoredInputFiles.contains(fileName)) FUnreadInputFiles.append(fileName);
}

void TForm1::ReportRefusedInputFiles() {
    // Once every waiting file is through, and never in the middle of a run.
    if (FRunning || ZarnelPictures1->PendingFileCount() > 0) return;
    FRestoredInputFiles.clear();
    ReportRefusedFiles(std::exchange(FRefusedInputFiles, {}));
}

TZarnelItem* TForm1::SelectedInputItem() const {
    TZarnelItem* focused = ZarnelPictures1->Selected();
    if (!focused || !focused->Selected() || Leaving(*focused)) {
        const std::vector<TZarnelItem*> selected = SelectedInputItems();
        focused = selected.empty() ? nullptr : selected.front();
    }
    return focused;
}

QString TForm1::SelectedInputFile() const {
    const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(SelectedInputItem());
    return data ? data->FileName : QString();
}

std::vector<TZarnelItem*> TForm1::SelectedInputItems() const {
    std::vector<TZarnelItem*> selected;
    for (const auto& item : ZarnelPictures1->Items)
        if (item->Selected() && !Leaving(*item)) selected.push_back(item.get());
    return selected;
}

void TForm1::MarkUndecodable(const QString& fileName, const QString& failure) {
    TZarnelPictures* list = ZarnelPictures1;
    const TZarnelPictureItemProperties& layout = list->ItemPictureProperties;
    if (!layout.Dimensions.Visible) return;
    for (const auto& item : list->Items) {
        const TZarnelFileData* data = TZarnelFilesystem::FileDataOf(item.get());
        if (!data || Leaving(*item) || data->FileName != fileName) continue;
        // In place of the pixel-size row, which says "Loading..." for ever.
        auto row = std::make_unique<TZarnelItemText>();
        row->Text = PictureNotLoadedText(failure);
        layout.Dimensions.ApplyTo(*row);
        row->Parent = item.get();
        row->ParentGUID = item->GUID;
        row->Index = 2;
        row->ListingID = list->CurrentListingID;
        row->AnimState = asStarting;
        list->InQueue.Add(std::move(row));
    }
}

void TForm1::ButtonAddFilesClick() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QString::fromLatin1(AddFilesFilter));
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted) return;
    // The dialog reads names that are not UTF-8 with their odd bytes
    // replaced: each is taken as the one file it reads as, never as a file
    // that merely reads the same.
    QStringList exact, refused;
    for (const QString& picked : dialog.selectedFiles()) {
        const QString name = ExactFileName(picked);
        if (!name.isEmpty())
            exact.append(name);
        else
            refused.append(
                QStringLiteral("%1: it is gone, or its name is not UTF-8 and reads as another file's "
                               "name; drop the file or its folder onto the list instead")
                    .arg(DisplayFileName(picked)));
    }
    AddInputPaths(exact, refused);
}

void TForm1::Button4Click() {
    // The entries only; their files stay.
    ZarnelPictures1->TZarnel::DeleteSelected();
}

void TForm1::Button5Click() {
    FUnreadInputFiles.clear();
    ForgetPreviewPicture();
    ZarnelPictures1->ClearPictureLoaderThreadsWork();
    ZarnelPictures1->Clear(false);
    ZarnelPictures1->UpdateDisplay(true);
}

void TForm1::Button7Click() {
    ZarnelPictures1->MoveSelectedUp();
}

void TForm1::Button8Click() {
    ZarnelPictures1->MoveSelectedDown();
}

void TForm1::DeleteFilesOfEntries(bool all) {
    ZarnelPictures1->DeleteDeletesFile = true;
    const auto restore = qScopeGuard([this] { ZarnelPictures1->DeleteDeletesFile = false; });
    if (!all) {
        ZarnelPictures1->DeleteSelected();
        return;
    }
    // Every file of the list by its name, those still waiting too: none is
    // added to the list first.
    QStringList fileNames;
    std::vector<TZarnelListedEntry> listed;
    ZarnelPictures1->ListedEntries(fileNames, listed);
    ZarnelPictures1->DeleteFilesOfEntries(fileNames, listed);
}

void TForm1::Button3Click() {
    const std::vector<TZarnelItem*> selected = SelectedInputItems();
    if (selected.empty()) return;
    if (MessageDlg(QStringLiteral("Are you sure you want to delete %1 input file(s) from your storage drive?")
                       .arg(selected.size()),
                   mtWarning, mbYes | mbCancel) != mrYes)
        return;
    DeleteFilesOfEntries(false);
}

void TForm1::Button6Click() {
    if (MessageDlg(
            QStringLiteral("Are you sure you want to delete all input file(s) from your storage drive?"),
            mtWarning, mbYes | mbCancel) != mrYes)
        return;
    FUnreadInputFiles.clear();
    DeleteFilesOfEntries(true);
}

void TForm1::Timer1Timer() {
    // Waiting files and queued entries for a slice of time, not one object
    // a tick: a restored list of thousands is selectable within seconds.
    ZarnelPictures1->FillSlice();
    ReportRefusedInputFiles();
    ZarnelPictures1->UpdateDisplay(false);
}

// ------------------------------------------------------------ run

QString TForm1::ProgressText(int Total, int Current) {
    const double percent = Total > 0 ? double(Current) / double(Total) * 100.0 : 0.0;
    return QString::number(qint64(std::nearbyint(percent))) + QStringLiteral(" %");
}

QString TForm1::RunSummaryText(const TRunReport& report) {
    return QStringLiteral("%1 saved, %2 skipped.").arg(report.Saved).arg(report.Skipped.size());
}

void TForm1::ShowRunDetails() {
    if (LastRunReport.Skipped.isEmpty()) return;
    ShowMessage(QStringLiteral("Pictures skipped in the last run:\n\n") + LastRunReport.Skipped.join(u'\n'));
}

// The run report watches the Loader and "Save picture" of every run: their
// handlers are wrapped on the prototypes, so every member cloned into a flow
// reports too. Previews are not counted.
void TForm1::WireRunReport() {
    TTrovekTaskFunctionWorker load = M.TrovekTask5->OnTaskFunction;
    M.TrovekTask5->OnTaskFunction = [this, load](TTrovekTask* sender, QObject* input, QObject*& output) {
        const bool loaded = load(sender, input, output);
        auto* data = qobject_cast<TMyTrovekData*>(input);
        if (FReporting && data && !loaded) FRunPictures[data->FileIndex].NotDecoded = true;
        return loaded;
    };
    TTrovekTaskResultsWorker save = M.TrovekResults1->OnTaskFunction;
    M.TrovekResults1->OnTaskFunction = [this, save](TTrovekResults* sender, QObject* results) {
        auto* data = qobject_cast<TMyTrovekData*>(results);
        if (!FReporting || !data) return save(sender, results);
        // The step counts what it saved in the run's tally.
        TRunPicture& picture = FRunPictures[data->FileIndex];
        picture.ReachedSave = true;
        const int savedBefore = RunTally().Saved;
        const bool result = save(sender, results);
        if (RunTally().Saved > savedBefore) ++picture.Saved;
        return result;
    };
}

void TForm1::BeginRunReport() {
    FRunPictures.clear();
    FRunOrder = InputFileNames();
    FReporting = true;
}

void TForm1::EndRunReport() {
    FReporting = false;
    TRunReport report;
    // By turn: a file listed twice is reported twice.
    for (int turn = 1; turn <= FRunOrder.size(); ++turn) {
        const QString& name = FRunOrder[turn - 1];
        const TRunPicture picture = FRunPictures.value(turn);
        if (picture.Saved > 0) {
            ++report.Saved;
            continue;
        }
        QString reason;
        // One look at the file: a run may skip thousands.
        struct stat st {};
        if (::stat(EncodeFileName(name).constData(), &st) != 0)
            reason = QStringLiteral("the file is gone");
        else if (picture.NotDecoded) {
            reason = RunTally().SkipReasons.value(turn, QString::fromLatin1(PictureNotDecodable));
            MarkUndecodable(name, reason);
        } else if (picture.ReachedSave)
            reason = RunTally().SkipReasons.value(turn, QStringLiteral("could not be saved"));
        else
            reason = QStringLiteral("its road through the flow has no \"Save picture\"");
        report.Skipped.append(QStringLiteral("%1: %2").arg(DisplayFileName(name), reason));
    }
    LastRunReport = report;
    FRunPictures.clear();
    FRunOrder.clear();
    // The entries of the sources the run deleted leave the list, each
    // entry of a file listed twice too.
    ZarnelPictures1->RemoveEntriesOfFiles(RunTally().DeletedSources);
    LabelRunSummary->setText(RunSummaryText(report));
    ButtonRunDetails->setVisible(!report.Skipped.isEmpty());
}

void TForm1::SetRunning(bool running) {
    FRunning = running;
    setEnabled(!running);
    ActivityIndicator1->SetAnimate(running);
    if (running)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::Button1Click() {
    // One run at a time, whatever the events let through during one.
    if (FRunning) return;
    // A window clicked before it was ever active runs the stored list too.
    LoadInputFileListOnce();
    // Only once the files that wait are in is it known which of them are
    // pictures of the list.
    if (!AddWaitingInputFiles()) return;
    const int count = int(InputFileNames().size());
    TTrovekProcess* process = M.TrovekProcess1;
    // Before the checks: a refused run leaves no progress or report of an
    // earlier one.
    LabelProgressValue->setText(QStringLiteral("0 %"));
    LabelRunSummary->clear();
    ButtonRunDetails->setVisible(false);
    LastRunReport = TRunReport();
    ProgressBar1->setMaximum(std::max(1, count));
    ProgressBar1->setValue(0);
    if (count == 0) {
        MessageDlg(QStringLiteral("Input picture file list is empty. Please add pictures first!"),
                   mtInformation, mbCancel);
        return;
    }
    if (process->RunChainMembers.isEmpty()) {
        MessageDlg(QStringLiteral("Process run chain is empty. Please add tasks first!"), mtInformation,
                   mbCancel);
        return;
    }
    if (process->NextTasks.isEmpty()) {
        MessageDlg(
            QStringLiteral("Input file processor has no next task assigned. Please add and connect tasks "
                           "to it first!"),
            mtInformation, mbCancel);
        return;
    }
    if (!process->FindTaskInRunChainByTaskID(M.TrovekResults1->ID()) &&
        MessageDlg(QStringLiteral("No output file saving task assigned. Run the process anyway?"),
                   mtInformation, mbYes | mbCancel) != mrYes)
        return;
    if (!process->FindTaskInRunChainByTaskID(M.TrovekTask5->ID()) &&
        MessageDlg(QStringLiteral("No picture loader task assigned. Run the process anyway?"), mtInformation,
                   mbYes | mbCancel) != mrYes)
        return;

    TStrings names(InputFileNames());
    BeginRunReport();
    SetRunning(true);
    FCloseRequested = false;
    FRunDone = 0;
    struct TEnd {
        TForm1* Form;
        ~TEnd() {
            Form->LabelProgressValue->setText(QStringLiteral("Completed."));
            Form->SetRunning(false);
            // A run stopped on closing reports the pictures it came to.
            if (Form->FCloseRequested) Form->FRunOrder = Form->FRunOrder.mid(0, Form->FRunDone);
            Form->EndRunReport();
        }
    };
    try {
        TEnd end{this};
        // The window is disabled meanwhile; the run's boxes leave it open
        // to a close request. A picture being read when it comes is given up.
        const TPromptsBlockNoWindow boxesLeaveTheWindowOpen;
        const TRunStopScope stop([this] { return FCloseRequested; });
        process->Execute(&names);
    } catch (const TRunStopped&) {
    }
    if (!FCloseRequested) return;
    FCloseRequested = false;
    // The program is stopping: nobody is asked anything.
    if (FStopRequested) return;
    // The window was asked to close during the run: say what was done, then close.
    ShowMessage(QStringLiteral("The run was stopped because the window is closing, after %1 of %2 "
                               "picture(s).\n\n%3")
                    .arg(FRunDone)
                    .arg(count)
                    .arg(RunSummaryText(LastRunReport)));
    QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A preview being made is abandoned: it ends with its step in hand.
    PreviewMaker->Cancel();
    ImageOutputPreview->SetBusy(false);
    if (FRunning) {
        // Never half a picture: the run stops when the one in hand is done.
        FCloseRequested = true;
        // A box of the run (an error that only informs) needs no answer now.
        ClosePrompts();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TForm1::StopProgram() {
    FStopRequested = true;
    PreviewMaker->Cancel();
    if (FRunning) FCloseRequested = true;
    // Every event loop ends, those of boxes and dialogs too, and any loop
    // begun now ends at once: the run goes on only to the end of the
    // picture in hand, and the program's end writes the settings.
    QApplication::exit(0);
}

bool TForm1::TrovekProcess1ProgressCallback(TTrovekProcess* Sender, int Total, int Current) {
    Q_UNUSED(Sender);
    if (Preview.JustPreviewInput) return true;
    FRunDone = Current;
    LabelProgressValue->setText(ProgressText(Total, Current));
    ProgressBar1->setMaximum(std::max(1, Total));
    ProgressBar1->setValue(Current);
    QApplication::processEvents();
    // A picture is done here; the run ends before the next one starts.
    if (FRunning && FCloseRequested) throw TRunStopped();
    return true;
}

// ------------------------------------------------------------ preview

void TForm1::ForgetPreviewPicture() {
    FPreviewItem = nullptr;
    PreviewMaker->Cancel();
    Preview.PreviewData.reset();
    ImageOutputPreview->SetBusy(false);
    ImageOutputPreview->SetPicture(QImage());
    // The file-name preview follows once the entry has left the list.
    QTimer::singleShot(0, this, [this] { OptionPanels->UpdateFileNameTemplatePreview(); });
}

void TForm1::ZarnelPictures1ItemSelect() {
    const QString fileName = SelectedInputFile();
    if (fileName.isEmpty()) return;
    Preview.PreviewData.reset();
    FPreviewItem = SelectedInputItem();
    // Decoded, read and previewed beside the window, which answers meanwhile;
    // the file-name sample takes the metadata once it is read.
    RequestPreview(fileName, nullptr);
    OptionPanels->UpdateFileNameTemplatePreview();
}

void TForm1::RequestPreview(const QString& fileName, std::shared_ptr<const TMyTrovekData> decoded) {
    TDisplayItem* selected = TrovekProcessEditor1->SelectedItem;
    std::unique_ptr<TPreviewFlow> flow;
    // A flow still being built, whose start leads nowhere, has nothing to show.
    if (selected && selected != TrovekProcessEditor1->StartDisplayItem && selected->TrovekItem &&
        !M.TrovekProcess1->NextTasks.isEmpty())
        flow = std::make_unique<TPreviewFlow>(*M.TrovekProcess1, M, selected->TrovekItem);
    if (!flow && decoded) return;
    PreviewMaker->Request(fileName, std::move(decoded), std::move(flow));
    ImageOutputPreview->SetBusy(true);
}

void TForm1::PreviewDecoded(const std::shared_ptr<const TMyTrovekData>& picture, const QString& failure) {
    if (!picture || Preview.PreviewData == picture) return;
    Preview.PreviewData = picture;
    if (picture->Bitmap32->Empty()) {
        ImageOutputPreview->SetMessage(
            QStringLiteral("\"%1\" %2.")
                .arg(DisplayFileName(QFileInfo(picture->InputFileName).fileName()), failure));
        MarkUndecodable(picture->InputFileName, failure);
    } else if (!ImageOutputPreview->Message().isEmpty()) {
        // Why another picture could not be decoded no longer stands.
        ImageOutputPreview->SetPicture(QImage());
    }
    OptionPanels->UpdateFileNameTemplatePreview();
}

void TForm1::PreviewFinished(const TPreviewOutcome& outcome) {
    ImageOutputPreview->SetBusy(false);
    // A picture that takes another branch leaves the view as it was.
    if (outcome.Shown) ImageOutputPreview->SetPicture(outcome.Picture);
    if (!outcome.Error.isEmpty()) ShowErrorMessage(outcome.Error);
}

void TForm1::UpdateOutputPreview() {
    const QString fileName = SelectedInputFile();
    TDisplayItem* selected = TrovekProcessEditor1->SelectedItem;
    if (fileName.isEmpty() || !selected || selected == TrovekProcessEditor1->StartDisplayItem) return;
    if (M.TrovekProcess1->NextTasks.isEmpty()) {
        PreviewMaker->DropSteps();
        ImageOutputPreview->SetPicture(QImage());
        return;
    }
    // The picture is decoded once per selection.
    std::shared_ptr<const TMyTrovekData> decoded = Preview.PreviewData;
    if (decoded && decoded->InputFileName != fileName) decoded.reset();
    // One that cannot be decoded shows why already.
    if (decoded && decoded->Bitmap32->Empty()) return;
    RequestPreview(fileName, std::move(decoded));
}

bool TForm1::TrovekProcessEditor1SelectItem(TTrovekProcessEditor* Sender, TTrovekBase* Item, bool Selected) {
    Q_UNUSED(Sender);
    if (!Selected) return true;
    Preview.SelectedMember = Item;
    OptionPanels->ShowMember(Item);
    UpdateOutputPreview();
    return true;
}

void TForm1::FlowChanged() {
    TDisplayItem* selected = TrovekProcessEditor1->SelectedItem;
    TTrovekBase* member = selected ? selected->TrovekItem : nullptr;
    if (selected == TrovekProcessEditor1->StartDisplayItem) member = nullptr;
    Preview.SelectedMember = member;
    OptionPanels->ShowMember(member);
    // The picture shown, or being made, came out of a flow that is no more.
    PreviewMaker->DropSteps();
    ImageOutputPreview->SetPicture(QImage());
}

bool TForm1::TrovekProcessEditor1NeedItemIcon(TTrovekProcessEditor* Sender, TTrovekBase* Item,
                                              TBitmap32* Bitmap32) {
    Q_UNUSED(Sender);
    if (!Item || !Bitmap32) return true;
    if (Item == M.TrovekProcess1) {
        QImage folder;
        if (GetShellItemImageFromPath(GetSpecialFolderPath(CSIDL_MYPICTURES), 256, 256, folder) ==
                ShellImageOK &&
            !folder.isNull()) {
            Bitmap32->Assign(folder);
            ResizeBitmap32(Bitmap32, LargeImages.Width(), LargeImages.Height(), true, PreviewKernelIndex);
        } else {
            // No picture of the folder from the desktop: our own.
            LoadPNGResourceToBitmap32(QStringLiteral("INPUTFILES"), QStringLiteral("PNG"), *Bitmap32,
                                      LargeImages.Width());
        }
        return true;
    }
    if (const char* name = ItemPictureName(StepKindOf(Item, M)))
        LoadPNGResourceToBitmap32(QString::fromLatin1(name), QStringLiteral("PNG"), *Bitmap32,
                                  LargeImages.Width());
    return true;
}
