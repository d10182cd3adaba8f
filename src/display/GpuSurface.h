// Surfaces of the GPU renderer. An ordinary surface keeps its pixels in memory (what lock and
// getLine give, filled by the image-loader thread too) and uploads them to its texture on the
// device's thread when it is next drawn. A render target lives only on the GPU: its rows are
// not addressable (getLine gives null) and it is drawn into through a framebuffer.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "display/Surface.h"
#include "platform/GpuDevice.h"

namespace veltane {

class CGpuRenderer;

class CGpuSurface : public CSurface {
public:
    explicit CGpuSurface(std::shared_ptr<CGpuRenderer> renderer);
    ~CGpuSurface() override;

    // Texture sides are powers of two (at least 2) when the renderer's caps ask for it. A render
    // target must be created on the device's thread. True on failure.
    bool create(int width, int height, int format, int flags) override;
    int getTextureWidth() const override { return textureWidth; }
    int getTextureHeight() const override { return textureHeight; }
    int getPitch() const override { return lockedPitch; }
    // Makes the memory pixels addressable (not for a render target).
    void lock() override;
    // Row y of the locked pixels (texture width wide); null while unlocked and for render targets.
    uint8_t *getLine(int y) override;
    void fill(uint32_t value) override;
    void clear() override;

    // Refreshes the copy of this render target that composite passes read as "textureBack";
    // true (nothing copied) for a surface that is not a render target.
    virtual bool beginBackCopy();
    virtual void endBackCopy();
    virtual void releaseTexture();
    // The texture to draw with (the back copy while one is active); unlocks, and uploads
    // changed pixels first. Device thread only. 0 without a texture.
    virtual platform::GpuHandle getTexture();
    // The framebuffer that draws into this render target (0 otherwise).
    virtual platform::GpuHandle getFramebuffer() { return framebuffer; }
    virtual void unlock();
    virtual void onDeviceEvent(bool reset);

    bool isRenderTarget() const { return (flags & SURFACE_RENDER_TARGET) != 0; }
    // A format-1 image normally samples alpha as 1; a colour-keyed one carries the key's alpha
    // in its fourth byte, which the texture then keeps.
    void setKeepAlpha(bool keep);
    bool keepsAlpha() const { return keepAlpha; }
    bool isLocked() const { return locked; }
    // Copies the pixels (a render target's read back from the GPU) into a memory surface of
    // the same size and format. True on failure.
    bool readPixels(ISurface &out);

private:
    // The pixels (or the render target's texture) of that size, once past the gate (inPlace: in
    // the memory the pixels have): true on failure.
    bool makePixels(int newWidth, int newHeight, int newFormat, int newFlags, bool inPlace);
    platform::GpuTextureFormat textureFormat() const;
    void releaseTextureLocked();

    std::shared_ptr<CGpuRenderer> renderer;
    platform::GpuDevice *surfaceDevice;
    std::recursive_mutex stateMutex;
    int textureWidth = 0;
    int textureHeight = 0;
    uint64_t generation = 0;
    platform::GpuHandle texture = 0;
    platform::GpuHandle framebuffer = 0;
    platform::GpuHandle backTexture = 0;
    platform::GpuHandle backFramebuffer = 0;
    std::vector<uint8_t> memory; // texture-sized pixels of an ordinary surface
    bool uploadPending = false;
    int lockedPitch = 0;
    uint8_t *lockedBits = nullptr;
    bool locked = false;
    bool backCopyActive = false;
    bool keepAlpha = false;
};

std::shared_ptr<CGpuSurface> makeGpuSurface(std::shared_ptr<CGpuRenderer> renderer);

} // namespace veltane
