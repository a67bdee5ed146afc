/*
 * Test double for TZarnelView: each layout getter returns a public field that a test may change
 * before calling the model, selection state is kept in plain fields, and each notification or
 * layer request appends a line to Calls so a test can compare the order of what the model asked
 * for. The layer builders make bitmap layers on Canvas at fixed sizes and store them in the item
 * parts they were given.
 */
#pragma once
// A list view stand-in for the item model tests: a fixed layout of two
// columns, layers on a hidden layer canvas, and a record of what the model
// asked for.

#include "picturelist/ZarnelObjects.h"
#include "platform/LayerCanvas.h"

#include <QString>
#include <QStringList>
#include <map>

class TFakeZarnelView : public TZarnelView {
public:
    // Layout: column 0 is 124 wide from 0, column 1 is 400 wide from 124.
    int ItemWidth = 600;
    // Only columns 0 and 1 exist; at() throws std::out_of_range for any other column the model
    // asks for.
    std::map<int, int> ColumnLeft{{0, 0}, {1, 124}};
    std::map<int, int> ColumnWidth{{0, 124}, {1, 400}};
    int RowHeight = 100;
    bool MultiColumnMode = false;
    int ItemsPerRow = 1;
    int MarginH = 10;
    int MarginV = 10;
    int SpacingX = 8;
    int Left = 0;
    int Top = 0;
    double ScaleFactor = 1.0;
    TZarnelAnimation DeleteKind = aFade;
    int DeleteDuration = 800;

    // Sizes of the layers the builders make.
    int TextLayerWidth = 100;
    int TextLayerHeight = 20;

    // Stored and returned as is, so the model's own set and get of the flag round-trip through
    // this field.
    int NoClear = 0;
    // Stays -1 until AddLayerSelected runs, then records NoClear as it was at that moment, so a
    // test can tell what the model had set while building the selection frame.
    int NoClearWhileBuildingFrame = -1;
    TZarnelItem* SelectedItem = nullptr;
    // Record of calls in the order made; select, free, layer, delete, make-visible and redraw each
    // add one line.
    QStringList Calls;

    TLayerCanvas Canvas;

    int GetItemWidth() const override { return ItemWidth; }
    int GetColumnLeftSize(int c) const override { return ColumnLeft.at(c); }
    int GetColumnWidth(int c) const override { return ColumnWidth.at(c); }
    int GetColumnItemX(int c) const override { return ColumnLeft.at(c); }
    // Whole rows above the item: with ItemsPerRow 2 and RowHeight 100, index 5 is in row 2 and
    // gets 200.
    int GetHeightAboveForMultiColumn(int index) const override { return (index / ItemsPerRow) * RowHeight; }
    bool MultiColumn() const override { return MultiColumnMode; }
    int MultiColumnCount() const override { return ItemsPerRow; }
    int MarginHorizontal() const override { return MarginH; }
    int MarginVertical() const override { return MarginV; }
    int ItemSpacingX() const override { return SpacingX; }
    int LeftPosition() const override { return Left; }
    int TopPosition() const override { return Top; }
    double Scale() const override { return ScaleFactor; }
    TZarnelAnimation DeleteAnimationType() const override { return DeleteKind; }
    int DeleteAnimationDuration() const override { return DeleteDuration; }

    int NoClearSelection() const override { return NoClear; }
    void SetNoClearSelection(int value) override { NoClear = value; }
    TZarnelItem* Selected() const override { return SelectedItem; }
    void SetSelected(TZarnelItem* item) override { SelectedItem = item; }
    void DoItemSelect(TZarnelItem& item, bool selected) override {
        Calls << QStringLiteral("select %1 %2").arg(item.Index).arg(selected);
    }
    void DoItemFree(TZarnelItem& item) override { Calls << QStringLiteral("free %1").arg(item.Index); }

    void AddLayerText(TZarnelItem&, TZarnelItemText& text) override {
        text.Layer = NewLayer(TextLayerWidth, TextLayerHeight);
        Calls << QStringLiteral("layer text ") + text.Text;
    }
    void AddLayerTextMultiLine(TZarnelItem&, TZarnelItemTextMultiLine& text) override {
        // Height grows with the line count: three lines at the default 20 give a 100 x 60 layer.
        text.Layer = NewLayer(TextLayerWidth, TextLayerHeight * int(text.Text.size()));
        // The show/hide layer is always 8 x 8, whatever the text.
        text.ShowHideLayer = NewLayer(8, 8);
        Calls << QStringLiteral("layer lines ") + text.Text.join(QLatin1Char('|'));
    }
    void AddLayerPicture(TZarnelItem&, TZarnelItemPicture& picture) override {
        // A picture part with no bitmap still gets a layer, sized 0 x 0.
        picture.Layer = NewLayer(picture.Bitmap ? picture.Bitmap->Width() : 0,
                                 picture.Bitmap ? picture.Bitmap->Height() : 0);
        Calls << QStringLiteral("layer picture");
    }
    void AddLayerSelected(TZarnelItem& item) override {
        NoClearWhileBuildingFrame = NoClear;
        // Assumes item.Selection is already set; the frame spans the whole item width and is 50
        // high.
        item.Selection->Layer = NewLayer(ItemWidth, 50);
    }

    void Delete(int index) override { Calls << QStringLiteral("delete %1").arg(index); }
    void MakeVisible(int index) override { Calls << QStringLiteral("make visible %1").arg(index); }
    void ReDrawItem(int index, bool animate) override {
        Calls << QStringLiteral("redraw %1 %2").arg(index).arg(animate);
    }

    // Each call adds a further layer to Canvas and sizes its bitmap before handing it back.
    TBitmapLayer* NewLayer(int width, int height) {
        TBitmapLayer* layer = Canvas.AddLayer();
        layer->Bitmap().SetSize(width, height);
        return layer;
    }
};
