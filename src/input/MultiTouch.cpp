// Finger events into touch-down, move and up with client pixels.
#include "input/MultiTouch.h"

#include <cmath>
#include <vector>

#include "platform/Clock.h"
#include "platform/WindowSystem.h"

namespace veltane {

namespace {

// Example: 0.5 of a 1280-pixel width is floor(640.5) = 640. 0.2999999 of 10 is floor(3.4999999) =
// 3 where plain truncation would give 2.
int32_t toClientPixel(float normalised, int32_t size) {
    // Rounded: a pixel position that went through a float fraction may come back a hair short.
    const double value = std::floor(static_cast<double>(normalised) * size + 0.5);
    // Beyond ±1e9 the value is not converted to int32_t and becomes -1. flickOf rejects a start
    // position with a negative coordinate.
    if (!(value > -1e9 && value < 1e9)) // also NaN
        return -1;
    return static_cast<int32_t>(value);
}

} // namespace

CMultiTouch::CMultiTouch(platform::WindowId window, platform::IInputSampler *sampler)
    : sampler(sampler ? sampler : &platform::getInputSampler()), window(window) {
    available = this->sampler->hasTouchDevice();
}

bool CMultiTouch::isAvailable() {
    return available;
}

bool CMultiTouch::handleFingerEvent(const FingerEvent &event) {
    if (!available)
        return false;
    int32_t width = 0, height = 0;
    // Without a client size the event is dropped and reported as unhandled.
    if (!sampler->getClientSize(window, width, height))
        return false;
    const TPoint<int32_t> position(toClientPixel(event.x, width), toClientPixel(event.y, height));
    // Finger ids are small per-device numbers; the low 32 bits identify a finger.
    const uint32_t id = static_cast<uint32_t>(event.fingerId);
    const uint32_t now = platform::getTimeMs();
    switch (event.type) {
    case FingerEvent::Down:
        touchDown(id, position, now);
        break;
    case FingerEvent::Move:
        touchMove(id, position, now);
        break;
    case FingerEvent::Up:
        touchUp(id, position, now);
        break;
    }
    return true;
}

bool CMultiTouch::handleMessage(platform::WindowHandle, uint32_t message, platform::WParam wParam,
                                platform::LParam lParam, platform::LResult &result) {
    if (message == platform::WM_TABLET_QUERYSYSTEMGESTURESTATUS) {
        // The answer value is stored as it stands. Returning false marks the query as consumed.
        result = 0x1198311;
        return false;
    }
    // Any other message returns true and is left to the window's other handlers.
    if (message != platform::WM_TOUCH)
        return true;
    // The low 16 bits of wParam carry the number of touch entries.
    const uint32_t count = static_cast<uint32_t>(wParam & 0xFFFFu);
    std::vector<platform::TouchInput> inputs(count);
    // A zero count skips the call. Otherwise the vector is sized to the value the call returns,
    // and the loop walks that many entries.
    inputs.resize(count > 0 ? platform::getTouchInputInfo(lParam, count, inputs.data()) : 0);
    if (!inputs.empty()) {
        const uint32_t now = platform::getTimeMs();
        for (const platform::TouchInput &input : inputs) {
            // Positions are used as the message gives them, without the scaling that
            // handleFingerEvent applies.
            const TPoint<int32_t> position(input.x, input.y);
            // Flags are tested in the order down, move, up, and the first match wins. An entry
            // with none of them is skipped.
            if (input.flags & platform::TOUCHEVENTF_DOWN)
                touchDown(input.id, position, now);
            else if (input.flags & platform::TOUCHEVENTF_MOVE)
                touchMove(input.id, position, now);
            else if (input.flags & platform::TOUCHEVENTF_UP)
                touchUp(input.id, position, now);
        }
    }
    // The message counts as consumed even when no entry was read.
    result = 0;
    return false;
}

} // namespace veltane
