// A tween that runs a queue of tweens one after another.
#pragma once
#include <deque>
#include <memory>

#include "display/Tween.h"
#include "trust/KeptObject.h"

namespace veltane {

class CTweenQueue : public ITween {
public:
    // Appends a tween at the back; the queue owns it. One that marked work makes is kept in
    // the session's account while it waits and runs; past the bound it is deleted at once
    // (trust::CMarkedObjects::charge remembers the refusal).
    void push(ITween *tween);
    // Runs the front tween; a finished one is deleted and the next starts with the same now.
    bool update(uint32_t now) override;
    // Stops every queued tween in order (nothing is applied) and empties the queue.
    void stop() override;
    // Completes every queued tween in order (end values and callbacks) and empties the queue.
    void complete() override;

    bool empty() const { return queue.empty(); }

private:
    struct Entry {
        std::unique_ptr<ITween> tween;
        trust::CKeptObject kept;
    };
    std::deque<Entry> queue;
};

} // namespace veltane
