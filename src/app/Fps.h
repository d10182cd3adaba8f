// The frame pacer: paces the main loop to a fixed frame rate, carrying fractions of a
// millisecond, skipping the draw of late frames and restarting after long stalls.
#pragma once
#include <cstdint>
#include <functional>

#include "resource/EngineTime.h"

namespace veltane {

class CFps {
public:
    CFps();
    virtual ~CFps() = default;

    // Waits until the next frame is due and decides whether this pass may draw.
    void waitNextFrame();

    uint32_t getNow() const { return now; }
    bool isSkipDraw() const { return skipDraw; }
    bool isFreeRun() const { return freeRun; }
    void setFreeRun(bool on) { freeRun = on; }
    float getRemainder() const { return remainder; }

    // Tests replace the sleep (which then usually advances the test clock).
    void setSleepFunction(std::function<void(uint32_t)> sleeper) { sleep = std::move(sleeper); }

private:
    uint32_t framesPerSecond = 60;
    float frameLength = 1000.0f / 60.0f;
    uint32_t now = 0;
    uint32_t base = 0;
    float remainder = 0.0f;
    bool skipDraw = false;
    bool freeRun = false;
    std::function<void(uint32_t)> sleep;
};

} // namespace veltane
