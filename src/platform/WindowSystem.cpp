// Window classes, the window table, the message queue and dispatch over an IWindowBackend.
#include "platform/WindowSystem.h"

#include "platform/SdlWindowBackend.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace veltane {
namespace platform {

namespace {

// What registerWindowClass keeps under each class name; createWindow copies the procedure into
// every new window's entry.
struct WindowClass {
    WindowProcedure procedure = nullptr;
    uint32_t style = 0;
};

// The main-thread record of one window, owned by the windows map and erased by destroyEntry.
struct WindowEntry {
    std::string className;
    WindowProcedure procedure = nullptr;
    WindowHandle parent = NullWindow;
    uint32_t style = 0;
    // Read by getProp; an absent name also reads as nullptr, so storing nullptr cannot be told
    // apart from removing the property.
    std::map<std::string, void *> props;
    std::string title; // UTF-8
    // Set at the start of destroyEntry, so a WM_DESTROY handler that destroys the same window
    // again, or a recursion that reaches it twice, returns at once.
    bool destroying = false;
};

// Main-thread state.
IWindowBackend *activeBackend = nullptr;
std::map<std::string, WindowClass> classes;
// Ordered by handle, so resetWindowSystem and topLevelWindowHandles visit windows in handle order.
std::map<WindowHandle, std::unique_ptr<WindowEntry>> windows;
WindowHandle nextHandle = 1;
// Set by the back end through setFocusWindow and cleared when that window is destroyed;
// getForegroundWindow reports it.
WindowHandle focusWindow = NullWindow;
// The message whose procedure runs now, on the caller's stack, valid only during that call; nested
// sends save and restore it. getMessageText and getTouchInputInfo read it.
const Message *dispatching = nullptr;
// While WM_SIZING is sent for a user resize, the window still reports the rectangle it had
// before, as it did under Windows, where the resize waited for the handlers.
WindowHandle sizingWindow = NullWindow;
WindowRect sizingPrevious;
// Lives for the program so getMessageText can return a reference when no message is dispatched.
const std::string emptyText;

// State shared with posting threads.
std::mutex queueMutex;
std::deque<Message> queue;
// The handles postMessage may accept, kept under the queue lock so posting threads never touch the
// windows map. A handle enters after its native window exists and leaves in dropQueuedMessages.
std::set<WindowHandle> liveWindows;
bool quitPending = false;
int32_t quitCode = 0;

WindowEntry *findWindow(WindowHandle window) {
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second.get();
}

// Skips NullWindow when the counter lands on it and any handle still in use, so a handle is reused
// only after its window is gone.
WindowHandle allocateHandle() {
    for (;;) {
        WindowHandle h = nextHandle++;
        if (nextHandle == NullWindow)
            nextHandle = 1;
        if (h != NullWindow && windows.find(h) == windows.end())
            return h;
    }
}

// Both steps happen under one lock, so once it returns no queued message names the window and any
// later post to it fails.
void dropQueuedMessages(WindowHandle window) {
    std::lock_guard<std::mutex> lock(queueMutex);
    liveWindows.erase(window);
    queue.erase(
        std::remove_if(queue.begin(), queue.end(), [window](const Message &m) { return m.window == window; }),
        queue.end());
}

// Gives 0 for an unknown window or one without a procedure.
LResult callProcedure(const Message &message) {
    WindowEntry *entry = findWindow(message.window);
    if (!entry || !entry->procedure)
        return 0;
    // Copied before the call because the handler may destroy the window, which frees the entry.
    WindowProcedure procedure = entry->procedure;
    const Message *outer = dispatching;
    dispatching = &message;
    LResult result = procedure(message.window, message.id, message.wParam, message.lParam);
    // Restored so the outer message stays current after a nested send returns.
    dispatching = outer;
    return result;
}

// Splits UTF-8 text into characters: (code point, bytes). A malformed byte stands alone as U+FFFD.
template <class F> void forEachCharacter(const std::string &text, F f) {
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells the length: 0xC3 >> 5 is 6, giving 2; 0xE2 >> 4 is 14, giving 3;
        // 0xF0 >> 3 is 30, giving 4. Continuation bytes 0x80 to 0xBF give 0.
        size_t length = lead < 0x80         ? 1
                        : (lead >> 5) == 6  ? 2
                        : (lead >> 4) == 14 ? 3
                        : (lead >> 3) == 30 ? 4
                                            : 0;
        uint32_t code = length == 1   ? lead
                        : length == 2 ? lead & 0x1Fu
                        : length == 3 ? lead & 0x0Fu
                                      : lead & 0x07u;
        // A sequence cut off by the end of the text is invalid as well.
        bool valid = length != 0 && i + length <= text.size();
        // Each continuation byte adds six bits: for C3 A9 the code starts at 0x03 and becomes 0x03
        // << 6 | 0x29, which is 0xE9.
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80)
                valid = false;
            else
                code = code << 6 | (c & 0x3Fu);
        }
        // Only the lead byte is consumed, so the bytes after it are read again as the start of a
        // character.
        if (!valid) {
            f(0xFFFDu, std::string("\xEF\xBF\xBD"));
            i += 1;
            continue;
        }
        f(code, text.substr(i, length));
        i += length;
    }
}

// Order: WM_DESTROY to the window first, then its children recursively, then the native window,
// the entry, queued messages and focus. With sendMessages false nothing is sent.
void destroyEntry(WindowHandle window, bool sendMessages) {
    WindowEntry *entry = findWindow(window);
    if (!entry || entry->destroying)
        return;
    entry->destroying = true;
    if (sendMessages)
        sendMessage(window, WM_DESTROY, 0, 0);
    // Collected first because each recursive call erases from windows, which would break an
    // iteration over the map.
    std::vector<WindowHandle> children;
    for (const auto &item : windows)
        if (item.second->parent == window)
            children.push_back(item.first);
    for (WindowHandle child : children)
        destroyEntry(child, sendMessages);
    // Runs after the children's calls, so child native windows go before their parent's.
    windowBackend().destroyWindow(window);
    // From here findWindow fails, so sends to this handle return 0 and getters return their empty
    // values.
    windows.erase(window);
    dropQueuedMessages(window);
    if (focusWindow == window)
        focusWindow = NullWindow;
}

// Margins for the style stored in the entry; an unknown window gives an empty WindowRect{}.
WindowRect frameMargins(WindowHandle window) {
    WindowEntry *entry = findWindow(window);
    return entry ? windowBackend().getFrameMargins(entry->style) : WindowRect{};
}

// Screen position of a window's client origin.
void clientOrigin(WindowHandle window, int32_t &x, int32_t &y) {
    WindowEntry *entry = findWindow(window);
    if (!entry) {
        x = y = 0;
        return;
    }
    // A WS_CHILD window's outer rectangle is relative to its parent's client area, so the parent's
    // origin is added recursively: a child at (10, 20) with no frame, inside a parent whose client
    // origin is (100, 50), has its origin at (110, 70).
    WindowRect outer = windowBackend().getWindowRect(window);
    WindowRect margins = frameMargins(window);
    x = outer.left + margins.left;
    y = outer.top + margins.top;
    if (entry->parent != NullWindow && (entry->style & WS_CHILD)) {
        int32_t px = 0, py = 0;
        clientOrigin(entry->parent, px, py);
        x += px;
        y += py;
    }
}

} // namespace

// ---- Back end ----

void setWindowBackend(IWindowBackend *backend) {
    // A nullptr here makes windowBackend fall back to SDL's back end.
    activeBackend = backend;
}

IWindowBackend &windowBackend() {
    return activeBackend ? *activeBackend : sdlWindowBackend();
}

void resetWindowSystem() {
    // begin() is fetched anew each round because destroyEntry also erases the children, possibly
    // ones later in the map.
    while (!windows.empty())
        destroyEntry(windows.begin()->first, false);
    classes.clear();
    focusWindow = NullWindow;
    std::lock_guard<std::mutex> lock(queueMutex);
    queue.clear();
    liveWindows.clear();
    quitPending = false;
    quitCode = 0;
}

// ---- Window classes ----

bool registerWindowClass(const std::string &name, WindowProcedure procedure, uint32_t classStyle) {
    // True on failure: an empty name, no procedure, or a name already registered, which is never
    // replaced.
    if (name.empty() || !procedure || classes.count(name))
        return true;
    classes[name] = WindowClass{procedure, classStyle};
    return false;
}

// Refuses, returning true, while any window of the class exists.
bool unregisterWindowClass(const std::string &name) {
    auto it = classes.find(name);
    if (it == classes.end())
        return true;
    for (const auto &item : windows)
        if (item.second->className == name)
            return true;
    classes.erase(it);
    return false;
}

// ---- Windows ----

WindowHandle createWindow(const std::string &className, const std::string &title, uint32_t style,
                          const WindowRect &outer, WindowHandle parent, void *createParams) {
    // Gives NullWindow for an unknown class, an unknown parent, a failed native window, or -1 from
    // WM_CREATE.
    auto cls = classes.find(className);
    if (cls == classes.end())
        return NullWindow;
    if (parent != NullWindow && !findWindow(parent))
        return NullWindow;
    // Taken before the native window is made, because the back end keys that window by the handle.
    WindowHandle handle = allocateHandle();
    auto entry = std::make_unique<WindowEntry>();
    entry->className = className;
    entry->procedure = cls->second.procedure;
    entry->parent = parent;
    entry->style = style;
    entry->title = title;
    NativeWindowParams params{title, style, outer, parent};
    if (windowBackend().createWindow(handle, params))
        return NullWindow;
    // Added before WM_CREATE is sent, so the procedure can already find its window.
    windows[handle] = std::move(entry);
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        liveWindows.insert(handle);
    }
    // On the stack, so its pointer in lParam is valid only during WM_CREATE.
    CreateStruct create{createParams, parent, style, outer};
    // A WM_CREATE handler returning -1 undoes the window; it still gets WM_DESTROY.
    if (sendMessage(handle, WM_CREATE, 0, reinterpret_cast<LParam>(&create)) == -1) {
        destroyEntry(handle, true);
        return NullWindow;
    }
    return handle;
}

// True when the window is unknown.
bool destroyWindow(WindowHandle window) {
    if (!findWindow(window))
        return true;
    destroyEntry(window, true);
    return false;
}

bool isWindow(WindowHandle window) {
    return findWindow(window) != nullptr;
}

WindowHandle getParent(WindowHandle window) {
    WindowEntry *entry = findWindow(window);
    return entry ? entry->parent : NullWindow;
}

void setProp(WindowHandle window, const std::string &name, void *value) {
    if (WindowEntry *entry = findWindow(window))
        entry->props[name] = value;
}

void *getProp(WindowHandle window, const std::string &name) {
    WindowEntry *entry = findWindow(window);
    if (!entry)
        return nullptr;
    auto it = entry->props.find(name);
    return it == entry->props.end() ? nullptr : it->second;
}

void removeProp(WindowHandle window, const std::string &name) {
    if (WindowEntry *entry = findWindow(window))
        entry->props.erase(name);
}

uint32_t getWindowStyle(WindowHandle window) {
    WindowEntry *entry = findWindow(window);
    return entry ? entry->style : 0;
}

void setWindowStyle(WindowHandle window, uint32_t style) {
    WindowEntry *entry = findWindow(window);
    if (!entry)
        return;
    entry->style = style;
    windowBackend().setStyle(window, style);
}

// Starts from the current outer rectangle: SWP_NOMOVE keeps its left and top, SWP_NOSIZE its size.
// With (10, 10, 110, 60), SWP_NOMOVE and 200 x 100 the target becomes (10, 10, 210, 110).
void setWindowPos(WindowHandle window, ZOrder order, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags) {
    if (!findWindow(window))
        return;
    WindowRect current = windowBackend().getWindowRect(window);
    WindowRect target = current;
    if (!(flags & SWP_NOMOVE)) {
        target.left = x;
        target.top = y;
    }
    int32_t w = (flags & SWP_NOSIZE) ? current.width() : width;
    int32_t h = (flags & SWP_NOSIZE) ? current.height() : height;
    target.right = target.left + w;
    target.bottom = target.top + h;
    if (flags & SWP_NOZORDER)
        order = ZOrder::Keep;
    windowBackend().setWindowPos(window, order, target, flags);
}

// Reports the visibility before the command, false for an unknown window.
bool showWindow(WindowHandle window, int32_t command) {
    if (!findWindow(window))
        return false;
    bool wasVisible = windowBackend().isVisible(window);
    windowBackend().showWindow(window, command);
    return wasVisible;
}

bool isWindowVisible(WindowHandle window) {
    return findWindow(window) && windowBackend().isVisible(window);
}

bool isIconic(WindowHandle window) {
    return findWindow(window) && windowBackend().isMinimized(window);
}

bool isZoomed(WindowHandle window) {
    return findWindow(window) && windowBackend().isMaximized(window);
}

// Checked before the lookup, so a WM_SIZING handler sees the rectangle from before the resize.
WindowRect getWindowRect(WindowHandle window) {
    if (window != NullWindow && window == sizingWindow)
        return sizingPrevious;
    return findWindow(window) ? windowBackend().getWindowRect(window) : WindowRect{};
}

WindowRect getClientRect(WindowHandle window) {
    return findWindow(window) ? windowBackend().getClientRect(window) : WindowRect{};
}

// Cached so getWindowText answers without asking the back end.
void setWindowText(WindowHandle window, const std::string &utf8) {
    WindowEntry *entry = findWindow(window);
    if (!entry)
        return;
    entry->title = utf8;
    windowBackend().setTitle(window, utf8);
}

std::string getWindowText(WindowHandle window) {
    const WindowEntry *entry = findWindow(window);
    return entry ? entry->title : std::string();
}

void getDesktopSize(int32_t &width, int32_t &height) {
    windowBackend().getDesktopSize(width, height);
}

int32_t getDesktopDpi() {
    return windowBackend().getDesktopDpi();
}

// Grows a client rectangle to the outer one: margins (8, 31, 8, 8) turn (0, 0, 640, 480) into (-8,
// -31, 648, 488).
void adjustWindowRect(WindowRect &rect, uint32_t style) {
    WindowRect margins = windowBackend().getFrameMargins(style);
    rect.left -= margins.left;
    rect.top -= margins.top;
    rect.right += margins.right;
    rect.bottom += margins.bottom;
}

WindowRect getMonitorRect(const WindowRect &area) {
    return windowBackend().getMonitorRect(area);
}

WindowHandle getForegroundWindow() {
    return focusWindow;
}

void clientToScreen(WindowHandle window, int32_t &x, int32_t &y) {
    int32_t ox = 0, oy = 0;
    clientOrigin(window, ox, oy);
    x += ox;
    y += oy;
}

// The inverse of clientToScreen; an unknown window has origin (0, 0), which leaves the point as it
// was.
void screenToClient(WindowHandle window, int32_t &x, int32_t &y) {
    int32_t ox = 0, oy = 0;
    clientOrigin(window, ox, oy);
    x -= ox;
    y -= oy;
}

// ---- Messages ----

bool postMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    Message m;
    m.window = window;
    m.id = message;
    m.wParam = wParam;
    m.lParam = lParam;
    return postMessage(std::move(m));
}

// True on failure: a window not in liveWindows. Messages for NullWindow are always queued;
// dispatchMessage skips them.
bool postMessage(Message message) {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (message.window != NullWindow && !liveWindows.count(message.window))
        return true;
    queue.push_back(std::move(message));
    return false;
}

// Not queued: a flag that peekMessage reports only once the queue is empty; a second call replaces
// the exit code.
void postQuitMessage(int32_t exitCode) {
    std::lock_guard<std::mutex> lock(queueMutex);
    quitPending = true;
    quitCode = exitCode;
}

// Pumps the back end first, so native events that arrived are queued before the check. Without
// remove the message is copied and stays, and a pending quit stays pending.
bool peekMessage(Message &message, bool remove) {
    windowBackend().pumpEvents();
    std::lock_guard<std::mutex> lock(queueMutex);
    if (!queue.empty()) {
        if (remove) {
            message = std::move(queue.front());
            queue.pop_front();
        } else {
            message = queue.front();
        }
        return true;
    }
    if (quitPending) {
        message = Message{};
        message.id = WM_QUIT;
        message.wParam = static_cast<WParam>(static_cast<intptr_t>(quitCode));
        if (remove)
            quitPending = false;
        return true;
    }
    return false;
}

// Polls, waiting up to 10 ms for native events between tries; false once WM_QUIT is taken.
bool getMessage(Message &message) {
    while (!peekMessage(message, true))
        windowBackend().waitEvents(10);
    return message.id != WM_QUIT;
}

// Only Backspace, Tab, Return and Escape become WM_CHAR here, posted behind the key-down with the
// key's code as their one byte of text; other characters come from the text input service.
void translateMessage(const Message &message) {
    if (message.id != WM_KEYDOWN)
        return;
    switch (message.wParam) {
    case VK_BACK:
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE: {
        Message typed;
        typed.window = message.window;
        typed.id = WM_CHAR;
        typed.wParam = message.wParam;
        typed.lParam = message.lParam;
        typed.text = std::string(1, static_cast<char>(message.wParam));
        postMessage(std::move(typed));
        break;
    }
    default:
        break;
    }
}

// Messages for NullWindow have no procedure to reach and give 0.
LResult dispatchMessage(const Message &message) {
    if (message.window == NullWindow)
        return 0;
    return callProcedure(message);
}

// Runs the procedure at once, without the queue; the message carries no text and no touches.
LResult sendMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    Message m;
    m.window = window;
    m.id = message;
    m.wParam = wParam;
    m.lParam = lParam;
    return callProcedure(m);
}

LResult sendMessage(const Message &message) {
    return callProcedure(message);
}

LResult defWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
    case WM_SYSCOMMAND:
        // The low four bits of the command are masked off before the SC_* codes are compared.
        switch (wParam & 0xFFF0u) {
        case SC_CLOSE:
            // Only asks: the window closes only if its WM_CLOSE handler destroys it.
            sendMessage(window, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            showWindow(window, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            showWindow(window, SW_SHOWMAXIMIZED);
            break;
        case SC_RESTORE:
            showWindow(window, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_IME_COMPOSITION:
        // Each character of the result string is sent as its own WM_CHAR, with the code point in
        // wParam and its UTF-8 bytes as text; a malformed byte becomes U+FFFD.
        if (static_cast<uint32_t>(lParam) & GCS_RESULTSTR) {
            std::string result = getMessageText();
            forEachCharacter(result, [window](uint32_t code, std::string bytes) {
                Message typed;
                typed.window = window;
                typed.id = WM_CHAR;
                typed.wParam = code;
                typed.lParam = 1;
                typed.text = std::move(bytes);
                sendMessage(typed);
            });
        }
        return 0;
    default:
        return 0;
    }
}

const std::string &getMessageText() {
    return dispatching ? dispatching->text : emptyText;
}

// Answers only during the dispatch of the WM_TOUCH whose lParam is touchHandle; copies at most
// count touches and returns how many it copied, 0 otherwise.
uint32_t getTouchInputInfo(LParam touchHandle, uint32_t count, TouchInput *inputs) {
    if (!dispatching || dispatching->id != WM_TOUCH || dispatching->lParam != touchHandle || !inputs)
        return 0;
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, dispatching->touches.size()));
    std::copy(dispatching->touches.begin(), dispatching->touches.begin() + n, inputs);
    return n;
}

// ---- Services for back ends ----

void setFocusWindow(WindowHandle window) {
    // An unknown handle clears the focus instead of storing it.
    focusWindow = findWindow(window) ? window : NullWindow;
}

// Which edge the user drags, from what moved: previous (0, 0, 100, 100) to (-20, 0, 100, 130)
// moves the left side only and grows the bottom, giving WMSZ_BOTTOMLEFT. A move without a change
// of size gives 0.
uint32_t inferSizingEdge(const WindowRect &previous, const WindowRect &proposed) {
    bool widthChanged = previous.width() != proposed.width();
    bool heightChanged = previous.height() != proposed.height();
    // 0 none, 1 left or top, 2 right or bottom.
    int horizontal = !widthChanged                                                          ? 0
                     : (previous.left != proposed.left && previous.right == proposed.right) ? 1
                                                                                            : 2;
    int vertical = !heightChanged                                                         ? 0
                   : (previous.top != proposed.top && previous.bottom == proposed.bottom) ? 1
                                                                                          : 2;
    // Indexed [horizontal][vertical], with 0 where neither size changed.
    static const uint32_t edges[3][3] = {
        {0, WMSZ_TOP, WMSZ_BOTTOM},
        {WMSZ_LEFT, WMSZ_TOPLEFT, WMSZ_BOTTOMLEFT},
        {WMSZ_RIGHT, WMSZ_TOPRIGHT, WMSZ_BOTTOMRIGHT},
    };
    return edges[horizontal][vertical];
}

// Returns the rectangle to show: proposed unless a WM_SIZING handler changed it into one with
// positive size and the window still exists, in which case the back end is moved to it.
WindowRect applyUserResize(WindowHandle window, const WindowRect &previous, const WindowRect &proposed) {
    if (!findWindow(window))
        return proposed;
    uint32_t edge = inferSizingEdge(previous, proposed);
    if (edge == 0)
        return proposed;
    WindowRect corrected = proposed;
    // Saved so a resize begun inside a WM_SIZING handler restores the outer one's state.
    WindowHandle outerSizing = sizingWindow;
    WindowRect outerPrevious = sizingPrevious;
    sizingWindow = window;
    sizingPrevious = previous;
    sendMessage(window, WM_SIZING, edge, reinterpret_cast<LParam>(&corrected));
    sizingWindow = outerSizing;
    sizingPrevious = outerPrevious;
    // A handler that leaves nothing to show is ignored rather than applied.
    if (corrected == proposed || corrected.width() <= 0 || corrected.height() <= 0 || !findWindow(window))
        return proposed;
    // Moves without changing the stacking order or activating the window.
    windowBackend().setWindowPos(window, ZOrder::Keep, corrected, SWP_NOZORDER | SWP_NOACTIVATE);
    return corrected;
}

// Drops queued messages with the same window and id, then posts the new one at the back, so only
// the latest remains. For a window that is not live the old ones are still dropped.
void postCoalescedMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [&](const Message &m) { return m.window == window && m.id == message; }),
                    queue.end());
    }
    postMessage(window, message, wParam, lParam);
}

// Windows with no parent, in handle order.
std::vector<WindowHandle> topLevelWindowHandles() {
    std::vector<WindowHandle> result;
    for (const auto &item : windows)
        if (item.second->parent == NullWindow)
            result.push_back(item.first);
    return result;
}

} // namespace platform
} // namespace veltane
