// Ordered message handler chain with a snapshot dispatch that tolerates changes mid-pass.
#include "platform/MessageHandlerChain.h"

#include <utility>
#include <vector>

namespace veltane {
namespace platform {

MessageHandlerChain::MessageHandlerChain() : state_(std::make_shared<State>()) {}

// Setting alive to false stops a dispatch already running, which holds its own reference to the
// state, before it offers the message to another handler.
MessageHandlerChain::~MessageHandlerChain() {
    state_->alive = false;
    state_->handlers.clear();
}

void MessageHandlerChain::add(const void *owner, MessageHandler handler) {
    // The serial tells a replaced handler apart from the one a pass copied under the same owner,
    // and the shared pointer keeps a running handler alive even if it is erased mid-call.
    Entry entry{state_->nextSerial++, std::make_shared<MessageHandler>(std::move(handler))};
    state_->handlers[owner] = std::move(entry);
}

void MessageHandlerChain::remove(const void *owner) {
    state_->handlers.erase(owner);
}

void MessageHandlerChain::clear() {
    state_->handlers.clear();
}

bool MessageHandlerChain::empty() const {
    return state_->handlers.empty();
}

size_t MessageHandlerChain::size() const {
    return state_->handlers.size();
}

bool MessageHandlerChain::dispatch(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                                   LResult &result) {
    // Keep the state alive for the whole pass: a handler may destroy the chain's owner.
    std::shared_ptr<State> state = state_;
    if (state->handlers.empty())
        return false;
    struct Snapshot {
        const void *owner;
        uint64_t serial;
        std::shared_ptr<MessageHandler> handler;
    };
    // The copy is in map order, so handlers run in ascending order of their owner pointer values.
    std::vector<Snapshot> snapshot;
    snapshot.reserve(state->handlers.size());
    for (const auto &item : state->handlers)
        snapshot.push_back({item.first, item.second.serial, item.second.handler});

    for (const Snapshot &entry : snapshot) {
        if (!state->alive)
            break;
        auto live = state->handlers.find(entry.owner);
        // An owner that was removed, or re-added with a newer serial, is skipped. Example: the
        // copy holds serial 3, the live entry holds 5, so it is skipped.
        if (live == state->handlers.end() || live->second.serial != entry.serial)
            continue;
        if (!(*entry.handler)(window, message, wParam, lParam, result))
            return true;
    }
    return false;
}

} // namespace platform
} // namespace veltane
