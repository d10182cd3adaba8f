// The sound tags in scenarios, on the harness's null audio device: what plays and loops, the
// records a restored game replays, cross-fades, gains, skipping, waits, channel upkeep, the
// var tag's sound queries and the music's end handler.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/SoundFixtures.h"
#include "common/VeltaneHarness.h"
#include "media/SoundManager.h"
#include "media/SoundPlayer.h"
#include "save/SaveData.h"

namespace veltane::test {
namespace {

const char *const kNotUsable = "指定されたファイルは見つからないか、非対応形式です。";

// Each test gets a fresh harness. The constructor writes the sound files before boot, and start()
// must run before any tag is dispatched.
class SoundTags : public ::testing::Test {
protected:
    SoundTags() {
        // Two seconds and 50 ms of a quiet tone at the device's rate.
        harness.writeFile("bgm.wav",
                          makeWave(pcmBytes(sineFrames(88200, 2, 44100, 220.0, 0.2)), 2, 44100, 16));
        // 2205 frames at 44100 Hz is 50 ms, so this effect ends within the first few 16 ms frames
        // of any test that moves time along.
        harness.writeFile("se.wav", makeWave(pcmBytes(sineFrames(2205, 2, 44100, 880.0, 0.2)), 2, 44100, 16));
        // 4410 frames is 100 ms of Vorbis; the tests play it with loop=0, so it plays once (state
        // 1).
        harness.writeFile("song.ogg", makeVorbis(sineFrames(4410, 2, 44100, 330.0, 0.2), 2, 44100));
    }
    // Boots the scenario and runs its first frame.
    void start(const std::string &scenario = "[stop]\n") {
        // boot reports failure as true, so the assertion passes only when the scenario loads.
        ASSERT_FALSE(harness.boot(scenario));
        harness.runFrame();
    }
    CVeltane &v() { return harness.veltane(); }
    // Music and effects use separate managers; the music's object is reached through
    // currentMusicId, and each effect through its channel name.
    CSoundManager &bgm() { return *v().bgmManager; }
    CSoundManager &se() { return *v().seManager; }
    CSaveData &save() { return *v().saveData; }
    int32_t channel(const std::string &name) {
        auto it = v().seChannels.find(name);
        return it == v().seChannels.end() ? 0 : it->second;
    }
    // Frames of the interpreter with the device's time moving along.
    void frames(int count) {
        // Each frame moves the null device 16 ms before the interpreter runs, so 12 frames is 192
        // ms, which is long enough for se.wav to end.
        for (int i = 0; i < count; ++i) {
            harness.audio().advance(16);
            harness.runFrame();
        }
    }
    // True once the tag has passed the Lua tag filter at any point since boot; nothing here clears
    // the list.
    bool ran(const std::string &tag) {
        const auto &tags = harness.lua().filteredTags;
        return std::find(tags.begin(), tags.end(), tag) != tags.end();
    }
    std::string log() {
        std::string text;
        for (const std::string &line : harness.takeLogLines())
            text += line + "\n";
        return text;
    }
    CVeltaneHarness harness;
};

TEST_F(SoundTags, MusicLoopsUnlessToldNotToAndEffectsPlayOnceUnlessToldToLoop) {
    start();
    struct Case {
        const char *tag;
        bool music;
        const char *channel;
        // As the table reads, getPlayState gives 0 for stopped, 1 for playing once and 2 for
        // looping.
        int32_t state;
        bool recorded; // musicRecorded, or a looping effect's own block in its record
    };
    // "loop=false" still loops for both tags (state 2); only "0" plays once. "bgm" without an
    // extension still finds bgm.wav. Music is recorded only when it loops, effects only when they
    // loop under an id, and voices never.
    const Case cases[] = {
        {"[splay file=bgm.wav]", true, "", 2, true},
        {"[splay file=song.ogg loop=0]", true, "", 1, false},
        {"[splay file=bgm loop=false]", true, "", 2, true},
        {"[sfadein file=bgm.wav time=500]", true, "", 2, true},
        {"[seplay file=se.wav]", false, "", 1, false},
        {"[seplay id=a file=se.wav loop=1]", false, "a", 2, true},
        {"[seplay id=a file=se.wav loop=false]", false, "a", 2, true},
        {"[sefadein id=b file=se.wav loop=0 time=100]", false, "b", 1, false},
        {"[voice id=v file=song.ogg]", false, "v", 1, false},
    };
    // All cases run on one game, so each music tag replaces the one before; the log is collected
    // afresh for every case.
    for (const Case &c : cases) {
        harness.collectLog(1);
        harness.dispatchText(c.tag);
        EXPECT_EQ(log(), "") << c.tag;
        if (c.music) {
            EXPECT_EQ(bgm().getPlayState(v().currentMusicId), c.state) << c.tag;
            EXPECT_EQ(save().musicRecorded, c.recorded) << c.tag;
            if (c.recorded) {
                // Checks that the record keeps the tag's own name: for "[sfadein ...", the name
                // "sfadein" has 7 letters, and substr(0, 8) gives "[sfadein".
                EXPECT_EQ("[" + save().musicRecord.name,
                          std::string(c.tag).substr(0, save().musicRecord.name.size() + 1));
            }
        } else {
            EXPECT_EQ(se().getPlayState(channel(c.channel)), c.state) << c.tag;
            // Reading a channel with no record yields a block whose name is empty, so the
            // unrecorded cases compare as empty.
            EXPECT_EQ(save().soundEffectRecords[c.channel].name.empty(), !c.recorded) << c.tag;
        }
    }
    // The music tags keep one current music; the one before stops at once.
    EXPECT_EQ(bgm().getObjects().size(), 1u);
}

TEST_F(SoundTags, FailuresAreReportedAndRecordNothingButVoicesStayOnThePage) {
    start();
    // Sets up a looping music and a looping effect on channel a, so the test can check that the
    // failures leave their records untouched.
    harness.dispatchText("[splay file=bgm.wav][seplay id=a file=se.wav loop=1]");
    const int32_t music = v().currentMusicId;
    const CScriptBlock musicRecord = save().musicRecord;
    harness.collectLog(1);
    // Four tags, of which three fail: the three log lines counted at 112 come one from each failed
    // file, and /voice logs nothing.
    harness.dispatchText(
        "[splay file=missing.wav loop=0]\n[seplay id=a file=missing.wav]\n[voice id=v file=none]\n"
        "[/voice]");
    const std::string text = log();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find(kNotUsable), std::string::npos);
    // The old music and the channel's old effect were stopped before the failed play.
    EXPECT_EQ(bgm().getPlayState(music), 0);
    EXPECT_EQ(v().currentMusicId, 0);
    // The record still holds the earlier splay, because a failed play writes no record even though
    // it stopped the music.
    EXPECT_TRUE(save().musicRecorded);
    EXPECT_EQ(save().musicRecord.toTagText(), musicRecord.toTagText());
    EXPECT_EQ(save().soundEffectRecords["a"].toTagText(), "[seplay file=\"se.wav\" id=\"a\" loop=\"1\"]");
    EXPECT_EQ(save().soundEffectRecords.count("v"), 0u);
    // The page records take voice and /voice whether or not the voice played.
    const std::vector<CScriptBlock> &page = save().messageRecords[v().currentMessageLayer];
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].name, "voice");
    EXPECT_EQ(page[1].name, "/voice");

    // Replayed, a voice neither plays nor records; /voice records nothing either.
    harness.writeFile("none.wav", makeWave(std::string(400, '\0'), 2, 44100, 16));
    v().dispatchTag(true, CScriptBlock("voice", "file", "none.wav", 1));
    v().dispatchTag(true, CScriptBlock("/voice", 1));
    EXPECT_EQ(channel("v"), 0);
    EXPECT_EQ(save().messageRecords[v().currentMessageLayer].size(), 2u);
    EXPECT_EQ(log(), "");
}

TEST_F(SoundTags, ASoundThatCannotBeHeldWholeAsAskedStillPlaysAndTheLogSaysWhy) {
    start();
    // A tenth of a second, under a header that claims four times as much or over 64 MiB.
    const std::string pcm = pcmBytes(sineFrames(4410, 2, 44100, 440.0, 0.2));
    harness.writeFile("cut.wav", makeCutWave(pcm, static_cast<uint32_t>(pcm.size() * 4), 2, 44100, 16));
    harness.writeFile("long.wav", makeCutWave(pcm, 100u << 20, 2, 44100, 16));
    const char *const padded =
        "サウンドのデータがヘッダーに書かれた長さより短いため、足りない部分を無音にして再生します。";
    const char *const streamed = "サウンドのサイズが静的バッファの上限の 67108864 "
                                 "バイトを超えているため、ストリーミングで再生します。";
    const struct {
        const char *tag;
        const char *channel; // null: the music
        bool isStatic;
        const char *said; // null: nothing
    } cases[] = {
        {"[seplay id=a file=cut.wav buffer=-1]", "a", true, padded},
        {"[voice id=v file=cut.wav buffer=-1]", "v", true, padded},
        {"[splay file=long.wav buffer=-1]", nullptr, false, streamed},
        {"[sxfade file=long.wav buffer=-1 time=100]", nullptr, false, streamed},
        {"[seplay id=b file=se.wav buffer=-1]", "b", true, nullptr},
    };
    harness.collectLog(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        harness.dispatchText(c.tag);
        // A null channel selects the music manager and the current music id.
        CSoundManager &manager = c.channel ? se() : bgm();
        const int32_t id = c.channel ? channel(c.channel) : v().currentMusicId;
        ASSERT_NE(manager.getPlayState(id), 0);
        // at() throws for an absent id, and the reference dynamic_cast throws when the player is
        // not a CSoundPlayer; either one fails the case.
        auto &player = dynamic_cast<CSoundPlayer &>(*manager.getObjects().at(id)->player);
        EXPECT_EQ(player.isStatic(), c.isStatic);
        const std::string text = log();
        if (c.said) {
            // The line names the tag, with its file.
            const std::string file = std::string("\"") + (c.isStatic ? "cut.wav" : "long.wav") + "\"";
            EXPECT_NE(text.find(file), std::string::npos) << text;
            EXPECT_NE(text.find(c.said), std::string::npos) << text;
        } else {
            // se.wav is complete and small, so buffer=-1 plays it with no log line.
            EXPECT_EQ(text, "");
        }
    }
}

TEST_F(SoundTags, CrossFadesFadeOutTheOldMusicWhileTheNewFadesIn) {
    start();
    harness.dispatchText("[splay file=bgm.wav]");
    const int32_t first = v().currentMusicId;
    harness.dispatchText("[sxfade file=song.ogg time=1000 loop=0]");
    const int32_t second = v().currentMusicId;
    EXPECT_EQ(v().previousMusicId, first);
    EXPECT_FALSE(save().musicRecorded);
    frames(1); // the fades start
    frames(31);
    EXPECT_NEAR(bgm().getVolume(first, CSoundManager::KEY_FADE), 500, 20);
    EXPECT_NEAR(bgm().getVolume(second, CSoundManager::KEY_FADE), 500, 20);
    EXPECT_EQ(bgm().getPlayState(second), 1);
    // A second cross-fade during that ends the first old music at once.
    harness.dispatchText("[sxfade file=bgm.wav time=1000]");
    EXPECT_EQ(bgm().getVolume(first, CSoundManager::KEY_FADE), -1);
    EXPECT_EQ(v().previousMusicId, second);
    EXPECT_TRUE(save().musicRecorded);
    // 70 frames is 1120 ms, longer than the 1000 ms fade, so the old music has ended and the new
    // one is at full fade volume.
    frames(70);
    EXPECT_EQ(bgm().getPlayState(second), 0);
    EXPECT_EQ(bgm().getVolume(v().currentMusicId, CSoundManager::KEY_FADE), 1000);
    // A cross-fade whose new music fails leaves the old one fading out.
    const int32_t third = v().currentMusicId;
    // The new file is missing, but the old music keeps looping (state 2) while it fades over 500
    // ms. 40 frames (640 ms) is enough for it to stop.
    harness.dispatchText("[sxfade file=missing time=500]");
    EXPECT_EQ(bgm().getPlayState(third), 2);
    frames(40);
    EXPECT_EQ(bgm().getPlayState(third), 0);
}

TEST_F(SoundTags, FadesAndPansRewriteTheirAttributeInTheRecords) {
    start();
    // time=0 makes the fade take effect at once; the record keeps the rewritten gain and pan, not
    // the ones splay gave.
    harness.dispatchText("[splay file=bgm.wav gain=800 pan=-200]\n[sfade gain=300 time=0]\n[span pan=400]\n");
    EXPECT_EQ(bgm().getMainVolume(v().currentMusicId), 300);
    EXPECT_EQ(bgm().getPan(v().currentMusicId), 400);
    // The record's tag text lists attributes in name order (file, gain, pan), not in the order
    // they were written.
    EXPECT_EQ(save().musicRecord.toTagText(), "[splay file=\"bgm.wav\" gain=\"300\" pan=\"400\"]");
    // Without their attribute they fade to silence and pan to the centre, and record "".
    harness.dispatchText("[sfade][span]");
    EXPECT_EQ(bgm().getMainVolume(v().currentMusicId), 0);
    EXPECT_EQ(bgm().getPan(v().currentMusicId), 0);
    EXPECT_EQ(save().musicRecord.toTagText(), "[splay file=\"bgm.wav\" gain=\"\" pan=\"\"]");

    harness.dispatchText(
        "[seplay id=rain file=se.wav loop=1]\n[sefade id=rain gain=250]\n[sepan id=rain pan=-1000]\n"
        "[sefade id=gone gain=10]\n[sepan id=other pan=5]\n");
    EXPECT_EQ(se().getMainVolume(channel("rain")), 250);
    EXPECT_EQ(se().getPan(channel("rain")), -1000);
    EXPECT_EQ(save().soundEffectRecords["rain"].toTagText(),
              "[seplay file=\"se.wav\" gain=\"250\" id=\"rain\" loop=\"1\" pan=\"-1000\"]");
    // Channels without a record get an empty block holding just the attribute.
    EXPECT_EQ(save().soundEffectRecords["gone"].name, "");
    EXPECT_EQ(save().soundEffectRecords["gone"].attributes, (AttributeMap{{"gain", "10"}}));
    EXPECT_EQ(save().soundEffectRecords["other"].attributes, (AttributeMap{{"pan", "5"}}));
    // Stopping removes the record but leaves the channel to the volume step.
    harness.dispatchText("[sestop id=rain][sfadeout time=0]");
    EXPECT_EQ(save().soundEffectRecords.count("rain"), 0u);
    EXPECT_NE(channel("rain"), 0);
    EXPECT_FALSE(save().musicRecorded);
    EXPECT_NE(v().currentMusicId, 0);
    // applyVolumes is the volume step; it drops the stopped channel's name, so channel() then
    // returns 0.
    v().applyVolumes();
    EXPECT_EQ(channel("rain"), 0);
}

TEST_F(SoundTags, ChannelGainsAndStoppedChannels) {
    start();
    // The s.segain.<channel> variable is read when the channel starts: steps gets 400, while bell
    // has none and gets 1000.
    v().variables->setInt("s.segain.steps", 400);
    harness.dispatchText("[seplay id=steps file=se.wav loop=1][seplay id=bell file=se.wav buffer=20]");
    EXPECT_EQ(se().getVolume(channel("steps"), CSoundManager::KEY_CHANNEL_GAIN), 400);
    EXPECT_EQ(se().getVolume(channel("bell"), CSoundManager::KEY_CHANNEL_GAIN), 1000);
    const int32_t steps = channel("steps");
    EXPECT_EQ(se().getObjects().at(steps)->player->getVolume(), 400);
    // The volume step follows the variable and drops the channel whose sound has ended.
    v().variables->setInt("s.segain.steps", 100);
    v().variables->setInt("s.sevol", 500);
    // At 16 ms a frame, 12 frames is 192 ms, so bell (50 ms) has ended and its name is dropped;
    // steps loops and keeps its id.
    frames(12);
    // The result fits gains multiplied on a 1000 scale: main 1000 × channel 100 / 1000 × sevol 500
    // / 1000 = 50.
    EXPECT_EQ(se().getObjects().at(steps)->player->getVolume(), 50);
    EXPECT_EQ(channel("bell"), 0);
    EXPECT_EQ(channel("steps"), steps);
    // The same channel again: the first sound stops at once and the channel takes the second.
    harness.dispatchText("[seplay id=steps file=se.wav]");
    EXPECT_EQ(se().getPlayState(steps), 0);
    EXPECT_NE(channel("steps"), steps);
    EXPECT_TRUE(save().soundEffectRecords["steps"].name.empty());
}

TEST_F(SoundTags, SkippableEffectsAreNotPlayedWhileSkipping) {
    start();
    harness.dispatchText("[seplay id=a file=se.wav loop=1]");
    const int32_t old = channel("a");
    // While commandSkip is set, a skippable effect stops the channel's old sound but plays nothing
    // new, and the old record stays.
    v().commandSkip = true;
    harness.dispatchText("[seplay id=a file=se.wav skippable=1]");
    EXPECT_EQ(se().getPlayState(old), 0);
    EXPECT_EQ(channel("a"), old); // nothing new under the channel
    EXPECT_EQ(save().soundEffectRecords["a"].toTagText(), "[seplay file=\"se.wav\" id=\"a\" loop=\"1\"]");
    // skippable=0 plays even while skipping. The skipped voice plays nothing but still goes onto
    // the page (size 1).
    harness.dispatchText("[seplay id=b file=se.wav skippable=0][voice id=c file=se.wav skippable=1]");
    EXPECT_EQ(se().getPlayState(channel("b")), 1);
    EXPECT_EQ(channel("c"), 0);
    EXPECT_EQ(save().messageRecords[v().currentMessageLayer].size(), 1u);
    // A debug skip plays nothing at all, but records.
    v().commandSkip = false;
    // A nonzero debugSkipTarget makes music and effects play nothing while their records are still
    // written.
    v().debugSkipTarget = 1000;
    harness.dispatchText("[splay file=bgm.wav][seplay id=d file=se.wav loop=1]");
    EXPECT_EQ(v().currentMusicId, 0);
    EXPECT_EQ(channel("d"), 0);
    EXPECT_TRUE(save().musicRecorded);
    EXPECT_EQ(save().soundEffectRecords["d"].name, "seplay");
    v().debugSkipTarget = 0;
}

TEST_F(SoundTags, WaitingForALoopingEffectLastsUntilItStops) {
    // The scenario stops after seplay; [trophy] after the second [stop] is reached only once the
    // wait ends.
    start("[seplay id=rain file=se.wav loop=1]\n[stop]\n[trophy]\n[stop]\n");
    const int32_t rain = channel("rain");
    ASSERT_EQ(se().getPlayState(rain), 2);
    // Sets the wait state and the caret's sound fields by hand, naming channel rain and its object
    // id.
    v().setStatus(CVeltane::STATUS_WAIT);
    v().caret.waitSound = true;
    v().caret.waitSoundName = "rain";
    v().caret.waitSoundId = rain;
    frames(30); // far longer than the sound
    EXPECT_EQ(harness.status(), CVeltane::STATUS_WAIT);
    EXPECT_FALSE(ran("trophy"));
    se().stop(rain, 0);
    // One frame after the stop is enough for the wait to end and the interpreter to run on through
    // [trophy] to the next [stop].
    frames(1);
    EXPECT_TRUE(ran("trophy"));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

TEST_F(SoundTags, SoundInfoReadsTheCurrentMusicAndEveryChannel) {
    start();
    harness.dispatchText("[splay file=bgm.wav gain=600 pan=100][seplay id=a file=se.wav pan=-50]");
    // Without an id, the result holds the music's fields at the top level and each channel under a
    // numbered prefix, with the count in size. With id=a, it holds that channel's fields alone.
    harness.dispatchText("[var name=all system=get_sound_info][var name=one system=get_sound_info id=a]");
    // The music loops (playing 2); the effect plays once (1) and keeps the default gain of 1000
    // because it was given none.
    const std::pair<const char *, const char *> expected[] = {
        {"all.playing", "2"}, {"all.gain", "600"},    {"all.pan", "100"},     {"all.size", "1"},
        {"all.0.id", "a"},    {"all.0.playing", "1"}, {"all.0.gain", "1000"}, {"all.0.pan", "-50"},
        {"one.playing", "1"}, {"one.gain", "1000"},   {"one.pan", "-50"},
    };
    for (const auto &[name, value] : expected)
        EXPECT_EQ(harness.getString(name), value) << name;
}

TEST_F(SoundTags, TheMusicsEndHandlerRunsWhenItHasBeenHeard) {
    // se.wav is used as music with loop=0, so it ends after 50 ms of device time and the handler
    // jumps to *done.
    start("[splay file=se.wav loop=0 buffer=50]\n[setonsoundfinish "
          "label=done]\n[stop]\n*done\n[trophy]\n[stop]\n");
    ASSERT_NE(v().currentMusicId, 0);
    EXPECT_EQ(bgm().getPlayState(v().currentMusicId), 1);
    // Up to 300 frames (4.8 s of device time) are allowed for [trophy] to run; the loop stops as
    // soon as it has.
    for (int i = 0; i < 300 && !ran("trophy"); ++i)
        frames(1);
    EXPECT_TRUE(ran("trophy"));
    EXPECT_EQ(bgm().getPlayState(v().currentMusicId), 0);
    // delonsoundfinish without id removes it from the current music.
    harness.dispatchText("[splay file=se.wav loop=0][setonsoundfinish label=done]");
    EXPECT_NE(bgm().getObjects().at(v().currentMusicId)->player->getEndCallback(), nullptr);
    harness.dispatchText("[delonsoundfinish]");
    EXPECT_EQ(bgm().getObjects().at(v().currentMusicId)->player->getEndCallback(), nullptr);
}

} // namespace
} // namespace veltane::test
