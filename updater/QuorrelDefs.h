#pragma once
// The optional dialogs library "libQuorrel.so": open, save and folder
// dialogs of the maker's own, loaded from beside the program at start.
// TFilesystemDialog uses it when it is there with all five entry points, and
// the Qt dialogs otherwise.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <cstdint>
#include <functional>

enum TFSDialogType : uint8_t { fsdtOpenDialog = 0, fsdtSaveDialog = 1, fsdtFolderDialog = 2 };

enum TOpenOption {
    ofReadOnly,
    ofOverwritePrompt,
    ofHideReadOnly,
    ofNoChangeDir,
    ofShowHelp,
    ofNoValidate,
    ofAllowMultiSelect,
    ofExtensionDifferent,
    ofPathMustExist,
    ofFileMustExist,
    ofCreatePrompt,
    ofShareAware,
    ofNoReadOnlyReturn,
    ofNoTestFileCreate,
    ofNoNetworkButton,
    ofNoDereferenceLinks,
    ofEnableIncludeNotify,
    ofDontAddToRecent,
    ofForceShowHidden,
    ofNotModal,
    ofNoClose,
    ofIntegrate,
    ofStayOnTop,
    ofNoCloseButton,
    ofOnSelectFilename,
    ofCompatibilityMode,
    ofCustomFileInfo,
    ofCustomThumbnail,
    ofCustomPreViewer,
    ofInitialFolderIsPIDL,
    ofReturnPIDLs
};
using TOpenOptions = uint32_t; // bit n for value n

enum TOpenOptionEx {
    ofExNoPlacesBar,
    ofExNoStatusBar,
    ofExNoDrivesFavsRecents,
    ofExNoFileName,
    ofExNoFilter,
    ofExNoToolBar,
    ofExNoAddToFavs,
    ofExNoTreeViewAndToolBar,
    ofExNoPathAndFilter
};
using TOpenOptionsEx = uint16_t;

enum TFDStyle {
    fdsWindows,
    fdsAmakrits,
    fdsAmethystKamri,
    fdsAquaGraphite,
    fdsAquaLightSlate,
    fdsAuric,
    fdsCarbon,
    fdsCharcoalDarkSlate,
    fdsCobaltXEMedia,
    fdsCyanDusk,
    fdsCyanNight,
    fdsEmeraldLightSlate,
    fdsGlossy,
    fdsGoldenGraphite,
    fdsIcebergClassico,
    fdsLavenderClassico,
    fdsLight,
    fdsLuna,
    fdsMetropolisUIBlack,
    fdsMetropolisUIBlue,
    fdsMetropolisUIDark,
    fdsMetropolisUIGreen,
    fdsObsidian,
    fdsRubyGraphite,
    fdsSapphireKamri,
    fdsSilver,
    fdsSlateClassico,
    fdsSmokeyQuartzKamri,
    fdsTabletDark,
    fdsTurquoiseGray
};
QString FDStyleToVCLStyleName(TFDStyle style);

// Messages the library sends to the hook while its dialog is open.
enum : uint32_t {
    QuorrelMsgResults = 2050,        // wParam: TOpenDialogResults*
    QuorrelMsgFreeResults = 2052,    // wParam: TOpenDialogResults*
    QuorrelMsgDialogHandle = 2054,   // wParam: the dialog's window
    QuorrelMsgSelectFileName = 2056, // wParam: TQuorrelSelection*
};

extern "C" {
// Texts are NUL-terminated UTF-16.
using TOpenDialogHookProc = intptr_t (*)(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

struct TOpenDialogAppearance {
    uint32_t UIColor, UIFontColor, ListerBckgColor, ListerFontColor;
    int32_t ListerGridLines;
    uint32_t ListerHeaderGradientTopColor, ListerHeaderGradientBottomColor, ListerHeaderBrightColor,
        ListerHeaderDarkColor, ListerHeaderFontColor, ListerSelectionGradientTopColor,
        ListerSelectionGradientBottomColor, ListerSelectionFrameColor, ListerHotTrackGradientTopColor,
        ListerHotTrackGradientBottomColor, ListerHotTrackFrameColor;
    char16_t* VCLStyleTheme;
};

struct TOpenDialogParams {
    const char16_t* DefaultExt;
    const char16_t* FileName;
    const char16_t* Filters;
    int32_t FilterIndex;
    int32_t HelpContext;
    const char16_t* InitialDir;
    TOpenOptions Options;
    TOpenOptionsEx OptionsEx;
    const char16_t* Title;
    void* ParentWindow;
    uint8_t DialogGUID[16];
    TOpenDialogHookProc HookProc;
    TFSDialogType DialogType;
    void* User;
    void* FileInfoHookProc;
    const char16_t* FileInfoColumnName;
    void* FileThumbnailHookProc;
    TOpenDialogAppearance* Appearance;
    const char16_t* AdditionalParameters;
};

struct TOpenDialogResults {
    int32_t Successfull;
    char16_t* FileName;
    int64_t FileNameSize;
    uint32_t FileCount;
    char16_t* FileNames;   // names each ended by NUL, the list by an empty name
    int64_t FileNamesSize; // in characters; 0: not given
    int32_t FilterIndex;
};

struct TQuorrelSelection {
    const char16_t* FileName;
    void* ItemIDList;
};
}

// The library beside the program.
QString QuorrelLibraryPath();
// Loads the library by its absolute path and binds its five entry points;
// false, with nothing loaded, when it is missing or lacks one.
bool LoadQuorrelDll(const QString& path = QuorrelLibraryPath());
void FreeQuorrelDll();
bool QuorrelLoaded();
// Handed to the library instead of a dialog's own style when not empty.
extern QString QuorrelStyleTheme;
// The DPI for the library's dialogs; 0: the program's.
extern int QuorrelDPI;

class TFilesystemDialog : public QObject {
    Q_OBJECT
public:
    explicit TFilesystemDialog(QObject* owner = nullptr);
    ~TFilesystemDialog() override;

    // True when the library is there; otherwise the Qt dialogs serve.
    bool LoadQuorrelLibrary();
    // Shows the dialog; true when the user chose.
    bool Execute();
    // The library's settings window; false without the library.
    bool Settings();
    // Hands results the library filled back to it to free.
    bool FreeTOpenDialogResults(TOpenDialogResults* results);

    TFSDialogType DialogType = fsdtOpenDialog;
    QString DefaultExt;
    QString FileName;    // in: the initial name; out: the chosen file or folder
    QString Filter;      // "Text files|*.txt|All files|*"
    int FilterIndex = 1; // out: the chosen filter
    QString InitialDir;
    QString Path() const { return FPath; } // the chosen file's folder (Qt dialogs only)
    TOpenOptions Options = 0;
    TOpenOptionsEx OptionsEx = 0;
    QString DialogTitle;
    unsigned MaxFiles = 100;
    QUuid DialogGUID;
    TFDStyle Style = fdsWindows;
    unsigned UIDPIScaling = 0; // 0: QuorrelDPI
    QStringList Files() const { return FFiles; }
    // Events of the common dialogs, kept for forms that set them; neither
    // the library nor the fallback dialogs call them.
    std::function<void(TFilesystemDialog* sender, bool& canClose)> OnCanClose;
    std::function<void(TFilesystemDialog* sender)> OnFolderChange;
    std::function<void(TFilesystemDialog* sender)> OnSelectionChange;
    std::function<void(TFilesystemDialog* sender)> OnTypeChange;
    std::function<void(TFilesystemDialog* sender, const QString& fileName, bool& include)> OnIncludeItem;
    std::function<void(TFilesystemDialog* sender)> OnResults;
    // The library reports the file under the cursor or the selection, and the chosen files.
    std::function<void(TFilesystemDialog* sender, const QString& fileName, void* itemIDList)>
        OnSelectFileName;
    std::function<void(TFilesystemDialog* sender, const QStringList& fileNames, void* itemIDList)>
        OnSelectFileNames;
    void* FilesystemDialogHandle = nullptr;

    // The dialog's hook, called by the library.
    static intptr_t OpenDialogHookProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

private:
    bool CallDefWinDialog();
    void FreeAppearance();
    TOpenDialogAppearance* FAppearance = nullptr;
    QString FPath;
    QStringList FFiles;
    QString FUIDPIScalingString;
    TOpenDialogParams FParams{};
    TOpenDialogResults FResults{};
};
