// A name lookup on a thread of its own, so that a resolver that is slow or never answers
// holds up nothing but the request that waits for it. The owner polls it without waiting.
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
    // Lookups whose threads run at once are capped; one started beyond the cap waits for a
    // free thread (its poll says "not yet").
    static constexpr int kMaxThreads = 8;

    NameLookup() = default;
    ~NameLookup() { abandon(); }
    NameLookup(const NameLookup &) = delete;
    NameLookup &operator=(const NameLookup &) = delete;

    // Whether a lookup was started and its answer has not been taken yet.
    bool isActive() const { return shared != nullptr; }
    bool isFor(const std::string &host, const std::string &port) const {
        return isActive() && host == lookupHost && port == lookupPort;
    }
    // Starts resolving with the resolver in force (abandoning a lookup still running).
    void start(const std::string &host, const std::string &port);
    // NET_WOULD_BLOCK while the lookup runs; then its result, with the addresses moved into
    // addresses, and the lookup is over.
    int32_t poll(std::vector<NetAddress> &addresses);
    // Gives the lookup up: its thread ends by itself and drops the answer.
    void abandon();

    // What the lookup and its thread share.
    struct Shared;

private:
    // Starts the thread when one is free; false when the lookup must wait.
    bool launch();

    std::shared_ptr<Shared> shared;
    bool launched = false;
    std::string lookupHost;
    std::string lookupPort;
};

} // namespace platform
} // namespace veltane
