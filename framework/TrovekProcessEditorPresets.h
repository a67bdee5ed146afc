#pragma once
// The preset bar: the presets of one folder in a sorted combo box, loaded
// into a flow editor by choosing them; Save writes the editor's flow under a
// typed name or over the chosen preset, Delete removes the chosen preset.

#include "framework/TrovekProcessEditor.h"
#include "framework/TrovekProcessPresetFile.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class TTrovekProcessEditorPresets;

class TTrovekProcessEditorPresetOptions {
public:
    const QString& PresetFolder() const { return FPresetFolder; }
    void SetPresetFolder(const QString& value) { FPresetFolder = value; }
    const QString& PresetFileExtension() const { return FPresetFileExtension; }
    void SetPresetFileExtension(const QString& value) { FPresetFileExtension = value; }

private:
    QString FPresetFolder = QStringLiteral("Presets/");
    QString FPresetFileExtension = QStringLiteral(".tpcf");
};

// Called just before a preset is written; may change the header values.
using TTrovekProcessEditorPresetsSaveEvent =
    std::function<bool(TTrovekProcessEditorPresets* sender, TPresetInfo* presetInfo)>;

class TTrovekProcessEditorPresets : public QWidget {
    Q_OBJECT
public:
    explicit TTrovekProcessEditorPresets(QWidget* parent = nullptr);
    ~TTrovekProcessEditorPresets() override;

    TTrovekProcessEditor* TrovekProcessEditor() const { return FTrovekProcessEditor; }
    // The label's text is drawn light over a dark canvas, dark over a light one.
    void SetTrovekProcessEditor(TTrovekProcessEditor* value);
    TTrovekProcessEditorPresetOptions* PresetOptions() const { return FPresetOptions.get(); }
    TTrovekProcessEditorPresetsSaveEvent OnPresetSave;

    // Lists the presets of the folder.
    void LoadPresets();
    // Chooses entry index and loads it into the editor; False out of range.
    bool Select(int index);
    // The entry of that name, in any letter case; False for none.
    bool Select(const QString& name);
    // Lists the preset, which the bar then owns.
    bool Add(TPresetInfo* presetInfo);
    // Deletes the preset file of entry index and then the entry; a file that
    // is there and cannot be deleted keeps its entry and gives False.
    bool Delete(int index);
    // Frees every listed preset and empties the combo box.
    void Clear();

    // Lays the bar out for dpi (designed at 96); text that needs more room
    // than designed gets it.
    void ScaleToDPI(int dpi);
    // The width the bar wants: its designed width at the DPI, or more when
    // its texts need it.
    int DesignedWidth() const;
    // The preset last chosen, loaded or saved; null when none is.
    TPresetInfo* ChosenPreset() const { return FChosen; }

    // A choice from the list loads the preset; typing a name never does.
    void ComboBoxPresetsSelect(int index);
    void ButtonSaveClick();
    void ButtonDeleteClick();

    // The folder with a trailing separator.
    QString FolderPath() const;
    // The listed preset of combo entry index, or null.
    TPresetInfo* PresetOfEntry(int index) const;

    QList<TPresetInfo*> Presets; // in listing order, owned
    QLabel* LabelPresets;
    QComboBox* ComboBoxPresets;
    QPushButton* ButtonSave;
    QPushButton* ButtonDelete;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TTrovekProcessEditor* RequireEditor() const;
    int EntryIndexOf(const TPresetInfo* presetInfo) const;
    void RemoveEntry(int index);
    void ShowPlaceholder();
    void LayoutBar();
    void FitLabelToCanvas();
    int Scaled(int size) const;

    QPointer<TTrovekProcessEditor> FTrovekProcessEditor;
    std::unique_ptr<TTrovekProcessEditorPresetOptions> FPresetOptions;
    TPresetInfo* FChosen = nullptr;
    // The entry chosen by a pick, the keys, the wheel, Select or a save,
    // until the text is edited; what Delete removes.
    TPresetInfo* FPicked = nullptr;
    int FDPI = 96;
    int FRightGap = 0; // from Delete's right edge to the bar's, at the DPI
};
