/*
 * Checks the item animations of the zarnel view: the factory, the slide, zoom and fade curves, and
 * the glide used when items are repositioned. Each case builds a text sub-item with a 100 x 80
 * layer in a fake view and starts its animation at a fixed moment. At turns milliseconds after
 * that moment into a TDateTime. The Animate functions then set the layer's rectangle, its master
 * alpha and the sub-item's state.
 */
#include "FakeZarnelView.h"
#include "picturelist/ZarnelAnimations.h"

#include <gtest/gtest.h>

namespace {

const TDateTime Start = EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);

TDateTime At(double milliseconds) {
    // TDateTime counts days, so milliseconds are divided by the 86,400,000 in a day.
    return TDateTime(Start.Value + milliseconds / 86400000.0);
}

// One item with a 100 x 80 layered text, animated from Start.
struct TAnimatedText {
    TFakeZarnelView View;
    std::unique_ptr<TZarnelItem> Item;
    TZarnelItemText* Text;

    explicit TAnimatedText(TZarnelAnimation kind, int duration = 400) {
        View.TextLayerHeight = 80;
        Item = std::make_unique<TZarnelItem>();
        Item->Parent = &View;
        Text = Item->AddText(QStringLiteral("t"));
        View.AddLayerText(*Item, *Text);
        // The animation has an X of 250 and a Y of 0; for a slide, that is where the text starts
        // relative to its place.
        Text->SetAnimation(CreateItemAnimation(kind, 250, 0, duration));
        Text->AnimStart = Start;
    }
    const TFloatRect& Location() const { return Text->Layer->Location(); }
    uint32_t Alpha() const { return Text->Layer->Bitmap().MasterAlpha(); }
};

TFloatRect Rect(double left, double top, double width, double height) {
    return TFloatRect{float(left), float(top), float(left + width), float(top + height)};
}

} // namespace

TEST(ZarnelAnimations, FactoryMakesTheKindAsked) {
    struct Case {
        TZarnelAnimation kind;
        TZarnelAnimation made;
    } cases[] = {{aXY, aXY}, {aZoom, aZoom}, {aFade, aFade}, {aCustom, aCustom}};
    for (const auto& c : cases) {
        auto animation = CreateItemAnimation(c.kind, 10, 20, 300);
        // AnimationKind must read back the kind asked for, and Duration the last argument.
        EXPECT_EQ(AnimationKind(animation.get()), c.made) << c.kind;
        EXPECT_EQ(animation->Duration, 300);
    }
    auto slide = CreateItemAnimation(aXY, 10, 20, 300);
    EXPECT_EQ(static_cast<TZarnelItemAnimationXY*>(slide.get())->Y, 20);
}

TEST(ZarnelAnimations, SlideEasesOutAndRunsBackwardsWhenDeleted) {
    struct Case {
        double elapsed;
        bool reverse;
        double offset;
        uint32_t alpha;
        TZarnelAnimState state;
    } cases[] = {
        {0, false, 250, 0, asActive},     {200, false, 62.5, 191, asActive},
        {200, true, 187.5, 64, asActive}, {400, false, 0, 255, asFinished},
        {400, true, 250, 0, asFinished},  {9000, false, 0, 255, asFinished},
    };
    // The cases show an ease-out curve: with t the elapsed share, progress is 1 - (1 - t)^2. At
    // 200 of 400 ms progress is 0.75, so the offset is 250 x 0.25 = 62.5 and alpha is 191; run
    // backwards, the two swap to 187.5 and 64. Past the duration the text rests at its end,
    // finished.
    for (const auto& c : cases) {
        TAnimatedText t(aXY);
        AnimateSlide(*t.Text, At(c.elapsed), c.reverse);
        const int x = t.Text->GetX();
        EXPECT_EQ(t.Location(), Rect(x + c.offset, t.Text->GetY(), 100, 80)) << c.elapsed << " " << c.reverse;
        EXPECT_EQ(t.Alpha(), c.alpha) << c.elapsed << " " << c.reverse;
        EXPECT_EQ(t.Text->AnimState, c.state) << c.elapsed << " " << c.reverse;
    }
}

TEST(ZarnelAnimations, ZoomGrowsFromTheCentreAndFadeStaysInPlace) {
    TAnimatedText zoom(aZoom);
    // Zoom at progress 0.75 scales 100 x 80 to 75 x 60 and centres it: (100 - 75) / 2 = 12.5 and
    // (80 - 60) / 2 = 10.
    AnimateZoom(*zoom.Text, At(200), false);
    const int x = zoom.Text->GetX(), y = zoom.Text->GetY();
    EXPECT_EQ(zoom.Location(), Rect(x + 12.5, y + 10, 75, 60));
    EXPECT_EQ(zoom.Alpha(), 191u);
    AnimateZoom(*zoom.Text, At(400), true);
    EXPECT_EQ(zoom.Location(), Rect(x, y, 100, 80)) << "ends in place";
    EXPECT_EQ(zoom.Alpha(), 0u);
    EXPECT_EQ(zoom.Text->AnimState, asFinished);

    TAnimatedText fade(aFade);
    // Fade moves nothing; at 100 of 400 ms progress is 1 - 0.75^2 = 0.4375, and run backwards the
    // alpha is what remains of 255.
    AnimateFade(*fade.Text, At(100), true);
    EXPECT_EQ(fade.Location(), Rect(x, y, 100, 80));
    EXPECT_EQ(fade.Alpha(), 143u) << "(1 - 0.4375) of 255: the curve run backwards";
}

TEST(ZarnelAnimations, FinishedOrLayerlessSubItemsRestAtTheirEnd) {
    TAnimatedText t(aXY);
    // A finished sub-item is drawn at its end: in place and fully opaque.
    t.Text->AnimState = asFinished;
    AnimateSlide(*t.Text, At(100), false);
    EXPECT_EQ(t.Location(), Rect(t.Text->GetX(), t.Text->GetY(), 100, 80));
    EXPECT_EQ(t.Alpha(), 255u);

    // A zero duration finishes at once.
    TAnimatedText zeroDuration(aFade, 0);
    AnimateFade(*zeroDuration.Text, At(0), false);
    EXPECT_EQ(zeroDuration.Text->AnimState, asFinished);

    // A text on an item that no view shows has no layer; animating it only marks it finished.
    TZarnelItem item;
    TZarnelItemText* bare = item.AddText(QStringLiteral("never drawn"));
    AnimateZoom(*bare, At(10), false);
    EXPECT_EQ(bare->AnimState, asFinished);
}

TEST(ZarnelAnimations, RepositionGlidesFromTheStoredPlace) {
    TAnimatedText t(aXY);
    const int x = t.Text->GetX(), y = t.Text->GetY();
    t.Text->Layer->Bitmap().SetMasterAlpha(40);
    t.Text->Layer->SetLocation(Rect(1, 2, 3, 4));

    // DeleteAnimationData holds the place the glide starts from; starting at the current place
    // means nothing moves, and the layer keeps the rectangle set above.
    t.Text->DeleteAnimationData = {x, y};
    t.Text->AnimState = asReposition;
    AnimateReposition(*t.Text, At(100));
    EXPECT_EQ(t.Text->AnimState, asFinished);
    EXPECT_EQ(t.Location(), Rect(1, 2, 3, 4)) << "nothing to move: the layer is left alone";

    // From 100 to the left and 40 below, progress 0.75 covers three quarters of the way: x - 25, y
    // + 10, and the glide makes the text fully opaque.
    t.Text->DeleteAnimationData = {x - 100, y + 40};
    t.Text->AnimState = asReposition;
    AnimateReposition(*t.Text, At(200));
    EXPECT_EQ(t.Location(), Rect(x - 25, y + 10, 100, 80));
    EXPECT_EQ(t.Alpha(), 255u);
    EXPECT_EQ(t.Text->AnimState, asActive);
    AnimateReposition(*t.Text, At(5000));
    EXPECT_EQ(t.Location(), Rect(x, y, 100, 80));
    EXPECT_EQ(t.Text->AnimState, asFinished);

    TZarnelItemSelection& frame = *t.Item->Selection;
    frame.Layer = t.View.NewLayer(600, 50);
    frame.Layer->Bitmap().SetMasterAlpha(192);
    frame.AnimStart = Start;
    // The frame glides from 100 above in the same way, but keeps its own master alpha.
    frame.DeleteAnimationData = {frame.GetX(), frame.GetY() - 100};
    AnimateSelectionReposition(frame, At(200));
    EXPECT_EQ(frame.Layer->Location(), Rect(frame.GetX(), frame.GetY() - 25, 600, 50));
    EXPECT_EQ(frame.Layer->Bitmap().MasterAlpha(), 192u) << "the frame keeps its opacity";
}
