// The engine's clocks over the platform's settable ones.
#include "resource/EngineTime.h"

#include <ctime>

#include "platform/Clock.h"

namespace veltane {

// Forwards to the platform clock, so a test that sets the platform clock sets this one too.
uint32_t getTimeMs() {
    return platform::getTimeMs();
}

int64_t getCurrentTime() {
    return platform::getWallClockSeconds();
}

void splitLocalTime(int32_t &year, int32_t &month, int32_t &day, int32_t &hour, int32_t &minute,
                    int32_t &second, int64_t time) {
    // Value-initialised, so any field the platform call does not fill stays 0 and comes out below
    // as year 1900, month 1, day 0.
    std::tm fields{};
    platform::toLocalTime(time, fields);
    // std::tm counts years from 1900 and months from 0; tm_mon 11, for example, gives month 12.
    year = fields.tm_year + 1900;
    month = fields.tm_mon + 1;
    day = fields.tm_mday;
    hour = fields.tm_hour;
    minute = fields.tm_min;
    second = fields.tm_sec;
}

} // namespace veltane
