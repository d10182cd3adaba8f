// A group of sounds under integer ids that share a master volume and a mute switch. A sound's
// loudness is the master volume times volume factors (1000 = unchanged) kept under keys, so
// that a fade, a tag's gain and the channel gain change independently; fades are tweens of
// the tween registry. Play in two steps: play loads the sound and opens a stopped player,
// start plays it (after any setVolume and setPan).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "trust/KeptObject.h"

namespace veltane {

class ISoundPlayer;
class ISoundPlayerFactory;
class CSoundLoaders;

class CSoundManager {
public:
    // Keys of the volume factors and of the running tweens.
    enum KEY : int32_t {
        KEY_PAN = -2,         // running tweens only: the pan tween
        KEY_FADE = -1,        // fade-in and fade-out
        KEY_GAIN = 0,         // the tags' "gain", sfade and sefade
        KEY_CHANNEL_GAIN = 1, // "s.segain.<channel>", set by the interpreter
    };

    class CSoundObject {
    public:
        CSoundObject(CSoundManager *manager, std::shared_ptr<ISoundPlayer> player);
        // Stops every tween still running for the sound, then releases the player (a player
        // that still plays falls silent).
        virtual ~CSoundObject();
        CSoundObject(const CSoundObject &) = delete;
        CSoundObject &operator=(const CSoundObject &) = delete;

        // The player's volume: 0 while the manager is muted, else the master volume times every
        // factor / 1000 in key order (single precision), rounded.
        void applyVolume();
        void onVolumeTween(int32_t key, int32_t value);
        // Stops the tween running under key, when there is one.
        void stopTween(int32_t key);
        // The factor under key, 1000 without one.
        int32_t getFactor(int32_t key) const;

        CSoundManager *manager;
        std::shared_ptr<ISoundPlayer> player;
        std::map<int32_t, int32_t> volumeFactors;
        std::map<int32_t, int32_t> runningTweens;
        // What the foreign session's account keeps for a sound that marked work plays.
        trust::CKeptObject kept;
    };
    // Node-based: tween setters refer to objects in place.
    using ObjectMap = std::unordered_map<int32_t, std::unique_ptr<CSoundObject>>;

    CSoundManager(std::shared_ptr<ISoundPlayerFactory> factory, std::shared_ptr<CSoundLoaders> loaders);
    virtual ~CSoundManager();
    CSoundManager(const CSoundManager &) = delete;
    CSoundManager &operator=(const CSoundManager &) = delete;

    const std::shared_ptr<ISoundPlayerFactory> &getFactory() const { return factory; }
    const std::shared_ptr<CSoundLoaders> &getLoaders() const { return loaders; }
    const ObjectMap &getObjects() const { return objects; }

    // Drops the stopped sounds of every manager, then loads the sound and opens a stopped
    // player for it: its new id (never reused within the manager), 0 on failure. Played by
    // marked work (a scope of trust::CMarkedObjects with the session's account), the player is
    // kept in the account as Sounds (kSoundPlayerBytes and its buffer) while it lives: 0, and
    // wasRefusedByBound, when the account has no room for it.
    int32_t play(const std::string &name, int32_t bufferMs);
    // Whether the last play that failed was refused by the session's account.
    bool wasRefusedByBound() const { return refusedByBound; }
    // What a player keeps beside its buffer (the decoder's state and the object), as charged.
    static constexpr uint64_t kSoundPlayerBytes = 64 * 1024;
    // Plays the id's sound, fading in over fadeMs from silence. True on failure.
    bool start(int32_t id, int32_t fadeMs, bool loop);
    // With a fade time the sound fades out and stops at the end of it (and is dropped by a
    // later play); without one it is dropped at once.
    void stop(int32_t id, int32_t fadeMs);
    // Sets or tweens the factor under key.
    virtual void setVolume(int32_t id, int32_t key, int32_t value, int32_t timeMs);
    void setPan(int32_t id, int32_t pan, int32_t timeMs);
    void setMasterVolume(int32_t volume);
    int32_t getMasterVolume() const { return masterVolume; }
    void setMute(bool on);
    bool isMuted() const { return muted; }

    // 0 stopped (or no such id), 1 playing once, 2 looping.
    virtual int32_t getPlayState(int32_t id) const;
    // The factor under key (1000 without one), -1 for an id the manager does not hold.
    virtual int32_t getVolume(int32_t id, int32_t key) const;
    int32_t getMainVolume(int32_t id) const { return getVolume(id, KEY_GAIN); }
    // The player's pan, 0 for an id the manager does not hold.
    int32_t getPan(int32_t id) const;
    // What the player's open changed about its buffer (ISoundPlayer::BUFFER_NOTE bits), 0 for
    // an id the manager does not hold.
    uint32_t getBufferNotes(int32_t id) const;
    void setEndCallback(int32_t id, std::function<void()> callback);
    void clearEndCallback(int32_t id);

    // The per-frame step of every player. An end callback may play, stop or drop sounds (even
    // this manager): the walk goes over its own references to the players.
    void updatePlayers();

private:
    CSoundObject *find(int32_t id) const;
    // Drops the objects whose player has stopped.
    void purge();

    std::shared_ptr<ISoundPlayerFactory> factory;
    std::shared_ptr<CSoundLoaders> loaders;
    ObjectMap objects;
    int32_t nextId = 1;
    bool refusedByBound = false;
    int32_t masterVolume = 1000;
    bool muted = false;
};

} // namespace veltane
