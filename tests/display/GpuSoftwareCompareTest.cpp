// The same scenes drawn by the software renderer and by the GPU renderer agree where both draw
// alike: normal, add, multiply and screen blending, layer alpha, plain masks and mask
// transitions, 8-bit images, at integer positions without scaling. On the screen they agree within 3 per
// channel. In an ARGB target the software composite chains divisions by 256 (each a little
// darker than the exact division by 255) while the GPU composites exactly, so two layers over a
// translucent background drift apart by up to 9 there; that is the tolerance of the second test.
#include "display/GpuTestSupport.h"

#include <cstring>

#include "display/GdiRenderer.h"
#include "platform/NullPresenter.h"

namespace veltane {
namespace {

using test::GpuTest;

constexpr int kSceneW = 64, kSceneH = 48;

// A surface of renderer's own kind with pixel(x, y).
std::shared_ptr<ISurface> makeImage(IGraphicsRenderer &r, int w, int h, int format,
                                    const std::function<uint32_t(int, int)> &pixel) {
    auto s = r.createSurface();
    EXPECT_FALSE(s->create(w, h, format, 0));
    s->lock();
    for (int y = 0; y < h; ++y) {
        uint8_t *row = s->getLine(y);
        for (int x = 0; x < w; ++x) {
            uint32_t v = pixel(x, y);
            if (format == SURFACE_ALPHA8)
                row[x] = static_cast<uint8_t>(v);
            else
                std::memcpy(row + x * 4, &v, 4);
        }
    }
    return s;
}

uint32_t noise(uint32_t seed, int x, int y) {
    uint32_t v = seed ^ (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u);
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return v;
}

struct LayerSpec {
    int mode;
    float alpha;
    int format;   // of the image
    int maskKind; // 0 none, 1 plain mask, 2 transition
    int x, y;
    uint32_t seed;
    int minAlpha; // lowest alpha byte of a format-2 image
};

struct Scene {
    const char *name;
    std::vector<LayerSpec> layers;
};

const Scene kScenes[] = {
    {"normal",
     {{BLEND_NORMAL, 1.0f, SURFACE_ARGB32, 0, 5, 3, 11, 0},
      {BLEND_NORMAL, 1.0f, SURFACE_RGB32, 0, 30, 20, 12, 0}}},
    {"normal_alpha",
     {{BLEND_NORMAL, 0.5f, SURFACE_ARGB32, 0, -4, 6, 13, 0},
      {BLEND_NORMAL, 0.7f, SURFACE_RGB32, 0, 20, -5, 14, 0}}},
    {"add",
     {{BLEND_ADD, 1.0f, SURFACE_ARGB32, 0, 2, 2, 15, 0}, {BLEND_ADD, 0.6f, SURFACE_RGB32, 0, 25, 10, 16, 0}}},
    {"multiply",
     {{BLEND_MULTIPLY, 1.0f, SURFACE_ARGB32, 0, 3, 1, 17, 0},
      {BLEND_MULTIPLY, 0.6f, SURFACE_RGB32, 0, 28, 12, 18, 0}}},
    {"screen",
     {{BLEND_SCREEN, 1.0f, SURFACE_ARGB32, 0, 6, 4, 19, 0},
      {BLEND_SCREEN, 0.6f, SURFACE_RGB32, 0, 24, 14, 20, 0}}},
    {"mask",
     {{BLEND_NORMAL, 1.0f, SURFACE_RGB32, 1, 4, 4, 21, 0},
      {BLEND_NORMAL, 0.8f, SURFACE_ARGB32, 1, 26, 9, 22, 0}}},
    {"mask_transition",
     {{BLEND_NORMAL, 1.0f, SURFACE_RGB32, 2, 1, 2, 23, 0},
      {BLEND_NORMAL, 1.0f, SURFACE_ARGB32, 2, 30, 16, 24, 0}}},
    // 8-bit images (a greyscale PNG loads as one): black with the value as alpha on both.
    {"grayscale",
     {{BLEND_NORMAL, 1.0f, SURFACE_ALPHA8, 0, 3, 5, 25, 0},
      {BLEND_NORMAL, 0.6f, SURFACE_ALPHA8, 0, 27, 18, 26, 0}}},
};

// Draws a scene into the renderer's current target: an opaque background (the first layer,
// drawn with the clear-pending flag set) and the scene's layers.
void drawScene(IGraphicsRenderer &r, const Scene &scene, int backgroundFormat) {
    test::TestContainer root;
    auto background = r.createLayer();
    background->setSurface(makeImage(r, kSceneW, kSceneH, backgroundFormat, [](int x, int y) {
        // Alpha from 128 up keeps un-premultiplied colours of an ARGB target well conditioned.
        return (128u + (noise(1, x, y) & 127)) << 24 | (noise(2, x, y) & 0xFFFFFF);
    }));
    root.children.push_back(background);
    for (const LayerSpec &spec : scene.layers) {
        auto layer = r.createLayer();
        const int w = 32, h = 24;
        auto image = makeImage(r, w, h, spec.format, [&spec](int x, int y) {
            uint32_t a = static_cast<uint32_t>(spec.minAlpha) +
                         (noise(spec.seed, x, y) >> 24) % (256u - spec.minAlpha);
            return a << 24 | (noise(spec.seed + 100, x, y) & 0xFFFFFF);
        });
        layer->setSurface(image);
        if (spec.maskKind != 0) {
            layer->setMaskSurface(makeImage(r, w, h, SURFACE_ALPHA8, [&spec](int x, int y) {
                return (static_cast<uint32_t>(x * 8 + y * 3) + (noise(spec.seed + 7, x, y) & 15)) & 0xFF;
            }));
            if (spec.maskKind == 2)
                layer->setMaskTransition(32, 128);
        }
        layer->setBlendMode(spec.mode);
        layer->setAlpha(spec.alpha);
        layer->setX(static_cast<float>(spec.x));
        layer->setY(static_cast<float>(spec.y));
        root.children.push_back(layer);
    }
    r.setClearPending(true);
    test::runFrame(root);
    r.setClearPending(false);
}

class GpuSoftwareCompareTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        software = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(kSceneW, kSceneH));
        ASSERT_FALSE(software->initialize(nullptr));
    }
    std::shared_ptr<CGdiRenderer> software;
};

TEST_F(GpuSoftwareCompareTest, ScenesOnTheScreenMatch) {
    for (const Scene &scene : kScenes) {
        SCOPED_TRACE(scene.name);
        software->beginFrame();
        software->setRenderTarget(nullptr);
        drawScene(*software, scene, SURFACE_RGB32);
        software->endFrame();
        auto expected = makeSurface();
        software->captureScreen(expected);

        renderer->beginFrame();
        renderer->setRenderTarget(nullptr);
        renderer->clear();
        drawScene(*renderer, scene, SURFACE_RGB32);
        renderer->endFrame();
        auto actual = capture();
        ASSERT_EQ(actual->getWidth(), kSceneW);
        EXPECT_TRUE(
            test::imagesMatch(*actual, *expected, 3, std::string("compare_screen_") + scene.name, 0x7));
    }
}

TEST_F(GpuSoftwareCompareTest, ScenesInAnArgbTargetMatch) {
    for (const Scene &scene : kScenes) {
        SCOPED_TRACE(scene.name);
        auto softTarget = software->createSurface();
        ASSERT_FALSE(softTarget->create(kSceneW, kSceneH, SURFACE_ARGB32, SURFACE_RENDER_TARGET));
        software->beginFrame();
        software->setRenderTarget(softTarget.get());
        drawScene(*software, scene, SURFACE_ARGB32);
        software->setRenderTarget(nullptr);
        software->endFrame();

        auto gpuTarget = target(kSceneW, kSceneH, SURFACE_ARGB32);
        renderer->beginFrame();
        renderer->setRenderTarget(gpuTarget.get());
        drawScene(*renderer, scene, SURFACE_ARGB32);
        renderer->setRenderTarget(nullptr);
        renderer->endFrame();
        auto actual = readBack(*gpuTarget);
        EXPECT_TRUE(test::imagesMatch(*actual, *softTarget, 10, std::string("compare_argb_") + scene.name));
    }
}

} // namespace
} // namespace veltane
