// Damage tracking: only tiles wholly inside an opaque draw count as covered; and frame after
// frame of layers that move, hide, change alpha, blend and pixels, are re-ordered, deleted and
// added, every frame drawn with damage tracking equals the same frame drawn whole. The software
// renderer is compared with a second world that draws every frame whole from the start; the
// GPU renderer draws each frame again whole and compares.
#include "display/GpuTestSupport.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "display/DamageGrid.h"
#include "display/GdiRenderer.h"
#include "display/LayerSet.h"
#include "platform/NullPresenter.h"

namespace veltane {
namespace {

constexpr int kWidth = 64, kHeight = 48;

uint32_t noise(uint32_t seed, int x, int y) {
    uint32_t v = seed ^ (static_cast<uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<uint32_t>(y) * 0x85EBCA77u);
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    return v;
}

// An image of the renderer's own kind: noise colours; with alpha, clear, opaque and soft
// areas side by side.
std::shared_ptr<ISurface> picture(IGraphicsRenderer &r, int w, int h, int format, uint32_t seed) {
    auto s = r.createSurface();
    EXPECT_FALSE(s->create(w, h, format, 0));
    s->lock();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v = noise(seed, x, y);
            int area = (x / 4 + y / 4) % 3;
            uint32_t a = format == SURFACE_RGB32 ? 0xFF : area == 0 ? 0 : area == 1 ? 0xFF : (v >> 24) | 0x10;
            v = (v & 0xFFFFFF) | a << 24;
            std::memcpy(s->getLine(y) + x * 4, &v, 4);
        }
    return s;
}

// One layer tree on one renderer; layers are known by a letter, whatever name they stand at.
struct World {
    std::shared_ptr<IGraphicsRenderer> renderer;
    std::shared_ptr<CLayerSet> root;
    std::map<char, std::shared_ptr<CLayerSet>> layers;

    void add(char id, const std::string &name, std::shared_ptr<ISurface> picture, float x, float y) {
        auto page = renderer->createLayer();
        page->setSurface(std::move(picture));
        auto layer = std::make_shared<CLayerSet>(renderer, page);
        layer->setX(x);
        layer->setY(y);
        layers[id] = layer;
        root->setChild(name, layer);
    }
    // One frame as the stage draws it.
    void frame() {
        const CMatrix2D identity;
        root->update(identity, 1.0f);
        root->clearDirtyFlags();
        renderer->beginFrame();
        root->render(identity, 1.0f);
        root->clearDirtyFlags();
        renderer->endFrame();
    }
};

// Where the opaque background stands. One that leaves columns to its left or right leaves
// them to the layers alone: there a frame blends over what the last one left, and damage
// tracking must draw them again each frame.
struct Background {
    int left;
    int width;
};

void build(World &w, Background background = {0, kWidth}) {
    IGraphicsRenderer &r = *w.renderer;
    w.root = std::make_shared<CLayerSet>(w.renderer);
    w.add('z', "0", picture(r, background.width, kHeight, SURFACE_RGB32, 1),
          static_cast<float>(background.left), 0);
    w.add('a', "1", picture(r, 20, 16, SURFACE_ARGB32, 2), 5, 6);
    w.add('b', "2", picture(r, 24, 20, SURFACE_ARGB32, 3), 18, 10);
    w.layers['b']->setBlendMode(BLEND_ADD);
    w.add('c', "3", picture(r, 16, 16, SURFACE_ARGB32, 4), 30, 20);
    w.layers['c']->setAlpha(0.5f);
    w.add('d', "4", picture(r, 30, 12, SURFACE_ARGB32, 5), 40, 30);
    w.layers['d']->setBlendMode(BLEND_SCREEN);
    w.root->swapPages();
}

struct Step {
    const char *what;
    std::function<void(World &)> change;
    // Nothing on the screen changes in this frame.
    bool still;
};

const std::vector<Step> &steps() {
    static const std::vector<Step> list = {
        {"first frame", [](World &) {}, false},
        {"a moves",
         [](World &w) {
             w.layers['a']->setX(8.0f);
             w.layers['a']->setY(9.0f);
         },
         false},
        {"nothing changes", [](World &) {}, true},
        {"b hides", [](World &w) { w.layers['b']->setVisible(false); }, false},
        {"c fades", [](World &w) { w.layers['c']->setAlpha(0.8f); }, false},
        {"a and d swap places in the order",
         [](World &w) {
             w.root->setChild("1", w.layers['d']);
             w.root->setChild("4", w.layers['a']);
             w.root->swapPages();
         },
         false},
        {"c is deleted",
         [](World &w) {
             w.root->setChild("3", nullptr);
             w.root->swapPages();
         },
         false},
        {"b shows again, partly off the screen",
         [](World &w) {
             w.layers['b']->setVisible(true);
             w.layers['b']->setX(52.0f);
         },
         false},
        {"d's pixels are edited in place",
         [](World &w) {
             std::shared_ptr<ISurface> pixels = w.layers['d']->getSurface();
             pixels->lock();
             for (int y = 2; y < 8; ++y)
                 std::memset(pixels->getLine(y) + 3 * 4, 0xC0, 10 * 4);
             w.layers['d']->addDirtyFlags(DIRTY_REDRAW);
         },
         false},
        {"nothing changes again", [](World &) {}, true},
        {"a multiplies", [](World &w) { w.layers['a']->setBlendMode(BLEND_MULTIPLY); }, false},
        {"the background moves a pixel", [](World &w) { w.layers['z']->setX(w.layers['z']->getX() + 1.0f); },
         false},
        {"e is added",
         [](World &w) {
             w.add('e', "5", picture(*w.renderer, 12, 12, SURFACE_ARGB32, 6), 2, 30);
             w.root->swapPages();
         },
         false},
        {"the background moves back", [](World &w) { w.layers['z']->setX(w.layers['z']->getX() - 1.0f); },
         false},
        // e lies partly left of a background that starts inside the first tile column: the
        // tile is not covered, so e blends there again every frame.
        {"nothing changes after e came", [](World &) {}, true},
        {"nothing changes after e came, again", [](World &) {}, true},
    };
    return list;
}

// Only tiles wholly inside an opaque draw count as covered: a tile it covers in part still
// shows what lies below.
TEST(DamageGrid, MarkInsideMarksOnlyTilesWhollyInside) {
    struct Case {
        int gridWidth;
        int x, y, w, h;
        std::vector<std::pair<int, int>> spans; // of the first band, in pixels
    };
    const Case cases[] = {
        {64, 8, 0, 56, 16, {{16, 64}}},  // starts inside tile 0
        {64, 0, 0, 40, 16, {{0, 32}}},   // ends inside tile 2
        {64, 16, 0, 32, 16, {{16, 48}}}, // on tile edges
        {64, 8, 0, 16, 16, {}},          // parts of two tiles
        {64, 0, 4, 64, 12, {}},          // starts below the tiles' top
        {64, -8, 0, 30, 16, {{0, 16}}},  // from left of the frame
        {60, 8, 0, 52, 16, {{16, 60}}},  // reaches the frame's edge through the last, cut tile
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.gridWidth << ", rectangle " << c.x << "," << c.y
                                        << " " << c.w << "x" << c.h);
        CDamageGrid grid;
        grid.reset(c.gridWidth, 16);
        grid.markInside(c.x, c.y, c.w, c.h);
        std::vector<std::pair<int, int>> spans;
        grid.getSpans(0, spans);
        EXPECT_EQ(spans, c.spans);
    }
}

TEST(DamageTracking, SoftwareFramesEqualFramesDrawnWhole) {
    // Damage tracking on and off, from an opaque background over the whole screen and from ones
    // that leave columns on the right or on the left to the layers alone; edges off the tiles'.
    const Background backgrounds[] = {{0, kWidth}, {0, 40}, {8, kWidth - 8}};
    for (const Background &background : backgrounds) {
        SCOPED_TRACE(testing::Message()
                     << "background at " << background.left << ", " << background.width << " wide");
        auto presenter = std::make_shared<platform::CNullPresenter>(kWidth, kHeight);
        auto tracked = makeGdiRenderer(presenter);
        auto whole = makeGdiRenderer(std::make_shared<platform::CNullPresenter>(kWidth, kHeight));
        ASSERT_FALSE(tracked->initialize(nullptr));
        ASSERT_FALSE(whole->initialize(nullptr));
        whole->setDamageTracking(false);
        World a{tracked, nullptr, {}}, b{whole, nullptr, {}};
        build(a, background);
        build(b, background);
        for (const Step &step : steps()) {
            SCOPED_TRACE(step.what);
            step.change(a);
            step.change(b);
            a.frame();
            b.frame();
            EXPECT_EQ(std::memcmp(tracked->getBitmap(), whole->getBitmap(), kWidth * kHeight * 4), 0);
            // A frame in which nothing changed shows nothing anew (where the background covers
            // the screen; elsewhere the layers blend again every frame).
            if (step.still && background.width == kWidth) {
                EXPECT_TRUE(presenter->lastRects.empty());
            }
            if (!step.still) {
                EXPECT_FALSE(presenter->lastRects.empty());
            }
        }
    }
}

TEST(DamageTracking, SoftwareShowsOnlyWhatChanged) {
    auto presenter = std::make_shared<platform::CNullPresenter>(kWidth, kHeight);
    auto renderer = makeGdiRenderer(presenter);
    ASSERT_FALSE(renderer->initialize(nullptr));
    World w{renderer, nullptr, {}};
    build(w);
    w.frame();
    ASSERT_EQ(presenter->lastRects.size(), 1u);
    EXPECT_EQ(presenter->lastRects[0].w * presenter->lastRects[0].h, kWidth * kHeight);
    // a (20 x 16 at 5, 6) moves to (8, 9): its old and new places, in 16-pixel tiles.
    w.layers['a']->setX(8.0f);
    w.layers['a']->setY(9.0f);
    w.frame();
    int shown = 0;
    for (const platform::PresentRect &r : presenter->lastRects) {
        EXPECT_LE(r.x, 5);
        EXPECT_LE(r.y, 6);
        EXPECT_GE(r.x + r.w, 28);
        EXPECT_GE(r.y + r.h, 25);
        shown += r.w * r.h;
    }
    EXPECT_LE(shown, 32 * 32);
    // Reading the frame changes nothing; writing into it makes the next frame whole again.
    renderer->getPixel(TPoint<int>(1, 1));
    w.frame();
    EXPECT_TRUE(presenter->lastRects.empty());
    renderer->fill(0xFF123456u);
    w.frame();
    EXPECT_EQ(presenter->lastRects.size(), 1u);
    EXPECT_NE(renderer->getPixel(TPoint<int>(1, 1)) & 0xFFFFFFu, 0x123456u);
}

class DamageTrackingGpu : public test::GpuTest {};

TEST_F(DamageTrackingGpu, FramesEqualFramesDrawnWholeAndStillFramesDrawNothing) {
    World w{renderer, nullptr, {}};
    build(w);
    for (const Step &step : steps()) {
        SCOPED_TRACE(step.what);
        step.change(w);
        const uint64_t kept = renderer->getFramesKept();
        const uint64_t draws = renderer->getDevice()->stats.draws;
        w.frame();
        std::shared_ptr<CSurface> tracked = capture();
        if (step.still) {
            EXPECT_EQ(renderer->getFramesKept(), kept + 1);
            EXPECT_EQ(renderer->getDevice()->stats.draws, draws);
        } else {
            EXPECT_EQ(renderer->getFramesKept(), kept);
        }
        // The same frame again, every draw made.
        renderer->setDamageTracking(false);
        renderer->beginFrame();
        w.root->render(CMatrix2D(), 1.0f);
        w.root->clearDirtyFlags();
        renderer->endFrame();
        renderer->setDamageTracking(true);
        std::shared_ptr<CSurface> whole = capture();
        ASSERT_EQ(tracked->getWidth(), whole->getWidth());
        for (int y = 0; y < whole->getHeight(); ++y)
            ASSERT_EQ(std::memcmp(tracked->getLine(y), whole->getLine(y), static_cast<size_t>(kWidth) * 4), 0)
                << "row " << y;
    }
}

TEST_F(DamageTrackingGpu, OpaqueLayersSideBySideCoverTheScreenTogether) {
    // Two side bars and a background between them, as a screen laid out with bars has.
    World w{renderer, std::make_shared<CLayerSet>(renderer), {}};
    w.add('l', "0", picture(*renderer, 10, kHeight, SURFACE_RGB32, 7), 0, 0);
    w.add('m', "1", picture(*renderer, 44, kHeight, SURFACE_RGB32, 8), 10, 0);
    w.add('r', "2", picture(*renderer, 10, kHeight, SURFACE_RGB32, 9), 54, 0);
    w.add('s', "3", picture(*renderer, 20, 20, SURFACE_ARGB32, 10), 30, 10);
    w.root->swapPages();
    w.frame();
    uint64_t kept = renderer->getFramesKept();
    w.frame();
    EXPECT_EQ(renderer->getFramesKept(), kept + 1);
    // Without the right-hand bar nothing replaces a strip of the screen: every frame draws.
    w.root->setChild("2", nullptr);
    w.root->swapPages();
    w.frame();
    kept = renderer->getFramesKept();
    w.frame();
    EXPECT_EQ(renderer->getFramesKept(), kept);
}

} // namespace
} // namespace veltane
