// The key state machine shared by every input object.
#include "input/InputBase.h"

#include <algorithm>

namespace veltane {

// Only the first input object constructed becomes current; later ones leave it alone, and it is
// cleared only when that first one is destroyed.
CInputBase *currentInput = nullptr;

CInputBase::CInputBase() {
    if (!currentInput)
        currentInput = this;
}

CInputBase::~CInputBase() {
    if (currentInput == this)
        currentInput = nullptr;
}

int CInputBase::takeInjectedStates() {
    // One queued state per code is taken each frame, so a queued press, hold and release play out
    // over successive updates; injectedThisFrame tells CInput::update not to sample those codes.
    for (int code = 0; code < 256; ++code) {
        injectedThisFrame[code] = !injectedStates[code].empty();
        if (injectedThisFrame[code]) {
            keyStates[code] = injectedStates[code].front();
            injectedStates[code].pop_front();
        }
    }
    const int32_t found = pointerOverride;
    int change = 0;
    // An ENDING override becomes ENDED (change 1) only once no release-trigger key has queued
    // injections or a held mark; an ENDED one is cleared with the pointer reset (change 2); 0
    // means no change.
    if (found == OVERRIDE_ENDING && !releaseTriggerKeyPending()) {
        pointerOverride = OVERRIDE_ENDED;
        change = 1;
    } else if (found == OVERRIDE_ENDED) {
        clientPointer = TPoint<int32_t>(-1, -1);
        scenePointer = TPoint<float>(-1.0f, -1.0f);
        pointerOverride = OVERRIDE_NONE;
        change = 2;
    }
    return change;
}

bool CInputBase::releaseTriggerKeyPending() const {
    for (int32_t code : releaseTriggerKeys)
        if (isSystemKeyCode(code) && (!injectedStates[code].empty() || heldMarks[code]))
            return true;
    return false;
}

void CInputBase::advanceKey(int32_t &state, uint32_t &pressTime, bool down, uint32_t now) const {
    if (down) {
        // From UP or RELEASED, a down key becomes PRESSED and its press time is taken; otherwise
        // it is HELD, and REPEATING once more than repeatDelay has passed. Example: repeatDelay
        // 500, pressed at 1000: HELD at 1400, REPEATING at 1501 and at every later frame, since
        // the press time stays.
        if (state == KEY_UP || state == KEY_RELEASED) {
            state = KEY_PRESSED;
            pressTime = now;
        } else {
            state = KEY_HELD;
            // Elapsed time by unsigned subtraction, so the clock's wrap does not matter.
            if (static_cast<int64_t>(static_cast<uint32_t>(now - pressTime)) > repeatDelay)
                state = KEY_REPEATING;
        }
    } else {
        // A key that is not down reports RELEASED for one frame after any down state, then UP.
        state = (state == KEY_PRESSED || state == KEY_HELD || state == KEY_REPEATING) ? KEY_RELEASED : KEY_UP;
    }
}

void CInputBase::update(uint32_t) {
    // The base has no hardware to sample; it only plays injected states.
    takeInjectedStates();
}

void CInputBase::clearKeys() {
    // Injected queues and the pointer are left as they are.
    std::fill(std::begin(keyStates), std::end(keyStates), 0);
    std::fill(std::begin(pressTimes), std::end(pressTimes), 0u);
    std::fill(std::begin(heldMarks), std::end(heldMarks), false);
}

bool CInputBase::isKeyRepeat(int32_t code) {
    return isSystemKeyCode(code) && (keyStates[code] == KEY_PRESSED || keyStates[code] == KEY_REPEATING);
}

bool CInputBase::isKeyDown(int32_t code) {
    return isSystemKeyCode(code) && keyStates[code] >= KEY_PRESSED && keyStates[code] <= KEY_REPEATING;
}

bool CInputBase::isKeyPressed(int32_t code) {
    return isSystemKeyCode(code) && keyStates[code] == KEY_PRESSED;
}

bool CInputBase::isKeyReleased(int32_t code) {
    return isSystemKeyCode(code) && keyStates[code] == KEY_RELEASED;
}

bool CInputBase::isKeyTriggered(int32_t code) {
    // Keys in the release-trigger set fire when let go; all others fire when pressed.
    if (releaseTriggerKeys.count(code))
        return isKeyReleased(code);
    return isKeyPressed(code);
}

bool CInputBase::isPointerInRect(const TRect<float> &rect) {
    TPoint<float> p = getPointerPosition();
    // Edges are inclusive, with float right = left + width - 1: left 0 and width 10 give right 9,
    // so x = 9.5 is outside.
    return p.x >= rect.getLeft() && p.x <= rect.getRight() && p.y >= rect.getTop() && p.y <= rect.getBottom();
}

bool CInputBase::isPointerInClient() {
    return true;
}

TPoint<float> CInputBase::getPointerPosition() {
    return scenePointer;
}

TPoint<int32_t> CInputBase::getPointerClientPosition() {
    return clientPointer;
}

int32_t CInputBase::getRepeatDelay() {
    return repeatDelay;
}
float CInputBase::getScale() {
    return scale;
}
float CInputBase::getOffsetX() {
    return offsetX;
}
float CInputBase::getOffsetY() {
    return offsetY;
}
void CInputBase::setRepeatDelay(int32_t milliseconds) {
    repeatDelay = milliseconds;
}
void CInputBase::setScale(float value) {
    scale = value;
}

void CInputBase::setOffset(float x, float y) {
    offsetX = x;
    offsetY = y;
}

void CInputBase::setReleaseTriggerKeys(const std::set<int32_t> &codes) {
    releaseTriggerKeys = codes;
}

void CInputBase::injectKey(int32_t code, bool pressed) {
    if (!isSystemKeyCode(code))
        return;
    std::deque<int32_t> &queue = injectedStates[code];
    // Each injection follows the ones queued before it in the same frame: it starts from the
    // state they will leave. (Starting from the state of the last update, a press and release
    // between two updates left the key pressed for good, and a release and press lost the press.)
    auto queuedState = [&] { return queue.empty() ? keyStates[code] : queue.back(); };
    if (pressed) {
        // A press drops a queued trailing KEY_UP so that it follows the release directly:
        // [RELEASED, UP] becomes [RELEASED, PRESSED, HELD].
        queue.erase(std::remove(queue.begin(), queue.end(), KEY_UP), queue.end());
        const int32_t state = queuedState();
        // A key already HELD gets nothing added; if the queue ends in PRESSED, only HELD is
        // appended. The held mark keeps update from sampling the key until release.
        if (state == KEY_HELD)
            return;
        if (state != KEY_PRESSED)
            queue.push_back(KEY_PRESSED);
        queue.push_back(KEY_HELD);
        heldMarks[code] = true;
    } else {
        // A release drops queued HELD states so that it follows the press: a press and then a
        // release in one frame give PRESSED, RELEASED, UP over three updates.
        queue.erase(std::remove(queue.begin(), queue.end(), KEY_HELD), queue.end());
        heldMarks[code] = false;
        const int32_t state = queuedState();
        if (state == KEY_UP)
            return;
        if (state != KEY_RELEASED)
            queue.push_back(KEY_RELEASED);
        queue.push_back(KEY_UP);
    }
}

void CInputBase::injectKeyTap(int32_t code) {
    if (!isSystemKeyCode(code))
        return;
    std::deque<int32_t> &queue = injectedStates[code];
    // A tap drops pending UP and HELD states and plays PRESSED, RELEASED, UP over three updates,
    // after whatever else remains queued.
    queue.erase(
        std::remove_if(queue.begin(), queue.end(), [](int32_t s) { return s == KEY_UP || s == KEY_HELD; }),
        queue.end());
    queue.push_back(KEY_PRESSED);
    queue.push_back(KEY_RELEASED);
    queue.push_back(KEY_UP);
}

void CInputBase::clearInjectedKey(int32_t code) {
    if (!isSystemKeyCode(code))
        return;
    injectedStates[code].clear();
    // The single KEY_UP forces the key up at the next update; with the held mark gone, sampling
    // resumes after that.
    injectedStates[code].push_back(KEY_UP);
    heldMarks[code] = false;
}

void CInputBase::storePointer(const TPoint<int32_t> &client) {
    clientPointer = client;
    // With offset 10 and scale 2, client 60 maps to scene 100.
    scenePointer = TPoint<float>((static_cast<float>(client.x) - offsetX) * scale,
                                 (static_cast<float>(client.y) - offsetY) * scale);
}

void CInputBase::setPointerPosition(const TPoint<int32_t> &client) {
    storePointer(client);
}

void CInputBase::setPointerOverride(bool on) {
    // Turning the override off goes through ENDING, which takeInjectedStates later turns into
    // ENDED and then NONE.
    pointerOverride = on ? OVERRIDE_ON : OVERRIDE_ENDING;
}

} // namespace veltane
