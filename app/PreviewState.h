#pragma once
// The live preview's state, owned by the main window and read by the step
// handlers: the preview flag, the selected input picture decoded once per
// selection, the member selected in the flow editor and where a preview
// bitmap goes. Kept apart from any window so that the handlers run headless.

#include <QPointer>
#include <functional>
#include <memory>

class TBitmap32;
class TMyTrovekData;
class TTrovekBase;

class TPreviewState {
public:
    TPreviewState();
    ~TPreviewState();
    TPreviewState(const TPreviewState&) = delete;
    TPreviewState& operator=(const TPreviewState&) = delete;

    // True only while a preview run is in progress.
    bool JustPreviewInput = false;
    // The selected input picture, already decoded; the Loader copies it in a
    // preview run instead of reading the file. None until a picture is chosen.
    // Never changed once decoded: a preview made beside the window reads it
    // while the window may read it too.
    std::shared_ptr<const TMyTrovekData> PreviewData;
    // The member of the flow editor's selected item; none when nothing is
    // selected or the selected member has gone.
    QPointer<TTrovekBase> SelectedMember;
    // Shows a preview bitmap (the output preview view); unset shows nothing.
    std::function<void(const TBitmap32& bitmap)> OnShowPreview;

    // True when member is the selected one (same instance identity in the
    // flow). A member without an instance identity is never selected.
    bool IsSelected(const TTrovekBase* member) const;
    void ShowPreview(const TBitmap32& bitmap) const;
};
