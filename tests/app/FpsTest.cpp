// The frame pacer against a test clock.
#include "app/Fps.h"
#include "platform/Clock.h"

#include <cstdlib>
#include <gtest/gtest.h>

using namespace veltane;

namespace {

// Each test starts the test clock at 10000 ms and swaps the pacer's sleep for one that counts
// calls and moves the test clock by the slept milliseconds. Sleeping therefore costs no real time,
// and every wait shows up as clock movement that the tests can read.
struct PacerFixture : ::testing::Test {
    CFps fps;
    int sleeps = 0;
    void SetUp() override {
        platform::setTestTimeMs(10000);
        fps.setSleepFunction([this](uint32_t ms) {
            ++sleeps;
            platform::advanceTestTimeMs(ms);
        });
    }
    // Clears the test clock so that it does not carry into the next test.
    void TearDown() override { platform::clearTestTimeMs(); }
};

} // namespace

// Each frame does 5 ms of its own work. The pacer is expected to sleep off the rest of a 1000/60
// ms slot, so drawn frames land 16 or 17 ms apart and 59 to 61 of them fit into one second.
TEST_F(PacerFixture, SixtyFramesFitInOneSecond) {
    fps.waitNextFrame();
    uint32_t start = platform::getTimeMs();
    int drawn = 0;
    uint32_t lastDraw = start;
    while (platform::getTimeMs() - start < 1000) {
        platform::advanceTestTimeMs(5); // the frame's own work
        fps.waitNextFrame();
        if (!fps.isSkipDraw()) {
            ++drawn;
            // Frames are drawn 16 or 17 ms apart, never late.
            uint32_t gap = fps.getNow() - lastDraw;
            EXPECT_TRUE(gap == 16 || gap == 17) << gap;
            lastDraw = fps.getNow();
        }
    }
    EXPECT_GE(drawn, 59);
    EXPECT_LE(drawn, 61);
}

// With 16.67 ms slots, the 40 ms frame ends about 23 ms past its slot. The test expects the next
// two waits to skip drawing while the schedule catches up, and the third to draw again.
TEST_F(PacerFixture, LateFramesSkipDrawingUntilCaughtUp) {
    fps.waitNextFrame();
    platform::advanceTestTimeMs(5);
    fps.waitNextFrame(); // on time, sleeps to the frame boundary
    EXPECT_FALSE(fps.isSkipDraw());
    platform::advanceTestTimeMs(40); // a slow frame
    fps.waitNextFrame();
    EXPECT_TRUE(fps.isSkipDraw());
    fps.waitNextFrame();
    EXPECT_TRUE(fps.isSkipDraw());
    fps.waitNextFrame();
    EXPECT_FALSE(fps.isSkipDraw());
}

TEST_F(PacerFixture, LongStallRestartsTheSchedule) {
    // A stall of a whole second or more restarts; one just short of it is merely late.
    struct Case {
        uint32_t stall;
        bool restarts;
    } cases[] = {{999, false}, {1000, true}, {1500, true}};
    for (const Case &c : cases) {
        CFps pacer;
        pacer.setSleepFunction([](uint32_t ms) { platform::advanceTestTimeMs(ms); });
        pacer.waitNextFrame();
        platform::advanceTestTimeMs(c.stall);
        pacer.waitNextFrame();
        EXPECT_EQ(pacer.isSkipDraw(), !c.restarts) << c.stall;
        if (c.restarts)
            EXPECT_EQ(pacer.getRemainder(), 0.0f) << c.stall;
        else
            EXPECT_NEAR(pacer.getRemainder(), 1000.0f / 60.0f, 0.001f) << c.stall;
    }
}

// In free run, waits neither sleep nor skip drawing.
TEST_F(PacerFixture, FreeRunNeverSleeps) {
    fps.setFreeRun(true);
    for (int i = 0; i < 10; ++i) {
        fps.waitNextFrame();
        EXPECT_FALSE(fps.isSkipDraw());
    }
    EXPECT_EQ(sleeps, 0);
}

// TZ is saved, set to UTC, and put back, with tzset after each change. Local time of 0 must then
// read 1970-01-01 00:00:00. None of the hour, minute or second is negative, so a sum of 0 means
// all three are 0.
TEST(TimeHelpers, SplitLocalTimeOfZeroInUtc) {
    const char *old = getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    int32_t y, mo, d, h, mi, s;
    splitLocalTime(y, mo, d, h, mi, s, 0);
    EXPECT_EQ(y, 1970);
    EXPECT_EQ(mo, 1);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h + mi + s, 0);
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}
