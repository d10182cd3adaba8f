// The game window: a window that fits itself into the desktop, can keep the aspect ratio of its
// client area while it is resized, and switches between a window and full screen.
#pragma once
#include "window/Window.h"

namespace veltane {

class CGameWindow : public CWindow {
public:
    // As CWindow::create; when the window does not fit the desktop, tries once more with the
    // client area shrunk to fit (same ratio). True when that fails too.
    bool create(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight, const std::string &className,
                const std::string &title, uint32_t style, int32_t showCommand, WindowHandle parent) override;
    // 0 while full screen, else the stored position.
    int32_t getX() const override;
    int32_t getY() const override;
    // Keeps the client area's ratio on WM_SIZING while the fixed-aspect flag is set; passes
    // every message on.
    bool handleMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                       LResult &result) override;

    // Full screen covers the display nearest to the window; leaving it restores the stored
    // style, position and client size.
    virtual void toggleFullScreen();
    virtual bool isFullScreen() const { return fullScreen_; }
    virtual bool isFixedAspectRatio() const { return fixedAspectRatio_; }
    virtual void setFixedAspectRatio(bool fixed) { fixedAspectRatio_ = fixed; }

protected:
    bool fullScreen_ = false;
    bool fixedAspectRatio_ = false;
    // The edge that drove the last aspect correction: false the width, true the height.
    bool lastCorrectionByHeight_ = false;
};

} // namespace veltane
