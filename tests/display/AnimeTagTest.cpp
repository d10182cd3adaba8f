// The anime tag: init, add and end, with the frames' loans of images.
#include "display/AnimationLayer.h"
#include "display/LayerTagsTestSupport.h"
#include "display/SurfaceManager.h"

namespace veltane::test {
namespace {

// Log texts the tests look for in takeLog(): a file that cannot be used, and an id with no
// animation.
const char *const kFileNotUsable = "指定されたファイルは見つからないか、非対応形式です。";
const char *const kNoAnimation = "指定されたアニメーションが見つかりません。";

class AnimeTagTest : public LayerTagsTest {
protected:
    // Three 10 × 6 pictures that differ only in colour, so a frame's pixel tells which file it was
    // made from.
    AnimeTagTest() {
        writePng("f1.png", 10, 6, SURFACE_RGB32, 0xFF0000FF);
        writePng("f2.png", 10, 6, SURFACE_RGB32, 0xFF00FF00);
        writePng("f3.png", 10, 6, SURFACE_RGB32, 0xFFFF0000);
        harness.collectLog(1);
    }
    // nullptr when the id has no layer or its back page is not a CAnimationLayer, as for a picture
    // layer or a skipped init.
    CAnimationLayer *animation(const std::string &id) {
        std::shared_ptr<CVeltaneLayer> found = layer(id);
        return found ? dynamic_cast<CAnimationLayer *>(found->peekBackPage().get()) : nullptr;
    }
    // Binds the image once more to read its count, takes off that one bind and releases it, so the
    // result counts the binds held by others; 0 means no frame keeps the image.
    int binds(const std::string &name) {
        CSurfaceManager &surfaces = *stage().getSurfaceManager();
        std::shared_ptr<ISurface> surface = surfaces.bindSurface(name);
        int count = surfaces.getBindCount(surface.get()) - 1;
        surfaces.releaseSurface(surface.get());
        return count;
    }
};

TEST_F(AnimeTagTest, BuildsFramesAndRecordsEveryTag) {
    harness.dispatchText("[anime id=a mode=init file=f1.png loop=2 left=5]"
                         "[anime id=a mode=add file=f2.png time=100][anime id=a mode=end time=300]");
    CAnimationLayer *anime = animation("a");
    ASSERT_TRUE(anime);
    EXPECT_EQ(anime->getLoopCount(), 2);
    ASSERT_EQ(anime->getFrames().size(), 3u);
    // mode=end added the empty end mark at 300 as the third frame.
    EXPECT_FALSE(anime->getFrames().at(300));
    auto *first = dynamic_cast<ILayer *>(anime->getFrames().at(0).get());
    ASSERT_TRUE(first);
    // left=5 moves the first frame and its anchor to x 5.
    EXPECT_FLOAT_EQ(first->getX(), 5.0f);
    EXPECT_FLOAT_EQ(first->getAnchorX(), 5.0f);
    // Each of init, add and end is recorded under the id, in order.
    ASSERT_EQ(records()["a"].size(), 3u);
    EXPECT_EQ(v().getAttribute(records()["a"][0], "mode"), "init");
    EXPECT_EQ(v().getAttribute(records()["a"][2], "mode"), "end");
    EXPECT_EQ(takeLog(), "");

    // A new init starts a fresh record.
    harness.dispatchText("[anime id=a mode=init file=f3.png]");
    EXPECT_EQ(records()["a"].size(), 1u);
}

TEST_F(AnimeTagTest, InitWithAMissingFileChangesNothing) {
    harness.dispatchText("[anime id=a mode=init file=f1.png]");
    CAnimationLayer *before = animation("a");
    harness.dispatchText(
        "[anime id=a mode=init file=none.png][anime id=a mode=init file=f2.png mask=none.png]");
    EXPECT_NE(takeLog().find(kFileNotUsable), std::string::npos);
    // Neither failed init replaced the animation or added a record.
    EXPECT_EQ(animation("a"), before);
    EXPECT_EQ(records()["a"].size(), 1u);
    // The init whose mask was missing keeps no bind on f2.png.
    EXPECT_EQ(binds("f2.png"), 0);
}

TEST_F(AnimeTagTest, AddNeedsAnAnimationAndGivesBackWhatItDrops) {
    harness.dispatchText("[lyc id=pic file=f1.png][anime id=pic mode=add file=f2.png time=100]");
    EXPECT_NE(takeLog().find(kNoAnimation), std::string::npos);
    // The refused add holds no bind on f2.png, and pic keeps only its lyc record.
    EXPECT_EQ(binds("f2.png"), 0);
    EXPECT_EQ(records()["pic"].size(), 1u);

    harness.dispatchText("[anime id=a mode=init file=f1.png]"
                         "[anime id=a mode=add file=f2.png time=0]");
    EXPECT_EQ(takeLog(), "");
    // The frame count stays 1 and the f2.png this add bound is released.
    EXPECT_EQ(animation("a")->getFrames().size(), 1u);
    EXPECT_EQ(binds("f2.png"), 0);
    // Time 0 adds nothing but is recorded.
    EXPECT_EQ(records()["a"].size(), 2u);

    harness.dispatchText(
        "[anime id=a mode=add file=f2.png time=100][anime id=a mode=add file=f3.png time=100]");
    // Both adds used time 100; the later f3.png frame took that place, so the pixel is f3's red,
    // f2.png's bind is given back and f3.png holds one.
    auto *frame = dynamic_cast<ILayer *>(animation("a")->getFrames().at(100).get());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->getSurface()->getPixel(TPoint<int>(0, 0)), 0xFFFF0000u);
    EXPECT_EQ(binds("f2.png"), 0);
    EXPECT_EQ(binds("f3.png"), 1);
}

TEST_F(AnimeTagTest, ModesAreExact) {
    harness.dispatchText("[anime id=a mode=Init file=f1.png]");
    EXPECT_NE(takeLog().find("modeパラメータが不正です。"), std::string::npos);
    // A mode spelled Init is refused before any layer or record is made.
    EXPECT_FALSE(layer("a"));
    EXPECT_EQ(records().count("a"), 0u);
    harness.dispatchText("[anime id=none mode=end time=10]");
    EXPECT_NE(takeLog().find(kNoAnimation), std::string::npos);
}

TEST_F(AnimeTagTest, DebugSkipMakesAPlaceholder) {
    v().debugSkipTarget = 5;
    harness.dispatchText("[anime id=a mode=init file=f1.png][anime id=a mode=add file=f2.png time=10]");
    ASSERT_TRUE(layer("a"));
    // While skipping, the layer exists but its page is no CAnimationLayer and f1.png stays
    // unbound; both tags are still recorded.
    EXPECT_FALSE(animation("a"));
    EXPECT_EQ(records()["a"].size(), 2u);
    EXPECT_EQ(binds("f1.png"), 0);
    v().debugSkipTarget = 0;
}

} // namespace
} // namespace veltane::test
