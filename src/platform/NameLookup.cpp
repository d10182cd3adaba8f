// Name lookups on threads of their own, with the system's resolver or one a test put in its
// place.
#include "platform/NameLookup.h"
#include "platform/NetErrors.h"

#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace veltane {
namespace platform {

namespace {

std::mutex resolverMutex;
NameResolver installedResolver;
std::atomic<int> lookupThreads{0};

NameResolver currentResolver() {
    std::lock_guard<std::mutex> lock(resolverMutex);
    return installedResolver ? installedResolver : NameResolver(resolveWithSystem);
}

} // namespace

struct NameLookup::Shared {
    std::mutex mutex;
    bool done = false;
    int32_t error = 0;
    std::vector<NetAddress> addresses;
};

namespace {

struct Job {
    std::shared_ptr<NameLookup::Shared> shared;
    NameResolver resolver;
    std::string host;
    std::string port;
};

} // namespace

int32_t resolveWithSystem(const std::string &host, const std::string &port,
                          std::vector<NetAddress> &addresses) {
    addresses.clear();
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (result != 0)
        return netErrorFromResolver(result);
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        NetAddress address;
        address.family = entry->ai_family;
        address.socketType = entry->ai_socktype;
        address.protocol = entry->ai_protocol;
        const auto *bytes = reinterpret_cast<const uint8_t *>(entry->ai_addr);
        address.socketAddress.assign(bytes, bytes + entry->ai_addrlen);
        addresses.push_back(std::move(address));
    }
    freeaddrinfo(found);
    return addresses.empty() ? netErrorFromResolver(EAI_NONAME) : 0;
}

void setNameResolver(NameResolver resolver) {
    std::lock_guard<std::mutex> lock(resolverMutex);
    installedResolver = std::move(resolver);
}

int runningNameLookups() {
    return lookupThreads.load();
}

void NameLookup::start(const std::string &host, const std::string &port) {
    abandon();
    shared = std::make_shared<Shared>();
    launched = false;
    lookupHost = host;
    lookupPort = port;
    launch();
}

bool NameLookup::launch() {
    int running = lookupThreads.load();
    do {
        if (running >= kMaxThreads)
            return false;
    } while (!lookupThreads.compare_exchange_weak(running, running + 1));
    launched = true;
    auto job = std::make_unique<Job>(Job{shared, currentResolver(), lookupHost, lookupPort});
    try {
        std::thread([job = std::move(job)]() mutable {
            std::vector<NetAddress> addresses;
            const int32_t error = job->resolver(job->host, job->port, addresses);
            {
                std::lock_guard<std::mutex> lock(job->shared->mutex);
                job->shared->error = error;
                job->shared->addresses = std::move(addresses);
                job->shared->done = true;
            }
            // Everything the thread held is gone before it counts itself out.
            job.reset();
            --lookupThreads;
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had now: the lookup fails as one worth trying again.
        --lookupThreads;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->error = NET_TRY_AGAIN;
        shared->done = true;
    }
    return true;
}

int32_t NameLookup::poll(std::vector<NetAddress> &addresses) {
    if (!shared)
        return NET_HOST_NOT_FOUND;
    if (!launched && !launch())
        return NET_WOULD_BLOCK;
    int32_t error;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->done)
            return NET_WOULD_BLOCK;
        error = shared->error;
        addresses = std::move(shared->addresses);
    }
    shared.reset();
    launched = false;
    return error;
}

void NameLookup::abandon() {
    shared.reset();
    launched = false;
}

} // namespace platform
} // namespace veltane
