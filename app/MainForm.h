#pragma once
// The main window of Pellatrix: the input picture list, the flow editor with
// its preset bar, the option panels of the selected member, the run control
// with its progress, and the output preview. It owns the process members and
// wires them to the step handlers; what outlives a run (editor height, input
// list, last process) is read at start and written when the window goes.

#include "app/PreviewState.h"
#include "app/StepMembers.h"
#include "platform/LayerCanvas.h"

#include <QImage>
#include <QMainWindow>
#include <QStringList>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTimer;
class TBitmap32;
class TOptionPanels;
class TTrovekProcessEditor;
class TTrovekProcessEditorPresets;

// The maker's addresses: the online help page and the address recorded in
// the presets the program writes.
inline const char* const PellatrixHelpURL = "https://www.kelvane.com/pellatrix/help/";
inline const char* const KelvaneURL = "https://www.kelvane.com/";

// A view that shows a picture scaled to fit with its aspect kept, drawn
// pixel by pixel (no smoothing).
class TPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewView(QWidget* parent = nullptr);
    void SetPicture(const QImage& image);
    const QImage& Picture() const { return FImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage FImage;
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Writes the input list, the settings and the current process.
    ~TForm1() override;

    // The process members; prototypes keep their default parameters.
    TStepMembers M;
    // JustPreviewInput and PreviewData, read by the step handlers.
    TPreviewState Preview;
    QString FileNameLastConfiguration;
    QString FileNameInputFileList;
    QString FileNameSettings;
    bool Startup = true;

    TTrovekProcessEditor* TrovekProcessEditor1;
    TTrovekProcessEditorPresets* TrovekProcessEditorPresets1;
    TOptionPanels* OptionPanels;
    // The input picture list: one full path per entry, in run order.
    QListWidget* ListInputFiles;
    QPushButton* ButtonAddFiles;
    QPushButton* Button4; // "Remove"
    QPushButton* Button5; // "Clear all"
    QPushButton* Button7; // "Move up"
    QPushButton* Button8; // "Move down"
    QPushButton* Button3; // "Delete file"
    QPushButton* Button6; // "Delete all"
    QPushButton* Button1; // "Run the process"
    QLabel* LabelProgressValue;
    QProgressBar* ProgressBar1;
    QProgressBar* ActivityIndicator1;
    TPreviewView* ImageOutputPreview;
    QTimer* Timer1;
    QSplitter* Splitter1;
    TImageList LargeImages{32, 32}; // 32 x 32 at 96 DPI

    // The input list.
    QStringList InputFileNames() const;
    void AddInputFile(const QString& fileName);
    // The path of the selected entry; empty when none is selected.
    QString SelectedInputFile() const;

    // The flow editor's height in pixels (the designed one until the window is first shown).
    int EditorHeight() const;
    void SetEditorHeight(int height);

    void FormActivate();
    void LoadSettings();
    void SaveSettings();
    void LoadInputFileList();
    void SaveInputFileList();
    void LoadLastConfiguration();
    void SaveCurrentConfiguration();
    void LoadIcons();
    void TrovekProcessEditor1Resize();

    // Run, progress and preview.
    void Button1Click();
    bool TrovekProcess1ProgressCallback(TTrovekProcess* Sender, int Total, int Current);
    void UpdateOutputPreview();
    void ZarnelPictures1ItemSelect();
    bool TrovekProcessEditor1SelectItem(TTrovekProcessEditor* Sender, TTrovekBase* Item, bool Selected);
    bool TrovekProcessEditor1NeedItemIcon(TTrovekProcessEditor* Sender, TTrovekBase* Item,
                                          TBitmap32* Bitmap32);

    // The input list's buttons.
    void ButtonAddFilesClick();
    void Button4Click();
    void Button5Click();
    void Button7Click();
    void Button8Click();
    void Button3Click();
    void Button6Click();
    void Timer1Timer();

    // The progress text after current of total pictures: "38 %".
    static QString ProgressText(int Total, int Current);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildWindow();
    void BuildMenu();
    QWidget* BuildInputGroup();
    QWidget* BuildBottomStrip();
    void WireMembers();
    void FormCreate();
    void MoveSelectedEntries(int step);
    void SetRunning(bool running);

    int FEditorHeight = 384;
    bool FHeightApplied = false; // the splitter shows FEditorHeight
};
