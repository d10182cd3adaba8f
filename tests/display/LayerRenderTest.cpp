// Headless software drawing of small scenes into a 64x64 frame buffer. Expected pixels are
// worked out here from the drawing rules, not taken from the renderer's own output.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "display/GdiRenderer.h"
#include "display/Layer.h"
#include "platform/NullPresenter.h"

namespace veltane {
namespace {

int F(int x) { return x >> 8; }
int sat(int x) { return x > 255 ? 255 : x; }
int channel(uint32_t pixel, int c) { return static_cast<int>((pixel >> (8 * c)) & 255); }
uint32_t rgb(int b, int g, int r, int a = 255) {
    return static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16) |
           (static_cast<uint32_t>(a) << 24);
}
// Applies a per-channel rule to B, G and R; the target's fourth byte stays.
uint32_t perChannel(uint32_t d, uint32_t s, const std::function<int(int, int)> &rule) {
    return rgb(rule(channel(d, 0), channel(s, 0)), rule(channel(d, 1), channel(s, 1)),
               rule(channel(d, 2), channel(s, 2)), channel(d, 3));
}

void putPixel(ISurface &s, int x, int y, uint32_t value) { std::memcpy(s.getLine(y) + x * 4, &value, 4); }

constexpr uint32_t kBackground = 0xFF405060u;

class LayerRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(64, 64));
        ASSERT_FALSE(renderer->initialize(nullptr));
        ASSERT_EQ(renderer->getWidth(), 64);
        renderer->setClearPending(true);
        draw(layerOf(filled(64, 64, 1, kBackground)));
    }

    std::shared_ptr<CSurface> filled(int w, int h, int format, uint32_t value) {
        auto s = makeSurface();
        s->create(w, h, format, 0);
        s->fill(value);
        return s;
    }
    std::shared_ptr<CLayer> layerOf(std::shared_ptr<ISurface> surface, float x = 0, float y = 0) {
        auto layer = std::dynamic_pointer_cast<CLayer>(renderer->createLayer());
        layer->setSurface(std::move(surface));
        layer->setX(x);
        layer->setY(y);
        return layer;
    }
    void draw(const std::shared_ptr<CLayer> &layer) {
        layer->render(CMatrix2D(), 1.0f);
        layer->clearDirtyFlags();
    }
    uint32_t at(int x, int y) { return renderer->getPixel(TPoint<int>(x, y)); }

    std::shared_ptr<CGdiRenderer> renderer;
};

TEST_F(LayerRenderTest, BlendModesOverOpaqueFrame) {
    const uint32_t normalColour = 0x80C0A080u, addColour = 0xFF102030u, mulColour = 0xC0808080u,
                   screenColour = 0xFF204080u;
    auto normal = layerOf(filled(8, 8, 2, normalColour), 8, 8);
    normal->setAlpha(0.5f); // L = 128
    auto add = layerOf(filled(8, 8, 1, addColour), 24, 8);
    add->setBlendMode(BLEND_ADD);
    auto multiply = layerOf(filled(8, 8, 2, mulColour), 40, 8);
    multiply->setBlendMode(BLEND_MULTIPLY);
    auto screen = layerOf(filled(8, 8, 1, screenColour), 8, 24);
    screen->setBlendMode(BLEND_SCREEN);
    screen->setAlpha(0.25f); // L = 64
    for (auto &layer : {normal, add, multiply, screen})
        draw(layer);

    const int sa = 0x80, L = 128;
    uint32_t expectNormal =
        perChannel(kBackground, normalColour, [&](int d, int s) { return d + F(F(L * (s - d)) * sa); });
    uint32_t expectAdd = perChannel(kBackground, addColour, [](int d, int s) { return sat(d + s); });
    uint32_t expectMul =
        perChannel(kBackground, mulColour, [](int d, int s) { return F(d * (255 - F((255 - s) * 0xC0))); });
    uint32_t expectScreen = perChannel(kBackground, screenColour, [](int d, int s) {
        int t = F(64 * s);
        return sat(d + t - F(d * t));
    });
    struct Probe {
        int x, y;
        uint32_t expected;
    } probes[] = {
        {8, 8, expectNormal},   {15, 15, expectNormal}, {16, 15, kBackground}, {7, 8, kBackground},
        {24, 8, expectAdd},     {31, 15, expectAdd},    {40, 8, expectMul},    {47, 15, expectMul},
        {8, 24, expectScreen},  {15, 31, expectScreen}, {15, 32, kBackground}, {63, 63, kBackground},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(at(p.x, p.y) & 0xFFFFFF, p.expected & 0xFFFFFF) << p.x << "," << p.y;
}

TEST_F(LayerRenderTest, MaskAndMaskTransition) {
    const uint32_t colour = 0xFF00FF00u;
    auto mask = filled(8, 8, 0, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            mask->getLine(y)[x] = static_cast<uint8_t>(x * 32 + y);
    auto masked = layerOf(filled(8, 8, 1, colour), 0, 0);
    masked->setMaskSurface(mask);
    draw(masked);
    // The mask becomes alpha ((255 * (m + 1)) / 256), then the normal rule of an alpha source.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int a = 255 * (x * 32 + y + 1) / 256;
            uint32_t expected = perChannel(kBackground, colour, [&](int d, int s) { return d + F(a * (s - d)); });
            EXPECT_EQ(at(x, y) & 0xFFFFFF, expected & 0xFFFFFF) << x << "," << y;
        }

    // Transition with vague 0: levels up to the step are opaque, all others transparent.
    auto sharp = layerOf(filled(8, 8, 1, colour), 16, 0);
    sharp->setMaskSurface(mask);
    sharp->setMaskTransition(0, 100);
    draw(sharp);
    uint32_t opaque = perChannel(kBackground, colour, [](int d, int s) { return d + F(255 * (s - d)); });
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(at(16 + x, y) & 0xFFFFFF, ((x * 32 + y) <= 100 ? opaque : kBackground) & 0xFFFFFF)
                << x << "," << y;

    // Vague 8 around step 100: a soft edge of trunc((p + v - m) * 256 / 16) levels.
    auto soft = layerOf(filled(8, 8, 1, colour), 32, 0);
    soft->setMaskSurface(mask);
    soft->setMaskTransition(8, 100);
    draw(soft);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int m = x * 32 + y;
            int level = m <= 92 ? 255 : m < 108 ? (108 - m) * 16 : 0;
            int a = 255 * (level + 1) / 256;
            uint32_t expected = perChannel(kBackground, colour, [&](int d, int s) { return d + F(a * (s - d)); });
            EXPECT_EQ(at(32 + x, y) & 0xFFFFFF, expected & 0xFFFFFF) << m;
        }
}

TEST_F(LayerRenderTest, QuarterTurnSamplesBilinearly) {
    auto image = filled(4, 4, 1, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            putPixel(*image, x, y, rgb(x * 60, y * 70, 200 - x * 10 - y * 20));
    auto layer = layerOf(image, 20, 10);
    layer->setRotation(90.0f);
    draw(layer);
    // (u, v) -> (20 - v, 10 + u): output (i, j) of the 4x4 square at (16, 10) samples u = j + 0.5,
    // v = 3.5 - i: source (j, 3 - i) with both fractions at one half, so weights 64, 65, 64, 65;
    // the last source row and column are taken as they are.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            int sx = j, sy = 3 - i;
            uint32_t sample;
            if (sx >= 3 || sy >= 3) {
                sample = image->getPixel(TPoint<int>(sx, sy));
            } else {
                uint32_t p00 = image->getPixel(TPoint<int>(sx, sy)), p10 = image->getPixel(TPoint<int>(sx + 1, sy));
                uint32_t p01 = image->getPixel(TPoint<int>(sx, sy + 1)), p11 = image->getPixel(TPoint<int>(sx + 1, sy + 1));
                int c[3];
                for (int k = 0; k < 3; ++k)
                    c[k] = (channel(p00, k) * 64 / 256 + channel(p10, k) * 65 / 256 + channel(p01, k) * 64 / 256 +
                            channel(p11, k) * 65 / 256) & 255;
                sample = rgb(c[0], c[1], c[2]);
            }
            uint32_t expected = perChannel(kBackground, sample, [](int d, int s) { return d + F(255 * (s - d)); });
            EXPECT_EQ(at(16 + i, 10 + j) & 0xFFFFFF, expected & 0xFFFFFF) << i << "," << j;
        }
    EXPECT_EQ(at(15, 10), kBackground);
    EXPECT_EQ(at(20, 10), kBackground);
}

TEST_F(LayerRenderTest, RotatedOpaqueImageHasNoBlackCorners) {
    auto layer = layerOf(filled(16, 16, 1, 0xFFFF0000u), 24, 24);
    layer->setAnchorX(8);
    layer->setAnchorY(8);
    layer->setRotation(45.0f);
    draw(layer);
    const TRect<int> &box = layer->getDestRect();
    ASSERT_GT(box.width, 16);
    // The corners of the turned square's bounding box lie outside the image.
    EXPECT_EQ(at(box.left, box.top), kBackground);
    EXPECT_EQ(at(box.right, box.top), kBackground);
    EXPECT_EQ(at(box.left, box.bottom), kBackground);
    EXPECT_EQ(at(box.right, box.bottom), kBackground);
    uint32_t centre = at(32, 32);
    EXPECT_GE(channel(centre, 2), 250);
    EXPECT_LE(channel(centre, 0), 5);
}

TEST_F(LayerRenderTest, SkewedOpaqueImageHasNoBlackCorners) {
    // A parent matrix that shears: x' = x + 0.75 y. The image becomes a parallelogram whose
    // bounding box has two corners outside it.
    auto layer = layerOf(filled(16, 16, 1, 0xFFFF0000u), 8, 24);
    layer->render(CMatrix2D(1.0f, 0.75f, 0.0f, 0.0f, 1.0f, 0.0f), 1.0f);
    layer->clearDirtyFlags();
    const TRect<int> &box = layer->getDestRect();
    ASSERT_GT(box.width, 16);
    EXPECT_EQ(at(box.right, box.top), kBackground);
    EXPECT_EQ(at(box.left, box.bottom), kBackground);
    uint32_t inside = at(box.left + box.width / 2, box.top + box.height / 2);
    EXPECT_GE(channel(inside, 2), 250);
    EXPECT_LE(channel(inside, 0), 5);
}

TEST_F(LayerRenderTest, ScaleClipAndLeftEdge) {
    auto image = filled(8, 8, 2, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            putPixel(*image, x, y, rgb(x * 30, y * 30, 99));
    auto expectCopy = [&](uint32_t s) {
        return perChannel(kBackground, s, [](int d, int v) { return d + F(255 * (v - d)); });
    };

    // Clip (2, 2, 4, 4) with an identity matrix: nearest copies of the clipped part.
    auto clipped = layerOf(image, 40, 40);
    clipped->setClipRect(TRect<float>(2, 2, 4, 4));
    draw(clipped);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(at(40 + x, 40 + y) & 0xFFFFFF, expectCopy(image->getPixel(TPoint<int>(2 + x, 2 + y))) & 0xFFFFFF);
    EXPECT_EQ(at(44, 40), kBackground);

    // Partly left of the frame: column 0 shows source column 3, not a neighbour.
    auto left = layerOf(image, -3, 50);
    draw(left);
    EXPECT_EQ(at(0, 50) & 0xFFFFFF, expectCopy(image->getPixel(TPoint<int>(3, 0))) & 0xFFFFFF);
    EXPECT_EQ(at(4, 57) & 0xFFFFFF, expectCopy(image->getPixel(TPoint<int>(7, 7))) & 0xFFFFFF);
    EXPECT_EQ(at(5, 50), kBackground);

    // Scale 2: the last source row and column are repeated without interpolation.
    auto scaled = layerOf(image, 0, 0);
    scaled->setScaleX(2.0f);
    scaled->setScaleY(2.0f);
    draw(scaled);
    EXPECT_EQ(at(15, 15) & 0xFFFFFF, expectCopy(image->getPixel(TPoint<int>(7, 7))) & 0xFFFFFF);
}

TEST_F(LayerRenderTest, ExtremeScalesAndAlphaDoNotOverflow) {
    const float scales[] = {1e-30f, 1e-6f, 3e4f, 1e30f};
    for (float scale : scales) {
        auto layer = layerOf(filled(8, 8, 2, 0xFF112233u), 5, 5);
        layer->setRotation(30.0f);
        layer->setScaleX(scale);
        layer->setScaleY(scale);
        draw(layer);
    }
    auto bright = layerOf(filled(4, 4, 2, 0x80FFFFFFu), 60, 60);
    bright->setAlpha(7.0f); // reachable through easing overshoot: drawn as alpha 1
    draw(bright);
    uint32_t expected = perChannel(kBackground, 0x80FFFFFFu, [](int d, int s) { return d + F(0x80 * (s - d)); });
    EXPECT_EQ(at(61, 61) & 0xFFFFFF, expected & 0xFFFFFF);
}

TEST_F(LayerRenderTest, FirstLayerIsCopiedAndClearUsesTheCurrentTarget) {
    renderer->setClearPending(true);
    auto half = layerOf(filled(8, 8, 2, 0x80102030u), 2, 2);
    half->setAlpha(0.5f);
    draw(half);
    EXPECT_EQ(at(2, 2), 0x80102030u); // copied at full strength
    EXPECT_EQ(at(1, 1), 0u);          // the rest of the target was cleared

    // An 8-bit image draws as the GPU renderer samples it, black with its value as alpha:
    // drawn first over the whole target, that is what the target holds.
    renderer->fill(kBackground);
    renderer->setClearPending(true);
    draw(layerOf(filled(64, 64, 0, 0xC0), 0, 0));
    EXPECT_EQ(at(10, 10), 0xC0000000u);
    EXPECT_FALSE(renderer->isClearPending());
    // Over a picture it darkens it by its value, like any black image with that alpha.
    renderer->fill(kBackground);
    draw(layerOf(filled(8, 8, 0, 0x80), 20, 20));
    EXPECT_EQ(at(21, 21) & 0xFFFFFF, perChannel(kBackground, 0xFF000000u, [](int d, int s) {
                                         return d + F(0x80 * (s - d));
                                     }) & 0xFFFFFF);
    EXPECT_EQ(at(30, 30), kBackground);

    CSurface other;
    other.create(4, 4, 2, SURFACE_RENDER_TARGET);
    other.fill(0xFFFFFFFFu);
    renderer->fill(kBackground);
    renderer->setRenderTarget(&other);
    static_cast<IGraphicsRenderer &>(*renderer).clear();
    EXPECT_EQ(other.getPixel(TPoint<int>(3, 3)), 0u);
    EXPECT_EQ(at(0, 0), kBackground);
    renderer->setRenderTarget(nullptr);
    EXPECT_EQ(renderer->getRenderTarget(), renderer.get());
}

TEST_F(LayerRenderTest, CaptureAndPresent) {
    auto shot = makeSurface();
    renderer->captureScreen(shot);
    EXPECT_EQ(shot->getWidth(), 64);
    EXPECT_EQ(shot->getFormat(), 1);
    EXPECT_EQ(shot->getPixel(TPoint<int>(5, 5)), kBackground);
    EXPECT_TRUE(renderer->presentRect(TRect<int>(100, 0, 5, 5), TRect<int>(0, 0, 5, 5)));
    EXPECT_FALSE(renderer->presentRect(TRect<int>(0, 0, 5, 5), TRect<int>(0, 0, 5, 5)));
}

} // namespace
} // namespace veltane
