// flip and trans: the page flip, cross-fades and rule transitions, with the interpreter's wait,
// and the transition a load runs.

#include <cstring>

#include "display/LayerTagsTestSupport.h"
#include "language/VeltaneVariables.h"
#include "platform/Clock.h"

namespace veltane::test {
namespace {

constexpr int KEY_ENTER = 13;

// Each test starts from pic.png, a 40x20 RGB32 picture filled with 0xFF2040C0, with the harness
// collecting log messages so that takeLog can show whether a tag reported anything.
class TransitionTagsTest : public LayerTagsTest {
protected:
    TransitionTagsTest() {
        writePng("pic.png", 40, 20, SURFACE_RGB32, 0xFF2040C0);
        harness.collectLog(1);
    }
    // Boots a script that builds the picture and then runs the given transition tag.
    void bootWith(const std::string &transition) {
        // The boot script makes layer a at left 100, top 50 with both anchors 0, so its top-left
        // corner sits at that point, at alpha 128 (about half opaque); the transition tag under
        // test follows, and the first frame runs before the test looks at anything.
        ASSERT_FALSE(harness.boot("[lyc id=a file=pic.png][lyprop id=a left=100 top=50 anchorx=0 anchory=0 "
                                  "alpha=128]" +
                                  transition + "\n[vibrate]\n[stop]\n"));
        harness.runFrame();
    }
    void runFor(uint32_t ms) {
        // Runs one frame for each 16 ms counted, so 560 runs 35 frames (spent 0, 16, ... 544) and
        // 100 runs 7.
        for (uint32_t spent = 0; spent < ms; spent += 16)
            harness.runFrame();
    }
    // Renders the stage, captures the screen and masks off the top byte, so only the red, green
    // and blue bytes are compared.
    uint32_t shownPixel(int x, int y) {
        stage().render();
        auto shot = makeSurface();
        stage().getRenderer()->captureScreen(shot);
        return shot->getPixel(TPoint<int>(x, y)) & 0xFFFFFF;
    }
};

TEST_F(TransitionTagsTest, CrossFadeShowsThePictureWhenItEnds) {
    bootWith("[trans type=1 time=500]");
    // With no input attribute the interpreter waits in STATUS_TRANSITION_WAIT, the state a click
    // can end.
    EXPECT_EQ(harness.status(), CVeltane::STATUS_TRANSITION_WAIT);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_FADE);
    // Not shown before the end: the shown page has no layer yet.
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("a"), 0u);
    // 560 ms is past the 500 ms fade, so the transition has ended and the script has run on to
    // [stop].
    runFor(560);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    // s.clickskip stays empty when the fade ends by itself; the click test below sees it set to 1.
    EXPECT_EQ(harness.getString("s.clickskip"), "");
    // Half-opaque picture over the black screen, at its place.
    uint32_t inside = shownPixel(110, 60);
    // Alpha 128 over black scales each channel by 128/255: 0x20 gives 32*128/255 = 16, 0x40 gives
    // 32 and 0xC0 gives 96, with a tolerance of 1 for rounding.
    EXPECT_NEAR((inside >> 16) & 0xFF, 0x20 * 128 / 255, 1);
    EXPECT_NEAR((inside >> 8) & 0xFF, 0x40 * 128 / 255, 1);
    EXPECT_NEAR(inside & 0xFF, 0xC0 * 128 / 255, 1);
    // The picture covers x from 100 to 139, so x 99 and x 140 fall just outside it and stay black.
    EXPECT_EQ(shownPixel(99, 60), 0u);
    EXPECT_EQ(shownPixel(140, 60), 0u);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(TransitionTagsTest, AClickEndsItEarlyUnlessInputIsOff) {
    bootWith("[trans type=1 time=500]");
    runFor(100);
    harness.press(KEY_ENTER);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("a"), 1u);
    EXPECT_EQ(harness.veltane().variables->getInt("s.clickskip"), 1);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

TEST_F(TransitionTagsTest, InputZeroIgnoresClicks) {
    bootWith("[trans type=1 time=500 input=0]");
    // input=0 puts the interpreter in plain STATUS_WAIT rather than STATUS_TRANSITION_WAIT, so a
    // press during the fade changes nothing.
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    runFor(100);
    harness.press(KEY_ENTER);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_FADE);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    // 100 + 450 = 550 ms, past the 500 ms fade, so only the clock ends it.
    runFor(450);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

TEST_F(TransitionTagsTest, InputChoosesTheWait) {
    // input=2 lets a click end the transition only while the player skips.
    struct Case {
        const char *attributes;
        bool skipping;
        // The wait the tag leaves the interpreter in: TRANSITION_WAIT means a click may end the
        // transition, WAIT means it may not.
        int32_t status;
    } cases[] = {
        {"", false, CVeltane::STATUS_TRANSITION_WAIT},
        {" input=1", false, CVeltane::STATUS_TRANSITION_WAIT},
        {" input=0", true, CVeltane::STATUS_WAIT},
        {" input=2", false, CVeltane::STATUS_WAIT},
        {" input=2", true, CVeltane::STATUS_TRANSITION_WAIT},
    };
    for (const Case &c : cases) {
        // Each case starts from STATUS_RUN so the status read after the dispatch is the one this
        // tag set; commandSkip stands in for the player skipping.
        harness.veltane().caret.setStatus(CVeltane::STATUS_RUN);
        harness.veltane().commandSkip = c.skipping;
        harness.dispatchText(std::string("[trans type=1 time=500") + c.attributes + "]");
        EXPECT_EQ(harness.status(), c.status) << c.attributes << (c.skipping ? " skipping" : "");
    }
    // Puts skipping back off so it does not carry into later steps.
    harness.veltane().commandSkip = false;
}

TEST_F(TransitionTagsTest, RuleStepRunsPastBothEdges) {
    // A 16x8 grayscale rule with every pixel 0x7F, smaller than the screen.
    writePng("rule.png", 16, 8, SURFACE_ALPHA8, 0x7F);
    harness.dispatchText("[trans type=2 time=400 rule=rule.png vague=64]");
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_RULE);
    EXPECT_EQ(stage().getTransitionVague(), 64);
    // The step starts at minus vague, -64 here, and runs to 255 plus vague, 319, so every rule
    // value passes both edges of the soft band.
    EXPECT_EQ(stage().getTransitionStep(), -64);
    // A small rule is repeated over a mask of the game screen's size.
    std::shared_ptr<ISurface> mask = stage().getTransitionMask();
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->getFormat(), SURFACE_ALPHA8);
    EXPECT_EQ(mask->getWidth(), stage().getScreenWidth());
    EXPECT_EQ(mask->getHeight(), stage().getScreenHeight());
    // The bottom-right pixel of the mask lies outside the first 16x8 copy of the rule yet still
    // reads 0x7F, showing the rule is tiled across.
    EXPECT_EQ(mask->getPixel(TPoint<int>(mask->getWidth() - 1, mask->getHeight() - 1)), 0x7Fu);
    uint32_t start = platform::getTimeMs();
    updateTweens(start);
    platform::advanceTestTimeMs(200);
    updateTweens(platform::getTimeMs());
    // Halfway through the 400 ms, the step is near the middle of its range: (-64 + 319) / 2 = 127.
    EXPECT_NEAR(stage().getTransitionStep(), (-64 + 319) / 2, 2);
    platform::advanceTestTimeMs(250);
    updateTweens(platform::getTimeMs());
    // 200 + 250 = 450 ms is past 400, so the step has reached its end, 319, and the transition is
    // over.
    EXPECT_EQ(stage().getTransitionStep(), 319);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);

    // A rule of the screen's size becomes the mask itself.
    writePng("full.png", stage().getScreenWidth(), stage().getScreenHeight(), SURFACE_ALPHA8, 0x10);
    harness.dispatchText("[trans type=2 time=10 rule=full.png]");
    EXPECT_NE(stage().getTransitionMask(), mask);
    // With no vague given the step starts at 0, the lower end for a vague of 0.
    EXPECT_EQ(stage().getTransitionStep(), 0);
    EXPECT_EQ(takeLog(), "");
}

// An RGB rule and a missing file each log their own message and leave no transition, a running
// interpreter and no transition tween.
TEST_F(TransitionTagsTest, BadRulesReportAndChangeNothing) {
    writePng("color.png", 16, 8, SURFACE_RGB32, 0xFF7F7F7F);
    struct Case {
        const char *tag;
        const char *message;
    } cases[] = {
        {"[trans type=2 time=100 rule=color.png]",
         "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。"},
        {"[trans type=2 time=100 rule=none.png]",
         "エクスターナルトランジション用のルール画像が読み込めません。"},
    };
    for (const Case &c : cases) {
        harness.dispatchText(c.tag);
        EXPECT_NE(takeLog().find(c.message), std::string::npos) << c.tag;
        EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
        EXPECT_EQ(harness.status(), CVeltane::STATUS_RUN);
        EXPECT_EQ(harness.veltane().transitionTweenId, 0);
    }
}

// Type 0 flips the pages at once, so layer a is shown right after the tag, and the interpreter
// waits only until the next frame.
TEST_F(TransitionTagsTest, TypeZeroWaitsUntilTheNextFrame) {
    bootWith("[trans type=0 time=500]");
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("a"), 1u);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

TEST_F(TransitionTagsTest, TypeZeroFlipsAndWaitsForTheClock) {
    harness.dispatchText("[lyc id=a file=pic.png][trans type=0 input=0]");
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("a"), 1u);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    EXPECT_EQ(harness.veltane().transitionTweenId, 0);

    // Other types, and flip during a debug skip run, do nothing.
    harness.veltane().caret.setStatus(CVeltane::STATUS_RUN);
    // Type 3 and a trans without a type neither flip nor wait, so b stays off the shown page and
    // the status stays STATUS_RUN.
    harness.dispatchText("[lyc id=b file=pic.png][trans type=3 time=100][trans time=100]");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_RUN);
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("b"), 0u);
    // With a debug skip target set, flip and trans are passed over: b is still not shown and no
    // transition starts.
    harness.veltane().debugSkipTarget = 3;
    harness.dispatchText("[flip][trans type=1 time=100]");
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("b"), 0u);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    harness.veltane().debugSkipTarget = 0;
    harness.dispatchText("[flip]");
    EXPECT_EQ(stage().getRootLayer()->getForeChildren().count("b"), 1u);
}

// A load with a transition fades from the scene shown before it to the saved one. Once it has
// ended the screen is the saved scene alone, pixel for pixel: nothing is left of the layers the
// load took away, although the saved scene's layers blend over where they were.
TEST_F(TransitionTagsTest, ALoadWithATransitionEndsOnTheSavedSceneAlone) {
    // Renders the stage and captures the whole screen into a new surface.
    auto picture = [this] {
        stage().render();
        auto shot = makeSurface();
        stage().getRenderer()->captureScreen(shot);
        return shot;
    };
    ASSERT_FALSE(
        harness.boot("[lyc id=sky width=320 height=240 color=FF203050][flip][save file=chapter.dat]\n"
                     "[stop]\n"));
    harness.runFrame();
    // The reference picture: only the sky layer, saved just after it was shown.
    const std::shared_ptr<CSurface> saved = picture();
    harness.dispatchText(
        "[lyc id=menu width=140 height=50 color=FF408040][lyprop id=menu left=40 top=100][flip]");
    harness.runFrame();
    // Each frame of the menu scene and of the fade is rendered and captured in turn; these
    // captures are not compared with anything.
    picture();
    harness.dispatchText("[load file=chapter.dat type=1 time=300]");
    ASSERT_EQ(stage().getTransitionState(), CStage::TRANSITION_FADE);
    // Runs at most 40 frames, stopping as soon as the 300 ms fade reports that it has ended.
    for (int i = 0; i < 40 && stage().getTransitionState() != CStage::TRANSITION_NONE; ++i) {
        harness.runFrame();
        picture();
    }
    ASSERT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    // One more frame after the end, so the final capture shows the screen as the loaded scene
    // leaves it.
    harness.runFrame();
    const std::shared_ptr<CSurface> after = picture();
    ASSERT_EQ(after->getWidth(), saved->getWidth());
    ASSERT_EQ(after->getHeight(), saved->getHeight());
    // Compares every row byte for byte at 4 bytes a pixel, so any trace of the menu layer's colour
    // fails the test.
    for (int y = 0; y < saved->getHeight(); ++y)
        ASSERT_EQ(
            std::memcmp(after->getLine(y), saved->getLine(y), static_cast<size_t>(saved->getWidth()) * 4), 0)
            << "row " << y;
    EXPECT_EQ(takeLog(), "");
}

} // namespace
} // namespace veltane::test
