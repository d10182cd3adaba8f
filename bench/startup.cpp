// Start-up of the whole engine process on the sample game: the time from starting the process
// to its first drawn frame and the peak memory of the process, over a few runs of the headless
// driver (software renderer). Run by scripts/bench after scripts/pack-sample.
//   bench_startup [ARCHIVE]   (default: examples/sample.pfs beside this program)
#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Run {
    double firstFrameMs = -1; // -1: no frame was drawn
    double totalMs = 0;
    long peakKb = 0;
    int status = 0;
};

bool runOnce(const std::string &driver, const std::string &archive, Run &run) {
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string png = "/tmp/veltane-bench-startup.png";
    // The figures are for the software renderer (the GPU path loads the OpenGL driver too).
    std::vector<std::string> args{driver, "--frames", "2", "--click-every", "0", "--out", png, archive, "-fsr"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    std::string seen;
    char buffer[256];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) {
        seen.append(buffer, static_cast<size_t>(n));
        if (run.firstFrameMs < 0 && seen.find("first-frame\n") != std::string::npos)
            run.firstFrameMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    close(out[0]);
    struct rusage usage {};
    wait4(pid, &run.status, 0, &usage);
    run.totalMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.peakKb = usage.ru_maxrss;
    unlink(png.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string folder = bench::programFolder();
    std::string driver = folder + "/veltane-run";
    std::string archive = argc > 1 ? argv[1] : folder + "/examples/sample.pfs";
    if (access(driver.c_str(), X_OK) != 0 || access(archive.c_str(), R_OK) != 0) {
        std::printf("startup: needs %s and %s (scripts/pack-sample)\n", driver.c_str(), archive.c_str());
        return 1;
    }
    // The sample game makes its save folder under the XDG data home: keep that out of $HOME.
    char dataHome[] = "/tmp/veltane-bench-XXXXXX";
    if (mkdtemp(dataHome))
        setenv("XDG_DATA_HOME", dataHome, 1);
    const int runs = 7;
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) {
        Run run;
        if (!runOnce(driver, archive, run)) {
            std::printf("startup: cannot start %s\n", driver.c_str());
            return 1;
        }
        results.push_back(run);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> first, total;
    long peak = 0;
    for (const Run &r : results) {
        if (r.firstFrameMs >= 0)
            first.push_back(r.firstFrameMs);
        total.push_back(r.totalMs);
        peak = std::max(peak, r.peakKb);
    }
    std::printf("startup (sample game, software renderer, %d runs)\n", runs);
    if (first.size() == results.size())
        std::printf("  start to first drawn frame: median %.1f ms (target under 300 ms)\n", median(first));
    else
        std::printf(
            "  start to first drawn frame: no frame drawn in %zu of %d runs (the game did not start)\n",
            results.size() - first.size(), runs);
    std::printf("  whole process:              median %.1f ms\n", median(total));
    std::printf("  peak memory:                %.1f MB (target under 150 MB)\n", peak / 1024.0);
    std::error_code ignored;
    std::filesystem::remove_all(dataHome, ignored);
    return 0;
}
