// An audio device without a sound card: it mixes only when it is told to, by hand in tests or
// in step with the millisecond clock in headless runs, and can keep what it mixed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SoftwareMixer.h"

namespace veltane {
namespace platform {

class CNullAudioDevice : public CSoftwareMixer {
public:
    enum class Timing {
        Manual,      // only advance calls move time on
        FollowClock, // every buffer operation first mixes up to the millisecond clock
    };
    explicit CNullAudioDevice(uint32_t outputRate = 44100, Timing timing = Timing::Manual);

    // Mixes the frames of ms milliseconds (fractions of a frame carry over), or whole frames.
    void advance(uint32_t ms) { advanceMs(ms, capturing ? &captured : nullptr); }
    void advanceFrames(uint64_t frames) {
        CSoftwareMixer::advanceFrames(frames, capturing ? &captured : nullptr);
    }
    // Mixes the time since the previous call (or construction) on the millisecond clock.
    void advanceToClock() { CSoftwareMixer::advanceToClock(capturing ? &captured : nullptr); }

    // While capturing, every mixed frame is kept (left, right interleaved).
    void setCapture(bool on) { capturing = on; }
    const std::vector<int16_t> &getCaptured() const { return captured; }
    void clearCaptured() { captured.clear(); }

protected:
    void catchUp() override;

private:
    Timing timing;
    bool capturing = false;
    std::vector<int16_t> captured;
};

// Writes 16-bit stereo frames as a RIFF/WAVE file; true on failure.
bool writeWaveFile(const std::string &path, const std::vector<int16_t> &stereoFrames, uint32_t rate);

} // namespace platform
} // namespace veltane
