// Waiting states: click wait with appearing text and auto mode, right click, hide, back log,
// the transition wait, and debug skips over states that only new input can end.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "display/Tween.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "platform/Clock.h"
#include "save/SaveData.h"
#include "stage/Stage.h"
#include "text/BackLog.h"

namespace veltane {
namespace {

using test::CFakeSoundManager;
using test::CFakeTextLayer;
using test::CVeltaneHarness;
using Names = std::vector<std::string>;

// Key codes for the inputs the tests press.
constexpr int KEY_LEFT_BUTTON = 1;
constexpr int KEY_RIGHT_BUTTON = 2;
constexpr int KEY_ENTER = 13;
constexpr int KEY_ESCAPE = 27;
constexpr int KEY_SPACE = 32;
constexpr int KEY_UP = 38;
constexpr int KEY_A = 65;

class VeltaneWait : public testing::Test {
protected:
    CVeltane &v() { return harness.veltane(); }
    // True if the tag was dispatched at any point on this harness; unlike the update fixture, the
    // list is never cleared.
    bool ran(const std::string &name) {
        const auto &tags = harness.lua().filteredTags;
        return std::find(tags.begin(), tags.end(), name) != tags.end();
    }
    CVeltaneHarness harness;
};

// The first confirm, while text is still appearing, stops the appearance once, sets s.clickskip to
// 1 and keeps the click wait. The next press, a left button, ends the wait and runs on to [stop].
TEST_F(VeltaneWait, ConfirmWhileTextAppearsCompletesTheTextAndTheNextConfirmEndsTheWait) {
    ASSERT_FALSE(harness.boot("[vibrate]\n[@]\n[trophy]\n[stop]\n"));
    CFakeTextLayer &text = harness.installTextLayer();
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_TRUE(text.appearing);
    harness.press(KEY_ENTER);
    EXPECT_EQ(text.stops, 1);
    EXPECT_FALSE(text.appearing);
    EXPECT_EQ(v().variables->getString("s.clickskip"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_FALSE(ran("trophy"));
    harness.press(KEY_LEFT_BUTTON);
    EXPECT_TRUE(ran("trophy"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

// Auto mode sets its deadline only once the text has stopped appearing: that frame's time plus
// s.automodewait, here 500. After the deadline passes, the wait still holds while the voice
// channel in autoModeSyncSounds is playing.
TEST_F(VeltaneWait, AutoModeEndsTheWaitAfterTheTextIsCompleteButNotWhileASyncChannelPlays) {
    ASSERT_FALSE(harness.boot("[vibrate]\n[@]\n[trophy]\n[stop]\n"));
    CFakeTextLayer &text = harness.installTextLayer();
    auto sound = std::make_shared<CFakeSoundManager>();
    v().seManager = sound;
    v().seChannels["voice"] = 7;
    // Channel 7 is registered as "voice" and reported as playing, which ties the auto-mode wait to
    // it.
    v().autoModeSyncSounds = {"voice"};
    sound->playing = {7};
    v().variables->setInt("s.automodewait", 500);
    // Auto mode is allowed first and then switched on; the assert confirms it is on before any
    // frame runs.
    v().autoModeAllowed = true;
    v().setAutoMode(true, false);
    ASSERT_TRUE(v().autoMode);

    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    for (int i = 0; i < 60; ++i)
        harness.runFrame(); // text still appearing: no deadline yet
    // Still 0 after 60 frames, so no deadline has been set yet.
    EXPECT_EQ(v().caret.waitUntil, 0u);
    text.appearing = false; // the show tweens finish
    harness.runFrame();
    // Read right after the frame that saw the text complete; the deadline is expected to be this
    // time plus 500.
    const uint32_t complete = platform::getTimeMs();
    EXPECT_EQ(v().caret.waitUntil, complete + 500);
    // Runs frames until less than 16 ms remain before the deadline, so trophy must not have run
    // yet.
    while (platform::getTimeMs() - complete < 500 - 16)
        harness.runFrame();
    EXPECT_FALSE(ran("trophy"));
    // The deadline passes while the voice still plays.
    for (int i = 0; i < 10; ++i)
        harness.runFrame();
    EXPECT_FALSE(ran("trophy"));
    // Once the voice channel stops, the next frame ends the wait and trophy runs.
    sound->playing.clear();
    harness.runFrame();
    EXPECT_TRUE(ran("trophy"));
}

TEST_F(VeltaneWait, RightClickEntersTheScriptAndLeavesThroughLabelLeave) {
    harness.writeFile("rclick.iet", "[vibrate]\n[stop]\n*leave\n[purchase]\n[@]\n[return]\n");
    ASSERT_FALSE(harness.boot("[rclick allow=1]\n[@]\n[trophy]\n[stop]\n"));
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.press(KEY_RIGHT_BUTTON);
    EXPECT_TRUE(v().inRightClick);
    EXPECT_EQ(v().caret.fileName, "rclick.iet");
    EXPECT_TRUE(ran("vibrate"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(v().callStack.size(), 1u);
    // Escape jumps to *leave, which runs [purchase] and halts at that label's click wait.
    harness.press(KEY_ESCAPE);
    EXPECT_TRUE(ran("purchase"));
    EXPECT_EQ(v().caret.fileName, "rclick.iet");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    // Its own return leaves the right-click script and saves the global files.
    const int saves = harness.saves().saveRequests;
    harness.press(KEY_ENTER);
    EXPECT_FALSE(v().inRightClick);
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_GT(harness.saves().saveRequests, saves);
}

// With no rclick.iet written, a permitted right click changes nothing: no call frame is pushed,
// the caret stays in main.iet and the click wait holds.
TEST_F(VeltaneWait, MissingRightClickScriptIsNotEntered) {
    ASSERT_FALSE(harness.boot("[@]\n[trophy]\n[stop]\n"));
    v().rightClickAllowed = 1;
    harness.runFrame();
    harness.press(KEY_RIGHT_BUTTON);
    EXPECT_FALSE(v().inRightClick);
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
}

TEST_F(VeltaneWait, RightClickScriptWithoutLeaveEndsTheFrameAndStaysInside) {
    // The leave role stays triggered for the whole frame; a jump that cannot succeed must not
    // be tried again and again within it.
    harness.writeFile("rclick.iet", "[vibrate]\n[stop]\n");
    ASSERT_FALSE(harness.boot("[rclick allow=1]\n[@]\n[trophy]\n[stop]\n"));
    harness.runFrame();
    harness.press(KEY_RIGHT_BUTTON);
    ASSERT_TRUE(v().inRightClick);
    ASSERT_EQ(harness.status(), CVeltane::STATUS_STOP);
    // Copy of the caret inside the script, used to show that repeated escapes leave its index
    // unchanged.
    const CVeltane::CCaret inside = v().caret;
    // Two escapes in two frames: each finds no *leave label and leaves the state, the caret and
    // the single call frame as they were.
    for (int i = 0; i < 2; ++i) {
        harness.press(KEY_ESCAPE);
        EXPECT_TRUE(v().inRightClick);
        EXPECT_EQ(v().caret.fileName, "rclick.iet");
        EXPECT_EQ(v().caret.index, inside.index);
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
        EXPECT_EQ(v().callStack.size(), 1u);
    }
    EXPECT_FALSE(ran("trophy"));
}

// Space enters hide: links are disabled, onHideIn fires and the window layer fades to alpha 0
// within 70 frames. A confirm then shows it again, enables links and fires onHideOut. The layer
// fades back to its base alpha while the click wait goes on.
TEST_F(VeltaneWait, HideAndShowTheMessageWindow) {
    ASSERT_FALSE(harness.boot("[@]\n[trophy]\n[stop]\n"));
    CFakeTextLayer &text = harness.installTextLayer();
    text.printing = false;
    v().hideAllowed = true;
    CStage &stage = *v().stage;
    // The layer sits under the root and is named in hideLayers; its alpha and visibility are what
    // the hide changes.
    auto window = std::make_shared<CVeltaneLayer>(stage.getRenderer(), stage.surfaceLender(),
                                                  stage.getRenderer()->createLayer());
    stage.getRootLayer()->setChild("window", window);
    v().hideLayers = {"window"};
    v().onHideIn = CScriptBlock("hidein", "handler", "vibrate", 0);
    v().onHideOut = CScriptBlock("hideout", "handler", "appreview", 0);
    harness.runFrame();
    harness.press(KEY_SPACE);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_HIDE);
    EXPECT_FALSE(text.areLinksEnabled());
    EXPECT_EQ(harness.lua().events, Names{"hidein"});
    for (int i = 0; i < 70; ++i)
        harness.runFrame();
    EXPECT_EQ(window->getAlpha(), 0.0f); // faded out over a second
    harness.press(KEY_ENTER);            // any input shows it again; the click wait goes on
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_TRUE(text.areLinksEnabled());
    EXPECT_EQ(harness.lua().events, (Names{"hidein", "hideout"}));
    EXPECT_TRUE(window->isVisible());
    for (int i = 0; i < 70; ++i)
        harness.runFrame();
    EXPECT_EQ(window->getAlpha(), window->getBaseAlpha());
    EXPECT_FALSE(ran("trophy"));
}

// With no pages, a back-log request leaves the click wait in place, whether set as a flag or sent
// by the up key. It clears the request and leaves previousStatus at RUN. After one page is added,
// the up key opens the back log bound to the "backlog" message layer, and escape closes it.
TEST_F(VeltaneWait, BackLogRequestWithoutPagesChangesNothing) {
    ASSERT_FALSE(harness.boot("[@]\n[trophy]\n[stop]\n"));
    harness.installTextLayer().printing = false;
    v().backLogAllowed = true;
    harness.runFrame();
    // Set directly to the value the request check reads; the next frame consumes it and sets it
    // back to 0.
    v().backLogRequested = 1;
    harness.runFrame();
    harness.press(KEY_UP);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(v().backLogRequested, 0);
    EXPECT_EQ(v().caret.previousStatus, CVeltane::STATUS_RUN);

    // With a page the back log opens, and its leave key returns to the click wait.
    v().backLog->addPage(nullptr, {}, {CScriptBlock("print", "data", "a page", 0)}, true, "");
    harness.press(KEY_UP);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_BACKLOG);
    EXPECT_EQ(v().backLog->getBoundLayer(), v().stage->getMessageLayers()["backlog"].layer);
    harness.press(KEY_ESCAPE);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
}

// In STATUS_WAIT with a far deadline, none of these keys changes the state. None enters right
// click, turns on auto mode or skip, or fires the Enter push handler. Only after the deadline is
// shortened do the next frames end the wait and run trophy.
TEST_F(VeltaneWait, KeysHaveNoEffectInTheTimedWait) {
    ASSERT_FALSE(harness.boot("[trophy]\n[stop]\n"));
    v().rightClickAllowed = 1;
    v().hideAllowed = true;
    v().backLogAllowed = true;
    v().backLog->addPage(nullptr, {}, {CScriptBlock("print", "data", "a page", 0)}, true, "");
    v().autoModeAllowed = true;
    v().pushHandlers[KEY_ENTER] = CScriptBlock("push", "handler", "purchase", 0);
    harness.writeFile("rclick.iet", "[vibrate]\n");
    v().caret.setStatus(CVeltane::STATUS_WAIT);
    v().caret.waitTime = true;
    v().caret.waitUntil = platform::getTimeMs() + 100000;
    for (int key : {KEY_RIGHT_BUTTON, KEY_SPACE, KEY_UP, KEY_ENTER, KEY_A, 16}) {
        harness.press(key);
        EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT) << key;
    }
    EXPECT_FALSE(v().inRightClick);
    EXPECT_FALSE(v().autoMode);
    EXPECT_FALSE(v().commandSkip);
    EXPECT_TRUE(harness.lua().events.empty());
    // The deadline ends it.
    v().caret.waitUntil = platform::getTimeMs() + 20;
    harness.runFrame();
    harness.runFrame();
    EXPECT_TRUE(ran("trophy"));
}

TEST_F(VeltaneWait, TransitionWaitConfirmFlipsAndSetsClickSkip) {
    for (bool withTween : {true, false}) {
        ASSERT_FALSE(harness.boot("[trophy]\n[stop]\n"));
        harness.runFrame();
        // The click wait entered first is the state that comes back once the transition wait ends.
        v().caret.setStatus(CVeltane::STATUS_CLICK_WAIT);
        v().caret.setStatus(CVeltane::STATUS_TRANSITION_WAIT);
        int completions = 0;
        if (withTween) {
            // The long duration keeps the tween from finishing by time during the test, so only
            // the confirm can complete it.
            auto *tween = new TTween<int>([](int) {}, 0, 10, 100000, 0);
            tween->setOnComplete([&] {
                ++completions;
                v().endTransition();
            });
            v().transitionTweenId = registerTween(tween);
        } else {
            v().transitionTweenId = 0; // a caret restored in this state has no tween
        }
        // A layer waiting in the back list shows once the pages flip.
        CStage &stage = *v().stage;
        stage.setTransitionState(CStage::TRANSITION_FADE);
        stage.getRootLayer()->setChild(
            "probe",
            std::make_shared<CVeltaneLayer>(stage.getRenderer(), stage.getRootLayer()->getSurfaceManager(),
                                            stage.getRenderer()->createLayer()));
        harness.runFrame();
        EXPECT_EQ(harness.status(), CVeltane::STATUS_TRANSITION_WAIT);
        harness.press(KEY_ENTER);
        EXPECT_EQ(completions, withTween ? 1 : 0);
        EXPECT_EQ(stage.getTransitionState(), CStage::TRANSITION_NONE);
        EXPECT_EQ(stage.getRootLayer()->getForeChildren().count("probe"), 1u);
        EXPECT_EQ(v().variables->getString("s.clickskip"), "1");
        EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
        // Resets s.clickskip and deletes all tweens, so the second run sees neither the first
        // run's flag nor its tween.
        v().variables->setInt("s.clickskip", 0);
        deleteAllTweens();
    }
}

// With a debug skip target of 100 and a hide request, the first frame enters hide and goes no
// further. A confirm shows the window, and the skip runs through trophy to [stop]. That stop ends
// the skip with one in-memory state write and one restore, and [purchase] never runs.
TEST_F(VeltaneWait, DebugSkipOverAHideRequestEndsItsFrame) {
    ASSERT_FALSE(harness.boot("[@]\n[trophy]\n[stop]\n[purchase]\n"));
    v().debugSkipTarget = 100;
    v().hideRequested = 1;
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_HIDE);
    EXPECT_FALSE(ran("trophy"));
    // Shown again, the skip runs on to the stop, which ends it with an in-memory save and
    // restore.
    harness.press(KEY_ENTER);
    EXPECT_TRUE(ran("trophy"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(v().debugSkipTarget, 0);
    EXPECT_EQ(harness.saves().stateWrites, 1);
    EXPECT_EQ(harness.saves().stateRestores, 1);
    EXPECT_FALSE(ran("purchase"));
}

// States that only new input, a finished video or a server can end: a debug skip passing
// through them must end the frame instead of passing the same state again and again.
TEST(VeltaneWaitDebugSkip, StatesThatOnlyInputEndsEndTheFrame) {
    const struct {
        int32_t state;
        bool staysPut; // false: there is nothing to wait for and the state is left
    } cases[] = {
        // Without a bound page the back log has nothing to show.
        {CVeltane::STATUS_BACKLOG, false},
        {CVeltane::STATUS_DIALOG, true},
        {10, true},
        {11, true},
        {12, true},
        {13, true},
        {CVeltane::STATUS_LOADING, true},
        {CVeltane::STATUS_VIDEO, false},
        {CVeltane::STATUS_HTTP, false},
    };
    // Each case gets a fresh harness, puts the caret straight into the state while a debug skip is
    // pending, and runs one frame.
    for (const auto &c : cases) {
        CVeltaneHarness harness;
        ASSERT_FALSE(harness.boot("[@]\n[trophy]\n[stop]\n"));
        CVeltane &v = harness.veltane();
        v.debugSkipTarget = 100;
        v.caret.setStatus(c.state);
        harness.runFrame();
        const auto &tags = harness.lua().filteredTags;
        const bool ranOn = std::find(tags.begin(), tags.end(), "trophy") != tags.end();
        // States that stay put leave the target at 100. The others fall back to the run state,
        // reach [stop] and clear the target to 0.
        if (c.staysPut) {
            EXPECT_EQ(harness.status(), c.state) << c.state;
            EXPECT_FALSE(ranOn) << c.state;
            EXPECT_EQ(v.debugSkipTarget, 100) << c.state;
        } else {
            // Back in the run state the skip goes on to the stop, which ends it.
            EXPECT_TRUE(ranOn) << c.state;
            EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP) << c.state;
            EXPECT_EQ(v.debugSkipTarget, 0) << c.state;
        }
    }
}

// Under a debug skip, a right-click request with no rclick.iet is cleared and the frame ends in
// the click wait. In the next frame the skip passes the wait, runs trophy and clears the target.
TEST_F(VeltaneWait, DebugSkipOverAMissingRightClickScriptEndsItsFrame) {
    ASSERT_FALSE(harness.boot("[@]\n[trophy]\n[stop]\n"));
    v().debugSkipTarget = 100;
    v().rightClickRequested = 1;
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(v().rightClickRequested, 0);
    EXPECT_FALSE(v().inRightClick);
    EXPECT_FALSE(ran("trophy"));
    harness.runFrame();
    EXPECT_TRUE(ran("trophy"));
    EXPECT_EQ(v().debugSkipTarget, 0);
}

} // namespace
} // namespace veltane
