// The engine in a real X11 window (Xvfb) under a window manager that puts windows into frames
// (openbox): Alt+Enter pressed a hundred times at random gaps switches the GPU renderer's
// window between full screen and a window, and the engine runs on and closes normally. The
// window manager takes a window out of its frame and destroys the frame a moment after the
// window was hidden, which is what a switch back to a window does first.
// GoogleTest first: Xlib's macros (None, Bool) would change its headers.
#include <gtest/gtest.h>

#include "common/TempFolder.h"
#include "common/XServer.h"

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <sys/wait.h>

namespace veltane {
namespace {

// Windows of the engine come and go under the test's feet: a request about one that is gone
// fails instead of ending the test process.
int ignoreXErrors(Display *, XErrorEvent *) {
    return 0;
}

bool waitFor(const std::function<bool()> &condition, int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The first 32-bit item of a property of 32-bit items; 0 when there is none.
unsigned long firstItem(const test::Property &property) {
    unsigned long value = 0;
    if (property.bytes.size() >= sizeof value)
        std::memcpy(&value, property.bytes.data(), sizeof value);
    return value;
}

bool hasItem(const test::Property &property, Atom item) {
    for (size_t at = 0; at + sizeof(long) <= property.bytes.size(); at += sizeof(long)) {
        unsigned long value = 0;
        std::memcpy(&value, property.bytes.data() + at, sizeof value);
        if (value == item)
            return true;
    }
    return false;
}

class FullScreenToggle : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string xvfb = test::findProgram("Xvfb");
        const std::string openbox = test::findProgram("openbox");
        if (xvfb.empty() || openbox.empty())
            GTEST_SKIP() << "Xvfb and openbox are needed (scripts/setup installs them)";
        display = test::startXvfb(server, xvfb, temp.osPath("xvfb.log"));
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        previousHandler = XSetErrorHandler(ignoreXErrors);
        x = XOpenDisplay(display.c_str());
        ASSERT_NE(x, nullptr);
        ASSERT_TRUE(test::spawn(windowManager, {openbox, "--sm-disable"}, {"DISPLAY=" + display},
                                temp.osPath("openbox.log")));
        // The window manager is at work once it names its check window on the root.
        const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
        ASSERT_TRUE(waitFor(
            [&] { return firstItem(test::readProperty(x, DefaultRootWindow(x), check)) != 0; }, 20000))
            << "openbox did not start:\n"
            << test::readWholeFile(temp.osPath("openbox.log"));
    }
    void TearDown() override {
        if (x)
            XCloseDisplay(x);
        if (previousHandler)
            XSetErrorHandler(previousHandler);
    }

    // The engine's own window (not the frame around it), once it is shown.
    Window findEngineWindow(pid_t pid) {
        const Atom pidAtom = XInternAtom(x, "_NET_WM_PID", False);
        Window found = 0;
        waitFor(
            [&] {
                for (Window window : test::windowTree(x, DefaultRootWindow(x))) {
                    XWindowAttributes attributes;
                    if (firstItem(test::readProperty(x, window, pidAtom)) ==
                            static_cast<unsigned long>(pid) &&
                        XGetWindowAttributes(x, window, &attributes) && attributes.map_state == IsViewable) {
                        found = window;
                        return true;
                    }
                }
                return false;
            },
            60000);
        return found;
    }

    bool isFullScreen(Window window) {
        return hasItem(test::readProperty(x, window, XInternAtom(x, "_NET_WM_STATE", False)),
                       XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False));
    }

    // Alt+Enter, typed into the window as a player would.
    void pressAltEnter(Window window) {
        XSetInputFocus(x, window, RevertToParent, CurrentTime);
        const KeyCode alt = XKeysymToKeycode(x, XK_Alt_L);
        const KeyCode enter = XKeysymToKeycode(x, XK_Return);
        XTestFakeKeyEvent(x, alt, True, CurrentTime);
        XTestFakeKeyEvent(x, enter, True, CurrentTime);
        XTestFakeKeyEvent(x, enter, False, CurrentTime);
        XTestFakeKeyEvent(x, alt, False, CurrentTime);
        XSync(x, False);
    }

    // Asks the window to close, as the window manager's close button does.
    void requestClose(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, window, False, NoEventMask, &event);
        XSync(x, False);
    }

    veltane::testing::TempFolder temp;
    test::Child server;
    test::Child windowManager;
    std::string display;
    Display *x = nullptr;
    XErrorHandler previousHandler = nullptr;
};

TEST_F(FullScreenToggle, AHundredSwitchesAtRandomGapsLeaveTheEngineRunning) {
    // Errors and warnings of the engine's log go to its output, to be shown when the test fails.
    temp.write(
        "game/system.ini",
        "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nBOOT=main.iet\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    temp.write("game/main.iet", "[stop]\n");
    test::Child engine;
    engine.signal = SIGKILL;
    const std::string logPath = temp.osPath("engine.log");
    // The test environment lets the GPU renderer run on software OpenGL, which the engine
    // inherits.
    ASSERT_TRUE(test::spawn(engine, {std::string(VELTANE_BINARY_DIR) + "/veltane", temp.osPath("game")},
                            {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                             "LC_ALL=C.UTF-8", "XDG_DATA_HOME=" + temp.path(),
                             // What SDL's X11 helpers keep is no leak of ours (a sanitized build).
                             "LSAN_OPTIONS=suppressions=" VELTANE_SOURCE_DIR
                             "/scripts/lsan.supp:print_suppressions=0"},
                            logPath));
    const Window window = findEngineWindow(engine.pid);
    ASSERT_NE(window, 0u) << "the engine's window did not appear:\n" << test::readWholeFile(logPath);

    // The first switch goes to full screen and back: the GPU renderer's window follows.
    pressAltEnter(window);
    ASSERT_TRUE(waitFor([&] { return isFullScreen(window); }, 20000))
        << "Alt+Enter did not make the window full screen:\n"
        << test::readWholeFile(logPath);
    pressAltEnter(window);
    ASSERT_TRUE(waitFor([&] { return !isFullScreen(window); }, 20000));

    std::mt19937 random(39);
    std::uniform_int_distribution<int> gapMs(10, 120);
    for (int i = 2; i < 100; ++i) {
        ASSERT_TRUE(engine.isRunning()) << "the engine ended after " << i << " switches:\n"
                                        << test::readWholeFile(logPath);
        pressAltEnter(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(random)));
    }
    ASSERT_TRUE(engine.isRunning()) << test::readWholeFile(logPath);

    // It still answers: asked to close after the switches, it ends as a game that ran.
    requestClose(window);
    ASSERT_TRUE(engine.waitForExit(60000)) << "the engine did not close:\n" << test::readWholeFile(logPath);
    EXPECT_TRUE(WIFEXITED(engine.status) && WEXITSTATUS(engine.status) == 0)
        << "status " << engine.status << ":\n"
        << test::readWholeFile(logPath);
}

} // namespace
} // namespace veltane
