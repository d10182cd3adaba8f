// Links in text: highlight layers, hover pulses, clicks, colour links, and links that outlive
// nothing they point to (clones, clears, full layers and destruction, run under ASan).
#include "text/TextLayerTestSupport.h"

namespace veltane {
namespace test {

namespace {

using Calls = std::vector<std::string>;

CLinkableTextLayer::CLinkableOneChar &linkGlyph(const CTextLayer &layer, size_t block, size_t glyph) {
    return dynamic_cast<CLinkableTextLayer::CLinkableOneChar &>(
        *layer.getLines()[0]->blocks[block]->chars[glyph]);
}

CTextLayer::CTweenInfo slowReveal() {
    CTextLayer::CTweenInfo info;
    info.param = CTextLayer::CTweenInfo::PARAM_ALPHA;
    info.diff = -1.0f;
    info.time = 1000;
    info.delay = 100;
    return info;
}

} // namespace

class LinkTest : public TextLayerTest {
protected:
    LinkTest() { property().width = 200; }

    // Opens a plain link whose callbacks write into calls.
    void beginLink(CLinkableTextLayer &text) {
        text.beginLink([this] { calls.push_back("click"); }, [this] { calls.push_back("enter"); },
                       [this] { calls.push_back("leave"); });
    }
    // One frame with the pointer at (x, y).
    void frameAt(int x, int y, bool pressed = false) {
        pointer.px = x;
        pointer.py = y;
        pointer.pressed = pressed;
        frame();
    }

    Calls calls;
};

TEST_F(LinkTest, APlainLinkPulsesWhileHoveredAndAClickDisablesEveryLink) {
    layer->addText("x", nullptr);
    beginLink(*layer);
    layer->addText("ab", nullptr);
    layer->endLink();
    layer->addText("y", nullptr);
    ASSERT_EQ(layer->getLinks().size(), 1u);
    EXPECT_EQ(layer->getLinks()[0]->chars.size(), 2u);
    EXPECT_EQ(linkGlyph(*layer, 0, 0).hoverLayer, nullptr); // text outside links never reacts
    EXPECT_EQ(linkGlyph(*layer, 2, 0).hoverLayer, nullptr);
    ILayer &a = *linkGlyph(*layer, 1, 0).hoverLayer;
    ILayer &b = *linkGlyph(*layer, 1, 1).hoverLayer;
    EXPECT_EQ(a.getWidth(), 5.0f);
    EXPECT_EQ(a.getHeight(), 10.0f);
    EXPECT_EQ(a.getAlpha(), 0.0f);

    frameAt(2, 8); // over "x"
    EXPECT_TRUE(calls.empty());
    frameAt(6, 8); // over "a"
    EXPECT_EQ(calls, Calls{"enter"});
    updateTweens(1000);
    updateTweens(1250);
    EXPECT_FLOAT_EQ(a.getAlpha(), 0.25f);
    EXPECT_FLOAT_EQ(b.getAlpha(), 0.25f);
    frameAt(12, 8); // over "b": still the same link
    EXPECT_EQ(calls, Calls{"enter"});

    // Leaving lets each pulse finish its pass and end dark.
    frameAt(50, 50);
    EXPECT_EQ(calls, (Calls{"enter", "leave"}));
    updateTweens(1500);
    EXPECT_FLOAT_EQ(a.getAlpha(), 0.5f);
    updateTweens(2000);
    EXPECT_EQ(a.getAlpha(), 0.0f);
    updateTweens(2100);
    EXPECT_EQ(a.getAlpha(), 0.0f);

    frameAt(12, 8, true);
    EXPECT_EQ(calls, (Calls{"enter", "leave", "click"}));
    EXPECT_EQ(b.getAlpha(), 0.0f);
    const size_t seen = calls.size();
    frameAt(12, 8, true); // disabled: no more clicks
    frameAt(50, 50);
    EXPECT_EQ(calls.size(), seen);
    layer->enableLinks();
    frameAt(12, 8, true);
    EXPECT_EQ(calls.back(), "click");
}

TEST_F(LinkTest, AColourLinkShowsItsGlyphsInTheLinkColours) {
    auto target = makeSurface();
    ASSERT_FALSE(target->create(40, 20, SURFACE_ARGB32, 0));
    renderer->setRenderTarget(target.get());
    const auto colourAt = [&](int x, int y, bool pressed) {
        target->fill(0xFF000000u);
        frameAt(x, y, pressed);
        return target->getPixel(TPoint<int>(2, 8)) & 0xFFFFFF;
    };
    layer->beginColorLink([this] { calls.push_back("click"); }, nullptr, nullptr, {0xFF0000});
    layer->addText("ab", nullptr);
    EXPECT_EQ(colourAt(50, 50, false), 0xFFFFFFu);
    EXPECT_EQ(colourAt(2, 8, false), 0xFF0000u);
    EXPECT_EQ(colourAt(50, 50, false), 0xFFFFFFu);
    EXPECT_EQ(colourAt(2, 8, false), 0xFF0000u);
    // Clicked (and so disabled) while highlighted, it stays in its colours.
    EXPECT_EQ(colourAt(2, 8, true), 0xFF0000u);
    EXPECT_EQ(calls, Calls{"click"});
    EXPECT_EQ(colourAt(50, 50, false), 0xFF0000u);
    renderer->setRenderTarget(nullptr);
}

TEST_F(LinkTest, ALinkClosesAtTheNextArrangementAndAGlyphWithoutAdvanceGetsNoHighlight) {
    beginLink(*layer);
    layer->addText("a\x7F", nullptr); // DEL cannot be drawn: no advance
    EXPECT_NE(linkGlyph(*layer, 0, 0).hoverLayer, nullptr);
    EXPECT_EQ(linkGlyph(*layer, 1, 0).hoverLayer, nullptr);
    frame();
    EXPECT_FALSE(layer->isLinkOpen());
    layer->addText("b", nullptr);
    EXPECT_EQ(layer->getLinks()[0]->chars.size(), 2u);
}

TEST_F(LinkTest, ClearingThePageReleasesEveryLink) {
    beginLink(*layer);
    layer->addText("ab", nullptr);
    frameAt(2, 8);
    ASSERT_EQ(calls, Calls{"enter"});
    layer->clear();
    EXPECT_TRUE(layer->getLinks().empty());
    frameAt(50, 50);
    frameAt(2, 8, true);
    EXPECT_EQ(calls, Calls{"enter"});
}

TEST_F(LinkTest, ACarriedBracketThatNoLongerFitsLeavesItsLinkAndItsRevealFirst) {
    property().width = 30;
    property().height = 28; // two lines
    beginLink(*layer);
    layer->addText("あいうえお「", nullptr);
    layer->startTextTween({slowReveal()}, false);
    updateTweens(1000);
    EXPECT_EQ(layer->addText("か", nullptr), -2); // 「 is carried onto a third line and lost
    EXPECT_EQ(layer->describe(), "あ|い|う / え|お / ");
    ASSERT_EQ(layer->getLinks().size(), 1u);
    EXPECT_EQ(layer->getLinks()[0]->chars.size(), 5u);
    for (uint32_t t = 1100; t <= 3000; t += 100)
        updateTweens(t);
    EXPECT_TRUE(layer->isTextTweenDone());
    frameAt(12, 22, true); // over "お"
    EXPECT_EQ(calls, Calls{"click"});
}

TEST_F(LinkTest, ACloneTakesTheLinksBoundToItsOwnGlyphs) {
    beginLink(*layer);
    layer->addText("ab", nullptr);
    layer->startTextTween({slowReveal()}, false);
    frameAt(2, 8);
    updateTweens(1000); // hover pulses and reveal running
    auto copy = std::dynamic_pointer_cast<CLinkableTextLayer>(layer->clone(true));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(layer->getLinks().empty());
    ASSERT_EQ(copy->getLinks().size(), 1u);
    EXPECT_EQ(copy->getLinks()[0]->owner, copy.get());
    EXPECT_EQ(copy->getLinks()[0]->chars[0], &linkGlyph(*copy, 0, 0));
    EXPECT_NE(linkGlyph(*copy, 0, 0).hoverLayer, nullptr);
    EXPECT_EQ(linkGlyph(*layer, 0, 0).hoverLayer, nullptr);

    layer.reset();
    for (uint32_t t = 1100; t <= 2500; t += 100)
        updateTweens(t);
    pointer.px = 2;
    pointer.py = 8;
    pointer.pressed = true;
    copy->update(CMatrix2D(), 1.0f);
    EXPECT_EQ(calls, (Calls{"enter", "click"}));
    EXPECT_EQ(linkGlyph(*copy, 0, 1).hoverLayer->getAlpha(), 0.0f); // the copy's links went dark
}

TEST_F(LinkTest, NothingOutlivesTheLayerItPointsInto) {
    CTextLayer::CTweenInfo fade = slowReveal();
    fade.out = true;
    beginLink(*layer);
    layer->addText("ab", nullptr);
    layer->startTextTween({slowReveal()}, false);
    frameAt(2, 8);
    updateTweens(1000);
    layer->clearWithTween({fade}); // fading lines keep their highlight layers
    beginLink(*layer);
    layer->addText("cd", nullptr);
    layer->startTextTween({slowReveal()}, false);
    frameAt(7, 8);
    updateTweens(1100);
    layer.reset(); // reveal, fade-out and hover pulses all running
    for (uint32_t t = 1200; t <= 3000; t += 100)
        updateTweens(t);
    EXPECT_EQ(calls, (Calls{"enter", "enter"}));
}

} // namespace test
} // namespace veltane
