// Shares decoded images by name: bind counts, a byte-limited cache of unbound surfaces, and a
// loader thread that decodes queued requests. What marked work (for a save from elsewhere)
// decodes is bounded and counted (MarkedDecode.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "display/ImageLoaders.h"
#include "display/MarkedDecode.h"
#include "display/Surface.h"
#include "resource/ReadJudge.h"

namespace veltane {

class CSurfaceManager {
public:
    struct LoadRequest {
        std::string name;
        std::shared_ptr<ISurface> surface;
        bool onlyIfRoom = false;
        // The read judge in force where it was asked for (IReadJudge::current): the loader
        // thread opens the file under it.
        std::shared_ptr<IReadJudge> judge;
        // Asked for by marked work only: decoded under its bound and account.
        bool marked = false;
    };
    using SurfaceMap = std::unordered_map<std::string, std::shared_ptr<ISurface>>;

    // Request modes: load now, queue for the loader, queue but drop when the cache is full.
    enum { LOAD_NOW = 0, LOAD_QUEUED = 1, LOAD_IF_ROOM = 2 };

    // limit: bytes; a negative limit means no limit. Starts the loader thread.
    CSurfaceManager(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CImageLoaders> loaders,
                    int64_t limit);
    CSurfaceManager(const CSurfaceManager &) = delete;
    CSurfaceManager &operator=(const CSurfaceManager &) = delete;
    virtual ~CSurfaceManager();

    // requestSurface (name, LOAD_NOW). Each successful bind is matched by one release or unbind.
    virtual std::shared_ptr<ISurface> bindSurface(const std::string &name);
    // The bound or cached surface (bound once more), a synchronous load (mode 0), or null after
    // queueing (modes 1 and 2) or when nothing can decode the name. Must not be called with
    // the manager's lock held.
    virtual std::shared_ptr<ISurface> requestSurface(const std::string &name, int mode);
    // The same for marked work when marked is set: a picture it makes the manager decode is
    // bounded in pixels and kept in the account given to setMarkedSpending while it lives (a
    // refusal is null, and noted for takeRefusedPictures); it is never kept in the cache, so
    // its bytes go back when its last user lets it go (and so do those of a picture of the save
    // folder that the loaders bound as marked work's for the game). A surface the manager holds
    // already is shared as it is, and a request the game makes too is the game's (one it queues
    // while marked work's decode of it runs is then decoded again, as the game's).
    std::shared_ptr<ISurface> bindSurface(const std::string &name, bool marked);
    std::shared_ptr<ISurface> requestSurface(const std::string &name, int mode, bool marked);
    // The account of what marked work keeps (the interpreter's); without one, marked decodes
    // are refused.
    void setMarkedSpending(std::shared_ptr<trust::CMarkedSpending> spending);
    // The marked decodes refused since the last call, on any thread, oldest first.
    std::vector<RefusedPicture> takeRefusedPictures();
    // The names that a queued request's read judge (trust::CMarkedReadJudge) refused on the
    // loader thread since the last call, oldest first: the one who queued it has gone on.
    std::vector<std::string> takeRefusedReads();
    // Cancels a queued request of that name, or releases the bound surface.
    virtual void unbindSurface(const std::string &name);
    // Drops one bind; the last one moves the surface into the cache (or drops it when the held
    // bytes are over the limit).
    virtual void releaseSurface(ISurface *surface);
    virtual void removeCachedSurface(const std::string &name);
    virtual void removeCachedSurfaceByPointer(ISurface *surface);
    virtual void clearCache();
    virtual void startLoader();
    virtual void stopLoader();
    virtual void clearLoadQueue();
    virtual bool isQueued(const std::string &name);
    // Requests are waiting or being decoded.
    virtual bool isLoading();
    virtual int getBindCount(ISurface *surface);
    // Copies taken under the lock (the loader thread may change the maps meanwhile).
    virtual SurfaceMap getBoundSurfaces();
    virtual SurfaceMap getCachedSurfaces();
    // Evicts the oldest cached surfaces while the held bytes are over the limit.
    virtual void trimCache();

    // Bytes of every surface held, bound or cached.
    int64_t getHeldBytes();

private:
    void loaderThreadMain();
    // Decodes name into surface (without the lock held): the surface to hold, or null.
    std::shared_ptr<ISurface> decode(const std::shared_ptr<ISurface> &surface, const std::string &name,
                                     bool marked);
    void bindNew(const std::string &name, const std::shared_ptr<ISurface> &surface);
    bool overLimit(uint64_t bytes) const { return bytes > static_cast<uint64_t>(cacheLimit); }
    void forgetCachedName(const std::string &name);

    std::thread loaderThread;
    std::recursive_mutex managerMutex;
    std::condition_variable_any requestCondition;
    bool stopRequested = false;
    bool loaderRunning = false;
    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<CImageLoaders> loaders;
    int64_t cacheLimit;
    int64_t heldBytes = 0;
    SurfaceMap boundSurfaces;
    std::unordered_map<ISurface *, std::string> surfaceNames;
    std::unordered_map<ISurface *, int> bindCounts;
    SurfaceMap cachedSurfaces;
    // Decoded for marked work: never cached.
    std::unordered_set<ISurface *> markedSurfaces;
    std::shared_ptr<trust::CMarkedSpending> markedSpending;
    std::vector<RefusedPicture> refusedPictures;
    std::vector<std::string> refusedReads;
    std::deque<std::string> cacheOrder;
    std::deque<LoadRequest> requestQueue;
};

std::shared_ptr<CSurfaceManager> makeSurfaceManager(std::shared_ptr<IGraphicsRenderer> renderer,
                                                    std::shared_ptr<CImageLoaders> loaders, int64_t limit);

} // namespace veltane
