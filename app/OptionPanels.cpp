/*
 * Builds the option panels shown under the flow editor, one per step kind, in a stack, and ties
 * each control to one field of a step's parameters. ShowMember finds the member's kind by
 * prototype ID, fills the matching panel from its parameters while a guard mutes the handlers, and
 * shows it. BindFields registers a binding for each control: a step kind, a store function and a
 * preview flag. A control's signal passes its binding index to FieldChanged, which writes that one
 * field into the shown member and may ask for a preview. ReadPanel runs every binding of a kind
 * against any parameters object.
 */
#include "app/OptionPanels.h"

#include "app/FileNameTemplate.h"
#include "app/StepSettings.h"
#include "app/WrappingLayout.h"
#include "app/common/FolderDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <climits>
#include <cmath>

namespace {

// The user's time format with seconds, without the time zone a time picker
// cannot edit.
QString LocaleTimeFormat() {
    // The long format may carry "t" tokens for the zone; they are removed with the spaces before
    // them, so "h:mm:ss t" becomes "h:mm:ss".
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    format = format.trimmed();
    // When nothing is left, the short format is used instead.
    return format.isEmpty() ? QLocale().timeFormat(QLocale::ShortFormat) : format;
}

// A float product taken toward zero, kept inside the int range.
int TruncToInt(double value) {
    // NaN is the only value unequal to itself and gives 0. The cast cuts toward zero: 199.9 gives
    // 199 and -12.7 gives -12.
    if (!(value == value)) return 0;
    if (value >= double(INT_MAX)) return INT_MAX;
    if (value <= double(INT_MIN)) return INT_MIN;
    return int(value);
}

// 24 × 60 × 60 × 1000 milliseconds; a TDateTime time is a fraction of this.
constexpr double MSecsPerDay = 86400000.0;
// Days a date edit can show (years 100 to 9999).
constexpr double MinPickerDay = -657434.0;
constexpr double MaxPickerDay = 2958465.0;

QWidget* NewPanel(const QString& name) {
    auto* panel = new QWidget;
    panel->setObjectName(name);
    return panel;
}

// Small margins and spacing inside a group, so that a panel needs little
// height in the low strip under the flow editor.
void CompactGroupLayout(QLayout* layout) {
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(2);
}

// A panel holding one group box with the given caption; returns the group's grid.
QGridLayout* PanelGroup(QWidget* panel, const QString& caption) {
    // The outer layout has no margins, so the group box fills the panel; the grid is returned for
    // the caller to fill.
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(caption, panel);
    outer->addWidget(group);
    auto* grid = new QGridLayout(group);
    CompactGroupLayout(grid);
    grid->setHorizontalSpacing(6);
    return grid;
}

QLabel* Note(const QString& text) {
    auto* label = new QLabel(text);
    // Word wrap lets a long note take more lines rather than widen the panel.
    label->setWordWrap(true);
    return label;
}

// A tick interval of 0 or less leaves the slider's own interval.
QSlider* TrackBar(int minimum, int maximum, int tickInterval, QSlider::TickPosition ticks) {
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(minimum, maximum);
    if (tickInterval > 0) slider->setTickInterval(tickInterval);
    slider->setTickPosition(ticks);
    return slider;
}

// The full int range, so that filling from any stored value shows it as stored: QSpinBox::setValue
// clamps to its range.
QSpinBox* UnlimitedSpinEdit() {
    auto* spin = new QSpinBox;
    spin->setRange(INT_MIN, INT_MAX);
    return spin;
}

// An index outside the list shows no choice (and is then kept by reading).
void SetItemIndex(QComboBox* box, int index) {
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

void CheckFirst(QRadioButton* button) {
    button->setChecked(true);
}

// Shown on both the loader panel and the resize panel.
const char* const KernelNote =
    "Suggested resampler is Lanczos (sharpest) or Spline (smoothest). Default resampler is Cubic.";

// Pairs of a caption control and its field in aligned columns, as many
// columns as the width takes; it prefers two. It places its controls itself
// (no layout), so that a layout around it asks it for its height.
class TPairGrid : public QWidget {
public:
    // Both widgets are reparented to the grid, which then owns them. updateGeometry makes an
    // enclosing layout ask for the new size.
    void AddPair(QWidget* caption, QWidget* field) {
        caption->setParent(this);
        field->setParent(this);
        FPairs.append(TPair{caption, field});
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    // The height for as many columns as the width fits.
    int heightForWidth(int width) const override { return HeightOf(Columns(width)); }
    // The preferred size is two columns wide.
    QSize sizeHint() const override { return QSize(WidthOf(2), HeightOf(2)); }
    // One column at least; the height comes from the width.
    QSize minimumSizeHint() const override { return QSize(WidthOf(1), RowHeight()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        Place();
    }
    // A child's changed size hint posts LayoutRequest to its parent; with no layout here, the grid
    // answers it by placing again.
    bool event(QEvent* event) override {
        // The controls' sizes follow fonts and styles.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            Place();
        }
        return QWidget::event(event);
    }

private:
    // Plain pointers; the widgets are owned as children of the grid.
    struct TPair {
        QWidget* Caption;
        QWidget* Field;
    };
    // Between a caption and its field, and between rows.
    static constexpr int Spacing = 4;
    // Between two pairs of a row.
    int Gap() const { return 3 * Spacing; }
    // The widest caption, so that captions line up in every column.
    int CaptionWidth() const {
        int width = 0;
        for (const TPair& pair : FPairs)
            width = std::max(width, pair.Caption->sizeHint().width());
        return width;
    }
    // Room for a dozen characters, or what a field asks for.
    int FieldWidth() const {
        int width = 12 * fontMetrics().averageCharWidth();
        for (const TPair& pair : FPairs)
            width = std::max(width, pair.Field->minimumSizeHint().width());
        return width;
    }
    int PairWidth() const { return CaptionWidth() + Spacing + FieldWidth(); }
    // At least 1, so that std::clamp(…, 1, Count()) keeps a valid range when there are no pairs.
    int Count() const { return std::max(1, int(FPairs.size())); }
    // With a pair width of 200 and a gap of 12, two columns need 2 × 200 + 12 = 412.
    int WidthOf(int columns) const {
        columns = std::clamp(columns, 1, Count());
        return columns * PairWidth() + (columns - 1) * Gap();
    }
    int RowHeight() const {
        int height = 0;
        for (const TPair& pair : FPairs)
            height = std::max({height, pair.Caption->sizeHint().height(), pair.Field->sizeHint().height()});
        return height;
    }
    int HeightOf(int columns) const {
        if (FPairs.isEmpty()) return 0;
        columns = std::clamp(columns, 1, Count());
        // Rounded up: 7 pairs in 2 columns make 4 rows; with rows of 24, the height is 4 × 24 + 3
        // × 4 = 108.
        const int rows = (int(FPairs.size()) + columns - 1) / columns;
        return rows * RowHeight() + (rows - 1) * Spacing;
    }
    int Columns(int width) const {
        // n columns need n pair widths and n − 1 gaps, so n ≤ (width + Gap) / (PairWidth + Gap).
        // With a pair width of 200, width 412 gives 424 / 212 = 2 columns and width 411 gives 1.
        // max(1, …) keeps the divisor above zero.
        return std::clamp((width + Gap()) / std::max(1, PairWidth() + Gap()), 1, Count());
    }
    // Row by row; the width a row leaves over goes to the fields.
    void Place() {
        if (FPairs.isEmpty()) return;
        const int columns = Columns(width()), captionWidth = CaptionWidth(), rowHeight = RowHeight();
        // Each pair widens to share the width: 500 wide in 2 columns gives (500 − 12) / 2 = 244,
        // never less than PairWidth.
        const int pairWidth = std::max(PairWidth(), (width() - (columns - 1) * Gap()) / columns);
        for (int i = 0; i < FPairs.size(); ++i) {
            // Pairs fill rows left to right: with 2 columns, pair 3 sits in column 1 of row 1.
            const int x = (i % columns) * (pairWidth + Gap()), y = (i / columns) * (rowHeight + Spacing);
            const TPair& pair = FPairs[i];
            const int captionHeight = pair.Caption->sizeHint().height();
            // The caption keeps its own height and is centred in the row.
            pair.Caption->setGeometry(x, y + (rowHeight - captionHeight) / 2, captionWidth, captionHeight);
            // The field takes whatever the pair width leaves after the caption.
            pair.Field->setGeometry(x + captionWidth + Spacing, y, pairWidth - captionWidth - Spacing,
                                    rowHeight);
        }
    }

    QList<TPair> FPairs;
};

// Sets an edit's text as if typed from its start: a text wider than the
// edit shows its start, not its end.
void SetTextFromStart(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    edit->setCursorPosition(0);
}

} // namespace

// A member is matched to a prototype by equal ID() text, not by pointer; the first match in the
// table wins. Processes, null members, null prototypes and members matching none give skNone.
TStepKind StepKindOf(const TTrovekBase* member, const TStepMembers& m) {
    if (!member || qobject_cast<const TTrovekProcess*>(member)) return skNone;
    const std::pair<const TTrovekBase*, TStepKind> kinds[] = {
        {m.TrovekTask5, skLoader},
        {m.TrovekTask1, skResize},
        {m.TrovekTask2, skRotate},
        {m.TrovekTask3, skGrayscale},
        {m.TrovekTask4, skFlip},
        {m.TrovekTask6, skLightenDarken},
        {m.TrovekTask7, skInvert},
        {m.TrovekTask8, skTwirl},
        {m.TrovekTask9, skBloat},
        {m.TrovekTask10, skFileName},
        {m.TrovekCase1, skLossyOrLossless},
        {m.TrovekCase2, skExifInfo},
        {m.TrovekCase3, skBitDepth},
        {m.TrovekResults1, skSavePicture},
    };
    const QString id = member->ID();
    for (const auto& [prototype, kind] : kinds)
        if (prototype && prototype->ID() == id) return kind;
    return skNone;
}

// Rounds to precision significant digits, then prints with digits decimals. For 1.23456 with
// precision 4 and 4 digits, the exponent is 0 and the scale 10^3; round(1234.56) = 1235 gives
// "1.2350". Non-finite values are printed as they are.
QString FixedText(double value, int precision, int digits) {
    if (!std::isfinite(value)) return QString::number(value);
    double rounded = 0.0;
    // Zero skips the rounding, as log10 of 0 has no finite exponent.
    if (value != 0.0) {
        const int exponent = int(std::floor(std::log10(std::fabs(value))));
        const double scale = std::pow(10.0, precision - 1 - exponent);
        rounded = std::round(value * scale) / scale; // halves away from zero
    }
    QString text = QString::number(rounded, 'f', digits);
    // No "-0.00" for a value that rounds to zero.
    if (text.startsWith(u'-') && text.mid(1).count(u'0') + text.mid(1).count(u'.') == text.size() - 1)
        text.remove(0, 1);
    return text;
}

TOptionPanels::TOptionPanels(const TStepMembers& prototypes, QWidget* parent)
    : QStackedWidget(parent), FPrototypes(prototypes) {
    setObjectName(QStringLiteral("OptionPanels"));
    // The folder dialog is a replaceable callback, so that another chooser can be set.
    OnSelectFolder = SelectFolderDialog;
    // The controls must exist before BindFields captures and connects them.
    BuildPanels();
    BindFields();
    setCurrentWidget(PanelSelect);
    // Sliders emit no valueChanged for their first value, so the labels are filled once here.
    UpdateValueLabels();
}

TOptionPanels::~TOptionPanels() = default;

// Creates every panel and its controls into member pointers, then adds all panels to the stack,
// PanelSelect first.
void TOptionPanels::BuildPanels() {
    PanelSelect = NewPanel(QStringLiteral("PanelSelect"));
    {
        auto* layout = new QVBoxLayout(PanelSelect);
        layout->addWidget(new QLabel(QStringLiteral("Select a task item to display it's properties here...")),
                          0, Qt::AlignCenter);
    }

    PanelLoader = NewPanel(QStringLiteral("PanelLoader"));
    {
        QGridLayout* grid = PanelGroup(PanelLoader, QStringLiteral(" Image loader options: "));
        ComboBoxLoaderResampler = new QComboBox;
        ComboBoxLoaderResampler->setMaxVisibleItems(32);
        grid->addWidget(new QLabel(QStringLiteral("Assign resampler:")), 0, 0);
        grid->addWidget(ComboBoxLoaderResampler, 0, 1);
        grid->addWidget(Note(QString::fromLatin1(KernelNote)), 1, 0, 1, 2);
        // The stretch row below the content keeps the controls at the top.
        grid->setRowStretch(2, 1);
    }

    PanelResize = NewPanel(QStringLiteral("PanelResize"));
    {
        QGridLayout* grid = PanelGroup(PanelResize, QStringLiteral(" Resize image: "));
        SpinEditWidth = UnlimitedSpinEdit();
        SpinEditHeight = UnlimitedSpinEdit();
        CheckBoxKeepAspect = new QCheckBox(QStringLiteral("Keep aspect ratio"));
        ComboBoxResizeResampler = new QComboBox;
        ComboBoxResizeResampler->setMaxVisibleItems(32);
        grid->addWidget(new QLabel(QStringLiteral("Width:")), 0, 0);
        grid->addWidget(SpinEditWidth, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Height:")), 1, 0);
        grid->addWidget(SpinEditHeight, 1, 1);
        // The check box sits beside the height, in a third column that takes the spare width.
        grid->addWidget(CheckBoxKeepAspect, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("Resampler:")), 2, 0);
        grid->addWidget(ComboBoxResizeResampler, 2, 1, 1, 2);
        grid->addWidget(Note(QString::fromLatin1(KernelNote)), 3, 0, 1, 4);
        grid->setRowStretch(4, 1);
        grid->setColumnStretch(3, 1);
    }

    PanelRotate = NewPanel(QStringLiteral("PanelRotate"));
    {
        QGridLayout* grid = PanelGroup(PanelRotate, QStringLiteral(" Rotate image: "));
        RadioButtonRotate90 = new QRadioButton(QStringLiteral("90°"));
        RadioButtonRotate180 = new QRadioButton(QStringLiteral("180°"));
        RadioButtonRotate270 = new QRadioButton(QStringLiteral("270°"));
        RadioButtonRotateByEXIF = new QRadioButton(QStringLiteral("By EXIF information"));
        // Parented to this panel set; a QButtonGroup is exclusive by default, so one rotation is
        // checked at a time.
        FRotateGroup = new QButtonGroup(this);
        int row = 0;
        for (QRadioButton* b :
             {RadioButtonRotate90, RadioButtonRotate180, RadioButtonRotate270, RadioButtonRotateByEXIF}) {
            FRotateGroup->addButton(b);
            grid->addWidget(b, row++, 0);
        }
        grid->setRowStretch(row, 1);
    }

    PanelFlip = NewPanel(QStringLiteral("PanelFlip"));
    {
        QGridLayout* grid = PanelGroup(PanelFlip, QStringLiteral(" Flip image: "));
        RadioButtonFlipHorizontally = new QRadioButton(QStringLiteral("Horizontally"));
        RadioButtonFlipVertically = new QRadioButton(QStringLiteral("Vertically"));
        FFlipGroup = new QButtonGroup(this);
        FFlipGroup->addButton(RadioButtonFlipHorizontally);
        FFlipGroup->addButton(RadioButtonFlipVertically);
        grid->addWidget(RadioButtonFlipHorizontally, 0, 0);
        grid->addWidget(RadioButtonFlipVertically, 1, 0);
        grid->addWidget(Note(QStringLiteral("This function mirrors the image horizontally or vertically.")),
                        2, 0);
        grid->setRowStretch(3, 1);
    }

    PanelLightenDarken = NewPanel(QStringLiteral("PanelLightenDarken"));
    {
        // Side by side where the width allows.
        auto* outer = new TWrappingLayout(PanelLightenDarken);
        outer->setContentsMargins(0, 0, 0, 0);
        auto* lighten = new QGroupBox(QStringLiteral(" Lighten/darken image: "));
        auto* lightenGrid = new QGridLayout(lighten);
        CompactGroupLayout(lightenGrid);
        // From −255 to 255, added to each colour component; the gamma slider's 1 to 500 is read as
        // 0.01 to 5.00.
        TrackBarLightenDarken = TrackBar(-255, 255, 10, QSlider::TicksBelow);
        LabelLightenDarkenValue = new QLabel;
        lightenGrid->addWidget(new QLabel(QStringLiteral("Amount:")), 0, 0);
        lightenGrid->addWidget(TrackBarLightenDarken, 0, 1);
        lightenGrid->addWidget(LabelLightenDarkenValue, 0, 2);
        lightenGrid->addWidget(
            Note(QStringLiteral("Value specified is added to red, green and blue component of every pixel.")),
            1, 0, 1, 3);
        auto* gamma = new QGroupBox(QStringLiteral(" Adjust gamma: "));
        auto* gammaGrid = new QGridLayout(gamma);
        CompactGroupLayout(gammaGrid);
        TrackBarGamma = TrackBar(1, 500, 0, QSlider::NoTicks);
        LabelGammaValue = new QLabel;
        gammaGrid->addWidget(new QLabel(QStringLiteral("Amount:")), 0, 0);
        gammaGrid->addWidget(TrackBarGamma, 0, 1);
        gammaGrid->addWidget(LabelGammaValue, 0, 2);
        gammaGrid->addWidget(Note(QStringLiteral("Value of 1.0 is original image, values above 1.0 result a "
                                                 "lighter image, values below 1.0 result a darker image.")),
                             1, 0, 1, 3);
        outer->AddWidget(lighten, 1);
        outer->AddWidget(gamma, 1);
    }

    PanelInvert = NewPanel(QStringLiteral("PanelInvert"));
    {
        QGridLayout* grid = PanelGroup(PanelInvert, QStringLiteral(" Invert image: "));
        CheckBoxInvertAlpha = new QCheckBox(QStringLiteral("Alpha channel"));
        CheckBoxInvertRed = new QCheckBox(QStringLiteral("Red channel"));
        CheckBoxInvertGreen = new QCheckBox(QStringLiteral("Green channel"));
        CheckBoxInvertBlue = new QCheckBox(QStringLiteral("Blue channel"));
        int row = 0;
        for (QCheckBox* b : {CheckBoxInvertAlpha, CheckBoxInvertRed, CheckBoxInvertGreen, CheckBoxInvertBlue})
            grid->addWidget(b, row++, 0);
        grid->setRowStretch(row, 1);
    }

    // The slider and label are returned through reference parameters, so the member pointers are
    // set. Twirl's ±100 is read as ±0.01 and bloat's ±50 as ±5.0.
    auto effectPanel = [](const QString& name, const QString& caption, int range, QSlider*& slider,
                          QLabel*& label) {
        QWidget* panel = NewPanel(name);
        QGridLayout* grid = PanelGroup(panel, caption);
        slider = TrackBar(-range, range, 5, QSlider::TicksBothSides);
        label = new QLabel;
        grid->addWidget(new QLabel(QStringLiteral(" Amount:")), 0, 0);
        grid->addWidget(slider, 0, 1);
        grid->addWidget(label, 0, 2);
        grid->setRowStretch(1, 1);
        return panel;
    };
    PanelTwirl = effectPanel(QStringLiteral("PanelTwirl"), QStringLiteral(" Apply twirl effect: "), 100,
                             TrackBarTwirl, LabelTwirlValue);
    PanelBloat = effectPanel(QStringLiteral("PanelBloat"), QStringLiteral(" Apply bloat effect: "), 50,
                             TrackBarBloat, LabelBloatValue);

    PanelSaveFileName = NewPanel(QStringLiteral("PanelSaveFileName"));
    {
        QGridLayout* grid = PanelGroup(PanelSaveFileName, QStringLiteral(" Change output save file name: "));
        EditFileNameTemplate = new QLineEdit;
        SpinEditStartIndexingFrom = UnlimitedSpinEdit();
        LabelFilenameTemplatePreviewValue = new QLabel;
        grid->addWidget(new QLabel(QStringLiteral("New file name template:")), 0, 0);
        grid->addWidget(EditFileNameTemplate, 0, 1, 1, 3);
        const char* const legends[] = {"{o} - Original file name", "{e} - Original extension",
                                       "{n} - File number",        "{et} - EXIF title",
                                       "{ea} - EXIF author",       "{es} - EXIF subject"};
        // Two rows of three from column 1: legend 4 goes to row 1 + 4 / 3 = 2, column 1 + 4 % 3 =
        // 2.
        for (int i = 0; i < 6; ++i)
            grid->addWidget(new QLabel(QString::fromLatin1(legends[i])), 1 + i / 3, 1 + i % 3);
        grid->addWidget(new QLabel(QStringLiteral("Start indexing from:")), 3, 0);
        grid->addWidget(SpinEditStartIndexingFrom, 3, 1);
        grid->addWidget(new QLabel(QStringLiteral("Preview:")), 4, 0);
        grid->addWidget(LabelFilenameTemplatePreviewValue, 4, 1, 1, 3);
        grid->setRowStretch(5, 1);
    }

    PanelEXIFCase = NewPanel(QStringLiteral("PanelEXIFCase"));
    {
        QGridLayout* grid = PanelGroup(PanelEXIFCase, QStringLiteral(" Branch by EXIF information: "));
        ComboBoxEXIFBranchBy = new QComboBox;
        // The item order matches the TypeIndex values that ShowExifBranchFields and the branch
        // names expect: 0 for date, 1 for flash.
        ComboBoxEXIFBranchBy->addItems(
            {QStringLiteral("Date time photo taken"), QStringLiteral("Flash fired")});
        Label7 = new QLabel(QStringLiteral("Value:"));
        DateTimePickerDate = new QDateEdit;
        DateTimePickerDate->setDisplayFormat(QLocale().dateFormat(QLocale::LongFormat));
        DateTimePickerDate->setCalendarPopup(true);
        DateTimePickerTime = new QTimeEdit;
        DateTimePickerTime->setDisplayFormat(LocaleTimeFormat());
        // Empty until ShowExifBranchFields writes the note for the chosen kind.
        Label8 = Note(QString());
        grid->addWidget(new QLabel(QStringLiteral("Info:")), 0, 0);
        grid->addWidget(ComboBoxEXIFBranchBy, 0, 1, 1, 2);
        grid->addWidget(Label7, 1, 0);
        grid->addWidget(DateTimePickerDate, 1, 1);
        grid->addWidget(DateTimePickerTime, 1, 2);
        grid->addWidget(Label8, 2, 0, 1, 3);
        grid->setRowStretch(3, 1);
    }

    BuildSavePanel();

    for (QWidget* panel :
         {PanelSelect, PanelLoader, PanelResize, PanelRotate, PanelFlip, PanelLightenDarken, PanelInvert,
          PanelTwirl, PanelBloat, PanelSaveFileName, PanelEXIFCase, PanelSaveImage})
        addWidget(panel);
}

// Lays out the save panel's format choice, the format's options, the output folder with its
// options, and the EXIF tags.
void TOptionPanels::BuildSavePanel() {
    PanelSaveImage = NewPanel(QStringLiteral("PanelSaveImage"));
    // The groups side by side where the width allows, else in rows.
    auto* columns = new TWrappingLayout(PanelSaveImage);
    columns->setContentsMargins(0, 0, 0, 0);

    auto* formatGroup = new QGroupBox(QStringLiteral(" Save image format: "));
    auto* formatLayout = new QGridLayout(formatGroup);
    CompactGroupLayout(formatLayout);
    formatLayout->setHorizontalSpacing(8);
    RadioButtonJPEG = new QRadioButton(QStringLiteral("JPEG"));
    RadioButtonPNG = new QRadioButton(QStringLiteral("PNG"));
    RadioButtonBMP = new QRadioButton(QStringLiteral("BMP"));
    RadioButtonGIF = new QRadioButton(QStringLiteral("GIF"));
    RadioButtonJPEG2000 = new QRadioButton(QStringLiteral("JPEG 2000"));
    RadioButtonTIFF = new QRadioButton(QStringLiteral("TIFF"));
    FFormatGroup = new QButtonGroup(this);
    int index = 0;
    // Two columns of three, read down.
    for (QRadioButton* b : {RadioButtonJPEG, RadioButtonPNG, RadioButtonBMP, RadioButtonGIF,
                            RadioButtonJPEG2000, RadioButtonTIFF}) {
        FFormatGroup->addButton(b);
        // index % 3 picks the row and index / 3 the column, so JPEG, PNG and BMP fill column 0 and
        // GIF, JPEG 2000 and TIFF column 1.
        formatLayout->addWidget(b, index % 3, index / 3);
        ++index;
    }
    formatLayout->setRowStretch(3, 1);

    // One options group per format, switched by ShowFormatOptions; JPEG's is shown until a member
    // is filled.
    FormatOptions = new QStackedWidget;
    GroupBoxJPEG = new QGroupBox(QStringLiteral(" JPEG options: "));
    {
        auto* grid = new QGridLayout(GroupBoxJPEG);
        CompactGroupLayout(grid);
        // 10 to 100, shown with "%"; the JPEG 2000 slider's 1 to 512 is shown as a ratio such as
        // "32:1".
        TrackBarJPEGQuality = TrackBar(10, 100, 10, QSlider::TicksBelow);
        LabelJPEGQualityValue = new QLabel;
        ComboBoxJPEGChroma = new QComboBox;
        // The item index is stored as JPEGChroma, so the order of these items fixes the stored
        // values.
        ComboBoxJPEGChroma->addItems({QStringLiteral("4:1:1"), QStringLiteral("4:2:0 (default)"),
                                      QStringLiteral("4:2:2"), QStringLiteral("4:4:4 (highest quality)")});
        CheckBoxJPEGProgressive = new QCheckBox(QStringLiteral("Progressive"));
        grid->addWidget(new QLabel(QStringLiteral("JPEG quality:")), 0, 0);
        grid->addWidget(TrackBarJPEGQuality, 0, 1);
        grid->addWidget(LabelJPEGQualityValue, 0, 2);
        grid->addWidget(new QLabel(QStringLiteral("Chroma subsampling:")), 1, 0);
        grid->addWidget(ComboBoxJPEGChroma, 1, 1, 1, 2);
        grid->addWidget(CheckBoxJPEGProgressive, 2, 0, 1, 3);
        grid->setRowStretch(3, 1);
    }
    GroupBoxPNG = new QGroupBox(QStringLiteral(" PNG options: "));
    {
        auto* layout = new QVBoxLayout(GroupBoxPNG);
        CompactGroupLayout(layout);
        CheckBoxPNGInterlaced = new QCheckBox(QStringLiteral("Interlaced"));
        CheckBoxPNG256 = new QCheckBox(QStringLiteral("256 colors"));
        layout->addWidget(CheckBoxPNGInterlaced);
        layout->addWidget(CheckBoxPNG256);
        layout->addWidget(Note(QStringLiteral("The 256 colors option reduces the picture with the NeuQuant "
                                              "neural-net color quantizer.")));
        layout->addStretch(1);
    }
    GroupBoxBMP = new QGroupBox(QStringLiteral(" BMP options: "));
    {
        auto* layout = new QVBoxLayout(GroupBoxBMP);
        CompactGroupLayout(layout);
        CheckBoxBMPRLE = new QCheckBox(QStringLiteral("Compress using RLE"));
        layout->addWidget(CheckBoxBMPRLE);
        layout->addStretch(1);
    }
    GroupBoxJPEG2000 = new QGroupBox(QStringLiteral(" JPEG 2000 options: "));
    {
        auto* grid = new QGridLayout(GroupBoxJPEG2000);
        CompactGroupLayout(grid);
        TrackBarJPEG2000Quality = TrackBar(1, 512, 32, QSlider::TicksBelow);
        LabelJPEG2000QualityValue = new QLabel;
        grid->addWidget(new QLabel(QStringLiteral("JPEG 2000 quality:")), 0, 0);
        grid->addWidget(TrackBarJPEG2000Quality, 0, 1);
        grid->addWidget(LabelJPEG2000QualityValue, 0, 2);
        grid->setRowStretch(1, 1);
    }
    GroupBoxTIFF = new QGroupBox(QStringLiteral(" TIFF options: "));
    {
        auto* grid = new QGridLayout(GroupBoxTIFF);
        CompactGroupLayout(grid);
        ComboBoxTIFFCompressionMode = new QComboBox;
        // The index is stored as TIFFCompression, so the order of these items fixes the stored
        // values.
        ComboBoxTIFFCompressionMode->addItems(
            {QStringLiteral("LZW compression (default)"), QStringLiteral("PACKBITS compression"),
             QStringLiteral("DEFLATE compression (ZLIB)"), QStringLiteral("ADOBE DEFLATE compression"),
             QStringLiteral("JPEG compression"), QStringLiteral("No compression")});
        grid->addWidget(new QLabel(QStringLiteral("Compression mode:")), 0, 0);
        grid->addWidget(ComboBoxTIFFCompressionMode, 0, 1);
        grid->setRowStretch(1, 1);
    }
    GroupBoxGIF = new QGroupBox(QStringLiteral(" GIF options: "));
    {
        auto* layout = new QVBoxLayout(GroupBoxGIF);
        CompactGroupLayout(layout);
        layout->addWidget(Note(QStringLiteral("No additional options for the selected format.")));
        layout->addStretch(1);
    }
    for (QGroupBox* g : {GroupBoxJPEG, GroupBoxPNG, GroupBoxBMP, GroupBoxJPEG2000, GroupBoxTIFF, GroupBoxGIF})
        FormatOptions->addWidget(g);
    FormatOptions->setCurrentWidget(GroupBoxJPEG);

    // The EXIF choices with the note, and the seven tags in aligned columns,
    // as many side by side as the width takes.
    auto* exifGroup = new QGroupBox(QStringLiteral(" EXIF options: "));
    {
        auto* layout = new QVBoxLayout(exifGroup);
        CompactGroupLayout(layout);
        auto* choices = new QWidget;
        auto* choicesLayout = new TWrappingLayout(choices);
        choicesLayout->setContentsMargins(0, 0, 0, 0);
        // The group asks no more width than its tags take.
        choicesLayout->SetNarrowHint(true);
        RadioButtonNoEXIF = new QRadioButton(QStringLiteral("No EXIF (remove)"));
        RadioButtonTransferEXIF = new QRadioButton(QStringLiteral("Transfer from source"));
        RadioButtonCreateEXIF = new QRadioButton(QStringLiteral("Create new EXIF"));
        FExifGroup = new QButtonGroup(this);
        for (QRadioButton* b : {RadioButtonNoEXIF, RadioButtonTransferEXIF, RadioButtonCreateEXIF}) {
            FExifGroup->addButton(b);
            choicesLayout->AddWidget(b);
        }
        choicesLayout->AddWidget(Note(QStringLiteral("Note: EXIF is only supported for JPEG image files.")),
                                 1);
        layout->addWidget(choices);

        // It holds references to the member pointers, so the loop that builds the rows also sets
        // the members.
        struct TTagRow {
            const char* Caption;
            QCheckBox*& Box;
            QLineEdit*& Edit;
        };
        const TTagRow rows[] = {{"Title:", CheckBoxEXIFTitle, EditEXIFTitle},
                                {"Author:", CheckBoxEXIFAuthor, EditEXIFAuthor},
                                {"Copyright:", CheckBoxEXIFCopyright, EditEXIFCopyright},
                                {"Description:", CheckBoxEXIFDescription, EditEXIFDescription},
                                {"Comment:", CheckBoxEXIFComment, EditEXIFComment},
                                {"Subject:", CheckBoxEXIFSubject, EditEXIFSubject},
                                {"Keywords:", CheckBoxEXIFKeywords, EditEXIFKeywords}};
        // The grid places its pairs itself, and the layout asks it for a height for its width.
        auto* tags = new TPairGrid;
        for (const TTagRow& r : rows) {
            r.Box = new QCheckBox(QString::fromLatin1(r.Caption));
            r.Edit = new QLineEdit;
            tags->AddPair(r.Box, r.Edit);
        }
        layout->addWidget(tags);
        layout->addStretch(1);
    }

    auto* folderGroup = new QGroupBox(QStringLiteral(" Output folder for saving the images: "));
    {
        auto* grid = new QGridLayout(folderGroup);
        CompactGroupLayout(grid);
        EditOutputFolder = new QLineEdit;
        ButtonSelectOutputFolder = new QPushButton(QStringLiteral("..."));
        CheckBoxSubFolderOfMyPictures = new QCheckBox(QStringLiteral("Sub-folder of My Pictures"));
        grid->addWidget(EditOutputFolder, 0, 0);
        grid->addWidget(ButtonSelectOutputFolder, 0, 1);
        grid->addWidget(CheckBoxSubFolderOfMyPictures, 1, 0, 1, 2);
    }
    auto* optionsGroup = new QGroupBox(QStringLiteral(" Options: "));
    {
        auto* layout = new QVBoxLayout(optionsGroup);
        CompactGroupLayout(layout);
        CheckBoxSaveDeleteSource =
            new QCheckBox(QStringLiteral("Delete source picture file on successfull save"));
        layout->addWidget(CheckBoxSaveDeleteSource);
    }
    auto* right = new QWidget;
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(2);
    rightLayout->addWidget(folderGroup);
    rightLayout->addWidget(optionsGroup);
    rightLayout->addStretch(1);

    columns->AddWidget(formatGroup);
    columns->AddWidget(FormatOptions);
    // Width left over goes mostly to the tags.
    columns->AddWidget(right, 1);
    columns->AddWidget(exifGroup, 3);
}

// ------------------------------------------------------------ bindings

template <class P> int TOptionPanels::Bind(TStepKind kind, bool preview, std::function<void(P&)> store) {
    // The store function casts first, so a parameters object of another class is left unchanged.
    // The returned index is the binding's place in FBindings, which control signals pass to
    // FieldChanged; bindings must not be removed or reordered afterwards.
    FBindings.push_back({kind,
                         [store](TTrovekParametersBase& base) {
                             if (auto* p = dynamic_cast<P*>(&base)) store(*p);
                         },
                         preview});
    return int(FBindings.size() - 1);
}

void TOptionPanels::BindFields() {
    using L = TMyTrovekParametersLoader;
    using R = TMyTrovekParametersResize;
    using S = TMyTrovekParametersSave;
    // A slot that stores the binding at index.
    auto onIndex = [this](int index) { return [this, index] { FieldChanged(index); }; };
    // Reacts only to the button being checked. Switching a group unchecks one button and checks
    // another, so the field is stored once, not twice.
    auto onToggle = [this](int index) {
        return [this, index](bool on) {
            if (on) FieldChanged(index);
        };
    };
    // A combo box stores only the user's choice; an index outside the list is kept.
    auto comboIndex = [](QComboBox* box, int32_t& field) {
        // Example: a stored ResamplerIndex of 40 with 30 names shows no choice, and reading keeps
        // 40.
        if (box->currentIndex() >= 0) field = box->currentIndex();
    };

    // Loader
    int i = Bind<L>(skLoader, false,
                    [this, comboIndex](L& p) { comboIndex(ComboBoxLoaderResampler, p.ResamplerIndex); });
    // activated fires only on the user's choice, not when Fill or SetResamplerNames changes the
    // index, so neither stores anything.
    connect(ComboBoxLoaderResampler, &QComboBox::activated, this, onIndex(i));

    // Resize: the sizes preview when the edit is left.
    i = Bind<R>(skResize, false, [this](R& p) { p.Width = SpinEditWidth->value(); });
    connect(SpinEditWidth, &QSpinBox::valueChanged, this, onIndex(i));
    i = Bind<R>(skResize, false, [this](R& p) { p.Height = SpinEditHeight->value(); });
    connect(SpinEditHeight, &QSpinBox::valueChanged, this, onIndex(i));
    // editingFinished fires on Enter and when focus leaves, also with no change, so the preview
    // may run again with the same sizes.
    connect(SpinEditWidth, &QSpinBox::editingFinished, this, &TOptionPanels::Preview);
    connect(SpinEditHeight, &QSpinBox::editingFinished, this, &TOptionPanels::Preview);
    i = Bind<R>(skResize, true, [this](R& p) { p.KeepAspectRatio = CheckBoxKeepAspect->isChecked(); });
    connect(CheckBoxKeepAspect, &QCheckBox::toggled, this, onIndex(i));
    i = Bind<R>(skResize, true,
                [this, comboIndex](R& p) { comboIndex(ComboBoxResizeResampler, p.ResamplerIndex); });
    connect(ComboBoxResizeResampler, &QComboBox::activated, this, onIndex(i));

    // Rotate: the first checked button; none checked keeps the amount.
    i = Bind<TMyTrovekParametersRotate>(skRotate, true, [this](TMyTrovekParametersRotate& p) {
        // By EXIF is stored as 0, the amount Fill maps back to that button.
        if (RadioButtonRotate90->isChecked())
            p.RotateAmount = 90;
        else if (RadioButtonRotate180->isChecked())
            p.RotateAmount = 180;
        else if (RadioButtonRotate270->isChecked())
            p.RotateAmount = 270;
        else if (RadioButtonRotateByEXIF->isChecked())
            p.RotateAmount = 0;
    });
    for (QAbstractButton* b : FRotateGroup->buttons())
        connect(b, &QAbstractButton::toggled, this, onToggle(i));

    i = Bind<TMyTrovekParametersFlip>(skFlip, true, [this](TMyTrovekParametersFlip& p) {
        if (RadioButtonFlipHorizontally->isChecked())
            p.FlipMode = fmHorizontal;
        else if (RadioButtonFlipVertically->isChecked())
            p.FlipMode = fmVertical;
    });
    for (QAbstractButton* b : FFlipGroup->buttons())
        connect(b, &QAbstractButton::toggled, this, onToggle(i));

    using LD = TMyTrovekParametersLighten;
    i = Bind<LD>(skLightenDarken, true, [this](LD& p) { p.Amount = TrackBarLightenDarken->value(); });
    connect(TrackBarLightenDarken, &QSlider::valueChanged, this, onIndex(i));
    // A slider value of 150 gives a gamma of 1.5.
    i = Bind<LD>(skLightenDarken, true, [this](LD& p) { p.Gamma = TrackBarGamma->value() / 100.0; });
    connect(TrackBarGamma, &QSlider::valueChanged, this, onIndex(i));

    using I = TMyTrovekParametersInvert;
    // Member pointers let each check box get its own binding for its channel.
    const std::pair<QCheckBox*, bool I::*> inverts[] = {{CheckBoxInvertAlpha, &I::InvertA},
                                                        {CheckBoxInvertRed, &I::InvertR},
                                                        {CheckBoxInvertGreen, &I::InvertG},
                                                        {CheckBoxInvertBlue, &I::InvertB}};
    for (const auto& [box, field] : inverts) {
        i = Bind<I>(skInvert, true, [box, field](I& p) { p.*field = box->isChecked(); });
        connect(box, &QCheckBox::toggled, this, onIndex(i));
    }

    i = Bind<TMyTrovekParametersTwirl>(skTwirl, true, [this](TMyTrovekParametersTwirl& p) {
        // A slider value of 37 gives 0.0037; bloat's 25 gives 2.5.
        p.Amount = float(TrackBarTwirl->value()) / 10000.0f;
    });
    connect(TrackBarTwirl, &QSlider::valueChanged, this, onIndex(i));
    i = Bind<TMyTrovekParametersBloat>(skBloat, true, [this](TMyTrovekParametersBloat& p) {
        p.Amount = float(TrackBarBloat->value()) / 10.0f;
    });
    connect(TrackBarBloat, &QSlider::valueChanged, this, onIndex(i));

    // File name: the sample under the template follows instead of the preview.
    using F = TMyTrovekParametersSaveFileName;
    i = Bind<F>(skFileName, false, [this](F& p) { p.Template = EditFileNameTemplate->text(); });
    // Its binding asks no preview; the sample text follows through the connection to
    // UpdateFileNameTemplatePreview below.
    connect(EditFileNameTemplate, &QLineEdit::textChanged, this, onIndex(i));
    i = Bind<F>(skFileName, false,
                [this](F& p) { p.StartIndexingFrom = SpinEditStartIndexingFrom->value(); });
    connect(SpinEditStartIndexingFrom, &QSpinBox::valueChanged, this, onIndex(i));

    using E = TMyTrovekParametersCaseByEXIF;
    i = Bind<E>(skExifInfo, false, [this](E& p) {
        if (ComboBoxEXIFBranchBy->currentIndex() >= 0) p.TypeIndex = ComboBoxEXIFBranchBy->currentIndex();
    });
    // The type is stored first. Then the pickers and the case names are changed to match the
    // chosen index.
    connect(ComboBoxEXIFBranchBy, &QComboBox::activated, this, [this, i](int index) {
        FieldChanged(i);
        ComboBoxEXIFBranchBySelect(index);
    });
    i = Bind<E>(skExifInfo, false, [this](E& p) {
        // Only the whole day is kept; the time is stored apart as the fraction of a day.
        p.ValueDate =
            TDateTime(std::trunc(TDateTime::FromQDateTime(DateTimePickerDate->date().startOfDay()).Value));
    });
    connect(DateTimePickerDate, &QDateEdit::dateChanged, this, onIndex(i));
    i = Bind<E>(skExifInfo, false, [this](E& p) {
        // 12:00 is 43,200,000 ms, stored as 43,200,000 / 86,400,000 = 0.5.
        p.ValueTime = TDateTime(DateTimePickerTime->time().msecsSinceStartOfDay() / MSecsPerDay);
    });
    connect(DateTimePickerTime, &QTimeEdit::timeChanged, this, onIndex(i));

    // Save picture: format first, so that reading a whole panel shows the
    // options group of the format read.
    i = Bind<S>(skSavePicture, false, [this](S& p) {
        // The first checked button wins; with none checked, the format stays as it was.
        const std::pair<QRadioButton*, int32_t> formats[] = {
            {RadioButtonJPEG, SaveFormatJPEG},         {RadioButtonPNG, SaveFormatPNG},
            {RadioButtonBMP, SaveFormatBMP},           {RadioButtonGIF, SaveFormatGIF},
            {RadioButtonJPEG2000, SaveFormatJPEG2000}, {RadioButtonTIFF, SaveFormatTIFF}};
        for (const auto& [button, format] : formats)
            if (button->isChecked()) {
                p.Format = format;
                return;
            }
    });
    for (QAbstractButton* b : FFormatGroup->buttons())
        connect(b, &QAbstractButton::toggled, this, [this, i](bool on) {
            if (!on) return;
            FieldChanged(i);
            // Shows the options for the format just stored. During Fill this is skipped, as Fill
            // shows them itself; with no save member shown, nothing is stored and the options
            // group stays.
            if (auto* p = ParametersOf<S>(FMember); p && FMemberKind == skSavePicture && !FFilling)
                ShowFormatOptions(p->Format);
        });
    i = Bind<S>(skSavePicture, false, [this](S& p) { p.JPEGQuality = TrackBarJPEGQuality->value(); });
    connect(TrackBarJPEGQuality, &QSlider::valueChanged, this, onIndex(i));
    i = Bind<S>(skSavePicture, false,
                [this, comboIndex](S& p) { comboIndex(ComboBoxJPEGChroma, p.JPEGChroma); });
    connect(ComboBoxJPEGChroma, &QComboBox::activated, this, onIndex(i));
    const std::pair<QCheckBox*, bool S::*> flags[] = {{CheckBoxJPEGProgressive, &S::JPEGProgressive},
                                                      {CheckBoxPNGInterlaced, &S::PNGInterlaced},
                                                      {CheckBoxPNG256, &S::PNG256},
                                                      {CheckBoxBMPRLE, &S::BMPRLE}};
    for (const auto& [box, field] : flags) {
        i = Bind<S>(skSavePicture, false, [box, field](S& p) { p.*field = box->isChecked(); });
        connect(box, &QCheckBox::toggled, this, onIndex(i));
    }
    i = Bind<S>(skSavePicture, false, [this](S& p) { p.JPEG2000Quality = TrackBarJPEG2000Quality->value(); });
    connect(TrackBarJPEG2000Quality, &QSlider::valueChanged, this, onIndex(i));
    i = Bind<S>(skSavePicture, false,
                [this, comboIndex](S& p) { comboIndex(ComboBoxTIFFCompressionMode, p.TIFFCompression); });
    connect(ComboBoxTIFFCompressionMode, &QComboBox::activated, this, onIndex(i));
    i = Bind<S>(skSavePicture, false, [this](S& p) {
        if (RadioButtonNoEXIF->isChecked())
            p.EXIFOption = eoNo;
        else if (RadioButtonTransferEXIF->isChecked())
            p.EXIFOption = eoTransfer;
        else if (RadioButtonCreateEXIF->isChecked())
            p.EXIFOption = eoCreate;
    });
    for (QAbstractButton* b : FExifGroup->buttons())
        connect(b, &QAbstractButton::toggled, this, onToggle(i));
    // Each tag has two bindings, its check box and its text, each stored on its own.
    const std::tuple<QCheckBox*, bool S::*, QLineEdit*, QString S::*> tags[] = {
        {CheckBoxEXIFTitle, &S::ChangeTitle, EditEXIFTitle, &S::Title},
        {CheckBoxEXIFAuthor, &S::ChangeAuthor, EditEXIFAuthor, &S::Author},
        {CheckBoxEXIFCopyright, &S::ChangeCopyright, EditEXIFCopyright, &S::Copyright},
        {CheckBoxEXIFDescription, &S::ChangeDescription, EditEXIFDescription, &S::Description},
        {CheckBoxEXIFComment, &S::ChangeComment, EditEXIFComment, &S::Comment},
        {CheckBoxEXIFSubject, &S::ChangeSubject, EditEXIFSubject, &S::Subject},
        {CheckBoxEXIFKeywords, &S::ChangeKeywords, EditEXIFKeywords, &S::Keywords}};
    for (const auto& [box, flag, edit, text] : tags) {
        i = Bind<S>(skSavePicture, false, [box, flag](S& p) { p.*flag = box->isChecked(); });
        connect(box, &QCheckBox::toggled, this, onIndex(i));
        i = Bind<S>(skSavePicture, false, [edit, text](S& p) { p.*text = edit->text(); });
        connect(edit, &QLineEdit::textChanged, this, onIndex(i));
    }
    i = Bind<S>(skSavePicture, false, [this](S& p) {
        QString folder = EditOutputFolder->text();
        // An empty folder stays empty: the current folder, never the root.
        if (!folder.isEmpty() && !folder.endsWith(u'/') && !folder.endsWith(u'\\')) folder += u'/';
        p.OutputFolder = folder;
    });
    // Stores the folder first, then lets EditOutputFolderChange clear the My Pictures check for a
    // path from the root.
    connect(EditOutputFolder, &QLineEdit::textChanged, this, [this, i](const QString& text) {
        FieldChanged(i);
        EditOutputFolderChange(text);
    });
    i = Bind<S>(skSavePicture, false, [this](S& p) {
        p.OutputFolderIsSubFolderOfMyPictures = CheckBoxSubFolderOfMyPictures->isChecked();
    });
    connect(CheckBoxSubFolderOfMyPictures, &QCheckBox::toggled, this, onIndex(i));
    i = Bind<S>(skSavePicture, false,
                [this](S& p) { p.DeleteSource = CheckBoxSaveDeleteSource->isChecked(); });
    connect(CheckBoxSaveDeleteSource, &QCheckBox::toggled, this, onIndex(i));
    connect(ButtonSelectOutputFolder, &QPushButton::clicked, this, [this] { Button2Click(); });

    // The value labels follow their track bars, also while a panel is filled.
    for (QSlider* s : {TrackBarLightenDarken, TrackBarGamma, TrackBarTwirl, TrackBarBloat,
                       TrackBarJPEGQuality, TrackBarJPEG2000Quality})
        connect(s, &QSlider::valueChanged, this, &TOptionPanels::UpdateValueLabels);
    connect(EditFileNameTemplate, &QLineEdit::textChanged, this,
            &TOptionPanels::UpdateFileNameTemplatePreview);
    connect(SpinEditStartIndexingFrom, &QSpinBox::valueChanged, this,
            &TOptionPanels::UpdateFileNameTemplatePreview);
}

// Runs every binding of kind in the order bound, which puts the save format first. A parameters
// object of another class is left as it is.
void TOptionPanels::ReadPanel(TStepKind kind, TTrovekParametersBase& p) const {
    for (const TFieldBinding& binding : FBindings)
        if (binding.Kind == kind) binding.Store(p);
}

void TOptionPanels::FieldChanged(int index) {
    // Nothing is stored while a panel is being filled, with no member shown, or when the member
    // has no parameters.
    if (FFilling || !FMember || !FMember->Parameters) return;
    const TFieldBinding& binding = FBindings[size_t(index)];
    // Skips a binding of another step kind, and every binding when ShowMember set skNone for
    // parameters of an unexpected class.
    if (binding.Kind != FMemberKind) return;
    binding.Store(*FMember->Parameters);
    if (binding.Preview) Preview();
}

void TOptionPanels::Preview() {
    if (FFilling || !FMember) return;
    // The preview callback is optional; without it, a change is only stored.
    if (OnPreview) OnPreview();
}

void TOptionPanels::UpdateValueLabels() {
    LabelLightenDarkenValue->setText(QString::number(TrackBarLightenDarken->value()));
    // 150 gives "1.50". Twirl and bloat go through float as their bindings do, and four
    // significant digits drop the float noise: 37 gives "0.0037".
    LabelGammaValue->setText(FixedText(TrackBarGamma->value() / 100.0, 2, 2));
    LabelTwirlValue->setText(FixedText(double(float(TrackBarTwirl->value()) / 10000.0f), 4, 4));
    LabelBloatValue->setText(FixedText(double(float(TrackBarBloat->value()) / 10.0f), 4, 4));
    LabelJPEGQualityValue->setText(QString::number(TrackBarJPEGQuality->value()) + u'%');
    LabelJPEG2000QualityValue->setText(QString::number(TrackBarJPEG2000Quality->value()) +
                                       QStringLiteral(":1"));
}

void TOptionPanels::UpdateFileNameTemplatePreview() {
    // The metadata is asked for only when a file is selected and the callback is set; otherwise
    // the sample uses none.
    const QString selected = OnSelectedInputFile ? OnSelectedInputFile() : QString();
    const TExifData* metadata = !selected.isEmpty() && OnInputMetadata ? OnInputMetadata(selected) : nullptr;
    LabelFilenameTemplatePreviewValue->setText(FileNameTemplatePreviewText(
        selected, metadata, EditFileNameTemplate->text(), SpinEditStartIndexingFrom->value()));
}

void TOptionPanels::SetResamplerNames(const QStringList& names) {
    // Both resampler lists get the same names in the same order, since ResamplerIndex is a
    // position in this list.
    for (QComboBox* box : {ComboBoxLoaderResampler, ComboBoxResizeResampler}) {
        box->clear();
        box->addItems(names);
    }
}

// ------------------------------------------------------------ showing

void TOptionPanels::ShowFormatOptions(int format) {
    // An unknown format leaves the options group that is showing.
    switch (format) {
    case SaveFormatJPEG:
        FormatOptions->setCurrentWidget(GroupBoxJPEG);
        break;
    case SaveFormatPNG:
        FormatOptions->setCurrentWidget(GroupBoxPNG);
        break;
    case SaveFormatBMP:
        FormatOptions->setCurrentWidget(GroupBoxBMP);
        break;
    case SaveFormatGIF:
        FormatOptions->setCurrentWidget(GroupBoxGIF);
        break;
    case SaveFormatJPEG2000:
        FormatOptions->setCurrentWidget(GroupBoxJPEG2000);
        break;
    case SaveFormatTIFF:
        FormatOptions->setCurrentWidget(GroupBoxTIFF);
        break;
    default:
        break;
    }
}

// Index 0 shows the date and time pickers with their note, and 1 hides them; any other index
// changes neither the note nor the pickers.
void TOptionPanels::ShowExifBranchFields(int typeIndex) {
    if (typeIndex == 0) {
        Label8->setText(
            QStringLiteral("Route process if photo was taken earlier or later then specified date and "
                           "time or there is no date and time found in file."));
    } else if (typeIndex == 1) {
        Label8->setText(
            QStringLiteral("Route process if flash was fired or not when photo was taken or there is "
                           "no flash fired information found in file."));
    } else {
        return;
    }
    for (QWidget* w : {static_cast<QWidget*>(Label7), static_cast<QWidget*>(DateTimePickerDate),
                       static_cast<QWidget*>(DateTimePickerTime)})
        w->setVisible(typeIndex == 0);
}

void TOptionPanels::ComboBoxEXIFBranchBySelect(int index) {
    ShowExifBranchFields(index);
    // Case names change only when the shown member is a case of the EXIF kind; the pickers follow
    // the index in any case.
    auto* stepCase = qobject_cast<TTrovekCase*>(FMember.data());
    if (!stepCase || FMemberKind != skExifInfo) return;
    // The number of cases stays; only the names over the pins change.
    stepCase->SetCaseNames(ExifCaseNames(index));
}

void TOptionPanels::EditOutputFolderChange(const QString& text) {
    // Ignored while filling, so that a stored folder does not change the stored check box.
    if (FFilling || FMemberKind != skSavePicture) return;
    // A folder given from the root (or a drive path) is not under My Pictures.
    if (text.startsWith(u'/') || (text.size() >= 2 && text[1] == u':'))
        CheckBoxSubFolderOfMyPictures->setChecked(false);
}

void TOptionPanels::Button2Click() {
    if (!OnSelectFolder) return;
    // The window is the dialog's parent, and the current text is its starting folder.
    const QString folder =
        OnSelectFolder(window(), QStringLiteral("Select output foler"), EditOutputFolder->text());
    // An empty answer, such as a cancelled dialog, leaves the folder as it is.
    if (folder.isEmpty()) return;
    // Setting the text stores the folder through its textChanged binding; unchecking then stores
    // the check box through its own binding.
    SetTextFromStart(EditOutputFolder, folder.endsWith(u'/') ? folder : folder + u'/');
    CheckBoxSubFolderOfMyPictures->setChecked(false);
}

// Size hints follow the shown panel alone, so the strip does not keep the height of its tallest
// panel.
QSize TOptionPanels::sizeHint() const {
    return currentWidget() ? currentWidget()->sizeHint() : QStackedWidget::sizeHint();
}

QSize TOptionPanels::minimumSizeHint() const {
    return currentWidget() ? currentWidget()->minimumSizeHint() : QStackedWidget::minimumSizeHint();
}

// The stack's own layout would answer for its highest panel.
bool TOptionPanels::hasHeightForWidth() const {
    return currentWidget() && currentWidget()->hasHeightForWidth();
}

// Without height-for-width, -1 tells the caller that no height depends on the width.
int TOptionPanels::heightForWidth(int width) const {
    return hasHeightForWidth() ? currentWidget()->heightForWidth(width) : -1;
}

int TOptionPanels::HeightToShow(int width) const {
    const QWidget* panel = currentWidget();
    if (!panel) return 0;
    // Never below the panel's minimum; where heightForWidth gives -1, the minimum is used.
    return std::max(panel->minimumSizeHint().height(), heightForWidth(width));
}

// Sets the shown member and its kind, fills the panel of that kind, and shows it. updateGeometry
// is needed because the size hints follow the current panel.
void TOptionPanels::ShowMember(TTrovekBase* member) {
    FMember = member;
    FMemberKind = StepKindOf(member, FPrototypes);
    TTrovekParametersBase* parameters = member ? member->Parameters.get() : nullptr;
    QWidget* panel = PanelSelect;
    // Generic, so each case picks the Fill overload for its parameter class. A failed cast leaves
    // PanelSelect, and with it skNone.
    auto fill = [&](auto* p, QWidget* own) {
        if (!p) return;
        Fill(*p);
        panel = own;
    };
    switch (FMemberKind) {
    case skLoader:
        fill(dynamic_cast<TMyTrovekParametersLoader*>(parameters), PanelLoader);
        break;
    case skResize:
        fill(dynamic_cast<TMyTrovekParametersResize*>(parameters), PanelResize);
        break;
    case skRotate:
        fill(dynamic_cast<TMyTrovekParametersRotate*>(parameters), PanelRotate);
        break;
    case skFlip:
        fill(dynamic_cast<TMyTrovekParametersFlip*>(parameters), PanelFlip);
        break;
    case skLightenDarken:
        fill(dynamic_cast<TMyTrovekParametersLighten*>(parameters), PanelLightenDarken);
        break;
    case skInvert:
        fill(dynamic_cast<TMyTrovekParametersInvert*>(parameters), PanelInvert);
        break;
    case skTwirl:
        fill(dynamic_cast<TMyTrovekParametersTwirl*>(parameters), PanelTwirl);
        break;
    case skBloat:
        fill(dynamic_cast<TMyTrovekParametersBloat*>(parameters), PanelBloat);
        break;
    case skFileName:
        fill(dynamic_cast<TMyTrovekParametersSaveFileName*>(parameters), PanelSaveFileName);
        break;
    case skExifInfo:
        fill(dynamic_cast<TMyTrovekParametersCaseByEXIF*>(parameters), PanelEXIFCase);
        break;
    case skSavePicture:
        fill(dynamic_cast<TMyTrovekParametersSave*>(parameters), PanelSaveImage);
        break;
    default:
        break;
    }
    // A member whose parameters are missing or of another class is not edited.
    if (panel == PanelSelect) FMemberKind = skNone;
    setCurrentWidget(panel);
    updateGeometry();
}

// ------------------------------------------------------------ filling

namespace {

// Blocks the panels' handlers while the controls are set from parameters.
class TFillGuard {
public:
    // Restores the earlier value rather than false, so a guard inside another one keeps the outer
    // one's block in place.
    explicit TFillGuard(bool& flag) : FFlag(flag), FOld(flag) { FFlag = true; }
    ~TFillGuard() { FFlag = FOld; }

private:
    bool& FFlag;
    bool FOld;
};

} // namespace

void TOptionPanels::Fill(const TMyTrovekParametersLoader& p) {
    TFillGuard guard(FFilling);
    // An index outside the list shows no choice.
    SetItemIndex(ComboBoxLoaderResampler, p.ResamplerIndex);
}

void TOptionPanels::Fill(const TMyTrovekParametersResize& p) {
    TFillGuard guard(FFilling);
    SpinEditWidth->setValue(p.Width);
    SpinEditHeight->setValue(p.Height);
    CheckBoxKeepAspect->setChecked(p.KeepAspectRatio);
    SetItemIndex(ComboBoxResizeResampler, p.ResamplerIndex);
}

void TOptionPanels::Fill(const TMyTrovekParametersRotate& p) {
    TFillGuard guard(FFilling);
    // Any other amount leaves the buttons as they were.
    switch (p.RotateAmount) {
    case 0:
        CheckFirst(RadioButtonRotateByEXIF);
        break;
    case 90:
        CheckFirst(RadioButtonRotate90);
        break;
    case 180:
        CheckFirst(RadioButtonRotate180);
        break;
    case 270:
        CheckFirst(RadioButtonRotate270);
        break;
    default:
        break;
    }
}

void TOptionPanels::Fill(const TMyTrovekParametersFlip& p) {
    TFillGuard guard(FFilling);
    // Any other mode leaves the buttons as they were.
    if (p.FlipMode == fmHorizontal)
        RadioButtonFlipHorizontally->setChecked(true);
    else if (p.FlipMode == fmVertical)
        RadioButtonFlipVertically->setChecked(true);
}

void TOptionPanels::Fill(const TMyTrovekParametersLighten& p) {
    TFillGuard guard(FFilling);
    // The slider clamps the amount to −255 to 255. A gamma of 1.5 gives 150, and 1.999 gives 199.
    TrackBarLightenDarken->setValue(p.Amount);
    TrackBarGamma->setValue(TruncToInt(p.Gamma * 100.0));
}

void TOptionPanels::Fill(const TMyTrovekParametersInvert& p) {
    TFillGuard guard(FFilling);
    CheckBoxInvertAlpha->setChecked(p.InvertA);
    CheckBoxInvertRed->setChecked(p.InvertR);
    CheckBoxInvertGreen->setChecked(p.InvertG);
    CheckBoxInvertBlue->setChecked(p.InvertB);
}

void TOptionPanels::Fill(const TMyTrovekParametersTwirl& p) {
    TFillGuard guard(FFilling);
    // Cut toward zero; the slider clamps to ±100. Bloat below is read the same way with ±50.
    TrackBarTwirl->setValue(TruncToInt(double(p.Amount * 10000.0f)));
}

void TOptionPanels::Fill(const TMyTrovekParametersBloat& p) {
    TFillGuard guard(FFilling);
    TrackBarBloat->setValue(TruncToInt(double(p.Amount * 10.0f)));
}

void TOptionPanels::Fill(const TMyTrovekParametersSaveFileName& p) {
    TFillGuard guard(FFilling);
    SetTextFromStart(EditFileNameTemplate, p.Template);
    SpinEditStartIndexingFrom->setValue(p.StartIndexingFrom);
    // Called here as well, because the selected input file may have changed while the template and
    // start index did not, and then no signal fires.
    UpdateFileNameTemplatePreview();
}

void TOptionPanels::Fill(const TMyTrovekParametersCaseByEXIF& p) {
    TFillGuard guard(FFilling);
    SetItemIndex(ComboBoxEXIFBranchBy, p.TypeIndex);
    // The pickers show whatever the kind of branching needs.
    ShowExifBranchFields(p.TypeIndex);
    const double day = std::trunc(p.ValueDate.Value);
    // A day the date edit cannot show leaves the picker's earlier date.
    if (day >= MinPickerDay && day <= MaxPickerDay)
        DateTimePickerDate->setDate(TDateTime(day).ToQDateTime().date());
    const double fraction = p.ValueTime.Value - std::trunc(p.ValueTime.Value);
    if (std::isfinite(fraction)) {
        // Only the fraction counts: 0.75 gives 64,800,000 ms, so 18:00. A negative time, such as
        // −0.25, uses its absolute fraction, so 06:00.
        const int msecs = int(std::nearbyint(std::fabs(fraction) * MSecsPerDay));
        // Rounding a fraction just under 1 can give 86,400,000, which is no time of day, so it is
        // held to the last millisecond.
        DateTimePickerTime->setTime(QTime::fromMSecsSinceStartOfDay(std::min(msecs, 86399999)));
    }
}

void TOptionPanels::Fill(const TMyTrovekParametersSave& p) {
    TFillGuard guard(FFilling);
    const std::pair<int32_t, QRadioButton*> formats[] = {
        {SaveFormatBMP, RadioButtonBMP}, {SaveFormatJPEG, RadioButtonJPEG},
        {SaveFormatPNG, RadioButtonPNG}, {SaveFormatTIFF, RadioButtonTIFF},
        {SaveFormatGIF, RadioButtonGIF}, {SaveFormatJPEG2000, RadioButtonJPEG2000}};
    // A format not in the table checks no button.
    for (const auto& [format, button] : formats)
        if (p.Format == format) button->setChecked(true);
    // Called directly, because the toggled handler does not switch the options while filling.
    ShowFormatOptions(p.Format);
    TrackBarJPEGQuality->setValue(p.JPEGQuality);
    SetItemIndex(ComboBoxJPEGChroma, p.JPEGChroma);
    CheckBoxJPEGProgressive->setChecked(p.JPEGProgressive);
    CheckBoxPNGInterlaced->setChecked(p.PNGInterlaced);
    CheckBoxPNG256->setChecked(p.PNG256);
    CheckBoxBMPRLE->setChecked(p.BMPRLE);
    TrackBarJPEG2000Quality->setValue(p.JPEG2000Quality);
    SetItemIndex(ComboBoxTIFFCompressionMode, p.TIFFCompression);
    // An unknown EXIF option leaves the buttons as they were.
    if (p.EXIFOption == eoTransfer)
        RadioButtonTransferEXIF->setChecked(true);
    else if (p.EXIFOption == eoNo)
        RadioButtonNoEXIF->setChecked(true);
    else if (p.EXIFOption == eoCreate)
        RadioButtonCreateEXIF->setChecked(true);
    CheckBoxEXIFTitle->setChecked(p.ChangeTitle);
    CheckBoxEXIFAuthor->setChecked(p.ChangeAuthor);
    CheckBoxEXIFCopyright->setChecked(p.ChangeCopyright);
    CheckBoxEXIFDescription->setChecked(p.ChangeDescription);
    CheckBoxEXIFComment->setChecked(p.ChangeComment);
    CheckBoxEXIFSubject->setChecked(p.ChangeSubject);
    CheckBoxEXIFKeywords->setChecked(p.ChangeKeywords);
    SetTextFromStart(EditEXIFTitle, p.Title);
    SetTextFromStart(EditEXIFAuthor, p.Author);
    SetTextFromStart(EditEXIFCopyright, p.Copyright);
    SetTextFromStart(EditEXIFDescription, p.Description);
    SetTextFromStart(EditEXIFComment, p.Comment);
    SetTextFromStart(EditEXIFSubject, p.Subject);
    SetTextFromStart(EditEXIFKeywords, p.Keywords);
    SetTextFromStart(EditOutputFolder, p.OutputFolder);
    CheckBoxSubFolderOfMyPictures->setChecked(p.OutputFolderIsSubFolderOfMyPictures);
    CheckBoxSaveDeleteSource->setChecked(p.DeleteSource);
}
