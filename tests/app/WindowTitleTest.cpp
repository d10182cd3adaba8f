// A scenario's caption in Japanese as the window's title: on a real SDL window without a
// display, and, where Xvfb is installed, as the X11 properties of the engine's own window.
#include "common/TempFolder.h"
#include "common/VeltaneHarness.h"
#include "platform/SdlWindowBackend.h"
#include "platform/WindowSystem.h"
#include "window/GameWindow.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef VELTANE_TEST_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

extern char **environ;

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

#ifdef VELTANE_TEST_X11

// A program of ours started for the test, ended (and reaped) when the test leaves; the kernel
// ends it too should the test process die first.
struct Child {
    pid_t pid = 0;
    int signal = SIGTERM;
    ~Child() {
        if (pid > 0) {
            kill(pid, signal);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Starts a program with extra environment entries (which win over the test's own, such as
// SDL_VIDEODRIVER=offscreen) and its output going to the given file. keepOpen is a descriptor
// the program inherits (-1 for none).
bool spawn(Child &child, const std::vector<std::string> &arguments,
           const std::vector<std::string> &extraEnvironment, const std::string &outputPath,
           int keepOpen = -1) {
    std::vector<std::string> environment(extraEnvironment);
    for (char **e = environ; *e; ++e)
        environment.push_back(*e);
    std::vector<std::string> args(arguments);
    std::vector<char *> argv, envp;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0)
        return false;
    const pid_t parent = getpid();
    child.pid = fork();
    if (child.pid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        dup2(output, 1);
        dup2(output, 2);
        if (keepOpen >= 0)
            fcntl(keepOpen, F_SETFD, 0);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(output);
    return child.pid > 0;
}

std::string findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// Starts Xvfb on a free display; returns the display's name ("" when it did not come up).
std::string startXvfb(Child &server, const std::string &program, const std::string &outputPath) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return "";
    // -displayfd: the server picks a free display and writes its number when it accepts clients.
    bool started = spawn(
        server,
        {program, "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        {}, outputPath, ready[1]);
    close(ready[1]);
    std::string number;
    pollfd waiting{ready[0], POLLIN, 0};
    char c = 0;
    while (started && poll(&waiting, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    return number.empty() ? "" : ":" + number;
}

// Windows come and go while the engine starts (SDL remakes its window for OpenGL): a request
// about a window that is gone fails instead of ending the test process.
int ignoreXErrors(Display *, XErrorEvent *) {
    return 0;
}

// A property's type and bytes (type None when the window lacks it).
struct Property {
    Atom type = None;
    std::string bytes;
};

Property readProperty(Display *display, Window window, Atom name) {
    Property result;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &result.type, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (format == 8)
            result.bytes.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
    }
    return result;
}

// The engine itself (its main, which takes the user's locale) in a UTF-8 locale on an X
// server: both the older title property (WM_NAME) and the UTF-8 one (_NET_WM_NAME) carry the
// caption as UTF-8. In the C library's default locale SDL labelled WM_NAME as Latin-1.
TEST(WindowTitle, JapaneseCaptionReachesTheX11TitlePropertiesOfTheEngine) {
    const std::string xvfb = findProgram("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP() << "Xvfb is not installed";
    veltane::testing::TempFolder temp;
    Child server;
    const std::string display = startXvfb(server, xvfb, temp.osPath("xvfb.log"));
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    temp.write("game/system.ini", "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nBOOT=main.iet\n");
    temp.write("game/main.iet", "[caption data=\"" + kTitle + "\"]\n[stop]\n");
    Child engine;
    engine.signal = SIGKILL;
    ASSERT_TRUE(spawn(engine, {std::string(VELTANE_BINARY_DIR) + "/veltane", temp.osPath("game")},
                      {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LC_ALL=C.UTF-8",
                       "XDG_DATA_HOME=" + temp.path()},
                      temp.osPath("engine.log")));

    XErrorHandler previousHandler = XSetErrorHandler(ignoreXErrors);
    Display *x = XOpenDisplay(display.c_str());
    if (!x)
        XSetErrorHandler(previousHandler);
    ASSERT_NE(x, nullptr);
    const Atom netWmName = XInternAtom(x, "_NET_WM_NAME", False);
    const Atom utf8String = XInternAtom(x, "UTF8_STRING", False);
    Property title, hint;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (title.bytes != kTitle && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count))
            continue;
        for (unsigned int i = 0; i < count && title.bytes != kTitle; ++i) {
            title = readProperty(x, children[i], netWmName);
            hint = readProperty(x, children[i], XA_WM_NAME);
        }
        if (children)
            XFree(children);
    }
    XCloseDisplay(x);
    XSetErrorHandler(previousHandler);
    std::ifstream log(temp.osPath("engine.log"));
    const std::string engineLog((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    ASSERT_EQ(title.bytes, kTitle)
        << "no window of the engine got the caption as its title; the engine said:\n"
        << engineLog;
    EXPECT_EQ(title.type, utf8String);
    // The older property holds the same bytes, and not under the Latin-1 type (STRING), which
    // is how a window manager would read them otherwise.
    EXPECT_EQ(hint.bytes, kTitle);
    EXPECT_NE(hint.type, XA_STRING);
}

#endif

} // namespace
} // namespace veltane
