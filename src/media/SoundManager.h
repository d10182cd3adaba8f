// A set of playing sounds keyed by sound id. Stand-in until the sound subsystem is built:
// it holds no sounds, so every query answers as for an id it does not hold. The queries the
// interpreter's waits and volumes use are virtual so tests can put a double in its place.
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
    virtual ~CSoundManager() = default;
    const std::shared_ptr<CSoundPlayerFactory> &getFactory() const { return factory; }
    const std::shared_ptr<CSoundLoaders> &getLoaders() const { return loaders; }

    // The per-frame step of every player; there are none yet.
    virtual void updatePlayers() {}
    virtual void setMasterVolume(int volume) { masterVolume = volume; }
    int getMasterVolume() const { return masterVolume; }
    virtual void setMute(bool mute) { muted = mute; }
    bool isMuted() const { return muted; }
    // 1 while the id's player plays, 0 when it stopped or the id is not held.
    virtual int getPlayState(int) const { return 0; }
    int getMainVolume(int) const { return -1; }
    int getPan(int) const { return 0; }
    virtual int getVolume(int) const { return -1; }
    virtual void setVolume(int, int) {}
    void setEndCallback(int, std::function<void()>) {}
    void clearEndCallback(int) {}

private:
    std::shared_ptr<CSoundPlayerFactory> factory;
    std::shared_ptr<CSoundLoaders> loaders;
    int masterVolume = 1000;
    bool muted = false;
};

} // namespace veltane
