// Tweens: a property driven from a start to an end value over time through an easing curve.
#pragma once
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>

#include "display/Easing.h"

namespace veltane {

// What the tween registry runs. A tween does not own its target; it writes through a setter.
class ITween {
public:
    virtual ~ITween() = default;
    // Advances to the clock value now (milliseconds) and applies the value. True once finished.
    virtual bool update(uint32_t now) = 0;
    // Ends where it is: no end value, no completion callback.
    virtual void stop() = 0;
    // Ends at once: applies the end value and calls the completion callback.
    virtual void complete() = 0;
};

namespace tween_detail {
// Hands a computed value to an int setter by truncation toward zero. Values beyond the int range
// (an elastic overshoot of a huge range) clamp instead of being undefined; NaN gives 0.
inline int toSetterValue(double value, int *) {
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return INT_MAX;
    if (value <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(value);
}
inline float toSetterValue(double value, float *) {
    return static_cast<float>(value);
}
} // namespace tween_detail

// A tween over int or float values. The creator sets the public fields after construction and
// before registering the tween.
template <typename T> class TTween : public ITween {
public:
    using Setter = std::function<void(T)>;

    TTween(Setter setter, T from, T to, uint32_t duration, uint32_t delay)
        : from(static_cast<double>(from)), to(static_cast<double>(to)), duration(duration), delay(delay),
          setter(std::move(setter)) {}

    void setOnComplete(std::function<void()> callback) { onComplete = std::move(callback); }

    bool update(uint32_t now) override {
        if (finished)
            return true;
        if (startTime == 0) {
            startTime = now + delay;
            endTime = startTime + duration;
        }
        if (notAfter(now, startTime)) {
            apply(from);
            return false;
        }
        if (notAfter(endTime, now)) {
            if (loopCount == 0 && yoyoCount == 0) {
                finish(to);
                return true;
            }
            uint32_t overshoot = now - endTime;
            uint32_t carry = overshoot < duration ? overshoot : 0;
            startTime = now + loopDelay - carry;
            endTime = startTime + duration;
            if (loopCount != 0) {
                if (loopCount != -1)
                    --loopCount;
            } else {
                if (yoyoCount != -1)
                    --yoyoCount;
                std::swap(from, to);
                reversed = !reversed;
            }
            if (notAfter(now, startTime)) {
                apply(from);
                return false;
            }
        }
        double t = static_cast<double>(now - startTime);
        double d = static_cast<double>(duration);
        apply(ease(easing, t, from, to - from, d, amplitude, period));
        return false;
    }

    void stop() override { finished = true; }

    void complete() override {
        if (finished)
            return;
        // An odd number of reversed legs still to come would end where the current leg starts.
        finish(yoyoCount > 0 && (yoyoCount % 2) == 1 ? from : to);
    }

    bool isFinished() const { return finished; }
    bool isReversed() const { return reversed; }

    int easing = 0;
    double amplitude = 0;
    double period = 0;
    int loopCount = 0;
    int yoyoCount = 0;
    uint32_t loopDelay = 0;

private:
    // a <= b on the wrapping millisecond clock.
    static bool notAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }

    void apply(double value) { setter(tween_detail::toSetterValue(value, static_cast<T *>(nullptr))); }

    void finish(double endValue) {
        apply(endValue);
        finished = true;
        if (onComplete) {
            // The callback may replace itself (or release what it captured): run a copy.
            std::function<void()> callback = onComplete;
            callback();
        }
    }

    double from;
    double to;
    uint32_t duration;
    uint32_t delay;
    uint32_t startTime = 0;
    uint32_t endTime = 0;
    bool reversed = false;
    Setter setter;
    std::function<void()> onComplete;
    bool finished = false;
};

} // namespace veltane
