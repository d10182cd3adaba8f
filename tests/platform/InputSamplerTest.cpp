// The SDL input sampler: axis scaling, hat angles, key table, and a virtual joystick end to end.
#include "platform/InputSampler.h"
#include "platform/VirtualKeys.h"

#include <SDL.h>
#include <gtest/gtest.h>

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

} // namespace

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
