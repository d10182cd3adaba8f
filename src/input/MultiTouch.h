// Touch input from the window's finger events: the window's WM_TOUCH messages (handleMessage,
// added to the main window's handlers by the interpreter), or finger events with coordinates
// normalised to the window (handleFingerEvent); times are the millisecond clock.
#pragma once
#include "input/MultiTouchBase.h"
#include "platform/InputSampler.h"
#include "platform/Message.h"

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
    // A window message handler: WM_TOUCH goes to touchDown, touchMove or touchUp by each
    // finger's flags; the tablet's gesture-status query is answered so no system gesture
    // interferes. Returns false when it consumed the message.
    bool handleMessage(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                       platform::LParam lParam, platform::LResult &result);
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
