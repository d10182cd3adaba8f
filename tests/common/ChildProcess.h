// Starting the project's programs from tests: an argument vector, extra environment entries
// before the test's own, and the output and error streams written to files.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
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

// Waits for a started program; its exit status, or -1 when it did not start or exit.
inline int waitForExit(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end; its exit status, or -1.
inline int runProgram(const std::vector<std::string> &arguments,
                      const std::vector<std::string> &extraEnvironment, const std::string &outPath,
                      const std::string &errorPath) {
    return waitForExit(startProgram(arguments, extraEnvironment, outPath, errorPath));
}

} // namespace veltane::testing
