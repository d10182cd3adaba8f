// The software mixer of the audio devices: formats it takes, levels with volume and pan,
// positions in real time, locks, and mixing on another thread (SDL's audio thread, and a thread
// of the test's own while the owner refills).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "common/Watchdog.h"
#include "platform/Clock.h"
#include "platform/NullAudioDevice.h"
#include "platform/SoftwareMixer.h"

namespace veltane::platform {
namespace {

AudioFormat pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    AudioFormat format;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.bitsPerSample = bits;
    return format;
}

// Fills a whole buffer with one 16-bit value per sample.
void fill16(IAudioBuffer &buffer, int16_t value) {
    uint8_t *bytes = buffer.lock(0, buffer.getSize());
    ASSERT_NE(bytes, nullptr);
    for (uint32_t i = 0; i + 1 < buffer.getSize(); i += 2) {
        bytes[i] = static_cast<uint8_t>(value);
        bytes[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
    }
    ASSERT_FALSE(buffer.unlock());
}

TEST(SoftwareMixer, RefusesBuffersItCannotPlay) {
    auto device = std::make_shared<CNullAudioDevice>();
    struct Case {
        AudioFormat format;
        uint32_t bytes;
    };
    const Case refused[] = {
        {pcm(0, 44100, 16), 4}, {pcm(3, 44100, 16), 6}, {pcm(2, 44100, 12), 4},
        {pcm(2, 44100, 32), 8}, {pcm(2, 0, 16), 4},     {pcm(2, 44100, 16), 0},
        {pcm(2, 44100, 16), 6}, {pcm(1, 8000, 24), 4},  {pcm(2, 44100, 16), AUDIO_BUFFER_MAX_BYTES + 4},
    };
    for (const Case &c : refused)
        EXPECT_EQ(device->createBuffer(c.format, c.bytes), nullptr)
            << c.format.channels << " " << c.format.bitsPerSample << " " << c.bytes;
    EXPECT_NE(device->createBuffer(pcm(1, 8000, 8), 1), nullptr);
    EXPECT_NE(device->createBuffer(pcm(2, 48000, 24), 6), nullptr);
    EXPECT_NE(device->createBuffer(pcm(2, 44100, 16), AUDIO_BUFFER_MAX_BYTES), nullptr);
}

TEST(SoftwareMixer, LevelsFollowVolumeAndPan) {
    struct Case {
        int32_t volume, pan;
        int16_t left, right; // from a buffer of 16384 (half scale) on both sides
    };
    const Case cases[] = {
        {0, 0, 16384, 16384},     {-602, 0, 8193, 8193},  {-10000, 0, 0, 0},    {-20000, 0, 0, 0},
        {0, 602, 8193, 16384},    {0, -602, 16384, 8193}, {0, 10000, 0, 16384}, {0, -10000, 16384, 0},
        {-602, -602, 8193, 4097}, {500, 0, 16384, 16384},
    };
    for (const Case &c : cases) {
        auto device = std::make_shared<CNullAudioDevice>(44100);
        auto buffer = device->createBuffer(pcm(2, 44100, 16), 400);
        fill16(*buffer, 16384);
        buffer->setVolume(c.volume);
        buffer->setPan(c.pan);
        buffer->play(true);
        int16_t out[8];
        device->mix(out, 4);
        EXPECT_NEAR(out[6], c.left, 1) << c.volume << " " << c.pan;
        EXPECT_NEAR(out[7], c.right, 1) << c.volume << " " << c.pan;
    }
}

TEST(SoftwareMixer, EachSampleFormatIsReadAtItsScale) {
    struct Case {
        AudioFormat format;
        std::vector<uint8_t> frame;
        int16_t left, right;
    };
    const Case cases[] = {
        {pcm(1, 44100, 8), {0xC0}, 16384, 16384},
        {pcm(2, 44100, 8), {0x00, 0x80}, -32768, 0},
        {pcm(2, 44100, 16), {0x00, 0x40, 0x00, 0xC0}, 16384, -16384},
        {pcm(1, 44100, 24), {0x00, 0x00, 0x20}, 8192, 8192},
        {pcm(2, 44100, 24), {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}, 32767, -32768},
    };
    for (const Case &c : cases) {
        auto device = std::make_shared<CNullAudioDevice>(44100);
        auto buffer = device->createBuffer(c.format, static_cast<uint32_t>(c.frame.size()));
        ASSERT_NE(buffer, nullptr);
        std::memcpy(buffer->lock(0, buffer->getSize()), c.frame.data(), c.frame.size());
        buffer->unlock();
        buffer->play(true);
        int16_t out[2];
        device->mix(out, 1);
        EXPECT_EQ(out[0], c.left) << c.format.bitsPerSample;
        EXPECT_EQ(out[1], c.right) << c.format.bitsPerSample;
    }
}

TEST(SoftwareMixer, BuffersAddUpAndClip) {
    auto device = std::make_shared<CNullAudioDevice>(44100);
    auto a = device->createBuffer(pcm(1, 44100, 16), 8);
    auto b = device->createBuffer(pcm(1, 44100, 16), 8);
    fill16(*a, 30000);
    fill16(*b, 10000);
    a->play(true);
    int16_t out[2];
    device->mix(out, 1);
    EXPECT_EQ(out[0], 30000);
    b->play(true);
    device->mix(out, 1);
    EXPECT_EQ(out[0], 32767);
    fill16(*b, -10000);
    device->mix(out, 1);
    EXPECT_EQ(out[0], 20000);
    EXPECT_EQ(device->countPlaying(), 2u);
    b.reset(); // a released buffer leaves the mix
    EXPECT_EQ(device->countPlaying(), 1u);
}

TEST(SoftwareMixer, PositionsMoveInRealTimeAtTheBuffersOwnRate) {
    auto device = std::make_shared<CNullAudioDevice>(44100);
    // One second of mono at 22050 Hz plays for one second at the device's 44100.
    auto once = device->createBuffer(pcm(1, 22050, 16), 44100);
    auto looping = device->createBuffer(pcm(2, 44100, 16), 4000); // 1000 frames
    once->play(false);
    looping->play(true);
    device->advance(500);
    uint32_t position = 0;
    once->getPlayPosition(position);
    EXPECT_EQ(position, 22050u); // 11025 frames
    looping->getPlayPosition(position);
    EXPECT_EQ(position, (22050u % 1000u) * 4u);
    EXPECT_TRUE(once->isPlaying());
    device->advance(500);
    EXPECT_FALSE(once->isPlaying());
    once->getPlayPosition(position);
    EXPECT_EQ(position, 0u);
    EXPECT_TRUE(looping->isPlaying());
    // Stopped buffers stay where they are; a new position is rounded down to a frame.
    looping->stop();
    looping->setPlayPosition(1003);
    device->advance(100);
    looping->getPlayPosition(position);
    EXPECT_EQ(position, 1000u);
    // Fractions of a frame carry over between calls: 10 x 1 ms is 441 frames, not 440.
    looping->setPlayPosition(0);
    looping->play(true);
    for (int i = 0; i < 10; ++i)
        device->advance(1);
    looping->getPlayPosition(position);
    EXPECT_EQ(position, 441u * 4u);
}

TEST(SoftwareMixer, ResamplingInterpolatesBetweenFrames) {
    auto device = std::make_shared<CNullAudioDevice>(44100);
    auto buffer = device->createBuffer(pcm(1, 22050, 16), 4);
    uint8_t *bytes = buffer->lock(0, 4);
    const int16_t samples[2] = {0, 20000};
    std::memcpy(bytes, samples, 4);
    buffer->unlock();
    buffer->play(true);
    int16_t out[8];
    device->mix(out, 4);
    // 0, halfway, 20000, halfway back to the first frame (the buffer loops).
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[2], 10000);
    EXPECT_EQ(out[4], 20000);
    EXPECT_EQ(out[6], 10000);
}

TEST(SoftwareMixer, LocksAreCopiesThatWrapAndCommitOnUnlock) {
    auto device = std::make_shared<CNullAudioDevice>(44100);
    auto buffer = device->createBuffer(pcm(1, 44100, 8), 8);
    uint8_t *bytes = buffer->lock(0, 8);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[0], 0x80); // a new 8-bit buffer holds silence
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(buffer->lock(0, 1), nullptr); // one lock at a time
    EXPECT_FALSE(buffer->unlock());
    EXPECT_TRUE(buffer->unlock());
    // Six bytes from offset 5 run past the end into the start, holding what is there.
    bytes = buffer->lock(5, 6);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{5, 6, 7, 0, 1, 2}));
    std::memset(bytes, 0xAA, 6);
    buffer->unlock();
    bytes = buffer->lock(0, 8);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
              (std::vector<uint8_t>{0xAA, 0xAA, 0xAA, 3, 4, 0xAA, 0xAA, 0xAA}));
    buffer->unlock();
    for (auto [offset, count] : {std::pair<uint32_t, uint32_t>{8, 1}, {0, 9}, {0, 0}})
        EXPECT_EQ(buffer->lock(offset, count), nullptr) << offset << "+" << count;
}

// A full-scale 50 Hz tone cut at its peak, by a stop or by releasing its buffer, fades out over
// the ramp instead of stepping to zero: no sample-to-sample step exceeds the tone's own
// steepest step plus the ramp's share of full scale, and the mix is silent once the ramp is
// over. The stopped buffer itself is not playing from the cut on and keeps the cut position.
TEST(SoftwareMixer, AVoiceCutWhilePlayingFadesOutOverTheRamp) {
    constexpr uint32_t kRate = 44100;
    constexpr double kHz = 50.0, kAmplitude = 32767.0;
    const uint32_t rampFrames = kRate * CSoftwareMixer::kStopRampMs / 1000;
    const double toneStep = 2.0 * kAmplitude * std::sin(M_PI * kHz / kRate);
    const double allowed = toneStep + kAmplitude / rampFrames + 2.0;
    constexpr uint32_t kPeak = 220; // a quarter period: the tone is at full scale there
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released" : "stopped");
        auto device = std::make_shared<CNullAudioDevice>(kRate);
        std::shared_ptr<IAudioBuffer> buffer = device->createBuffer(pcm(1, kRate, 16), kRate * 2);
        int16_t *samples = reinterpret_cast<int16_t *>(buffer->lock(0, buffer->getSize()));
        ASSERT_NE(samples, nullptr);
        for (uint32_t i = 0; i < kRate; ++i)
            samples[i] =
                static_cast<int16_t>(std::lrint(kAmplitude * std::sin(2.0 * M_PI * kHz * i / kRate)));
        buffer->unlock();
        device->setCapture(true);
        buffer->play(true);
        device->advanceFrames(kPeak);
        if (release) {
            buffer.reset();
        } else {
            buffer->stop();
            EXPECT_FALSE(buffer->isPlaying());
        }
        device->advanceFrames(3 * rampFrames);
        const std::vector<int16_t> &out = device->getCaptured();
        ASSERT_EQ(out.size(), 2u * (kPeak + 3 * rampFrames));
        EXPECT_GT(out[2 * kPeak], 0.95 * kAmplitude) << "the tone goes on at the cut";
        double steepest = 0;
        for (size_t f = 1; f < out.size() / 2; ++f)
            for (size_t channel = 0; channel < 2; ++channel)
                steepest = std::max(steepest, std::abs(static_cast<double>(out[2 * f + channel]) -
                                                       out[2 * (f - 1) + channel]));
        EXPECT_LE(steepest, allowed);
        for (size_t f = kPeak + rampFrames; f < out.size() / 2; ++f)
            ASSERT_EQ(out[2 * f], 0) << "frame " << f;
        if (!release) {
            uint32_t position = 0;
            buffer->getPlayPosition(position);
            EXPECT_EQ(position, kPeak * 2u);
        }
    }
}

TEST(SoftwareMixer, NullDeviceCapturesAndFollowsTheClockWhenAsked) {
    auto device = std::make_shared<CNullAudioDevice>(1000);
    auto buffer = device->createBuffer(pcm(1, 1000, 16), 20);
    fill16(*buffer, 1234);
    device->setCapture(true);
    buffer->play(false);
    device->advance(15);
    ASSERT_EQ(device->getCaptured().size(), 30u);
    EXPECT_EQ(device->getCaptured()[18], 1234);
    EXPECT_EQ(device->getCaptured()[20], 0); // played once: 10 frames, then silence
    EXPECT_FALSE(buffer->isPlaying());

    const std::string path = ::testing::TempDir() + "mixer-capture.wav";
    ASSERT_FALSE(writeWaveFile(path, device->getCaptured(), 1000));
    FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t header[44];
    ASSERT_EQ(std::fread(header, 1, 44, file), 44u);
    std::fclose(file);
    std::remove(path.c_str());
    EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(header[22], 2);                        // stereo
    EXPECT_EQ(header[24] | header[25] << 8, 1000);   // rate
    EXPECT_EQ(header[40] | header[41] << 8, 30 * 2); // data bytes

    // Following the clock, every buffer operation first mixes the time that passed.
    setTestTimeMs(5000);
    auto clocked = std::make_shared<CNullAudioDevice>(1000, CNullAudioDevice::Timing::FollowClock);
    auto looping = clocked->createBuffer(pcm(1, 1000, 16), 2000);
    looping->play(true);
    advanceTestTimeMs(250);
    uint32_t position = 0;
    looping->getPlayPosition(position);
    EXPECT_EQ(position, 500u);
    clearTestTimeMs();
}

// The owner refills and reconfigures buffers while another thread mixes, as SDL's audio thread
// does; ThreadSanitizer checks that everything the mixing reads is shared under its lock.
TEST(SoftwareMixerThread, OwnersRefillWhileAnotherThreadMixes) {
    auto device = std::make_shared<CNullAudioDevice>(44100);
    std::atomic<bool> done{false};
    std::atomic<uint64_t> mixed{0};
    std::thread audio([&] {
        int16_t block[512];
        while (!done) {
            device->mix(block, 256);
            mixed += 256;
        }
    });
    // The mixing thread ends however the test ends (a failed assertion returns early).
    struct Finish {
        std::atomic<bool> &done;
        std::thread &audio;
        ~Finish() {
            done = true;
            veltane::testing::joinWithin(audio, "the mixing thread");
        }
    } finish{done, audio};
    for (int round = 0; round < 200; ++round) {
        auto buffer = device->createBuffer(pcm(2, 22050, 16), 4096);
        uint8_t *bytes = buffer->lock(1024, 2048);
        ASSERT_NE(bytes, nullptr);
        std::memset(bytes, round & 0x7F, 2048);
        buffer->unlock();
        buffer->setVolume(-round);
        buffer->setPan(round * 10 - 1000);
        buffer->play(round % 2 == 0);
        uint32_t position = 0;
        buffer->getPlayPosition(position);
        EXPECT_LT(position, 4096u);
        buffer->isPlaying();
        if (round % 3 == 0)
            buffer->stop();
    }
    // A second's worth mixed beside the owner's work, or a thread that stopped mixing.
    const auto deadline = std::chrono::steady_clock::now() + veltane::testing::kThreadTimeLimit;
    while (mixed < 44100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(mixed.load(), 44100u) << "the mixing thread stopped mixing";
}

// Under SDL's dummy driver the device's callback pulls the mix on SDL's audio thread: a
// looping buffer's position moves without anyone advancing it.
TEST(SdlAudioDeviceThread, TheCallbackPullsMixedAudio) {
    std::shared_ptr<IAudioDevice> device = makeSdlAudioDevice();
    auto buffer = device->createBuffer(pcm(2, 44100, 16), 44100 * 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_GT(device->getOutputRate(), 0u);
    fill16(*buffer, 1000);
    buffer->play(true);
    uint32_t position = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (position == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        buffer->getPlayPosition(position);
    }
    EXPECT_GT(position, 0u);
    buffer->stop();
}

} // namespace
} // namespace veltane::platform
