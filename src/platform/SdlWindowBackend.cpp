// SDL2 windows for the window system, and SDL events turned into the engine's messages.
#include "platform/SdlWindowBackend.h"

#include "platform/Clock.h"
#include "platform/FramePresenter.h"
#include "platform/GpuDevice.h"
#include "platform/InputSampler.h"
#include "platform/VirtualKeys.h"
#include "platform/WindowSystem.h"
#include "platform/X11Window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace veltane {
namespace platform {

namespace {

// Windows with a caption (or plain overlapped windows) get the window manager's decoration;
// pop-ups and children get none.
bool isDecorated(uint32_t style) {
    // A caption always decorates; without one, only a window that is neither a pop-up nor a child
    // does. So WS_POPUP alone gets no frame, while a style with no caption, pop-up or child bit
    // still gets one.
    return (style & WS_CAPTION) != 0 || !(style & (WS_POPUP | WS_CHILD));
}

// The overlap is the smaller right edge minus the larger left edge, and the same for top and
// bottom, computed in 64 bits so the product cannot overflow. For {0,0,100,100} and
// {50,50,200,200} this gives 50×50 = 2500. Rectangles that only touch or lie apart give a width or
// height of 0 or less, and so an area of 0.
int64_t intersectionArea(const WindowRect &a, const WindowRect &b) {
    int64_t w = std::min(a.right, b.right) - std::max(a.left, b.left);
    int64_t h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Limits v to the signed 16-bit range. For example, a wheel step of 300 notches times the delta is
// far above 32767 and is cut to 32767.
int32_t clampShort(int64_t v) {
    return static_cast<int32_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, v)));
}

// Maps each engine window handle to a Native record. Top-level windows get an SDL window; children
// get only a recorded rectangle and style. SDL's video subsystem starts lazily on the first call
// that needs it. translate turns polled SDL events into posted engine messages, using bySdlId_ to
// go from an event's SDL window ID back to a handle.
class SdlWindowBackend : public IWindowBackend {
public:
    // Destroys every SDL window still held. Video is shut down only when ensureVideo actually
    // initialised it here.
    ~SdlWindowBackend() override {
        for (auto &item : natives_)
            if (item.second.sdl)
                SDL_DestroyWindow(item.second.sdl);
        natives_.clear();
        if (videoReady_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void getDesktopSize(int32_t &width, int32_t &height) override {
        // Zeroed first, so a missing video subsystem or a failed query reports 0×0. Only display 0
        // is asked.
        width = height = 0;
        SDL_DisplayMode mode;
        if (ensureVideo() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
            width = mode.w;
            height = mode.h;
        }
    }

    int32_t getDesktopDpi() override {
        float vertical = 0.0f;
        // Reports display 0's vertical DPI rounded to the nearest integer (108.6 gives 109). It
        // falls back to 96 when video is unavailable, the query fails, or the value is below 1.
        if (ensureVideo() && SDL_GetDisplayDPI(0, nullptr, nullptr, &vertical) == 0 && vertical >= 1.0f)
            return static_cast<int32_t>(vertical + 0.5f);
        return 96;
    }

    WindowRect getFrameMargins(uint32_t style) override {
        // The decorated margins are shared by all decorated windows and come from learnMargins
        // once some decorated window has been shown. Until then they are the default WindowRect.
        return isDecorated(style) ? decoratedMargins_ : WindowRect{};
    }

    WindowRect getMonitorRect(const WindowRect &area) override {
        // Chooses the display whose bounds overlap area most; ties, including no overlap at all,
        // go to the display whose centre is nearest by squared distance. bestArea starts at -1, so
        // the first display with readable bounds is always taken. With no video, or no readable
        // bounds, the default WindowRect is returned.
        WindowRect best;
        if (!ensureVideo())
            return best;
        int count = SDL_GetNumVideoDisplays();
        int64_t bestArea = -1;
        int64_t bestDistance = INT64_MAX;
        for (int i = 0; i < count; ++i) {
            SDL_Rect b;
            if (SDL_GetDisplayBounds(i, &b) != 0)
                continue;
            WindowRect r{b.x, b.y, b.x + b.w, b.y + b.h};
            int64_t overlap = intersectionArea(r, area);
            int64_t dx = (int64_t(r.left) + r.right) / 2 - (int64_t(area.left) + area.right) / 2;
            int64_t dy = (int64_t(r.top) + r.bottom) / 2 - (int64_t(area.top) + area.bottom) / 2;
            int64_t distance = dx * dx + dy * dy;
            if (overlap > bestArea || (overlap == bestArea && distance < bestDistance)) {
                best = r;
                bestArea = overlap;
                bestDistance = distance;
            }
        }
        return best;
    }

    // Returns true on failure. params.rect is the outer rectangle, and the SDL window gets the
    // client part inside the margins. With rect {100,100,900,700} and margins left 1, top 30,
    // right 1, bottom 1, it is placed at (101,130) with size 798×569; each size is at least 1.
    // Windows start hidden and are shown later through showWindow.
    bool createWindow(WindowHandle window, const NativeWindowParams &params) override {
        Native native;
        native.style = params.style;
        native.rect = params.rect;
        // Children get no SDL window and succeed without starting video; their rectangle and style
        // are only recorded.
        if (params.style & WS_CHILD) {
            natives_[window] = native;
            return false;
        }
        if (!ensureVideo())
            return true;
        WindowRect margins = getFrameMargins(params.style);
        int x = params.rect.left + margins.left;
        int y = params.rect.top + margins.top;
        int w = std::max(1, params.rect.width() - margins.left - margins.right);
        int h = std::max(1, params.rect.height() - margins.top - margins.bottom);
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (params.style & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        if (!isDecorated(params.style))
            flags |= SDL_WINDOW_BORDERLESS;
        SDL_Window *sdl = nullptr;
        // When OpenGL windows are wanted, an OpenGL window is tried first. If it cannot be made,
        // the plain attempt below still runs.
        if (openGLWindows_) {
            setGpuWindowAttributes(); // the visual is chosen when the window is made
            sdl = makeSdlWindow(params.title.c_str(), x, y, w, h, flags | gpuWindowFlags());
        }
        // Without a usable OpenGL the window is made for the software renderer.
        if (!sdl)
            sdl = makeSdlWindow(params.title.c_str(), x, y, w, h, flags);
        if (!sdl)
            return true;
        native.sdl = sdl;
        natives_[window] = native;
        // Events carry SDL window IDs, and this map is how translate finds the engine handle for
        // one.
        bySdlId_[SDL_GetWindowID(sdl)] = window;
        return false;
    }

    void destroyWindow(WindowHandle window) override {
        // Unknown handles are ignored. The ID mapping is erased before the SDL window is
        // destroyed, because its ID is read from the live window.
        auto it = natives_.find(window);
        if (it == natives_.end())
            return;
        if (it->second.sdl) {
            bySdlId_.erase(SDL_GetWindowID(it->second.sdl));
            SDL_DestroyWindow(it->second.sdl);
        }
        natives_.erase(it);
    }

    // Updates the border and resizable state at once. Later positions and rectangles use the
    // margins of the new style.
    void setStyle(WindowHandle window, uint32_t style) override {
        Native *native = find(window);
        if (!native)
            return;
        native->style = style;
        applyStyle(*native);
    }

    void setWindowPos(WindowHandle window, ZOrder order, const WindowRect &outer, uint32_t flags) override {
        Native *native = find(window);
        if (!native)
            return;
        // The outer rectangle is recorded even when there is no SDL window; for a child it is the
        // only rectangle there is.
        native->rect = outer;
        if (native->sdl) {
            // A topmost pop-up that covers a display is full screen.
            bool fullScreen =
                order == ZOrder::TopMost && !isDecorated(native->style) && getMonitorRect(outer) == outer;
            if (fullScreen) {
                // The window is moved onto the target display before going full screen. fullScreen
                // is set only when SDL accepts the request, so a refused request keeps the window
                // in the windowed branch next time.
                if (!native->fullScreen) {
                    SDL_SetWindowPosition(native->sdl, outer.left, outer.top);
                    native->fullScreen =
                        SDL_SetWindowFullscreen(native->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
                }
            } else {
                if (native->fullScreen) {
                    SDL_SetWindowFullscreen(native->sdl, 0);
                    native->fullScreen = false;
                    // SDL ignores border changes made while full screen.
                    applyStyle(*native);
                }
                WindowRect margins = getFrameMargins(native->style);
                // Converts outer to client placement, as createWindow does. Only TopMost and
                // NoTopMost change always-on-top; other orders leave it as it is.
                SDL_SetWindowPosition(native->sdl, outer.left + margins.left, outer.top + margins.top);
                SDL_SetWindowSize(native->sdl, std::max(1, outer.width() - margins.left - margins.right),
                                  std::max(1, outer.height() - margins.top - margins.bottom));
                if (order == ZOrder::TopMost || order == ZOrder::NoTopMost)
                    SDL_SetWindowAlwaysOnTop(native->sdl, order == ZOrder::TopMost ? SDL_TRUE : SDL_FALSE);
            }
        }
        // Showing and hiding run after the move and resize, and a show flag wins when both flags
        // are set.
        if (flags & SWP_SHOWWINDOW)
            showWindow(window, SW_SHOW);
        else if (flags & SWP_HIDEWINDOW)
            showWindow(window, SW_HIDE);
    }

    void showWindow(WindowHandle window, int32_t command) override {
        Native *native = find(window);
        if (!native)
            return;
        // The visible flag is recorded even for children, since isVisible reports it for windows
        // without an SDL window.
        native->visible = command != SW_HIDE;
        SDL_Window *sdl = native->sdl;
        if (!sdl)
            return;
        switch (command) {
        case SW_HIDE:
            // Hiding an already hidden window does nothing, so no wait for the frame to be removed
            // happens then.
            if (SDL_GetWindowFlags(sdl) & SDL_WINDOW_SHOWN) {
                SDL_HideWindow(sdl);
                // What comes next (a move, a new size) must not meet the frame the window
                // manager is taking away.
                waitUntilUnframed(sdl);
            }
            return;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            SDL_ShowWindow(sdl);
            SDL_MinimizeWindow(sdl);
            break;
        case SW_SHOWMAXIMIZED:
            SDL_ShowWindow(sdl);
            SDL_MaximizeWindow(sdl);
            break;
        case SW_RESTORE:
            SDL_ShowWindow(sdl);
            SDL_RestoreWindow(sdl);
            break;
        // Any command not listed above shows the window without changing whether it is minimised
        // or maximised.
        default:
            SDL_ShowWindow(sdl);
            break;
        }
        // Every show command ends here, because the decoration size can only be read once the
        // window is shown.
        learnMargins(*native);
    }

    bool isVisible(WindowHandle window) override {
        Native *native = find(window);
        if (!native)
            return false;
        // SDL windows report SDL's shown flag; children report the flag recorded by showWindow.
        return native->sdl ? (SDL_GetWindowFlags(native->sdl) & SDL_WINDOW_SHOWN) != 0 : native->visible;
    }

    bool isMinimized(WindowHandle window) override {
        Native *native = find(window);
        return native && native->sdl && (SDL_GetWindowFlags(native->sdl) & SDL_WINDOW_MINIMIZED);
    }

    bool isMaximized(WindowHandle window) override {
        Native *native = find(window);
        return native && native->sdl && (SDL_GetWindowFlags(native->sdl) & SDL_WINDOW_MAXIMIZED);
    }

    // Full-screen windows and children return the recorded rectangle. Otherwise the live SDL
    // position and size are widened by the margins, so a window at (101,130) of 798×569 with
    // margins 1,30,1,1 gives back {100,100,900,700}, the rectangle createWindow was given.
    WindowRect getWindowRect(WindowHandle window) override {
        Native *native = find(window);
        if (!native)
            return {};
        if (!native->sdl || native->fullScreen)
            return native->rect;
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(native->sdl, &x, &y);
        SDL_GetWindowSize(native->sdl, &w, &h);
        WindowRect margins = getFrameMargins(native->style);
        return WindowRect{x - margins.left, y - margins.top, x + w + margins.right, y + h + margins.bottom};
    }

    // The client rectangle always starts at 0,0. For a child it is the recorded outer size minus
    // the margins, never below 0; a minimised SDL window gives the default WindowRect.
    WindowRect getClientRect(WindowHandle window) override {
        Native *native = find(window);
        if (!native)
            return {};
        if (!native->sdl) {
            WindowRect margins = getFrameMargins(native->style);
            return WindowRect{0, 0, std::max(0, native->rect.width() - margins.left - margins.right),
                              std::max(0, native->rect.height() - margins.top - margins.bottom)};
        }
        if (SDL_GetWindowFlags(native->sdl) & SDL_WINDOW_MINIMIZED)
            return {};
        int w = 0, h = 0;
        SDL_GetWindowSize(native->sdl, &w, &h);
        return WindowRect{0, 0, w, h};
    }

    void setTitle(WindowHandle window, const std::string &utf8) override {
        Native *native = find(window);
        if (native && native->sdl)
            SDL_SetWindowTitle(native->sdl, utf8.c_str());
    }

    // Nothing is polled before video is ready. SDL allocates the text of an extended editing event
    // for the receiver, so it is freed only after translate has copied it into a std::string.
    void pumpEvents() override {
        if (!videoReady_)
            return;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            translate(event);
            if (event.type == SDL_TEXTEDITING_EXT)
                SDL_free(event.editExt.text);
        }
    }

    // Waits for the next event or the timeout without taking the event, which stays queued for
    // pumpEvents. Without video the whole timeout is slept.
    void waitEvents(uint32_t timeoutMs) override {
        if (videoReady_)
            SDL_WaitEventTimeout(nullptr, static_cast<int>(timeoutMs));
        else
            sleepMs(timeoutMs);
    }

    // Returns nullptr for unknown handles and for children.
    SDL_Window *sdlWindow(WindowHandle window) {
        Native *native = find(window);
        return native ? native->sdl : nullptr;
    }

    // SDL makes OpenGL contexts only for windows created for OpenGL, so the window gets a new
    // SDL window in the same place and state; its handle stays.
    bool enableOpenGL(WindowHandle window) {
        // Returns true on failure. A window that already supports OpenGL is left alone and reports
        // success.
        Native *native = find(window);
        if (!native || !native->sdl)
            return true;
        SDL_Window *old = native->sdl;
        Uint32 oldFlags = SDL_GetWindowFlags(old);
        if (oldFlags & SDL_WINDOW_OPENGL)
            return false;
        setGpuWindowAttributes(); // the visual is chosen when the window is made
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(old, &x, &y);
        SDL_GetWindowSize(old, &w, &h);
        // Only the border, resizable and always-on-top flags carry over. The new window starts
        // hidden, and its shown, minimised or maximised state is restored after the swap.
        Uint32 keep = oldFlags & (SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALWAYS_ON_TOP);
        SDL_Window *sdl = makeSdlWindow(SDL_GetWindowTitle(old), x, y, std::max(1, w), std::max(1, h),
                                        keep | SDL_WINDOW_HIDDEN | gpuWindowFlags());
        // The old window is destroyed only after the new one exists, so a failure leaves the
        // window exactly as it was.
        if (!sdl)
            return true;
        bySdlId_.erase(SDL_GetWindowID(old));
        SDL_DestroyWindow(old);
        native->sdl = sdl;
        bySdlId_[SDL_GetWindowID(sdl)] = window;
        // Full screen is requested again on the new window; if SDL refuses, the record drops back
        // to windowed.
        if (native->fullScreen)
            native->fullScreen = SDL_SetWindowFullscreen(sdl, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        if (oldFlags & SDL_WINDOW_SHOWN) {
            SDL_ShowWindow(sdl);
            if (oldFlags & SDL_WINDOW_MINIMIZED)
                SDL_MinimizeWindow(sdl);
            else if (oldFlags & SDL_WINDOW_MAXIMIZED)
                SDL_MaximizeWindow(sdl);
        }
        return false;
    }

    void translate(const SDL_Event &event);

    void setOpenGLWindows(bool on) { openGLWindows_ = on; }
    // Counts every SDL window made since start, including the replacements made by enableOpenGL.
    uint64_t getWindowsMade() const { return windowsMade_; }

private:
    // The backend's record of one engine window. sdl is null for children, and fullScreen is true
    // only after SDL accepted the full-screen request.
    struct Native {
        SDL_Window *sdl = nullptr;
        uint32_t style = 0;
        WindowRect rect; // last outer rectangle we set or accepted (children: the only one)
        bool visible = false;
        bool fullScreen = false;
    };

    SDL_Window *makeSdlWindow(const char *title, int x, int y, int w, int h, Uint32 flags) {
        // Counts only windows SDL actually created. Windows made with the GPU flags also keep the
        // OpenGL libraries loaded through keepOpenGLLibrariesLoaded.
        SDL_Window *sdl = SDL_CreateWindow(title, x, y, w, h, flags);
        if (!sdl)
            return nullptr;
        ++windowsMade_;
        if (flags & gpuWindowFlags())
            keepOpenGLLibrariesLoaded();
        return sdl;
    }

    bool ensureVideo() {
        // Initialisation is tried once; a failure is remembered, and every later call reports no
        // video without trying again. The hints are set before SDL_InitSubSystem so they are in
        // effect from initialisation on.
        if (!videoTried_) {
            videoTried_ = true;
            // The engine decides what ends it; SDL must not turn signals into quit events.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            // This asks SDL to send long compositions as SDL_TEXTEDITING_EXT events, whose text
            // pumpEvents frees.
            SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
            videoReady_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            if (videoReady_)
                installX11ErrorHandler();
        }
        return videoReady_;
    }

    static void applyStyle(const Native &native) {
        // Children have no SDL window, so only their recorded style changes.
        if (!native.sdl)
            return;
        SDL_SetWindowBordered(native.sdl, isDecorated(native.style) ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowResizable(native.sdl, (native.style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
    }

    Native *find(WindowHandle window) {
        auto it = natives_.find(window);
        return it == natives_.end() ? nullptr : &it->second;
    }

    // Whether SDL's queue holds a resize of the window not yet translated.
    static bool isResizePending(Uint32 windowId) {
        // Looks at up to 64 queued window events without removing them, so translate still
        // receives each one later.
        SDL_Event pending[64];
        int count = SDL_PeepEvents(pending, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
        for (int i = 0; i < count; ++i)
            if (pending[i].window.windowID == windowId && pending[i].window.event == SDL_WINDOWEVENT_RESIZED)
                return true;
        return false;
    }

    // The window manager tells the decoration size only once a window is shown.
    void learnMargins(const Native &native) {
        // Only decorated SDL windows are measured. All-zero borders, meaning the size is not known
        // yet, leave the margins learned earlier in place.
        if (!native.sdl || !isDecorated(native.style))
            return;
        int top = 0, left = 0, bottom = 0, right = 0;
        if (SDL_GetWindowBordersSize(native.sdl, &top, &left, &bottom, &right) == 0 &&
            (top | left | bottom | right) != 0)
            decoratedMargins_ = WindowRect{left, top, right, bottom};
    }

    WindowHandle windowFromId(Uint32 id) {
        // An ID from a window this backend did not make, or already destroyed, maps to NullWindow.
        auto it = bySdlId_.find(id);
        if (it != bySdlId_.end())
            return it->second;
        return NullWindow;
    }

    // Events without a window of their own (keys and text with no focus, fingers on some
    // systems) go to the focused window, else to the first top-level window.
    WindowHandle targetWindow(Uint32 id) {
        // The event's own window comes first, then the foreground window, then the first top-level
        // handle that has an SDL window. NullWindow is returned only when all three fail.
        WindowHandle window = windowFromId(id);
        if (window == NullWindow)
            window = getForegroundWindow();
        if (window == NullWindow) {
            std::vector<WindowHandle> top = topLevelWindowHandles();
            for (WindowHandle h : top)
                if (find(h) && find(h)->sdl)
                    return h;
        }
        return window;
    }

    uint32_t mouseKeyFlags() const {
        // Mouse buttons come from buttons_, which translate keeps from mouse events; Shift and
        // Control come from SDL's current modifier state.
        uint32_t flags = 0;
        if (buttons_ & SDL_BUTTON_LMASK)
            flags |= MK_LBUTTON;
        if (buttons_ & SDL_BUTTON_RMASK)
            flags |= MK_RBUTTON;
        if (buttons_ & SDL_BUTTON_MMASK)
            flags |= MK_MBUTTON;
        if (buttons_ & SDL_BUTTON_X1MASK)
            flags |= MK_XBUTTON1;
        if (buttons_ & SDL_BUTTON_X2MASK)
            flags |= MK_XBUTTON2;
        SDL_Keymod mod = SDL_GetModState();
        if (mod & KMOD_SHIFT)
            flags |= MK_SHIFT;
        if (mod & KMOD_CTRL)
            flags |= MK_CONTROL;
        return flags;
    }

    void postText(WindowHandle window, uint32_t id, WParam wParam, LParam lParam, const std::string &text) {
        Message m;
        m.window = window;
        m.id = id;
        m.wParam = wParam;
        m.lParam = lParam;
        m.text = text;
        postMessage(std::move(m));
    }

    void postSize(WindowHandle window, uint32_t kind) {
        // A minimised window posts a 0×0 size; any other kind posts the client width and height.
        WindowRect client = kind == SIZE_MINIMIZED ? WindowRect{} : getClientRect(window);
        postCoalescedMessage(window, WM_SIZE, kind, makeLParam(client.width(), client.height()));
    }

    void translateWindowEvent(const SDL_WindowEvent &e);
    void translateKey(const SDL_KeyboardEvent &e);
    void translateComposition(Uint32 windowId, const char *text);
    void translateFinger(const SDL_TouchFingerEvent &e);

    std::map<WindowHandle, Native> natives_;
    std::map<Uint32, WindowHandle> bySdlId_;
    bool openGLWindows_ = false;
    uint64_t windowsMade_ = 0;
    bool videoTried_ = false;
    bool videoReady_ = false;
    WindowRect decoratedMargins_;
    bool composing_ = false;
    Uint32 buttons_ = 0;
    LParam nextTouchHandle_ = 1;
};

void SdlWindowBackend::translateWindowEvent(const SDL_WindowEvent &e) {
    // Events of windows unknown to bySdlId_ are dropped.
    WindowHandle window = windowFromId(e.windowID);
    Native *native = find(window);
    if (!native)
        return;
    switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
        postMessage(window, WM_CLOSE, 0, 0);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        // A software frame that shows only what changed must be shown whole again.
        if (native->sdl)
            SDL_SetWindowData(native->sdl, kWindowExposedKey, native->sdl);
        postCoalescedMessage(window, WM_PAINT, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        // The window becomes the focus window before the activate and focus messages are posted.
        setFocusWindow(window);
        postMessage(window, WM_ACTIVATE, WA_ACTIVE, 0);
        postMessage(window, WM_SETFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        // Focus is cleared only while this window still holds it, so a gain already recorded for
        // another window is kept.
        if (getForegroundWindow() == window)
            setFocusWindow(NullWindow);
        postMessage(window, WM_ACTIVATE, WA_INACTIVE, 0);
        postMessage(window, WM_KILLFOCUS, 0, 0);
        break;
    case SDL_WINDOWEVENT_MOVED:
        // A window manager that moves and resizes a window at once (a drag of its left or top
        // edge) makes SDL report the move first, with the new size already in place: the
        // rectangle is left to the resize that follows, which must compare it with the old one
        // to know which edges moved.
        if (!native->fullScreen && !isResizePending(e.windowID))
            native->rect = getWindowRect(window);
        break;
    case SDL_WINDOWEVENT_RESIZED:
        // The user or the window manager resized the window: let the handlers correct the
        // rectangle (fixed aspect ratio) as they would while it was being dragged.
        if (!native->fullScreen && !isMaximized(window)) {
            WindowRect previous = native->rect;
            WindowRect proposed = getWindowRect(window);
            // The record holds the proposed rectangle while the handlers run, and then holds the
            // rectangle they return. previous is the last recorded rectangle, so comparing it with
            // proposed shows which edges moved.
            native->rect = proposed;
            native->rect = applyUserResize(window, previous, proposed);
        }
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        // Covers every size change, including ones made by setWindowPos, and reports maximised or
        // restored by the window's current state.
        postSize(window, isMaximized(window) ? SIZE_MAXIMIZED : SIZE_RESTORED);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        postSize(window, SIZE_MINIMIZED);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        postSize(window, SIZE_MAXIMIZED);
        break;
    case SDL_WINDOWEVENT_RESTORED:
        postSize(window, SIZE_RESTORED);
        break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: {
        int32_t w = 0, h = 0;
        getDesktopSize(w, h);
        postMessage(window, WM_DISPLAYCHANGE, 32, makeLParam(w, h));
        break;
    }
    default:
        break;
    }
}

void SdlWindowBackend::translateKey(const SDL_KeyboardEvent &e) {
    // Scancodes with no virtual key, and keys with no target window, are dropped.
    uint32_t key = virtualKeyFromScancode(e.keysym.scancode);
    WindowHandle window = targetWindow(e.windowID);
    if (key == 0 || window == NullWindow)
        return;
    bool down = e.type == SDL_KEYDOWN;
    bool alt = (e.keysym.mod & KMOD_ALT) != 0;
    bool ctrl = (e.keysym.mod & KMOD_CTRL) != 0;
    // As under Windows: keys typed with Alt held, Alt itself and F10 are system keys, unless
    // Ctrl is held too (Ctrl+Alt, AltGr).
    bool system = !ctrl && (alt || key == VK_MENU || key == VK_F10);
    uint32_t id = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    // Builds the key's state bits. Bit 0 is a repeat count of 1, bits 16–23 hold the scancode's
    // low byte, bit 29 marks Alt, bit 30 marks a repeated press or a release, and bit 31 marks a
    // release. A release of scancode 4 without Alt gives 0xC0040001, which the casts below carry
    // into LParam as a negative 32-bit value.
    uint32_t bits = 1u | (static_cast<uint32_t>(e.keysym.scancode) & 0xFFu) << 16;
    if (alt)
        bits |= 1u << 29;
    if (down && e.repeat)
        bits |= 1u << 30;
    if (!down)
        bits |= 3u << 30;
    postMessage(window, id, key, static_cast<LParam>(static_cast<int32_t>(bits)));
}

// SDL reports the text being composed as editing events and the committed text as text input;
// the composition messages frame it as the input method's messages did.
void SdlWindowBackend::translateComposition(Uint32 windowId, const char *text) {
    WindowHandle window = targetWindow(windowId);
    if (window == NullWindow)
        return;
    // Null text counts as empty, which ends a running composition.
    std::string composition = text ? text : "";
    // A composition starts once with its first non-empty text, and each update then posts the
    // whole current string. When the text goes empty, an empty string and the end message are
    // posted, as long as a composition was running.
    if (!composition.empty()) {
        if (!composing_) {
            composing_ = true;
            postMessage(window, WM_IME_STARTCOMPOSITION, 0, 0);
        }
        postText(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR, composition);
    } else if (composing_) {
        composing_ = false;
        postText(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR, std::string());
        postMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
    }
}

void SdlWindowBackend::translateFinger(const SDL_TouchFingerEvent &e) {
    WindowHandle window = targetWindow(e.windowID);
    if (window == NullWindow)
        return;
    WindowRect client = getClientRect(window);
    TouchInput input;
    // Finger positions arrive as fractions of the window and are scaled to the client size and
    // floored; x = 0.5 in an 801-pixel-wide client gives 400. The finger ID keeps only its low 32
    // bits.
    input.x = static_cast<int32_t>(std::floor(static_cast<double>(e.x) * client.width()));
    input.y = static_cast<int32_t>(std::floor(static_cast<double>(e.y) * client.height()));
    input.id = static_cast<uint32_t>(e.fingerId);
    input.flags = e.type == SDL_FINGERDOWN ? TOUCHEVENTF_DOWN
                  : e.type == SDL_FINGERUP ? TOUCHEVENTF_UP
                                           : TOUCHEVENTF_MOVE;
    Message m;
    m.window = window;
    m.id = WM_TOUCH;
    m.wParam = 1;
    // Each touch message gets a fresh positive handle, and the counter starts again at 1 when it
    // is no longer positive.
    m.lParam = nextTouchHandle_++;
    if (nextTouchHandle_ <= 0)
        nextTouchHandle_ = 1;
    m.touches.push_back(input);
    postMessage(std::move(m));
}

void SdlWindowBackend::translate(const SDL_Event &event) {
    // Every event, whatever its type, is passed on here before it is translated.
    rememberSdlPress(event);
    switch (event.type) {
    case SDL_WINDOWEVENT:
        translateWindowEvent(event.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translateKey(event.key);
        break;
    case SDL_TEXTEDITING:
        translateComposition(event.edit.windowID, event.edit.text);
        break;
    case SDL_TEXTEDITING_EXT:
        translateComposition(event.editExt.windowID, event.editExt.text);
        break;
    case SDL_TEXTINPUT: {
        WindowHandle window = targetWindow(event.text.windowID);
        if (window == NullWindow)
            break;
        std::string text = event.text.text;
        // Text arriving while a composition runs is the committed result. It closes the
        // composition as a result string instead of being sent as characters.
        if (composing_) {
            composing_ = false;
            postText(window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR, text);
            postMessage(window, WM_IME_ENDCOMPOSITION, 0, 0);
            break;
        }
        // One WM_CHAR per character, the code point in wParam and the bytes as its text.
        size_t i = 0;
        while (i < text.size()) {
            unsigned char lead = static_cast<unsigned char>(text[i]);
            // Reads the UTF-8 sequence length from the lead byte. A continuation byte or an
            // invalid lead counts as one character with its own byte value, and a sequence cut
            // short takes only the bytes that are left. For "é" (0xC3 0xA9): length 2, 0xC3 & 0x1F
            // = 0x03, then 0x03 << 6 | 0x29 = 0xE9.
            size_t length = lead < 0x80         ? 1
                            : (lead >> 5) == 6  ? 2
                            : (lead >> 4) == 14 ? 3
                            : (lead >> 3) == 30 ? 4
                                                : 1;
            length = std::min(length, text.size() - i);
            uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
            for (size_t k = 1; k < length; ++k)
                code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            postText(window, WM_CHAR, code, 1, text.substr(i, length));
            i += length;
        }
        break;
    }
    case SDL_MOUSEMOTION: {
        WindowHandle window = windowFromId(event.motion.windowID);
        // The button state is taken from every motion event, even one for a window this backend
        // does not know.
        buttons_ = event.motion.state;
        if (window != NullWindow)
            postMessage(window, WM_MOUSEMOVE, mouseKeyFlags(), makeLParam(event.motion.x, event.motion.y));
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const SDL_MouseButtonEvent &e = event.button;
        bool down = e.type == SDL_MOUSEBUTTONDOWN;
        // Buttons are tracked before the window lookup, so presses outside known windows still
        // keep buttons_ right.
        if (down)
            buttons_ |= SDL_BUTTON(e.button);
        else
            buttons_ &= ~SDL_BUTTON(e.button);
        WindowHandle window = windowFromId(e.windowID);
        if (window == NullWindow)
            break;
        uint32_t id = 0;
        uint32_t high = 0;
        switch (e.button) {
        case SDL_BUTTON_LEFT:
            id = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            break;
        case SDL_BUTTON_RIGHT:
            id = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            break;
        case SDL_BUTTON_MIDDLE:
            id = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            break;
        case SDL_BUTTON_X1:
        case SDL_BUTTON_X2:
            id = down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
            high = e.button == SDL_BUTTON_X1 ? XBUTTON1 : XBUTTON2;
            break;
        // Other buttons change buttons_ but post no message.
        default:
            break;
        }
        if (id != 0)
            postMessage(window, id, makeWParam(mouseKeyFlags(), high), makeLParam(e.x, e.y));
        break;
    }
    case SDL_MOUSEWHEEL: {
        const SDL_MouseWheelEvent &e = event.wheel;
        WindowHandle window = windowFromId(e.windowID);
        if (window == NullWindow)
            break;
        // A flipped wheel reverses the sign. Each notch posts one WHEEL_DELTA, clamped to 16 bits.
        int sign = e.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        // Wheel messages carry the cursor in screen pixels.
        int mx = 0, my = 0;
        // SDL gives the cursor relative to the focused window, and clientToScreen turns it into
        // screen pixels.
        SDL_GetMouseState(&mx, &my);
        int32_t sx = mx, sy = my;
        clientToScreen(window, sx, sy);
        // Vertical and horizontal movement post separate messages, and only an axis that moved
        // posts one.
        if (e.y != 0)
            postMessage(window, WM_MOUSEWHEEL,
                        makeWParam(mouseKeyFlags(),
                                   static_cast<uint32_t>(clampShort(int64_t(e.y) * sign * WHEEL_DELTA))),
                        makeLParam(sx, sy));
        if (e.x != 0)
            postMessage(window, WM_MOUSEHWHEEL,
                        makeWParam(mouseKeyFlags(),
                                   static_cast<uint32_t>(clampShort(int64_t(e.x) * sign * WHEEL_DELTA))),
                        makeLParam(sx, sy));
        break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        translateFinger(event.tfinger);
        break;
    case SDL_DISPLAYEVENT: {
        int32_t w = 0, h = 0;
        getDesktopSize(w, h);
        // A display change goes to every top-level window, unlike the per-window change above,
        // which goes to one window.
        for (WindowHandle window : topLevelWindowHandles())
            postMessage(window, WM_DISPLAYCHANGE, 32, makeLParam(w, h));
        break;
    }
    default:
        break;
    }
}

SdlWindowBackend &backend() {
    // The single backend, created on first use and destroyed at program exit.
    static SdlWindowBackend instance;
    return instance;
}

} // namespace

// Each function below forwards to the single backend instance.
IWindowBackend &sdlWindowBackend() {
    return backend();
}

SDL_Window *sdlWindowFromHandle(WindowHandle window) {
    return backend().sdlWindow(window);
}

void translateSdlEvent(const SDL_Event &event) {
    backend().translate(event);
}

bool enableOpenGL(WindowHandle window) {
    return backend().enableOpenGL(window);
}

void setOpenGLWindows(bool on) {
    backend().setOpenGLWindows(on);
}

uint64_t sdlWindowsMade() {
    return backend().getWindowsMade();
}

} // namespace platform
} // namespace veltane
