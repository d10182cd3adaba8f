// GPU surfaces: memory copy and texture of ordinary surfaces, framebuffers of render targets.
#include "display/GpuSurface.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "display/GpuRenderer.h"
#include "display/MarkedDecode.h"

namespace veltane {

namespace {

// Doubles from 2 until the side reaches size, so the result is never below 2: size 5 goes 2, 4, 8
// and gives 8; size 1 or 2 gives 2; size 64 gives 64.
int powerOfTwoAtLeast(int size) {
    int side = 2;
    while (side < size)
        side *= 2;
    return side;
}

} // namespace

std::shared_ptr<CGpuSurface> makeGpuSurface(std::shared_ptr<CGpuRenderer> renderer) {
    return std::make_shared<CGpuSurface>(std::move(renderer));
}

// The listener captures this, so the destructor must remove it before any member goes away.
CGpuSurface::CGpuSurface(std::shared_ptr<CGpuRenderer> owner)
    : renderer(std::move(owner)), surfaceDevice(renderer->getDevice()) {
    renderer->addDeviceListener(this, [this](bool reset) { onDeviceEvent(reset); });
}

CGpuSurface::~CGpuSurface() {
    // First leave the listeners, so a context re-creation on the main thread never calls a
    // surface that the loader thread is destroying.
    renderer->removeDeviceListener(this);
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Unlocks before releasing, so the locked pointer into memory is cleared together with the GPU
    // handles.
    unlock();
    releaseTextureLocked();
}

// Alpha8 only for SURFACE_ALPHA8; an RGB32 surface gets an Rgb texture unless keepAlpha is set;
// every other format, render targets included, gets Rgba.
platform::GpuTextureFormat CGpuSurface::textureFormat() const {
    return format == SURFACE_ALPHA8                ? platform::GpuTextureFormat::Alpha8
           : format == SURFACE_RGB32 && !keepAlpha ? platform::GpuTextureFormat::Rgb
                                                   : platform::GpuTextureFormat::Rgba;
}

// Render targets ignore this because their pixels exist only on the GPU and could not be uploaded
// again with the other swizzle.
void CGpuSurface::setKeepAlpha(bool keep) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (keep == keepAlpha || isRenderTarget())
        return;
    keepAlpha = keep;
    renderer->releaseTexture(texture, generation); // made again with the other swizzle
    // Only a surface that has memory pixels gets a new upload at the next getTexture.
    uploadPending = !memory.empty();
}

bool CGpuSurface::create(int newWidth, int newHeight, int newFormat, int newFlags) {
    // A size of zero or less reports failure and changes nothing.
    if (newWidth <= 0 || newHeight <= 0)
        return true;
    const GpuCaps &caps = *renderer->getCaps();
    // With power-of-two caps a 100 x 60 picture gets a 128 x 64 texture; without them the texture
    // is exactly the picture's size.
    const int newTextureWidth = caps.powerOfTwoTextures ? powerOfTwoAtLeast(newWidth) : newWidth;
    const int newTextureHeight = caps.powerOfTwoTextures ? powerOfTwoAtLeast(newHeight) : newHeight;
    const int bpp = surfaceBytesPerPixel(newFormat);
    // Sizes beyond the caps change nothing, as for memory surfaces.
    if (bpp != 0 && !isSurfaceSizeAllowed(newTextureWidth, newTextureHeight, newFormat))
        return true;

    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // The pictures' gate, with what the texture really takes; pixels are made again in the
    // memory they have as a memory surface's are (CSurface::create).
    const uint64_t bytes = static_cast<uint64_t>(newTextureWidth) * static_cast<uint64_t>(newTextureHeight) *
                           static_cast<uint64_t>(bpp);
    // The pixels are reused only for an ordinary surface that already has memory, and only when
    // the new texture needs exactly as many bytes or fewer while a marked decode runs on this
    // thread. For example, 128 x 64 x 4 = 32768 bytes reuses a 32768-byte buffer.
    const bool inPlace =
        (newFlags & SURFACE_RENDER_TARGET) == 0 && !memory.empty() && bpp != 0 &&
        (bytes == memory.size() || (bytes < memory.size() && CMarkedDecode::current() != nullptr));
    // In place, the whole existing buffer stays allocated, so its full size is charged rather than
    // the smaller need. A refused charge fails before anything is released.
    if (bpp != 0 && !charge.remake(newWidth, newHeight, inPlace ? memory.size() : bytes))
        return true;
    const bool failed = makePixels(newWidth, newHeight, newFormat, newFlags, inPlace);
    // A failed make returns the charge just taken, so nothing is held for pixels that do not
    // exist.
    if (failed)
        charge.giveBack();
    return failed;
}

// The caller holds stateMutex (create, onDeviceEvent); the recursive lock lets releaseTexture take
// it again.
bool CGpuSurface::makePixels(int newWidth, int newHeight, int newFormat, int newFlags, bool inPlace) {
    const GpuCaps &caps = *renderer->getCaps();
    const int bpp = surfaceBytesPerPixel(newFormat);
    const int newTextureWidth = caps.powerOfTwoTextures ? powerOfTwoAtLeast(newWidth) : newWidth;
    const int newTextureHeight = caps.powerOfTwoTextures ? powerOfTwoAtLeast(newHeight) : newHeight;
    releaseTexture();
    if (!inPlace)
        memory = std::vector<uint8_t>();
    // The new size and format are recorded before the checks below, so a surface that fails here
    // still reports the requested dimensions.
    format = newFormat;
    width = newWidth;
    height = newHeight;
    flags = newFlags;
    textureWidth = newTextureWidth;
    textureHeight = newTextureHeight;
    if (bpp == 0)
        return true;
    // A maxTextureSize of 0 or less means no limit.
    if (caps.maxTextureSize > 0 &&
        (textureWidth > caps.maxTextureSize || textureHeight > caps.maxTextureSize))
        return true;

    if (isRenderTarget()) {
        if (!surfaceDevice->isCreated() || !surfaceDevice->isDeviceThread())
            return true;
        // The generation is recorded before the handles are made, so later calls can tell whether
        // they belong to the current context.
        generation = surfaceDevice->getGeneration();
        texture = surfaceDevice->createTexture(textureWidth, textureHeight, textureFormat());
        framebuffer = texture ? surfaceDevice->createFramebuffer(texture) : 0;
        // The release also frees a texture whose framebuffer could not be made.
        if (!framebuffer) {
            releaseTextureLocked();
            return true;
        }
        // A new target starts transparent rather than with whatever the GPU memory held.
        platform::GpuHandle previous = surfaceDevice->getTarget();
        int previousWidth = surfaceDevice->getTargetWidth(),
            previousHeight = surfaceDevice->getTargetHeight();
        surfaceDevice->setTarget(framebuffer, textureWidth, textureHeight);
        surfaceDevice->clearTarget(0, 0, 0, 0);
        surfaceDevice->setTarget(previous, previousWidth, previousHeight);
        return false;
    }
    size_t bytes =
        static_cast<size_t>(textureWidth) * static_cast<size_t>(textureHeight) * static_cast<size_t>(bpp);
    if (inPlace) {
        // Only the bytes of the new size are zeroed; a larger buffer keeps its size and its tail,
        // which is why the charge above uses memory.size().
        std::fill(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(bytes), uint8_t{0});
        uploadPending = true;
        return false;
    }
    try {
        memory.assign(bytes, 0);
    } catch (const std::bad_alloc &) {
        return true;
    }
    uploadPending = true;
    return false;
}

void CGpuSurface::lock() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Locking twice does nothing. A render target, or a surface with no memory, stays unlocked, so
    // getLine gives null for it.
    if (locked || isRenderTarget() || memory.empty())
        return;
    lockedBits = memory.data();
    // The pitch is the texture's width, not the picture's: a 100-wide ARGB picture on a 128-wide
    // texture has a pitch of 512.
    lockedPitch = textureWidth * getBytesPerPixel();
    locked = true;
    // Whatever is written while locked reaches the texture at the next draw.
    uploadPending = true;
}

// This does no upload itself; the uploadPending flag set by lock makes the next getTexture send
// the pixels.
void CGpuSurface::unlock() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    if (!locked)
        return;
    locked = false;
    lockedBits = nullptr;
    lockedPitch = 0;
}

uint8_t *CGpuSurface::getLine(int y) {
    // Row y starts y times the pitch into the buffer, so with a pitch of 512, row 3 starts at byte
    // 1536.
    return lockedBits ? lockedBits + static_cast<ptrdiff_t>(y) * lockedPitch : nullptr;
}

void CGpuSurface::fill(uint32_t value) {
    // The surface is made the renderer's target only for the clear, so clearTarget hits its
    // framebuffer, and the previous target is put back afterwards. The value is ARGB: 0x80FF0000
    // clears to red 1.0, green 0, blue 0, alpha 128/255.
    if (isRenderTarget()) {
        if (!framebuffer || !surfaceDevice->isDeviceThread())
            return;
        ISurface *previous = renderer->getRenderTarget();
        renderer->setRenderTarget(this);
        surfaceDevice->clearTarget(static_cast<float>((value >> 16) & 0xFF) / 255.0f,
                                   static_cast<float>((value >> 8) & 0xFF) / 255.0f,
                                   static_cast<float>(value & 0xFF) / 255.0f,
                                   static_cast<float>(value >> 24) / 255.0f);
        renderer->setRenderTarget(previous);
        return;
    }
    CSurface::fill(value);
}

void CGpuSurface::clear() {
    // A render target has no memory pixels for CSurface::clear to zero, so it is cleared on the
    // GPU instead.
    if (isRenderTarget())
        fill(0);
    else
        CSurface::clear();
}

bool CGpuSurface::beginBackCopy() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // This fails for a texture made under an earlier context, since its handles no longer name
    // anything.
    if (!isRenderTarget() || !texture || !framebuffer || generation != surfaceDevice->getGeneration())
        return true;
    // The back texture and framebuffer are made once and reused; each call copies the current
    // contents into them again.
    if (!backTexture) {
        backTexture = surfaceDevice->createTexture(textureWidth, textureHeight, textureFormat());
        backFramebuffer = backTexture ? surfaceDevice->createFramebuffer(backTexture) : 0;
        if (!backFramebuffer) {
            renderer->releaseTexture(backTexture, generation);
            return true;
        }
    }
    surfaceDevice->copyFramebuffer(framebuffer, backFramebuffer, textureWidth, textureHeight);
    backCopyActive = true;
    return false;
}

void CGpuSurface::endBackCopy() {
    // From now on getTexture returns the main texture again.
    backCopyActive = false;
}

void CGpuSurface::releaseTexture() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Unlocks first, so no writer keeps a pointer into pixels that are about to be re-uploaded.
    unlock();
    releaseTextureLocked();
}

void CGpuSurface::releaseTextureLocked() {
    // The caller must hold stateMutex. The back copy goes with the main texture, and any active
    // back copy ends.
    renderer->releaseFramebuffer(backFramebuffer, generation);
    renderer->releaseTexture(backTexture, generation);
    renderer->releaseFramebuffer(framebuffer, generation);
    renderer->releaseTexture(texture, generation);
    backCopyActive = false;
    // Memory pixels survive the release, so they are marked to be uploaded into whatever texture
    // getTexture makes next.
    uploadPending = !memory.empty();
}

platform::GpuHandle CGpuSurface::getTexture() {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Drawing ends a lock, so rows written so far are uploaded below.
    unlock();
    if (isRenderTarget()) {
        if (generation != surfaceDevice->getGeneration())
            return 0;
        return backCopyActive ? backTexture : texture;
    }
    // An ordinary surface's texture is made lazily, and only on the device's thread with a live
    // context.
    if (memory.empty() || !surfaceDevice->isCreated() || !surfaceDevice->isDeviceThread())
        return 0;
    if (texture && generation != surfaceDevice->getGeneration())
        texture = 0; // made by a context that no longer exists
    if (!texture) {
        generation = surfaceDevice->getGeneration();
        texture = surfaceDevice->createTexture(textureWidth, textureHeight, textureFormat());
        if (!texture)
            return 0;
        // A fresh texture holds nothing yet, so it always gets a full upload.
        uploadPending = true;
    }
    if (uploadPending) {
        // The whole texture-sized buffer is sent, padding included, with the texture width as the
        // row pitch.
        surfaceDevice->uploadTexture(texture, textureFormat(), textureWidth, textureHeight, memory.data(),
                                     textureWidth * getBytesPerPixel());
        uploadPending = false;
    }
    return texture;
}

void CGpuSurface::onDeviceEvent(bool reset) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    // Without reset, only textures go. With reset, a render target is made again at its old size
    // with inPlace false.
    if (!reset) {
        // Ordinary surfaces keep their memory pixels, and stay locked: the loader thread may be
        // writing rows through getLine right now. Only their texture goes, to be uploaded
        // again into the new context. Render targets lose their pixels.
        if (isRenderTarget())
            unlock();
        releaseTextureLocked();
        return;
    }
    // Made again as it was: what it holds of marked work's stays held.
    if (isRenderTarget() && width > 0 && height > 0 && makePixels(width, height, format, flags, false))
        charge.giveBack();
}

bool CGpuSurface::readPixels(ISurface &out) {
    std::lock_guard<std::recursive_mutex> lock(stateMutex);
    const int bpp = surfaceBytesPerPixel(format);
    // out is created at the picture's size, not the texture's, and in the same format.
    if (bpp == 0 || width < 1 || out.create(width, height, format, 0))
        return true;
    out.lock();
    // A surface that gives no first row after locking cannot be written into, so this reports
    // failure.
    if (!out.getLine(0))
        return true;
    if (!isRenderTarget()) {
        if (memory.empty())
            return true;
        // Rows are read at the texture pitch and copied at the picture width: with width 100,
        // texture width 128 and 4 bytes per pixel, row y starts at byte y × 512 and 400 bytes are
        // copied.
        for (int y = 0; y < height; ++y)
            std::memcpy(out.getLine(y), memory.data() + static_cast<size_t>(y) * textureWidth * bpp,
                        static_cast<size_t>(width) * bpp);
        return false;
    }
    if (!framebuffer || generation != surfaceDevice->getGeneration() || !surfaceDevice->isDeviceThread())
        return true;
    // The framebuffer is always read back as 4 bytes per pixel, packed at the picture width, then
    // narrowed per row when out has 1 byte per pixel.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    surfaceDevice->readFramebuffer(framebuffer, width, height, pixels.data(), width * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t *source = pixels.data() + static_cast<size_t>(y) * width * 4;
        uint8_t *row = out.getLine(y);
        if (bpp == 4) {
            std::memcpy(row, source, static_cast<size_t>(width) * 4);
        } else {
            for (int x = 0; x < width; ++x)
                row[x] = source[x * 4 + 2]; // the single channel reads back as red
        }
    }
    return false;
}

} // namespace veltane
