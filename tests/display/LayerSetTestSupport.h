// A small headless scene for the layer-tree tests: the software renderer without a window,
// image layers of one colour, and frames drawn the way the stage draws them.
#pragma once

#include <memory>

#include "display/GdiRenderer.h"
#include "display/LayerSet.h"
#include "platform/NullPresenter.h"

namespace veltane {
namespace test {

class SoftwareScene {
public:
    SoftwareScene(int width, int height)
        : SoftwareScene(makeGdiRenderer(std::make_shared<platform::CNullPresenter>(width, height))) {}
    explicit SoftwareScene(std::shared_ptr<CGdiRenderer> gdi) : renderer(std::move(gdi)) {
        renderer->initialize(nullptr);
    }

    std::shared_ptr<CLayerSet> container() { return std::make_shared<CLayerSet>(renderer); }

    // A w x h image layer of one 32-bit colour (B, G, R, A as a little-endian number) at (x, y).
    std::shared_ptr<ILayer> imageLayer(int w, int h, uint32_t colour, float x, float y) {
        auto layer = renderer->createLayer();
        auto surface = renderer->createSurface();
        surface->create(w, h, SURFACE_ARGB32, 0);
        surface->fill(colour);
        layer->setSurface(surface);
        layer->setX(x);
        layer->setY(y);
        return layer;
    }
    std::shared_ptr<CLayerSet> image(int w, int h, uint32_t colour, float x, float y) {
        return std::make_shared<CLayerSet>(renderer, imageLayer(w, h, colour, x, y));
    }

    // One frame of the fore pages onto a cleared screen.
    void draw(IDisplayObject &root) {
        begin();
        root.update(CMatrix2D(), 1.0f);
        root.clearDirtyFlags();
        root.render(CMatrix2D(), 1.0f);
    }
    // One frame of the back pages.
    void drawBack(CLayerSet &root) {
        begin();
        root.updateBackPage(CMatrix2D(), 1.0f);
        root.clearDirtyFlags();
        root.renderBackPage(CMatrix2D(), 1.0f);
    }
    // The screen's colour at (x, y) as 0xRRGGBB.
    uint32_t pixel(int x, int y) { return renderer->getPixel(TPoint<int>(x, y)) & 0xFFFFFFu; }

    std::shared_ptr<CGdiRenderer> renderer;

private:
    void begin() {
        renderer->setRenderTarget(nullptr);
        renderer->getRenderTarget()->fill(0);
        renderer->setClearPending(false);
    }
};

} // namespace test
} // namespace veltane
