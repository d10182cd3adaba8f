// An ordered chain of message handlers, one per owner, that a window offers every message to
// before its own handling.
#pragma once
#include "platform/Message.h"

#include <functional>
#include <map>
#include <memory>

namespace veltane {
namespace platform {

// Returns false when it consumed the message (the window procedure then returns `result`),
// true to pass the message on.
using MessageHandler =
    std::function<bool(WindowHandle window, uint32_t message, WParam wParam, LParam lParam, LResult &result)>;

class MessageHandlerChain {
public:
    MessageHandlerChain();
    ~MessageHandlerChain();
    MessageHandlerChain(const MessageHandlerChain &) = delete;
    MessageHandlerChain &operator=(const MessageHandlerChain &) = delete;

    // One handler per owner: adding again under the same owner replaces the handler.
    void add(const void *owner, MessageHandler handler);
    void remove(const void *owner);
    void clear();
    bool empty() const;
    size_t size() const;

    // Offers the message to the handlers in ascending order of their owner keys and stops at
    // the first that returns false; returns true when one consumed it. Handlers may add or
    // remove handlers (or destroy the chain) while running: the pass works on the chain as it
    // was when it began, skips handlers removed or replaced meanwhile, and stops when the chain
    // is destroyed; handlers added during the pass see the next message.
    bool dispatch(WindowHandle window, uint32_t message, WParam wParam, LParam lParam, LResult &result);

private:
    struct Entry {
        uint64_t serial;
        std::shared_ptr<MessageHandler> handler;
    };
    struct State {
        std::map<const void *, Entry> handlers;
        uint64_t nextSerial = 1;
        bool alive = true;
    };
    std::shared_ptr<State> state_;
};

} // namespace platform
} // namespace veltane
