#include "framework/TrovekProcessEditorPresets.h"

#include "platform/MathUtils.h"
#include "platform/UiServices.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

namespace {

constexpr int DesignWidth = 540;
constexpr int ButtonWidth = 75;

const QString PlaceholderText = QStringLiteral("Select a preset...");

bool SameFile(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

// An entry is chosen by a pick in the list's popup (mouse or keys), by
// Up/Down on the closed box or by its wheel while the box has focus; each of
// these loads it. A typed text that matches an entry is reported as
// activated too, and made the current entry, when editing ends (Tab, Enter,
// or a click elsewhere): that is no choice and never loads.
class TPresetComboBox : public QComboBox {
public:
    explicit TPresetComboBox(QWidget* parent) : QComboBox(parent) {
        // A wheel turned on the way over the box neither focuses it nor
        // replaces the flow on screen.
        setFocusPolicy(Qt::StrongFocus);
    }
    // True while the entry that is activated was chosen by the user.
    bool Choosing = false;
    void hidePopup() override {
        QComboBox::hidePopup();
        // The popup hands over the picked entry right after it closed.
        Choosing = true;
        QTimer::singleShot(0, this, [this] { Choosing = false; });
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool steps = !(event->modifiers() & Qt::AltModifier) &&
                           (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                            event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown);
        ChooseWhile(steps, [&] { QComboBox::keyPressEvent(event); });
    }
    void wheelEvent(QWheelEvent* event) override {
        if (!hasFocus()) {
            event->ignore();
            return;
        }
        ChooseWhile(true, [&] { QComboBox::wheelEvent(event); });
    }

private:
    template <typename F> void ChooseWhile(bool choosing, F&& handle) {
        const bool before = Choosing;
        Choosing = Choosing || choosing;
        handle();
        Choosing = before;
    }
};

TTrovekProcessEditorPresets::TTrovekProcessEditorPresets(QWidget* parent)
    : QWidget(parent), FPresetOptions(std::make_unique<TTrovekProcessEditorPresetOptions>()) {
    LabelPresets = new QLabel(QStringLiteral("Presets:"), this);

    auto* combo = new TPresetComboBox(this);
    ComboBoxPresets = combo;
    ComboBoxPresets->setEditable(true);
    ComboBoxPresets->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxPresets->setMaxVisibleItems(32);
    ComboBoxPresets->lineEdit()->setPlaceholderText(PlaceholderText);
    // Typed names are never completed into listed ones, and a typed name is
    // no longer the chosen preset.
    ComboBoxPresets->setCompleter(nullptr);
    connect(ComboBoxPresets->lineEdit(), &QLineEdit::textEdited, this, [this] {
        FChosen = nullptr;
        FPicked = nullptr;
    });
    connect(ComboBoxPresets, &QComboBox::activated, this, [this, combo](int index) {
        if (!combo->Choosing) return;
        combo->Choosing = false;
        GuardedHandler([&] { ComboBoxPresetsSelect(index); });
    });

    ButtonSave = new QPushButton(QStringLiteral("Save"), this);
    connect(ButtonSave, &QPushButton::clicked, this,
            [this] { GuardedHandler([this] { ButtonSaveClick(); }); });

    ButtonDelete = new QPushButton(QStringLiteral("Delete"), this);
    connect(ButtonDelete, &QPushButton::clicked, this,
            [this] { GuardedHandler([this] { ButtonDeleteClick(); }); });
    LayoutBar();
    // The presets of the designed folder, until the owner names another.
    LoadPresets();
}

TTrovekProcessEditorPresets::~TTrovekProcessEditorPresets() {
    Clear();
}

void TTrovekProcessEditorPresets::SetTrovekProcessEditor(TTrovekProcessEditor* value) {
    FTrovekProcessEditor = value;
    FitLabelToCanvas();
}

// The bar has no background of its own: its label stands on the canvas.
void TTrovekProcessEditorPresets::FitLabelToCanvas() {
    if (!FTrovekProcessEditor) return;
    const QColor canvas = FTrovekProcessEditor->BackgroundColor();
    QPalette palette = LabelPresets->palette();
    palette.setColor(QPalette::WindowText, canvas.lightness() < 128 ? Qt::white : Qt::black);
    LabelPresets->setPalette(palette);
}

void TTrovekProcessEditorPresets::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitLabelToCanvas();
}

int TTrovekProcessEditorPresets::Scaled(int size) const {
    return MulDiv(size, FDPI, 96);
}

void TTrovekProcessEditorPresets::ScaleToDPI(int dpi) {
    FDPI = dpi > 0 ? dpi : 96;
    LayoutBar();
}

// Designed at 96 DPI: 540 x 29, the label at (4, 7), the combo box 320 wide
// 6 to its right, Save and Delete 75 wide, 7 and 6 apart.
void TTrovekProcessEditorPresets::LayoutBar() {
    LabelPresets->adjustSize();
    LabelPresets->move(Scaled(4), Scaled(7));
    const int buttonWidth =
        std::max({Scaled(ButtonWidth), ButtonSave->sizeHint().width(), ButtonDelete->sizeHint().width()});
    const int comboHeight = ComboBoxPresets->sizeHint().height();
    const int buttonHeight = std::max(ButtonSave->sizeHint().height(), Scaled(25));
    const int comboLeft = LabelPresets->x() + LabelPresets->width() + Scaled(6);
    ComboBoxPresets->setGeometry(comboLeft, Scaled(4), Scaled(320), comboHeight);
    ButtonSave->setGeometry(comboLeft + Scaled(320) + Scaled(7), Scaled(2), buttonWidth, buttonHeight);
    ButtonDelete->setGeometry(ButtonSave->x() + buttonWidth + Scaled(6), Scaled(2), buttonWidth,
                              buttonHeight);
    FRightGap = Scaled(2);
    const int height =
        std::max({Scaled(29), Scaled(4) + comboHeight + Scaled(2), Scaled(2) + buttonHeight + Scaled(2)});
    LabelPresets->move(Scaled(4), Scaled(4) + (comboHeight - LabelPresets->height()) / 2);
    resize(std::max(width(), DesignedWidth()), height);
    setMinimumHeight(height);
}

int TTrovekProcessEditorPresets::DesignedWidth() const {
    return std::max(Scaled(DesignWidth), ButtonDelete->x() + ButtonDelete->width() + FRightGap);
}

// The buttons keep their distance from the right edge; the combo box takes the rest.
void TTrovekProcessEditorPresets::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int buttonWidth = ButtonDelete->width();
    ButtonDelete->move(width() - FRightGap - buttonWidth, ButtonDelete->y());
    ButtonSave->move(ButtonDelete->x() - Scaled(6) - buttonWidth, ButtonSave->y());
    ComboBoxPresets->resize(qMax(0, ButtonSave->x() - Scaled(7) - ComboBoxPresets->x()),
                            ComboBoxPresets->height());
}

QString TTrovekProcessEditorPresets::FolderPath() const {
    QString folder = FPresetOptions->PresetFolder();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

TPresetInfo* TTrovekProcessEditorPresets::PresetOfEntry(int index) const {
    if (index < 0 || index >= ComboBoxPresets->count()) return nullptr;
    return static_cast<TPresetInfo*>(ComboBoxPresets->itemData(index).value<void*>());
}

int TTrovekProcessEditorPresets::EntryIndexOf(const TPresetInfo* presetInfo) const {
    for (int i = 0; i < ComboBoxPresets->count(); ++i)
        if (PresetOfEntry(i) == presetInfo) return i;
    return -1;
}

TTrovekProcessEditor* TTrovekProcessEditorPresets::RequireEditor() const {
    if (!FTrovekProcessEditor) throw Exception(QStringLiteral("Error: No TrovekProcessEditor assigned."));
    return FTrovekProcessEditor;
}

void TTrovekProcessEditorPresets::ShowPlaceholder() {
    FPicked = nullptr;
    ComboBoxPresets->setCurrentIndex(-1);
    ComboBoxPresets->setEditText(QString());
}

// ---------------------------------------------------------------------------
// The list

void TTrovekProcessEditorPresets::LoadPresets() {
    Clear();
    const QString folder = FolderPath();
    const QFileInfoList matches =
        QDir(folder.isEmpty() ? QStringLiteral(".") : folder)
            .entryInfoList({QStringLiteral("*") + FPresetOptions->PresetFileExtension()},
                           QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::Unsorted);
    for (const QFileInfo& match : matches) {
        auto info = std::make_unique<TPresetInfo>();
        const QString fileName = folder + match.fileName();
        try {
            ReadPresetInfo(fileName, *info);
        } catch (const std::exception&) {
            // Not a preset: listed with an empty name.
            *info = TPresetInfo();
        }
        info->FileName = fileName;
        Add(info.release());
    }
    ShowPlaceholder();
}

bool TTrovekProcessEditorPresets::Add(TPresetInfo* presetInfo) {
    if (!presetInfo) return false;
    // Sorted by name, in any letter case.
    int at = 0;
    while (at < ComboBoxPresets->count() &&
           QString::compare(ComboBoxPresets->itemText(at), presetInfo->PresetName, Qt::CaseInsensitive) <= 0)
        ++at;
    ComboBoxPresets->insertItem(at, presetInfo->PresetName,
                                QVariant::fromValue(static_cast<void*>(presetInfo)));
    Presets.append(presetInfo);
    return true;
}

void TTrovekProcessEditorPresets::RemoveEntry(int index) {
    TPresetInfo* info = PresetOfEntry(index);
    if (!info) return;
    if (FChosen == info) FChosen = nullptr;
    if (FPicked == info) FPicked = nullptr;
    Presets.removeOne(info);
    ComboBoxPresets->removeItem(index);
    delete info;
}

bool TTrovekProcessEditorPresets::Delete(int index) {
    const TPresetInfo* info = PresetOfEntry(index);
    if (!info) return false;
    const QFileInfo file(info->FileName);
    if ((file.exists() || file.isSymLink()) && !QFile::remove(info->FileName)) return false;
    RemoveEntry(index);
    return true;
}

void TTrovekProcessEditorPresets::Clear() {
    FChosen = nullptr;
    FPicked = nullptr;
    ComboBoxPresets->clear();
    for (qsizetype i = Presets.size() - 1; i >= 0; --i)
        delete Presets[i];
    Presets.clear();
}

bool TTrovekProcessEditorPresets::Select(int index) {
    if (index < 0 || index >= ComboBoxPresets->count()) return false;
    ComboBoxPresets->setCurrentIndex(index);
    ComboBoxPresetsSelect(index);
    return true;
}

bool TTrovekProcessEditorPresets::Select(const QString& name) {
    return Select(ComboBoxPresets->findText(name, Qt::MatchFixedString));
}

// ---------------------------------------------------------------------------
// Handlers

void TTrovekProcessEditorPresets::ComboBoxPresetsSelect(int index) {
    TTrovekProcessEditor* editor = RequireEditor();
    TPresetInfo* listed = PresetOfEntry(index);
    if (!listed) return;
    // Only a preset whose flow was loaded is saved over without a question;
    // one that failed to load can still be deleted.
    FChosen = nullptr;
    FPicked = listed;
    TPresetInfo loaded;
    editor->LoadConfiguration(listed->FileName, &loaded);
    FChosen = listed;
}

void TTrovekProcessEditorPresets::ButtonSaveClick() {
    TTrovekProcessEditor* editor = RequireEditor();
    const QString name = ComboBoxPresets->currentText();
    if (name.isEmpty())
        throw Exception(
            QStringLiteral("Error: Please enter a preset name first or select an existing preset."));
    const auto saveFailed = [](const QString& presetName) {
        return Exception(QStringLiteral("Error: could not save preset '%1'.").arg(presetName));
    };

    // The preset last chosen or saved, still shown by its name, is written
    // again with its stored header values.
    const int chosen = EntryIndexOf(FChosen);
    if (chosen >= 0 && ComboBoxPresets->itemText(chosen) == name) {
        TPresetInfo* info = FChosen;
        ComboBoxPresets->setCurrentIndex(chosen);
        FPicked = info;
        if (OnPresetSave) OnPresetSave(this, info);
        if (!editor->SaveConfiguration(info->FileName, info)) throw saveFailed(info->PresetName);
        return;
    }

    // A typed name: ask before anything is replaced, be it a listed preset
    // of that name (in any letter case) or a file that another name maps to.
    const QString fileName =
        FolderPath() + PresetNameToFileName(name) + FPresetOptions->PresetFileExtension();
    const int existing = ComboBoxPresets->findText(name, Qt::MatchFixedString);
    if ((existing >= 0 || QFileInfo(fileName).isFile() || QFileInfo(fileName).isSymLink()) &&
        MessageDlg(QStringLiteral("Preset '") + name + QStringLiteral("' already exists. Overwrite?"),
                   mtConfirmation, mbYes | mbCancel) != mrYes)
        return;
    const TPresetInfo* replaced = PresetOfEntry(existing);

    auto info = std::make_unique<TPresetInfo>();
    info->PresetName = name;
    info->FileName = fileName;
    info->Author = QString::fromLatin1(TrovekProcessMakerName);
    info->URL = QString::fromLatin1(TrovekProcessMakerURL);
    info->DateTimeCreated = TDateTime::Now();
    info->Description = QStringLiteral("No description");
    if (OnPresetSave) OnPresetSave(this, info.get());
    // The preset it replaces stays until the new one is written.
    if (!editor->SaveConfiguration(info->FileName, info.get())) throw saveFailed(name);
    if (replaced && !SameFile(replaced->FileName, info->FileName)) QFile::remove(replaced->FileName);
    // Every entry of the replaced preset or of the overwritten file goes.
    for (int i = ComboBoxPresets->count() - 1; i >= 0; --i) {
        const TPresetInfo* listed = PresetOfEntry(i);
        if (listed && (listed == replaced || SameFile(listed->FileName, info->FileName))) RemoveEntry(i);
    }
    TPresetInfo* added = info.release();
    Add(added);
    ComboBoxPresets->setCurrentIndex(EntryIndexOf(added));
    FChosen = added;
    FPicked = added;
}

// Goes by the entry the user chose, never by the box's current entry: the
// box makes an entry current when a typed text matches it.
void TTrovekProcessEditorPresets::ButtonDeleteClick() {
    const int chosen = EntryIndexOf(FPicked);
    if (chosen < 0 || ComboBoxPresets->itemText(chosen) != ComboBoxPresets->currentText()) return;
    const QString name = ComboBoxPresets->itemText(chosen);
    if (!Delete(chosen)) throw Exception(QStringLiteral("Error: could not delete preset '%1'.").arg(name));
    ShowPlaceholder();
}
