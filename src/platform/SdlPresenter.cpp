// Presents software frames through the window's SDL surface.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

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
        frameWidth = width;
        frameHeight = height;
        shownSurface = nullptr;
        return width < 1 || height < 1;
    }

    void present(const uint8_t *pixels, int pitch, int srcX, int srcY, int dstX, int dstY, int w,
                 int h) override {
        SDL_Surface *screen = window && pixels ? SDL_GetWindowSurface(window) : nullptr;
        if (!screen || (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0))
            return;
        SDL_Rect rect{};
        bool copied = copy(screen, pixels, pitch, srcX, srcY, dstX, dstY, w, h, rect);
        if (SDL_MUSTLOCK(screen))
            SDL_UnlockSurface(screen);
        if (copied)
            SDL_UpdateWindowSurfaceRects(window, &rect, 1);
    }

    void presentRects(const uint8_t *pixels, int pitch, const std::vector<PresentRect> &rects) override {
        SDL_Surface *screen = window && pixels ? SDL_GetWindowSurface(window) : nullptr;
        if (!screen)
            return;
        // The window surface holds the frames shown so far, unless it was made anew (a resize)
        // or the window system lost the window's contents: then the whole frame is shown.
        bool whole = screen != shownSurface || screen->w != shownWidth || screen->h != shownHeight ||
                     SDL_GetWindowData(window, kWindowExposedKey) != nullptr;
        if (!whole && rects.empty())
            return;
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0)
            return;
        std::vector<SDL_Rect> shown;
        shown.reserve(rects.size() + 1);
        SDL_Rect rect{};
        if (whole) {
            SDL_SetWindowData(window, kWindowExposedKey, nullptr);
            shownSurface = screen;
            shownWidth = screen->w;
            shownHeight = screen->h;
            if (copy(screen, pixels, pitch, 0, 0, 0, 0, frameWidth, frameHeight, rect))
                shown.push_back(rect);
        } else {
            for (const PresentRect &r : rects)
                if (copy(screen, pixels, pitch, r.x, r.y, r.x, r.y, r.w, r.h, rect))
                    shown.push_back(rect);
        }
        if (SDL_MUSTLOCK(screen))
            SDL_UnlockSurface(screen);
        if (!shown.empty())
            SDL_UpdateWindowSurfaceRects(window, shown.data(), static_cast<int>(shown.size()));
    }

private:
    // Copies one rectangle into the locked window surface; false when nothing is left of it
    // after clipping to the surface (it may have shrunk since the frame buffer was made).
    static bool copy(SDL_Surface *screen, const uint8_t *pixels, int pitch, int srcX, int srcY, int dstX,
                     int dstY, int w, int h, SDL_Rect &shown) {
        w = std::min(w, screen->w - dstX);
        h = std::min(h, screen->h - dstY);
        if (w < 1 || h < 1 || dstX < 0 || dstY < 0)
            return false;
        const uint8_t *from =
            pixels + static_cast<ptrdiff_t>(srcY) * pitch + static_cast<ptrdiff_t>(srcX) * 4;
        uint8_t *to = static_cast<uint8_t *>(screen->pixels) + static_cast<ptrdiff_t>(dstY) * screen->pitch +
                      static_cast<ptrdiff_t>(dstX) * screen->format->BytesPerPixel;
        Uint32 format = screen->format->format;
        if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888) {
            for (int y = 0; y < h; ++y)
                std::memcpy(to + static_cast<ptrdiff_t>(y) * screen->pitch,
                            from + static_cast<ptrdiff_t>(y) * pitch, static_cast<size_t>(w) * 4);
        } else {
            SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, from, pitch, format, to, screen->pitch);
        }
        shown = SDL_Rect{dstX, dstY, w, h};
        return true;
    }

    SDL_Window *window = nullptr;
    int frameWidth = 0;
    int frameHeight = 0;
    // The window surface the last frames went to, and its size then.
    SDL_Surface *shownSurface = nullptr;
    int shownWidth = 0;
    int shownHeight = 0;
};

} // namespace

std::shared_ptr<IFramePresenter> makeSdlPresenter() {
    return std::make_shared<CSdlPresenter>();
}

} // namespace platform
} // namespace veltane
