// Clipped painting into 32-bit memory surfaces.
#include "display/Canvas.h"

#include <algorithm>

#include "display/Surface.h"

namespace veltane {

namespace {

// This is a linear mix with +127 for rounding. For example, under 0, over 255 and coverage 128
// give (32640 + 127) / 255 = 128. A falling channel (under 255, over 0) truncates -127.5 to -127,
// which also gives 128.
uint8_t blendChannel(uint8_t under, uint8_t over, int coverage) {
    return static_cast<uint8_t>(under + ((static_cast<int>(over) - under) * coverage + 127) / 255);
}

} // namespace

// A surface that is not 4 bytes per pixel gets width and height 0. The clip is then empty and
// every paint call draws nothing.
CCanvas::CCanvas(ISurface &surface)
    : surface(surface), width(surface.getBytesPerPixel() == 4 ? surface.getWidth() : 0),
      height(surface.getBytesPerPixel() == 4 ? surface.getHeight() : 0) {
    resetClip();
}

void CCanvas::resetClip() {
    clipLeft = clipTop = 0;
    clipRight = width;
    clipBottom = height;
}

// The clip is kept inside the surface, and right and bottom never fall below left and top. A
// negative w or h gives an empty clip; x -10 with w 30 gives columns 0 to 20.
void CCanvas::setClip(int x, int y, int w, int h) {
    clipLeft = std::clamp(x, 0, width);
    clipTop = std::clamp(y, 0, height);
    clipRight = std::clamp(x + std::max(0, w), clipLeft, width);
    clipBottom = std::clamp(y + std::max(0, h), clipTop, height);
}

// Rows are fetched from the surface on each call. A null row makes the painting loops skip that
// row.
uint8_t *CCanvas::pixelAt(int x, int y) {
    uint8_t *row = surface.getLine(y);
    return row ? row + static_cast<ptrdiff_t>(x) * 4 : nullptr;
}

void CCanvas::fillRect(int x, int y, int w, int h, uint32_t rgb) {
    // The painted span is the half-open overlap of [x, x+w) with the clip. It is empty when right
    // <= left.
    const int left = std::max(x, clipLeft), right = std::min(x + w, clipRight);
    const int top = std::max(y, clipTop), bottom = std::min(y + h, clipBottom);
    for (int row = top; row < bottom; ++row) {
        uint8_t *p = pixelAt(left, row);
        for (int column = left; p && column < right; ++column, p += 4) {
            // 0xRRGGBB is stored in blue, green, red byte order, and alpha is forced to 255.
            p[0] = static_cast<uint8_t>(rgb);
            p[1] = static_cast<uint8_t>(rgb >> 8);
            p[2] = static_cast<uint8_t>(rgb >> 16);
            p[3] = 0xFF;
        }
    }
}

void CCanvas::frameRect(int x, int y, int w, int h, int thickness, uint32_t rgb) {
    // Thickness is capped at half of each side rounded up. Thickness 10 on a 5-wide rectangle
    // becomes 3, so the two side strips overlap by at most one column.
    const int t = std::min({thickness, w / 2 + w % 2, h / 2 + h % 2});
    if (t <= 0)
        return;
    fillRect(x, y, w, t, rgb);
    fillRect(x, y + h - t, w, t, rgb);
    // The side strips cover only the rows between the top and bottom bands, so corners are painted
    // once. When h - 2t is not positive, they paint nothing.
    fillRect(x, y + t, t, h - 2 * t, rgb);
    fillRect(x + w - t, y + t, t, h - 2 * t, rgb);
}

void CCanvas::blendMask(int x, int y, const uint8_t *mask, int w, int h, int pitch, uint32_t rgb) {
    if (!mask)
        return;
    const int left = std::max(x, clipLeft), right = std::min(x + w, clipRight);
    const int top = std::max(y, clipTop), bottom = std::min(y + h, clipBottom);
    for (int row = top; row < bottom; ++row) {
        // The mask is indexed from its own origin (x, y), so clipping on the left or top skips
        // mask bytes rather than shifting the mask.
        const uint8_t *coverage = mask + static_cast<ptrdiff_t>(row - y) * pitch + (left - x);
        uint8_t *p = pixelAt(left, row);
        for (int column = left; p && column < right; ++column, p += 4, ++coverage) {
            // Zero coverage leaves the pixel untouched. The alpha byte is never changed here.
            if (*coverage == 0)
                continue;
            p[0] = blendChannel(p[0], static_cast<uint8_t>(rgb), *coverage);
            p[1] = blendChannel(p[1], static_cast<uint8_t>(rgb >> 8), *coverage);
            p[2] = blendChannel(p[2], static_cast<uint8_t>(rgb >> 16), *coverage);
        }
    }
}

} // namespace veltane
