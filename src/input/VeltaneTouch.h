// The interpreter's touch object: gestures become injected key codes of its input.
#pragma once
#include "input/InputBase.h"
#include "input/MultiTouch.h"

namespace veltane {

// Taps with one to three fingers: 138-140; long press: 143; flicks up, right, down, left: 151-154.
class CVeltaneTouch : public CMultiTouch {
public:
    // input: the input object to drive (the process's first one by default); it gets the
    // gesture codes as release-trigger keys.
    explicit CVeltaneTouch(platform::WindowId window, platform::IInputSampler *sampler = nullptr,
                           CInputBase *input = currentInput);

    // While suspended (a dialog is open) gestures inject nothing; the pointer override still
    // follows the first and last finger.
    void setSuspended(bool on) { suspended = on; }
    bool isSuspended() const { return suspended; }

    void onFirstTouch() override;
    void onPress(int32_t fingers) override;
    void onLongPress() override;
    void onPointerMove() override;
    void onRelease(int32_t fingers) override;
    void onFlick(int32_t direction, const TPoint<int32_t> &from) override;
    void onLastTouchUp() override;

private:
    CInputBase *input;
    bool suspended = false;
};

} // namespace veltane
