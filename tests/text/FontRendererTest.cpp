// The font renderer through a font whose glyph the test sets: cell composition (outline,
// shadow, underline, strike-out), the glyph table, the atlas and character codes.
#include <gtest/gtest.h>

#include "FontTestSupport.h"
#include "platform/Charset.h"
#include "text/FontRenderer.h"

using namespace veltane;
using namespace veltane::test;

namespace {

// Three distinct colours let every pixel show which layer produced it: text, outline or shadow.
constexpr uint32_t kText = 0x102030, kOutline = 0xA0B0C0, kShadow = 0x405060;

// A 3 x 3 plus sign with a half-covered centre.
const std::vector<uint8_t> kPlus = {0, 255, 0, 255, 128, 255, 0, 255, 0};

// Every test block passes a face name of its own. Cells kept in the renderer's class-wide glyph
// table are keyed by face, so one block's cached cells cannot answer another block.
struct Fixture {
    explicit Fixture(const std::string &face, int size = 24) : font(std::make_shared<FakeFont>(face)) {
        renderer = makeFontRenderer({font}, std::make_shared<SurfaceRenderer>());
        // The default glyph is the plus with advance 4. setFont returns false on success, just as
        // FakeFont::open does for its accepted face.
        font->setCoverage(3, 3, kPlus, 4);
        EXPECT_FALSE(renderer->setFont(face, size, false, false));
    }
    // Text and shadow colours are fixed, and only the outline colour can vary, which the cache
    // test uses to make a new key.
    CFontRenderer::CCharSurface render(int32_t code, uint32_t outlineColor = kOutline) {
        return renderer->renderText(code, kText, kShadow, outlineColor);
    }
    std::shared_ptr<FakeFont> font;
    std::shared_ptr<CFontRenderer> renderer;
};

// Blue, green, red, alpha of a cell pixel.
std::vector<int> pixel(const CFontRenderer::CCharSurface &cell, int x, int y) {
    // A cell is a rectangle inside a shared surface, so x and y are offset by rect.left and
    // rect.top at 4 bytes per pixel.
    const uint8_t *p = cell.surface->getLine(static_cast<int>(cell.rect.top) + y) +
                       (static_cast<int>(cell.rect.left) + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Splits 0xRRGGBB into memory order. For example, kText 0x102030 gives {0x30, 0x20, 0x10, alpha}.
std::vector<int> bgra(uint32_t rgb, int alpha) {
    return {static_cast<int>(rgb & 0xFF), static_cast<int>(rgb >> 8 & 0xFF),
            static_cast<int>(rgb >> 16 & 0xFF), alpha};
}

// Searches the class-wide glyph table for any entry whose key has this face.
bool tableHasFace(const std::string &face) {
    for (const auto &entry : CFontRenderer::getGlyphSurfaces())
        if (entry.first.face == face)
            return true;
    return false;
}

} // namespace

TEST(FontRenderer, ComposesOutlineShadowAndLines) {
    {
        Fixture f("compose-plain");
        const auto cell = f.render(1);
        ASSERT_TRUE(cell.surface);
        // A plain glyph gives a cell of exactly the glyph's size, and the advance is the font's 4.
        EXPECT_EQ(cell.rect.width, 3);
        EXPECT_EQ(cell.rect.height, 3);
        EXPECT_EQ(cell.advance, 4);
        EXPECT_EQ(pixel(cell, 1, 0), bgra(kText, 255));
        // Uncovered pixels keep the text colour with alpha 0, so only alpha marks them empty.
        EXPECT_EQ(pixel(cell, 0, 0), bgra(kText, 0));
        EXPECT_EQ(pixel(cell, 1, 1), bgra(kText, 128));
    }
    {
        Fixture f("compose-outline");
        // Outline 1 adds a pixel on every side: the cell is 3 + 2 = 5 square, and the advance is 4
        // + 2 = 6.
        f.renderer->setOutline(1);
        const auto cell = f.render(1);
        ASSERT_TRUE(cell.surface);
        EXPECT_EQ(cell.rect.width, 5);
        EXPECT_EQ(cell.rect.height, 5);
        EXPECT_EQ(cell.advance, 6);
        EXPECT_EQ(pixel(cell, 0, 0), bgra(kOutline, 0));   // nothing inked within one pixel
        EXPECT_EQ(pixel(cell, 1, 0), bgra(kOutline, 255)); // next to the top arm
        EXPECT_EQ(pixel(cell, 1, 1), bgra(kOutline, 255)); // an empty corner of the glyph
        EXPECT_EQ(pixel(cell, 2, 1), bgra(kText, 255));
        EXPECT_EQ(pixel(cell, 4, 4), bgra(kOutline, 0));
        // The half-covered centre mixes text and outline colours.
        const float v = 128 / 255.0f;
        std::vector<int> mixed;
        for (int k = 0; k < 3; ++k)
            mixed.push_back(
                static_cast<int>(((kText >> (8 * k)) & 0xFF) * v + ((kOutline >> (8 * k)) & 0xFF) * (1 - v)));
        mixed.push_back(255);
        EXPECT_EQ(pixel(cell, 2, 2), mixed);
    }
    {
        Fixture f("compose-shadow");
        // Shadow 2 adds a copy shifted 2 right and 2 down, so the cell is 3 + 2 = 5 square and the
        // advance is 4 + 2 = 6.
        f.renderer->setShadow(2);
        const auto cell = f.render(1);
        ASSERT_TRUE(cell.surface);
        EXPECT_EQ(cell.rect.width, 5);
        EXPECT_EQ(cell.rect.height, 5);
        EXPECT_EQ(cell.advance, 6);
        EXPECT_EQ(pixel(cell, 1, 0), bgra(kText, 255));
        EXPECT_EQ(pixel(cell, 3, 2), bgra(kShadow, 255)); // the top arm, two pixels down and right
        EXPECT_EQ(pixel(cell, 2, 3), bgra(kShadow, 255));
        // (2,2) is an empty corner of the glyph, and the shadow there would come from the glyph's
        // empty (0,0), so nothing is drawn.
        EXPECT_EQ(pixel(cell, 2, 2), bgra(kText, 0));
        EXPECT_EQ(pixel(cell, 4, 4), bgra(kText, 0));
        // The centre's shadow lands at (1 + 2, 1 + 2). Rounding may move its channels by 1.
        const auto centre = pixel(cell, 3, 3); // beneath the half-covered centre
        const std::vector<int> shade = bgra(kShadow, 128);
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(centre[k], shade[k], 1) << k;
    }
    {
        // Underline at row 2 spans the advance; its shadow stops at the cell's right edge.
        Fixture f("compose-underline");
        // Advance 5 plus shadow 2 makes the cell 7 wide. setLines puts a one-row underline at row
        // 2.
        f.font->glyphAdvance = 5;
        f.font->setLines(2, 1, 0, 0);
        f.renderer->setUnderline(true);
        f.renderer->setShadow(2);
        const auto cell = f.render(1);
        ASSERT_TRUE(cell.surface);
        EXPECT_EQ(cell.rect.width, 7);
        EXPECT_EQ(cell.rect.height, 5);
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(pixel(cell, x, 2), bgra(kText, 255)) << x;
        // Row 4 is the underline's shadow (row 2 + 2). It starts at x 2 and stops at the cell's
        // right edge, so x 0 and 1 stay clear.
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(pixel(cell, x, 4)[3], x < 2 ? 0 : 255) << x;
        // x 3 lies right of the 3-wide glyph, so only the underline row is inked in that column.
        EXPECT_EQ(pixel(cell, 3, 0), bgra(kText, 0));
    }
    {
        // An underline above the glyph's top makes the cell taller and moves the glyph down.
        Fixture f("compose-high-line");
        f.font->oy = 2;
        f.font->setLines(0, 1, 1, 1);
        f.renderer->setUnderline(true);
        const auto cell = f.render(1);
        ASSERT_TRUE(cell.surface);
        // The cell starts at the underline's row 0, not the glyph's row 2. Height 5 covers rows 0
        // to 4, so the glyph lands at cell row 2 and row 1 stays empty.
        EXPECT_EQ(cell.offsetY, 0);
        EXPECT_EQ(cell.rect.height, 5);
        EXPECT_EQ(pixel(cell, 0, 0), bgra(kText, 255));
        EXPECT_EQ(pixel(cell, 0, 1), bgra(kText, 0));
        EXPECT_EQ(pixel(cell, 1, 2), bgra(kText, 255)); // the glyph's top arm
        EXPECT_EQ(pixel(cell, 0, 2), bgra(kText, 0));
        f.renderer->setUnderline(false);
        f.renderer->setStrikeout(true);
        const auto struck = f.render(1);
        // The strike-out at row 1 lifts the top only to row 1. Height 4 covers rows 1 to 4, with
        // the strike at cell row 0 and the glyph from cell row 1.
        EXPECT_EQ(struck.rect.height, 4);
        EXPECT_EQ(pixel(struck, 0, 0), bgra(kText, 255)); // strike-out row 1 - 2 moved to the top
        EXPECT_EQ(pixel(struck, 1, 1), bgra(kText, 255));
    }
    {
        // A colour glyph is copied as it is.
        Fixture f("compose-colour");
        // With 4 bytes per pixel the glyph's bytes are copied unchanged, not tinted with kText.
        f.font->w = 2;
        f.font->h = 1;
        f.font->bpp = 4;
        f.font->pixels = {1, 2, 3, 4, 5, 6, 7, 8};
        const auto cell = f.render(1);
        ASSERT_TRUE(cell.surface);
        EXPECT_EQ(pixel(cell, 0, 0), std::vector<int>({1, 2, 3, 4}));
        EXPECT_EQ(pixel(cell, 1, 0), std::vector<int>({5, 6, 7, 8}));
    }
}

TEST(FontRenderer, SpacesGetAnAdvanceOrOnlyTheirLines) {
    Fixture f("space");
    // An empty glyph with advance 7 stands for a space. A one-row strike-out at position 0 is
    // given too, but it is never switched on.
    f.font->setCoverage(0, 0, {}, 7);
    f.font->setLines(5, 2, 0, 0);
    f.renderer->setOutline(1);
    f.renderer->setShadow(2);
    // Without ink, the outline still adds 1 on each side and the shadow adds 2. The advance is 7 +
    // 2 + 2 = 11, with no surface and an empty rect.
    const auto blank = f.render(' ');
    EXPECT_FALSE(blank.surface);
    EXPECT_EQ(blank.advance, 7 + 2 + 2);
    EXPECT_EQ(blank.rect.width, 0);

    f.renderer->setUnderline(true);
    // An underline turns the blank into a cell 11 wide. Its rows 5 and 6 are text-coloured from
    // column 0 through column 10.
    const auto lined = f.render(' ');
    ASSERT_TRUE(lined.surface);
    EXPECT_EQ(lined.rect.width, 2 + 2 * 1 + 7);
    EXPECT_EQ(pixel(lined, 0, 5), bgra(kText, 255));
    EXPECT_EQ(pixel(lined, 10, 6), bgra(kText, 255));

    // Zero advance and no pixels give an empty result with advance 0.
    f.font->glyphAdvance = 0;
    f.renderer->setUnderline(false);
    EXPECT_EQ(f.render('\t').advance, 0); // no pixels and no advance: nothing
    // A font that fails getGlyph yields no surface.
    f.font->fail = true;
    EXPECT_FALSE(f.render('x').surface);
}

TEST(FontRenderer, KeepsEachCellAndAsksTheFontOnce) {
    Fixture f("cache");
    f.renderer->setOutline(1);
    // The second call with the same code and colours must come from the cache: one font call, the
    // same surface and the same edges.
    const auto first = f.render(10);
    const auto again = f.render(10);
    EXPECT_EQ(f.font->glyphCalls, 1);
    ASSERT_TRUE(first.surface);
    EXPECT_EQ(again.surface, first.surface);
    EXPECT_TRUE(again.rect.sameEdges(first.rect));
    // A different outline colour is a different key, so the font is asked again and the cell
    // differs in surface or rect.
    const auto recoloured = f.render(10, 0x00FF00);
    EXPECT_EQ(f.font->glyphCalls, 2);
    EXPECT_FALSE(recoloured.rect.sameEdges(first.rect) && recoloured.surface == first.surface);

    // A character the font cannot produce is asked for again next time.
    f.font->fail = true;
    // Failed glyphs are not cached, so both calls reach the font, taking glyphCalls from 2 to 4.
    f.render(11);
    f.render(11);
    EXPECT_EQ(f.font->glyphCalls, 4);
}

TEST(FontRenderer, AFailedFaceChangeKeepsNothingUnderTheNewKey) {
    Fixture f("before-change");
    // FakeFont rejects this face, so setFont returns true. The renderer reports the new face name
    // but keeps drawing with the old font.
    EXPECT_TRUE(f.renderer->setFont("never-opens", 24, false, false));
    EXPECT_EQ(f.renderer->getFace(), "never-opens");
    EXPECT_EQ(f.renderer->getFont(), f.font); // the font before stays
    EXPECT_TRUE(f.render(5).surface);
    EXPECT_TRUE(f.render(5).surface);
    // Both renders reach the font, so nothing was cached under the new face, and the table holds
    // no entry for it.
    EXPECT_EQ(f.font->glyphCalls, 2);
    EXPECT_FALSE(tableHasFace("never-opens"));

    // With no fonts at all, setFont fails and renderText produces no surface.
    CFontRenderer none({}, std::make_shared<SurfaceRenderer>());
    EXPECT_TRUE(none.setFont("any", 24, false, false));
    EXPECT_FALSE(none.renderText('A', kText, kShadow, kOutline).surface);
}

TEST(FontRenderer, AtlasesBySizeAndPageBytes) {
    Fixture small("atlas-24", 24);
    const auto at24 = small.render(1);
    Fixture medium("atlas-31", 31);
    const auto at31 = medium.render(1);
    Fixture large("atlas-32", 32);
    large.render(1);
    // Sizes 24 and 31 share an atlas while 32 gets a different one, and the size-31 cell sits on
    // its atlas's page.
    ASSERT_TRUE(CFontRenderer::findAtlas(24));
    EXPECT_EQ(CFontRenderer::findAtlas(24), CFontRenderer::findAtlas(31));
    EXPECT_NE(CFontRenderer::findAtlas(24), CFontRenderer::findAtlas(32));
    EXPECT_EQ(at31.surface, CFontRenderer::findAtlas(31)->getPage());

    // 500 x 500 cells: every cell after the first on a page needs a page of its own.
    Fixture big("atlas-big", 400);
    big.font->setCoverage(500, 500, std::vector<uint8_t>(500 * 500, 255), 500);
    const auto one = big.render(1);
    const uint32_t before = CFontRenderer::getAtlasByteCount();
    const auto two = big.render(2);
    EXPECT_EQ(CFontRenderer::getAtlasByteCount() - before, 4u * 512 * 512);
    EXPECT_NE(two.surface, one.surface);
    big.render(3);
    EXPECT_EQ(CFontRenderer::getAtlasByteCount() - before, 2 * 4u * 512 * 512);

    // Larger than a page: a page of the cell's own size; larger than a surface may be: nothing.
    big.font->setCoverage(600, 20, std::vector<uint8_t>(600 * 20, 255), 600);
    const uint32_t beforeWide = CFontRenderer::getAtlasByteCount();
    const auto wide = big.render(4);
    ASSERT_TRUE(wide.surface);
    EXPECT_EQ(wide.surface->getWidth(), 600);
    EXPECT_TRUE(wide.rect.sameEdges(TRect<float>(0, 0, 600, 20)));
    // A 600-wide cell exceeds a page, so it gets a page of its own size at the origin, costing 4 ×
    // 600 × 20 = 48,000 bytes.
    EXPECT_EQ(CFontRenderer::getAtlasByteCount() - beforeWide, 4u * 600 * 20);
    big.font->setCoverage(kMaxSurfaceSide + 1, 1, std::vector<uint8_t>(kMaxSurfaceSide + 1, 255), 1);
    const auto huge = big.render(5);
    // A cell wider than kMaxSurfaceSide gives neither a surface nor an advance.
    EXPECT_FALSE(huge.surface);
    EXPECT_EQ(huge.advance, 0);
    big.font->setCoverage(3, 3, kPlus, 4);
    // A negative outline width also produces no surface.
    big.renderer->setOutline(-1);
    EXPECT_FALSE(big.render(6).surface);

    // Pages that cannot be made give nothing, and nothing is kept.
    class NoSurfaces : public SurfaceRenderer {
        std::shared_ptr<ISurface> createSurface() override { return nullptr; }
    };
    auto font = std::make_shared<FakeFont>("atlas-none");
    font->setCoverage(3, 3, kPlus, 4);
    CFontRenderer failing({font}, std::make_shared<NoSurfaces>());
    // Size 2000 is accepted, but this renderer's createSurface always returns null.
    ASSERT_FALSE(failing.setFont("atlas-none", 2000, false, false));
    EXPECT_FALSE(failing.renderText(1, kText, kShadow, kOutline).surface);
    EXPECT_FALSE(failing.renderText(1, kText, kShadow, kOutline).surface);
    // Neither render keeps anything, so the font is asked on each call.
    EXPECT_EQ(font->glyphCalls, 2);
}

TEST(FontRenderer, CharacterCodesByEncoding) {
    struct Case {
        int encoding;
        const char *text;
        int32_t code;
    };
    // Shift_JIS and EUC-JP pairs become lead << 8 | trail, and single bytes stay as they are. A
    // lone Shift_JIS lead yields 0x8200. UTF-8 is decoded to the code point: E3 81 82 gives 0x3000
    // | 0x40 | 0x2 = 0x3042. A stray continuation byte, a truncated or overlong sequence, empty
    // text and the unknown encoding 7 all give 0.
    const Case cases[] = {
        {CHARSET_SHIFT_JIS, "\x82\xA0", 0x82A0},
        {CHARSET_SHIFT_JIS, "A", 0x41},
        {CHARSET_SHIFT_JIS, "\xB1", 0xB1},
        {CHARSET_SHIFT_JIS, "\xE0\x40", 0xE040},
        {CHARSET_SHIFT_JIS, "\x82", 0x8200},
        {CHARSET_EUC_JP, "\xA4\xA2", 0xA4A2},
        {CHARSET_EUC_JP, "\x8E\xB1", 0x8EB1},
        {CHARSET_EUC_JP, "z", 'z'},
        {CHARSET_UTF8, "\xE3\x81\x82", 0x3042},
        {CHARSET_UTF8, "\xF0\xA0\xAE\x9F", 0x20B9F},
        {CHARSET_UTF8, "\x80", 0},
        {CHARSET_UTF8, "\xE3\x81", 0},
        {CHARSET_UTF8, "\xC0\xAF", 0},
        {CHARSET_UTF8, "", 0},
        {7, "A", 0},
    };
    // getCharCode uses only the encoding, so no fonts or graphics renderer are needed.
    CFontRenderer renderer({}, nullptr);
    for (const Case &c : cases) {
        renderer.setEncoding(c.encoding);
        EXPECT_EQ(renderer.getCharCode(c.text), c.code) << c.encoding << " " << c.text;
    }
}
