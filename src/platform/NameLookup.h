// A name lookup on a thread of its own, so that a resolver that is slow or never answers
// holds up nothing but the request that waits for it. The owner polls it without waiting.
// Numeric addresses and "localhost" need no lookup and are answered at once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/NetConnection.h"

namespace veltane {
namespace platform {

class NameLookup {
public:
    // Lookups whose answer is still wanted run at once up to this many; one started beyond
    // waits (its poll says "not yet") until one of them ends or is abandoned. An abandoned
    // lookup's thread runs on until the resolver answers, but takes no place here.
    static constexpr int kMaxRunning = 8;
    // Lookup threads alive, abandoned ones included: a resolver that never answers cannot
    // make the engine start threads without end. Beyond it a new lookup waits as above.
    static constexpr int kMaxThreads = 64;

    NameLookup() = default;
    ~NameLookup() { abandon(); }
    NameLookup(const NameLookup &) = delete;
    NameLookup &operator=(const NameLookup &) = delete;

    // Whether a lookup was started and its answer has not been taken yet.
    bool isActive() const { return shared != nullptr; }
    bool isFor(const std::string &host, const std::string &port) const {
        return isActive() && host == lookupHost && port == lookupPort;
    }
    // Starts resolving (abandoning a lookup still running): a numeric IPv4 or IPv6 address,
    // and "localhost" in any letter case (127.0.0.1, then ::1), are answered without asking
    // any resolver; other names go to the resolver in force.
    void start(const std::string &host, const std::string &port);
    // NET_WOULD_BLOCK while the lookup runs; then its result, with the addresses moved into
    // addresses, and the lookup is over.
    int32_t poll(std::vector<NetAddress> &addresses);
    // Gives the lookup up: its thread ends by itself and drops the answer.
    void abandon();

    // What the lookup and its thread share.
    struct Shared;

private:
    // Starts the thread when the caps allow; false when the lookup must wait.
    bool launch();

    std::shared_ptr<Shared> shared;
    bool launched = false;
    std::string lookupHost;
    std::string lookupPort;
};

} // namespace platform
} // namespace veltane
