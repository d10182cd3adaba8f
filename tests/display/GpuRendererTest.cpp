// The GPU renderer: frames, render targets, capture, effects, device listeners and fallback.
#include "display/GpuTestSupport.h"

#include "display/LayerEffect.h"

namespace veltane {
namespace {

using test::GpuTest;

TEST_F(GpuTest, DrawsAnOpaqueLayerOntoTheScreenAndCapturesIt) {
    auto img = image(8, 6, SURFACE_RGB32, [](int x, int y) { return 0xFF000000u | (x * 20u) << 16 | (y * 30u) << 8 | 7u; });
    auto layer = layerOf(img);
    layer->setX(3);
    layer->setY(2);
    ASSERT_FALSE(renderer->beginFrame());
    renderer->clear();
    test::runFrame(*layer);
    renderer->endFrame();
    auto shot = capture();
    ASSERT_EQ(shot->getWidth(), 64);
    ASSERT_EQ(shot->getFormat(), SURFACE_RGB32);
    EXPECT_EQ(shot->getPixel(TPoint<int>(0, 0)), 0xFF000000u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(3, 2)), 0xFF000007u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(3 + 7, 2 + 5)), 0xFF000000u | 140u << 16 | 150u << 8 | 7u);
    EXPECT_EQ(shot->getPixel(TPoint<int>(11, 2)), 0xFF000000u);
}

} // namespace
} // namespace veltane
