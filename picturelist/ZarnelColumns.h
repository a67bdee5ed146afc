#pragma once
// A column of the list view. Every item is as wide as the sum of the
// columns, and every sub-item belongs to one column by its Index. Widths are
// kept in 96-DPI units and read at the view's scale.

#include "platform/Bitmap32.h"
#include "platform/DateTime.h"

#include <QFont>
#include <QString>
#include <climits>

class TBitmapLayer;
class TZarnel;

class TZarnelColumn {
public:
    explicit TZarnelColumn(TZarnel* parent);
    TZarnelColumn(const TZarnelColumn&) = delete;
    TZarnelColumn& operator=(const TZarnelColumn&) = delete;
    // Frees the header layer.
    ~TZarnelColumn();

    const QString& Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    // Scaled widths; writing stores the value divided by the scale, never
    // below the unscaled minimum width.
    int Width() const;
    void SetWidth(int value);
    int MinWidth() const;
    void SetMinWidth(int value);
    int MaxWidth() const;
    void SetMaxWidth(int value);
    // The stored, unscaled width.
    int StoredWidth() const { return FWidth; }

    // With reDrawItems the view re-lays out the items of this column.
    void Update(bool reDrawItems);

    TBitmapLayer* Layer = nullptr; // the drawn header cell, owned
    // The identity sub-items refer to; -1 and -2 for the margin cells.
    int Index = INT_MIN;
    int OriginalLocationX = 0;
    int RePositionToX = 0;
    bool RePositionNeeded = false;
    TDateTime RePositionStartTime;

private:
    QString FCaption = QStringLiteral("Data");
    int FWidth = 250;
    int FMinWidth = 32;
    int FMaxWidth = 0;
    TZarnel* FParent;
};

// The optional header row above the items. Changing how it looks draws the
// row again while it is shown.
class TZarnelColumnHeader {
public:
    explicit TZarnelColumnHeader(TZarnel* parent) : FParent(parent) {}

    bool AllowReOrder = true;
    bool AllowReSize = true;
    // Column widths follow the mouse at once, items included.
    bool RealTimeReDraw = false;

    bool Visible() const { return FVisible; }
    // Draws the row (true) or frees its layers (false).
    void SetVisible(bool value);
    TColor32 TopColor() const { return FTopColor; }
    void SetTopColor(TColor32 value) { SetColor(FTopColor, value); }
    TColor32 BottomColor() const { return FBottomColor; }
    void SetBottomColor(TColor32 value) { SetColor(FBottomColor, value); }
    TColor32 BrightColor() const { return FBrightColor; }
    void SetBrightColor(TColor32 value) { SetColor(FBrightColor, value); }
    TColor32 DarkColor() const { return FDarkColor; }
    void SetDarkColor(TColor32 value) { SetColor(FDarkColor, value); }
    TColor32 FontColor() const { return FFontColor; }
    void SetFontColor(TColor32 value) { SetColor(FFontColor, value); }
    bool Rounded() const { return FRounded; }
    void SetRounded(bool value);
    const QFont& Font() const { return FFont; }
    void SetFont(const QFont& value);

    // Frees the row's layers and, while shown, draws it again.
    void Update();

private:
    void SetColor(TColor32& field, TColor32 value);

    TZarnel* FParent;
    bool FVisible = false;
    TColor32 FTopColor = 0xFFFDFDFD;
    TColor32 FBottomColor = 0xFFBBBBBB;
    TColor32 FBrightColor = 0xFFFFFFFF;
    TColor32 FDarkColor = 0xFFAAAAAA;
    TColor32 FFontColor = 0xFF000000;
    bool FRounded = false;
    QFont FFont;
};
