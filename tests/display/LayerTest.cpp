// Layers: size, setters and flags, hit testing, pointer events and dragging with a fake pointer.
#include <gtest/gtest.h>

#include "display/DisplayTestSupport.h"

namespace veltane {
namespace {

using test::FakePointer;
using test::filledSurface;
using test::runFrame;
using test::StubRenderer;

// Each layer gets the fake pointer as its input and a stub renderer. layerWith runs one frame, so
// the matrices exist before any hit test.
class LayerTest : public ::testing::Test {
protected:
    std::shared_ptr<CLayer> layerWith(std::shared_ptr<ISurface> surface) {
        auto layer = makeLayer(renderer);
        layer->setInput(&pointer);
        layer->setSurface(std::move(surface));
        runFrame(*layer); // builds the matrices
        return layer;
    }
    // One frame with the pointer state, then the press is over.
    void frame(CLayer &layer) {
        runFrame(layer);
        // The press is cleared after each frame so it counts once. down stays as the test set it,
        // standing for a held button.
        pointer.pressed = false;
    }

    FakePointer pointer;
    std::shared_ptr<StubRenderer> renderer = std::make_shared<StubRenderer>();
};

TEST_F(LayerTest, HitTestEdgesAndThreshold) {
    auto surface = filledSurface(100, 50, 2, 0xFF000000u);
    auto layer = layerWith(surface);
    struct Case {
        int px, py;
        bool over;
    } cases[] = {{0, 0, true}, {99, 0, true}, {100, 0, false}, {99, 49, true}, {50, 50, false}, {-1, 10, false}};
    for (const Case &c : cases) {
        pointer.moveTo(c.px, c.py);
        EXPECT_EQ(layer->isPointerOver(), c.over) << c.px << "," << c.py;
    }

    // Byte x * 4 + 3 of row 5 is the fourth byte of pixel x. Values of 127 at x = 5 and 128 at x =
    // 6 straddle the threshold of 128: 127 is not over and 128 is.
    surface->getLine(5)[5 * 4 + 3] = 127;
    surface->getLine(5)[6 * 4 + 3] = 128;
    layer->setClickableThreshold(128);
    pointer.moveTo(5, 5);
    EXPECT_FALSE(layer->isPointerOver());
    pointer.moveTo(6, 5);
    EXPECT_TRUE(layer->isPointerOver());
}

TEST_F(LayerTest, ClipOffsetsTheSourcePixel) {
    auto surface = filledSurface(40, 40, 2, 0x00000000u);
    surface->getLine(10)[10 * 4 + 3] = 255;
    auto layer = layerWith(surface);
    TRect<float> clip;
    clip.setLeft(10.0f, true);
    clip.setTop(10.0f, true);
    layer->setClipRect(clip); // (10, 10, 0, 0): the whole size, sampled from (10, 10)
    layer->setClickableThreshold(1);
    EXPECT_EQ(layer->getWidth(), 40.0f);
    // Source (10, 10) is the only nonzero pixel and is reached at pointer (0, 0). Pointer (1, 0)
    // samples (11, 10), which is 0 and so below the threshold of 1.
    pointer.moveTo(0, 0);
    EXPECT_TRUE(layer->isPointerOver());
    pointer.moveTo(1, 0);
    EXPECT_FALSE(layer->isPointerOver());
    pointer.moveTo(35, 35); // source (45, 45) lies outside the image
    // A threshold of 0 admits every in-image pixel, so a false here shows the sample is rejected
    // for lying out of bounds, not for its alpha.
    layer->setClickableThreshold(0);
    EXPECT_FALSE(layer->isPointerOver());
}

TEST_F(LayerTest, DraggableLayerNeverClicks) {
    auto layer = layerWith(filledSurface(20, 20, 1, 0));
    int clicks = 0;
    layer->setEventHandler(ILayer::EVENT_CLICK, [&] { ++clicks; });
    pointer.moveTo(5, 5);
    pointer.pressed = pointer.down = true;
    // A press with the button down gives one click.
    frame(*layer);
    EXPECT_EQ(clicks, 1);
    layer->setDraggable(true);
    pointer.pressed = true;
    // Once draggable, the same press gives no click.
    frame(*layer);
    EXPECT_EQ(clicks, 1);

    layer->setEventEnabled(ILayer::EVENT_CLICK, false);
    layer->setDraggable(false);
    pointer.pressed = true;
    frame(*layer);
    EXPECT_EQ(clicks, 1);
    // Disabling the event keeps its handler but stops it firing.
    EXPECT_TRUE(static_cast<bool>(layer->getEventHandler(ILayer::EVENT_CLICK)));
    layer->setEventEnabled(ILayer::EVENT_CLICK, true);
    pointer.pressed = true;
    frame(*layer);
    EXPECT_EQ(clicks, 2);
}

TEST_F(LayerTest, DragAreas) {
    struct Case {
        const char *what;
        TRect<float> area;
        // Dragging from (5, 5) to (65, 35) moves the layer by (60, 30) when unlimited. The
        // 0,0,200,0 rect has no height, so y is pinned to 0. A rect of 41 x 11 caps the move at
        // 40, 10. The last rect, dragged by (-35, -45), clamps at its top-left (10, 20).
        int toX, toY; // where the pointer drags to from (5, 5)
        float x, y;
    } cases[] = {
        {"no limit", TRect<float>(), 65, 35, 60.0f, 30.0f},
        {"(0, 0, 200, 0) keeps y at 0",
         [] {
             TRect<float> r;
             r.setRight(200.0f);
             return r;
         }(),
         65, 35, 60.0f, 0.0f},
        {"box", TRect<float>(0.0f, 0.0f, 41.0f, 11.0f), 65, 35, 40.0f, 10.0f},
        {"box from (10, 20), dragged up and left", TRect<float>(10.0f, 20.0f, 91.0f, 81.0f), -30, -40, 10.0f,
         20.0f},
    };
    for (const Case &c : cases) {
        auto layer = layerWith(filledSurface(20, 20, 1, 0));
        std::vector<int> events;
        layer->setEventHandler(ILayer::EVENT_DRAGIN, [&] { events.push_back(ILayer::EVENT_DRAGIN); });
        layer->setEventHandler(ILayer::EVENT_DRAG, [&] { events.push_back(ILayer::EVENT_DRAG); });
        layer->setEventHandler(ILayer::EVENT_DRAGOUT, [&] { events.push_back(ILayer::EVENT_DRAGOUT); });
        layer->setDraggable(true);
        layer->setDragArea(c.area);
        pointer.moveTo(5, 5);
        pointer.pressed = pointer.down = true;
        // The press frame, the move frame and the release frame each add one event, in the order
        // DRAGIN, DRAG, DRAGOUT.
        frame(*layer);
        pointer.moveTo(c.toX, c.toY);
        frame(*layer);
        pointer.down = false;
        frame(*layer);
        EXPECT_EQ(layer->getX(), c.x) << c.what;
        EXPECT_EQ(layer->getY(), c.y) << c.what;
        EXPECT_EQ(events, (std::vector<int>{ILayer::EVENT_DRAGIN, ILayer::EVENT_DRAG, ILayer::EVENT_DRAGOUT}))
            << c.what;
        // The moved matrix and its inverse agree after the frame that follows.
        frame(*layer);
        // With no scale or rotation, the world tx equals x and the inverse tx is its negation.
        EXPECT_EQ(layer->getWorldMatrix().tx, c.x) << c.what;
        EXPECT_EQ(layer->getInverseMatrix().tx, -c.x) << c.what;
    }
}

TEST_F(LayerTest, WrongMasksAreIgnored) {
    auto layer = layerWith(filledSurface(8, 8, 2, 0));
    auto good = filledSurface(8, 8, 0, 0);
    layer->setMaskSurface(good);
    EXPECT_EQ(layer->getMaskSurface(), good);
    // An 8 x 7 mask does not match the 8 x 8 image, and a format-2 surface is not taken as a mask.
    // Both leave the earlier mask in place.
    layer->setMaskSurface(filledSurface(8, 7, 0, 0));
    EXPECT_EQ(layer->getMaskSurface(), good);
    layer->setMaskSurface(filledSurface(8, 8, 2, 0));
    EXPECT_EQ(layer->getMaskSurface(), good);
    layer->setMaskSurface(nullptr);
    EXPECT_EQ(layer->getMaskSurface(), nullptr);
    auto gray = layerWith(filledSurface(8, 8, 0, 0));
    gray->setMaskSurface(good);
    // A layer whose own image is format 0 takes no mask, even one that matches.
    EXPECT_EQ(gray->getMaskSurface(), nullptr);
}

TEST_F(LayerTest, RolloutWithoutRollover) {
    auto layer = layerWith(filledSurface(20, 20, 1, 0));
    int rollovers = 0, rollouts = 0;
    pointer.moveTo(5, 5);
    // First handler while under the pointer: the layer starts in the over state.
    layer->setEventHandler(ILayer::EVENT_ROLLOUT, [&] { ++rollouts; });
    layer->setEventHandler(ILayer::EVENT_ROLLOVER, [&] { ++rollovers; });
    frame(*layer);
    // No rollover fires because the layer began in the over state.
    EXPECT_EQ(rollovers, 0);
    pointer.moveTo(50, 5);
    frame(*layer);
    EXPECT_EQ(rollouts, 1);
    pointer.moveTo(6, 6);
    frame(*layer);
    EXPECT_EQ(rollovers, 1);

    // Shown again under the pointer: no rollover for that showing.
    layer->setVisible(false);
    frame(*layer);
    layer->setVisible(true);
    frame(*layer);
    EXPECT_EQ(rollovers, 1);
}

TEST_F(LayerTest, SetterFlags) {
    auto layer = layerWith(filledSurface(4, 4, 2, 0));
    runFrame(*layer);
    ASSERT_EQ(layer->getDirtyFlags(), 0);
    layer->setBlendMode(BLEND_COLORKEY);
    // The colour-key blend sets both the blend and colour-key flags.
    EXPECT_EQ(layer->getDirtyFlags(), DIRTY_BLEND | DIRTY_COLORKEY);
    layer->setSurface(layer->getSurface());
    // Setting the same surface again still marks a redraw.
    EXPECT_EQ(layer->getDirtyFlags() & (DIRTY_REDRAW | DIRTY_COLORKEY), DIRTY_REDRAW | DIRTY_COLORKEY);
    layer->setClickableThreshold(3);
    layer->setDraggable(true);
    runFrame(*layer);
    runFrame(*layer);
    // After two frames everything but the colour-key flag is expected clear, so the mask leaves
    // that flag out of the check.
    EXPECT_EQ(layer->getDirtyFlags() & ~DIRTY_COLORKEY, 0);
    layer->setShaderConstants({{"k", {1.0f, 2.0f}}});
    // New shader constants mark a redraw.
    EXPECT_NE(layer->getDirtyFlags() & DIRTY_REDRAW, 0);
}

} // namespace
} // namespace veltane
