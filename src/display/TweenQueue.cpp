// Queued tweens. The front tween is taken out of the queue while it runs, so a callback that
// stops or completes this queue never deletes the tween whose update is on the call stack.
#include "display/TweenQueue.h"

namespace veltane {

void CTweenQueue::push(ITween *tween) {
    if (tween)
        queue.emplace_back(tween);
}

bool CTweenQueue::update(uint32_t now) {
    while (!queue.empty()) {
        std::unique_ptr<ITween> front = std::move(queue.front());
        queue.pop_front();
        if (!front->update(now)) {
            queue.push_front(std::move(front));
            return false;
        }
    }
    return true;
}

void CTweenQueue::stop() {
    while (!queue.empty()) {
        std::unique_ptr<ITween> front = std::move(queue.front());
        queue.pop_front();
        front->stop();
    }
}

void CTweenQueue::complete() {
    while (!queue.empty()) {
        std::unique_ptr<ITween> front = std::move(queue.front());
        queue.pop_front();
        front->complete();
    }
}

} // namespace veltane
