// Touch gestures on synthetic finger events: taps, flicks, long press, second fingers.
#include "input/VeltaneTouch.h"
#include "script/VeltaneInput.h"

#include <gtest/gtest.h>
#include <map>

#include "input/FakeInputSampler.h"
#include "platform/Clock.h"
#include "platform/FakeWindowBackend.h"
#include "platform/WindowSystem.h"

using namespace veltane;
using test::FakeInputSampler;
using Finger = CMultiTouch::FingerEvent;

namespace {

// A window of 800x600 pixels; fingers are given in pixels and sent normalised.
struct TouchTest : ::testing::Test {
    TouchTest() { platform::setTestTimeMs(10000); }
    ~TouchTest() override { platform::clearTestTimeMs(); }

    FakeInputSampler sampler;
    CVeltane::CVeltaneInput input{1, &sampler};
    CVeltaneTouch touch{1, &sampler, &input};
    // How often each code was seen pressed and released over the frames run.
    std::map<int32_t, int> pressed, released;

    void send(Finger::Type type, int64_t id, int x, int y) {
        Finger event;
        event.type = type;
        event.fingerId = id;
        event.x = x / 800.0f;
        event.y = y / 600.0f;
        EXPECT_TRUE(touch.handleFingerEvent(event));
    }
    // Runs 10 ms frames until the clock has advanced by ms.
    void run(uint32_t ms) {
        for (uint32_t t = 0; t < ms; t += 10) {
            platform::advanceTestTimeMs(10);
            touch.update();
            input.update(platform::getTimeMs());
            for (int32_t code : {138, 139, 140, 143, 151, 152, 153, 154}) {
                pressed[code] += input.isKeyPressed(code);
                released[code] += input.isKeyReleased(code);
            }
        }
    }
    void swipe(uint32_t totalMs) {
        send(Finger::Down, 1, 400, 300);
        for (int step = 1; step <= 3; ++step) {
            run(totalMs / 3);
            send(Finger::Move, 1, 400 - 20 * step, 300);
        }
        send(Finger::Up, 1, 340, 300);
        run(100);
    }
};

} // namespace

TEST_F(TouchTest, QuickSwipeLeftIsAFlickNotATap) {
    swipe(300);
    EXPECT_EQ(pressed[154], 1);
    EXPECT_EQ(released[154], 1);
    EXPECT_EQ(released[138], 0);
    // The override has ended; the pointer stays unknown until the mouse moves.
    EXPECT_EQ(input.getPointerOverride(), 3);
}

TEST_F(TouchTest, SlowSwipeIsATap) {
    swipe(600);
    EXPECT_EQ(pressed[154], 0);
    EXPECT_EQ(pressed[138], 1);
    EXPECT_EQ(released[138], 1);
}

TEST_F(TouchTest, NegativeThresholdTurnsFlicksIntoTaps) {
    touch.setFlickThreshold(-1);
    swipe(300);
    EXPECT_EQ(pressed[154], 0);
    EXPECT_EQ(released[138], 1);
}

TEST_F(TouchTest, LongPressFiresOnceAndLiftingReportsNothing) {
    touch.setLongPressEnabled(true);
    send(Finger::Down, 7, 100, 100);
    run(500);
    send(Finger::Move, 7, 105, 96); // within the 10-pixel slop
    run(600);
    EXPECT_EQ(pressed[143], 1);
    send(Finger::Up, 7, 105, 96);
    run(100);
    EXPECT_EQ(pressed[143], 1);
    EXPECT_EQ(released[138], 0);
    EXPECT_EQ(touch.getTouchCount(), 0);
}

TEST_F(TouchTest, LongPressNeedsTheFingerToStayPut) {
    touch.setLongPressEnabled(true);
    send(Finger::Down, 7, 100, 100);
    send(Finger::Move, 7, 130, 100); // dragged away, then held still
    run(1200);
    EXPECT_EQ(pressed[143], 0);

    // Long press is off unless switched on: a finger held still on a fresh object gives nothing.
    CVeltaneTouch disabled(1, &sampler, &input);
    send(Finger::Up, 7, 130, 100);
    disabled.touchDown(1, TPoint<int32_t>(5, 5), platform::getTimeMs());
    for (int frame = 0; frame < 120; ++frame) {
        platform::advanceTestTimeMs(10);
        disabled.update();
        input.update(platform::getTimeMs());
        pressed[143] += input.isKeyPressed(143);
    }
    EXPECT_EQ(pressed[143], 0);
}

TEST_F(TouchTest, SecondFingerWithinHalfASecondMakesATwoFingerGesture) {
    struct Case {
        uint32_t gap;
        int twoFingerPresses;
        int oneFingerReleases;
    } cases[] = {{200, 1, 0}, {700, 0, 1}};
    for (const Case &c : cases) {
        pressed.clear();
        released.clear();
        send(Finger::Down, 1, 100, 100);
        run(c.gap);
        send(Finger::Down, 2, 200, 100);
        run(50);
        send(Finger::Up, 2, 200, 100);
        send(Finger::Up, 1, 100, 100);
        run(50);
        EXPECT_EQ(pressed[139], c.twoFingerPresses) << c.gap;
        EXPECT_EQ(released[139], c.twoFingerPresses) << c.gap;
        EXPECT_EQ(released[138], c.oneFingerReleases) << c.gap;
    }
}

// A flick must travel more than the threshold along its main axis: exactly the threshold is
// still a tap. One pixel either side of the default (40) and of a threshold the game sets.
TEST_F(TouchTest, AFlickMustTravelMoreThanTheThreshold) {
    constexpr int32_t kDefault = -2;
    struct Case {
        int32_t threshold; // kDefault: the one the object starts with (those rows come first)
        int dx, dy;        // the one move, from (400, 300)
        int32_t flickCode; // the key tapped, 0 for none (then the finger taps 138)
    } cases[] = {
        {kDefault, -39, 0, 0}, {kDefault, -40, 0, 0}, {kDefault, -41, 0, 154}, {kDefault, 41, 0, 152},
        {kDefault, 0, 39, 0},  {kDefault, 0, 40, 0},  {kDefault, 0, 41, 153},  {kDefault, 0, -41, 151},
        {12, 12, 0, 0},        {12, 13, 0, 152},      {12, 0, -12, 0},         {12, 0, -13, 151},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threshold << " " << c.dx << "," << c.dy);
        pressed.clear();
        released.clear();
        if (c.threshold != kDefault)
            touch.setFlickThreshold(c.threshold);
        send(Finger::Down, 1, 400, 300);
        run(100);
        send(Finger::Move, 1, 400 + c.dx, 300 + c.dy);
        run(100);
        send(Finger::Up, 1, 400 + c.dx, 300 + c.dy);
        run(50);
        for (int32_t code : {151, 152, 153, 154})
            EXPECT_EQ(pressed[code], code == c.flickCode ? 1 : 0) << code;
        EXPECT_EQ(released[138], c.flickCode ? 0 : 1);
    }
}

// A second finger makes a two-finger gesture only when it comes less than 500 ms after the
// first: at 499 ms it does, at 500 and 501 ms it is not reported and the first finger taps.
TEST_F(TouchTest, SecondFingerAtHalfASecondIsNoTwoFingerGesture) {
    for (uint32_t gap : {499u, 500u, 501u}) {
        SCOPED_TRACE(gap);
        pressed.clear();
        released.clear();
        const int twoFingers = gap < 500 ? 1 : 0;
        send(Finger::Down, 1, 100, 100);
        platform::advanceTestTimeMs(gap);
        send(Finger::Down, 2, 200, 100);
        EXPECT_EQ(touch.getPosition(), twoFingers ? TPoint<int32_t>(-1, -1) : TPoint<int32_t>(100, 100));
        run(50);
        send(Finger::Up, 2, 200, 100);
        send(Finger::Up, 1, 100, 100);
        run(50);
        EXPECT_EQ(pressed[139], twoFingers);
        EXPECT_EQ(released[139], twoFingers);
        EXPECT_EQ(released[138], 1 - twoFingers);
    }
}

// Fingers that come down and lift between two frames (a quick tap, or a frame that took long)
// still make whole taps: the key goes down and up again, and the pointer is given back.
TEST_F(TouchTest, TapsBetweenTwoFramesAreNotLost) {
    send(Finger::Down, 1, 100, 100);
    send(Finger::Up, 1, 100, 100);
    run(50);
    EXPECT_EQ(pressed[138], 1);
    EXPECT_EQ(released[138], 1);
    EXPECT_FALSE(input.isKeyDown(138));
    EXPECT_EQ(input.getPointerOverride(), 3);

    // A second tap whose finger comes down in the frame the first one lifted.
    pressed.clear();
    released.clear();
    send(Finger::Down, 1, 100, 100);
    run(50);
    send(Finger::Up, 1, 100, 100);
    send(Finger::Down, 2, 120, 100);
    run(50);
    send(Finger::Up, 2, 120, 100);
    run(50);
    EXPECT_EQ(pressed[138], 2);
    EXPECT_EQ(released[138], 2);
    EXPECT_FALSE(input.isKeyDown(138));
}

TEST_F(TouchTest, ClearTouchesLiftsEveryFinger) {
    send(Finger::Down, 1, 100, 100);
    send(Finger::Down, 2, 150, 100);
    send(Finger::Down, 3, 200, 100);
    run(20);
    touch.clearTouches();
    EXPECT_EQ(touch.getTouchCount(), 0);
    run(30);
    EXPECT_EQ(pressed[140], 1);
    EXPECT_EQ(released[140], 1);
}

TEST_F(TouchTest, HistoryKeepsTheLastNinetyNinePositions) {
    send(Finger::Down, 1, 0, 0);
    for (int i = 1; i <= 150; ++i)
        send(Finger::Move, 1, i, 0);
    const auto touches = touch.getTouches();
    ASSERT_EQ(touches.size(), 1u);
    const auto &history = touches.begin()->second.history;
    EXPECT_EQ(history.size(), 99u);
    EXPECT_EQ(history.front().x, 51);
    EXPECT_EQ(history.back().x, 149);
    EXPECT_EQ(touch.getPosition(), TPoint<int32_t>(150, 0));
}

TEST_F(TouchTest, SuspendedOrUnavailableTouchInjectsNothing) {
    touch.setSuspended(true);
    send(Finger::Down, 1, 100, 100);
    EXPECT_EQ(input.getPointerOverride(), 1); // the override still follows the fingers
    send(Finger::Up, 1, 100, 100);
    run(50);
    EXPECT_EQ(pressed[138], 0);

    sampler.touchDevice = false;
    CVeltaneTouch absent(1, &sampler, &input);
    EXPECT_FALSE(absent.isAvailable());
    Finger event;
    EXPECT_FALSE(absent.handleFingerEvent(event));
    EXPECT_EQ(absent.getTouchCount(), 0);
}

TEST_F(TouchTest, MaxTouchesLimitsTheGesture) {
    touch.setMaxTouches(1);
    send(Finger::Down, 1, 100, 100);
    send(Finger::Down, 2, 120, 100);
    EXPECT_EQ(touch.getTouchCount(), 1);
}

namespace {

// The touch object as the main window's message handler: fingers arrive as WM_TOUCH messages
// in client pixels, as the SDL back end posts them.
TouchTest *routedTouchTest = nullptr;

platform::LResult routeToTouch(platform::WindowHandle window, uint32_t message, platform::WParam wParam,
                               platform::LParam lParam) {
    platform::LResult result = 0;
    if (routedTouchTest && !routedTouchTest->touch.handleMessage(window, message, wParam, lParam, result))
        return result;
    return platform::defWindowProc(window, message, wParam, lParam);
}

} // namespace

TEST_F(TouchTest, TouchMessagesOfTheWindowMakeGestures) {
    platform::FakeWindowBackend fake;
    platform::setWindowBackend(&fake);
    routedTouchTest = this;
    ASSERT_FALSE(platform::registerWindowClass("TouchTest", routeToTouch));
    platform::WindowHandle window = platform::createWindow(
        "TouchTest", "", 0, platform::WindowRect{0, 0, 800, 600}, platform::NullWindow, nullptr);
    ASSERT_NE(window, platform::NullWindow);
    auto sendMessage = [&](uint32_t flags, int x, int y) {
        platform::Message m;
        m.window = window;
        m.id = platform::WM_TOUCH;
        m.wParam = 1;
        m.lParam = 7;
        m.touches.push_back(platform::TouchInput{x, y, 1, flags});
        platform::dispatchMessage(m);
    };
    // A quick swipe to the left is a flick, not a tap.
    sendMessage(platform::TOUCHEVENTF_DOWN, 400, 300);
    for (int step = 1; step <= 3; ++step) {
        run(100);
        sendMessage(platform::TOUCHEVENTF_MOVE, 400 - 20 * step, 300);
    }
    sendMessage(platform::TOUCHEVENTF_UP, 340, 300);
    run(100);
    EXPECT_EQ(pressed[154], 1);
    EXPECT_EQ(released[138], 0);
    // The tablet's gesture query is answered and consumed.
    EXPECT_EQ(platform::sendMessage(window, platform::WM_TABLET_QUERYSYSTEMGESTURESTATUS, 0, 0), 0x1198311);
    routedTouchTest = nullptr;
    platform::destroyWindow(window);
    platform::unregisterWindowClass("TouchTest");
    platform::resetWindowSystem();
}
