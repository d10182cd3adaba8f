// Fitting to the desktop and fixed-aspect correction.
#include "window/WindowGeometry.h"

#include <cmath>

namespace veltane {

using platform::WindowRect;

namespace {

// Float to int for pixel sizes, clamped so a wild ratio cannot overflow the conversion.
int32_t toPixels(float value) {
    // The negated test also sends NaN to the low bound, since every comparison with NaN is false.
    if (!(value > -1e9f))
        return -1000000000;
    if (value > 1e9f)
        return 1000000000;
    return static_cast<int32_t>(value);
}

} // namespace

bool fitClientToDesktop(int32_t clientWidth, int32_t clientHeight, int32_t desktopWidth,
                        int32_t desktopHeight, int32_t frameWidth, int32_t frameHeight, FittedWindow &out) {
    // The room left for the client area once the frame is taken from each side.
    int32_t availableWidth = desktopWidth - frameWidth;
    int32_t availableHeight = desktopHeight - frameHeight;
    if (clientWidth == 0 || clientHeight == 0 || availableWidth <= 0 || availableHeight <= 0)
        return true;
    float ratio = static_cast<float>(static_cast<uint32_t>(clientWidth)) /
                  static_cast<float>(static_cast<uint32_t>(clientHeight));
    FittedWindow fitted;
    // A desktop wider in proportion than the client area means the height runs out first. Example:
    // 800x600 on 1920x1080 with a 16x39 frame leaves 1904x1041, and 1.83 > 1.33 takes this branch,
    // giving width floor(1041 * 4/3 + 0.5) = 1388 and x = (1920 - 1388) / 2 = 266.
    if (static_cast<float>(availableWidth) / static_cast<float>(availableHeight) > ratio) {
        // The height limits.
        fitted.clientWidth = toPixels(std::floor(static_cast<float>(availableHeight) * ratio + 0.5f));
        fitted.clientHeight = availableHeight;
        fitted.x = (desktopWidth - fitted.clientWidth) / 2;
        fitted.y = 0;
    } else {
        // The width limits.
        fitted.clientWidth = availableWidth;
        fitted.clientHeight = toPixels(std::floor(static_cast<float>(availableWidth) / ratio + 0.5f));
        fitted.x = 0;
        fitted.y = (desktopHeight - fitted.clientHeight) / 2;
    }
    // A very thin ratio can round one side down to zero, which also counts as nothing fitting.
    if (fitted.clientWidth <= 0 || fitted.clientHeight <= 0)
        return true;
    // `out` is written only on success, so callers keep their old values on failure.
    out = fitted;
    return false;
}

AspectCorrection correctAspectRatio(const WindowRect &proposed, const WindowRect &current, uint32_t edge,
                                    int32_t frameWidth, int32_t frameHeight, float aspectRatio,
                                    bool lastByHeight) {
    AspectCorrection result{proposed, lastByHeight};
    // A zero, negative, NaN or infinite ratio returns the proposal and the previous direction
    // unchanged.
    if (!(aspectRatio > 0.0f) || std::isinf(aspectRatio))
        return result;
    // A drag that changes both axes, as a corner does, keeps the previous direction. The direction
    // switches only when the other axis alone changes.
    bool byWidth = !lastByHeight ? (proposed.left != current.left || proposed.right != current.right)
                                 : (proposed.top == current.top && proposed.bottom == current.bottom);
    WindowRect &r = result.rect;
    if (byWidth) {
        int32_t clientWidth = proposed.width() - frameWidth;
        // The height is truncated, not rounded: a 484-pixel client width at 4/3 gives 363.
        int32_t clientHeight = toPixels(static_cast<float>(clientWidth) / aspectRatio);
        switch (edge) {
        case platform::WMSZ_LEFT:
        case platform::WMSZ_RIGHT:
        case platform::WMSZ_BOTTOMLEFT:
        case platform::WMSZ_BOTTOMRIGHT:
            r.bottom = r.top + clientHeight + frameHeight;
            break;
        case platform::WMSZ_TOPLEFT:
        case platform::WMSZ_TOPRIGHT:
            r.top = r.bottom - clientHeight - frameHeight;
            break;
        // WMSZ_TOP and WMSZ_BOTTOM fall through here and leave the proposal as it is.
        default:
            break;
        }
        result.byHeight = false;
    } else {
        int32_t clientHeight = proposed.height() - frameHeight;
        int32_t clientWidth = toPixels(static_cast<float>(clientHeight) * aspectRatio);
        switch (edge) {
        case platform::WMSZ_TOPLEFT:
        case platform::WMSZ_BOTTOMLEFT:
            r.left = r.right - clientWidth - frameWidth;
            break;
        case platform::WMSZ_TOP:
        case platform::WMSZ_TOPRIGHT:
        case platform::WMSZ_BOTTOM:
        case platform::WMSZ_BOTTOMRIGHT:
            r.right = r.left + clientWidth + frameWidth;
            break;
        // WMSZ_LEFT and WMSZ_RIGHT fall through here and leave the proposal as it is.
        default:
            break;
        }
        result.byHeight = true;
    }
    return result;
}

} // namespace veltane
