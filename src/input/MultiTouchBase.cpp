// Gesture recognition over touch-down, move and up events.
#include "input/MultiTouchBase.h"

#include <cstdlib>
#include <vector>

#include "platform/Clock.h"

namespace veltane {

namespace {
// A later finger joins the gesture only if it goes down within this many milliseconds of the
// previous accepted down.
constexpr uint32_t kSecondFingerMs = 500;
constexpr uint32_t kFlickMaxMs = 500;
// A long press needs the finger down for more than 1000 ms. Its current and recorded positions
// must all stay within 10 pixels of the down position on each axis.
constexpr uint32_t kLongPressMs = 1000;
constexpr int32_t kLongPressSlop = 10;
} // namespace

TPoint<int32_t> CMultiTouchBase::getPosition() {
    return pointer;
}
int32_t CMultiTouchBase::getTouchCount() {
    return static_cast<int32_t>(touches.size());
}
CMultiTouchBase::TouchMap CMultiTouchBase::getTouches() {
    return touches;
}
void CMultiTouchBase::setMaxTouches(int32_t count) {
    maxTouches = count;
}
void CMultiTouchBase::setLongPressEnabled(bool enabled) {
    longPressEnabled = enabled;
}
void CMultiTouchBase::setFlickThreshold(int32_t pixels) {
    flickThreshold = pixels;
}

void CMultiTouchBase::touchDown(uint32_t id, const TPoint<int32_t> &position, uint32_t time) {
    // This counts gesture fingers, not touches. With a limit of 2 and a two-finger gesture, a
    // third finger is not even recorded. A limit of 0 rejects every finger.
    if (maxTouches >= 0 && gestureFingers >= maxTouches)
        return;
    if (touches.empty())
        onFirstTouch();
    Touch touch;
    touch.position = position;
    touch.positionTime = time;
    touch.downPosition = position;
    touch.downTime = time;
    // A repeated id overwrites its entry without growing the map, so a repeated sole finger
    // presses again.
    touches[id] = touch;
    // After a long press, new fingers are tracked so their ups match, but they start no gesture
    // until every finger is lifted.
    if (longPressFired)
        return;
    const int32_t fingers = static_cast<int32_t>(touches.size());
    if (fingers == 1) {
        gestureFingers = 1;
        pointer = position;
        onPress(1);
    } else if (time - lastTouchDownTime < kSecondFingerMs) {
        gestureFingers = fingers;
        pointer = TPoint<int32_t>(-1, -1);
        onPress(fingers);
    }
    // The time is taken from the latest accepted down. A third finger 300 ms after the second
    // joins even 600 ms after the first.
    lastTouchDownTime = time;
}

void CMultiTouchBase::touchMove(uint32_t id, const TPoint<int32_t> &position, uint32_t time) {
    auto found = touches.find(id);
    if (found == touches.end())
        return;
    Touch &touch = found->second;
    // The previous position goes into history. Past 99 entries the oldest is dropped, so a flick's
    // start lies at most 99 moves back.
    touch.history.push_back(touch.position);
    if (touch.history.size() > kHistoryLimit)
        touch.history.pop_front();
    touch.position = position;
    touch.positionTime = time;
    // The pointer follows only a sole finger and stops once a long press has fired.
    if (!longPressFired && touches.size() == 1) {
        pointer = position;
        onPointerMove();
    }
}

int32_t CMultiTouchBase::flickOf(const Touch &touch, uint32_t time, TPoint<int32_t> &from) const {
    if (longPressFired || flickThreshold < 0 || gestureFingers != 1 || touch.history.empty() ||
        time - touch.downTime > kFlickMaxMs)
        return -1;
    from = touch.history.front();
    if (from.x < 0 || from.y < 0)
        return -1;
    const int64_t dx = static_cast<int64_t>(touch.position.x) - from.x;
    const int64_t dy = static_cast<int64_t>(touch.position.y) - from.y;
    // Example with threshold 40: from (100, 100) to (160, 120), dx 60 beats dy 20 and 40, so the
    // result is FLICK_RIGHT. To (110, 60) gives |dy| 40, which is not above 40, so -1.
    if (std::llabs(dx) > std::llabs(dy) && std::llabs(dx) > flickThreshold)
        return dx > 0 ? FLICK_RIGHT : FLICK_LEFT;
    if (std::llabs(dy) > flickThreshold)
        return dy > 0 ? FLICK_DOWN : FLICK_UP;
    return -1;
}

void CMultiTouchBase::touchUp(uint32_t id, const TPoint<int32_t> &, uint32_t time) {
    auto found = touches.find(id);
    if (found == touches.end())
        return;
    TPoint<int32_t> from;
    // The flick is tested before erasing, while the touch still holds its last moved position. A
    // found flick replaces the release, so onRelease is skipped below.
    const int32_t direction = flickOf(found->second, time, from);
    if (direction >= 0)
        onFlick(direction, from);
    touches.erase(id);
    // After a long press, lifting the last finger only clears the flag and calls onLastTouchUp; no
    // release is reported.
    if (longPressFired) {
        if (!touches.empty())
            return;
        longPressFired = false;
        onLastTouchUp();
        return;
    }
    if (touches.empty()) {
        if (direction < 0)
            onRelease(gestureFingers);
        gestureFingers = 0;
        onLastTouchUp();
    }
}

void CMultiTouchBase::clearTouches() {
    // touchUp erases from the map (and hooks may touch it): walk a copy of the ids.
    std::vector<uint32_t> ids;
    for (const auto &entry : touches)
        ids.push_back(entry.first);
    // Each lift gets the clock time at its own call.
    for (uint32_t id : ids)
        touchUp(id, TPoint<int32_t>(-1, -1), platform::getTimeMs());
}

void CMultiTouchBase::update() {
    if (longPressFired || !longPressEnabled || gestureFingers != 1 || touches.empty())
        return;
    // With one gesture finger this takes the entry with the lowest id.
    const Touch &touch = touches.begin()->second;
    if (platform::getTimeMs() - touch.downTime <= kLongPressMs)
        return;
    auto strayed = [&touch](const TPoint<int32_t> &p) {
        return std::llabs(static_cast<int64_t>(p.x) - touch.downPosition.x) > kLongPressSlop ||
               std::llabs(static_cast<int64_t>(p.y) - touch.downPosition.y) > kLongPressSlop;
    };
    // The current position counts too: a finger dragged away and then held still is no long press.
    if (strayed(touch.position))
        return;
    for (const TPoint<int32_t> &p : touch.history)
        if (strayed(p))
            return;
    // Setting longPressFired and zeroing gestureFingers keeps update from firing again until the
    // last finger is lifted.
    onLongPress();
    longPressFired = true;
    gestureFingers = 0;
}

} // namespace veltane
