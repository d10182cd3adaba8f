// The engine's clocks as the interpreter and the pacer read them: the millisecond clock and
// the wall clock with its local-time fields (both settable in tests through the platform).
#pragma once
#include <cstdint>

namespace veltane {

// The engine's millisecond clock (never 0; compare by unsigned subtraction).
uint32_t getTimeMs();
// Seconds since 1970.
int64_t getCurrentTime();
// Local-time fields of a getCurrentTime value: year with century, month 1-12.
void splitLocalTime(int32_t &year, int32_t &month, int32_t &day, int32_t &hour, int32_t &minute,
                    int32_t &second, int64_t time);

} // namespace veltane
