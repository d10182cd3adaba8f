// Placement of the game screen in the window, and the game-screen part of a capture.
#include "stage/ScreenLayout.h"

#include <gtest/gtest.h>

namespace veltane {
namespace {

// One row gives the inputs to computeScreenLayout and every field it is expected to return.
struct LayoutCase {
    const char *name;
    int windowWidth, windowHeight, gameWidth, gameHeight;
    bool sideCut;
    float scale, offsetX, offsetY, inputScale;
    bool identity, barsVisible, makeBar;
    int barWidth, barHeight;
    float secondBarX, secondBarY;
};

// Pillarbox example: the scale is min(1280/800, 720/600) = 1.2, so the game is 960 wide, offsetX =
// (1280 - 960) / 2 = 160, each bar is 160 x 720, the second bar starts at 160 + 960 = 1120, and
// inputScale = 1 / 1.2. With sideCut the larger scale 1.6 is used instead: the game is 960 high
// and offsetY = (720 - 960) / 2 = -120, so there are no bars.
const LayoutCase kLayoutCases[] = {
    {"pillarbox", 1280, 720, 800, 600, false, 1.2f, 160, 0, 600.0f / 720, false, true, true, 160, 720, 1120,
     0},
    {"cut top and bottom", 1280, 720, 800, 600, true, 1.6f, 0, -120, 800.0f / 1280, false, false, false, 0, 0,
     0, 0},
    {"letterbox", 800, 800, 800, 600, false, 1.0f, 0, 100, 1.0f, false, true, true, 800, 100, 0, 700},
    {"cut left and right", 800, 800, 800, 600, true, 800.0f / 600, -133.33333f, 0, 0.75f, false, false, false,
     0, 0, 0, 0},
    {"same size", 800, 600, 800, 600, false, 1.0f, 0, 0, 1.0f, true, false, false, 0, 0, 0, 0},
    {"same ratio", 1600, 1200, 800, 600, false, 2.0f, 0, 0, 0.5f, false, false, false, 0, 0, 0, 0},
    // An offset of a third of a pixel makes no bars.
    {"offset below half a pixel", 798, 598, 800, 600, false, 598.0f / 600, 0.3333f, 0, 600.0f / 598, false,
     false, false, 0, 0, 0, 0},
    {"offset of half a pixel", 797, 597, 800, 600, false, 597.0f / 600, 0.5f, 0, 600.0f / 597, false, true,
     true, 1, 597, 796, 0},
    {"no game size", 1280, 720, 0, 600, false, 1.0f, 0, 0, 1.0f, true, false, false, 0, 0, 0, 0},
    {"no window size", 0, 0, 800, 600, false, 1.0f, 0, 0, 1.0f, true, false, false, 0, 0, 0, 0},
};

TEST(ScreenLayoutTest, PlacesTheGameScreen) {
    for (const LayoutCase &c : kLayoutCases) {
        // SCOPED_TRACE names the failing row; the offsets use a 1e-3 tolerance because values such
        // as -133.333 are not exact in float.
        SCOPED_TRACE(c.name);
        ScreenLayout layout =
            computeScreenLayout(c.windowWidth, c.windowHeight, c.gameWidth, c.gameHeight, c.sideCut);
        EXPECT_FLOAT_EQ(layout.scale, c.scale);
        EXPECT_NEAR(layout.offsetX, c.offsetX, 1e-3);
        EXPECT_NEAR(layout.offsetY, c.offsetY, 1e-3);
        EXPECT_FLOAT_EQ(layout.inputScale, c.inputScale);
        EXPECT_EQ(layout.identity, c.identity);
        EXPECT_EQ(layout.barsVisible, c.barsVisible);
        EXPECT_EQ(layout.makeBarSurface, c.makeBar);
        EXPECT_EQ(layout.barWidth, c.barWidth);
        EXPECT_EQ(layout.barHeight, c.barHeight);
        EXPECT_FLOAT_EQ(layout.secondBarX, c.secondBarX);
        EXPECT_FLOAT_EQ(layout.secondBarY, c.secondBarY);
    }
}

// Positive offsets are bar widths trimmed from both sides, and negative ones are treated as zero:
// 1280 - 2 * 160 = 960.
TEST(ScreenLayoutTest, GameScreenOfACaptureStaysInsideTheCapture) {
    struct {
        int width, height;
        float offsetX, offsetY;
        float left, top, w, h;
    } cases[] = {
        {1280, 720, 160, 0, 160, 0, 960, 720},
        {800, 800, 0, 100, 0, 100, 800, 600},
        // A cut screen: the offsets are negative and the whole capture is game screen.
        {1280, 720, 0, -120, 0, 0, 1280, 720},
        {800, 800, -133.3f, 0, 0, 0, 800, 800},
        {800, 600, 0, 0, 0, 0, 800, 600},
    };
    for (const auto &c : cases) {
        TRect<float> rect = gameScreenRectOfCapture(c.width, c.height, c.offsetX, c.offsetY);
        EXPECT_FLOAT_EQ(rect.getLeft(), c.left);
        EXPECT_FLOAT_EQ(rect.getTop(), c.top);
        EXPECT_FLOAT_EQ(rect.getWidth(), c.w);
        EXPECT_FLOAT_EQ(rect.getHeight(), c.h);
    }
    // Bars wider than half the capture leave nothing.
    EXPECT_LE(gameScreenRectOfCapture(100, 100, 60, 0).getWidth(), 0.0f);
}

} // namespace
} // namespace veltane
