// What an engine layer needs of the object that lent it its images (the surface manager):
// giving a loan back, asking whether others share an image, keeping an image privately, and
// borrowing another image by name.
#pragma once

#include <memory>
#include <string>

namespace veltane {

class ISurface;

class ISurfaceLender {
public:
    virtual ~ISurfaceLender() = default;
    // Ends one loan of surface; nothing for a surface that was not lent.
    virtual void releaseSurface(ISurface *surface) = 0;
    // Number of loans of surface still running (0 for one that is not lent).
    virtual int getBindCount(ISurface *surface) = 0;
    // Takes surface out of the cache of unused images, so it stays with its last user.
    virtual void removeCachedSurfaceByPointer(ISurface *surface) = 0;
    // Starts a loan of the image named name (loaded when it is not held yet); null when it
    // cannot be loaded. Each loan ends with one releaseSurface. A lender that cannot load
    // images lends nothing.
    virtual std::shared_ptr<ISurface> bindSurface(const std::string &name) {
        (void)name;
        return nullptr;
    }
    // The same for marked work when marked is set (the lender bounds and counts what it
    // decodes for it: CSurfaceManager::bindSurface). A lender that cannot lends it nothing.
    virtual std::shared_ptr<ISurface> bindSurface(const std::string &name, bool marked) {
        return marked ? nullptr : bindSurface(name);
    }
};

} // namespace veltane
