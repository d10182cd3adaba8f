// The engine's window system: window classes, the window table, the posted-message queue,
// message dispatch and the default procedure. Native windows come from an IWindowBackend
// (SDL by default, a fake in tests). Main thread only, except postMessage and postQuitMessage,
// which any thread may call.
#pragma once
#include "platform/Message.h"
#include "platform/WindowBackend.h"

#include <string>

namespace veltane {
namespace platform {

// ---- Back end ----

// Makes the given back end (not owned) serve every window operation; nullptr returns to the
// SDL back end. Switch only while no window exists.
void setWindowBackend(IWindowBackend *backend);
IWindowBackend &windowBackend();
// Tests: destroys every window (without messages), forgets every class and drops every queued
// message and a pending quit.
void resetWindowSystem();

// ---- Window classes ----

// True on failure: empty name, no procedure, or a class of that name is registered.
bool registerWindowClass(const std::string &name, WindowProcedure procedure, uint32_t classStyle = 0);
// True on failure: no such class, or a window of the class still exists.
bool unregisterWindowClass(const std::string &name);

// ---- Windows ----

// Creates a hidden window of a registered class with the given outer rectangle (for WS_CHILD
// windows relative to the parent's client area) and sends it WM_CREATE, whose lParam points to
// a CreateStruct carrying createParams. A WM_CREATE result of -1 destroys it again. Returns
// NullWindow on failure (unknown class or parent, native failure, refused WM_CREATE).
WindowHandle createWindow(const std::string &className, const std::string &title, uint32_t style,
                          const WindowRect &outer, WindowHandle parent, void *createParams);
// Sends WM_DESTROY, destroys the window's children first and then the window, and drops its
// queued messages. True when there is no such window.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
WindowHandle getParent(WindowHandle window);

// Named pointers kept with a window (SetProp).
void setProp(WindowHandle window, const std::string &name, void *value);
void *getProp(WindowHandle window, const std::string &name);
void removeProp(WindowHandle window, const std::string &name);

uint32_t getWindowStyle(WindowHandle window);
void setWindowStyle(WindowHandle window, uint32_t style);
// Outer rectangle x, y, width, height; SWP_NOMOVE / SWP_NOSIZE keep the current values.
void setWindowPos(WindowHandle window, ZOrder order, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint32_t flags);
// Returns whether the window was visible before.
bool showWindow(WindowHandle window, int32_t command);
bool isWindowVisible(WindowHandle window);
bool isIconic(WindowHandle window);
bool isZoomed(WindowHandle window);
// Outer rectangle in screen pixels; empty for no window.
WindowRect getWindowRect(WindowHandle window);
// Client rectangle (0, 0, width, height); empty for no window.
WindowRect getClientRect(WindowHandle window);
void setWindowText(WindowHandle window, const std::string &utf8);
// The title the window was created with or last given (UTF-8); empty for no window.
std::string getWindowText(WindowHandle window);

// Pixel size of the primary display.
void getDesktopSize(int32_t &width, int32_t &height);
// Vertical dots per inch of the primary display (96 when it cannot be told).
int32_t getDesktopDpi();
// Grows a client rectangle into the outer rectangle of a window with this style.
void adjustWindowRect(WindowRect &rect, uint32_t style);
// The display rectangle nearest to the area.
WindowRect getMonitorRect(const WindowRect &area);

// The window that has the keyboard focus (NullWindow when none of ours has it).
WindowHandle getForegroundWindow();
// Client pixels of a window to screen pixels and back.
void clientToScreen(WindowHandle window, int32_t &x, int32_t &y);
void screenToClient(WindowHandle window, int32_t &x, int32_t &y);

// ---- Messages ----

// Appends a message to the queue. True on failure (the window does not exist); NullWindow
// posts to the thread (the loop sees it, no procedure does). Any thread may post.
bool postMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);
bool postMessage(Message message);
// Asks the loop to end: once the queue is empty, the next peek or get returns WM_QUIT with the
// exit code in wParam.
void postQuitMessage(int32_t exitCode);
// Turns pending native events into messages, then takes the first queued message (removing it
// when asked). False when there is none.
bool peekMessage(Message &message, bool remove);
// Waits for the next message and removes it; false when it is WM_QUIT.
bool getMessage(Message &message);
// For WM_KEYDOWN of Backspace, Tab, Enter and Escape posts the WM_CHAR the key types
// (text input brings every other character).
void translateMessage(const Message &message);
// Calls the window procedure of the message's window; 0 for a missing window.
LResult dispatchMessage(const Message &message);
// Calls the window procedure at once.
LResult sendMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);
LResult sendMessage(const Message &message);
// What a window does with a message nobody consumed: WM_SYSCOMMAND minimises, maximises,
// restores or sends WM_CLOSE; an unconsumed WM_IME_COMPOSITION result is sent on as WM_CHAR
// messages; everything else (WM_CLOSE included: windows are destroyed by their owners) gives 0.
LResult defWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

// The UTF-8 text of the message being dispatched (WM_CHAR: the character; WM_IME_COMPOSITION:
// the composition or result string); empty outside dispatch.
const std::string &getMessageText();
// Copies up to `count` finger records of the WM_TOUCH message being dispatched whose lParam is
// `touchHandle`; returns how many were copied (0 when that message is not being dispatched).
uint32_t getTouchInputInfo(LParam touchHandle, uint32_t count, TouchInput *inputs);

// ---- Services for back ends ----

// Records which window has the keyboard focus.
void setFocusWindow(WindowHandle window);
// A user (or window manager) changed a window's outer rectangle from `previous` to `proposed`.
// Sends WM_SIZING with the dragged edge inferred from the edges that moved (meanwhile
// getWindowRect reports `previous`), applies the rectangle the handlers left and returns it. Windows do not
// change size this way on their own under SDL, so the correction comes after the native resize.
WindowRect applyUserResize(WindowHandle window, const WindowRect &previous, const WindowRect &proposed);
// The WMSZ_* edge that a change from `previous` to `proposed` drags; 0 when neither size changed.
uint32_t inferSizingEdge(const WindowRect &previous, const WindowRect &proposed);
// Posts a message in place of any queued message of the same id for the window, so a burst of
// native changes gives one WM_SIZE or WM_PAINT carrying the latest state.
void postCoalescedMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);
// Every window without a parent, oldest first.
std::vector<WindowHandle> topLevelWindowHandles();

} // namespace platform
} // namespace veltane
