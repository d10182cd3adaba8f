// Sampling of the keyboard, mouse and controller into the key states.
#include "input/Input.h"

#include <algorithm>
#include <cmath>

namespace veltane {

namespace {

// A float pixel coordinate as an int, clamped (a zero scale must not give undefined behaviour).
int32_t toPixel(float value) {
    if (std::isnan(value))
        return 0;
    // 2147483647.0f rounds up to 2^31 in float, so the >= compare catches every value too large
    // for int32_t before the cast.
    if (value >= 2147483647.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

} // namespace

CInput::CInput(platform::WindowId window, platform::IInputSampler *sampler)
    : sampler(sampler ? sampler : &platform::getInputSampler()), ownerWindow(window), targetWindow(window) {
    // The button swap is read once here; update maps codes 1 and 2 through it on every sample.
    buttonsSwapped = this->sampler->areMouseButtonsSwapped();
    hasController = this->sampler->openController();
}

CInput::~CInput() {
    sampler->closeController();
}

void CInput::update(uint32_t now) {
    const int overrideChange = takeInjectedStates();
    // Case 1 is an ENDING override that has just become ENDED: the cursor position at that moment
    // is stored. Case 2 is ENDED cleared to NONE with the pointer reset; it is put back to ENDED
    // on every frame in which the cursor has not moved.
    if (overrideChange == 1) {
        readCursor(lastCursorPosition);
    } else if (overrideChange == 2) {
        // The pointer stays unknown until the mouse really moves away from where it was left.
        TPoint<int32_t> cursor;
        if (readCursor(cursor) && cursor == lastCursorPosition)
            pointerOverride = OVERRIDE_ENDED;
    }
    // Any override state keeps updatePointer from reading the cursor this frame, so queries see
    // the injected or reset pointer.
    pointerSampled = pointerOverride != OVERRIDE_NONE;

    sampler->beginSample();
    for (int32_t code = 0; code < 256; ++code) {
        // Wheel codes are set only by setWheelEvent, and injected or held codes keep the state
        // takeInjectedStates gave them; sampling would overwrite both.
        if (code == kKeyWheelUp || code == kKeyWheelDown || injectedThisFrame[code] ||
            !injectedStates[code].empty() || heldMarks[code])
            continue;
        if (code == 1 && pointerOverride == OVERRIDE_ON)
            continue;
        int32_t systemCode = code;
        // Swapped buttons exchange codes 1 and 2: 3 - 1 = 2 and 3 - 2 = 1.
        if (buttonsSwapped && (code == 1 || code == 2))
            systemCode = 3 - code;
        const bool down = sampler->isKeyDown(systemCode);
        advanceKey(keyStates[code], pressTimes[code], down, now);
        // A real button press ends the wait for cursor movement at once, and clearing
        // pointerSampled lets the cursor be read this frame.
        if (down && (code == 1 || code == 2) && pointerOverride == OVERRIDE_ENDED) {
            pointerOverride = OVERRIDE_NONE;
            pointerSampled = false;
        }
    }
    sampleController(now);
}

void CInput::sampleController(uint32_t now) {
    if (!hasController)
        return;
    platform::ControllerState state;
    // A failed read leaves every controller state as it was, without advancing it.
    if (!sampler->readController(state))
        return;
    for (int32_t code = 256; code < kKeyCodeCount; ++code)
        advanceKey(controllerStates[code - 256], controllerPressTimes[code - 256],
                   isControllerCodeDown(state, code), now);
}

bool isControllerCodeDown(const platform::ControllerState &state, int32_t code) {
    if (code >= 256 && code <= 287)
        return (state.buttons[code - 256] & 0x80) != 0;
    if (code >= 288 && code <= 303) {
        // Axis index and direction per code: X, Y, Z, X rotation, Y rotation, Z rotation, sliders.
        static const struct {
            int axis;
            bool negative;
        } kAxisCodes[16] = {{0, true}, {1, true},  {0, false}, {1, false}, {2, true}, {2, false},
                            {3, true}, {4, true},  {3, false}, {4, false}, {5, true}, {5, false},
                            {6, true}, {6, false}, {7, true},  {7, false}};
        const auto &entry = kAxisCodes[code - 288];
        const int32_t value = state.axes[entry.axis];
        // A dead zone of 500 either way: code 288 is axis 0 at -500 or below, and code 290 is the
        // same axis at 500 or above.
        return entry.negative ? value <= -500 : value >= 500;
    }
    if (code >= 304 && code <= 319) {
        // There are four codes per hat: (code - 304) / 4 picks the hat and the remainder picks a
        // band of angles.
        const uint32_t angle = state.hats[(code - 304) / 4];
        if ((angle & 0xFFFF) == 0xFFFF)
            return false;
        // Each case is one unsigned compare for a band 9000 wide: remainder 0 takes 22500-31499, 2
        // takes 4500-13499 and 3 takes 13500-22499. Remainder 1 takes the rest, because angles
        // below 4500 wrap to huge values and pass > 26999, as do 31500 and above.
        switch ((code - 304) % 4) {
        case 0:
            return angle - 22500u <= 8999u;
        case 1:
            return angle - 4500u > 26999u;
        case 2:
            return angle - 4500u <= 8999u;
        default:
            return angle - 13500u <= 8999u;
        }
    }
    return false;
}

void CInput::clearKeys() {
    CInputBase::clearKeys();
    std::fill(std::begin(controllerStates), std::end(controllerStates), 0);
    std::fill(std::begin(controllerPressTimes), std::end(controllerPressTimes), 0u);
}

bool CInput::answer(int32_t state, Query kind) {
    switch (kind) {
    case Query::Repeat:
        return state == KEY_PRESSED || state == KEY_REPEATING;
    case Query::Down:
        // Down counts every state from KEY_PRESSED to KEY_REPEATING in enum order; any kind not
        // listed falls to Released.
        return state >= KEY_PRESSED && state <= KEY_REPEATING;
    case Query::Pressed:
        return state == KEY_PRESSED;
    default:
        return state == KEY_RELEASED;
    }
}

bool CInput::query(int32_t code, Query kind) {
    if (code < 0 || code >= kKeyCodeCount || !isActive())
        return false;
    if ((code == 1 || code == 2) && !isPointerInClient())
        return false;
    if (code >= 256)
        return answer(controllerStates[code - 256], kind);
    const bool result = answer(keyStates[code], kind);
    // Nothing in update resets a wheel code, so the read that answers for it does, and a second
    // read in the same frame answers false. A Released query leaves the code as it is.
    if ((code == kKeyWheelUp || code == kKeyWheelDown) && kind != Query::Released)
        keyStates[code] = KEY_UP;
    return result;
}

bool CInput::isKeyRepeat(int32_t code) {
    return query(code, Query::Repeat);
}
bool CInput::isKeyDown(int32_t code) {
    return query(code, Query::Down);
}
bool CInput::isKeyPressed(int32_t code) {
    return query(code, Query::Pressed);
}
bool CInput::isKeyReleased(int32_t code) {
    return query(code, Query::Released);
}

bool CInput::readCursor(TPoint<int32_t> &client) {
    int32_t x = 0, y = 0;
    if (!sampler->getCursorClientPosition(targetWindow, x, y))
        return false;
    client = TPoint<int32_t>(x, y);
    return true;
}

void CInput::updatePointer() {
    if (pointerSampled)
        return;
    TPoint<int32_t> client(-1, -1);
    // When the input is inactive or the cursor can't be read, both pointers become (-1, -1), which
    // isPointerInClient rejects through its >= 0 tests.
    if (isActive() && readCursor(client)) {
        storePointer(client);
    } else {
        clientPointer = TPoint<int32_t>(-1, -1);
        scenePointer = TPoint<float>(-1.0f, -1.0f);
    }
    pointerSampled = true;
}

bool CInput::isPointerInRect(const TRect<float> &rect) {
    updatePointer();
    return CInputBase::isPointerInRect(rect);
}

bool CInput::isPointerInClient() {
    updatePointer();
    int32_t width = 0, height = 0;
    if (!sampler->getClientSize(targetWindow, width, height))
        return false;
    // Width and height themselves pass: with width 640, x = 640 counts as inside.
    return clientPointer.x >= 0 && clientPointer.y >= 0 && clientPointer.x <= width &&
           clientPointer.y <= height;
}

TPoint<float> CInput::getPointerPosition() {
    updatePointer();
    return scenePointer;
}

TPoint<int32_t> CInput::getPointerClientPosition() {
    updatePointer();
    return clientPointer;
}

void CInput::setOwnerWindow(platform::WindowId window) {
    ownerWindow = window;
}
void CInput::setTargetWindow(platform::WindowId window) {
    targetWindow = window;
}

void CInput::setWheelEvent(bool up) {
    keyStates[up ? kKeyWheelUp : kKeyWheelDown] = KEY_PRESSED;
}

void CInput::setCursorPosition(int32_t x, int32_t y) {
    // This inverts storePointer's scene = (client - offset) * scale: with scale 2 and offset 10,
    // scene 100 gives client 60. A zero scale gives infinity, which toPixel clamps.
    const float clientX = std::floor(static_cast<float>(x) / scale + offsetX);
    const float clientY = std::floor(static_cast<float>(y) / scale + offsetY);
    sampler->warpCursor(targetWindow, toPixel(clientX), toPixel(clientY));
}

bool CInput::isActive() {
    const platform::WindowId foreground = sampler->getForegroundWindow();
    // A foreground id of 0 counts as no window, so it never matches.
    return foreground != 0 && (foreground == ownerWindow || foreground == targetWindow);
}

} // namespace veltane
