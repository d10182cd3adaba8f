// The interpreter on a real window (SDL_VIDEODRIVER=offscreen) with the GPU renderer: after the
// window changes size, refreshing the display makes the renderer's back buffer the new client
// size and lays the game screen out over all of it.
#include <gtest/gtest.h>

#include <cstring>

#include "common/VeltaneHarness.h"
#include "display/ImageFixtures.h"
#include "display/Surface.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "stage/Stage.h"
#include "window/GameWindow.h"

namespace veltane {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A picture of the game's size: the left half red, the right half blue.
std::string halvesPng() {
    test::PngSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool left = x < kWidth / 2;
            spec.pixels.insert(spec.pixels.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255)});
        }
    return test::makePng(spec);
}

// B, G, R of a captured pixel.
uint32_t colourAt(ISurface &frame, int x, int y) {
    const uint8_t *p = frame.getLine(y) + x * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

TEST(DisplayRefresh, TheGpuBackBufferFollowsTheResizedWindowAndTheScreenIsScaledOntoIt) {
    platform::setWindowBackend(nullptr);
    CDynamicVariables::destroyInstance();
    CDynamicVariables::instance().setInt("ini.Width", kWidth);
    CDynamicVariables::instance().setInt("ini.Height", kHeight);
    {
        CGameWindow window;
        ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, kWidth, kHeight,
                                   "VeltaneRefreshTest", "", platform::WS_OVERLAPPEDWINDOW,
                                   platform::SW_SHOWNORMAL, platform::NullWindow));
        test::CVeltaneHarness harness(2, &window);
        CStage &stage = *harness.veltane().stage;
        ASSERT_FALSE(stage.usesGdiRenderer());
        harness.writeFile("halves.png", halvesPng());
        ASSERT_FALSE(harness.boot("[lyc id=bg file=halves.png]\n[flip]\n[stop]\n"));
        harness.runFrame();

        window.setPlacement(CWindow::CENTERED, CWindow::CENTERED, 2 * kWidth, 2 * kHeight, window.getStyle());
        harness.veltane().refreshDisplay();
        const auto &renderer = stage.getRenderer();
        EXPECT_EQ(renderer->getWidth(), 2 * kWidth);
        EXPECT_EQ(renderer->getHeight(), 2 * kHeight);
        EXPECT_EQ(stage.getScreenScale(), 2.0f);

        harness.runFrame();
        stage.render();
        std::shared_ptr<ISurface> frame = stage.getCaptureSurface();
        renderer->captureScreen(frame);
        ASSERT_EQ(frame->getWidth(), 2 * kWidth);
        ASSERT_EQ(frame->getHeight(), 2 * kHeight);
        // Every corner of the larger window shows its half of the picture.
        const struct {
            int x, y;
            uint32_t rgb;
        } corners[] = {{1, 1, 0xFF0000u},
                       {1, 2 * kHeight - 2, 0xFF0000u},
                       {2 * kWidth - 2, 1, 0x0000FFu},
                       {2 * kWidth - 2, 2 * kHeight - 2, 0x0000FFu}};
        for (const auto &corner : corners)
            EXPECT_EQ(colourAt(*frame, corner.x, corner.y), corner.rgb) << corner.x << "," << corner.y;
    }
    platform::resetWindowSystem();
    CDynamicVariables::destroyInstance();
}

} // namespace
} // namespace veltane
