// Placement of the game screen in the window and in screen captures.
#include "stage/ScreenLayout.h"

#include <algorithm>
#include <cmath>

namespace veltane {

// Example without sideCut: a 1280x720 window and an 800x600 game give rx 1.6 and ry 1.2, so the
// game fits by height with scale 1.2 and offsetX 160, and 160x720 bars sit at x 0 and x 1120. With
// sideCut it fills by width instead: scale 1.6, offsetY -120, no bars.
ScreenLayout computeScreenLayout(int windowWidth, int windowHeight, int gameWidth, int gameHeight,
                                 bool sideCut) {
    ScreenLayout layout;
    if (windowWidth < 1 || windowHeight < 1 || gameWidth < 1 || gameHeight < 1)
        return layout;
    const float W = static_cast<float>(windowWidth);
    const float H = static_cast<float>(windowHeight);
    const float w = static_cast<float>(gameWidth);
    const float h = static_cast<float>(gameHeight);
    const float rx = W / w;
    const float ry = H / h;
    // The comparison is exact: only equal sizes give 1 on both axes.
    if (rx == 1.0f && ry == 1.0f)
        return layout;
    layout.identity = false;

    float barOffset = 0.0f;
    // Equal ratios fill the window with no gap, so there are no bars and no offset.
    if (rx == ry) {
        layout.scale = ry;
        layout.inputScale = h / H;
    } else if (sideCut ? rx > ry : rx < ry) {
        // As wide as the window: bars (or the cut) above and below.
        layout.scale = rx;
        layout.offsetY = (H - h * rx) * 0.5f;
        layout.inputScale = w / W;
        barOffset = layout.offsetY;
        // A gap under half a pixel gets no bar; larger gaps are rounded to the nearest pixel for
        // the bar size.
        if (!sideCut && barOffset >= 0.5f) {
            layout.makeBarSurface = true;
            layout.barWidth = windowWidth;
            layout.barHeight = static_cast<int>(std::floor(barOffset + 0.5f));
            layout.secondBarY = static_cast<float>(windowHeight - layout.barHeight);
        }
    } else {
        // As tall as the window: bars (or the cut) left and right.
        layout.scale = ry;
        layout.offsetX = (W - w * ry) * 0.5f;
        layout.inputScale = h / H;
        barOffset = layout.offsetX;
        if (!sideCut && barOffset >= 0.5f) {
            layout.makeBarSurface = true;
            layout.barWidth = static_cast<int>(std::floor(barOffset + 0.5f));
            layout.barHeight = windowHeight;
            layout.secondBarX = static_cast<float>(windowWidth - layout.barWidth);
        }
    }
    layout.barsVisible = !sideCut && rx != ry && barOffset >= 0.5f;
    return layout;
}

// The capture less offsetX on the left and right and offsetY on the top and bottom. A 1280x720
// capture with offsetX 160 spans x 160 to 1120, width 960; negative offsets are clamped to the
// capture's edges.
TRect<float> gameScreenRectOfCapture(int captureWidth, int captureHeight, float offsetX, float offsetY) {
    const float width = static_cast<float>(captureWidth);
    const float height = static_cast<float>(captureHeight);
    float left = std::max(offsetX, 0.0f);
    float top = std::max(offsetY, 0.0f);
    float right = std::min(width - offsetX, width);
    float bottom = std::min(height - offsetY, height);
    return TRect<float>(left, top, right - left, bottom - top);
}

} // namespace veltane
