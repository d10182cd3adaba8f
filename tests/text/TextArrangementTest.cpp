// Arranging and drawing text: ruby over its base, alignment, bottom alignment, the pivot of
// whole-text transforms, vertical lines, the click-wait glyph, and the pixels of a drawn page.
#include "text/TextLayerTestSupport.h"

namespace veltane {
namespace test {

namespace {

std::vector<float> blockXs(const CTextLayer &layer, size_t line) {
    std::vector<float> xs;
    for (const auto &block : layer.getLines()[line]->blocks)
        xs.push_back(block->blockX);
    return xs;
}

std::vector<float> cellXs(const std::vector<std::unique_ptr<CTextLayer::COneChar>> &glyphs) {
    std::vector<float> xs;
    for (const auto &c : glyphs)
        xs.push_back(c->cellX);
    return xs;
}

} // namespace

TEST_F(TextLayerTest, RubyIsSpreadOverAWiderBaseAndSpreadsANarrowerOne) {
    property().width = 200;
    property().rubySize = 4;            // ruby glyphs 4 wide
    layer->addWord("漢字", "かんじ");   // 12 of ruby over 20 of base
    layer->addWord("字", "かんじよみ"); // 20 of ruby over 10 of base
    const auto &blocks = layer->getLines()[0]->blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0]->width, 20.0f);
    EXPECT_EQ(cellXs(blocks[0]->chars), (std::vector<float>{0, 10}));
    EXPECT_EQ(cellXs(blocks[0]->rubyChars), (std::vector<float>{2, 8, 14})); // gaps of (20 - 12) / 4
    EXPECT_EQ(blocks[1]->width, 20.0f);
    EXPECT_EQ(cellXs(blocks[1]->rubyChars), (std::vector<float>{0, 4, 8, 12, 16}));
    EXPECT_EQ(cellXs(blocks[1]->chars), (std::vector<float>{5})); // one gap of 5 on each side
    // Ruby sits in its band above the base text, which every block reserves.
    EXPECT_EQ(blocks[0]->rubyChars[0]->cellY, 0.0f);
    EXPECT_EQ(blocks[0]->chars[0]->cellY, 4.0f);
    EXPECT_EQ(blocks[0]->height, 14.0f);
}

TEST_F(TextLayerTest, LinesAlignTheirBlocks) {
    struct Case {
        int align;
        const char *text;
        std::vector<float> xs;
    };
    const std::vector<Case> cases = {
        {0, "あい", {0, 10}}, {1, "あい", {40, 50}}, {2, "あい", {80, 90}},
        {3, "あい", {0, 90}}, {3, "あ", {0}},        {9, "あい", {0, 0}}, // unknown: left as they are
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.align) + " " + c.text);
        layer->clear();
        property().width = 100;
        property().align = c.align;
        layer->addText(c.text, nullptr);
        layer->arrangeLines();
        EXPECT_EQ(blockXs(*layer, 0), c.xs);
    }
}

TEST_F(TextLayerTest, BlocksOfTwoSizesSitOnTheBottomOfTheLine) {
    property().width = 100;
    layer->addText("あ", nullptr);
    property().size = 20;
    layer->addText("い", nullptr);
    layer->arrangeLines();
    const auto &blocks = layer->getLines()[0]->blocks;
    EXPECT_EQ(layer->getLines()[0]->height, 24.0f);
    EXPECT_EQ(blocks[0]->blockY, 10.0f);
    EXPECT_EQ(blocks[1]->blockY, 0.0f);
}

TEST_F(TextLayerTest, ThePivotOfTheWholeTextFollowsTheText) {
    struct Case {
        int align;
        float anchorX;
    };
    for (const Case &c : {Case{0, 10}, Case{1, 50}, Case{2, 90}}) {
        SCOPED_TRACE(c.align);
        layer->clear();
        property().width = 100;
        property().align = c.align;
        layer->addText("あい", nullptr);
        layer->arrangeLines();
        EXPECT_EQ(property().entireAnchorX, c.anchorX);
        EXPECT_EQ(property().entireAnchorY, 7.0f); // half the text's height
    }
    // Every block turns about that point of the layer.
    const auto &block = layer->getLines()[0]->blocks[1];
    EXPECT_EQ(block->blockX + block->getAnchorX(), 90.0f);
    EXPECT_EQ(block->blockY + block->getAnchorY(), 7.0f);
}

TEST_F(TextLayerTest, VerticalLinesRunDownwardsAndStackToTheLeft) {
    property().vertical = true;
    property().left = 100;
    layer->addText("あいうえ", nullptr);
    frame();
    const auto &first = layer->getLines()[0]->blocks;
    const auto &second = layer->getLines()[1]->blocks;
    EXPECT_EQ(layer->getLines()[0]->getRotation(), 90.0f);
    const CMatrix2D &a = first[0]->chars[0]->getWorldMatrix();
    const CMatrix2D &b = first[1]->chars[0]->getWorldMatrix();
    const CMatrix2D &c = second[0]->chars[0]->getWorldMatrix();
    EXPECT_FLOAT_EQ(b.ty - a.ty, 10.0f);
    EXPECT_FLOAT_EQ(b.tx, a.tx);
    EXPECT_FLOAT_EQ(a.tx - c.tx, 14.0f);
}

TEST_F(TextLayerTest, TheClickWaitGlyphFollowsTheTextAndNeverShowsTwice) {
    std::shared_ptr<CLayer> glyph = makeLayer(renderer);
    auto picture = makeSurface();
    ASSERT_FALSE(picture->create(5, 5, SURFACE_ARGB32, 0));
    glyph->setSurface(picture);

    // On an empty layer it gets a block of its own.
    layer->attachGlyph(glyph);
    ASSERT_EQ(layer->getLines()[0]->blocks.size(), 1u);
    EXPECT_EQ(layer->getLines()[0]->blocks[0]->glyph, glyph);
    layer->attachGlyph(glyph);
    EXPECT_EQ(layer->getLines()[0]->blocks.size(), 1u);

    // After the text while the line has room (with hanging on, a full line still has).
    layer = newLayer();
    layer->addText("あいう", nullptr);
    layer->attachGlyph(glyph);
    const auto &blocks = layer->getLines()[0]->blocks;
    EXPECT_EQ(blocks[2]->glyph, glyph);
    EXPECT_EQ(glyph->getX(), 10.0f);
    EXPECT_EQ(blocks[0]->glyph, nullptr);

    // Without hanging, at the start of the next line's place.
    property().hung = false;
    layer->attachGlyph(glyph);
    EXPECT_EQ(blocks[2]->glyph, nullptr);
    EXPECT_EQ(blocks[0]->glyph, glyph);
    EXPECT_EQ(glyph->getX(), 0.0f);
    EXPECT_EQ(glyph->getY(), 14.0f);
    layer->attachGlyph(nullptr);
    EXPECT_EQ(blocks[0]->glyph, nullptr);

    // When the text overflowed, the line it opened is empty and the full layer has no room for
    // a block there: the glyph follows the last glyph of the page instead, once.
    layer = newLayer();
    property().height = 28; // two lines of three
    EXPECT_EQ(layer->addText("あいうえおかき", nullptr), -2);
    ASSERT_EQ(layer->getLines().size(), 3u);
    layer->attachGlyph(glyph);
    layer->attachGlyph(glyph);
    int attached = 0;
    for (const auto &line : layer->getLines())
        for (const auto &block : line->blocks)
            attached += block->glyph == glyph;
    EXPECT_EQ(attached, 1);
    EXPECT_EQ(layer->getLines()[1]->blocks.back()->glyph, glyph);
    EXPECT_EQ(glyph->getX(), 10.0f);
    EXPECT_EQ(glyph->getY(), 0.0f);
    frame();
}

TEST_F(TextLayerTest, ARubyParagraphDrawsEveryGlyphWhereItsBoxesPutIt) {
    CTextLayer::CProperty &p = property();
    p.left = 10;
    p.top = 20;
    p.width = 200;
    p.size = 12;    // wide glyphs 12 wide, ASCII 6; boxes one pixel inside
    p.rubySize = 6; // lines 18 high, base text 6 below the line's top
    layer->addWord("漢字", "かな");
    layer->addText("です", nullptr);
    layer->newLine(false);
    layer->addWord("ルビ", "るびるびる");
    layer->addText("ab", nullptr);

    // Cells computed from the fixed boxes: (x, y, advance, size).
    struct Cell {
        int x, y, advance, size;
    };
    const std::vector<Cell> cells = {
        {10, 26, 12, 12}, {22, 26, 12, 12},                 // 漢字
        {14, 20, 6, 6},   {24, 20, 6, 6},                   // かな, gaps of (24 - 12) / 3
        {34, 26, 12, 12}, {46, 26, 12, 12},                 // です
        {12, 44, 12, 12}, {26, 44, 12, 12},                 // ルビ, gaps of (30 - 24) / 3
        {10, 38, 6, 6},   {16, 38, 6, 6},   {22, 38, 6, 6}, // るびるびる
        {28, 38, 6, 6},   {34, 38, 6, 6},                   //
        {40, 44, 6, 12},  {46, 44, 6, 12},                  // ab
    };
    auto target = makeSurface();
    ASSERT_FALSE(target->create(80, 64, SURFACE_ARGB32, 0));
    target->fill(0xFF000000u);
    renderer->setRenderTarget(target.get());
    frame();
    renderer->setRenderTarget(nullptr);

    const auto white = [&](int x, int y) {
        return (target->getPixel(TPoint<int>(x, y)) & 0xFFFFFF) == 0xFFFFFF;
    };
    int expected = 0;
    for (const Cell &c : cells) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const int w = c.advance - 2, h = c.size - 2;
        expected += w * h;
        for (int y = c.y + 1; y < c.y + 1 + h; ++y)
            for (int x = c.x + 1; x < c.x + 1 + w; ++x)
                ASSERT_TRUE(white(x, y)) << x << "," << y;
    }
    int lit = 0;
    for (int y = 0; y < target->getHeight(); ++y)
        for (int x = 0; x < target->getWidth(); ++x)
            lit += white(x, y) ? 1 : 0;
    EXPECT_EQ(lit, expected); // nothing drawn outside the boxes
}

} // namespace test
} // namespace veltane
