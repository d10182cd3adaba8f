// The GPU device: an OpenGL 3.3 core context on an SDL window, textures, framebuffers, quad
// drawing and presenting. Every frame is drawn into an offscreen RGBA8 "screen" framebuffer that
// is copied to the window, so the last frame stays readable and the window never shows alpha.
// Only the thread that created the device may call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace veltane {
namespace platform {

struct GlApi;

// OpenGL object name; 0 = none.
using GpuHandle = uint32_t;

// Texture storage: one 8-bit channel sampled as (0, 0, 0, value); 32-bit colour sampled with
// alpha 1; 32-bit colour with alpha. Memory pixels are bytes blue, green, red, alpha.
enum class GpuTextureFormat { Alpha8, Rgb, Rgba };

enum class GpuBlendFactor { Zero, One, SrcAlpha, InvSrcAlpha, SrcColor, InvDestColor };

// A layer vertex, 32 bytes: position (x, y in target pixels with pixel centres on integers, z,
// rhw), texture coordinate 0 and texture coordinate 1.
struct GpuVertex {
    float x, y, z, rhw;
    float u0, v0;
    float u1, v1;
};
static_assert(sizeof(GpuVertex) == 32, "the layer vertex is 32 bytes");

// Counters that cost nothing unless read.
struct GpuStats {
    uint64_t draws = 0;
    uint64_t copies = 0;
    uint64_t bytesUploaded = 0;
    uint64_t frames = 0;
};

class GpuDevice {
public:
    GpuDevice();
    ~GpuDevice();
    GpuDevice(const GpuDevice &) = delete;
    GpuDevice &operator=(const GpuDevice &) = delete;

    // Makes the context on window (an SDL window created with gpuWindowFlags()) and a screen
    // framebuffer of the window's drawable size. True on failure, with the reason in error.
    bool create(void *window, std::string &error);
    // Releases every object and the context (safe when not created).
    void destroy();
    bool isCreated() const { return context != nullptr; }
    // Counts the contexts made by this device: object names of an older context are stale and
    // must never be deleted in the new one.
    uint64_t getGeneration() const { return generation.load(); }
    void *getWindow() const { return window; }
    // True on the thread that made the device object (the only one that may draw).
    bool isDeviceThread() const { return std::this_thread::get_id() == ownerThread; }

    // The context's OpenGL renderer name (GL_RENDERER); empty while none is made.
    const std::string &getRendererName() const { return rendererName; }
    int getScreenWidth() const { return screenWidth; }
    int getScreenHeight() const { return screenHeight; }
    int getMaxTextureSize() const { return maxTextureSize; }
    const GlApi &api() const { return *gl; }

    // Textures use bilinear filtering and clamp to the edge. 0 on failure.
    GpuHandle createTexture(int width, int height, GpuTextureFormat format);
    // Writes a rectangle of memory pixels (rows pitch bytes apart) into the texture.
    void uploadTexture(GpuHandle texture, GpuTextureFormat format, int width, int height,
                       const uint8_t *pixels, int pitch);
    void deleteTexture(GpuHandle &texture);
    // A framebuffer drawing into texture; 0 when the texture cannot be drawn into.
    GpuHandle createFramebuffer(GpuHandle texture);
    void deleteFramebuffer(GpuHandle &framebuffer);

    // Draws go to framebuffer (0 = the screen framebuffer) of width x height pixels.
    void setTarget(GpuHandle framebuffer, int width, int height);
    GpuHandle getTarget() const { return targetFramebuffer; }
    int getTargetWidth() const { return targetWidth; }
    int getTargetHeight() const { return targetHeight; }
    // Clears the whole current target to a colour (components 0-1).
    void clearTarget(float red, float green, float blue, float alpha);
    // Copies width x height pixels from one framebuffer to another (0 = screen); the current
    // target stays bound.
    void copyFramebuffer(GpuHandle source, GpuHandle destination, int width, int height);
    // Reads pixels of a framebuffer (0 = screen) as blue, green, red, alpha bytes, row 0 first.
    void readFramebuffer(GpuHandle framebuffer, int width, int height, uint8_t *pixels, int pitch);

    void setBlendEnabled(bool enabled);
    void setBlendFactors(GpuBlendFactor source, GpuBlendFactor destination);
    // Draws the quad as a triangle fan with the program in use.
    void drawQuad(const GpuVertex quad[4]);
    // Makes the screen framebuffer the window's drawable size again (after the window changed
    // size or mode). The context and every object made in it stay. True on failure: the window
    // has no drawable area, or the new framebuffer cannot be made (the old one stays).
    bool resizeScreen(std::string &error);
    // Copies the screen framebuffer to the window and swaps, when screenChanged (something was
    // drawn into the screen framebuffer since the last present), when the window system lost
    // what the window showed (it was exposed) or when the window's size changed; otherwise the
    // window keeps showing the last frame and nothing happens. True when it presented.
    bool present(bool screenChanged = true);
    // 1 waits for the vertical retrace, 0 does not. False when the driver refuses.
    bool setSwapInterval(int interval);
    // Waits until every command has run (for timing and tests).
    void finish();

    GpuStats stats;

    // Tests force the next create() to fail as a machine without usable OpenGL would.
    static void setCreateFailureForTesting(bool fail);

private:
    void *window = nullptr;
    void *context = nullptr;
    std::unique_ptr<GlApi> gl;
    std::thread::id ownerThread;
    std::atomic<uint64_t> generation{0};
    std::string rendererName;
    // The window's drawable size at the last present (0 x 0: nothing presented yet).
    int shownWidth = 0;
    int shownHeight = 0;
    int maxTextureSize = 0;
    int screenWidth = 0;
    int screenHeight = 0;
    GpuHandle screenTexture = 0;
    GpuHandle screenFramebuffer = 0;
    GpuHandle vertexArray = 0;
    GpuHandle vertexBuffer = 0;
    GpuHandle targetFramebuffer = 0;
    int targetWidth = 0;
    int targetHeight = 0;
};

// The device whose context a window holds (an SDL window), or null: the window is then drawn by
// the software renderer, if at all.
GpuDevice *findGpuDevice(void *window);

// Whether an OpenGL renderer name (GL_RENDERER) is that of a rasterizer that draws on the CPU
// (llvmpipe, softpipe, SwiftShader): OpenGL without a GPU, slower than the software renderer.
bool isSoftwareRasterizer(const std::string &rendererName);
// Whether such an OpenGL may serve the GPU renderer all the same: the environment variable
// VELTANE_ALLOW_SOFTWARE_GL is set to anything but "" and "0" (tests and benchmarks of the
// GPU renderer on machines without a GPU).
bool isSoftwareOpenGLAllowed();

// SDL window flags a window needs for the GPU device (pass to SDL_CreateWindow), and the GL
// attributes to set before creating it (no alpha in the window's framebuffer, no depth).
uint32_t gpuWindowFlags();
void setGpuWindowAttributes();
// Keeps the OpenGL libraries that SDL loaded for a window made with gpuWindowFlags() loaded for
// the rest of the process, as a device does with its driver.
void keepOpenGLLibrariesLoaded();
// The window's drawable size; a minimised window is restored first. False when it is empty.
bool getGpuWindowSize(void *window, int &width, int &height);
// The window has the input focus (a full-screen device draws only then).
bool isGpuWindowForeground(void *window);
// Switches the window between full screen and a window.
void setGpuWindowFullscreen(void *window, bool fullscreen);
// A hidden window for the GPU device (tests, benchmarks, headless runs); initialises SDL video.
// Null on failure.
void *createHiddenGpuWindow(int width, int height);
void destroyGpuWindow(void *window);

} // namespace platform
} // namespace veltane
