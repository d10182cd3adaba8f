// Programs of the tests on a real X server, and looking at its windows.
// GoogleTest (through ChildProcess.h) before Xlib: Xlib's macros (None, Bool) would change
// its headers.
#include "common/ChildProcess.h"

#include "common/XServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>


namespace veltane {
namespace test {

// Only a child that still runs gets its signal. waitForExit reaps it through isRunning, and after
// SIGKILL a blocking waitpid reaps it, so no zombie is left.
Child::~Child() {
    if (pid > 0 && isRunning()) {
        kill(pid, signal);
        // A program that does not end at its signal (one that hangs while it closes) is
        // killed, so that the test leaves and the next one starts.
        if (!waitForExit(10000)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
}

bool Child::isRunning() {
    if (pid <= 0)
        return false;
    int result = 0;
    // WNOHANG makes this a poll. A result of 0 means the child still runs; its pid means it ended
    // and result holds its wait status; -1 also clears pid and leaves status as it was.
    const pid_t ended = waitpid(pid, &result, WNOHANG);
    if (ended == 0)
        return true;
    if (ended == pid)
        status = result;
    // Clearing pid stops later calls and the destructor from waiting on or signalling a pid that
    // may have been reused.
    pid = 0;
    return false;
}

bool Child::waitForExit(int milliseconds) {
    // Checks every 20 ms, so 10000 ms allows about 500 checks before returning false with the
    // child still running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (isRunning()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool spawn(Child &child, const std::vector<std::string> &arguments,
           const std::vector<std::string> &extraEnvironment, const std::string &outputPath, int keepOpen) {
    const veltane::testing::CommandLine command(arguments, extraEnvironment);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0)
        return false;
    // Taken before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG took
    // hold; then getppid differs and the child leaves with 127.
    const pid_t parent = getpid();
    child.pid = fork();
    if (child.pid == 0) {
        // Only async-signal-safe calls until exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        // Both stdout and stderr go to the output file; its own descriptor is O_CLOEXEC, so exec
        // closes it.
        dup2(output, 1);
        dup2(output, 2);
        // Clearing FD_CLOEXEC lets this one descriptor survive exec, as the ready pipe of
        // startXvfb needs.
        if (keepOpen >= 0)
            fcntl(keepOpen, F_SETFD, 0);
        execve(command.argv()[0], command.argv(), command.envp());
        _exit(127);
    }
    // The parent's copy is closed whether or not fork succeeded; a failed fork leaves pid at -1
    // and returns false.
    close(output);
    return child.pid > 0;
}

std::string findProgram(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin";
    // The <= bound checks the entry after the last colon too, while empty entries (end == start)
    // are skipped. For example, "/bin::/usr/bin" tries /bin/name, then /usr/bin/name.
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

std::string startXvfb(Child &server, const std::string &program, const std::string &outputPath) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return "";
    // -displayfd: the server picks a free display and writes its number when it accepts clients.
    bool started = spawn(
        server,
        {program, "-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-screen", "0", "640x480x24"},
        {}, outputPath, ready[1]);
    // The parent drops its write end, so once Xvfb's copy closes, read sees end of file instead of
    // blocking.
    close(ready[1]);
    std::string number;
    pollfd waiting{ready[0], POLLIN, 0};
    char c = 0;
    // Reads one byte at a time up to the newline, with each poll waiting up to 20 s. A timeout,
    // error or end of file stops early, so "1\n" gives ":1" and nothing gives "".
    while (started && poll(&waiting, 1, 20000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    return number.empty() ? "" : ":" + number;
}

std::string readWholeFile(const std::string &path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Property readProperty(Display *display, Window window, Atom name) {
    Property result;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &result.type, &format,
                           &count, &after, &data) == Success &&
        data) {
        // Format 32 data comes as longs, so count * sizeof(long) bytes are kept. Format 16 yields
        // no bytes, and at most 1024 32-bit units are asked for.
        if (format == 8)
            result.bytes.assign(reinterpret_cast<char *>(data), count);
        else if (format == 32)
            result.bytes.assign(reinterpret_cast<char *>(data), count * sizeof(long));
        XFree(data);
    }
    return result;
}

std::vector<Window> windowTree(Display *display, Window root) {
    std::vector<Window> found;
    std::vector<Window> pending{root};
    // Breadth-first, because taking from the front puts each level before its children. A window
    // whose XQueryTree fails has its subtree skipped.
    while (!pending.empty()) {
        const Window window = pending.front();
        pending.erase(pending.begin());
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            continue;
        for (unsigned int i = 0; i < count; ++i) {
            found.push_back(children[i]);
            pending.push_back(children[i]);
        }
        if (children)
            XFree(children);
    }
    return found;
}

} // namespace test
} // namespace veltane
