// A window back end without a display, for tests: windows are records whose geometry follows
// Windows' rules with a configurable desktop, monitors and frame size.
#pragma once
#include "platform/WindowBackend.h"

#include <map>
#include <vector>

namespace veltane {
namespace platform {

class FakeWindowBackend : public IWindowBackend {
public:
    struct Window {
        uint32_t style = 0;
        WindowRect rect; // outer
        std::string title;
        WindowHandle parent = NullWindow;
        bool visible = false;
        bool minimized = false;
        bool maximized = false;
        bool topMost = false;
    };

    int32_t desktopWidth = 1024;
    int32_t desktopHeight = 768;
    int32_t desktopDpi = 96;
    // Frame of a window with a caption (or an overlapped window): 16 x 39 pixels in all.
    WindowRect captionMargins{8, 31, 8, 8};
    // Display rectangles; empty means one display covering the desktop.
    std::vector<WindowRect> monitors;
    // Makes every native creation fail.
    bool failCreate = false;
    std::map<WindowHandle, Window> windows;

    // The record of a window, or nullptr.
    const Window *find(WindowHandle window) const;
    // The user drags the window to a new outer rectangle: the window system lets the handlers
    // correct it (WM_SIZING), then WM_SIZE is posted. Returns the rectangle the window ends with.
    WindowRect userResize(WindowHandle window, const WindowRect &proposed);

    void getDesktopSize(int32_t &width, int32_t &height) override;
    WindowRect getFrameMargins(uint32_t style) override;
    WindowRect getMonitorRect(const WindowRect &area) override;
    int32_t getDesktopDpi() override { return desktopDpi; }
    bool createWindow(WindowHandle window, const NativeWindowParams &params) override;
    void destroyWindow(WindowHandle window) override;
    void setStyle(WindowHandle window, uint32_t style) override;
    void setWindowPos(WindowHandle window, ZOrder order, const WindowRect &outer, uint32_t flags) override;
    void showWindow(WindowHandle window, int32_t command) override;
    bool isVisible(WindowHandle window) override;
    bool isMinimized(WindowHandle window) override;
    bool isMaximized(WindowHandle window) override;
    WindowRect getWindowRect(WindowHandle window) override;
    WindowRect getClientRect(WindowHandle window) override;
    void setTitle(WindowHandle window, const std::string &utf8) override;
    void pumpEvents() override {}
    void waitEvents(uint32_t) override {}
};

} // namespace platform
} // namespace veltane
