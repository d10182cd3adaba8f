// A tween that runs a queue of tweens one after another.
#pragma once
#include <deque>
#include <memory>

#include "display/Tween.h"

namespace veltane {

class CTweenQueue : public ITween {
public:
    // Appends a tween at the back; the queue owns it.
    void push(ITween *tween);
    // Runs the front tween; a finished one is deleted and the next starts with the same now.
    bool update(uint32_t now) override;
    // Stops every queued tween in order (nothing is applied) and empties the queue.
    void stop() override;
    // Completes every queued tween in order (end values and callbacks) and empties the queue.
    void complete() override;

    bool empty() const { return queue.empty(); }

private:
    std::deque<std::unique_ptr<ITween>> queue;
};

} // namespace veltane
