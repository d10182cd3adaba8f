// Painting into a 32-bit surface in memory (blue, green, red, alpha per pixel): filled and
// outlined rectangles and coverage masks in one colour, all clipped to a rectangle. The
// engine's own controls (a text field, the input dialog) paint themselves with it.
#pragma once

#include <cstdint>

#include "geometry/Rect.h"

namespace veltane {

class ISurface;

class CCanvas {
public:
    // Paints into the surface, which must be a locked 32-bit surface with addressable rows.
    explicit CCanvas(ISurface &surface);

    int getWidth() const { return width; }
    int getHeight() const { return height; }
    // Painting stays inside this rectangle (and the surface); the whole surface at first.
    void setClip(int x, int y, int w, int h);
    void resetClip();

    // Colours are 0xRRGGBB and paint opaquely.
    void fillRect(int x, int y, int w, int h, uint32_t rgb);
    // A frame of the given thickness inside the rectangle.
    void frameRect(int x, int y, int w, int h, int thickness, uint32_t rgb);
    // Blends rgb over the pixels by a coverage mask (one byte per pixel, 255 = covered) whose
    // top-left corner lands at x, y.
    void blendMask(int x, int y, const uint8_t *mask, int w, int h, int pitch, uint32_t rgb);

private:
    uint8_t *pixelAt(int x, int y);

    ISurface &surface;
    int width;
    int height;
    int clipLeft = 0;
    int clipTop = 0;
    int clipRight = 0;
    int clipBottom = 0;
};

} // namespace veltane
