// Memory surfaces: creation, the size caps, fill, clear and pixel reads, and what their pixels
// hold of marked work's account and the bounds in force where they are made.
#include <gtest/gtest.h>

#include "display/MarkedDecode.h"
#include "display/PictureBound.h"
#include "display/Surface.h"

namespace veltane {
namespace {

TEST(SurfaceTest, CreateCases) {
    struct Case {
        const char *what;
        int w, h, format;
        bool fails;
        bool keepsOld;  // the earlier 4x4 surface is untouched
        bool hasPixels; // afterwards
    } cases[] = {
        {"zero width", 0, 10, 2, true, true, true},
        {"negative height", 5, -1, 1, true, true, true},
        {"unknown format", 4, 4, 3, true, false, false},
        {"side over the cap", 32768, 1, 0, true, true, true},
        {"bytes over the cap", 32767, 32767, 2, true, true, true},
        {"largest side, small area", 32767, 1, 2, false, false, true},
        {"format 0", 3, 2, 0, false, false, true},
    };
    for (const Case &c : cases) {
        CSurface s;
        ASSERT_FALSE(s.create(4, 4, 1, 0));
        EXPECT_EQ(s.create(c.w, c.h, c.format, 0), c.fails) << c.what;
        if (c.keepsOld) {
            EXPECT_EQ(s.getWidth(), 4) << c.what;
            EXPECT_EQ(s.getFormat(), 1) << c.what;
        }
        EXPECT_EQ(s.getLine(0) != nullptr, c.hasPixels) << c.what;
    }
}

TEST(SurfaceTest, SizeCapsAreSharedWithReaders) {
    EXPECT_TRUE(isSurfaceSizeAllowed(8192, 8192, 2)); // exactly 256 MiB
    EXPECT_FALSE(isSurfaceSizeAllowed(8192, 8193, 2));
    EXPECT_TRUE(isSurfaceSizeAllowed(16384, 16384, 0));
    EXPECT_FALSE(isSurfaceSizeAllowed(0x7FFFFFFF, 0x7FFFFFFF, 0)); // no overflow in the product
    EXPECT_FALSE(isSurfaceSizeAllowed(1, 1, 7));
}

TEST(SurfaceTest, FillClearAndGetPixel) {
    struct Case {
        int format;
        uint32_t fillValue;
        uint32_t expected;
    } cases[] = {
        {1, 0xFF000000u, 0xFF000000u},
        {0, 0xFF000000u, 0u},
        {0, 0x123456ABu, 0xABu},
        {2, 0x80402010u, 0x80402010u},
    };
    for (const auto &c : cases) {
        CSurface s;
        ASSERT_FALSE(s.create(3, 2, c.format, 0));
        s.fill(c.fillValue);
        EXPECT_EQ(s.getPixel(TPoint<int>(2, 1)), c.expected);
        EXPECT_EQ(s.getByteSize(), 6 * s.getBytesPerPixel());
        EXPECT_EQ(s.getPitch(), 3 * s.getBytesPerPixel());
        s.clear();
        EXPECT_EQ(s.getPixel(TPoint<int>(1, 1)), 0u);
    }
    CSurface gray;
    gray.create(2, 2, 0, 0);
    gray.getLine(1)[1] = 200;
    EXPECT_EQ(gray.getPixel(TPoint<int>(1, 1)), 200u);
    CSurface empty;
    EXPECT_EQ(empty.getPixel(TPoint<int>(0, 0)), 0xFFFFFFFFu);
    empty.fill(1); // no pixels: nothing happens
    empty.clear();
}

TEST(SurfaceTest, ExtendEdgesChangesNothingOnMemorySurface) {
    CSurface s;
    s.create(3, 3, 2, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
            s.getLine(y)[x] = static_cast<uint8_t>(y * 12 + x);
    s.extendEdges();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(s.getLine(y)[x], y * 12 + x);
    EXPECT_EQ(s.getTextureWidth(), 3);
    EXPECT_EQ(s.getTextureHeight(), 3);
}

// A surface made while marked work decodes on its thread holds its pixels' bytes in the account
// for as long as they live: made again larger it holds the new size, made again smaller or at
// the size of its memory it keeps that memory and its charge (in one step, so that a picture
// made again at its size never needs room twice), made again for the game's own work or dropped
// it gives them back; pixels the account or a bound in force refuses are not made, and the
// surface stays as it was.
TEST(SurfaceTest, PixelsMadeForMarkedWorkHoldTheirBytesInTheAccountWhileTheyLive) {
    constexpr uint64_t kSessionBytes = trust::CMarkedSpending::kSessionBytes;
    auto spending = std::make_shared<trust::CMarkedSpending>();
    auto surface = std::make_shared<CSurface>();
    struct Step {
        const char *what;
        int width, height, format;
        bool marked;
        uint64_t keptElsewhere; // what the account holds besides, before the step (as Lua's)
        int boundSide;          // a bound in force on both sides; 0: none
        bool fails;
        uint64_t charged; // what the surface holds after the step
    };
    const Step steps[] = {
        {"made for marked work", 100, 50, SURFACE_ARGB32, true, 0, 0, false, 20000},
        {"made again larger", 200, 100, SURFACE_ARGB32, true, 0, 0, false, 80000},
        {"made again smaller, in its memory", 10, 10, SURFACE_ALPHA8, true, 0, 0, false, 80000},
        {"made again at its memory's size with the account full", 100, 200, SURFACE_ARGB32, true,
         kSessionBytes - 80000, 0, false, 80000},
        {"made again larger past the account", 101, 200, SURFACE_ARGB32, true, kSessionBytes - 80000, 0, true,
         80000},
        {"past the pixels of one marked picture", 4097, 4096, SURFACE_ALPHA8, true, 0, 0, true, 80000},
        {"past a bound in force", 65, 64, SURFACE_ALPHA8, true, 0, 64, true, 80000},
        {"the game's own past a bound in force", 65, 64, SURFACE_ALPHA8, false, 0, 64, true, 80000},
        {"made again for the game's own work", 4096, 4096, SURFACE_ALPHA8, false, 0, 0, false, 0},
        {"made again by marked work in the game's memory", 4096, 4096, SURFACE_ALPHA8, true, 0, 0, false,
         4096u * 4096u},
        {"the game's own again, smaller: new memory", 8, 8, SURFACE_RGB32, false, 0, 0, false, 0},
        {"marked work's within a bound in force", 64, 64, SURFACE_ALPHA8, true, 0, 64, false, 4096},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(spending->keep(trust::KeptKind::Lua, step.keptElsewhere));
        const int widthBefore = surface->getWidth();
        bool failed;
        {
            std::unique_ptr<CPictureBound> bound;
            if (step.boundSide > 0)
                bound = std::make_unique<CPictureBound>(step.boundSide, step.boundSide);
            std::unique_ptr<CMarkedDecode> decode;
            if (step.marked)
                decode = std::make_unique<CMarkedDecode>(spending);
            failed = surface->create(step.width, step.height, step.format, 0);
        }
        spending->letGo(trust::KeptKind::Lua, step.keptElsewhere);
        EXPECT_EQ(failed, step.fails);
        EXPECT_EQ(surface->getWidth(), step.fails ? widthBefore : step.width);
        EXPECT_EQ(surface->getChargedBytes(), step.charged);
        EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), step.charged);
    }
    surface.reset();
    EXPECT_EQ(spending->kept(trust::KeptKind::Pictures), 0u) << "given back with the surface";
}

} // namespace
} // namespace veltane
