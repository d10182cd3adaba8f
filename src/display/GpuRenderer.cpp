// The GPU renderer: device, frame, render targets, effects and device listeners.
#include "display/GpuRenderer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "display/GpuLayer.h"
#include "display/GpuSurface.h"
#include "display/LayerEffect.h"

namespace veltane {

std::shared_ptr<CGpuRenderer> makeGpuRenderer() {
    return std::make_shared<CGpuRenderer>();
}

CGpuRenderer::CGpuRenderer() : device(std::make_unique<platform::GpuDevice>()) {}

CGpuRenderer::~CGpuRenderer() {
    releaseDevice();
    customEffects.clear();
}

bool CGpuRenderer::initialize(WindowHandle newWindow) {
    releaseDevice();
    window = newWindow;
    windowedFormat = fullscreenFormat = kFormatX8R8G8B8;
    int width = 0, height = 0;
    if (!platform::getGpuWindowSize(window, width, height))
        return true;
    std::string error;
    refusedRenderer.clear();
    if (device->create(window, error))
        return true;
    // OpenGL drawn by the CPU is slower than the software renderer at every scene: it serves
    // only where that is asked for.
    if (platform::isSoftwareRasterizer(device->getRendererName()) && !platform::isSoftwareOpenGLAllowed()) {
        refusedRenderer = device->getRendererName();
        releaseDevice();
        return true;
    }
    backBufferWidth = device->getScreenWidth();
    backBufferHeight = device->getScreenHeight();
    caps.maxTextureSize = device->getMaxTextureSize();
    defaultEffect = std::make_unique<platform::GpuEffect>(*device);
    if (defaultEffect->compile(layerEffectGlsl(), error)) {
        releaseDevice();
        return true;
    }
    device->setSwapInterval(verticalSync ? 1 : 0);
    renderTarget = nullptr;
    deviceLost = false;
    screenDraws.clear();
    lastScreenDraws.clear();
    screenStale = true;
    screenDrawnSincePresent = true;
    return false;
}

bool CGpuRenderer::beginFrame() {
    if (!device->isCreated() && !deviceLost)
        return false;
    if (deviceLost && resetDevice())
        return false;
    if (!windowed && !platform::isGpuWindowForeground(window))
        return false;
    flushReleases();
    if (currentEffect && currentEffect->isBegun())
        currentEffect->end();
    currentEffect = defaultEffect.get();
    currentEffectName.clear();
    currentEffect->setTechnique("technique0");
    currentEffect->begin();
    return false;
}

void CGpuRenderer::endFrame() {
    if (deviceLost || !device->isCreated()) {
        screenDraws.clear();
        screenDrawCounts.clear();
        return;
    }
    if (!windowed && !platform::isGpuWindowForeground(window)) {
        screenDraws.clear();
        screenDrawCounts.clear();
        return;
    }
    finishScreenDraws();
    if (currentEffect)
        currentEffect->end();
    // A frame that drew nothing leaves the window showing the last one (the device presents it
    // again only when the window lost it or changed size); the frame pacer keeps the time.
    if (device->present(screenDrawnSincePresent))
        screenDrawnSincePresent = false;
}

void CGpuRenderer::clear() {
    if (!renderTarget && !runningScreenDraws) {
        platform::GpuDevice *screen = device.get();
        ScreenArea whole{0, 0, device->getScreenWidth(), device->getScreenHeight()};
        drawOnScreen(nullptr, "clear", false, whole,
                     [screen] { screen->clearTarget(0.0f, 0.0f, 0.0f, 0.0f); });
        return;
    }
    // Transparent black; there is no depth buffer to clear.
    device->clearTarget(0.0f, 0.0f, 0.0f, 0.0f);
}

void CGpuRenderer::drawOnScreen(const void *owner, std::string signature, bool changed,
                                const ScreenArea &replaced, std::function<void()> draw) {
    ScreenDraw entry;
    entry.owner = owner;
    entry.occurrence = screenDrawCounts[owner]++;
    entry.signature = std::move(signature);
    entry.changed = changed;
    entry.replaced = replaced;
    entry.draw = std::move(draw);
    screenDraws.push_back(std::move(entry));
}

uint64_t CGpuRenderer::getTargetGeneration(const ISurface *surface) const {
    auto found = targetGenerations.find(surface);
    return found == targetGenerations.end() ? 0 : found->second;
}

bool CGpuRenderer::screenReplacedWhole() const {
    // Row bands between the areas' top and bottom edges; in each, the areas that span the band
    // must cover it from left to right (a background between two side bars does).
    const int width = device->getScreenWidth(), height = device->getScreenHeight();
    std::vector<int> edges = {0, height};
    for (const ScreenDraw &entry : screenDraws) {
        const ScreenArea &a = entry.replaced;
        if (a.left < a.right && a.top < a.bottom) {
            edges.push_back(std::clamp(a.top, 0, height));
            edges.push_back(std::clamp(a.bottom, 0, height));
        }
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        spans.clear();
        for (const ScreenDraw &entry : screenDraws) {
            const ScreenArea &a = entry.replaced;
            if (a.left < a.right && a.top <= edges[i] && a.bottom >= edges[i + 1])
                spans.emplace_back(a.left, a.right);
        }
        std::sort(spans.begin(), spans.end());
        int reached = 0;
        for (const auto &span : spans) {
            if (span.first > reached)
                break;
            reached = std::max(reached, span.second);
        }
        if (reached < width)
            return false;
    }
    return true;
}

void CGpuRenderer::finishScreenDraws() {
    if (screenDraws.empty() || runningScreenDraws)
        return;
    // Drawing the same draws again over what they made gives the same pixels when what they
    // replace covers the whole screen: then they need not run.
    bool same = damageTracking && !screenStale && screenDraws.size() == lastScreenDraws.size();
    for (size_t i = 0; same && i < screenDraws.size(); ++i) {
        const ScreenDraw &now = screenDraws[i], &before = lastScreenDraws[i];
        same = !now.changed && now.owner == before.owner && now.occurrence == before.occurrence &&
               now.signature == before.signature;
    }
    if (same && screenReplacedWhole()) {
        ++framesKept;
    } else {
        ++framesDrawn;
        screenDrawnSincePresent = true;
        ISurface *previous = renderTarget;
        bindTarget(nullptr);
        runningScreenDraws = true;
        for (ScreenDraw &entry : screenDraws)
            entry.draw();
        runningScreenDraws = false;
        bindTarget(previous);
    }
    for (ScreenDraw &entry : screenDraws)
        entry.draw = nullptr;
    lastScreenDraws.swap(screenDraws);
    screenDraws.clear();
    screenDrawCounts.clear();
    screenStale = false;
}

void CGpuRenderer::setRenderTarget(ISurface *surface) {
    if (surface) {
        // What is drawn into the surface may change what layers showing it look like.
        if (targetGenerations.size() > 4096)
            targetGenerations.clear(); // surfaces long gone; a forgotten one only costs a redraw
        targetGenerations[surface] = ++targetGenerationCount;
    }
    bindTarget(surface);
}

void CGpuRenderer::bindTarget(ISurface *surface) {
    auto *gpuSurface = dynamic_cast<CGpuSurface *>(surface);
    if (gpuSurface && gpuSurface->getFramebuffer())
        device->setTarget(gpuSurface->getFramebuffer(), gpuSurface->getTextureWidth(),
                          gpuSurface->getTextureHeight());
    else
        device->setTarget(0, device->getScreenWidth(), device->getScreenHeight());
    renderTarget = surface;
}

void CGpuRenderer::captureScreen(std::shared_ptr<ISurface> surface) {
    if (!surface || !device->isCreated())
        return;
    // The frame's draws so far are in the picture.
    finishScreenDraws();
    const int width = device->getScreenWidth();
    const int height = device->getScreenHeight();
    if (surface->create(width, height, SURFACE_RGB32, 0))
        return;
    surface->lock();
    if (!surface->getLine(0))
        return;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    device->readFramebuffer(0, width, height, pixels.data(), width * 4);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = surface->getLine(y);
        std::memcpy(row, pixels.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
        // The screen has no alpha: the fourth byte of a captured pixel is always opaque.
        for (int x = 0; x < width; ++x)
            row[x * 4 + 3] = 0xFF;
    }
}

std::shared_ptr<ILayer> CGpuRenderer::createLayer() {
    return makeGpuLayer(shared_from_this());
}

std::shared_ptr<ISurface> CGpuRenderer::createSurface() {
    return makeGpuSurface(shared_from_this());
}

std::string CGpuRenderer::compileEffect(const std::string &name, const std::string &text) {
    auto effect = std::make_unique<platform::GpuEffect>(*device);
    std::string error;
    if (effect->compile(text, error))
        return error.empty() ? "Shader compile failed. But, no error message." : error;
    auto &slot = customEffects[name];
    if (slot.get() == currentEffect && currentEffect) {
        // The effect in use is replaced: the new one takes over mid-frame.
        currentEffect->end();
        currentEffect = effect.get();
        currentEffect->setTechnique("technique0");
        currentEffect->begin();
    }
    slot = std::move(effect);
    return "";
}

bool CGpuRenderer::hasCustomEffect(const std::string &name) const {
    auto found = customEffects.find(name);
    return found != customEffects.end() && found->second;
}

void CGpuRenderer::selectEffect(const std::string &name) {
    if (name == currentEffectName)
        return;
    platform::GpuEffect *next = defaultEffect.get();
    if (!name.empty()) {
        auto found = customEffects.find(name);
        if (found == customEffects.end() || !found->second)
            return;
        next = found->second.get();
    }
    if (currentEffect)
        currentEffect->end();
    currentEffect = next;
    currentEffectName = name;
    if (currentEffect) {
        currentEffect->setTechnique("technique0");
        currentEffect->begin();
    }
}

void CGpuRenderer::resetEffect() {
    if (currentEffectName.empty())
        return;
    if (currentEffect)
        currentEffect->end();
    currentEffect = defaultEffect.get();
    currentEffectName.clear();
    if (currentEffect) {
        currentEffect->setTechnique("technique0");
        currentEffect->begin();
    }
}

void CGpuRenderer::addDeviceListener(const void *owner, std::function<void(bool)> callback) {
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    deviceListeners[owner] = std::move(callback);
}

void CGpuRenderer::removeDeviceListener(const void *owner) {
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    deviceListeners.erase(owner);
}

void CGpuRenderer::callListeners(bool reset) {
    // The walk holds the mutex, so an object being destroyed on the loader thread waits in its
    // removeDeviceListener until the walk is over and is never called half-destroyed. Copying
    // the map lets a callback add or remove listeners itself.
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    auto listeners = deviceListeners;
    for (auto &entry : listeners) {
        if (deviceListeners.count(entry.first))
            entry.second(reset);
    }
}

bool CGpuRenderer::resetDevice() {
    if (!window)
        return true;
    callListeners(false);
    for (auto &entry : customEffects)
        if (entry.second)
            entry.second->onLostDevice();
    if (defaultEffect)
        defaultEffect->onLostDevice();
    {
        std::lock_guard<std::mutex> lock(releaseMutex);
        pendingTextures.clear();
        pendingFramebuffers.clear();
    }
    device->destroy();
    std::string error;
    if (device->create(window, error))
        return true;
    deviceLost = false;
    screenStale = true;
    screenDrawnSincePresent = true;
    backBufferWidth = device->getScreenWidth();
    backBufferHeight = device->getScreenHeight();
    // The loader thread reads the caps while it creates surfaces; the same driver gives the
    // same limit, so they are written only when it changed.
    if (caps.maxTextureSize != device->getMaxTextureSize())
        caps.maxTextureSize = device->getMaxTextureSize();
    renderTarget = nullptr;
    if (defaultEffect)
        defaultEffect->onResetDevice();
    for (auto &entry : customEffects)
        if (entry.second)
            entry.second->onResetDevice();
    device->setSwapInterval(verticalSync ? 1 : 0);
    callListeners(true);
    return false;
}

bool CGpuRenderer::changeMode(WindowHandle newWindow, int formatCode, bool newWindowed) {
    if (!newWindowed) {
        static const int formats[] = {kFormatA8, kFormatX8R8G8B8, kFormatA8R8G8B8};
        if (formatCode < 0 || formatCode > 2)
            return true;
        fullscreenFormat = formats[formatCode];
    }
    int width = 0, height = 0;
    if (!platform::getGpuWindowSize(newWindow, width, height))
        return true;
    if (newWindowed != windowed)
        platform::setGpuWindowFullscreen(newWindow, !newWindowed);
    const bool sameWindow = newWindow == window;
    window = newWindow;
    windowed = newWindowed;
    if (!sameWindow || deviceLost || !device->isCreated())
        return resetDevice();
    // An OpenGL context outlives a change of its window's size or mode, and so do the objects
    // in it: only the screen framebuffer follows the window. (Making the context again would
    // upload every image again and leave the old context's memory behind each time.)
    std::string error;
    if (device->resizeScreen(error))
        return true;
    backBufferWidth = device->getScreenWidth();
    backBufferHeight = device->getScreenHeight();
    bindTarget(nullptr);
    screenStale = true;
    screenDrawnSincePresent = true;
    return false;
}

void CGpuRenderer::releaseDevice() {
    if (currentEffect && currentEffect->isBegun())
        currentEffect->end();
    currentEffect = nullptr;
    currentEffectName.clear();
    // The names stay known; their programs are gone until compiled again.
    for (auto &entry : customEffects)
        entry.second.reset();
    defaultEffect.reset();
    {
        std::lock_guard<std::mutex> lock(releaseMutex);
        pendingTextures.clear();
        pendingFramebuffers.clear();
    }
    device->destroy();
    renderTarget = nullptr;
}

void CGpuRenderer::setVerticalSync(bool on) {
    verticalSync = on;
    device->setSwapInterval(on ? 1 : 0);
}

void CGpuRenderer::releaseTexture(platform::GpuHandle &texture, uint64_t generation) {
    if (!texture)
        return;
    if (device->isDeviceThread()) {
        if (device->isCreated() && generation == device->getGeneration())
            device->deleteTexture(texture);
    } else {
        // Another thread must not look at the context; the next frame sorts out stale names.
        std::lock_guard<std::mutex> lock(releaseMutex);
        pendingTextures.emplace_back(texture, generation);
    }
    texture = 0;
}

void CGpuRenderer::releaseFramebuffer(platform::GpuHandle &framebuffer, uint64_t generation) {
    if (!framebuffer)
        return;
    if (device->isDeviceThread()) {
        if (device->isCreated() && generation == device->getGeneration())
            device->deleteFramebuffer(framebuffer);
    } else {
        // Another thread must not look at the context; the next frame sorts out stale names.
        std::lock_guard<std::mutex> lock(releaseMutex);
        pendingFramebuffers.emplace_back(framebuffer, generation);
    }
    framebuffer = 0;
}

void CGpuRenderer::flushReleases() {
    if (!device->isCreated() || !device->isDeviceThread())
        return;
    std::vector<std::pair<platform::GpuHandle, uint64_t>> textures, framebuffers;
    {
        std::lock_guard<std::mutex> lock(releaseMutex);
        textures.swap(pendingTextures);
        framebuffers.swap(pendingFramebuffers);
    }
    for (auto &entry : framebuffers)
        if (entry.second == device->getGeneration())
            device->deleteFramebuffer(entry.first);
    for (auto &entry : textures)
        if (entry.second == device->getGeneration())
            device->deleteTexture(entry.first);
}

} // namespace veltane
