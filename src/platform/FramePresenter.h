// Shows a software frame buffer in a window. The software renderer draws into memory and hands
// finished frames to a presenter: the SDL one for a real window, the null one for tests and
// headless runs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace veltane {
namespace platform {

// The data key an SDL window carries (any non-null value) after the window system lost what
// the window showed (it was exposed again): the next frame is then shown whole.
constexpr const char *kWindowExposedKey = "veltane.exposed";

// A rectangle of a frame, shown at the same place in the window.
struct PresentRect {
    int x;
    int y;
    int w;
    int h;
};

class IFramePresenter {
public:
    virtual ~IFramePresenter() = default;
    // Binds to the window (an SDL_Window for the SDL presenter) and gives its client size.
    // True on failure: no window, or an empty client area even after restoring a minimised one.
    virtual bool attach(void *window, int &width, int &height) = 0;
    // Copies the w x h rectangle at (srcX, srcY) of a frame of 32-bit B, G, R, x pixels (pitch
    // bytes per row) to (dstX, dstY) of the window and shows it.
    virtual void present(const uint8_t *pixels, int pitch, int srcX, int srcY, int dstX, int dstY, int w,
                         int h) = 0;
    // Ends a frame that changed only in these rectangles: copies each of them and shows them
    // together. An empty list ends a frame in which nothing changed.
    virtual void presentRects(const uint8_t *pixels, int pitch, const std::vector<PresentRect> &rects) {
        for (const PresentRect &r : rects)
            present(pixels, pitch, r.x, r.y, r.x, r.y, r.w, r.h);
    }
};

// Presents through the window's SDL surface.
std::shared_ptr<IFramePresenter> makeSdlPresenter();

} // namespace platform
} // namespace veltane
