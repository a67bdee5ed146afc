#pragma once
// A turning wheel of spokes that says work is going on: while it animates,
// the brightest spoke moves on one place at every tick of its timer; at
// rest it draws nothing.

#include <QWidget>

class QTimer;

class TActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TActivityIndicator(QWidget* parent = nullptr);

    bool Animate() const { return FAnimate; }
    void SetAnimate(bool value);
    // The spoke drawn brightest, 0 to SpokeCount - 1.
    int Frame() const { return FFrame; }
    static constexpr int SpokeCount = 12;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* FTimer;
    bool FAnimate = false;
    int FFrame = 0;
};
