// PSD documents built byte by byte: merged images (raw, PackBits, matte, 3 and 4 channels),
// refused and damaged documents, and layer records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/DisplayTestSupport.h"
#include "display/PsdLoader.h"

namespace veltane {
namespace {

// Big-endian byte writer.
struct Bytes {
    std::string data;
    Bytes &u8(int v) {
        data += static_cast<char>(v);
        return *this;
    }
    Bytes &u16(int v) { return u8(v >> 8).u8(v); }
    Bytes &u32(int64_t v) { return u16(static_cast<int>(v >> 16)).u16(static_cast<int>(v & 0xFFFF)); }
    Bytes &raw(const std::string &s) {
        data += s;
        return *this;
    }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(data.data()); }
};

Bytes header(int channels, int width, int height, int depth = 8, int mode = 3) {
    Bytes b;
    b.raw("8BPS").u16(1).raw(std::string(6, '\0')).u16(channels).u32(height).u32(width).u16(depth).u16(mode);
    b.u32(0).u32(0); // colour mode data, image resources
    return b;
}

// A merged image whose channel c, row y, column x is value(c, y, x).
template <class Value> Bytes rawDocument(int channels, int width, int height, Value value) {
    Bytes b = header(channels, width, height);
    b.u32(0).u16(0); // no layers; raw data
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                b.u8(value(c, y, x));
    return b;
}

bool load(const Bytes &b, ISurface &surface, bool matte = true) {
    return CPsdLoader(matte).loadFromMemory(surface, b.bytes(), b.data.size());
}

TEST(PsdLoaderTest, PackBitsRows) {
    struct Case {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {{0xFE, 0x10}, {0x10, 0x10, 0x10}},
        {{0x02, 0x01, 0x02, 0x03}, {1, 2, 3}},
        {{0x80, 0x07}, std::vector<uint8_t>(129, 7)}, // 0x80 repeats 129 times here
        {{0x00, 0x05, 0xFF, 0x06}, {5, 6, 6}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> out(c.out.size() * 4, 0);
        ASSERT_TRUE(decodePackBitsRow(c.in.data(), c.in.size(), out.data(), c.out.size(), 4));
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(out[i * 4], c.out[i]);
    }
    std::vector<uint8_t> out(8, 0);
    const uint8_t overrun[] = {0x05, 1, 2};
    EXPECT_FALSE(decodePackBitsRow(overrun, sizeof overrun, out.data(), 8, 1));
    const uint8_t tooLong[] = {0xF0, 9}; // 17 bytes into a row of 8: the rest is dropped
    EXPECT_TRUE(decodePackBitsRow(tooLong, sizeof tooLong, out.data(), 8, 1));
    EXPECT_EQ(out[7], 9);
}

TEST(PsdLoaderTest, RawThreeAndFourChannels) {
    CSurface rgb;
    ASSERT_FALSE(load(rawDocument(3, 3, 2, [](int c, int y, int x) { return c * 100 + y * 10 + x; }), rgb));
    EXPECT_EQ(rgb.getFormat(), 1);
    EXPECT_EQ(rgb.getPixel(TPoint<int>(2, 1)), 0xFF0C70D4u); // alpha 255, R 12, G 112, B 212

    // Alpha all zero: opaque, not invisible.
    CSurface clear;
    ASSERT_FALSE(load(rawDocument(4, 2, 2, [](int c, int, int) { return c == 3 ? 0 : 50; }), clear));
    EXPECT_EQ(clear.getFormat(), 2);
    EXPECT_EQ(clear.getPixel(TPoint<int>(1, 1)), 0xFF323232u);

    // The white matte comes off half-transparent pixels: 191 at alpha 128 becomes 127.
    auto matted = rawDocument(4, 2, 1, [](int c, int, int x) { return c == 3 ? (x == 0 ? 128 : 255) : 191; });
    CSurface corrected, plain;
    ASSERT_FALSE(load(matted, corrected, true));
    ASSERT_FALSE(load(matted, plain, false));
    EXPECT_EQ(corrected.getPixel(TPoint<int>(0, 0)), 0x807F7F7Fu);
    EXPECT_EQ(corrected.getPixel(TPoint<int>(1, 0)), 0xFFBFBFBFu);
    EXPECT_EQ(plain.getPixel(TPoint<int>(0, 0)), 0x80BFBFBFu);
}

TEST(PsdLoaderTest, PackBitsDocument) {
    // 4 x 1, three channels: every row is "repeat the value 4 times" (0xFD, value).
    Bytes b = header(3, 4, 1);
    b.u32(0).u16(1);
    b.u16(2).u16(2).u16(2);
    b.u8(0xFD).u8(0x11).u8(0xFD).u8(0x22).u8(0xFD).u8(0x33);
    CSurface s;
    ASSERT_FALSE(load(b, s));
    EXPECT_EQ(s.getPixel(TPoint<int>(3, 0)), 0xFF112233u);
}

TEST(PsdLoaderTest, RefusedAndDamagedDocuments) {
    auto good = rawDocument(3, 4, 4, [](int, int, int) { return 1; });
    Bytes cmyk = header(3, 2, 2, 8, 4);
    cmyk.u32(0).u16(0).raw(std::string(12, '\0'));
    Bytes deep = header(3, 2, 2, 16, 3);
    deep.u32(0).u16(0).raw(std::string(24, '\0'));
    Bytes huge = header(3, 30001, 1);
    huge.u32(0).u16(0);
    Bytes wideCounts = header(3, 2, 1);
    wideCounts.u32(0).u16(1).u16(0xFFFF).u16(1).u16(1).u8(0).u8(0);
    Bytes badCompression = header(3, 2, 2);
    badCompression.u32(0).u16(2);
    Bytes sections = header(3, 2, 2);
    sections.data.replace(26, 4, std::string("\x7F\xFF\xFF\xFF", 4)); // colour data beyond the end
    struct Case {
        const char *what;
        std::string bytes;
    } cases[] = {
        {"truncated", good.data.substr(0, good.data.size() - 5)},
        {"header cut", good.data.substr(0, 20)},
        {"CMYK", cmyk.data},
        {"16 bits", deep.data},
        {"wider than 30,000", huge.data},
        {"row count past the data", wideCounts.data},
        {"compression 2", badCompression.data},
        {"section past the end", sections.data},
        {"signature", "8BPX" + good.data.substr(4)},
    };
    for (const Case &c : cases) {
        CSurface s;
        EXPECT_TRUE(CPsdLoader().loadFromMemory(s, reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()))
            << c.what;
    }
    // The cap itself is allowed, in either direction.
    for (auto [w, h] : {std::pair<int, int>{30000, 1}, std::pair<int, int>{1, 30000}}) {
        CSurface s;
        EXPECT_FALSE(load(rawDocument(3, w, h, [](int, int, int) { return 7; }), s)) << w << "x" << h;
        EXPECT_EQ(s.getWidth(), w);
    }
    Bytes tall = header(3, 1, 30001);
    tall.u32(0).u16(0);
    CSurface s;
    EXPECT_TRUE(load(tall, s)) << "taller than 30,000";
}

// A layer record: rectangle, channels (id, data length), blend key, opacity, name.
void layerRecord(Bytes &b, int top, int left, int bottom, int right, const std::vector<std::pair<int, int>> &channels,
                 const char *key, int opacity, const std::string &name) {
    b.u32(top).u32(left).u32(bottom).u32(right).u16(static_cast<int>(channels.size()));
    for (const auto &c : channels)
        b.u16(c.first & 0xFFFF).u32(c.second);
    b.raw("8BIM").raw(key).u8(opacity).u8(0).u8(0).u8(0).u32(0);
    b.u32(0);      // layer mask data
    b.u32(0);      // blending ranges
    b.u8(static_cast<int>(name.size())).raw(name);
    size_t used = 1 + name.size();
    b.raw(std::string((4 - used % 4) % 4, '\0'));
    b.raw("8BIM").raw("luni").u32(4).u32(0); // additional information, skipped
}

TEST(PsdLoaderTest, LayerRecords) {
    Bytes b = header(3, 10, 10);
    b.u32(0).u32(0).u16(0xFFFE); // two layers, given as -2
    // A 2 x 1 layer with alpha, red, green, blue and an extra channel id 5 that is skipped.
    layerRecord(b, 3, 4, 4, 6, {{-1, 2 + 2}, {0, 2 + 2}, {1, 2 + 2}, {2, 2 + 2}, {5, 2 + 2}}, "scrn", 128, "光");
    // An empty rectangle: its channel bytes are consumed, nothing is written.
    layerRecord(b, 0, 0, 0, 0, {{0, 2 + 3}}, "diff", 255, "empty");
    for (int v : {200, 10, 20, 30, 99})
        b.u16(0).u8(v).u8(v + 1);
    b.u16(0).u8(1).u8(2).u8(3);
    test::StubRenderer stub;
    struct Renderer : test::StubRenderer {
        std::shared_ptr<ILayer> createLayer() override { return makeLayer(nullptr); }
    } renderer;
    PsdLayerList layers;
    int width = 0, height = 0;
    ASSERT_FALSE(CPsdLoader().loadLayersFromMemory(layers, width, height, b.bytes(), b.data.size(), renderer));
    EXPECT_EQ(width, 10);
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_EQ(layers[0].first, "光");
    ILayer &first = *layers[0].second;
    EXPECT_EQ(first.getX(), 4.0f);
    EXPECT_EQ(first.getY(), 3.0f);
    EXPECT_EQ(first.getBlendMode(), BLEND_SCREEN);
    EXPECT_FLOAT_EQ(first.getAlpha(), 128.0f / 255.0f);
    // Four channels but the alpha pass sees five recorded: every alpha becomes 255.
    EXPECT_EQ(first.getSurface()->getPixel(TPoint<int>(1, 0)), 0xFF0B151Fu);
    EXPECT_EQ(layers[1].first, "empty");
    EXPECT_EQ(layers[1].second->getBlendMode(), BLEND_NORMAL);
    EXPECT_EQ(layers[1].second->getWidth(), 0.0f);

    // A user-supplied mask (id -2) fails the whole document with an empty list.
    Bytes masked = header(3, 10, 10);
    masked.u32(0).u32(0).u16(1);
    layerRecord(masked, 0, 0, 1, 1, {{-2, 3}}, "norm", 255, "m");
    EXPECT_TRUE(CPsdLoader().loadLayersFromMemory(layers, width, height, masked.bytes(), masked.data.size(), renderer));
    EXPECT_TRUE(layers.empty());
    // Truncated channel data.
    std::string cut = b.data.substr(0, b.data.size() - 4);
    EXPECT_TRUE(CPsdLoader().loadLayersFromMemory(layers, width, height, reinterpret_cast<const uint8_t *>(cut.data()),
                                                   cut.size(), renderer));
    EXPECT_TRUE(layers.empty());
}

} // namespace
} // namespace veltane
