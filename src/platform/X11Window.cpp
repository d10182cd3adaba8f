// X11 beneath SDL: the engine's X error handler, and waiting for a window manager to release
// a hidden window.
#include "platform/X11Window.h"

#include "platform/Clock.h"
#include "platform/PlatformLog.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <string>

namespace veltane {
namespace platform {

namespace {

// How long a hidden window is waited for: steps of a few milliseconds (counted rather than
// timed, so that a frozen test clock cannot hold the wait).
constexpr int kUnframeSteps = 50;
constexpr uint32_t kUnframeStepMs = 5;

// Xlib's name of a request code ("X_TranslateCoords"); empty when it has none.
std::string requestName(Display *display, int code) {
    char text[128] = {};
    XGetErrorDatabaseText(display, "XRequest", std::to_string(code).c_str(), "", text, sizeof text);
    return text;
}

// Runs inside Xlib: it may not make requests of the server, and must return for the request
// to fail quietly.
int logXError(Display *display, XErrorEvent *event) {
    char error[128] = {};
    XGetErrorText(display, event->error_code, error, sizeof error);
    const int request = event->request_code;
    const std::string name = requestName(display, request);
    char resource[32];
    std::snprintf(resource, sizeof resource, "0x%lx", event->resourceid);
    logMessage(1, "X サーバーがエラーを返しました: " + std::string(error) + "、要求 " +
                      std::to_string(request) + (name.empty() ? "" : " (" + name + ")") + "、リソース " +
                      resource + "。この要求を無視して続けます。");
    return 0;
}

// The X display and window behind an SDL window (false under another video driver).
bool x11WindowOf(SDL_Window *window, Display *&display, Window &xwindow) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    display = info.info.x11.display;
    xwindow = info.info.x11.window;
    return display != nullptr;
}

} // namespace

void installX11ErrorHandler() {
    // Only requests of an X connection reach the handler: under another video driver it is
    // never called. SDL puts its own back when its video stops and installs it again at the
    // next start, after which this is called again.
    XSetErrorHandler(logXError);
}

void waitUntilUnframed(SDL_Window *window) {
    Display *display = nullptr;
    Window xwindow = 0;
    if (!x11WindowOf(window, display, xwindow))
        return;
    for (int step = 0;; ++step) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XSync(display, False);
        const Status status = XQueryTree(display, xwindow, &root, &parent, &children, &count);
        if (children)
            XFree(children);
        if (!status || parent == root || step == kUnframeSteps)
            return;
        sleepMs(kUnframeStepMs);
    }
}

} // namespace platform
} // namespace veltane
