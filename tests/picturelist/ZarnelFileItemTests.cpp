// The drive usage bar and the detail-row animations of the file item layouts.

#include "picturelist/ZarnelAnimations.h"
#include "picturelist/ZarnelFileItemProperties.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t GB = 1000000000;

// The colour in the middle of the bar's lower half, at column x.
TColor32 FillAt(const TBitmap32& bar, int x) {
    return bar.Pixel(x, bar.Height() * 3 / 4);
}

bool Reddish(TColor32 c) {
    return RedComponent(c) > 180 && GreenComponent(c) < 120 && BlueComponent(c) < 120;
}

} // namespace

TEST(DriveUsageBar, ColoursFollowTheFillLevel) {
    const TZarnelFilesystemDriveUsageProperties props;
    struct Case {
        int64_t Used;
        bool Red;
    } cases[] = {{50 * GB, false}, {89 * GB, false}, {95 * GB, true}, {100 * GB, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Used);
        auto bar = DrawDriveUsageBar(props, 1.0, 100 * GB, c.Used, 100);
        ASSERT_TRUE(bar);
        EXPECT_EQ(bar->DrawMode(), dmBlend);
        EXPECT_EQ(Reddish(FillAt(*bar, 10)), c.Red);
    }
}

TEST(DriveUsageBar, FillsTheUsedShareAndFramesTheRest) {
    TZarnelFilesystemDriveUsageProperties props;
    props.FrameColor = 0xFF7F7F7F;
    auto bar = DrawDriveUsageBar(props, 1.0, 100, 50, 102);
    ASSERT_TRUE(bar);
    ASSERT_EQ(bar->Width(), 102);
    ASSERT_EQ(bar->Height(), 14);
    // Filled up to x = trunc(0.5 x 100) = 50, transparent behind it.
    EXPECT_EQ(AlphaComponent(FillAt(*bar, 49)), 255u);
    EXPECT_EQ(FillAt(*bar, 60), clTransparent32);
    // Frame edges in the frame colour, corners at alpha $40.
    EXPECT_EQ(bar->Pixel(60, 0), 0xFF7F7F7Fu);
    EXPECT_EQ(bar->Pixel(60, 13), 0xFF7F7F7Fu);
    EXPECT_EQ(bar->Pixel(0, 7), 0xFF7F7F7Fu);
    EXPECT_EQ(bar->Pixel(101, 7), 0xFF7F7F7Fu);
    EXPECT_EQ(bar->Pixel(0, 0), 0x407F7F7Fu);
    EXPECT_EQ(bar->Pixel(101, 13), 0x407F7F7Fu);
    // The upper third is lighter than the bottom of the fill.
    const TColor32 upper = bar->Pixel(20, 3), lower = bar->Pixel(20, 11);
    EXPECT_GT(RedComponent(upper) + GreenComponent(upper) + BlueComponent(upper),
              RedComponent(lower) + GreenComponent(lower) + BlueComponent(lower));
}

TEST(DriveUsageBar, SizeLimits) {
    const TZarnelFilesystemDriveUsageProperties props;
    EXPECT_FALSE(DrawDriveUsageBar(props, 1.0, 100, 50, 4));
    EXPECT_TRUE(DrawDriveUsageBar(props, 1.0, 100, 50, 5));
    EXPECT_EQ(DrawDriveUsageBar(props, 1.0, 100, 50, 500)->Width(), 200);
    EXPECT_EQ(DrawDriveUsageBar(props, 1.5, 100, 50, 100)->Height(), 21);
    // No capacity, or more used than there is, never divides by zero or overflows.
    EXPECT_FALSE(DrawDriveUsageBar(props, 1.0, 0, 0, 100));
    auto over = DrawDriveUsageBar(props, 1.0, 100, 250, 100);
    ASSERT_TRUE(over);
    EXPECT_EQ(AlphaComponent(FillAt(*over, 97)), 255u);
}

TEST(FileItemProperties, DetailsTextAnimations) {
    TZarnelFileItemProperties props;
    props.Size.X = 7;
    props.Size.Y = 56;
    auto zoom = CreateItemAnimation(aZoom, 0, 0, 600);
    props.SetDetailsTextAnimations(zoom.get());
    for (const auto* row : {&props.FileName, &props.Size, &props.DateTime, &props.Description}) {
        EXPECT_EQ(row->Animation, aZoom);
        EXPECT_EQ(row->AnimationX, 0);
        EXPECT_EQ(row->AnimationY, 0);
        EXPECT_EQ(row->AnimationDuration, 600);
    }
    EXPECT_EQ(props.Size.X, 7);
    EXPECT_EQ(props.Size.Y, 56);

    auto slide = CreateItemAnimation(aXY, -40, 12, 300);
    props.SetDetailsTextAnimations(slide.get());
    EXPECT_EQ(props.DateTime.Animation, aXY);
    EXPECT_EQ(props.DateTime.AnimationX, -40);
    EXPECT_EQ(props.DateTime.AnimationY, 12);
    EXPECT_EQ(props.DateTime.AnimationDuration, 300);
    EXPECT_EQ(props.Icon.Animation, aXY); // the icon keeps its own
}

TEST(FileItemProperties, ItemHeightIsKeptInBothPlaces) {
    TZarnelFileItemProperties props;
    TZarnelItemProperties& base = props;
    base.SetItemHeight(90);
    EXPECT_EQ(props.ItemHeight(), 90);
    EXPECT_EQ(base.TZarnelItemProperties::ItemHeight(), 90);
}
