// The flat-coloured box painter of the tests.
#include "platform/FakeDialogBoxPainter.h"

#include <algorithm>
#include <cstring>

namespace veltane {
namespace platform {

// Records what it was given before the failure check, so a test can see the arguments of a failing
// layout too; on failure it returns true and leaves layout untouched.
bool CFakeDialogBoxPainter::layOut(const DialogBoxContent &content, int32_t maxWidth, int32_t maxHeight,
                                   DialogBoxLayout &layout) {
    lastContent = content;
    lastMaxWidth = maxWidth;
    lastMaxHeight = maxHeight;
    if (failLayOut)
        return true;
    // Starts from an empty layout, so the caption bar, text rectangle, face and line height stay
    // empty or zero.
    layout = DialogBoxLayout();
    layout.width = std::min(width, maxWidth);
    layout.height = std::min(height, maxHeight);
    // The box is cut when the fixed size exceeds the room in either direction; the size itself is
    // clamped to the room.
    layout.cut = height > maxHeight || width > maxWidth;
    layout.lines = {content.text};
    const int32_t count = static_cast<int32_t>(content.buttons.size());
    const int32_t gap = 10;
    // The row of buttons is centred and sits 10 pixels above the bottom. With the defaults and two
    // buttons: left = (200 - 120 - 10) / 2 = 35 and top = 100 - 20 - 10 = 70, giving 35..95 and
    // 105..165.
    const int32_t left = (layout.width - count * buttonWidth - (count - 1) * gap) / 2;
    const int32_t top = layout.height - buttonHeight - 10;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t x = left + i * (buttonWidth + gap);
        layout.buttons.push_back(WindowRect{x, top, x + buttonWidth, top + buttonHeight});
    }
    return false;
}

// Every pixel is the face colour unless it falls in a button; pressed beats focused, which beats
// plain, and where buttons overlap the later one wins.
void CFakeDialogBoxPainter::paint(const DialogBoxContent &, const DialogBoxLayout &layout, int32_t focused,
                                  int32_t pressed, uint8_t *pixels, int32_t pitch) {
    ++paints;
    for (int32_t y = 0; y < layout.height; ++y) {
        uint8_t *row = pixels + static_cast<ptrdiff_t>(y) * pitch;
        for (int32_t x = 0; x < layout.width; ++x) {
            uint32_t colour = kFace;
            for (size_t i = 0; i < layout.buttons.size(); ++i) {
                const WindowRect &r = layout.buttons[i];
                if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                    colour = static_cast<int32_t>(i) == pressed   ? kPressedButton
                             : static_cast<int32_t>(i) == focused ? kFocusedButton
                                                                  : kButton;
            }
            // The colour is copied in the host's byte order, so on a little-endian host the bytes
            // come out B, G, R, A.
            std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, &colour, 4);
        }
    }
}

} // namespace platform
} // namespace veltane
