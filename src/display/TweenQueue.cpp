// Queued tweens. The front tween is taken out of the queue while it runs, so a callback that
// stops or completes this queue never deletes the tween whose update is on the call stack.
#include "display/TweenQueue.h"

namespace veltane {

void CTweenQueue::push(ITween *tween) {
    Entry entry{std::unique_ptr<ITween>(tween), trust::CKeptObject()};
    if (tween && trust::CMarkedObjects::charge(trust::ObjectKind::Tween, entry.kept))
        queue.push_back(std::move(entry));
}

bool CTweenQueue::update(uint32_t now) {
    while (!queue.empty()) {
        Entry front = std::move(queue.front());
        queue.pop_front();
        if (!front.tween->update(now)) {
            queue.push_front(std::move(front));
            return false;
        }
    }
    return true;
}

void CTweenQueue::stop() {
    while (!queue.empty()) {
        Entry front = std::move(queue.front());
        queue.pop_front();
        front.tween->stop();
    }
}

void CTweenQueue::complete() {
    while (!queue.empty()) {
        Entry front = std::move(queue.front());
        queue.pop_front();
        front.tween->complete();
    }
}

} // namespace veltane
