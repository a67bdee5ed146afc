/*
 * Builds and identifies the per-item animation parameter objects, and drives one frame of each
 * item animation. Progress turns the time since the item's AnimStart into a quadratic ease-out
 * value. Step and Reposition then place the sub-item's layer from that value, set its master alpha
 * and move AnimState to asActive or asFinished. The public Animate functions supply only the
 * per-kind geometry: a slide offset, a zoom scale, or nothing for a fade. A sub-item without a
 * layer is marked finished at once.
 */
#include "picturelist/ZarnelAnimations.h"

#include "picturelist/ZarnelHelper.h"
#include "platform/LayerCanvas.h"

#include <algorithm>
#include <cmath>

// Only aXY uses x and y; the other kinds ignore them. Duration is set after the switch, so every
// branch gets it.
std::unique_ptr<TZarnelItemAnimation> CreateItemAnimation(TZarnelAnimation kind, int x, int y, int duration) {
    std::unique_ptr<TZarnelItemAnimation> animation;
    switch (kind) {
    case aXY: {
        auto slide = std::make_unique<TZarnelItemAnimationXY>();
        slide->X = x;
        slide->Y = y;
        animation = std::move(slide);
        break;
    }
    case aZoom:
        animation = std::make_unique<TZarnelItemAnimationZoom>();
        break;
    case aFade:
        animation = std::make_unique<TZarnelItemAnimationFadeIn>();
        break;
    default:
        animation = std::make_unique<TZarnelItemAnimation>();
        break;
    }
    animation->Duration = duration;
    return animation;
}

// The checks run from subclass to base. Anything else, including a null pointer, counts as
// aCustom.
TZarnelAnimation AnimationKind(const TZarnelItemAnimation* animation) {
    if (dynamic_cast<const TZarnelItemAnimationXY*>(animation)) return aXY;
    if (dynamic_cast<const TZarnelItemAnimationZoom*>(animation)) return aZoom;
    if (dynamic_cast<const TZarnelItemAnimationFadeIn*>(animation)) return aFade;
    return aCustom;
}

namespace {

// Where an animation stands at currentTime.
struct TAnimationProgress {
    double Eased = 1;     // v: eased progress, 0 to 1
    double Shown = 1;     // s: v, or 1 - v backwards
    bool Running = false; // v < 1 and not finished yet
};

// Example: with a duration of 400 ms and 200 ms elapsed, b = 0.5 and Eased = 1 - 0.25 = 0.75; with
// reverse, Shown is 0.25. Time past the duration is capped at b = 1.
TAnimationProgress Progress(const TZarnelItemCustom& item, TDateTime currentTime, bool reverse) {
    TAnimationProgress p;
    const TZarnelItemAnimation* animation = item.Animation();
    // Without an animation or a positive duration there is nothing to play.
    if (animation && animation->Duration > 0) {
        const double elapsed = ElapsedMilliseconds(currentTime, item.AnimStart);
        const double b = std::min(1.0, elapsed / animation->Duration);
        p.Eased = 1 - (1 - b) * (1 - b);
    }
    p.Shown = reverse ? 1 - p.Eased : p.Eased;
    // An item already marked finished stays stopped, even when the time would still give v < 1.
    p.Running = p.Eased < 1 && item.AnimState != asFinished;
    return p;
}

// Example: shown 0.25 gives nearbyint(63.75) = 64. Values outside 0..1 are held to 0..255.
uint32_t AlphaOf(double shown) {
    return uint32_t(std::clamp(std::nearbyint(shown * 255), 0.0, 255.0));
}

void Place(TBitmapLayer& layer, double left, double top, double width, double height) {
    layer.SetLocation(TFloatRect{float(left), float(top), float(left + width), float(top + height)});
}

// Steps common to slide, zoom and fade: a sub-item without a layer is done.
template <class TFrame> void Step(TZarnelItemData& item, TDateTime currentTime, bool reverse, TFrame frame) {
    if (!item.Layer) {
        item.AnimState = asFinished;
        return;
    }
    const TAnimationProgress p = Progress(item, currentTime, reverse);
    TBitmapLayer& layer = *item.Layer;
    // The frame callback places the layer first, using the bitmap's own size; alpha and state are
    // set after it.
    frame(layer, p, double(layer.Bitmap().Width()), double(layer.Bitmap().Height()));
    if (p.Running) {
        layer.Bitmap().SetMasterAlpha(AlphaOf(p.Shown));
        item.AnimState = asActive;
    } else {
        // When the animation ends, the layer is left fully transparent after a reverse run and
        // fully opaque otherwise.
        layer.Bitmap().SetMasterAlpha(reverse ? 0 : 255);
        item.AnimState = asFinished;
    }
    layer.Changed();
}

void Reposition(TZarnelItemData& item, TDateTime currentTime, bool opaque) {
    if (!item.Layer) {
        item.AnimState = asFinished;
        return;
    }
    const int x = item.GetX();
    const int y = item.GetY();
    const int startX = item.DeleteAnimationData.StartXPos;
    const int startY = item.DeleteAnimationData.StartYPos;
    // Nothing moves when the target already equals the stored start position.
    if (x == startX && y == startY) {
        item.AnimState = asFinished;
        return;
    }
    const TAnimationProgress p = Progress(item, currentTime, false);
    TBitmapLayer& layer = *item.Layer;
    const double w = layer.Bitmap().Width();
    const double h = layer.Bitmap().Height();
    if (p.Running) {
        // Interpolates from the start toward the target: start 0, target 100 and Eased 0.75 give
        // 100 - 100 * 0.25 = 75.
        Place(layer, x + double(startX - x) * (1 - p.Eased), y + double(startY - y) * (1 - p.Eased), w, h);
        item.AnimState = asActive;
    } else {
        Place(layer, x, y, w, h);
        item.AnimState = asFinished;
    }
    if (opaque) {
        layer.Bitmap().SetMasterAlpha(255);
        layer.Changed();
    }
}

} // namespace

void AnimateSlide(TZarnelItemData& item, TDateTime currentTime, bool reverse) {
    const auto* slide = dynamic_cast<const TZarnelItemAnimationXY*>(item.Animation());
    const double dx = slide ? slide->X : 0;
    const double dy = slide ? slide->Y : 0;
    Step(item, currentTime, reverse,
         [&](TBitmapLayer& layer, const TAnimationProgress& p, double w, double h) {
             // Once finished, the offset is full with reverse and zero without. Example: dx 40 and
             // s 0.75 put the layer 10 px from its place.
             const double s = p.Running ? p.Shown : (reverse ? 0 : 1);
             Place(layer, item.GetX() + dx * (1 - s), item.GetY() + dy * (1 - s), w, h);
         });
}

void AnimateZoom(TZarnelItemData& item, TDateTime currentTime, bool reverse) {
    Step(item, currentTime, reverse,
         [&](TBitmapLayer& layer, const TAnimationProgress& p, double w, double h) {
             const double s = p.Running ? p.Shown : 1;
             // Scales about the centre: w 100 and s 0.5 give a rectangle 50 px wide, starting 25
             // px in.
             Place(layer, item.GetX() + (w - w * s) / 2, item.GetY() + (h - h * s) / 2, w * s, h * s);
         });
}

void AnimateFade(TZarnelItemData& item, TDateTime currentTime, bool reverse) {
    Step(item, currentTime, reverse, [&](TBitmapLayer& layer, const TAnimationProgress&, double w, double h) {
        Place(layer, item.GetX(), item.GetY(), w, h);
    });
}

void AnimateReposition(TZarnelItemData& item, TDateTime currentTime) {
    Reposition(item, currentTime, true);
}

// Passes opaque = false, so the selection keeps whatever master alpha it already has.
void AnimateSelectionReposition(TZarnelItemSelection& selection, TDateTime currentTime) {
    Reposition(selection, currentTime, false);
}
