// The system font: installed faces and aliases through fontconfig, spaces and metrics.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "FontTestSupport.h"
#include "platform/Charset.h"
#include "text/OverlayFont.h"
#include "text/SystemFont.h"

using namespace veltane;
using namespace veltane::test;

namespace {

// "ＭＳ ゴシック" in Shift_JIS.
const std::string kGothic = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";

// The advance that the installed face behind a family name gives a character, at a cell
// height in pixels, read with FreeType itself (hinted, rounded to whole pixels); -1 when it
// cannot be read.
int faceAdvance(const std::string &family, int cellHeight, uint32_t code) {
    SystemFontFile file;
    FT_Library library = nullptr;
    if (findSystemFontFile(family, false, false, file) || FT_Init_FreeType(&library) != 0)
        return -1;
    int advance = -1;
    FT_Face face = nullptr;
    if (FT_New_Face(library, file.path.c_str(), file.index, &face) == 0) {
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_CELL;
        request.height = cellHeight * 64;
        if (FT_Request_Size(face, &request) == 0 && FT_Load_Char(face, code, FT_LOAD_DEFAULT) == 0)
            advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return advance;
}

// Puts the process's character set back however the test ends.
struct CharsetScope {
    const int previous = getCharsetCode();
    ~CharsetScope() { setCharsetCode(previous); }
};

} // namespace

TEST(SystemFont, OpensTheGothicAliasAsAnInstalledJapaneseFont) {
    // Under the process's first character set face names are Shift_JIS.
    ASSERT_EQ(getCharsetCode(), CHARSET_SHIFT_JIS);
    CSystemFont font;
    EXPECT_TRUE(CSystemFont::getInstalledFaces().count(kGothic));
    ASSERT_FALSE(font.open(kGothic, 128, 24, false, false, false));
    EXPECT_EQ(font.getSize(), 24);
    EXPECT_EQ(font.getAverageWidth(), 12); // the OS/2 average width of IPAGothic

    const Glyph space = glyphOf(font, ' ');
    EXPECT_FALSE(space.failed);
    EXPECT_FALSE(space.ink);
    EXPECT_EQ(space.advance, font.getAverageWidth());
    const Glyph wide = glyphOf(font, 0x8140);
    EXPECT_FALSE(wide.failed);
    EXPECT_FALSE(wide.ink);
    EXPECT_EQ(wide.advance, 2 * font.getAverageWidth());
    const Glyph kanji = glyphOf(font, 0x88A0); // 亜
    ASSERT_FALSE(kanji.failed);
    EXPECT_TRUE(kanji.ink);
    EXPECT_EQ(kanji.bpp, 1);
    EXPECT_EQ(kanji.advance, 24);
    // Lines lie inside or just below the cell.
    EXPECT_GE(font.getUnderscoreSize(), 1);
    EXPECT_GT(font.getUnderscorePosition(), font.getAscent());
    EXPECT_GT(font.getStrikeoutPosition(), 0);
    EXPECT_LT(font.getStrikeoutPosition(), font.getAscent());

    // Opening again makes the font anew at the new size; IPAGothic has no bold face, so bold
    // is made from the outlines.
    ASSERT_FALSE(font.open(kGothic, 128, 48, false, false, false));
    const Glyph regular = glyphOf(font, 0x88A0);
    ASSERT_FALSE(font.open(kGothic, 128, 48, true, false, false));
    const Glyph bold = glyphOf(font, 0x88A0);
    EXPECT_EQ(regular.advance, 48);
    auto ink = [](const Glyph &g) {
        long sum = 0;
        for (uint8_t v : g.pixels)
            sum += v;
        return sum;
    };
    EXPECT_GT(ink(bold), ink(regular) * 11 / 10);

    // Under UTF-8 codes are code points.
    font.setEncoding(CHARSET_UTF8);
    const Glyph ideographicSpace = glyphOf(font, 0x3000);
    EXPECT_FALSE(ideographicSpace.failed);
    EXPECT_FALSE(ideographicSpace.ink);
    EXPECT_EQ(ideographicSpace.advance, 2 * font.getAverageWidth());
    EXPECT_TRUE(glyphOf(font, 0x4E9C).ink); // 亜
}

// Message layers space text with the face's average character width; the engine's own controls
// (the dialog's field, the ime field) space it as the face does. The proportional face behind
// "Tahoma" has a space much narrower than its average letter, so the two differ.
TEST(SystemFont, ControlsSpaceTextAsTheFaceDoes) {
    const int own = faceAdvance("Tahoma", 20, ' ');
    CSystemFont font;
    ASSERT_FALSE(font.open("Tahoma", 128, 20, false, false, false));
    ASSERT_GT(own, 0);
    ASSERT_LT(own, font.getAverageWidth());
    EXPECT_EQ(glyphOf(font, ' ').advance, font.getAverageWidth());
    font.setOwnSpaceWidths(true);
    const Glyph space = glyphOf(font, ' ');
    EXPECT_FALSE(space.failed);
    EXPECT_FALSE(space.ink);
    EXPECT_EQ(space.advance, own);
    COverlayFont control;
    ASSERT_FALSE(control.open("Tahoma", 20));
    EXPECT_EQ(control.measure("Hal Tabito"), control.measure("HalTabito") + own);
}

// A process may run games of both character sets one after another (as a test program
// does): a font made under either finds the installed faces by their names in its own bytes,
// whichever character set asked first, and the engine's controls find their Japanese face.
TEST(SystemFont, FindsInstalledFacesUnderEachCharacterSetOfTheProcess) {
    const CharsetScope restore;
    const struct {
        int code;
        std::string gothic; // "ＭＳ ゴシック" in the character set's bytes
    } cases[] = {{CHARSET_SHIFT_JIS, kGothic},
                 {CHARSET_UTF8, "\xEF\xBC\xAD\xEF\xBC\xB3 \xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF"},
                 {CHARSET_SHIFT_JIS, kGothic}};
    int kanaWidth = -1;
    for (const auto &c : cases) {
        setCharsetCode(c.code);
        CSystemFont font;
        EXPECT_TRUE(CSystemFont::getInstalledFaces().count(c.gothic)) << c.code;
        EXPECT_FALSE(font.open(c.gothic, 128, 24, false, false, false)) << c.code;
        EXPECT_FALSE(font.open("Tahoma", 128, 24, false, false, false)) << c.code;
        // The control font draws kana from its Japanese face: full-width cells.
        COverlayFont control;
        ASSERT_FALSE(control.open("Tahoma", 20)) << c.code;
        const int width = control.measure("\xE3\x83\x8F\xE3\x83\xAB\xE3\x82\xAB"); // ハルカ
        EXPECT_EQ(width, 3 * 20) << c.code;
        if (kanaWidth >= 0) {
            EXPECT_EQ(width, kanaWidth) << c.code;
        }
        kanaWidth = width;
    }
}

TEST(SystemFont, RefusesFacesNotInstalledAndEucJp) {
    ASSERT_EQ(getCharsetCode(), CHARSET_SHIFT_JIS);
    CSystemFont font;
    ASSERT_FALSE(font.open("IPAGothic", 128, 24, false, false, false));
    EXPECT_TRUE(font.open("ipagothic", 128, 24, false, false, false)); // letter case counts
    EXPECT_TRUE(glyphOf(font, 'A').failed);                            // a failed open leaves it closed
    EXPECT_TRUE(font.open("No Such Family", 128, 24, false, false, false));
    EXPECT_TRUE(font.open("IPAGothic", 128, 0, false, false, false));
    font.setEncoding(CHARSET_EUC_JP);
    EXPECT_TRUE(font.open("IPAGothic", 128, 24, false, false, false));
}
