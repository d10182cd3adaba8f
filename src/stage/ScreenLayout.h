// Where the game screen sits in the window: the scale, the bars beside or above and below it,
// and which part of a screen capture is the game screen. Pure arithmetic, so that the stage's
// placement can be checked without a window.
#pragma once

#include "geometry/Rect.h"

namespace veltane {

struct ScreenLayout {
    // Game pixels to window pixels.
    float scale = 1.0f;
    // Width of the left bar and height of the top bar in window pixels; negative when the
    // game screen overflows the window (SideCut).
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    // Window pixels to game pixels, for the input object.
    float inputScale = 1.0f;
    // True when the game screen fills the window exactly (or a size is unknown): nothing moves.
    bool identity = true;
    // Whether the bar surface is made anew (filled black) at barWidth x barHeight.
    bool makeBarSurface = false;
    int barWidth = 0;
    int barHeight = 0;
    // Position of the second bar (right or bottom); the first stays at (0, 0).
    float secondBarX = 0.0f;
    float secondBarY = 0.0f;
    bool barsVisible = false;
};

// Places a gameWidth x gameHeight screen in a windowWidth x windowHeight window. Without
// sideCut the whole game screen shows and bars fill the rest; with sideCut the window is
// filled and the overflow is cut. A size below 1 on either side gives the identity layout
// (there is nothing sensible to scale by).
ScreenLayout computeScreenLayout(int windowWidth, int windowHeight, int gameWidth, int gameHeight,
                                 bool sideCut);

// The rectangle of a captureWidth x captureHeight capture that shows the game screen, given
// the bar sizes at capture time: the capture less the bars on each side. The result is
// intersected with the capture, so negative offsets (a cut screen) never reach outside it;
// its width or height is 0 or less when nothing is left.
TRect<float> gameScreenRectOfCapture(int captureWidth, int captureHeight, float offsetX, float offsetY);

} // namespace veltane
