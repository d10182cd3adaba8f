// CWindow: window creation over the platform window system and the shared window procedure.
#include "window/Window.h"

#include "platform/WindowSystem.h"

#include <algorithm>

namespace veltane {

using namespace platform;

// Holds each window created without a parent, at most once; the destructor takes it out again.
std::deque<CWindow *> topLevelWindows;

namespace {
// The window property that leads from a window to its CWindow.
const char *const corePropertyName = "core";
} // namespace

CWindow::CWindow() = default;

CWindow::~CWindow() {
    // Releases the platform window and class this object still holds before it leaves the
    // top-level list.
    destroy();
    topLevelWindows.erase(std::remove(topLevelWindows.begin(), topLevelWindows.end(), this),
                          topLevelWindows.end());
    messageHandlers_.clear();
}

void CWindow::readDesktopSize() {
    getDesktopSize(desktopWidth_, desktopHeight_);
}

bool CWindow::create(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight,
                     const std::string &className, const std::string &title, uint32_t style,
                     int32_t showCommand, WindowHandle parent) {
    // Calling create again first releases the previous window and class.
    destroy();
    style |= WS_CLIPCHILDREN;
    className_ = className;
    showCommand_ = showCommand;
    style_ = style;
    parent_ = parent;
    readDesktopSize();

    // A zero width or height asks for a window as large as the desktop; its frame and ratio are
    // then measured after creation.
    bool sized = clientWidth != 0 && clientHeight != 0;
    int32_t outerWidth = desktopWidth_;
    int32_t outerHeight = desktopHeight_;
    if (sized) {
        WindowRect outer{0, 0, clientWidth, clientHeight};
        adjustWindowRect(outer, style);
        outerWidth = outer.width();
        outerHeight = outer.height();
        frameWidth_ = outerWidth - clientWidth;
        frameHeight_ = outerHeight - clientHeight;
    }
    // A window larger than the desktop is not created and create returns true; frameWidth_ and
    // frameHeight_ are already set, and CGameWindow reads them for its retry.
    if (outerWidth > desktopWidth_ || outerHeight > desktopHeight_)
        return true;

    // Example: a desktop 1920 wide and an outer width of 1296 give x = (1920 - 1296) / 2 = 312.
    if (x == CENTERED)
        x = (desktopWidth_ - outerWidth) / 2;
    if (y == CENTERED)
        y = (desktopHeight_ - outerHeight) / 2;
    x_ = x;
    y_ = y;
    clientWidth_ = clientWidth;
    clientHeight_ = clientHeight;
    // For example, a 1280 by 720 client area stores 1280 / 720, about 1.78.
    if (sized)
        aspectRatio_ = static_cast<float>(clientWidth) / static_cast<float>(clientHeight);

    // A true result from class registration ends create with true, before any window exists.
    if (registerWindowClass(className, windowProcedure, CS_HREDRAW | CS_VREDRAW))
        return true;
    // This object goes in as the creation parameter because WM_CREATE arrives before setProp below
    // links the window to it.
    handle_ = createWindow(className, title, style, WindowRect{x, y, x + outerWidth, y + outerHeight}, parent,
                           this);
    setProp(handle_, corePropertyName, this);
    showWindow(handle_, showCommand);
    if (!sized && handle_ != NullWindow) {
        WindowRect outer = getWindowRect(handle_);
        WindowRect client = getClientRect(handle_);
        frameWidth_ = outer.width() - client.width();
        frameHeight_ = outer.height() - client.height();
        // The ratio of the area the window got, instead of 0 / 0.
        if (client.width() > 0 && client.height() > 0)
            aspectRatio_ = static_cast<float>(client.width()) / static_cast<float>(client.height());
    }
    // Only parentless windows are listed, and a repeated create does not list the same object
    // twice.
    if (parent == NullWindow &&
        std::find(topLevelWindows.begin(), topLevelWindows.end(), this) == topLevelWindows.end())
        topLevelWindows.push_back(this);
    return false;
}

void CWindow::setPlacement(int32_t x, int32_t y, int32_t clientWidth, int32_t clientHeight, uint32_t style) {
    WindowRect outer{0, 0, clientWidth, clientHeight};
    adjustWindowRect(outer, style);
    // Centering uses the cached desktop size, which WM_DISPLAYCHANGE refreshes.
    if (x == CENTERED)
        x = (desktopWidth_ - outer.width()) / 2;
    if (y == CENTERED)
        y = (desktopHeight_ - outer.height()) / 2;
    setWindowStyle(handle_, style);
    // SWP_FRAMECHANGED makes the frame of the new style take effect; the z-order and activation
    // are kept.
    setWindowPos(handle_, ZOrder::Keep, x, y, outer.width(), outer.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void CWindow::destroy() {
    if (handle_ != NullWindow) {
        // Without the property the window's last messages go to the default procedure.
        removeProp(handle_, corePropertyName);
        destroyWindow(handle_);
        handle_ = NullWindow;
    }
    if (!className_.empty()) {
        unregisterWindowClass(className_);
        className_.clear();
    }
}

void CWindow::addMessageHandler(const void *owner, MessageHandler handler) {
    // Handlers are keyed by owner, so removeMessageHandler drops them by the same pointer.
    messageHandlers_.add(owner, std::move(handler));
}

void CWindow::removeMessageHandler(const void *owner) {
    messageHandlers_.remove(owner);
}

bool CWindow::handleMessage(WindowHandle, uint32_t, WParam, LParam, LResult &) {
    return true;
}

LResult CWindow::windowProcedure(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    if (window == NullWindow)
        return 0;
    CWindow *object = nullptr;
    // During WM_CREATE the property is not set yet, so the object comes from the creation
    // parameters.
    if (message == WM_CREATE) {
        const CreateStruct *create = reinterpret_cast<const CreateStruct *>(lParam);
        object = create ? static_cast<CWindow *>(create->createParams) : nullptr;
    } else {
        object = static_cast<CWindow *>(getProp(window, corePropertyName));
    }
    if (!object)
        return defWindowProc(window, message, wParam, lParam);
    // The desktop size is refreshed before any handler runs, so every handler sees the new size.
    if (message == WM_DISPLAYCHANGE)
        object->readDesktopSize();
    LResult result = 0;
    // Registered handlers go first; when dispatch returns true, its result is returned and
    // handleMessage is skipped.
    if (object->messageHandlers_.dispatch(window, message, wParam, lParam, result))
        return result;
    // When handleMessage returns false, its own result stands; true passes the message to the
    // default procedure.
    if (!object->handleMessage(window, message, wParam, lParam, result))
        return result;
    return defWindowProc(window, message, wParam, lParam);
}

} // namespace veltane
