// Mixing of the audio devices' buffers.
#include "platform/SoftwareMixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Clock.h"

namespace veltane {
namespace platform {

bool isPlayableAudioFormat(const AudioFormat &format) {
    return (format.channels == 1 || format.channels == 2) &&
           (format.bitsPerSample == 8 || format.bitsPerSample == 16 || format.bitsPerSample == 24) &&
           format.samplesPerSec > 0;
}

namespace {

// The amplitude factor of hundredths of a decibel; silence at and below the floor.
float decibelsToGain(int32_t hundredthsOfDb) {
    if (hundredthsOfDb <= AUDIO_VOLUME_SILENT)
        return 0.0f;
    if (hundredthsOfDb >= 0)
        return 1.0f;
    return static_cast<float>(std::pow(10.0, hundredthsOfDb / 2000.0));
}

// One sample as -1 to 1.
inline float readSample(const uint8_t *p, uint16_t bits) {
    switch (bits) {
    case 8:
        return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case 16:
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8)) * (1.0f / 32768.0f);
    default: {
        uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16;
        int32_t s = static_cast<int32_t>(u << 8) >> 8;
        return static_cast<float>(s) * (1.0f / 8388608.0f);
    }
    }
}

constexpr uint32_t kMixBlockFrames = 4096;

} // namespace

// A buffer of the mixer. What the mixing reads (the bytes, the position, the play flags and
// the gains) changes only under the mixer's lock; the staging copy of a lock belongs to the
// owner's thread alone.
class CSoftwareMixer::CBuffer : public IAudioBuffer {
public:
    CBuffer(std::shared_ptr<CSoftwareMixer> mixer, const AudioFormat &format, uint32_t bytes)
        : mixer(std::move(mixer)), format(format), blockAlign(format.getBlockAlign()),
          frameCount(bytes / format.getBlockAlign()),
          data(bytes, static_cast<uint8_t>(format.bitsPerSample == 8 ? 0x80 : 0)) {}

    ~CBuffer() override {
        std::lock_guard<std::mutex> hold(mixer->mutex);
        fadeOut();
        auto &list = mixer->buffers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    uint32_t getSize() const override { return static_cast<uint32_t>(data.size()); }
    AudioFormat getFormat() const override { return format; }

    uint8_t *lock(uint32_t offset, uint32_t count) override {
        if (locked || offset >= data.size() || count == 0 || count > data.size())
            return nullptr;
        // Only this thread writes the bytes, so reading them needs no lock.
        staging.resize(count);
        const uint32_t first = std::min<uint32_t>(count, static_cast<uint32_t>(data.size()) - offset);
        std::memcpy(staging.data(), data.data() + offset, first);
        std::memcpy(staging.data() + first, data.data(), count - first);
        lockOffset = offset;
        locked = true;
        return staging.data();
    }

    bool unlock() override {
        if (!locked)
            return true;
        locked = false;
        const uint32_t count = static_cast<uint32_t>(staging.size());
        const uint32_t first = std::min<uint32_t>(count, static_cast<uint32_t>(data.size()) - lockOffset);
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        std::memcpy(data.data() + lockOffset, staging.data(), first);
        std::memcpy(data.data(), staging.data() + first, count - first);
        return false;
    }

    bool play(bool loop) override {
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        looping = loop;
        if (!playing) {
            playing = true;
            mixer->buffers.push_back(this);
        }
        return false;
    }

    bool stop() override {
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        stopLocked();
        return false;
    }

    bool isPlaying() override {
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        return playing;
    }

    bool getPlayPosition(uint32_t &offset) override {
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        offset = static_cast<uint32_t>(position >> 32) * blockAlign;
        return false;
    }

    bool setPlayPosition(uint32_t offset) override {
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        const uint32_t frame = offset / blockAlign;
        position = static_cast<uint64_t>(frame < frameCount ? frame : 0) << 32;
        return false;
    }

    bool setVolume(int32_t hundredthsOfDb) override {
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        volume = std::clamp(hundredthsOfDb, AUDIO_VOLUME_SILENT, 0);
        updateGains();
        return false;
    }

    bool setPan(int32_t hundredthsOfDb) override {
        mixer->catchUp();
        std::lock_guard<std::mutex> hold(mixer->mutex);
        pan = std::clamp(hundredthsOfDb, AUDIO_PAN_LEFT, AUDIO_PAN_RIGHT);
        updateGains();
        return false;
    }

    // Adds frames of this buffer to the accumulator (left, right interleaved) at the output
    // rate, moving the position on. Called under the lock.
    void mixInto(float *accumulator, uint32_t frames, uint32_t outputRate) {
        if (gainLeft == 0.0f && gainRight == 0.0f) {
            // Silent buffers still move on in time.
            const uint64_t step = (static_cast<uint64_t>(format.samplesPerSec) << 32) / outputRate;
            const uint64_t end = static_cast<uint64_t>(frameCount) << 32;
            const uint64_t advance = step * frames;
            if (looping) {
                position = (position + advance % end) % end;
            } else if (end - position <= advance) {
                stopAtEnd();
            } else {
                position += advance;
            }
            return;
        }
        if (render(accumulator, frames, outputRate, position))
            stopAtEnd();
    }

    bool isPlayingLocked() const { return playing; }

private:
    // A playing buffer that is cut (stopped, or released) leaves the mix over a short ramp
    // instead of at once, which would be heard as a click: the frames it would have played
    // next are rendered now, faded out, and the mixer plays them on its own. The buffer's
    // position stays where it was cut. Called under the lock.
    void fadeOut() {
        if (!playing || (gainLeft == 0.0f && gainRight == 0.0f))
            return;
        const uint32_t rate = mixer->outputRate;
        const uint32_t frames = static_cast<uint32_t>(static_cast<uint64_t>(rate) * kStopRampMs / 1000);
        if (frames == 0)
            return;
        std::vector<float> tail(static_cast<size_t>(frames) * 2, 0.0f);
        uint64_t from = position;
        render(tail.data(), frames, rate, from);
        // Falls by the same amount every frame, from just below full gain to just above zero.
        for (uint32_t f = 0; f < frames; ++f) {
            const float gain = static_cast<float>(frames - f) / static_cast<float>(frames + 1);
            tail[2 * f] *= gain;
            tail[2 * f + 1] *= gain;
        }
        mixer->tails.push_back({std::move(tail), 0});
    }

    // Adds frames from position pos on to the accumulator with the buffer's gains, resampled
    // to the output rate, and moves pos on. True when a buffer played once ran out (the frames
    // after its end are left as they were).
    bool render(float *accumulator, uint32_t frames, uint32_t outputRate, uint64_t &pos) const {
        const uint64_t step = (static_cast<uint64_t>(format.samplesPerSec) << 32) / outputRate;
        const uint64_t end = static_cast<uint64_t>(frameCount) << 32;
        const bool stereo = format.channels == 2;
        const uint32_t sampleBytes = format.bitsPerSample / 8u;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint32_t index = static_cast<uint32_t>(pos >> 32);
            const uint8_t *p = data.data() + static_cast<size_t>(index) * blockAlign;
            float left = readSample(p, format.bitsPerSample);
            float right = stereo ? readSample(p + sampleBytes, format.bitsPerSample) : left;
            const uint32_t fraction = static_cast<uint32_t>(pos);
            if (fraction != 0) {
                uint32_t nextIndex = index + 1;
                if (nextIndex >= frameCount)
                    nextIndex = looping ? 0 : index;
                const uint8_t *q = data.data() + static_cast<size_t>(nextIndex) * blockAlign;
                const float nextLeft = readSample(q, format.bitsPerSample);
                const float nextRight = stereo ? readSample(q + sampleBytes, format.bitsPerSample) : nextLeft;
                const float t = static_cast<float>(fraction) * (1.0f / 4294967296.0f);
                left += (nextLeft - left) * t;
                right += (nextRight - right) * t;
            }
            accumulator[2 * f] += left * gainLeft;
            accumulator[2 * f + 1] += right * gainRight;
            pos += step;
            if (pos >= end) {
                if (!looping)
                    return true;
                pos %= end;
            }
        }
        return false;
    }

    void updateGains() {
        const float gain = decibelsToGain(volume);
        gainLeft = gain * (pan > 0 ? decibelsToGain(-pan) : 1.0f);
        gainRight = gain * (pan < 0 ? decibelsToGain(pan) : 1.0f);
    }

    void stopLocked() {
        if (!playing)
            return;
        fadeOut();
        playing = false;
        auto &list = mixer->buffers;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }

    // A buffer played once has ended: it leaves the mix at once, its position back at 0. The
    // mixing loop takes it out of the list after its walk.
    void stopAtEnd() {
        playing = false;
        position = 0;
    }

    std::shared_ptr<CSoftwareMixer> mixer;
    const AudioFormat format;
    const uint32_t blockAlign;
    const uint32_t frameCount;
    std::vector<uint8_t> data;
    uint64_t position = 0; // frames, 32.32 fixed point
    bool playing = false;
    bool looping = false;
    int32_t volume = 0;
    int32_t pan = 0;
    float gainLeft = 1.0f;
    float gainRight = 1.0f;
    // The open lock (owner's thread only).
    std::vector<uint8_t> staging;
    uint32_t lockOffset = 0;
    bool locked = false;
};

CSoftwareMixer::CSoftwareMixer(uint32_t outputRate) : outputRate(outputRate), lastClockMs(getTimeMs()) {}

CSoftwareMixer::~CSoftwareMixer() = default;

std::shared_ptr<IAudioBuffer> CSoftwareMixer::createBuffer(const AudioFormat &format, uint32_t bytes) {
    if (!isPlayableAudioFormat(format) || bytes == 0 || bytes > AUDIO_BUFFER_MAX_BYTES ||
        bytes % format.getBlockAlign() != 0)
        return nullptr;
    return std::make_shared<CBuffer>(shared_from_this(), format, bytes);
}

void CSoftwareMixer::mix(int16_t *out, uint32_t frames) {
    std::lock_guard<std::mutex> hold(mutex);
    uint32_t done = 0;
    while (done < frames) {
        const uint32_t block = std::min(kMixBlockFrames, frames - done);
        mixLocked(block);
        for (uint32_t i = 0; i < block * 2; ++i) {
            const long value = std::lrint(accumulator[i] * 32768.0f);
            out[2 * done + i] = static_cast<int16_t>(std::clamp(value, -32768L, 32767L));
        }
        done += block;
    }
}

void CSoftwareMixer::mixLocked(uint32_t frames) {
    accumulator.assign(static_cast<size_t>(frames) * 2, 0.0f);
    if (outputRate == 0)
        return;
    // A buffer that ends only clears its flag; the list drops it after the walk.
    for (CBuffer *buffer : buffers)
        buffer->mixInto(accumulator.data(), frames, outputRate);
    buffers.erase(std::remove_if(buffers.begin(), buffers.end(),
                                 [](CBuffer *buffer) { return !buffer->isPlayingLocked(); }),
                  buffers.end());
    for (FadingTail &tail : tails) {
        const size_t count = std::min(accumulator.size(), tail.samples.size() - tail.played);
        for (size_t i = 0; i < count; ++i)
            accumulator[i] += tail.samples[tail.played + i];
        tail.played += count;
    }
    tails.erase(std::remove_if(tails.begin(), tails.end(),
                               [](const FadingTail &tail) { return tail.played == tail.samples.size(); }),
                tails.end());
}

size_t CSoftwareMixer::countPlaying() {
    catchUp();
    std::lock_guard<std::mutex> hold(mutex);
    return buffers.size();
}

void CSoftwareMixer::advanceFrames(uint64_t frames, std::vector<int16_t> *capture) {
    std::vector<int16_t> block;
    while (frames > 0) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(frames, kMixBlockFrames));
        block.resize(static_cast<size_t>(count) * 2);
        mix(block.data(), count);
        if (capture)
            capture->insert(capture->end(), block.begin(), block.end());
        frames -= count;
    }
}

void CSoftwareMixer::advanceMs(uint32_t ms, std::vector<int16_t> *capture) {
    // Whole frames of all the time so far, so that no fraction of a frame is lost per call.
    msAdvanced += ms;
    const uint64_t target = msAdvanced * outputRate / 1000;
    advanceFrames(target - framesAdvanced, capture);
    framesAdvanced = target;
}

void CSoftwareMixer::advanceToClock(std::vector<int16_t> *capture) {
    const uint32_t now = getTimeMs();
    const uint32_t elapsed = now - lastClockMs;
    lastClockMs = now;
    advanceMs(elapsed, capture);
}

} // namespace platform
} // namespace veltane
