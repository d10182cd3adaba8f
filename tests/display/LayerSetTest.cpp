// Layer sets drawn headless by the software renderer: pages, child order, dotted paths,
// setters on both pages and the intermediate render of a group.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/GdiRenderer.h"
#include "display/LayerSet.h"
#include "display/LayerSetTestSupport.h"
#include "platform/Charset.h"

namespace veltane {
namespace {

using test::SoftwareScene;

// The software blend divides by 256, so full-strength channels may come out one lower.
::testing::AssertionResult closeColour(uint32_t actual, uint32_t expected) {
    // Only the low three bytes (B, G, R) are compared, each within ±2. The alpha byte is ignored,
    // so 0xFE against 0xFF passes.
    for (int shift = 0; shift < 24; shift += 8) {
        int a = static_cast<int>((actual >> shift) & 0xFF), e = static_cast<int>((expected >> shift) & 0xFF);
        if (a < e - 2 || a > e + 2)
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << actual << " is not close to 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}
// Wrapping the helper puts both values in hex in the failure message.
#define EXPECT_COLOUR(actual, expected) EXPECT_TRUE(closeColour((actual), (expected)))

// A page that records the order in which the passes reach it.
class RecordingLayer : public CLayer {
public:
    // The log is owned by the test and must outlive every pass that reaches this layer.
    RecordingLayer(std::string name, std::vector<std::string> *log)
        : CLayer(nullptr), name(std::move(name)), log(log) {}
    // Both hooks only record "u" or "r" plus the name, so the order in which a parent visits its
    // pages can be read back.
    void onUpdate(CMatrix2D &, float, int) override { log->push_back("u" + name); }
    void onRender(CMatrix2D &, float, int) override { log->push_back("r" + name); }
    std::string name;
    std::vector<std::string> *log;
};

class LayerSetTest : public ::testing::Test {
protected:
    // An 8x4 frame shared by the tests that draw.
    SoftwareScene scene{8, 4};
};

// setChild edits the back list, and findChild searches it at once. Drawing walks the fore list,
// which stays empty until swapPages.
TEST_F(LayerSetTest, NewChildShowsAfterSwapButIsFoundAtOnce) {
    auto root = scene.container();
    root->setChild("bg", scene.image(8, 4, 0xFF0000FFu, 0, 0));
    scene.draw(*root);
    // Zero is the cleared frame.
    EXPECT_EQ(scene.pixel(3, 2), 0u) << "edits wait for the swap";
    ASSERT_NE(root->findChild("bg"), nullptr);
    EXPECT_TRUE(root->getForeChildren().empty());

    // After the swap both pages share one child list until the next edit.
    root->swapPages();
    scene.draw(*root);
    EXPECT_COLOUR(scene.pixel(3, 2), 0x0000FFu);
    EXPECT_FALSE(root->hasSeparateBackChildren());

    // Removing works the same way.
    root->setChild("bg", nullptr);
    scene.draw(*root);
    EXPECT_COLOUR(scene.pixel(3, 2), 0x0000FFu);
    root->swapPages();
    scene.draw(*root);
    EXPECT_EQ(scene.pixel(3, 2), 0u);
}

// Integer names sort by value and before every other name, so "2" < "10" and "10" < "9a". Other
// names compare as unsigned bytes, so "B" < "a" and "\x82" comes after "a". "01" and "1" are
// equal, so neither is less. The empty name is not an integer and follows "0".
TEST_F(LayerSetTest, ChildNameOrder) {
    struct Case {
        const char *a, *b;
        bool less;
    } cases[] = {
        {"2", "10", true},   {"10", "9a", true},       {"B", "a", true},  {"10", "1bg", true},
        {"1bg", "2", false}, {"2", "1bg", true},       {"-3", "1", true}, {"01", "1", false},
        {"1", "01", false},  {"-", "0", false},        {"", "0", false},  {"0", "", true},
        {"a", "ab", true},   {"\x82\xa0", "a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compareChildNames(c.a, c.b), c.less) << '"' << c.a << "\" < \"" << c.b << '"';

    // An integer name is an optional leading minus followed by digits, and a lone minus counts. A
    // plus sign, an inner minus or an empty name do not.
    EXPECT_TRUE(isIntegerName("-12"));
    EXPECT_TRUE(isIntegerName("-"));
    EXPECT_FALSE(isIntegerName("1-2"));
    EXPECT_FALSE(isIntegerName(""));
    EXPECT_FALSE(isIntegerName("+1"));
}

// update visits children in descending name order and render in ascending order.
TEST_F(LayerSetTest, DrawAscendingUpdateDescending) {
    std::vector<std::string> log;
    auto root = scene.container();
    for (const char *name : {"a", "10", "B", "1", "2"})
        root->setChild(
            name, std::make_shared<CLayerSet>(scene.renderer, std::make_shared<RecordingLayer>(name, &log)));
    // The swap moves the children onto the fore list, which both passes walk.
    root->swapPages();
    root->update(CMatrix2D(), 1.0f);
    root->render(CMatrix2D(), 1.0f);
    std::vector<std::string> expected = {"ua", "uB", "u10", "u2", "u1", "r1", "r2", "r10", "rB", "ra"};
    EXPECT_EQ(log, expected);
}

TEST_F(LayerSetTest, MixedNamesKeepOnePlaceEach) {
    // As a byte/number mix these formed a cycle ("2" < "10" < "1bg" < "2"), which loses lookups.
    std::vector<std::string> log;
    auto root = scene.container();
    // A mix of integer names, plain names and a name of high bytes.
    const char *names[] = {"1bg", "2", "10", "bg", "-3", "1", "\x94\x77\x8c\x69", "07"};
    for (const char *name : names)
        root->setChild(
            name, std::make_shared<CLayerSet>(scene.renderer, std::make_shared<RecordingLayer>(name, &log)));
    for (const char *name : names)
        EXPECT_NE(root->findChild(name), nullptr) << name;
    EXPECT_EQ(root->getBackChildren().size(), 8u);

    // "01" has the value of "1": the same child, replaced.
    root->setChild("01",
                   std::make_shared<CLayerSet>(scene.renderer, std::make_shared<RecordingLayer>("01", &log)));
    // "01" equals "1" under the name order, so it replaces that child and the count stays at 8.
    EXPECT_EQ(root->getBackChildren().size(), 8u);

    root->swapPages();
    root->render(CMatrix2D(), 1.0f);
    // "01" takes the place of value 1, and "07" sorts as 7. Non-integer names follow in byte
    // order, with the high bytes last.
    std::vector<std::string> expected = {"r-3", "r01",  "r2",  "r07",
                                         "r10", "r1bg", "rbg", "r\x94\x77\x8c\x69"};
    EXPECT_EQ(log, expected);
}

TEST_F(LayerSetTest, DottedPaths) {
    auto root = scene.container();
    auto leaf = scene.image(1, 1, 0xFFFFFFFFu, 0, 0);
    // Missing containers "a" and "a.b" are created along the path.
    root->setChild("a.b.c", leaf);
    auto a = root->findChild("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->getKind(), CLayerSet::KIND_CONTAINER);
    ASSERT_NE(root->findChild("a.b"), nullptr);
    EXPECT_EQ(root->findChild("a.b.c"), leaf);
    EXPECT_EQ(root->findChild("a.x"), nullptr);

    // Removing along a path that does not exist changes nothing.
    root->setChild("z.y.x", nullptr);
    EXPECT_EQ(root->findChild("z"), nullptr);
    EXPECT_EQ(root->getBackChildren().size(), 1u);

    // A wrapper ends every path.
    root->setChild("img", scene.image(1, 1, 0xFFFFFFFFu, 0, 0));
    // An image child is a wrapper, so a path below it places nothing.
    root->setChild("img.x", scene.image(1, 1, 0xFFFFFFFFu, 0, 0));
    EXPECT_EQ(root->findChild("img.x"), nullptr);
    EXPECT_EQ(root->findChild("img")->getKind(), CLayerSet::KIND_WRAPPER);

    // A dot that is the second byte of a Shift_JIS character does not split the path.
    int previous = getCharsetCode();
    setCharsetCode(CHARSET_SHIFT_JIS);
    auto sjisRoot = scene.container();
    std::string name = "\x81\x2e"; // lead byte followed by '.'
    sjisRoot->setChild(name, scene.image(1, 1, 0xFFFFFFFFu, 0, 0));
    EXPECT_NE(sjisRoot->findChild(name), nullptr);
    // The whole name is stored as one key, with no split at the trailing byte.
    EXPECT_EQ(sjisRoot->getBackChildren().count(name), 1u);
    setCharsetCode(previous);
}

TEST_F(LayerSetTest, SettersReachBothPagesOnceCloned) {
    auto layer = scene.image(2, 2, 0xFFFFFFFFu, 0, 0);
    layer->setAlpha(0.5f);
    // Before any back access, the peek returns the fore page itself.
    EXPECT_EQ(layer->peekBackPage(), layer->getForePage());

    // getBackPage makes the separate back page on its first call. It copies alpha and shares the
    // surface.
    auto back = layer->getBackPage();
    EXPECT_NE(back, layer->getForePage());
    EXPECT_FLOAT_EQ(back->getAlpha(), 0.5f);
    EXPECT_EQ(back->getSurface(), layer->getSurface()) << "the clone shares the image";

    // Setters on the layer now reach both pages.
    layer->setAlpha(0.25f);
    layer->setX(3.0f);
    layer->setBlendMode(BLEND_ADD);
    for (auto page : {layer->getForePage(), back}) {
        EXPECT_FLOAT_EQ(page->getAlpha(), 0.25f);
        EXPECT_FLOAT_EQ(page->getX(), 3.0f);
        EXPECT_EQ(page->getBlendMode(), BLEND_ADD);
    }

    // Back-only edits show after the swap; the old fore page is released.
    back->setY(2.0f);
    // The layer reads its fore page, which the back edit did not touch.
    EXPECT_FLOAT_EQ(layer->getY(), 0.0f);
    layer->swapPages();
    EXPECT_FLOAT_EQ(layer->getY(), 2.0f);
    // After the swap the layer again has one shared page.
    EXPECT_FALSE(layer->hasSeparateBackPage());
    EXPECT_EQ(layer->getForePage(), back);
}

// "g" is on the fore list before "g.x" is added, so the new child exists only on g's back list.
TEST_F(LayerSetTest, BackPageOfChildrenDrawsFromBackLists) {
    auto root = scene.container();
    root->setChild("g", scene.container());
    root->swapPages();
    root->setChild("g.x", scene.image(2, 2, 0xFF00FF00u, 1, 1));
    scene.draw(*root);
    // The fore page has nothing there yet.
    EXPECT_EQ(scene.pixel(1, 1), 0u);
    scene.drawBack(*root);
    EXPECT_COLOUR(scene.pixel(1, 1), 0x00FF00u) << "the prepared page draws the new child";
    root->swapPages();
    scene.draw(*root);
    EXPECT_COLOUR(scene.pixel(1, 1), 0x00FF00u);
}

// Red spans x 1..2 and blue spans x 2..3 at y 1. They are composited inside the group's own
// surface, then blended onto black at alpha 128/255: 0xFF at half gives 0x80.
TEST_F(LayerSetTest, IntermediateRenderAppliesGroupAlpha) {
    auto root = scene.container();
    auto group = scene.container();
    group->setChild("a", scene.image(2, 1, 0xFFFF0000u, 1, 1));
    group->setChild("b", scene.image(2, 1, 0xFF0000FFu, 2, 1)); // overlaps a at x = 2
    group->setIntermediateRender(true);
    group->setAlpha(128.0f / 255.0f);
    root->setChild("g", group);
    root->swapPages();
    scene.draw(*root);
    // Composited first, then blended as one layer: the overlap shows only b's colour.
    EXPECT_COLOUR(scene.pixel(1, 1), 0x800000u);
    EXPECT_COLOUR(scene.pixel(2, 1), 0x000080u);
    EXPECT_COLOUR(scene.pixel(3, 1), 0x000080u);
    EXPECT_EQ(scene.pixel(0, 1), 0u);
    // The bounds cover x 0..3 and y 0..1 once the origin is included, so the surface is 4 by 2.
    auto surface = group->getSurface();
    ASSERT_NE(surface, nullptr);
    // Bounds start from the all-zero rectangle: the origin is included.
    EXPECT_EQ(surface->getWidth(), 4);
    EXPECT_EQ(surface->getHeight(), 2);
}

TEST_F(LayerSetTest, IntermediateRenderOfTheBackPage) {
    auto group = scene.container();
    group->setChild("a", scene.image(2, 1, 0xFFFF0000u, 0, 0));
    group->setIntermediateRender(true);
    group->swapPages();
    scene.draw(*group);
    // One row at the origin measures one row high (not 0, which would never draw).
    ASSERT_NE(group->getSurface(), nullptr);
    // A child spanning only row 0 still gives height 1.
    EXPECT_EQ(group->getSurface()->getHeight(), 1);
    group->setChild("b", scene.image(2, 1, 0xFF0000FFu, 2, 0)); // prepared on the back list
    scene.drawBack(*group);
    EXPECT_COLOUR(scene.pixel(0, 0), 0xFF0000u);
    EXPECT_COLOUR(scene.pixel(3, 0), 0x0000FFu);
    // The intermediate layer as left by the back draw.
    auto backIntermediate = group->getIntermediateLayer();
    scene.draw(*group);
    EXPECT_COLOUR(scene.pixel(0, 0), 0xFF0000u);
    EXPECT_EQ(scene.pixel(3, 0), 0u) << "the fore page keeps its own intermediate image";
    group->swapPages();
    scene.draw(*group);
    EXPECT_COLOUR(scene.pixel(3, 0), 0x0000FFu);
    EXPECT_NE(group->getIntermediateLayer(), backIntermediate) << "the back's intermediate layer became the fore's";
}

// The child covers -5..-4. Including the origin widens the bounds to -5..0, which is 6 pixels, and
// the intermediate layer is placed at -5.
TEST_F(LayerSetTest, IntermediateRenderIncludesOriginForNegativeChildren) {
    auto group = scene.container();
    group->setChild("a", scene.image(2, 2, 0xFFFFFFFFu, -5, -5));
    group->setIntermediateRender(true);
    group->swapPages();
    scene.draw(*group);
    auto surface = group->getSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->getWidth(), 6); // from -5 to 0
    EXPECT_EQ(surface->getHeight(), 6);
    EXPECT_FLOAT_EQ(group->getIntermediateLayer()->getX(), -5.0f);
}

// The clip is left 3, top 2, width 2, height 2. With the group at x 1, frame pixel (1,0) shows
// source (3,2), which is red, and (2,0) and (1,1) show green. The surface is only as wide as the
// clip.
TEST_F(LayerSetTest, IntermediateRenderWithClip) {
    auto group = scene.container();
    group->setChild("a", scene.image(8, 4, 0xFF00FF00u, 0, 0));
    group->setChild("b", scene.image(1, 1, 0xFFFF0000u, 3, 2));
    group->setIntermediateRender(true);
    group->setClipRect(TRect<float>(3, 2, 2, 2)); // shows (3,2)-(4,3) at the group's place
    group->setX(1.0f);
    group->swapPages();
    scene.draw(*group);
    EXPECT_EQ(group->getSurface()->getWidth(), 2);
    EXPECT_COLOUR(scene.pixel(1, 0), 0xFF0000u);
    EXPECT_COLOUR(scene.pixel(2, 0), 0x00FF00u);
    EXPECT_COLOUR(scene.pixel(1, 1), 0x00FF00u);
    EXPECT_EQ(scene.pixel(3, 0), 0u);
    EXPECT_EQ(scene.pixel(1, 2), 0u);
}

TEST_F(LayerSetTest, IntermediateRenderWithMask) {
    auto group = scene.container();
    group->setChild("a", scene.image(4, 1, 0xFFFFFFFFu, 0, 0));
    group->setIntermediateRender(true);
    auto mask = makeSurface();
    mask->create(4, 1, SURFACE_ALPHA8, 0);
    uint8_t levels[4] = {255, 0, 255, 0};
    for (int i = 0; i < 4; ++i)
        mask->getLine(0)[i] = levels[i];
    // The 8-bit mask levels 255, 0, 255, 0 apply to the composited group: full where 255, nothing
    // where 0.
    group->setMaskSurface(mask);
    EXPECT_EQ(group->getMaskSurface(), mask);
    group->swapPages();
    scene.draw(*group);
    EXPECT_COLOUR(scene.pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(scene.pixel(1, 0), 0u);
    EXPECT_COLOUR(scene.pixel(2, 0), 0xFFFFFFu);
    EXPECT_EQ(scene.pixel(3, 0), 0u);
}

// "0" draws before "1" by the name order. The group's surface, made only because of the clip,
// holds nothing and must not cover the earlier colour.
TEST_F(LayerSetTest, EmptyGroupKeepsWhatWasDrawnBefore) {
    auto root = scene.container();
    root->setChild("0", scene.image(8, 4, 0xFF123456u, 0, 0));
    auto group = scene.container();
    group->setIntermediateRender(true);
    group->setClipRect(TRect<float>(0, 0, 4, 4)); // a surface is made although nothing draws
    root->setChild("1", group);
    root->swapPages();
    scene.draw(*root);
    EXPECT_COLOUR(scene.pixel(2, 2), 0x123456u);
    EXPECT_COLOUR(scene.pixel(6, 2), 0x123456u);
}

// A renderer whose surfaces can be made to refuse creation; it counts the render targets asked for.
class FailingSurfaceRenderer : public CGdiRenderer {
public:
    using CGdiRenderer::CGdiRenderer;
    // Counts each creation that asks for a render target. While failSurfaces is set, create
    // returns true, which these tests treat as failure, and the short-circuit skips the base
    // create.
    class TrackedSurface : public CSurface {
    public:
        explicit TrackedSurface(FailingSurfaceRenderer *owner) : owner(owner) {}
        bool create(int w, int h, int format, int flags) override {
            if (flags & SURFACE_RENDER_TARGET)
                ++owner->renderTargetsAsked;
            return owner->failSurfaces || CSurface::create(w, h, format, flags);
        }
        FailingSurfaceRenderer *owner;
    };
    // Every surface the renderer makes goes through the counting type.
    std::shared_ptr<ISurface> createSurface() override { return std::make_shared<TrackedSurface>(this); }
    bool failSurfaces = false;
    int renderTargetsAsked = 0;
};

// The first draw fails to get a surface, so it draws nothing and leaves the screen as the target.
// The next draw asks again and succeeds, and a third draw reuses that surface.
TEST_F(LayerSetTest, FailedIntermediateSurfaceDrawsNothingAndRetries) {
    auto renderer =
        std::make_shared<FailingSurfaceRenderer>(std::make_shared<platform::CNullPresenter>(8, 4));
    SoftwareScene local(renderer);
    auto group = local.container();
    group->setChild("a", local.image(2, 2, 0xFFFFFFFFu, 0, 0));
    group->setIntermediateRender(true);
    group->swapPages();
    renderer->failSurfaces = true;
    local.draw(*group);
    EXPECT_EQ(local.pixel(0, 0), 0u);
    EXPECT_EQ(renderer->renderTargetsAsked, 1);
    EXPECT_EQ(renderer->getRenderTarget(), renderer.get()) << "the screen stays the target";

    renderer->failSurfaces = false;
    local.draw(*group);
    EXPECT_EQ(renderer->renderTargetsAsked, 2);
    EXPECT_COLOUR(local.pixel(0, 0), 0xFFFFFFu);

    // Nothing changed: the surface is reused, not made again.
    local.draw(*group);
    EXPECT_EQ(renderer->renderTargetsAsked, 2);
    EXPECT_COLOUR(local.pixel(1, 1), 0xFFFFFFu);
}

TEST_F(LayerSetTest, CloneOfContainerDrawsItsOwnChildren) {
    auto group = scene.container();
    group->setChild("a", scene.image(1, 1, 0xFFFFFFFFu, 0, 0));
    group->swapPages();
    auto copy = std::dynamic_pointer_cast<CLayerSet>(group->clone(true));
    ASSERT_NE(copy, nullptr);
    // Releasing the source shows that the copy draws its own children.
    group.reset(); // the copy must not reach the dead source
    scene.draw(*copy);
    EXPECT_COLOUR(scene.pixel(0, 0), 0xFFFFFFu);
}

} // namespace
} // namespace veltane
