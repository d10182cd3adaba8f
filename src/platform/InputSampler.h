// The source of raw input state that the engine's input objects sample once per frame:
// keys as Windows virtual-key codes, the cursor, focus and the first game controller.
#pragma once
#include <cstdint>

union SDL_Event;

namespace veltane {
namespace platform {

// A window as the input layer knows it: the message model's window handle (stable even when
// the SDL window behind it is re-created for OpenGL); 0 is no window.
using WindowId = uint32_t;

// One reading of the game controller in the ranges the engine uses.
struct ControllerState {
    // X, Y, Z, X rotation, Y rotation, Z rotation, slider 0, slider 1; each -1000 to 1000.
    int32_t axes[8] = {};
    // Point-of-view hats in hundredths of a degree clockwise from up; 0xFFFFFFFF is centred.
    uint32_t hats[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    // Buttons 0 to 31; the top bit is set while a button is down.
    uint8_t buttons[32] = {};
};

class IInputSampler {
public:
    virtual ~IInputSampler() = default;
    // Starts a reading of the keys (once per frame, before the isKeyDown calls of that frame).
    virtual void beginSample() {}
    // Whether the key or mouse button with this virtual-key code (0 to 255) is down now, or
    // went down since the previous sample began (so a tap shorter than a frame is down in one
    // sample and up in the next). Mouse buttons are 1 (primary), 2 (secondary), 4 (middle), 5
    // and 6 (extra buttons).
    virtual bool isKeyDown(int code) = 0;
    // Whether the system swaps the primary and secondary mouse buttons.
    virtual bool areMouseButtonsSwapped() = 0;
    // The cursor in client pixels of the window. False when it cannot be read.
    virtual bool getCursorClientPosition(WindowId window, int32_t &x, int32_t &y) = 0;
    // Size of the window's client area in pixels. False for an unknown window.
    virtual bool getClientSize(WindowId window, int32_t &width, int32_t &height) = 0;
    // The window that has the keyboard focus (0 when none of ours has it).
    virtual WindowId getForegroundWindow() = 0;
    // Moves the system cursor to client pixels of the window.
    virtual void warpCursor(WindowId window, int32_t x, int32_t y) = 0;
    // Opens the first attached game controller. False when there is none. Every call is
    // matched by one closeController (the device is shared by the input objects).
    virtual bool openController() = 0;
    virtual void closeController() = 0;
    // Reads the controller. False when there is none or it was lost (it is opened again on a
    // later read when it comes back); the caller then skips the controller for this frame.
    virtual bool readController(ControllerState &state) = 0;
    // Whether a touch screen (or other finger input) is attached.
    virtual bool hasTouchDevice() = 0;
};

// The process-wide sampler: the SDL one unless a test installed another.
IInputSampler &getInputSampler();
// Tests: install a sampler (not owned), or null to return to the SDL sampler.
void setInputSampler(IInputSampler *sampler);

// The event pump hands every SDL event it takes to the SDL sampler, which remembers the key
// and mouse-button presses among them for its next sample: SDL itself only tells whether a
// key is down at the moment it is asked.
void rememberSdlPress(const SDL_Event &event);

// Scales an SDL joystick axis (-32768 to 32767) to -1000 to 1000: value * 1000 / 32767,
// truncated and clamped.
int32_t scaleControllerAxis(int32_t sdlValue);
// Angle of an SDL hat bit mask in hundredths of a degree (0xFFFFFFFF when centred).
uint32_t hatAngle(uint8_t sdlHat);

} // namespace platform
} // namespace veltane
