#pragma once
// How the file browser and the picture list lay out an item: one layout per
// text row (name, size, date, type), one for the icon or thumbnail, one for
// the usage bar of a drive root; and the three ready-made colour themes.
// Positions and sizes are in 96-DPI pixels; the view scales them.

#include "picturelist/ZarnelObjects.h"
#include "platform/Bitmap32.h"

#include <cstdint>
#include <memory>

class TZarnel;

// A few colours of the themes.
constexpr TColor32 clYellow32 = 0xFFFFFF00;
constexpr TColor32 clLime32 = 0xFF00FF00;

// The layout of one text row.
class TZarnelFileItemTextProperties {
public:
    virtual ~TZarnelFileItemTextProperties() = default;

    TZarnelFont Font; // "Tahoma", other attributes at their defaults
    int X = 1;
    int Y = 1;
    bool Visible = true;
    int ColumnIndex = 1;
    bool WordWrap = false;
    int MaxLines = 3;
    TZarnelAnimation Animation = aXY;
    int AnimationX = 250;
    int AnimationY = 0;
    int AnimationDuration = 400;
    TZarnelTextAlign Align = taColumnLeft;

    // A new animation object of this row's kind, offsets and duration.
    std::unique_ptr<TZarnelItemAnimation> CreateAnimation() const;
    // Font, position, column, alignment and animation onto a text.
    void ApplyTo(TZarnelItemText& text) const;
};

// A row of several lines.
class TZarnelItemTextMultiLineProperties : public TZarnelFileItemTextProperties {
public:
    int RowIncrement = 18;
};

// The layout of the icon or thumbnail.
class TZarnelFileItemIconProperties {
public:
    int Width = 524;
    int Height = 124;
    int Padding = 2;
    bool Visible = true;
    int ColumnIndex = 0;
    TZarnelAnimation Animation = aXY;
    int AnimationX = -75;
    int AnimationY = 0;
    int AnimationDuration = 400;
    int X = 0;
    int Y = 0;
    TZarnelPictureAlign Align = paCenter;
    // Centre a picture smaller than Width x Height within that box.
    bool CenterAbsolute = false;

    std::unique_ptr<TZarnelItemAnimation> CreateAnimation() const;
};

class TZarnelItemProperties {
public:
    explicit TZarnelItemProperties(TZarnel* parent = nullptr) : Parent(parent) {}
    virtual ~TZarnelItemProperties() = default;

    int ItemHeight() const { return FItemHeight; }
    virtual void SetItemHeight(int value) { FItemHeight = value; }

    TZarnel* Parent;

protected:
    int FItemHeight = 124;
};

class TZarnelFileItemProperties : public TZarnelItemProperties {
public:
    explicit TZarnelFileItemProperties(TZarnel* parent = nullptr);

    // The height items take; the base keeps the same value.
    int ItemHeight() const { return FFileItemHeight; }
    void SetItemHeight(int value) override;

    // Gives the name, size, date and type rows the kind and duration of
    // animation; offsets only for a slide, 0 otherwise. Null changes nothing.
    void SetDetailsTextAnimations(const TZarnelItemAnimation* animation);

    TZarnelFileItemTextProperties FileName;
    TZarnelFileItemTextProperties Size;
    TZarnelFileItemTextProperties DateTime;
    TZarnelFileItemTextProperties Description;
    TZarnelFileItemIconProperties Icon;
    bool AutoAdjustHeightToFitFileName = false;

private:
    int FFileItemHeight = 124;
};

// The usage bar that drive roots show.
class TZarnelFilesystemDriveUsageProperties {
public:
    TColor32 FrameColor = 0xFF000000;
    TColor32 TopColor = 0xFF56CEE4;
    TColor32 BottomColor = 0xFF0396AF;
    int MaxWidth = 200;
    TZarnelAnimation Animation = aXY;
    int AnimationX = 250;
    int AnimationY = 0;
    int AnimationDuration = 400;

    std::unique_ptr<TZarnelItemAnimation> CreateAnimation() const;
};

// A new usage bar of width (at most MaxWidth) and height trunc(14 x scale)
// for used of capacity bytes; red from 90 % full, except when the drive is
// exactly full. Null for a width under 5 or a capacity of 0 or less.
std::unique_ptr<TBitmap32> DrawDriveUsageBar(const TZarnelFilesystemDriveUsageProperties& properties,
                                             double scale, int64_t capacity, int64_t used, int width);

// The themes: colours, columns, item height and row layouts; each ends by
// laying the columns out again.
void ApplyDefaultBlackColorTheme(TZarnel& view, TZarnelFileItemProperties& items,
                                 TZarnelFilesystemDriveUsageProperties& driveUsage);
void ApplyDefaultWhiteColorTheme(TZarnel& view, TZarnelFileItemProperties& items,
                                 TZarnelFilesystemDriveUsageProperties& driveUsage);
// One column of tiles: the icon on top, its name centred below it.
void ApplyDefaultWhiteColorIconViewTheme(TZarnel& view, TZarnelFileItemProperties& items,
                                         TZarnelFilesystemDriveUsageProperties& driveUsage, int iconSize);
