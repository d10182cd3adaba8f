// The handler chain: order, consumption, replacement and changes made while it dispatches.
#include "platform/MessageHandlerChain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace veltane::platform;

namespace {

// Owner keys with a known address order.
char owners[4];

MessageHandler recorder(std::string &log, char name, bool passOn, LResult result = 0) {
    return [&log, name, passOn, result](WindowHandle, uint32_t, WParam, LParam, LResult &out) {
        log += name;
        if (!passOn)
            out = result;
        return passOn;
    };
}

} // namespace

TEST(MessageHandlerChain, RunsInOwnerOrderUntilOneConsumes) {
    MessageHandlerChain chain;
    std::string log;
    chain.add(&owners[2], recorder(log, 'c', true));
    chain.add(&owners[0], recorder(log, 'a', true));
    chain.add(&owners[1], recorder(log, 'b', false, 42));
    LResult result = 0;
    EXPECT_TRUE(chain.dispatch(1, WM_CLOSE, 0, 0, result));
    EXPECT_EQ(log, "ab");
    EXPECT_EQ(result, 42);

    // Adding again under an owner replaces its handler; removing drops it.
    log.clear();
    chain.add(&owners[1], recorder(log, 'B', true));
    chain.remove(&owners[0]);
    result = 0;
    EXPECT_FALSE(chain.dispatch(1, WM_CLOSE, 0, 0, result));
    EXPECT_EQ(log, "Bc");
    EXPECT_EQ(chain.size(), 2u);
}

TEST(MessageHandlerChain, ChangesDuringDispatchApplyFromTheNextMessageOn) {
    MessageHandlerChain chain;
    std::string log;
    // 'a' removes 'c' and itself and adds 'd' (ordered after 'a'); 'b' and then 'd' should run
    // on the next message, 'c' never again.
    chain.add(&owners[0], [&](WindowHandle, uint32_t, WParam, LParam, LResult &) {
        log += 'a';
        chain.remove(&owners[2]);
        chain.remove(&owners[0]);
        chain.add(&owners[3], recorder(log, 'd', true));
        return true;
    });
    chain.add(&owners[1], recorder(log, 'b', true));
    chain.add(&owners[2], recorder(log, 'c', true));
    LResult result = 0;
    chain.dispatch(1, WM_PAINT, 0, 0, result);
    EXPECT_EQ(log, "ab");
    log.clear();
    chain.dispatch(1, WM_PAINT, 0, 0, result);
    EXPECT_EQ(log, "bd");
}

TEST(MessageHandlerChain, ReplacedHandlerDoesNotRunInTheSamePass) {
    MessageHandlerChain chain;
    std::string log;
    chain.add(&owners[0], [&](WindowHandle, uint32_t, WParam, LParam, LResult &) {
        chain.add(&owners[1], recorder(log, 'n', true));
        return true;
    });
    chain.add(&owners[1], recorder(log, 'o', true));
    LResult result = 0;
    chain.dispatch(1, WM_PAINT, 0, 0, result);
    EXPECT_EQ(log, "");
}

TEST(MessageHandlerChain, HandlerMayDestroyTheChain) {
    auto chain = std::make_unique<MessageHandlerChain>();
    std::string log;
    chain->add(&owners[0], [&](WindowHandle, uint32_t, WParam, LParam, LResult &) {
        log += 'a';
        chain.reset();
        return true;
    });
    chain->add(&owners[1], recorder(log, 'b', true));
    LResult result = 0;
    MessageHandlerChain *raw = chain.get();
    EXPECT_FALSE(raw->dispatch(1, WM_PAINT, 0, 0, result));
    EXPECT_EQ(log, "a");
}
