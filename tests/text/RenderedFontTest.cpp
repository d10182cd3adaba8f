// Pre-rendered fonts on synthetic .rft files: stored images, spaces, metrics, the recorded
// charset of "rft3" files, and damaged directories.
#include <gtest/gtest.h>

#include <map>

#include "FontTestSupport.h"
#include "common/TempFolder.h"
#include "display/Png.h"
#include "platform/Charset.h"
#include "resource/File.h"
#include "text/RenderedFont.h"
#include "text/RenderedFontFile.h"

using namespace veltane;
using namespace veltane::test;

namespace {

// Directory sizes by layout: the sums of the ranges' counts.
constexpr size_t kRft0Entries = 94 + 63 + 7868 + 2661 + 2493;
// The rft1 directory holds one entry more than rft0 in its third range.
constexpr size_t kRft1Entries = 94 + 63 + 7869 + 2661 + 2493;
constexpr size_t kRft3UnicodeEntries = 1 + 94 + 55168 + 8192;

// Stores the word low byte first, so 0x01020304 becomes the bytes 04 03 02 01.
void putWord(std::string &out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>(value >> (8 * i));
}

// The magic, a directory of `entries` entries (all 0, 0) and the blocks at their indexes.
std::string makeRft(const char *magic, size_t entries, const std::map<size_t, std::string> &blocks) {
    // Each directory entry takes 8 bytes: a block offset word, then a block length word, both
    // counted from the start of the file.
    std::string out(magic, 4);
    out.resize(4 + 8 * entries, '\0');
    for (const auto &block : blocks) {
        // The offset is the file's length before the block is appended, so blocks follow the
        // directory in ascending index order. For example, with 2 entries and a 5-byte block at
        // index 1, the word at 12 becomes 20 and the word at 16 becomes 5.
        putWord(out, 4 + 8 * block.first, static_cast<uint32_t>(out.size()));
        putWord(out, 8 + 8 * block.first, static_cast<uint32_t>(block.second.size()));
        out += block.second;
    }
    return out;
}

// Each call builds a new font over a PNG loader and a plain file factory, so the tests share
// nothing through the font object itself.
std::shared_ptr<CRenderedFont> renderedFont() {
    auto loaders = std::make_shared<CPng>();
    return makeRenderedFont(loaders, std::make_shared<CFileFactory>());
}

// One byte per pixel, row after row: 12 values fill 3 x 4 and 8 values fill 4 x 2.
const std::vector<uint8_t> kImageA = {0, 255, 0, 255, 0, 255, 255, 255, 255, 255, 0, 255}; // 3 x 4
const std::vector<uint8_t> kImageSpace = {9, 9, 9, 9, 9, 9, 9, 9};                         // 4 x 2

// Keeps the last file it hands out, so a test can move that file's position without going through
// the object that reads it.
class RecordingFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> create() override { return last = makeFile(); }
    std::shared_ptr<CFile> last;
};

} // namespace

TEST(RenderedFont, GivesStoredImagesAndTheSpaceRules) {
    veltane::testing::TempFolder folder;
    const std::string a = pngBytes(3, 4, kImageA);
    // rft0 has no entry for 0x8140; rft1 does.
    folder.write("mono_24.rft", makeRft("rft0", kRft0Entries, {{0x41 - 0x21, a}}));
    folder.write("mono_25.rft", makeRft("rft0", kRft0Entries, {{0x41 - 0x21, a}}));
    folder.write("wide_24.rft",
                 makeRft("rft1", kRft1Entries, {{0x41 - 0x21, a}, {94 + 63, pngBytes(4, 2, kImageSpace)}}));
    // Four bytes per pixel for a 2 x 2 image; 40 * i wraps in uint8_t, so i = 7 stores 280 - 256 =
    // 24.
    std::vector<uint8_t> colour(2 * 2 * 4, 0);
    for (size_t i = 0; i < colour.size(); ++i)
        colour[i] = static_cast<uint8_t>(40 * i);
    folder.write("colour_24.rft",
                 makeRft("rft2", kRft1Entries, {{0x41 - 0x21, pngBytes(2, 2, colour, true)}}));

    auto font = renderedFont();
    // open returns false on success, and a file without a metrics block reports zero for the size
    // and the underscore.
    ASSERT_FALSE(font->open("mono", 128, 24, false, false, false));
    EXPECT_EQ(font->getFileName(), "mono_24.rft");
    EXPECT_EQ(font->getSize(), 0);
    EXPECT_EQ(font->getUnderscoreSize(), 0);
    const Glyph glyph = glyphOf(*font, 0x41);
    ASSERT_FALSE(glyph.failed);
    EXPECT_EQ(glyph.w, 3);
    EXPECT_EQ(glyph.h, 4);
    EXPECT_EQ(glyph.advance, 3);
    EXPECT_EQ(glyph.bpp, 1);
    EXPECT_EQ(glyph.ox, 0);
    EXPECT_EQ(glyph.oy, 0);
    EXPECT_EQ(glyph.rows(), kImageA);

    struct Space {
        const char *face;
        int size;
        int32_t code;
        int advance;
    };
    // The expected advances are half the size for 0x20, with 25 giving 13, and the full size for
    // 0x8140 and 0x3000. These spaces have no ink even where the rft0 directory has no entry for
    // them.
    for (const Space &s :
         {Space{"mono", 24, 0x20, 12}, Space{"mono", 25, 0x20, 13}, Space{"mono", 24, 0x8140, 24},
          Space{"mono", 24, 0x3000, 24}, Space{"wide", 24, 0x20, 12}}) {
        ASSERT_FALSE(font->open(s.face, 128, s.size, false, false, false)) << s.face;
        const Glyph g = glyphOf(*font, s.code);
        EXPECT_FALSE(g.failed) << s.face << " " << std::hex << s.code;
        EXPECT_FALSE(g.ink);
        EXPECT_EQ(g.advance, s.advance) << s.face << " " << std::hex << s.code;
    }
    // rft1 holds an image for the full-width space; a code whose block is empty fails.
    ASSERT_FALSE(font->open("wide", 128, 24, false, false, false));
    EXPECT_EQ(glyphOf(*font, 0x8140).rows(), kImageSpace);
    // 0x8141 has an entry, but it is left at 0, 0, so its empty block fails rather than falling
    // back to a space.
    EXPECT_TRUE(glyphOf(*font, 0x8141).failed);
    EXPECT_TRUE(glyphOf(*font, 0x10000).failed);

    // The layout of a colour glyph comes from its decoded image.
    ASSERT_FALSE(font->open("colour", 128, 24, false, false, false));
    EXPECT_TRUE(font->isColor32());
    const Glyph coloured = glyphOf(*font, 0x41);
    ASSERT_FALSE(coloured.failed);
    EXPECT_EQ(coloured.bpp, 4);
    // The pitch is the width times the bytes per pixel: 2 * 4 = 8.
    EXPECT_EQ(coloured.pitch, 8);
    EXPECT_EQ(coloured.rows(), colour);

    // A missing file fails and keeps the font open before.
    EXPECT_TRUE(font->open("absent", 128, 24, false, false, false));
    EXPECT_EQ(font->getFileName(), "colour_24.rft");
}

TEST(RenderedFont, Rft3MetricsUnicodeRangesAndTheRecordedCharset) {
    veltane::testing::TempFolder folder;
    // The metrics block is entry 0, a text section whose lines end in CR LF.
    const std::string metrics = "[FONT]\r\nCHARSET=UTF-8\r\nUNDERSCORE_SIZE=2\r\nUNDERSCORE_POSITION=21\r\n"
                                "STRIKEOUT_SIZE=1\r\nSTRIKEOUT_POSITION=11\r\n";
    // Entry 0 holds the metrics and 94 entries follow it, then codes from 0x80 on, so 0x3042 lands
    // at 1 + 94 + 12226 = 12321.
    const size_t hiragana = 1 + 94 + (0x3042 - 0x80);
    const std::string a = pngBytes(3, 4, kImageA);
    folder.write("uni_24.rft", makeRft("rft3", kRft3UnicodeEntries, {{0, metrics}, {hiragana, a}}));

    auto first = renderedFont();
    // The encoding is set before open, so the font knows that codes are code points.
    first->setEncoding(CHARSET_UTF8);
    ASSERT_FALSE(first->open("uni", 128, 24, false, false, false));
    EXPECT_EQ(first->getUnderscoreSize(), 2);
    EXPECT_EQ(first->getUnderscorePosition(), 21);
    EXPECT_EQ(first->getStrikeoutSize(), 1);
    EXPECT_EQ(first->getStrikeoutPosition(), 11);
    EXPECT_FALSE(first->isColor32());
    EXPECT_EQ(glyphOf(*first, 0x3042).rows(), kImageA);

    // The file now claims Shift_JIS, but its name's charset was recorded on first open.
    const std::string sjisMetrics = "[FONT]\r\nCHARSET=SJIS\r\n";
    const std::string rewritten = makeRft("rft3", kRft3UnicodeEntries, {{0, sjisMetrics}, {hiragana, a}});
    folder.write("uni_24.rft", rewritten);
    // The same bytes are written under a face name not opened before, so only that file's own
    // CHARSET line decides its ranges.
    folder.write("fresh_24.rft", rewritten);
    auto second = renderedFont();
    second->setEncoding(CHARSET_UTF8);
    // A new font object still reads "uni" with its first-recorded charset, so the record outlives
    // any single CRenderedFont.
    ASSERT_FALSE(second->open("uni", 128, 24, false, false, false));
    EXPECT_EQ(glyphOf(*second, 0x3042).rows(), kImageA);
    ASSERT_FALSE(second->open("fresh", 128, 24, false, false, false));
    EXPECT_TRUE(glyphOf(*second, 0x3042).failed); // Shift_JIS ranges: no such code
}

// A character's picture is bounded by its cell, whoever prints: at most four times the font's
// size on each side. One past it fails as a damaged one does, and the font goes on drawing its
// other characters.
TEST(RenderedFont, APictureLargerThanItsCellIsNotDecoded) {
    veltane::testing::TempFolder folder;
    struct Case {
        int size, width, height;
        bool drawn;
    };
    // The limit is four times the size per side, 96 at 24 and 40 at 10. 41 x 1 fails on its width
    // alone.
    const Case cases[] = {
        {24, 96, 96, true}, {24, 97, 96, false}, {24, 96, 97, false}, {10, 40, 40, true}, {10, 41, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at size " +
                     std::to_string(c.size));
        const std::vector<uint8_t> values(static_cast<size_t>(c.width) * c.height, 0x80);
        const std::string face = "cell" + std::to_string(c.width) + "x" + std::to_string(c.height);
        folder.write(face + "_" + std::to_string(c.size) + ".rft",
                     makeRft("rft0", kRft0Entries,
                             {{0x41 - 0x21, pngBytes(c.width, c.height, values)},
                              {0x42 - 0x21, pngBytes(2, 2, kImageSpace)}}));
        auto font = renderedFont();
        ASSERT_FALSE(font->open(face, 128, c.size, false, false, false));
        // 'B' is read before and after the refused 'A', which shows the refusal leaves the font
        // usable.
        ASSERT_FALSE(glyphOf(*font, 'B').failed);
        const Glyph glyph = glyphOf(*font, 'A');
        EXPECT_EQ(glyph.failed, !c.drawn);
        if (c.drawn) {
            EXPECT_EQ(glyph.w, c.width);
            EXPECT_EQ(glyph.h, c.height);
        }
        EXPECT_EQ(glyphOf(*font, 'B').w, 2);
    }
}

TEST(RenderedFont, DamagedDirectoriesFailAndBlocksStayInside) {
    veltane::testing::TempFolder folder;
    const std::string a = pngBytes(3, 4, kImageA);
    std::string file = makeRft("rft1", kRft1Entries, {{0x41 - 0x21, a}, {0x42 - 0x21, a}, {0x43 - 0x21, a}});
    // 'B' gets an offset 10 bytes past the end of the whole file.
    putWord(file, 4 + 8 * (0x42 - 0x21), static_cast<uint32_t>(file.size()) + 10); // 'B' starts past the end
    // 'C' keeps its offset, but its length now reaches far beyond the file.
    putWord(file, 8 + 8 * (0x43 - 0x21), static_cast<uint32_t>(a.size()) + 0x7FFFFFF0u); // 'C' runs past it
    folder.write("hurt_24.rft", file);
    // Only 40 entries are written where rft1 expects kRft1Entries, so open still succeeds but
    // 0x8150's entry lies past the directory.
    folder.write("short_24.rft", makeRft("rft1", 40, {{0x41 - 0x21, a}})); // the directory ends early
    folder.write("odd_24.rft", "rftX" + std::string(64, '\0'));

    auto font = renderedFont();
    ASSERT_FALSE(font->open("hurt", 128, 24, false, false, false));
    EXPECT_FALSE(glyphOf(*font, 'A').failed);
    EXPECT_TRUE(glyphOf(*font, 'B').failed);
    EXPECT_TRUE(glyphOf(*font, 'C').failed);
    EXPECT_TRUE(font->open("odd", 128, 24, false, false, false));
    ASSERT_FALSE(font->open("short", 128, 24, false, false, false));
    EXPECT_TRUE(glyphOf(*font, 0x8150).failed);

    auto factory = std::make_shared<RecordingFactory>();
    CRenderedFontFile block(factory);
    // Opening the whole file name reports true here, while openGlyph with the face name and a code
    // gives the block.
    EXPECT_TRUE(block.open("hurt_24.rft"));
    ASSERT_FALSE(block.openGlyph("hurt_24", 'A')); // ".rft" is added when the name alone fails
    const int64_t length = static_cast<int64_t>(a.size());
    EXPECT_EQ(block.getSize(), length);
    EXPECT_EQ(block.getFormat(), CRenderedFontFile::FORMAT_RFT1);
    // Whence 0, 1 and 2 count from the block's start, the current position and the block's end;
    // seek returns 0 on success and -1 on failure.
    EXPECT_EQ(block.seek(0, 2), 0);
    EXPECT_EQ(block.tell(), length);
    char byte = 0;
    EXPECT_EQ(block.read(&byte, 1), 0u);
    for (auto seek : {std::make_pair<int64_t, int>(1, 1), {-1, 0}, {length + 1, 0}, {1, 2}, {-length - 1, 2}})
        EXPECT_EQ(block.seek(seek.first, seek.second), -1) << seek.first << " from " << seek.second;
    EXPECT_EQ(block.tell(), length);
    EXPECT_EQ(block.seek(-length, 2), 0);
    std::string bytes(static_cast<size_t>(length) + 8, '\0');
    // The buffer is 8 bytes longer than the block, yet only the block's length is read, so reads
    // stop at the block's end.
    EXPECT_EQ(block.read(&bytes[0], static_cast<uint32_t>(bytes.size())), static_cast<uint32_t>(length));
    EXPECT_EQ(bytes.substr(0, a.size()), a);
    // close reports -1 here, and the block's size is still given afterwards.
    EXPECT_EQ(block.close(), -1);
    EXPECT_EQ(block.getSize(), length);

    // Moved outside the block through another holder of the file: no position, nothing read.
    ASSERT_EQ(factory->last->seek(0, 0), 0);
    EXPECT_EQ(block.tell(), -1);
    EXPECT_EQ(block.read(&byte, 1), 0u);
    EXPECT_EQ(block.seek(0, 1), -1);
}
