// Monotonic and wall clocks over clock_gettime, with test overrides.
#include "platform/Clock.h"

#include <atomic>
#include <time.h>

namespace veltane {
namespace platform {

namespace {
// Gives a monotonic millisecond clock and a wall clock read through clock_gettime, each of which a
// test can freeze by storing a value and then setting its flag. Readers load the flag first and,
// while it is set, return the stored value instead of the real clock. With a step set, getTimeMs
// moves the frozen value on after each read. getRealTimeMs ignores every override.
std::atomic<bool> testTimeSet{false};
std::atomic<uint32_t> testTimeMs{1};
std::atomic<uint32_t> testTimeStepMs{0};
std::atomic<bool> testWallSet{false};
std::atomic<int64_t> testWallSeconds{0};

uint64_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: tv_sec 5 and tv_nsec 250000000 give 5000 + 250 = 5250.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// The base is taken at the first reading so the clock starts small but not at 0.
const uint64_t clockBase = monotonicMs();
} // namespace

uint32_t getTimeMs() {
    if (testTimeSet.load(std::memory_order_acquire)) {
        const uint32_t step = testTimeStepMs.load(std::memory_order_acquire);
        // fetch_add returns the value before the add, so with 100 frozen and step 10, reads give
        // 100, 110, 120.
        const uint32_t t = step == 0 ? testTimeMs.load(std::memory_order_acquire)
                                     : testTimeMs.fetch_add(step, std::memory_order_acq_rel);
        return t == 0 ? 1 : t;
    }
    return getRealTimeMs();
}

uint32_t getRealTimeMs() {
    // Adding 1000 makes the first readings start near 1000 instead of 0; the 32-bit cast wraps
    // after about 49 days.
    uint32_t t = static_cast<uint32_t>(monotonicMs() - clockBase + 1000u);
    return t == 0 ? 1 : t;
}

void setTestTimeMs(uint32_t ms) {
    testTimeMs.store(ms == 0 ? 1 : ms, std::memory_order_release);
    // The value is stored before the flag, so a reader that sees the flag set also sees this
    // value.
    testTimeSet.store(true, std::memory_order_release);
}

void advanceTestTimeMs(uint32_t ms) {
    // This reads through getTimeMs, so a set step moves the clock once more, and an unfrozen clock
    // becomes frozen at real time plus ms.
    uint32_t t = getTimeMs() + ms;
    setTestTimeMs(t);
}

void clearTestTimeMs() {
    testTimeSet.store(false, std::memory_order_release);
    testTimeStepMs.store(0, std::memory_order_release);
}

void setTestTimeStepMs(uint32_t step) { testTimeStepMs.store(step, std::memory_order_release); }

void sleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000L)};
    // When a signal interrupts the sleep, nanosleep writes the remaining time into ts, so the loop
    // sleeps only what is left.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int64_t getWallClockSeconds() {
    if (testWallSet.load(std::memory_order_acquire))
        return testWallSeconds.load(std::memory_order_acquire);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

void setTestWallClockSeconds(int64_t seconds) {
    testWallSeconds.store(seconds, std::memory_order_release);
    testWallSet.store(true, std::memory_order_release);
}

void clearTestWallClock() { testWallSet.store(false, std::memory_order_release); }

bool toLocalTime(int64_t seconds, std::tm &out) {
    time_t t = static_cast<time_t>(seconds);
    return localtime_r(&t, &out) != nullptr;
}

bool toUtcTime(int64_t seconds, std::tm &out) {
    time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, &out) != nullptr;
}

int64_t fromLocalTime(std::tm fields) {
    // With -1, mktime decides itself whether daylight saving applies.
    fields.tm_isdst = -1;
    time_t t = mktime(&fields);
    return static_cast<int64_t>(t);
}

} // namespace platform
} // namespace veltane
