// Play modes and their keys, the click-wait glyph choice, window buttons and dialog results.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "display/VeltaneLayer.h"
#include "script/VeltaneKeyConfig.h"
#include "stage/Stage.h"
#include "text/TextField.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using Names = std::vector<std::string>;

// These are the key codes that press and runFrame send: Enter acts as the click, and Control held
// during a frame turns control skip on.
constexpr int KEY_ENTER = 13;
constexpr int KEY_CONTROL = 17;

class VeltaneModes : public testing::Test {
protected:
    void SetUp() override {
        // The boot script stops at the click wait [@], so trophy runs only once that wait has
        // ended; ran("trophy") thus tells whether a click got through. [rp] gives the glyph test a
        // page-break block at index 2.
        ASSERT_FALSE(harness.boot("[@]\n[trophy]\n[rp]\n[stop]\n"));
        // Every mode change runs the matching handler block, and the Lua stub records its name in
        // events.
        v().onAutoModeIn = CScriptBlock("autoin");
        v().onAutoModeOut = CScriptBlock("autoout");
        v().onCommandSkipIn = CScriptBlock("skipin");
        v().onCommandSkipOut = CScriptBlock("skipout");
        v().onControlSkipIn = CScriptBlock("ctrlin");
        v().onControlSkipOut = CScriptBlock("ctrlout");
    }
    CVeltane &v() { return harness.veltane(); }
    // Swaps the recorded names out, so each call returns only the events since the previous call.
    Names events() {
        Names taken;
        taken.swap(harness.lua().events);
        return taken;
    }
    // Reports whether a tag of this name has passed through the Lua stub's filteredTags so far.
    bool ran(const std::string &name) {
        const auto &tags = harness.lua().filteredTags;
        return std::find(tags.begin(), tags.end(), name) != tags.end();
    }
    CVeltaneHarness harness;
};

TEST_F(VeltaneModes, AutoModeNeedsPermissionUnlessForced) {
    // The second argument forces the change. Without it, and with auto mode not allowed, nothing
    // changes and no handler runs.
    v().setAutoMode(true, false);
    EXPECT_FALSE(v().autoMode);
    EXPECT_TRUE(events().empty());
    v().setAutoMode(true, true);
    EXPECT_TRUE(v().autoMode);
    EXPECT_EQ(v().variables->getString("s.status.automode"), "1");
    // Turning on a mode that is already on fires nothing more: the one autoin comes from the
    // forced call above.
    v().setAutoMode(true, true);
    EXPECT_EQ(events(), Names{"autoin"});
    // Switching off drops auto mode's own deadline, not a wait's.
    v().caret.waitUntil = 500;
    // The caret is not waiting here, so the deadline that was set belongs to auto mode and is
    // cleared to 0.
    v().setAutoMode(false, false);
    EXPECT_EQ(v().caret.waitUntil, 0u);
    EXPECT_EQ(events(), Names{"autoout"});
}

TEST_F(VeltaneModes, DisallowingSkipEndsBothSkipModes) {
    // While skipping is allowed, both modes can be entered, and their in-events come in call
    // order.
    v().setCommandSkip(true, false);
    v().setControlSkip(true);
    EXPECT_TRUE(v().isSkipping());
    EXPECT_EQ(events(), (Names{"skipin", "ctrlin"}));
    // Disallowing skip ends both modes and fires their out-events, command skip first and then
    // control skip.
    v().setSkipAllowed(false);
    EXPECT_FALSE(v().commandSkip);
    EXPECT_FALSE(v().controlSkip);
    EXPECT_EQ(events(), (Names{"skipout", "ctrlout"}));
    // With skipping disallowed, requests that are not forced are ignored.
    v().setCommandSkip(true, false);
    v().setControlSkip(true);
    EXPECT_FALSE(v().isSkipping());
    // A forced command skip still sets the flag, but isSkipping also checks the permission and
    // reports false.
    v().setCommandSkip(true, true);
    EXPECT_TRUE(v().commandSkip);
    EXPECT_FALSE(v().isSkipping()); // skipping itself is still not allowed
}

TEST_F(VeltaneModes, ModeKeysEndAutoModeAndFollowTheControlKey) {
    v().autoModeAllowed = true;
    // The first frame runs the script up to the click wait.
    harness.runFrame();
    // autoModeAllowed is set, so this call turns auto mode on without forcing it.
    v().setAutoMode(true, false);
    harness.press(KEY_ENTER);
    // The click that stopped auto mode does not also end the wait.
    EXPECT_FALSE(v().autoMode);
    EXPECT_FALSE(ran("trophy"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);

    // Control held during a frame turns control skip on, and the next frame without it turns it
    // off again.
    harness.runFrame({KEY_CONTROL});
    EXPECT_TRUE(v().controlSkip);
    harness.runFrame();
    EXPECT_FALSE(v().controlSkip);
}

TEST_F(VeltaneModes, AvoidModeHoldsTheGameUntilItsLeaveKey) {
    harness.runFrame();
    // The key bound to role 15 enters avoid mode and the key bound to role 16 leaves it; these are
    // the only bindings pressed here.
    v().keyConfig->configureRole(15, {80});
    v().keyConfig->configureRole(16, {81});
    harness.press(80);
    EXPECT_FALSE(v().avoidMode); // no avoid image: the keys do nothing
    // The avoid tag supplies the image. Only after it does the key enter the mode, which puts the
    // image on top of the stage, mutes BGM and sound effects, and sets s.status.avoid.
    harness.dispatch(CScriptBlock("avoid", "file", "boss.png", 1));
    harness.press(80);
    EXPECT_TRUE(v().avoidMode);
    EXPECT_TRUE(v().stage->getTopObject());
    EXPECT_TRUE(v().bgmManager->isMuted());
    EXPECT_TRUE(v().seManager->isMuted());
    EXPECT_EQ(v().variables->getString("s.status.avoid"), "1");
    // Clicks are held back in avoid mode, so the wait does not end.
    harness.press(KEY_ENTER);
    EXPECT_FALSE(ran("trophy"));
    harness.press(81);
    EXPECT_FALSE(v().avoidMode);
    EXPECT_FALSE(v().stage->getTopObject());
    // Leaving avoid mode removes the image and unmutes the sound, and the next Enter ends the
    // wait.
    EXPECT_FALSE(v().seManager->isMuted());
    harness.press(KEY_ENTER);
    EXPECT_TRUE(ran("trophy"));
}

TEST_F(VeltaneModes, GlyphFollowsTheNextBlock) {
    CVeltane::CGlyphInfo info;
    info.lineGlyph = true;
    info.lineLayer = "line";
    // The glyph entry under the empty name is the one showGlyph uses here; it names the layer
    // "line" for line glyphs.
    v().glyphInfos[""] = info;
    CStage &stage = *v().stage;
    // A hidden layer named "line" goes under the root, so showGlyph can find it by name and make
    // it visible.
    auto line = std::make_shared<CVeltaneLayer>(stage.getRenderer(), stage.surfaceLender(),
                                                stage.getRenderer()->createLayer());
    line->setVisible(false);
    stage.getRootLayer()->setChild("line", line);
    harness.runFrame();
    // The next block is trophy: the line glyph.
    v().showGlyph();
    EXPECT_EQ(v().shownGlyphLayer, "line");
    EXPECT_TRUE(line->isVisible());
    v().hideGlyph();
    EXPECT_EQ(v().shownGlyphLayer, "");
    EXPECT_FALSE(line->isVisible());
    // Before "rp" without a page glyph nothing is shown; an index outside the script is the end.
    for (int32_t index : {2, -4, 99}) {
        // The boot script has four blocks. Index 2 is [rp], which wants a page glyph and shows
        // nothing while none is set; -4 and 99 fall outside the script and get the line glyph.
        v().caret.index = index;
        v().showGlyph();
        EXPECT_EQ(v().shownGlyphLayer, index == 2 ? "" : "line") << index;
        v().hideGlyph();
    }
    // Once a page glyph is set, the rp block shows the page layer.
    v().glyphInfos[""].pageGlyph = true;
    v().glyphInfos[""].pageLayer = "page";
    v().caret.index = 2;
    v().showGlyph();
    EXPECT_EQ(v().shownGlyphLayer, "page");
}

TEST_F(VeltaneModes, WindowButtonsReachTheirHandlers) {
    // With no handler for button 0 and no default handler, the press is not taken.
    EXPECT_FALSE(v().onWindowButton(0)); // no handler at all
    v().windowButtonHandlers[0] = CScriptBlock("close", "handler", "vibrate", 0);
    // In avoid mode with avoidWindowButton 0, the press is taken (true) but the handler does not
    // run, so no event is recorded.
    v().avoidMode = true;
    v().avoidWindowButton = 0;
    EXPECT_TRUE(v().onWindowButton(0));
    EXPECT_TRUE(events().empty());
    // With avoidWindowButton 1, the same press in avoid mode is refused.
    v().avoidWindowButton = 1;
    EXPECT_FALSE(v().onWindowButton(0));
    // With avoidWindowButton 2, the handler runs, avoid mode ends and the hidden state is left.
    v().avoidWindowButton = 2;
    v().caret.setStatus(CVeltane::STATUS_HIDE);
    EXPECT_TRUE(v().onWindowButton(0));
    EXPECT_FALSE(v().avoidMode);
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_RUN); // hide was left as the unhide key does
    // The number of the pressed button is stored as text in s.status.windowbutton.
    EXPECT_EQ(v().variables->getString("s.status.windowbutton"), "0");
    EXPECT_EQ(events(), Names{"close"});
    // The default block serves the other buttons.
    v().defaultWindowButtonHandler = CScriptBlock("any", "handler", "vibrate", 0);
    // Button 2 has no handler of its own, so the default handler serves it and records 2.
    EXPECT_TRUE(v().onWindowButton(2));
    EXPECT_EQ(v().variables->getString("s.status.windowbutton"), "2");
}

TEST_F(VeltaneModes, DialogResultsAreStoredAndCutByCharacters) {
    // The button index and the text go to the named variables. dialogMaxLength counts characters,
    // so the nine bytes of three UTF-8 characters keep only the first two, six bytes. Closing the
    // dialog also puts the caret back to run.
    v().dialogButtonVariable = "t.button";
    v().dialogTextVariable = "t.text";
    v().dialogMaxLength = 2;
    v().caret.setStatus(CVeltane::STATUS_DIALOG);
    v().onDialogClosed(1, "\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86");
    EXPECT_EQ(v().variables->getString("t.button"), "1");
    EXPECT_EQ(v().variables->getString("t.text"), "\xe3\x81\x82\xe3\x81\x84");
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_RUN);
}

TEST_F(VeltaneModes, ModalObjectsAreReleasedInTheNextFrame) {
    // releaseModalObjects puts the caret back to run at once but keeps the text field until the
    // next frame, where runFrame drops it.
    v().textInputField = std::make_shared<CTextField>(nullptr);
    v().caret.setStatus(CVeltane::STATUS_WAIT);
    v().releaseModalObjects();
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_RUN);
    EXPECT_TRUE(v().textInputField);
    harness.runFrame();
    EXPECT_FALSE(v().textInputField);
}

} // namespace
} // namespace veltane
