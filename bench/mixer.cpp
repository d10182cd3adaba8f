// Mixing 16 streaming voices (44.1 kHz stereo, resampled, each with its own volume and pan) at
// 48 kHz through the software mixer, in blocks of 1024 frames as the audio thread asks for
// them, with each voice's half refilled through lock and unlock as its player would. Prints the
// CPU time of the mixing against the time the audio lasts, and beside it a plain loop that only
// adds 16 streams of 16-bit samples with clipping (no resampling, no gains), in alternating
// rounds, as thread CPU time.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/NullAudioDevice.h"

using namespace veltane;

namespace {

constexpr int kVoices = 16;
constexpr uint32_t kOutputRate = 48000;
constexpr uint32_t kSourceRate = 44100;
constexpr uint32_t kBlockFrames = 1024;
constexpr uint32_t kSeconds = 20;
constexpr uint32_t kHalfBytes = kSourceRate * 4; // one second of 16-bit stereo
constexpr int kRounds = 5;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Two seconds of a tone per voice, the source the refills copy from.
std::vector<uint8_t> makeSource(int voice) {
    std::vector<uint8_t> pcm(kHalfBytes * 2);
    const double hz = 110.0 * (1 + voice);
    for (uint32_t i = 0; i < kHalfBytes / 2; ++i) {
        const auto value =
            static_cast<int16_t>(std::lround(std::sin(2.0 * M_PI * hz * i / kSourceRate) * 8000.0));
        for (int side = 0; side < 2; ++side) {
            pcm[i * 4 + side * 2] = static_cast<uint8_t>(value);
            pcm[i * 4 + side * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
        }
    }
    return pcm;
}

struct Voice {
    std::shared_ptr<platform::IAudioBuffer> buffer;
    const std::vector<uint8_t> *source;
    bool fillSecondHalf = true;
};

// The engine: seconds of CPU time for kSeconds of audio.
double mixThroughTheEngine(const std::vector<std::vector<uint8_t>> &sources, std::vector<int16_t> &out) {
    auto device = std::make_shared<platform::CNullAudioDevice>(kOutputRate);
    platform::AudioFormat format;
    format.channels = 2;
    format.samplesPerSec = kSourceRate;
    format.bitsPerSample = 16;
    std::vector<Voice> voices(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        voices[v].buffer = device->createBuffer(format, kHalfBytes * 2);
        voices[v].source = &sources[v];
        std::memcpy(voices[v].buffer->lock(0, kHalfBytes * 2), sources[v].data(), kHalfBytes * 2);
        voices[v].buffer->unlock();
        voices[v].buffer->setVolume(-100 * v);
        voices[v].buffer->setPan(v * 600 - 4500);
        voices[v].buffer->play(true);
    }
    const double start = threadSeconds();
    for (uint32_t done = 0; done < kOutputRate * kSeconds; done += kBlockFrames) {
        device->mix(out.data(), kBlockFrames);
        for (Voice &voice : voices) {
            uint32_t cursor = 0;
            voice.buffer->getPlayPosition(cursor);
            const bool refill = voice.fillSecondHalf ? cursor < kHalfBytes : cursor > kHalfBytes;
            if (!refill)
                continue;
            const uint32_t offset = voice.fillSecondHalf ? kHalfBytes : 0;
            std::memcpy(voice.buffer->lock(offset, kHalfBytes), voice.source->data() + offset, kHalfBytes);
            voice.buffer->unlock();
            voice.fillSecondHalf = !voice.fillSecondHalf;
        }
    }
    return threadSeconds() - start;
}

// The anchor: the same number of output frames as a plain sum of 16 streams, clipped.
double plainSum(const std::vector<std::vector<int16_t>> &streams, std::vector<int16_t> &out) {
    const size_t streamSamples = streams[0].size();
    size_t position = 0;
    const double start = threadSeconds();
    for (uint32_t done = 0; done < kOutputRate * kSeconds; done += kBlockFrames) {
        for (uint32_t i = 0; i < kBlockFrames * 2; ++i) {
            int32_t sum = 0;
            for (const std::vector<int16_t> &stream : streams)
                sum += stream[(position + i) % streamSamples];
            out[i] = static_cast<int16_t>(std::clamp(sum, -32768, 32767));
        }
        position += kBlockFrames * 2;
    }
    return threadSeconds() - start;
}

} // namespace

int main() {
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::vector<int16_t>> streams;
    for (int v = 0; v < kVoices; ++v) {
        sources.push_back(makeSource(v));
        std::vector<int16_t> samples(sources.back().size() / 2);
        std::memcpy(samples.data(), sources.back().data(), sources.back().size());
        streams.push_back(std::move(samples));
    }
    std::vector<int16_t> out(kBlockFrames * 2);
    double engine = 1e30, plain = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        engine = std::min(engine, mixThroughTheEngine(sources, out));
        plain = std::min(plain, plainSum(streams, out));
    }
    std::printf("%d voices, %u Hz stereo into %u Hz, %u s of audio, best of %d rounds (thread CPU time)\n",
                kVoices, kSourceRate, kOutputRate, kSeconds, kRounds);
    std::printf("software mixer       %7.1f ms  mixing/audio time %.4f  (aim < 0.05)\n", engine * 1000.0,
                engine / kSeconds);
    std::printf("plain sum of streams %7.1f ms  mixing/audio time %.4f  mixer/plain %.2f\n", plain * 1000.0,
                plain / kSeconds, engine / plain);
    return 0;
}
