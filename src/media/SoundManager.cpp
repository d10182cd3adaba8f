// Sounds under ids with master volume, mute and fades.
#include "media/SoundManager.h"

#include <climits>
#include <cmath>
#include <set>
#include <vector>

#include "display/Tween.h"
#include "display/TweenRegistry.h"
#include "media/Sound.h"
#include "media/SoundLoaders.h"
#include "media/SoundPlayer.h"
#include "media/SoundPlayerFactory.h"

namespace veltane {

namespace {
// Every live manager, in address order: a play drops the stopped sounds of all of them.
std::set<CSoundManager *> &liveManagers() {
    // The set is a function-local static, so it is built on first use, even by a manager
    // constructed during static initialisation.
    static std::set<CSoundManager *> managers;
    return managers;
}
} // namespace

CSoundManager::CSoundObject::CSoundObject(CSoundManager *manager, std::shared_ptr<ISoundPlayer> player)
    : manager(manager), player(std::move(player)) {}

CSoundManager::CSoundObject::~CSoundObject() {
    // runningTweens maps each key to a registry handle. findTween gives null for a handle that has
    // no tween, so only tweens still registered are stopped.
    for (const auto &tween : runningTweens)
        if (ITween *running = findTween(tween.second))
            running->stop();
    runningTweens.clear();
    volumeFactors.clear();
    // Released, a player falls silent; closing it makes sure of that while the per-frame walk
    // still holds it, and keeps it from reporting an end.
    if (player)
        player->close();
}

void CSoundManager::CSoundObject::stopTween(int32_t key) {
    auto it = runningTweens.find(key);
    if (it == runningTweens.end())
        return;
    if (ITween *running = findTween(it->second))
        running->stop();
    runningTweens.erase(it);
}

int32_t CSoundManager::CSoundObject::getFactor(int32_t key) const {
    auto it = volumeFactors.find(key);
    // A key with no factor scales nothing, because 1000 means unchanged.
    return it == volumeFactors.end() ? 1000 : it->second;
}

void CSoundManager::CSoundObject::applyVolume() {
    // A muted manager keeps its sounds silent, also those that start or fade meanwhile.
    if (manager->muted) {
        // Muting writes 0 to the player but leaves the factors untouched, so unmuting brings back
        // the same loudness.
        player->setVolume(0);
        return;
    }
    float volume = static_cast<float>(manager->masterVolume);
    // Factors multiply in key order. For example, master 800, fade 500 and gain 1000 give 800 ×
    // 500 / 1000 = 400, then 400 × 1000 / 1000 = 400.
    for (const auto &factor : volumeFactors)
        volume = volume * static_cast<float>(factor.second) / 1000.0f;
    // floor(x + 0.5) rounds halves up: 399.5 becomes 400.
    player->setVolume(static_cast<int32_t>(std::floor(volume + 0.5f)));
}

void CSoundManager::CSoundObject::onVolumeTween(int32_t key, int32_t value) {
    // Each tween step stores its value and recomputes the whole product, so a fade and a gain
    // tween running together combine.
    volumeFactors[key] = value;
    applyVolume();
}

CSoundManager::CSoundManager(std::shared_ptr<ISoundPlayerFactory> factory,
                             std::shared_ptr<CSoundLoaders> loaders)
    : factory(std::move(factory)), loaders(std::move(loaders)) {
    // Registration lets a play on any manager purge this manager's stopped sounds as well.
    liveManagers().insert(this);
}

CSoundManager::~CSoundManager() {
    // The manager leaves the set before its objects go. Their destructors stop tweens and close
    // players.
    liveManagers().erase(this);
    objects.clear();
}

CSoundManager::CSoundObject *CSoundManager::find(int32_t id) const {
    auto it = objects.find(id);
    return it == objects.end() ? nullptr : it->second.get();
}

void CSoundManager::purge() {
    // Ids are collected first, because erasing from the map inside the range loop would invalidate
    // its iterator.
    std::vector<int32_t> stopped;
    // A sound that was played but not yet started also reports 0. start must therefore follow play
    // before any later play on any manager, or that sound is dropped.
    for (const auto &object : objects)
        if (object.second->player->getPlayState() == 0)
            stopped.push_back(object.first);
    for (int32_t id : stopped)
        objects.erase(id);
}

int32_t CSoundManager::play(const std::string &name, int32_t bufferMs) {
    // A copy: destroying a sound cannot add or remove managers, but the walk stays simple.
    const std::set<CSoundManager *> managers = liveManagers();
    for (CSoundManager *manager : managers)
        manager->purge();
    // The flag is cleared on every play, so it only describes the play that just ran.
    refusedByBound = false;
    std::shared_ptr<ISound> sound;
    // load and open both return true on failure, and each failure yields id 0.
    if (!loaders || !factory || loaders->load(sound, name))
        return 0;
    std::shared_ptr<ISoundPlayer> player = factory->create();
    if (!player || player->open(sound, bufferMs))
        return 0;
    auto object = std::make_unique<CSoundObject>(this, std::move(player));
    // spendingNow gives a spending only under marked work. The charge is 64 KiB plus the player's
    // buffer: a 100000-byte buffer takes 165536.
    if (const std::shared_ptr<trust::CMarkedSpending> spending = trust::CMarkedObjects::spendingNow()) {
        if (!object->kept.take(spending, kSoundPlayerBytes + object->player->getBufferBytes(),
                               trust::KeptKind::Sounds)) {
            // Returning destroys the unused object, and its destructor closes the player.
            refusedByBound = true;
            return 0;
        }
    }
    const int32_t id = nextId;
    // The object is stored only after the charge succeeds, so a refused sound never gets an id.
    objects[id] = std::move(object);
    // Ids are not reused; two thousand million plays later the count starts over.
    nextId = nextId == INT32_MAX ? 1 : nextId + 1;
    return id;
}

bool CSoundManager::start(int32_t id, int32_t fadeMs, bool loop) {
    CSoundObject *object = find(id);
    if (!object)
        return true;
    // A fade-in or fade-out still running under KEY_FADE is stopped first, so two fades never
    // write the same factor.
    object->stopTween(KEY_FADE);
    if (fadeMs == 0) {
        object->applyVolume();
    } else {
        // The factor is set to silence before the player starts, so the first samples are not
        // heard at full loudness.
        object->volumeFactors[KEY_FADE] = 0;
        object->applyVolume();
        // The setter refers to the object in place, which the node-based map keeps at a fixed
        // address. The object's destructor stops this tween before the object goes.
        auto *tween = new TTween<int>([object](int value) { object->onVolumeTween(KEY_FADE, value); }, 0,
                                      1000, static_cast<uint32_t>(fadeMs), 0);
        object->runningTweens[KEY_FADE] = registerTween(tween);
    }
    // The player's result passes through unchanged: true on failure.
    return object->player->play(loop);
}

void CSoundManager::stop(int32_t id, int32_t fadeMs) {
    CSoundObject *object = find(id);
    if (!object)
        return;
    object->stopTween(KEY_FADE);
    if (fadeMs == 0) {
        // Erasing destroys the object, which stops its tweens and closes its player at once.
        objects.erase(id);
        return;
    }
    // The fade-out starts from the current fade factor. A stop halfway through a fade-in at 600
    // therefore falls from 600 to 0, not from 1000.
    auto *tween = new TTween<int>([object](int value) { object->onVolumeTween(KEY_FADE, value); },
                                  object->getFactor(KEY_FADE), 0, static_cast<uint32_t>(fadeMs), 0);
    std::shared_ptr<ISoundPlayer> player = object->player;
    // Completion only stops the player. The object stays under its id until a later play purges
    // it.
    tween->setOnComplete([player] { player->stop(); });
    object->runningTweens[KEY_FADE] = registerTween(tween);
}

void CSoundManager::setVolume(int32_t id, int32_t key, int32_t value, int32_t timeMs) {
    CSoundObject *object = find(id);
    if (!object)
        return;
    object->stopTween(key);
    if (timeMs == 0) {
        // A factor set with no time replaces the old value at once. A tweened one starts from the
        // current factor, which is 1000 when unset.
        object->volumeFactors[key] = value;
        object->applyVolume();
        return;
    }
    auto *tween = new TTween<int>([object, key](int v) { object->onVolumeTween(key, v); },
                                  object->getFactor(key), value, static_cast<uint32_t>(timeMs), 0);
    object->runningTweens[key] = registerTween(tween);
}

void CSoundManager::setPan(int32_t id, int32_t pan, int32_t timeMs) {
    CSoundObject *object = find(id);
    if (!object)
        return;
    object->stopTween(KEY_PAN);
    if (timeMs == 0) {
        // Pan is not a factor: it goes straight to the player, and the player is also where getPan
        // reads it.
        object->player->setPan(pan);
        return;
    }
    std::shared_ptr<ISoundPlayer> player = object->player;
    // The tween starts from the player's current pan and captures the player itself rather than
    // the object.
    auto *tween = new TTween<int>([player](int value) { player->setPan(value); }, player->getPan(), pan,
                                  static_cast<uint32_t>(timeMs), 0);
    object->runningTweens[KEY_PAN] = registerTween(tween);
}

void CSoundManager::setMasterVolume(int32_t volume) {
    // The value is stored even while muted, so a later unmute applies it.
    masterVolume = volume;
    if (muted)
        return;
    for (const auto &object : objects)
        object.second->applyVolume();
}

void CSoundManager::setMute(bool on) {
    if (on) {
        // Mute writes 0 to each player directly and leaves the factors as they are.
        for (const auto &object : objects)
            object.second->player->setVolume(0);
        muted = true;
        return;
    }
    muted = false;
    for (const auto &object : objects)
        object.second->applyVolume();
}

int32_t CSoundManager::getPlayState(int32_t id) const {
    CSoundObject *object = find(id);
    // An unknown id reads as stopped.
    return object ? object->player->getPlayState() : 0;
}

int32_t CSoundManager::getVolume(int32_t id, int32_t key) const {
    CSoundObject *object = find(id);
    return object ? object->getFactor(key) : -1;
}

int32_t CSoundManager::getPan(int32_t id) const {
    CSoundObject *object = find(id);
    return object ? object->player->getPan() : 0;
}

uint32_t CSoundManager::getBufferNotes(int32_t id) const {
    CSoundObject *object = find(id);
    return object ? object->player->getBufferNotes() : 0;
}

void CSoundManager::setEndCallback(int32_t id, std::function<void()> callback) {
    if (CSoundObject *object = find(id))
        object->player->setEndCallback(std::move(callback));
}

void CSoundManager::clearEndCallback(int32_t id) {
    if (CSoundObject *object = find(id))
        object->player->clearEndCallback();
}

void CSoundManager::updatePlayers() {
    // The shared pointers keep each player alive through its own update, even if a callback erases
    // its object or the manager.
    std::vector<std::shared_ptr<ISoundPlayer>> players;
    players.reserve(objects.size());
    for (const auto &object : objects)
        players.push_back(object.second->player);
    // Nothing of this manager is touched from here on: a callback may have destroyed it.
    for (const auto &player : players)
        player->update();
}

} // namespace veltane
