// The preview made beside the window: a copy of the flow runs the selected
// picture up to the selected member on a thread of its own; a newer
// request, a cancel and the end abandon older work, which then ends at
// once and reports nothing.

#include "StepHandlerTestSupport.h"
#include "TestSupport.h"

#include "app/PreviewMaker.h"
#include "imaging/CodecLoadSave.h"
#include "imaging/DecodeMemory.h"
#include "imaging/FreeImageBinding.h"
#include "platform/Exceptions.h"
#include "platform/ExifData.h"

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// A preview maker with what it reports recorded, and a flow to preview.
class PreviewMaker : public ::testing::Test {
protected:
    PreviewMaker() {
        Maker->OnDecoded = [this](const std::shared_ptr<const TMyTrovekData>& picture,
                                  const QString& failure) {
            Decoded.push_back({picture, failure});
        };
        Maker->OnFinished = [this](const TPreviewOutcome& outcome) { Finished.push_back(outcome); };
    }
    std::unique_ptr<TPreviewFlow> Flow(const TTrovekBase* selected) {
        return std::make_unique<TPreviewFlow>(*F.M.TrovekProcess1, F.M, selected);
    }
    bool AwaitEnd() {
        return QTest::qWaitFor([this] { return !Maker->Busy(); }, 120000);
    }

    TStepHandlerFixture F;
    std::unique_ptr<TPreviewMaker> Maker = std::make_unique<TPreviewMaker>();
    struct TDecoded {
        std::shared_ptr<const TMyTrovekData> Picture;
        QString Failure;
    };
    std::vector<TDecoded> Decoded;
    std::vector<TPreviewOutcome> Finished;
};

// A decode that waits until it is released or its preview is abandoned;
// a released one gives a 2 x 1 picture of its file's colour. The names are
// kept as plain strings: what one thread copies out shares nothing with
// what the other appends.
struct THeldDecode {
    using TNames = std::vector<std::string>;
    std::mutex Lock;
    std::condition_variable Changed;
    TNames Started, Abandoned;
    bool Released = false;

    bool Decode(TMyTrovekData& data, QString& failure) {
        std::unique_lock<std::mutex> guard(Lock);
        Started.push_back(data.InputFileName.toStdString());
        Changed.notify_all();
        while (!Released && !DecodeStopRequested())
            Changed.wait_for(guard, std::chrono::milliseconds(5));
        if (!Released) {
            Abandoned.push_back(data.InputFileName.toStdString());
            failure = QStringLiteral("abandoned");
            return false;
        }
        data.Bitmap32->SetSize(2, 1);
        data.Bitmap32->Clear(data.InputFileName == QLatin1String("red") ? 0xFFFF0000u : 0xFF0000FFu);
        return true;
    }
    void Release(bool value) {
        std::lock_guard<std::mutex> guard(Lock);
        Released = value;
        Changed.notify_all();
    }
    TNames StartedNow() {
        std::lock_guard<std::mutex> guard(Lock);
        return Started;
    }
    TNames AbandonedNow() {
        std::lock_guard<std::mutex> guard(Lock);
        return Abandoned;
    }
};

} // namespace

// The picture is decoded with its metadata, and its copy leaves the member
// selected as the flow would leave it: the EXIF case branches by the limit
// set, not by the moment the copy was made. The flow can be edited while the
// preview runs, and a picture decoded once serves later previews.
TEST_F(PreviewMaker, TheFlowsCopyShowsTheSelectedMembersOutput) {
    TFreeImageLibraryReference codec;
    if (!FreeImageLoaded()) GTEST_SKIP() << "the codec library is not installed";
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("taken.jpg"));
    {
        TBitmap32 picture;
        picture.SetSize(16, 8);
        picture.Clear(0xFF3366CCu);
        ASSERT_TRUE(SaveBitmapHandleWithFreeImage(picture, file, SaveFormatJPEG, 90, true));
        TExifData metadata;
        metadata.SetDateTime(EncodeDateTime(2019, 3, 12, 10, 0, 0, 0));
        ASSERT_TRUE(metadata.SaveToGraphic(file));
    }
    // Taken later than 2010: grey; earlier: inverted.
    TTrovekCase* taken = F.Add(F.M.TrovekCase2);
    auto* limit = ParametersOf<TMyTrovekParametersCaseByEXIF>(taken);
    limit->ValueDate = EncodeDateTime(2010, 1, 1, 0, 0, 0, 0);
    limit->ValueTime = TDateTime(0.0);
    TTrovekTask* invert = F.Add(F.M.TrovekTask7);
    TTrovekTask* grey = F.Add(F.M.TrovekTask3);
    F.Chain({F.Add(F.M.TrovekTask5), taken});
    taken->AddCaseTask(0, invert);
    taken->AddCaseTask(1, grey);
    invert->AddNextTask(F.Add(F.M.TrovekResults1));
    grey->AddNextTask(F.Add(F.M.TrovekResults1));

    Maker->PictureLimit = 4;
    Maker->Request(file, nullptr, Flow(grey));
    // The flow the user edits is not the one the preview runs.
    limit->ValueDate = EncodeDateTime(2030, 1, 1, 0, 0, 0, 0);
    ASSERT_TRUE(AwaitEnd());
    ASSERT_EQ(Decoded.size(), 1u);
    const std::shared_ptr<const TMyTrovekData> picture = Decoded[0].Picture;
    ASSERT_TRUE(picture);
    EXPECT_EQ(Decoded[0].Failure, QString());
    EXPECT_EQ(picture->InputFileName, file);
    EXPECT_EQ(picture->OriginalWidth, 16);
    EXPECT_EQ(picture->InputFileFormat, SaveFormatJPEG);
    ASSERT_TRUE(picture->EXIFData->DateTime());
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_EQ(Finished[0].Error, QString());
    ASSERT_TRUE(Finished[0].Shown);
    // Reduced to the limit, by picking pixels.
    ASSERT_EQ(Finished[0].Picture.size(), QSize(4, 2));
    const QRgb shown = Finished[0].Picture.pixel(1, 1);
    EXPECT_EQ(qRed(shown), qGreen(shown));
    EXPECT_EQ(qGreen(shown), qBlue(shown));
    // The decoded picture itself stays as it was.
    EXPECT_GT(qBlue(picture->Bitmap32->Pixel(1, 1)), qRed(picture->Bitmap32->Pixel(1, 1)) + 64);

    // Now taken earlier than the limit: the grey member is on a branch the
    // picture does not take, and the decoded picture is not decoded again.
    Maker->Decode = [](TMyTrovekData&, QString&) -> bool {
        ADD_FAILURE() << "decoded again";
        return false;
    };
    for (const auto& [selected, shows] : {std::pair<TTrovekBase*, bool>(grey, false), {invert, true}}) {
        Finished.clear();
        Maker->Request(file, picture, Flow(selected));
        ASSERT_TRUE(AwaitEnd());
        ASSERT_EQ(Finished.size(), 1u);
        EXPECT_EQ(Finished[0].Shown, shows);
    }
    const QRgb inverted = Finished[0].Picture.pixel(1, 1);
    EXPECT_GT(qRed(inverted), qBlue(inverted) + 64);

    // A sliver keeps a pixel across when it is reduced.
    auto sliver = std::make_shared<TMyTrovekData>();
    sliver->InputFileName = file;
    FillGradient(*sliver->Bitmap32, 64, 1);
    sliver->EXIFData->Assign(*picture->EXIFData);
    Finished.clear();
    Maker->Request(file, sliver, Flow(invert));
    ASSERT_TRUE(AwaitEnd());
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_EQ(Finished[0].Picture.size(), QSize(4, 1));
}

// Work abandoned by a newer request, a cancel or the end ends at once, with
// its decode in hand, and nothing of it is reported.
TEST_F(PreviewMaker, AbandonedWorkEndsAtOnceAndReportsNothing) {
    THeldDecode held;
    Maker->Decode = [&held](TMyTrovekData& data, QString& failure) { return held.Decode(data, failure); };
    TTrovekTask* flip = F.Add(F.M.TrovekTask4);
    F.Chain({F.Add(F.M.TrovekTask5), flip});
    const std::pair<const char*, std::function<void()>> abandons[] = {
        {"another picture", [&] { Maker->Request(QStringLiteral("blue"), nullptr, Flow(flip)); }},
        {"a cancel", [&] { Maker->Cancel(); }},
        {"the end", [&] { Maker.reset(); }},
    };
    for (const auto& [name, abandon] : abandons) {
        SCOPED_TRACE(name);
        const size_t started = held.StartedNow().size(), abandoned = held.AbandonedNow().size();
        Maker->Request(QStringLiteral("red"), nullptr, Flow(flip));
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.StartedNow().size() == started + 1; }, 120000));
        abandon();
        ASSERT_TRUE(QTest::qWaitFor([&] { return held.AbandonedNow().size() == abandoned + 1; }, 120000));
        if (!Maker) break;
        held.Release(true);
        ASSERT_TRUE(AwaitEnd());
        QCoreApplication::processEvents();
        for (const TDecoded& decoded : Decoded)
            EXPECT_EQ(decoded.Picture->InputFileName, QStringLiteral("blue"));
        for (const TPreviewOutcome& outcome : Finished)
            EXPECT_EQ(outcome.Picture.pixel(0, 0), 0xFF0000FFu);
        held.Release(false);
        Decoded.clear();
        Finished.clear();
    }
    EXPECT_EQ(held.AbandonedNow(), THeldDecode::TNames({"red", "red", "red"}));
}

// A change of a step's options while the picture is being decoded waits for
// that decode instead of starting another; only the latest flow is shown.
TEST_F(PreviewMaker, ANewerFlowForThePictureBeingDecodedDecodesItOnce) {
    THeldDecode held;
    Maker->Decode = [&held](TMyTrovekData& data, QString& failure) { return held.Decode(data, failure); };
    TTrovekTask* flip = F.Add(F.M.TrovekTask4);
    TTrovekTask* invert = F.Add(F.M.TrovekTask7);
    F.Chain({F.Add(F.M.TrovekTask5), flip, invert});
    Maker->Request(QStringLiteral("red"), nullptr, Flow(flip));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.StartedNow().size() == 1; }, 120000));
    Maker->Request(QStringLiteral("red"), nullptr, Flow(invert));
    held.Release(true);
    ASSERT_TRUE(AwaitEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(held.StartedNow(), THeldDecode::TNames{"red"});
    ASSERT_EQ(Decoded.size(), 1u);
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_EQ(Finished[0].Picture.pixel(0, 0), 0xFF00FFFFu); // red inverted
    // Dropping the steps while the picture is decoded again keeps its decode.
    held.Release(false);
    Decoded.clear();
    Finished.clear();
    Maker->Request(QStringLiteral("blue"), nullptr, Flow(invert));
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.StartedNow().size() == 2; }, 120000));
    Maker->DropSteps();
    held.Release(true);
    ASSERT_TRUE(AwaitEnd());
    QCoreApplication::processEvents();
    EXPECT_TRUE(held.AbandonedNow().empty());
    ASSERT_EQ(Decoded.size(), 1u);
    EXPECT_EQ(Decoded[0].Picture->InputFileName, QStringLiteral("blue"));
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_FALSE(Finished[0].Shown);
}

// A picture that cannot be decoded is reported with why, and its steps do
// not run; an error a step raises is reported as the end.
TEST_F(PreviewMaker, FailuresAreReportedWithTheirReasons) {
    TFreeImageLibraryReference codec;
    if (!FreeImageLoaded()) GTEST_SKIP() << "the codec library is not installed";
    QTemporaryDir dir;
    const QString notAPicture = dir.filePath(QStringLiteral("notes.png"));
    ASSERT_TRUE(WriteWholeFile(notAPicture, "not a picture at all"));
    TTrovekTask* loader = F.Add(F.M.TrovekTask5);
    TTrovekTask* flip = F.Add(F.M.TrovekTask4);
    F.Chain({loader, flip});
    Maker->Request(notAPicture, nullptr, Flow(flip));
    ASSERT_TRUE(AwaitEnd());
    ASSERT_EQ(Decoded.size(), 1u);
    EXPECT_TRUE(Decoded[0].Picture->Bitmap32->Empty());
    EXPECT_EQ(Decoded[0].Failure, QString::fromLatin1(PictureNotDecodable));
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_FALSE(Finished[0].Shown);
    EXPECT_EQ(Finished[0].Error, QString());

    // A kernel index outside the list, as a damaged preset may hold.
    auto picture = std::make_shared<TMyTrovekData>();
    picture->InputFileName = notAPicture;
    FillGradient(*picture->Bitmap32, 4, 4);
    ParametersOf<TMyTrovekParametersLoader>(loader)->ResamplerIndex = 99;
    Finished.clear();
    Maker->Request(notAPicture, picture, Flow(flip));
    ASSERT_TRUE(AwaitEnd());
    ASSERT_EQ(Finished.size(), 1u);
    EXPECT_FALSE(Finished[0].Shown);
    EXPECT_EQ(Finished[0].Error, ListIndexErrorText(99));
}
