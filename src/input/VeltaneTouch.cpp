// Touch gestures injected as key codes.
#include "input/VeltaneTouch.h"

namespace veltane {

namespace {
constexpr int32_t kTap1 = 138;
constexpr int32_t kTap2 = 139;
constexpr int32_t kTap3 = 140;
constexpr int32_t kLongPress = 143;
constexpr int32_t kFlickUp = 151;
} // namespace

CVeltaneTouch::CVeltaneTouch(platform::WindowId window, platform::IInputSampler *sampler, CInputBase *input)
    : CMultiTouch(window, sampler), input(input) {
    // Release-trigger keys make isKeyTriggered report these codes on release instead of on press.
    // A one-finger tap therefore triggers when the finger lifts.
    if (input)
        input->setReleaseTriggerKeys({kTap1, kTap2, kTap3, kLongPress, 151, 152, 153, 154});
}

void CVeltaneTouch::onFirstTouch() {
    // This is not gated by suspended, so the override follows the fingers even while a dialog is
    // open.
    if (input)
        input->setPointerOverride(true);
}

void CVeltaneTouch::onPress(int32_t fingers) {
    if (!input || suspended)
        return;
    switch (fingers) {
    // Only a single finger carries the pointer. Its position is set, and the return skips the (-1,
    // -1) at the end.
    case 1:
        input->injectKey(kTap1, true);
        input->clearInjectedKey(kTap2);
        input->clearInjectedKey(kTap3);
        input->setPointerPosition(getPosition());
        return;
    case 2:
        input->clearInjectedKey(kTap1);
        input->injectKey(kTap2, true);
        input->clearInjectedKey(kTap3);
        break;
    case 3:
        input->clearInjectedKey(kTap1);
        input->clearInjectedKey(kTap2);
        input->injectKey(kTap3, true);
        break;
    // Four or more fingers clear all three tap codes and inject none.
    default:
        input->clearInjectedKey(kTap1);
        input->clearInjectedKey(kTap2);
        input->clearInjectedKey(kTap3);
        break;
    }
    input->setPointerPosition(TPoint<int32_t>(-1, -1));
}

void CVeltaneTouch::onLongPress() {
    if (!input || suspended)
        return;
    // Clearing tap 1 first keeps the long press from also counting as a one-finger tap.
    input->clearInjectedKey(kTap1);
    input->injectKeyTap(kLongPress);
}

void CVeltaneTouch::onPointerMove() {
    if (input && !suspended)
        input->setPointerPosition(getPosition());
}

void CVeltaneTouch::onRelease(int32_t fingers) {
    if (!input || suspended || fingers < 1 || fingers > 3)
        return;
    // Example: two fingers release 138 + 2 - 1 = 139, and that release is what triggers it.
    input->injectKey(kTap1 + fingers - 1, false);
}

void CVeltaneTouch::onFlick(int32_t direction, const TPoint<int32_t> &) {
    if (!input || suspended || direction < 0 || direction > 3)
        return;
    // Example: FLICK_RIGHT (1) taps 152. Tap 1 and tap 2 are cleared so the flick does not also
    // count as a tap.
    input->injectKeyTap(kFlickUp + direction);
    input->clearInjectedKey(kTap1);
    input->clearInjectedKey(kTap2);
}

void CVeltaneTouch::onLastTouchUp() {
    if (input)
        input->setPointerOverride(false);
}

} // namespace veltane
