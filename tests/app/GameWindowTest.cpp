// CGameWindow and its geometry: fitting into the desktop, the fixed aspect ratio on every
// dragged edge, and full screen there and back.
#include "window/GameWindow.h"
#include "platform/FakeWindowBackend.h"
#include "platform/WindowSystem.h"
#include "window/WindowGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace veltane;
using namespace veltane::platform;

namespace {

class GameWindowTest : public ::testing::Test {
protected:
    void SetUp() override { setWindowBackend(&fake); }
    // The window system is reset while the fake is still installed. Only after that is the backend
    // detached.
    void TearDown() override {
        resetWindowSystem();
        setWindowBackend(nullptr);
    }
    FakeWindowBackend fake; // frame 16 x 39 for captioned windows
};

} // namespace

TEST_F(GameWindowTest, TooLargeWindowIsFittedKeepingItsRatio) {
    fake.desktopWidth = 1024;
    fake.desktopHeight = 600;
    CGameWindow window;
    ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, 800, 600, "Fit", "", WS_OVERLAPPEDWINDOW,
                               SW_SHOWNORMAL, NullWindow));
    // Height limits: 600 - 39 = 561 high, 561 x 4/3 = 748 wide, centred by the client width.
    EXPECT_EQ(window.getWidth(), 748);
    EXPECT_EQ(window.getHeight(), 561);
    // The x position is 138 = (1024 − 748) / 2. The window rectangle adds the frame, so it is 748
    // + 16 = 764 wide and 561 + 39 = 600 high.
    EXPECT_EQ(window.getX(), 138);
    EXPECT_EQ(window.getY(), 0);
    EXPECT_EQ(fake.find(window.getHandle())->rect, (WindowRect{138, 0, 138 + 764, 600}));
    // After fitting, the fake holds exactly one window.
    EXPECT_EQ(fake.windows.size(), 1u);
}

// Width limits: 1008 = 1024 − 16 wide, and y = (768 − 378) / 2 = 195. In the third row, x = (1024
// − 883) / 2 = 70.5, which truncates to 70. In the fourth row, y = (768 − 380) / 2 = 194.
TEST(WindowGeometry, FittingFollowsTheLimitingDirection) {
    struct Case {
        int32_t width, height, desktopWidth, desktopHeight;
        bool fails;
        FittedWindow expected;
    } cases[] = {
        {800, 600, 1024, 600, false, {138, 0, 748, 561}},   // the height limits
        {1600, 600, 1024, 768, false, {0, 195, 1008, 378}}, // the width limits: 1008 / (8/3) = 378
        {800, 600, 1024, 701, false, {70, 0, 883, 662}},    // 662 x 4/3 = 882.67 rounds up
        {1600, 600, 1029, 768, false, {0, 194, 1013, 380}}, // 1013 / (8/3) = 379.875 rounds up
        {800, 600, 16, 600, true, {}},                      // no width left beside the frame
        {800, 600, 1024, 39, true, {}},                     // no height left
        {800, 0, 1024, 768, true, {}},                      // nothing to keep the ratio of
        {1, 2000000, 1024, 768, true, {}},                  // rounds to no width at all
    };
    for (const Case &c : cases) {
        FittedWindow out;
        // fitClientToDesktop returns true on failure and leaves out unread, so only rows that
        // succeed compare their results.
        EXPECT_EQ(fitClientToDesktop(c.width, c.height, c.desktopWidth, c.desktopHeight, 16, 39, out),
                  c.fails)
            << c.width << "x" << c.height;
        if (c.fails)
            continue;
        EXPECT_EQ(out.x, c.expected.x);
        EXPECT_EQ(out.y, c.expected.y);
        EXPECT_EQ(out.clientWidth, c.expected.clientWidth);
        EXPECT_EQ(out.clientHeight, c.expected.clientHeight);
    }
}

// create also returns true on failure. A 10 × 10 desktop cannot even hold the frame, and no window
// is left behind in the fake.
TEST_F(GameWindowTest, FittingThatStillFailsReportsFailure) {
    fake.desktopWidth = 10;
    fake.desktopHeight = 10;
    CGameWindow window;
    EXPECT_TRUE(window.create(0, 0, 800, 600, "Tiny", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    EXPECT_TRUE(fake.windows.empty());
}

// A width-driven left drag to 0 gives a 900 client width, so the height is 450 and bottom = 100 +
// 450 + 39 = 589. A top drag to 0 gives a 500 client height, so the width is 1000 and right = 100
// + 1000 + 16 = 1116. A top-left drag after a height-driven correction keeps right at 916 and
// moves left to 916 − 1016 = −100.
TEST(WindowGeometry, AspectCorrectionForEachDraggedEdge) {
    // Client 800 x 400 (ratio 2), frame 16 x 39, window at (100, 100).
    const WindowRect current{100, 100, 916, 539};
    struct Case {
        uint32_t edge;
        bool lastByHeight;
        WindowRect proposed;
        WindowRect expected;
        bool byHeight;
    } cases[] = {
        // After a width-driven correction: left/right drags follow the width.
        {WMSZ_LEFT, false, {0, 100, 916, 539}, {0, 100, 916, 589}, false},
        {WMSZ_RIGHT, false, {100, 100, 1016, 539}, {100, 100, 1016, 589}, false},
        {WMSZ_BOTTOMLEFT, false, {0, 100, 916, 639}, {0, 100, 916, 589}, false},
        {WMSZ_BOTTOMRIGHT, false, {100, 100, 1016, 639}, {100, 100, 1016, 589}, false},
        {WMSZ_TOPLEFT, false, {0, 0, 916, 539}, {0, 50, 916, 539}, false},
        {WMSZ_TOPRIGHT, false, {100, 0, 1016, 539}, {100, 50, 1016, 539}, false},
        {WMSZ_TOP, false, {100, 0, 916, 539}, {100, 0, 1116, 539}, true},
        {WMSZ_BOTTOM, false, {100, 100, 916, 639}, {100, 100, 1116, 639}, true},
        // After a height-driven correction: any top/bottom movement follows the height.
        {WMSZ_BOTTOMRIGHT, true, {100, 100, 1016, 639}, {100, 100, 1116, 639}, true},
        {WMSZ_TOPLEFT, true, {0, 0, 916, 539}, {-100, 0, 916, 539}, true},
        {WMSZ_BOTTOMLEFT, true, {0, 100, 916, 639}, {-100, 100, 916, 639}, true},
        {WMSZ_TOPRIGHT, true, {100, 0, 1016, 539}, {100, 0, 1116, 539}, true},
        {WMSZ_RIGHT, true, {100, 100, 1016, 539}, {100, 100, 1016, 589}, false},
        {WMSZ_LEFT, true, {0, 100, 916, 539}, {0, 100, 916, 589}, false},
    };
    for (const Case &c : cases) {
        // lastByHeight stands for the previous result's byHeight. It decides which direction a
        // corner drag follows.
        AspectCorrection r = correctAspectRatio(c.proposed, current, c.edge, 16, 39, 2.0f, c.lastByHeight);
        EXPECT_EQ(r.rect, c.expected)
            << "edge " << c.edge << " after " << (c.lastByHeight ? "height" : "width");
        EXPECT_EQ(r.byHeight, c.byHeight) << "edge " << c.edge;
    }
    // A ratio that is no ratio leaves the rectangle alone.
    EXPECT_EQ(correctAspectRatio({0, 0, 50, 50}, current, WMSZ_RIGHT, 16, 39, 0.0f, false).rect,
              (WindowRect{0, 0, 50, 50}));
}

// Steps move only the bottom-right corner through the fake's user resize. Each step runs the
// window's aspect correction. The client width may differ from height × 4/3 by at most 4/3, which
// is one pixel of height.
TEST_F(GameWindowTest, DraggingACornerKeepsTheRatioWithinAPixel) {
    fake.desktopWidth = 1920;
    fake.desktopHeight = 1080;
    CGameWindow window;
    ASSERT_FALSE(window.create(100, 100, 800, 600, "Drag", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    window.setFixedAspectRatio(true);
    WindowRect rect = getWindowRect(window.getHandle());
    const int steps[][2] = {{37, 5}, {60, 0}, {40, 0}, {-120, 80}, {3, -200}, {251, 251}, {-1, 17}};
    for (const auto &step : steps) {
        WindowRect proposed = rect;
        proposed.right += step[0];
        proposed.bottom += step[1];
        rect = fake.userResize(window.getHandle(), proposed);
        EXPECT_EQ(getWindowRect(window.getHandle()), rect);
        WindowRect client = getClientRect(window.getHandle());
        EXPECT_LE(std::fabs(client.width() - client.height() * 4.0 / 3.0), 4.0 / 3.0)
            << client.width() << "x" << client.height();
        // The dragged corner moved; the opposite one stayed.
        EXPECT_EQ(rect.left, 100);
        EXPECT_EQ(rect.top, 100);
    }
    // Without the flag the window takes any size.
    window.setFixedAspectRatio(false);
    // With the flag cleared, a rectangle that is not 4:3 comes back unchanged.
    WindowRect free{100, 100, 300, 700};
    EXPECT_EQ(fake.userResize(window.getHandle(), free), free);
}

// The window starts at x 2000, which is on the second monitor. Full screen covers that monitor's
// rectangle, and getX and getY read 0 meanwhile. Going back restores the style and the 656 × 519
// rectangle (640 + 16 by 480 + 39).
TEST_F(GameWindowTest, FullScreenTwiceRestoresPositionSizeAndStyle) {
    fake.desktopWidth = 1920;
    fake.desktopHeight = 1080;
    fake.monitors = {WindowRect{0, 0, 1920, 1080}, WindowRect{1920, 0, 3200, 1024}};
    CGameWindow window;
    ASSERT_FALSE(
        window.create(2000, 50, 640, 480, "Full", "", WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, NullWindow));
    WindowHandle h = window.getHandle();
    const FakeWindowBackend::Window before = *fake.find(h);

    window.toggleFullScreen();
    const FakeWindowBackend::Window *during = fake.find(h);
    EXPECT_TRUE(window.isFullScreen());
    EXPECT_EQ(during->style, WS_POPUP | WS_CLIPCHILDREN);
    EXPECT_EQ(during->rect, (WindowRect{1920, 0, 3200, 1024})); // the display the window is on
    EXPECT_TRUE(during->topMost);
    EXPECT_TRUE(during->visible);
    EXPECT_EQ(window.getX(), 0);
    EXPECT_EQ(window.getY(), 0);

    window.toggleFullScreen();
    const FakeWindowBackend::Window *after = fake.find(h);
    EXPECT_FALSE(window.isFullScreen());
    EXPECT_EQ(after->style, before.style);
    EXPECT_EQ(after->rect, before.rect);
    EXPECT_EQ(after->rect, (WindowRect{2000, 50, 2000 + 656, 50 + 519}));
    EXPECT_FALSE(after->topMost);
    EXPECT_TRUE(after->visible);
    EXPECT_EQ(window.getX(), 2000);
}

// This test sets no desktop size, so after restoring, the full-screen client covers the fake's
// 1024 × 768.
TEST_F(GameWindowTest, MinimisedWindowIsRestoredBeforeGoingFullScreen) {
    CGameWindow window;
    ASSERT_FALSE(window.create(0, 0, 320, 240, "Min", "", WS_OVERLAPPEDWINDOW, SW_SHOWMINIMIZED, NullWindow));
    ASSERT_TRUE(isIconic(window.getHandle()));
    window.toggleFullScreen();
    EXPECT_FALSE(isIconic(window.getHandle()));
    EXPECT_EQ(getClientRect(window.getHandle()), (WindowRect{0, 0, 1024, 768}));
}
