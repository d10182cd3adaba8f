// The surface manager and its loader thread.
#include "display/SurfaceManager.h"

#include <algorithm>

#include "trust/MarkedReadJudge.h"

namespace veltane {

using Lock = std::unique_lock<std::recursive_mutex>;

// The loader thread is started at once, so queued requests are served from construction on.
// cacheLimit feeds overLimit and the loader's only-if-room test.
CSurfaceManager::CSurfaceManager(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders,
                                 int64_t limit)
    : renderer(std::move(renderer)), loaders(std::move(loaders)), cacheLimit(limit) {
    startLoader();
}

// The loader is stopped and joined before the members go, because the thread uses this object.
CSurfaceManager::~CSurfaceManager() { stopLoader(); }

std::shared_ptr<CSurfaceManager> makeSurfaceManager(std::shared_ptr<IGraphicsRenderer> renderer,
                                                    std::shared_ptr<CImageLoaders> loaders, int64_t limit) {
    return std::make_shared<CSurfaceManager>(std::move(renderer), std::move(loaders), limit);
}

// LOAD_NOW makes this a synchronous load that returns the bound surface or null.
std::shared_ptr<ISurface> CSurfaceManager::bindSurface(const std::string &name) { return requestSurface(name, LOAD_NOW); }

std::shared_ptr<ISurface> CSurfaceManager::bindSurface(const std::string &name, bool marked) {
    return marked ? requestSurface(name, LOAD_NOW, true) : bindSurface(name);
}

std::shared_ptr<ISurface> CSurfaceManager::requestSurface(const std::string &name, int mode) {
    return requestSurface(name, mode, false);
}

void CSurfaceManager::setMarkedSpending(std::shared_ptr<trust::CMarkedSpending> spending) {
    Lock lock(managerMutex);
    markedSpending = std::move(spending);
}

// Swapping under the lock returns and empties the list in one step, so each refusal is handed out
// once.
std::vector<RefusedPicture> CSurfaceManager::takeRefusedPictures() {
    Lock lock(managerMutex);
    std::vector<RefusedPicture> taken;
    taken.swap(refusedPictures);
    return taken;
}

std::vector<std::string> CSurfaceManager::takeRefusedReads() {
    Lock lock(managerMutex);
    std::vector<std::string> taken;
    taken.swap(refusedReads);
    return taken;
}

// decode runs on the loader thread with the mutex released, and from requestSurface with it held;
// the recursive mutex lets its own locks nest there. loadImage returns true on failure, which
// becomes null.
std::shared_ptr<ISurface> CSurfaceManager::decode(const std::shared_ptr<ISurface> &surface,
                                                  const std::string &name, bool marked) {
    if (!surface || !loaders)
        return nullptr;
    if (!marked)
        return loaders->loadImage(surface, name) ? nullptr : surface;
    std::shared_ptr<trust::CMarkedSpending> spending;
    {
        Lock lock(managerMutex);
        spending = markedSpending;
    }
    RefusedPicture refused;
    std::shared_ptr<ISurface> kept;
    // Without a spending object, marked work's picture is refused as SessionBytes with zero sizes
    // and nothing is decoded.
    if (spending)
        kept = decodeMarkedPicture(*loaders, surface, name, spending, refused);
    else
        refused = RefusedPicture{name, PictureRefusal::SessionBytes, 0, 0};
    if (refused.refusal != PictureRefusal::None) {
        Lock lock(managerMutex);
        refusedPictures.push_back(std::move(refused));
    }
    return kept;
}

// The count starts at 1 for the caller's loan, and all three maps are overwritten, so the name
// must not already be bound.
void CSurfaceManager::bindNew(const std::string &name, const std::shared_ptr<ISurface> &surface) {
    boundSurfaces[name] = surface;
    surfaceNames[surface.get()] = name;
    bindCounts[surface.get()] = 1;
}

void CSurfaceManager::forgetCachedName(const std::string &name) {
    auto at = std::find(cacheOrder.begin(), cacheOrder.end(), name);
    if (at != cacheOrder.end())
        cacheOrder.erase(at);
}

// The lookup order is bound, then cached, then queued, and only then a new load. Every path runs
// under managerMutex.
std::shared_ptr<ISurface> CSurfaceManager::requestSurface(const std::string &name, int mode, bool marked) {
    Lock lock(managerMutex);
    // One loop at one lock level: a wait for the loader releases the mutex completely, so the
    // loader can always publish, and a spurious wake-up simply checks again.
    for (;;) {
        auto bound = boundSurfaces.find(name);
        if (bound != boundSurfaces.end()) {
            // A bound name gains one more loan and returns the same surface.
            ++bindCounts[bound->second.get()];
            return bound->second;
        }
        auto cached = cachedSurfaces.find(name);
        // A cached surface moves back to bound with one loan. Its bytes are already in heldBytes,
        // so nothing is added.
        if (cached != cachedSurfaces.end()) {
            std::shared_ptr<ISurface> surface = cached->second;
            cachedSurfaces.erase(cached);
            forgetCachedName(name);
            bindNew(name, surface);
            return surface;
        }
        // The cache is trimmed before a new load, so room is freed before more bytes are decoded.
        trimCache();
        auto queued = std::find_if(requestQueue.begin(), requestQueue.end(),
                                   [&](const LoadRequest &r) { return r.name == name; });
        if (queued == requestQueue.end()) {
            // For the asynchronous modes a fresh surface is queued with the current read judge, so
            // the loader decodes under that judge. Null is returned now; a later request finds the
            // surface bound.
            if (mode != LOAD_NOW) {
                std::shared_ptr<ISurface> surface = renderer ? renderer->createSurface() : makeSurface();
                requestQueue.push_back(
                    LoadRequest{name, surface, mode == LOAD_IF_ROOM, IReadJudge::current(), marked});
                requestCondition.notify_all();
                return nullptr;
            }
            break;
        }
        if (mode != LOAD_NOW) {
            // The game asking too makes the queued request the game's.
            queued->marked = queued->marked && marked;
            return nullptr;
        }
        if (queued != requestQueue.begin() || !loaderRunning) {
            // Not being decoded (or no loader to decode it): take it out and load it here, as
            // the game's when the game asked for it.
            marked = marked && queued->marked;
            requestQueue.erase(queued);
            break;
        }
        // The loader may be decoding it: wait until it is no longer the front request.
        std::shared_ptr<ISurface> inProgress = queued->surface;
        // This wakes when the queue empties, another request leads it, or the loader stops. The
        // loop then looks again and usually finds the name bound by the loader.
        requestCondition.wait(lock, [&] {
            return requestQueue.empty() || requestQueue.front().surface != inProgress || !loaderRunning;
        });
    }
    // The decode runs with the mutex held, so other callers wait until it ends.
    std::shared_ptr<ISurface> created = renderer ? renderer->createSurface() : makeSurface();
    std::shared_ptr<ISurface> surface = decode(created, name, marked);
    if (!surface)
        return nullptr;
    bindNew(name, surface);
    // What marked work's account holds (a file of the save folder decoded for the game too)
    // goes back with its last user.
    if (marked || surface->getChargedBytes() != 0)
        markedSurfaces.insert(surface.get());
    // heldBytes counts every loaded surface, whether bound or cached, until it is dropped.
    heldBytes += surface->getByteSize();
    return surface;
}

// A queued name is cancelled rather than released, and waiting binds are woken to look again.
// Otherwise one loan of the bound surface ends.
void CSurfaceManager::unbindSurface(const std::string &name) {
    Lock lock(managerMutex);
    auto queued = std::find_if(requestQueue.begin(), requestQueue.end(),
                               [&](const LoadRequest &r) { return r.name == name; });
    if (queued != requestQueue.end()) {
        requestQueue.erase(queued);
        requestCondition.notify_all();
        return;
    }
    auto bound = boundSurfaces.find(name);
    if (bound != boundSurfaces.end())
        releaseSurface(bound->second.get());
}

// Pointers that were not lent are ignored. Only the last loan's end moves the surface on: marked
// ones, or any when over the limit, are dropped with their bytes; the rest go to the back of
// cacheOrder.
void CSurfaceManager::releaseSurface(ISurface *surface) {
    Lock lock(managerMutex);
    auto named = surfaceNames.find(surface);
    if (named == surfaceNames.end())
        return;
    if (--bindCounts[surface] > 0)
        return;
    std::string name = named->second;
    // This reference keeps the surface alive past boundSurfaces.erase until the function returns.
    std::shared_ptr<ISurface> shared = boundSurfaces[name];
    // A marked picture's bytes go back with its last user; the game's stay cached for reuse.
    if (markedSurfaces.erase(surface) != 0 || overLimit(static_cast<uint64_t>(heldBytes))) {
        heldBytes -= surface->getByteSize();
    } else {
        cachedSurfaces[name] = shared;
        cacheOrder.push_back(name);
    }
    boundSurfaces.erase(name);
    surfaceNames.erase(named);
    bindCounts.erase(surface);
}

// The oldest cached names are dropped first while over the limit; only cached surfaces are
// touched. A name with no cache entry is just popped.
void CSurfaceManager::trimCache() {
    Lock lock(managerMutex);
    while (overLimit(static_cast<uint64_t>(heldBytes)) && !cachedSurfaces.empty() && !cacheOrder.empty()) {
        std::string oldest = cacheOrder.front();
        cacheOrder.pop_front();
        auto cached = cachedSurfaces.find(oldest);
        if (cached != cachedSurfaces.end()) {
            heldBytes -= cached->second->getByteSize();
            cachedSurfaces.erase(cached);
        }
    }
}

void CSurfaceManager::removeCachedSurface(const std::string &name) {
    Lock lock(managerMutex);
    auto cached = cachedSurfaces.find(name);
    if (cached == cachedSurfaces.end())
        return;
    forgetCachedName(name);
    heldBytes -= cached->second->getByteSize();
    cachedSurfaces.erase(cached);
}

// The name is copied out before removeCachedSurface erases the entry the loop refers to, and the
// loop returns at once afterwards.
void CSurfaceManager::removeCachedSurfaceByPointer(ISurface *surface) {
    Lock lock(managerMutex);
    for (auto &entry : cachedSurfaces) {
        if (entry.second.get() == surface) {
            std::string name = entry.first;
            removeCachedSurface(name);
            return;
        }
    }
}

// Only cached surfaces are dropped and their bytes subtracted; bound surfaces keep theirs.
void CSurfaceManager::clearCache() {
    Lock lock(managerMutex);
    for (auto &entry : cachedSurfaces) {
        heldBytes -= entry.second->getByteSize();
        forgetCachedName(entry.first);
    }
    cachedSurfaces.clear();
}

void CSurfaceManager::startLoader() {
    Lock lock(managerMutex);
    if (loaderRunning)
        return;
    // The flags are set before the thread starts, so the thread never sees an old stop request.
    stopRequested = false;
    loaderRunning = true;
    loaderThread = std::thread(&CSurfaceManager::loaderThreadMain, this);
    if (!requestQueue.empty())
        requestCondition.notify_all();
}

void CSurfaceManager::stopLoader() {
    std::thread finished;
    {
        Lock lock(managerMutex);
        stopRequested = true;
        requestCondition.notify_all();
        // The thread is moved out under the lock but joined outside it. The loader needs the mutex
        // to wake, see stopRequested and finish, so joining under the lock would block both.
        finished = std::move(loaderThread);
    }
    if (finished.joinable())
        finished.join();
    Lock lock(managerMutex);
    // loaderRunning turns false only after the join, so waiting binds do not take over a name the
    // loader is still publishing.
    loaderRunning = false;
    // Synchronous binds waiting on the loader take their names over themselves now.
    requestCondition.notify_all();
}

void CSurfaceManager::clearLoadQueue() {
    Lock lock(managerMutex);
    // Queued surfaces are dropped undecoded. The notify lets waiting binds find their name
    // unqueued and load it themselves.
    requestQueue.clear();
    requestCondition.notify_all();
}

bool CSurfaceManager::isQueued(const std::string &name) {
    Lock lock(managerMutex);
    return std::any_of(requestQueue.begin(), requestQueue.end(), [&](const LoadRequest &r) { return r.name == name; });
}

bool CSurfaceManager::isLoading() {
    Lock lock(managerMutex);
    // The request being decoded stays at the front until it is published, so it counts as loading
    // too.
    return !requestQueue.empty();
}

int CSurfaceManager::getBindCount(ISurface *surface) {
    Lock lock(managerMutex);
    auto count = bindCounts.find(surface);
    return count == bindCounts.end() ? 0 : count->second;
}

CSurfaceManager::SurfaceMap CSurfaceManager::getBoundSurfaces() {
    Lock lock(managerMutex);
    return boundSurfaces;
}

CSurfaceManager::SurfaceMap CSurfaceManager::getCachedSurfaces() {
    Lock lock(managerMutex);
    return cachedSurfaces;
}

int64_t CSurfaceManager::getHeldBytes() {
    Lock lock(managerMutex);
    return heldBytes;
}

void CSurfaceManager::loaderThreadMain() {
    Lock lock(managerMutex);
    while (!stopRequested) {
        requestCondition.wait(lock, [&] { return stopRequested || !requestQueue.empty(); });
        while (!stopRequested && !requestQueue.empty()) {
            LoadRequest request = requestQueue.front();
            // A LOAD_IF_ROOM request is dropped undecoded once heldBytes reaches cacheLimit.
            if (request.onlyIfRoom && static_cast<uint64_t>(heldBytes) >= static_cast<uint64_t>(cacheLimit)) {
                requestQueue.pop_front();
                requestCondition.notify_all();
                continue;
            }
            // Decode with the mutex released; the request may be cancelled meanwhile.
            lock.unlock();
            std::shared_ptr<ISurface> decoded;
            {
                // The request's judge is installed for this thread during the decode, so reads are
                // judged as the requester's.
                IReadJudge::CScope judged(request.judge);
                decoded = decode(request.surface, request.name, request.marked);
            }
            lock.lock();
            // What the request's judge refused here is reported like the pictures refused.
            if (auto reads = std::dynamic_pointer_cast<trust::CMarkedReadJudge>(request.judge))
                for (std::string &name : reads->takeRefused())
                    refusedReads.push_back(std::move(name));
            // The front differs when the request was cancelled or the queue cleared during the
            // decode. The result is then dropped: not bound, no bytes counted.
            if (requestQueue.empty() || requestQueue.front().surface != request.surface)
                continue;
            // The game may have asked for it while it was decoded as marked work's: it is then
            // the game's, decoded once more as the game's (its pixels made again give marked
            // work's charge back), so that marked work's account keeps nothing of it while the
            // game holds or caches it.
            if (request.marked && !requestQueue.front().marked)
                continue;
            requestQueue.pop_front();
            // A failed decode still removes the request, so a later request tries the name again.
            if (decoded) {
                bindNew(request.name, decoded);
                if (request.marked || decoded->getChargedBytes() != 0)
                    markedSurfaces.insert(decoded.get());
                heldBytes += decoded->getByteSize();
            }
            // This wakes binds waiting in requestSurface for this name.
            requestCondition.notify_all();
        }
    }
}

} // namespace veltane
