// Overrides and the tap-as-click fallback of the interpreter's input.
#include "script/VeltaneInput.h"

#include <algorithm>

namespace veltane {

namespace {
constexpr int32_t kPrimaryButton = 1;
constexpr int32_t kOneFingerTap = 138;
} // namespace

CVeltane::CVeltaneInput::CVeltaneInput(platform::WindowId window, platform::IInputSampler *sampler)
    : CInput(window, sampler) {}

// The base update runs first, then every override mask is cleared, so overrides set through
// setOverrideMask or setAllOverrideMasks last only until the next update call.
void CVeltane::CVeltaneInput::update(uint32_t now) {
    CInput::update(now);
    std::fill(std::begin(overrideMasks), std::end(overrideMasks), 0);
}

// A nonzero mask for a code replaces the sampled answer outright, and only the requested bit
// decides it. A zero mask or out-of-range code asks inputAnswer instead. For example, a mask of
// only MASK_DOWN makes isKeyDown true and isKeyPressed false for that code.
bool CVeltane::CVeltaneInput::overridable(int32_t code, int32_t bit,
                                          bool (CVeltaneInput::*inputAnswer)(int32_t),
                                          bool (CVeltaneInput::*self)(int32_t)) {
    // queryDepth is 1 for an outer query. The tap query made through self runs at depth 2, so it
    // cannot start another fallback.
    ++queryDepth;
    bool result;
    if (code >= 0 && code < kKeyCodeCount && overrideMasks[code] != 0)
        result = (overrideMasks[code] & bit) != 0;
    else
        result = (this->*inputAnswer)(code);
    // A one-finger tap counts as a primary click (but not the other way round).
    if (code == kPrimaryButton && !result && queryDepth < 2)
        result = (this->*self)(kOneFingerTap);
    --queryDepth;
    return result;
}

bool CVeltane::CVeltaneInput::isKeyRepeat(int32_t code) {
    return overridable(code, MASK_REPEAT, &CVeltaneInput::inputRepeat, &CVeltaneInput::isKeyRepeat);
}

bool CVeltane::CVeltaneInput::isKeyDown(int32_t code) {
    return overridable(code, MASK_DOWN, &CVeltaneInput::inputDown, &CVeltaneInput::isKeyDown);
}

bool CVeltane::CVeltaneInput::isKeyPressed(int32_t code) {
    return overridable(code, MASK_PRESSED, &CVeltaneInput::inputPressed, &CVeltaneInput::isKeyPressed);
}

bool CVeltane::CVeltaneInput::isKeyReleased(int32_t code) {
    return overridable(code, MASK_RELEASED, &CVeltaneInput::inputReleased, &CVeltaneInput::isKeyReleased);
}

bool CVeltane::CVeltaneInput::isKeyTriggered(int32_t code) {
    return overridable(code, MASK_TRIGGERED, &CVeltaneInput::inputTriggered, &CVeltaneInput::isKeyTriggered);
}

// With backgroundInput set, input counts as active whatever the base reports.
bool CVeltane::CVeltaneInput::isActive() {
    return backgroundInput || CInput::isActive();
}

void CVeltane::CVeltaneInput::setOverrideMask(int32_t code, int32_t mask) {
    // Codes outside zero to kKeyCodeCount are ignored without effect.
    if (code >= 0 && code < kKeyCodeCount)
        overrideMasks[code] = mask;
}

// A nonzero mask here overrides every code until the next update.
void CVeltane::CVeltaneInput::setAllOverrideMasks(int32_t mask) {
    std::fill(std::begin(overrideMasks), std::end(overrideMasks), mask);
}

int32_t CVeltane::CVeltaneInput::getOverrideMask(int32_t code) const {
    // Out-of-range codes report 0, the same as having no override.
    return code >= 0 && code < kKeyCodeCount ? overrideMasks[code] : 0;
}

} // namespace veltane
