// Presents software frames through the window's SDL surface.
#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/FramePresenter.h"

namespace veltane {
namespace platform {

namespace {

class CSdlPresenter : public IFramePresenter {
public:
    bool attach(void *handle, int &width, int &height) override {
        window = static_cast<SDL_Window *>(handle);
        if (!window)
            return true;
        // The window surface is the driver's plain memory frame buffer; an accelerated one
        // would start a GPU renderer behind the software renderer's back.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_GetWindowSize(window, &width, &height);
        if ((width < 1 || height < 1) && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) {
            SDL_RestoreWindow(window);
            SDL_GetWindowSize(window, &width, &height);
        }
        return width < 1 || height < 1;
    }

    void present(const uint8_t *pixels, int pitch, int srcX, int srcY, int dstX, int dstY, int w, int h) override {
        if (!window || !pixels)
            return;
        SDL_Surface *screen = SDL_GetWindowSurface(window);
        if (!screen)
            return;
        // Clip to the window surface (it may have shrunk since the frame buffer was made).
        w = std::min(w, screen->w - dstX);
        h = std::min(h, screen->h - dstY);
        if (w < 1 || h < 1 || dstX < 0 || dstY < 0)
            return;
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0)
            return;
        const uint8_t *from = pixels + static_cast<ptrdiff_t>(srcY) * pitch + static_cast<ptrdiff_t>(srcX) * 4;
        uint8_t *to = static_cast<uint8_t *>(screen->pixels) + static_cast<ptrdiff_t>(dstY) * screen->pitch +
                      static_cast<ptrdiff_t>(dstX) * screen->format->BytesPerPixel;
        Uint32 format = screen->format->format;
        if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
            for (int y = 0; y < h; ++y)
                std::memcpy(to + static_cast<ptrdiff_t>(y) * screen->pitch, from + static_cast<ptrdiff_t>(y) * pitch,
                            static_cast<size_t>(w) * 4);
        } else {
            SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, from, pitch, format, to, screen->pitch);
        }
        if (SDL_MUSTLOCK(screen))
            SDL_UnlockSurface(screen);
        SDL_Rect rect{dstX, dstY, w, h};
        SDL_UpdateWindowSurfaceRects(window, &rect, 1);
    }

private:
    SDL_Window *window = nullptr;
};

} // namespace

std::shared_ptr<IFramePresenter> makeSdlPresenter() { return std::make_shared<CSdlPresenter>(); }

} // namespace platform
} // namespace veltane
