// A scenario's caption in Japanese as the window's title: on a real SDL window without a
// display, and, where Xvfb is installed, as the X11 properties of the engine's own window.
// GoogleTest first: Xlib's macros (None, Bool) would change its headers.
#include <gtest/gtest.h>

#include "common/TempFolder.h"
#include "common/VeltaneHarness.h"
#include "common/XServer.h"
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"
#include "window/GameWindow.h"

#include <SDL.h>
#include <X11/Xatom.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace veltane {
namespace {

const std::string kTitle = "\xE5\xA4\x9C\xE6\x98\x8E\xE3\x81\x91\xE3\x81\xAE\xE6\x97\x85"; // 夜明けの旅

TEST(WindowTitle, JapaneseCaptionBecomesTheSdlWindowsUtf8Title) {
    platform::setWindowBackend(nullptr);
    {
        CGameWindow window;
        ASSERT_FALSE(window.create(CWindow::CENTERED, CWindow::CENTERED, 320, 240, "VeltaneTitleTest", "",
                                   platform::WS_OVERLAPPEDWINDOW, platform::SW_SHOWNORMAL,
                                   platform::NullWindow));
        // A UTF-8 script and a Shift_JIS one ("夜明けの旅" in Shift_JIS) give the same title.
        for (int code : {2, 0}) {
            test::CVeltaneHarness harness(code, &window);
            harness.dispatchText(std::string("[caption data=\"") +
                                 (code == 2 ? kTitle : "\x96\xE9\x96\xBE\x82\xAF\x82\xCC\x97\xB7") + "\"]");
            // The stage may have remade the SDL window for OpenGL: ask for it now.
            SDL_Window *sdl = platform::sdlWindowFromHandle(window.getHandle());
            ASSERT_NE(sdl, nullptr);
            EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl)), kTitle) << code;
        }
        window.destroy();
    }
    platform::resetWindowSystem();
}

// A window of the engine may go while the test looks at it: a request about a window that is
// gone fails instead of ending the test process.
int ignoreXErrors(Display *, XErrorEvent *) {
    return 0;
}

// The engine itself (its main, which takes the user's locale) in a UTF-8 locale on an X
// server: both the older title property (WM_NAME) and the UTF-8 one (_NET_WM_NAME) carry the
// caption as UTF-8. In the C library's default locale SDL labelled WM_NAME as Latin-1.
TEST(WindowTitle, JapaneseCaptionReachesTheX11TitlePropertiesOfTheEngine) {
    const std::string xvfb = test::findProgram("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed";
    veltane::testing::TempFolder temp;
    test::Child server;
    const std::string display = test::startXvfb(server, xvfb, temp.osPath("xvfb.log"));
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    temp.write("game/system.ini", "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nBOOT=main.iet\n");
    temp.write("game/main.iet", "[caption data=\"" + kTitle + "\"]\n[stop]\n");
    test::Child engine;
    engine.signal = SIGKILL;
    ASSERT_TRUE(test::spawn(engine, {std::string(VELTANE_BINARY_DIR) + "/veltane", temp.osPath("game")},
                            {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                             "LC_ALL=C.UTF-8", "XDG_DATA_HOME=" + temp.path()},
                            temp.osPath("engine.log")));

    XErrorHandler previousHandler = XSetErrorHandler(ignoreXErrors);
    Display *x = XOpenDisplay(display.c_str());
    if (!x)
        XSetErrorHandler(previousHandler);
    ASSERT_NE(x, nullptr);
    const Atom netWmName = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(x, "UTF8_STRING", False);
    test::Property title, hint;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (title.bytes != kTitle && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
            continue;
        for (unsigned int i = 0; i < count && title.bytes != kTitle; ++i) {
            title = test::readProperty(x, children[i], netWmName);
            hint = test::readProperty(x, children[i], XA_WM_NAME);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(x);
    XSetErrorHandler(previousHandler);
    const std::string engineLog = test::readWholeFile(temp.osPath("engine.log"));
    ASSERT_EQ(title.bytes, kTitle)
        << "no window of the engine got the caption as its title; the engine said:\n"
        << engineLog;
    EXPECT_EQ(title.type, utf8String);
    // The older property holds the same bytes, and not under the Latin-1 type (STRING), which
    // is how a window manager would read them otherwise.
    EXPECT_EQ(hint.bytes, kTitle);
    EXPECT_NE(hint.type, XA_STRING);
}

} // namespace
} // namespace veltane
