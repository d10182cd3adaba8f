// The audio device of tests and headless runs.
#include "platform/NullAudioDevice.h"

#include <cstdio>

namespace veltane {
namespace platform {

// Time moves only through the advance calls (Manual) or through catchUp (FollowClock); the base
// mixer runs at outputRate.
CNullAudioDevice::CNullAudioDevice(uint32_t outputRate, Timing timing)
    : CSoftwareMixer(outputRate), timing(timing) {}

// Only FollowClock mixes here. In Manual mode elapsed clock time stays unmixed until
// advanceToClock or an advance call asks for it.
void CNullAudioDevice::catchUp() {
    if (timing == Timing::FollowClock)
        advanceToClock();
}

namespace {
// Little-endian as RIFF requires, low byte first, e.g. 0x1234 is written as 34 12; only the low 16
// bits of value are used.
void put16(std::vector<uint8_t> &out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t value) {
    put16(out, value & 0xFFFFu);
    put16(out, value >> 16);
}
} // namespace

bool writeWaveFile(const std::string &path, const std::vector<int16_t> &stereoFrames, uint32_t rate) {
    // The vector holds interleaved samples of two bytes each, so 1000 stereo frames are 2000
    // entries and 4000 data bytes.
    const uint64_t dataBytes = static_cast<uint64_t>(stereoFrames.size()) * 2;
    // The RIFF size field holds 36 plus the data bytes in 32 bits, so larger data cannot be
    // described and counts as failure (true).
    if (dataBytes > 0xFFFFFFFFull - 36)
        return true;
    std::vector<uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put32(header, static_cast<uint32_t>(36 + dataBytes));
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(header, 16);
    put16(header, 1); // PCM
    put16(header, 2);
    put32(header, rate);
    // Byte rate is 2 channels times 2 bytes per sample, e.g. 44100 Hz gives 176400; the next
    // field, 4, is the bytes per frame.
    put32(header, rate * 4);
    put16(header, 4);
    put16(header, 16);
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put32(header, static_cast<uint32_t>(dataBytes));
    std::vector<uint8_t> samples;
    samples.reserve(static_cast<size_t>(dataBytes));
    for (int16_t sample : stereoFrames)
        put16(samples, static_cast<uint16_t>(sample));
    FILE *out = std::fopen(path.c_str(), "wb");
    if (!out)
        return true;
    bool failed = std::fwrite(header.data(), 1, header.size(), out) != header.size();
    failed =
        failed || (!samples.empty() && std::fwrite(samples.data(), 1, samples.size(), out) != samples.size());
    // fclose runs even after a failed write, so the stream is released either way; an error at
    // close also reports failure.
    return std::fclose(out) != 0 || failed;
}

} // namespace platform
} // namespace veltane
