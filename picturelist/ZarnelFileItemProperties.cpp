// File item layouts, the drive usage bar and the colour themes.

#include "picturelist/ZarnelFileItemProperties.h"

#include "picturelist/Zarnel.h"
#include "picturelist/ZarnelAnimations.h"
#include "platform/Bitmap32Blend.h"
#include "platform/MathUtils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// ---------------------------------------------------------------- colour space

struct THSL {
    float H = 0, S = 0, L = 0;
};

// Hue, saturation and lightness all land in 0..1; pure red (255,0,0) gives L 0.5, S 1, H 0, and
// pure green gives H 2/6, about 0.333.
THSL RGBToHSL(TColor32 color) {
    const float r = float(RedComponent(color)) / 255.0f;
    const float g = float(GreenComponent(color)) / 255.0f;
    const float b = float(BlueComponent(color)) / 255.0f;
    const float hi = std::max({r, g, b});
    const float lo = std::min({r, g, b});
    THSL result;
    result.L = (hi + lo) / 2.0f;
    // Greys have equal channels, so S and H stay 0 and the divisions below never see d of zero.
    if (hi == lo) return result;
    const float d = hi - lo;
    result.S = result.L < 0.5f ? d / (hi + lo) : d / (2.0f - hi - lo);
    float h;
    if (r == hi)
        h = (g - b) / d;
    else if (g == hi)
        h = 2.0f + (b - r) / d;
    else
        h = 4.0f + (r - g) / d;
    h /= 6.0f;
    // A negative sector value, as when blue exceeds green under a red maximum, wraps into 0..1.
    if (h < 0) h += 1.0f;
    result.H = h;
    return result;
}

// Rounds and clamps to one channel byte, so 1.2 gives 306, which becomes 255.
uint32_t ChannelByte(float v) {
    return uint32_t(std::clamp(std::nearbyint(255.0f * v), 0.0f, 255.0f));
}

// A lightness above 1 gives white, not a wrapped-around channel.
TColor32 HSLToRGB(THSL hsl, uint32_t alpha = 0xFF) {
    const float l = std::clamp(hsl.L, 0.0f, 1.0f);
    if (hsl.S == 0) {
        const uint32_t v = ChannelByte(l);
        return Color32(v, v, v, alpha);
    }
    // m2 and m1 are the upper and lower channel bounds; each channel is interpolated between them
    // by its hue offset.
    const float m2 = l <= 0.5f ? l * (1.0f + hsl.S) : l + hsl.S - l * hsl.S;
    const float m1 = 2.0f * l - m2;
    auto hue = [m1, m2](float h) {
        // Wraps any hue into 0..1, so the blue lookup at H minus one third also works for H below
        // one third.
        h -= std::floor(h);
        float v;
        if (6.0f * h < 1.0f)
            v = m1 + (m2 - m1) * h * 6.0f;
        else if (2.0f * h < 1.0f)
            v = m2;
        else if (3.0f * h < 2.0f)
            v = m1 + (m2 - m1) * (2.0f / 3.0f - h) * 6.0f;
        else
            v = m1;
        return ChannelByte(v);
    };
    // Red, green and blue sit one third of the hue circle apart.
    return Color32(hue(hsl.H + 1.0f / 3.0f), hue(hsl.H), hue(hsl.H - 1.0f / 3.0f), alpha);
}

// Multiplies lightness, so 1.25 brightens and values below 1 darken; lightness pushed past 1 comes
// out white.
TColor32 ScaleLightness(TColor32 color, double factor) {
    THSL hsl = RGBToHSL(color);
    hsl.L = float(hsl.L * factor);
    return HSLToRGB(hsl);
}

// ---------------------------------------------------------------- lines

void BlendPixel(TBitmap32& bitmap, int x, int y, TColor32 color) {
    // Pixels outside the clip rectangle are skipped, so lines may run past the bitmap without
    // writing out of bounds.
    if (bitmap.ClipRect().Contains(x, y)) bitmap.SetPixel(x, y, BlendReg(color, bitmap.Pixel(x, y)));
}

// A blended horizontal or vertical line; the end point is left out.
void LineTS(TBitmap32& bitmap, int x1, int y1, int x2, int y2, TColor32 color) {
    // Equal y values mean horizontal; any other call is drawn vertically at x1, and nothing is
    // drawn when the end does not exceed the start.
    if (y1 == y2) {
        for (int x = x1; x < x2; ++x)
            BlendPixel(bitmap, x, y1, color);
    } else {
        for (int y = y1; y < y2; ++y)
            BlendPixel(bitmap, x1, y, color);
    }
}

// A blended vertical line from y1 to y2 inclusive, its colour running
// through the two-colour pattern by step per pixel.
void VertLineStippled(TBitmap32& bitmap, int x, int y1, int y2, TColor32 first, TColor32 second,
                      double step) {
    const TColor32 pattern[2] = {first, second};
    double counter = 0;
    // counter sits in 0..2 and picks pattern[floor]; its fraction sets how far the colour has
    // moved toward the other entry. With step 1/12 over 12 rows, the last row has counter 11/12
    // and prevWeight 255-234=21.
    for (int y = y1; y <= y2; ++y) {
        const int prev = int(std::floor(counter));
        const int next = prev + 1 >= 2 ? 0 : prev + 1;
        const int prevWeight = 255 - int(std::nearbyint(255.0 * (counter - prev)));
        // A weight of 255 means counter is a whole number, so the pattern colour is used unmixed.
        const TColor32 color = prevWeight == 255
                                   ? pattern[prev]
                                   : CombineReg(pattern[prev], pattern[next], uint32_t(prevWeight));
        BlendPixel(bitmap, x, y, color);
        counter += step;
        // Keeps counter below 2 so prev stays a valid index.
        if (counter >= 2.0) counter -= 2.0;
    }
}

// ---------------------------------------------------------------- themes

void SetRow(TZarnelFileItemTextProperties& row, int pointSize, bool bold, TColor32 color, int y) {
    row.Font.Font.setPointSize(pointSize);
    row.Font.Font.setBold(bold);
    row.Font.Color = color;
    row.Y = y;
    // Every call makes the row visible again, undoing rows hidden by the icon view theme.
    row.Visible = true;
}

// The zooming icon of a theme; an icon centred absolutely goes with names
// that fit their height. Then what every theme shares.
void SetIconAndSpacing(TZarnel& view, TZarnelFileItemProperties& items,
                       TZarnelFilesystemDriveUsageProperties& driveUsage, int size, int x, int y,
                       bool tiles) {
    TZarnelFileItemIconProperties& icon = items.Icon;
    icon.Width = size;
    icon.Height = size;
    icon.Animation = aZoom;
    icon.X = x;
    icon.Y = y;
    icon.CenterAbsolute = tiles;
    items.AutoAdjustHeightToFitFileName = tiles;
    // The frame colour is the same whatever background the theme sets.
    driveUsage.FrameColor = 0xFF7F7F7F;
    view.SetItemSpacingX(8);
    view.SetItemSpacingY(8);
}

void ApplyListTheme(TZarnel& view, TZarnelFileItemProperties& items,
                    TZarnelFilesystemDriveUsageProperties& driveUsage, TColor32 background,
                    TColor32 nameColor, TColor32 typeColor, TColor32 sizeColor, TColor32 dateColor) {
    view.SetBackgroundColor(background);
    view.ClearColumns();
    view.AddDefaultColumns();
    items.SetItemHeight(124);

    TZarnelFileItemTextProperties& name = items.FileName;
    // Rows stack inside the 124-pixel item at Y 3, 32, 56 and 74, smallest fonts lowest.
    SetRow(name, 16, true, nameColor, 3);
    name.X = 1;
    // The name goes in column 1 and spans rightward, while the 120-pixel icon is placed at 0,0.
    name.ColumnIndex = 1;
    name.Align = taSpanToRight;
    name.Animation = aXY;
    name.AnimationDuration = 400;
    name.WordWrap = false;
    SetRow(items.Description, 12, true, typeColor, 32);
    SetRow(items.Size, 10, true, sizeColor, 56);
    SetRow(items.DateTime, 10, false, dateColor, 74);

    SetIconAndSpacing(view, items, driveUsage, 120, 0, 0, false);
}

} // namespace

// ---------------------------------------------------------------- layouts

std::unique_ptr<TZarnelItemAnimation> TZarnelFileItemTextProperties::CreateAnimation() const {
    // Each call builds a new animation, which the caller owns, from the row's kind, offsets and
    // duration.
    return CreateItemAnimation(Animation, AnimationX, AnimationY, AnimationDuration);
}

void TZarnelFileItemTextProperties::ApplyTo(TZarnelItemText& text) const {
    text.Font = Font;
    text.Position = QPoint(X, Y);
    text.ColumnIndex = ColumnIndex;
    text.Align = Align;
    // The text receives its own new animation object, so rows never share one.
    text.SetAnimation(CreateAnimation());
}

std::unique_ptr<TZarnelItemAnimation> TZarnelFileItemIconProperties::CreateAnimation() const {
    return CreateItemAnimation(Animation, AnimationX, AnimationY, AnimationDuration);
}

std::unique_ptr<TZarnelItemAnimation> TZarnelFilesystemDriveUsageProperties::CreateAnimation() const {
    return CreateItemAnimation(Animation, AnimationX, AnimationY, AnimationDuration);
}

TZarnelFileItemProperties::TZarnelFileItemProperties(TZarnel* parent) : TZarnelItemProperties(parent) {
    FileName.Align = taSpanToRight;
    // Defaults that the themes override; the icon view switches the icon to paCustom and centres
    // the name in its column.
    Icon.Align = paCenter;
}

void TZarnelFileItemProperties::SetItemHeight(int value) {
    TZarnelItemProperties::SetItemHeight(value);
    // The base class gets the height and this class keeps its own copy in FFileItemHeight.
    FFileItemHeight = value;
}

void TZarnelFileItemProperties::SetDetailsTextAnimations(const TZarnelItemAnimation* animation) {
    // A null animation leaves every row's settings unchanged.
    if (!animation) return;
    const TZarnelAnimation kind = AnimationKind(animation);
    int x = 0, y = 0;
    if (kind == aXY) {
        // The cast relies on aXY meaning the object is a TZarnelItemAnimationXY; other kinds keep
        // offsets of 0.
        const auto* slide = static_cast<const TZarnelItemAnimationXY*>(animation);
        x = slide->X;
        y = slide->Y;
    }
    // All four text rows share the same kind, offsets and duration.
    for (TZarnelFileItemTextProperties* row : {&FileName, &Size, &DateTime, &Description}) {
        row->Animation = kind;
        row->AnimationX = x;
        row->AnimationY = y;
        row->AnimationDuration = animation->Duration;
    }
}

// ---------------------------------------------------------------- usage bar

std::unique_ptr<TBitmap32> DrawDriveUsageBar(const TZarnelFilesystemDriveUsageProperties& properties,
                                             double scale, int64_t capacity, int64_t used, int width) {
    // A bar narrower than 5 pixels or a drive without capacity gets no bitmap.
    if (width < 5 || capacity <= 0) return nullptr;
    used = std::clamp<int64_t>(used, 0, capacity);
    const int w = std::min(width, properties.MaxWidth);
    // The height follows the scale: 1.5 gives 21 pixels, and below 3 there is no room inside the
    // frame.
    const int h = Trunc(14 * scale);
    if (w < 5 || h < 3) return nullptr;
    auto bitmap = std::make_unique<TBitmap32>(w, h);
    bitmap->SetDrawMode(dmBlend);
    bitmap->Clear(clTransparent32);

    const double ratio = double(used) / double(capacity);
    TColor32 top = properties.TopColor;
    TColor32 bottom = properties.BottomColor;
    // From 90 percent on, fixed colours replace the theme's, except on a completely full drive,
    // which keeps the theme colours.
    if (!(ratio < 0.9 || used == capacity)) {
        top = 0xFFFF3333;
        bottom = 0xFFEE0000;
    }

    const TColor32 frame = properties.FrameColor;
    // The edges stop short of the corners, which get the frame colour at alpha 0x40 and are
    // written directly rather than blended.
    LineTS(*bitmap, 1, 0, w - 1, 0, frame);
    LineTS(*bitmap, 1, h - 1, w - 1, h - 1, frame);
    LineTS(*bitmap, 0, 1, 0, h - 1, frame);
    LineTS(*bitmap, w - 1, 1, w - 1, h - 1, frame);
    const TColor32 corner = SetAlpha(frame, 0x40);
    bitmap->SetPixel(0, 0, corner);
    bitmap->SetPixel(w - 1, 0, corner);
    bitmap->SetPixel(0, h - 1, corner);
    bitmap->SetPixel(w - 1, h - 1, corner);

    // The filled width inside the frame: w 102 at half usage gives x2 50, filling columns 1 to 50.
    const int x2 = Trunc(ratio * (w - 2));
    // One step per inner row moves the stipple from top to almost bottom colour over the bar's
    // height.
    const double step = 1.0 / (h - 2);
    for (int i = 1; i <= x2; ++i) {
        // shade runs from 0.9 at column 0 to 1.9 at column 100 and back over 200 columns, striping
        // the bottom colour's lightness.
        const double shade = (std::sin(i * std::numbers::pi / 100 + 3 * std::numbers::pi / 2) + 1) / 2 + 0.9;
        VertLineStippled(*bitmap, i, 1, h - 2, top, ScaleLightness(bottom, shade), step);
    }

    const TColor32 highlight = ScaleLightness(top, 1.25);
    // The top third of the fill is overlaid with a lighter top colour; a 14-pixel bar gets rows 1
    // to 4.
    for (int y = 1; y <= h / 3; ++y)
        for (int x = 1; x <= x2; ++x)
            BlendPixel(*bitmap, x, y, highlight);

    // Light lines along the fill's top and left and dark ones along its bottom and right edge give
    // it depth.
    LineTS(*bitmap, 1, 1, x2, 1, 0x60FFFFFF);
    LineTS(*bitmap, 1, 1, 1, h - 2, 0x60FFFFFF);
    LineTS(*bitmap, 2, h - 2, x2, h - 2, 0x60000000);
    LineTS(*bitmap, x2, 2, x2, h - 1, 0x60000000);
    return bitmap;
}

// ---------------------------------------------------------------- themes

void ApplyDefaultBlackColorTheme(TZarnel& view, TZarnelFileItemProperties& items,
                                 TZarnelFilesystemDriveUsageProperties& driveUsage) {
    ApplyListTheme(view, items, driveUsage, clBlack32, clWhite32, clYellow32, clLime32, clWhite32);
    // Only the black theme also resets the selection colours.
    view.ItemSelectionOptions.SetDefaultBlackColorTheme();
    // Columns were cleared and rebuilt, so the layout is recomputed last.
    view.RefreshColumnLayout();
}

void ApplyDefaultWhiteColorTheme(TZarnel& view, TZarnelFileItemProperties& items,
                                 TZarnelFilesystemDriveUsageProperties& driveUsage) {
    ApplyListTheme(view, items, driveUsage, clWhite32, clBlack32, clBlack32, clBlack32, clBlack32);
    view.RefreshColumnLayout();
}

void ApplyDefaultWhiteColorIconViewTheme(TZarnel& view, TZarnelFileItemProperties& items,
                                         TZarnelFilesystemDriveUsageProperties& driveUsage, int iconSize) {
    view.SetBackgroundColor(clWhite32);
    view.ClearColumns();
    view.ColumnHeader.SetVisible(false);
    auto column = std::make_unique<TZarnelColumn>(&view);
    column->Index = 0;
    // The reference stays valid after the move, since moving a unique_ptr keeps the object's
    // address.
    TZarnelColumn& added = *column;
    view.Columns.push_back(std::move(column));
    added.SetCaption(QStringLiteral("Icon"));
    // One column holds icon and name: iconSize 96 at scale 1 gives 160 pixels.
    added.SetWidth(Trunc((iconSize + 64) * view.Scale()));
    items.SetItemHeight(iconSize + 34);

    TZarnelFileItemTextProperties& name = items.FileName;
    // The icon starts at y 8, so with iconSize 96 the name's row at y 104 begins right under it,
    // inside an item 130 pixels high.
    SetRow(name, 10, true, clBlack32, iconSize + 8);
    name.X = 0;
    name.ColumnIndex = 0;
    name.Align = taColumnCenter;
    name.Animation = aFade;
    name.AnimationDuration = 1500;
    name.WordWrap = true;
    items.Description.Visible = false;
    items.Size.Visible = false;
    items.DateTime.Visible = false;

    items.Icon.Align = paCustom;
    SetIconAndSpacing(view, items, driveUsage, iconSize, 32, 8, true);
    view.RefreshColumnLayout();
}
