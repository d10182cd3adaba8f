// Image surfaces: the interface every renderer's surfaces implement, the memory surface, and
// the size caps that every image reader checks before it allocates.
#pragma once

#include <cstdint>
#include <memory>

#include "display/PictureCharge.h"
#include "geometry/Rect.h"

namespace veltane {

// Pixel formats: 0 = 8-bit value, 1 = 32-bit B,G,R,ignored, 2 = 32-bit B,G,R,A.
enum SurfaceFormat { SURFACE_ALPHA8 = 0, SURFACE_RGB32 = 1, SURFACE_ARGB32 = 2 };
// Flag bit 0: the renderer can draw into the surface.
constexpr int SURFACE_RENDER_TARGET = 1;

// Caps on every surface. A side of at most 32,767 keeps the renderers' 16.16 fixed-point
// positions in 32 bits; the byte cap bounds what a damaged or hostile image can allocate.
constexpr int kMaxSurfaceSide = 32767;
constexpr uint64_t kMaxSurfaceBytes = 256ull * 1024 * 1024;

// Bytes per pixel of a format, or 0 for an unknown format.
inline int surfaceBytesPerPixel(int format) {
    return format == SURFACE_ALPHA8 ? 1 : (format == SURFACE_RGB32 || format == SURFACE_ARGB32) ? 4 : 0;
}
// True when a surface of this size and format stays within the caps (and the format is known).
// Image readers call this with the sizes a file declares before allocating anything.
inline bool isSurfaceSizeAllowed(int64_t width, int64_t height, int format) {
    int bpp = surfaceBytesPerPixel(format);
    if (bpp == 0 || width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide)
        return false;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(bpp) <=
           kMaxSurfaceBytes;
}

class ISurface {
public:
    virtual ~ISurface() = default;
    // Allocates width x height pixels of format (contents undefined). True on failure: a size
    // below 1 (nothing changes), an unknown format (the surface is left without pixels), a
    // size over the caps, or one the pictures' gate refuses on this thread (CPictureCharge:
    // the bounds in force, and marked work's account, which then holds the pixels' bytes until
    // they go) (nothing changes).
    virtual bool create(int width, int height, int format, int flags) = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual int getFormat() const = 0;
    virtual int getFlags() const = 0;
    virtual int getTextureWidth() const = 0;
    virtual int getTextureHeight() const = 0;
    virtual int getBytesPerPixel() const = 0;
    virtual int getPitch() const = 0;
    virtual int64_t getByteSize() const = 0;
    // What the pixels hold in the account of marked work (CPictureCharge): 0 for the game's own.
    virtual uint64_t getChargedBytes() const = 0;
    virtual void lock() = 0;
    // Row y (not range-checked), or null without pixels.
    virtual uint8_t *getLine(int y) = 0;
    // The pixel as a little-endian number (format 0 zero-extended), 0xFFFFFFFF without pixels.
    virtual uint32_t getPixel(const TPoint<int> &point) = 0;
    virtual void fill(uint32_t value) = 0;
    virtual void clear() = 0;
    virtual void extendEdges() = 0;
};

// Surface in ordinary memory; rows are packed (pitch = bytes per pixel x width).
class CSurface : public ISurface {
public:
    CSurface() = default;
    CSurface(const CSurface &) = delete;
    CSurface &operator=(const CSurface &) = delete;
    ~CSurface() override = default;

    bool create(int width, int height, int format, int flags) override;
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    int getFormat() const override { return format; }
    int getFlags() const override { return flags; }
    int getTextureWidth() const override { return width; }
    int getTextureHeight() const override { return height; }
    int getBytesPerPixel() const override { return format == SURFACE_ALPHA8 ? 1 : 4; }
    int getPitch() const override { return getBytesPerPixel() * width; }
    int64_t getByteSize() const override { return static_cast<int64_t>(getBytesPerPixel()) * width * height; }
    uint64_t getChargedBytes() const override { return charge.bytes(); }
    void lock() override {}
    uint8_t *getLine(int y) override;
    uint32_t getPixel(const TPoint<int> &point) override;
    void fill(uint32_t value) override;
    void clear() override;
    void extendEdges() override;

protected:
    // Lets a derived surface (the software frame buffer) point at memory it owns elsewhere.
    void attachPixels(uint8_t *memory, int newWidth, int newHeight, int newFormat);

    std::unique_ptr<uint8_t[]> pixels;
    size_t capacity = 0; // bytes of pixels' memory, at least what the pixels use
    uint8_t *external = nullptr;
    int width = 0;
    int height = 0;
    int format = SURFACE_ARGB32;
    int flags = 0;
    // Asked before pixels are made: the pictures' gate, and what they hold of marked work's.
    CPictureCharge charge;

private:
    uint8_t *base() { return external ? external : pixels.get(); }
};

// An empty memory surface (0 x 0, format 2, no pixels).
std::shared_ptr<CSurface> makeSurface();

} // namespace veltane
