#pragma once
// The option panels of the main window: one panel per kind of step, stacked
// so that exactly one is in front. Showing a member fills its kind's panel
// from the member's parameters; every control edits one value of the member
// shown and stores it at once. The panels work without the main window: the
// window only hands them the selected member and listens for previews.

#include "app/StepMembers.h"
#include "app/StepParameters.h"

#include <QPointer>
#include <QStackedWidget>
#include <functional>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTimeEdit;
class TExifData;

// The kind of a process member, found by its kind identity.
enum TStepKind {
    skNone, // the process itself, or a member of no known kind
    skLoader,
    skResize,
    skRotate,
    skGrayscale,
    skFlip,
    skLightenDarken,
    skInvert,
    skTwirl,
    skBloat,
    skFileName,
    skLossyOrLossless,
    skExifInfo,
    skBitDepth,
    skSavePicture,
};

// The kind of member, compared by its ID text with the prototypes'.
TStepKind StepKindOf(const TTrovekBase* member, const TStepMembers& prototypes);

// value rounded half away from zero to precision significant digits, shown
// with digits decimals: (1.25, 2, 2) gives "1.30", (0.0025, 4, 4) "0.0025".
QString FixedText(double value, int precision, int digits);

class TOptionPanels : public QStackedWidget {
    Q_OBJECT
public:
    explicit TOptionPanels(const TStepMembers& prototypes, QWidget* parent = nullptr);
    ~TOptionPanels() override;

    // Fills both resampler lists, so that an item index is a kernel's position.
    void SetResamplerNames(const QStringList& names);

    // Brings the panel of member's kind to the front, filled from its
    // parameters; the empty panel for none, the process and kinds without
    // options. Filling stores nothing back and starts no preview.
    void ShowMember(TTrovekBase* member);
    // The member whose parameters the controls edit; none for the empty panel.
    TTrovekBase* Member() const { return FMember; }
    TStepKind MemberKind() const { return FMemberKind; }
    // The panel in front decides the size, so that a scroll box around the
    // panels scrolls only a panel that does not fit.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The height the panel in front needs, at that width, to show all its
    // controls.
    int HeightToShow(int width) const;

    // One pair per panel: set the controls from a parameter set, and store
    // what the controls show into one. Values a control cannot show (a
    // kernel index outside the list, a rotation or format without a button)
    // leave that control as it was, and reading leaves such values alone.
    void Fill(const TMyTrovekParametersLoader& p);
    void Fill(const TMyTrovekParametersResize& p);
    void Fill(const TMyTrovekParametersRotate& p);
    void Fill(const TMyTrovekParametersFlip& p);
    void Fill(const TMyTrovekParametersLighten& p);
    void Fill(const TMyTrovekParametersInvert& p);
    void Fill(const TMyTrovekParametersTwirl& p);
    void Fill(const TMyTrovekParametersBloat& p);
    void Fill(const TMyTrovekParametersSaveFileName& p);
    void Fill(const TMyTrovekParametersCaseByEXIF& p);
    void Fill(const TMyTrovekParametersSave& p);
    template <class P> void Read(P& p) const { ReadPanel(KindOf(p), p); }

    // Called after a change that should be seen in the output preview.
    std::function<void()> OnPreview;
    // The selected input picture's path, for the file-name sample; empty for none.
    std::function<QString()> OnSelectedInputFile;
    // The metadata of the input picture at a path, as read once when it was
    // chosen; none when it was not read. The file-name sample never reads
    // the file: a key typed in the template costs no read.
    std::function<const TExifData*(const QString& fileName)> OnInputMetadata;
    // The folder browser behind "..."; returns the folder with a trailing
    // "/" or empty text when cancelled.
    std::function<QString(QWidget* owner, const QString& title, const QString& initialFolder)> OnSelectFolder;

    void UpdateFileNameTemplatePreview();
    // The "..." button beside the output folder.
    void Button2Click();

    QWidget* PanelSelect;
    QWidget* PanelLoader;
    QWidget* PanelResize;
    QWidget* PanelRotate;
    QWidget* PanelFlip;
    QWidget* PanelLightenDarken;
    QWidget* PanelInvert;
    QWidget* PanelTwirl;
    QWidget* PanelBloat;
    QWidget* PanelSaveFileName;
    QWidget* PanelEXIFCase;
    QWidget* PanelSaveImage;

    QComboBox* ComboBoxLoaderResampler;
    QSpinBox* SpinEditWidth;
    QSpinBox* SpinEditHeight;
    QCheckBox* CheckBoxKeepAspect;
    QComboBox* ComboBoxResizeResampler;
    QRadioButton* RadioButtonRotate90;
    QRadioButton* RadioButtonRotate180;
    QRadioButton* RadioButtonRotate270;
    QRadioButton* RadioButtonRotateByEXIF;
    QRadioButton* RadioButtonFlipHorizontally;
    QRadioButton* RadioButtonFlipVertically;
    QSlider* TrackBarLightenDarken;
    QLabel* LabelLightenDarkenValue;
    QSlider* TrackBarGamma;
    QLabel* LabelGammaValue;
    QCheckBox* CheckBoxInvertAlpha;
    QCheckBox* CheckBoxInvertRed;
    QCheckBox* CheckBoxInvertGreen;
    QCheckBox* CheckBoxInvertBlue;
    QSlider* TrackBarTwirl;
    QLabel* LabelTwirlValue;
    QSlider* TrackBarBloat;
    QLabel* LabelBloatValue;
    QLineEdit* EditFileNameTemplate;
    QSpinBox* SpinEditStartIndexingFrom;
    QLabel* LabelFilenameTemplatePreviewValue;
    QComboBox* ComboBoxEXIFBranchBy;
    QLabel* Label7; // "Value:"
    QDateEdit* DateTimePickerDate;
    QTimeEdit* DateTimePickerTime;
    QLabel* Label8; // the note on the branches
    QRadioButton* RadioButtonJPEG;
    QRadioButton* RadioButtonPNG;
    QRadioButton* RadioButtonBMP;
    QRadioButton* RadioButtonGIF;
    QRadioButton* RadioButtonJPEG2000;
    QRadioButton* RadioButtonTIFF;
    QStackedWidget* FormatOptions; // one options group per format in front
    QGroupBox* GroupBoxJPEG;
    QGroupBox* GroupBoxPNG;
    QGroupBox* GroupBoxBMP;
    QGroupBox* GroupBoxJPEG2000;
    QGroupBox* GroupBoxTIFF;
    QGroupBox* GroupBoxGIF;
    QSlider* TrackBarJPEGQuality;
    QLabel* LabelJPEGQualityValue;
    QComboBox* ComboBoxJPEGChroma;
    QCheckBox* CheckBoxJPEGProgressive;
    QCheckBox* CheckBoxPNGInterlaced;
    QCheckBox* CheckBoxPNG256;
    QCheckBox* CheckBoxBMPRLE;
    QSlider* TrackBarJPEG2000Quality;
    QLabel* LabelJPEG2000QualityValue;
    QComboBox* ComboBoxTIFFCompressionMode;
    QRadioButton* RadioButtonNoEXIF;
    QRadioButton* RadioButtonTransferEXIF;
    QRadioButton* RadioButtonCreateEXIF;
    QCheckBox* CheckBoxEXIFTitle;
    QCheckBox* CheckBoxEXIFAuthor;
    QCheckBox* CheckBoxEXIFCopyright;
    QCheckBox* CheckBoxEXIFDescription;
    QCheckBox* CheckBoxEXIFComment;
    QCheckBox* CheckBoxEXIFSubject;
    QCheckBox* CheckBoxEXIFKeywords;
    QLineEdit* EditEXIFTitle;
    QLineEdit* EditEXIFAuthor;
    QLineEdit* EditEXIFCopyright;
    QLineEdit* EditEXIFDescription;
    QLineEdit* EditEXIFComment;
    QLineEdit* EditEXIFSubject;
    QLineEdit* EditEXIFKeywords;
    QLineEdit* EditOutputFolder;
    QPushButton* ButtonSelectOutputFolder; // "..."
    QCheckBox* CheckBoxSubFolderOfMyPictures;
    QCheckBox* CheckBoxSaveDeleteSource;

private:
    // One value of a panel: how a control stores it into the parameters.
    struct TFieldBinding {
        TStepKind Kind;
        std::function<void(TTrovekParametersBase&)> Store;
        bool Preview;
    };

    static TStepKind KindOf(const TMyTrovekParametersLoader&) { return skLoader; }
    static TStepKind KindOf(const TMyTrovekParametersResize&) { return skResize; }
    static TStepKind KindOf(const TMyTrovekParametersRotate&) { return skRotate; }
    static TStepKind KindOf(const TMyTrovekParametersFlip&) { return skFlip; }
    static TStepKind KindOf(const TMyTrovekParametersLighten&) { return skLightenDarken; }
    static TStepKind KindOf(const TMyTrovekParametersInvert&) { return skInvert; }
    static TStepKind KindOf(const TMyTrovekParametersTwirl&) { return skTwirl; }
    static TStepKind KindOf(const TMyTrovekParametersBloat&) { return skBloat; }
    static TStepKind KindOf(const TMyTrovekParametersSaveFileName&) { return skFileName; }
    static TStepKind KindOf(const TMyTrovekParametersCaseByEXIF&) { return skExifInfo; }
    static TStepKind KindOf(const TMyTrovekParametersSave&) { return skSavePicture; }

    void BuildPanels();
    void BuildSavePanel();
    void BindFields();
    template <class P> int Bind(TStepKind kind, bool preview, std::function<void(P&)> store);
    void ReadPanel(TStepKind kind, TTrovekParametersBase& p) const;
    // A control of binding index changed: store its value into the member's
    // parameters and preview when asked.
    void FieldChanged(int index);
    void Preview();

    void ShowFormatOptions(int format);
    void ShowExifBranchFields(int typeIndex);
    void ComboBoxEXIFBranchBySelect(int index);
    void EditOutputFolderChange(const QString& text);
    void UpdateValueLabels();

    TStepMembers FPrototypes;
    QPointer<TTrovekBase> FMember;
    TStepKind FMemberKind = skNone;
    bool FFilling = false;
    std::vector<TFieldBinding> FBindings;
    QButtonGroup* FRotateGroup;
    QButtonGroup* FFlipGroup;
    QButtonGroup* FFormatGroup;
    QButtonGroup* FExifGroup;
};
