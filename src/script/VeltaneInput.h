// The interpreter's input object: per-frame answers overridden from Lua, a one-finger tap
// counting as a primary click, and optional input while the window is in the background.
#pragma once
#include "input/Input.h"
#include "script/Veltane.h"

namespace veltane {

class CVeltane::CVeltaneInput : public CInput {
public:
    // Mask bits: bit 0 marks the mask as in force; then one bit per query.
    enum : int32_t {
        MASK_ACTIVE = 0x01,
        MASK_REPEAT = 0x02,
        MASK_DOWN = 0x04,
        MASK_PRESSED = 0x08,
        MASK_RELEASED = 0x10,
        MASK_TRIGGERED = 0x20
    };

    explicit CVeltaneInput(platform::WindowId window, platform::IInputSampler *sampler = nullptr);

    // CInput's update, then every override mask is cleared: overrides last one frame.
    void update(uint32_t now) override;
    bool isKeyRepeat(int32_t code) override;
    bool isKeyDown(int32_t code) override;
    bool isKeyPressed(int32_t code) override;
    bool isKeyReleased(int32_t code) override;
    bool isKeyTriggered(int32_t code) override;
    // Always active while background input is on.
    bool isActive() override;

    // A non-zero mask overrides every query of the code (0-319; others are ignored) until the
    // next update; 0 removes the override.
    void setOverrideMask(int32_t code, int32_t mask);
    void setAllOverrideMasks(int32_t mask);
    int32_t getOverrideMask(int32_t code) const;
    void setBackgroundInput(bool on) { backgroundInput = on; }
    bool getBackgroundInput() const { return backgroundInput; }

private:
    bool overridable(int32_t code, int32_t bit, bool (CVeltaneInput::*inputAnswer)(int32_t),
                     bool (CVeltaneInput::*self)(int32_t));
    bool inputRepeat(int32_t code) { return CInput::isKeyRepeat(code); }
    bool inputDown(int32_t code) { return CInput::isKeyDown(code); }
    bool inputPressed(int32_t code) { return CInput::isKeyPressed(code); }
    bool inputReleased(int32_t code) { return CInput::isKeyReleased(code); }
    bool inputTriggered(int32_t code) {
        return releaseTriggerKeys.count(code) ? CInput::isKeyReleased(code) : CInput::isKeyPressed(code);
    }

    int32_t overrideMasks[kKeyCodeCount] = {};
    int32_t queryDepth = 0;
    bool backgroundInput = false;
};

} // namespace veltane
