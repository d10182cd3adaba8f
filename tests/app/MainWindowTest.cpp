// The main window with synthetic messages over the fake window back end: closing and the exit
// save, window buttons, Alt+Enter, the wheel, screen-saver mode, cursor auto-hide, creation
// failures, the application loop, and the modal-loop thread.
#include "app/MainWindow.h"
#include "app/FakeInterpreter.h"
#include "app/GameApplication.h"
#include "platform/Clock.h"
#include "platform/CursorVisibility.h"
#include "platform/FakeWindowBackend.h"
#include "platform/MessageBox.h"
#include "platform/WindowSystem.h"
#include "resource/DynamicVariables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace veltane;
using namespace veltane::platform;
using veltane::test::FakeInterpreter;

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    // The fake back end is installed before any window exists. The desktop is set to 1920x1080
    // here so that a test such as CreationFailures can shrink it before calling create. Each
    // message box is recorded in boxes as "caption|text" instead of being shown.
    void SetUp() override {
        setWindowBackend(&fake);
        fake.desktopWidth = 1920;
        fake.desktopHeight = 1080;
        setMessageBoxHook([this](const std::string &text, const std::string &caption, uint32_t) {
            boxes.push_back(caption + "|" + text);
        });
    }
    // The window is released first so that it is destroyed while the fake back end is still
    // installed. The dynamic-variables instance is destroyed last, so ini settings made by one
    // test (ScreenSaver, FixedAspectRatio) do not carry over into the next.
    void TearDown() override {
        window.reset();
        resetWindowSystem();
        setWindowBackend(nullptr);
        setMessageBoxHook(nullptr);
        CDynamicVariables::destroyInstance();
    }

    // Creates the main window with a fake interpreter; returns create's result.
    bool create(const std::function<void(FakeInterpreter &)> &prepare = nullptr, int32_t width = 640,
                int32_t height = 480) {
        // The factory keeps a raw pointer to the FakeInterpreter it makes so tests can read and
        // change its fields later. prepare runs before the shared pointer is returned, so settings
        // such as failInitialize or gdi are already in place when the window receives the
        // interpreter.
        window = std::make_unique<CMainWindow>([this, prepare](CMainWindow &w) {
            auto made = std::make_shared<FakeInterpreter>(w);
            interpreter = made.get();
            if (prepare)
                prepare(*made);
            return made;
        });
        // Tests read a false result as success; CreationFailures expects true whenever interpreter
        // setup or the desktop check fails.
        return window->create(CWindow::CENTERED, CWindow::CENTERED, width, height, "Veltane", "",
                              WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, NullWindow);
    }

    LResult send(uint32_t message, WParam wParam = 0, LParam lParam = 0) {
        // The message is delivered to the window at once; anything the handler posts, such as
        // WM_DESTROY, stays queued until pump runs.
        return sendMessage(window->getHandle(), message, wParam, lParam);
    }

    // Dispatches what is queued; returns the ids, and whether the quit request came.
    std::vector<uint32_t> pump(bool *quit = nullptr) {
        std::vector<uint32_t> ids;
        Message m;
        // Peeking first ends the loop as soon as the queue is empty. getMessage then takes the
        // message, and a false result is the quit request, which stops the pump without
        // dispatching or recording anything.
        while (peekMessage(m, false)) {
            if (!getMessage(m)) {
                if (quit)
                    *quit = true;
                break;
            }
            ids.push_back(m.id);
            dispatchMessage(m);
        }
        return ids;
    }

    FakeWindowBackend fake;
    std::unique_ptr<CMainWindow> window;
    // Set by the factory during create and null before that. It is read only while window holds
    // the interpreter.
    FakeInterpreter *interpreter = nullptr;
    std::vector<std::string> boxes;
};

} // namespace

// Of the seven deltas, only +120 and -120 reach the interpreter, recorded as true and false. The
// double notches 240 and -240 add nothing, and neither do the partial deltas 1, 0 and 119.
// Negative deltas go through a uint32_t cast so that they fit makeWParam's high-word argument.
TEST_F(MainWindowTest, WheelTakesOnlyWholeNotches) {
    ASSERT_FALSE(create());
    for (int32_t delta : {120, -120, 240, -240, 1, 0, 119})
        send(WM_MOUSEWHEEL, makeWParam(0, static_cast<uint32_t>(delta)), 0);
    EXPECT_EQ(interpreter->wheel, (std::vector<bool>{true, false}));
}

// Each WM_CLOSE reports button 0 and posts a WM_DESTROY, but only the first one triggers the exit
// save (with false). Pumping both destroys yields the quit request.
TEST_F(MainWindowTest, CloseSavesOnceAndQuits) {
    ASSERT_FALSE(create());
    send(WM_CLOSE);
    send(WM_CLOSE); // a second click before the first was handled
    bool quit = false;
    std::vector<uint32_t> ids = pump(&quit);
    EXPECT_EQ(ids, (std::vector<uint32_t>{WM_DESTROY, WM_DESTROY}));
    EXPECT_TRUE(quit);
    EXPECT_EQ(interpreter->saves, (std::vector<bool>{false}));
    EXPECT_EQ(interpreter->buttons, (std::vector<int32_t>{0, 0}));
    // Deleting the window destroys it without another save.
    std::vector<bool> *saves = &interpreter->saves;
    size_t before = saves->size();
    window->destroy();
    EXPECT_EQ(saves->size(), before);
}

// In the exit state a close still posts WM_DESTROY and ends in quit, but it skips the save.
TEST_F(MainWindowTest, CloseInExitStateDoesNotSave) {
    ASSERT_FALSE(create());
    interpreter->exiting = true;
    send(WM_CLOSE);
    bool quit = false;
    pump(&quit);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(interpreter->saves.empty());
}

// update posts nothing while the interpreter is not exiting. Once it is, every frame posts another
// WM_DESTROY, and none of these save.
TEST_F(MainWindowTest, ExitStatePostsDestroyFromTheFrame) {
    ASSERT_FALSE(create());
    window->update();
    EXPECT_TRUE(pump().empty());
    interpreter->exiting = true;
    window->update();
    window->update(); // the exit state lasts: a second destroy is posted
    bool quit = false;
    EXPECT_EQ(pump(&quit), (std::vector<uint32_t>{WM_DESTROY, WM_DESTROY}));
    EXPECT_TRUE(quit);
    EXPECT_TRUE(interpreter->saves.empty());
}

// When the script handles the buttons, both WM_CLOSE and Alt+F4 report button 0 and post nothing,
// so the window survives. After that flag is cleared, one Alt+F4 posts a single WM_DESTROY and
// saves once.
TEST_F(MainWindowTest, CloseHandledByTheScriptKeepsTheWindow) {
    ASSERT_FALSE(create([](FakeInterpreter &f) { f.scriptHandlesButtons = true; }));
    send(WM_CLOSE);
    send(WM_SYSKEYDOWN, VK_F4, 0);
    EXPECT_TRUE(pump().empty());
    EXPECT_TRUE(isWindow(window->getHandle()));
    EXPECT_EQ(interpreter->buttons, (std::vector<int32_t>{0, 0}));
    EXPECT_TRUE(interpreter->saves.empty());

    interpreter->scriptHandlesButtons = false;
    send(WM_SYSKEYDOWN, VK_F4, 0);
    EXPECT_EQ(pump(), (std::vector<uint32_t>{WM_DESTROY}));
    EXPECT_EQ(interpreter->saves.size(), 1u);
}

// Alt+Enter calls the interpreter's maximize with false. It sets the maximize-change flag for the
// length of that call, as flagDuringMaximize shows, and clears it afterwards.
TEST_F(MainWindowTest, AltEnterSetsAndClearsTheMaximizeChangeFlag) {
    ASSERT_FALSE(create());
    send(WM_SYSKEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(interpreter->maximizeCalls, (std::vector<bool>{false}));
    EXPECT_EQ(interpreter->flagDuringMaximize, (std::vector<bool>{true}));
    EXPECT_FALSE(window->isMaximizeChangeInProgress());
    // The WM_SIZE of the switch itself did not refresh; a later one does.
    EXPECT_EQ(interpreter->refreshes, 0);
    send(WM_SIZE, SIZE_RESTORED, makeLParam(640, 480));
    EXPECT_EQ(interpreter->refreshes, 1);
    // A WM_SIZE of type SIZE_MAXIMIZED is forwarded as a maximize call with true.
    send(WM_SIZE, SIZE_MAXIMIZED, makeLParam(1920, 1040));
    EXPECT_EQ(interpreter->maximizeCalls, (std::vector<bool>{false, true}));

    // A script that handles the maximize button keeps the switch from happening.
    interpreter->scriptHandlesButtons = true;
    send(WM_SYSKEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(interpreter->maximizeCalls.size(), 2u);
    // Both Alt+Enter presses report button 1, but only the unhandled first one switched the
    // window.
    EXPECT_EQ(interpreter->buttons, (std::vector<int32_t>{1, 1}));
}

// The 0x3 in the low bits does not stop SC_MINIMIZE from being recognised as button 2. SC_MAXIMIZE
// is button 1, and SC_RESTORE reports nothing. While the script handles the buttons, the fake
// window's state stays unchanged; once it doesn't, SC_MAXIMIZE maximizes the window.
TEST_F(MainWindowTest, SystemCommandsGoToTheWindowButtons) {
    ASSERT_FALSE(create([](FakeInterpreter &f) { f.scriptHandlesButtons = true; }));
    send(WM_SYSCOMMAND, SC_MINIMIZE | 0x3, 0);
    send(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    send(WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_EQ(interpreter->buttons, (std::vector<int32_t>{2, 1}));
    EXPECT_FALSE(fake.find(window->getHandle())->minimized);
    EXPECT_FALSE(fake.find(window->getHandle())->maximized);

    interpreter->scriptHandlesButtons = false;
    send(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(fake.find(window->getHandle())->maximized);
}

// WM_PAINT leaves a power-saving state of 0 alone and moves a state of 1 to 2.
TEST_F(MainWindowTest, PaintAsksPowerSavingForAFullRedraw) {
    ASSERT_FALSE(create());
    send(WM_PAINT);
    EXPECT_EQ(interpreter->powerSaving, 0);
    interpreter->powerSaving = 1;
    send(WM_PAINT);
    EXPECT_EQ(interpreter->powerSaving, 2);
}

// The first move only records a position, and a repeat of that exact position posts nothing. A
// one-pixel change (101,50) posts WM_DESTROY. In screen-saver mode, each key, button and wheel
// message listed below also posts a destroy, yet across all seven destroys only one save happens.
TEST_F(MainWindowTest, ScreenSaverEndsOnMovementAwayFromTheFirstPosition) {
    CDynamicVariables::instance().setBool("ini.ScreenSaver", true);
    ASSERT_FALSE(create());
    ASSERT_TRUE(window->isScreenSaverMode());
    send(WM_MOUSEMOVE, 0, makeLParam(100, 50));
    send(WM_MOUSEMOVE, 0, makeLParam(100, 50));
    EXPECT_TRUE(pump().empty());
    send(WM_MOUSEMOVE, 0, makeLParam(101, 50));
    EXPECT_EQ(pump(), (std::vector<uint32_t>{WM_DESTROY}));
    for (uint32_t message :
         {WM_KEYDOWN, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_SYSKEYDOWN, WM_MOUSEWHEEL}) {
        send(message, VK_SPACE, 0);
        EXPECT_EQ(pump(), (std::vector<uint32_t>{WM_DESTROY})) << message;
    }
    EXPECT_EQ(interpreter->saves.size(), 1u);
}

// A mouse move records the interpreter's frame time (5000) as the last move and shows the cursor
// that the frame update hid.
TEST_F(MainWindowTest, MouseMovementShowsAnAutoHiddenCursor) {
    ASSERT_FALSE(create([](FakeInterpreter &f) {
        f.autoHideMs = 3000;
        f.frameTime = 5000;
    }));
    // The frame update hid the cursor.
    setCursorVisible(false);
    send(WM_MOUSEMOVE, 0, makeLParam(3, 4));
    EXPECT_EQ(interpreter->lastMouseMove, 5000u);
    EXPECT_TRUE(isCursorVisible());

    // Hidden by the mouse tag: the move is not recorded.
    interpreter->cursorHiddenByScript = true;
    interpreter->frameTime = 6000;
    send(WM_MOUSEMOVE, 0, makeLParam(5, 4));
    EXPECT_EQ(interpreter->lastMouseMove, 5000u);
}

TEST_F(MainWindowTest, CreationFailures) {
    // No interpreter could be made; the window exists.
    window = std::make_unique<CMainWindow>([](CMainWindow &) { return nullptr; });
    EXPECT_TRUE(window->create(CWindow::CENTERED, CWindow::CENTERED, 640, 480, "Veltane", "",
                               WS_OVERLAPPEDWINDOW, SW_SHOWNORMAL, NullWindow));
    EXPECT_NE(window->getHandle(), NullWindow);
    window.reset();

    EXPECT_TRUE(create([](FakeInterpreter &f) { f.failInitialize = true; }));
    EXPECT_NE(window->getHandle(), NullWindow);
    window.reset();

    // The software renderer in a window the desktop made smaller.
    fake.desktopWidth = 800;
    fake.desktopHeight = 600;
    EXPECT_TRUE(create([](FakeInterpreter &f) { f.gdi = true; }, 1024, 768));
    EXPECT_EQ(boxes, (std::vector<std::string>{"|デスクトップ解像度が不足しているため起動できません。"}));
}

// With the software renderer, the window loses its thick frame and maximize box but keeps its
// caption. A 640x480 window fits the 1920x1080 desktop, so no box appears.
TEST_F(MainWindowTest, SoftwareRendererWindowCannotBeResized) {
    CDynamicVariables::instance().setBool("ini.FixedAspectRatio", true);
    ASSERT_FALSE(create([](FakeInterpreter &f) { f.gdi = true; }));
    uint32_t style = fake.find(window->getHandle())->style;
    EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0u);
    EXPECT_NE(style & WS_CAPTION, 0u);
    EXPECT_TRUE(window->isFixedAspectRatio());
    EXPECT_TRUE(boxes.empty());
}

// The interpreter's update receives the pacer's current time. While the interpreter reports
// skipping, the pacer runs freely; it returns to pacing on the first frame after skipping ends.
TEST_F(MainWindowTest, FrameRunsTheInterpreterAtThePacersTimeAndFollowsSkipping) {
    ASSERT_FALSE(create());
    window->getFps().waitNextFrame();
    window->update();
    ASSERT_EQ(interpreter->updates.size(), 1u);
    EXPECT_EQ(interpreter->updates[0], window->getFps().getNow());
    EXPECT_FALSE(window->getFps().isFreeRun());
    interpreter->skipping = true;
    window->update();
    EXPECT_TRUE(window->getFps().isFreeRun());
    interpreter->skipping = false;
    window->update();
    EXPECT_FALSE(window->getFps().isFreeRun());
}

namespace {

// An application that counts its frames and quits after a number of them.
class CountingApplication : public CGameApplication {
public:
    // Quitting is posted during the quitAfter-th update. That frame still draws, and the loop then
    // ends before another update, so quitAfter = 3 gives three update/draw pairs.
    void update() override {
        events.push_back("update");
        if (++updates == quitAfter)
            postQuitMessage(0);
    }
    void draw() override { events.push_back("draw"); }
    std::vector<std::string> events;
    int updates = 0;
    int quitAfter = 3;
};

} // namespace

TEST_F(MainWindowTest, ApplicationLoopHandlesMessagesBeforeEachFrame) {
    // A fixed test clock, plus a sleep function that advances it, lets the pacer wait without real
    // time passing.
    setTestTimeMs(10000);
    CountingApplication app;
    app.getFps().setSleepFunction([](uint32_t ms) { advanceTestTimeMs(ms); });
    CWindow target;
    ASSERT_FALSE(target.create(0, 0, 100, 100, "Target", "", WS_POPUP, SW_SHOWNORMAL, NullWindow));
    // The handler reports every message as handled. The two WM_USER messages posted before run are
    // dispatched before the first frame's update.
    target.addMessageHandler(&app, [&app](WindowHandle, uint32_t message, WParam, LParam, LResult &) {
        if (message == WM_USER)
            app.events.push_back("message");
        return true;
    });
    postMessage(target.getHandle(), WM_USER, 0, 0);
    postMessage(target.getHandle(), WM_USER, 0, 0);
    app.run();
    EXPECT_EQ(app.events, (std::vector<std::string>{"message", "message", "update", "draw", "update", "draw",
                                                    "update", "draw"}));
    clearTestTimeMs();
}

// The second frame's update costs 40 ms, yet that frame still draws. Frames 3 and 4 then run their
// updates without drawing, and frame 5 draws before the loop quits.
TEST_F(MainWindowTest, ApplicationLoopUpdatesLateFramesWithoutDrawing) {
    setTestTimeMs(10000);
    // The second frame's update takes 40 ms.
    class Slow : public CountingApplication {
    public:
        void update() override {
            CountingApplication::update();
            if (updates == 2)
                advanceTestTimeMs(40);
        }
    } slow;
    slow.quitAfter = 5;
    slow.getFps().setSleepFunction([](uint32_t ms) { advanceTestTimeMs(ms); });
    slow.run();
    EXPECT_EQ(slow.events, (std::vector<std::string>{"update", "draw", "update", "draw", "update", "update",
                                                     "update", "draw"}));
    clearTestTimeMs();
}

// ---- The modal-loop thread ----

namespace {

class MainWindowThreadTest : public MainWindowTest {
protected:
    // Waits (without a time assertion) until the thread made some passes.
    bool waitForPasses(int count) {
        // The wait gives up after at most 2000 sleeps of 5 ms, about 10 s. The caller asserts on
        // the returned result rather than on the time taken.
        for (int i = 0; i < 2000 && interpreter->passes.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return interpreter->passes.load() >= count;
    }
};

} // namespace

// WM_ENTERSIZEMOVE starts a thread whose passes keep frames and draws coming while the drag's
// modal loop runs.
TEST_F(MainWindowThreadTest, SizeMoveLoopKeepsFramesComingUntilItEnds) {
    ASSERT_FALSE(create());
    send(WM_ENTERSIZEMOVE);
    EXPECT_EQ(window->getTrackedModalMessage(), WM_ENTERSIZEMOVE);
    ASSERT_TRUE(waitForPasses(3));
    EXPECT_GT(interpreter->draws.load(), 0);
    // Other loops' closing messages and a second start leave it alone.
    send(WM_EXITMENULOOP);
    send(WM_CAPTURECHANGED);
    send(WM_ENTERMENULOOP);
    EXPECT_EQ(window->getTrackedModalMessage(), WM_ENTERSIZEMOVE);
    // Size messages of the drag do not refresh while the loop runs.
    send(WM_SIZE, SIZE_RESTORED, makeLParam(700, 500));
    EXPECT_EQ(interpreter->refreshes, 0);

    // WM_EXITSIZEMOVE stops tracking, joins the thread and performs the one refresh held back
    // during the drag. The pass count then stays still for 40 ms.
    send(WM_EXITSIZEMOVE);
    EXPECT_EQ(window->getTrackedModalMessage(), 0u);
    EXPECT_FALSE(window->isModalLoopThreadJoinable());
    EXPECT_EQ(interpreter->refreshes, 1);
    int passes = interpreter->passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(interpreter->passes.load(), passes);
}

TEST_F(MainWindowThreadTest, CaptionButtonLoopEndsAtTheNextFrameWithoutItsClosingMessage) {
    ASSERT_FALSE(create());
    // Only a press on a caption button such as HTCLOSE or HTSYSMENU starts tracking; a press on
    // the caption does not.
    send(WM_NCLBUTTONDOWN, HTCAPTION, 0); // dragging the caption starts nothing by itself
    EXPECT_EQ(window->getTrackedModalMessage(), 0u);
    send(WM_NCLBUTTONDOWN, HTCLOSE, 0);
    EXPECT_EQ(window->getTrackedModalMessage(), WM_NCLBUTTONDOWN);
    ASSERT_TRUE(waitForPasses(1));
    send(WM_EXITSIZEMOVE); // not its closing message
    EXPECT_EQ(window->getTrackedModalMessage(), WM_NCLBUTTONDOWN);
    // This loop has no closing message of its own to end it, so the next frame ends it and joins
    // the thread.
    window->update();
    EXPECT_EQ(window->getTrackedModalMessage(), 0u);
    EXPECT_FALSE(window->isModalLoopThreadJoinable());

    send(WM_NCRBUTTONDOWN, HTSYSMENU, 0);
    ASSERT_TRUE(waitForPasses(2));
    // A capture change ends the tracking that the system-menu press started.
    send(WM_CAPTURECHANGED);
    EXPECT_FALSE(window->isModalLoopThreadJoinable());
}

// Scroll, size-move and context-menu messages sent to the interpreter's dialog drive the same
// tracking as the main window's messages. While the dialog's WM_VSCROLL is tracked, the main
// window's WM_ENTERSIZEMOVE does not take over; a WM_HSCROLL with SB_ENDSCROLL ends it.
TEST_F(MainWindowThreadTest, DialogLoopsShareTheOneThread) {
    CWindow dialog;
    ASSERT_FALSE(dialog.create(0, 0, 200, 100, "Dialog", "", WS_POPUP, SW_SHOWNORMAL, NullWindow));
    ASSERT_FALSE(create([&dialog](FakeInterpreter &f) { f.dialog = &dialog; }));
    auto toDialog = [&](uint32_t message, WParam wParam) {
        return sendMessage(dialog.getHandle(), message, wParam, 0);
    };
    toDialog(WM_VSCROLL, 1);
    EXPECT_EQ(window->getTrackedModalMessage(), WM_VSCROLL);
    ASSERT_TRUE(waitForPasses(1));
    send(WM_ENTERSIZEMOVE); // the main window's loop waits for the dialog's to end
    EXPECT_EQ(window->getTrackedModalMessage(), WM_VSCROLL);
    toDialog(WM_HSCROLL, SB_ENDSCROLL);
    EXPECT_EQ(window->getTrackedModalMessage(), 0u);
    EXPECT_FALSE(window->isModalLoopThreadJoinable());

    toDialog(WM_ENTERSIZEMOVE, 0);
    ASSERT_TRUE(waitForPasses(2));
    toDialog(WM_EXITSIZEMOVE, 0);
    EXPECT_FALSE(window->isModalLoopThreadJoinable());
    // The dialog's WM_EXITSIZEMOVE gives the one refresh counted here.
    EXPECT_EQ(interpreter->refreshes, 1);

    // Closing the main window during a dialog loop joins the thread before anything goes.
    toDialog(WM_CONTEXTMENU, 0);
    ASSERT_TRUE(waitForPasses(3));
    // Releasing the window while the context-menu loop's thread runs must join that thread before
    // the window and interpreter go.
    window.reset();
}

// A close during a menu loop posts WM_DESTROY as usual. Once the queue is pumped, tracking is
// cleared and the thread has been joined.
TEST_F(MainWindowThreadTest, DestroyJoinsARunningThread) {
    ASSERT_FALSE(create());
    send(WM_ENTERMENULOOP);
    ASSERT_TRUE(waitForPasses(1));
    send(WM_CLOSE);
    EXPECT_EQ(pump(), (std::vector<uint32_t>{WM_DESTROY}));
    EXPECT_EQ(window->getTrackedModalMessage(), 0u);
    EXPECT_FALSE(window->isModalLoopThreadJoinable());
}
