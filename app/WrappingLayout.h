#pragma once
// A row of widgets that wraps onto further rows when the width it is given
// is too small for them side by side, so that a panel of several groups fits
// a narrow window without sideways scrolling. A widget goes into the first
// row with room for it. Each row is as high as its highest widget and every
// widget of a row takes that height; the width a row leaves over goes to
// the widgets added with a stretch, in its ratio.

#include <QLayout>
#include <QList>

class TWrappingLayout : public QLayout {
public:
    explicit TWrappingLayout(QWidget* parent = nullptr);
    ~TWrappingLayout() override;

    // Whether it prefers the width of its widest widget (the others then
    // wrap below) rather than that of all side by side; off at first.
    void SetNarrowHint(bool narrow);

    void addItem(QLayoutItem* item) override;
    // Adds a widget (or a layout, through a widget of its own) with a stretch.
    void AddWidget(QWidget* widget, int stretch = 0);
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    struct TEntry {
        QLayoutItem* Item;
        int Stretch;
    };
    // Lays the widgets out in rect (or only measures, when apply is false);
    // returns the height used.
    int DoLayout(const QRect& rect, bool apply) const;
    int ItemHeight(const QLayoutItem* item, int width) const;

    QList<TEntry> FEntries;
    bool FNarrowHint = false;
};
