#pragma once
// The steps that move the list's layers. The view's frame loop calls one per
// animating sub-item per frame; each computes the progress from the elapsed
// time, eases it (quadratic ease-out), sets the layer's rectangle and master
// alpha and moves the sub-item's state on. They allocate nothing and never
// redraw a layer's bitmap.

#include "picturelist/ZarnelObjects.h"

#include <memory>

// A parameter object of the kind: aXY keeps x and y, every kind gets the
// duration; an unknown kind gives a plain (custom) object.
std::unique_ptr<TZarnelItemAnimation> CreateItemAnimation(TZarnelAnimation kind, int x, int y, int duration);

// The kind a parameter object stands for.
TZarnelAnimation AnimationKind(const TZarnelItemAnimation* animation);

// Slide from the animation's offset into place while fading in; with
// reverse, back out to the offset while fading out.
void AnimateSlide(TZarnelItemData& item, TDateTime currentTime, bool reverse);
// Grow from the centre of the place (shrink into it with reverse), fading.
void AnimateZoom(TZarnelItemData& item, TDateTime currentTime, bool reverse);
// Fade in place.
void AnimateFade(TZarnelItemData& item, TDateTime currentTime, bool reverse);
// Move from the stored position to the current target, fully opaque.
void AnimateReposition(TZarnelItemData& item, TDateTime currentTime);
// The same move for a selection frame; its opacity is left alone.
void AnimateSelectionReposition(TZarnelItemSelection& selection, TDateTime currentTime);
