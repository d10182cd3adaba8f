// The native side of the window system: what a real windowing library (or a test fake) does
// for the message model. Geometry is given as Windows gave it: outer rectangles in screen
// pixels, client rectangles from (0, 0).
#pragma once
#include "platform/Message.h"

#include <string>

namespace veltane {
namespace platform {

struct NativeWindowParams {
    std::string title; // UTF-8
    uint32_t style = 0;
    WindowRect rect; // outer rectangle; for a WS_CHILD window relative to the parent's client area
    WindowHandle parent = NullWindow;
};

class IWindowBackend {
public:
    virtual ~IWindowBackend() = default;

    // Pixel size of the primary display (0 x 0 when there is no display).
    virtual void getDesktopSize(int32_t &width, int32_t &height) = 0;
    // How far the outer rectangle of a window with this style reaches beyond its client area
    // on each side (left, top, right, bottom, all >= 0).
    virtual WindowRect getFrameMargins(uint32_t style) = 0;
    // The full rectangle of the display nearest to the area.
    virtual WindowRect getMonitorRect(const WindowRect &area) = 0;
    // Vertical dots per inch of the primary display (96 when it cannot be told).
    virtual int32_t getDesktopDpi() { return 96; }

    // Makes the native window of an entry of the window table, hidden. True on failure.
    virtual bool createWindow(WindowHandle window, const NativeWindowParams &params) = 0;
    virtual void destroyWindow(WindowHandle window) = 0;
    virtual void setStyle(WindowHandle window, uint32_t style) = 0;
    // Moves and sizes the outer rectangle as SetWindowPos did (SWP_* flags).
    virtual void setWindowPos(WindowHandle window, ZOrder order, const WindowRect &outer, uint32_t flags) = 0;
    virtual void showWindow(WindowHandle window, int32_t command) = 0;
    virtual bool isVisible(WindowHandle window) = 0;
    virtual bool isMinimized(WindowHandle window) = 0;
    virtual bool isMaximized(WindowHandle window) = 0;
    virtual WindowRect getWindowRect(WindowHandle window) = 0;
    virtual WindowRect getClientRect(WindowHandle window) = 0;
    virtual void setTitle(WindowHandle window, const std::string &utf8) = 0;

    // Turns the native events that arrived into messages (posted, or sent where the native
    // side needs the answer at once, as for WM_SIZING).
    virtual void pumpEvents() = 0;
    // Waits up to the given milliseconds for a native event.
    virtual void waitEvents(uint32_t timeoutMs) = 0;
};

} // namespace platform
} // namespace veltane
