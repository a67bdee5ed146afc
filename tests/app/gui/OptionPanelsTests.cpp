// The option panels: parameters -> controls -> parameters, the panel in
// front for each kind, and what the controls store into the member shown.

#include "app/OptionPanels.h"
#include "app/StepMembers.h"
#include "app/StepSettings.h"
#include "imaging/Kernels.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimeEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Fields are built in declaration order, so Owner exists before CreateStepMembers gets it, and M
// is complete before Panels is built over it. Previews counts each OnPreview call, and Flow owns
// the flow members the tests make.
struct TPanelsFixture : ::testing::Test {
    QObject Owner;
    TStepMembers M = CreateStepMembers(&Owner);
    TOptionPanels Panels{M};
    int Previews = 0;
    // Each clone lives here, and its unique_ptr deletes it when the fixture ends.
    std::vector<std::unique_ptr<TTrovekBase>> Flow;

    TPanelsFixture() {
        // The resampler combo boxes are filled from KernelNames() before any test picks an index
        // in them.
        Panels.SetResamplerNames(KernelNames());
        // Each test reads Previews to tell which control changes ask for a preview and which store
        // silently.
        Panels.OnPreview = [this] { ++Previews; };
    }
    // A flow member of the prototype's kind with its own parameters.
    template <class T> T* Member(T* prototype) {
        // The clone is the prototype's kind, with parameters of its own, so editing it leaves the
        // prototype in M at its defaults.
        T* member = prototype->Clone();
        // With its parent taken away, the unique_ptr in Flow is the clone's one owner and deletes
        // it once.
        member->setParent(nullptr);
        Flow.emplace_back(member);
        return member;
    }
    // This dereferences without a null check, so P must be the parameter type of the member's
    // kind.
    template <class P> P& Params(TTrovekBase* member) { return *ParametersOf<P>(member); }
};

} // namespace

// Each block's values are set away from their defaults, and some lie outside any usual range
// (Height -3, Amount -120, JPEG2000Quality 300). This checks that Fill and Read hand them through
// unchanged.
TEST_F(TPanelsFixture, EveryPanelGivesBackTheParametersItWasFilledWith) {
    TMyTrovekParametersLoader loader;
    loader.ResamplerIndex = 7;
    TMyTrovekParametersResize resize;
    resize.Width = 640;
    resize.Height = -3;
    resize.KeepAspectRatio = false;
    resize.ResamplerIndex = 11;
    TMyTrovekParametersRotate rotate;
    rotate.RotateAmount = 270;
    TMyTrovekParametersFlip flip;
    flip.FlipMode = fmVertical;
    TMyTrovekParametersLighten lighten;
    lighten.Amount = -120;
    lighten.Gamma = 2.37;
    TMyTrovekParametersInvert invert;
    invert.InvertA = true;
    invert.InvertG = false;
    TMyTrovekParametersTwirl twirl;
    twirl.Amount = -0.0042f;
    TMyTrovekParametersBloat bloat;
    bloat.Amount = 3.5f;
    TMyTrovekParametersSaveFileName fileName;
    fileName.Template = QStringLiteral("{n} {et}{e}");
    fileName.StartIndexingFrom = -9;
    TMyTrovekParametersCaseByEXIF exif;
    exif.TypeIndex = 1;
    exif.ValueDate = EncodeDateTime(2019, 3, 12, 0, 0, 0, 0);
    exif.ValueTime = TDateTime(EncodeDateTime(1899, 12, 30, 18, 30, 15, 0).Value);
    TMyTrovekParametersSave save;
    save.Format = SaveFormatJPEG2000;
    save.JPEGQuality = 55;
    save.JPEGChroma = 3;
    save.JPEGProgressive = true;
    save.PNGInterlaced = true;
    save.PNG256 = true;
    save.BMPRLE = true;
    save.JPEG2000Quality = 300;
    save.TIFFCompression = 4;
    save.OutputFolder = QStringLiteral("/data/out/");
    save.OutputFolderIsSubFolderOfMyPictures = false;
    save.DeleteSource = true;
    save.EXIFOption = eoCreate;
    save.ChangeTitle = save.ChangeComment = save.ChangeKeywords = true;
    save.Title = QStringLiteral("T");
    save.Author = QStringLiteral("A");
    save.Copyright = QStringLiteral("C");
    save.Description = QStringLiteral("D");
    save.Comment = QStringLiteral("Co");
    save.Subject = QStringLiteral("S");
    save.Keywords = QStringLiteral("K1, K2");

    // The result is read into a fresh default object of the filled type, because decay_t strips
    // the const reference. A field the panel never writes therefore comes back at its default, not
    // at the filled value.
    auto roundTrip = [this](const auto& filled) {
        Panels.Fill(filled);
        std::decay_t<decltype(filled)> read;
        Panels.Read(read);
        return read;
    };
    EXPECT_EQ(roundTrip(loader).ResamplerIndex, 7);
    const auto r = roundTrip(resize);
    EXPECT_EQ(r.Width, 640);
    EXPECT_EQ(r.Height, -3);
    EXPECT_FALSE(r.KeepAspectRatio);
    EXPECT_EQ(r.ResamplerIndex, 11);
    EXPECT_EQ(roundTrip(rotate).RotateAmount, 270);
    EXPECT_EQ(roundTrip(flip).FlipMode, fmVertical);
    const auto l = roundTrip(lighten);
    EXPECT_EQ(l.Amount, -120);
    EXPECT_DOUBLE_EQ(l.Gamma, 2.37);
    const auto i = roundTrip(invert);
    // InvertR and InvertB were never set on invert, so true here is what a default block gives
    // back through the panel.
    EXPECT_TRUE(i.InvertA && i.InvertR && !i.InvertG && i.InvertB);
    EXPECT_FLOAT_EQ(roundTrip(twirl).Amount, -0.0042f);
    EXPECT_FLOAT_EQ(roundTrip(bloat).Amount, 3.5f);
    const auto f = roundTrip(fileName);
    EXPECT_EQ(f.Template, fileName.Template);
    EXPECT_EQ(f.StartIndexingFrom, -9);
    const auto e = roundTrip(exif);
    EXPECT_EQ(e.TypeIndex, 1);
    EXPECT_EQ(e.ValueDate, exif.ValueDate);
    // The time comes back as a double through the time picker, so it is compared within 1e-9
    // rather than exactly.
    EXPECT_NEAR(e.ValueTime.Value, exif.ValueTime.Value, 1e-9);
    const auto s = roundTrip(save);
    EXPECT_EQ(s.Format, SaveFormatJPEG2000);
    EXPECT_EQ(s.JPEGQuality, 55);
    EXPECT_EQ(s.JPEGChroma, 3);
    EXPECT_TRUE(s.JPEGProgressive && s.PNGInterlaced && s.PNG256 && s.BMPRLE);
    EXPECT_EQ(s.JPEG2000Quality, 300);
    EXPECT_EQ(s.TIFFCompression, 4);
    EXPECT_EQ(s.OutputFolder, save.OutputFolder);
    EXPECT_FALSE(s.OutputFolderIsSubFolderOfMyPictures);
    EXPECT_TRUE(s.DeleteSource);
    EXPECT_EQ(s.EXIFOption, eoCreate);
    // Only the three Change flags set true in the filled block come back true; the other four must
    // stay false.
    EXPECT_TRUE(s.ChangeTitle && !s.ChangeAuthor && !s.ChangeCopyright && !s.ChangeDescription &&
                s.ChangeComment && !s.ChangeSubject && s.ChangeKeywords);
    EXPECT_EQ(QStringList({s.Title, s.Author, s.Copyright, s.Description, s.Comment, s.Subject, s.Keywords}),
              QStringList({"T", "A", "C", "D", "Co", "S", "K1, K2"}));
    // Filling a save block also brings the options group for its Format to the front, here
    // JPEG2000.
    EXPECT_EQ(Panels.FormatOptions->currentWidget(), Panels.GroupBoxJPEG2000);
}

TEST_F(TPanelsFixture, ValuesNoControlCanShowAreKept) {
    // A kernel index outside the list, a rotation and a format without a
    // button: the controls show no choice or keep what they showed, and reading
    // keeps the value.
    TMyTrovekParametersResize resize;
    // 99 lies past the end of the kernel list, so the resampler box can show no entry for it.
    resize.ResamplerIndex = 99;
    Panels.Fill(resize);
    // Reading into a copy of the filled block shows that Read leaves the field alone when its
    // control holds no choice. A fresh block would hide that.
    TMyTrovekParametersResize read = resize;
    Panels.Read(read);
    EXPECT_EQ(read.ResamplerIndex, 99);

    TMyTrovekParametersRotate rotate;
    rotate.RotateAmount = 45;
    // The copy is taken before Fill, so it still holds 45 if Read finds no checked rotation button
    // and writes nothing.
    TMyTrovekParametersRotate rotateRead = rotate;
    Panels.Fill(rotate);
    Panels.Read(rotateRead);
    EXPECT_EQ(rotateRead.RotateAmount, 45); // no button was ever checked

    TMyTrovekParametersLighten lighten;
    // NaN compares false with everything, so a plain range check would not catch it before it
    // reaches the gamma track bar.
    lighten.Gamma = std::numeric_limits<double>::quiet_NaN();
    Panels.Fill(lighten); // no crash; the track bar stays in range
    // 1 is the lowest value the test accepts for the gamma track bar after filling with NaN.
    EXPECT_GE(Panels.TrackBarGamma->value(), 1);
}

TEST_F(TPanelsFixture, ThePanelInFrontFollowsTheKindShown) {
    // A resize member is shown first so that its panel is in front, and its Width can be checked
    // later.
    TTrovekTask* resize = Member(M.TrovekTask1);
    Panels.ShowMember(resize);
    EXPECT_EQ(Panels.currentWidget(), Panels.PanelResize);
    EXPECT_EQ(Panels.MemberKind(), skResize);
    // Several kinds share PanelSelect: two cases, a task, the unclosed prototype TrovekProcess1
    // and a null member. Every other kind has its own panel.
    const std::pair<TTrovekBase*, QWidget*> cases[] = {{Member(M.TrovekCase3), Panels.PanelSelect},
                                                       {Member(M.TrovekTask3), Panels.PanelSelect},
                                                       {Member(M.TrovekCase1), Panels.PanelSelect},
                                                       {M.TrovekProcess1, Panels.PanelSelect},
                                                       {nullptr, Panels.PanelSelect},
                                                       {Member(M.TrovekTask5), Panels.PanelLoader},
                                                       {Member(M.TrovekTask2), Panels.PanelRotate},
                                                       {Member(M.TrovekTask4), Panels.PanelFlip},
                                                       {Member(M.TrovekTask6), Panels.PanelLightenDarken},
                                                       {Member(M.TrovekTask7), Panels.PanelInvert},
                                                       {Member(M.TrovekTask8), Panels.PanelTwirl},
                                                       {Member(M.TrovekTask9), Panels.PanelBloat},
                                                       {Member(M.TrovekTask10), Panels.PanelSaveFileName},
                                                       {Member(M.TrovekCase2), Panels.PanelEXIFCase},
                                                       {Member(M.TrovekResults1), Panels.PanelSaveImage}};
    // The members are shown in table order, so each check also covers switching from the previous
    // panel.
    for (const auto& [member, panel] : cases) {
        Panels.ShowMember(member);
        EXPECT_EQ(Panels.currentWidget(), panel) << (member ? member->TaskName().toStdString() : "none");
    }
    // The empty panel edits nothing: changing a resize control now stores nowhere.
    Panels.ShowMember(Member(M.TrovekCase3));
    // After a PanelSelect member is shown, the resize controls are bound to no member. Changing
    // the width spin box must leave the earlier resize member's Width as it was.
    const int widthBefore = Params<TMyTrovekParametersResize>(resize).Width;
    Panels.SpinEditWidth->setValue(widthBefore + 5);
    EXPECT_EQ(Params<TMyTrovekParametersResize>(resize).Width, widthBefore);
    // None of the ShowMember calls above, nor the width change, may have called OnPreview.
    EXPECT_EQ(Previews, 0); // showing members starts no preview
}

TEST_F(TPanelsFixture, ControlsStoreIntoTheMemberShownOnly) {
    // Two members of the same kind check that the controls write only into the one shown, not into
    // every member of that kind.
    TTrovekTask* first = Member(M.TrovekTask8);
    TTrovekTask* second = Member(M.TrovekTask8);
    Params<TMyTrovekParametersTwirl>(second).Amount = 0.00015f;
    Panels.ShowMember(second);
    // One track bar step is 0.0001 of amount, so 0.00015 shows as step 1.
    EXPECT_EQ(Panels.TrackBarTwirl->value(), 1);
    // Only the slider moved; filling the controls must not round the shown member's amount to
    // 0.0001.
    EXPECT_FLOAT_EQ(Params<TMyTrovekParametersTwirl>(second).Amount, 0.00015f); // showing stores nothing
    Panels.TrackBarTwirl->setValue(25);
    // 25 steps times 0.0001 gives 0.0025, which is stored into the shown member only.
    EXPECT_FLOAT_EQ(Params<TMyTrovekParametersTwirl>(second).Amount, 0.0025f);
    // 0.001 is the default, so the other member is untouched.
    EXPECT_FLOAT_EQ(Params<TMyTrovekParametersTwirl>(first).Amount, 0.001f);
    // The value label shows four decimals, matching the step size.
    EXPECT_EQ(Panels.LabelTwirlValue->text(), QStringLiteral("0.0025"));
    // Exactly one preview, from the slider change; showing the member added none.
    EXPECT_EQ(Previews, 1);
    // The prototype keeps its defaults.
    EXPECT_FLOAT_EQ(Params<TMyTrovekParametersTwirl>(M.TrovekTask8).Amount, 0.001f);
}

TEST_F(TPanelsFixture, TheLoaderKernelIsTheLoaderBoxIndexWithoutPreview) {
    TTrovekTask* resize = Member(M.TrovekTask1);
    Panels.ShowMember(resize);
    Panels.ComboBoxResizeResampler->setCurrentIndex(2);
    // setCurrentIndex does not emit activated in Qt, so the test emits it by hand as a user's pick
    // would.
    emit Panels.ComboBoxResizeResampler->activated(2);
    EXPECT_EQ(Previews, 1);
    TTrovekTask* loader = Member(M.TrovekTask5);
    Panels.ShowMember(loader);
    Panels.ComboBoxLoaderResampler->setCurrentIndex(9);
    emit Panels.ComboBoxLoaderResampler->activated(9);
    // The loader's pick goes into the loader's ResamplerIndex and leaves the earlier resize
    // member's 2 alone.
    EXPECT_EQ(Params<TMyTrovekParametersLoader>(loader).ResamplerIndex, 9);
    EXPECT_EQ(Params<TMyTrovekParametersResize>(resize).ResamplerIndex, 2);
    // Still one: the resize pick asked for a preview, the loader pick did not.
    EXPECT_EQ(Previews, 1);
}

TEST_F(TPanelsFixture, BranchingByFlashHidesThePickersAndRenamesTheCases) {
    TTrovekCase* exif = Member(M.TrovekCase2);
    Panels.ShowMember(exif);
    // isVisible is true only when the widget and all its ancestors are shown, so the panels must
    // be on screen for the visibility checks to mean anything.
    Panels.show();
    Panels.ComboBoxEXIFBranchBy->setCurrentIndex(1);
    emit Panels.ComboBoxEXIFBranchBy->activated(1);
    // Index 1 branches by flash: the date and time pickers and Label7 are hidden, and the three
    // case names are replaced.
    EXPECT_EQ(Params<TMyTrovekParametersCaseByEXIF>(exif).TypeIndex, 1);
    EXPECT_FALSE(Panels.DateTimePickerDate->isVisible());
    EXPECT_FALSE(Panels.Label7->isVisible());
    EXPECT_EQ(exif->CaseNames(), QStringList({"Flash fired", "Flash not fired",
                                              "No flash fired information specified in picture"}));
    EXPECT_EQ(exif->CaseCount(), 3);
    Panels.ComboBoxEXIFBranchBy->setCurrentIndex(0);
    // Going back to index 0 shows the pickers again and restores the names from ExifCaseNames(0).
    // The count stays 3 either way.
    emit Panels.ComboBoxEXIFBranchBy->activated(0);
    EXPECT_TRUE(Panels.DateTimePickerDate->isVisible());
    EXPECT_TRUE(Panels.DateTimePickerTime->isVisible());
    EXPECT_EQ(exif->CaseNames(), ExifCaseNames(0));
    EXPECT_EQ(exif->CaseCount(), 3);
    EXPECT_TRUE(Panels.Label8->text().startsWith(QStringLiteral("Route process if photo was taken")));
}

// Typed text sets OutputFolderIsSubFolderOfMyPictures from its form: a relative path keeps the
// flag, a drive letter or a leading slash clears it. A trailing slash is added to any non-empty
// folder.
TEST_F(TPanelsFixture, OutputFolderFromTheRootLeavesMyPictures) {
    TTrovekResults* save = Member(M.TrovekResults1);
    Panels.ShowMember(save);
    auto& p = Params<TMyTrovekParametersSave>(save);
    ASSERT_TRUE(Panels.CheckBoxSubFolderOfMyPictures->isChecked());
    Panels.EditOutputFolder->setText(QStringLiteral("Sub/Out"));
    EXPECT_EQ(p.OutputFolder, QStringLiteral("Sub/Out/"));
    EXPECT_TRUE(p.OutputFolderIsSubFolderOfMyPictures);
    Panels.EditOutputFolder->setText(QStringLiteral("D:\\Out"));
    EXPECT_FALSE(p.OutputFolderIsSubFolderOfMyPictures);
    // Even with the box checked again, the absolute "/srv/Out" clears the flag.
    Panels.CheckBoxSubFolderOfMyPictures->setChecked(true);
    Panels.EditOutputFolder->setText(QStringLiteral("/srv/Out"));
    EXPECT_EQ(p.OutputFolder, QStringLiteral("/srv/Out/"));
    EXPECT_FALSE(p.OutputFolderIsSubFolderOfMyPictures);
    Panels.EditOutputFolder->setText(QString());
    // Empty text stays empty; no slash is added that would make it the root.
    EXPECT_EQ(p.OutputFolder, QString()); // never the root folder
}

// A text wider than its field shows its start when a member is shown, as
// the field shows it when the text is typed from its start.
TEST_F(TPanelsFixture, TextFieldsShowTheStartOfTheirText) {
    // Eight repeats make the text far wider than a field on a 480 pixel wide panel.
    const QString longText = QStringLiteral("The start of a text")
                                 .append(QStringLiteral(", much wider than its field").repeated(8));
    TTrovekResults* save = Member(M.TrovekResults1);
    auto& s = Params<TMyTrovekParametersSave>(save);
    for (QString* text : {&s.Title, &s.Author, &s.Copyright, &s.Description, &s.Comment, &s.Subject,
                          &s.Keywords, &s.OutputFolder})
        *text = longText;
    TTrovekTask* fileName = Member(M.TrovekTask10);
    Params<TMyTrovekParametersSaveFileName>(fileName).Template = longText + QStringLiteral("{n}{e}");
    // The panel needs a real size and to be shown, so that grab() paints fields at their laid-out
    // width.
    Panels.resize(480, 600);
    Panels.show();
    const std::pair<TTrovekBase*, std::vector<QLineEdit*>> cases[] = {
        {save,
         {Panels.EditEXIFTitle, Panels.EditEXIFAuthor, Panels.EditEXIFCopyright, Panels.EditEXIFDescription,
          Panels.EditEXIFComment, Panels.EditEXIFSubject, Panels.EditEXIFKeywords, Panels.EditOutputFolder}},
        {fileName, {Panels.EditFileNameTemplate}},
    };
    for (const auto& [member, edits] : cases) {
        Panels.ShowMember(member);
        QApplication::processEvents(); // laid out
        for (QLineEdit* edit : edits) {
            SCOPED_TRACE(edit->text().right(12).toStdString());
            // shown is the field as ShowMember left it. end and home then move the cursor without
            // selecting, giving the two extreme views.
            const QImage shown = edit->grab().toImage();
            edit->end(false);
            const QImage end = edit->grab().toImage();
            edit->home(false);
            const QImage start = edit->grab().toImage();
            // If the start and end views matched, the text would fit, and the check below would
            // prove nothing.
            ASSERT_NE(start, end); // the text is wider than its field
            EXPECT_EQ(shown, start);
        }
    }
}

// OnSelectFolder is replaced, so no dialog opens. It records the title and returns answer, which
// is empty at first, as a cancelled dialog would be.
TEST_F(TPanelsFixture, TheFolderDialogChangesTheFolderOnlyWhenAFolderIsChosen) {
    TTrovekResults* save = Member(M.TrovekResults1);
    Panels.ShowMember(save);
    auto& p = Params<TMyTrovekParametersSave>(save);
    QString answer;
    QString title;
    Panels.OnSelectFolder = [&](QWidget*, const QString& t, const QString&) {
        title = t;
        return answer;
    };
    Panels.Button2Click();
    EXPECT_EQ(title, QStringLiteral("Select output foler"));
    // With an empty answer the member keeps its default folder, "Pellatrix Output/" under My
    // Pictures.
    EXPECT_EQ(p.OutputFolder, QStringLiteral("Pellatrix Output/"));
    EXPECT_TRUE(p.OutputFolderIsSubFolderOfMyPictures);
    answer = QStringLiteral("/home/u/Out/");
    Panels.Button2Click();
    // A chosen folder is stored as returned, and because it is absolute the My Pictures flag is
    // cleared.
    EXPECT_EQ(p.OutputFolder, answer);
    EXPECT_FALSE(p.OutputFolderIsSubFolderOfMyPictures);
}

TEST_F(TPanelsFixture, FormatButtonsStoreTheCodecFormatAndShowItsOptions) {
    TTrovekResults* save = Member(M.TrovekResults1);
    Panels.ShowMember(save);
    const std::tuple<QRadioButton*, int, QGroupBox*> cases[] = {
        {Panels.RadioButtonPNG, SaveFormatPNG, Panels.GroupBoxPNG},
        {Panels.RadioButtonBMP, SaveFormatBMP, Panels.GroupBoxBMP},
        {Panels.RadioButtonGIF, SaveFormatGIF, Panels.GroupBoxGIF},
        {Panels.RadioButtonJPEG2000, SaveFormatJPEG2000, Panels.GroupBoxJPEG2000},
        {Panels.RadioButtonTIFF, SaveFormatTIFF, Panels.GroupBoxTIFF},
        {Panels.RadioButtonJPEG, SaveFormatJPEG, Panels.GroupBoxJPEG}};
    // Checking a button stores the format into the member and brings that format's options group
    // to the front.
    for (const auto& [button, format, group] : cases) {
        button->setChecked(true);
        EXPECT_EQ(Params<TMyTrovekParametersSave>(save).Format, format);
        EXPECT_EQ(Panels.FormatOptions->currentWidget(), group);
    }
    Panels.TrackBarJPEGQuality->setValue(70);
    // JPEG quality is labelled as a percent, JPEG2000 quality as a compression ratio "N:1", and
    // the slider value is stored as is.
    EXPECT_EQ(Panels.LabelJPEGQualityValue->text(), QStringLiteral("70%"));
    Panels.TrackBarJPEG2000Quality->setValue(40);
    EXPECT_EQ(Panels.LabelJPEG2000QualityValue->text(), QStringLiteral("40:1"));
    EXPECT_EQ(Params<TMyTrovekParametersSave>(save).JPEG2000Quality, 40);
    // No save panel control above asked for a preview.
    EXPECT_EQ(Previews, 0);
}

TEST(OptionPanelTexts, FixedTextRoundsHalvesAwayFromZero) {
    // As the cases show, precision counts significant digits and digits sets the decimals shown.
    // For example, 1.25 to two significant digits rounds away from zero to 1.3, then shows as
    // "1.30".
    const std::tuple<double, int, int, const char*> cases[] = {
        {1.25, 2, 2, "1.30"},           {1.0, 2, 2, "1.00"},
        {0.05, 2, 2, "0.05"},           {5.0, 2, 2, "5.00"},
        {0.0025, 4, 4, "0.0025"},       {-0.01, 4, 4, "-0.0100"},
        {double(0.1f), 4, 4, "0.1000"}, {0.0, 4, 4, "0.0000"},
        {-2.5, 4, 4, "-2.5000"}};
    for (const auto& [value, precision, digits, text] : cases)
        EXPECT_EQ(FixedText(value, precision, digits), QString::fromLatin1(text)) << value;
}

// The EXIF case's time picker writes the time as the user's locale does,
// with seconds and without a time zone it could not edit.
TEST(OptionPanelTexts, TheTimePickerFollowsTheLocale) {
    // Each locale builds a new TOptionPanels, since the time format is read when the panels are
    // constructed.
    struct TCase {
        QLocale Locale;
        bool TwelveHours;
    } cases[] = {{QLocale(QLocale::English, QLocale::UnitedStates), true},
                 {QLocale(QLocale::German, QLocale::Germany), false}};
    // The default locale is saved, because setDefault changes it for the whole process and later
    // tests would inherit it.
    const QLocale saved;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Locale.name().toStdString());
        QLocale::setDefault(c.Locale);
        QObject owner;
        TOptionPanels panels(CreateStepMembers(&owner));
        const QString format = panels.DateTimePickerTime->displayFormat();
        EXPECT_TRUE(format.contains(QStringLiteral("ss"))) << format.toStdString();
        // 't' in a Qt display format shows a time zone, which the picker could not edit.
        EXPECT_FALSE(format.contains(u't')) << format.toStdString();
        EXPECT_EQ(format.contains(QStringLiteral("AP"), Qt::CaseInsensitive), c.TwelveHours)
            << format.toStdString();
    }
    // The saved default locale is put back once all cases have run.
    QLocale::setDefault(saved);
}
