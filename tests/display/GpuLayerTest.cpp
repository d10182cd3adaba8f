// GPU layers and surfaces: texture sizes, clipping, back copies, colour keys, masks and the
// memory copy of ordinary surfaces.
#include "common/Watchdog.h"
#include "display/GpuTestSupport.h"

#include <atomic>
#include <thread>

#include "display/LayerEffect.h"

namespace veltane {
namespace {

using test::GpuTest;

// Sets the alpha byte of an RGB value to FF.
uint32_t opaque(uint32_t rgb) {
    return 0xFF000000u | rgb;
}

TEST_F(GpuTest, PowerOfTwoTexturesAndTheirEdges) {
    // With power-of-two textures forced, 300x200 is padded to 512x256. The quad's right u and
    // bottom v then stop at 300/512 and 200/256, so the padding is never sampled.
    renderer->setForcePowerOfTwo(true);
    auto big = image(300, 200, SURFACE_RGB32, [](int, int) { return opaque(0x336699); });
    EXPECT_EQ(big->getTextureWidth(), 512);
    EXPECT_EQ(big->getTextureHeight(), 256);
    auto layer = layerOf(big);
    renderer->beginFrame();
    test::runFrame(*layer);
    renderer->endFrame();
    EXPECT_FLOAT_EQ(layer->getQuad()[1].u1, 300.0f / 512.0f);
    EXPECT_FLOAT_EQ(layer->getQuad()[2].v1, 200.0f / 256.0f);

    struct Size {
        int size, texture;
    } sizes[] = {{1, 2}, {2, 2}, {3, 4}, {5, 8}, {64, 64}, {65, 128}};
    for (const Size &s : sizes) {
        auto surface = makeGpuSurface(renderer);
        // create returns false on success, as the failure cases in
        // RenderTargetsHaveNoAddressableRows show.
        ASSERT_FALSE(surface->create(s.size, 7, SURFACE_ALPHA8, 0));
        EXPECT_EQ(surface->getTextureWidth(), s.texture) << s.size;
        EXPECT_EQ(surface->getTextureHeight(), 8);
    }

    // The first padding column and row repeat the last ones.
    auto small =
        image(3, 3, SURFACE_ARGB32, [](int x, int y) { return static_cast<uint32_t>(y * 3 + x + 1); });
    ASSERT_EQ(small->getTextureWidth(), 4);
    small->lock();
    // The pitch is 16 bytes (4 texels of 4 bytes), so byte 12 of row 3 is the padding corner.
    // extendEdges copies column 2 into column 3 and then row 2 into row 3, and that row copy
    // overwrites the corner.
    small->getLine(3)[12] = 0xEE; // padding corner, overwritten by the row copy
    small->extendEdges();
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(small->getPixel(TPoint<int>(3, y)), small->getPixel(TPoint<int>(2, y)));
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(small->getPixel(TPoint<int>(x, 3)), small->getPixel(TPoint<int>(x, 2)));
    EXPECT_EQ(small->getPitch(), 16);
}

TEST_F(GpuTest, ClipSelectsTheSourceRectangle) {
    auto img = image(100, 100, SURFACE_RGB32,
                     [](int x, int y) { return opaque(static_cast<uint32_t>(x << 16 | y << 8)); });
    auto layer = layerOf(img);
    // The clip takes a 50x40 source area from 10,10 and draws it at layer position 2,1.
    layer->setClipRect(TRect<float>(10, 10, 50, 40));
    layer->setX(2);
    layer->setY(1);
    renderer->beginFrame();
    renderer->clear();
    test::runFrame(*layer);
    renderer->endFrame();
    const platform::GpuVertex *q = layer->getQuad();
    // The left edge sits half a pixel before the layer x, at 2 - 0.5 = 1.5. u runs from 10/100 to
    // 60/100 and v ends at 50/100.
    EXPECT_FLOAT_EQ(q[0].x, 1.5f);
    EXPECT_FLOAT_EQ(q[2].x - q[0].x, 50.0f);
    EXPECT_FLOAT_EQ(q[2].y - q[0].y, 40.0f);
    EXPECT_FLOAT_EQ(q[0].u1, 10.0f / 100.0f);
    EXPECT_FLOAT_EQ(q[1].u1, 60.0f / 100.0f);
    EXPECT_FLOAT_EQ(q[3].v1, 50.0f / 100.0f);
    auto shot = capture();
    // Screen pixel 2,1 shows image pixel 10,10 and 51,40 shows 59,49, the last clipped pixel. Just
    // right of and below the clip, the screen stays black.
    EXPECT_EQ(shot->getPixel(TPoint<int>(2, 1)), opaque(10 << 16 | 10 << 8));
    EXPECT_EQ(shot->getPixel(TPoint<int>(51, 40)), opaque(59 << 16 | 49 << 8));
    EXPECT_EQ(shot->getPixel(TPoint<int>(52, 1)), 0xFF000000u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(2, 41)), 0xFF000000u);
}

TEST_F(GpuTest, ClipOutsideTheImageDrawsNothing) {
    auto img = image(20, 20, SURFACE_RGB32, [](int, int) { return opaque(0xFFFFFF); });
    // Each clip lies wholly outside the 20x20 image (the last one ends at x -6), so no draw call
    // is made and the screen stays black.
    const TRect<float> clips[] = {TRect<float>(20, 0, 5, 5), TRect<float>(0, 25, 5, 5),
                                  TRect<float>(-10, 0, 5, 5)};
    for (const auto &clip : clips) {
        auto layer = layerOf(img);
        layer->setClipRect(clip);
        renderer->beginFrame();
        renderer->clear();
        const uint64_t draws = renderer->getDevice()->stats.draws;
        test::runFrame(*layer);
        EXPECT_EQ(renderer->getDevice()->stats.draws, draws) << clip.left << "," << clip.top;
        renderer->endFrame();
        EXPECT_EQ(capture()->getPixel(TPoint<int>(0, 0)), 0xFF000000u);
    }
}

TEST_F(GpuTest, ScreenLayersInAnArgbTargetEachTakeAFreshBackCopy) {
    auto rt = target(8, 8, SURFACE_ARGB32);
    auto first = layerOf(image(8, 8, SURFACE_ARGB32, [](int, int) { return 0x80402010u; }));
    auto second = layerOf(image(8, 8, SURFACE_ARGB32, [](int, int) { return 0xC0204080u; }));
    first->setBlendMode(BLEND_SCREEN);
    second->setBlendMode(BLEND_SCREEN);
    renderer->beginFrame();
    renderer->setRenderTarget(rt.get());
    rt->fill(0xFF101010u);
    const uint64_t copies = renderer->getDevice()->stats.copies;
    test::runFrame(*first);
    test::runFrame(*second);
    // Each screen-blended layer copies the target before it draws, so two layers mean two copies.
    EXPECT_EQ(renderer->getDevice()->stats.copies, copies + 2);
    EXPECT_EQ(first->getLastPass(), 120);
    renderer->setRenderTarget(nullptr);
    renderer->endFrame();

    // Screen composite over an opaque target: 1 - (1 - b)(1 - s) weighted by the layer alpha.
    auto screenOver = [](float b, float s, float a) { return (1 - (1 - b) * (1 - s)) * a + b * (1 - a); };
    float channels[3];
    const float firstRgb[3] = {0x10 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f};
    const float secondRgb[3] = {0x80 / 255.0f, 0x40 / 255.0f, 0x20 / 255.0f};
    for (int c = 0; c < 3; ++c) {
        float after = screenOver(0x10 / 255.0f, firstRgb[c], 0x80 / 255.0f);
        channels[c] = screenOver(after, secondRgb[c], 0xC0 / 255.0f);
    }
    uint32_t pixel = readBack(*rt)->getPixel(TPoint<int>(4, 4));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(test::channel(pixel, c), channels[c] * 255.0f, 1.0f) << c;
    // The opaque fill keeps the target's alpha at 255 after both composites.
    EXPECT_EQ(test::channel(pixel, 3), 255);
}

TEST_F(GpuTest, ColorKeyMakesTheKeyTransparentOnce) {
    // Only pixel 1 matches the key 0x00FF00. The other pixels carry alpha 0 in RGB32, yet they are
    // drawn opaque.
    auto img = image(4, 1, SURFACE_RGB32, [](int x, int) { return x == 1 ? 0x0000FF00u : 0x00FF0000u; });
    auto layer = layerOf(img);
    layer->setBlendMode(BLEND_COLORKEY);
    layer->setColorKey(0x00FF00);
    renderer->beginFrame();
    renderer->clear();
    test::runFrame(*layer);
    renderer->endFrame();
    // Once this clear has run, DIRTY_COLORKEY is gone, so the key is not applied again. The image
    // itself now holds alpha 0 at the keyed pixel and FF elsewhere.
    layer->clearDirtyFlags(); // the next frame's clear finds the key handled
    EXPECT_EQ(layer->getDirtyFlags() & DIRTY_COLORKEY, 0);
    auto shot = capture();
    EXPECT_EQ(shot->getPixel(TPoint<int>(0, 0)), opaque(0xFF0000));
    EXPECT_EQ(shot->getPixel(TPoint<int>(1, 0)), 0xFF000000u);
    img->lock();
    EXPECT_EQ(img->getPixel(TPoint<int>(1, 0)) >> 24, 0u);
    EXPECT_EQ(img->getPixel(TPoint<int>(0, 0)) >> 24, 0xFFu);
}

TEST_F(GpuTest, FormatOneSamplesAlphaAsOne) {
    // The fourth byte of a format-1 image is ignored, whatever it holds.
    auto img = image(2, 2, SURFACE_RGB32, [](int, int) { return 0x00336699u; });
    auto layer = layerOf(img);
    renderer->beginFrame();
    renderer->clear();
    test::runFrame(*layer);
    renderer->endFrame();
    EXPECT_EQ(capture()->getPixel(TPoint<int>(1, 1)), opaque(0x336699));
}

TEST_F(GpuTest, MasksOfEitherFormatWithTheImageSize) {
    auto img = image(4, 4, SURFACE_RGB32, [](int, int) { return opaque(0xFFFFFF); });
    auto layer = layerOf(img);
    auto alphaMask = image(4, 4, SURFACE_ALPHA8, [](int x, int) { return x * 85u; });
    auto argbMask = image(4, 4, SURFACE_ARGB32, [](int x, int) { return (x * 85u) << 24; });
    // A mask is kept only when it is ALPHA8 or ARGB32 and has the image's size. Otherwise the call
    // is ignored and the previous mask stays.
    auto wrongSize = image(4, 3, SURFACE_ALPHA8, [](int, int) { return 0u; });
    auto wrongFormat = image(4, 4, SURFACE_RGB32, [](int, int) { return 0u; });
    layer->setMaskSurface(alphaMask);
    EXPECT_EQ(layer->getMaskSurface(), alphaMask);
    layer->setMaskSurface(argbMask);
    EXPECT_EQ(layer->getMaskSurface(), argbMask);
    layer->setMaskSurface(wrongSize);
    layer->setMaskSurface(wrongFormat);
    EXPECT_EQ(layer->getMaskSurface(), argbMask);

    // Only the mask's alpha counts.
    renderer->beginFrame();
    renderer->clear();
    test::runFrame(*layer);
    renderer->endFrame();
    auto shot = capture();
    // The mask alphas 0, 85, 170 and 255 scale white over black, so each column's channel comes
    // out at x * 85.
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(test::channel(shot->getPixel(TPoint<int>(x, 0)), 2), x * 85, 1) << x;
    layer->setMaskSurface(nullptr);
    EXPECT_EQ(layer->getMaskSurface(), nullptr);
}

TEST_F(GpuTest, RenderTargetsHaveNoAddressableRows) {
    auto rt = target(16, 16, SURFACE_ARGB32);
    // A render target has no rows in memory, even while locked; it has only a framebuffer.
    rt->lock();
    EXPECT_EQ(rt->getLine(0), nullptr);
    EXPECT_EQ(rt->getPitch(), 0);
    EXPECT_NE(rt->getFramebuffer(), 0u);
    // Unknown formats and empty sizes fail.
    auto s = makeGpuSurface(renderer);
    // create returns true on failure: for a zero width, and for format 3 with or without the
    // render-target flag.
    EXPECT_TRUE(s->create(0, 4, SURFACE_ARGB32, 0));
    EXPECT_TRUE(s->create(4, 4, 3, 0));
    EXPECT_TRUE(s->create(4, 4, 3, SURFACE_RENDER_TARGET));
    // A render target fills through the GPU.
    rt->fill(0x80FF0000u);
    EXPECT_EQ(readBack(*rt)->getPixel(TPoint<int>(3, 3)), 0x80FF0000u);
    // Ordinary surfaces give rows only while locked; getting the texture unlocks.
    auto plain = image(2, 2, SURFACE_ARGB32, [](int, int) { return 1u; });
    // The image helper leaves the surface locked, so its rows are available until getTexture
    // unlocks it.
    EXPECT_NE(plain->getLine(0), nullptr);
    EXPECT_NE(plain->getTexture(), 0u);
    EXPECT_EQ(plain->getLine(0), nullptr);
    EXPECT_EQ(plain->getPixel(TPoint<int>(0, 0)), 0xFFFFFFFFu);
}

TEST_F(GpuTest, ChoosesThePassFromTheLayerAndTheTarget) {
    struct Case {
        int mode;
        bool argb, mask;
        int vague;
        bool negative, grayscale;
        int multiply;
        int pass;
    } cases[] = {
        {BLEND_NORMAL, false, false, -1, false, false, 0xFFFFFF, 0},
        {BLEND_COLORKEY, false, false, -1, false, false, 0xFFFFFF, 0},
        {BLEND_ADD, false, true, -1, false, false, 0xFFFFFF, 8},
        {BLEND_SCREEN, false, true, 0, true, true, 0xFFFFFE, 47},
        {BLEND_MULTIPLY, false, false, -1, false, true, 0xFFFFFF, 50},
        {BLEND_NORMAL, true, false, -1, false, false, 0xFFFFFF, 72},
        {BLEND_ADD, true, true, 5, false, false, 0xFFFFFF, 112},
        {BLEND_SCREEN, true, false, -1, true, false, 0xFFFFFF, 124},
        {BLEND_MULTIPLY, true, true, 3, true, true, 0x000000, 167},
    };
    // choosePass is static, so the table checks pass indices without drawing anything. The same
    // blend mode gives a different index for an ARGB target.
    for (const Case &c : cases)
        EXPECT_EQ(CGpuLayer::choosePass(c.mode, c.argb, c.mask, c.vague, c.negative, c.grayscale, c.multiply),
                  c.pass)
            << c.pass;
}

TEST_F(GpuTest, UnchangedImagesAreUploadedOnce) {
    // A 32x16 ARGB image is 32 * 16 * 4 = 2048 bytes.
    auto img = image(32, 16, SURFACE_ARGB32, [](int x, int y) { return static_cast<uint32_t>(x * y) | 0xFF000000u; });
    auto layer = layerOf(img);
    const platform::GpuStats &stats = renderer->getDevice()->stats;
    uint64_t uploaded = stats.bytesUploaded;
    for (int frame = 0; frame < 3; ++frame) {
        renderer->beginFrame();
        test::runFrame(*layer);
        renderer->endFrame();
        // Only the first frame uploads; later frames with the image unchanged add no bytes.
        EXPECT_EQ(stats.bytesUploaded, uploaded + 32 * 16 * 4) << frame;
    }
    // Writing through a lock sends the pixels again at the next draw.
    img->lock();
    img->fill(0xFF0000FFu);
    renderer->beginFrame();
    test::runFrame(*layer);
    renderer->endFrame();
    EXPECT_EQ(stats.bytesUploaded, uploaded + 2 * 32 * 16 * 4);
    EXPECT_EQ(capture()->getPixel(TPoint<int>(5, 5)), 0xFF0000FFu);
}

// Threaded tests use their own fixture name, on the same setup as GpuTest.
class GpuThreadTest : public GpuTest {};

// The image loader fills ordinary surfaces on its own thread; only the main thread uploads.
TEST_F(GpuThreadTest, SurfaceFilledOnAnotherThreadIsUploadedWhenDrawn) {
    auto img = makeGpuSurface(renderer);
    // The loader thread creates and fills the surface, while upload happens only on the main
    // thread when the layer is drawn.
    std::thread loader([img] {
        ASSERT_FALSE(img->create(4, 4, SURFACE_ARGB32, 0));
        img->lock();
        img->fill(0xFF00FF00u);
    });
    veltane::testing::joinWithin(loader, "the loader thread");
    auto layer = layerOf(img);
    renderer->beginFrame();
    renderer->clear();
    test::runFrame(*layer);
    renderer->endFrame();
    EXPECT_EQ(capture()->getPixel(TPoint<int>(3, 3)), 0xFF00FF00u);
    // A surface dropped on another thread leaves its texture to the next frame.
    std::thread dropper([&img] { img.reset(); });
    layer.reset();
    veltane::testing::joinWithin(dropper, "the dropping thread");
    renderer->beginFrame();
    renderer->endFrame();
}

// Surfaces made and dropped on the loader thread register and leave device listeners while the
// main thread re-creates the context and calls them.
TEST_F(GpuThreadTest, ContextRecreationWhileTheLoaderMakesAndDropsSurfaces) {
    std::atomic<bool> stop{false};
    // Until stopped, the loader keeps creating, filling and dropping surfaces while the main
    // thread resets the device.
    std::thread loader([this, &stop] {
        while (!stop) {
            auto s = makeGpuSurface(renderer);
            s->create(16, 16, SURFACE_ARGB32, 0);
            s->lock();
            s->fill(0xFF0000FFu);
        }
    });
    auto kept = image(4, 4, SURFACE_ARGB32, [](int, int) { return 0xFF00FF00u; });
    auto layer = layerOf(kept);
    // The loader is stopped and joined before anything is asserted, so that no failure leaves
    // it running.
    bool madeAgain = true;
    for (int i = 0; i < 5; ++i) {
        // resetDevice returns false on success; the loop stops at the first failure.
        madeAgain = !renderer->resetDevice();
        if (!madeAgain)
            break;
        renderer->beginFrame();
        test::runFrame(*layer);
        renderer->endFrame();
    }
    stop = true;
    veltane::testing::joinWithin(loader, "the loader thread");
    ASSERT_TRUE(madeAgain) << "the context was not made again";
    // The kept layer still draws green after the resets, so its image has been restored on the new
    // context.
    EXPECT_EQ(capture()->getPixel(TPoint<int>(1, 1)), 0xFF00FF00u);
}

} // namespace
} // namespace veltane
