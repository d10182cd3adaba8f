// CWindow over the fake window back end: creation and placement, the handler chain in front of
// the class handler and the default procedure, and the list of top-level windows.
#include "window/Window.h"
#include "platform/FakeWindowBackend.h"
#include "platform/WindowSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace veltane;
using namespace veltane::platform;

namespace {

// A window whose own handler logs and consumes WM_USER.
class LoggingWindow : public CWindow {
public:
    // Must point at a live string before any WM_USER or WM_SYSCOMMAND arrives, since handleMessage
    // writes through it without a check; the chain test sets it before create.
    std::string *log = nullptr;
    // Returning true passes a message on and false consumes it, with result handed back to the
    // sender; every message but the two logged ones goes through untouched, so creation traffic
    // never reaches the log.
    bool handleMessage(WindowHandle, uint32_t message, WParam, LParam, LResult &result) override {
        if (message != WM_USER && message != WM_SYSCOMMAND)
            return true;
        *log += "class;";
        if (message == WM_USER) {
            result = 5;
            // Consumes WM_USER, so sendMessage returns 5 and the default procedure never runs.
            return false;
        }
        // WM_SYSCOMMAND is logged but passed on, so the default procedure still minimises the
        // window.
        return true;
    }
};

// Each test gets a fresh fake back end with a 1024 x 600 desktop, installed before any window is
// made.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.desktopWidth = 1024;
        fake.desktopHeight = 600;
        setWindowBackend(&fake);
    }
    void TearDown() override {
        // The window system is reset while the fake is still the back end, and only then detached.
        resetWindowSystem();
        setWindowBackend(nullptr);
    }
    // Counts how often the object appears in the top-level list: 1 means listed once, 0 means
    // absent.
    size_t topLevelCount(const CWindow *w) {
        return std::count(topLevelWindows.begin(), topLevelWindows.end(), w);
    }

    FakeWindowBackend fake;
};

} // namespace

TEST_F(WindowTest, CreatesCentredWithItsFrameAndShows) {
    CWindow window;
    ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, 640, 480, "ゲーム", "タイトル",
                               WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, NullWindow));
    const FakeWindowBackend::Window *native = fake.find(window.getHandle());
    ASSERT_NE(native, nullptr);
    // Outer 656 x 519 centred on 1024 x 600.
    EXPECT_EQ(native->rect, (WindowRect{184, 40, 184 + 656, 40 + 519}));
    // create adds WS_CLIPCHILDREN to the requested style.
    EXPECT_EQ(native->style, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
    EXPECT_EQ(native->title, "タイトル");
    EXPECT_TRUE(native->visible);
    // Position is the outer frame's: x = (1024 - 656) / 2 = 184, and y = (600 - 519) / 2 = 40.5,
    // which lands on 40.
    EXPECT_EQ(window.getX(), 184);
    EXPECT_EQ(window.getY(), 40);
    // The ratio comes from the client size, not from the 656 x 519 frame.
    EXPECT_FLOAT_EQ(window.getAspectRatio(), 640.0f / 480.0f);
    EXPECT_EQ(window.getStyle(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
    EXPECT_EQ(window.getClassName(), "ゲーム");
    EXPECT_EQ(window.getDesktopWidth(), 1024);
    // The handle carries a "core" property that points back to the CWindow object.
    EXPECT_EQ(getProp(window.getHandle(), "core"), &window);
}

TEST_F(WindowTest, FailsWithoutCreatingWhenTooLargeOrTheClassIsTaken) {
    CWindow window;
    // 1024 - 16 fits exactly; one pixel more does not.
    EXPECT_TRUE(window.create(0, 0, 1009, 100, "Big", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    EXPECT_EQ(window.getHandle(), NullWindow);
    EXPECT_TRUE(fake.windows.empty());
    // A failed create leaves no handle and an aspect ratio of 1.
    EXPECT_EQ(window.getAspectRatio(), 1.0f);
    EXPECT_FALSE(window.create(0, 0, 1008, 100, "Big", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));

    CWindow second;
    // The class "Big" is already registered by the first window, so this create fails and the fake
    // still holds one window.
    EXPECT_TRUE(second.create(0, 0, 100, 100, "Big", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    EXPECT_EQ(fake.windows.size(), 1u);
}

TEST_F(WindowTest, ZeroClientSizeTakesTheDesktop) {
    CWindow window;
    ASSERT_FALSE(window.create(0, 0, 0, 0, "Full", "", WS_POPUP, SW_SHOW, NullWindow));
    // A zero client size on a frameless popup gives an outer rectangle equal to the whole desktop.
    EXPECT_EQ(fake.find(window.getHandle())->rect, (WindowRect{0, 0, 1024, 600}));
    EXPECT_FLOAT_EQ(window.getAspectRatio(), 1024.0f / 600.0f);
}

TEST_F(WindowTest, HandlerReturningFalseBlocksTheClassHandlerAndTheDefault) {
    std::string log;
    LoggingWindow window;
    window.log = &log;
    ASSERT_FALSE(window.create(0, 0, 320, 240, "Chain", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    char first, second;
    // std::less gives a total order over unrelated pointers, which the built-in < does not
    // guarantee.
    const void *low = std::min<const void *>(&first, &second, std::less<const void *>());
    const void *high = low == &first ? static_cast<const void *>(&second) : &first;
    // The high key is added first on purpose: the log below shows that handlers run in ascending
    // key order, not in the order they were added.
    window.addMessageHandler(high, [&](WindowHandle, uint32_t message, WParam, LParam, LResult &result) {
        log += "high;";
        if (message == WM_SYSCOMMAND) {
            result = 9;
            return false;
        }
        return true;
    });
    window.addMessageHandler(low, [&](WindowHandle, uint32_t, WParam, LParam, LResult &) {
        log += "low;";
        return true;
    });

    // Consumed by a handler: neither the class nor the default procedure (which would minimise)
    // sees it, and the handler's result comes back.
    EXPECT_EQ(sendMessage(window.getHandle(), WM_SYSCOMMAND, SC_MINIMIZE, 0), 9);
    EXPECT_EQ(log, "low;high;");
    EXPECT_FALSE(isIconic(window.getHandle()));

    // Passed on by the handlers, consumed by the class.
    log.clear();
    EXPECT_EQ(sendMessage(window.getHandle(), WM_USER, 0, 0), 5);
    EXPECT_EQ(log, "low;high;class;");

    // Passed on by everyone: the default procedure acts.
    window.removeMessageHandler(high);
    log.clear();
    sendMessage(window.getHandle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(log, "low;class;");
    EXPECT_TRUE(isIconic(window.getHandle()));
}

TEST_F(WindowTest, PostedMessagesReachTheHandlersThroughTheQueue) {
    CWindow window;
    ASSERT_FALSE(window.create(0, 0, 320, 240, "Posted", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    WParam got = 0;
    window.addMessageHandler(this, [&](WindowHandle, uint32_t message, WParam wParam, LParam, LResult &) {
        if (message == WM_APP)
            got = wParam;
        return true;
    });
    postMessage(window.getHandle(), WM_APP, 17, 0);
    Message m;
    // peekMessage with true removes each message; dispatchMessage runs it through the handler
    // chain.
    while (peekMessage(m, true))
        dispatchMessage(m);
    EXPECT_EQ(got, 17u);
}

TEST_F(WindowTest, HandlersSurviveDestroyAndTheWindowIsListedOnce) {
    CWindow window;
    int created = 0;
    window.addMessageHandler(this, [&](WindowHandle, uint32_t message, WParam, LParam, LResult &) {
        if (message == WM_CREATE)
            ++created;
        return true;
    });
    ASSERT_FALSE(window.create(0, 0, 320, 240, "Again", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    WindowHandle first = window.getHandle();
    // Creating again destroys the first native window; the handler added before the first create
    // is still there and sees the second WM_CREATE.
    ASSERT_FALSE(window.create(0, 0, 320, 240, "Again", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    EXPECT_FALSE(isWindow(first));
    EXPECT_EQ(created, 2);
    EXPECT_EQ(topLevelCount(&window), 1u);
    window.destroy();
    // A second destroy has nothing left to do and must not fail.
    window.destroy();
    EXPECT_EQ(window.getHandle(), NullWindow);
    EXPECT_EQ(window.getClassName(), "");
    EXPECT_TRUE(unregisterWindowClass("Again")); // destroy already unregistered it
    {
        CWindow child;
        CWindow parent;
        ASSERT_FALSE(parent.create(0, 0, 320, 240, "Parent", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
        // A WS_CHILD window is never put in the top-level list.
        ASSERT_FALSE(child.create(0, 0, 32, 24, "Child", "", WS_CHILD, SW_SHOW, parent.getHandle()));
        EXPECT_EQ(topLevelCount(&child), 0u);
        EXPECT_EQ(topLevelCount(&parent), 1u);
        // Destroying the parent ends the child's window; the child object copes.
        parent.destroy();
        EXPECT_FALSE(isWindow(child.getHandle()));
    }
    // Both scoped objects have been destroyed, so only the first window remains listed.
    EXPECT_EQ(topLevelCount(&window), 1u);
    EXPECT_EQ(topLevelWindows.size(), 1u);
}

TEST_F(WindowTest, DestructorLeavesTheTopLevelList) {
    {
        CWindow window;
        ASSERT_FALSE(window.create(0, 0, 320, 240, "Gone", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
        EXPECT_EQ(topLevelCount(&window), 1u);
    }
    EXPECT_TRUE(topLevelWindows.empty());
    // The destructor also destroys the native window.
    EXPECT_TRUE(fake.windows.empty());
}

TEST_F(WindowTest, DisplayChangeRereadsTheDesktopBeforeTheHandlers) {
    CWindow window;
    ASSERT_FALSE(window.create(0, 0, 320, 240, "Display", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    int32_t seenWidth = 0;
    window.addMessageHandler(this, [&](WindowHandle, uint32_t message, WParam, LParam, LResult &) {
        if (message == WM_DISPLAYCHANGE)
            seenWidth = window.getDesktopWidth();
        return true;
    });
    // The fake's desktop changes first, so the window can reread it when the message arrives,
    // before any handler runs.
    fake.desktopWidth = 1920;
    sendMessage(window.getHandle(), WM_DISPLAYCHANGE, 32, makeLParam(1920, 600));
    EXPECT_EQ(seenWidth, 1920);
}

TEST_F(WindowTest, SetPlacementChangesTheWindowButNotTheStoredValues) {
    CWindow window;
    ASSERT_FALSE(window.create(10, 20, 320, 240, "Place", "", WS_OVERLAPPEDWINDOW, SW_SHOW, NullWindow));
    // Drops the resizable frame and the maximise box from the stored style.
    uint32_t fixed = window.getStyle() & ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    window.setPlacement(CWindow::CENTERED, 5, 400, 300, fixed);
    const FakeWindowBackend::Window *native = fake.find(window.getHandle());
    EXPECT_EQ(native->style, fixed);
    // The frame still adds 16 x 39, so the outer size is 416 x 339 and x = (1024 - 416) / 2 = 304;
    // y is the given 5.
    EXPECT_EQ(native->rect, (WindowRect{304, 5, 304 + 416, 5 + 339}));
    // setPlacement moves the native window only; the values stored by create stay as they were.
    EXPECT_EQ(window.getX(), 10);
    EXPECT_EQ(window.getWidth(), 320);
    EXPECT_EQ(window.getStyle(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN);
}
