// A name resolver for the HTTP tests, put in place of the system's for the life of the
// object: names ending in ".test" resolve to 127.0.0.1 once its gate is open (at once when it
// was made open, and always for names beginning with "now."), "unknown.test" fails as a name
// with no host (11001) and "busy.test" as a resolver that cannot answer now (11002). It tells
// how many lookups wait at the gate, and whether one ran on the calling thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/NetConnection.h"
#include "platform/NetErrors.h"

namespace veltane::test {

class TestResolver {
public:
    explicit TestResolver(bool open) : state(std::make_shared<State>()) {
        state->open = open;
        state->owner = std::this_thread::get_id();
        std::shared_ptr<State> shared = state;
        platform::setNameResolver(
            [shared](const std::string &host, const std::string &port,
                     std::vector<platform::NetAddress> &out) { return shared->resolve(host, port, out); });
    }
    // Opens the gate, waits (up to five seconds) until every lookup thread has ended, and puts
    // the system's resolver back.
    ~TestResolver() {
        release();
        for (int i = 0; i < 5000 && platform::runningNameLookups() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        platform::setNameResolver(nullptr);
    }
    TestResolver(const TestResolver &) = delete;
    TestResolver &operator=(const TestResolver &) = delete;

    void release() {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->open = true;
        state->changed.notify_all();
    }
    // Waits (up to five seconds) until at least count lookups wait at the gate.
    bool waitUntilWaiting(int count = 1) {
        std::unique_lock<std::mutex> lock(state->mutex);
        return state->changed.wait_for(lock, std::chrono::seconds(5),
                                       [this, count] { return state->waiting >= count; });
    }
    // Lookups waiting at the gate now.
    int waiting() {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->waiting;
    }
    // Lookups that have given their answer.
    int answered() {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->answered;
    }
    // Whether a lookup ran on the thread that made the resolver.
    bool ranOnOwnerThread() {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->ranOnOwner;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = true;
        int waiting = 0;
        int answered = 0;
        bool ranOnOwner = false;
        std::thread::id owner;

        int32_t resolve(const std::string &host, const std::string &port,
                        std::vector<platform::NetAddress> &out) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ranOnOwner = ranOnOwner || std::this_thread::get_id() == owner;
                if (host.compare(0, 4, "now.") != 0) {
                    ++waiting;
                    changed.notify_all();
                    // A resolver that swallows the query; a lookup on the frame thread would
                    // stop the game here until the gate opens (the owner opens it at the end).
                    changed.wait_for(lock, std::chrono::seconds(60), [this] { return open; });
                    --waiting;
                }
            }
            int32_t result = platform::NET_HOST_NOT_FOUND;
            if (host == "busy.test")
                result = platform::NET_TRY_AGAIN;
            else if (host != "unknown.test" && host.size() > 5 &&
                     host.compare(host.size() - 5, 5, ".test") == 0)
                result = platform::resolveWithSystem("127.0.0.1", port, out);
            std::lock_guard<std::mutex> lock(mutex);
            ++answered;
            return result;
        }
    };
    std::shared_ptr<State> state;
};

} // namespace veltane::test
