#include "framework/TrovekProcessEditorPresets.h"

#include "platform/UiServices.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr int DesignWidth = 540;
constexpr int ButtonWidth = 75;

const QString PlaceholderText = QStringLiteral("Select a preset...");

bool SameFile(const QString& a, const QString& b) {
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

TTrovekProcessEditorPresets::TTrovekProcessEditorPresets(QWidget* parent)
    : QWidget(parent), FPresetOptions(std::make_unique<TTrovekProcessEditorPresetOptions>()) {
    resize(DesignWidth, 29);
    LabelPresets = new QLabel(QStringLiteral("Presets:"), this);
    LabelPresets->move(4, 7);
    LabelPresets->adjustSize();

    ComboBoxPresets = new QComboBox(this);
    ComboBoxPresets->setEditable(true);
    ComboBoxPresets->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxPresets->setMaxVisibleItems(32);
    ComboBoxPresets->lineEdit()->setPlaceholderText(PlaceholderText);
    ComboBoxPresets->setGeometry(LabelPresets->geometry().right() + 1 + 6, 4, 320,
                                 ComboBoxPresets->sizeHint().height());
    connect(ComboBoxPresets, &QComboBox::activated, this,
            [this](int index) { GuardedHandler([&] { ComboBoxPresetsSelect(index); }); });

    ButtonSave = new QPushButton(QStringLiteral("Save"), this);
    ButtonSave->setGeometry(ComboBoxPresets->geometry().right() + 1 + 7, 2, ButtonWidth,
                            ButtonSave->sizeHint().height());
    connect(ButtonSave, &QPushButton::clicked, this,
            [this] { GuardedHandler([this] { ButtonSaveClick(); }); });

    ButtonDelete = new QPushButton(QStringLiteral("Delete"), this);
    ButtonDelete->setGeometry(ButtonSave->geometry().right() + 1 + 6, 2, ButtonWidth,
                              ButtonDelete->sizeHint().height());
    connect(ButtonDelete, &QPushButton::clicked, this,
            [this] { GuardedHandler([this] { ButtonDeleteClick(); }); });
}

TTrovekProcessEditorPresets::~TTrovekProcessEditorPresets() {
    Clear();
}

// The buttons keep their distance from the right edge; the combo box takes the rest.
void TTrovekProcessEditorPresets::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int rightGap = DesignWidth - (ComboBoxPresets->x() + 320 + 7 + ButtonWidth + 6 + ButtonWidth);
    ButtonDelete->move(width() - rightGap - ButtonWidth, ButtonDelete->y());
    ButtonSave->move(ButtonDelete->x() - 6 - ButtonWidth, ButtonSave->y());
    ComboBoxPresets->resize(qMax(0, ButtonSave->x() - 7 - ComboBoxPresets->x()), ComboBoxPresets->height());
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
    const TPresetInfo* listed = PresetOfEntry(index);
    if (!listed) return;
    TPresetInfo loaded;
    editor->LoadConfiguration(listed->FileName, &loaded);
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

    const int chosen = ComboBoxPresets->currentIndex();
    if (chosen >= 0 && ComboBoxPresets->itemText(chosen) == name) {
        // The chosen preset is written again with its stored header values.
        TPresetInfo* info = PresetOfEntry(chosen);
        if (OnPresetSave) OnPresetSave(this, info);
        if (!editor->SaveConfiguration(info->FileName, info)) throw saveFailed(info->PresetName);
        return;
    }

    const int existing = ComboBoxPresets->findText(name, Qt::MatchFixedString);
    if (existing >= 0 &&
        MessageDlg(QStringLiteral("Preset '") + name + QStringLiteral("' already exists. Overwrite?"),
                   mtConfirmation, mbYes | mbCancel) != mrYes)
        return;
    const TPresetInfo* replaced = PresetOfEntry(existing);

    auto info = std::make_unique<TPresetInfo>();
    info->PresetName = name;
    info->FileName = FolderPath() + PresetNameToFileName(name) + FPresetOptions->PresetFileExtension();
    info->Author = QString::fromLatin1(TrovekProcessMakerName);
    info->URL = QString::fromLatin1(TrovekProcessMakerURL);
    info->DateTimeCreated = TDateTime::Now();
    info->Description = QStringLiteral("No description");
    if (OnPresetSave) OnPresetSave(this, info.get());
    // The preset it replaces stays until the new one is written.
    if (!editor->SaveConfiguration(info->FileName, info.get())) throw saveFailed(name);
    if (replaced) {
        if (!SameFile(replaced->FileName, info->FileName)) QFile::remove(replaced->FileName);
        RemoveEntry(EntryIndexOf(replaced));
    }
    TPresetInfo* added = info.release();
    Add(added);
    ComboBoxPresets->setCurrentIndex(EntryIndexOf(added));
}

void TTrovekProcessEditorPresets::ButtonDeleteClick() {
    const int chosen = ComboBoxPresets->currentIndex();
    if (chosen < 0 || ComboBoxPresets->itemText(chosen) != ComboBoxPresets->currentText()) return;
    const QString name = ComboBoxPresets->itemText(chosen);
    if (!Delete(chosen)) throw Exception(QStringLiteral("Error: could not delete preset '%1'.").arg(name));
    ShowPlaceholder();
}
