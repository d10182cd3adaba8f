// Animation layers on a fake clock: frame choice, loop counts, long pauses and drawing.
#include <gtest/gtest.h>

#include "display/AnimationLayer.h"
#include "display/LayerSetTestSupport.h"
#include "platform/Clock.h"

namespace veltane {
namespace {

// Every fake time is kStart plus an offset, so frameAt's arguments read as milliseconds since the
// animation began.
constexpr uint32_t kStart = 100000;

class AnimationLayerTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setTestTimeMs(kStart); }
    // Clears the fake time so no test's clock carries into the next.
    void TearDown() override { platform::clearTestTimeMs(); }

    // Frames at 0 and 100 ms, end mark at 200 ms; the clock starts on the first advance.
    std::shared_ptr<CAnimationLayer> twoFrames(int loops) {
        // Set again here because some tests build a second animation after frameAt has moved the
        // clock.
        platform::setTestTimeMs(kStart);
        auto anime = std::make_shared<CAnimationLayer>();
        anime->resetFrames(std::make_shared<CDisplayObject>());
        anime->addFrame(std::make_shared<CDisplayObject>(), 100);
        anime->addFrame(nullptr, 200);
        anime->setLoop(loops);
        anime->advance();
        return anime;
    }
    // Moves the fake clock to sinceStart after kStart, advances, and returns the time key of the
    // frame now shown, 0 or 100 here.
    uint32_t frameAt(CAnimationLayer &anime, uint32_t sinceStart) {
        platform::setTestTimeMs(kStart + sinceStart);
        anime.advance();
        return anime.getCurrentTime();
    }
};

TEST_F(AnimationLayerTest, LoopCounts) {
    struct Step {
        uint32_t at;
        uint32_t frame;
    };
    // loops -1 repeats without end (1050 is five 200 ms cycles plus 50, frame 0); 0 plays once and
    // holds frame 100; 1 plays a second pass, so 250 is frame 0 again, but 450, past that pass's
    // end at 400, holds frame 100.
    struct Case {
        int loops;
        std::vector<Step> steps;
    } cases[] = {
        {-1, {{0, 0}, {99, 0}, {100, 100}, {199, 100}, {250, 0}, {350, 100}, {1050, 0}}},
        {0, {{50, 0}, {100, 100}, {250, 100}, {5000, 100}}},
        {1, {{150, 100}, {250, 0}, {350, 100}, {450, 100}, {10000, 100}}},
    };
    for (const Case &c : cases) {
        auto anime = twoFrames(c.loops);
        // The steps of one case share one animation, so their times rise.
        for (const Step &s : c.steps)
            EXPECT_EQ(frameAt(*anime, s.at), s.frame) << "loops " << c.loops << " at " << s.at;
    }
}

TEST_F(AnimationLayerTest, LongPausePassesEverythingDueInOneCall) {
    auto forever = twoFrames(-1);
    // 1000050 is 5000 cycles plus 50, so frame 0; plus 150 gives frame 100, all passed in one
    // advance.
    EXPECT_EQ(frameAt(*forever, 1000050), 0u);
    EXPECT_EQ(frameAt(*forever, 1000150), 100u);

    auto three = twoFrames(3);
    EXPECT_EQ(frameAt(*three, 1000050), 100u) << "all repeats are used up";
    // getLoopCount is the repeats still left: three repeats make four passes ending at 800, long
    // before 1000050.
    EXPECT_EQ(three->getLoopCount(), 0);
    EXPECT_FALSE(three->hasNextFrame());

    // A 1 ms cycle after most of the clock's range: whole cycles are skipped, not walked.
    auto quick = std::make_shared<CAnimationLayer>();
    quick->resetFrames(std::make_shared<CDisplayObject>());
    quick->addFrame(nullptr, 1);
    quick->advance();
    // The start time moves to the beginning of the cycle in progress, kStart + 4000000000 =
    // 4000100000, which still fits in 32 bits.
    EXPECT_EQ(frameAt(*quick, 4000000000u), 0u);
    EXPECT_EQ(quick->getStartTime(), kStart + 4000000000u);
}

TEST_F(AnimationLayerTest, FramesAndEndMark) {
    auto anime = std::make_shared<CAnimationLayer>();
    auto first = std::make_shared<CDisplayObject>();
    anime->resetFrames(first);
    anime->addFrame(std::make_shared<CDisplayObject>(), 0); // ignored
    EXPECT_EQ(anime->getFrames().at(0), first);
    anime->addFrame(std::make_shared<CDisplayObject>(), 100);
    anime->advance();
    // Before 100 ms the frame at 100 is still to come.
    EXPECT_TRUE(anime->hasNextFrame());
    // Without an end mark the last frame stays.
    EXPECT_EQ(frameAt(*anime, 5000), 100u);
    EXPECT_FALSE(anime->hasNextFrame());
}

TEST_F(AnimationLayerTest, DrawsTheCurrentFrameAndAsksForFrames) {
    test::SoftwareScene scene(4, 2);
    auto anime = std::make_shared<CAnimationLayer>();
    anime->resetFrames(scene.imageLayer(4, 2, 0xFFFF0000u, 0, 0));
    anime->addFrame(scene.imageLayer(2, 2, 0xFF0000FFu, 0, 0), 100);
    anime->addFrame(nullptr, 200);
    EXPECT_EQ(anime->getWidth(), 4.0f) << "the size is the first frame's";
    auto layer = std::make_shared<CLayerSet>(scene.renderer, anime);
    scene.draw(*layer);
    EXPECT_GT(scene.pixel(3, 0) >> 16, 0xF0u);
    layer->clearDirtyFlags();
    EXPECT_EQ(layer->getDirtyFlags() & DIRTY_REDRAW, 0);

    // Only the clock moves; reading the dirty flags is enough to see that the frame at 100 is due.
    platform::setTestTimeMs(kStart + 120);
    EXPECT_NE(layer->getDirtyFlags() & DIRTY_REDRAW, 0) << "a due frame makes the stage draw";
    scene.draw(*layer);
    EXPECT_GT(scene.pixel(0, 0) & 0xFFu, 0xF0u);
    // The blue frame is 2 pixels wide, so column 3 shows 0 rather than the red frame's colour.
    EXPECT_EQ(scene.pixel(3, 0), 0u);
}

} // namespace
} // namespace veltane
