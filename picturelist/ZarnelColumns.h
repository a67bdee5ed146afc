#pragma once
// A column of the list view. Every item is as wide as the sum of the
// columns, and every sub-item belongs to one column by its Index. Widths are
// kept in 96-DPI units and read at the view's scale.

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

private:
    QString FCaption = QStringLiteral("Data");
    int FWidth = 250;
    int FMinWidth = 32;
    int FMaxWidth = 0;
    TZarnel* FParent;
};

// The optional header row above the items.
struct TZarnelColumnHeader {
    bool AllowReOrder = true;
    bool AllowReSize = true;
    bool Visible = false;
};
