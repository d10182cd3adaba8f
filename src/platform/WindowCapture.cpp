// Window read-back through SDL's window surface.
#include "platform/WindowCapture.h"

#include "platform/SdlWindowBackend.h"

#include <SDL.h>

namespace veltane {
namespace platform {

bool captureWindowFrame(WindowHandle window, int32_t &width, int32_t &height, std::vector<uint32_t> &pixels) {
    SDL_Window *sdl = sdlWindowFromHandle(window);
    // A GL window has no software surface, and asking for one would take the window from GL.
    if (!sdl || (SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL))
        return true;
    SDL_Surface *surface = SDL_GetWindowSurface(sdl);
    if (!surface || surface->w <= 0 || surface->h <= 0)
        return true;
    SDL_Surface *converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
    if (!converted)
        return true;
    width = converted->w;
    height = converted->h;
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    SDL_LockSurface(converted);
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t *row = reinterpret_cast<const uint32_t *>(
            static_cast<const uint8_t *>(converted->pixels) + static_cast<size_t>(y) * converted->pitch);
        for (int32_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] = row[x] | 0xFF000000u;
    }
    SDL_UnlockSurface(converted);
    SDL_FreeSurface(converted);
    return false;
}

} // namespace platform
} // namespace veltane
