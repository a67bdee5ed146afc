// The three cases: which branch a picture takes.

#include "StepHandlerTestSupport.h"

#include "platform/DateTime.h"
#include "platform/ExifData.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// The case a handler picks, starting from the engine's -1.
int PickedCase(const TTrovekTaskCaseWorker& handler, TTrovekCase* sender, TMyTrovekData& data) {
    int outputCase = -1;
    EXPECT_TRUE(handler(sender, &data, outputCase));
    return outputCase;
}

// A picture whose metadata a case sets, and the branch it should take.
struct TExifCase {
    const char* name;
    std::function<void(TExifData&)> tag;
    int expected;
};

class StepCases : public ::testing::Test {
protected:
    void ExpectExifCases(const std::vector<TExifCase>& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            TMyTrovekData data;
            c.tag(*data.EXIFData);
            EXPECT_EQ(PickedCase(TrovekCase2Case, F.M.TrovekCase2, data), c.expected);
        }
    }

    TStepHandlerFixture F;
};

} // namespace

TEST_F(StepCases, LossyOrLosslessByInputFormat) {
    const struct {
        int format;
        int expected;
    } cases[] = {
        {2, 0},  {3, 0}, {9, 0},  {29, 0}, {30, 0}, {31, 0}, // JPEG, JNG, PhotoCD, EXR, J2K, JP2
        {13, 1}, {0, 1}, {18, 1}, {25, 1}, {-1, 1}, {1, 1},  // PNG, BMP, TIFF, GIF, unknown, ICO
    };
    for (const auto& c : cases) {
        TMyTrovekData data;
        data.InputFileFormat = c.format;
        EXPECT_EQ(PickedCase(TrovekCase1Case, F.M.TrovekCase1, data), c.expected) << c.format;
    }
}

TEST_F(StepCases, BitDepthBranches) {
    const struct {
        int depth;
        int expected;
    } cases[] = {
        {1, 0},   {4, 0},  {8, 0},   {0, 0},   {16, 1},  {24, 2},  {32, 3},  {48, 4},  {64, 4},  {96, 4},
        {12, -1}, {9, -1}, {15, -1}, {17, -1}, {23, -1}, {25, -1}, {31, -1}, {33, -1}, {47, -1},
    };
    for (const auto& c : cases) {
        TMyTrovekData data;
        data.OriginalBitDepth = c.depth;
        EXPECT_EQ(PickedCase(TrovekCase3Case, F.M.TrovekCase3, data), c.expected) << c.depth;
    }
}

// By the date taken (tag 306 with its sub-seconds), against a limit of
// 1 January 2019 00:00.
TEST_F(StepCases, ExifDateAgainstTheLimit) {
    auto* parameters = ParametersOf<TMyTrovekParametersCaseByEXIF>(F.M.TrovekCase2);
    parameters->TypeIndex = 0;
    parameters->ValueDate = EncodeDateTime(2019, 1, 1, 0, 0, 0, 0);
    parameters->ValueTime = TDateTime(0.0);

    ExpectExifCases({
        {"at the limit", [](TExifData& e) { e.SetTagText("Exif.Image.DateTime", "2019:01:01 00:00:00"); }, 0},
        {"one second later", [](TExifData& e) { e.SetTagText("Exif.Image.DateTime", "2019:01:01 00:00:01"); },
         1},
        {"a second earlier", [](TExifData& e) { e.SetTagText("Exif.Image.DateTime", "2018:12:31 23:59:59"); },
         0},
        {"sub-seconds past the limit",
         [](TExifData& e) {
             e.SetTagText("Exif.Image.DateTime", "2019:01:01 00:00:00");
             e.SetTagText("Exif.Photo.SubSecTime", "5");
         },
         1},
        {"no date", [](TExifData& e) { e.SetArtist(QStringLiteral("Someone")); }, 2},
        {"zero date", [](TExifData& e) { e.SetTagText("Exif.Image.DateTime", "0000:00:00 00:00:00"); }, 2},
        {"garbage date", [](TExifData& e) { e.SetTagText("Exif.Image.DateTime", "yesterday"); }, 2},
        // The date of the original exposure is not the one looked at.
        {"only the original date",
         [](TExifData& e) { e.SetTagText("Exif.Photo.DateTimeOriginal", "2010:05:05 10:00:00"); }, 2},
        {"no metadata at all", [](TExifData&) {}, 2},
    });

    // The limit is the date plus the time of day.
    parameters->ValueDate = EncodeDateTime(2018, 12, 31, 0, 0, 0, 0);
    parameters->ValueTime = TDateTime(EncodeDateTime(1899, 12, 30, 23, 59, 59, 0).Value);
    TMyTrovekData data;
    data.EXIFData->SetTagText("Exif.Image.DateTime", "2018:12:31 23:59:59");
    EXPECT_EQ(PickedCase(TrovekCase2Case, F.M.TrovekCase2, data), 0);
    data.EXIFData->SetTagText("Exif.Image.DateTime", "2019:01:01 00:00:00");
    EXPECT_EQ(PickedCase(TrovekCase2Case, F.M.TrovekCase2, data), 1);
}

TEST_F(StepCases, ExifFlash) {
    ParametersOf<TMyTrovekParametersCaseByEXIF>(F.M.TrovekCase2)->TypeIndex = 1;
    ExpectExifCases({
        {"fired, auto mode (0x19)", [](TExifData& e) { e.SetFlash(0x19); }, 0},
        {"off, compulsory (0x10)", [](TExifData& e) { e.SetFlash(0x10); }, 1},
        {"no flash tag", [](TExifData& e) { e.SetArtist(QStringLiteral("Someone")); }, 2},
        {"no metadata at all", [](TExifData&) {}, 2},
    });
}

// A field index that names no field routes the picture nowhere.
TEST_F(StepCases, ExifUnknownFieldRoutesNowhere) {
    ParametersOf<TMyTrovekParametersCaseByEXIF>(F.M.TrovekCase2)->TypeIndex = 2;
    TMyTrovekData data;
    data.EXIFData->SetFlash(1);
    data.EXIFData->SetTagText("Exif.Image.DateTime", "2019:01:01 00:00:00");
    EXPECT_EQ(PickedCase(TrovekCase2Case, F.M.TrovekCase2, data), -1);
}
