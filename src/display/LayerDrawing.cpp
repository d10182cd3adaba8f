// Software drawing of layers: mask transitions, resampling through the world matrix into a
// work surface, and the composite into the renderer's current target.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/Blend.h"
#include "display/BlitRegion.h"
#include "display/GdiRenderer.h"
#include "display/Layer.h"
#include "display/SurfaceCopy.h"

namespace veltane {

namespace {

// Float to int for pixel positions: rounds down and stays far inside the int range, so an
// extreme scale or position (reachable through easing) cannot overflow.
int floorToInt(float v) {
    if (!(v > -536870912.0f))
        return -536870912;
    if (v > 536870912.0f)
        return 536870912;
    return static_cast<int>(std::floor(v));
}

// 16.16 fixed point in 64 bits, clamped to the 32-bit range.
int64_t toFixed(double v) {
    if (!(v > -2147483648.0))
        return -2147483648LL;
    if (v > 2147483647.0)
        return 2147483647LL;
    return static_cast<int64_t>(v);
}

// The mask level at (x, y): the byte of an 8-bit surface or the alpha of a 32-bit one.
inline int maskLevel(ISurface &mask, int x, int y) {
    const uint8_t *row = mask.getLine(y);
    return mask.getBytesPerPixel() == 1 ? row[x] : row[x * 4 + 3];
}

} // namespace

void CLayer::prepareMaskSurface() {
    if (!maskSurface || maskTransitionVague < 0)
        return;
    if (!transitionSurface)
        transitionSurface = renderer ? renderer->createSurface() : makeSurface();
    if (!transitionSurface)
        return;
    int mw = maskSurface->getWidth(), mh = maskSurface->getHeight();
    if (transitionSurface->getWidth() != mw || transitionSurface->getHeight() != mh) {
        if (transitionSurface->create(mw, mh, SURFACE_ALPHA8, 0) &&
            transitionSurface->create(mw, mh, SURFACE_ARGB32, 0))
            return;
    }
    int v = maskTransitionVague, p = maskTransitionStep;
    float k = v > 0 ? 256.0f / static_cast<float>(2 * v) : 0.0f;
    uint8_t level[256];
    for (int m = 0; m < 256; ++m) {
        if (m <= p - v)
            level[m] = 255;
        else if (m < p + v)
            level[m] = static_cast<uint8_t>(std::min(255, static_cast<int>(static_cast<float>(p + v - m) * k)));
        else
            level[m] = 0;
    }
    maskSurface->lock();
    transitionSurface->lock();
    int outFormat = transitionSurface->getFormat();
    if (outFormat == SURFACE_RGB32 || !maskSurface->getLine(0) || !transitionSurface->getLine(0))
        return;
    for (int y = 0; y < mh; ++y) {
        const uint8_t *in = maskSurface->getLine(y);
        uint8_t *out = transitionSurface->getLine(y);
        for (int x = 0; x < mw; ++x) {
            if (outFormat == SURFACE_ALPHA8)
                out[x] = level[in[x]];
            else
                out[x * 4 + 3] = level[in[x]];
        }
    }
}

void CLayer::prepareTransformedSurface(const CMatrix2D &world, int dirty, bool smooth) {
    if (!surface || scaleX <= 0.0f || scaleY <= 0.0f || !visible)
        return;
    if (!transformChanged && !(dirty & DIRTY_REDRAW))
        return;
    bool hasClip = clipRect.width != 0.0f && clipRect.height != 0.0f;
    int sw = surface->getWidth(), sh = surface->getHeight();
    if (hasClip) {
        sw = std::min(static_cast<int>(clipRect.width), sw);
        sh = std::min(static_cast<int>(clipRect.height), sh);
    }
    const TPoint<float> corners[4] = {
        world.transformPoint(0.5f, 0.5f), world.transformPoint(sw - 0.5f, 0.5f),
        world.transformPoint(0.5f, sh - 0.5f), world.transformPoint(sw - 0.5f, sh - 0.5f)};
    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto &c : corners) {
        minX = std::min(minX, c.x);
        maxX = std::max(maxX, c.x);
        minY = std::min(minY, c.y);
        maxY = std::max(maxY, c.y);
    }
    // Rounded down rather than toward zero, so a layer left of or above the origin keeps its
    // place and its last column.
    destRect.setLeft(floorToInt(minX));
    destRect.setTop(floorToInt(minY));
    destRect.setRight(floorToInt(maxX));
    destRect.setBottom(floorToInt(maxY));
    transformChanged = false;
    if (!workSurfaceClipped && !(dirty & DIRTY_REDRAW) && workSurface)
        return;
    workSurfaceClipped = false;
    // An 8-bit image is drawn as what the GPU renderer samples from it: black with the value
    // as alpha. It is turned into such an ARGB work surface here.
    const bool alphaSource = surface->getFormat() == SURFACE_ALPHA8;
    if (world.isIdentityLinear()) {
        if (!hasClip && !maskSurface && !alphaSource) {
            workSurface = surface;
            workSurfaceRebuilt = true;
            return;
        }
        smooth = false;
    }

    ISurface *target = renderer ? renderer->getRenderTarget() : nullptr;
    int tw = target ? target->getWidth() : 0, th = target ? target->getHeight() : 0;
    if (destRect.right < 0 || destRect.bottom < 0 || (target && (destRect.left > tw - 1 || destRect.top > th - 1))) {
        workSurfaceClipped = true;
        return;
    }
    float startX = std::max(0.0f, minX), startY = std::max(0.0f, minY);
    if (destRect.left < 0) {
        destRect.setLeft(0);
        workSurfaceClipped = true;
    }
    if (destRect.top < 0) {
        destRect.setTop(0);
        workSurfaceClipped = true;
    }
    if (target && destRect.right > tw - 1) {
        destRect.setRight(tw - 1);
        workSurfaceClipped = true;
    }
    if (target && destRect.bottom > th - 1) {
        destRect.setBottom(th - 1);
        workSurfaceClipped = true;
    }

    // An opaque image that is rotated, skewed or masked gets a work surface with alpha, so the
    // parts outside the image (and the masked parts) stay transparent instead of black.
    int sourceFormat = surface->getFormat();
    bool rotated = world.b != 0.0f || world.c != 0.0f;
    int workFormat = (sourceFormat == SURFACE_RGB32 && (rotated || maskSurface)) || alphaSource
                         ? SURFACE_ARGB32
                         : sourceFormat;
    auto work = makeSurface();
    if (work->create(destRect.width, destRect.height, workFormat, 0)) {
        workSurface.reset();
        return;
    }
    workSurface = work;
    workSurfaceRebuilt = true;

    int minSX = hasClip && clipRect.left > 0.0f ? static_cast<int>(clipRect.left) : 0;
    int minSY = hasClip && clipRect.top > 0.0f ? static_cast<int>(clipRect.top) : 0;
    int maxSX = surface->getWidth() - 1, maxSY = surface->getHeight() - 1;
    if (hasClip && clipRect.right < static_cast<float>(maxSX))
        maxSX = static_cast<int>(clipRect.right);
    if (hasClip && clipRect.bottom < static_cast<float>(maxSY))
        maxSY = static_cast<int>(clipRect.bottom);

    TPoint<float> start = inverseMatrix.transformPoint(startX, startY);
    if (hasClip) {
        start.x += static_cast<float>(minSX);
        start.y += static_cast<float>(minSY);
    }
    const int64_t X0 = toFixed(static_cast<double>(start.x) * 65536.0);
    const int64_t Y0 = toFixed(static_cast<double>(start.y) * 65536.0);
    const int64_t ax = toFixed(static_cast<double>(inverseMatrix.a) * 65536.0);
    const int64_t cx = toFixed(static_cast<double>(inverseMatrix.c) * 65536.0);
    const int64_t bx = toFixed(static_cast<double>(inverseMatrix.b) * 65536.0);
    const int64_t dx = toFixed(static_cast<double>(inverseMatrix.d) * 65536.0);

    surface->lock();
    work->lock();
    if (!surface->getLine(0) || !work->getLine(0))
        return;
    const int bpp = surface->getBytesPerPixel();
    const bool opaqueSource = sourceFormat == SURFACE_RGB32;
    const bool promote = workFormat != sourceFormat;
    ISurface *mask = nullptr;
    if (maskSurface)
        mask = maskTransitionVague < 0 || !transitionSurface ? maskSurface.get() : transitionSurface.get();
    if (mask) {
        mask->lock();
        if (!mask->getLine(0))
            mask = nullptr;
    }
    // An opaque image's fourth byte is not alpha: it counts as 255.
    auto sourceAlpha = [&](const uint8_t *p) { return opaqueSource ? 255 : p[3]; };

    const int outWidth = work->getWidth();
    const int outBpp = work->getBytesPerPixel();
    for (int j = 0; j < work->getHeight(); ++j) {
        int64_t X = X0 + j * bx;
        int64_t Y = Y0 + j * dx;
        uint8_t *out = work->getLine(j);
        for (int i = 0; i < outWidth; ++i, X += ax, Y += cx) {
            uint8_t *o = out + static_cast<ptrdiff_t>(i) * outBpp;
            int64_t sx64 = X >> 16, sy64 = Y >> 16;
            if (sx64 < minSX || sx64 > maxSX || sy64 < minSY || sy64 > maxSY) {
                std::memset(o, 0, static_cast<size_t>(outBpp));
                continue;
            }
            int sx = static_cast<int>(sx64), sy = static_cast<int>(sy64);
            const uint8_t *p = surface->getLine(sy) + static_cast<ptrdiff_t>(sx) * bpp;
            if (alphaSource) {
                // No mask reaches an 8-bit image (setMaskSurface refuses it).
                o[0] = o[1] = o[2] = 0;
                if (!smooth || sx >= maxSX || sy >= maxSY) {
                    o[3] = p[0];
                    continue;
                }
                int fx = static_cast<int>((X >> 8) & 255), fy = static_cast<int>((Y >> 8) & 255);
                const uint8_t *below = surface->getLine(sy + 1) + sx;
                o[3] = static_cast<uint8_t>((p[0] * ((256 - fy) * (255 - fx) / 256 + 1) / 256 +
                                             p[1] * ((256 - fy) * fx / 256 + 1) / 256 +
                                             below[0] * ((fy + 1) * (255 - fx) / 256 + 1) / 256 +
                                             below[1] * ((fy + 1) * fx / 256 + 1) / 256) &
                                            0xFF);
                continue;
            }
            if (!smooth || sx >= maxSX || sy >= maxSY) {
                std::memcpy(o, p, static_cast<size_t>(bpp));
                if (mask)
                    o[3] = static_cast<uint8_t>(sourceAlpha(p) * (maskLevel(*mask, sx, sy) + 1) / 256);
                else if (promote)
                    o[3] = 255;
                continue;
            }
            int fx = static_cast<int>((X >> 8) & 255), fy = static_cast<int>((Y >> 8) & 255);
            const int w00 = (256 - fy) * (255 - fx) / 256 + 1;
            const int w10 = (256 - fy) * fx / 256 + 1;
            const int w01 = (fy + 1) * (255 - fx) / 256 + 1;
            const int w11 = (fy + 1) * fx / 256 + 1;
            const uint8_t *p10 = p + bpp;
            const uint8_t *p01 = surface->getLine(sy + 1) + static_cast<ptrdiff_t>(sx) * bpp;
            const uint8_t *p11 = p01 + bpp;
            auto mix = [&](int a, int b, int c, int d) {
                return (a * w00 / 256 + b * w10 / 256 + c * w01 / 256 + d * w11 / 256) & 0xFF;
            };
            int colourBytes = (mask || promote) ? 3 : bpp;
            for (int c = 0; c < colourBytes; ++c)
                o[c] = static_cast<uint8_t>(mix(p[c], p10[c], p01[c], p11[c]));
            if (mask) {
                int A = opaqueSource ? 255 : mix(p[3], p10[3], p01[3], p11[3]);
                int M = mix(maskLevel(*mask, sx, sy), maskLevel(*mask, sx + 1, sy), maskLevel(*mask, sx, sy + 1),
                            maskLevel(*mask, sx + 1, sy + 1));
                o[3] = static_cast<uint8_t>(A * (M + 1) / 256);
            } else if (promote) {
                o[3] = 255;
            }
        }
    }
}

void CLayer::onRender(CMatrix2D &world, float alphaLevel, int dirty) {
    if (!surface || !renderer)
        return;
    prepareMaskSurface();
    prepareTransformedSurface(world, dirty, true);
    ISurface *target = renderer->getRenderTarget();
    if (!target || !workSurface)
        return;
    int tw = target->getWidth(), th = target->getHeight();
    // A pure move may change the rounded size by a pixel: never read past the work surface.
    TRect<int> placed(destRect.left, destRect.top, std::min(destRect.width, workSurface->getWidth()),
                      std::min(destRect.height, workSurface->getHeight()));
    CBlitRegion region = computeBlitRegion(placed, TRect<int>(0, 0, tw, th), nullptr, nullptr);
    if (!region.valid)
        return;
    bool colourSource = workSurface->getBytesPerPixel() == 4;
    // Onto the software renderer's screen the draw is recorded; the renderer composites it at
    // the end of the frame where the frame changed.
    auto *screen = dynamic_cast<CGdiRenderer *>(renderer.get());
    if (screen && !screen->isScreen(target))
        screen = nullptr;
    bool sourceChanged = (dirty & DIRTY_REDRAW) || workSurfaceRebuilt;
    if (screen)
        workSurfaceRebuilt = false;
    if (renderer->isClearPending()) {
        // The first layer drawn into a target replaces it; an 8-bit image draws nothing, so
        // the target is then cleared whole.
        bool covers =
            destRect.left <= 0 && destRect.top <= 0 && destRect.right >= tw - 1 && destRect.bottom >= th - 1;
        if (screen) {
            if (!covers || !colourSource)
                screen->drawClear(this);
            if (colourSource)
                screen->drawCopy(this, sourceChanged, workSurface, region);
        } else {
            target->lock();
            if (!covers || !colourSource)
                target->clear();
            if (colourSource)
                copySurfaceRect(*target, *workSurface, region);
        }
        renderer->setClearPending(false);
        return;
    }
    // Alpha above 1 is reachable through tweens and easing: clamp before it becomes a byte.
    double scaled = std::floor(static_cast<double>(alphaLevel) * 255.0 + 0.5);
    int level = scaled > 255.0 ? 255 : scaled > 0.0 ? static_cast<int>(scaled) : 0;
    if (screen)
        screen->drawComposite(this, sourceChanged, workSurface, region, blendMode, workSurface->getFormat(),
                              level, static_cast<uint32_t>(colorKey) & 0xFFFFFFu);
    else
        compositeRegion(*target, *workSurface, region, blendMode, workSurface->getFormat(), level,
                        static_cast<uint32_t>(colorKey) & 0xFFFFFFu);
}

} // namespace veltane
