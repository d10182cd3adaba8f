// Name lookups on threads of their own, with the system's resolver or one a test put in its
// place, and the answers that need no lookup.
#include "platform/NameLookup.h"
#include "platform/NetErrors.h"

#include <netdb.h>
#include <sys/socket.h>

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

NameResolver currentResolver() {
    std::lock_guard<std::mutex> lock(resolverMutex);
    return installedResolver ? installedResolver : NameResolver(resolveWithSystem);
}

// The counts of the two caps, and each lookup's hold on a running place, under one lock.
std::mutex countMutex;
int runningLookups = 0;
int aliveThreads = 0;

// getaddrinfo for stream sockets with the given flags, the addresses appended in its order.
int collectAddresses(const std::string &host, const std::string &port, int flags,
                     std::vector<NetAddress> &addresses) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *found = nullptr;
    const int result = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (result != 0)
        return result;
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
    return 0;
}

bool isLocalhost(const std::string &host) {
    static const char kName[] = "localhost";
    if (host.size() != sizeof kName - 1)
        return false;
    for (size_t i = 0; i < host.size(); ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != kName[i])
            return false;
    }
    return true;
}

// The addresses of a host that needs no lookup (getaddrinfo reads numeric addresses without
// asking any name server); false for every other host.
bool answerWithoutLookup(const std::string &host, const std::string &port, std::vector<NetAddress> &addresses) {
    addresses.clear();
    if (isLocalhost(host)) {
        if (collectAddresses("127.0.0.1", port, AI_NUMERICHOST, addresses) != 0)
            return false;
        collectAddresses("::1", port, AI_NUMERICHOST, addresses);
        return true;
    }
    if (collectAddresses(host, port, AI_NUMERICHOST, addresses) == 0 && !addresses.empty())
        return true;
    addresses.clear();
    return false;
}

} // namespace

struct NameLookup::Shared {
    std::mutex mutex;
    bool done = false;
    int32_t error = 0;
    std::vector<NetAddress> addresses;
    // Whether the lookup counts among the running ones (guarded by countMutex).
    bool holdsRunningPlace = false;
};

namespace {

// Gives up the lookup's running place, once, whether its thread ended or it was abandoned.
void leaveRunning(NameLookup::Shared &shared) {
    std::lock_guard<std::mutex> lock(countMutex);
    if (shared.holdsRunningPlace) {
        shared.holdsRunningPlace = false;
        --runningLookups;
    }
}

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
    const int result = collectAddresses(host, port, 0, addresses);
    if (result != 0) {
        addresses.clear();
        return netErrorFromResolver(result);
    }
    return addresses.empty() ? netErrorFromResolver(EAI_NONAME) : 0;
}

void setNameResolver(NameResolver resolver) {
    std::lock_guard<std::mutex> lock(resolverMutex);
    installedResolver = std::move(resolver);
}

int runningNameLookups() {
    std::lock_guard<std::mutex> lock(countMutex);
    return aliveThreads;
}

void NameLookup::start(const std::string &host, const std::string &port) {
    abandon();
    shared = std::make_shared<Shared>();
    launched = false;
    lookupHost = host;
    lookupPort = port;
    if (answerWithoutLookup(host, port, shared->addresses)) {
        shared->done = true;
        launched = true;
        return;
    }
    launch();
}

bool NameLookup::launch() {
    {
        std::lock_guard<std::mutex> lock(countMutex);
        if (runningLookups >= kMaxRunning || aliveThreads >= kMaxThreads)
            return false;
        ++runningLookups;
        ++aliveThreads;
        shared->holdsRunningPlace = true;
    }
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
            leaveRunning(*job->shared);
            // Everything the thread held is gone before it counts itself out.
            job.reset();
            std::lock_guard<std::mutex> lock(countMutex);
            --aliveThreads;
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had now: the lookup fails as one worth trying again.
        leaveRunning(*shared);
        {
            std::lock_guard<std::mutex> lock(countMutex);
            --aliveThreads;
        }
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
    if (shared && launched)
        leaveRunning(*shared);
    shared.reset();
    launched = false;
}

} // namespace platform
} // namespace veltane
