// The sound tags: background music on the interpreter's music manager, effects and voices on
// its effect manager, and the records a restored game replays to bring the sounds back.
#include "language/VeltaneVariables.h"
#include "media/SoundManager.h"
#include "media/SoundPlayer.h"
#include "platform/Numbers.h"
#include "resource/StringFunctions.h"
#include "save/SaveData.h"
#include "script/Veltane.h"

namespace veltane {

namespace {

// Messages that the helpers below pass to the engine's log and error reports.
const char *const kSoundNotUsable = "指定されたファイルは見つからないか、非対応形式です。";
const char *const kSoundOverBound =
    "別の環境のセーブデータから来た %s の音は、その処理が保てるメモリの上限(%llu "
    "バイト)を超えるため再生しませんでした。";
const char *const kSoundDataShort =
    "サウンドのデータがヘッダーに書かれた長さより短いため、足りない部分を無音にして再生します。";

// loop of the music tags: on unless exactly "0".
bool musicLoops(const CScriptBlock &block) {
    const std::string *loop = CVeltane::findAttribute(block, "loop");
    // With no loop attribute, music loops.
    return !loop || *loop != "0";
}

// loop of the effect tags: off unless given as anything but "0".
bool effectLoops(const CScriptBlock &block) {
    const std::string *loop = CVeltane::findAttribute(block, "loop");
    // With no loop attribute, an effect plays once.
    return loop && *loop != "0";
}

int32_t number(const CScriptBlock &block, const char *name) {
    // An attribute that is absent or not a number gives whatever atoi32 makes of getAttribute's
    // result.
    return atoi32(CVeltane::getAttribute(block, name));
}

// The tags' gain (key 0) and pan, each only when given.
void applyGainAndPan(CSoundManager &manager, int32_t id, const CScriptBlock &block) {
    if (const std::string *gain = CVeltane::findAttribute(block, "gain"))
        manager.setVolume(id, CSoundManager::KEY_GAIN, atoi32(*gain), 0);
    if (const std::string *pan = CVeltane::findAttribute(block, "pan"))
        manager.setPan(id, atoi32(*pan), 0);
}

// Says why a sound did not play: the foreign session's account had no room for it (always
// logged), or its file is missing or not a sound.
void reportNotPlayed(CVeltane &engine, const CScriptBlock &block, const CSoundManager &manager) {
    // The manager's flag says whether the last play was refused by the bound and not by the file.
    if (manager.wasRefusedByBound())
        engine.log(1, kSoundOverBound,
                   loggableText(CVeltane::traceTagText(block), engine.scriptEncoding).c_str(),
                   static_cast<unsigned long long>(trust::CMarkedSpending::kSessionBytes));
    else
        engine.reportError(1, block, "%s", kSoundNotUsable);
}

// Says what the player made of a buffer that could not be had as asked (buffer=-1).
void reportBufferNotes(CVeltane &engine, const CScriptBlock &block, const CSoundManager &manager,
                       int32_t id) {
    const uint32_t notes = manager.getBufferNotes(id);
    // The two notes are independent, so both may be reported for one sound.
    if (notes & ISoundPlayer::BUFFER_STREAMED)
        engine.reportError(1, block,
                           "サウンドのサイズが静的バッファの上限の %u バイトを超えているため、"
                           "ストリーミングで再生します。",
                           platform::AUDIO_BUFFER_MAX_BYTES);
    if (notes & ISoundPlayer::BUFFER_PADDED)
        engine.reportError(1, block, "%s", kSoundDataShort);
}

} // namespace

void CVeltane::tagSplay(CScriptBlock &block, bool replay) {
    const bool loop = musicLoops(block);
    // While debugSkipTarget is nonzero nothing is played, but the record below is still updated.
    if (debugSkipTarget == 0) {
        // The track fading out from a cross-fade is stopped as well, so only the new music is
        // heard.
        bgmManager->stop(currentMusicId, 0);
        bgmManager->stop(previousMusicId, 0);
        currentMusicId = bgmManager->play(getAttribute(block, "file"), number(block, "buffer"));
        previousMusicId = 0;
        if (currentMusicId == 0) {
            reportNotPlayed(*this, block, *bgmManager);
            return;
        }
        reportBufferNotes(*this, block, *bgmManager, currentMusicId);
        applyGainAndPan(*bgmManager, currentMusicId, block);
        bgmManager->start(currentMusicId, number(block, "time"), loop);
    }
    if (replay)
        return;
    // Only looping music is marked for replay on restore. Music that plays once clears the flag.
    saveData->musicRecorded = loop;
    if (loop)
        saveData->recordMusic(block);
}

void CVeltane::tagSfadeout(CScriptBlock &block, bool replay) {
    bgmManager->stop(currentMusicId, number(block, "time"));
    // A save made after the fade-out does not bring the music back.
    if (!replay)
        saveData->musicRecorded = false;
}

void CVeltane::tagSxfade(CScriptBlock &block, bool replay) {
    const bool loop = musicLoops(block);
    if (debugSkipTarget == 0) {
        const int32_t time = number(block, "time");
        // A fade still running from an earlier cross-fade ends at once.
        bgmManager->stop(previousMusicId, 0);
        // The old track becomes the previous one before play. Its fade-out then runs even if the
        // new file fails.
        previousMusicId = currentMusicId;
        currentMusicId = bgmManager->play(getAttribute(block, "file"), number(block, "buffer"));
        bgmManager->stop(previousMusicId, time);
        if (currentMusicId == 0) {
            reportNotPlayed(*this, block, *bgmManager);
            return;
        }
        reportBufferNotes(*this, block, *bgmManager, currentMusicId);
        applyGainAndPan(*bgmManager, currentMusicId, block);
        bgmManager->start(currentMusicId, time, loop);
    }
    if (replay)
        return;
    saveData->musicRecorded = loop;
    if (loop)
        saveData->recordMusic(block);
}

void CVeltane::tagSfade(CScriptBlock &block, bool replay) {
    bgmManager->setVolume(currentMusicId, CSoundManager::KEY_GAIN, number(block, "gain"),
                          number(block, "time"));
    if (!replay)
        saveData->setRecordAttribute(saveData->musicRecord, "gain", getAttribute(block, "gain"),
                                     block.marked);
}

void CVeltane::tagSpan(CScriptBlock &block, bool replay) {
    bgmManager->setPan(currentMusicId, number(block, "pan"), number(block, "time"));
    if (!replay)
        saveData->setRecordAttribute(saveData->musicRecord, "pan", getAttribute(block, "pan"), block.marked);
}

void CVeltane::tagSeplay(CScriptBlock &block, bool replay) {
    const std::string channel = getAttribute(block, "id");
    const bool loop = effectLoops(block);
    if (debugSkipTarget == 0) {
        auto previous = seChannels.find(channel);
        // A channel plays one effect at a time, so a new effect stops the one playing on its
        // channel.
        if (previous != seChannels.end())
            seManager->stop(previous->second, 0);
        // A skippable effect is not heard while the player skips, nor remembered.
        if (number(block, "skippable") != 0 && isSkipping())
            return;
        const int32_t id = seManager->play(getAttribute(block, "file"), number(block, "buffer"));
        if (id == 0) {
            reportNotPlayed(*this, block, *seManager);
            return;
        }
        // The id is stored only for an effect that played. A failed play leaves the channel's old
        // entry, whose sound was just stopped.
        seChannels[channel] = id;
        reportBufferNotes(*this, block, *seManager, id);
        applyGainAndPan(*seManager, id, block);
        const std::string gainName = "s.segain." + channel;
        // A per-channel gain held in the variable s.segain.<id> applies on top of the tag's own
        // gain.
        if (variables->find(gainName))
            seManager->setVolume(id, CSoundManager::KEY_CHANNEL_GAIN, variables->getInt(gainName), 0);
        seManager->start(id, number(block, "time"), loop);
    }
    if (!replay)
        saveData->recordSoundEffect(channel, block, loop);
}

void CVeltane::tagSefadeout(CScriptBlock &block, bool replay) {
    const std::string channel = getAttribute(block, "id");
    auto it = seChannels.find(channel);
    if (it != seChannels.end())
        seManager->stop(it->second, number(block, "time"));
    if (!replay)
        saveData->soundEffectRecords.erase(channel);
}

void CVeltane::tagSefade(CScriptBlock &block, bool replay) {
    const std::string channel = getAttribute(block, "id");
    auto it = seChannels.find(channel);
    if (it != seChannels.end())
        seManager->setVolume(it->second, CSoundManager::KEY_GAIN, number(block, "gain"),
                             number(block, "time"));
    if (!replay)
        saveData->setSoundEffectAttribute(channel, "gain", getAttribute(block, "gain"), block.marked);
}

void CVeltane::tagSepan(CScriptBlock &block, bool replay) {
    const std::string channel = getAttribute(block, "id");
    auto it = seChannels.find(channel);
    if (it != seChannels.end())
        seManager->setPan(it->second, number(block, "pan"), number(block, "time"));
    if (!replay)
        saveData->setSoundEffectAttribute(channel, "pan", getAttribute(block, "pan"), block.marked);
}

void CVeltane::tagVoice(CScriptBlock &block, bool replay) {
    // Voices are never replayed on restore.
    if (replay)
        return;
    CScriptBlock effect = block;
    // tagSeplay takes its block by non-const reference and gets a copy, so the block kept in the
    // message record stays as the tag gave it. The voice is also recorded as an effect on its
    // channel.
    tagSeplay(effect, false);
    // The page keeps its voices whatever became of the sound, for the back log to play again.
    saveData->addMessageRecord(currentMessageLayer, block);
}

void CVeltane::tagVoiceEnd(CScriptBlock &block, bool replay) {
    // The end of a voice goes into the same page record, next to the voices it follows.
    if (!replay)
        saveData->addMessageRecord(currentMessageLayer, block);
}

} // namespace veltane
