// Font-cache files: a save and load through a temporary folder, and damaged indexes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "FontTestSupport.h"
#include "common/TempFolder.h"
#include "display/Png.h"
#include "resource/File.h"
#include "resource/Serializer.h"
#include "text/FontCache.h"
#include "text/FontRenderer.h"

using namespace veltane;
using namespace veltane::test;

namespace {

// Copies the cell's rectangle out of its page row by row, four bytes a pixel, so a reloaded cell
// can be compared with the drawn one by content even though it sits on a different surface.
std::vector<int> cellPixels(const CFontRenderer::CCharSurface &cell) {
    std::vector<int> out;
    for (int y = 0; y < static_cast<int>(cell.rect.height); ++y) {
        const uint8_t *p =
            cell.surface->getLine(static_cast<int>(cell.rect.top) + y) + static_cast<int>(cell.rect.left) * 4;
        out.insert(out.end(), p, p + static_cast<int>(cell.rect.width) * 4);
    }
    return out;
}

// Stores the float's exact bit pattern as a 32-bit word, so a NaN reaches the index unchanged and
// the loader must reject it itself.
void writeFloat(CSerializer &s, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    s.writeUInt32(bits, 0);
}

// One index entry for a key of the face with code, on the page, with the cell rectangle.
void writeEntry(CSerializer &s, const std::string &face, uint32_t code, uint32_t page, float left, float top,
                float right, float bottom) {
    // The face and the eight key words line up with keyOf below (24 for the size, 0xFFFFFF for the
    // colour, the code last), so a loaded entry can be looked up in the glyph table by that key.
    s.writeString(face, 0);
    for (uint32_t key : {24u, 0u, 0u, 0xFFFFFFu, 0u, 0u, 0u, code})
        s.writeUInt32(key, 0);
    s.writeUInt32(page, 0);
    // The third of the three leading floats loads back as the cell's advance (9 in the
    // damaged-index test); the last four are the cell's edges on the page.
    for (float value : {1.0f, 2.0f, 9.0f, left, top, right, bottom})
        writeFloat(s, value);
}

CFontRenderer::CGlyphKey keyOf(const std::string &face, int32_t code) {
    CFontRenderer::CGlyphKey key;
    key.face = face;
    key.size = 24;
    key.color = 0xFFFFFF;
    key.code = code;
    return key;
}

std::string bytesOf(const std::shared_ptr<CMemory> &memory) {
    return std::string(reinterpret_cast<const char *>(memory->getData()),
                       static_cast<size_t>(memory->getSize()));
}

} // namespace

TEST(FontCache, SavedCellsLoadBackAndNeedNoFont) {
    veltane::testing::TempFolder folder;
    auto font = std::make_shared<FakeFont>("cache-roundtrip");
    font->setCoverage(3, 3, {0, 255, 0, 255, 128, 255, 0, 255, 0}, 4);
    auto renderer = makeFontRenderer({font}, std::make_shared<SurfaceRenderer>());
    // Like the other calls here, setFont returns false on success.
    ASSERT_FALSE(renderer->setFont("cache-roundtrip", 24, false, true));
    renderer->setOutline(1);
    std::vector<CFontRenderer::CCharSurface> drawn;
    std::vector<std::vector<int>> pixels;
    // One ASCII and two double-byte codes; each cell and its pixels are kept to check against the
    // reloaded ones.
    for (int32_t code : {0x41, 0x82A0, 0x8140}) {
        drawn.push_back(renderer->renderText(code, 0x112233, 0, 0x445566));
        pixels.push_back(cellPixels(drawn.back()));
    }

    EXPECT_FALSE(saveFontCache("_font_cache/", 0));
    EXPECT_TRUE(folder.exists("_font_cache/0.png"));
    EXPECT_TRUE(folder.exists("_font_cache/index.dat"));
    // A finished save leaves no .tmp file in the folder.
    for (const auto &entry : std::filesystem::directory_iterator(folder.osPath("_font_cache")))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

    // The font's glyph count is taken before the load; if it is unchanged after the lookups, every
    // cell came from the cache and none was drawn again.
    const int callsBefore = font->glyphCalls;
    const auto loader = std::make_shared<CPng>();
    EXPECT_FALSE(loadFontCache(makeFile(), std::make_shared<SurfaceRenderer>(), loader, "_font_cache/"));
    const int32_t codes[] = {0x41, 0x82A0, 0x8140};
    for (size_t i = 0; i < drawn.size(); ++i) {
        const auto cell = renderer->renderText(codes[i], 0x112233, 0, 0x445566);
        ASSERT_TRUE(cell.surface);
        // A different surface shows that the cell comes from the page read from the folder, not
        // from the page held since the drawing.
        EXPECT_NE(cell.surface, drawn[i].surface); // the page read from the folder
        EXPECT_TRUE(cell.rect.sameEdges(drawn[i].rect));
        EXPECT_EQ(cell.offsetX, drawn[i].offsetX);
        EXPECT_EQ(cell.advance, drawn[i].advance);
        EXPECT_EQ(cellPixels(cell), pixels[i]);
    }
    EXPECT_EQ(font->glyphCalls, callsBefore);

    // A second save replaces every file whole.
    EXPECT_FALSE(saveFontCache("_font_cache/", 0));
    EXPECT_FALSE(loadFontCache(makeFile(), std::make_shared<SurfaceRenderer>(), loader, "_font_cache/"));
    // A load from a missing folder reports failure with true.
    EXPECT_TRUE(loadFontCache(makeFile(), std::make_shared<SurfaceRenderer>(), loader, "no_such_folder/"));
}

TEST(FontCache, DamagedEntriesAreSkippedAndACutIndexStopsEarly) {
    veltane::testing::TempFolder folder;
    folder.write("damaged/0.png", pngBytes(8, 8, std::vector<uint8_t>(64 * 4, 200), true));
    CSerializer writer;
    // Six entries: only the first is sound, and each of the others breaks a different check (page,
    // finiteness, page bounds, edge order).
    writer.writeUInt32(6, 0);
    writeEntry(writer, "cache-damaged", 1, 0, 1, 1, 3, 4);          // good
    writeEntry(writer, "cache-damaged", 2, 1, 1, 1, 3, 4);          // no page 1
    writeEntry(writer, "cache-damaged", 3, 0, NAN, 1, 3, 4);        // not finite
    writeEntry(writer, "cache-damaged", 4, 0, 4, 4, 8, 5);          // past the page's right edge
    writeEntry(writer, "cache-damaged", 5, 0, 3, 3, 2, 5);          // right before left
    writeEntry(writer, "cache-damaged", 6, 0xFFFFFFFF, 0, 0, 1, 1); // no such page
    const std::string whole = bytesOf(writer.finish());
    folder.write("damaged/index.dat", whole);

    const auto loader = std::make_shared<CPng>();
    // The glyph table is shared by all renderers, so each index uses its own face name to keep its
    // keys apart from other tests' entries.
    auto &table = CFontRenderer::getGlyphSurfaces();
    EXPECT_FALSE(loadFontCache(makeFile(), std::make_shared<SurfaceRenderer>(), loader, "damaged/"));
    ASSERT_EQ(table.count(keyOf("cache-damaged", 1)), 1u);
    const auto &good = table.at(keyOf("cache-damaged", 1));
    EXPECT_EQ(good.rect.width, 3);
    EXPECT_EQ(good.rect.height, 4);
    EXPECT_EQ(good.advance, 9);
    for (int32_t code = 2; code <= 6; ++code)
        EXPECT_EQ(table.count(keyOf("cache-damaged", code)), 0u) << code;

    // Cut inside its third entry (the field index at the end goes with it): the first two load.
    CSerializer cut;
    cut.writeUInt32(3, 0);
    writeEntry(cut, "cache-cut", 1, 0, 0, 0, 1, 1);
    writeEntry(cut, "cache-cut", 2, 0, 2, 2, 3, 3);
    writeEntry(cut, "cache-cut", 3, 0, 4, 4, 5, 5);
    const std::string full = bytesOf(cut.finish());
    // Each entry is 77 bytes: 4 bytes ahead of the nine-byte name "cache-cut", nine words (eight
    // key words and the page) and seven floats. The cut at 4 + 2 × 77 + 20 = 178 bytes ends 20
    // bytes into the third entry.
    const size_t entryBytes = 4 + 9 + 9 * 4 + 7 * 4;
    folder.write("cut/0.png", pngBytes(8, 8, std::vector<uint8_t>(64 * 4, 200), true));
    folder.write("cut/index.dat", full.substr(0, 4 + 2 * entryBytes + 20));
    EXPECT_FALSE(loadFontCache(makeFile(), std::make_shared<SurfaceRenderer>(), loader, "cut/"));
    EXPECT_EQ(table.count(keyOf("cache-cut", 1)), 1u);
    EXPECT_EQ(table.count(keyOf("cache-cut", 2)), 1u);
    EXPECT_EQ(table.count(keyOf("cache-cut", 3)), 0u);

    // A count larger than the entries that follow reads what is there.
    folder.write("short/0.png", pngBytes(8, 8, std::vector<uint8_t>(64 * 4, 200), true));
    std::string overcounted = full;
    // Overwriting the count's first byte with 100 makes the index claim far more entries than the
    // three that follow it; the load must still succeed.
    overcounted[0] = 100;
    folder.write("short/index.dat", overcounted);
    EXPECT_FALSE(loadFontCache(makeFile(), std::make_shared<SurfaceRenderer>(), loader, "short/"));
}
