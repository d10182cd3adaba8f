// Touch input from the window's finger events. The window layer translates its finger events
// (SDL's, with coordinates normalised to the window) into FingerEvent and calls
// handleFingerEvent; positions become client pixels and times the millisecond clock.
#pragma once
#include "input/MultiTouchBase.h"
#include "platform/InputSampler.h"

namespace veltane {

class CMultiTouch : public CMultiTouchBase {
public:
    struct FingerEvent {
        enum Type { Down, Move, Up };
        Type type = Down;
        int64_t fingerId = 0;
        // Position normalised to the window's client area (0 to 1).
        float x = 0.0f;
        float y = 0.0f;
    };

    // window: the window whose client size scales the positions. sampler: null for the
    // process-wide one; it says whether a touch device exists (otherwise no event is taken).
    explicit CMultiTouch(platform::WindowId window, platform::IInputSampler *sampler = nullptr);

    // Dispatches one finger event to touchDown, touchMove or touchUp. True when it was handled.
    bool handleFingerEvent(const FingerEvent &event);
    virtual bool isAvailable();
    // Touch devices can appear after start-up (the window layer calls this on hot-plug).
    void setAvailable(bool available) { this->available = available; }
    void setWindow(platform::WindowId window) { this->window = window; }

private:
    platform::IInputSampler *sampler;
    platform::WindowId window;
    bool available = false;
};

} // namespace veltane
