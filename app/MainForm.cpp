#include "app/MainForm.h"

#include "app/MainSettings.h"
#include "app/MyTrovekData.h"
#include "app/OptionPanels.h"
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
#include "picturelist/ShellItemImageFactory.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"
#include "platform/MathUtils.h"
#include "platform/UiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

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

QGroupBox* NewGroup(const QString& caption) {
    auto* group = new QGroupBox(caption);
    return group;
}

} // namespace

// ------------------------------------------------------------ preview view

TPreviewView::TPreviewView(QWidget* parent) : QWidget(parent) {}

void TPreviewView::SetPicture(const QImage& image) {
    FImage = image;
    update();
}

void TPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (FImage.isNull()) return;
    QSize size = FImage.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, FImage);
}

// ------------------------------------------------------------ creation

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), M(CreateStepMembers(this)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Pellatrix"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    BuildWindow();
    WireMembers();
    GuardedHandler([this] { FormCreate(); });
}

TForm1::~TForm1() {
    GuardedHandler([this] { SaveInputFileList(); });
    GuardedHandler([this] { SaveSettings(); });
    GuardedHandler([this] { SaveCurrentConfiguration(); });
    // Flow members go before the window's children they refer to.
    TrovekProcessEditor1->OnSelectItem = nullptr;
    TrovekProcessEditor1->OnNeedItemIcon = nullptr;
    M.TrovekProcess1->ClearRunChain();
}

void TForm1::BuildWindow() {
    BuildMenu();
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);

    TrovekProcessEditor1 = new TTrovekProcessEditor;
    TrovekProcessEditor1->setObjectName(QStringLiteral("TrovekProcessEditor1"));
    TrovekProcessEditor1->SetLargeImages(&LargeImages);
    TrovekProcessEditorPresets1 = new TTrovekProcessEditorPresets(TrovekProcessEditor1);
    TrovekProcessEditorPresets1->setObjectName(QStringLiteral("TrovekProcessEditorPresets1"));
    TrovekProcessEditorPresets1->SetTrovekProcessEditor(TrovekProcessEditor1);

    Splitter1 = new QSplitter(Qt::Vertical);
    Splitter1->addWidget(BuildInputGroup());
    Splitter1->addWidget(TrovekProcessEditor1);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    layout->addWidget(Splitter1, 1);
    layout->addWidget(BuildBottomStrip());
    setCentralWidget(central);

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
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(PellatrixHelpURL))); });
}

QWidget* TForm1::BuildInputGroup() {
    QGroupBox* group = NewGroup(QStringLiteral(" Input picture files: "));
    auto* layout = new QHBoxLayout(group);
    ListInputFiles = new QListWidget;
    ListInputFiles->setObjectName(QStringLiteral("ZarnelPictures1"));
    ListInputFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
    layout->addWidget(ListInputFiles, 1);
    auto* buttons = new QVBoxLayout;
    const std::pair<QPushButton**, const char*> specs[] = {
        {&ButtonAddFiles, "Add..."}, {&Button4, "Remove"},    {&Button5, "Clear all"},
        {&Button7, "Move up"},       {&Button8, "Move down"}, {&Button3, "Delete file"},
        {&Button6, "Delete all"}};
    for (const auto& [button, caption] : specs) {
        *button = new QPushButton(QString::fromLatin1(caption));
        buttons->addWidget(*button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);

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
    connect(ListInputFiles, &QListWidget::itemSelectionChanged, this,
            guarded(&TForm1::ZarnelPictures1ItemSelect));
    return group;
}

QWidget* TForm1::BuildBottomStrip() {
    auto* strip = new QWidget;
    strip->setFixedHeight(220);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(0, 0, 0, 0);

    QGroupBox* properties = NewGroup(QStringLiteral(" Selected task item's properties: "));
    auto* propertiesLayout = new QVBoxLayout(properties);
    OptionPanels = new TOptionPanels(M);
    propertiesLayout->addWidget(OptionPanels);
    layout->addWidget(properties, 4);

    QGroupBox* control = NewGroup(QStringLiteral(" Processing control: "));
    auto* controlLayout = new QVBoxLayout(control);
    Button1 = new QPushButton(QStringLiteral("Run the process"));
    auto* note = new QLabel(QStringLiteral(
        "Click 'Run the process' to process all files in the input file list with the defined process."));
    note->setWordWrap(true);
    auto* progressRow = new QHBoxLayout;
    LabelProgressValue = new QLabel(QStringLiteral("0"));
    progressRow->addWidget(new QLabel(QStringLiteral("Progress:")));
    progressRow->addWidget(LabelProgressValue, 1);
    ProgressBar1 = new QProgressBar;
    ProgressBar1->setTextVisible(false);
    ActivityIndicator1 = new QProgressBar;
    ActivityIndicator1->setTextVisible(false);
    ActivityIndicator1->setRange(0, 1);
    ActivityIndicator1->setMaximumWidth(48);
    controlLayout->addWidget(Button1);
    controlLayout->addWidget(note);
    controlLayout->addLayout(progressRow);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(ProgressBar1, 1);
    barRow->addWidget(ActivityIndicator1);
    controlLayout->addLayout(barRow);
    controlLayout->addStretch(1);
    layout->addWidget(control, 1);
    connect(Button1, &QPushButton::clicked, this, [this] { GuardedHandler([this] { Button1Click(); }); });

    QGroupBox* output = NewGroup(QStringLiteral(" Output preview: "));
    auto* outputLayout = new QVBoxLayout(output);
    ImageOutputPreview = new TPreviewView;
    outputLayout->addWidget(ImageOutputPreview);
    layout->addWidget(output, 1);
    return strip;
}

void TForm1::WireMembers() {
    AssignStepHandlers(M, Preview);
    M.TrovekProcess1->OnProgressCallback = [this](TTrovekProcess* sender, int total, int current) {
        return TrovekProcess1ProgressCallback(sender, total, current);
    };
    Preview.OnShowPreview = [this](const TBitmap32& bitmap) {
        ImageOutputPreview->SetPicture(bitmap.ToImage());
    };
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
    OptionPanels->OnPreview = [this] { GuardedHandler([this] { UpdateOutputPreview(); }); };
    OptionPanels->OnSelectedInputFile = [this] { return SelectedInputFile(); };
}

void TForm1::FormCreate() {
    Startup = true;
    FileNameSettings = GetSettingsFileName();
    if (!FileNameSettings.isEmpty())
        FileNameInputFileList = SettingsFolderPath() + QString::fromLatin1(InputFileListName);

    if (CurrentDPI > 0 && CurrentDPI != 96) {
        CurrentDPI = ScaleFormToDPI(this, CurrentDPI);
        TrovekProcessEditor1->ItemOptions()->ScaleBy(float(CurrentDPI) / 96.0f);
        LargeImages.SetSize(MulDiv(32, CurrentDPI, 96), MulDiv(32, CurrentDPI, 96));
        FEditorHeight = MulDiv(FEditorHeight, CurrentDPI, 96);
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
    OptionPanels->SetResamplerNames(KernelNames());
    TrovekProcessEditor1Resize();

    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->size() == QSize(1920, 1080))
        setWindowState(windowState() | Qt::WindowMaximized);

    LoadSettings();
    LoadLastConfiguration();
    Timer1->start();
}

void TForm1::LoadIcons() {
    TBitmap32 icon;
    LoadPNGResourceToBitmap32(QStringLiteral("00MAINICON"), QStringLiteral("ICON"), icon, 256);
    if (!icon.Empty()) setWindowIcon(QIcon(QPixmap::fromImage(icon.ToImage())));
    LargeImages.Clear();
    for (const char* name : StepIconNames)
        LoadIconToImageList(QString::fromLatin1(name), LargeImages, 64);
}

int TForm1::EditorHeight() const {
    return FEditorHeight;
}

void TForm1::SetEditorHeight(int height) {
    FEditorHeight = std::max(0, height);
    const int total = std::max(Splitter1->height(), FEditorHeight);
    Splitter1->setSizes({total - FEditorHeight, FEditorHeight});
}

void TForm1::TrovekProcessEditor1Resize() {
    QWidget* bar = TrovekProcessEditorPresets1;
    const int margin = MulDiv(8, CurrentDPI > 0 ? CurrentDPI : 96, 96);
    bar->adjustSize();
    bar->move(std::max(0, TrovekProcessEditor1->width() - bar->width() - margin), margin);
    bar->raise();
}

bool TForm1::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) GuardedHandler([this] { FormActivate(); });
    return QMainWindow::event(event);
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
    }
    TrovekProcessEditor1Resize();
}

void TForm1::FormActivate() {
    if (!Startup) return;
    Startup = false;
    LoadInputFileList();
}

// ------------------------------------------------------------ persistence

void TForm1::LoadSettings() {
    SetEditorHeight(LoadEditorHeight(FileNameSettings, FEditorHeight, CurrentDPI > 0 ? CurrentDPI : 96));
}

void TForm1::SaveSettings() {
    SaveEditorHeight(FileNameSettings, EditorHeight(), CurrentDPI > 0 ? CurrentDPI : 96);
}

void TForm1::LoadInputFileList() {
    for (const QString& name : ::LoadInputFileList(FileNameInputFileList))
        AddInputFile(name);
}

void TForm1::SaveInputFileList() {
    ::SaveInputFileList(FileNameInputFileList, InputFileNames());
}

void TForm1::LoadLastConfiguration() {
    // A preset that cannot be loaded leaves the flow empty.
    try {
        if (!TrovekProcessEditorPresets1->Select(QString::fromLatin1(LastConfigurationName)))
            TrovekProcessEditorPresets1->Select(QString::fromLatin1(DemoPresetName));
    } catch (const std::exception&) {
    }
}

void TForm1::SaveCurrentConfiguration() {
    if (FileNameLastConfiguration.isEmpty()) return;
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

QStringList TForm1::InputFileNames() const {
    QStringList names;
    for (int i = 0; i < ListInputFiles->count(); ++i)
        names.append(ListInputFiles->item(i)->text());
    return names;
}

void TForm1::AddInputFile(const QString& fileName) {
    ListInputFiles->addItem(fileName);
}

QString TForm1::SelectedInputFile() const {
    const QList<QListWidgetItem*> selected = ListInputFiles->selectedItems();
    QListWidgetItem* current = ListInputFiles->currentItem();
    if (current && current->isSelected()) return current->text();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void TForm1::ButtonAddFilesClick() {
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilter(QString::fromLatin1(AddFilesFilter));
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted) return;
    for (const QString& name : dialog.selectedFiles())
        AddInputFile(name);
}

void TForm1::Button4Click() {
    qDeleteAll(ListInputFiles->selectedItems());
}

void TForm1::Button5Click() {
    ListInputFiles->clear();
}

void TForm1::MoveSelectedEntries(int step) {
    QList<int> rows;
    for (QListWidgetItem* item : ListInputFiles->selectedItems())
        rows.append(ListInputFiles->row(item));
    std::sort(rows.begin(), rows.end());
    if (step > 0) std::reverse(rows.begin(), rows.end());
    for (int row : rows) {
        const int to = row + step;
        if (to < 0 || to >= ListInputFiles->count() || ListInputFiles->item(to)->isSelected()) continue;
        QListWidgetItem* item = ListInputFiles->takeItem(row);
        ListInputFiles->insertItem(to, item);
        item->setSelected(true);
    }
}

void TForm1::Button7Click() {
    MoveSelectedEntries(-1);
}

void TForm1::Button8Click() {
    MoveSelectedEntries(1);
}

void TForm1::Button3Click() {
    const QList<QListWidgetItem*> selected = ListInputFiles->selectedItems();
    if (selected.isEmpty()) return;
    if (MessageDlg(QStringLiteral("Are you sure you want to delete %1 input file(s) from your storage drive?")
                       .arg(selected.size()),
                   mtWarning, mbYes | mbCancel) != mrYes)
        return;
    for (QListWidgetItem* item : selected) {
        QFile::remove(item->text());
        delete item;
    }
}

void TForm1::Button6Click() {
    if (MessageDlg(
            QStringLiteral("Are you sure you want to delete all input file(s) from your storage drive?"),
            mtWarning, mbYes | mbCancel) != mrYes)
        return;
    for (const QString& name : InputFileNames())
        QFile::remove(name);
    ListInputFiles->clear();
}

void TForm1::Timer1Timer() {
    // The picture list takes its finished items here once it is in place.
}

// ------------------------------------------------------------ run

QString TForm1::ProgressText(int Total, int Current) {
    const double percent = Total > 0 ? double(Current) / double(Total) * 100.0 : 0.0;
    return QString::number(qint64(std::nearbyint(percent))) + QStringLiteral(" %");
}

void TForm1::SetRunning(bool running) {
    setEnabled(!running);
    ActivityIndicator1->setRange(0, running ? 0 : 1);
    if (running)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TForm1::Button1Click() {
    LabelProgressValue->setText(QStringLiteral("0 %"));
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(ListInputFiles->count());

    TTrovekProcess* process = M.TrovekProcess1;
    if (ListInputFiles->count() == 0) {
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
    SetRunning(true);
    try {
        process->Execute(&names);
    } catch (...) {
        LabelProgressValue->setText(QStringLiteral("Completed."));
        SetRunning(false);
        throw;
    }
    LabelProgressValue->setText(QStringLiteral("Completed."));
    SetRunning(false);
}

bool TForm1::TrovekProcess1ProgressCallback(TTrovekProcess* Sender, int Total, int Current) {
    Q_UNUSED(Sender);
    if (Preview.JustPreviewInput) return true;
    LabelProgressValue->setText(ProgressText(Total, Current));
    ProgressBar1->setMaximum(Total);
    ProgressBar1->setValue(Current);
    QApplication::processEvents();
    return true;
}

// ------------------------------------------------------------ preview

void TForm1::ZarnelPictures1ItemSelect() {
    const QString fileName = SelectedInputFile();
    if (fileName.isEmpty()) return;
    Preview.PreviewData.reset();
    auto data = std::make_unique<TMyTrovekData>();
    data->InputFileName = fileName;
    LoadPictureToBitmap32(fileName, *data->Bitmap32, data->InputFileFormat, data->OriginalWidth,
                          data->OriginalHeight, data->OriginalBitDepth, 0);
    data->EXIFData->LoadFromGraphic(fileName);
    SetKernelResampler(*data->Bitmap32, PreviewKernelIndex);
    data->Bitmap32->SetDrawMode(dmBlend);
    Preview.PreviewData = std::move(data);
    OptionPanels->UpdateFileNameTemplatePreview();
    UpdateOutputPreview();
}

void TForm1::UpdateOutputPreview() {
    const QString fileName = SelectedInputFile();
    TDisplayItem* selected = TrovekProcessEditor1->SelectedItem;
    if (fileName.isEmpty() || !selected || selected == TrovekProcessEditor1->StartDisplayItem) return;
    // One preview at a time: a preview's own events start none.
    if (Preview.JustPreviewInput) return;
    Preview.JustPreviewInput = true;
    TStrings names(QStringList{fileName});
    QApplication::setOverrideCursor(Qt::BusyCursor);
    struct TRestore {
        TForm1* Form;
        ~TRestore() {
            QApplication::restoreOverrideCursor();
            Form->Preview.JustPreviewInput = false;
        }
    } restore{this};
    M.TrovekProcess1->Execute(&names);
}

bool TForm1::TrovekProcessEditor1SelectItem(TTrovekProcessEditor* Sender, TTrovekBase* Item, bool Selected) {
    Q_UNUSED(Sender);
    if (!Selected) return true;
    Preview.SelectedMember = Item;
    OptionPanels->ShowMember(Item);
    UpdateOutputPreview();
    return true;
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
        }
        return true;
    }
    if (const char* name = ItemPictureName(StepKindOf(Item, M)))
        LoadPNGResourceToBitmap32(QString::fromLatin1(name), QStringLiteral("PNG"), *Bitmap32,
                                  LargeImages.Width());
    return true;
}
