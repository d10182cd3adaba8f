// The mixer behind both audio devices: buffers of PCM in any playable format, mixed with their
// volume and pan into one 16-bit stereo stream at the device's rate (resampled linearly where
// the rates differ). A buffer cut while it plays fades out over kStopRampMs instead of falling
// silent from one sample to the next. One lock guards what the mixing reads; the audio thread
// holds it while it mixes a block, the owners of buffers only while unlock copies their bytes in.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioDevice.h"

namespace veltane {
namespace platform {

class CSoftwareMixer : public IAudioDevice, public std::enable_shared_from_this<CSoftwareMixer> {
public:
    // How long a buffer that is stopped or released while it plays takes to fall silent.
    static constexpr uint32_t kStopRampMs = 5;

    explicit CSoftwareMixer(uint32_t outputRate);
    ~CSoftwareMixer() override;
    CSoftwareMixer(const CSoftwareMixer &) = delete;
    CSoftwareMixer &operator=(const CSoftwareMixer &) = delete;

    std::shared_ptr<IAudioBuffer> createBuffer(const AudioFormat &format, uint32_t bytes) override;
    uint32_t getOutputRate() const override { return outputRate; }

    // Mixes the next frames of every playing buffer into out (interleaved left, right) and
    // moves their positions on by as much time.
    void mix(int16_t *out, uint32_t frames);
    // Buffers that play now.
    size_t countPlaying();

    class CBuffer;

protected:
    // Called before every buffer operation: a device without an audio thread of its own
    // catches up with its clock here. Never called with the lock held.
    virtual void catchUp() {}
    // Mixes frames more, appending them to capture when it is given (and otherwise dropping
    // them), in blocks.
    void advanceFrames(uint64_t frames, std::vector<int16_t> *capture);
    // Mixes the frames of ms milliseconds more (fractions of a frame carry over to the next
    // call), as advanceFrames.
    void advanceMs(uint32_t ms, std::vector<int16_t> *capture);
    // advanceMs for the time between the previous call (or construction) and the millisecond
    // clock.
    void advanceToClock(std::vector<int16_t> *capture);
    // Only before the first buffer plays (the SDL device learns its rate when it opens).
    void setOutputRate(uint32_t rate) { outputRate = rate; }

private:
    friend class CBuffer;
    void mixLocked(uint32_t frames);

    // The last moments of a cut buffer, already faded (left, right interleaved), and how many
    // of its samples were mixed.
    struct FadingTail {
        std::vector<float> samples;
        size_t played;
    };

    std::mutex mutex;
    std::vector<CBuffer *> buffers;
    std::vector<FadingTail> tails;
    std::vector<float> accumulator;
    uint32_t outputRate;
    uint32_t lastClockMs;
    uint64_t msAdvanced = 0; // time and frames mixed through advanceMs
    uint64_t framesAdvanced = 0;
};

} // namespace platform
} // namespace veltane
