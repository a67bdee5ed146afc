// Columns of the list view and the view's column layout queries.

#include "picturelist/ZarnelColumns.h"

#include "picturelist/Zarnel.h"
#include "picturelist/ZarnelHelper.h"
#include "picturelist/ZarnelRender.h"
#include "platform/LayerCanvas.h"
#include "platform/MathUtils.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

// ---------------------------------------------------------------- TZarnelColumn

TZarnelColumn::TZarnelColumn(TZarnel* parent) : FParent(parent) {}

TZarnelColumn::~TZarnelColumn() {
    // The layer belongs to its canvas and is handed back to it rather than deleted.
    if (Layer) Layer->Canvas()->FreeLayer(Layer);
}

void TZarnelColumn::SetCaption(const QString& value) {
    if (value == FCaption) return;
    FCaption = value;
    Update(false);
}

int TZarnelColumn::Width() const {
    // FWidth is stored unscaled and the getter scales it: at Scale 1.5, a stored 100 reads as 150.
    return Trunc(FWidth * FParent->Scale());
}

void TZarnelColumn::SetWidth(int value) {
    // The value is converted back to unscaled units and held at no less than the stored minimum;
    // the maximum is not applied here. During a column resize, items are redrawn only when
    // RealTimeReDraw is on.
    const int stored = std::max(Trunc(value / FParent->Scale()), FMinWidth);
    if (stored == FWidth) return;
    FWidth = stored;
    Update(FParent->ColumnHeader.RealTimeReDraw || !FParent->ResizingColumns);
}

int TZarnelColumn::MinWidth() const {
    return Trunc(FMinWidth * FParent->Scale());
}

void TZarnelColumn::SetMinWidth(int value) {
    // Compared in scaled units but stored unscaled. Changing the minimum leaves the current width
    // as it is.
    if (value == MinWidth()) return;
    FMinWidth = Trunc(value / FParent->Scale());
    Update(true);
}

int TZarnelColumn::MaxWidth() const {
    return Trunc(FMaxWidth * FParent->Scale());
}

void TZarnelColumn::SetMaxWidth(int value) {
    if (value == MaxWidth()) return;
    FMaxWidth = Trunc(value / FParent->Scale());
    Update(true);
}

void TZarnelColumn::Update(bool reDrawItems) {
    // Skipped while DrawColumnHeaders sizes the margins; otherwise those setters would call
    // DrawColumnHeaders again from inside it.
    if (FParent->SettingColumnHeaders()) return;
    const bool realColumn = Index >= 0 && Index < int(FParent->Columns.size());
    // The header row is redrawn only for a column whose Index is a list position, -1 or -2.
    if (FParent->ColumnHeader.Visible() && (realColumn || Index == -1 || Index == -2))
        FParent->DrawColumnHeaders();
    if (reDrawItems) FParent->UpdateItemsColumn(this);
}

// ---------------------------------------------------------------- TZarnelColumnHeader

void TZarnelColumnHeader::SetVisible(bool value) {
    if (value == FVisible) return;
    FVisible = value;
    // Showing draws every header; hiding frees their layers.
    if (value)
        FParent->DrawColumnHeaders();
    else
        FParent->DeleteColumnHeaderGraphics();
}

void TZarnelColumnHeader::SetColor(TColor32& field, TColor32 value) {
    if (field == value) return;
    field = value;
    Update();
}

void TZarnelColumnHeader::SetRounded(bool value) {
    if (FRounded == value) return;
    FRounded = value;
    Update();
}

void TZarnelColumnHeader::SetFont(const QFont& value) {
    FFont = value;
    Update();
}

// Any style change frees and rebuilds all header layers.
void TZarnelColumnHeader::Update() {
    FParent->DeleteColumnHeaderGraphics();
    if (FVisible) FParent->DrawColumnHeaders();
}

// ---------------------------------------------------------------- view queries

int TZarnel::GetItemWidth() const {
    // An item spans every column, so its width is the sum of the column widths.
    int width = 0;
    for (const auto& column : Columns)
        width += column->Width();
    return width;
}

int TZarnel::GetColumnWidth(int columnIndex) const {
    for (const auto& column : Columns)
        if (column->Index == columnIndex) return column->Width();
    return 0;
}

// Sums the columns with a lower Index, whatever their order in Columns.
int TZarnel::GetColumnItemX(int columnIndex) const {
    int x = 0;
    for (const auto& column : Columns)
        if (column->Index < columnIndex) x += column->Width();
    return x;
}

// Here list order counts: the result is the widths of the columns placed before the one with this
// Index. An unknown Index gives 0, the same as the first column.
int TZarnel::GetColumnLeftSize(int columnIndex) const {
    int x = 0;
    for (const auto& column : Columns) {
        if (column->Index == columnIndex) return x;
        x += column->Width();
    }
    return 0;
}

// Only an incomplete last row has a height. Example: 10 items in 3 columns leave 1, so that item's
// height is returned; 9 items give 0.
int TZarnel::GetLastRowHeight() const {
    if (Items.empty()) return 0;
    if (FMultiColumnCount <= 1) return Items.back()->Height;
    const int count = int(Items.size());
    const int rest = count % FMultiColumnCount;
    if (rest == 0) return 0;
    int height = 0;
    for (int i = count - rest; i < count; ++i)
        height = std::max(height, Items[size_t(i)]->Height);
    return height;
}

void TZarnel::AddDefaultColumns() {
    // Default widths are unscaled. They are scaled before SetWidth, which divides the scale out
    // again.
    const struct {
        const char* Caption;
        int Width;
    } defaults[] = {{"Icon", 124}, {"Data", 400}};
    for (const auto& entry : defaults) {
        auto column = std::make_unique<TZarnelColumn>(this);
        // The column joins Columns before the setters run, so Update treats it as a real column.
        column->Index = int(Columns.size());
        TZarnelColumn& added = *column;
        Columns.push_back(std::move(column));
        added.SetCaption(QString::fromLatin1(entry.Caption));
        added.SetWidth(Trunc(entry.Width * FScale));
    }
}

void TZarnel::ClearColumns() {
    // The margins survive ClearColumns, so a hot margin is kept; any other hot header is cleared
    // with the columns.
    if (FHotColumnHeader != FColumnLeftMargin.get() && FHotColumnHeader != FColumnRightMargin.get())
        FHotColumnHeader = nullptr;
    Columns.clear();
}

void TZarnel::UpdateItemsColumn(TZarnelColumn* column) {
    if (!column) return;
    for (auto& item : Items) {
        // Each selected item's selection graphic is rebuilt after its cells change.
        item->UpdateItemsColumn(column->Index, false);
        if (item->Selected()) {
            item->Selection->ClearGraphic();
            AddLayerSelected(*item);
        }
    }
    UpdateDisplay(true);
}

// ---------------------------------------------------------------- header row

int TZarnel::GetColumnHeaderPositionX(const TZarnelColumn* column) const {
    // The right margin starts after all columns and the left one at 0. A column not in the list
    // also gives 0.
    if (column == FColumnRightMargin.get()) return GetItemWidth();
    if (column == FColumnLeftMargin.get()) return 0;
    int x = 0;
    for (const auto& other : Columns) {
        if (other.get() == column) return x;
        x += other->Width();
    }
    return 0;
}

void TZarnel::DrawColumnHeaders() {
    // The flag stops these setters' Update calls from redrawing while the margins are sized. The
    // right margin fills the rest of the view: display 800, scroll 0, columns 524 and margin 8
    // give 268. SetWidth keeps it at no less than the minimum set just before.
    FSettingColumnHeaders = true;
    FColumnLeftMargin->SetMinWidth(FMarginHorizontal);
    FColumnLeftMargin->SetWidth(FMarginHorizontal);
    FColumnRightMargin->SetMinWidth(FMarginHorizontal);
    FColumnRightMargin->SetWidth(Display->width() + FLeftPosition -
                                 GetColumnHeaderPositionX(FColumnRightMargin.get()) - FMarginHorizontal);
    FSettingColumnHeaders = false;
    DrawColumnHeader(FColumnLeftMargin.get());
    DrawColumnHeader(FColumnRightMargin.get());
    for (auto& column : Columns)
        DrawColumnHeader(column.get());
}

void TZarnel::DrawColumnHeader(TZarnelColumn* column) {
    if (!column) return;
    // Each call frees the old layer before drawing a new one, so repeated calls leave one layer
    // per header.
    if (column->Layer) Display->FreeLayer(column->Layer);
    column->Layer = nullptr;
    // A header is drawn pressed while it is hot and the left button is down.
    const bool pressed = column == FHotColumnHeader && FMouseButtonLeftDown;

    TBitmapLayer* layer = Display->AddLayer();
    layer->SetMouseEvents(false);
    TBitmap32& bitmap = layer->Bitmap();
    bitmap.SetDrawMode(dmBlend);
    QFont font = ColumnHeader.Font();
    // The point size is scaled with the view. A font set in pixels reports pointSizeF() <= 0 and
    // is left unscaled.
    if (font.pointSizeF() > 0) font.setPointSizeF(Trunc(font.pointSizeF() * FScale));
    font = DesignFont(font);
    bitmap.SetFont(font);

    const int w = std::max(0, column->Width());
    // The height follows the font: the sample text height plus 6 px of padding.
    const int h = bitmap.TextExtent(ZarnelSampleText()).height() + 6;
    const QString caption =
        column->Caption().isEmpty() ? QString() : EllipsizeEnd(column->Caption(), w - 8, bitmap);
    bitmap.SetSize(w, h);
    bitmap.Clear(0);
    FillVerticalGradient(bitmap, ColumnHeader.TopColor(), ColumnHeader.BottomColor(), 1, 1, w - 2, h - 2, h);

    // With Rounded, each border line skips the pixel at both ends, leaving the corners empty.
    const int s = ColumnHeader.Rounded() ? 1 : 0;
    const int e = ColumnHeader.Rounded() ? 2 : 1;
    // When pressed, the light and dark edges swap so the header looks sunk.
    const TColor32 light = pressed ? ColumnHeader.DarkColor() : ColumnHeader.BrightColor();
    const TColor32 shade = pressed ? ColumnHeader.BrightColor() : ColumnHeader.DarkColor();
    for (int x = s; x <= w - e; ++x) {
        bitmap.SetPixelS(x, 0, light);
        bitmap.SetPixelS(x, h - 1, shade);
    }
    for (int y = s; y <= h - e; ++y) {
        bitmap.SetPixelS(0, y, light);
        bitmap.SetPixelS(w - 1, y, shade);
    }

    if (!caption.isEmpty()) {
        // Pressed text moves 1 px right and down, and the text bitmap gets a few spare pixels.
        const int x = pressed ? 5 : 4;
        const int y = pressed ? 4 : 3;
        const int extra = pressed ? 3 : 1;
        TBitmap32 text;
        text.SetFont(font);
        const QSize extent = text.TextExtent(caption);
        text.SetSize(extent.width() + extra, extent.height() + extra);
        text.SetDrawMode(dmBlend);
        TZarnelPlainText painter(text, ColumnHeader.FontColor());
        painter.Draw(0, 0, caption);
        painter.Finish();
        bitmap.Draw(x, y, text);
    }
    // The handler can draw over the finished bitmap before the header is placed.
    if (OnColumnHeaderAfterDraw) OnColumnHeaderAfterDraw(this, column, pressed, &bitmap);
    column->Layer = layer;
    PositionColumnHeader(column);
}

void TZarnel::DeleteColumnHeaderGraphics() {
    auto freeLayer = [this](TZarnelColumn* column) {
        if (column && column->Layer) {
            Display->FreeLayer(column->Layer);
            column->Layer = nullptr;
        }
    };
    freeLayer(FColumnLeftMargin.get());
    freeLayer(FColumnRightMargin.get());
    for (auto& column : Columns)
        freeLayer(column.get());
}

void TZarnel::ColumnHeadersBringToFront() {
    auto toFront = [](TZarnelColumn* column) {
        if (column && column->Layer) column->Layer->BringToFront();
    };
    toFront(FColumnLeftMargin.get());
    toFront(FColumnRightMargin.get());
    for (auto& column : Columns)
        toFront(column.get());
    toFront(FHotColumnHeader);
}

void TZarnel::PositionColumnHeader(TZarnelColumn* column) {
    if (!column || !column->Layer) return;
    TBitmapLayer* layer = column->Layer;
    // Screen x is the content position plus the margin, minus the horizontal scroll.
    const int target = GetColumnHeaderPositionX(column) + FMarginHorizontal - FLeftPosition;
    float x = float(target);
    // The left margin stays pinned to the left edge while scrolling.
    if (column == FColumnLeftMargin.get()) {
        x = 0;
    } else if (column->RePositionNeeded) {
        // After a reorder, the header slides from its old left edge to its new place over 800 ms
        // with the same ease-out. At 400 ms, e = 0.75, so a quarter of the distance remains.
        const int t = ElapsedMilliseconds(CurrentTime(), column->RePositionStartTime);
        const double b = std::min(1.0, t / 800.0);
        const double e = 1 - (1 - b) * (1 - b);
        if (e < 1) {
            x = float(target + (column->OriginalLocationX - target) * (1 - e));
        } else {
            column->RePositionNeeded = false;
            x = layer->Location().Left;
        }
    }
    const TBitmap32& bitmap = layer->Bitmap();
    layer->SetLocation(TFloatRect{x, 0, x + float(bitmap.Width()), float(bitmap.Height())});
    layer->Bitmap().SetMasterAlpha(255);
    layer->Changed();
}

TZarnelColumn* TZarnel::ColumnAtPos(int x, bool& onEdge, bool& inside) const {
    onEdge = false;
    inside = false;
    // Points left of where the first column starts hit nothing.
    if (x < FMarginHorizontal - FLeftPosition) return nullptr;
    // Searched from the last column; a point right of the last column hits nothing.
    for (auto it = Columns.rbegin(); it != Columns.rend(); ++it) {
        TZarnelColumn* column = it->get();
        const int left = GetColumnHeaderPositionX(column) + FMarginHorizontal - FLeftPosition;
        const int right = left + column->Width();
        if (x > right) return nullptr;
        if (x > left) {
            inside = true;
            // The last 4 px inside a column count as its edge for resizing.
            onEdge = x > right - 4;
            return column;
        }
    }
    return nullptr;
}

void TZarnel::ColumnHeaderMouseMove(int x, int y) {
    TZarnelColumn* hot = FHotColumnHeader;
    const bool realHot = hot && hot != FColumnLeftMargin.get() && hot != FColumnRightMargin.get();
    // Dragging a resize edge sets the new width to the mouse x less the column's screen left.
    // Example: left 50 and x 170 give 120.
    if (realHot && FMouseButtonLeftDown && ResizingColumns) {
        RemoveHotTrack();
        const int newWidth = x - (GetColumnHeaderPositionX(hot) + FMarginHorizontal - FLeftPosition);
        // Widths at or below the minimum, or at or above a nonzero maximum, are ignored for this
        // move.
        if (newWidth <= hot->MinWidth() || (hot->MaxWidth() != 0 && newWidth >= hot->MaxWidth())) return;
        bool allow = true;
        // OnColumnResize can veto the resize. The flag passed to OnColumnResizeInternal is not
        // read afterward.
        if (OnColumnResize) OnColumnResize(this, hot, newWidth, allow);
        if (!allow) return;
        bool ignored = true;
        if (OnColumnResizeInternal) OnColumnResizeInternal(this, hot, newWidth, ignored);
        hot->SetWidth(newWidth);
        // The right margin is resized so the header row still fills the view.
        FColumnRightMargin->SetWidth(Display->width() + FLeftPosition -
                                     GetColumnHeaderPositionX(FColumnRightMargin.get()) - FMarginHorizontal);
        if (ColumnHeader.RealTimeReDraw) UpdateItemsColumn(hot);
        DisplayResize();
        return;
    }
    if (realHot && FMouseButtonLeftDown && ColumnHeader.AllowReOrder) {
        RemoveHotTrack();
        if (!ReOrderingColumns) {
            // A reorder starts only after the mouse has moved more than 3 px from where the button
            // went down.
            if (std::abs(x - FMouseButtonDownStartPosition.x()) <= 3) return;
            ReOrderingColumns = true;
            StoreCurrentPositionOfItems(false);
        }
        if (TBitmapLayer* layer = hot->Layer) {
            // The dragged header follows the mouse at alpha 200, above the other headers, keeping
            // its offset from the press point.
            layer->Bitmap().SetMasterAlpha(200);
            const float left = float(x + hot->OriginalLocationX - FMouseButtonDownStartPosition.x());
            const TFloatRect at = layer->Location();
            layer->SetLocation(TFloatRect{left, at.Top, left + at.Width(), at.Bottom});
            layer->BringToFront();
        }
        bool onEdge = false, inside = false;
        TZarnelColumn* target = ColumnAtPos(x, onEdge, inside);
        if (!target || target == hot) {
            FLastColumnRepositionIndex1 = -1;
            FLastColumnRepositionIndex2 = -1;
            return;
        }
        // A target still sliding from an earlier swap is left alone.
        if (target->RePositionNeeded) return;
        auto positionOf = [this](const TZarnelColumn* column) {
            for (size_t i = 0; i < Columns.size(); ++i)
                if (Columns[i].get() == column) return int(i);
            return -1;
        };
        const int from = positionOf(hot);
        const int to = positionOf(target);
        // The same pair of positions as the last swap means the mouse is still over the header
        // just swapped, so nothing moves again.
        if (from == FLastColumnRepositionIndex1 && to == FLastColumnRepositionIndex2) return;
        // The target slides from where its layer is now; PositionColumnHeader animates it to its
        // new place.
        target->OriginalLocationX = target->Layer ? int(target->Layer->Location().Left) : 0;
        target->RePositionNeeded = true;
        target->RePositionStartTime = CurrentTime();
        // The dragged column is taken out and inserted at the target's list position, shifting the
        // columns in between.
        std::unique_ptr<TZarnelColumn> moved = std::move(Columns[size_t(from)]);
        Columns.erase(Columns.begin() + from);
        Columns.insert(Columns.begin() + to, std::move(moved));
        FLastColumnRepositionIndex1 = positionOf(hot);
        FLastColumnRepositionIndex2 = positionOf(target);
        return;
    }
    // Hovering.
    Display->unsetCursor();
    // Not dragging: the hot header and reorder state are reset. A new hot header is looked for
    // only when resizing is allowed, the header is visible and the mouse is within the header row.
    FHotColumnHeader = nullptr;
    ReOrderingColumns = false;
    FLastColumnRepositionIndex1 = -1;
    FLastColumnRepositionIndex2 = -1;
    if (Columns.empty() || !ColumnHeader.AllowReSize || !ColumnHeader.Visible()) return;
    ResizingColumns = false;
    if (y < 0 || y > GetColumnHeaderHeight()) return;
    bool onEdge = false, inside = false;
    FHotColumnHeader = ColumnAtPos(x, onEdge, inside);
    RemoveHotTrack();
    // Over a column's edge, the cursor changes and ResizingColumns makes the next drag resize.
    if (FHotColumnHeader && onEdge) {
        Display->setCursor(Qt::SplitHCursor);
        ResizingColumns = true;
    }
}

// ---------------------------------------------------------------- sorting

void TZarnel::Sort(bool animate) {
    if (!OnItemCompare)
        throw Exception(QStringLiteral("Error sorting items. No OnItemCompare() event specified."));
    RemoveHotTrack();
    // The new order is worked out on positions first, so that a comparer
    // that fails or contradicts itself cannot leave the list half sorted.
    std::vector<size_t> order(Items.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // stable_sort keeps items that compare equal in their current order.
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return OnItemCompare(this, Items[a].get(), Items[b].get()) < 0;
    });
    // Old positions are stored before reordering, so the items can be animated from there.
    if (animate) StoreCurrentPositionOfItems(true);
    Display->BeginUpdate();
    std::vector<std::unique_ptr<TZarnelItem>> sorted;
    sorted.reserve(Items.size());
    for (size_t index : order)
        sorted.push_back(std::move(Items[index]));
    Items = std::move(sorted);
    ReIndexItems();
    Display->EndUpdate();
    if (animate) FItemRepositionNeeded = true;
    UpdateDisplay(true);
}

// ---------------------------------------------------------------- bottom fade

void TZarnel::DrawBorderFade() {
    // The old layer is freed first, so each call leaves exactly one fade layer.
    if (FBorderFadeBottom) Display->FreeLayer(FBorderFadeBottom);
    FBorderFadeBottom = Display->AddLayer();
    FBorderFadeBottom->SetMouseEvents(false);
    TBitmap32& bitmap = FBorderFadeBottom->Bitmap();
    bitmap.SetDrawMode(dmBlend);
    const int size = std::max(1, BorderFadeOptions.BottomSize);
    // A one-pixel-wide bitmap that PositionBorderFade stretches to the view's width.
    bitmap.SetSize(1, size);
    const TColor32 color = BorderFadeOptions.BottomColor;
    // The gradient runs from the colour at alpha 0 at the top to the full colour at the bottom.
    FillVerticalGradient(bitmap, SetAlpha(color, 0), color, 0, 0, 0, size - 1, size);
    PositionBorderFade();
}

void TZarnel::PositionBorderFade() {
    if (!FBorderFadeBottom) return;
    const float width = float(Display->width());
    const float height = float(Display->height());
    // Pinned to the bottom edge across the full width and brought above the other layers.
    FBorderFadeBottom->SetLocation(
        TFloatRect{0, height - float(FBorderFadeBottom->Bitmap().Height()), width, height});
    FBorderFadeBottom->Bitmap().SetMasterAlpha(255);
    FBorderFadeBottom->BringToFront();
}
