// CGameWindow: desktop fitting, fixed aspect ratio and full screen.
#include "window/GameWindow.h"

#include "platform/WindowSystem.h"
#include "window/WindowGeometry.h"

namespace veltane {

using namespace platform;

bool CGameWindow::create(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight,
                         const std::string &className, const std::string &title, uint32_t style,
                         int32_t showCommand, WindowHandle parent) {
    // CWindow::create returns false on success, so a false result ends here; a true result, such
    // as a client area larger than the desktop, leads to the fitting retry below.
    if (!CWindow::create(x, y, clientWidth, clientHeight, className, title, style, showCommand, parent))
        return false;
    // The frame size of the failed attempt tells how much of the desktop is left.
    FittedWindow fitted;
    // fitClientToDesktop works from the desktop size and the frame sizes that the first attempt
    // left behind; a true result gives up with true, otherwise one more attempt uses the fitted
    // position and client size.
    if (fitClientToDesktop(clientWidth, clientHeight, desktopWidth_, desktopHeight_, frameWidth_,
                           frameHeight_, fitted))
        return true;
    return CWindow::create(fitted.x, fitted.y, fitted.clientWidth, fitted.clientHeight, className, title,
                           style, showCommand, parent);
}

int32_t CGameWindow::getX() const {
    return fullScreen_ ? 0 : CWindow::getX();
}

int32_t CGameWindow::getY() const {
    return fullScreen_ ? 0 : CWindow::getY();
}

bool CGameWindow::handleMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam,
                                LResult &) {
    // On WM_SIZING, lParam points at the rectangle being dragged and wParam names the dragged
    // edge; a zero lParam is skipped so it is never dereferenced.
    if (message == WM_SIZING && fixedAspectRatio_ && lParam != 0) {
        WindowRect *proposed = reinterpret_cast<WindowRect *>(lParam);
        // The border thickness comes from the stored client size grown by the frame, so the
        // correction keeps the client proportions rather than the outer ones.
        WindowRect frame{0, 0, clientWidth_, clientHeight_};
        adjustWindowRect(frame, style_);
        AspectCorrection corrected = correctAspectRatio(
            *proposed, getWindowRect(window), static_cast<uint32_t>(wParam), frame.width() - clientWidth_,
            frame.height() - clientHeight_, aspectRatio_, lastCorrectionByHeight_);
        *proposed = corrected.rect;
        // Remembered so the next WM_SIZING can tell correctAspectRatio which edge drove the
        // previous step.
        lastCorrectionByHeight_ = corrected.byHeight;
    }
    // True lets windowProcedure pass the message on to the default procedure as well.
    return true;
}

void CGameWindow::toggleFullScreen() {
    if (isIconic(handle_))
        showWindow(handle_, SW_RESTORE);
    const uint32_t flags = SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_FRAMECHANGED;
    if (fullScreen_) {
        fullScreen_ = false;
        showWindow(handle_, SW_HIDE);
        setWindowStyle(handle_, style_);
        WindowRect outer{0, 0, clientWidth_, clientHeight_};
        adjustWindowRect(outer, style_);
        // Leaving full screen puts back the stored position and the outer size of the stored
        // client area, and drops the topmost state.
        setWindowPos(handle_, ZOrder::NoTopMost, x_, y_, outer.width(), outer.height(), flags);
    } else {
        fullScreen_ = true;
        setWindowStyle(handle_, WS_POPUP | WS_CLIPCHILDREN);
        // The monitor is found from the window's current rectangle, which is why a minimised
        // window is restored first.
        WindowRect monitor = getMonitorRect(getWindowRect(handle_));
        setWindowPos(handle_, ZOrder::TopMost, monitor.left, monitor.top, monitor.width(), monitor.height(),
                     flags);
    }
}

} // namespace veltane
