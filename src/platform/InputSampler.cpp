// The SDL input sampler: SDL's keyboard, mouse and joystick state in the engine's codes.
#include "platform/InputSampler.h"

#include "platform/SdlWindowBackend.h"
#include "platform/VirtualKeys.h"
#include "platform/WindowSystem.h"

#include <SDL.h>

#include <bitset>
#include <vector>

namespace veltane {
namespace platform {

namespace {

// Combines presses remembered from events between samples with SDL's live keyboard and mouse
// state. It also shares one joystick among all openController callers through a use count.
class SdlInputSampler : public IInputSampler {
public:
    // Builds, for each engine code, the list of scancodes that isKeyDown polls; one scancode can
    // be listed under both its generic and its sided code.
    SdlInputSampler() {
        // Each code answers for every key position that maps to it (both Shift keys for 16).
        for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
            uint32_t code = virtualKeyFromScancode(s);
            if (code > 0 && code < 256) scancodesOfKey[code].push_back(static_cast<SDL_Scancode>(s));
            uint32_t sided = sidedVirtualKeyFromScancode(s);
            if (sided > 0) scancodesOfKey[sided].push_back(static_cast<SDL_Scancode>(s));
        }
    }

    // Presses remembered since the last sample become this sample's presses and the collector
    // starts empty, so a press shows in exactly one sample even when the key is already up again.
    void beginSample() override {
        pressedInSample = pressedSinceSample;
        pressedSinceSample.reset();
    }

    void rememberPress(const SDL_Event &event) {
        if (event.type == SDL_KEYDOWN) {
            // Every code that answers for the key: 16 and 160 for the left Shift key.
            const SDL_Scancode scancode = event.key.keysym.scancode;
            const uint32_t code = virtualKeyFromScancode(scancode);
            if (code > 0 && code < 256)
                pressedSinceSample.set(code);
            const uint32_t sided = sidedVirtualKeyFromScancode(scancode);
            if (sided > 0 && sided < 256)
                pressedSinceSample.set(sided);
        } else if (event.type == SDL_MOUSEBUTTONDOWN) {
            // Maps the mouse buttons to the codes that isKeyDown reads: 1, 2, 4, 5 and 6.
            switch (event.button.button) {
            case SDL_BUTTON_LEFT:
                pressedSinceSample.set(1);
                break;
            case SDL_BUTTON_RIGHT:
                pressedSinceSample.set(2);
                break;
            case SDL_BUTTON_MIDDLE:
                pressedSinceSample.set(4);
                break;
            case SDL_BUTTON_X1:
                pressedSinceSample.set(5);
                break;
            case SDL_BUTTON_X2:
                pressedSinceSample.set(6);
                break;
            default:
                break;
            }
        }
    }

    // A code is down if it was pressed since the previous sample began or is held now. Mouse codes
    // read SDL's button mask, and other codes poll every scancode listed for them. Codes outside 0
    // to 255 are never down.
    bool isKeyDown(int code) override {
        if (code < 0 || code > 255)
            return false;
        if (pressedInSample.test(static_cast<size_t>(code)))
            return true;
        switch (code) {
        case 1:
            return mouseButtons() & SDL_BUTTON_LMASK;
        case 2:
            return mouseButtons() & SDL_BUTTON_RMASK;
        case 4:
            return mouseButtons() & SDL_BUTTON_MMASK;
        case 5:
            return mouseButtons() & SDL_BUTTON_X1MASK;
        case 6:
            return mouseButtons() & SDL_BUTTON_X2MASK;
        default:
            break;
        }
        int count = 0;
        const Uint8 *keys = SDL_GetKeyboardState(&count);
        // count bounds each scancode, so nothing past SDL's state array is read.
        for (SDL_Scancode scancode : scancodesOfKey[code])
            if (scancode < count && keys[scancode])
                return true;
        return false;
    }

    // SDL already reports the primary button as the left one.
    bool areMouseButtonsSwapped() override { return false; }

    bool getCursorClientPosition(WindowId window, int32_t &x, int32_t &y) override {
        SDL_Window *sdlWindow = sdlWindowFromHandle(window);
        if (!sdlWindow)
            return false;
        int cx = 0, cy = 0;
        // With mouse focus, SDL gives window-relative coordinates directly. Otherwise the desktop
        // position is made relative by subtracting the window's position, which gives negative or
        // out-of-range values when the cursor is outside the window.
        if (SDL_GetMouseFocus() == sdlWindow) {
            SDL_GetMouseState(&cx, &cy);
        } else {
            int wx = 0, wy = 0;
            SDL_GetGlobalMouseState(&cx, &cy);
            SDL_GetWindowPosition(sdlWindow, &wx, &wy);
            cx -= wx;
            cy -= wy;
        }
        x = cx;
        y = cy;
        return true;
    }

    bool getClientSize(WindowId window, int32_t &width, int32_t &height) override {
        SDL_Window *sdlWindow = sdlWindowFromHandle(window);
        if (!sdlWindow)
            return false;
        int w = 0, h = 0;
        SDL_GetWindowSize(sdlWindow, &w, &h);
        width = w;
        height = h;
        return true;
    }

    // The message model tracks focus from SDL's window events.
    WindowId getForegroundWindow() override { return platform::getForegroundWindow(); }

    void warpCursor(WindowId window, int32_t x, int32_t y) override {
        if (SDL_Window *sdlWindow = sdlWindowFromHandle(window))
            SDL_WarpMouseInWindow(sdlWindow, x, y);
    }

    // Every input object opens and closes the controller; the device is shared among them.
    bool openController() override {
        // Only the first user initialises the joystick subsystem, and later users get the first
        // user's result. A failed init still counts the user, so the matching close balances it.
        if (users++ > 0)
            return wanted;
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
            return false;
        joystickInitialised = true;
        joystick = SDL_NumJoysticks() > 0 ? SDL_JoystickOpen(0) : nullptr;
        wanted = joystick != nullptr;
        return wanted;
    }

    void closeController() override {
        // A close with no users is ignored; only the last close releases the joystick and the
        // subsystem.
        if (users == 0 || --users > 0)
            return;
        if (joystick)
            SDL_JoystickClose(joystick);
        joystick = nullptr;
        wanted = false;
        if (joystickInitialised)
            SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        joystickInitialised = false;
    }

    bool readController(ControllerState &state) override {
        if (!wanted)
            return false;
        // Refreshes SDL's joystick state first, so the attached check and the readings below are
        // current. wanted stays true after a loss, so later reads keep trying to reopen the
        // device.
        SDL_JoystickUpdate();
        if (joystick && !SDL_JoystickGetAttached(joystick)) {
            SDL_JoystickClose(joystick);
            joystick = nullptr;
        }
        if (!joystick) {
            // Lost: acquire it again, and skip this frame either way.
            if (SDL_NumJoysticks() > 0)
                joystick = SDL_JoystickOpen(0);
            return false;
        }
        // The reset leaves hats centred and buttons released for controls the device lacks; axes
        // past 8, hats past 4 and buttons past 32 are ignored.
        state = ControllerState();
        int axes = SDL_JoystickNumAxes(joystick);
        for (int i = 0; i < 8 && i < axes; ++i)
            state.axes[i] = scaleControllerAxis(SDL_JoystickGetAxis(joystick, i));
        int hats = SDL_JoystickNumHats(joystick);
        for (int i = 0; i < 4 && i < hats; ++i)
            state.hats[i] = hatAngle(SDL_JoystickGetHat(joystick, i));
        int buttons = SDL_JoystickNumButtons(joystick);
        for (int i = 0; i < 32 && i < buttons; ++i)
            state.buttons[i] = SDL_JoystickGetButton(joystick, i) ? 0x80 : 0;
        return true;
    }

    bool hasTouchDevice() override { return SDL_GetNumTouchDevices() > 0; }

    // Forcing the count to 1 lets a single close release the joystick, however many users are
    // still open.
    ~SdlInputSampler() override {
        if (users > 0) {
            users = 1;
            closeController();
        }
    }

private:
    static Uint32 mouseButtons() { return SDL_GetMouseState(nullptr, nullptr); }

    std::vector<SDL_Scancode> scancodesOfKey[256];
    // Codes pressed since the current sample began, and those pressed before it.
    std::bitset<256> pressedSinceSample;
    std::bitset<256> pressedInSample;
    SDL_Joystick *joystick = nullptr;
    bool joystickInitialised = false;
    bool wanted = false;
    int users = 0;
};

// Not owned; null selects the SDL sampler.
IInputSampler *installedSampler = nullptr;

// Created on first use. rememberSdlPress goes through this too, so presses reach the SDL sampler
// even while another sampler is installed.
SdlInputSampler &sdlSampler() {
    static SdlInputSampler sampler;
    return sampler;
}

} // namespace

IInputSampler &getInputSampler() {
    if (installedSampler)
        return *installedSampler;
    return sdlSampler();
}

void rememberSdlPress(const SDL_Event &event) {
    sdlSampler().rememberPress(event);
}

void setInputSampler(IInputSampler *sampler) {
    installedSampler = sampler;
}

// Example: 16384 * 1000 / 32767 truncates to 500, and -32768 gives -1000 because integer division
// truncates toward zero (-1000.03 becomes -1000).
int32_t scaleControllerAxis(int32_t sdlValue) {
    int32_t value = sdlValue * 1000 / 32767;
    if (value > 1000)
        return 1000;
    if (value < -1000)
        return -1000;
    return value;
}

// The diagonals are SDL's combined masks; centred and every other bit combination give 0xFFFFFFFF.
uint32_t hatAngle(uint8_t sdlHat) {
    switch (sdlHat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return 9000;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return 18000;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return 27000;
    case SDL_HAT_LEFTUP:
        return 31500;
    default:
        return 0xFFFFFFFFu;
    }
}

} // namespace platform
} // namespace veltane
