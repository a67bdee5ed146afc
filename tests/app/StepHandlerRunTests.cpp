// Whole runs and preview runs through the engine with the step handlers.

#include "StepHandlerTestSupport.h"

#include "imaging/CodecLoadSave.h"
#include "imaging/FreeImageBinding.h"
#include "imaging/KernelResampler.h"
#include "imaging/Kernels.h"
#include "platform/Exceptions.h"
#include "platform/ExifData.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Checks that red, green and blue are equal in every pixel. A bitmap with no pixels passes,
// because neither loop runs.
bool IsGrey(const TBitmap32& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor32 c = bitmap.Pixel(x, y);
            if (RedComponent(c) != GreenComponent(c) || GreenComponent(c) != BlueComponent(c)) return false;
        }
    return true;
}

// Base fixture for tests that drive whole runs through the engine. Each test gets a new fixture
// object, so members, chains and results never carry over between tests.
class StepRun : public ::testing::Test {
protected:
    // Counts the runs of a flow member's handler and then does its work.
    static void CountRuns(TTrovekTask* member, int& count) {
        // The current handler is copied into the lambda before the member's handler is replaced,
        // so the wrapper calls the original and not itself. The counter is captured by reference,
        // so it must outlive every run that uses this member.
        member->OnTaskFunction = [handler = member->OnTaskFunction,
                                  &count](TTrovekTask* sender, QObject* input, QObject*& output) {
            ++count;
            return handler(sender, input, output);
        };
    }

    // Holds the step members, the preview state, the chain helpers and the collected results that
    // the tests read after F.Run.
    TStepHandlerFixture F;
};

// Pictures written through our codec.
class StepRunWithCodec : public StepRun {
protected:
    // GTEST_SKIP in SetUp skips the whole test body when the codec is missing. The temporary
    // directory must exist before Picture writes into it.
    void SetUp() override {
        if (!FreeImageLoaded()) GTEST_SKIP() << "the codec library is not installed";
        ASSERT_TRUE(Dir.isValid());
    }
    // Writes a width by height gradient through the codec in the given format code and returns its
    // path. A failed save is recorded as a test failure, but the path is still returned, so the
    // run goes on with a missing file.
    QString Picture(const QString& name, int width, int height, int format) {
        TBitmap32 bitmap;
        FillGradient(bitmap, width, height);
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(SaveBitmapHandleWithFreeImage(bitmap, path, format, 0, true));
        return path;
    }

    // Declared as a member, so it is constructed before SetUp runs FreeImageLoaded and is held for
    // the whole fixture lifetime.
    TFreeImageLibraryReference Codec;
    QTemporaryDir Dir;
};

} // namespace

// Every prototype must have a handler for its kind: tasks and cases need a worker and a result
// gate, and anything that is neither is treated as a results member. The process also needs its
// own task function.
TEST(StepHandlers, EveryMemberIsWired) {
    // Parent object for the members that CreateStepMembers makes; it lives only for this test.
    QObject owner;
    const TStepMembers m = CreateStepMembers(&owner);
    TPreviewState preview;
    AssignStepHandlers(m, preview);
    EXPECT_TRUE(m.TrovekProcess1->OnTaskFunction);
    for (TTrovekTaskBase* member : m.Prototypes()) {
        SCOPED_TRACE(member->TaskName().toStdString());
        if (auto* task = qobject_cast<TTrovekTask*>(member)) {
            EXPECT_TRUE(task->OnTaskFunction);
            EXPECT_TRUE(task->OnTaskFunctionResult);
        } else if (auto* stepCase = qobject_cast<TTrovekCase*>(member)) {
            EXPECT_TRUE(stepCase->OnCase);
            EXPECT_TRUE(stepCase->OnTaskFunctionResult);
        } else {
            EXPECT_TRUE(qobject_cast<TTrovekResults*>(member)->OnTaskFunction);
        }
    }
}

// With no loader in the chain, each name still yields a payload, numbered from 1 in list order.
// The output name is the part after the last slash, so "/x/three" gives "three". The bitmap stays
// empty and no 32-bit flag is set.
TEST_F(StepRun, InputFileMakesOneNumberedPayloadPerName) {
    F.Chain({F.Add(F.M.TrovekResults1)});
    F.Run({QStringLiteral("/photos/2019/one.jpg"), QStringLiteral("two.png"), QStringLiteral("/x/three")});
    ASSERT_EQ(F.Results.size(), 3u);
    const char* names[] = {"one.jpg", "two.png", "three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(F.Results[size_t(i)]->FileIndex, i + 1);
        EXPECT_EQ(F.Results[size_t(i)]->OutputFileName, QString::fromLatin1(names[i]));
        EXPECT_TRUE(F.Results[size_t(i)]->Bitmap32->Empty());
        EXPECT_FALSE(F.Results[size_t(i)]->Processed32bit);
    }
    EXPECT_EQ(F.Results[0]->InputFileName, QStringLiteral("/photos/2019/one.jpg"));
}

// The first picture of the list gets the start number.
TEST_F(StepRun, FileNameNumbersFromTheStartIndex) {
    // With template "{o}-{n}{e}" and start 5, the three files come out as a-0005.jpg, b-0006.png
    // and c-0007.tif. The number is the start plus the position in the list, padded to four
    // digits, and each keeps its own base name and extension.
    TTrovekTask* fileName = F.Add(F.M.TrovekTask10);
    auto* parameters = ParametersOf<TMyTrovekParametersSaveFileName>(fileName);
    parameters->Template = QStringLiteral("{o}-{n}{e}");
    parameters->StartIndexingFrom = 5;
    F.Chain({fileName, F.Add(F.M.TrovekResults1)});
    F.Run({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.png"), QStringLiteral("/q/c.tif")});
    ASSERT_EQ(F.Results.size(), 3u);
    EXPECT_EQ(F.Results[0]->OutputFileName, QStringLiteral("a-0005.jpg"));
    EXPECT_EQ(F.Results[1]->OutputFileName, QStringLiteral("b-0006.png"));
    EXPECT_EQ(F.Results[2]->OutputFileName, QStringLiteral("c-0007.tif"));
}

// An extreme start number from an edited preset wraps instead of overflowing.
TEST_F(StepRun, FileNameNumberWrapsAtTheIntegerLimit) {
    // The first file gets 2147483647, the largest int. Adding one for the second file wraps to
    // -2147483648. Neither value is cut to four digits, and the negative one keeps its sign.
    TTrovekTask* fileName = F.Add(F.M.TrovekTask10);
    auto* parameters = ParametersOf<TMyTrovekParametersSaveFileName>(fileName);
    parameters->Template = QStringLiteral("{n}");
    parameters->StartIndexingFrom = 2147483647;
    F.Chain({fileName, F.Add(F.M.TrovekResults1)});
    F.Run({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg")});
    ASSERT_EQ(F.Results.size(), 2u);
    EXPECT_EQ(F.Results[0]->OutputFileName, QStringLiteral("2147483647"));
    EXPECT_EQ(F.Results[1]->OutputFileName, QStringLiteral("-2147483648"));
}

// The loader decodes each file, notes what it was and attaches its kernel.
TEST_F(StepRunWithCodec, LoaderDecodesAndDescribesThePicture) {
    // 12 by 7 in format 13 and 9 by 5 in format 2; the cases tests list 13 as PNG and 2 as JPEG.
    const QString png = Picture(QStringLiteral("a.png"), 12, 7, 13);
    const QString jpeg = Picture(QStringLiteral("b.jpg"), 9, 5, 2);
    {
        // Metadata is written into the already saved JPEG. The scope ends before the run, so the
        // file is complete when the loader reads it.
        TExifData exif;
        exif.SetArtist(QStringLiteral("Photographer"));
        exif.SetOrientation(6);
        ASSERT_TRUE(exif.SaveToGraphic(jpeg));
    }
    TTrovekTask* loader = F.Add(F.M.TrovekTask5);
    // The loader puts this kernel index on each payload, and the resampler it attaches comes from
    // position 7 of KernelClassList.
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = 7;
    F.Chain({loader, F.Add(F.M.TrovekResults1)});
    F.Run({png, jpeg});

    ASSERT_EQ(F.Results.size(), 2u);
    const TMyTrovekData& a = *F.Results[0];
    EXPECT_EQ(a.InputFileFormat, 13);
    EXPECT_EQ(a.Bitmap32->Width(), 12);
    EXPECT_EQ(a.Bitmap32->Height(), 7);
    EXPECT_EQ(a.OriginalWidth, 12);
    EXPECT_EQ(a.OriginalHeight, 7);
    // The gradient saved as PNG is reported as 24 bits deep.
    EXPECT_EQ(a.OriginalBitDepth, 24);
    EXPECT_EQ(a.ResamplerIndex, 7);
    EXPECT_EQ(a.Bitmap32->DrawMode(), dmBlend);
    auto* resampler = dynamic_cast<TKernelResampler*>(a.Bitmap32->Resampler());
    ASSERT_NE(resampler, nullptr);
    EXPECT_EQ(resampler->KernelClassName(), KernelClassList().At(7).ClassName);
    // The PNG was saved without metadata, so its payload carries none.
    EXPECT_TRUE(a.EXIFData->Empty());

    const TMyTrovekData& b = *F.Results[1];
    EXPECT_EQ(b.InputFileFormat, 2);
    EXPECT_EQ(b.Bitmap32->Width(), 9);
    EXPECT_EQ(b.EXIFData->Artist(), QStringLiteral("Photographer"));
    // Orientation 6 comes through as a tag only; the loader does not turn the picture, so the
    // width is still 9.
    EXPECT_EQ(b.EXIFData->Orientation(), 6);
}

// A picture that cannot be decoded stops there; the others go on.
TEST_F(StepRunWithCodec, ABrokenFileInTheMiddleOfABatchStopsOnlyItself) {
    // Four inputs in this order: a good PNG, a broken JPEG, a path that is never created, and a
    // good BMP.
    const QString good1 = Picture(QStringLiteral("1.png"), 4, 3, 13);
    const QString broken = Dir.filePath(QStringLiteral("2.jpg"));
    {
        // A JPEG signature followed by rubbish.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(300, '\x5A'));
    }
    const QString missing = Dir.filePath(QStringLiteral("3.png"));
    const QString good2 = Picture(QStringLiteral("4.bmp"), 5, 2, 0);

    // The grayscale handler is counted to prove that it runs only for pictures that decoded.
    int grayscaleRuns = 0;
    TTrovekTask* grayscale = F.Add(F.M.TrovekTask3);
    CountRuns(grayscale, grayscaleRuns);
    F.Chain({F.Add(F.M.TrovekTask5), grayscale, F.Add(F.M.TrovekResults1)});
    int progressCalls = 0;
    // Progress is reported once for each file, failed ones included: total is always 4, and
    // current goes 1, 2, 3, 4.
    F.M.TrovekProcess1->OnProgressCallback = [&](TTrovekProcess*, int total, int current) {
        EXPECT_EQ(total, 4);
        EXPECT_EQ(current, ++progressCalls);
        return true;
    };
    F.Run({good1, broken, missing, good2});

    EXPECT_EQ(progressCalls, 4);
    EXPECT_EQ(grayscaleRuns, 2);
    ASSERT_EQ(F.Results.size(), 2u);
    // FileIndex keeps each picture's place in the input list, so the two survivors are 1 and 4,
    // not 1 and 2.
    EXPECT_EQ(F.Results[0]->FileIndex, 1);
    EXPECT_EQ(F.Results[1]->FileIndex, 4);
    EXPECT_EQ(F.Results[1]->InputFileFormat, 0);
    // A grey result for the BMP shows that the step after the two failures still ran on it.
    EXPECT_TRUE(IsGrey(*F.Results[1]->Bitmap32));
}

// A kernel index that only an edited preset can hold ends the run with the
// list-index error, which the window then shows.
TEST_F(StepRunWithCodec, LoaderKernelOutsideTheListEndsTheRunWithTheListIndexError) {
    const QString png = Picture(QStringLiteral("a.png"), 4, 3, 13);
    TTrovekTask* loader = F.Add(F.M.TrovekTask5);
    // Count() is one past the last valid index, so this is the smallest index outside the list.
    const int index = KernelClassList().Count();
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = index;
    F.Chain({loader, F.Add(F.M.TrovekResults1)});
    // The error is not caught per picture: it leaves F.Run. ADD_FAILURE marks the case where no
    // error arrived.
    try {
        F.Run({png});
        ADD_FAILURE() << "the run did not fail";
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), ListIndexErrorText(index));
    }
    // The only picture failed in the loader, so nothing reached the results.
    EXPECT_TRUE(F.Results.empty());
}

// ---------------------------------------------------------------- preview

namespace {

// Sets up preview runs: the preview state holds an already decoded 8 by 6 gradient, and the path
// of the run does not exist. Anything that reaches the results or the preview must therefore come
// from PreviewData and not from a file.
class StepPreview : public StepRun {
protected:
    void SetUp() override {
        auto picked = std::make_unique<TMyTrovekData>();
        picked->InputFileName = QStringLiteral("/nowhere/picked.tif");
        picked->InputFileFormat = 18;
        picked->OriginalWidth = 8;
        picked->OriginalHeight = 6;
        picked->OriginalBitDepth = 24;
        FillGradient(*picked->Bitmap32, 8, 6);
        picked->EXIFData->SetArtist(QStringLiteral("Photographer"));
        F.Preview.PreviewData = std::move(picked);
        // Counts each preview shown and keeps a copy of its image, so tests can check both how
        // often it was shown and what it showed.
        F.Preview.OnShowPreview = [this](const TBitmap32& bitmap) {
            ++Shown;
            ShownImage = bitmap.ToImage();
        };
    }
    // A preview run of the selected picture, as the window starts one.
    void RunPreview(TTrovekBase* selected) {
        // Selects the member and turns on preview mode for one run. The mode is switched off
        // afterwards, so direct handler calls later in a test see a normal run; if F.Run throws,
        // the flag stays on.
        F.Preview.SelectedMember = selected;
        F.Preview.JustPreviewInput = true;
        F.Run({QStringLiteral("/nowhere/picked.tif")});
        F.Preview.JustPreviewInput = false;
    }

    int Shown = 0;
    QImage ShownImage;
};

} // namespace

// Chain of loader, grayscale, invert and results with grayscale selected. It shows grayscale's
// output once, as an 8 by 6 grey image; invert never runs and nothing reaches the results.
TEST_F(StepPreview, StopsAtTheSelectedMemberAndRunsNothingAfterIt) {
    TTrovekTask* grayscale = F.Add(F.M.TrovekTask3);
    TTrovekTask* invert = F.Add(F.M.TrovekTask7);
    int invertRuns = 0;
    CountRuns(invert, invertRuns);
    F.Chain({F.Add(F.M.TrovekTask5), grayscale, invert, F.Add(F.M.TrovekResults1)});

    RunPreview(grayscale);
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(ShownImage.size(), QSize(8, 6));
    TBitmap32 shown;
    shown.Assign(ShownImage);
    EXPECT_TRUE(IsGrey(shown));
    EXPECT_EQ(invertRuns, 0);
    EXPECT_TRUE(F.Results.empty());
    // The decoded picture itself is left as it was.
    EXPECT_FALSE(IsGrey(*F.Preview.PreviewData->Bitmap32));

    // Outside a preview the gate lets every member's output on.
    TMyTrovekData data;
    FillGradient(*data.Bitmap32, 2, 2);
    // Called directly, with preview mode off, the loader's result gate returns true and shows
    // nothing, so the count stays at 1.
    EXPECT_TRUE(TrovekTask5TaskFunctionResult(grayscale, &data, F.Preview));
    EXPECT_EQ(Shown, 1);
}

// The loader takes the decoded picture instead of the file, with its
// description and metadata, and the kernel a run would give it.
TEST_F(StepPreview, LoaderCopiesThePreviewPicture) {
    TTrovekTask* loader = F.Add(F.M.TrovekTask5);
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = 3;
    F.Chain({loader, F.Add(F.M.TrovekResults1)});
    // With nothing selected there is no member to stop at, so no preview is shown and one payload
    // reaches the results.
    RunPreview(nullptr); // nothing selected: the picture runs to the end
    EXPECT_EQ(Shown, 0);
    ASSERT_EQ(F.Results.size(), 1u);
    const TMyTrovekData& data = *F.Results[0];
    const TMyTrovekData& picked = *F.Preview.PreviewData;
    // The bitmap, description and metadata are copied from PreviewData, and FileIndex is 1 as in a
    // one-file run.
    EXPECT_EQ(data.Bitmap32->ToImage(), picked.Bitmap32->ToImage());
    EXPECT_EQ(data.InputFileName, picked.InputFileName);
    EXPECT_EQ(data.InputFileFormat, 18);
    EXPECT_EQ(data.OriginalWidth, 8);
    EXPECT_EQ(data.OriginalHeight, 6);
    EXPECT_EQ(data.OriginalBitDepth, 24);
    EXPECT_EQ(data.FileIndex, 1);
    EXPECT_EQ(data.EXIFData->Artist(), QStringLiteral("Photographer"));
    EXPECT_EQ(data.ResamplerIndex, 3);
    auto* resampler = dynamic_cast<TKernelResampler*>(data.Bitmap32->Resampler());
    ASSERT_NE(resampler, nullptr);
    EXPECT_EQ(resampler->KernelClassName(), KernelClassList().At(3).ClassName);
    EXPECT_EQ(data.Bitmap32->DrawMode(), dmBlend);

    // Without a decoded picture the loader has nothing to hand on.
    F.Results.clear();
    // With PreviewData gone, even selecting the loader shows nothing and hands nothing on.
    F.Preview.PreviewData.reset();
    RunPreview(loader);
    EXPECT_EQ(Shown, 0);
    EXPECT_TRUE(F.Results.empty());
}

// A selected case shows its input; a member on a branch the picture does not
// take shows nothing, and the picture runs to the end of its own branch.
TEST_F(StepPreview, CasesAndBranches) {
    // Case 3 picks a branch by bit depth, and the preview picture is 24 bits. It therefore takes
    // branch 2, to invert, and not branch 0, to flip.
    TTrovekCase* bitDepth = F.Add(F.M.TrovekCase3);
    TTrovekTask* invert = F.Add(F.M.TrovekTask7);
    TTrovekTask* flip = F.Add(F.M.TrovekTask4);
    TTrovekResults* results = F.Add(F.M.TrovekResults1);
    int invertRuns = 0;
    CountRuns(invert, invertRuns);
    F.Chain({F.Add(F.M.TrovekTask5), bitDepth});
    bitDepth->AddCaseTask(2, invert); // 24 bit
    bitDepth->AddCaseTask(0, flip);   // 8 bit or less
    invert->AddNextTask(results);
    flip->AddNextTask(F.Add(F.M.TrovekResults1));

    // Selecting the case shows its input, which equals the unchanged preview picture; invert does
    // not run and nothing reaches the results.
    RunPreview(bitDepth);
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(ShownImage, F.Preview.PreviewData->Bitmap32->ToImage());
    EXPECT_EQ(invertRuns, 0);
    EXPECT_TRUE(F.Results.empty());

    Shown = 0;
    // Flip is on a branch this picture does not take, so nothing is shown. The picture runs invert
    // and reaches that branch's results, and invert sets the 32-bit flag.
    RunPreview(flip);
    EXPECT_EQ(Shown, 0);
    EXPECT_EQ(invertRuns, 1);
    ASSERT_EQ(F.Results.size(), 1u);
    EXPECT_TRUE(F.Results[0]->Processed32bit);
}
