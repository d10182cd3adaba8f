// A painter of boxes for tests: a fixed layout (buttons in a row along the bottom) painted in
// flat colours that tell the parts apart, so that a test can find them in a window's pixels.
#pragma once
#include "platform/DialogBox.h"

namespace veltane {
namespace platform {

class CFakeDialogBoxPainter : public IDialogBoxPainter {
public:
    // Colours (0xAARRGGBB) of the box's face, a button, the focused one and the pressed one.
    static constexpr uint32_t kFace = 0xFF203040u;
    static constexpr uint32_t kButton = 0xFF808080u;
    static constexpr uint32_t kFocusedButton = 0xFF0000FFu;
    static constexpr uint32_t kPressedButton = 0xFFFF0000u;

    int32_t width = 200;
    int32_t height = 100;
    int32_t buttonWidth = 60;
    int32_t buttonHeight = 20;
    // Makes every layout fail, as a painter without a face does.
    bool failLayOut = false;
    // What the last layout was given.
    DialogBoxContent lastContent;
    int32_t lastMaxWidth = 0;
    int32_t lastMaxHeight = 0;
    int paints = 0;

    bool layOut(const DialogBoxContent &content, int32_t maxWidth, int32_t maxHeight,
                DialogBoxLayout &layout) override;
    void paint(const DialogBoxContent &content, const DialogBoxLayout &layout, int32_t focused,
               int32_t pressed, uint8_t *pixels, int32_t pitch) override;
};

} // namespace platform
} // namespace veltane
