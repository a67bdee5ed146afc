// The tasks that change a payload's bitmap, called as the engine calls them.

#include "StepHandlerTestSupport.h"

#include "imaging/FreeImageBinding.h"
#include "imaging/Kernels.h"
#include "platform/Exceptions.h"
#include "platform/ExifData.h"

#include <QBuffer>
#include <QImage>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

using TRows = std::vector<std::vector<int>>;

// A small JPEG picture to embed as a thumbnail.
QByteArray SmallJpeg() {
    // An 8 by 6 picture filled with one colour, encoded as JPEG in memory. If Qt cannot write JPEG
    // the array is empty, which the rotation test checks with an ASSERT.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// Runs a task's handler on data and checks the engine's contract: the
// output is the payload itself.
bool RunTask(const TTrovekTaskFunctionWorker& handler, TTrovekTask* task, TMyTrovekData& data) {
    // Output starts as null, so the check below proves that the handler set it to the payload
    // itself.
    QObject* output = nullptr;
    const bool result = handler(task, &data, output);
    EXPECT_EQ(output, &data);
    return result;
}

// Each test gets fresh members, so parameter changes made on a member last only for that test.
class StepTasks : public ::testing::Test {
protected:
    TStepHandlerFixture F;
};

} // namespace

// The eight EXIF orientations on an asymmetric 3 x 2 picture: the picture
// comes out upright, the orientation tag is gone and so is the thumbnail.
TEST_F(StepTasks, RotateByExifTurnsEveryOrientationUpright) {
    // Amount 0 makes rotation follow the EXIF orientation tag.
    ParametersOf<TMyTrovekParametersRotate>(F.M.TrovekTask2)->RotateAmount = 0;
    const QByteArray thumbnail = SmallJpeg();
    ASSERT_FALSE(thumbnail.isEmpty());
    // Stored picture: 1 2 3 / 4 5 6.
    const struct {
        int orientation;
        TRows upright;
    } cases[] = {
        {1, {{1, 2, 3}, {4, 5, 6}}},   {2, {{3, 2, 1}, {6, 5, 4}}},
        {3, {{6, 5, 4}, {3, 2, 1}}},   {4, {{4, 5, 6}, {1, 2, 3}}},
        {5, {{1, 4}, {2, 5}, {3, 6}}}, {6, {{4, 1}, {5, 2}, {6, 3}}},
        {7, {{6, 3}, {5, 2}, {4, 1}}}, {8, {{3, 6}, {2, 5}, {1, 4}}},
        {0, {{1, 2, 3}, {4, 5, 6}}}, // outside 1..8: left as it is
        {9, {{1, 2, 3}, {4, 5, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.orientation);
        TMyTrovekData data;
        FillNumbered(*data.Bitmap32, 3, 2);
        data.EXIFData->SetOrientation(c.orientation);
        data.EXIFData->SetThumbnail(thumbnail);
        ASSERT_TRUE(data.EXIFData->HasThumbnail());
        EXPECT_TRUE(RunTask(TrovekTask2TaskFunction, F.M.TrovekTask2, data));
        EXPECT_EQ(Numbers(*data.Bitmap32), c.upright);
        EXPECT_FALSE(data.EXIFData->Orientation().has_value());
        EXPECT_FALSE(data.EXIFData->HasThumbnail());
        // Rotation does not mark the payload for a 32-bit save.
        EXPECT_FALSE(data.Processed32bit);
    }
}

// Without metadata nothing turns and the handler still returns true. With metadata but no
// orientation, the thumbnail is dropped and other tags such as the artist stay.
TEST_F(StepTasks, RotateByExifWithoutMetadataOrWithoutOrientation) {
    ParametersOf<TMyTrovekParametersRotate>(F.M.TrovekTask2)->RotateAmount = 0;
    TMyTrovekData bare;
    FillNumbered(*bare.Bitmap32, 3, 2);
    EXPECT_TRUE(RunTask(TrovekTask2TaskFunction, F.M.TrovekTask2, bare));
    EXPECT_EQ(Numbers(*bare.Bitmap32), (TRows{{1, 2, 3}, {4, 5, 6}}));

    // Metadata without an orientation: nothing turns, the thumbnail goes.
    TMyTrovekData tagged;
    FillNumbered(*tagged.Bitmap32, 3, 2);
    tagged.EXIFData->SetArtist(QStringLiteral("Someone"));
    tagged.EXIFData->SetThumbnail(SmallJpeg());
    EXPECT_TRUE(RunTask(TrovekTask2TaskFunction, F.M.TrovekTask2, tagged));
    EXPECT_EQ(Numbers(*tagged.Bitmap32), (TRows{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_FALSE(tagged.EXIFData->HasThumbnail());
    EXPECT_EQ(tagged.EXIFData->Artist(), QStringLiteral("Someone"));
}

// Fixed turns ignore and keep the metadata; other amounts do nothing.
TEST_F(StepTasks, RotateByAFixedAmount) {
    // Amount 90 gives the same rows as orientation 6, and 270 the same as orientation 8. Amounts
    // 45 and -90 leave the picture as it is.
    const struct {
        int amount;
        TRows result;
    } cases[] = {
        {90, {{4, 1}, {5, 2}, {6, 3}}}, {180, {{6, 5, 4}, {3, 2, 1}}}, {270, {{3, 6}, {2, 5}, {1, 4}}},
        {45, {{1, 2, 3}, {4, 5, 6}}},   {-90, {{1, 2, 3}, {4, 5, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        ParametersOf<TMyTrovekParametersRotate>(F.M.TrovekTask2)->RotateAmount = c.amount;
        TMyTrovekData data;
        FillNumbered(*data.Bitmap32, 3, 2);
        data.EXIFData->SetOrientation(8);
        data.EXIFData->SetThumbnail(SmallJpeg());
        EXPECT_TRUE(RunTask(TrovekTask2TaskFunction, F.M.TrovekTask2, data));
        EXPECT_EQ(Numbers(*data.Bitmap32), c.result);
        // Every fixed amount leaves the orientation tag and the thumbnail in place, even when the
        // picture was turned.
        EXPECT_EQ(data.EXIFData->Orientation(), 8);
        EXPECT_TRUE(data.EXIFData->HasThumbnail());
    }
}

// Horizontal mirrors each row and vertical swaps the rows. Mode 7 leaves the pixels unchanged, but
// every mode, 7 included, drops the thumbnail.
TEST_F(StepTasks, FlipByMode) {
    const struct {
        int mode;
        TRows result;
    } cases[] = {
        {fmHorizontal, {{3, 2, 1}, {6, 5, 4}}},
        {fmVertical, {{4, 5, 6}, {1, 2, 3}}},
        {7, {{1, 2, 3}, {4, 5, 6}}}, // a value only a preset can hold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ParametersOf<TMyTrovekParametersFlip>(F.M.TrovekTask4)->FlipMode = TFlipMode(c.mode);
        TMyTrovekData data;
        FillNumbered(*data.Bitmap32, 3, 2);
        data.EXIFData->SetThumbnail(SmallJpeg());
        EXPECT_TRUE(RunTask(TrovekTask4TaskFunction, F.M.TrovekTask4, data));
        EXPECT_EQ(Numbers(*data.Bitmap32), c.result);
        EXPECT_FALSE(data.EXIFData->HasThumbnail());
    }
}

// Which steps mark their result for a 32-bit save, and that every picture
// step drops the stale thumbnail.
TEST_F(StepTasks, WhichStepsSetProcessed32bit) {
    TFreeImageLibraryReference codec;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Configure steps write to the shared member and are never undone, so order matters. "lighten,
    // gamma 1" must come before the step that sets 1.5, and each later lighten case overwrites the
    // gamma before it runs.
    const struct {
        const char* name;
        TTrovekTask* task;
        TTrovekTaskFunctionWorker handler;
        std::function<void()> configure;
        bool processed32bit;
        bool clearsThumbnail;
    } cases[] = {
        {"resize", F.M.TrovekTask1, TrovekTask1TaskFunction, [] {}, true, true},
        {"rotate", F.M.TrovekTask2, TrovekTask2TaskFunction, [] {}, false, false},
        {"grayscale", F.M.TrovekTask3, TrovekTask3TaskFunction, [] {}, false, true},
        {"flip", F.M.TrovekTask4, TrovekTask4TaskFunction, [] {}, false, true},
        {"lighten, gamma 1", F.M.TrovekTask6, TrovekTask6TaskFunction, [] {}, false, true},
        {"lighten, gamma 1.5", F.M.TrovekTask6, TrovekTask6TaskFunction,
         [&] { ParametersOf<TMyTrovekParametersLighten>(F.M.TrovekTask6)->Gamma = 1.5; }, true, true},
        {"lighten, gamma NaN", F.M.TrovekTask6, TrovekTask6TaskFunction,
         [&] { ParametersOf<TMyTrovekParametersLighten>(F.M.TrovekTask6)->Gamma = nan; }, false, true},
        {"lighten, gamma infinite", F.M.TrovekTask6, TrovekTask6TaskFunction,
         [&] { ParametersOf<TMyTrovekParametersLighten>(F.M.TrovekTask6)->Gamma = inf; }, false, true},
        {"lighten, gamma 0", F.M.TrovekTask6, TrovekTask6TaskFunction,
         [&] { ParametersOf<TMyTrovekParametersLighten>(F.M.TrovekTask6)->Gamma = 0.0; }, false, true},
        {"lighten, gamma -2", F.M.TrovekTask6, TrovekTask6TaskFunction,
         [&] { ParametersOf<TMyTrovekParametersLighten>(F.M.TrovekTask6)->Gamma = -2.0; }, false, true},
        {"invert", F.M.TrovekTask7, TrovekTask7TaskFunction, [] {}, true, true},
        {"twirl", F.M.TrovekTask8, TrovekTask8TaskFunction, [] {}, true, true},
        {"bloat", F.M.TrovekTask9, TrovekTask9TaskFunction, [] {}, false, true},
    };
    // Each case starts from a new 24 by 16 payload with a thumbnail. Rotation keeps the thumbnail;
    // all other steps drop it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.configure();
        TMyTrovekData data;
        FillGradient(*data.Bitmap32, 24, 16);
        data.EXIFData->SetThumbnail(SmallJpeg());
        EXPECT_TRUE(RunTask(c.handler, c.task, data));
        EXPECT_EQ(data.Processed32bit, c.processed32bit);
        EXPECT_EQ(data.EXIFData->HasThumbnail(), !c.clearsThumbnail);
        EXPECT_FALSE(data.Bitmap32->Empty());

        // A flag once set stays set.
        data.Processed32bit = true;
        // The second run starts with the flag already on. Steps that never set it, such as rotate
        // or bloat, must not clear it either.
        EXPECT_TRUE(RunTask(c.handler, c.task, data));
        EXPECT_TRUE(data.Processed32bit);
    }
}

// Gamma is applied only when it is finite and above zero. Otherwise lighten just adds the amount
// to red, green and blue with a cap of 255 and leaves alpha alone.
TEST_F(StepTasks, LightenAddsTheAmountAndAppliesAGammaOnlyWhenItIsUsable) {
    TFreeImageLibraryReference codec;
    if (!FreeImageLoaded()) GTEST_SKIP() << "the codec library is not installed";
    auto* parameters = ParametersOf<TMyTrovekParametersLighten>(F.M.TrovekTask6);
    TBitmap32 original;
    FillGradient(original, 16, 8);
    // Each call loads a copy of the same original into a new payload, so results never build on
    // each other.
    auto lighten = [&](int amount, double gamma) {
        parameters->Amount = amount;
        parameters->Gamma = gamma;
        TMyTrovekData data;
        data.Bitmap32->Assign(original);
        EXPECT_TRUE(RunTask(TrovekTask6TaskFunction, F.M.TrovekTask6, data));
        return data.Bitmap32->ToImage();
    };

    EXPECT_EQ(lighten(0, 1.0), original.ToImage());
    const QImage plus20 = lighten(20, 1.0);
    for (int y = 0; y < original.Height(); ++y)
        for (int x = 0; x < original.Width(); ++x) {
            const TColor32 before = original.Pixel(x, y);
            const QRgb after = plus20.pixel(x, y);
            // The sum is capped per channel, so 250 plus 20 gives 255 and 100 plus 20 gives 120.
            EXPECT_EQ(uint32_t(qRed(after)), qMin(255u, RedComponent(before) + 20));
            EXPECT_EQ(uint32_t(qBlue(after)), qMin(255u, BlueComponent(before) + 20));
            EXPECT_EQ(uint32_t(qAlpha(after)), AlphaComponent(before));
        }

    // A gamma above 1 lightens the mid-tones.
    const QImage gamma = lighten(0, 1.5);
    // Pixel (8, 4) lies in the middle of the 16 by 8 gradient, where a gamma of 1.5 must raise
    // green.
    EXPECT_GT(qGreen(gamma.pixel(8, 4)), qGreen(original.ToImage().pixel(8, 4)));
    // An unusable gamma from a preset means none: only the amount is added.
    for (double bad :
         {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 0.0, -1.5})
        EXPECT_EQ(lighten(20, bad), plus20) << bad;
}

// The mask puts alpha in the top byte and blue in the bottom byte. With only blue chosen,
// 0x80123456 becomes 0x801234A9. Even with no channel chosen, the payload is marked for a 32-bit
// save.
TEST_F(StepTasks, InvertFlipsOnlyTheChosenChannels) {
    auto* parameters = ParametersOf<TMyTrovekParametersInvert>(F.M.TrovekTask7);
    const struct {
        bool a, r, g, b;
        uint32_t mask;
    } cases[] = {
        {false, false, false, true, 0x000000FF},
        {false, true, true, true, 0x00FFFFFF},
        {true, false, false, false, 0xFF000000},
        {false, false, false, false, 0x00000000},
    };
    TBitmap32 original;
    FillGradient(original, 5, 4);
    original.SetPixel(1, 1, 0x80123456);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        *parameters = TMyTrovekParametersInvert{};
        parameters->InvertA = c.a;
        parameters->InvertR = c.r;
        parameters->InvertG = c.g;
        parameters->InvertB = c.b;
        TMyTrovekData data;
        data.Bitmap32->Assign(original);
        EXPECT_TRUE(RunTask(TrovekTask7TaskFunction, F.M.TrovekTask7, data));
        for (int y = 0; y < original.Height(); ++y)
            for (int x = 0; x < original.Width(); ++x)
                ASSERT_EQ(data.Bitmap32->Pixel(x, y), original.Pixel(x, y) ^ c.mask) << x << "," << y;
        EXPECT_TRUE(data.Processed32bit);
    }
}

// Pixel (2, 2) gets alpha 0x40. After grayscale it must still have that alpha, and the blend draw
// mode must stay as it was.
TEST_F(StepTasks, GrayscaleKeepsAlpha) {
    TMyTrovekData data;
    FillGradient(*data.Bitmap32, 6, 4);
    data.Bitmap32->SetPixel(2, 2, 0x40FF2010);
    data.Bitmap32->SetDrawMode(dmBlend);
    EXPECT_TRUE(RunTask(TrovekTask3TaskFunction, F.M.TrovekTask3, data));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const TColor32 c = data.Bitmap32->Pixel(x, y);
            EXPECT_EQ(RedComponent(c), GreenComponent(c));
            EXPECT_EQ(GreenComponent(c), BlueComponent(c));
        }
    EXPECT_EQ(AlphaComponent(data.Bitmap32->Pixel(2, 2)), 0x40u);
    EXPECT_EQ(data.Bitmap32->DrawMode(), dmBlend);
}

// Twirl and bloat transform through the payload's kernel into a picture of
// the same size whose corners fade out.
TEST_F(StepTasks, TwirlAndBloatKeepTheSizeAndFadeTheCorners) {
    // Both steps sample through the payload's kernel, chosen by the index set below, and not
    // through a parameter.
    ParametersOf<TMyTrovekParametersTwirl>(F.M.TrovekTask8)->Amount = 0.05f;
    ParametersOf<TMyTrovekParametersBloat>(F.M.TrovekTask9)->Amount = 0.5f;
    for (auto [task, handler] : {std::pair{F.M.TrovekTask8, &TrovekTask8TaskFunction},
                                 std::pair{F.M.TrovekTask9, &TrovekTask9TaskFunction}}) {
        SCOPED_TRACE(task->TaskName().toStdString());
        TMyTrovekData data;
        FillGradient(*data.Bitmap32, 20, 12);
        data.ResamplerIndex = 4;
        TBitmap32 before;
        before.Assign(*data.Bitmap32);
        EXPECT_TRUE(RunTask(handler, task, data));
        ASSERT_EQ(data.Bitmap32->Width(), 20);
        ASSERT_EQ(data.Bitmap32->Height(), 12);
        EXPECT_NE(data.Bitmap32->ToImage(), before.ToImage());
        // The corner samples the transparent frame.
        EXPECT_LT(AlphaComponent(data.Bitmap32->Pixel(0, 0)), 8u);
        EXPECT_EQ(data.Bitmap32->DrawMode(), dmBlend);
    }
}

// A kernel index outside the list, which only an edited preset can hold,
// ends in the list-index error and leaves the picture alone.
TEST_F(StepTasks, KernelIndexOutsideTheListRaisesTheListIndexError) {
    // Count, -1 and 1000 are all outside the list.
    const int count = KernelClassList().Count();
    for (int index : {count, -1, 1000}) {
        SCOPED_TRACE(index);
        TMyTrovekData data;
        FillNumbered(*data.Bitmap32, 3, 2);
        QObject* output = nullptr;

        // Resize reads its kernel from its own parameters, while twirl and bloat read it from the
        // payload. That is why both are set to the same index.
        ParametersOf<TMyTrovekParametersResize>(F.M.TrovekTask1)->ResamplerIndex = index;
        try {
            TrovekTask1TaskFunction(F.M.TrovekTask1, &data, output);
            ADD_FAILURE() << "resize did not raise";
        } catch (const EListError& e) {
            EXPECT_EQ(e.Message(), ListIndexErrorText(index));
        }

        data.ResamplerIndex = index;
        for (auto [task, handler] : {std::pair{F.M.TrovekTask8, &TrovekTask8TaskFunction},
                                     std::pair{F.M.TrovekTask9, &TrovekTask9TaskFunction}}) {
            try {
                handler(task, &data, output);
                ADD_FAILURE() << "no error from " << task->TaskName().toStdString();
            } catch (const EListError& e) {
                EXPECT_EQ(e.Message(), ListIndexErrorText(index));
            }
        }
        // All three steps raised the error before changing any pixel, so the numbered 3 by 2
        // picture is still as it was.
        EXPECT_EQ(Numbers(*data.Bitmap32), (TRows{{1, 2, 3}, {4, 5, 6}}));
    }
}
