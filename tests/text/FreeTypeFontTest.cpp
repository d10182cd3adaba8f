// The FreeType font on the installed IPAGothic and on files that are no usable font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "FontTestSupport.h"
#include "common/TempFolder.h"
#include "platform/Charset.h"
#include "resource/File.h"
#include "text/FreeTypeFont.h"

using namespace veltane;
using namespace veltane::test;

namespace {

std::shared_ptr<CFreeTypeFont> ipaGothic(int size, bool bold = false, bool italic = false) {
    auto font = makeFreeTypeFont(std::make_shared<CFileFactory>());
    font->setEncoding(CHARSET_UTF8);
    if (font->open(ipaGothicPath(), 128, size, bold, italic, false))
        return nullptr;
    return font;
}

// Mean column of the inked pixels (coverage above half) in rows [from, to) of the glyph,
// measured from the pen position.
double inkColumn(const Glyph &g, int from, int to) {
    double sum = 0;
    int count = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < g.w; ++x)
            if (g.pixels[static_cast<size_t>(y * g.w + x)] > 128) {
                sum += g.ox + x;
                ++count;
            }
    return count ? sum / count : NAN;
}

} // namespace

TEST(FreeTypeFont, RendersIpaGothicWithItsAdvances) {
    ASSERT_FALSE(ipaGothicPath().empty()) << "fonts-ipafont-gothic is not installed";
    auto font = ipaGothic(24);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->getSize(), 24);
    EXPECT_EQ(font->getAscent(), 21); // ascender 1802 of 2048 units
    EXPECT_GE(font->getUnderscoreSize(), 1);
    EXPECT_LT(font->getUnderscorePosition(), 24);

    // IPAGothic is monospaced: half-width characters advance 12 pixels at 24, full-width 24.
    struct Case {
        int32_t code;
        int advance;
        bool ink;
    };
    for (const Case &c :
         {Case{'A', 12, true}, Case{0x3042, 24, true}, Case{' ', 12, false}, Case{0x3000, 24, false}}) {
        const Glyph g = glyphOf(*font, c.code);
        ASSERT_FALSE(g.failed) << std::hex << c.code;
        EXPECT_EQ(g.advance, c.advance) << std::hex << c.code;
        EXPECT_EQ(g.ink, c.ink) << std::hex << c.code;
        if (c.ink) {
            EXPECT_EQ(g.bpp, 1);
            EXPECT_GE(g.pitch, g.w);
            EXPECT_GE(g.oy, 0); // below the ascent line
            EXPECT_LE(g.oy + g.h, 24 + 4);
        }
    }
}

TEST(FreeTypeFont, ConvertsShiftJisAndEucJpCodesToUnicode) {
    ASSERT_FALSE(ipaGothicPath().empty());
    auto font = ipaGothic(24);
    ASSERT_TRUE(font);
    const std::vector<uint8_t> a = glyphOf(*font, 0x3042).rows();
    const std::vector<uint8_t> latinA = glyphOf(*font, 'A').rows();
    ASSERT_FALSE(a.empty());

    font->setEncoding(CHARSET_SHIFT_JIS);
    EXPECT_EQ(glyphOf(*font, 0x82A0).rows(), a);
    EXPECT_EQ(glyphOf(*font, 0x41).rows(), latinA);
    EXPECT_TRUE(glyphOf(*font, 0x8540).failed); // a pair the code page leaves unassigned
    font->setEncoding(CHARSET_EUC_JP);
    EXPECT_EQ(glyphOf(*font, 0xA4A2).rows(), a);
}

TEST(FreeTypeFont, ItalicSlantsTheOutline) {
    ASSERT_FALSE(ipaGothicPath().empty());
    auto upright = ipaGothic(48);
    ASSERT_TRUE(upright);
    const Glyph plain = glyphOf(*upright, 'l');
    auto slanted = ipaGothic(48, false, true);
    ASSERT_TRUE(slanted);
    const Glyph italic = glyphOf(*slanted, 'l');
    ASSERT_FALSE(plain.failed);
    ASSERT_FALSE(italic.failed);

    const double plainLean = inkColumn(plain, 0, plain.h / 4) - inkColumn(plain, plain.h * 3 / 4, plain.h);
    const double italicLean =
        inkColumn(italic, 0, italic.h / 4) - inkColumn(italic, italic.h * 3 / 4, italic.h);
    // The shear moves a row 0.375 pixels right per pixel of height; the quarters' centres lie
    // about three quarters of the height apart.
    EXPECT_GT(italicLean - plainLean, 0.375 * italic.h * 0.5);
}

TEST(FreeTypeFont, FilesThatAreNoScalableFontFailTheOpen) {
    veltane::testing::TempFolder folder;
    folder.write("note.txt", "not a font at all");
    folder.write("empty.ttf", "");
    folder.write("bitmap.bdf",
                 "STARTFONT 2.1\nFONT -test-fixed-medium-r-normal--8-80-75-75-c-80-iso10646-1\n"
                 "SIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 2\nFONT_ASCENT 8\n"
                 "FONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 1000 0\n"
                 "DWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\nFF\n81\n81\n81\n81\n81\n81\nFF\nENDCHAR\nENDFONT\n");
    ASSERT_FALSE(ipaGothicPath().empty());
    auto font = ipaGothic(24);
    ASSERT_TRUE(font);
    const std::vector<uint8_t> a = glyphOf(*font, 0x3042).rows();

    for (const char *name : {"note.txt", "empty.ttf", "bitmap.bdf", "missing.ttf"}) {
        EXPECT_TRUE(font->open(name, 128, 24, false, false, false)) << name;
        // The face open before stays in use.
        EXPECT_EQ(glyphOf(*font, 0x3042).rows(), a) << name;
    }
    for (int size : {0, -3, kMaxFontPixelSize + 1})
        EXPECT_TRUE(font->open(ipaGothicPath(), 128, size, false, false, false)) << size;

    CFreeTypeFont closed(std::make_shared<CFileFactory>());
    EXPECT_TRUE(glyphOf(closed, 'A').failed);
}

TEST(FreeTypeFont, FontsShareOneFaceAtTheirOwnSizes) {
    ASSERT_FALSE(ipaGothicPath().empty());
    auto large = ipaGothic(24);
    auto small = ipaGothic(12);
    ASSERT_TRUE(large && small);
    EXPECT_EQ(large->getOneFont(), small->getOneFont());
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(glyphOf(*large, 0x3042).advance, 24);
        EXPECT_EQ(glyphOf(*small, 0x3042).advance, 12);
    }
    // Reopening with the same arguments keeps everything as it is.
    EXPECT_FALSE(large->open(ipaGothicPath(), 128, 24, false, false, false));
    EXPECT_EQ(large->getOneFont(), small->getOneFont());
}

// A character whose outline reaches far outside its cell (as a font file may draw one) is not
// rendered: its coverage would be made at the outline's size. Up to four times the size on each
// side it renders as before. The face's transform stands in for such a font's outlines.
TEST(FreeTypeFont, ACharacterDrawnFarOutsideItsCellIsNotRendered) {
    ASSERT_FALSE(ipaGothicPath().empty());
    auto font = ipaGothic(24);
    ASSERT_TRUE(font);
    FT_FaceRec_ *face = font->getOneFont()->getFace();
    struct Case {
        double scale;
        bool renders;
    };
    for (const Case &c : {Case{1, true}, Case{3.5, true}, Case{6, false}, Case{400, false}}) {
        FT_Matrix grow{static_cast<FT_Fixed>(c.scale * 0x10000), 0, 0, static_cast<FT_Fixed>(c.scale * 0x10000)};
        FT_Set_Transform(face, &grow, nullptr);
        for (int32_t code : {static_cast<int32_t>(0x3042), static_cast<int32_t>('W')}) {
            const Glyph g = glyphOf(*font, code);
            EXPECT_EQ(g.failed, !c.renders) << c.scale << " " << code;
            EXPECT_LE(std::max(g.w, g.h), kGlyphCellSizes * 24) << c.scale << " " << code;
            if (c.renders) {
                EXPECT_TRUE(g.ink) << c.scale << " " << code;
            }
        }
    }
    FT_Set_Transform(face, nullptr, nullptr);
    EXPECT_FALSE(glyphOf(*font, 0x3042).failed);
}
