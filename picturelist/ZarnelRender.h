#pragma once
// Drawing helpers of the list view's item layers.

#include <QString>
#include <QStringList>
#include <memory>

class TBitmap32;

// The text measured for a line's height, so that accents and descenders fit.
QString ZarnelSampleText();

// Gives the bitmap a kernel resampler with the spline kernel (table size
// 32), used when zoom animations draw a layer at another size.
void SetSplineResampler(TBitmap32& bitmap);

// Fills columns left..right (inclusive) from row top to bottom (inclusive)
// with a vertical blend from topColor to bottomColor that moves 1 / height
// of the way per row, starting again in every column.
void FillVerticalGradient(TBitmap32& bitmap, unsigned topColor, unsigned bottomColor, int left, int top,
                          int right, int bottom, int height);

// Breaks text into lines of at most maxColumns characters at spaces,
// hyphens and tabs (the break character ends its line); a word longer than
// maxColumns stays whole on its own line. Existing line breaks are kept.
QStringList WrapTextLines(const QString& text, int maxColumns);

// Draws anti-aliased text onto a transparent layer bitmap: the bitmap takes
// the text colour throughout, each line is drawn in white on a black mask in
// the bitmap's font, and the mask's luminance becomes the bitmap's alpha, so
// that even the edges of the glyphs keep the text colour.
class TZarnelPlainText {
public:
    // Clears the bitmap to the colour with alpha 0.
    TZarnelPlainText(TBitmap32& target, unsigned color);
    ~TZarnelPlainText();
    TZarnelPlainText(const TZarnelPlainText&) = delete;
    TZarnelPlainText& operator=(const TZarnelPlainText&) = delete;

    void Draw(int x, int y, const QString& text);
    // Takes the alpha from the mask; call once after the last line.
    void Finish();

private:
    TBitmap32& FTarget;
    unsigned FColor;
    std::unique_ptr<TBitmap32> FMask;
};
