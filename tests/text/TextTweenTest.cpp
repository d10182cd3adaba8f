// Revealing and clearing text: start delays by reading order, continued reveals, ruby timing,
// one shuffle per reveal, and fading pages out beneath the next one.
#include "text/TextLayerTestSupport.h"

namespace veltane {
namespace test {

namespace {

// An alpha tween with a diff of -1. In the reveals below each glyph starts at alpha 0 and ends at
// 1, so the diff is the start's offset from the final value. Time and delay use the same clock as
// updateTweens.
CTextLayer::CTweenInfo alphaIn(int time, int delay) {
    CTextLayer::CTweenInfo info;
    info.param = CTextLayer::CTweenInfo::PARAM_ALPHA;
    info.diff = -1.0f;
    info.time = time;
    info.delay = delay;
    return info;
}

// The base glyphs of one block, by reference, so a test can keep reading the same glyphs across
// tween updates.
const std::vector<std::unique_ptr<CTextLayer::COneChar>> &glyphsOf(const CTextLayer &layer, size_t line,
                                                                   size_t block) {
    return layer.getLines()[line]->blocks[block]->chars;
}

} // namespace

TEST_F(TextLayerTest, ARevealStartsEachLetterOneDelayAfterThePrevious) {
    layer->addText("abc", nullptr);
    layer->startTextTween({alphaIn(200, 50)}, false);
    const auto &letters = glyphsOf(*layer, 0, 0);
    for (const auto &c : letters)
        EXPECT_EQ(c->getAlpha(), 0.0f); // invisible from the start
    // The first update sets the start at 1000. At 1100 the letters, with delays of 0, 50 and 100,
    // have run 100, 50 and 0 of their 200, so they stand at 0.5, 0.25 and 0.
    updateTweens(1000);
    updateTweens(1100);
    EXPECT_FLOAT_EQ(letters[0]->getAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(letters[1]->getAlpha(), 0.25f);
    EXPECT_FLOAT_EQ(letters[2]->getAlpha(), 0.0f);
    // The last letter starts at 100 and runs 200, ending at 300. The reveal is therefore not done
    // at 1299 but is at 1300.
    updateTweens(1299);
    EXPECT_FALSE(layer->isTextTweenDone());
    updateTweens(1300);
    for (const auto &c : letters)
        EXPECT_EQ(c->getAlpha(), 1.0f);
    EXPECT_TRUE(layer->isTextTweenDone());
}

TEST_F(TextLayerTest, AGlyphWithoutPixelsTakesItsTurnButGetsNoTween) {
    property().width = 200;
    layer->addText("a b", nullptr);
    layer->startTextTween({alphaIn(100, 50)}, false);
    CTextLayer::COneChar &space = *glyphsOf(*layer, 0, 1)[0];
    CTextLayer::COneChar &b = *glyphsOf(*layer, 0, 2)[0];
    EXPECT_EQ(space.getAlpha(), 1.0f);
    updateTweens(1000);
    // b is third in reading order, so its delay is 2 × 50 = 100 even though the space got no
    // tween. At 1125 it has run 25 of 100.
    updateTweens(1125);
    EXPECT_FLOAT_EQ(b.getAlpha(), 0.25f); // started at 100
}

TEST_F(TextLayerTest, AContinuedRevealTweensOnlyTheNewGlyphs) {
    layer->addText("ab", nullptr);
    layer->startTextTween({alphaIn(200, 50)}, false);
    updateTweens(1000);
    updateTweens(1500);
    ASSERT_TRUE(layer->isTextTweenDone());
    // The new letters form the line's second block, after the revealed "ab".
    layer->addText("cd", nullptr);
    layer->startTextTween({alphaIn(200, 50)}, true);
    EXPECT_EQ(glyphsOf(*layer, 0, 0)[0]->getAlpha(), 1.0f);
    EXPECT_EQ(glyphsOf(*layer, 0, 1)[0]->getAlpha(), 0.0f);
    updateTweens(2000);
    // c, with delay 0, has run 100 of 200. d, with delay 50, has run 50 of 200.
    updateTweens(2100);
    EXPECT_FLOAT_EQ(glyphsOf(*layer, 0, 1)[0]->getAlpha(), 0.5f); // delays count from 0 again
    EXPECT_FLOAT_EQ(glyphsOf(*layer, 0, 1)[1]->getAlpha(), 0.25f);
    EXPECT_EQ(glyphsOf(*layer, 0, 0)[1]->getAlpha(), 1.0f);

    // Without continued the whole text is revealed again.
    layer->startTextTween({alphaIn(200, 50)}, false);
    EXPECT_EQ(glyphsOf(*layer, 0, 0)[0]->getAlpha(), 0.0f);
}

TEST_F(TextLayerTest, RubyGlyphsSpreadOverTheTimeOfTheirBase) {
    property().width = 200;
    layer->addText("x", nullptr);
    layer->addWord("漢字", "かんじ");
    std::deque<int> chars, blocks;
    std::deque<float> ruby;
    // From glyph 0 on, this collects the base glyph indices in reading order, a fractional reading
    // position for each ruby glyph, and the blocks passed. The three ruby glyphs of 漢字 share the
    // span of its two base glyphs, 1 to 3, so they start at 1 and sit 2/3 apart.
    layer->collectCharsFrom(0, chars, ruby, blocks);
    EXPECT_EQ(chars, (std::deque<int>{0, 1, 2}));
    ASSERT_EQ(ruby.size(), 3u);
    EXPECT_FLOAT_EQ(ruby[0], 1.0f);
    EXPECT_FLOAT_EQ(ruby[1], 1.0f + 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(ruby[2], 1.0f + 4.0f / 3.0f);
    EXPECT_EQ(blocks, (std::deque<int>{0, 1}));
}

TEST_F(TextLayerTest, RubyWithoutABaseGlyphIsRevealedWithTheNewText) {
    property().width = 200;
    layer->addText("a", nullptr);
    layer->startTextTween({}, false);
    property().size = 0; // the base text gets no glyphs
    layer->addWord("x", "るび");
    // A continued reveal takes only the block added since the last one. Its ruby glyphs still get
    // tweens, start hidden, and keep the reveal from being done.
    layer->startTextTween({alphaIn(100, 0)}, true);
    const auto &block = layer->getLines()[0]->blocks[1];
    ASSERT_TRUE(block->chars.empty());
    for (const auto &c : block->rubyChars)
        EXPECT_EQ(c->getAlpha(), 0.0f);
    EXPECT_FALSE(layer->isTextTweenDone());
}

TEST_F(TextLayerTest, AllTweensOfARevealShareOneShuffle) {
    property().width = 200;
    layer->addText("abcdefgh", nullptr);
    CTextLayer::CTweenInfo alpha = alphaIn(100, 100);
    alpha.randomDelay = true;
    CTextLayer::CTweenInfo move;
    move.param = CTextLayer::CTweenInfo::PARAM_X;
    move.diff = -10.0f;
    move.time = 100;
    move.delay = 100;
    move.randomDelay = true;
    layer->startTextTween({alpha, move}, false);
    updateTweens(1000);
    updateTweens(1350);
    int started = 0;
    for (const auto &c : glyphsOf(*layer, 0, 0)) {
        const bool shown = c->getAlpha() > 0.0f;
        // A glyph has begun fading in exactly when it has begun moving from 10 left of its cell.
        // That holds only if both tweens gave it the same shuffled delay.
        EXPECT_EQ(shown, c->getX() > c->cellX - 10.0f);
        started += shown ? 1 : 0;
    }
    // 350 has passed since 1000, so of the eight delays 0 to 700 in steps of 100, those up to 300
    // have started.
    EXPECT_EQ(started, 4); // delays 0, 100, 200 and 300 have begun
}

TEST_F(TextLayerTest, RevealsWithoutTweensAreDoneAtOnce) {
    layer->addText("ab", nullptr);
    layer->startTextTween({}, false);
    EXPECT_TRUE(layer->isTextTweenDone());
    CTextLayer::CTweenInfo none = alphaIn(100, 10);
    // With this parameter no tween runs: the reveal is done at once and the glyphs stay at full
    // alpha.
    none.param = 6;
    layer->startTextTween({none}, false);
    EXPECT_TRUE(layer->isTextTweenDone());
    EXPECT_EQ(glyphsOf(*layer, 0, 0)[0]->getAlpha(), 1.0f);
}

TEST_F(TextLayerTest, AClearedPageFadesOutBeneathTheNext) {
    CTextLayer::CTweenInfo fade = alphaIn(100, 0);
    fade.out = true;
    layer->addText("ab", nullptr);
    layer->startTextTween({alphaIn(100, 0)}, false);
    layer->clearWithTween({fade});
    EXPECT_TRUE(layer->isTextTweenDone()); // the reveal was completed first
    ASSERT_EQ(layer->getClearingLines().size(), 1u);
    EXPECT_EQ(layer->getCharCount(), 0);
    EXPECT_EQ(layer->getLines().size(), 1u);
    EXPECT_FALSE(layer->isClearTweenDone());

    // A second clear with nothing added in between changes nothing, not even the fade.
    layer->clearWithTween({fade});
    EXPECT_EQ(layer->getClearingLines().size(), 1u);
    EXPECT_FALSE(layer->isClearTweenDone());
    CTextLayer::COneChar &old = *layer->getClearingLines()[0]->blocks[0]->chars[0];
    updateTweens(1000);
    updateTweens(1050);
    // The fade out has run 50 of its 100, leaving the old glyph at half alpha.
    EXPECT_FLOAT_EQ(old.getAlpha(), 0.5f);
    frame(); // the fading lines are drawn and updated

    // With new text the running fade ends at once and its lines go.
    layer->addText("c", nullptr);
    layer->clearWithTween({fade});
    ASSERT_EQ(layer->getClearingLines().size(), 1u);
    // The clearing lines are now the page that held "c", one glyph, not the page that was fading
    // before.
    EXPECT_EQ(layer->getClearingLines()[0]->charCount, 1);
    updateTweens(1100);
    // Moving from 1100 to 1200 runs the new fade its full 100.
    updateTweens(1200);
    EXPECT_TRUE(layer->isClearTweenDone());

    // Without tweens the page vanishes at once.
    layer->addText("d", nullptr);
    layer->clear();
    EXPECT_TRUE(layer->getClearingLines().empty());
    // describe gives "" rather than "_" because no block is left on the page.
    EXPECT_EQ(layer->describe(), "");
}

TEST_F(TextLayerTest, ACloneHasTheTextButNoRunningTweens) {
    layer->addWord("漢字", "かな");
    layer->setIndentRule({{"「", "」"}}, 0, false, false);
    layer->startTextTween({alphaIn(100, 10)}, false);
    auto copy = std::dynamic_pointer_cast<CLinkableTextLayer>(layer->clone(true));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isTextTweenDone());
    EXPECT_FALSE(layer->isTextTweenDone());
    ASSERT_EQ(copy->getLines()[0]->blocks.size(), 1u);
    const auto &block = copy->getLines()[0]->blocks[0];
    EXPECT_EQ(block->chars.size(), 2u);
    EXPECT_EQ(block->rubyChars.size(), 2u);
    // Different glyph layers: the copy draws its own glyphs instead of sharing the source's.
    EXPECT_NE(block->chars[0]->glyphLayer, layer->getLines()[0]->blocks[0]->chars[0]->glyphLayer);
    EXPECT_EQ(copy->getCharCount(), 4);
    EXPECT_EQ(copy->getProperty().size, 10u);
    // The copy's glyphs are its own: the source's tweens never reach them.
    layer.reset();
    updateTweens(1000);
    updateTweens(1500);
    copy->getProperty().width = 200;
    // The count goes on from the copy's 4 glyphs (two base, two ruby) to 6, and 「 opens an indent,
    // so the copy also has the indent rule.
    EXPECT_EQ(copy->addText("「あ", nullptr), 6);
    EXPECT_EQ(copy->getIndentDepth(), 1);
}

} // namespace test
} // namespace veltane
