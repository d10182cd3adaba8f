// The software renderer and its frame buffer.
#include "display/GdiRenderer.h"

#include "display/BlitRegion.h"
#include "display/Layer.h"
#include "display/SurfaceCopy.h"

namespace veltane {

CGdiRenderer::CGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter)
    : presenter(std::move(presenter)), gdiRenderTarget(this) {
    format = SURFACE_RGB32;
}

std::shared_ptr<CGdiRenderer> makeGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter) {
    return std::make_shared<CGdiRenderer>(std::move(presenter));
}

bool CGdiRenderer::initialize(WindowHandle window) {
    pixels.reset();
    width = height = 0;
    int clientWidth = 0, clientHeight = 0;
    if (!presenter || presenter->attach(window, clientWidth, clientHeight))
        return true;
    if (create(clientWidth, clientHeight, SURFACE_RGB32, 0))
        return true;
    FrameBufferSurface::clear();
    return false;
}

void CGdiRenderer::clearRenderTarget() {
    if (gdiRenderTarget)
        gdiRenderTarget->clear();
}

void CGdiRenderer::captureScreen(std::shared_ptr<ISurface> surface) {
    if (!surface || surface->create(width, height, SURFACE_RGB32, 0))
        return;
    TRect<int> frame(0, 0, width, height);
    CBlitRegion region = computeBlitRegion(frame, frame, nullptr, nullptr);
    if (region.valid)
        copySurfaceRect(*surface, *this, region);
}

std::shared_ptr<ILayer> CGdiRenderer::createLayer() { return makeLayer(shared_from_this()); }

std::shared_ptr<ISurface> CGdiRenderer::createSurface() { return makeSurface(); }

bool CGdiRenderer::presentRect(const TRect<int> &targetClip, const TRect<int> &sourceClip) {
    TRect<int> frame(0, 0, width, height);
    CBlitRegion region = computeBlitRegion(frame, frame, &sourceClip, &targetClip);
    if (!region.valid)
        return true;
    if (presenter)
        presenter->present(getLine(0), getPitch(), region.srcX, region.srcY, region.dstX, region.dstY, region.width,
                           region.height);
    return false;
}

void CGdiRenderer::present() {
    if (presenter && getLine(0))
        presenter->present(getLine(0), getPitch(), 0, 0, 0, 0, width, height);
}

} // namespace veltane
