// The stage on a real SDL window without a display (SDL_VIDEODRIVER=offscreen): a PNG picture
// bound by name through the stage's surface manager and shown by the software renderer comes
// back from the captured frame, and from the PNG file the engine writes of it, pixel for
// pixel. The fixture is written and the result read with libpng directly.
#include <png.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "common/TempFolder.h"
#include "display/ImageLoaders.h"
#include "display/Layer.h"
#include "display/Png.h"
#include "display/Surface.h"
#include "display/SurfaceManager.h"
#include "display/VeltaneLayer.h"
#include "platform/Charset.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"
#include "stage/Stage.h"
#include "window/GameWindow.h"

namespace veltane {
namespace {

// Writes the colour of a 32-bit surface as an RGB PNG file (no alpha). True on failure.
bool writePng(const std::string &path, ISurface &surface) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(surface.getWidth());
    image.height = static_cast<png_uint_32>(surface.getHeight());
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> rows;
    for (int y = 0; y < surface.getHeight(); ++y)
        for (int x = 0; x < surface.getWidth(); ++x)
            rows.insert(rows.end(), surface.getLine(y) + x * 4, surface.getLine(y) + x * 4 + 3);
    return !png_image_write_to_file(&image, path.c_str(), 0, rows.data(), 0, nullptr);
}

// Reads a PNG file as 32-bit B, G, R, A pixels (format 1 surface).
std::shared_ptr<CSurface> readPng(const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return nullptr;
    image.format = PNG_FORMAT_BGRA;
    auto surface = makeSurface();
    if (surface->create(static_cast<int>(image.width), static_cast<int>(image.height), SURFACE_RGB32, 0)) {
        png_image_free(&image);
        return nullptr;
    }
    if (!png_image_finish_read(&image, nullptr, surface->getLine(0), surface->getPitch(), nullptr))
        return nullptr;
    return surface;
}

// Colour differences between two surfaces of the same size, alpha bytes ignored.
int countDifferences(ISurface &a, ISurface &b) {
    int differences = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (std::memcmp(a.getLine(y) + x * 4, b.getLine(y) + x * 4, 3) != 0)
                ++differences;
    return differences;
}

// The largest difference of one colour channel between two surfaces of the same size.
int maxChannelDifference(ISurface &a, ISurface &b) {
    int largest = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth() * 4; ++x)
            if (x % 4 != 3)
                largest = std::max(largest, std::abs(int(a.getLine(y)[x]) - int(b.getLine(y)[x])));
    return largest;
}

// The frame encoded by the engine as the screenshot tags do, read back by libpng.
void expectWrittenScreenshotMatches(testing::TempFolder &folder, const std::shared_ptr<ISurface> &frame,
                                    ISurface &picture) {
    MemoryBuffer buffer;
    buffer.capacity = 102400;
    buffer.data = new uint8_t[buffer.capacity];
    ASSERT_FALSE(CPng().save(frame, buffer, -1));
    const std::string framePath = folder.osPath("画面.png");
    std::ofstream(framePath, std::ios::binary)
        .write(reinterpret_cast<const char *>(buffer.data), buffer.size);
    delete[] buffer.data;
    std::shared_ptr<CSurface> written = readPng(framePath);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(countDifferences(picture, *written), 0);
}

void showPictureOnStage(bool forceSoftware) {
    constexpr int kWidth = 96, kHeight = 64;
    testing::TempFolder folder;
    const int savedCharset = getCharsetCode();
    setCharsetCode(2); // the names below are UTF-8
    platform::setWindowBackend(nullptr);
    CDynamicVariables::destroyInstance();
    CDynamicVariables::instance().setInt("ini.Width", kWidth);
    CDynamicVariables::instance().setInt("ini.Height", kHeight);
    CDynamicVariables::instance().setBool("ini.ForceSoftwareRender", forceSoftware);

    // An opaque picture with gradients and noise, stored as a PNG file.
    auto source = makeSurface();
    ASSERT_FALSE(source->create(kWidth, kHeight, SURFACE_RGB32, 0));
    std::mt19937 random(20261212);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t *p = source->getLine(y) + x * 4;
            p[0] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
            p[1] = static_cast<uint8_t>(y * 255 / (kHeight - 1));
            p[2] = static_cast<uint8_t>(random());
            p[3] = 0xFF;
        }
    const std::string picturePath = folder.osPath("絵.png");
    ASSERT_FALSE(writePng(picturePath, *source));
    std::shared_ptr<CSurface> picture = readPng(picturePath);
    ASSERT_NE(picture, nullptr);

    {
        CGameWindow window;
        ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, kWidth, kHeight,
                                   "VeltaneStageWindowTest", "ステージ", platform::WS_POPUP,
                                   platform::SW_SHOWNORMAL, platform::NullWindow));
        ASSERT_NE(window.getHandle(), platform::NullWindow);
        CStage stage(&window);
        // Without the force the stage prefers the GPU renderer, which starts under llvmpipe.
        ASSERT_EQ(stage.usesGdiRenderer(), forceSoftware);
        auto renderer = stage.getRenderer();
        ASSERT_EQ(renderer->getWidth(), kWidth);
        ASSERT_EQ(renderer->getHeight(), kHeight);

        // The picture as the layer tags show one: loaded by name, wrapped, placed on the back
        // page and shown by the flip.
        auto surface = stage.getSurfaceManager()->bindSurface("絵.png");
        ASSERT_NE(surface, nullptr);
        auto layer = renderer->createLayer();
        layer->setSurface(surface);
        stage.getRootLayer()->setChild(
            "絵", std::make_shared<CVeltaneLayer>(renderer, stage.surfaceLender(), layer));
        stage.flip();
        stage.update();
        stage.render();

        auto frame = stage.getCaptureSurface();
        renderer->captureScreen(frame);
        ASSERT_EQ(frame->getWidth(), kWidth);
        ASSERT_EQ(frame->getHeight(), kHeight);
        if (!forceSoftware) {
            EXPECT_LE(maxChannelDifference(*picture, *frame), 3);
        } else {
            EXPECT_EQ(countDifferences(*picture, *frame), 0);
            expectWrittenScreenshotMatches(folder, frame, *picture);
        }
    }
    platform::resetWindowSystem();
    CDynamicVariables::destroyInstance();
    setCharsetCode(savedCharset);
}

TEST(StageWindowTest, PictureShownThroughTheSoftwareRendererComesBackFromTheCapture) {
    showPictureOnStage(true);
}

TEST(StageWindowTest, StagePrefersTheGpuRendererOnARealWindow) {
    showPictureOnStage(false);
}

} // namespace
} // namespace veltane
