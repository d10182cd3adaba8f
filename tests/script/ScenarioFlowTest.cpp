// Whole game flows through the headless harness: scenarios that combine the interpreter's flow
// tags, macros and waits with layer tags, handlers, transitions and tweens, driven by scripted
// pointer and key input frame by frame.
#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <zlib.h>

#include "common/VeltaneHarness.h"
#include "display/LayerTagsTestSupport.h"
#include "display/TweenRegistry.h"
#include "display/VeltaneLayer.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/NullPresenter.h"
#include "resource/DynamicVariables.h"
#include "resource/PackWriter.h"
#include "save/SaveData.h"
#include "stage/Stage.h"

namespace veltane::test {
namespace {

constexpr int KEY_LEFT_BUTTON = 1;
constexpr int KEY_RIGHT_BUTTON = 2;
constexpr int KEY_ENTER = 13;
constexpr int KEY_CONTROL = 17;

class ScenarioFlow : public testing::Test {
protected:
    ~ScenarioFlow() override { deleteAllTweens(); }
    CVeltane &v() { return harness.veltane(); }
    CStage &stage() { return *harness.veltane().stage; }
    std::string var(const std::string &name) { return harness.getString(name); }
    // Moves the pointer (client coordinates) and runs one frame with the given buttons held.
    void pointer(int x, int y, std::set<int> keys = {}) {
        harness.inputSampler().cursorX = x;
        harness.inputSampler().cursorY = y;
        harness.runFrame(keys);
    }
    void clickAt(int x, int y) {
        pointer(x, y);
        pointer(x, y, {KEY_LEFT_BUTTON});
        pointer(x, y);
    }
    std::string log() {
        std::string text;
        for (const std::string &line : harness.takeLogLines())
            text += line + "\n";
        return text;
    }
    CVeltaneHarness harness;
};

// A title screen of two buttons in a container; rollover and rollout call back into the title
// script, a click jumps into the game script.
TEST_F(ScenarioFlow, TitleMenuButtonsReactToThePointerAndJumpIntoTheGameScript) {
    harness.writeFile("game.iet", "[vibrate]\n*begin\n[var name=started data=1]\n[stop]\n");
    ASSERT_FALSE(harness.boot("[lyc id=menu.start file=none width=200 height=50 color=ff0000]\n"
                              "[lyprop id=menu.start left=100 top=100]\n"
                              "[lyc id=menu.quit file=none width=200 height=50 color=0000ff]\n"
                              "[lyprop id=menu.quit left=100 top=200]\n"
                              "[setonclick id=menu.start file=game.iet label=begin]\n"
                              "[setonclick id=menu.quit label=quit]\n"
                              "[setonrollover id=menu.start label=over call=1]\n"
                              "[setonrollout id=menu.start label=out call=1]\n"
                              "[flip]\n"
                              "[stop]\n"
                              "*over\n[var name=hover data=start]\n[return]\n"
                              "*out\n[var name=hover data=none]\n[return]\n"
                              "*quit\n[var name=quit data=1]\n[stop]\n"));
    harness.collectLog(1);
    pointer(600, 500);
    ASSERT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(var("hover"), "");
    pointer(150, 120);
    EXPECT_EQ(var("hover"), "start");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_TRUE(v().callStack.empty());
    pointer(600, 500);
    EXPECT_EQ(var("hover"), "none");
    EXPECT_TRUE(v().callStack.empty());

    clickAt(150, 120);
    EXPECT_EQ(var("started"), "1");
    EXPECT_EQ(v().caret.fileName, "game.iet");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(var("quit"), "");
    EXPECT_EQ(log(), "");
}

// A subroutine in another file calls a macro whose arguments are local variables and whose body
// branches and loops on "$" expressions; the caller sees the globals it set and none of its locals.
TEST_F(ScenarioFlow, CallIntoAnotherFileRunsAMacroWithLocalsBranchesAndALoop) {
    harness.writeFile("macro.iet", "*count\n"
                                   "[var name=t.i data=0]\n"
                                   "[loop estimate=$t.i<n]\n"
                                   "[var name=t.i data=$t.i+1]\n"
                                   "[if estimate=$t.i==2]\n"
                                   "[var name=mid data=$word]\n"
                                   "[elseif estimate=$t.i==n]\n"
                                   "[var name=last data=$t.i]\n"
                                   "[else]\n"
                                   "[var name=others data=$others+1]\n"
                                   "[/if]\n"
                                   "[/loop]\n"
                                   "[return]\n");
    harness.writeFile("sub.iet",
                      "[vibrate]\n*entry\n[count n=4 word=two]\n[var name=result data=$n]\n[return]\n");
    ASSERT_FALSE(harness.boot("[var name=others data=10]\n[var name=n data=main]\n"
                              "[call file=sub.iet label=entry]\n[var name=after data=$n]\n[stop]\n"));
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(var("mid"), "two");
    EXPECT_EQ(var("last"), "4");
    EXPECT_EQ(var("others"), "12"); // the passes 1 and 3
    EXPECT_EQ(var("t.i"), "4");
    // Back in sub.iet the macro's scope is gone, and sub.iet's own call scope holds no n.
    EXPECT_EQ(var("result"), "main");
    EXPECT_EQ(var("after"), "main");
}

// A rule transition waits for its end or a click; the click that ends it does not also end the
// click wait that follows.
TEST_F(ScenarioFlow, RuleTransitionThenClickWait) {
    const int width = 800, height = 600;
    harness.writeFile("rule.png", pngBytes(width, height, 0, 0x80));
    ASSERT_FALSE(harness.boot("[lyc id=bg file=none width=800 height=600 color=00ff00]\n"
                              "[trans type=2 rule=rule.png time=1000 vague=32]\n"
                              "[trophy]\n[@]\n"
                              "[lyc id=bg2 file=none width=800 height=600 color=0000ff]\n"
                              "[trans type=2 rule=rule.png time=300]\n"
                              "[purchase]\n[@]\n[vibrate]\n[stop]\n"));
    harness.collectLog(1);
    ASSERT_EQ(stage().getScreenWidth(), width);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_TRANSITION_WAIT);
    for (int i = 0; i < 20; ++i)
        harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_TRANSITION_WAIT);
    EXPECT_FALSE(stage().getRootLayer()->findChild("bg") == nullptr);
    harness.runFrame({KEY_LEFT_BUTTON});
    EXPECT_EQ(var("s.clickskip"), "1");
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    const auto &tags = harness.lua().filteredTags;
    EXPECT_NE(std::find(tags.begin(), tags.end(), "trophy"), tags.end());
    for (int i = 0; i < 10; ++i)
        harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.press(KEY_LEFT_BUTTON);
    // The second transition runs to its end on its own, then the next click wait follows.
    EXPECT_EQ(harness.status(), CVeltane::STATUS_TRANSITION_WAIT);
    for (int i = 0; i < 25; ++i)
        harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_NE(std::find(tags.begin(), tags.end(), "purchase"), tags.end());
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "vibrate"), tags.end());
    harness.press(KEY_ENTER);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(log(), "");
}

// A tween set runs its tweens one after another; sync on the first one resumes the script when
// that one ends, while the second is still running.
TEST_F(ScenarioFlow, TweenSetQueueWithSync) {
    ASSERT_FALSE(harness.boot("[lyc id=a file=none width=10 height=10 color=ffffff]\n[flip]\n"
                              "[tweenset]\n"
                              "[lytween id=a param=left from=0 to=100 time=160 sync=1]\n"
                              "[lytween id=a param=top from=0 to=50 time=160]\n"
                              "[/tweenset]\n"
                              "[trophy]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    auto a = v().findLayer("a");
    ASSERT_TRUE(a);
    const auto &tags = harness.lua().filteredTags;
    int frames = 0;
    while (harness.status() == CVeltane::STATUS_WAIT && frames < 100) {
        harness.runFrame();
        ++frames;
    }
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_NE(std::find(tags.begin(), tags.end(), "trophy"), tags.end());
    EXPECT_FLOAT_EQ(a->getX(), 100.0f);
    EXPECT_LT(a->getY(), 50.0f);
    EXPECT_GE(frames, 9);
    EXPECT_LE(frames, 12);
    for (int i = 0; i < 20; ++i)
        harness.runFrame();
    EXPECT_FLOAT_EQ(a->getY(), 50.0f);
    EXPECT_EQ(log(), "");
}

// The right-click script opens over a click wait, calls a page of its own, and the right click
// inside that page leaves through the label "leave" back to the click wait.
TEST_F(ScenarioFlow, RightClickScriptAndBackThroughLeave) {
    harness.writeFile("rclick.iet",
                      "[call label=page]\n[stop]\n"
                      "*leave\n[var name=menu data=closed]\n[return]\n"
                      "*page\n[var name=menu data=open]\n[var name=depth data=$local]\n[stop]\n");
    ASSERT_FALSE(harness.boot("[rclick allow=1]\n[var name=n data=1]\n[@]\n[var name=n data=2]\n[stop]\n"));
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.press(KEY_RIGHT_BUTTON);
    EXPECT_EQ(var("menu"), "open");
    EXPECT_EQ(v().caret.fileName, "rclick.iet");
    EXPECT_TRUE(v().inRightClick);
    EXPECT_EQ(v().callStack.size(), 2u);
    harness.press(KEY_RIGHT_BUTTON);
    EXPECT_EQ(var("menu"), "closed");
    EXPECT_FALSE(v().inRightClick);
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(var("n"), "1");
    harness.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(var("n"), "2");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

// reset from inside a subroutine starts the boot script afresh: layers, handlers, the call stack
// and its local scopes and the game variables go; system variables stay.
TEST_F(ScenarioFlow, ResetFromASubroutineStartsAfresh) {
    harness.writeFile("macro.iet", "*restart\n[reset]\n[return]\n");
    ASSERT_FALSE(harness.boot("[if estimate=$s.resets]\n[jump label=after]\n[/if]\n"
                              "[var name=s.resets data=1]\n[var name=x data=5]\n"
                              "[lyc id=bg file=none width=800 height=600 color=00ff00]\n[flip]\n"
                              "[setonpush key=65 label=after]\n"
                              "[call label=sub]\n"
                              "*after\n[var name=y data=$x]\n[var name=seen data=$x]\n[stop]\n"
                              "*sub\n[restart x=local]\n[return]\n"));
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(var("s.resets"), "1");
    EXPECT_FALSE(v().findLayer("bg"));
    EXPECT_TRUE(v().pushHandlers.empty());
    // No scope of the abandoned calls is left to hide the globals.
    EXPECT_EQ(v().variables->topLocalScope(), nullptr);
    EXPECT_EQ(var("seen"), "0");
}

// Holding the skip key runs through several click waits without input; auto mode ends each
// wait after its delay.
TEST_F(ScenarioFlow, SkipAndAutoModesOverSeveralClickWaits) {
    ASSERT_FALSE(harness.boot("[var name=n data=0]\n"
                              "[var name=n data=1]\n[@]\n[var name=n data=2]\n[@]\n[var name=n data=3]\n[@]\n"
                              "[var name=n data=4]\n[@]\n[var name=n data=5]\n[@]\n[var name=n data=6]\n[@]\n"
                              "[stop]\n"));
    harness.runFrame();
    EXPECT_EQ(var("n"), "1");
    // Control skip while the key is held.
    harness.runFrame({KEY_CONTROL});
    harness.runFrame({KEY_CONTROL});
    EXPECT_GE(std::stoi(var("n")), 3);
    harness.runFrame();
    const std::string afterSkip = var("n");
    harness.runFrame();
    harness.runFrame();
    EXPECT_EQ(var("n"), afterSkip);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);

    // Auto mode: "A" turns it on, each wait ends after s.automodewait.
    v().autoModeAllowed = true;
    v().variables->setInt("s.automodewait", 100);
    harness.press('A');
    EXPECT_TRUE(v().autoMode);
    const int before = std::stoi(var("n"));
    for (int i = 0; i < 9; ++i)
        harness.runFrame();
    EXPECT_EQ(std::stoi(var("n")), before + 1);
    for (int i = 0; i < 9; ++i)
        harness.runFrame();
    EXPECT_EQ(std::stoi(var("n")), before + 2);
}

// Renaming and deleting layers while their tweens and handlers are live: the renamed layer keeps
// its tween and its click handler; deleting it stops the tween without touching anything else.
TEST_F(ScenarioFlow, RenameAndDeleteLayersWithLiveTweensAndHandlers) {
    ASSERT_FALSE(harness.boot("[lyc id=a file=none width=100 height=100 color=ffffff]\n"
                              "[lyprop id=a left=50 top=50]\n"
                              "[setonclick id=a label=hit]\n"
                              "[lytween id=a param=alpha from=0 to=255 time=320]\n"
                              "[lyc id=b file=none width=100 height=100 color=ffffff]\n"
                              "[lytween id=b param=left from=0 to=400 time=320 delete=1]\n"
                              "[flip]\n[stop]\n"
                              "*hit\n[var name=hits data=$hits+1]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    auto a = v().findLayer("a");
    ASSERT_TRUE(a);
    harness.dispatchText("[lyrename id=a to=menu.a][flip]");
    EXPECT_FALSE(v().findLayer("a"));
    ASSERT_EQ(v().findLayer("menu.a"), a);
    EXPECT_EQ(v().saveData->layerTags.count("a"), 0u);
    ASSERT_EQ(v().saveData->layerTags.count("menu.a"), 1u);
    for (const CScriptBlock &block : v().saveData->layerTags["menu.a"])
        EXPECT_EQ(block.attributes.at("id"), "menu.a");
    for (int i = 0; i < 10; ++i)
        harness.runFrame();
    EXPECT_GT(a->getAlpha(), 0.3f);
    clickAt(50, 50);
    EXPECT_EQ(var("hits"), "1");

    // b is deleted by hand before its tween would delete it.
    ASSERT_TRUE(v().findLayer("b"));
    harness.dispatchText("[lydel id=b][lyc id=b file=none width=10 height=10 color=ff0000][flip]");
    auto newB = v().findLayer("b");
    ASSERT_TRUE(newB);
    for (int i = 0; i < 30; ++i)
        harness.runFrame();
    EXPECT_FLOAT_EQ(a->getAlpha(), 1.0f);
    EXPECT_EQ(v().findLayer("b"), newB);
    EXPECT_FLOAT_EQ(newB->getX(), 0.0f);
    harness.dispatchText("[lydel id=menu]");
    EXPECT_FALSE(v().findLayer("menu.a"));
    EXPECT_EQ(v().saveData->layerTags.count("menu.a"), 0u);
    for (int i = 0; i < 3; ++i)
        harness.runFrame();
    EXPECT_EQ(log(), "");
}

// Handlers that run a single tag (handler=) return to the state they interrupted; a disabled
// container passes no clicks to its buttons until it is enabled again.
TEST_F(ScenarioFlow, HandlerTagsOnButtonsAndDisabledMenus) {
    ASSERT_FALSE(harness.boot("[lyc id=menu.ok file=none width=100 height=100 color=ffffff]\n"
                              "[setonclick id=menu.ok handler=var name=clicked data=yes]\n"
                              "[flip]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_STOP);
    // The button's click runs its tag as a subroutine and the stop goes on.
    clickAt(50, 50);
    EXPECT_EQ(var("clicked"), "yes");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_TRUE(v().callStack.empty());
    v().variables->erase("clicked");
    harness.dispatchText("[lyevent id=menu type=click mode=disable]");
    clickAt(50, 50);
    EXPECT_EQ(var("clicked"), "");
    harness.dispatchText("[lyevent id=menu type=click mode=enable]");
    clickAt(50, 50);
    EXPECT_EQ(var("clicked"), "yes");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(log(), "");
}

// A key handler calls a page and returns to the click wait; a tween's completion handler
// jumps out of a stop.
TEST_F(ScenarioFlow, KeyHandlersAndTweenCompletionHandlers) {
    ASSERT_FALSE(harness.boot("[setonpush key=65 label=page call=1]\n[@]\n"
                              "[lyc id=a file=none width=10 height=10 color=ffffff]\n"
                              "[lytween id=a param=left from=0 to=100 time=100 label=moved]\n[stop]\n"
                              "*page\n[var name=pages data=$pages+1]\n[return]\n"
                              "*moved\n[var name=moved data=1]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.press('A');
    EXPECT_EQ(var("pages"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_TRUE(v().callStack.empty());
    harness.press(KEY_ENTER);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(var("moved"), "");
    for (int i = 0; i < 10; ++i)
        harness.runFrame();
    EXPECT_EQ(var("moved"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(log(), "");
}

// A cross-fade that no input may end runs its full time; clicks during it change nothing.
TEST_F(ScenarioFlow, CrossFadeWithoutInputRunsToItsEnd) {
    ASSERT_FALSE(harness.boot("[lyc id=bg file=none width=800 height=600 color=00ff00]\n"
                              "[trans type=1 time=320 input=0]\n[trophy]\n[stop]\n"));
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    const auto &tags = harness.lua().filteredTags;
    for (int i = 0; i < 5; ++i)
        harness.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "trophy"), tags.end());
    for (int i = 0; i < 12; ++i)
        harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_NE(std::find(tags.begin(), tags.end(), "trophy"), tags.end());
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
}

// Command skip runs over text already read and stops at the first block not read before.
TEST_F(ScenarioFlow, CommandSkipRunsOverReadTextOnly) {
    ASSERT_FALSE(harness.boot("*top\n[var name=n data=$n+1]\n[@]\n[var name=n data=$n+1]\n[@]\n"
                              "[if estimate=$n<4]\n[jump label=top]\n[/if]\n"
                              "[var name=n data=$n+1]\n[@]\n[stop]\n"));
    harness.runFrame();
    harness.press(KEY_ENTER);
    harness.press(KEY_ENTER);
    ASSERT_EQ(var("n"), "3");
    // Everything up to the jump has been read; Shift starts the skip.
    harness.press(16);
    EXPECT_EQ(var("n"), "4");
    harness.runFrame();
    harness.runFrame();
    EXPECT_EQ(var("n"), "5");
    EXPECT_FALSE(v().commandSkip);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
}

// A tween set that fades out one layer and deletes it, then moves another with sync: deleting
// the first layer must not take the rest of the set with it.
TEST_F(ScenarioFlow, TweenSetDeletingItsFirstLayerStillRunsTheRest) {
    ASSERT_FALSE(harness.boot("[lyc id=a file=none width=10 height=10 color=ffffff]\n"
                              "[lyc id=b file=none width=10 height=10 color=ffffff]\n[flip]\n"
                              "[tweenset]\n"
                              "[lytween id=a param=alpha from=255 to=0 time=96 delete=1]\n"
                              "[lytween id=b param=left from=0 to=100 time=96 sync=1]\n"
                              "[/tweenset]\n"
                              "[flip]\n[trophy]\n[stop]\n"));
    harness.collectLog(1);
    auto b = v().findLayer("b");
    int frames = 0;
    harness.runFrame();
    while (harness.status() != CVeltane::STATUS_STOP && frames < 100) {
        harness.runFrame();
        ++frames;
    }
    EXPECT_LT(frames, 20);
    EXPECT_FALSE(v().findLayer("a"));
    ASSERT_TRUE(v().findLayer("b"));
    EXPECT_FLOAT_EQ(v().findLayer("b")->getX(), 100.0f);
    EXPECT_EQ(log(), "");
}

// A click handler deletes a layer while the script waits for that layer's tween: the wait ends
// instead of lasting for ever.
TEST_F(ScenarioFlow, DeletingALayerEndsTheWaitForItsTween) {
    ASSERT_FALSE(harness.boot("[lyc id=skip file=none width=100 height=100 color=ffffff]\n"
                              "[setonclick id=skip label=kill call=1]\n"
                              "[lyc id=a file=none width=10 height=10 color=ffffff]\n[flip]\n"
                              "[lytween id=a param=left from=0 to=100 time=10000 sync=1]\n"
                              "[trophy]\n[stop]\n"
                              "*kill\n[lydel id=a]\n[flip]\n[return]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    clickAt(50, 50);
    for (int i = 0; i < 5; ++i)
        harness.runFrame();
    EXPECT_FALSE(v().findLayer("a"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(log(), "");
}

// A button clicked while the message window is hidden: the click also shows the window again,
// and the queued handler runs when the click wait comes back.
TEST_F(ScenarioFlow, ButtonClickedWhileHiddenRunsAfterTheWindowReturns) {
    ASSERT_FALSE(harness.boot("[lyc id=btn file=none width=100 height=100 color=ffffff]\n"
                              "[setonclick id=btn label=pressed]\n[flip]\n[@]\n[trophy]\n[stop]\n"
                              "*pressed\n[var name=pressed data=1]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    v().hideRequested = 1;
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_HIDE);
    clickAt(50, 50);
    EXPECT_EQ(var("pressed"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_TRUE(v().pendingHandlers.empty());
    const auto &tags = harness.lua().filteredTags;
    EXPECT_EQ(std::find(tags.begin(), tags.end(), "trophy"), tags.end());
    EXPECT_EQ(log(), "");
}

// A handler tag that names a macro runs the macro as a subroutine with the handler's
// attributes as its locals, and the script returns to where the click interrupted it.
TEST_F(ScenarioFlow, ButtonHandlerRunsAMacro) {
    harness.writeFile("macro.iet", "*choose\n[var name=chosen data=$value]\n[var name=depth data=$depth+1]\n"
                                   "[return]\n");
    ASSERT_FALSE(harness.boot("[lyc id=btn file=none width=100 height=100 color=ffffff]\n"
                              "[setonclick id=btn handler=choose value=left]\n[flip]\n"
                              "[var name=value data=global]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    clickAt(50, 50);
    EXPECT_EQ(var("chosen"), "left");
    EXPECT_EQ(var("value"), "global");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(v().variables->topLocalScope(), nullptr);
    clickAt(50, 50);
    EXPECT_EQ(var("depth"), "2");
    EXPECT_EQ(log(), "");
}

// Holding the skip key passes transitions and click waits alike; letting go stops at the next
// click wait.
TEST_F(ScenarioFlow, SkipKeyRunsThroughTransitionsAndClickWaits) {
    harness.writeFile(
        "scene.iet",
        "*go\n[var name=n data=1]\n[@]\n"
        "[lyc id=bg file=none width=800 height=600 color=00ff00]\n"
        "[trans type=1 time=1000]\n[var name=n data=2]\n[@]\n"
        "[trans type=1 time=1000]\n[var name=n data=3]\n[@]\n[var name=n data=4]\n[@]\n[stop]\n");
    ASSERT_FALSE(harness.boot("[jump file=scene label=go]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(var("n"), "1");
    for (int i = 0; i < 8 && var("n") != "3"; ++i)
        harness.runFrame({KEY_CONTROL});
    EXPECT_EQ(var("n"), "3");
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    harness.runFrame();
    harness.runFrame();
    EXPECT_EQ(var("n"), "3");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(v().caret.fileName, "scene.iet");
    EXPECT_EQ(log(), "");
}

// A rule smaller than the screen is repeated over it; the screen is drawn through every frame
// of the transition.
TEST_F(ScenarioFlow, SmallRuleTransitionIsDrawnEveryFrame) {
    harness.writeFile("rule.png", pngBytes(16, 16, 0, 0x40));
    ASSERT_FALSE(harness.boot("[lyc id=bg file=none width=800 height=600 color=00ff00]\n[flip]\n"
                              "[lyc id=bg file=none width=800 height=600 color=0000ff]\n"
                              "[trans type=2 rule=rule.png time=200 vague=16]\n[trophy]\n[stop]\n"));
    harness.collectLog(1);
    int frames = 0;
    do {
        harness.runFrame();
        stage().render();
    } while (harness.status() != CVeltane::STATUS_STOP && ++frames < 40);
    EXPECT_LT(frames, 20);
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(log(), "");
}

// Hidden buttons take no clicks; shown again they do. A layer renamed into a menu keeps its
// rollover handler.
TEST_F(ScenarioFlow, HiddenButtonsTakeNoClicks) {
    ASSERT_FALSE(harness.boot("[lyc id=btn file=none width=100 height=100 color=ffffff]\n"
                              "[setonclick id=btn handler=var name=clicked data=yes]\n"
                              "[setonrollover id=btn handler=var name=over data=$over+1]\n"
                              "[lyprop id=btn visible=0]\n[flip]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    clickAt(50, 50);
    EXPECT_EQ(var("clicked"), "");
    harness.dispatchText("[lyprop id=btn visible=1][flip]");
    clickAt(50, 50);
    EXPECT_EQ(var("clicked"), "yes");
    pointer(500, 500);
    harness.dispatchText("[lyrename id=btn to=menu.btn][flip]");
    pointer(50, 50);
    EXPECT_EQ(var("over"), "1");
    EXPECT_EQ(log(), "");
}

// Auto mode with in and out handlers: the key turns it on, click waits pass on their own, and
// the stop at the end turns it off and runs the out handler as a subroutine.
TEST_F(ScenarioFlow, AutoModeHandlersAroundAStop) {
    ASSERT_FALSE(
        harness.boot("[setonautomodein label=autoin call=1]\n[setonautomodeout label=autoout call=1]\n"
                     "[@]\n[var name=n data=1]\n[@]\n[var name=n data=2]\n[stop]\n"
                     "*autoin\n[var name=ins data=$ins+1]\n[return]\n"
                     "*autoout\n[var name=outs data=$outs+1]\n[return]\n"));
    harness.collectLog(1);
    v().autoModeAllowed = true;
    v().variables->setInt("s.automodewait", 50);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.press('A');
    EXPECT_TRUE(v().autoMode);
    EXPECT_EQ(var("ins"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    for (int i = 0; i < 20 && harness.status() != CVeltane::STATUS_STOP; ++i)
        harness.runFrame();
    EXPECT_EQ(var("n"), "2");
    EXPECT_FALSE(v().autoMode);
    EXPECT_EQ(var("outs"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(log(), "");
}

// Handler tags that act on their own layer: a button that deletes itself, a tween whose end
// deletes its layer through a handler tag, and a button whose handler runs a transition.
TEST_F(ScenarioFlow, HandlersThatDeleteTheirOwnLayerOrRunATransition) {
    ASSERT_FALSE(harness.boot("[lyc id=gone file=none width=100 height=100 color=ffffff]\n"
                              "[setonclick id=gone handler=lydel]\n"
                              "[lyc id=fade file=none width=100 height=100 color=ffffff]\n"
                              "[lyprop id=fade left=200]\n"
                              "[lytween id=fade param=alpha from=255 to=0 time=64 handler=lydel]\n"
                              "[lyc id=show file=none width=100 height=100 color=ffffff]\n"
                              "[lyprop id=show left=400]\n"
                              "[setonclick id=show handler=trans type=1 time=64]\n"
                              "[flip]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    clickAt(50, 50);
    harness.dispatchText("[flip]");
    EXPECT_FALSE(v().findLayer("gone"));
    for (int i = 0; i < 8; ++i)
        harness.runFrame();
    EXPECT_FALSE(v().findLayer("fade"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    harness.dispatchText("[lyc id=bg file=none width=10 height=10 color=ff0000]");
    clickAt(450, 50);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_TRANSITION_WAIT);
    for (int i = 0; i < 8; ++i)
        harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(log(), "");
}

// Computed jump targets and tags built from text: the label comes from a variable, and a
// click handler made by the tag tag still jumps into the file that built it.
TEST_F(ScenarioFlow, ComputedTargetsAndTagsBuiltFromText) {
    harness.writeFile("other.iet", "[vibrate]\n*land\n[var name=landed data=other]\n[stop]\n");
    ASSERT_FALSE(harness.boot("[var name=target data=second]\n"
                              "[lyc id=btn file=none width=100 height=100 color=ffffff]\n"
                              "[tag data=\"setonclick,id,btn,label,$target\"]\n[flip]\n"
                              "[call file=other.iet label=$place]\n[stop]\n"
                              "*first\n[var name=landed data=first]\n[stop]\n"
                              "*second\n[var name=landed data=second]\n[stop]\n"));
    harness.collectLog(1);
    v().variables->setString("place", "land");
    harness.runFrame();
    EXPECT_EQ(var("landed"), "other");
    EXPECT_EQ(v().caret.fileName, "other.iet");
    clickAt(50, 50);
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_EQ(var("landed"), "second");
    EXPECT_EQ(log(), "");
}

// A skip button jumps out of the wait for a tween; when that tween ends later it must not end
// the click wait the script has reached meanwhile. A button that calls a page during the wait
// returns to it, and the wait still ends with the tween.
TEST_F(ScenarioFlow, ATweenEndingAfterTheScriptLeftItsWaitEndsNoOtherWait) {
    ASSERT_FALSE(
        harness.boot("[lyc id=skip file=none width=100 height=100 color=ffffff]\n"
                     "[setonclick id=skip label=skipped]\n"
                     "[lyc id=page file=none width=100 height=100 color=ffffff]\n"
                     "[lyprop id=page left=200]\n"
                     "[setonclick id=page label=page call=1]\n"
                     "[lyc id=a file=none width=10 height=10 color=ffffff]\n[flip]\n"
                     "[lytween id=a param=left from=0 to=100 time=320 sync=1]\n"
                     "[var name=after data=tween]\n"
                     "[lytween id=a param=left from=0 to=100 time=320 sync=1]\n"
                     "[var name=after data=second]\n[stop]\n"
                     "*skipped\n[var name=after data=skipped]\n[@]\n[var name=after data=clicked]\n[stop]\n"
                     "*page\n[var name=pages data=1]\n[return]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    clickAt(250, 50);
    EXPECT_EQ(var("pages"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    for (int i = 0; i < 25 && var("after").empty(); ++i)
        harness.runFrame();
    EXPECT_EQ(var("after"), "tween");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    clickAt(50, 50);
    EXPECT_EQ(var("after"), "skipped");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    for (int i = 0; i < 30; ++i)
        harness.runFrame();
    EXPECT_EQ(var("after"), "skipped");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.press(KEY_ENTER);
    EXPECT_EQ(var("after"), "clicked");
    EXPECT_EQ(log(), "");
}

// A tween's handler jumps away while a transition that input cannot end is running; when the
// transition ends later it must not end the click wait the script has reached meanwhile.
TEST_F(ScenarioFlow, ATransitionEndingAfterTheScriptLeftItsWaitEndsNoOtherWait) {
    ASSERT_FALSE(
        harness.boot("[lyc id=a file=none width=10 height=10 color=ffffff]\n[flip]\n"
                     "[lytween id=a param=left from=0 to=100 time=64 label=moved]\n"
                     "[lyc id=bg file=none width=800 height=600 color=00ff00]\n"
                     "[trans type=1 time=320 input=0]\n[var name=after data=trans]\n[stop]\n"
                     "*moved\n[var name=after data=moved]\n[@]\n[var name=after data=clicked]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    for (int i = 0; i < 8; ++i)
        harness.runFrame();
    EXPECT_EQ(var("after"), "moved");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    for (int i = 0; i < 30; ++i)
        harness.runFrame();
    EXPECT_EQ(stage().getTransitionState(), CStage::TRANSITION_NONE);
    EXPECT_EQ(var("after"), "moved");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.press(KEY_ENTER);
    EXPECT_EQ(var("after"), "clicked");
    EXPECT_EQ(log(), "");
}

// A settings page: a volume slider bound to a system variable follows the dragged pointer, the
// volume reaches the sound manager, and the page removes it on leaving.
TEST_F(ScenarioFlow, VolumeSliderOnASettingsPage) {
    harness.writeFile("track.png", pngBytes(220, 20, 2, 0xFF808080u));
    harness.writeFile("knob.png", pngBytes(20, 20, 2, 0xFFFFFFFFu));
    harness.writeFile("config.iet", "*open\n[slider id=bgm x=100 y=100 width=220 background_path=track.png "
                                    "controller_path=knob.png var_min=0 var_max=1000 var_name=s.bgmvol]\n"
                                    "[lyc id=back file=none width=50 height=50 color=ffffff]\n"
                                    "[lyprop id=back left=500 top=500]\n[setonclick id=back label=close]\n"
                                    "[flip]\n[stop]\n"
                                    "*close\n[uidel id=bgm]\n[lydel id=back]\n[flip]\n[return]\n");
    ASSERT_FALSE(harness.boot("[var name=s.bgmvol data=500]\n[call file=config.iet label=open]\n"
                              "[var name=done data=1]\n[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    ASSERT_EQ(v().caret.fileName, "config.iet");
    // The knob sits in the middle of the 200-pixel track: x 100 + 100.
    pointer(210, 110);
    pointer(210, 110, {KEY_LEFT_BUTTON});
    pointer(250, 110, {KEY_LEFT_BUTTON});
    // The knob is centred on the pixel centre: 250.5 - 10 is 140.5 pixels along the track.
    EXPECT_EQ(v().variables->getInt("s.bgmvol"), 702);
    pointer(400, 110, {KEY_LEFT_BUTTON});
    EXPECT_EQ(v().variables->getInt("s.bgmvol"), 1000);
    pointer(400, 110);
    harness.runFrame();
    EXPECT_EQ(v().bgmManager->getMasterVolume(), 1000);
    pointer(150, 110, {KEY_LEFT_BUTTON}); // a drag needs a press on the track
    EXPECT_EQ(v().variables->getInt("s.bgmvol"), 1000);
    clickAt(510, 510);
    EXPECT_EQ(var("done"), "1");
    EXPECT_TRUE(stage().getOverlayObjects().empty());
    EXPECT_EQ(log(), "");
}

// Scenarios written with CR LF line ends: labels, calls, macros and conditions behave as with
// LF alone.
TEST_F(ScenarioFlow, CrLfScenarios) {
    harness.writeFile("macro.iet", "*twice\r\n[var name=t.r data=$x*2]\r\n[return]\r\n");
    harness.writeFile("sub.iet", "; a comment\r\n*entry\r\n[twice x=21]\r\n"
                                 "[if estimate=$t.r==42]\r\n[var name=ok data=yes]\r\n[else]\r\n"
                                 "[var name=ok data=no]\r\n[/if]\r\n[return]\r\n");
    ASSERT_FALSE(
        harness.boot("[call file=sub.iet label=entry]\r\n[jump label=end]\r\n[var name=ok data=skipped]\r\n"
                     "*end\r\n[var name=end data=1]\r\n[stop]\r\n"));
    harness.collectLog(1);
    harness.runFrame();
    EXPECT_EQ(var("ok"), "yes");
    EXPECT_EQ(var("end"), "1");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(log(), "");
}

// A compiled scenario in the archive: its hidden jumps branch, it calls a text scenario, and
// a click handler it installs jumps back into it.
std::string compiledScript(const std::vector<std::pair<int, std::vector<std::string>>> &records) {
    std::string out("VSB\x01\x00", 5);
    auto put = [&out](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    auto text = [&](const std::string &value) {
        put(static_cast<uint32_t>(value.size()));
        out += value;
        out += '\0';
    };
    put(static_cast<uint32_t>(records.size()));
    for (const auto &record : records) {
        put(static_cast<uint32_t>(record.first));
        text(record.second[0]);
        if (record.first != 0)
            continue;
        put(1);
        put(static_cast<uint32_t>((record.second.size() - 1) / 2));
        for (size_t i = 1; i + 1 < record.second.size(); i += 2) {
            text(record.second[i]);
            text(record.second[i + 1]);
        }
    }
    return out;
}

TEST_F(ScenarioFlow, CompiledScenarioFromTheArchive) {
    const std::string script = compiledScript({
        {0, {"var", "name", "n", "data", "2"}},
        {0, {"if", "estimate", "$n==1", "\vindex", "4"}},
        {0, {"var", "name", "branch", "data", "one"}},
        {0, {"\vgoto", "\vindex", "5"}},
        {0, {"var", "name", "branch", "data", "other"}},
        {0, {"call", "file", "text.iet", "label", "sub"}},
        {0, {"lyc", "id", "btn", "file", "none", "width", "10", "height", "10", "color", "ffffff"}},
        {0, {"setonclick", "id", "btn", "label", "hit"}},
        {0, {"flip"}},
        {0, {"stop"}},
        {1, {"hit"}},
        {0, {"var", "name", "hit", "data", "1"}},
        {0, {"stop"}},
    });
    harness.writeArchive(
        {{"main.iet", script}, {"text.iet", "*sub\n[var name=sub data=$branch]\n[return]\n"}});
    CDynamicVariables::instance().setString("ini.Boot", "main");
    ASSERT_FALSE(v().initialize(false));
    harness.collectLog(1);
    harness.runFrame();
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_EQ(var("branch"), "other");
    EXPECT_EQ(var("sub"), "other");
    clickAt(5, 5);
    EXPECT_EQ(var("hit"), "1");
    EXPECT_EQ(v().caret.index, 12); // after the stop that follows the label
    EXPECT_EQ(log(), "");
}

// A game narrower than its window: the side bars shift the pointer, buttons are hit in game
// coordinates, and the screenshot taken after a transition shows the new page without bars.
TEST(ScenarioFlowWindow, ButtonsAndScreenshotsWithSideBars) {
    StageRendererFactories savedFactories = stageRendererFactories();
    stageRendererFactories() = defaultStageRendererFactories();
    stageRendererFactories().makePresenter = [](CGameWindow *) {
        return std::make_shared<platform::CNullPresenter>(100, 60);
    };
    CDynamicVariables::instance().setInt("ini.Width", 80);
    CDynamicVariables::instance().setInt("ini.Height", 60);
    {
        CVeltaneHarness harness;
        CVeltane &v = harness.veltane();
        CDynamicVariables::instance().setString("SaveDataPath", harness.gameFolder() + "/save");
        harness.writeFile("rule.png", pngBytes(80, 60, 0, 0x80));
        ASSERT_FALSE(
            harness.boot("[lyc id=bg file=none width=80 height=60 color=ff0000]\n"
                         "[lyc id=btn file=none width=20 height=20 color=00ff00]\n"
                         "[setonclick id=btn label=go]\n[flip]\n[stop]\n"
                         "*go\n[lyc id=bg file=none width=80 height=60 color=0000ff]\n[lydel id=btn]\n"
                         "[trans type=2 rule=rule.png time=100]\n"
                         "[takess]\n[savess file=shot.png width=80 height=60]\n[stop]\n"));
        harness.collectLog(1);
        auto frame = [&](int x, int y, bool down) {
            harness.inputSampler().cursorX = x;
            harness.inputSampler().cursorY = y;
            harness.runFrame(down ? std::set<int>{KEY_LEFT_BUTTON} : std::set<int>{});
            v.stage->render();
        };
        frame(5, 5, false);
        // In the left bar: no click.
        frame(5, 5, true);
        frame(5, 5, false);
        EXPECT_EQ(v.caret.index, 5);
        frame(15, 5, false);
        frame(15, 5, true);
        for (int i = 0; i < 12; ++i)
            frame(15, 5, false);
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
        EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{});
        std::ifstream in(harness.gameFolder() + "/save/shot.png", std::ios::binary);
        ASSERT_TRUE(in);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto shot = makeSurface();
        CPng png;
        ASSERT_FALSE(png.loadFromMemory(*shot, reinterpret_cast<const uint8_t *>(data.data()), data.size()));
        ASSERT_EQ(shot->getWidth(), 80);
        // Blue within the resampler's rounding, no red of the old page and no black bar.
        for (TPoint<int> p : {TPoint<int>(0, 0), TPoint<int>(10, 10), TPoint<int>(79, 59)}) {
            const uint32_t pixel = shot->getPixel(p);
            EXPECT_EQ(pixel & 0xFFFF00u, 0u) << p.x << "," << p.y;
            EXPECT_GE(pixel & 0xFFu, 253u) << p.x << "," << p.y;
        }
    }
    stageRendererFactories() = savedFactories;
    deleteAllTweens();
}

// Hiding the message window fades the listed layers out and back to the opacity the layer
// tags gave them; the click wait is still there afterwards.
TEST_F(ScenarioFlow, HideAndShowFadeLayersBackToTheirOpacity) {
    ASSERT_FALSE(harness.boot("[lyc id=ui file=none width=100 height=100 color=ffffff]\n"
                              "[lyprop id=ui alpha=128]\n[flip]\n[@]\n[var name=n data=1]\n[stop]\n"));
    harness.collectLog(1);
    v().hideAllowed = true;
    v().hideLayers = {"ui"};
    harness.runFrame();
    auto ui = v().findLayer("ui");
    ASSERT_TRUE(ui);
    harness.press(' ');
    EXPECT_EQ(harness.status(), CVeltane::STATUS_HIDE);
    for (int i = 0; i < 70; ++i)
        harness.runFrame();
    EXPECT_FLOAT_EQ(ui->getAlpha(), 0.0f);
    harness.press(KEY_ENTER);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(var("n"), "");
    for (int i = 0; i < 70; ++i)
        harness.runFrame();
    EXPECT_NEAR(ui->getAlpha(), 128.0f / 255.0f, 1e-6);
    harness.press(KEY_ENTER);
    EXPECT_EQ(var("n"), "1");
    EXPECT_EQ(log(), "");
}

std::string sjis(const std::string &utf8) {
    return platform::utf8ToEngine(utf8, 0);
}

// A Shift_JIS game: Japanese file, label and layer names, including names whose trail bytes are
// the backslash byte ("表", "ソ").
TEST(ScenarioFlowShiftJis, JapaneseNamesThroughLayersHandlersJumpsAndCalls) {
    CVeltaneHarness harness(0);
    CVeltane &v = harness.veltane();
    harness.writeFile(sjis("シーン.iet"), sjis("[vibrate]\n*開始\n[var name=場面 data=始まり]\n"
                                               "[call label=ソース]\n[stop]\n"
                                               "*ソース\n[var name=呼出 data=済み]\n[return]\n"));
    ASSERT_FALSE(harness.boot(sjis("[lyc id=表示.ボタン file=なし width=200 height=100 color=ff0000]\n"
                                   "[lyprop id=表示.ボタン left=100 top=50]\n"
                                   "[setonclick id=表示.ボタン file=シーン.iet label=開始]\n"
                                   "[setonrollover id=表示.ボタン label=上 call=1]\n"
                                   "[flip]\n[stop]\n"
                                   "*上\n[var name=上 data=はい]\n[return]\n"),
                              sjis("メイン.iet")));
    harness.collectLog(1);
    harness.inputSampler().cursorX = 100;
    harness.inputSampler().cursorY = 50;
    harness.runFrame();
    harness.runFrame();
    ASSERT_TRUE(v.findLayer(sjis("表示.ボタン")));
    EXPECT_TRUE(v.saveData->layerTags.count(sjis("表示.ボタン")));
    EXPECT_EQ(harness.getString(sjis("上")), sjis("はい"));
    harness.runFrame({KEY_LEFT_BUTTON});
    harness.runFrame();
    EXPECT_EQ(v.caret.fileName, sjis("シーン.iet"));
    EXPECT_EQ(harness.getString(sjis("場面")), sjis("始まり"));
    EXPECT_EQ(harness.getString(sjis("呼出")), sjis("済み"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_TRUE(v.callStack.empty());
    harness.dispatchText(
        sjis("[lyrename id=表示 to=ソ表][lytween id=ソ表.ボタン param=left from=0 to=10 time=0]"));
    EXPECT_TRUE(v.findLayer(sjis("ソ表.ボタン")));
    EXPECT_TRUE(v.saveData->layerTags.count(sjis("ソ表.ボタン")));
    // A scenario in a folder whose name ends in a backslash trail byte; the escape byte writes
    // the separator.
    harness.writeFile(sjis("表\\ソ.iet"), sjis("*入口\n[var name=階層 data=下]\n[return]\n"));
    harness.dispatchText(sjis("[call file=表\\\\ソ.iet label=入口]"));
    EXPECT_EQ(v.caret.fileName, sjis("表\\ソ.iet"));
    harness.runFrame();
    EXPECT_EQ(harness.getString(sjis("階層")), sjis("下"));
    EXPECT_EQ(v.caret.fileName, sjis("シーン.iet"));
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{});
}

// Scripts read from the main archive; a patch archive replaces one scenario and adds another,
// and loose files are not needed.
TEST(ScenarioFlowArchive, PatchArchivesOverrideScenariosOfTheMainArchive) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    std::vector<PackWriterEntry> patch = {
        {"scene.iet", "*go\n[var name=version data=patched]\n[jump file=extra.iet]\n", std::string()},
        {"extra.iet",
         "[var name=extra data=1]\n[var name=has system=file_exists file=extra.iet]\n"
         "[var name=crc system=file_crc file=scene.iet]\n[stop]\n",
         std::string()}};
    PackWriterOptions options;
    ASSERT_FALSE(writePackArchive(harness.gameFolder() + "/root.pfs.001", patch, options));
    harness.writeArchive({{"main.iet", "[macroadd file=tags.iet][greet]\n[jump file=scene.iet label=go]\n"},
                          {"tags.iet", "*greet\n[var name=greeted data=1]\n[return]\n"},
                          {"scene.iet", "*go\n[var name=version data=original]\n[stop]\n"}});
    CDynamicVariables::instance().setString("ini.Boot", "main.iet");
    ASSERT_FALSE(v.initialize(false));
    harness.collectLog(1);
    harness.runFrame();
    EXPECT_EQ(harness.getString("greeted"), "1");
    EXPECT_EQ(harness.getString("version"), "patched");
    EXPECT_EQ(harness.getString("extra"), "1");
    EXPECT_EQ(harness.getString("has"), "1");
    // The checksum is that of the patched scenario.
    const std::string patched = "*go\n[var name=version data=patched]\n[jump file=extra.iet]\n";
    char expected[16];
    std::snprintf(expected, sizeof expected, "%x",
                  static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef *>(patched.data()),
                                              static_cast<uInt>(patched.size()))));
    EXPECT_EQ(harness.getString("crc"), expected);
    EXPECT_EQ(v.caret.fileName, "extra.iet");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{});
}

} // namespace
} // namespace veltane::test
