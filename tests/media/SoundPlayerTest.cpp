// The sound player on the null audio device: decibel and pan tables, buffer sizes, the end of
// a sound played once, looping, static buffers, and what reaches the mix.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/SoundFixtures.h"
#include "common/TempFolder.h"
#include "media/SoundPlayer.h"
#include "media/SoundPlayerFactory.h"
#include "media/Wave.h"
#include "platform/NullAudioDevice.h"
#include "resource/File.h"

namespace veltane::test {
namespace {

using platform::CNullAudioDevice;

class SoundPlayer : public ::testing::Test {
protected:
    // A WAVE sound of the frames (16-bit), written under name and opened.
    std::shared_ptr<ISound> wave(const std::string &name, const std::vector<int16_t> &frames,
                                 uint16_t channels, uint32_t rate) {
        folder.write(name, makeWave(pcmBytes(frames), channels, rate, 16));
        return open(name);
    }
    std::shared_ptr<ISound> open(const std::string &name) {
        auto file = std::make_shared<CFile>();
        auto sound = std::make_shared<CWave>();
        if (file->open(name) || sound->open(file))
            ADD_FAILURE() << name << " does not open";
        return sound;
    }
    // Mixes ms of time with capture on and returns the left channel of what was mixed.
    std::vector<int16_t> hear(uint32_t ms) {
        device->clearCaptured();
        device->setCapture(true);
        device->advance(ms);
        std::vector<int16_t> left;
        for (size_t i = 0; i < device->getCaptured().size(); i += 2)
            left.push_back(device->getCaptured()[i]);
        return left;
    }

    testing::TempFolder folder;
    std::shared_ptr<CNullAudioDevice> device = std::make_shared<CNullAudioDevice>(1000);
    CSoundPlayerFactory factory{device};
};

TEST_F(SoundPlayer, VolumesAndPansBecomeHundredthsOfADecibel) {
    const std::pair<int32_t, int32_t> volumes[] = {{1000, 0},    {2000, 0},   {500, -602},
                                                   {100, -2000}, {10, -4000}, {1, -6000},
                                                   {999, -1},    {0, -10000}, {-5, -10000}};
    for (const auto &[volume, decibels] : volumes)
        EXPECT_EQ(CSoundPlayer::volumeToDecibels(volume), decibels) << volume;
    const std::pair<int32_t, int32_t> pans[] = {{500, 602},    {-500, -602},    {999, 6000},
                                                {-1, -1},      {0, 0},          {1000, 10000},
                                                {5000, 10000}, {-1000, -10000}, {-999, -6000}};
    for (const auto &[pan, decibels] : pans)
        EXPECT_EQ(CSoundPlayer::panToDecibels(pan), decibels) << pan;
}

TEST_F(SoundPlayer, StreamingHalvesAreWholeFramesOfTheBufferLength) {
    struct Case {
        uint16_t channels;
        uint32_t rate;
        int32_t bufferMs;
        uint32_t half;
    };
    const Case cases[] = {
        {2, 44100, 0, 352800},      {2, 44100, -2, 352800}, {2, 44100, 1, 176}, {1, 22050, 1, 44},
        {2, 22050, 3, 264},         {2, 44100, 7, 1232},    {1, 1000, 1, 2},    {2, 8000, 100, 3200},
        {2, 44100, 30000, 5292000}, // 176400 x 30000 does not fit 32 bits
    };
    for (const Case &c : cases) {
        auto player = std::make_shared<CSoundPlayer>(device);
        ASSERT_FALSE(player->open(wave("se.wav", std::vector<int16_t>(c.channels * 4), c.channels, c.rate),
                                  c.bufferMs))
            << c.bufferMs;
        EXPECT_FALSE(player->isStatic());
        EXPECT_EQ(player->getHalfSize(), c.half) << c.rate << " " << c.bufferMs;
    }
    // Two halves beyond the device's largest buffer are refused.
    auto player = std::make_shared<CSoundPlayer>(device);
    EXPECT_TRUE(player->open(wave("se.wav", std::vector<int16_t>(8), 2, 44100), 200000));
}

TEST_F(SoundPlayer, ASoundShorterThanAHalfEndsOnTheSecondRefillAfterItWasHeard) {
    // 100 ms of sound in halves of 1 s, at a device rate of 1000 frames a second.
    auto player = factory.create();
    ASSERT_FALSE(player->open(wave("se.wav", std::vector<int16_t>(100, 1000), 1, 1000), 1000));
    int calls = 0;
    int32_t stateInCallback = -1;
    player->setEndCallback([&] {
        ++calls;
        stateInCallback = player->getPlayState();
    });
    ASSERT_FALSE(player->play(false));
    EXPECT_EQ(player->getPlayState(), 1);
    EXPECT_NE(player->getStartTime(), 0u);
    player->update(); // first refill: the second half, silence
    std::vector<int16_t> heard = hear(999);
    EXPECT_EQ(heard[0], 1000);
    EXPECT_EQ(heard[99], 1000);
    EXPECT_EQ(heard[100], 0);
    player->update(); // the cursor is still in the first half
    EXPECT_EQ(player->getPlayState(), 1);
    hear(2);
    player->update(); // second refill: the end
    EXPECT_EQ(player->getPlayState(), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stateInCallback, 0);
    EXPECT_EQ(player->getStartTime(), 0u);
    player->update();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(device->countPlaying(), 0u);
}

TEST_F(SoundPlayer, ALoopingSoundRepeatsAndAnIntroRepeatsOnlyItsLoopPart) {
    auto player = factory.create();
    ASSERT_FALSE(player->open(wave("ramp.wav", rampFrames(7, 1, 0), 1, 1000), 20));
    ASSERT_FALSE(player->play(true));
    EXPECT_EQ(player->getPlayState(), 2);
    std::vector<int16_t> heard;
    for (int i = 0; i < 10; ++i) {
        player->update();
        std::vector<int16_t> part = hear(10);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i], static_cast<int16_t>(i % 7)) << i;

    wave("theme_b.wav", rampFrames(5, 1, 100), 1, 1000);
    auto intro = factory.create();
    ASSERT_FALSE(intro->open(wave("theme_a.wav", rampFrames(3, 1, 0), 1, 1000), 20));
    player->stop();
    hear(platform::CSoftwareMixer::kStopRampMs); // the stopped sound's fade-out
    ASSERT_FALSE(intro->play(true));
    heard.clear();
    for (int i = 0; i < 4; ++i) {
        intro->update();
        std::vector<int16_t> part = hear(10);
        heard.insert(heard.end(), part.begin(), part.end());
    }
    std::vector<int16_t> expected{0, 1, 2};
    while (expected.size() < heard.size())
        expected.push_back(static_cast<int16_t>(100 + (expected.size() - 3) % 5));
    EXPECT_EQ(heard, expected);
}

TEST_F(SoundPlayer, StaticBuffersHoldTheWholeSound) {
    wave("theme_b.wav", std::vector<int16_t>(30, 2000), 1, 1000);
    auto player = std::make_shared<CSoundPlayer>(device);
    ASSERT_FALSE(player->open(wave("theme_a.wav", std::vector<int16_t>(20, 1000), 1, 1000), -1));
    EXPECT_TRUE(player->isStatic());
    int calls = 0;
    player->setEndCallback([&] { ++calls; });
    ASSERT_FALSE(player->play(false));
    EXPECT_FALSE(player->play(false)); // already playing: no effect
    std::vector<int16_t> heard = hear(60);
    EXPECT_EQ(heard[19], 1000);
    EXPECT_EQ(heard[20], 2000); // the loop part follows in the same buffer
    EXPECT_EQ(heard[50], 0);
    player->update();
    EXPECT_EQ(player->getPlayState(), 0);
    EXPECT_EQ(calls, 1);

    // Looping, the whole buffer repeats, the intro with it.
    ASSERT_FALSE(player->play(true));
    heard = hear(60);
    EXPECT_EQ(heard[50], 1000);
    player->update();
    EXPECT_EQ(player->getPlayState(), 2);
    player->stop();
    EXPECT_EQ(player->getPlayState(), 0);
    player->stop();
    EXPECT_EQ(calls, 1); // stop calls no end callback
}

TEST_F(SoundPlayer, StaticBuffersPastTheCapStreamAndShortDataIsPaddedWithSilence) {
    // 200 ms of 0x1111 at 1000 frames a second, under headers that claim more or less.
    const std::string pcm(400, '\x11');
    const struct {
        const char *name;
        uint32_t claimed;
        std::string present;
        bool opens;
        bool isStatic;
        uint32_t notes;
    } cases[] = {
        {"whole.wav", 400, pcm, true, true, 0},
        {"short.wav", 4000, pcm, true, true, ISoundPlayer::BUFFER_PADDED},
        // Over the largest buffer: streamed in halves of two seconds, as buffer=0 would.
        {"huge.wav", 100u << 20, pcm, true, false, ISoundPlayer::BUFFER_STREAMED},
        {"empty.wav", 4000, "", false, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        folder.write(c.name, makeCutWave(c.present, c.claimed, 1, 1000, 16));
        auto player = std::make_shared<CSoundPlayer>(device);
        ASSERT_EQ(player->open(open(c.name), -1), !c.opens);
        if (!c.opens) {
            EXPECT_TRUE(player->play(false));
            continue;
        }
        EXPECT_EQ(player->isStatic(), c.isStatic);
        EXPECT_EQ(player->getBufferNotes(), c.notes);
        if (!c.isStatic) {
            EXPECT_EQ(player->getHalfSize(), 4000u);
        }
        int calls = 0;
        player->setEndCallback([&] { ++calls; });
        ASSERT_FALSE(player->play(false));
        // What is there plays, then silence, then the sound ends.
        std::vector<int16_t> heard;
        for (int i = 0; i < 12 && player->getPlayState() != 0; ++i) {
            std::vector<int16_t> part = hear(500);
            heard.insert(heard.end(), part.begin(), part.end());
            player->update();
        }
        EXPECT_EQ(player->getPlayState(), 0);
        EXPECT_EQ(calls, 1);
        ASSERT_GT(heard.size(), 300u);
        EXPECT_EQ(heard[0], 0x1111);
        EXPECT_EQ(heard[199], 0x1111);
        EXPECT_EQ(std::count(heard.begin() + 200, heard.end(), 0),
                  static_cast<std::ptrdiff_t>(heard.size() - 200));
    }
}

// The largest buffer still holds a sound whole; one byte more and the sound streams, with the
// note that says so. 8-bit mono, so that every byte is a whole frame and no size is rounded.
// The headers claim the sizes; the 100 bytes present play, and the rest is silence.
TEST_F(SoundPlayer, ASoundOfExactlyTheLargestBufferIsHeldWholeAndOneByteMoreStreams) {
    // The limit game makers are told of: 64 MiB of samples.
    constexpr uint32_t kLargest = 64u << 20;
    const std::string pcm(100, '\x90');
    const struct {
        const char *name;
        uint32_t claimed;
        bool isStatic;
        uint32_t notes;
        uint32_t half;
    } cases[] = {
        {"cap.wav", kLargest, true, ISoundPlayer::BUFFER_PADDED, 0},
        {"over.wav", kLargest + 1, false, ISoundPlayer::BUFFER_STREAMED, 2000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        folder.write(c.name, makeCutWave(pcm, c.claimed, 1, 1000, 8));
        auto player = std::make_shared<CSoundPlayer>(device);
        ASSERT_FALSE(player->open(open(c.name), -1));
        EXPECT_EQ(player->isStatic(), c.isStatic);
        EXPECT_EQ(player->getBufferNotes(), c.notes);
        EXPECT_EQ(player->getHalfSize(), c.half);
        ASSERT_FALSE(player->play(false));
        const std::vector<int16_t> heard = hear(200);
        ASSERT_EQ(heard.size(), 200u);
        EXPECT_NE(heard[0], 0);
        EXPECT_EQ(std::count(heard.begin(), heard.begin() + 100, heard[0]), 100);
        EXPECT_EQ(std::count(heard.begin() + 100, heard.end(), 0), 100);
    }
}

TEST_F(SoundPlayer, VolumeAndPanReachTheMixFromTheNextSettingOn) {
    auto player = factory.create();
    player->setVolume(100);
    ASSERT_FALSE(player->open(wave("se.wav", std::vector<int16_t>(200, 10000), 2, 1000), 1000));
    EXPECT_EQ(player->getVolume(), 100); // kept, but the new buffer starts at full volume
    ASSERT_FALSE(player->play(true));
    EXPECT_EQ(hear(1)[0], 10000);
    player->setVolume(500);
    player->setPan(1000);
    EXPECT_EQ(player->getPan(), 1000);
    EXPECT_EQ(hear(1)[0], 0); // left silent
    EXPECT_EQ(device->getCaptured()[1], 5000);
    player->close();
    EXPECT_EQ(player->getPlayState(), 0);
    EXPECT_EQ(player->getVolume(), 500);
    EXPECT_TRUE(player->play(false)); // no buffer after close
    EXPECT_EQ(device->countPlaying(), 0u);
}

} // namespace
} // namespace veltane::test
