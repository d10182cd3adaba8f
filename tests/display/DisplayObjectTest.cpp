// Display objects: dirty flags through the frame passes, rotation normalisation, alpha.
#include <gtest/gtest.h>

#include "display/DisplayTestSupport.h"

namespace veltane {
namespace {

using test::runFrame;
using test::TestContainer;

// Records what the hooks receive.
class Probe : public CDisplayObject {
public:
    // Counts update calls and keeps the dirty word the pass handed in, so a test can compare the
    // flags passed down this frame with the object's own stored word.
    void onUpdate(CMatrix2D &, float, int dirty) override {
        ++updates;
        lastUpdateDirty = dirty;
    }
    // Keeps the alpha this object was drawn with, which is already multiplied by every ancestor's
    // alpha.
    void onRender(CMatrix2D &, float alpha, int) override {
        ++renders;
        lastAlpha = alpha;
    }
    // Reads the stored word directly, because getDirtyFlags can report something else, as
    // ZeroAlphaRule shows while alpha is zero.
    int flagsWord() const { return dirtyFlags; }
    int updates = 0;
    int renders = 0;
    // The -1 values mean the hook has not run yet.
    int lastUpdateDirty = -1;
    float lastAlpha = -1.0f;
};

TEST(DisplayObjectTest, ZeroScaleSkipsSubtreeAndKeepsFlags) {
    TestContainer root;
    auto child = std::make_shared<Probe>();
    root.children.push_back(child);
    // A zero horizontal scale makes the frame skip the whole subtree, and the end-of-frame clear
    // leaves MATRIX and REDRAW set on both nodes, so the work is still pending once the scale is
    // valid again.
    root.setScaleX(0.0f);
    runFrame(root);
    EXPECT_EQ(child->updates, 0);
    EXPECT_EQ(child->renders, 0);
    EXPECT_EQ(root.getDirtyFlags() & (DIRTY_MATRIX | DIRTY_REDRAW), DIRTY_MATRIX | DIRTY_REDRAW);
    EXPECT_EQ(child->flagsWord(), DIRTY_MATRIX | DIRTY_REDRAW);
    EXPECT_TRUE(root.isVisible());

    // Two frames with a valid scale: the child is updated in each one, and its stored word ends
    // cleared.
    root.setScaleX(1.0f);
    runFrame(root);
    runFrame(root);
    EXPECT_EQ(child->updates, 2);
    EXPECT_EQ(child->flagsWord(), 0);
}

// Each case checks the dirty word a parent change passes down to its child: a move gives only
// MATRIX, rotation and scale also give REDRAW, and an alpha change passes nothing down.
TEST(DisplayObjectTest, ParentChangesReachChildren) {
    struct Case {
        const char *what;
        void (*change)(TestContainer &);
        int expected;
    } cases[] = {
        {"move", [](TestContainer &p) { p.setX(10.0f); }, DIRTY_MATRIX},
        {"rotate", [](TestContainer &p) { p.setRotation(30.0f); }, DIRTY_MATRIX | DIRTY_REDRAW},
        {"scale", [](TestContainer &p) { p.setScaleY(2.0f); }, DIRTY_MATRIX | DIRTY_REDRAW},
        {"alpha only", [](TestContainer &p) { p.setAlpha(0.5f); }, 0},
    };
    for (const Case &c : cases) {
        TestContainer parent;
        auto child = std::make_shared<Probe>();
        parent.children.push_back(child);
        // Two full frames consume and clear the fresh child's initial flags, so the assertion
        // starts from zero.
        runFrame(parent);
        runFrame(parent);
        ASSERT_EQ(child->flagsWord(), 0) << c.what;
        c.change(parent);
        // Only the update pass runs, with no clear, so lastUpdateDirty holds exactly what the
        // parent passed down for this change.
        parent.update(CMatrix2D(), 1.0f);
        EXPECT_EQ(child->lastUpdateDirty, c.expected) << c.what;
        // Per frame only: the child's stored word is not changed.
        EXPECT_EQ(child->flagsWord(), 0) << c.what;
    }
}

TEST(DisplayObjectTest, SetRotationNormalises) {
    // The results match a remainder by 360 that keeps the input's sign: 725.5 - 2 * 360 = 5.5,
    // -370.5 + 360 = -10.5, and 359.5 is already in range.
    const float cases[][2] = {{-370.5f, -10.5f}, {725.5f, 5.5f}, {360.0f, 0.0f}, {-720.25f, -0.25f}, {359.5f, 359.5f}};
    for (const auto &c : cases) {
        CDisplayObject o;
        o.setRotation(c[0]);
        EXPECT_EQ(o.getRotation(), c[1]) << c[0];
    }
    Probe p;
    runFrame(p);
    runFrame(p);
    // 360 normalises to 0, which equals the current rotation, so nothing is flagged.
    p.setRotation(360.0f);
    EXPECT_EQ(p.flagsWord(), 0);
}

TEST(DisplayObjectTest, ZeroAlphaRule) {
    Probe p;
    runFrame(p);
    runFrame(p);
    p.setAlpha(0.0f);
    runFrame(p);
    runFrame(p);
    ASSERT_EQ(p.flagsWord(), 0);
    // With alpha zero, a flag is still stored but getDirtyFlags reports 0. A position change is
    // reported anyway, together with the REDRAW stored before it.
    p.addDirtyFlags(DIRTY_REDRAW);
    EXPECT_EQ(p.flagsWord(), DIRTY_REDRAW);
    EXPECT_EQ(p.getDirtyFlags(), 0);
    p.setX(3.0f);
    EXPECT_EQ(p.getDirtyFlags(), DIRTY_MATRIX | DIRTY_REDRAW);
}

TEST(DisplayObjectTest, AlphaMultipliesAndTinyAlphaSkipsDrawButCountsAlpha) {
    TestContainer parent;
    auto child = std::make_shared<Probe>();
    parent.children.push_back(child);
    parent.setAlpha(0.5f);
    child->setAlpha(0.5f);
    runFrame(parent);
    // Alphas multiply down the tree: 0.5 * 0.5 = 0.25.
    EXPECT_EQ(child->lastAlpha, 0.25f);
    // An alpha of 1e-8 skips the child's draw, so renders stays at 1, yet the alpha change still
    // counts as handled and its flag is cleared.
    child->setAlpha(1e-8f);
    parent.render(CMatrix2D(), 1.0f);
    parent.clearDirtyFlags();
    EXPECT_EQ(child->renders, 1);
    EXPECT_EQ(child->flagsWord() & DIRTY_ALPHA, 0);
}

// A node that moves itself during the update pass, after its matrix was rebuilt.
class SelfMover : public CDisplayObject {
public:
    // Moves once, during the update pass, after the matrix for this frame has already been
    // rebuilt; resetting moveTo stops the move from repeating.
    void onUpdate(CMatrix2D &, float, int) override {
        if (moveTo >= 0.0f)
            setX(moveTo);
        moveTo = -1.0f;
    }
    float moveTo = -1.0f;
};

// The MATRIX flag raised by setX inside onUpdate comes after the rebuild that consumed the earlier
// one, so the clear must keep it. The next frame then builds tx 40 and ty 1.
TEST(DisplayObjectTest, FlagRaisedAfterItsConsumerRanSurvivesTheClear) {
    SelfMover o;
    runFrame(o);
    o.setY(1.0f); // the matrix is rebuilt in the next update pass ...
    o.moveTo = 40.0f; // ... and the object then moves again in the same pass
    runFrame(o);
    EXPECT_NE(o.getDirtyFlags() & DIRTY_MATRIX, 0);
    runFrame(o);
    EXPECT_EQ(o.getWorldMatrix().tx, 40.0f);
    EXPECT_EQ(o.getWorldMatrix().ty, 1.0f);
}

// A default object has no size, so it leaves the rectangle's edges unchanged and adds no polygon.
TEST(DisplayObjectTest, BoundingRectAndPolygonOfZeroSizeChangeNothing) {
    CDisplayObject o;
    TRect<float> rect(1.0f, 2.0f, 3.0f, 4.0f);
    o.addBoundingRect(rect, CMatrix2D(), false);
    EXPECT_TRUE(rect.sameEdges(TRect<float>(1.0f, 2.0f, 3.0f, 4.0f)));
    PolygonList polygons;
    o.addBoundingPolygon(polygons, CMatrix2D(), false);
    EXPECT_TRUE(polygons.empty());
}

} // namespace
} // namespace veltane
