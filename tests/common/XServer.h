// Tests on a real X server: programs of the test's own (Xvfb, a window manager, the engine)
// started with an argv vector and ended with the test, and the X server's windows looked up.
#pragma once

#include <sys/types.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace veltane {
namespace test {

// A program started for the test, ended (and reaped) when the test leaves: by its signal, or
// by SIGKILL when that has not ended it within ten seconds. The kernel ends it too should the
// test process die first.
struct Child {
    pid_t pid = 0;
    int signal = 15; // SIGTERM
    ~Child();
    // Whether it still runs; false once it has ended (the exit status is then in status).
    bool isRunning();
    // Waits up to the given milliseconds for it to end; true when it ended.
    bool waitForExit(int milliseconds);
    int status = 0;
};

// Starts a program with extra environment entries (which win over the test's own, such as
// SDL_VIDEODRIVER=offscreen) and its output going to the given file. keepOpen is a descriptor
// the program inherits (-1 for none).
bool spawn(Child &child, const std::vector<std::string> &arguments,
           const std::vector<std::string> &extraEnvironment, const std::string &outputPath,
           int keepOpen = -1);

// The program's path in PATH; empty when it is not installed.
std::string findProgram(const std::string &name);

// Starts Xvfb on a free display; returns the display's name ("" when it did not come up).
std::string startXvfb(Child &server, const std::string &program, const std::string &outputPath);

// The file's content (empty when it cannot be read).
std::string readWholeFile(const std::string &path);

// A property's type and bytes (type None when the window lacks it).
struct Property {
    Atom type = None;
    std::string bytes;
};
Property readProperty(Display *display, Window window, Atom name);

// The windows of the tree below root, top-level first (frames of a window manager, then what
// they hold).
std::vector<Window> windowTree(Display *display, Window root);

} // namespace test
} // namespace veltane
