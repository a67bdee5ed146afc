#include "picturelist/ZarnelObjects.h"

#include "platform/LayerCanvas.h"

// Frees a layer through the canvas that owns it and clears the pointer.
static void FreeLayer(TBitmapLayer*& layer) {
    if (!layer) return;
    TBitmapLayer* doomed = layer;
    layer = nullptr;
    doomed->Canvas()->FreeLayer(doomed);
}

// ---------------------------------------------------------------- TZarnelItemCustom

TZarnelItemCustom::TZarnelItemCustom() : FAnimation(std::make_unique<TZarnelItemAnimationXY>()) {}

TZarnelItemCustom::~TZarnelItemCustom() {
    FreeLayer(Layer);
    FAnimation.reset();
    if (AutoFreeData) delete Data;
}

void TZarnelItemCustom::ClearGraphic() {
    FreeLayer(Layer);
}
