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

// Starts the program (looked up on PATH when the name has no '/'); its process id, or -1.
inline pid_t startProgram(const std::vector<std::string> &arguments,
                          const std::vector<std::string> &extraEnvironment, const std::string &outPath,
                          const std::string &errorPath) {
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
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
