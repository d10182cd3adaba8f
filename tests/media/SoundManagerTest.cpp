// The sound manager with real players on the null device: volume products, mute, fades, ids,
// the purge of stopped sounds, and end callbacks that change the manager while it walks.
#include <gtest/gtest.h>

#include "common/SoundFixtures.h"
#include "common/TempFolder.h"
#include "display/TweenRegistry.h"
#include "media/SoundLoaders.h"
#include "media/SoundManager.h"
#include "media/SoundPlayer.h"
#include "media/SoundPlayerFactory.h"
#include "media/WaveLoader.h"
#include "platform/Clock.h"
#include "platform/NullAudioDevice.h"
#include "resource/File.h"

namespace veltane::test {
namespace {

class SoundManager : public ::testing::Test {
protected:
    SoundManager() {
        platform::setTestTimeMs(1000);
        // A second of 16-bit stereo at the device's rate, and 50 ms of it.
        folder.write("long.wav", makeWave(pcmBytes(std::vector<int16_t>(2000, 8000)), 2, 1000, 16));
        folder.write("short.wav", makeWave(pcmBytes(std::vector<int16_t>(100, 8000)), 2, 1000, 16));
        loaders->addLoader(std::make_shared<CWaveLoader>());
    }
    ~SoundManager() override {
        deleteAllTweens();
        platform::clearTestTimeMs();
    }
    std::shared_ptr<CSoundManager> makeManager() { return std::make_shared<CSoundManager>(factory, loaders); }
    ISoundPlayer &player(CSoundManager &manager, int32_t id) { return *manager.getObjects().at(id)->player; }
    // ms of time for the tweens and the device.
    void pass(uint32_t ms) {
        platform::advanceTestTimeMs(ms);
        device->advance(ms);
        updateTweens(platform::getTimeMs());
    }

    testing::TempFolder folder;
    std::shared_ptr<platform::CNullAudioDevice> device = std::make_shared<platform::CNullAudioDevice>(1000);
    std::shared_ptr<CSoundPlayerFactory> factory = std::make_shared<CSoundPlayerFactory>(device);
    std::shared_ptr<CSoundLoaders> loaders =
        std::make_shared<CSoundLoaders>(std::make_shared<CFileFactory>());
};

TEST_F(SoundManager, APlayerGetsTheMasterVolumeTimesEveryFactor) {
    struct Case {
        int32_t master;
        std::map<int32_t, int32_t> factors;
        int32_t volume;
    };
    const Case cases[] = {
        {1000, {}, 1000},
        {800, {{CSoundManager::KEY_FADE, 500}}, 400},
        {800, {{CSoundManager::KEY_FADE, 500}, {CSoundManager::KEY_GAIN, 1000}}, 400},
        {1000, {{CSoundManager::KEY_GAIN, 500}, {CSoundManager::KEY_CHANNEL_GAIN, 500}}, 250},
        {333, {{CSoundManager::KEY_GAIN, 333}}, 111},
        {1000, {{CSoundManager::KEY_GAIN, 0}}, 0},
        {0, {{CSoundManager::KEY_GAIN, 700}}, 0},
    };
    for (const Case &c : cases) {
        auto manager = makeManager();
        manager->setMasterVolume(c.master);
        const int32_t id = manager->play("long.wav", 0);
        ASSERT_NE(id, 0);
        for (const auto &[key, factor] : c.factors)
            manager->setVolume(id, key, factor, 0);
        EXPECT_FALSE(manager->start(id, 0, false));
        EXPECT_EQ(player(*manager, id).getVolume(), c.volume) << c.master;
    }
}

TEST_F(SoundManager, MutingKeepsEverySoundSilentUntilUnmuted) {
    auto manager = makeManager();
    const int32_t playing = manager->play("long.wav", 0);
    manager->start(playing, 0, true);
    manager->setMute(true);
    EXPECT_EQ(player(*manager, playing).getVolume(), 0);
    manager->setMasterVolume(300);
    EXPECT_EQ(manager->getMasterVolume(), 300);
    EXPECT_EQ(player(*manager, playing).getVolume(), 0);
    // A sound started meanwhile is silent too, and so is a fade that runs meanwhile.
    const int32_t started = manager->play("long.wav", 0);
    manager->start(started, 0, true);
    EXPECT_EQ(player(*manager, started).getVolume(), 0);
    manager->setVolume(started, CSoundManager::KEY_GAIN, 500, 100);
    pass(0); // tweens start at their first update
    pass(50);
    EXPECT_EQ(player(*manager, started).getVolume(), 0);
    manager->setMute(false);
    EXPECT_EQ(player(*manager, playing).getVolume(), 300);
    EXPECT_EQ(player(*manager, started).getVolume(), 300 * 750 / 1000);
}

TEST_F(SoundManager, IdsCountOnPerManagerAndAreNeverReused) {
    auto music = makeManager();
    auto effects = makeManager();
    EXPECT_EQ(music->play("long.wav", 0), 1);
    EXPECT_EQ(music->play("missing.wav", 0), 0);
    EXPECT_EQ(effects->play("long.wav", 0), 1);
    music->stop(1, 0);
    EXPECT_EQ(music->getPlayState(1), 0);
    EXPECT_EQ(music->getVolume(1, 0), -1);
    EXPECT_EQ(music->play("long.wav", 0), 2);
    // A second play without a start drops the first sound, which never played, in every
    // manager.
    EXPECT_EQ(music->play("long.wav", 0), 3);
    EXPECT_EQ(music->getObjects().count(2), 0u);
    EXPECT_EQ(effects->getObjects().count(1), 0u);
    EXPECT_EQ(music->getObjects().size(), 1u);
}

TEST_F(SoundManager, QueriesAnswerForAbsentIdsAndUnsetKeys) {
    auto manager = makeManager();
    const int32_t id = manager->play("long.wav", 0);
    manager->start(id, 0, true);
    EXPECT_EQ(manager->getPlayState(id), 2);
    EXPECT_EQ(manager->getVolume(id, CSoundManager::KEY_CHANNEL_GAIN), 1000);
    EXPECT_EQ(manager->getMainVolume(id), 1000);
    manager->setPan(id, -300, 0);
    EXPECT_EQ(manager->getPan(id), -300);
    for (int32_t absent : {0, id + 1, -1}) {
        EXPECT_EQ(manager->getPlayState(absent), 0);
        EXPECT_EQ(manager->getVolume(absent, 0), -1);
        EXPECT_EQ(manager->getPan(absent), 0);
        EXPECT_TRUE(manager->start(absent, 0, false));
        manager->stop(absent, 100);
        manager->setVolume(absent, 0, 1, 0);
        manager->setPan(absent, 1, 0);
        manager->setEndCallback(absent, [] {});
    }
}

TEST_F(SoundManager, FadesAreTweensOfTheFadeFactor) {
    auto manager = makeManager();
    const int32_t id = manager->play("long.wav", 0);
    manager->start(id, 1000, true);
    EXPECT_EQ(player(*manager, id).getVolume(), 0); // a fade-in starts from silence
    pass(0);                                        // tweens start at their first update
    pass(500);
    EXPECT_EQ(manager->getVolume(id, CSoundManager::KEY_FADE), 500);
    // A fade-out during the fade-in goes on from where the fade-in got to.
    manager->stop(id, 250);
    pass(0);
    pass(125);
    EXPECT_EQ(manager->getVolume(id, CSoundManager::KEY_FADE), 250);
    EXPECT_EQ(player(*manager, id).getVolume(), 250);
    EXPECT_EQ(manager->getPlayState(id), 2);
    pass(125);
    EXPECT_EQ(manager->getPlayState(id), 0); // stopped, not yet dropped
    EXPECT_EQ(manager->getVolume(id, CSoundManager::KEY_FADE), 0);
    manager->play("long.wav", 0);
    EXPECT_EQ(manager->getObjects().count(id), 0u);

    // A gain set at once during a gain tween ends the tween.
    const int32_t other = manager->play("long.wav", 0);
    manager->start(other, 0, false);
    manager->setVolume(other, CSoundManager::KEY_GAIN, 0, 1000);
    pass(0);
    pass(100);
    manager->setVolume(other, CSoundManager::KEY_GAIN, 700, 0);
    pass(100);
    EXPECT_EQ(manager->getMainVolume(other), 700);
    // Pans tween on the player.
    manager->setPan(other, 1000, 200);
    pass(0);
    pass(100);
    EXPECT_EQ(manager->getPan(other), 500);
    manager->stop(other, 0);
    EXPECT_EQ(manager->getObjects().size(), 0u);
    pass(200); // the dropped sound's tweens are gone with it
}

TEST_F(SoundManager, EndCallbacksMayChangeTheManagerWhileItWalks) {
    auto manager = makeManager();
    const int32_t first = manager->play("short.wav", 20);
    const int32_t second = manager->play("short.wav", 20);
    ASSERT_NE(second, 0);
    manager->start(first, 0, false);
    manager->start(second, 0, false);
    int ends = 0;
    // Each end drops every other sound and plays a new one (which purges the stopped ones).
    auto onEnd = [&] {
        ++ends;
        manager->stop(first, 0);
        manager->stop(second, 0);
        manager->start(manager->play("long.wav", 0), 0, false);
    };
    manager->setEndCallback(first, onEnd);
    manager->setEndCallback(second, onEnd);
    for (int i = 0; i < 20 && ends == 0; ++i) {
        pass(16);
        manager->updatePlayers();
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(manager->getPlayState(first), 0);
    EXPECT_EQ(manager->getPlayState(second), 0);

    // An end callback may even destroy the manager that is walking.
    const int32_t last = manager->play("short.wav", 20);
    manager->start(last, 0, false);
    CSoundManager *walking = manager.get();
    manager->setEndCallback(last, [&] { manager.reset(); });
    for (int i = 0; i < 20 && manager; ++i) {
        pass(16);
        walking->updatePlayers();
    }
    EXPECT_EQ(manager, nullptr);
}

} // namespace
} // namespace veltane::test
