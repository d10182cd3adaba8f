// The software renderer, its frame buffer, and the recorded screen draws it composites where
// the frame changed.
#include "display/GdiRenderer.h"

#include <algorithm>
#include <cstring>

#include "display/Blend.h"
#include "display/Layer.h"
#include "display/SurfaceCopy.h"

namespace veltane {

// The render target starts as the frame buffer itself, and the format is set to 32-bit RGB before
// initialize gives the frame a size.
CGdiRenderer::CGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter)
    : presenter(std::move(presenter)), gdiRenderTarget(screenSurface()) {
    format = SURFACE_RGB32;
}

std::shared_ptr<CGdiRenderer> makeGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter) {
    return std::make_shared<CGdiRenderer>(std::move(presenter));
}

// Forgets the last frame's draws and marks the frame stale, so nothing recorded earlier is taken
// as drawn. It returns true and leaves a 0 x 0 frame with empty grids when there is no presenter,
// when attach returns true, or when create returns true. Otherwise the four grids take the new
// size, the whole frame counts as unshown so the first endFrame shows all of it, and the pixels
// are cleared.
bool CGdiRenderer::initialize(WindowHandle window) {
    pending.clear();
    lastDrawn.clear();
    wholeFrameStale = true;
    pixels.reset();
    width = height = 0;
    damage.reset(0, 0);
    overwritten.reset(0, 0);
    unshown.reset(0, 0);
    reported.reset(0, 0);
    int clientWidth = 0, clientHeight = 0;
    if (!presenter || presenter->attach(window, clientWidth, clientHeight))
        return true;
    if (create(clientWidth, clientHeight, SURFACE_RGB32, 0))
        return true;
    damage.reset(width, height);
    overwritten.reset(width, height);
    unshown.reset(width, height);
    reported.reset(width, height);
    unshown.markAll();
    CSurface::clear();
    return false;
}

// Each time a surface other than the frame buffer becomes the target, it gets a new number. record
// copies that number into every draw from the surface and sameDrawAs compares it, so a layer
// showing a surface that was drawn into since the last frame is drawn again. A null surface sends
// drawing back to the frame buffer.
void CGdiRenderer::setRenderTarget(ISurface *surface) {
    if (surface && !isScreen(surface)) {
        if (targetGenerations.size() > 4096)
            targetGenerations.clear(); // surfaces long gone; a forgotten one only costs a redraw
        targetGenerations[surface] = ++targetGenerationCount;
    }
    gdiRenderTarget = surface ? surface : screenSurface();
}

// On the screen the clear is recorded as a CLEAR draw with no owner, so it takes part in the
// damage comparison like any layer's draw.
void CGdiRenderer::clearRenderTarget() {
    if (isScreen(gdiRenderTarget))
        drawClear(nullptr);
    else if (gdiRenderTarget)
        gdiRenderTarget->clear();
}

void CGdiRenderer::captureScreen(std::shared_ptr<ISurface> surface) {
    // Nothing is copied when surface is null or its create returns true; the surface takes the
    // frame's size.
    if (!surface || surface->create(width, height, SURFACE_RGB32, 0))
        return;
    beforePixelAccess(false);
    TRect<int> frame(0, 0, width, height);
    CBlitRegion region = computeBlitRegion(frame, frame, nullptr, nullptr);
    if (!region.valid)
        return;
    // Reads the frame buffer as the draws read it: no further finishing, nothing made stale.
    runningDraws = true;
    copySurfaceRect(*surface, *this, region);
    runningDraws = false;
}

std::shared_ptr<ILayer> CGdiRenderer::createLayer() {
    return makeLayer(shared_from_this());
}

std::shared_ptr<ISurface> CGdiRenderer::createSurface() {
    return makeSurface();
}

// Finishes the recorded draws and clips both rectangles to the frame; without a presenter nothing
// is shown, yet false is still returned for a non-empty result.
bool CGdiRenderer::presentRect(const TRect<int> &targetClip, const TRect<int> &sourceClip) {
    beforePixelAccess(false);
    TRect<int> frame(0, 0, width, height);
    CBlitRegion region = computeBlitRegion(frame, frame, &sourceClip, &targetClip);
    if (!region.valid)
        return true;
    if (presenter)
        presenter->present(CSurface::getLine(0), getPitch(), region.srcX, region.srcY, region.dstX,
                           region.dstY, region.width, region.height);
    return false;
}

// Clearing unshown keeps the next endFrame from showing these pixels again unless they change.
void CGdiRenderer::present() {
    beforePixelAccess(false);
    if (presenter && CSurface::getLine(0))
        presenter->present(CSurface::getLine(0), getPitch(), 0, 0, 0, 0, width, height);
    unshown.clear();
}

// Turns the unshown tiles into rectangles band by band. With tile size T, band b covers rows b*T
// up to min((b+1)*T, height), and each span of changed pixel columns becomes one rectangle.
// Without a presenter or pixels it returns before clearing unshown, so the changes stay pending.
void CGdiRenderer::endFrame() {
    finishDraws();
    if (!presenter || !CSurface::getLine(0))
        return;
    // Rows of tiles with the same changed columns are shown as one rectangle.
    std::vector<platform::PresentRect> rects;
    std::vector<std::pair<int, int>> previous;
    size_t firstOfPrevious = 0;
    for (int band = 0; band < unshown.getBandCount(); ++band) {
        unshown.getSpans(band, spans);
        int y0 = band * CDamageGrid::kTileSize;
        int y1 = std::min(y0 + CDamageGrid::kTileSize, height);
        // When this band's spans equal the last band's, that band's rectangles grow down to y1
        // instead. For example, span [0, 200) in bands 0 and 1 gives one rectangle of height
        // min(2T, height). An empty band ends such a run, because previous becomes empty and never
        // equals a non-empty list.
        if (!spans.empty() && spans == previous) {
            for (size_t i = 0; i < spans.size(); ++i)
                rects[firstOfPrevious + i].h = y1 - rects[firstOfPrevious + i].y;
            continue;
        }
        firstOfPrevious = rects.size();
        for (const auto &span : spans)
            rects.push_back({span.first, y0, span.second - span.first, y1 - y0});
        previous = spans;
    }
    unshown.clear();
    presenter->presentRects(CSurface::getLine(0), getPitch(), rects);
}

const uint8_t *CGdiRenderer::getBitmap() {
    beforePixelAccess(false);
    return CSurface::getLine(0);
}

// lock and getLine hand out writable pixels, so they count as writes: the frame goes stale and all
// of it is marked unshown.
void CGdiRenderer::lock() {
    beforePixelAccess(true);
}

uint8_t *CGdiRenderer::getLine(int y) {
    beforePixelAccess(true);
    return CSurface::getLine(y);
}

uint32_t CGdiRenderer::getPixel(const TPoint<int> &point) {
    beforePixelAccess(false);
    // The base reads through getLine, which would count as a write.
    runningDraws = true;
    uint32_t value = CSurface::getPixel(point);
    runningDraws = false;
    return value;
}

void CGdiRenderer::fill(uint32_t value) {
    beforePixelAccess(true);
    CSurface::fill(value);
}

void CGdiRenderer::extendEdges() {
    beforePixelAccess(true);
    CSurface::extendEdges();
}

// The runningDraws guard lets the draws themselves, which reach the pixels through these
// overrides, run without finishing the draws again or marking the frame stale.
void CGdiRenderer::beforePixelAccess(bool writes) {
    if (runningDraws)
        return;
    finishDraws();
    // Pixels written from outside are not what the recorded draws made: the next frame draws
    // everything, and all of it is shown.
    if (writes) {
        wholeFrameStale = true;
        unshown.markAll();
    }
}

// ---- recorded draws ----

bool CGdiRenderer::ScreenDraw::sameDrawAs(const ScreenDraw &o) const {
    return kind == o.kind && sourceId == o.sourceId && sourceGeneration == o.sourceGeneration &&
           region.srcX == o.region.srcX && region.srcY == o.region.srcY && region.dstX == o.region.dstX &&
           region.dstY == o.region.dstY && region.width == o.region.width &&
           region.height == o.region.height && blendMode == o.blendMode && sourceKind == o.sourceKind &&
           level == o.level && colorKey == o.colorKey;
}

void CGdiRenderer::record(ScreenDraw draw) {
    // occurrence numbers one owner's draws 0, 1, 2 within the frame; drawCounts starts over each
    // time finishDraws runs.
    draw.occurrence = drawCounts[draw.owner]++;
    // The address is taken now because finishDraws releases source before this list becomes the
    // last frame's.
    draw.sourceId = draw.source.get();
    auto generation = targetGenerations.find(draw.sourceId);
    draw.sourceGeneration = generation == targetGenerations.end() ? 0 : generation->second;
    pending.push_back(std::move(draw));
}

void CGdiRenderer::drawComposite(const void *owner, bool sourceChanged, std::shared_ptr<ISurface> source,
                                 const CBlitRegion &region, int blendMode, int sourceKind, int level,
                                 uint32_t colorKey) {
    // What compositeRegion would draw nothing for is not recorded.
    if (!source || !region.valid || region.width < 1 || region.height < 1 ||
        (sourceKind != 1 && sourceKind != 2) || source->getBytesPerPixel() != 4 || blendMode < BLEND_NORMAL ||
        blendMode > BLEND_SCREEN)
        return;
    ScreenDraw draw;
    draw.kind = ScreenDraw::COMPOSITE;
    draw.owner = owner;
    draw.source = std::move(source);
    draw.region = region;
    draw.blendMode = blendMode;
    draw.sourceKind = sourceKind;
    // A level of 300 becomes 255, so the draw still counts as overwriting when the other
    // conditions hold.
    draw.level = std::clamp(level, 0, 255);
    draw.colorKey = colorKey;
    draw.sourceChanged = sourceChanged;
    // An opaque image at full strength in normal blending is copied.
    draw.overwrites = blendMode == BLEND_NORMAL && sourceKind == 1 && draw.level == 255;
    record(std::move(draw));
}

void CGdiRenderer::drawCopy(const void *owner, bool sourceChanged, std::shared_ptr<ISurface> source,
                            const CBlitRegion &region) {
    if (!source || !region.valid || region.width < 1 || region.height < 1 || source->getBytesPerPixel() != 4)
        return;
    ScreenDraw draw;
    draw.kind = ScreenDraw::COPY;
    draw.owner = owner;
    draw.source = std::move(source);
    draw.region = region;
    draw.sourceChanged = sourceChanged;
    draw.overwrites = true;
    record(std::move(draw));
}

void CGdiRenderer::drawClear(const void *owner) {
    if (width < 1 || height < 1)
        return;
    ScreenDraw draw;
    draw.kind = ScreenDraw::CLEAR;
    draw.owner = owner;
    // A clear covers the whole frame from (0, 0) and has no source, so its sourceId is null and
    // its generation 0. It matches the last frame's clear with the same owner and occurrence.
    draw.region.width = width;
    draw.region.height = height;
    draw.region.valid = 1;
    draw.overwrites = true;
    record(std::move(draw));
}

void CGdiRenderer::addDamage(const TRect<int> &rect) {
    // Kept apart from the recorded draws: computeDamage adds it to the damage, and finishDraws
    // empties it.
    reported.mark(rect.left, rect.top, rect.width, rect.height);
}

void CGdiRenderer::computeDamage() {
    damage.clear();
    if (wholeFrameStale || !damageTracking) {
        damage.markAll();
        return;
    }
    damage.add(reported);
    // A draw counts as done already when the last frame made the same draw, from the same
    // unchanged pixels and in the same order among the draws found again; the rest is drawn,
    // where it lies now and where it lay before.
    std::unordered_map<const void *, std::vector<int>> before;
    // Maps each owner to a list whose slot n holds the index in lastDrawn of that owner's draw n,
    // or -1 where no draw filled the slot.
    for (size_t i = 0; i < lastDrawn.size(); ++i) {
        std::vector<int> &list = before[lastDrawn[i].owner];
        list.resize(std::max<size_t>(list.size(), static_cast<size_t>(lastDrawn[i].occurrence) + 1), -1);
        list[static_cast<size_t>(lastDrawn[i].occurrence)] = static_cast<int>(i);
    }
    std::vector<char> foundAgain(lastDrawn.size(), 0);
    int lastIndex = -1;
    for (const ScreenDraw &draw : pending) {
        int index = -1;
        auto found = before.find(draw.owner);
        if (found != before.end() && static_cast<size_t>(draw.occurrence) < found->second.size())
            index = found->second[static_cast<size_t>(draw.occurrence)];
        // Requiring index > lastIndex keeps the matched draws in their old order, and -1 never
        // passes. Example: if the last frame drew A then B and this one draws B then A, B matches,
        // but A's index is below B's, so A is drawn again at its new place and its old one.
        if (index > lastIndex && !draw.sourceChanged &&
            draw.sameDrawAs(lastDrawn[static_cast<size_t>(index)])) {
            foundAgain[static_cast<size_t>(index)] = 1;
            lastIndex = index;
            continue;
        }
        damage.mark(draw.region.dstX, draw.region.dstY, draw.region.width, draw.region.height);
    }
    // Last-frame draws that were not found again leave their old area to be drawn afresh.
    for (size_t i = 0; i < lastDrawn.size(); ++i) {
        const CBlitRegion &r = lastDrawn[i].region;
        if (!foundAgain[i])
            damage.mark(r.dstX, r.dstY, r.width, r.height);
    }
    // Drawing the same draws again gives the same pixels only where one of them replaces what
    // lies below; elsewhere (blends over what the last frame left) the frame is drawn again
    // as it was before, every time.
    overwritten.clear();
    for (const ScreenDraw &draw : pending)
        if (draw.overwrites)
            overwritten.markInside(draw.region.dstX, draw.region.dstY, draw.region.width, draw.region.height);
    // When every tile is overwritten, no blended draw depends on the last frame's pixels, so the
    // second pass is skipped.
    if (!overwritten.isFull())
        for (const ScreenDraw &draw : pending)
            if (!draw.overwrites)
                damage.markWhereNot(draw.region.dstX, draw.region.dstY, draw.region.width, draw.region.height,
                                    overwritten);
}

void CGdiRenderer::runDraw(const ScreenDraw &draw, int x0, int y0, int x1, int y1) {
    const CBlitRegion &r = draw.region;
    // Clips the draw's screen rectangle to [x0, x1) x [y0, y1) and moves the source origin by the
    // same offset. Example: a 50 x 40 draw at (10, 20) from source (0, 0), run for x 32..64 and y
    // 32..64, becomes 28 x 28 at (32, 32) from source (22, 12).
    int left = std::max(x0, r.dstX), top = std::max(y0, r.dstY);
    int right = std::min(x1, r.dstX + r.width), bottom = std::min(y1, r.dstY + r.height);
    if (left >= right || top >= bottom)
        return;
    if (draw.kind == ScreenDraw::CLEAR) {
        // A clear writes zero into all four bytes of each pixel in the clipped rows.
        for (int y = top; y < bottom; ++y)
            std::memset(CSurface::getLine(y) + static_cast<ptrdiff_t>(left) * 4, 0,
                        static_cast<size_t>(right - left) * 4);
        return;
    }
    CBlitRegion part;
    part.srcX = r.srcX + (left - r.dstX);
    part.srcY = r.srcY + (top - r.dstY);
    part.dstX = left;
    part.dstY = top;
    part.width = right - left;
    part.height = bottom - top;
    part.valid = 1;
    if (draw.kind == ScreenDraw::COPY)
        copySurfaceRect(*this, *draw.source, part);
    else
        compositeRegion(*this, *draw.source, part, draw.blendMode, draw.sourceKind, draw.level,
                        draw.colorKey);
}

void CGdiRenderer::finishDraws() {
    if (runningDraws)
        return;
    // Nothing recorded since the last time: the frame buffer holds what the last draws made
    // (a frame without draws leaves it as it is).
    if (pending.empty() && reported.isEmpty())
        return;
    // Without a frame buffer the recorded draws are dropped, and lastDrawn stays as it was.
    if (!CSurface::getLine(0)) {
        pending.clear();
        drawCounts.clear();
        return;
    }
    computeDamage();
    // runningDraws stays set while the draws run, so the copies and composites, which reach the
    // pixels through getLine, do not re-enter finishDraws or mark the frame stale.
    runningDraws = true;
    // A band of rows at a time, every draw into it while it is in the cache.
    if (!damage.isEmpty() && !pending.empty()) {
        for (int band = 0; band < damage.getBandCount(); ++band) {
            damage.getSpans(band, spans);
            if (spans.empty())
                continue;
            int y0 = band * CDamageGrid::kTileSize;
            int y1 = std::min(y0 + CDamageGrid::kTileSize, height);
            // Draws run in recorded order within each band, so later layers land on earlier ones;
            // a draw whose rows miss the band is skipped.
            for (const ScreenDraw &draw : pending) {
                if (draw.region.dstY >= y1 || draw.region.dstY + draw.region.height <= y0)
                    continue;
                for (const auto &span : spans)
                    runDraw(draw, span.first, y0, span.second, y1);
            }
        }
    }
    runningDraws = false;
    // The drawn damage becomes unshown for endFrame. The draws, with their images released, become
    // the list the next frame compares against.
    unshown.add(damage);
    reported.clear();
    wholeFrameStale = false;
    for (ScreenDraw &draw : pending)
        draw.source.reset();
    lastDrawn.swap(pending);
    pending.clear();
    drawCounts.clear();
}

} // namespace veltane
