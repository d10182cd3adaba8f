// Key states, injection, wheel, pointer and controller codes of the input objects.
#include "input/Input.h"
#include "script/VeltaneInput.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "input/FakeInputSampler.h"

using namespace veltane;
using test::FakeInputSampler;

namespace {

struct InputTest : ::testing::Test {
    FakeInputSampler sampler;
    CInput input{1, &sampler};
};

} // namespace

TEST_F(InputTest, HeldKeyRepeatsAfterTheDelay) {
    sampler.keysDown.insert(65);
    struct Frame {
        uint32_t now;
        bool repeat;
        bool pressed;
    } frames[] = {{1000, true, true},   {1100, false, false}, {1300, false, false},
                  {1500, false, false}, {1501, true, false},  {1600, true, false}};
    for (const Frame &f : frames) {
        input.update(f.now);
        EXPECT_EQ(input.isKeyRepeat(65), f.repeat) << f.now;
        EXPECT_EQ(input.isKeyPressed(65), f.pressed) << f.now;
        EXPECT_TRUE(input.isKeyDown(65)) << f.now;
    }
    sampler.keysDown.clear();
    input.update(1700);
    EXPECT_TRUE(input.isKeyReleased(65));
    EXPECT_FALSE(input.isKeyDown(65));
    input.update(1800);
    EXPECT_FALSE(input.isKeyReleased(65));
}

TEST_F(InputTest, RepeatSurvivesTheClockWrap) {
    sampler.keysDown.insert(13);
    input.update(0xFFFFFF00u);
    input.update(0x00000010u); // 272 ms later
    EXPECT_FALSE(input.isKeyRepeat(13));
    input.update(0x00000200u); // 768 ms later
    EXPECT_TRUE(input.isKeyRepeat(13));
}

TEST_F(InputTest, PressAndReleaseBetweenUpdatesIsUnseen) {
    input.update(100);
    sampler.keysDown.insert(32);
    sampler.keysDown.erase(32);
    input.update(116);
    EXPECT_FALSE(input.isKeyPressed(32));
    EXPECT_FALSE(input.isKeyReleased(32));
}

TEST_F(InputTest, WheelStepsAreReportedOnceAndWaitToBeRead) {
    input.setWheelEvent(true);
    input.setWheelEvent(true);
    input.update(10);
    input.update(20); // not read yet: still set
    EXPECT_TRUE(input.isKeyPressed(kKeyWheelUp));
    EXPECT_FALSE(input.isKeyPressed(kKeyWheelUp));
    EXPECT_FALSE(input.isKeyDown(kKeyWheelUp));
    input.setWheelEvent(false);
    EXPECT_TRUE(input.isKeyTriggered(kKeyWheelDown));
    EXPECT_FALSE(input.isKeyDown(kKeyWheelDown));
}

TEST_F(InputTest, TapGivesPressReleaseUpWithoutReadingTheSystem) {
    sampler.keysDown.insert(88); // the real key is down all the time
    input.injectKeyTap(88);
    const int32_t expected[] = {KEY_PRESSED, KEY_RELEASED, KEY_UP};
    for (int32_t state : expected) {
        input.update(1000);
        EXPECT_EQ(input.isKeyPressed(88), state == KEY_PRESSED);
        EXPECT_EQ(input.isKeyReleased(88), state == KEY_RELEASED);
        EXPECT_EQ(input.isKeyDown(88), state == KEY_PRESSED);
    }
    input.update(1010); // sampling resumes
    EXPECT_TRUE(input.isKeyPressed(88));
}

TEST_F(InputTest, InjectedPressHoldsUntilReleased) {
    input.injectKey(140, true);
    input.update(1);
    EXPECT_TRUE(input.isKeyPressed(140));
    for (uint32_t now = 2; now < 5; ++now) {
        input.update(now);
        EXPECT_TRUE(input.isKeyDown(140));
        EXPECT_FALSE(input.isKeyPressed(140));
    }
    input.injectKey(140, false);
    input.update(6);
    EXPECT_TRUE(input.isKeyReleased(140));
    input.update(7);
    EXPECT_FALSE(input.isKeyDown(140));
    input.injectKey(140, false); // already up: nothing queued
    input.injectKey(400, true);  // out of range: ignored
    input.update(8);
    EXPECT_FALSE(input.isKeyReleased(140));
}

// Injections made between two updates follow one another: each acts on the state the earlier
// ones will leave, not on the state of the last update, so none is lost or doubled. A script of
// 'p' (press), 'r' (release) and '.' (update) gives the state after each update: P pressed,
// H held, R released, U up.
TEST_F(InputTest, InjectionsBetweenUpdatesFollowOneAnother) {
    const struct {
        const char *script;
        const char *states;
    } cases[] = {
        {"pr....", "PRUU"},         // a press lifted before any update is still a press and a release
        {"p..rp...", "PHRPH"},      // lifted and pressed again between updates
        {"p..rr...", "PHRUU"},      // one release, not two
        {"pp...", "PHH"},           // one press, not two
        {"p..r..", "PHRU"},         // the ordinary press and release
        {"r..", "UU"},              // nothing to release
        {"p.r.p.r...", "PRPRUU"},   // a press released on the next update, twice over
        {"prp.....", "PRPHH"},      // press, release, press: an edge for each press
        {"p..rpr.....", "PHRPRUU"}, // from held, release, press, release: each edge
    };
    const int32_t code = 140;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        CInput fresh{1, &sampler};
        std::string states;
        uint32_t now = 0;
        for (const char *step = c.script; *step; ++step) {
            if (*step == 'p' || *step == 'r') {
                fresh.injectKey(code, *step == 'p');
                continue;
            }
            fresh.update(now += 16);
            states += fresh.isKeyPressed(code)    ? 'P'
                      : fresh.isKeyDown(code)     ? 'H'
                      : fresh.isKeyReleased(code) ? 'R'
                                                  : 'U';
        }
        EXPECT_EQ(states, c.states);
    }
}

TEST_F(InputTest, MouseButtonsNeedThePointerInTheClientArea) {
    sampler.keysDown.insert(1);
    input.update(10);
    EXPECT_TRUE(input.isKeyDown(1));
    sampler.cursorX = 801; // right edge 800 still counts, 801 does not
    input.update(20);
    EXPECT_FALSE(input.isKeyDown(1));
    sampler.cursorX = 800;
    input.update(30);
    EXPECT_TRUE(input.isKeyDown(1));
}

TEST_F(InputTest, SwappedButtonsAreSwappedBack) {
    sampler.buttonsSwapped = true;
    CInput swapped(1, &sampler);
    sampler.keysDown.insert(2);
    swapped.update(10);
    EXPECT_TRUE(swapped.isKeyDown(1));
    EXPECT_FALSE(swapped.isKeyDown(2));
}

TEST_F(InputTest, InactiveWindowAndOutOfRangeCodesAnswerFalse) {
    sampler.keysDown.insert(65);
    input.update(10);
    EXPECT_FALSE(input.isKeyDown(-1));
    EXPECT_FALSE(input.isKeyDown(320));
    EXPECT_TRUE(input.isKeyDown(65));
    sampler.foreground = 2;
    EXPECT_FALSE(input.isKeyDown(65));
    input.setTargetWindow(2);
    EXPECT_TRUE(input.isKeyDown(65));
}

TEST_F(InputTest, PointerIsScaledIntoTheScene) {
    input.setScale(2.0f);
    input.setOffset(10.0f, 20.0f);
    sampler.cursorX = 30;
    sampler.cursorY = 25;
    input.update(10);
    EXPECT_EQ(input.getPointerPosition(), TPoint<float>(40.0f, 10.0f));
    EXPECT_TRUE(input.isPointerInRect(TRect<float>(40.0f, 0.0f, 1.0f, 11.0f)));
    EXPECT_FALSE(input.isPointerInRect(TRect<float>(41.0f, 0.0f, 5.0f, 11.0f)));
    // Sampled once per frame.
    sampler.cursorX = 50;
    EXPECT_EQ(input.getPointerClientPosition().x, 30);
    input.update(20);
    EXPECT_EQ(input.getPointerClientPosition().x, 50);
    sampler.foreground = 0;
    input.update(30);
    EXPECT_EQ(input.getPointerClientPosition(), TPoint<int32_t>(-1, -1));
}

TEST_F(InputTest, SetCursorPositionMapsSceneToClient) {
    input.setScale(0.5f);
    input.setOffset(3.0f, 4.0f);
    input.setCursorPosition(11, -3);
    EXPECT_EQ(sampler.cursorX, 25); // floor(11 / 0.5 + 3)
    EXPECT_EQ(sampler.cursorY, -2); // floor(-6 + 4)
    input.setScale(0.0f);           // no undefined behaviour on a zero scale
    input.setCursorPosition(1, 1);
}

TEST_F(InputTest, PointerOverrideEndsWhenTheMouseMoves) {
    input.setReleaseTriggerKeys({138});
    input.setPointerOverride(true);
    input.injectKey(138, true);
    input.setPointerPosition(TPoint<int32_t>(300, 200));
    sampler.keysDown.insert(1); // the mouse button is not read while touch drives the pointer
    input.update(10);
    EXPECT_FALSE(input.isKeyDown(1));
    EXPECT_EQ(input.getPointerClientPosition(), TPoint<int32_t>(300, 200));
    sampler.keysDown.clear();
    input.setPointerOverride(false);
    input.update(20); // 138 is still held: override keeps ending
    EXPECT_EQ(input.getPointerOverride(), 2);
    input.injectKey(138, false);
    input.update(30); // queue 4, 0 still pending
    input.update(40);
    input.update(50); // nothing pending: ended, cursor position noted
    EXPECT_EQ(input.getPointerOverride(), 3);
    input.update(60); // cursor has not moved: stays ended, pointer unknown
    EXPECT_EQ(input.getPointerOverride(), 3);
    EXPECT_EQ(input.getPointerClientPosition(), TPoint<int32_t>(-1, -1));
    sampler.cursorX = 99;
    input.update(70);
    EXPECT_EQ(input.getPointerOverride(), 0);
    EXPECT_EQ(input.getPointerClientPosition().x, 99);
}

TEST_F(InputTest, CurrentInputIsTheFirstConstructed) {
    EXPECT_EQ(currentInput, &input);
    {
        CInput second(1, &sampler);
        EXPECT_EQ(currentInput, &input);
    }
    EXPECT_EQ(currentInput, &input);
}

TEST(InputController, AxisHatAndButtonCodes) {
    platform::ControllerState s;
    s.axes[0] = -500;  // X left
    s.axes[1] = -499;  // Y not up
    s.axes[5] = 500;   // Z rotation positive
    s.axes[7] = -1000; // slider 1 negative
    s.hats[0] = 4500;  // up-right diagonal: right only
    s.hats[1] = 0;     // up
    s.hats[2] = 31500; // up-left diagonal: up only
    s.buttons[3] = 0x80;
    s.buttons[4] = 0x7F; // top bit clear: up
    const std::set<int32_t> down = {259, 288, 299, 302, 306, 309, 313};
    for (int32_t code = 256; code < 320; ++code)
        EXPECT_EQ(isControllerCodeDown(s, code), down.count(code) != 0) << code;
    s.hats[0] = 0x0000FFFFu; // centred by the low word alone
    EXPECT_FALSE(isControllerCodeDown(s, 304) || isControllerCodeDown(s, 305) ||
                 isControllerCodeDown(s, 306) || isControllerCodeDown(s, 307));
}

TEST(InputController, ControllerCodesFollowTheKeyRules) {
    FakeInputSampler sampler;
    sampler.controllerAttached = true;
    CInput input(1, &sampler);
    sampler.controller.buttons[0] = 0x80;
    input.update(1000);
    EXPECT_TRUE(input.isKeyPressed(256));
    input.update(1600);
    EXPECT_TRUE(input.isKeyRepeat(256));
    sampler.controllerLost = true; // a failed read leaves the states as they were
    input.update(1700);
    EXPECT_TRUE(input.isKeyDown(256));
    sampler.controllerLost = false;
    sampler.controller.buttons[0] = 0;
    input.update(1800);
    EXPECT_TRUE(input.isKeyReleased(256));
    input.clearKeys();
    EXPECT_FALSE(input.isKeyReleased(256));
}

// Codes outside 0-319 come from scripts and Lua: every query answers false and every
// injection or mask is ignored, on each input class.
TEST(InputCodes, CodesOutsideTheTableAreIgnoredEverywhere) {
    FakeInputSampler sampler;
    sampler.controllerAttached = true;
    sampler.controller.buttons[0] = 0x80;
    CInputBase base;
    CInput input(1, &sampler);
    CVeltane::CVeltaneInput veltane(1, &sampler);
    const int32_t codes[] = {-1, -256, 320, 321, 1000, INT32_MAX, INT32_MIN};
    for (CInputBase *in : {&base, static_cast<CInputBase *>(&input), static_cast<CInputBase *>(&veltane)}) {
        for (int32_t code : codes) {
            in->injectKey(code, true);
            in->injectKeyTap(code);
            in->clearInjectedKey(code);
        }
        in->setReleaseTriggerKeys({-1, 320});
        veltane.setOverrideMask(-1, 0x3F);
        veltane.setOverrideMask(320, 0x3F);
        for (uint32_t now : {1000u, 1700u}) {
            in->update(now);
            for (int32_t code : codes) {
                EXPECT_FALSE(in->isKeyRepeat(code)) << code;
                EXPECT_FALSE(in->isKeyDown(code)) << code;
                EXPECT_FALSE(in->isKeyPressed(code)) << code;
                EXPECT_FALSE(in->isKeyReleased(code)) << code;
                EXPECT_FALSE(in->isKeyTriggered(code)) << code;
            }
        }
    }
    for (int32_t code : codes)
        EXPECT_EQ(veltane.getOverrideMask(code), 0) << code;
    // The last codes of the table still answer.
    EXPECT_TRUE(input.isKeyDown(256));
}
