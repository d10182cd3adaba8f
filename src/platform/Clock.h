// The engine's two clocks: a monotonic millisecond clock and a wall clock, both settable in tests.
#pragma once
#include <cstdint>
#include <ctime>

namespace veltane {
namespace platform {

// Milliseconds since an arbitrary base, never 0. Compare two readings by unsigned
// subtraction: (later - earlier) is correct across the 49-day wrap.
uint32_t getTimeMs();
// The same monotonic clock that no test setting freezes or moves: for limits that must hold in
// real time even where the engine runs on virtual time (the headless driver).
uint32_t getRealTimeMs();
// Tests: freeze the millisecond clock at a value (0 is stored as 1), advance it, or release it.
void setTestTimeMs(uint32_t ms);
void advanceTestTimeMs(uint32_t ms);
void clearTestTimeMs();
// Tests: every reading of the frozen clock moves it on by step ms afterwards, as if the work
// between two readings took that long (0, the default: it stays). Cleared with the clock.
void setTestTimeStepMs(uint32_t step);

// Sleeps the calling thread for about the given milliseconds.
void sleepMs(uint32_t ms);

// Seconds since 1970 (UTC).
int64_t getWallClockSeconds();
// Tests: freeze the wall clock at the given seconds, or release it.
void setTestWallClockSeconds(int64_t seconds);
void clearTestWallClock();

// Local time fields of the given seconds since 1970. Returns false on failure.
bool toLocalTime(int64_t seconds, std::tm &out);
// UTC time fields of the given seconds since 1970. Returns false on failure.
bool toUtcTime(int64_t seconds, std::tm &out);
// Seconds since 1970 of local time fields (mktime), or -1.
int64_t fromLocalTime(std::tm fields);

} // namespace platform
} // namespace veltane
