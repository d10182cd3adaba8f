// The GPU renderer: draws layers as textured quads with the layer effect (or a custom effect)
// through the platform's OpenGL device, and tells the objects that hold GPU resources when the
// context is about to be re-created and when it has been.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "display/GraphicsRenderer.h"
#include "platform/GpuDevice.h"
#include "platform/GpuEffect.h"

namespace veltane {

// What the device can do, as the layers and surfaces need to know it.
struct GpuCaps {
    // Textures must have power-of-two sides (forced for tests and old hardware).
    bool powerOfTwoTextures = false;
    int maxTextureSize = 0;
};

// Back-buffer format numbers (kept from the original device API; used by changeMode).
constexpr int kFormatA8 = 28;
constexpr int kFormatX8R8G8B8 = 22;
constexpr int kFormatA8R8G8B8 = 21;

class CGpuRenderer : public IGraphicsRenderer, public std::enable_shared_from_this<CGpuRenderer> {
public:
    CGpuRenderer();
    ~CGpuRenderer() override;
    CGpuRenderer(const CGpuRenderer &) = delete;
    CGpuRenderer &operator=(const CGpuRenderer &) = delete;

    // Makes the device on the window. True on failure, and when its OpenGL is a software
    // rasterizer that is not allowed (see getRefusedRenderer).
    bool initialize(WindowHandle window) override;
    bool beginFrame() override;
    // Runs the frame's screen draws when they differ from the last frame's, and presents the
    // frame when it drew something (or the window needs it shown again).
    void endFrame() override;
    // Onto the screen: recorded as a draw of the frame; onto a render target: at once.
    void clear() override;
    int getWidth() const override { return backBufferWidth; }
    int getHeight() const override { return backBufferHeight; }
    ISurface *getRenderTarget() override { return renderTarget; }
    void setRenderTarget(ISurface *surface) override;
    // Reads the last drawn frame (kept in the screen framebuffer) into surface as format 1.
    void captureScreen(std::shared_ptr<ISurface> surface) override;
    bool isClearPending() override { return clearPending != 0; }
    void setClearPending(bool pending) override { clearPending = pending ? 1 : 0; }
    std::shared_ptr<ILayer> createLayer() override;
    std::shared_ptr<ISurface> createSurface() override;
    std::string compileEffect(const std::string &name, const std::string &text) override;

    // Re-binds the device to window; not windowed picks the full-screen format by code (0, 1,
    // 2; any other code fails and changes nothing). On the device's own window the context and
    // its objects stay (no listener is called): the back buffer takes the window's new size.
    // True on failure.
    virtual bool changeMode(WindowHandle window, int formatCode, bool windowed);
    // Re-creates the context: listeners hear false, effects drop their programs, the context is
    // made again, effects recompile, listeners hear true. True on failure (still lost).
    virtual bool resetDevice();
    virtual void releaseDevice();
    virtual platform::GpuDevice *getDevice() { return device.get(); }
    virtual const GpuCaps *getCaps() { return &caps; }
    virtual platform::GpuEffect *getCurrentEffect() { return currentEffect; }
    // Switches to a custom effect by name ("" = the layer effect); an unknown name keeps the
    // current effect.
    virtual void selectEffect(const std::string &name);
    virtual void resetEffect();
    // The callback hears false before the context is re-created and true after. One callback
    // per owner; a later one replaces it.
    virtual void addDeviceListener(const void *owner, std::function<void(bool)> callback);
    virtual void removeDeviceListener(const void *owner);

    const std::string &getCurrentEffectName() const { return currentEffectName; }
    // The OpenGL renderer name that the last initialize turned down because it is a software
    // rasterizer (platform::isSoftwareRasterizer); empty when it did not.
    const std::string &getRefusedRenderer() const { return refusedRenderer; }
    bool hasCustomEffect(const std::string &name) const;
    // Tests and old hardware: textures get power-of-two sides from now on.
    void setForcePowerOfTwo(bool force) { caps.powerOfTwoTextures = force; }
    // Marks the device lost, as a driver reset would; the next frame re-creates the context.
    void markDeviceLost() { deviceLost = true; }
    bool isDeviceLost() const { return deviceLost; }
    bool isWindowed() const { return windowed; }
    // Vertical sync is on after initialize; benchmarks turn it off.
    void setVerticalSync(bool on);

    // Screen pixels [left, right) x [top, bottom).
    struct ScreenArea {
        int left = 0;
        int top = 0;
        int right = 0;
        int bottom = 0;
    };
    // A draw onto the screen, kept until the frame ends. When a frame makes the draws the last
    // one made (the same owners in the same order with the same signatures, none changed) and
    // the areas they replace cover the whole screen, nothing is drawn: the screen framebuffer
    // holds their result. signature: what the draw's pixels depend on; changed: its pixels
    // may differ all the same (new image pixels, a layer marked DIRTY_REDRAW); replaced: the
    // pixels it sets whatever they held (empty when it blends).
    void drawOnScreen(const void *owner, std::string signature, bool changed, const ScreenArea &replaced,
                      std::function<void()> draw);
    // Counts the times the surface became the render target (what was drawn into it may have
    // changed); 0 for a surface that never was.
    uint64_t getTargetGeneration(const ISurface *surface) const;
    // Off: every frame's screen draws run (what damage tracking is tested against).
    void setDamageTracking(bool on) { damageTracking = on; }
    bool isDamageTracking() const { return damageTracking; }
    // The screen draws of the frames since the start that ran, and that were found unchanged.
    uint64_t getFramesDrawn() const { return framesDrawn; }
    uint64_t getFramesKept() const { return framesKept; }

    // GPU objects whose owner may die on another thread (the image loader's) are deleted on the
    // device's thread at the next frame; names of an older context are just forgotten.
    void releaseTexture(platform::GpuHandle &texture, uint64_t generation);
    void releaseFramebuffer(platform::GpuHandle &framebuffer, uint64_t generation);
    void flushReleases();

private:
    struct ScreenDraw {
        const void *owner = nullptr;
        int occurrence = 0;
        std::string signature;
        bool changed = false;
        ScreenArea replaced;
        std::function<void()> draw;
    };

    void callListeners(bool reset);
    // Decides whether the recorded screen draws run, runs them, and keeps their signatures.
    void finishScreenDraws();
    // The areas the recorded draws replace cover every pixel of the screen.
    bool screenReplacedWhole() const;
    // Binds the surface's framebuffer (the screen's for null) as the target.
    void bindTarget(ISurface *surface);

    ISurface *renderTarget = nullptr;
    WindowHandle window = nullptr;
    std::string refusedRenderer;
    int fullscreenFormat = kFormatX8R8G8B8;
    int windowedFormat = kFormatX8R8G8B8;
    bool windowed = true;
    int backBufferWidth = 0;
    int backBufferHeight = 0;
    std::unique_ptr<platform::GpuDevice> device;
    GpuCaps caps;
    std::unique_ptr<platform::GpuEffect> defaultEffect;
    platform::GpuEffect *currentEffect = nullptr;
    std::string currentEffectName;
    std::map<std::string, std::unique_ptr<platform::GpuEffect>> customEffects;
    int clearPending = 0;
    bool deviceLost = false;
    bool verticalSync = true;
    std::recursive_mutex listenerMutex;
    std::map<const void *, std::function<void(bool)>> deviceListeners;
    std::mutex releaseMutex;
    std::vector<std::pair<platform::GpuHandle, uint64_t>> pendingTextures;
    std::vector<std::pair<platform::GpuHandle, uint64_t>> pendingFramebuffers;

    std::vector<ScreenDraw> screenDraws;
    std::vector<ScreenDraw> lastScreenDraws;
    std::unordered_map<const void *, int> screenDrawCounts;
    // The screen framebuffer may hold pixels the last recorded draws did not make.
    bool screenStale = true;
    bool runningScreenDraws = false;
    // The screen framebuffer was drawn into since the last present.
    bool screenDrawnSincePresent = true;
    bool damageTracking = true;
    uint64_t framesDrawn = 0;
    uint64_t framesKept = 0;
    std::unordered_map<const ISurface *, uint64_t> targetGenerations;
    uint64_t targetGenerationCount = 0;
};

// A renderer with nothing created yet.
std::shared_ptr<CGpuRenderer> makeGpuRenderer();

} // namespace veltane
