// The software renderer: a 32-bit frame buffer that layers composite into in memory, shown
// through a presenter. It works with or without a display.
#pragma once

#include <memory>

#include "display/GraphicsRenderer.h"
#include "display/Surface.h"
#include "platform/FramePresenter.h"

namespace veltane {

namespace detail {
// ISurface::clear and IGraphicsRenderer::clear share a signature but not a meaning: the frame
// buffer clears itself, the renderer clears its current render target. Each base seals its
// own, so the two stay apart in the renderer.
class FrameBufferSurface : public CSurface {
public:
    void clear() final { CSurface::clear(); }
};
class RendererWithTargetClear : public IGraphicsRenderer {
public:
    void clear() final { clearRenderTarget(); }
    virtual void clearRenderTarget() = 0;
};
} // namespace detail

class CGdiRenderer : public detail::FrameBufferSurface,
                     public detail::RendererWithTargetClear,
                     public std::enable_shared_from_this<CGdiRenderer> {
public:
    explicit CGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter);
    ~CGdiRenderer() override = default;

    // Makes the frame buffer the window's client size (format 1); true for an empty client area.
    bool initialize(WindowHandle window) override;
    bool beginFrame() override { return false; }
    void endFrame() override { present(); }
    // IGraphicsRenderer::clear: clears the current render target (the frame buffer or a
    // redirected target).
    void clearRenderTarget() override;
    int getWidth() const override { return width; }
    int getHeight() const override { return height; }
    ISurface *getRenderTarget() override { return gdiRenderTarget; }
    void setRenderTarget(ISurface *surface) override { gdiRenderTarget = surface ? surface : this; }
    void captureScreen(std::shared_ptr<ISurface> surface) override;
    bool isClearPending() override { return clearPending != 0; }
    void setClearPending(bool pending) override { clearPending = pending ? 1 : 0; }
    std::shared_ptr<ILayer> createLayer() override;
    std::shared_ptr<ISurface> createSurface() override;
    std::string compileEffect(const std::string &, const std::string &) override { return std::string(); }

    // Shows the sourceClip part of the frame at targetClip; true when nothing is left after
    // clipping.
    virtual bool presentRect(const TRect<int> &targetClip, const TRect<int> &sourceClip);
    virtual void present();
    // The frame buffer's pixels (top-down rows, pitch = 4 x width).
    virtual const uint8_t *getBitmap() { return getLine(0); }

private:
    std::shared_ptr<platform::IFramePresenter> presenter;
    ISurface *gdiRenderTarget;
    int clearPending = 0;
};

std::shared_ptr<CGdiRenderer> makeGdiRenderer(std::shared_ptr<platform::IFramePresenter> presenter);

} // namespace veltane
