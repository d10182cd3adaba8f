// Shows a software frame buffer in a window. The software renderer draws into memory and hands
// finished frames to a presenter: the SDL one for a real window, the null one for tests and
// headless runs.
#pragma once

#include <cstdint>
#include <memory>

namespace veltane {
namespace platform {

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
};

// Presents through the window's SDL surface.
std::shared_ptr<IFramePresenter> makeSdlPresenter();

} // namespace platform
} // namespace veltane
