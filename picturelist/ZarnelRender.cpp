// The list view's item layers: texts, multi-line texts with their expand
// and collapse arrows, pictures, the selection and hot-track frames, the
// drag image and the arrow pictures. Each layer is drawn once, when its
// sub-item arrives or is laid out again; the frames only move it.

#include "picturelist/ZarnelRender.h"

#include "imaging/Filters.h"
#include "imaging/IconLoad.h"
#include "imaging/KernelResampler.h"
#include "imaging/Kernels.h"
#include "picturelist/Zarnel.h"
#include "picturelist/ZarnelHelper.h"
#include "platform/LayerCanvas.h"
#include "platform/MathUtils.h"

#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {

// Spaces, hyphens and tabs are the only break characters WrapTextLines knows; the break character
// stays at the end of the line it ends.
bool IsBreakChar(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('\t');
}

// A new layer for an item piece: no mouse capture, blend mode, spline resampler.
TBitmapLayer* NewItemLayer(TLayerCanvas& display) {
    // The layer is added to Display, which the caller passes; the layer's bitmap is still unsized,
    // and each caller sizes it or fills it.
    TBitmapLayer* layer = display.AddLayer();
    layer->SetMouseEvents(false);
    layer->Bitmap().SetDrawMode(dmBlend);
    SetSplineResampler(layer->Bitmap());
    return layer;
}

// x of a line of lineWidth in a bitmap of bitmapWidth by the alignment.
int AlignedX(TZarnelTextAlign align, int bitmapWidth, int lineWidth) {
    // Example with bitmapWidth 100 and lineWidth 40: taColumnRight and taSpanToLeft give 60, the
    // three centred cases give 30, and every other alignment gives 0.
    switch (align) {
    case taColumnRight:
    case taSpanToLeft:
        return bitmapWidth - lineWidth;
    case taColumnCenter:
    case taSpanToLeftCenter:
    case taSpanToRightCenter:
        return (bitmapWidth - lineWidth) / 2;
    default:
        return 0;
    }
}

// ttLeft drops the start of the text, and every other truncate value drops the end.
QString Cut(const QString& text, int width, TZarnelTextTruncate truncate, const TBitmap32& bitmap) {
    return truncate == ttLeft ? EllipsizeStart(text, float(width), bitmap)
                              : EllipsizeEnd(text, width, bitmap);
}

} // namespace

// ---------------------------------------------------------------- helpers

QString ZarnelSampleText() {
    return QStringLiteral("Q\u0150\u00C1jy");
}

// The spline kernel is handed to the resampler as a unique_ptr, so the resampler holds it from
// then on.
void SetSplineResampler(TBitmap32& bitmap) {
    auto& resampler = bitmap.NewResampler<TKernelResampler>();
    resampler.SetKernel(std::make_unique<TSplineKernel>());
    resampler.SetKernelMode(kmDynamic);
    resampler.SetTableSize(32);
}

void FillVerticalGradient(TBitmap32& bitmap, unsigned topColor, unsigned bottomColor, int left, int top,
                          int right, int bottom, int height) {
    // A zero or negative height would divide by zero in the step below, so nothing is drawn and
    // Changed is not called.
    if (height <= 0) return;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, bitmap.Width() - 1);
    bottom = std::min(bottom, bitmap.Height() - 1);
    // Example: with top 1 and height 10, row 1 has f 0, row 6 has f 0.5, and rows from 11 on are
    // capped at 1, which is the bottom colour.
    const double step = 1.0 / height;
    for (int y = top; y <= bottom; ++y) {
        const double f = std::min(1.0, (y - top) * step);
        // Each channel is blended on its own and rounded, so that two equal colours give that same
        // colour in every row.
        auto mix = [f](uint32_t a, uint32_t b) { return uint32_t(Round(a + (double(b) - double(a)) * f)); };
        const TColor32 c = Color32(mix(RedComponent(topColor), RedComponent(bottomColor)),
                                   mix(GreenComponent(topColor), GreenComponent(bottomColor)),
                                   mix(BlueComponent(topColor), BlueComponent(bottomColor)),
                                   mix(AlphaComponent(topColor), AlphaComponent(bottomColor)));
        for (int x = left; x <= right; ++x)
            bitmap.SetPixel(x, y, c);
    }
    // Changed is signalled once, after all rows are drawn, rather than once per pixel.
    bitmap.Changed();
}

QStringList WrapTextLines(const QString& text, int maxColumns) {
    // At least one column is kept, so that every pass of the loop below cuts at least one
    // character and the loop ends.
    maxColumns = std::max(1, maxColumns);
    QStringList result;
    // "\r\n" is tried before "\r" and "\n", so a Windows line break counts as one break and not as
    // two, which would leave an empty line between them.
    const QStringList paragraphs = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& paragraph : paragraphs) {
        QString rest = paragraph;
        while (rest.size() > maxColumns) {
            // The last break character that keeps the line within the limit.
            int cut = -1;
            // Example: "ab cd ef" with maxColumns 4 finds the space at index 2, so the cut is 3
            // and gives "ab ", then "cd ", then "ef".
            for (int i = std::min(maxColumns, int(rest.size())) - 1; i >= 0; --i)
                if (IsBreakChar(rest[i])) {
                    cut = i + 1;
                    break;
                }
            // cut is only 0 or less when no break character lies within the first maxColumns
            // characters; a break at index 0 still gives cut 1.
            if (cut <= 0) {
                // A long word: it runs to the next break character.
                cut = int(rest.size());
                for (int i = maxColumns; i < rest.size(); ++i)
                    if (IsBreakChar(rest[i])) {
                        cut = i + 1;
                        break;
                    }
            }
            result << rest.left(cut);
            rest = rest.mid(cut);
        }
        // The remainder is always added, so an empty paragraph gives an empty line.
        result << rest;
    }
    return result;
}

// The target must already have its final size, because the mask copies that size here; every
// caller calls SetSize before it builds a painter.
TZarnelPlainText::TZarnelPlainText(TBitmap32& target, unsigned color)
    : FTarget(target), FColor(color), FMask(std::make_unique<TBitmap32>()) {
    FTarget.Clear(SetAlpha(color, 0));
    FMask->SetSize(target.Width(), target.Height());
    FMask->SetFont(target.Font());
    FMask->Clear(clBlack32);
}

TZarnelPlainText::~TZarnelPlainText() = default;

void TZarnelPlainText::Draw(int x, int y, const QString& text) {
    if (GlowTextAvailable) {
        // When glow text is available, the text goes straight onto the target and the mask is
        // never drawn on.
        DrawGlowText(FTarget, text, x, y);
        return;
    }
    FMask->RenderText(x, y, text, clWhite32);
}

void TZarnelPlainText::Finish() {
    // The alpha is taken from the mask only in the mask path, and only for a target that has
    // pixels.
    if (!GlowTextAvailable && !FTarget.Empty()) LuminanceToAlpha(&FTarget, FMask.get());
}

// ---------------------------------------------------------------- text layers

void TZarnel::AddLayerTexts(TZarnelItem& item) {
    for (auto& text : item.TextItems)
        AddLayerText(item, *text);
}

// Span alignments reach from the column's x to the item's right edge, and the others use the
// column's own width. Example: column width 120, Position.x 4 and PaddingX 3 give a w of 110.
void TZarnel::AddLayerText(TZarnelItem& item, TZarnelItemText& text) {
    int w = IsSpanAlign(text.Align) ? GetItemWidth() - GetColumnItemX(text.ColumnIndex)
                                    : GetColumnWidth(text.ColumnIndex);
    w -= text.Position.x() + 2 * text.PaddingX;
    // Empty text gets no layer at all and is marked asFinished; text.Layer is left as it was.
    if (text.Text.isEmpty()) {
        text.AnimState = asFinished;
        return;
    }

    TBitmapLayer* layer = NewItemLayer(*Display);
    TBitmap32& bitmap = layer->Bitmap();
    bitmap.SetFont(DesignFont(text.Font.Font));
    const TColor32 color = text.Font.Color;

    if (!text.WordWrap) {
        const QString cut = Cut(text.Text, w, text.Truncate, bitmap);
        const QSize extent = bitmap.TextExtent(cut);
        // One extra pixel is added each way, so the rightmost and lowest glyph edges fit.
        bitmap.SetSize(extent.width() + 1, extent.height() + 1);
        TZarnelPlainText painter(bitmap, color);
        // The callback gets the bitmap already sized and cleared, before any text is drawn onto
        // it.
        if (OnLayerTextDrawBefore) OnLayerTextDrawBefore(this, &item, &text, &bitmap);
        painter.Draw(0, 0, cut);
        painter.Finish();
    } else {
        // The wrap column is the number of characters that fit, less room
        // for the ellipsis; a text that fits as a whole is not broken.
        const QString fitted = EllipsizeEnd(text.Text, w, bitmap);
        // Example: if the fitted text is "Hello wo..." (11 characters), the wrap column is 8.
        const int column = fitted == text.Text ? int(text.Text.size()) : int(fitted.size()) - 3;
        const QStringList lines = WrapTextLines(text.Text, column);
        const int h = bitmap.TextExtent(ZarnelSampleText()).height();
        // The number of rows shown is the smaller of the wrapped line count and MaxLines, and
        // never below 0.
        const int n = std::max(0, std::min(int(lines.size()), text.MaxLines));
        if (text.AdjustItemHeightToFit)
            item.Height = Round(text.Position.y() * FScale + (h + 1) * n + 8 * FScale);
        bitmap.SetSize(Round(w + 1), Round(h + 1) * n);
        TZarnelPlainText painter(bitmap, color);
        if (OnLayerTextDrawBefore) OnLayerTextDrawBefore(this, &item, &text, &bitmap);
        for (int r = 0; r < n; ++r) {
            QString line = lines[r];
            // Only the last shown row, and only when more lines follow it, gets "..." appended and
            // is ellipsized again.
            if (r == n - 1 && lines.size() > n) {
                line = EllipsizeEnd(line + QStringLiteral("..."), w, bitmap);
                // A run of four or more trailing dots is cut back to three.
                while (line.endsWith(QStringLiteral("....")))
                    line.chop(1);
            }
            const int x = AlignedX(text.Align, bitmap.Width(), bitmap.TextExtent(line).width());
            // Rows are h+1 pixels apart, the same step that was used for the bitmap height.
            painter.Draw(x, (h + 1) * r, line);
        }
        painter.Finish();
    }
    if (OnLayerTextDrawAfter) OnLayerTextDrawAfter(this, &item, &text, &bitmap);
    text.Layer = layer;
    StepSubItem(text, CurrentTime(), false);
    HideIfParked(item, layer);
}

void TZarnel::AddLayerTextsMultiLine(TZarnelItem& item) {
    for (auto& text : item.TextMultiLineItems)
        AddLayerTextMultiLine(item, *text);
}

void TZarnel::AddLayerTextMultiLine(TZarnelItem& item, TZarnelItemTextMultiLine& text) {
    const int itemWidth = GetItemWidth();
    int w = 0;
    switch (text.Align) {
    // For these alignments, w is the item width less the widths of every column listed after the
    // text's column; Position.x is not taken off. Example: item 400 wide with 150 of later columns
    // gives 400 - 150 - 2*PaddingX.
    case taSpanToLeft:
    case taSpanToLeftCenter: {
        int after = 0;
        bool found = false;
        for (const auto& column : Columns) {
            if (found) after += column->Width();
            if (column->Index == text.ColumnIndex) found = true;
        }
        w = itemWidth - after - 2 * text.PaddingX;
        break;
    }
    case taSpanToRight:
    case taSpanToRightCenter:
        w = itemWidth - GetColumnItemX(text.ColumnIndex) - text.Position.x() - 2 * text.PaddingX;
        break;
    default:
        w = GetColumnWidth(text.ColumnIndex) - text.Position.x() - 2 * text.PaddingX;
        break;
    }
    // The lines are joined with CRLF, so that WrapTextLines splits them back at the same places.
    const QString joined = text.Text.join(QStringLiteral("\r\n"));
    if (joined.isEmpty()) {
        text.AnimState = asFinished;
        return;
    }

    TBitmapLayer* layer = NewItemLayer(*Display);
    TBitmap32& bitmap = layer->Bitmap();
    bitmap.SetFont(DesignFont(text.Font.Font));

    // Every candidate line; the loop below keeps those that fit the item.
    QStringList lines;
    if (text.WordWrap) {
        const int c = std::max(1, bitmap.TextExtent(ZarnelSampleText()).width());
        // c is the width of the five-character sample, so w / c * 5 estimates how many characters
        // fit. Example: w 200 and c 40 give 25, less one, so 24 columns.
        lines = WrapTextLines(joined, Trunc(double(w) / c * 5) - 1);
        text.ActualLineCount = int(lines.size());
    } else {
        for (const QString& line : text.Text)
            lines << Cut(line, w, text.Truncate, bitmap);
        text.ActualLineCount = int(text.Text.size());
    }

    // t is the text's top inside the item, in pixels.
    const int t = Trunc((text.Position.y() - text.PaddingY) * FScale);
    int y = 0;
    int widest = 0;
    int lastHeight = 0;
    std::vector<int> widths;
    for (int i = 0; i < lines.size(); ++i) {
        const QSize extent = bitmap.TextExtent(lines[i]);
        // The first row whose bottom would pass item.Height - t - 2 stops the measuring, so widest
        // and y only cover the rows above it.
        if (item.Height - t - 2 < y + extent.height()) {
            // Only the rows above the arrow stay.
            if (!text.WordWrap) lines = lines.mid(0, i + 1);
            const double room = item.Height - t - IconArrowDown.Height() - 4;
            for (int j = int(lines.size()) - 1; j >= 0; --j)
                if ((j + 1) * text.RowIncrement > room) lines.removeAt(j);
            break;
        }
        widest = std::max(widest, extent.width());
        lastHeight = extent.height();
        y = Trunc(y + text.RowIncrement);
    }
    // When the glyphs are taller than RowIncrement, the last row's full height replaces its
    // increment. Example: y 54 with lastHeight 20 becomes 56.
    if (text.RowIncrement < lastHeight) y = Trunc(y - text.RowIncrement + lastHeight);

    bitmap.SetSize(widest + 1, y + 1);
    {
        TZarnelPlainText painter(bitmap, text.Font.Color);
        if (OnLayerTextMultiLineDrawBefore) OnLayerTextMultiLineDrawBefore(this, &item, &text, &bitmap);
        for (int i = 0; i < lines.size(); ++i) {
            const int x = AlignedX(text.Align, bitmap.Width(), bitmap.TextExtent(lines[i]).width());
            painter.Draw(x, Trunc(i * text.RowIncrement), lines[i]);
        }
        painter.Finish();
    }

    // Any arrow layer the text already has is freed first, so each text keeps at most one
    // ShowHideLayer.
    auto newArrow = [&](const TBitmap32& icon) {
        if (text.ShowHideLayer) Display->FreeLayer(text.ShowHideLayer);
        text.ShowHideLayer = NewItemLayer(*Display);
        text.ShowHideLayer->Bitmap().Assign(icon);
        text.ShowHideLayer->Bitmap().SetDrawMode(dmBlend);
    };
    // Fewer rows kept than there are lines means the text is cut, so a down arrow is shown.
    if (lines.size() < text.ActualLineCount) {
        newArrow(IconArrowDown);
        text.VisibleMode = vmFit;
    } else if (item.HeightOriginal != item.Height && item.ExpandedIndex == text.Index) {
        text.VisibleMode = vmFull;
        newArrow(IconArrowUp);
    }

    if (OnLayerTextMultiLineDrawAfter) OnLayerTextMultiLineDrawAfter(this, &item, &text, &bitmap);
    text.Layer = layer;
    StepSubItem(text, CurrentTime(), false);
    PlaceArrow(item, text, false);
    HideIfParked(item, layer);
    HideIfParked(item, text.ShowHideLayer);
}

// ---------------------------------------------------------------- pictures and frames

void TZarnel::AddLayerPictures(TZarnelItem& item) {
    for (auto& picture : item.PictureItems)
        AddLayerPicture(item, *picture);
}

void TZarnel::AddLayerPicture(TZarnelItem& item, TZarnelItemPicture& picture) {
    TBitmapLayer* layer = NewItemLayer(*Display);
    TBitmap32& bitmap = layer->Bitmap();
    // The layer starts empty, so a picture index past the end of ImageList, or one with a null
    // entry, leaves an empty layer.
    bitmap.SetSize(0, 0);
    if (picture.ImageListIndex < 0) {
        // A layer that is drawn on needs a copy of its own; otherwise it
        // holds the picture's pixels itself.
        if (picture.Bitmap && OnLayerPictureDraw)
            bitmap.Assign(*picture.Bitmap);
        else if (picture.Bitmap)
            picture.LendPixels(bitmap);
        else
            picture.FillSharedLayer(bitmap, item.Parked, bool(OnLayerPictureDraw));
    } else if (picture.ImageListIndex < int(ImageList.size()) && ImageList[size_t(picture.ImageListIndex)]) {
        bitmap.Assign(*ImageList[size_t(picture.ImageListIndex)]);
    }
    bitmap.SetDrawMode(dmBlend);
    SetSplineResampler(bitmap);
    if (OnLayerPictureDraw) OnLayerPictureDraw(this, &item, &picture, &bitmap);
    picture.Layer = layer;
    StepSubItem(picture, CurrentTime(), false);
    HideIfParked(item, layer);
}

namespace {

// The gradient covers the inner rows with height h, so it never reaches full BottomColor. Example:
// with h 20, the last inner row (y 18) is 17/20 of the way.
void DrawFrame(TBitmap32& bitmap, const TZarnelFrameOptions& options) {
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    bitmap.Clear(0);
    // A zero-size bitmap stays cleared, with no gradient and no outline.
    if (w <= 0 || h <= 0) return;
    FillVerticalGradient(bitmap, options.TopColor, options.BottomColor, 1, 1, w - 2, h - 2, h);
    // The outline; its corners stay empty.
    for (int x = 1; x <= w - 2; ++x) {
        bitmap.SetPixel(x, 0, options.FrameColor);
        bitmap.SetPixel(x, h - 1, options.FrameColor);
    }
    for (int y = 1; y <= h - 2; ++y) {
        bitmap.SetPixel(0, y, options.FrameColor);
        bitmap.SetPixel(w - 1, y, options.FrameColor);
    }
    // Alpha goes into the master alpha, so the pixels keep their own colours while the whole frame
    // is blended with it.
    bitmap.SetMasterAlpha(options.Alpha);
    bitmap.Changed();
}

} // namespace

void TZarnel::AddLayerSelected(TZarnelItem& item) {
    TBitmapLayer* layer = NewItemLayer(*Display);
    // The layer is stored before any parking check, so a parked item already has the layer that
    // DrawSelectionFrame draws into later.
    item.Selection->Layer = layer;
    // An item at rest far from the display gets its frame drawn when it
    // comes near: selecting every item of a long list costs no frames.
    if (!item.Parked && item.AnimState == asFinished && SideOfDisplay(item) != 0) ParkItem(item, true);
    if (item.Parked) {
        layer->SetVisible(false);
        return;
    }
    DrawSelectionFrame(item);
}

void TZarnel::DrawSelectionFrame(TZarnelItem& item) {
    TBitmapLayer* layer = item.Selection->Layer;
    // The size is read again on every draw, so a frame redrawn after the item's height has changed
    // matches the new height.
    layer->Bitmap().SetSize(GetItemWidth(), item.Height);
    DrawFrame(layer->Bitmap(), ItemSelectionOptions);
    // SendToBack puts the frame under the item's text and picture layers.
    layer->SendToBack();
    PlaceFrame(item, layer, ItemSelectionOptions.Alpha);
}

void TZarnel::AddLayerHotTrack(TZarnelItem& item) {
    // Any earlier hot-track is removed before HotTrackLayer is replaced.
    item.RemoveHot();
    TBitmapLayer* layer = NewItemLayer(*Display);
    layer->Bitmap().SetSize(GetItemWidth(), item.Height);
    DrawFrame(layer->Bitmap(), ItemHotTrackOptions);
    layer->SendToBack();
    item.HotTrackLayer = layer;
    PlaceFrame(item, layer, ItemHotTrackOptions.Alpha);
    HideIfParked(item, layer);
}

void TZarnel::DrawItem(int index, TBitmap32& bitmap) {
    // An index out of range leaves the bitmap untouched.
    if (index < 0 || index >= int(Items.size())) return;
    TZarnelItem& item = *Items[size_t(index)];
    bitmap.SetSize(GetItemWidth(), item.Height);
    bitmap.Clear(0);
    const int itemX = item.GetX();
    auto draw = [&](const TZarnelItemData& subItem, const TBitmap32* shared = nullptr) {
        if (!subItem.Layer) return;
        // The layer of a shared picture is empty while its item is far from the display.
        const TBitmap32& source =
            shared && subItem.Layer->Bitmap().Empty() ? *shared : subItem.Layer->Bitmap();
        // x is relative to the item's x; y is the sub-item's Position.y plus PaddingY, scaled and
        // truncated.
        bitmap.Draw(subItem.GetX() - itemX, Trunc((subItem.Position.y() + subItem.PaddingY) * FScale),
                    source);
    };
    // Texts are drawn first, then multi-line texts, then pictures, so pictures lie on top where
    // they overlap.
    for (auto& text : item.TextItems)
        draw(*text);
    for (auto& text : item.TextMultiLineItems)
        draw(*text);
    for (auto& picture : item.PictureItems)
        draw(*picture, picture->SharedBitmap.get());
}

// The arrow pictures are built into this library; a static library's
// resources are registered by hand.
static void RegisterZarnelResources() {
    // Q_INIT_RESOURCE must be called outside any namespace, which is why it sits in its own free
    // function.
    Q_INIT_RESOURCE(ZarnelResources);
}

void TZarnel::LoadIcons() {
    // The static local runs the registration once, on the first call, and C++ makes that first run
    // thread-safe.
    static const bool registered = (RegisterZarnelResources(), true);
    (void)registered;
    const struct {
        const char* Name;
        TBitmap32* Target;
    } icons[] = {{"ZARNELARROWDOWN", &IconArrowDown},
                 {"ZARNELARROWUP", &IconArrowUp},
                 {"ZARNELARROWDOWNHOT", &IconArrowDownHot},
                 {"ZARNELARROWUPHOT", &IconArrowUpHot}};
    for (const auto& icon : icons) {
        // The draw mode is set even when the picture fails to load.
        icon.Target->SetDrawMode(dmBlend);
        try {
            const QImage image(ResourceFilePath(QString::fromLatin1(icon.Name), QStringLiteral("PNG")));
            // A null image, such as a missing resource, leaves the arrow bitmap as it was.
            if (!image.isNull()) icon.Target->Assign(image);
        } catch (...) {
            // A picture that cannot be read leaves its arrow empty.
        }
    }
}
