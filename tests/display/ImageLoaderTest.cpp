// PNG and JPEG loaders and the loader registry with its fallbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/TempFolder.h"
#include "display/ImageFixtures.h"
#include "display/ImageLoaders.h"
#include "display/Jpg.h"
#include "display/Png.h"
#include "display/PsdLoader.h"
#include "platform/Charset.h"

namespace veltane {
namespace {

using test::makeJpeg;
using test::makePng;
using test::PngSpec;
using test::pngChunk;

// Each test gets a temporary folder, png and jpg loaders it can call directly, and a registry
// holding those two plus a PSD loader. The charset code is set to 2 for the test and restored in
// TearDown, so later tests see the value they started with.
class ImageLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousCharset = getCharsetCode();
        setCharsetCode(2);
        loaders = makeImageLoaders(std::make_shared<CFileFactory>());
        loaders->addLoader(png);
        loaders->addLoader(jpg);
        loaders->addLoader(std::make_shared<CPsdLoader>(true));
    }
    void TearDown() override { setCharsetCode(previousCharset); }

    // A failed open is a non-fatal failure naming the file. The file object is still returned, so
    // the load that follows runs and reports too.
    std::shared_ptr<CFile> open(const std::string &name) {
        auto file = makeFile();
        EXPECT_FALSE(file->open(name)) << name;
        return file;
    }

    int previousCharset = 0;
    testing::TempFolder folder;
    // These loaders are members so tests can call them directly, and so RegistryFallbacks can try
    // to add png a second time.
    std::shared_ptr<CPng> png = std::make_shared<CPng>();
    std::shared_ptr<CJpg> jpg = std::make_shared<CJpg>();
    std::shared_ptr<CImageLoaders> loaders;
};

TEST_F(ImageLoaderTest, PngColourTypesBecomeFormats) {
    // Worked values for the short cases: gray 8 has 20 at (1, 0). For 2-bit gray, the byte 0x6C
    // packs 01 10 11 00, so pixel (1, 0) is 2, which expands to 2 x 85 = 0xAA. For gray with
    // alpha, pixel (1, 0) is gray 77 (0x4D) with alpha 99 (0x63), giving 0x634D4D4D.
    struct Case {
        const char *what;
        PngSpec spec;
        int format;
        uint32_t pixel10; // the pixel at (1, 0)
    } cases[] = {
        {"gray 8", [] { PngSpec s; s.colourType = PNG_COLOR_TYPE_GRAY; s.pixels = {10, 20, 30, 40}; return s; }(), 0, 20},
        {"gray 2-bit expanded", [] { PngSpec s; s.colourType = PNG_COLOR_TYPE_GRAY; s.depth = 2; s.pixels = {0x6C, 0x00}; return s; }(), 0, 0xAA},
        {"palette with transparency", [] {
             PngSpec s;
             s.colourType = PNG_COLOR_TYPE_PALETTE;
             s.palette = {{255, 0, 0}, {0, 0, 255}};
             s.transparency = {128};
             // One index byte per pixel. Pixel (1, 0) is entry 1, blue, which has no tRNS value
             // and so is opaque: 0xFF0000FF.
             s.pixels = {0, 1, 1, 0};
             return s;
         }(), 2, 0xFF0000FFu},
        {"palette without transparency", [] {
             PngSpec s;
             s.colourType = PNG_COLOR_TYPE_PALETTE;
             s.palette = {{255, 0, 0}, {0, 0, 255}};
             // Pixel (1, 0) is entry 0, red, opaque because there is no tRNS: 0xFFFF0000.
             s.pixels = {1, 0, 1, 0};
             return s;
         }(), 1, 0xFFFF0000u},
        {"16-bit RGB reduced to 8", [] {
             PngSpec s;
             s.depth = 16;
             s.pixels.assign(2 * 2 * 6, 0);
             const uint8_t second[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
             // Pixels are 6 bytes, so pixel (1, 0) starts at byte 6. Its 16-bit channels 0x1234,
             // 0x5678 and 0x9ABC keep their high bytes, giving 0xFF12569A.
             std::memcpy(s.pixels.data() + 6, second, 6);
             return s;
         }(), 1, 0xFF12569Au},
        {"gray with alpha", [] { PngSpec s; s.colourType = PNG_COLOR_TYPE_GRAY_ALPHA; s.pixels = {0, 0, 77, 99, 0, 0, 0, 0}; return s; }(), 2, 0x634D4D4Du},
    };
    for (const Case &c : cases) {
        folder.write("image.png", makePng(c.spec));
        auto surface = makeSurface();
        ASSERT_FALSE(png->load(surface, open("image.png"))) << c.what;
        EXPECT_EQ(surface->getFormat(), c.format) << c.what;
        EXPECT_EQ(surface->getPixel(TPoint<int>(1, 0)), c.pixel10) << c.what;
    }
    // The palette's first entry carries the transparency.
    folder.write("image.png", makePng(cases[2].spec));
    auto surface = makeSurface();
    // readWholeFile stays set on this png object for the rest of the test. Pixel (0, 0) is entry
    // 0, red, with its tRNS alpha of 128.
    png->readWholeFile = true;
    ASSERT_FALSE(png->load(surface, open("image.png")));
    EXPECT_EQ(surface->getPixel(TPoint<int>(0, 0)), 0x80FF0000u);
}

TEST_F(ImageLoaderTest, TextChunksLastKeywordWins) {
    PngSpec spec;
    spec.pixels.assign(2 * 2 * 3, 9);
    spec.texts = {{"title", "first"}, {"other", "x"}, {"title", "second"}};
    folder.write("text.png", makePng(spec));
    std::map<std::string, std::string> texts;
    ASSERT_FALSE(png->readTextChunks(open("text.png"), texts));
    EXPECT_EQ(texts["title"], "second");
    EXPECT_EQ(texts["other"], "x");

    // Written texts come back, and the image round-trips (format 1 drops its fourth byte).
    auto surface = makeSurface();
    // Format 1 is filled with alpha 0. The reloaded pixel reads 0xFF123456, which shows the fourth
    // byte is not saved.
    surface->create(3, 2, 1, 0);
    surface->fill(0x00123456u);
    MemoryBuffer buffer;
    // The buffer starts at 16 bytes, too few for a whole PNG, so the successful save must have
    // enlarged it. delete[] below frees whatever data points to afterwards.
    buffer.data = new uint8_t[16];
    buffer.capacity = 16;
    ASSERT_FALSE(png->saveWithText(surface, buffer, -1, {{"k", "値"}, {"a", ""}}));
    folder.write("saved.png", std::string(reinterpret_cast<char *>(buffer.data), buffer.size));
    delete[] buffer.data;
    texts.clear();
    ASSERT_FALSE(png->readTextChunks(open("saved.png"), texts));
    EXPECT_EQ(texts["k"], "値");
    // count is used rather than operator[], which would insert the key itself. This shows that an
    // empty text still produces the keyword.
    EXPECT_EQ(texts.count("a"), 1u);
    auto back = makeSurface();
    ASSERT_FALSE(png->load(back, open("saved.png")));
    EXPECT_EQ(back->getFormat(), 1);
    EXPECT_EQ(back->getPixel(TPoint<int>(2, 1)), 0xFF123456u);
}

// Builds the 13-byte IHDR payload: big-endian width and height, bit depth 8, the colour type, then
// zero compression, filter and interlace bytes.
std::string ihdr(uint32_t width, uint32_t height, int colourType) {
    std::string data;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            data += static_cast<char>(v >> shift);
    data += '\x08';
    data += static_cast<char>(colourType);
    data += std::string(3, '\0');
    return pngChunk("IHDR", data);
}

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

TEST_F(ImageLoaderTest, DamagedPngsFailCleanly) {
    PngSpec spec;
    spec.pixels.assign(2 * 2 * 3, 9);
    std::string good = makePng(spec);
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 20)},
        {"side over the cap", kSignature + ihdr(40000, 1, 6) + pngChunk("IEND", "")},
        {"bytes over the cap", kSignature + ihdr(20000, 20000, 6) + pngChunk("IEND", "")},
        {"header only", kSignature + ihdr(4, 4, 2)},
        {"not a png", std::string(64, 'x')},
    };
    // Each damaged input must fail both from a file and from memory; true means failure. The
    // memory attempt reuses the surface left by the file attempt.
    for (const Case &c : cases) {
        folder.write("bad.png", c.bytes);
        auto surface = makeSurface();
        EXPECT_TRUE(png->load(surface, open("bad.png"))) << c.what;
        EXPECT_TRUE(png->loadFromMemory(*surface, reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()))
            << c.what;
    }
    // A text chunk that claims more bytes than the file has.
    std::string text = kSignature + ihdr(1, 1, 0) + pngChunk("tEXt", "a\0b");
    // The string ends with the tEXt chunk: 4 length bytes, the type, 3 data bytes and 4 CRC bytes,
    // so size - 12 is the low length byte. It turns 3 into 127 while only 7 bytes follow.
    text[text.size() - 12] = '\x7F';
    folder.write("text.png", text);
    std::map<std::string, std::string> texts;
    EXPECT_TRUE(png->readTextChunks(open("text.png"), texts));
    // Here there is no IHDR and the text has no NUL separator. Reading still succeeds and takes
    // the whole data as a keyword with empty text.
    folder.write("keyword.png", kSignature + pngChunk("tEXt", "lonely") + pngChunk("IEND", ""));
    EXPECT_FALSE(png->readTextChunks(open("keyword.png"), texts));
    EXPECT_EQ(texts["lonely"], "");
}

TEST(MemoryBufferTest, GrowthDoublesAndNeverLoops) {
    std::vector<uint8_t> bytes(1000, 7);
    MemoryBuffer buffer;
    buffer.data = new uint8_t[100];
    buffer.capacity = 100;
    // Capacity doubles from 100 through 200, 400 and 800 to 1600, the first size that holds 1000
    // bytes.
    ASSERT_TRUE(appendToMemoryBuffer(buffer, bytes.data(), bytes.size()));
    EXPECT_EQ(buffer.capacity, 1600u);
    EXPECT_EQ(buffer.size, 1000u);
    delete[] buffer.data;

    MemoryBuffer empty;
    empty.data = new uint8_t[1];
    // Doubling zero gives zero, so this checks that growth from capacity 0 still reaches at least
    // 3 and ends.
    empty.capacity = 0;
    ASSERT_TRUE(appendToMemoryBuffer(empty, bytes.data(), 3));
    EXPECT_GE(empty.capacity, 3u);
    delete[] empty.data;

    MemoryBuffer counting;
    ASSERT_TRUE(appendToMemoryBuffer(counting, bytes.data(), 1000));
    EXPECT_EQ(counting.size, 1000u);
    // 0xFFFFFF00 + 1000 is 4294968040, past the 32-bit maximum of 4294967295, so the append must
    // fail rather than wrap to a small size.
    counting.size = 0xFFFFFF00u;
    EXPECT_FALSE(appendToMemoryBuffer(counting, bytes.data(), 1000));
}

TEST_F(ImageLoaderTest, JpegWithMaskAndGray) {
    std::string colour = makeJpeg(16, 8, 3, 200, 100, 50);
    std::string mask = makeJpeg(16, 8, 1, 90);
    auto surface = makeSurface();
    // The gray mask of 90 becomes the alpha channel. JPEG is lossy, hence the small NEAR margins
    // instead of exact values.
    ASSERT_FALSE(jpg->loadFromMemory(surface, reinterpret_cast<const uint8_t *>(colour.data()),
                                     static_cast<uint32_t>(colour.size()),
                                     reinterpret_cast<const uint8_t *>(mask.data()), static_cast<uint32_t>(mask.size())));
    EXPECT_EQ(surface->getFormat(), 2);
    uint32_t p = surface->getPixel(TPoint<int>(5, 5));
    EXPECT_NEAR(static_cast<int>(p >> 24), 90, 2);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 255), 200, 3);
    EXPECT_NEAR(static_cast<int>(p & 255), 50, 3);

    struct Bad {
        const char *what;
        std::string mask;
    } bad[] = {{"mask of another width", makeJpeg(15, 8, 1, 90)},
               {"mask of another height", makeJpeg(16, 9, 1, 90)},
               {"colour mask", makeJpeg(16, 8, 3, 90, 90, 90)},
               {"damaged mask", mask.substr(0, 40)}};
    // Every mask here must make the whole load fail, even though the colour image itself is sound.
    for (const Bad &b : bad)
        EXPECT_TRUE(jpg->loadFromMemory(makeSurface(), reinterpret_cast<const uint8_t *>(colour.data()),
                                        static_cast<uint32_t>(colour.size()),
                                        reinterpret_cast<const uint8_t *>(b.mask.data()),
                                        static_cast<uint32_t>(b.mask.size())))
            << b.what;

    folder.write("gray.jpg", makeJpeg(4, 4, 1, 33));
    auto gray = makeSurface();
    // A single-component JPEG loads as format 0, one byte per pixel, so getPixel returns the gray
    // value itself.
    ASSERT_FALSE(jpg->load(gray, open("gray.jpg")));
    EXPECT_EQ(gray->getFormat(), 0);
    EXPECT_NEAR(static_cast<int>(gray->getPixel(TPoint<int>(3, 3))), 33, 1);
    // A gray image cannot take a mask.
    std::string grayBytes = makeJpeg(16, 8, 1, 10);
    EXPECT_TRUE(jpg->loadFromMemory(makeSurface(), reinterpret_cast<const uint8_t *>(grayBytes.data()),
                                    static_cast<uint32_t>(grayBytes.size()),
                                    reinterpret_cast<const uint8_t *>(mask.data()), static_cast<uint32_t>(mask.size())));
}

TEST_F(ImageLoaderTest, JpegSaveStaysInItsBuffer) {
    auto surface = makeSurface();
    // Format 1 has 4 bytes per pixel, so x runs to 256 to fill each 64-pixel line with a varied
    // pattern that cannot compress into 100 bytes.
    surface->create(64, 64, 1, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 256; ++x)
            surface->getLine(y)[x] = static_cast<uint8_t>(x * 31 + y * 17);
    std::vector<uint8_t> small(200, 0xEE);
    EXPECT_EQ(jpg->save(surface, small.data(), 100, 90), 0u);
    // Save returns 0 for the 100-byte limit, and byte 100 of the 200-byte vector still holds 0xEE,
    // so nothing was written past the given size.
    EXPECT_EQ(small[100], 0xEE);
    std::vector<uint8_t> large(1 << 16);
    uint32_t n = jpg->save(surface, large.data(), static_cast<uint32_t>(large.size()), 90);
    ASSERT_GT(n, 0u);
    auto back = makeSurface();
    // The saved bytes decode again with no mask (null, 0) at the original width.
    EXPECT_FALSE(jpg->loadFromMemory(back, large.data(), n, nullptr, 0));
    EXPECT_EQ(back->getWidth(), 64);
    auto gray = makeSurface();
    gray->create(8, 8, 0, 0);
    gray->fill(0x40);
    EXPECT_GT(jpg->save(gray, nullptr, 0, 90), 0u);
}

TEST_F(ImageLoaderTest, RegistryFallbacks) {
    PngSpec spec;
    spec.colourType = PNG_COLOR_TYPE_GRAY;
    spec.pixels = {1, 2, 3, 4};
    std::string pngBytes = makePng(spec);
    folder.write("背景.png", pngBytes);  // only with its extension
    folder.write("photo.jpg", pngBytes); // PNG data under a JPEG name
    folder.write("noise.png", "not an image at all");

    auto surface = makeSurface();
    // The name has no extension, yet the registry finds 背景.png. In the gray PNG, pixel (1, 1) is
    // the fourth byte, 4.
    EXPECT_FALSE(loaders->loadImage(surface, "背景"));
    EXPECT_EQ(surface->getFormat(), 0);
    EXPECT_EQ(surface->getPixel(TPoint<int>(1, 1)), 4u);
    auto photo = makeSurface();
    // PNG bytes under a .jpg name still load by their content: pixel (1, 0) is 2.
    EXPECT_FALSE(loaders->loadImage(photo, "photo.jpg"));
    EXPECT_EQ(photo->getPixel(TPoint<int>(1, 0)), 2u);
    EXPECT_TRUE(loaders->loadImage(makeSurface(), "noise.png"));
    EXPECT_TRUE(loaders->loadImage(makeSurface(), "missing"));

    EXPECT_TRUE(loaders->addLoader(nullptr));
    EXPECT_FALSE(loaders->addLoader(png)); // already there: not added twice
    std::vector<std::string> extensions{"left"};
    loaders->getExtensions(extensions);
    EXPECT_EQ(extensions, std::vector<std::string>{"left"});
}

// A file object that counts the bytes read through every object its factory made.
class CountingFile : public CFile {
public:
    // The counter is shared with the factory and with every other file it made.
    explicit CountingFile(std::shared_ptr<uint64_t> total) : total(std::move(total)) {}
    uint32_t read(void *buffer, uint32_t count) override {
        // Only the bytes the base read actually delivered are added, not the count asked for, so
        // reads near the end add just what was returned.
        const uint32_t got = CFile::read(buffer, count);
        *total += got;
        return got;
    }

private:
    std::shared_ptr<uint64_t> total;
};

class CountingFileFactory : public CFileFactory {
public:
    // Each new file shares this factory's total, so one counter covers every file a loader opens
    // through it.
    std::shared_ptr<CFile> create() override { return std::make_shared<CountingFile>(total); }
    std::shared_ptr<uint64_t> total = std::make_shared<uint64_t>(0);
};

// Files of 2 GiB that take no disk: the given bytes at their offsets, holes everywhere else.
void writeSparse(const std::string &path, const std::vector<std::pair<uint64_t, std::string>> &pieces,
                 uint64_t size) {
    { std::ofstream create(path, std::ios::binary); }
    // resize_file extends the empty file with a hole, so it reaches its full size before any piece
    // is written.
    std::filesystem::resize_file(path, size);
    // Opening with in | out keeps the existing file instead of truncating it, so the size stays
    // and the pieces are written in place.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto &piece : pieces) {
        out.seekp(static_cast<std::streamoff>(piece.first));
        out.write(piece.second.data(), static_cast<std::streamsize>(piece.second.size()));
    }
}

// Most significant byte first: bigEndian(3, 2) gives 00 03, and higher bytes beyond the count are
// dropped.
std::string bigEndian(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// Every loader looks at the first bytes of a file before it reads more: a file far larger than
// the picture it declares (or no picture at all) is refused after a few bytes, and a document
// whose layers claim gigabytes gives its merged image reading only that.
TEST_F(ImageLoaderTest, HugeFilesAreRefusedAfterTheirFirstBytes) {
    // 2 << 30 is 2147483648 bytes, 2 GiB.
    constexpr uint64_t kHuge = 2ull << 30;
    // The header is 4 + 2 + 6 + 2 + 4 + 4 + 2 + 2 = 26 bytes, and three 4-byte length fields
    // follow it in each PSD case.
    const std::string psdHeader = "8BPS" + bigEndian(1, 2) + std::string(6, '\0') + bigEndian(3, 2) +
                                  bigEndian(4, 4) + bigEndian(4, 4) + bigEndian(8, 2) + bigEndian(3, 2);
    // The second piece of layered.psd starts at 26 + 12 + layers, just after the claimed section.
    // Its 50 bytes end at kHuge - 100. The value stays below 2^31, so it fits the 4-byte field.
    const uint64_t layers = kHuge - 26 - 8 - 4 - 2 - 48 - 100;
    struct Case {
        const char *name;
        std::vector<std::pair<uint64_t, std::string>> pieces;
        bool loads;
    } cases[] = {
        {"zeros.png", {}, false},
        {"huge.png", {{0, kSignature + ihdr(16, 16, 2)}}, false},
        {"huge.jpg", {{0, std::string("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x10\x00\x10\x03", 12)}}, false},
        {"huge.psd", {{0, psdHeader + bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(0, 4)}}, true},
        // 4 x 4 RGB after a layer section that claims nearly all of the 2 GiB.
        {"layered.psd",
         {{0, psdHeader + bigEndian(0, 4) + bigEndian(0, 4) + bigEndian(static_cast<uint32_t>(layers), 4)},
          {26 + 12 + layers, bigEndian(0, 2) + std::string(48, '\x7F')}},
         true},
    };
    CountingFileFactory *counting = nullptr;
    auto factory = std::make_shared<CountingFileFactory>();
    // A raw pointer is kept to read the total; the factory itself stays owned by the shared
    // pointers.
    counting = factory.get();
    auto registry = makeImageLoaders(factory);
    registry->addLoader(png);
    registry->addLoader(jpg);
    registry->addLoader(std::make_shared<CPsdLoader>(true));
    // For each case: write the sparse file, reset the counter, load and remove the file. loadImage
    // returns true on failure, hence !c.loads, and fewer than 4096 bytes may be read whatever the
    // outcome.
    for (const Case &c : cases) {
        writeSparse(folder.osPath(c.name), c.pieces, kHuge);
        *counting->total = 0;
        auto surface = makeSurface();
        EXPECT_EQ(registry->loadImage(surface, c.name), !c.loads) << c.name;
        EXPECT_LT(*counting->total, 4096u) << c.name;
        std::filesystem::remove(folder.osPath(c.name));
    }
}

} // namespace
} // namespace veltane
