// The message model over the fake back end: classes, windows, the queue, dispatch and the
// default procedure.
#include "platform/WindowSystem.h"
#include "common/Watchdog.h"
#include "platform/FakeWindowBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace veltane::platform;

namespace {

// One message as recordingProcedure saw it, with the text getMessageText gave during dispatch.
struct Seen {
    WindowHandle window;
    uint32_t id;
    WParam wParam;
    LParam lParam;
    std::string text;
};

std::vector<Seen> seen;
// What WM_CREATE answers; -1 makes createWindow refuse the window.
LResult createAnswer = 0;
void *createParamSeen = nullptr;

// WM_CREATE is neither recorded nor passed on; every other message is recorded and then given to
// the default procedure.
LResult recordingProcedure(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
    if (message == WM_CREATE) {
        createParamSeen = reinterpret_cast<CreateStruct *>(lParam)->createParams;
        return createAnswer;
    }
    seen.push_back({window, message, wParam, lParam, getMessageText()});
    return defWindowProc(window, message, wParam, lParam);
}

class WindowSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        setWindowBackend(&fake);
        seen.clear();
        createAnswer = 0;
        createParamSeen = nullptr;
        // The first registration of a name succeeds with false.
        ASSERT_FALSE(registerWindowClass("Test", recordingProcedure));
    }
    void TearDown() override {
        resetWindowSystem();
        setWindowBackend(nullptr);
    }
    WindowHandle make(WindowHandle parent = NullWindow, uint32_t style = WS_OVERLAPPEDWINDOW) {
        // The rectangle is the outer one: its corner (10, 20) is where the child mapping test
        // starts.
        return createWindow("Test", "テスト", style, WindowRect{10, 20, 330, 260}, parent, nullptr);
    }
    // Dispatches everything queued; returns the ids taken from the queue.
    std::vector<uint32_t> pump() {
        std::vector<uint32_t> ids;
        Message m;
        while (peekMessage(m, true)) {
            ids.push_back(m.id);
            if (m.id == WM_QUIT)
                break;
            translateMessage(m);
            dispatchMessage(m);
        }
        return ids;
    }

    FakeWindowBackend fake;
};

} // namespace

TEST_F(WindowSystemTest, ClassesRegisterOnceAndStayWhileWindowsUseThem) {
    // A second registration of a name, an empty name and a missing procedure are each refused with
    // true.
    EXPECT_TRUE(registerWindowClass("Test", recordingProcedure));
    EXPECT_TRUE(registerWindowClass("", recordingProcedure));
    EXPECT_TRUE(registerWindowClass("Other", nullptr));
    EXPECT_EQ(createWindow("Missing", "", 0, WindowRect{}, NullWindow, nullptr), NullWindow);
    WindowHandle w = make();
    ASSERT_NE(w, NullWindow);
    // A class still used by a window cannot be unregistered; after the window is gone it can,
    // once.
    EXPECT_TRUE(unregisterWindowClass("Test"));
    destroyWindow(w);
    EXPECT_FALSE(unregisterWindowClass("Test"));
    EXPECT_TRUE(unregisterWindowClass("Test"));
}

TEST_F(WindowSystemTest, CreationSendsCreateAndMayBeRefused) {
    int object = 0;
    WindowHandle w =
        createWindow("Test", "題名", WS_OVERLAPPEDWINDOW, WindowRect{0, 0, 100, 100}, NullWindow, &object);
    ASSERT_NE(w, NullWindow);
    EXPECT_EQ(createParamSeen, &object);
    ASSERT_NE(fake.find(w), nullptr);
    EXPECT_EQ(fake.find(w)->title, "題名");
    // A new window starts hidden.
    EXPECT_FALSE(fake.find(w)->visible);

    createAnswer = -1;
    EXPECT_EQ(make(), NullWindow);
    // The refused window leaves only the first in the back end.
    EXPECT_EQ(fake.windows.size(), 1u);
    createAnswer = 0;
    fake.failCreate = true;
    EXPECT_EQ(make(), NullWindow);
}

TEST_F(WindowSystemTest, PostedMessagesArriveInOrderAndQuitComesLast) {
    WindowHandle a = make();
    WindowHandle b = make();
    // Posted first, yet the quit message is expected only after every other message.
    postQuitMessage(3);
    EXPECT_FALSE(postMessage(a, WM_USER, 1, 2));
    EXPECT_FALSE(postMessage(b, WM_USER + 1, 3, 4));
    // A message for no window is queued and taken, but reaches no procedure, so seen holds two
    // entries.
    EXPECT_FALSE(postMessage(NullWindow, WM_APP, 0, 0));
    // A handle that names no window is refused with true.
    EXPECT_TRUE(postMessage(999, WM_USER, 0, 0));

    Message m;
    // Peeking without removal leaves the message for getMessage.
    ASSERT_TRUE(peekMessage(m, false));
    EXPECT_EQ(m.id, WM_USER);
    std::vector<uint32_t> ids;
    while (getMessage(m)) {
        ids.push_back(m.id);
        dispatchMessage(m);
    }
    // getMessage returns false on WM_QUIT, whose wParam carries the code given to postQuitMessage.
    EXPECT_EQ(m.id, WM_QUIT);
    EXPECT_EQ(static_cast<int32_t>(m.wParam), 3);
    EXPECT_EQ(ids, (std::vector<uint32_t>{WM_USER, WM_USER + 1, WM_APP}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].window, a);
    EXPECT_EQ(seen[0].wParam, 1u);
    EXPECT_EQ(seen[0].lParam, 2);
    EXPECT_EQ(seen[1].window, b);
    EXPECT_FALSE(peekMessage(m, true));
}

TEST_F(WindowSystemTest, DestroyingAWindowDestroysChildrenAndDropsTheirMessages) {
    WindowHandle parent = make();
    WindowHandle child = make(parent, WS_CHILD);
    WindowHandle other = make();
    postMessage(child, WM_USER, 0, 0);
    postMessage(other, WM_USER, 0, 0);
    // Destroying the parent succeeds with false and sends WM_DESTROY to it before its child.
    EXPECT_FALSE(destroyWindow(parent));
    EXPECT_FALSE(isWindow(parent));
    EXPECT_FALSE(isWindow(child));
    // A second destroy of the same handle fails.
    EXPECT_TRUE(destroyWindow(parent));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].id, WM_DESTROY);
    EXPECT_EQ(seen[0].window, parent);
    EXPECT_EQ(seen[1].id, WM_DESTROY);
    EXPECT_EQ(seen[1].window, child);
    seen.clear();
    // The child's queued message is dropped; only the other window's remains.
    EXPECT_EQ(pump(), (std::vector<uint32_t>{WM_USER}));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].window, other);
    EXPECT_EQ(fake.windows.size(), 1u);
}

TEST_F(WindowSystemTest, ChildClientPointsMapThroughTheParent) {
    WindowHandle parent = make();
    WindowHandle child = createWindow("Test", "", WS_CHILD, WindowRect{5, 6, 50, 60}, parent, nullptr);
    int32_t x = 1, y = 2;
    clientToScreen(child, x, y);
    // Parent outer (10, 20) plus its frame (8, 31), then the child's (5, 6).
    EXPECT_EQ(x, 10 + 8 + 5 + 1);
    EXPECT_EQ(y, 20 + 31 + 6 + 2);
    screenToClient(child, x, y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(getParent(child), parent);
    // The child is not a top-level window.
    EXPECT_EQ(topLevelWindowHandles(), std::vector<WindowHandle>{parent});
}

TEST_F(WindowSystemTest, DefaultProcedureCarriesOutSystemCommands) {
    WindowHandle w = make();
    showWindow(w, SW_SHOW);
    // The low four bits of the command are not part of it.
    sendMessage(w, WM_SYSCOMMAND, SC_MINIMIZE | 0x3, 0);
    EXPECT_TRUE(isIconic(w));
    // A minimized window has an empty client area.
    EXPECT_EQ(getClientRect(w), WindowRect{});
    sendMessage(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(isIconic(w));
    sendMessage(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(isZoomed(w));
    seen.clear();
    sendMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    // The first entry is the WM_SYSCOMMAND itself; the default procedure then sends WM_CLOSE.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].id, WM_CLOSE);
    // WM_CLOSE itself leaves the window to its owner.
    EXPECT_TRUE(isWindow(w));
}

TEST_F(WindowSystemTest, UnconsumedCompositionResultBecomesCharacters) {
    WindowHandle w = make();
    Message m;
    m.window = w;
    m.id = WM_IME_COMPOSITION;
    m.lParam = GCS_RESULTSTR;
    m.text = "漢a\xff";
    postMessage(m);
    m.lParam = GCS_COMPSTR;
    m.text = "かん";
    postMessage(m);
    pump();
    // One composition message, three characters from its result, then the second composition,
    // whose unfinished text types nothing.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].id, WM_IME_COMPOSITION);
    EXPECT_EQ(seen[0].text, "漢a\xff");
    EXPECT_EQ(seen[1].id, WM_CHAR);
    // U+6F22, the code point of the first character.
    EXPECT_EQ(seen[1].wParam, 0x6F22u);
    EXPECT_EQ(seen[1].text, "漢");
    EXPECT_EQ(seen[2].wParam, static_cast<WParam>('a'));
    // A malformed byte is one replacement character.
    EXPECT_EQ(seen[3].wParam, 0xFFFDu);
    EXPECT_EQ(seen[4].id, WM_IME_COMPOSITION);
    EXPECT_EQ(seen[4].text, "かん");
    // The text is only available while its message is dispatched.
    EXPECT_EQ(getMessageText(), "");
}

TEST_F(WindowSystemTest, TranslationTypesTheControlKeys) {
    WindowHandle w = make();
    postMessage(w, WM_KEYDOWN, VK_RETURN, 1);
    postMessage(w, WM_KEYDOWN, 'A', 1);
    postMessage(w, WM_SYSKEYDOWN, VK_RETURN, 1 | 1 << 29);
    postMessage(w, WM_KEYDOWN, VK_BACK, 1);
    // Enter and Backspace type characters after all four key downs; the letter key types none
    // here, and the Alt+Enter system key none either.
    EXPECT_EQ(pump(),
              (std::vector<uint32_t>{WM_KEYDOWN, WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYDOWN, WM_CHAR, WM_CHAR}));
    EXPECT_EQ(seen[4].wParam, 13u);
    EXPECT_EQ(seen[5].wParam, 8u);
}

TEST_F(WindowSystemTest, TouchInputIsReadableOnlyWhileItsMessageIsDispatched) {
    // Statics, because the capture-less lambda must convert to a plain procedure pointer.
    static std::vector<TouchInput> read;
    static LParam handle = 0;
    ASSERT_FALSE(
        registerWindowClass("Touch", [](WindowHandle w, uint32_t message, WParam wp, LParam lp) -> LResult {
            if (message == WM_TOUCH) {
                read.resize(loWord(wp));
                read.resize(getTouchInputInfo(lp, loWord(wp), read.data()));
                handle = lp;
            }
            return defWindowProc(w, message, wp, lp);
        }));
    WindowHandle w = createWindow("Touch", "", WS_POPUP, WindowRect{0, 0, 10, 10}, NullWindow, nullptr);
    Message m;
    m.window = w;
    m.id = WM_TOUCH;
    m.wParam = 2;
    // lParam is the handle getTouchInputInfo takes; wParam holds the count of two.
    m.lParam = 77;
    m.touches = {TouchInput{1, 2, 5, TOUCHEVENTF_DOWN}, TouchInput{3, 4, 6, TOUCHEVENTF_MOVE}};
    postMessage(m);
    pump();
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].x, 3);
    EXPECT_EQ(read[1].id, 6u);
    TouchInput outside;
    // After dispatch the same handle yields no touches.
    EXPECT_EQ(getTouchInputInfo(handle, 1, &outside), 0u);
}

TEST_F(WindowSystemTest, SizingEdgeFollowsTheEdgesThatMoved) {
    const WindowRect base{100, 100, 500, 400};
    struct Case {
        WindowRect proposed;
        uint32_t edge;
    } cases[] = {
        {{90, 100, 500, 400}, WMSZ_LEFT},
        {{100, 100, 510, 400}, WMSZ_RIGHT},
        {{100, 90, 500, 400}, WMSZ_TOP},
        {{100, 100, 500, 410}, WMSZ_BOTTOM},
        {{90, 90, 500, 400}, WMSZ_TOPLEFT},
        {{100, 90, 510, 400}, WMSZ_TOPRIGHT},
        {{90, 100, 500, 410}, WMSZ_BOTTOMLEFT},
        {{100, 100, 510, 410}, WMSZ_BOTTOMRIGHT},
        {{120, 130, 520, 430}, 0u}, // moved, not sized
    };
    // A rectangle whose size is unchanged counts as moved, and gives 0.
    for (const Case &c : cases)
        EXPECT_EQ(inferSizingEdge(base, c.proposed), c.edge) << c.proposed.left << "," << c.proposed.top;
}

TEST_F(WindowSystemTest, UserResizeAppliesWhatTheSizingHandlersLeave) {
    ASSERT_FALSE(
        registerWindowClass("Square", [](WindowHandle w, uint32_t message, WParam wp, LParam lp) -> LResult {
            if (message == WM_SIZING) {
                WindowRect *r = reinterpret_cast<WindowRect *>(lp);
                EXPECT_EQ(wp, WMSZ_RIGHT);
                // Keeps the window square by its width.
                r->bottom = r->top + r->width();
            }
            return defWindowProc(w, message, wp, lp);
        }));
    WindowHandle w = createWindow("Square", "", WS_POPUP, WindowRect{0, 0, 100, 100}, NullWindow, nullptr);
    // Widening to 150 by the right edge becomes 150 by 150 after the handler's correction.
    WindowRect result = fake.userResize(w, WindowRect{0, 0, 150, 100});
    EXPECT_EQ(result, (WindowRect{0, 0, 150, 150}));
    EXPECT_EQ(getWindowRect(w), result);
    Message m;
    ASSERT_TRUE(peekMessage(m, true));
    // The applied size is then queued as WM_SIZE.
    EXPECT_EQ(m.id, WM_SIZE);
    EXPECT_EQ(getXLParam(m.lParam), 150);
    EXPECT_EQ(getYLParam(m.lParam), 150);
}

TEST_F(WindowSystemTest, CoalescedMessagesKeepOnlyTheLatest) {
    WindowHandle w = make();
    // The later coalesced WM_SIZE replaces this one and is expected after WM_USER, carrying the
    // maximized state.
    postCoalescedMessage(w, WM_SIZE, SIZE_RESTORED, makeLParam(1, 1));
    postMessage(w, WM_USER, 0, 0);
    postCoalescedMessage(w, WM_SIZE, SIZE_MAXIMIZED, makeLParam(2, 2));
    EXPECT_EQ(pump(), (std::vector<uint32_t>{WM_USER, WM_SIZE}));
    EXPECT_EQ(seen[1].wParam, SIZE_MAXIMIZED);
}

TEST(MessageParameters, PackSignedHalves) {
    LParam l = makeLParam(-5, 700);
    EXPECT_EQ(getXLParam(l), -5);
    EXPECT_EQ(getYLParam(l), 700);
    // The wheel delta travels as the unsigned high word; getWheelDelta reads it back as -120.
    WParam w = makeWParam(MK_LBUTTON, static_cast<uint32_t>(-WHEEL_DELTA));
    EXPECT_EQ(getWheelDelta(w), -120);
    EXPECT_EQ(loWord(w), MK_LBUTTON);
}

TEST(MessageQueueThread, PostsFromManyThreadsKeepEachThreadsOrder) {
    FakeWindowBackend fake;
    setWindowBackend(&fake);
    ASSERT_FALSE(
        registerWindowClass("Threads", [](WindowHandle w, uint32_t m, WParam wp, LParam lp) -> LResult {
            return defWindowProc(w, m, wp, lp);
        }));
    WindowHandle w = createWindow("Threads", "", WS_POPUP, WindowRect{0, 0, 1, 1}, NullWindow, nullptr);
    // Each thread posts its own index in wParam and a running count in lParam.
    const int threads = 4, perThread = 500;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([=] {
            for (int i = 0; i < perThread; ++i)
                postMessage(w, WM_USER, static_cast<WParam>(t), i);
        });
    // Starting at -1, each thread's first message must carry 0, and each next one the count after
    // the last.
    std::vector<LParam> last(threads, -1);
    int received = 0;
    // Every message, waited for within a limit: a lost one fails the test instead of holding it.
    const auto deadline = std::chrono::steady_clock::now() + veltane::testing::kThreadTimeLimit;
    while (received < threads * perThread && std::chrono::steady_clock::now() < deadline) {
        Message m;
        if (!peekMessage(m, true))
            continue;
        EXPECT_EQ(m.lParam, last[m.wParam] + 1);
        last[m.wParam] = m.lParam;
        ++received;
    }
    // Joined only after reading, since the posting threads and this loop run side by side.
    veltane::testing::joinWithin(posters, "the posting threads");
    EXPECT_EQ(received, threads * perThread);
    resetWindowSystem();
    setWindowBackend(nullptr);
}
