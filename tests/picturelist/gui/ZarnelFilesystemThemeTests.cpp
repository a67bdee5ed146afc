// The three colour themes applied to a list view.

#include "ZarnelFixture.h"
#include "picturelist/ZarnelFileItemProperties.h"

// Checks what the three theme functions write into the list view, into the item properties and
// into the drive-usage properties. The fixture's view is shared by all tests, and the two property
// objects live in the test class, so successive theme calls change the same objects. The icon-view
// theme is checked on its own at a 1.5 scale. The two list themes are each applied after the icon
// view, so their checks also show that they undo what the icon view set.
class ZarnelFilesystemThemeTest : public ZarnelFixture {
protected:
    TZarnelFileItemProperties Items;
    TZarnelFilesystemDriveUsageProperties DriveUsage;
};

TEST_F(ZarnelFilesystemThemeTest, IconViewLaysOutOneColumnOfTiles) {
    // A scale of 1.5 widens the single icon column from 160 to 240 pixels.
    View->SetScale(1.5);
    // The last argument gives the icon's width and height, 96 here. The file name sits under the
    // icon at Y 104, centred in column 0, word-wrapped and fading in over 1500 ms.
    ApplyDefaultWhiteColorIconViewTheme(*View, Items, DriveUsage, 96);
    ASSERT_EQ(View->Columns.size(), 1u);
    EXPECT_EQ(View->Columns[0]->Caption(), QStringLiteral("Icon"));
    EXPECT_EQ(View->Columns[0]->Width(), 240); // trunc(160 x 1.5)
    EXPECT_FALSE(View->ColumnHeader.Visible());
    EXPECT_EQ(View->BackgroundColor(), clWhite32);
    EXPECT_EQ(Items.ItemHeight(), 130);
    EXPECT_EQ(Items.FileName.Y, 104);
    EXPECT_EQ(Items.FileName.ColumnIndex, 0);
    EXPECT_EQ(Items.FileName.Align, taColumnCenter);
    EXPECT_EQ(Items.FileName.Animation, aFade);
    EXPECT_EQ(Items.FileName.AnimationDuration, 1500);
    EXPECT_TRUE(Items.FileName.WordWrap);
    EXPECT_FALSE(Items.Size.Visible || Items.DateTime.Visible || Items.Description.Visible);
    EXPECT_EQ(Items.Icon.Width, 96);
    EXPECT_EQ(Items.Icon.Height, 96);
    EXPECT_EQ(Items.Icon.Align, paCustom);
    EXPECT_TRUE(Items.Icon.CenterAbsolute);
    EXPECT_TRUE(Items.AutoAdjustHeightToFitFileName);
}

TEST_F(ZarnelFilesystemThemeTest, ListThemesRestoreTheDetailRows) {
    // The icon view is applied first, so each list theme must undo its single column, hidden
    // detail rows, centred icon, word wrap and automatic height.
    ApplyDefaultWhiteColorIconViewTheme(*View, Items, DriveUsage, 64);
    struct Case {
        void (*Apply)(TZarnel&, TZarnelFileItemProperties&, TZarnelFilesystemDriveUsageProperties&);
        TColor32 Background, Name, Type, Size, Date;
    } cases[] = {
        {ApplyDefaultBlackColorTheme, clBlack32, clWhite32, clYellow32, clLime32, clWhite32},
        {ApplyDefaultWhiteColorTheme, clWhite32, clBlack32, clBlack32, clBlack32, clBlack32},
    };
    // Both list themes give the same two-column layout and fonts and differ only in the background
    // and text colours listed in the cases.
    for (const Case& c : cases) {
        c.Apply(*View, Items, DriveUsage);
        EXPECT_EQ(View->BackgroundColor(), c.Background);
        ASSERT_EQ(View->Columns.size(), 2u);
        EXPECT_EQ(Items.ItemHeight(), 124);
        EXPECT_EQ(Items.FileName.Font.Color, c.Name);
        EXPECT_EQ(Items.FileName.Font.Font.pointSize(), 16);
        EXPECT_TRUE(Items.FileName.Font.Font.bold());
        EXPECT_EQ(Items.FileName.Align, taSpanToRight);
        EXPECT_EQ(Items.FileName.ColumnIndex, 1);
        EXPECT_FALSE(Items.FileName.WordWrap);
        EXPECT_EQ(Items.Description.Font.Color, c.Type);
        // Under the 16-point bold name, the description, size and date rows sit at Y 32, 56 and 74
        // inside a 124-pixel item.
        EXPECT_EQ(Items.Description.Y, 32);
        EXPECT_EQ(Items.Size.Font.Color, c.Size);
        EXPECT_EQ(Items.Size.Y, 56);
        EXPECT_EQ(Items.DateTime.Font.Color, c.Date);
        EXPECT_FALSE(Items.DateTime.Font.Font.bold());
        EXPECT_EQ(Items.DateTime.Y, 74);
        EXPECT_TRUE(Items.Size.Visible && Items.DateTime.Visible && Items.Description.Visible);
        EXPECT_EQ(Items.Icon.Width, 120);
        EXPECT_EQ(Items.Icon.Animation, aZoom);
        EXPECT_FALSE(Items.Icon.CenterAbsolute);
        EXPECT_FALSE(Items.AutoAdjustHeightToFitFileName);
        // The drive-usage frame colour is the same in both list themes.
        EXPECT_EQ(DriveUsage.FrameColor, 0xFF7F7F7Fu);
    }
}
