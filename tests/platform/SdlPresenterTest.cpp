// The SDL presenter shows a software frame in a (headless) window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/FramePresenter.h"

namespace veltane {
namespace {

// A 32x16 frame handed to the presenter is expected to land pixel for pixel in the surface of a
// hidden window of the same size, read back through SDL.
TEST(SdlPresenterTest, FrameReachesTheWindowSurface) {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *window = SDL_CreateWindow("present", 0, 0, 32, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    auto presenter = platform::makeSdlPresenter();
    int w = 0, h = 0;
    // attach returns false when it succeeds and reports the window's size through w and h.
    ASSERT_FALSE(presenter->attach(window, w, h));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 16);
    std::vector<uint32_t> frame(32 * 16, 0xFF102030u);
    // Only the pixel at column 7, row 5 differs from the fill, so reading it back checks where the
    // frame lands, not just that it was copied.
    frame[5 * 32 + 7] = 0xFFAABBCCu;
    // The row pitch is 32 pixels of 4 bytes, 128 bytes.
    presenter->present(reinterpret_cast<const uint8_t *>(frame.data()), 32 * 4, 0, 0, 0, 0, 32, 16);
    SDL_Surface *screen = SDL_GetWindowSurface(window);
    ASSERT_NE(screen, nullptr);
    SDL_LockSurface(screen);
    Uint32 raw;
    // The byte offset is row times the surface's pitch plus column times its bytes per pixel;
    // memcpy reads the word without assuming alignment.
    std::memcpy(&raw, static_cast<uint8_t *>(screen->pixels) + 5 * screen->pitch + 7 * screen->format->BytesPerPixel,
                4);
    Uint8 r, g, b;
    SDL_GetRGB(raw, screen->format, &r, &g, &b);
    SDL_UnlockSurface(screen);
    EXPECT_EQ(r, 0xAA);
    EXPECT_EQ(g, 0xBB);
    EXPECT_EQ(b, 0xCC);
    // Attaching to no window is expected to return true, and is done while the window still
    // exists.
    EXPECT_TRUE(presenter->attach(nullptr, w, h));
    SDL_DestroyWindow(window);
}

} // namespace
} // namespace veltane
