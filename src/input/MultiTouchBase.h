// Finger tracking and gesture recognition: taps with one to three fingers, long press and flicks,
// reported through overridable hooks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "geometry/Rect.h"

namespace veltane {

class CMultiTouchBase {
public:
    // One finger that is down. Positions are client pixels, times the millisecond clock.
    struct Touch {
        TPoint<int32_t> position;
        uint32_t positionTime = 0;
        TPoint<int32_t> downPosition;
        uint32_t downTime = 0;
        // Earlier positions, oldest first; at most kHistoryLimit.
        std::deque<TPoint<int32_t>> history;
    };
    using TouchMap = std::map<uint32_t, Touch>;
    static constexpr size_t kHistoryLimit = 99;
    enum FlickDirection { FLICK_UP = 0, FLICK_RIGHT = 1, FLICK_DOWN = 2, FLICK_LEFT = 3 };

    CMultiTouchBase() = default;
    virtual ~CMultiTouchBase() = default;

    // Once per frame: the long-press test against the millisecond clock.
    virtual void update();
    // The single finger's position; (-1, -1) during a multi-finger gesture.
    virtual TPoint<int32_t> getPosition();
    virtual int32_t getTouchCount();
    virtual TouchMap getTouches();
    // Gestures of more fingers than this are ignored; negative: no limit.
    virtual void setMaxTouches(int32_t count);
    virtual void setLongPressEnabled(bool enabled);
    // Pixels a flick must travel; negative turns flicks off.
    virtual void setFlickThreshold(int32_t pixels);
    virtual void touchDown(uint32_t id, const TPoint<int32_t> &position, uint32_t time);
    virtual void touchMove(uint32_t id, const TPoint<int32_t> &position, uint32_t time);
    // Lifts every finger at (-1, -1) and the current clock time.
    virtual void clearTouches();
    virtual void touchUp(uint32_t id, const TPoint<int32_t> &position, uint32_t time);

    // Hooks, empty here.
    virtual void onFirstTouch() {}
    virtual void onPress(int32_t fingers) { (void)fingers; }
    virtual void onLongPress() {}
    virtual void onPointerMove() {}
    virtual void onRelease(int32_t fingers) { (void)fingers; }
    virtual void onFlick(int32_t direction, const TPoint<int32_t> &from) {
        (void)direction;
        (void)from;
    }
    virtual void onLastTouchUp() {}

protected:
    // The flick of a finger being lifted, or -1.
    int32_t flickOf(const Touch &touch, uint32_t time, TPoint<int32_t> &from) const;

    TouchMap touches;
    TPoint<int32_t> pointer{-1, -1};
    int32_t gestureFingers = 0;
    uint32_t lastTouchDownTime = 0;
    bool longPressFired = false;
    int32_t maxTouches = -1;
    bool longPressEnabled = false;
    int32_t flickThreshold = 40;
};

} // namespace veltane
