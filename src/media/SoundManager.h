// A set of playing sounds keyed by sound id. Stand-in until the sound subsystem is built:
// it holds no sounds, so every query answers as for an id it does not hold.
#pragma once
#include <functional>
#include <memory>

namespace veltane {

class CSoundPlayerFactory;
class CSoundLoaders;

class CSoundManager {
public:
    CSoundManager(std::shared_ptr<CSoundPlayerFactory> factory, std::shared_ptr<CSoundLoaders> loaders)
        : factory(std::move(factory)), loaders(std::move(loaders)) {}

    // The per-frame step of every player; there are none yet.
    void updatePlayers() {}
    void setMasterVolume(int volume) { masterVolume = volume; }
    int getMasterVolume() const { return masterVolume; }
    void setMute(bool mute) { muted = mute; }
    int getPlayState(int) const { return 0; }
    int getMainVolume(int) const { return -1; }
    int getPan(int) const { return 0; }
    int getVolume(int) const { return -1; }
    void setVolume(int, int) {}
    void setEndCallback(int, std::function<void()>) {}
    void clearEndCallback(int) {}

private:
    std::shared_ptr<CSoundPlayerFactory> factory;
    std::shared_ptr<CSoundLoaders> loaders;
    int masterVolume = 1000;
    bool muted = false;
};

} // namespace veltane
