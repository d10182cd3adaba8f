// Software blending: golden tables of the routines and the layer composite rows, vector kernels
// against their plain versions, and the copy, tile and resample functions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "display/Blend.h"
#include "display/Layer.h"
#include "display/SurfaceCopy.h"

namespace veltane {
namespace {

#include "display/BlendGolden.inc"

// Number of target and source pixel pairs in the golden tables; kSources is read with the same
// count, and each expected row holds one result per pair.
constexpr int kPairs = sizeof(kTargets) / sizeof(kTargets[0]);

// Builds a one-row surface and copies 4 bytes per value into row 0 with no conversion, so the same
// values can serve as targets of different formats.
std::shared_ptr<CSurface> rowOf(const uint32_t *values, int count, int format) {
    auto s = makeSurface();
    s->create(count, 1, format, 0);
    std::memcpy(s->getLine(0), values, static_cast<size_t>(count) * 4);
    return s;
}

// A blit region over the first width pixels of one row; valid is set to 1 and every other field
// keeps its default.
CBlitRegion wholeRow(int width) {
    CBlitRegion r;
    r.width = width;
    r.height = 1;
    r.valid = 1;
    return r;
}

using Routine = std::function<void(ISurface &, ISurface &, const CBlitRegion &, int)>;

// Maps each golden name to a call with one signature: routines that take no layer level are
// wrapped and ignore L, and the colour-key routine gets kColorKey. The static map is built on
// first use and shared by every test.
const std::map<std::string, Routine> &routines() {
    static const std::map<std::string, Routine> table = {
        {"blendNormalOntoOpaque", [](ISurface &t, ISurface &s, const CBlitRegion &r, int) { blendNormalOntoOpaque(t, s, r); }},
        {"copyOpaqueOntoAlpha", [](ISurface &t, ISurface &s, const CBlitRegion &r, int) { copyOpaqueOntoAlpha(t, s, r); }},
        {"blendNormalOpaqueSourceWithAlpha", blendNormalOpaqueSourceWithAlpha},
        {"blendNormalOntoAlpha", [](ISurface &t, ISurface &s, const CBlitRegion &r, int) { blendNormalOntoAlpha(t, s, r); }},
        {"blendNormalWithAlpha", blendNormalWithAlpha},
        {"blendAddOpaqueSourceWithAlpha", blendAddOpaqueSourceWithAlpha},
        {"blendAddOntoAlpha", [](ISurface &t, ISurface &s, const CBlitRegion &r, int) { blendAddOntoAlpha(t, s, r); }},
        {"blendAddWithAlpha", blendAddWithAlpha},
        {"blendScreenOntoOpaqueWithAlpha", blendScreenOntoOpaqueWithAlpha},
        {"blendScreenOpaqueSourceWithAlpha", blendScreenOpaqueSourceWithAlpha},
        {"blendScreenOntoAlpha", [](ISurface &t, ISurface &s, const CBlitRegion &r, int) { blendScreenOntoAlpha(t, s, r); }},
        {"blendScreenWithAlpha", blendScreenWithAlpha},
        {"blendMultiplyOpaqueSourceWithAlpha", blendMultiplyOpaqueSourceWithAlpha},
        {"blendMultiplyOntoAlpha", [](ISurface &t, ISurface &s, const CBlitRegion &r, int) { blendMultiplyOntoAlpha(t, s, r); }},
        {"blendMultiplyWithAlpha", blendMultiplyWithAlpha},
        {"blendColorKeyWithAlpha", [](ISurface &t, ISurface &s, const CBlitRegion &r, int L) {
             blendColorKeyWithAlpha(t, s, r, kColorKey, L);
         }},
    };
    return table;
}

TEST(BlendTest, RoutinesMatchGoldenTables) {
    // kRoutineGolden rows pick routines by name through at(), which throws std::out_of_range for a
    // name missing here; the size check pins the table at 16 entries.
    ASSERT_EQ(routines().size(), 16u);
    for (const RoutineGolden &g : kRoutineGolden) {
        // A fresh target and source for every golden row, since each routine writes its result
        // into the target row.
        auto target = rowOf(kTargets, kPairs, 2);
        auto source = rowOf(kSources, kPairs, 2);
        routines().at(g.name)(*target, *source, wholeRow(kPairs), g.L);
        for (int i = 0; i < kPairs; ++i)
            EXPECT_EQ(target->getPixel(TPoint<int>(i, 0)), g.expected[i])
                << g.name << " L " << g.L << " pixel " << i << std::hex << " d " << kTargets[i] << " s "
                << kSources[i];
    }
}

TEST(BlendTest, CompositeRowsMatchGoldenTables) {
    for (const RowGolden &g : kRowGolden) {
        auto target = rowOf(kTargets, kPairs, g.targetFormat);
        auto source = rowOf(kSources, kPairs, g.kind);
        // The target's format comes from the row's targetFormat, and mode, source kind and level
        // from the row as well; every golden row is expected to draw and return true.
        EXPECT_TRUE(compositeRegion(*target, *source, wholeRow(kPairs), g.mode, g.kind, g.L, kColorKey));
        for (int i = 0; i < kPairs; ++i)
            EXPECT_EQ(target->getPixel(TPoint<int>(i, 0)), g.expected[i])
                << "target " << g.targetFormat << " mode " << g.mode << " kind " << g.kind << " L " << g.L
                << " pixel " << i;
    }
}

TEST(BlendTest, NormalOntoOpaqueExamples) {
    // The step for sa 255, s 0, d 1 is F(-255) = -1, so the result is 0, not 1.
    const uint32_t targets[] = {0xFF010101u, 0xFF646464u};
    const uint32_t sources[] = {0xFF000000u, 0x80C8C8C8u};
    auto target = rowOf(targets, 2, 1);
    auto source = rowOf(sources, 2, 2);
    // Pixel 1 blends source 200 at alpha 128 over 100: half of the step of 100 gives 150, 0x96, in
    // each channel, and the opaque target keeps alpha 0xFF.
    blendNormalOntoOpaque(*target, *source, wholeRow(2));
    EXPECT_EQ(target->getPixel(TPoint<int>(0, 0)), 0xFF000000u);
    EXPECT_EQ(target->getPixel(TPoint<int>(1, 0)), 0xFF969696u);
}

TEST(BlendTest, LayerAlphaIsClampedAndEightBitSourcesDrawNothing) {
    for (int mode = 0; mode <= 4; ++mode) {
        for (int tf = 1; tf <= 2; ++tf) {
            auto over = rowOf(kTargets, kPairs, tf);
            auto full = rowOf(kTargets, kPairs, tf);
            auto source = rowOf(kSources, kPairs, 2);
            // Level 300 is above the 0 to 255 range; the result must equal level 255 byte for
            // byte, for every mode 0 to 4 and both target formats.
            compositeRegion(*over, *source, wholeRow(kPairs), mode, 2, 300, kColorKey);
            compositeRegion(*full, *source, wholeRow(kPairs), mode, 2, 255, kColorKey);
            EXPECT_EQ(std::memcmp(over->getLine(0), full->getLine(0), kPairs * 4), 0) << mode;
        }
    }
    auto target = rowOf(kTargets, 2, 1);
    // A format 0 surface filled with 0x77 used as source kind 0: for each of modes 0 to 4
    // compositeRegion returns false and target pixel 0 keeps kTargets[0].
    auto gray = makeSurface();
    gray->create(2, 1, 0, 0);
    gray->fill(0x77);
    for (int mode = 0; mode <= 4; ++mode)
        EXPECT_FALSE(compositeRegion(*target, *gray, wholeRow(1), mode, 0, 255, 0));
    EXPECT_EQ(target->getPixel(TPoint<int>(0, 0)), kTargets[0]);
}

TEST(BlendTest, VectorKernelsMatchPlainVersions) {
    // Fixed seed, so a failing width gets the same pixels on every run.
    std::mt19937 random(12345);
    const int widths[] = {1, 3, 4, 7, 33, 1283};
    // Every kernel width the processor has (0: the widest, the default; 128: SSE2).
    for (int bits : {128, 256, 0}) {
        // setBlendVectorWidth returns false for a width the processor lacks, and that width is
        // skipped.
        if (!setBlendVectorWidth(bits))
            continue;
        SCOPED_TRACE(bits);
        for (int width : widths) {
            auto source = makeSurface();
            source->create(width, 3, 2, 0);
            auto base = makeSurface();
            base->create(width, 3, 1, 0);
            for (int y = 0; y < 3; ++y) {
                for (int i = 0; i < width * 4; ++i) {
                    source->getLine(y)[i] = static_cast<uint8_t>(random());
                    base->getLine(y)[i] = static_cast<uint8_t>(random());
                }
                source->getLine(y)[3] = 0; // a transparent pixel in every row
                // Width 1 has no second pixel; otherwise pixel 1, with its alpha in byte 7, is
                // made opaque.
                if (width > 1)
                    source->getLine(y)[7] = 255;
                // Runs of transparent and of opaque pixels, which the kernels take whole, with
                // source colours above, below and equal to the target's.
                for (int x = 8; x < width; ++x) {
                    // Runs are 11 pixels long and shift by one kind per row: in row 0, x 8 to 10
                    // are clear, 11 to 21 opaque, and 22 to 32 keep their random alpha.
                    int run = (x / 11 + y) % 3;
                    if (run == 0)
                        source->getLine(y)[x * 4 + 3] = 0;
                    else if (run == 1)
                        source->getLine(y)[x * 4 + 3] = 255;
                    // Every fifth pixel takes the target's byte 0, giving the equal-colour case.
                    if (x % 5 == 0)
                        source->getLine(y)[x * 4] = base->getLine(y)[x * 4];
                }
            }
            // Covers all 3 rows and the whole width, so every pixel set above is blended.
            CBlitRegion region;
            region.width = width;
            region.height = 3;
            region.valid = 1;
            // Each pair runs the dispatched kernel and its reference routine: normal at full
            // level, normal at level 77, and add.
            struct Pair {
                std::function<void(ISurface &)> fast, plain;
            } pairs[] = {
                {[&](ISurface &t) { compositeRegion(t, *source, region, BLEND_NORMAL, 2, 255, 0); },
                 [&](ISurface &t) { reference::blendNormalOntoOpaque(t, *source, region); }},
                {[&](ISurface &t) { compositeRegion(t, *source, region, BLEND_NORMAL, 2, 77, 0); },
                 [&](ISurface &t) { reference::blendNormalOntoOpaqueWithLevel(t, *source, region, 77); }},
                {[&](ISurface &t) { compositeRegion(t, *source, region, BLEND_ADD, 2, 255, 0); },
                 [&](ISurface &t) { reference::blendAddOntoOpaque(t, *source, region); }},
            };
            for (auto &pair : pairs) {
                // Fresh format 1 targets for each pair, both starting as copies of base, so the
                // two routines see the same input.
                CSurface fast, plain;
                fast.create(width, 3, 1, 0);
                plain.create(width, 3, 1, 0);
                for (int y = 0; y < 3; ++y) {
                    std::memcpy(fast.getLine(y), base->getLine(y), static_cast<size_t>(width) * 4);
                    std::memcpy(plain.getLine(y), base->getLine(y), static_cast<size_t>(width) * 4);
                }
                pair.fast(fast);
                pair.plain(plain);
                for (int y = 0; y < 3; ++y)
                    EXPECT_EQ(std::memcmp(fast.getLine(y), plain.getLine(y), static_cast<size_t>(width) * 4),
                              0)
                        << "width " << width;
            }
        }
    }
    // The width set in the loop stays in effect after the test, so it is put back to 0, the
    // widest.
    setBlendVectorWidth(0);
}

TEST(SurfaceCopyTest, TileThreePixelsIntoTen) {
    const uint32_t picture[] = {0xFF0000AAu, 0xFF0000BBu, 0xFF0000CCu};
    auto source = rowOf(picture, 3, 2);
    CSurface bar;
    bar.create(10, 2, 2, 0);
    // The 3-pixel source row repeats across the 10 columns, so column 9 is picture[0] again, and
    // fills both rows of the bar.
    tileSurface(bar, *source);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x)
            EXPECT_EQ(bar.getPixel(TPoint<int>(x, y)), picture[x % 3]) << x;
}

// A test image whose channels follow x and y, wrapping at 256 through the uint8_t cast, with every
// pixel opaque.
std::shared_ptr<CSurface> gradient(int w, int h) {
    auto s = makeSurface();
    s->create(w, h, 2, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t *p = s->getLine(y) + x * 4;
            p[0] = static_cast<uint8_t>(x * 7 + y);
            p[1] = static_cast<uint8_t>(y * 5);
            p[2] = static_cast<uint8_t>(x ^ y);
            p[3] = 255;
        }
    return s;
}

// Equal only when the sizes match and every row agrees over a's pitch, which takes in any bytes
// past the last pixel.
bool samePixels(CSurface &a, CSurface &b) {
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(a.getLine(y), b.getLine(y), static_cast<size_t>(a.getPitch())) != 0)
            return false;
    return true;
}

TEST(SurfaceCopyTest, LargeReductionsGoThroughHalvings) {
    auto source = gradient(800, 600);
    auto direct = [&](CSurface &out, int w, int h, CSurface &from) {
        out.create(w, h, 2, 0);
        // Cleared first, so anything resampleSurface leaves unwritten is the same in the surfaces
        // later compared.
        out.clear();
        resampleSurface(out, w, h, 0, 0, static_cast<float>(from.getWidth()), static_cast<float>(from.getHeight()), 0,
                        0, from);
    };
    CSurface half, quarter, eighth;
    direct(half, 400, 300, *source); // a ratio of exactly 0.5 needs no halving
    direct(quarter, 200, 150, half);
    direct(eighth, 100, 75, quarter);

    CSurface viaOne;
    // A single 800 to 200 reduction must give the same bytes as two halvings, and 800 to 100 as
    // three, so ratios under 0.5 are reached through halvings.
    direct(viaOne, 200, 150, *source);
    EXPECT_TRUE(samePixels(viaOne, quarter));
    CSurface viaTwo;
    direct(viaTwo, 100, 75, *source);
    EXPECT_TRUE(samePixels(viaTwo, eighth));
}

TEST(SurfaceCopyTest, ResampleInterpolatesBetweenFourPixels) {
    // 2 x 2 to 4 x 4: the step is trunc(2 x 65535 / 4) = 32767, so the columns and rows 1, 2, 3
    // sit at weights 127, 255 and 127 (past the last source column, which is reused).
    const uint32_t corners[2][2] = {{0xFF000000u, 0xFFC86432u}, {0xFF6432C8u, 0x80FFFFFFu}};
    CSurface source;
    source.create(2, 2, 2, 0);
    for (int y = 0; y < 2; ++y)
        std::memcpy(source.getLine(y), corners[y], 8);
    CSurface target;
    target.create(4, 4, 2, 0);
    resampleSurface(target, 4, 4, 0, 0, 2, 2, 0, 0, source);
    struct Case {
        int x, y;
        uint32_t pixel;
    } cases[] = {
        {0, 0, 0xFF000000u},
        // Blue at (1, 1): top 0 + (50 x 127 >> 8) = 24, bottom 200 + (55 x 127 >> 8) = 227,
        // 24 + (203 x 127 >> 8) = 124 = 0x7C; alpha 255 + (-64 x 127 >> 8) = 223 = 0xDF.
        {1, 1, 0xDF89637Cu},
        {2, 1, 0xBFE2AF96u},
        {1, 2, 0xBFAF96E2u},
        {0, 2, 0xFF6331C7u},
        {3, 3, 0x80FFFFFFu},
    };
    // (0, 2) is column 0 at row weight 255: blue 200 × 255 >> 8 = 199 = 0xC7, green 49, red 99;
    // (3, 3) has the last pixel on both sides of both weights and comes out as 0x80FFFFFF.
    for (const Case &c : cases)
        EXPECT_EQ(target.getPixel(TPoint<int>(c.x, c.y)), c.pixel) << c.x << "," << c.y;
}

TEST(SurfaceCopyTest, ResampleStaysInsideBothSurfaces) {
    auto source = gradient(8, 8);
    CSurface target;
    target.create(10, 10, 2, 0);
    target.fill(0x11223344u);
    // A source rectangle past the source's end and a target rectangle past the target's edges.
    resampleSurface(target, 20, 20, 4.0f, 4.0f, 100.0f, 100.0f, 5.0f, -3.0f, *source);
    // Target drawing starts at x 5, so column 4 keeps the fill; rows from -3 are cut at 0, so row
    // 0 of column 5 is drawn.
    EXPECT_EQ(target.getPixel(TPoint<int>(4, 0)), 0x11223344u);
    EXPECT_NE(target.getPixel(TPoint<int>(5, 0)), 0x11223344u);
    // Scale 1 copies exactly.
    CSurface copy;
    copy.create(8, 8, 2, 0);
    resampleSurface(copy, 8, 8, 0, 0, 8, 8, 0, 0, *source);
    EXPECT_EQ(copy.getPixel(TPoint<int>(0, 0)), source->getPixel(TPoint<int>(0, 0)));
    // A rectangle starting before the source is cut at the start as well: it gives what the
    // part inside the source gives.
    CSurface early;
    early.create(8, 8, 2, 0);
    // From -4 to 8 the part inside is the whole 8 × 8 source, drawn over the whole target, so it
    // must match the scale-1 copy.
    resampleSurface(early, 8, 8, -4.0f, -4.0f, 12.0f, 12.0f, 0, 0, *source);
    EXPECT_TRUE(samePixels(early, copy));
}

} // namespace
} // namespace veltane
