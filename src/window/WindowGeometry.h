// Placement arithmetic of game windows: fitting a window into the desktop and keeping the
// client area's aspect ratio while the window is dragged larger or smaller.
#pragma once
#include "platform/Message.h"

#include <cstdint>

namespace veltane {

struct FittedWindow {
    int32_t x = 0;
    int32_t y = 0;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
};

// Shrinks a client area (keeping its ratio) so that it and its frame fit the desktop:
// centred along the direction that has room, at 0 along the one that limits. True when nothing
// fits (a desktop no larger than the frame, or an empty client area).
bool fitClientToDesktop(int32_t clientWidth, int32_t clientHeight, int32_t desktopWidth,
                        int32_t desktopHeight, int32_t frameWidth, int32_t frameHeight, FittedWindow &out);

struct AspectCorrection {
    platform::WindowRect rect;
    bool byHeight = false; // this correction followed the height
};

// Corrects a proposed outer rectangle so its client area keeps `aspectRatio` (width / height).
// `current` is the window's rectangle before the drag, `edge` the WMSZ_* edge being dragged,
// `lastByHeight` whether the previous correction followed the height. The correction follows
// the width when the width is what the user changes (the left or right edge moved), else the
// height; the edges opposite to the dragged one stay put.
AspectCorrection correctAspectRatio(const platform::WindowRect &proposed, const platform::WindowRect &current,
                                    uint32_t edge, int32_t frameWidth, int32_t frameHeight, float aspectRatio,
                                    bool lastByHeight);

} // namespace veltane
