// The SDL input sampler: quick taps, axis scaling, hat angles, key table, and a virtual joystick end to end.
#include "platform/InputSampler.h"
#include "platform/SdlWindowBackend.h"
#include "platform/VirtualKeys.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "input/Input.h"

using namespace veltane;

TEST(InputSampler, AxisScalingTruncatesAndClamps) {
    struct Case {
        int32_t sdl;
        int32_t scaled;
    } cases[] = {{0, 0},       {32767, 1000},  {-32767, -1000}, {-32768, -1000},
                 {16384, 500}, {-16384, -500}, {-16383, -499},  {16383, 499}};
    for (const Case &c : cases)
        EXPECT_EQ(platform::scaleControllerAxis(c.sdl), c.scaled) << c.sdl;
}

TEST(InputSampler, HatAngles) {
    EXPECT_EQ(platform::hatAngle(SDL_HAT_CENTERED), 0xFFFFFFFFu);
    EXPECT_EQ(platform::hatAngle(SDL_HAT_UP), 0u);
    EXPECT_EQ(platform::hatAngle(SDL_HAT_RIGHTUP), 4500u);
    EXPECT_EQ(platform::hatAngle(SDL_HAT_LEFT), 27000u);
    EXPECT_EQ(platform::hatAngle(SDL_HAT_LEFTUP), 31500u);
}

TEST(InputSampler, KeyTableByUsPosition) {
    struct Case {
        SDL_Scancode scancode;
        int code;
    } cases[] = {{SDL_SCANCODE_A, 65},           {SDL_SCANCODE_Z, 90},           {SDL_SCANCODE_0, 48},
                 {SDL_SCANCODE_RETURN, 13},      {SDL_SCANCODE_LSHIFT, 16},      {SDL_SCANCODE_RCTRL, 17},
                 {SDL_SCANCODE_LALT, 18},        {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_F24, 0x87},
                 {SDL_SCANCODE_NUMLOCKCLEAR, 0}, {SDL_SCANCODE_SCROLLLOCK, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(platform::virtualKeyFromScancode(c.scancode), static_cast<uint32_t>(c.code)) << c.scancode;
}

namespace {

// The SDL sampler for everything but focus, which a headless test cannot give a window.
class FocusedSdlSampler : public platform::IInputSampler {
public:
    void beginSample() override { sdl().beginSample(); }
    bool isKeyDown(int code) override { return sdl().isKeyDown(code); }
    bool areMouseButtonsSwapped() override { return sdl().areMouseButtonsSwapped(); }
    bool getCursorClientPosition(platform::WindowId w, int32_t &x, int32_t &y) override {
        return sdl().getCursorClientPosition(w, x, y);
    }
    bool getClientSize(platform::WindowId w, int32_t &width, int32_t &height) override {
        return sdl().getClientSize(w, width, height);
    }
    platform::WindowId getForegroundWindow() override { return 1; }
    void warpCursor(platform::WindowId w, int32_t x, int32_t y) override { sdl().warpCursor(w, x, y); }
    bool openController() override { return sdl().openController(); }
    void closeController() override { sdl().closeController(); }
    bool readController(platform::ControllerState &state) override { return sdl().readController(state); }
    bool hasTouchDevice() override { return sdl().hasTouchDevice(); }

private:
    static platform::IInputSampler &sdl() { return platform::getInputSampler(); }
};

// ... with the pointer resting inside a 100 x 100 client area, so mouse buttons count.
class PointedSdlSampler : public FocusedSdlSampler {
public:
    bool getCursorClientPosition(platform::WindowId, int32_t &x, int32_t &y) override {
        x = y = 10;
        return true;
    }
    bool getClientSize(platform::WindowId, int32_t &width, int32_t &height) override {
        width = height = 100;
        return true;
    }
};

SDL_Event keyEvent(Uint32 type, SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.scancode = scancode;
    return event;
}

SDL_Event buttonEvent(Uint32 type, Uint8 button) {
    SDL_Event event{};
    event.type = type;
    event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.button.button = button;
    return event;
}

} // namespace

// A press and its release that both arrive between two frames (a quick click, a touchpad tap):
// SDL's state says "up" by the time the frame samples, yet the layers above see the press in
// one frame and the release in the next.
TEST(InputSampler, PressAndReleaseWithinOneFrameAreSeenInConsecutiveSamples) {
    struct Case {
        const char *what;
        SDL_Event down, up;
        std::vector<int> codes;
    } cases[] = {
        {"Return",
         keyEvent(SDL_KEYDOWN, SDL_SCANCODE_RETURN),
         keyEvent(SDL_KEYUP, SDL_SCANCODE_RETURN),
         {13}},
        {"left Shift",
         keyEvent(SDL_KEYDOWN, SDL_SCANCODE_LSHIFT),
         keyEvent(SDL_KEYUP, SDL_SCANCODE_LSHIFT),
         {16, 160}},
        {"left button",
         buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT),
         buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT),
         {1}},
        {"right button",
         buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT),
         buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT),
         {2}},
        {"middle button",
         buttonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE),
         buttonEvent(SDL_MOUSEBUTTONUP, SDL_BUTTON_MIDDLE),
         {4}},
    };
    PointedSdlSampler sampler;
    CInput input(1, &sampler);
    uint32_t now = 1000;
    input.update(now);
    for (const Case &c : cases) {
        // Both events are pumped before the next frame.
        platform::translateSdlEvent(c.down);
        platform::translateSdlEvent(c.up);
        input.update(now += 16);
        for (int code : c.codes)
            EXPECT_TRUE(input.isKeyPressed(code)) << c.what << " " << code;
        input.update(now += 16);
        for (int code : c.codes)
            EXPECT_TRUE(input.isKeyReleased(code)) << c.what << " " << code;
        input.update(now += 16);
        for (int code : c.codes)
            EXPECT_FALSE(input.isKeyDown(code) || input.isKeyReleased(code)) << c.what << " " << code;
    }
    // The sampler alone: down for the one sample after the press, and only for that key.
    platform::translateSdlEvent(keyEvent(SDL_KEYDOWN, SDL_SCANCODE_A));
    platform::translateSdlEvent(keyEvent(SDL_KEYUP, SDL_SCANCODE_A));
    EXPECT_FALSE(sampler.isKeyDown(65)); // not before the sample begins
    sampler.beginSample();
    EXPECT_TRUE(sampler.isKeyDown(65));
    EXPECT_TRUE(sampler.isKeyDown(65)); // asking again within the sample changes nothing
    EXPECT_FALSE(sampler.isKeyDown(66));
    sampler.beginSample();
    EXPECT_FALSE(sampler.isKeyDown(65));
}

TEST(InputSampler, VirtualJoystickReachesTheControllerCodes) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 8, 1);
    ASSERT_GE(index, 0) << SDL_GetError();
    ASSERT_EQ(index, 0);
    {
        FocusedSdlSampler sampler;
        CInput input(1, &sampler);
        SDL_Joystick *joystick = SDL_JoystickOpen(index);
        ASSERT_NE(joystick, nullptr);
        SDL_JoystickSetVirtualButton(joystick, 3, SDL_PRESSED);
        SDL_JoystickSetVirtualAxis(joystick, 1, -32768); // Y up
        SDL_JoystickSetVirtualAxis(joystick, 0, -16383); // X just short of left
        SDL_JoystickSetVirtualHat(joystick, 0, SDL_HAT_RIGHTUP);
        input.update(1000);
        EXPECT_TRUE(input.isKeyPressed(256 + 3));
        EXPECT_FALSE(input.isKeyDown(256 + 2));
        EXPECT_TRUE(input.isKeyPressed(289));
        EXPECT_FALSE(input.isKeyDown(288));
        EXPECT_TRUE(input.isKeyDown(306));  // hat right
        EXPECT_FALSE(input.isKeyDown(305)); // not up
        SDL_JoystickSetVirtualButton(joystick, 3, SDL_RELEASED);
        input.update(1016);
        EXPECT_TRUE(input.isKeyReleased(259));
        SDL_JoystickClose(joystick);
    }
    SDL_JoystickDetachVirtual(index);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}
