// Frame pacer and the engine's time helpers.
#include "app/Fps.h"

#include "platform/Clock.h"

#include <cmath>
#include <ctime>

namespace veltane {

CFps::CFps() : sleep([](uint32_t ms) { platform::sleepMs(ms); }) {}

void CFps::waitNextFrame() {
    now = getTimeMs();
    if (freeRun) {
        base = 0;
        skipDraw = false;
        return;
    }
    if (base == 0) {
        base = now;
        skipDraw = false;
        return;
    }
    uint32_t elapsed = now - base;
    if (elapsed >= 1000) {
        // After a stall the schedule restarts instead of catching up.
        remainder = 0.0f;
        skipDraw = false;
        freeRun = false;
        base = now;
        frameLength = 1000.0f / static_cast<float>(framesPerSecond);
        return;
    }
    float target = frameLength + remainder;
    float lead = target - static_cast<float>(elapsed);
    if (lead < 0.0f) {
        // Late: update without drawing; the next frame is due one frame length later.
        remainder = target;
        skipDraw = true;
        return;
    }
    if (lead < 1.0f) {
        base = now;
        remainder = lead;
        skipDraw = false;
        return;
    }
    uint32_t before = now;
    sleep(static_cast<uint32_t>(std::floor(lead)));
    uint32_t after = getTimeMs();
    base = after;
    now = after;
    skipDraw = false;
    remainder = lead - static_cast<float>(after - before);
}

} // namespace veltane
