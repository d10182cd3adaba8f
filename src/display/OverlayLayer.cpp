// Overlay pictures painted on demand and drawn through a layer of the renderer.
#include "display/OverlayLayer.h"

#include "display/Canvas.h"
#include "display/GraphicsRenderer.h"
#include "display/Layer.h"
#include "display/Surface.h"

namespace veltane {

COverlayLayer::COverlayLayer(std::shared_ptr<IGraphicsRenderer> renderer, Painter painter)
    : renderer(std::move(renderer)), painter(std::move(painter)) {}

COverlayLayer::~COverlayLayer() = default;

// The position moves on every call, but only a change of size drops the surface, so the next
// onRender makes one at the new size and paints it; the same size keeps the painted pixels.
void COverlayLayer::setBounds(int left, int top, int w, int h) {
    setX(static_cast<float>(left));
    setY(static_cast<float>(top));
    if (w != width || h != height) {
        width = w;
        height = h;
        surface.reset();
        invalidate();
    }
}

void COverlayLayer::invalidate() {
    paintPending = true;
    markDirty(DIRTY_REDRAW);
}

void COverlayLayer::onRender(CMatrix2D &world, float alphaLevel, int) {
    if (!renderer || width < 1 || height < 1)
        return;
    // The layer and surface are made on first draw, and again after a failure, so nothing is
    // allocated until the overlay is drawn with a renderer.
    if (!layer)
        layer = renderer->createLayer();
    if (!layer)
        return;
    if (!surface) {
        surface = renderer->createSurface();
        // A picture larger than a surface may be is not drawn.
        if (!surface || surface->create(width, height, SURFACE_RGB32, 0)) {
            surface.reset();
            return;
        }
        layer->setSurface(surface);
        paintPending = true;
    }
    if (paintPending) {
        // Cleared before painting: an invalidate made by the painter itself still leaves a paint
        // pending for the next frame.
        paintPending = false;
        surface->lock();
        CCanvas canvas(*surface);
        if (painter)
            painter(canvas);
        ++paintCount;
        layer->addDirtyFlags(DIRTY_REDRAW);
    }
    layer->render(world, alphaLevel);
    layer->clearDirtyFlags();
}

} // namespace veltane
