// Memory surfaces.
#include "display/Surface.h"

#include <cstring>
#include <new>

#include "display/MarkedDecode.h"

namespace veltane {

// Three outcomes: a size below 1 returns before anything is touched; a known format over the caps
// or refused by the charge also leaves the surface unchanged; an unknown format (bpp 0) skips the
// charge and allocation, so the pixels end reset and true is returned.
bool CSurface::create(int newWidth, int newHeight, int newFormat, int newFlags) {
    if (newWidth < 1 || newHeight < 1)
        return true;
    int bpp = surfaceBytesPerPixel(newFormat);
    if (bpp != 0 && !isSurfaceSizeAllowed(newWidth, newHeight, newFormat))
        return true;
    // No overflow here, because the caps were checked first; for example 800 x 600 in format 2
    // gives 800 * 600 * 4 = 1,920,000 bytes.
    size_t bytes = static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight) * static_cast<size_t>(bpp);
    // Pixels made again in the memory they have (their contents are undefined either way), so
    // that an animation's next frame needs no memory found and touched anew: of the same size,
    // or for marked work smaller, the memory kept and charged as it is.
    const bool inPlace = pixels && bpp != 0 &&
                         (bytes == capacity || (bytes < capacity && CMarkedDecode::current() != nullptr));
    // The charge is asked before any field changes, so a refusal leaves the old pixels and size in
    // place. When the memory is kept, the charge covers the whole kept capacity, not only the
    // bytes now used.
    if (bpp != 0 && !charge.remake(newWidth, newHeight, inPlace ? capacity : bytes))
        return true;
    // The old block is released before the new one is allocated, so the two are never held at
    // once.
    if (!inPlace) {
        pixels.reset();
        capacity = 0;
    }
    // Clearing external makes base() use the surface's own pixels from now on.
    external = nullptr;
    width = newWidth;
    height = newHeight;
    format = newFormat;
    flags = newFlags;
    if (bpp != 0 && !inPlace) {
        pixels.reset(new (std::nothrow) uint8_t[bytes]);
        capacity = pixels ? bytes : 0;
    }
    // An allocation failure, or an unknown format, gives back the charge again, so nothing stays
    // counted for a surface without pixels.
    if (!pixels)
        charge.giveBack();
    return !pixels;
}

// The surface's own pixels and charge are dropped and rows then come from memory. A null memory
// gives a 0 x 0 surface, whose getLine returns null.
void CSurface::attachPixels(uint8_t *memory, int newWidth, int newHeight, int newFormat) {
    pixels.reset();
    capacity = 0;
    charge.giveBack();
    external = memory;
    width = memory ? newWidth : 0;
    height = memory ? newHeight : 0;
    format = newFormat;
}

// Rows are packed, so row y starts y * width * bpp bytes in. An unknown format returns null, which
// makes getPixel, fill and clear do nothing.
uint8_t *CSurface::getLine(int y) {
    uint8_t *p = base();
    if (!p)
        return nullptr;
    if (format == SURFACE_ALPHA8)
        return p + static_cast<ptrdiff_t>(y) * width;
    if (format == SURFACE_RGB32 || format == SURFACE_ARGB32)
        return p + static_cast<ptrdiff_t>(y) * width * 4;
    return nullptr;
}

uint32_t CSurface::getPixel(const TPoint<int> &point) {
    uint8_t *row = getLine(point.y);
    if (!row)
        return 0xFFFFFFFFu;
    if (format == SURFACE_ALPHA8)
        return row[point.x];
    uint32_t value;
    // Copying through memcpy avoids a direct 32-bit load from a byte pointer.
    std::memcpy(&value, row + static_cast<ptrdiff_t>(point.x) * 4, 4);
    return value;
}

// For format 0 only the low byte of value is written: fill(0x12345678) sets every byte to 0x78.
void CSurface::fill(uint32_t value) {
    if (!getLine(0))
        return;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = getLine(y);
        if (format == SURFACE_ALPHA8) {
            std::memset(row, static_cast<int>(value & 0xFF), static_cast<size_t>(width));
        } else {
            uint32_t *px = reinterpret_cast<uint32_t *>(row);
            for (int x = 0; x < width; ++x)
                px[x] = value;
        }
    }
}

void CSurface::clear() {
    if (!getLine(0))
        return;
    for (int y = 0; y < height; ++y)
        std::memset(getLine(y), 0, static_cast<size_t>(width) * getBytesPerPixel());
}

void CSurface::extendEdges() {
    // A memory surface is allocated at exactly its size: there is no padding to fill.
    if (!getLine(0) || surfaceBytesPerPixel(format) == 0)
        return;
    int bpp = getBytesPerPixel();
    if (width < getTextureWidth()) {
        for (int y = 0; y < height; ++y) {
            // The last pixel of each row is copied into the single column just past the width.
            uint8_t *row = getLine(y);
            std::memcpy(row + static_cast<ptrdiff_t>(width) * bpp, row + static_cast<ptrdiff_t>(width - 1) * bpp,
                        static_cast<size_t>(bpp));
        }
    }
    if (height < getTextureHeight())
        std::memcpy(getLine(height), getLine(height - 1), static_cast<size_t>(getTextureWidth()) * bpp);
}

std::shared_ptr<CSurface> makeSurface() { return std::make_shared<CSurface>(); }

} // namespace veltane
