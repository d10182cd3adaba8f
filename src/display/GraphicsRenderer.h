// The interface through which the stage and the layers draw: window, render target, frame,
// and the factory of layers and surfaces of the renderer's own kind.
#pragma once

#include <memory>
#include <string>

namespace veltane {

class ILayer;
class ISurface;

// The platform window a renderer presents to (an SDL window inside src/platform).
using WindowHandle = void *;

class IGraphicsRenderer {
public:
    virtual ~IGraphicsRenderer() = default;
    // Binds to the window; true on failure.
    virtual bool initialize(WindowHandle window) = 0;
    // Starts a frame; true asks the caller to lay the screen out again.
    virtual bool beginFrame() = 0;
    // Ends the frame and shows it.
    virtual void endFrame() = 0;
    // Clears the current render target.
    virtual void clear() = 0;
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    // The current render target (never owned by the caller).
    virtual ISurface *getRenderTarget() = 0;
    // Draw into surface, or into the screen when surface is null.
    virtual void setRenderTarget(ISurface *surface) = 0;
    virtual void captureScreen(std::shared_ptr<ISurface> surface) = 0;
    // The first layer drawn into the target clears or copies over it and resets the flag.
    virtual bool isClearPending() = 0;
    virtual void setClearPending(bool pending) = 0;
    virtual std::shared_ptr<ILayer> createLayer() = 0;
    virtual std::shared_ptr<ISurface> createSurface() = 0;
    // Returns the error text, empty on success.
    virtual std::string compileEffect(const std::string &name, const std::string &text) = 0;
};

} // namespace veltane
