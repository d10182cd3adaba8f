// Starting the project's programs from tests: an argument vector, extra environment entries
// before the test's own, and the output and error streams written to files; waiting for them
// has a time limit, so that a program that hangs fails its test instead of holding it.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace veltane::testing {

// An argument vector and an environment (the extra entries before the test's own) in the form
// exec and posix_spawn take; the pointers stay valid while the object lives.
class CommandLine {
public:
    CommandLine(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnvironment)
        : args_(arguments), environment_(extraEnvironment) {
        for (char **e = environ; *e; ++e)
            environment_.push_back(*e);
        for (std::string &a : args_)
            argv_.push_back(a.data());
        argv_.push_back(nullptr);
        for (std::string &e : environment_)
            envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    CommandLine(const CommandLine &) = delete;
    CommandLine &operator=(const CommandLine &) = delete;
    char *const *argv() const { return argv_.data(); }
    char *const *envp() const { return envp_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> environment_;
    std::vector<char *> argv_;
    std::vector<char *> envp_;
};

// Starts the program (looked up on PATH when the name has no '/'); its process id, or -1. An
// empty path leaves that stream to the test's own.
inline pid_t startProgram(const std::vector<std::string> &arguments,
                          const std::vector<std::string> &extraEnvironment, const std::string &outPath,
                          const std::string &errorPath) {
    const CommandLine command(arguments, extraEnvironment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!errorPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, command.argv()[0], &actions, nullptr, command.argv(), command.envp());
    posix_spawn_file_actions_destroy(&actions);
    return started == 0 ? pid : -1;
}

// How long a test waits for a program it started before it gives up on it: far above the
// longest run a test makes (the sample game's 960 frames, on the GPU renderer drawn by the
// CPU, under the sanitizers, on a slow two-core machine running other tests beside it), so
// that only a program that hangs meets it.
constexpr std::chrono::seconds kProgramTimeLimit{300};

// Waits for a started program, for at most the limit; its exit status, or -1 when it did not
// start, did not exit normally, or still ran at the limit. A program still running then is
// killed and reaped, and the test fails with a message naming it (name, or its process id).
inline int waitForExit(pid_t pid, std::chrono::milliseconds limit = kProgramTimeLimit,
                       const std::string &name = std::string()) {
    if (pid < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::milliseconds(1);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << (name.empty() ? "process " + std::to_string(pid) : name) << " still ran after "
                          << std::chrono::duration_cast<std::chrono::seconds>(limit).count()
                          << " s and was killed";
            return -1;
        }
        // Quick programs are seen at once; long ones cost few wake-ups.
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    if (ended != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end, for at most the limit (see waitForExit); its exit status, or -1.
inline int runProgram(const std::vector<std::string> &arguments,
                      const std::vector<std::string> &extraEnvironment, const std::string &outPath,
                      const std::string &errorPath, std::chrono::milliseconds limit = kProgramTimeLimit) {
    return waitForExit(startProgram(arguments, extraEnvironment, outPath, errorPath), limit,
                       arguments.empty() ? std::string() : arguments.front());
}

} // namespace veltane::testing
