// The display-less window back end of the tests.
#include "platform/FakeWindowBackend.h"

#include "platform/WindowSystem.h"

#include <algorithm>

namespace veltane {
namespace platform {

const FakeWindowBackend::Window *FakeWindowBackend::find(WindowHandle window) const {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : &it->second;
}

// An unknown window keeps the proposed rectangle and gets no message. The client size is read
// after applyUserResize has had its say, so WM_SIZE carries the size the window ends with.
WindowRect FakeWindowBackend::userResize(WindowHandle window, const WindowRect &proposed) {
    auto it = windows.find(window);
    if (it == windows.end())
        return proposed;
    WindowRect previous = it->second.rect;
    it->second.rect = proposed;
    WindowRect result = applyUserResize(window, previous, proposed);
    WindowRect client = getClientRect(window);
    postCoalescedMessage(window, WM_SIZE, SIZE_RESTORED, makeLParam(client.width(), client.height()));
    return result;
}

void FakeWindowBackend::getDesktopSize(int32_t &width, int32_t &height) {
    width = desktopWidth;
    height = desktopHeight;
}

WindowRect FakeWindowBackend::getFrameMargins(uint32_t style) {
    // A window has a frame when it has a caption or is overlapped (neither popup nor child); a
    // popup without a caption has none.
    bool decorated = (style & WS_CAPTION) != 0 || !(style & (WS_POPUP | WS_CHILD));
    return decorated ? captionMargins : WindowRect{};
}

WindowRect FakeWindowBackend::getMonitorRect(const WindowRect &area) {
    if (monitors.empty())
        return WindowRect{0, 0, desktopWidth, desktopHeight};
    // The display with the largest overlap, else the first.
    WindowRect best = monitors.front();
    // bestArea starts at 0, so only a positive overlap replaces the first display. A tie keeps the
    // earlier display, and an area overlapping none gets the first. The products are 64-bit so
    // large rectangles cannot overflow.
    int64_t bestArea = 0;
    for (const WindowRect &m : monitors) {
        int64_t w = std::min(m.right, area.right) - std::max(m.left, area.left);
        int64_t h = std::min(m.bottom, area.bottom) - std::max(m.top, area.top);
        int64_t overlap = w > 0 && h > 0 ? w * h : 0;
        if (overlap > bestArea) {
            best = m;
            bestArea = overlap;
        }
    }
    return best;
}

bool FakeWindowBackend::createWindow(WindowHandle window, const NativeWindowParams &params) {
    // On failure nothing is recorded and true is returned.
    if (failCreate)
        return true;
    Window w;
    w.style = params.style;
    w.rect = params.rect;
    w.title = params.title;
    w.parent = params.parent;
    // Creating a handle that already has a record replaces it, so its visibility, minimised,
    // maximised and top-most flags start over as false.
    windows[window] = w;
    return false;
}

void FakeWindowBackend::destroyWindow(WindowHandle window) {
    windows.erase(window);
}

void FakeWindowBackend::setStyle(WindowHandle window, uint32_t style) {
    auto it = windows.find(window);
    if (it != windows.end())
        it->second.style = style;
}

void FakeWindowBackend::setWindowPos(WindowHandle window, ZOrder order, const WindowRect &outer,
                                     uint32_t flags) {
    auto it = windows.find(window);
    if (it == windows.end())
        return;
    Window &w = it->second;
    w.rect = outer;
    // Any other order leaves topMost as it was.
    if (order == ZOrder::TopMost)
        w.topMost = true;
    else if (order == ZOrder::NoTopMost)
        w.topMost = false;
    // When both flags are given, showing wins.
    if (flags & SWP_SHOWWINDOW)
        w.visible = true;
    else if (flags & SWP_HIDEWINDOW)
        w.visible = false;
}

void FakeWindowBackend::showWindow(WindowHandle window, int32_t command) {
    auto it = windows.find(window);
    if (it == windows.end())
        return;
    Window &w = it->second;
    // The minimising commands keep the window visible. Any command not listed only makes it
    // visible and keeps its minimised and maximised state.
    switch (command) {
    case SW_HIDE:
        w.visible = false;
        break;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        w.visible = true;
        w.minimized = true;
        w.maximized = false;
        break;
    case SW_SHOWMAXIMIZED:
        w.visible = true;
        w.minimized = false;
        w.maximized = true;
        break;
    case SW_RESTORE:
        w.visible = true;
        w.minimized = false;
        w.maximized = false;
        break;
    default:
        w.visible = true;
        break;
    }
}

bool FakeWindowBackend::isVisible(WindowHandle window) {
    const Window *w = find(window);
    return w && w->visible;
}

bool FakeWindowBackend::isMinimized(WindowHandle window) {
    const Window *w = find(window);
    return w && w->minimized;
}

bool FakeWindowBackend::isMaximized(WindowHandle window) {
    const Window *w = find(window);
    return w && w->maximized;
}

WindowRect FakeWindowBackend::getWindowRect(WindowHandle window) {
    const Window *w = find(window);
    return w ? w->rect : WindowRect{};
}

WindowRect FakeWindowBackend::getClientRect(WindowHandle window) {
    const Window *w = find(window);
    // A minimised window has an empty client rectangle. Otherwise the client rectangle is the
    // outer size less the frame, at 0,0 and never negative. With the default margins, a 640 x 480
    // window has a 624 x 441 client area.
    if (!w || w->minimized)
        return {};
    WindowRect margins = getFrameMargins(w->style);
    return WindowRect{0, 0, std::max(0, w->rect.width() - margins.left - margins.right),
                      std::max(0, w->rect.height() - margins.top - margins.bottom)};
}

void FakeWindowBackend::setTitle(WindowHandle window, const std::string &utf8) {
    auto it = windows.find(window);
    if (it != windows.end())
        it->second.title = utf8;
}

} // namespace platform
} // namespace veltane
