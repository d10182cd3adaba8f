// Rectangles, matrices, blit regions and polygons.
#include <gtest/gtest.h>

#include "display/BlitRegion.h"
#include "geometry/Matrix2D.h"
#include "geometry/Rect.h"

namespace veltane {
namespace {

// One setter call on a 10x10 rectangle at the origin, with every expected edge and size
// afterwards.
struct RectCase {
    const char *what;
    void (*apply)(TRect<int> &);
    int left, top, width, height, right, bottom;
};

// Right and bottom are inclusive, so right = left + width - 1. For example setLeft(5, true) gives
// 5 + 10 - 1 = 14, setRight(20) without keepSize widens to 21, setBottom(4, true) moves top to 4 -
// 10 + 1 = -5, and width 0 leaves right at -1.
TEST(RectTest, SettersKeepTheInvariant) {
    const RectCase cases[] = {
        {"setLeft keepSize moves", [](TRect<int> &r) { r.setLeft(5, true); }, 5, 0, 10, 10, 14, 9},
        {"setLeft moves the edge", [](TRect<int> &r) { r.setLeft(5); }, 5, 0, 5, 10, 9, 9},
        {"setTop keepSize moves", [](TRect<int> &r) { r.setTop(-3, true); }, 0, -3, 10, 10, 9, 6},
        {"setTop moves the edge", [](TRect<int> &r) { r.setTop(4); }, 0, 4, 10, 6, 9, 9},
        {"setRight keepSize moves", [](TRect<int> &r) { r.setRight(20, true); }, 11, 0, 10, 10, 20, 9},
        {"setRight moves the edge", [](TRect<int> &r) { r.setRight(20); }, 0, 0, 21, 10, 20, 9},
        {"setBottom keepSize moves", [](TRect<int> &r) { r.setBottom(4, true); }, 0, -5, 10, 10, 9, 4},
        {"setBottom moves the edge", [](TRect<int> &r) { r.setBottom(4); }, 0, 0, 10, 5, 9, 4},
        {"setWidth 0", [](TRect<int> &r) { r.setWidth(0); }, 0, 0, 0, 10, -1, 9},
        {"setHeight 3", [](TRect<int> &r) { r.setHeight(3); }, 0, 0, 10, 3, 9, 2},
    };
    for (const RectCase &c : cases) {
        TRect<int> r(0, 0, 10, 10);
        c.apply(r);
        EXPECT_EQ(r.getLeft(), c.left) << c.what;
        EXPECT_EQ(r.getTop(), c.top) << c.what;
        EXPECT_EQ(r.getWidth(), c.width) << c.what;
        EXPECT_EQ(r.getHeight(), c.height) << c.what;
        EXPECT_EQ(r.getRight(), c.right) << c.what;
        EXPECT_EQ(r.getBottom(), c.bottom) << c.what;
    }
    TRect<int> one(10, 20, 1, 1);
    EXPECT_EQ(one.getRight(), 10);
    EXPECT_EQ(one.getBottom(), 20);
    // A default float rectangle reports right and bottom as 0.
    TRect<float> zero;
    EXPECT_EQ(zero.getRight(), 0.0f);
    EXPECT_EQ(zero.getBottom(), 0.0f);
}

// The translation goes through the earlier scale: 10 * 2 puts the origin at x 20.
TEST(MatrixTest, TranslateActsInLocalCoordinates) {
    CMatrix2D m;
    m.scale(2.0f, 2.0f);
    m.translate(10.0f, 0.0f);
    TPoint<float> p = m.transformPoint(0.0f, 0.0f);
    EXPECT_EQ(p.x, 20.0f);
    EXPECT_EQ(p.y, 0.0f);
}

// cos 90 comes out as exact zeros, so EXPECT_EQ can compare without a tolerance.
TEST(MatrixTest, RotateSnapsToExactZeros) {
    CMatrix2D m;
    m.rotate(90.0f);
    EXPECT_EQ(m.a, 0.0f);
    EXPECT_EQ(m.d, 0.0f);
    EXPECT_EQ(m.b, -1.0f);
    EXPECT_EQ(m.c, 1.0f);
    // Clockwise on screen (y down): the x axis turns onto the y axis.
    TPoint<float> p = m.transformPoint(1.0f, 0.0f);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 1.0f);
}

// m maps (2,2) to (5 + 2 * 2, 7 + 2 * 4) = (9,15), so its inverse brings (9,15) back to (2,2).
TEST(MatrixTest, InverseAndSingularCopy) {
    CMatrix2D m;
    m.translate(5.0f, 7.0f);
    m.scale(2.0f, 4.0f);
    CMatrix2D inv(m, CMatrix2D::Inverse());
    TPoint<float> p = inv.transformPoint(9.0f, 15.0f);
    EXPECT_FLOAT_EQ(p.x, 2.0f);
    EXPECT_FLOAT_EQ(p.y, 2.0f);

    // A zero scale makes the matrix singular, and the inverse constructor then yields an unchanged
    // copy.
    CMatrix2D singular;
    singular.translate(3.0f, 4.0f);
    singular.scale(0.0f, 1.0f);
    CMatrix2D same(singular, CMatrix2D::Inverse());
    EXPECT_TRUE(same == singular);
}

// A source of -5,-5 with size 10 loses its first 5 columns and rows, giving src 5,5, dst 0,0 and
// size 5x5. A source starting at x 100 on a target 100 wide, or a target clip at x 100, gives no
// valid region.
TEST(BlitRegionTest, Cases) {
    struct Case {
        const char *what;
        TRect<int> source, target;
        bool hasTargetClip;
        TRect<int> targetClip;
        bool valid;
        int srcX, srcY, dstX, dstY, width, height;
    } cases[] = {
        {"partly above and left", {-5, -5, 10, 10}, {0, 0, 100, 100}, false, {}, true, 5, 5, 0, 0, 5, 5},
        {"inside", {10, 20, 30, 40}, {0, 0, 100, 100}, false, {}, true, 0, 0, 10, 20, 30, 40},
        {"right of the target", {100, 0, 10, 10}, {0, 0, 100, 100}, false, {}, false, 0, 0, 0, 0, 0, 0},
        {"target clip beyond the width",
         {0, 0, 10, 10},
         {0, 0, 100, 100},
         true,
         {100, 0, 5, 5},
         false,
         0,
         0,
         0,
         0,
         0,
         0},
        {"target clip cuts",
         {0, 0, 50, 50},
         {0, 0, 100, 100},
         true,
         {10, 20, 30, 5},
         true,
         10,
         20,
         10,
         20,
         30,
         5},
    };
    for (const Case &c : cases) {
        CBlitRegion r =
            computeBlitRegion(c.source, c.target, nullptr, c.hasTargetClip ? &c.targetClip : nullptr);
        // Offsets and sizes are checked only for valid regions.
        EXPECT_EQ(r.valid != 0, c.valid) << c.what;
        if (!c.valid)
            continue;
        EXPECT_EQ(r.srcX, c.srcX) << c.what;
        EXPECT_EQ(r.srcY, c.srcY) << c.what;
        EXPECT_EQ(r.dstX, c.dstX) << c.what;
        EXPECT_EQ(r.dstY, c.dstY) << c.what;
        EXPECT_EQ(r.width, c.width) << c.what;
        EXPECT_EQ(r.height, c.height) << c.what;
    }
}

// Starting from an empty rectangle, setRight and setBottom give edges at x 0..9 and y 0..4. The
// ring uses those edge values and repeats its first corner to close, so it has 5 points.
TEST(BlitRegionTest, PolygonOfIdentityRectangle) {
    TRect<float> rect;
    rect.setRight(9.0f);
    rect.setBottom(4.0f);
    auto ring = transformRectToPolygon(CMatrix2D(), rect);
    ASSERT_EQ(ring.size(), 5u);
    const float expected[5][2] = {{0, 0}, {9, 0}, {9, 4}, {0, 4}, {0, 0}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ring[i].x, expected[i][0]);
        EXPECT_EQ(ring[i].y, expected[i][1]);
    }
}

} // namespace
} // namespace veltane
