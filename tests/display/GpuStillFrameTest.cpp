// The stage on the GPU renderer with a still scene (a picture and a layer video that has played
// to its end) on a real window without a display: after the first frame nothing is drawn and
// nothing presented, with and without power saving; an expose presents the frame again.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "common/TheoraEncoder.h"
#include "common/VeltaneHarness.h"
#include "display/GpuRenderer.h"
#include "display/ImageFixtures.h"
#include "display/VeltaneLayer.h"
#include "display/VideoLayer.h"
#include "platform/FramePresenter.h"
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "stage/Stage.h"
#include "window/GameWindow.h"

namespace veltane {
namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

std::string backgroundPng() {
    test::PngSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    for (int i = 0; i < kWidth * kHeight; ++i)
        spec.pixels.insert(spec.pixels.end(), {40, 80, static_cast<uint8_t>(i)});
    return test::makePng(spec);
}

// Three 16 x 16 pictures at 30 frames per second.
std::string shortVideo() {
    test::TheoraOptions options;
    options.width = options.height = 16;
    test::TheoraEncoder encoder(options);
    std::vector<uint8_t> picture(16 * 16 * 4, 200);
    for (int i = 0; i < 3; ++i)
        encoder.addFrame(picture.data(), i == 2);
    return encoder.file();
}

TEST(GpuStillFrame, AStillSceneWithAnEndedVideoPresentsOnlyItsFirstFrame) {
    for (int powerSaving : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "POWER_SAVING=" << powerSaving);
        platform::setWindowBackend(nullptr);
        CDynamicVariables::destroyInstance();
        CDynamicVariables::instance().setInt("ini.Width", kWidth);
        CDynamicVariables::instance().setInt("ini.Height", kHeight);
        CDynamicVariables::instance().setInt("ini.PowerSaving", powerSaving);
        {
            CGameWindow window;
            ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, kWidth, kHeight,
                                       "VeltaneStillFrameTest", "", platform::WS_POPUP,
                                       platform::SW_SHOWNORMAL, platform::NullWindow));
            test::CVeltaneHarness harness(2, &window);
            CVeltane &veltane = harness.veltane();
            CStage &stage = *veltane.stage;
            auto gpu = std::dynamic_pointer_cast<CGpuRenderer>(stage.getRenderer());
            ASSERT_NE(gpu, nullptr);
            platform::GpuStats &stats = gpu->getDevice()->stats;
            harness.writeFile("bg.png", backgroundPng());
            harness.writeFile("star.ogv", shortVideo());
            ASSERT_FALSE(
                harness.boot("[lyc id=bg file=bg.png]\n[video id=star file=star]\n[flip]\n[stop]\n"));
            auto frame = [&] {
                harness.runFrame();
                stage.render();
            };

            // The video plays (and is shown) to its end.
            const uint64_t presentsBefore = stats.frames;
            frame();
            std::shared_ptr<CVeltaneLayer> star = veltane.findLayer("star");
            ASSERT_NE(star, nullptr);
            for (int i = 0; i < 120 && star->getAnimation()->isPlaying(); ++i)
                frame();
            ASSERT_FALSE(star->getAnimation()->isPlaying());
            EXPECT_GT(stats.frames, presentsBefore);

            // Sixty frames of the still scene: a present (and a draw) at most in the first.
            std::string presents, draws;
            for (int i = 0; i < 60; ++i) {
                const platform::GpuStats before = stats;
                frame();
                presents += stats.frames > before.frames ? 'P' : '.';
                draws += stats.draws > before.draws ? 'D' : '.';
            }
            EXPECT_EQ(presents.substr(1), std::string(59, '.')) << presents;
            EXPECT_EQ(draws.substr(1), std::string(59, '.')) << draws;

            // The window system lost the picture: the kept frame is presented again, undrawn.
            SDL_Window *sdl = platform::sdlWindowFromHandle(window.getHandle());
            SDL_SetWindowData(sdl, platform::kWindowExposedKey, sdl);
            // What the main window does on WM_PAINT.
            if (stage.getPowerSaving() != 0)
                stage.setPowerSaving(2);
            const platform::GpuStats before = stats;
            frame();
            EXPECT_EQ(stats.frames, before.frames + 1);
            EXPECT_EQ(stats.draws, before.draws);
            frame();
            EXPECT_EQ(stats.frames, before.frames + 1);
            window.destroy();
        }
        platform::resetWindowSystem();
    }
    CDynamicVariables::destroyInstance();
}

} // namespace
} // namespace veltane
