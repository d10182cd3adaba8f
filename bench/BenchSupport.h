// Side-by-side measurement for the benchmarks: the engine and its anchor (a plain system call,
// the reference library, or the same work done the slow way) run in alternating rounds, each
// round timed as CPU time of the calling thread, so other programs on a busy machine cost the
// figures as little as possible. Every figure is printed with the anchor, the ratio and the aim.
#pragma once

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

namespace bench {

// CPU time of this thread in seconds (time spent in the kernel for it included).
inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU time of the whole process (driver threads included), for the GPU renderer.
inline double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds per unit of work over the rounds: the best round and the median round.
struct Figure {
    double best = 0;
    double median = 0;
};

inline Figure summarize(std::vector<double> perUnit) {
    Figure f;
    if (perUnit.empty())
        return f;
    std::sort(perUnit.begin(), perUnit.end());
    f.best = perUnit.front();
    f.median = perUnit[perUnit.size() / 2];
    return f;
}

struct Pair {
    Figure engine;
    Figure anchor;
};

// Runs `rounds` rounds of engine() then anchor() (their order swapped every other round); each
// call does `units` units of work. clock gives the time (thread CPU time by default); settle()
// runs untimed after each call (to drop what a call produced).
template <class Engine, class Anchor, class Settle>
Pair sideBySide(int rounds, double units, Engine engine, Anchor anchor, Settle settle,
                double (*clock)() = threadSeconds) {
    std::vector<double> ours, theirs;
    for (int round = 0; round < rounds; ++round) {
        for (int half = 0; half < 2; ++half) {
            bool engineTurn = (half == 0) == (round % 2 == 0);
            double start = clock();
            if (engineTurn)
                engine();
            else
                anchor();
            double seconds = (clock() - start) / units;
            (engineTurn ? ours : theirs).push_back(seconds);
            settle();
        }
    }
    return {summarize(ours), summarize(theirs)};
}

template <class Engine, class Anchor>
Pair sideBySide(int rounds, double units, Engine engine, Anchor anchor, double (*clock)() = threadSeconds) {
    return sideBySide(
        rounds, units, engine, anchor, [] {}, clock);
}

// One unit's time as the line shows it: a rate (units per second, times scale) or a duration.
struct Unit {
    const char *name; // "MB/s", "frames/s", "ms", "us"
    double scale;     // a rate: units per second x scale; a duration: seconds x scale
    bool rate;
};
inline double shown(const Unit &u, double secondsPerUnit) {
    if (secondsPerUnit <= 0)
        return 0;
    return u.rate ? u.scale / secondsPerUnit : secondsPerUnit * u.scale;
}

// Four significant digits, without an exponent.
inline std::string number(double v) {
    char text[32];
    double size = v < 0 ? -v : v;
    int decimals = size >= 1000 ? 0 : size >= 100 ? 1 : size >= 10 ? 2 : size >= 1 ? 3 : size >= 0.1 ? 4 : 5;
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Prints one figure: the engine, the anchor and the speed ratio engine/anchor (best and
// median), and whether the median meets the aim (ratio >= minRatio; a figure kept only for
// comparison has minRatio 0 and shows "no aim").
inline bool printRatioLine(const std::string &what, const std::string &anchorName, const Unit &unit,
                           const Pair &p, double minRatio) {
    double best = p.engine.best > 0 ? p.anchor.best / p.engine.best : 0;
    double median = p.engine.median > 0 ? p.anchor.median / p.engine.median : 0;
    bool met = median >= minRatio;
    char aim[48] = "no aim";
    if (minRatio > 0)
        std::snprintf(aim, sizeof aim, "aim >= %.2f  %s", minRatio, met ? "met" : "NOT MET");
    std::printf("%-44s engine %9s %s (median %9s)  %s %9s (median %9s)  ratio %.2f (median %.2f)  %s\n",
                what.c_str(), number(shown(unit, p.engine.best)).c_str(), unit.name,
                number(shown(unit, p.engine.median)).c_str(), anchorName.c_str(),
                number(shown(unit, p.anchor.best)).c_str(), number(shown(unit, p.anchor.median)).c_str(),
                best, median, aim);
    return met;
}

// Prints a figure whose aim is a share of the anchor's cost: engine time / anchor time below
// maxShare (for example a static frame against a full frame).
inline bool printShareLine(const std::string &what, const std::string &anchorName, const Unit &unit,
                           const Pair &p, double maxShare) {
    double best = p.anchor.best > 0 ? p.engine.best / p.anchor.best : 0;
    double median = p.anchor.median > 0 ? p.engine.median / p.anchor.median : 0;
    bool met = median < maxShare;
    std::printf("%-44s engine %9s %s (median %9s)  %s %9s (median %9s)  share %.2f%% (median %.2f%%)  aim "
                "< %.0f%%  %s\n",
                what.c_str(), number(shown(unit, p.engine.best)).c_str(), unit.name,
                number(shown(unit, p.engine.median)).c_str(), anchorName.c_str(),
                number(shown(unit, p.anchor.best)).c_str(), number(shown(unit, p.anchor.median)).c_str(),
                best * 100, median * 100, maxShare * 100, met ? "met" : "NOT MET");
    return met;
}

// Prints an absolute figure of the engine beside its anchor: the aim is a floor on the
// engine's own rate (the median round).
inline bool printFloorLine(const std::string &what, const std::string &anchorName, const Unit &unit,
                           const Pair &p, double floor) {
    double best = p.engine.best > 0 ? p.anchor.best / p.engine.best : 0;
    double median = p.engine.median > 0 ? p.anchor.median / p.engine.median : 0;
    bool met = shown(unit, p.engine.median) >= floor;
    std::printf("%-44s engine %9s %s (median %9s)  %s %9s (median %9s)  ratio %.2f (median %.2f)  aim >= "
                "%.0f %s  %s\n",
                what.c_str(), number(shown(unit, p.engine.best)).c_str(), unit.name,
                number(shown(unit, p.engine.median)).c_str(), anchorName.c_str(),
                number(shown(unit, p.anchor.best)).c_str(), number(shown(unit, p.anchor.median)).c_str(),
                best, median, floor, unit.name, met ? "met" : "NOT MET");
    return met;
}

// The load average at the start, printed with the figures (the machine may be shared).
inline void printLoad() {
    double load[3] = {0, 0, 0};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3)
            load[0] = load[1] = load[2] = 0;
        std::fclose(f);
    }
    std::printf("(load average %.2f %.2f %.2f; thread CPU time, alternating rounds, best and median)\n",
                load[0], load[1], load[2]);
}

// The folder of the running benchmark program (where scripts/pack-sample puts the sample game).
inline std::string programFolder() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string path(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace bench
