// Tweens, easing curves, queues and the registry.
#include "display/Tween.h"
#include "display/Easing.h"
#include "display/TweenQueue.h"
#include "display/TweenRegistry.h"

#include <gtest/gtest.h>
#include <vector>

using namespace veltane;

namespace {

// Values of every curve for b = 10, c = 200, d = 1000 at t = 250, 500 and 800, worked out
// from the curve definitions independently of this code.
struct CurveCase {
    int code;
    double values[3];
};
// Row 0 is the straight line: 10 + 200 * 250 / 1000 = 60 at t = 250, then 110 at 500 and 170 at
// 800.
const CurveCase kCurves[] = {
    {0, {60.0, 110.0, 170.0}},
    {1, {22.5, 60.0, 138.0}},
    {2, {97.5, 160.0, 202.0}},
    {3, {35.0, 110.0, 194.0}},
    {4, {13.125, 35.0, 112.40000000000002}},
    {5, {125.625, 185.0, 208.4}},
    {6, {22.5, 110.0, 203.6}},
    {7, {10.78125, 22.5, 91.92000000000002}},
    {8, {146.71875, 197.5, 209.67999999999998}},
    {9, {16.25, 110.0, 207.44}},
    {10, {10.1953125, 16.25, 75.53600000000002}},
    {11, {162.5390625, 203.75, 209.936}},
    {12, {13.125, 110.0, 208.976}},
    {13, {11.10485434560398, 16.25, 60.000000000000014}},
    {14, {174.64466094067262, 203.75, 209.21875}},
    {15, {13.125, 110.0, 208.4375}},
    {16, {16.35083268962915, 36.79491924311228, 90.00000000000003}},
    {17, {142.28756555322954, 183.20508075688772, 205.95917942265424}},
    {18, {23.39745962155614, 110.0, 201.65151389911682}},
    {19, {25.22409433412392, 68.57864685355256, 148.19660777653093}},
    {20, {86.53668849222088, 151.4213593281715, 200.2113054202406}},
    {21, {39.28932342677628, 110.000004371139, 190.90170354836022}},
    {22, {-2.82731294631958, -7.539501190185547, 68.83955078125001}},
    {23, {173.48193883895874, 227.53950119018555, 219.29011230468748}},
    {24, {-9.936369150406108, 110.0, 228.5111315075119}},
    {25, {8.89514565439603, 6.874999561584075, -15.00000026727584}},
    {26, {192.3223337179377, 213.12500091160558, 210.3906251645765}},
    {27, {12.393888963947026, 110.0000000000001, 210.78124980584914}},
    {28, {15.468751117587033, 56.87499776482542, 149.5}},
    {29, {104.53125, 163.12500223517458, 197.99999970197683}},
    {30, {33.43749888241271, 110.0, 187.2499986588957}},
};

} // namespace

// Each of the 31 rows is checked at all three times to within 1e-9; the last two arguments of ease
// are zero, the setting the table was worked out for.
TEST(Easing, EveryCurveAtThreePoints) {
    const double times[3] = {250, 500, 800};
    for (const CurveCase &c : kCurves)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(ease(c.code, times[i], 10, 200, 1000, 0, 0), c.values[i], 1e-9)
                << "code " << c.code << " t " << times[i];
}

// Codes above the table, negative codes and very large codes all fall back to the row 0 result at
// t = 250.
TEST(Easing, CodesOutsideTheTableAreLinear) {
    for (int code : {31, -5, 1000})
        EXPECT_DOUBLE_EQ(ease(code, 250, 10, 200, 1000, 0, 0), 60.0) << code;
}

TEST(Easing, EveryCurveStartsAndEndsOnItsValues) {
    // Near, not exact: the single-precision constants leave a few millionths at the ends.
    for (int code = 0; code <= 30; ++code) {
        // b at t = 0, and b + c = 210 at t = d = 1000.
        EXPECT_NEAR(ease(code, 0, 10, 200, 1000, 0, 0), 10.0, 2e-5) << code;
        EXPECT_NEAR(ease(code, 1000, 10, 200, 1000, 0, 0), 210.0, 2e-5) << code;
    }
}

TEST(Easing, BounceBoundaryTakesTheSecondBranch) {
    // Every test in the bounce curve is strict: exactly on the first boundary is the second arc.
    EXPECT_DOUBLE_EQ(easeOutBounce(0.3636363744735718, 0, 1, 1), 1.0000000149011614);
    // This value is less than 1e-7 from the expected one, so a change to the comparison at the
    // boundary shows up here.
    EXPECT_NE(easeOutBounce(0.3636363744735718, 0, 1, 1), 1.0000000596046457);
}

TEST(Easing, AmplitudeAndPeriodShapeElasticAndBack) {
    // With b = 0 and c = 100, these fix the results when the sixth or seventh argument is
    // non-zero; code 22 only has to differ from its result with both at zero.
    EXPECT_NEAR(ease(26, 250, 0, 100, 1000, 50, 200), 100.00000309086202, 1e-9);
    EXPECT_NEAR(ease(25, 300, 0, 100, 1000, 150, 0), 0.3658172541835913, 1e-9);
    EXPECT_NE(ease(22, 500, 0, 100, 1000, 3, 0), ease(22, 500, 0, 100, 1000, 0, 0));
}

namespace {

// Keeps every value a tween's setter receives, so a test can check both the latest value and how
// many values were applied.
template <typename T> struct Recorder {
    std::vector<T> values;
    std::function<void(T)> setter() {
        // Captures this, so the recorder must outlive every tween that holds the setter.
        return [this](T v) { values.push_back(v); };
    }
    // Calling back() on an empty vector is undefined, so each test calls this only after an update
    // has applied a value.
    T last() const { return values.back(); }
};

} // namespace

TEST(Tween, FirstUpdateAppliesTheStartValueThenTheCurve) {
    Recorder<int> r;
    // Arguments: setter, from, to, duration in ms, delay in ms.
    TTween<int> tween(r.setter(), 0, 100, 1000, 0);
    // The first update fixes the start time at 5000, applies only the from value and returns false
    // while the tween runs.
    EXPECT_FALSE(tween.update(5000));
    EXPECT_EQ(r.last(), 0);
    // 250 of 1000 ms: 0 + 100 * 0.25 = 25.
    EXPECT_FALSE(tween.update(5250));
    EXPECT_EQ(r.last(), 25);
    EXPECT_TRUE(tween.update(6000));
    EXPECT_EQ(r.last(), 100);
    // A finished tween still returns true but applies nothing more, so three values in all.
    EXPECT_TRUE(tween.update(6100));
    EXPECT_EQ(r.values.size(), 3u);
}

TEST(Tween, DelayHoldsTheStartValue) {
    Recorder<int> r;
    // The tween starts at 1000 with a 50 ms delay, so the curve runs from 1050 to 1150.
    TTween<int> tween(r.setter(), 10, 20, 100, 50);
    tween.update(1000);
    tween.update(1050);
    EXPECT_EQ(r.values, (std::vector<int>{10, 10}));
    // 50 ms into the curve: 10 + 10 * 0.5 = 15.
    tween.update(1100);
    EXPECT_EQ(r.last(), 15);
}

TEST(Tween, DurationZeroEndsOnTheNextLaterUpdate) {
    Recorder<int> r;
    int completions = 0;
    TTween<int> tween(r.setter(), 3, 9, 0, 0);
    tween.setOnComplete([&] { ++completions; });
    // Even with zero duration, the first update applies only the start value.
    EXPECT_FALSE(tween.update(700));
    EXPECT_EQ(r.last(), 3);
    // One millisecond later the end value is applied and the callback runs once.
    EXPECT_TRUE(tween.update(701));
    EXPECT_EQ(r.last(), 9);
    EXPECT_EQ(completions, 1);
}

TEST(Tween, IntTruncatesTowardZero) {
    Recorder<int> up, down;
    // The two tweens run in opposite directions, which tells truncation apart from floor.
    TTween<int> a(up.setter(), 0, 255, 1000, 0), b(down.setter(), 0, -255, 1000, 0);
    a.update(10);
    b.update(10);
    // 500 of 1000 ms: 127.5 becomes 127 and -127.5 becomes -127.
    a.update(510);
    b.update(510);
    EXPECT_EQ(up.last(), 127);
    EXPECT_EQ(down.last(), -127);
}

TEST(Tween, FloatGetsTheNearestFloat) {
    Recorder<float> r;
    // With a 3 ms duration, one millisecond in gives 1/3 computed in double, and the setter gets
    // the float conversion of it.
    TTween<float> tween(r.setter(), 0.0f, 1.0f, 3, 0);
    tween.update(100);
    tween.update(101);
    EXPECT_EQ(r.last(), static_cast<float>(1.0 / 3.0));
}

TEST(Tween, LoopTwoRunsTheLegThreeTimes) {
    Recorder<int> r;
    int completions = 0;
    TTween<int> tween(r.setter(), 0, 100, 100, 0);
    // A loopCount of 2 gives three legs, with loopDelay as the pause between them.
    tween.loopCount = 2;
    tween.loopDelay = 20;
    tween.setOnComplete([&] { ++completions; });
    uint32_t now = 1000;
    tween.update(now);
    int legEnds = 0;
    bool finished = false;
    // Step in 10 ms frames; count the frames that end a leg (the value drops back to the start).
    int previous = 0;
    // The 100-frame limit stops a broken tween from looping forever; 34 frames of 10 ms are
    // needed.
    for (int frame = 0; frame < 100 && !finished; ++frame) {
        now += 10;
        finished = tween.update(now);
        // A leg end shows as the value dropping back to 0 from above; the last leg is counted by
        // the true return instead.
        if (finished || (r.last() == 0 && previous > 0))
            ++legEnds;
        previous = r.last();
    }
    EXPECT_TRUE(finished);
    EXPECT_EQ(legEnds, 3);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(r.last(), 100);
    // Three legs of 100 ms with two pauses of 20 ms.
    EXPECT_EQ(now, 1000u + 340u);
}

TEST(Tween, LateUpdatesCarryOverOrStartAfresh) {
    Recorder<int> r;
    TTween<int> tween(r.setter(), 0, 100, 100, 0);
    // A negative loopCount repeats without end, so the carry-over can be watched across legs.
    tween.loopCount = -1;
    tween.update(1000); // leg 1000..1100
    tween.update(1130); // 30 late: next leg starts at 1100, so 30 % in
    EXPECT_EQ(r.last(), 30);
    tween.update(1150);
    EXPECT_EQ(r.last(), 50);
    tween.update(1500); // 300 late, more than a leg: starts afresh at 1500
    EXPECT_EQ(r.last(), 0);
    tween.update(1540);
    EXPECT_EQ(r.last(), 40);
}

TEST(Tween, ClockWrapIsHandled) {
    Recorder<int> r;
    TTween<int> tween(r.setter(), 0, 100, 100, 0);
    // 0xFFFFFFC0 is 64 ms before the counter wraps to 0.
    tween.update(0xFFFFFFC0u); // leg crosses the wrap of the millisecond clock
    tween.update(0xFFFFFFF0u);
    // 0xFFFFFFF0 is 48 ms after the start, so the value is 48.
    EXPECT_EQ(r.last(), 48);
    // Across the wrap 64 + 16 = 80 ms have passed, and the tween is still running.
    EXPECT_FALSE(tween.update(0x00000010u));
    EXPECT_EQ(r.last(), 80);
    // 64 + 48 = 112 ms is past the 100 ms duration, so the tween ends on 100.
    EXPECT_TRUE(tween.update(0x00000030u));
    EXPECT_EQ(r.last(), 100);
}

TEST(Tween, YoyoRunsBackAndCompletesAtTheRightEnd) {
    Recorder<int> r;
    int completions = 0;
    TTween<int> tween(r.setter(), 0, 100, 100, 0);
    // After the forward leg comes one leg running from the to value back to the from value.
    tween.yoyoCount = 1;
    tween.setOnComplete([&] { ++completions; });
    tween.update(0 + 1);
    tween.update(101); // end of the first leg: swaps, applies the new start (100)
    EXPECT_EQ(r.last(), 100);
    EXPECT_TRUE(tween.isReversed());
    // 25 ms into the reversed leg: 100 - 25 = 75.
    tween.update(126);
    EXPECT_EQ(r.last(), 75);
    // The reversed leg ends on the original from value, and the callback runs once.
    EXPECT_TRUE(tween.update(201));
    EXPECT_EQ(r.last(), 0);
    EXPECT_EQ(completions, 1);

    struct Case {
        uint32_t lastUpdate;
        int expected;
    } cases[] = {{50, 0}, {150, 0}}; // during leg one: its start; during leg two: the current to
    // complete() jumps to the end of the whole run, which is 0 with one yoyo whichever leg is
    // running; a second complete() must apply nothing.
    for (const Case &c : cases) {
        Recorder<int> rc;
        TTween<int> t2(rc.setter(), 0, 100, 100, 0);
        t2.yoyoCount = 1;
        t2.update(1);
        t2.update(c.lastUpdate);
        t2.complete();
        EXPECT_EQ(rc.last(), c.expected) << c.lastUpdate;
        size_t count = rc.values.size();
        t2.complete();
        EXPECT_EQ(rc.values.size(), count);
    }
}

TEST(Tween, LoopsRunBeforeYoyoLegs) {
    Recorder<int> r;
    TTween<int> tween(r.setter(), 0, 100, 100, 0);
    // One loop and one yoyo: forward, forward again, then back.
    tween.loopCount = 1;
    tween.yoyoCount = 1;
    tween.update(1);
    tween.update(101); // loop: same direction again
    // 50 ms into the loop leg, still forward, so the value is 50.
    tween.update(151);
    EXPECT_EQ(r.last(), 50);
    EXPECT_FALSE(tween.isReversed());
    tween.update(201); // yoyo leg
    // 25 ms into the reversed leg: 75.
    tween.update(226);
    EXPECT_EQ(r.last(), 75);
    EXPECT_TRUE(tween.isReversed());
}

TEST(Tween, StopAppliesNothingAndCallsNothing) {
    Recorder<int> r;
    bool called = false;
    TTween<int> tween(r.setter(), 0, 100, 100, 0);
    tween.setOnComplete([&] { called = true; });
    tween.update(1);
    tween.update(51);
    // Stopping mid-leg at 50 ends the tween without applying the end value or calling the
    // callback.
    tween.stop();
    // A stopped tween reports that it has finished.
    EXPECT_TRUE(tween.update(500));
    EXPECT_EQ(r.last(), 50);
    tween.complete();
    EXPECT_EQ(r.last(), 50);
    EXPECT_FALSE(called);
}

TEST(Tween, IntValuesBeyondTheRangeClamp) {
    Recorder<int> r;
    // The span from INT_MIN to INT_MAX does not fit in an int, so the overshoot shows whether the
    // result is clamped.
    TTween<int> tween(r.setter(), INT_MIN, INT_MAX, 1000, 0);
    tween.easing = 23; // back curve overshoots past the end value
    tween.update(1);
    // At 800 ms code 23 is past the end (row 23 gives 219.29 for 10..210), so the result is held
    // at INT_MAX.
    tween.update(801);
    EXPECT_EQ(r.last(), INT_MAX);
}

TEST(TweenQueue, RunsBackToBackAndCompletesInOrder) {
    std::vector<int> log;
    // Each tween logs its values and, when it completes, its tag negated, so the log shows values
    // and completions in order.
    auto make = [&](int from, int to, int tag) {
        auto *t = new TTween<int>([&log](int v) { log.push_back(v); }, from, to, 100, 0);
        t->setOnComplete([&log, tag] { log.push_back(-tag); });
        return t;
    };
    CTweenQueue queue;
    queue.push(make(0, 10, 1));
    queue.push(make(20, 30, 2));
    queue.push(make(40, 50, 3));
    // The first update starts only the head tween, which applies 0.
    EXPECT_FALSE(queue.update(1));
    EXPECT_FALSE(queue.update(101)); // first ends; the second starts with the same clock value
    EXPECT_EQ(log, (std::vector<int>{0, 10, -1, 20}));
    log.clear();
    // complete() ends the running tween (30, -2), then the unstarted one, which logs only its end
    // value 50 and never its start value 40.
    queue.complete();
    EXPECT_EQ(log, (std::vector<int>{30, -2, 50, -3}));
    EXPECT_TRUE(queue.empty());
    // An empty queue reports that it has finished.
    EXPECT_TRUE(queue.update(500));

    CTweenQueue stopped;
    stopped.push(make(0, 10, 1));
    stopped.push(make(20, 30, 2));
    log.clear();
    // Stopping drops every tween without applying values or calling callbacks.
    stopped.stop();
    EXPECT_TRUE(log.empty());
}

TEST(TweenQueue, CallbackCompletingItsOwnQueueIsSafe) {
    CTweenQueue queue;
    int last = 0;
    auto *first = new TTween<int>([&](int v) { last = v; }, 0, 1, 10, 0);
    // This callback runs inside queue.update, so the queue is completed while it is advancing.
    first->setOnComplete([&] { queue.complete(); });
    queue.push(first);
    queue.push(new TTween<int>([&](int v) { last = v; }, 5, 7, 10, 0));
    queue.update(1);
    // At 20 the first tween ends and its callback finishes the second, so the update returns true
    // with 7 applied.
    EXPECT_TRUE(queue.update(20));
    EXPECT_EQ(last, 7);
}

namespace {

struct TweenRegistryTest : ::testing::Test {
    // The registry is reached through free functions and holds its tweens across tests, so it is
    // emptied after each one.
    void TearDown() override { deleteAllTweens(); }
};

} // namespace

TEST_F(TweenRegistryTest, IdsGrowAndCompleteIgnoresUnknownIds) {
    int value = -1;
    int a = registerTween(new TTween<int>([&](int v) { value = v; }, 0, 10, 100, 0));
    int b = registerTween(new TTween<int>([&](int v) { value = v; }, 0, 10, 100, 0));
    // Ids are handed out one after another.
    EXPECT_EQ(b, a + 1);
    EXPECT_NE(findTween(a), nullptr);
    // An unknown id is ignored; completing a known id applies its end value at once.
    completeTween(b + 1000);
    completeTween(a);
    EXPECT_EQ(value, 10);
    // The sweep removes completed tweens while b keeps running.
    updateTweens(1);
    EXPECT_EQ(findTween(a), nullptr); // finished tweens go with the next sweep
    EXPECT_NE(findTween(b), nullptr);
}

TEST_F(TweenRegistryTest, TweenRegisteredInACallbackWaitsForTheNextSweep) {
    std::vector<int> second;
    int secondId = 0;
    // With zero duration, the tween ends on its second update.
    auto *first = new TTween<int>([](int) {}, 0, 1, 0, 0);
    first->setOnComplete([&] {
        secondId = registerTween(new TTween<int>([&](int v) { second.push_back(v); }, 7, 8, 100, 0));
        // A tween registered during a sweep can be found at once.
        EXPECT_NE(findTween(secondId), nullptr);
    });
    registerTween(first);
    updateTweens(100);
    updateTweens(101); // the first finishes and registers the second
    ASSERT_NE(secondId, 0);
    // It was not updated by the sweep that registered it.
    EXPECT_TRUE(second.empty());
    updateTweens(102);
    // Its first update applies only the from value 7.
    EXPECT_EQ(second, (std::vector<int>{7}));
}
