#pragma once
// The list view's item model. Everything that reaches the view through its
// queue derives from TZarnelItemCustom. Producers on any thread build
// complete objects, say where they belong (ListingID, and for sub-items
// Parent, ParentGUID and Index) and queue them; only the UI thread attaches
// them, builds their layers and steps their animations.

#include "platform/DateTime.h"

#include <QPoint>
#include <cstdint>
#include <memory>

class TBitmapLayer;

enum TZarnelAnimState {
    asStarting,
    asActive,
    asFinished,
    asExpanding,
    asCollapsing,
    asDeleting,
    asDeleted,
    asReposition
};
enum TZarnelAnimation { aXY, aZoom, aFade, aCustom };

// Base of what an owner attaches to an item as its Data.
class TZarnelObject {
public:
    virtual ~TZarnelObject() = default;
};

// The layer position of a sub-item before the layout changed; the reposition
// animation starts from here.
struct TZarnelItemDeleteAnimationData {
    int32_t StartXPos = 0;
    int32_t StartYPos = 0;
};

// Animation parameters; the class tells the kind. A plain object is the
// custom kind, stepped by the view's OnItemAnimation.
class TZarnelItemAnimation {
public:
    virtual ~TZarnelItemAnimation() = default;
    int32_t Duration = 400; // milliseconds
};

// Slide from (X, Y) pixels off the target, fading in.
class TZarnelItemAnimationXY : public TZarnelItemAnimation {
public:
    int32_t X = 250;
    int32_t Y = 0;
};

// Grow from the centre of the target, fading in.
class TZarnelItemAnimationZoom : public TZarnelItemAnimation {
public:
    int32_t Dummy = 0;
};

// Fade in place.
class TZarnelItemAnimationFadeIn : public TZarnelItemAnimation {
public:
    int32_t Dummy = 0;
};

class TZarnelItemCustom {
public:
    // Starts with a slide animation (X 250, Y 0, 400 ms).
    TZarnelItemCustom();
    TZarnelItemCustom(const TZarnelItemCustom&) = delete;
    TZarnelItemCustom& operator=(const TZarnelItemCustom&) = delete;
    // Frees the layer, the animation and, with AutoFreeData, Data.
    virtual ~TZarnelItemCustom();

    TZarnelItemAnimation* Animation() const { return FAnimation.get(); }
    // Frees the previous animation object and owns the new one.
    void SetAnimation(std::unique_ptr<TZarnelItemAnimation> value) { FAnimation = std::move(value); }

    // Offset inside the column, in unscaled (96 DPI) pixels.
    QPoint Position;
    TZarnelAnimState AnimState = asStarting;
    TDateTime AnimStart;
    // The layer that shows the object, owned (freed through its canvas);
    // null until the view builds it.
    TBitmapLayer* Layer = nullptr;
    // The listing the object belongs to; 0 means the view's current one.
    int32_t ListingID = 0;
    TZarnelItemDeleteAnimationData DeleteAnimationData;
    // Whatever the owner attaches; freed with the object only with AutoFreeData.
    TZarnelObject* Data = nullptr;
    int64_t User = 0;
    bool AutoFreeData = false;

    // Frees the layer.
    virtual void ClearGraphic();

protected:
    // For items: no animation object of their own.
    struct TWithoutAnimation {};
    explicit TZarnelItemCustom(TWithoutAnimation) {}

private:
    std::unique_ptr<TZarnelItemAnimation> FAnimation;
};
