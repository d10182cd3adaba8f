// What an engine layer needs of the object that lent it its images (the surface manager):
// giving a loan back, asking whether others share an image, and keeping an image privately.
#pragma once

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
};

} // namespace veltane
