// The GPU renderer: frames, render targets, capture, effects, device listeners and fallback.
#include "display/GpuTestSupport.h"

#include "display/GdiRenderer.h"
#include "display/LayerEffect.h"
#include "display/MarkedDecode.h"
#include "platform/GpuEffect.h"
#include "platform/NullPresenter.h"

#include <SDL.h>

namespace veltane {
namespace {

using test::GpuTest;

// Pixel (x, y) of the image has red 20x, green 30y and blue 7. With the layer at (3, 2), screen
// (3, 2) is image (0, 0) and screen (10, 7) is image (7, 5) with red 140 and green 150. Screen
// (11, 2) is one pixel past the 8-wide image.
TEST_F(GpuTest, DrawsAnOpaqueLayerOntoTheScreenAndCapturesIt) {
    auto img = image(8, 6, SURFACE_RGB32,
                     [](int x, int y) { return 0xFF000000u | (x * 20u) << 16 | (y * 30u) << 8 | 7u; });
    auto layer = layerOf(img);
    layer->setX(3);
    layer->setY(2);
    // beginFrame, like initialize and create, returns false when it succeeds.
    ASSERT_FALSE(renderer->beginFrame());
    renderer->clear();
    test::runFrame(*layer);
    renderer->endFrame();
    auto shot = capture();
    ASSERT_EQ(shot->getWidth(), 64);
    ASSERT_EQ(shot->getFormat(), SURFACE_RGB32);
    // Pixels outside the layer keep the clear colour, opaque black.
    EXPECT_EQ(shot->getPixel(TPoint<int>(0, 0)), 0xFF000000u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(3, 2)), 0xFF000007u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(3 + 7, 2 + 5)), 0xFF000000u | 140u << 16 | 150u << 8 | 7u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(11, 2)), 0xFF000000u);
}

} // namespace
} // namespace veltane

namespace veltane {
namespace {

using test::GpuTest;

// The text has a technique header, a common part with the uniforms and one pass marked blend.
// Several tests compile it under different names.
const char *const kTintEffect = "// Multiplies the layer by a colour constant.\n"
                                "@technique technique0\n"
                                "@common\n"
                                "uniform sampler2D textureFore;\n"
                                "uniform float alpha;\n"
                                "uniform vec3 tint;\n"
                                "@pass p0 blend\n"
                                "void main() {\n"
                                "    result = texture(textureFore, texCoord1);\n"
                                "    result.rgb *= tint;\n"
                                "    result.a *= alpha;\n"
                                "}\n";

TEST_F(GpuTest, CustomEffectsCompileByNameAndDrawWithTheirConstants) {
    // compileEffect returns an empty string when it succeeds and the compiler's message when it
    // fails.
    EXPECT_EQ(renderer->compileEffect("tint", kTintEffect), "");
    EXPECT_TRUE(renderer->hasCustomEffect("tint"));

    // A broken text gives the compiler's message and keeps the earlier effect of that name.
    std::string error =
        renderer->compileEffect("tint", "@technique technique0\n@pass p0\nvoid main() { nonsense }\n");
    EXPECT_NE(error, "");
    EXPECT_NE(error.find("p0"), std::string::npos) << error;
    EXPECT_TRUE(renderer->hasCustomEffect("tint"));
    // A text whose technique is not named technique0, or a text with no sections at all, fails,
    // and no effect of that name is kept.
    EXPECT_NE(
        renderer->compileEffect("other", "@technique first\n@pass p0\nvoid main() { result = vec4(1.0); }\n"),
        "");
    EXPECT_FALSE(renderer->hasCustomEffect("other"));
    EXPECT_NE(renderer->compileEffect("other", "void main() {}\n"), "");

    // 0xFF80C040 has red 0x80, green 0xC0 and blue 0x40. A tint of (0.5, 1, 0) gives red 0x40,
    // green 0xC0 and blue 0, the 0xFF40C000 checked below. The plain layer at x 10 keeps the
    // original colour.
    auto img = image(4, 4, SURFACE_RGB32, [](int, int) { return 0xFF80C040u; });
    auto layer = layerOf(img);
    layer->setShader("tint");
    layer->setShaderConstants({{"tint", {0.5f, 1.0f, 0.0f}}});
    auto plain = layerOf(img);
    plain->setX(10);
    renderer->beginFrame();
    renderer->clear();
    test::runFrame(*layer);
    EXPECT_EQ(renderer->getCurrentEffectName(), "tint");
    test::runFrame(*plain);
    // A layer with no shader switches back to the layer effect, which has the empty name.
    EXPECT_EQ(renderer->getCurrentEffectName(), "");
    renderer->endFrame();
    auto shot = capture();
    EXPECT_EQ(shot->getPixel(TPoint<int>(1, 1)), 0xFF40C000u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(11, 1)), 0xFF80C040u);
}

TEST_F(GpuTest, SelectingEffects) {
    ASSERT_EQ(renderer->compileEffect("tint", kTintEffect), "");
    renderer->beginFrame();
    platform::GpuEffect *layerEffect = renderer->getCurrentEffect();
    ASSERT_NE(layerEffect, nullptr);
    EXPECT_TRUE(layerEffect->isBegun());
    // beginFrame begins the layer effect, with its 168 passes.
    EXPECT_EQ(layerEffect->getPassCount(), 168);
    renderer->selectEffect(""); // already the layer effect: nothing happens
    EXPECT_EQ(renderer->getCurrentEffect(), layerEffect);
    renderer->selectEffect("never compiled");
    EXPECT_EQ(renderer->getCurrentEffect(), layerEffect);
    // Only one effect is begun at a time: selecting tint ends the layer effect, resetEffect begins
    // it again, and endFrame ends it.
    renderer->selectEffect("tint");
    EXPECT_NE(renderer->getCurrentEffect(), layerEffect);
    EXPECT_FALSE(layerEffect->isBegun());
    EXPECT_TRUE(renderer->getCurrentEffect()->isBegun());
    renderer->resetEffect();
    EXPECT_EQ(renderer->getCurrentEffect(), layerEffect);
    EXPECT_TRUE(layerEffect->isBegun());
    renderer->endFrame();
    EXPECT_FALSE(layerEffect->isBegun());
}

TEST_F(GpuTest, ContextRecreationTellsListenersAndRestoresResources) {
    ASSERT_EQ(renderer->compileEffect("tint", kTintEffect), "");
    std::vector<bool> heard;
    int owner = 0;
    // The listener is registered under &owner, the key used later to remove it.
    renderer->addDeviceListener(&owner, [&heard](bool reset) { heard.push_back(reset); });

    auto img = image(4, 4, SURFACE_RGB32, [](int, int) { return 0xFF123456u; });
    auto rt = target(8, 8, SURFACE_ARGB32);
    auto rtLayer = layerOf(rt);
    auto imageLayer = layerOf(img);
    renderer->beginFrame();
    test::runFrame(*imageLayer);
    test::runFrame(*rtLayer);
    renderer->endFrame();
    // The flags are cleared so that only what the recreation sets is seen below.
    rtLayer->clearDirtyFlags();
    imageLayer->clearDirtyFlags();
    ASSERT_EQ(rtLayer->getDirtyFlags() & DIRTY_REDRAW, 0);

    renderer->markDeviceLost();
    renderer->beginFrame(); // re-creates the context first
    EXPECT_FALSE(renderer->isDeviceLost());
    // The listener hears of the recreation twice, first with false and then with true.
    EXPECT_EQ(heard, (std::vector<bool>{false, true}));
    // Only the render target's layer is marked for redraw; the image layer is not.
    EXPECT_NE(rtLayer->getDirtyFlags() & DIRTY_REDRAW, 0);
    EXPECT_EQ(imageLayer->getDirtyFlags() & DIRTY_REDRAW, 0);
    // The target has a framebuffer again in the new context.
    EXPECT_NE(rt->getFramebuffer(), 0u);
    EXPECT_TRUE(renderer->hasCustomEffect("tint"));
    renderer->clear();
    test::runFrame(*imageLayer); // its memory pixels go to a new texture
    renderer->endFrame();
    EXPECT_EQ(capture()->getPixel(TPoint<int>(2, 2)), 0xFF123456u);

    renderer->removeDeviceListener(&owner);
    // Once removed, the listener hears nothing more: a further reset adds no entry.
    ASSERT_FALSE(renderer->resetDevice());
    EXPECT_EQ(heard.size(), 2u);
}

// A GPU surface made while marked work decodes holds what its texture takes in the account (its
// padded size where the renderer wants sides of powers of two), and a render target made again
// for a new context keeps what it held; both give it back when they go.
TEST_F(GpuTest, ASurfaceMadeForMarkedWorkHoldsWhatItsTextureTakes) {
    // Only surfaces created while decode lives are charged; the charge stays after decode is gone.
    auto spending = std::make_shared<trust::CMarkedSpending>();
    std::shared_ptr<CGpuSurface> picture, drawnInto;
    {
        CMarkedDecode decode(spending);
        picture = image(5, 3, SURFACE_ARGB32, [](int, int) { return 0xFF123456u; });
        drawnInto = target(8, 8, SURFACE_ARGB32);
    }
    const uint64_t pictureBytes = static_cast<uint64_t>(picture->getTextureWidth()) *
                                  static_cast<uint64_t>(picture->getTextureHeight()) * 4;
    // The texture may be padded, so the charge is at least 5×3×4 = 60 bytes.
    EXPECT_GE(pictureBytes, 5u * 3u * 4u);
    EXPECT_EQ(picture->getChargedBytes(), pictureBytes);
    // A side of 8 is already a power of two, so the target's charge is 8×8×4 = 256 bytes.
    EXPECT_EQ(drawnInto->getChargedBytes(), 8u * 8u * 4u);
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), pictureBytes + 8u * 8u * 4u);

    renderer->markDeviceLost();
    renderer->beginFrame();
    renderer->endFrame();
    EXPECT_NE(drawnInto->getFramebuffer(), 0u);
    EXPECT_EQ(drawnInto->getChargedBytes(), 8u * 8u * 4u);
    // Recreating the target for the new context charges nothing twice.
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), pictureBytes + 8u * 8u * 4u);
    picture.reset();
    drawnInto.reset();
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 0u);
}

// A change of the window's size or mode keeps the context and what is in it: an image keeps
// its texture (nothing is uploaded again), no listener hears of it, and the back buffer takes
// the window's new size.
TEST_F(GpuTest, ChangeModeKeepsTheContextAndFollowsTheWindowsSize) {
    int events = 0;
    // The listener is registered under this and removed under it at the end.
    renderer->addDeviceListener(this, [&events](bool) { ++events; });
    // Mode 3 returns true here, and the renderer stays windowed.
    EXPECT_TRUE(renderer->changeMode(window, 3, false));
    EXPECT_TRUE(renderer->isWindowed());

    auto layer = layerOf(image(4, 4, SURFACE_RGB32, [](int, int) { return 0xFF123456u; }));
    auto frame = [&] {
        renderer->beginFrame();
        renderer->clear();
        test::runFrame(*layer);
        renderer->endFrame();
    };
    frame();
    platform::GpuDevice &device = *renderer->getDevice();
    // The generation and uploaded byte count are snapshots; unchanged values show that no new
    // context was made and nothing was uploaded again.
    const uint64_t generation = device.getGeneration();
    const uint64_t uploaded = device.stats.bytesUploaded;

    // The window is resized directly, and changeMode reads the new size from it.
    SDL_SetWindowSize(static_cast<SDL_Window *>(window), 96, 72);
    EXPECT_FALSE(renderer->changeMode(window, 1, true));
    EXPECT_EQ(renderer->getWidth(), 96);
    EXPECT_EQ(renderer->getHeight(), 72);
    frame();
    auto shot = capture();
    EXPECT_EQ(shot->getWidth(), 96);
    EXPECT_EQ(shot->getPixel(TPoint<int>(2, 2)), 0xFF123456u);
    // (90, 70) is outside the 4×4 image, so it shows the clear colour.
    EXPECT_EQ(shot->getPixel(TPoint<int>(90, 70)), 0xFF000000u);
    EXPECT_EQ(device.getGeneration(), generation);
    EXPECT_EQ(device.stats.bytesUploaded, uploaded);
    EXPECT_EQ(events, 0);

    // This call, with no window, returns true.
    EXPECT_TRUE(renderer->changeMode(nullptr, 1, true));
    renderer->removeDeviceListener(this);
}

// A new size that keeps one side of the old one still makes a new screen: each step below
// changes only the width or only the height, growing or shrinking, and the whole new screen is
// drawn and read back.
TEST_F(GpuTest, ChangeModeFollowsAWindowThatChangesOneSideOnly) {
    auto layer = layerOf(image(128, 128, SURFACE_RGB32, [](int, int) { return 0xFF2040C0u; }));
    // Each step changes one side of the last: the height grows to 72, the width shrinks to 40,
    // then the height shrinks to 50.
    const struct { int width, height; } sizes[] = {{96, 48}, {96, 72}, {40, 72}, {40, 50}};
    for (const auto &size : sizes) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        SDL_SetWindowSize(static_cast<SDL_Window *>(window), size.width, size.height);
        ASSERT_FALSE(renderer->changeMode(window, 1, true));
        EXPECT_EQ(renderer->getWidth(), size.width);
        EXPECT_EQ(renderer->getHeight(), size.height);
        renderer->beginFrame();
        renderer->clear();
        test::runFrame(*layer);
        renderer->endFrame();
        auto shot = capture();
        ASSERT_EQ(shot->getWidth(), size.width);
        ASSERT_EQ(shot->getHeight(), size.height);
        // The 128×128 image covers every listed size, so both corners show its colour.
        EXPECT_EQ(shot->getPixel(TPoint<int>(0, 0)), 0xFF2040C0u);
        EXPECT_EQ(shot->getPixel(TPoint<int>(size.width - 1, size.height - 1)), 0xFF2040C0u);
    }
}

TEST_F(GpuTest, FullScreenDrawsNothingWhileAnotherWindowHasTheFocus) {
    ASSERT_FALSE(renderer->changeMode(window, 2, false));
    EXPECT_FALSE(renderer->isWindowed());
    const uint64_t frames = renderer->getDevice()->stats.frames;
    // In full screen without the focus, no effect is begun and no frame is counted.
    renderer->beginFrame(); // the hidden test window never has the input focus
    EXPECT_EQ(renderer->getCurrentEffect(), nullptr);
    renderer->endFrame();
    EXPECT_EQ(renderer->getDevice()->stats.frames, frames);
    // Back in a window, the same calls draw and count one frame.
    ASSERT_FALSE(renderer->changeMode(window, 1, true));
    renderer->beginFrame();
    EXPECT_NE(renderer->getCurrentEffect(), nullptr);
    renderer->endFrame();
    EXPECT_EQ(renderer->getDevice()->stats.frames, frames + 1);
}

TEST(GpuRendererStart, SoftwareRasterizersAreToldApartByTheirRendererNames) {
    const struct {
        const char *name;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Google SwiftShader", true},
        {"SwiftShader Device (Subzero) (0x0000C0DE)", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        // A GPU driver built with LLVM names it too: only the rasterizer's own name counts.
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
    };
    // The renderer's name alone decides; the empty name counts as a GPU.
    for (const auto &c : cases)
        EXPECT_EQ(platform::isSoftwareRasterizer(c.name), c.software) << c.name;
}

// A GPU renderer on OpenGL drawn by the CPU starts only where VELTANE_ALLOW_SOFTWARE_GL allows
// it (the tests' environment does); otherwise it names the renderer it turned down.
TEST(GpuRendererStart, SoftwareOpenGLStartsOnlyWhenAllowed) {
    void *window = platform::createHiddenGpuWindow(32, 24);
    ASSERT_NE(window, nullptr);
    // The variable is saved so it can be set back after the cases below.
    const char *allowed = std::getenv("VELTANE_ALLOW_SOFTWARE_GL");
    const std::string previous = allowed ? allowed : "";
    {
        auto gpu = makeGpuRenderer();
        ASSERT_FALSE(gpu->initialize(window));
        const std::string name = gpu->getDevice()->getRendererName();
        // Under the tests' environment, the first start refuses nothing.
        EXPECT_EQ(gpu->getRefusedRenderer(), "");
        // The refusal can only be seen when the driver in use is itself a software rasterizer. The
        // values "" and "0" make initialize fail, record the name and leave no device, and "1"
        // lets it start again.
        if (platform::isSoftwareRasterizer(name)) {
            for (const char *value : {"", "0"}) {
                setenv("VELTANE_ALLOW_SOFTWARE_GL", value, 1);
                EXPECT_TRUE(gpu->initialize(window)) << value;
                EXPECT_EQ(gpu->getRefusedRenderer(), name);
                EXPECT_FALSE(gpu->getDevice()->isCreated());
            }
            setenv("VELTANE_ALLOW_SOFTWARE_GL", "1", 1);
            EXPECT_FALSE(gpu->initialize(window));
            EXPECT_EQ(gpu->getRefusedRenderer(), "");
        }
    }
    // The saved value is set back.
    setenv("VELTANE_ALLOW_SOFTWARE_GL", previous.c_str(), 1);
    platform::destroyGpuWindow(window);
}

TEST(GpuRendererStart, FailingStartFallsBackToTheSoftwareRenderer) {
    void *window = platform::createHiddenGpuWindow(32, 24);
    ASSERT_NE(window, nullptr);
    {
        // Starting without a window fails.
        EXPECT_TRUE(makeGpuRenderer()->initialize(nullptr));
        // With device creation forced to fail, chosen stays empty, and the software renderer below
        // takes the GPU renderer's place.
        platform::GpuDevice::setCreateFailureForTesting(true);
        std::shared_ptr<IGraphicsRenderer> chosen;
        auto gpu = makeGpuRenderer();
        if (!gpu->initialize(window))
            chosen = gpu;
        // The failure switch is turned off before the rest of the test.
        platform::GpuDevice::setCreateFailureForTesting(false);
        bool software = false;
        if (!chosen) {
            chosen = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(32, 24));
            chosen->initialize(window);
            software = true;
        }
        EXPECT_TRUE(software);
        // The failed GPU renderer has no effect, and its compileEffect reports that there is no
        // device.
        EXPECT_EQ(gpu->getCurrentEffect(), nullptr);
        EXPECT_EQ(gpu->compileEffect("x", kTintEffect), "no GPU device");
        // The software renderer draws what the GPU one would have.
        auto surface = chosen->createSurface();
        ASSERT_FALSE(surface->create(2, 2, SURFACE_RGB32, 0));
        surface->fill(0xFF0000FFu);
        auto layer = chosen->createLayer();
        layer->setSurface(surface);
        chosen->beginFrame();
        test::runFrame(*layer);
        chosen->endFrame();
        auto shot = makeSurface();
        chosen->captureScreen(shot);
        // The fill is pure blue; only the colour bytes are compared, not alpha.
        EXPECT_EQ(shot->getPixel(TPoint<int>(1, 1)) & 0xFFFFFF, 0x0000FFu);
    }
    platform::destroyGpuWindow(window);
}

} // namespace
} // namespace veltane
