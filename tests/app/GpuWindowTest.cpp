// The engine's start-up and main window on SDL (without a display) and the renderer it
// chooses: the window is made once, for OpenGL from the start when the GPU renderer is wanted;
// OpenGL drawn by the CPU is turned down (with the reason in the log) unless allowed; and
// full-screen round trips keep the GPU renderer's context and images.
#include "app/MainWindow.h"
#include "app/VeltaneWindowLink.h"
#include "app/WinMain.h"
#include "common/TempFolder.h"
#include "display/GpuRenderer.h"
#include "platform/GpuDevice.h"
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"
#include "script/Veltane.h"
#include "stage/Stage.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

namespace veltane {
namespace {

// Sets an environment variable for the life of the object (unset for nullopt), then puts the
// old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, std::optional<std::string> value) : name(name) {
        if (const char *old = std::getenv(name))
            previous = old;
        set(value);
    }
    ~ScopedEnvironment() { set(previous); }

private:
    void set(const std::optional<std::string> &value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    const char *name;
    std::optional<std::string> previous;
};

// Runs the engine's start-up on the game folder with the arguments and calls inspect with the
// interpreter once the window stands (instead of the frame loop).
int startEngine(veltane::testing::TempFolder &game, const std::string &arguments,
                const std::function<void(CMainWindow &, CVeltane &)> &inspect) {
    platform::setWindowBackend(nullptr);
    EngineHooks hooks;
    hooks.modulePath = game.osPath("veltane");
    hooks.currentFolder = game.path();
    hooks.runLoop = [&](CMainWindow &window) {
        auto *link = dynamic_cast<CVeltaneWindowLink *>(window.getInterpreter());
        ASSERT_NE(link, nullptr);
        inspect(window, link->getVeltane());
    };
    const int status = WinMain(game.path() + arguments, platform::SW_SHOWNORMAL, hooks);
    platform::resetWindowSystem();
    return status;
}

void writeGame(veltane::testing::TempFolder &game) {
    // Debug mode 2 keeps the log in the interpreter, for the test to read.
    game.write(
        "system.ini",
        "[WINDOWS]\nWIDTH=160\nHEIGHT=120\nCHARSET=UTF-8\nBOOT=main.iet\nDEBUG_MODE=2\nDEBUG_LEVEL=2\n");
    game.write("main.iet", "[stop]\n");
}

const char *const kRefusedLine = "OpenGL の描画が CPU によるソフトウェア処理 (";

// Whether this machine's OpenGL is drawn by the CPU (what the tests here run on in CI).
bool openGLIsSoftware(std::string &rendererName) {
    void *window = platform::createHiddenGpuWindow(16, 16);
    if (!window)
        return false;
    {
        platform::GpuDevice probe;
        std::string error;
        if (!probe.create(window, error))
            rendererName = probe.getRendererName();
    }
    platform::destroyGpuWindow(window);
    return platform::isSoftwareRasterizer(rendererName);
}

TEST(GpuWindow, TheMainWindowIsMadeOnceForTheRendererItWillHold) {
    std::string rendererName;
    const bool softwareOpenGL = openGLIsSoftware(rendererName);
    const struct {
        const char *what;
        const char *arguments;
        std::optional<std::string> allowSoftware;
        bool gpu;        // the GPU renderer draws
        bool openGL;     // the window can hold OpenGL
        bool refusalLog; // the log says why the GPU renderer is not used
    } cases[] = {
        {"the GPU renderer", "", "1", true, true, false},
        {"-fsr", " -fsr", "1", false, false, false},
        {"software OpenGL not allowed", "", std::nullopt, !softwareOpenGL, true, softwareOpenGL},
        {"allowed with 0", "", "0", !softwareOpenGL, true, softwareOpenGL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment allow("VELTANE_ALLOW_SOFTWARE_GL", c.allowSoftware);
        veltane::testing::TempFolder game;
        writeGame(game);
        const uint64_t madeBefore = platform::sdlWindowsMade();
        bool inspected = false;
        EXPECT_EQ(startEngine(game, c.arguments,
                              [&](CMainWindow &window, CVeltane &veltane) {
                                  inspected = true;
                                  EXPECT_EQ(platform::sdlWindowsMade() - madeBefore, 1u);
                                  EXPECT_EQ(veltane.stage->usesGdiRenderer(), !c.gpu);
                                  SDL_Window *sdl = platform::sdlWindowFromHandle(window.getHandle());
                                  ASSERT_NE(sdl, nullptr);
                                  EXPECT_EQ((SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL) != 0, c.openGL);
                                  const std::string &log = veltane.getLogBuffer();
                                  EXPECT_EQ(log.find(kRefusedLine) != std::string::npos, c.refusalLog) << log;
                                  if (c.refusalLog) {
                                      EXPECT_NE(log.find(rendererName), std::string::npos) << log;
                                  }
                              }),
                  0);
        EXPECT_TRUE(inspected);
    }
}

// Alt+Enter there and back again, twenty times: the GPU renderer's context and every image in
// it stay, and the back buffer follows the window to full screen and back.
TEST(GpuWindow, FullScreenRoundTripsKeepTheGpuContextAndItsImages) {
    veltane::testing::TempFolder game;
    writeGame(game);
    bool inspected = false;
    startEngine(game, "", [&](CMainWindow &window, CVeltane &veltane) {
        auto gpu = std::dynamic_pointer_cast<CGpuRenderer>(veltane.stage->getRenderer());
        ASSERT_NE(gpu, nullptr);
        inspected = true;
        platform::GpuDevice &device = *gpu->getDevice();
        auto frame = [&] {
            window.update();
            window.draw();
        };
        frame();
        const uint64_t generation = device.getGeneration();
        const uint64_t uploaded = device.stats.bytesUploaded;
        const int width = gpu->getWidth();
        auto altEnter = [&] {
            platform::sendMessage(window.getHandle(), platform::WM_SYSKEYDOWN, platform::VK_RETURN, 1 << 29);
            frame();
        };
        for (int i = 0; i < 20; ++i) {
            altEnter();
            ASSERT_TRUE(window.isFullScreen());
            EXPECT_GT(gpu->getWidth(), width);
            altEnter();
            ASSERT_FALSE(window.isFullScreen());
            EXPECT_EQ(gpu->getWidth(), width);
        }
        EXPECT_EQ(device.getGeneration(), generation);
        EXPECT_EQ(device.stats.bytesUploaded, uploaded);
    });
    EXPECT_TRUE(inspected);
}

} // namespace
} // namespace veltane
