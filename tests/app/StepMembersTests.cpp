/*
 * Checks that CreateStepMembers builds fifteen members under one owner, each with a fixed object
 * name, task name, image index, ID and parameters type. It also checks the process member's
 * palette of prototypes with their input and output classes, case names and settings handlers. A
 * second test links clones of two prototypes behind the process member and runs two file names
 * through them with plain handlers, checking that the results handler sees each file in order. The
 * remaining tests check parameter defaults, and that Clone on parameters, TMyTrovekData and
 * TStrings gives a copy with the same values and its own bitmap, EXIF and list objects.
 */
#include "app/MyTrovekData.h"
#include "app/StepMembers.h"
#include "app/StepParameters.h"
#include "platform/Bitmap32.h"
#include "platform/ExifData.h"

#include <QObject>
#include <gtest/gtest.h>

// The table holds one row per member, fifteen in all, and every row is checked the same way, so a
// new member needs a new row with all six columns filled in.
TEST(StepMembers, FifteenMembersWithTheirIdentities) {
    QObject owner;
    const TStepMembers m = CreateStepMembers(&owner);
    struct Case {
        TTrovekBase* member;
        const char* component;
        const char* taskName;
        int imageIndex;
        const char* id;
        // When set, this is the exact dynamic type the member's Parameters must have; a subclass
        // of it would not match.
        const std::type_info* parameters; // nullptr: none
    } cases[] = {
        {m.TrovekProcess1, "TrovekProcess1", "Input file", 5, "{1C3C40C4-7B92-4BE2-9805-A2ABA3322105}",
         nullptr},
        {m.TrovekTask5, "TrovekTask5", "Loader", 6, "{7E3645F6-B472-4767-829A-DD9599314007}",
         &typeid(TMyTrovekParametersLoader)},
        {m.TrovekTask1, "TrovekTask1", "Resize", 2, "{F47578EF-091A-4441-A025-EE8D74E67D3C}",
         &typeid(TMyTrovekParametersResize)},
        {m.TrovekTask2, "TrovekTask2", "Rotate", 3, "{A03E7266-DB33-41A8-918C-B18579C2E971}",
         &typeid(TMyTrovekParametersRotate)},
        {m.TrovekTask3, "TrovekTask3", "Grayscale", 4, "{A85B15FC-2BC5-4162-9B31-65A5063BEC83}", nullptr},
        {m.TrovekTask4, "TrovekTask4", "Flip", 5, "{C0FCD846-68B6-421C-84CB-354226100F31}",
         &typeid(TMyTrovekParametersFlip)},
        {m.TrovekTask6, "TrovekTask6", "Lighten/darken", 9, "{37322204-C0EF-4A74-99A8-8A50631F7BFB}",
         &typeid(TMyTrovekParametersLighten)},
        {m.TrovekTask7, "TrovekTask7", "Invert", 10, "{9B6D7E83-CBEE-4A61-A5D5-2163824623BE}",
         &typeid(TMyTrovekParametersInvert)},
        {m.TrovekTask8, "TrovekTask8", "Twirl", 11, "{4301E45D-6401-4BA0-9E43-80CCE337660A}",
         &typeid(TMyTrovekParametersTwirl)},
        {m.TrovekTask9, "TrovekTask9", "Bloat", 12, "{B4660A64-236C-4715-A01E-2CA0BC8A1004}",
         &typeid(TMyTrovekParametersBloat)},
        {m.TrovekTask10, "TrovekTask10", "File name", 13, "{1BB49F67-88EF-4DD4-86D5-214EBE5E9282}",
         &typeid(TMyTrovekParametersSaveFileName)},
        {m.TrovekCase1, "TrovekCase1", "Lossy or lossless", 7, "{739D3C14-0FE5-4443-8D73-6ADEB23775E8}",
         nullptr},
        {m.TrovekCase2, "TrovekCase2", "EXIF info", 14, "{790834E0-0EDD-461A-8D88-ED6C7DB9AEF1}",
         &typeid(TMyTrovekParametersCaseByEXIF)},
        {m.TrovekCase3, "TrovekCase3", "Bit depth", 15, "{ACEF2075-477D-423F-A582-2DD8EBAE4168}", nullptr},
        {m.TrovekResults1, "TrovekResults1", "Save picture", 8, "{F0C7FD39-BA49-4EB8-BD5E-FBFCCF40BA69}",
         &typeid(TMyTrovekParametersSave)},
    };
    for (const auto& c : cases) {
        // ASSERT stops the test at the first null member, because each later check dereferences
        // it; the streamed component name tells which row failed.
        ASSERT_NE(c.member, nullptr) << c.component;
        EXPECT_EQ(c.member->parent(), &owner);
        EXPECT_EQ(c.member->objectName(), QString::fromLatin1(c.component));
        EXPECT_EQ(c.member->TaskName(), QString::fromUtf8(c.taskName));
        EXPECT_EQ(c.member->ImageIndex(), c.imageIndex) << c.component;
        EXPECT_EQ(c.member->ID(), QString::fromLatin1(c.id));
        if (c.parameters) {
            ASSERT_NE(c.member->Parameters, nullptr) << c.component;
            // typeid on the dereferenced object gives its dynamic type, so this compares the
            // concrete class rather than the declared base.
            EXPECT_EQ(typeid(*c.member->Parameters), *c.parameters) << c.component;
        } else {
            EXPECT_EQ(c.member->Parameters, nullptr) << c.component;
        }
    }
    // The palette, in the order of the editor's task buttons.
    EXPECT_EQ(m.TrovekProcess1->Tasks, m.Prototypes());
    EXPECT_EQ(m.Prototypes().size(), 14);
    for (TTrovekTaskBase* t : m.Prototypes())
        EXPECT_EQ(t->ParentProcess(), m.TrovekProcess1);

    // The process member takes a TStrings list of file names and emits TMyTrovekData, while every
    // prototype takes TMyTrovekData; only the results member has a nullptr output class.
    EXPECT_EQ(m.TrovekProcess1->InputClass(), &TStrings::staticMetaObject);
    EXPECT_EQ(m.TrovekProcess1->OutputClass(), &TMyTrovekData::staticMetaObject);
    for (TTrovekTaskBase* t : m.Prototypes()) {
        EXPECT_EQ(t->InputClass(), &TMyTrovekData::staticMetaObject) << t->TaskName().toStdString();
        EXPECT_EQ(t->OutputClass(), t == m.TrovekResults1 ? nullptr : &TMyTrovekData::staticMetaObject)
            << t->TaskName().toStdString();
    }

    // Each case member's CaseCount must match the length of its CaseNames list: 2, 3 and 5.
    EXPECT_EQ(m.TrovekCase1->CaseNames(),
              (QStringList{"Input image format is lossy", "Input image format is lossless"}));
    EXPECT_EQ(m.TrovekCase1->CaseCount(), 2);
    EXPECT_EQ(m.TrovekCase2->CaseCount(), 3);
    EXPECT_EQ(m.TrovekCase2->CaseNames(), (QStringList{"Photo taken earlier then specified date time",
                                                       "Photo taken later then specified date time",
                                                       "No date time specified in picture"}));
    EXPECT_EQ(m.TrovekCase3->CaseCount(), 5);
    EXPECT_EQ(m.TrovekCase3->CaseNames(),
              (QStringList{"8 bit or less", "16 bit", "24 bit", "32 bit", "48 bit or more"}));

    // Settings handlers exactly where there are settings.
    EXPECT_FALSE(m.TrovekProcess1->OnSettingsSave);
    // Grayscale has no parameters in the table and so has neither handler; for the two case
    // members only one handler each is checked here.
    EXPECT_FALSE(m.TrovekTask3->OnSettingsSave || m.TrovekTask3->OnSettingsLoad);
    EXPECT_FALSE(m.TrovekCase1->OnSettingsSave || m.TrovekCase3->OnSettingsLoad);
    // Each of these tasks has a parameters type in the table and must have both a writer and a
    // reader.
    for (TTrovekTask* t : {m.TrovekTask5, m.TrovekTask1, m.TrovekTask2, m.TrovekTask4, m.TrovekTask6,
                           m.TrovekTask7, m.TrovekTask8, m.TrovekTask9, m.TrovekTask10})
        EXPECT_TRUE(t->OnSettingsSave && t->OnSettingsLoad) << t->TaskName().toStdString();
    EXPECT_TRUE(m.TrovekCase2->OnSettingsSave && m.TrovekCase2->OnSettingsLoad);
    EXPECT_TRUE(m.TrovekResults1->OnSettingsSave && m.TrovekResults1->OnSettingsLoad);
}

// Builds a two-step flow from clones and runs it directly through Execute, with handlers set on
// the prototypes before cloning.
TEST(StepMembers, AFlowRunsWithoutAWindow) {
    QObject owner;
    TStepMembers m = CreateStepMembers(&owner);
    QStringList seen;
    // Turns the TStrings input into a TTrovekBatchWork holding one TMyTrovekData per name, with
    // FileIndex counting from 1, so the two names become jobs 1 and 2.
    m.TrovekProcess1->OnTaskFunction = [](TTrovekProcess*, QObject* input, QObject*& output) {
        auto* batch = new TTrovekBatchWork;
        const QStringList names = qobject_cast<TStrings*>(input)->Strings;
        for (int i = 0; i < names.size(); ++i) {
            auto* data = new TMyTrovekData;
            data->InputFileName = names[i];
            data->FileIndex = i + 1;
            batch->Jobs.append(data);
        }
        output = batch;
        return true;
    };
    // Passes the same object on as its output after setting OutputFileName, so the results handler
    // sees that change.
    m.TrovekTask3->OnTaskFunction = [](TTrovekTask*, QObject* input, QObject*& output) {
        qobject_cast<TMyTrovekData*>(input)->OutputFileName = QStringLiteral("grey");
        output = input;
        return true;
    };
    // Captures seen by reference and packs index, input name and output name into one string, so a
    // single list comparison checks all three fields for both files.
    m.TrovekResults1->OnTaskFunction = [&](TTrovekResults*, QObject* results) {
        auto* data = qobject_cast<TMyTrovekData*>(results);
        seen.append(
            QStringLiteral("%1 %2 %3").arg(data->FileIndex).arg(data->InputFileName, data->OutputFileName));
        return true;
    };
    // Flow members are clones of the prototypes, linked under the class rules.
    TTrovekTask* grey = m.TrovekTask3->Clone();
    TTrovekResults* save = m.TrovekResults1->Clone();
    // RunChainMembers holds the clones, while AddNextTask sets the order process, then grey, then
    // save.
    m.TrovekProcess1->RunChainMembers = {grey, save};
    m.TrovekProcess1->AddNextTask(grey);
    grey->AddNextTask(save);
    EXPECT_EQ(ParametersOf<TMyTrovekParametersSave>(save)->Format, 2);
    EXPECT_NE(save->Parameters.get(), m.TrovekResults1->Parameters.get());

    TStrings input({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.png")});
    m.TrovekProcess1->Execute(&input);
    // Both jobs reach the results handler in input order, and each carries the output name "grey"
    // set by the grey step.
    EXPECT_EQ(seen, (QStringList{"1 /p/a.jpg grey", "2 /p/b.png grey"}));
    m.TrovekProcess1->ClearRunChain();
}

// Checks defaults of two parameter types, and that Clone returns an object of the same dynamic
// type with the changed fields copied.
TEST(StepParameters, DefaultsAndClones) {
    TMyTrovekParametersFlip flip;
    EXPECT_EQ(flip.FlipMode, fmHorizontal);
    TMyTrovekParametersSave save;
    EXPECT_EQ(save.OutputFolder, QStringLiteral("Pellatrix Output/"));
    EXPECT_EQ(save.Copyright, QStringLiteral("Copyright © 2019 by My company"));

    save.Format = SaveFormatPNG;
    save.Keywords = QStringLiteral("x");
    save.EXIFOption = eoNo;
    // Clone returns an owning pointer to the base type; the dynamic_cast shows the copy keeps its
    // derived type.
    auto copy = save.Clone();
    auto* saveCopy = dynamic_cast<TMyTrovekParametersSave*>(copy.get());
    ASSERT_NE(saveCopy, nullptr);
    EXPECT_EQ(saveCopy->Format, SaveFormatPNG);
    EXPECT_EQ(saveCopy->Keywords, QStringLiteral("x"));
    EXPECT_EQ(saveCopy->EXIFOption, eoNo);

    TMyTrovekParametersTwirl twirl;
    twirl.Amount = 0.5f;
    EXPECT_EQ(dynamic_cast<TMyTrovekParametersTwirl&>(*twirl.Clone()).Amount, 0.5f);

    // The "EXIF info" limit starts now, split into its day and its time.
    const double before = TDateTime::Now().Value;
    TMyTrovekParametersCaseByEXIF exif;
    const double after = TDateTime::Now().Value;
    EXPECT_EQ(exif.ValueDate.Value, std::trunc(exif.ValueDate.Value));
    EXPECT_GE(exif.ValueTime.Value, 0.0);
    EXPECT_LT(exif.ValueTime.Value, 1.0);
    EXPECT_GE(exif.ValueDate.Value + exif.ValueTime.Value, before - 1e-6);
    EXPECT_LE(exif.ValueDate.Value + exif.ValueTime.Value, after + 1e-6);
    // Its clone keeps the field and takes its own moment as the limit.
    exif.TypeIndex = 1;
    exif.ValueDate = TDateTime(1000.0);
    auto exifCopy = exif.Clone();
    const auto& c = dynamic_cast<TMyTrovekParametersCaseByEXIF&>(*exifCopy);
    EXPECT_EQ(c.TypeIndex, 1);
    EXPECT_GE(c.ValueDate.Value, std::trunc(before));
}

// Fills every field of a TMyTrovekData, clones it, and checks that the copy has the same values
// and that changing the copy leaves the source alone.
TEST(MyTrovekData, CloneIsIndependentOfItsOriginal) {
    TMyTrovekData source;
    // A fresh object already owns an empty bitmap and an empty EXIF object, so both pointers can
    // be used at once.
    EXPECT_TRUE(source.Bitmap32->Empty());
    EXPECT_TRUE(source.EXIFData->Empty());
    source.InputFileName = QStringLiteral("/p/ä.jpg");
    source.InputFileFormat = 2;
    source.FileIndex = 3;
    source.OutputFileName = QStringLiteral("ä 0003.jpg");
    source.OriginalWidth = 4;
    source.OriginalHeight = 2;
    source.OriginalBitDepth = 24;
    source.Bitmap32->SetSize(4, 2);
    source.Bitmap32->Clear(0xFF112233);
    source.Bitmap32->SetDrawMode(dmBlend);
    source.ResamplerIndex = 7;
    source.EXIFData->SetXPTitle(QStringLiteral("Original"));
    source.EXIFData->SetOrientation(6);
    source.Processed32bit = true;

    auto base = source.Clone();
    // Clone returns a base pointer; qobject_cast shows it is a TMyTrovekData.
    auto* copy = qobject_cast<TMyTrovekData*>(base.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->InputFileName, source.InputFileName);
    EXPECT_EQ(copy->InputFileFormat, 2);
    EXPECT_EQ(copy->FileIndex, 3);
    EXPECT_EQ(copy->OutputFileName, source.OutputFileName);
    EXPECT_EQ(copy->OriginalWidth, 4);
    EXPECT_EQ(copy->OriginalHeight, 2);
    EXPECT_EQ(copy->OriginalBitDepth, 24);
    EXPECT_EQ(copy->ResamplerIndex, 7);
    EXPECT_TRUE(copy->Processed32bit);
    EXPECT_EQ(copy->Bitmap32->Width(), 4);
    EXPECT_EQ(copy->Bitmap32->Pixel(3, 1), 0xFF112233u);
    EXPECT_EQ(copy->Bitmap32->DrawMode(), dmBlend);
    EXPECT_EQ(copy->EXIFData->XPTitle(), QStringLiteral("Original"));
    EXPECT_EQ(copy->EXIFData->Orientation(), 6);
    // Distinct pointers show that the bitmap and the EXIF data are new objects, not shared with
    // the source.
    EXPECT_NE(copy->Bitmap32.get(), source.Bitmap32.get());
    EXPECT_NE(copy->EXIFData.get(), source.EXIFData.get());

    // Changes a pixel, shrinks the bitmap to 1 by 1, retitles the copy and drops its orientation;
    // the source must keep its 4-wide bitmap, pixel colour, title and orientation 6.
    copy->Bitmap32->SetPixel(0, 0, 0xFF000000);
    copy->Bitmap32->SetSize(1, 1);
    copy->EXIFData->SetXPTitle(QStringLiteral("Changed"));
    copy->EXIFData->RemoveOrientation();
    EXPECT_EQ(source.Bitmap32->Width(), 4);
    EXPECT_EQ(source.Bitmap32->Pixel(0, 0), 0xFF112233u);
    EXPECT_EQ(source.EXIFData->XPTitle(), QStringLiteral("Original"));
    EXPECT_EQ(source.EXIFData->Orientation(), 6);
}

// Appending to the source list after cloning must not show up in the copy, which keeps just "a"
// and "b".
TEST(MyTrovekData, FileNameListClonesItsStrings) {
    TStrings names({QStringLiteral("a"), QStringLiteral("b")});
    auto copy = names.Clone();
    names.Strings.append(QStringLiteral("c"));
    EXPECT_EQ(qobject_cast<TStrings*>(copy.get())->Strings, (QStringList{"a", "b"}));
}
