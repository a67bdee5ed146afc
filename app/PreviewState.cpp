/*
 * Matches members against the flow editor's selection and forwards preview bitmaps to an optional
 * callback.
 */
#include "app/PreviewState.h"

#include "app/MyTrovekData.h"
#include "platform/Bitmap32.h"

TPreviewState::TPreviewState() = default;
TPreviewState::~TPreviewState() = default;

bool TPreviewState::IsSelected(const TTrovekBase* member) const {
    // QPointer yields null once the selected member is destroyed, so nothing matches after that.
    const TTrovekBase* selected = SelectedMember.data();
    return member && selected && !member->IDChain.isNull() && member->IDChain == selected->IDChain;
}

void TPreviewState::ShowPreview(const TBitmap32& bitmap) const {
    if (OnShowPreview) OnShowPreview(bitmap);
}
