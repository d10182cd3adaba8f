// veltane-stageshot: shows a picture through the stage and the software renderer in a window
// of the picture's size, captures the drawn frame, writes it as a PNG file and checks that it
// matches the picture. Runs without a display (SDL_VIDEODRIVER=offscreen).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "display/ImageLoaders.h"
#include "display/Layer.h"
#include "display/Png.h"
#include "display/Surface.h"
#include "display/SurfaceManager.h"
#include "display/VeltaneLayer.h"
#include "platform/Charset.h"
#include "platform/OsPath.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "resource/VeltanePackFile.h"
#include "stage/Stage.h"
#include "window/GameWindow.h"

using namespace veltane;

namespace {

// Encodes the surface with the engine's PNG writer (as the screenshot tags do) and writes the
// file. True on failure.
bool writePng(const char *path, std::shared_ptr<ISurface> surface) {
    MemoryBuffer buffer;
    buffer.capacity = 102400;
    buffer.data = new uint8_t[buffer.capacity];
    bool failed = CPng().save(std::move(surface), buffer, -1);
    if (!failed) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(buffer.data), buffer.size);
        failed = !out;
    }
    delete[] buffer.data;
    return failed;
}

// Pixels whose colour differs from the picture's by more than tolerance in any channel. A
// picture with alpha is compared as drawn over black.
long countDifferences(ISurface &picture, ISurface &frame, int tolerance) {
    long differences = 0;
    const bool alpha = picture.getFormat() == SURFACE_ARGB32;
    for (int y = 0; y < picture.getHeight(); ++y) {
        const uint8_t *p = picture.getLine(y);
        const uint8_t *f = frame.getLine(y);
        for (int x = 0; x < picture.getWidth(); ++x) {
            for (int c = 0; c < 3; ++c) {
                int expected = alpha ? p[x * 4 + c] * p[x * 4 + 3] / 255 : p[x * 4 + c];
                if (std::abs(expected - f[x * 4 + c]) > tolerance) {
                    ++differences;
                    break;
                }
            }
        }
    }
    return differences;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: veltane-stageshot PICTURE.png OUTPUT.png\n");
        return 2;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("SDL_VIDEODRIVER", "offscreen", 0);

    // The picture is read by name from its folder, as game data is.
    setCharsetCode(2);
    std::filesystem::path picturePath = std::filesystem::absolute(argv[1]);
    platform::setGameDataFolder(picturePath.parent_path().string());
    const std::string pictureName = picturePath.filename().string();
    auto picture = makeSurface();
    std::shared_ptr<CImageLoaders> loaders = makeImageLoaders(std::make_shared<CVeltanePackFileFactory>());
    loaders->addLoader(std::make_shared<CPng>());
    if (loaders->loadImage(picture, pictureName) || picture->getFormat() == SURFACE_ALPHA8) {
        std::fprintf(stderr, "veltane-stageshot: cannot read %s as a colour PNG picture\n", argv[1]);
        return 1;
    }
    const int width = picture->getWidth();
    const int height = picture->getHeight();

    CDynamicVariables &vars = CDynamicVariables::instance();
    vars.setInt("ini.Width", width);
    vars.setInt("ini.Height", height);
    vars.setBool("ini.ForceSoftwareRender", true);

    int result = 0;
    {
        CGameWindow window;
        if (window.create(CWindow::CENTERED, CWindow::CENTERED, width, height, "VeltaneStageShot",
                          "stageshot", platform::WS_POPUP, platform::SW_SHOWNORMAL, platform::NullWindow) ||
            window.getHandle() == platform::NullWindow) {
            std::fprintf(stderr, "veltane-stageshot: cannot open a %d x %d window\n", width, height);
            return 1;
        }
        CStage stage(&window);
        std::shared_ptr<IGraphicsRenderer> renderer = stage.getRenderer();
        if (renderer->getWidth() != width || renderer->getHeight() != height) {
            std::fprintf(stderr, "veltane-stageshot: the window's client area is %d x %d, not %d x %d\n",
                         renderer->getWidth(), renderer->getHeight(), width, height);
            return 1;
        }

        // The picture becomes a layer on the back page, bound through the stage's surface manager; the flip
        // shows it.
        std::shared_ptr<ISurface> surface = stage.getSurfaceManager()->bindSurface(pictureName);
        if (!surface) {
            std::fprintf(stderr, "veltane-stageshot: the stage cannot load %s\n", pictureName.c_str());
            return 1;
        }
        std::shared_ptr<ILayer> layer = renderer->createLayer();
        layer->setSurface(surface);
        stage.getRootLayer()->setChild(
            "picture", std::make_shared<CVeltaneLayer>(renderer, stage.surfaceLender(), layer));
        stage.flip();
        stage.update();
        stage.render();

        // What the window shows, as the takess tag captures it.
        std::shared_ptr<ISurface> frame = stage.getCaptureSurface();
        renderer->captureScreen(frame);
        if (frame->getWidth() != width || frame->getHeight() != height || writePng(argv[2], frame)) {
            std::fprintf(stderr, "veltane-stageshot: cannot write %s\n", argv[2]);
            result = 1;
        } else {
            // The software blend scales by 1/256, so a channel may come out one lower (two
            // where the picture's own alpha is blended too).
            const int tolerance = picture->getFormat() == SURFACE_ARGB32 ? 2 : 1;
            long differences = countDifferences(*picture, *frame, tolerance);
            std::printf("%s: %d x %d, %ld pixels differ from the picture\n", argv[2], width, height,
                        differences);
            result = differences == 0 ? 0 : 1;
        }
    }
    platform::resetWindowSystem();
    return result;
}
