// A hand-driven input sampler for tests: keys, cursor, focus and a controller reading.
#pragma once
#include <map>
#include <set>

#include "platform/InputSampler.h"

namespace veltane {
namespace test {

// Implements the sampler interface from public fields that a test sets directly. No system state
// is read, so each answer is whatever the fields hold at the moment of the call.
class FakeInputSampler : public platform::IInputSampler {
public:
    bool isKeyDown(int code) override { return keysDown.count(code) != 0; }
    bool areMouseButtonsSwapped() override { return buttonsSwapped; }
    // Succeeds for every window, even 0, unlike getClientSize below.
    bool getCursorClientPosition(platform::WindowId, int32_t &x, int32_t &y) override {
        x = cursorX;
        y = cursorY;
        return true;
    }
    // Window 0 fails and leaves width and height untouched. Any other id gets the same client
    // size.
    bool getClientSize(platform::WindowId window, int32_t &width, int32_t &height) override {
        if (window == 0)
            return false;
        width = clientWidth;
        height = clientHeight;
        return true;
    }
    platform::WindowId getForegroundWindow() override { return foreground; }
    // Moves the fake cursor itself, so the next position query returns the warped point. It also
    // records the window so that tests can check it.
    void warpCursor(platform::WindowId window, int32_t x, int32_t y) override {
        warpedWindow = window;
        cursorX = x;
        cursorY = y;
    }
    bool openController() override { return controllerAttached; }
    void closeController() override {}
    // A lost controller fails here while openController still succeeds.
    bool readController(platform::ControllerState &state) override {
        if (!controllerAttached || controllerLost)
            return false;
        state = controller;
        return true;
    }

    bool hasTouchDevice() override { return touchDevice; }

    std::set<int> keysDown;
    bool buttonsSwapped = false;
    // The default cursor (10, 10) lies inside the default 800x600 client area.
    int32_t cursorX = 10, cursorY = 10;
    int32_t clientWidth = 800, clientHeight = 600;
    platform::WindowId foreground = 1;
    platform::WindowId warpedWindow = 0;
    bool controllerAttached = false;
    bool controllerLost = false;
    platform::ControllerState controller;
    bool touchDevice = true;
};

} // namespace test
} // namespace veltane
