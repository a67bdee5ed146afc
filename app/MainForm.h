#pragma once
// The main window of Pellatrix: the input picture list, the flow editor with
// its preset bar, the option panels of the selected member, the run control
// with its progress, and the output preview. It owns the process members and
// wires them to the step handlers; what outlives a run (editor height, input
// list, last process) is read at start and written when the window goes.

#include "app/PreviewState.h"
#include "app/StepMembers.h"
#include "platform/LayerCanvas.h"

#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class TActivityIndicator;
class TBitmap32;
class TOptionPanels;
class TPreviewMaker;
struct TPreviewOutcome;
class TTrovekProcessEditor;
class TTrovekProcessEditorPresets;
class TZarnelItem;
class TZarnelPictures;

// The maker's addresses: the online help page and the address recorded in
// the presets the program writes.
inline const char* const PellatrixHelpURL = "https://www.kelvane.com/pellatrix/help/";
inline const char* const KelvaneURL = "https://www.kelvane.com/";

// Makes the program's icon resources (":/ICON/...", ":/PNG/...") available.
void InitializeIconResources();

// A view that shows a picture scaled to fit with its aspect kept, drawn
// pixel by pixel (no smoothing), or a short message in its place. While a
// new preview is being made, what it shows is dimmed under a turning wheel
// and a note that says so.
class TPreviewView : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewView(QWidget* parent = nullptr);
    void SetPicture(const QImage& image);
    // Shows text instead of a picture.
    void SetMessage(const QString& text);
    const QImage& Picture() const { return FImage; }
    const QString& Message() const { return FMessage; }
    void SetBusy(bool busy);
    bool Busy() const { return FBusy; }
    static QString BusyText();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceBusyWheel();
    QImage FImage;
    QString FMessage;
    bool FBusy = false;
    TActivityIndicator* FBusyWheel;
};

// What the last run did with its pictures: how many were saved, and which
// were skipped and why.
struct TRunReport {
    int Saved = 0;
    QStringList Skipped; // "file: reason"
};

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Writes the input list (once the stored one was read), the settings
    // and the current process.
    ~TForm1() override;

    // The process members; prototypes keep their default parameters.
    TStepMembers M;
    // JustPreviewInput and PreviewData, read by the step handlers.
    TPreviewState Preview;
    // Makes the preview of the selected picture beside the window.
    TPreviewMaker* PreviewMaker = nullptr;
    QString FileNameLastConfiguration;
    QString FileNameInputFileList;
    QString FileNameSettings;
    bool Startup = true;

    TTrovekProcessEditor* TrovekProcessEditor1;
    TTrovekProcessEditorPresets* TrovekProcessEditorPresets1;
    TOptionPanels* OptionPanels;
    // The input picture list: one picture file per entry, in run order.
    TZarnelPictures* ZarnelPictures1;
    QPushButton* ButtonAddFiles;
    QPushButton* Button4; // "Remove"
    QPushButton* Button5; // "Clear all"
    QPushButton* Button7; // "Move up"
    QPushButton* Button8; // "Move down"
    QPushButton* Button3; // "Delete file"
    QPushButton* Button6; // "Delete all"
    QPushButton* Button1; // "Run the process"
    QLabel* LabelProgressValue;
    // After a run: how many pictures were saved and skipped; "Details..." lists the skipped ones.
    QLabel* LabelRunSummary;
    QPushButton* ButtonRunDetails;
    TRunReport LastRunReport;
    QProgressBar* ProgressBar1;
    // Turns while a run goes on.
    TActivityIndicator* ActivityIndicator1;
    TPreviewView* ImageOutputPreview;
    QTimer* Timer1;
    QSplitter* Splitter1;
    TImageList LargeImages{32, 32}; // 32 x 32 at 96 DPI

    // The input list, in list order (entries still arriving included,
    // entries being removed left out).
    QStringList InputFileNames() const;
    // Adds a picture file; false when it is no picture the codec knows, or
    // when it cannot be read: reason then says why (it stays empty for a
    // file that is simply no picture).
    bool AddInputFile(const QString& fileName, QString* reason = nullptr);
    // Adds dropped or chosen paths: files as they are, folders by the files
    // they hold (sub-folders included, by name). The names are listed at
    // once; the entries come a slice per tick of the timer. Files that cannot
    // be read are named with their reasons, once for all when every file is
    // through, after the refusals the caller brings.
    void AddInputPaths(const QStringList& paths, const QStringList& refused = {});
    // The path of the selected entry; empty when none is selected.
    QString SelectedInputFile() const;
    // The entries that are selected, in list order.
    std::vector<TZarnelItem*> SelectedInputItems() const;
    // The selected entry (the focused one first); none when none is selected.
    TZarnelItem* SelectedInputItem() const;

    // Opens an input picture with the desktop's program for it ("Open" in
    // the list's menu, a double click, Enter); replaceable in tests.
    std::function<bool(const QString& fileName)> OpenInputFile;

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
    // The selected picture's decode and the preview's steps have come.
    void PreviewDecoded(const std::shared_ptr<const TMyTrovekData>& picture, const QString& failure);
    void PreviewFinished(const TPreviewOutcome& outcome);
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
    // "3 saved, 1 skipped." and the like.
    static QString RunSummaryText(const TRunReport& report);
    void ShowRunDetails();
    void OnlineHelp1Click();
    // Shows the panel of the selected flow member, or the empty panel.
    void FlowChanged();

    // True while a run (not a preview) is going on.
    bool Running() const { return FRunning; }
    // A stop (SIGTERM, the end of the session) ends the program as closing
    // the window does, but asks nothing: every box and dialog ends without
    // an answer, and a run stops after the picture in hand without its
    // report.
    void StopProgram();

protected:
    // During a run a close request stops the run after the picture in hand,
    // reports what was done and closes then; a box the run shows is ended
    // without an answer.
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void BuildWindow();
    void BuildMenu();
    QWidget* BuildInputGroup();
    QWidget* BuildBottomStrip();
    void WireMembers();
    void FormCreate();
    void SetRunning(bool running);
    void WireRunReport();
    void BeginRunReport();
    void EndRunReport();
    void FitToMonitor();
    void SetUpPictureList();
    // Deletes the files of the selected entries, or of all, through the
    // list's own delete (the trash first; what cannot go there is asked
    // about) and takes the entries of the files that are gone.
    void DeleteFilesOfEntries(bool all);
    // Shows on the entries of the file why its picture could not be loaded
    // ("Cannot be decoded", "Not a regular file"), from the load's failure
    // or the run's reason.
    void MarkUndecodable(const QString& fileName, const QString& failure);

    // What the current run did with each picture, by its turn (FileIndex).
    struct TRunPicture {
        bool NotDecoded = false;
        bool ReachedSave = false;
        int Saved = 0;
    };
    QHash<int, TRunPicture> FRunPictures;
    QStringList FRunOrder;
    bool FReporting = false;
    bool FRunning = false;
    bool FCloseRequested = false; // during the run
    bool FStopRequested = false;  // the program is stopping
    int FRunDone = 0;             // pictures the run has finished
    // Loads the last input list at the first activation, or before the first
    // entry is added, whichever comes first.
    void LoadInputFileListOnce();
    bool FInputListAsked = false;
    // The stored list was read: only then is it written at the end.
    bool FInputListLoaded = false;
    // A stored file that could not be read at start (the settings, the last
    // configuration) stays as it is.
    bool FSettingsLeftAlone = false;
    bool FLastConfigurationLeftAlone = false;
    // Shows the message once the window is up.
    void NameWhenUp(const QString& message);
    // Entries of the last input list that could not be read at start: they
    // stay in the list written at the end.
    QStringList FUnreadInputFiles;
    // The last input list as read at start, in its order.
    QStringList FStoredInputFiles;
    // Names the files that were refused, with their reasons.
    static void ReportRefusedFiles(const QStringList& refused);
    // Many files at once: the list looks at them on its workers and adds
    // them a slice at a time; a name that cannot stand in the list is
    // refused at once.
    void AddInputFilesInSlices(const QStringList& files);
    // A file that is not added, with the reason, to be named with the others.
    void RefuseInputFile(const QString& fileName, const QString& reason);
    // Adds every file that waits, the window answering between slices;
    // false when a close request ended the wait.
    bool AddWaitingInputFiles();
    // While files wait to be added: the progress says that the list is
    // still being filled, and how far.
    void ShowInputListFilling();
    // Names the refused files once no file waits and no run is going on.
    void ReportRefusedInputFiles();
    QStringList FRefusedInputFiles;
    // The names of the last input list still waiting to be added.
    QSet<QString> FRestoredInputFiles;
    // The entry whose picture the preview holds; cleared when it leaves the list.
    const TZarnelItem* FPreviewItem = nullptr;
    void ForgetPreviewPicture();
    // Asks for the preview of fileName (decoded already when decoded holds
    // it) as it leaves the flow editor's selected member.
    void RequestPreview(const QString& fileName, std::shared_ptr<const TMyTrovekData> decoded);
    // The strip under the flow editor grows to show the option panel in
    // front and the processing control whole (not while a mouse button is
    // held: an item may be dragged).
    QScrollArea* FOptionsBox = nullptr;
    QScrollArea* FControlBox = nullptr;
    QTimer* FStripFit = nullptr;
    void FitStripToPanel();
    // The height of the input list's group that shows one whole row of
    // pictures.
    int InputListHeightForARow() const;
    // The height of the flow editor that shows every item of the flow.
    int EditorHeightForItsFlow() const;
    // The list's buttons stand in as many columns as the list's height asks,
    // so that a strip grown for its panel hides none of them.
    QScrollArea* FInputButtonBox = nullptr;
    QGridLayout* FInputButtonGrid = nullptr;
    std::vector<QPushButton*> FInputButtons;
    int FInputButtonColumns = 0;
    void ArrangeInputButtons();
    int FEditorHeight = 384;
    int FBottomHeight = 220;     // the strip of options, run control and preview
    bool FHeightApplied = false; // the splitter shows FEditorHeight
};
