// OpenGL 3.3 core device over SDL.
#include "platform/GpuDevice.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/FramePresenter.h"
#include "platform/GlApi.h"
#include "platform/X11Window.h"

namespace veltane {
namespace platform {

namespace {

// Set by setCreateFailureForTesting and read at the start of each create(); atomic so a test
// thread may set it while another thread creates a device.
std::atomic<bool> failCreate{false};

// The data key under which an SDL window names the device that holds a context on it.
constexpr const char *kGpuDeviceKey = "veltane.gpu";

// Maps the engine's blend factors to OpenGL's; a value outside the enum falls through to GL_ONE.
GLenum glFactor(GpuBlendFactor factor) {
    switch (factor) {
    case GpuBlendFactor::Zero:
        return GL_ZERO;
    case GpuBlendFactor::One:
        return GL_ONE;
    case GpuBlendFactor::SrcAlpha:
        return GL_SRC_ALPHA;
    case GpuBlendFactor::InvSrcAlpha:
        return GL_ONE_MINUS_SRC_ALPHA;
    case GpuBlendFactor::SrcColor:
        return GL_SRC_COLOR;
    case GpuBlendFactor::InvDestColor:
        return GL_ONE_MINUS_DST_COLOR;
    }
    return GL_ONE;
}

// Keeps the OpenGL driver libraries loaded for the rest of the process. The drivers keep
// per-process state that they never free, and a driver unloaded while windows come and go
// would be loaded and initialised again for each new context. Each call pins what has been
// loaded since the last one (a window loads the OpenGL library, its first context the driver).
void pinDriverLibraries() {
    // Visits every object loaded into the process; the callback returns 0 each time so the walk
    // never stops early.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *) {
            const char *name = info->dlpi_name;
            // The main program is listed with an empty name and is skipped.
            if (!name || !*name)
                return 0;
            static const char *const parts[] = {"_dri.so", "libGL",      "libEGL", "libglapi",
                                                "libLLVM", "libgallium", "libgbm"};
            for (const char *part : parts) {
                // Matching is by substring anywhere in the path, so a driver file such as
                // "radeonsi_dri.so" matches "_dri.so". Only the first matching part counts, and
                // RTLD_NODELETE keeps the library in memory after any later dlclose.
                if (std::strstr(name, part)) {
                    // RTLD_NOLOAD only raises the flags of a library that is already loaded.
                    dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
                    break;
                }
            }
            return 0;
        },
        nullptr);
}

} // namespace

void GpuDevice::setCreateFailureForTesting(bool fail) {
    failCreate = fail;
}

// The entry-point table starts with every member null; only create() fills it. The owner thread is
// fixed here, not in create().
GpuDevice::GpuDevice() : gl(std::make_unique<GlApi>()), ownerThread(std::this_thread::get_id()) {}

GpuDevice::~GpuDevice() {
    destroy();
}

// Returns true on failure, as every step below does. A failure after the context exists goes
// through destroy(), so no half-made device is left. The earlier destroy() lets a second create()
// replace the first context.
bool GpuDevice::create(void *sdlWindow, std::string &error) {
    destroy();
    if (failCreate) {
        error = "OpenGL is disabled for this test";
        return true;
    }
    if (!sdlWindow) {
        error = "no window";
        return true;
    }
    SDL_Window *w = static_cast<SDL_Window *>(sdlWindow);
    // Context attributes are read by SDL_GL_CreateContext, so they must be set before it.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    if (!ctx) {
        error = SDL_GetError();
        return true;
    }
    // Stored before anything can fail, so destroy() finds the context and window and releases
    // them.
    context = ctx;
    window = sdlWindow;
    // Counts every context made, including one that fails below; handles from an earlier
    // generation must not be used.
    ++generation;
    // SDL_GL_GetProcAddress gives entry points for the current context, so the context must be
    // made current before load().
    if (SDL_GL_MakeCurrent(w, ctx) != 0 || !gl->load()) {
        error = "the OpenGL 3.3 entry points are missing";
        destroy();
        return true;
    }
    SDL_GL_GetDrawableSize(w, &screenWidth, &screenHeight);
    if (screenWidth < 1 || screenHeight < 1) {
        error = "the window has no drawable area";
        destroy();
        return true;
    }
    // The first context has just loaded the driver, which the window's own pin could not yet see.
    pinDriverLibraries();
    const GLubyte *name = gl->GetString(GL_RENDERER);
    rendererName = name ? reinterpret_cast<const char *>(name) : "";
    GLint maxSize = 0;
    gl->GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // createTexture rejects sizes above maxTextureSize, which starts at 0, so this must come
    // before the screen texture is made.
    maxTextureSize = maxSize;

    screenTexture = createTexture(screenWidth, screenHeight, GpuTextureFormat::Rgba);
    screenFramebuffer = screenTexture ? createFramebuffer(screenTexture) : 0;
    if (!screenFramebuffer) {
        error = "cannot make the screen framebuffer";
        destroy();
        return true;
    }
    // One vertex array and one 4-vertex buffer serve every drawQuad. Attribute 0 is x, y, z, rhw
    // at byte 0, attribute 1 is u0, v0 at byte 16, attribute 2 is u1, v1 at byte 24, with a
    // 32-byte stride.
    gl->GenVertexArrays(1, &vertexArray);
    gl->BindVertexArray(vertexArray);
    gl->GenBuffers(1, &vertexBuffer);
    gl->BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl->BufferData(GL_ARRAY_BUFFER, sizeof(GpuVertex) * 4, nullptr, GL_STREAM_DRAW);
    gl->EnableVertexAttribArray(0);
    gl->VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(GpuVertex), reinterpret_cast<void *>(0));
    gl->EnableVertexAttribArray(1);
    gl->VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(GpuVertex), reinterpret_cast<void *>(16));
    gl->EnableVertexAttribArray(2);
    gl->VertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(GpuVertex), reinterpret_cast<void *>(24));
    gl->Disable(GL_DEPTH_TEST);
    gl->Disable(GL_CULL_FACE);
    setTarget(0, screenWidth, screenHeight);
    clearTarget(0, 0, 0, 0);
    // GL errors are sticky, so this one check catches an error raised by any call since the table
    // was loaded.
    if (gl->GetError() != GL_NO_ERROR) {
        error = "OpenGL reported an error while starting";
        destroy();
        return true;
    }
    // Lets findGpuDevice find this device from the window alone.
    SDL_SetWindowData(w, kGpuDeviceKey, this);
    return false;
}

// Does nothing without a context. The context is made current first because the object names
// belong to it. Each delete checks its entry point, since load() may have stopped partway.
void GpuDevice::destroy() {
    if (!context)
        return;
    // Clears the key only while it still names this device, so another device that took the window
    // keeps its entry.
    if (SDL_GetWindowData(static_cast<SDL_Window *>(window), kGpuDeviceKey) == this)
        SDL_SetWindowData(static_cast<SDL_Window *>(window), kGpuDeviceKey, nullptr);
    SDL_GL_MakeCurrent(static_cast<SDL_Window *>(window), static_cast<SDL_GLContext>(context));
    if (gl->DeleteBuffers && vertexBuffer)
        gl->DeleteBuffers(1, &vertexBuffer);
    if (gl->DeleteVertexArrays && vertexArray)
        gl->DeleteVertexArrays(1, &vertexArray);
    if (gl->DeleteFramebuffers)
        deleteFramebuffer(screenFramebuffer);
    if (gl->DeleteTextures)
        deleteTexture(screenTexture);
    vertexBuffer = vertexArray = 0;
    SDL_GL_MakeCurrent(static_cast<SDL_Window *>(window), nullptr);
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
    context = nullptr;
    window = nullptr;
    *gl = GlApi();
    rendererName.clear();
    // Zero shown size makes the first present() after a new create() always copy the frame.
    shownWidth = shownHeight = 0;
    screenWidth = screenHeight = 0;
    targetFramebuffer = 0;
    targetWidth = targetHeight = 0;
}

// Returns 0 without a context or for a side outside 1..maxTextureSize; with a limit of 8192, a
// width of 8193 gives 0.
GpuHandle GpuDevice::createTexture(int width, int height, GpuTextureFormat format) {
    if (!context || width < 1 || height < 1 || width > maxTextureSize || height > maxTextureSize)
        return 0;
    GLuint texture = 0;
    gl->GenTextures(1, &texture);
    gl->ActiveTexture(GL_TEXTURE0);
    gl->BindTexture(GL_TEXTURE_2D, texture);
    // Drains errors left by earlier calls, so the check after set-up sees only errors from this
    // texture.
    while (gl->GetError() != GL_NO_ERROR) {
    }
    if (format == GpuTextureFormat::Alpha8) {
        gl->TexImage2D(GL_TEXTURE_2D, 0, GL_R8, width, height, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        // Sampled like an alpha-only texture: (0, 0, 0, value).
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_ZERO);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_G, GL_ZERO);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_ZERO);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_RED);
    } else {
        // The memory order is B, G, R, A, matching the byte order GpuTextureFormat describes; Rgb
        // and Rgba share storage and differ only by the alpha swizzle.
        gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        // Colour without alpha: the fourth byte is never seen by a shader.
        if (format == GpuTextureFormat::Rgb)
            gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    }
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 exists, since no mipmaps are made.
    gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // On any set-up error, such as storage that cannot be allocated, the texture is deleted and 0
    // is returned.
    if (gl->GetError() != GL_NO_ERROR) {
        gl->DeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

// Always writes at the texture's origin. Row length is given in pixels as pitch / bpp: an Rgba
// pitch of 1024 gives 256 pixels per row. An alignment of 1 accepts any pitch, and the row length
// is reset afterwards so later unpacks read tightly packed rows.
void GpuDevice::uploadTexture(GpuHandle texture, GpuTextureFormat format, int width, int height,
                              const uint8_t *pixels, int pitch) {
    if (!context || !texture || !pixels || width < 1 || height < 1)
        return;
    const int bpp = format == GpuTextureFormat::Alpha8 ? 1 : 4;
    gl->ActiveTexture(GL_TEXTURE0);
    gl->BindTexture(GL_TEXTURE_2D, texture);
    gl->PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->PixelStorei(GL_UNPACK_ROW_LENGTH, pitch / bpp);
    gl->TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, bpp == 1 ? GL_RED : GL_BGRA, GL_UNSIGNED_BYTE,
                      pixels);
    gl->PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Counts the bytes of the rectangle, not of the padded rows.
    stats.bytesUploaded += static_cast<uint64_t>(width) * height * bpp;
}

// Zeroes the caller's handle in every case, so deleting twice or deleting 0 does nothing.
void GpuDevice::deleteTexture(GpuHandle &texture) {
    if (context && texture)
        gl->DeleteTextures(1, &texture);
    texture = 0;
}

// The new framebuffer is bound only to check completeness. The current target is then bound again
// so later draws still go where setTarget sent them.
GpuHandle GpuDevice::createFramebuffer(GpuHandle texture) {
    if (!context || !texture)
        return 0;
    GLuint framebuffer = 0;
    gl->GenFramebuffers(1, &framebuffer);
    gl->BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    bool complete = gl->CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    GLuint current = targetFramebuffer ? targetFramebuffer : screenFramebuffer;
    gl->BindFramebuffer(GL_FRAMEBUFFER, current);
    if (!complete) {
        gl->DeleteFramebuffers(1, &framebuffer);
        return 0;
    }
    return framebuffer;
}

void GpuDevice::deleteFramebuffer(GpuHandle &framebuffer) {
    if (context && framebuffer) {
        // Deleting the current target first sends draws back to the screen, so the target never
        // names a deleted framebuffer.
        if (framebuffer == targetFramebuffer)
            setTarget(0, screenWidth, screenHeight);
        gl->DeleteFramebuffers(1, &framebuffer);
    }
    framebuffer = 0;
}

// Width and height set only the viewport and the stored target size; they are not checked against
// the framebuffer's texture.
void GpuDevice::setTarget(GpuHandle framebuffer, int width, int height) {
    if (!context)
        return;
    targetFramebuffer = framebuffer;
    targetWidth = width;
    targetHeight = height;
    gl->BindFramebuffer(GL_FRAMEBUFFER, framebuffer ? framebuffer : screenFramebuffer);
    gl->Viewport(0, 0, width, height);
}

void GpuDevice::clearTarget(float red, float green, float blue, float alpha) {
    if (!context)
        return;
    gl->ClearColor(red, green, blue, alpha);
    gl->Clear(GL_COLOR_BUFFER_BIT);
}

// Copies a same-sized block between the origins of both framebuffers with no scaling. Afterwards
// the current target is bound again for both reading and drawing.
void GpuDevice::copyFramebuffer(GpuHandle source, GpuHandle destination, int width, int height) {
    if (!context)
        return;
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, source ? source : screenFramebuffer);
    gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, destination ? destination : screenFramebuffer);
    gl->BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl->BindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer ? targetFramebuffer : screenFramebuffer);
    ++stats.copies;
}

// When rows are tightly packed (pitch == width * 4), GL writes straight into pixels. Otherwise it
// reads into a packed buffer and copies each row. For width 100 and pitch 512, each row copies 400
// bytes and leaves the other 112 untouched.
void GpuDevice::readFramebuffer(GpuHandle framebuffer, int width, int height, uint8_t *pixels, int pitch) {
    if (!context || !pixels || width < 1 || height < 1)
        return;
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer ? framebuffer : screenFramebuffer);
    gl->PixelStorei(GL_PACK_ALIGNMENT, 1);
    if (pitch == width * 4) {
        gl->ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 4);
        gl->ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels + static_cast<ptrdiff_t>(y) * pitch,
                        rows.data() + static_cast<size_t>(y) * width * 4, static_cast<size_t>(width) * 4);
    }
    gl->BindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer ? targetFramebuffer : screenFramebuffer);
}

void GpuDevice::setBlendEnabled(bool enabled) {
    if (!context)
        return;
    if (enabled)
        gl->Enable(GL_BLEND);
    else
        gl->Disable(GL_BLEND);
}

void GpuDevice::setBlendFactors(GpuBlendFactor source, GpuBlendFactor destination) {
    if (context)
        gl->BlendFunc(glFactor(source), glFactor(destination));
}

// The triangle fan draws (0,1,2) and (0,2,3), so the four vertices must go around the quad in
// order. The whole buffer is rewritten for each quad.
void GpuDevice::drawQuad(const GpuVertex quad[4]) {
    if (!context)
        return;
    gl->BindVertexArray(vertexArray);
    gl->BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    gl->BufferSubData(GL_ARRAY_BUFFER, 0, sizeof(GpuVertex) * 4, quad);
    gl->DrawArrays(GL_TRIANGLE_FAN, 0, 4);
    ++stats.draws;
}

// The new framebuffer is made before the old one is deleted, so a failure keeps the old screen. An
// unchanged size returns at once, without touching the target.
bool GpuDevice::resizeScreen(std::string &error) {
    if (!context) {
        error = "no device";
        return true;
    }
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(static_cast<SDL_Window *>(window), &width, &height);
    if (width < 1 || height < 1) {
        error = "the window has no drawable area";
        return true;
    }
    if (width == screenWidth && height == screenHeight)
        return false;
    GpuHandle texture = createTexture(width, height, GpuTextureFormat::Rgba);
    GpuHandle framebuffer = texture ? createFramebuffer(texture) : 0;
    if (!framebuffer) {
        deleteTexture(texture);
        error = "cannot make the screen framebuffer";
        return true;
    }
    deleteFramebuffer(screenFramebuffer);
    deleteTexture(screenTexture);
    screenTexture = texture;
    screenFramebuffer = framebuffer;
    screenWidth = width;
    screenHeight = height;
    // Any offscreen target is dropped, and the new screen starts cleared to transparent black.
    setTarget(0, screenWidth, screenHeight);
    clearTarget(0, 0, 0, 0);
    return false;
}

// The first call always presents, because shownWidth starts at 0 and never equals a drawable width
// of at least 1. The exposed flag is cleared once a frame is shown again.
bool GpuDevice::present(bool screenChanged) {
    if (!context)
        return false;
    SDL_Window *sdlWindow = static_cast<SDL_Window *>(window);
    int drawableWidth = 0, drawableHeight = 0;
    SDL_GL_GetDrawableSize(sdlWindow, &drawableWidth, &drawableHeight);
    const bool exposed = SDL_GetWindowData(sdlWindow, kWindowExposedKey) != nullptr;
    // The window holds the frame presented last: a still frame costs nothing.
    if (!screenChanged && !exposed && drawableWidth == shownWidth && drawableHeight == shownHeight)
        return false;
    if (exposed)
        SDL_SetWindowData(sdlWindow, kWindowExposedKey, nullptr);
    shownWidth = drawableWidth;
    shownHeight = drawableHeight;
    // The window must never be translucent, whatever alpha the layers left behind and even if
    // the driver gave the window an alpha channel: the screen's alpha becomes 1 first. No
    // blend factor of the layers reads the screen's alpha, so nothing else sees the change.
    gl->BindFramebuffer(GL_FRAMEBUFFER, screenFramebuffer);
    if (screenChanged) {
        // Masking off colour lets the clear set only alpha to 1 and keep the drawn colours.
        gl->ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
        gl->ClearColor(0, 0, 0, 1);
        gl->Clear(GL_COLOR_BUFFER_BIT);
        gl->ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    // Engine rows run top-down from GL row 0; the window shows GL row 0 at the bottom.
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, screenFramebuffer);
    gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The destination rows run from screenHeight down to 0, which flips the image vertically. The
    // copy is at the screen size and is not scaled to the drawable size.
    gl->BlitFramebuffer(0, 0, screenWidth, screenHeight, 0, screenHeight, screenWidth, 0, GL_COLOR_BUFFER_BIT,
                        GL_NEAREST);
    SDL_GL_SwapWindow(sdlWindow);
    // Swapping left the default framebuffer bound, so the engine's target is bound again.
    gl->BindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer ? targetFramebuffer : screenFramebuffer);
    ++stats.frames;
    return true;
}

bool GpuDevice::setSwapInterval(int interval) {
    // The swap interval applies to the current context; without a context this returns false
    // without asking SDL.
    return context && SDL_GL_SetSwapInterval(interval) == 0;
}

void GpuDevice::finish() {
    if (context)
        gl->Finish();
}

// Reads the key that create() sets and destroy() clears; a null window gives null.
GpuDevice *findGpuDevice(void *window) {
    return window
               ? static_cast<GpuDevice *>(SDL_GetWindowData(static_cast<SDL_Window *>(window), kGpuDeviceKey))
               : nullptr;
}

// The match ignores letter case: "LLVMpipe" lowers to "llvmpipe" and matches.
bool isSoftwareRasterizer(const std::string &rendererName) {
    std::string lower(rendererName);
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *name : {"llvmpipe", "softpipe", "swiftshader"})
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

bool isSoftwareOpenGLAllowed() {
    const char *value = std::getenv("VELTANE_ALLOW_SOFTWARE_GL");
    // Unset, "" and "0" give false; "1" or "yes" give true.
    return value && *value && std::strcmp(value, "0") != 0;
}

void keepOpenGLLibrariesLoaded() {
    pinDriverLibraries();
}

uint32_t gpuWindowFlags() {
    return SDL_WINDOW_OPENGL;
}

void setGpuWindowAttributes() {
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // Zero alpha, depth and stencil bits; the version and profile match those create() sets before
    // it makes the context.
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
}

bool getGpuWindowSize(void *window, int &width, int &height) {
    width = height = 0;
    if (!window)
        return false;
    SDL_Window *w = static_cast<SDL_Window *>(window);
    SDL_GL_GetDrawableSize(w, &width, &height);
    // A window is restored only when it is minimised and its drawable area is empty, and its size
    // is then read again.
    if ((width < 1 || height < 1) && (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED)) {
        SDL_RestoreWindow(w);
        SDL_GL_GetDrawableSize(w, &width, &height);
    }
    return width > 0 && height > 0;
}

bool isGpuWindowForeground(void *window) {
    return window && (SDL_GetWindowFlags(static_cast<SDL_Window *>(window)) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void setGpuWindowFullscreen(void *window, bool fullscreen) {
    if (window)
        SDL_SetWindowFullscreen(static_cast<SDL_Window *>(window), fullscreen ? SDL_WINDOW_FULLSCREEN : 0);
}

void *createHiddenGpuWindow(int width, int height) {
    // SDL counts its subsystem initialisations, so each successful window is balanced by the quit
    // in destroyGpuWindow, and a failed window quits at once.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return nullptr;
    installX11ErrorHandler();
    setGpuWindowAttributes();
    SDL_Window *w = SDL_CreateWindow("veltane", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                                     height, gpuWindowFlags() | SDL_WINDOW_HIDDEN);
    if (!w)
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    else
        pinDriverLibraries(); // SDL has loaded the GL libraries for the window
    return w;
}

void destroyGpuWindow(void *window) {
    if (!window)
        return;
    SDL_DestroyWindow(static_cast<SDL_Window *>(window));
    // Balances the video initialisation made by createHiddenGpuWindow.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace platform
} // namespace veltane
