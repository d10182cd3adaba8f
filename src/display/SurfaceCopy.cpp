// Copying, tiling and resampling whole surfaces.
#include "display/SurfaceCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace veltane {

// Region coordinates are used as given, and every row is read and written at 4 bytes per pixel.
// Nothing is copied when either surface has no pixels.
void copySurfaceRect(ISurface &target, ISurface &source, const CBlitRegion &region) {
    target.lock();
    source.lock();
    if (!target.getLine(0) || !source.getLine(0))
        return;
    size_t bytes = static_cast<size_t>(region.width) * 4;
    for (int k = 0; k < region.height; ++k)
        std::memcpy(target.getLine(region.dstY + k) + static_cast<ptrdiff_t>(region.dstX) * 4,
                    source.getLine(region.srcY + k) + static_cast<ptrdiff_t>(region.srcX) * 4, bytes);
}

void tileSurface(ISurface &target, ISurface &source) {
    target.lock();
    source.lock();
    if (!target.getLine(0) || !source.getLine(0) || source.getHeight() < 1)
        return;
    // The target row is filled in source-width pieces. Example: a source 3 pixels wide (12 bytes)
    // and a target 10 pixels wide (40 bytes) give copies of 12, 12, 12 and then 4 bytes.
    size_t piece = static_cast<size_t>(source.getWidth()) * source.getBytesPerPixel();
    size_t rowBytes = static_cast<size_t>(target.getWidth()) * target.getBytesPerPixel();
    // A zero-width source would never advance the inner loop, so the function stops here.
    if (piece == 0)
        return;
    for (int y = 0; y < target.getHeight(); ++y) {
        uint8_t *row = target.getLine(y);
        // Target row y repeats source row y modulo the source height, so the rows wrap vertically.
        const uint8_t *from = source.getLine(y % source.getHeight());
        for (size_t done = 0; done < rowBytes; done += piece)
            std::memcpy(row + done, from, std::min(piece, rowBytes - done));
    }
}

namespace {
// 16.16 values are computed in 64 bits and kept within 32 bits, so extreme scales cannot overflow.
int64_t toFixed(double v) {
    // The negated comparison also catches NaN, which becomes the minimum value rather than an
    // undefined conversion.
    if (!(v > -2147483648.0))
        return -2147483648LL;
    if (v > 2147483647.0)
        return 2147483647LL;
    return static_cast<int64_t>(v);
}
} // namespace

void resampleSurface(ISurface &target, int tw, int th, float sx, float sy, float sw, float sh, float tx, float ty,
                     ISurface &source) {
    // The source rectangle is clamped to the source's bounds, start and end.
    float W = static_cast<float>(source.getWidth());
    float H = static_cast<float>(source.getHeight());
    // A negative start shortens the width by the same amount: sx = -10 with sw = 100 becomes sx =
    // 0 with sw = 90.
    if (sx < 0.0f) {
        sw += sx;
        sx = 0.0f;
    }
    if (sy < 0.0f) {
        sh += sy;
        sy = 0.0f;
    }
    sw = std::min(sw, W - sx);
    sh = std::min(sh, H - sy);
    // The negated tests also reject NaN widths and heights.
    if (!(sw > 0.0f) || !(sh > 0.0f) || tw < 1 || th < 1)
        return;
    int bpp = source.getBytesPerPixel();
    if (bpp != target.getBytesPerPixel())
        return;
    // Example: sw = 400 into tw = 100 gives a ratio of 0.25. The picture is first resampled into a
    // 200-wide intermediate (ratio exactly 0.5, so no further halving), then from 200 to 100.
    if (tw / sw < 0.5f || th / sh < 0.5f) {
        CSurface half;
        int hw = static_cast<int>(std::ceil(sw * 0.5f));
        int hh = static_cast<int>(std::ceil(sh * 0.5f));
        if (half.create(hw, hh, source.getFormat(), 0))
            return;
        resampleSurface(half, hw, hh, sx, sy, sw, sh, 0.0f, 0.0f, source);
        resampleSurface(target, tw, th, 0.0f, 0.0f, static_cast<float>(hw), static_cast<float>(hh), tx, ty, half);
        return;
    }
    // The source step per target pixel is in 16.16 units; sw = 200 and tw = 100 give 200 * 65535 /
    // 100 = 131070, about 2.0.
    int64_t stepX = toFixed(static_cast<double>(sw) * 65535.0 / tw);
    int64_t stepY = toFixed(static_cast<double>(sh) * 65535.0 / th);
    int64_t X0 = toFixed(static_cast<double>(stepX) * tx + static_cast<double>(sx) * 65535.0);
    int64_t Y = toFixed(static_cast<double>(stepY) * ty + static_cast<double>(sy) * 65535.0);
    source.lock();
    target.lock();
    if (!source.getLine(0) || !target.getLine(0))
        return;
    int srcW = source.getWidth();
    int srcH = source.getHeight();
    int startX = static_cast<int>(tx);
    int startY = static_cast<int>(ty);
    for (int j = 0; j < th; ++j, Y += stepY) {
        int row = startY + j;
        // Rows outside the target are skipped, but Y still advances, so a cut-off destination
        // keeps its sample positions.
        if (row < 0 || row >= target.getHeight())
            continue;
        // The integer part picks the upper source row, clamped into the source. y1 is clamped at
        // the bottom edge, so the last row blends with itself.
        int y0 = static_cast<int>(std::clamp<int64_t>(Y >> 16, 0, srcH - 1));
        int y1 = std::min(y0 + 1, srcH - 1);
        // The top 8 bits of the fraction give a weight from 0 to 255 toward the next row (wx does
        // the same for the next column).
        int wy = static_cast<int>((Y >> 8) & 255);
        const uint8_t *top = source.getLine(y0);
        const uint8_t *bottom = source.getLine(y1);
        uint8_t *out = target.getLine(row);
        int64_t X = X0;
        for (int i = 0; i < tw; ++i, X += stepX) {
            int col = startX + i;
            if (col < 0 || col >= target.getWidth())
                continue;
            int x0 = static_cast<int>(std::clamp<int64_t>(X >> 16, 0, srcW - 1));
            int x1 = std::min(x0 + 1, srcW - 1);
            int wx = static_cast<int>((X >> 8) & 255);
            for (int c = 0; c < bpp; ++c) {
                int a = top[x0 * bpp + c], b = top[x1 * bpp + c];
                // Example: a = 10, b = 210 and wx = 128 give 10 + (200 * 128 >> 8) = 110.
                int upper = a + ((b - a) * wx >> 8);
                a = bottom[x0 * bpp + c];
                b = bottom[x1 * bpp + c];
                int lower = a + ((b - a) * wx >> 8);
                out[col * bpp + c] = static_cast<uint8_t>(upper + ((lower - upper) * wy >> 8));
            }
        }
    }
}

} // namespace veltane
