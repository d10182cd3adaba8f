// The SDL back end without a display (SDL_VIDEODRIVER=offscreen): a real window, posted
// messages and SDL events translated into messages and run through a handler chain.
#include "platform/SdlWindowBackend.h"
#include "platform/MessageHandlerChain.h"
#include "platform/WindowSystem.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace veltane::platform;

namespace {

// One message as a handler saw it: its text is taken from getMessageText and its touches from
// getTouchInputInfo during dispatch, since the tests read them only afterwards.
struct Seen {
    uint32_t id;
    WParam wParam;
    LParam lParam;
    std::string text;
    std::vector<TouchInput> touches;
};

// A plain global because chainProcedure is registered as a bare function pointer; SetUp points it
// at the fixture's chain and TearDown clears it.
MessageHandlerChain *chain = nullptr;
std::vector<Seen> seen;

// When the chain's dispatch returns true, the result a handler set is returned; otherwise the
// message falls to defWindowProc.
LResult chainProcedure(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    LResult result = 0;
    if (chain && chain->dispatch(window, message, wParam, lParam, result))
        return result;
    return defWindowProc(window, message, wParam, lParam);
}

class SdlWindowBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With no back end set, the window made below must have an SDL window, as the assertion on
        // sdlWindowFromHandle checks.
        setWindowBackend(nullptr);
        seen.clear();
        chain = &handlers;
        // Records every message; for WM_TOUCH the count in loWord(wParam) sizes the vector, which
        // is then shrunk to the number getTouchInputInfo actually filled.
        handlers.add(this, [](WindowHandle, uint32_t message, WParam wParam, LParam lParam, LResult &) {
            Seen s{message, wParam, lParam, getMessageText(), {}};
            if (message == WM_TOUCH) {
                s.touches.resize(loWord(wParam));
                s.touches.resize(getTouchInputInfo(lParam, loWord(wParam), s.touches.data()));
            }
            seen.push_back(s);
            return true;
        });
        // registerWindowClass returns false on success.
        ASSERT_FALSE(registerWindowClass("SdlTest", chainProcedure));
        window = createWindow("SdlTest", "窓", WS_OVERLAPPEDWINDOW, WindowRect{0, 0, 320, 240}, NullWindow,
                              nullptr);
        ASSERT_NE(window, NullWindow) << SDL_GetError();
        showWindow(window, SW_SHOW);
        sdl = sdlWindowFromHandle(window);
        ASSERT_NE(sdl, nullptr);
        // Messages from creation and showing are dispatched here and stay in seen; the tests pick
        // theirs out by id.
        drain();
    }
    void TearDown() override {
        // The chain is cleared only after the reset, while the handlers member still exists.
        resetWindowSystem();
        chain = nullptr;
    }
    // Each message is translated before dispatch; translation is what turns key downs into the
    // WM_CHAR messages the tests expect.
    void drain() {
        Message m;
        while (peekMessage(m, true)) {
            translateMessage(m);
            dispatchMessage(m);
        }
    }
    // Matches come back in the order they were dispatched.
    std::vector<Seen> take(uint32_t id) {
        std::vector<Seen> out;
        for (const Seen &s : seen)
            if (s.id == id)
                out.push_back(s);
        return out;
    }
    // SDL_PushEvent returns 1 when the event was queued.
    void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    // Owned by the fixture, so the global chain pointer is valid from SetUp to TearDown.
    MessageHandlerChain handlers;
    WindowHandle window = NullWindow;
    SDL_Window *sdl = nullptr;
};

} // namespace

TEST_F(SdlWindowBackendTest, RealWindowHasTheAskedClientSize) {
    WindowRect client = getClientRect(window);
    // The client rectangle starts at the origin and has exactly the asked 320 by 240.
    EXPECT_EQ(client, (WindowRect{0, 0, 320, 240}));
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(client.width(), w);
    EXPECT_EQ(client.height(), h);
    EXPECT_TRUE(isWindowVisible(window));
    int32_t dw = 0, dh = 0;
    // Even under the offscreen driver the desktop is expected to have a positive size.
    getDesktopSize(dw, dh);
    EXPECT_GT(dw, 0);
    EXPECT_GT(dh, 0);
}

TEST_F(SdlWindowBackendTest, PostedMessageAndTranslatedEventsRunThroughTheChain) {
    // Posted before any SDL event is pushed.
    postMessage(window, WM_USER + 5, 7, 8);
    // Each pushed event carries this id so the back end can route it to the window.
    Uint32 id = SDL_GetWindowID(sdl);

    // Keys: which are system keys, and the virtual key each carries.
    struct Key {
        SDL_Scancode scancode;
        Uint16 mod;
        // The message expected for the key, or 0 when none should come.
        uint32_t id;
        uint32_t key;
    } keys[] = {
        {SDL_SCANCODE_RETURN, KMOD_LALT, WM_SYSKEYDOWN, VK_RETURN},
        {SDL_SCANCODE_RETURN, KMOD_NONE, WM_KEYDOWN, VK_RETURN},
        {SDL_SCANCODE_F10, KMOD_NONE, WM_SYSKEYDOWN, VK_F10},
        {SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_RALT, WM_KEYDOWN, 'Q'},
        {SDL_SCANCODE_LALT, KMOD_LALT, WM_SYSKEYDOWN, VK_MENU},
        {SDL_SCANCODE_NUMLOCKCLEAR, KMOD_NONE, 0, 0}, // no code: no message
    };
    SDL_Event e{};
    // All keys are pushed in table order, so the key messages must come back in that order.
    for (const Key &k : keys) {
        // Each event starts zeroed so no field of the previous one leaks in.
        e = SDL_Event{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = id;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = k.scancode;
        e.key.keysym.mod = k.mod;
        push(e);
    }

    e = SDL_Event{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    // Two characters: 'a' and U+3042, each expected as its own WM_CHAR.
    std::strcpy(e.text.text, "aあ");
    push(e);

    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.x = 12;
    e.button.y = 34;
    push(e);

    e = SDL_Event{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id;
    // One notch down is expected as -WHEEL_DELTA.
    e.wheel.y = -1;
    push(e);

    e = SDL_Event{};
    e.type = SDL_FINGERDOWN;
    e.tfinger.windowID = id;
    e.tfinger.fingerId = 3;
    // Finger coordinates are fractions of the window: 0.5 and 0.25 of 320 by 240 give 160 and 60.
    e.tfinger.x = 0.5f;
    e.tfinger.y = 0.25f;
    push(e);

    e = SDL_Event{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    push(e);

    drain();

    auto user = take(WM_USER + 5);
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].wParam, 7u);
    EXPECT_EQ(user[0].lParam, 8);

    std::vector<Seen> keyMessages;
    for (const Seen &s : seen)
        if (s.id == WM_KEYDOWN || s.id == WM_SYSKEYDOWN)
            keyMessages.push_back(s);
    // Five messages, not six: the Num Lock key yields none.
    ASSERT_EQ(keyMessages.size(), 5u);
    for (size_t i = 0; i < keyMessages.size(); ++i) {
        EXPECT_EQ(keyMessages[i].id, keys[i].id) << i;
        EXPECT_EQ(keyMessages[i].wParam, keys[i].key) << i;
    }
    // Bit 29 of lParam marks the Alt key as held.
    EXPECT_NE(keyMessages[0].lParam & (1 << 29), 0); // Alt held

    // Enter types a carriage return; text input types each character.
    auto chars = take(WM_CHAR);
    // Only the plain Enter types 13; the Alt+Enter is a system key and types nothing, and the
    // carriage return is expected after the text input's characters.
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[0].wParam, static_cast<WParam>('a'));
    EXPECT_EQ(chars[1].wParam, 0x3042u);
    EXPECT_EQ(chars[1].text, "あ");
    EXPECT_EQ(chars[2].wParam, 13u);

    auto clicks = take(WM_LBUTTONDOWN);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(getXLParam(clicks[0].lParam), 12);
    EXPECT_EQ(getYLParam(clicks[0].lParam), 34);
    // The left button flag travels in the low word of wParam.
    EXPECT_NE(loWord(clicks[0].wParam) & MK_LBUTTON, 0u);

    auto wheel = take(WM_MOUSEWHEEL);
    ASSERT_EQ(wheel.size(), 1u);
    EXPECT_EQ(getWheelDelta(wheel[0].wParam), -WHEEL_DELTA);

    auto touch = take(WM_TOUCH);
    ASSERT_EQ(touch.size(), 1u);
    ASSERT_EQ(touch[0].touches.size(), 1u);
    WindowRect client = getClientRect(window);
    // 0.5 of the width and 0.25 of the height.
    EXPECT_EQ(touch[0].touches[0].x, client.width() / 2);
    EXPECT_EQ(touch[0].touches[0].y, client.height() / 4);
    EXPECT_EQ(touch[0].touches[0].id, 3u);
    EXPECT_EQ(touch[0].touches[0].flags, TOUCHEVENTF_DOWN);

    EXPECT_EQ(take(WM_CLOSE).size(), 1u);
    // The close request is delivered but does not destroy the window.
    EXPECT_TRUE(isWindow(window));
}

TEST_F(SdlWindowBackendTest, CompositionIsFramedAndItsResultCommitted) {
    Uint32 id = SDL_GetWindowID(sdl);
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = id;
    // An editing event opens a composition and reports its text as GCS_COMPSTR; the text input
    // that follows commits it as GCS_RESULTSTR and ends it.
    std::strcpy(e.edit.text, "かな");
    push(e);
    e = SDL_Event{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    std::strcpy(e.text.text, "仮名");
    push(e);
    drain();

    std::vector<uint32_t> order;
    for (const Seen &s : seen)
        if (s.id >= WM_IME_STARTCOMPOSITION && s.id <= WM_IME_COMPOSITION)
            order.push_back(s.id);
    EXPECT_EQ(order, (std::vector<uint32_t>{WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_COMPOSITION,
                                            WM_IME_ENDCOMPOSITION}));
    auto compositions = take(WM_IME_COMPOSITION);
    ASSERT_EQ(compositions.size(), 2u);
    EXPECT_EQ(compositions[0].lParam, static_cast<LParam>(GCS_COMPSTR));
    EXPECT_EQ(compositions[0].text, "かな");
    EXPECT_EQ(compositions[1].lParam, static_cast<LParam>(GCS_RESULTSTR));
    EXPECT_EQ(compositions[1].text, "仮名");
    // Nobody consumed the result, so the default procedure typed it.
    auto chars = take(WM_CHAR);
    // One WM_CHAR per committed character.
    ASSERT_EQ(chars.size(), 2u);
    EXPECT_EQ(chars[0].text, "仮");
    EXPECT_EQ(chars[1].text, "名");
}

TEST_F(SdlWindowBackendTest, FullScreenCoversTheDisplayAndComesBack) {
    WindowRect before = getWindowRect(window);
    WindowRect monitor = getMonitorRect(before);
    // A popup style placed topmost over the whole monitor is expected to become SDL's desktop full
    // screen.
    setWindowStyle(window, WS_POPUP | WS_CLIPCHILDREN);
    setWindowPos(window, ZOrder::TopMost, monitor.left, monitor.top, monitor.width(), monitor.height(),
                 SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(getWindowRect(window), monitor);

    // Going back to the overlapped style is expected to restore a bordered, resizable window with
    // the original 320 by 240 client area.
    setWindowStyle(window, WS_OVERLAPPEDWINDOW);
    setWindowPos(window, ZOrder::NoTopMost, before.left, before.top, before.width(), before.height(),
                 SWP_NOCOPYBITS | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(SDL_GetWindowFlags(sdl) & SDL_WINDOW_BORDERLESS, 0u);
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_EQ(getClientRect(window), (WindowRect{0, 0, 320, 240}));
}

// A window manager that widens a window by its left edge moves and resizes it in one step, and
// SDL reports the move (with the new size already in place) before the resize: the resize must
// still be offered to the handlers with the edge that moved, and their correction applied.
TEST_F(SdlWindowBackendTest, ResizeThatAlsoMovesTheWindowIsOfferedWithItsEdgeAndCorrected) {
    // Its address only serves as a distinct owner key for this second handler.
    static const char sizingOwner = 0;
    std::vector<WParam> edges;
    handlers.add(&sizingOwner, [&](WindowHandle, uint32_t message, WParam wParam, LParam lParam, LResult &) {
        if (message == WM_SIZING) {
            edges.push_back(wParam);
            // Keep the client area 4:3 by its width, as the fixed aspect ratio does.
            WindowRect *proposed = reinterpret_cast<WindowRect *>(lParam);
            // With a 400-wide client, bottom becomes top plus 400 * 3 / 4 = 300 plus the frame
            // margins.
            WindowRect margins = windowBackend().getFrameMargins(WS_OVERLAPPEDWINDOW);
            int32_t clientWidth = proposed->width() - margins.left - margins.right;
            proposed->bottom = proposed->top + clientWidth * 3 / 4 + margins.top + margins.bottom;
        }
        return true;
    });
    Uint32 id = SDL_GetWindowID(sdl);
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    // Moving left by 80 while widening from 320 to 400 keeps the right edge in place, so only the
    // left edge moved.
    SDL_SetWindowPosition(sdl, x - 80, y);
    SDL_SetWindowSize(sdl, 400, 240);
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = id;
    e.window.event = SDL_WINDOWEVENT_MOVED;
    e.window.data1 = x - 80;
    e.window.data2 = y;
    // The move is pushed first, with the new size already set, as the comment above the test
    // describes.
    push(e);
    e.window.event = SDL_WINDOWEVENT_RESIZED;
    e.window.data1 = 400;
    e.window.data2 = 240;
    push(e);
    drain();

    // Exactly one WM_SIZING, naming the left edge.
    ASSERT_EQ(edges, std::vector<WParam>{WMSZ_LEFT});
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    EXPECT_EQ(w, 400);
    // The handler's correction is applied: 400 * 3 / 4 = 300.
    EXPECT_EQ(h, 300);
}

// While OpenGL windows are wanted a top-level window is made for OpenGL at once, and asking
// for OpenGL later makes nothing new; otherwise it is made without, and made again for
// OpenGL only when asked.
TEST(SdlWindowBackendOpenGL, AWindowIsMadeOnceWithOpenGLWhenItIsWantedFromTheStart) {
    setWindowBackend(nullptr);
    ASSERT_FALSE(registerWindowClass("SdlOpenGLTest", defWindowProc));
    for (bool wanted : {true, false}) {
        SCOPED_TRACE(wanted ? "wanted" : "not wanted");
        // The wish is on only around creation and turned off right after, so it cannot reach the
        // next pass.
        setOpenGLWindows(wanted);
        // sdlWindowsMade counts SDL windows made; the test checks only its differences.
        const uint64_t before = sdlWindowsMade();
        WindowHandle window = createWindow("SdlOpenGLTest", "窓", WS_OVERLAPPEDWINDOW,
                                           WindowRect{0, 0, 160, 120}, NullWindow, nullptr);
        setOpenGLWindows(false);
        ASSERT_NE(window, NullWindow) << SDL_GetError();
        EXPECT_EQ(sdlWindowsMade() - before, 1u);
        EXPECT_EQ((SDL_GetWindowFlags(sdlWindowFromHandle(window)) & SDL_WINDOW_OPENGL) != 0, wanted);
        // Succeeds with false; when OpenGL was not wanted this makes a second SDL window.
        ASSERT_FALSE(enableOpenGL(window));
        EXPECT_EQ(sdlWindowsMade() - before, wanted ? 1u : 2u);
        EXPECT_NE(SDL_GetWindowFlags(sdlWindowFromHandle(window)) & SDL_WINDOW_OPENGL, 0u);
        // A child window has no SDL window of its own.
        WindowHandle child =
            createWindow("SdlOpenGLTest", "", WS_CHILD, WindowRect{0, 0, 8, 8}, window, nullptr);
        EXPECT_NE(child, NullWindow);
        // Making the child leaves the count unchanged.
        EXPECT_EQ(sdlWindowsMade() - before, wanted ? 1u : 2u);
        destroyWindow(window);
    }
    resetWindowSystem();
}
