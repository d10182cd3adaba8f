// What a foreign session keeps in objects: the layers, tweens, reactions, records and back-log
// entries that its marked blocks make. Each is kept in the session's account at its cost while
// it lives; past the bound the block that would make one makes none and is logged, the game goes
// on taking input and running its own lines, and everything is given back when the objects go.
// Nothing here is timed: without the bound a save of a few hundred kilobytes makes objects by
// the ten thousand, and every frame walks the layers and tweens among them.
#include <cctype>

#include "save/UntrustedSaveSupport.h"

#include "common/SoundFixtures.h"
#include "media/SoundManager.h"
#include "trust/KeptObject.h"

namespace veltane::test {
namespace {

using namespace untrusted;
using trust::CMarkedSpending;
using trust::ObjectKind;

const char *const kObjectsOverBound =
    "は、その処理が保てるオブジェクトの上限(33554432 バイト)を超えるため作りませんでした。";

// A save of the button game of another installation whose queue makes objects past the bound,
// loaded by the player after the Yes. One row for each kind of object: the blocks that make one
// each (some made heavier by the text they carry, so that fewer reach the bound), what one
// costs, and how many the session holds afterwards. The objects that fit are made, the rest are
// refused (each such block logged), and no block of the game's own is held back.
TEST_F(UntrustedSave, WhatAForeignSessionKeepsInObjectsStopsAtItsBound) {
    constexpr uint64_t kBound = CMarkedSpending::kObjectBytes;
    // A value of the save that the heavier blocks name ("$note"): each object that keeps such a
    // block keeps its text, which the save carries once.
    const std::string note(4000, 'n');
    const auto asRun = [&](CScriptBlock b) {
        for (auto &attribute : b.attributes)
            if (attribute.second == "$note")
                attribute.second = note;
        return b;
    };
    struct Case {
        const char *what;
        const char *kind; // as the refusal names it
        // The i-th block of the queue; the queue ends with extra such blocks past the bound.
        std::function<CScriptBlock(int)> make;
        // What the i-th block keeps in the account when it is not refused.
        std::function<uint64_t(const CScriptBlock &)> cost;
        // How many objects of the row the session holds.
        std::function<size_t(CVeltaneHarness &)> made;
    };
    const auto record = [](const CScriptBlock &b) { return trust::objectCost(ObjectKind::Record, &b); };
    const Case cases[] = {
        {"layers of one pixel, as a save of half a megabyte brings fifty thousand", "のレイヤー",
         [](int i) {
             return block(
                 "lyc",
                 {{"id", "l" + std::to_string(i)}, {"width", "1"}, {"height", "1"}, {"color", "ff0000"}});
         },
         [&](const CScriptBlock &b) { return trust::kLayerObjectBytes + record(b); },
         [](CVeltaneHarness &h) {
             size_t n = 0;
             for (const auto &child : h.veltane().stage->getRootLayer()->getBackChildren())
                 n += child.first.size() > 1 && child.first[0] == 'l' && isdigit(child.first[1]) ? 1 : 0;
             return n;
         }},
        {"endless tweens of the button, each with its record", "のトゥイーン",
         [&](int) {
             return block("lytween", {{"id", "btn"},
                                      {"param", "left"},
                                      {"from", "0"},
                                      {"to", "9"},
                                      {"time", "1000"},
                                      {"loop", "-1"},
                                      {"note", "$note"}});
         },
         [&](const CScriptBlock &b) { return trust::kTweenObjectBytes + record(b); },
         [](CVeltaneHarness &h) { return h.veltane().findLayer("btn")->getTweenIds().size(); }},
        {"reactions to keys", "の反応",
         [&](int i) {
             return block("setonpush", {{"key", std::to_string(1000 + i)},
                                        {"handler", "var"},
                                        {"name", "pushed"},
                                        {"data", "$note"}});
         },
         [](const CScriptBlock &b) { return trust::objectCost(ObjectKind::Reaction, &b); },
         [](CVeltaneHarness &h) { return h.veltane().pushHandlers.size(); }},
        {"the records of a reaction taken away again and again", "の記録",
         [&](int) {
             return block("delonrollover", {{"id", "btn"}, {"note", "$note"}});
         },
         record,
         [](CVeltaneHarness &h) {
             // The button game's own lyc, lyprop and setonclick are recorded too.
             return h.saves().layerTags["btn"].size() - 3;
         }},
        {"back-log entries of many pages", "のバックログの項目",
         [&](int i) {
             // Pages of 100 lines each.
             return i % 101 == 100 ? block("rp", {}) : block("print", {{"data", "a"}, {"note", "$note"}});
         },
         [&](const CScriptBlock &b) {
             return b.name == "rp" ? 0 : trust::objectCost(ObjectKind::BackLogEntry, &b);
         },
         [](CVeltaneHarness &h) {
             size_t n = 0;
             for (const auto &page : h.veltane().backLog->getBlockLists())
                 n += page.size();
             return n;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders here;
        const uint64_t each = c.cost(asRun(c.make(0)));
        const int queued = static_cast<int>(kBound / each) * 11 / 10 + 10;
        {
            std::vector<CScriptBlock> blocks;
            for (int i = 0; i < queued; ++i)
                blocks.push_back(c.make(i));
            saveButtonGameWithQueue(here, blocks,
                                    [&](CVeltane &game) { game.variables->setString("note", note); });
        }
        ASSERT_LT(here.readSave("slot.dat").size(), 1024 * 1024u) << "the objects are cheap to carry";
        here.playerData = here.game + "/another-player";
        std::shared_ptr<CMarkedSpending> account;
        {
            CVeltaneHarness session(here);
            account = session.veltane().markedSpending;
            // The frame's budget of marked work reads a clock that moves a millisecond every
            // hundred blocks, whatever the machine's speed: each frame runs about a thousand.
            session.veltane().markedBudget.setClockForTests(
                [readings = uint32_t{0}]() mutable { return ++readings / 200; });
            loadAsThePlayer(session);
            // What the save's scene keeps (the button, its records and its reaction).
            const uint64_t scene = account->kept(trust::KeptKind::Objects);
            EXPECT_GT(scene, 0u);
            ASSERT_EQ(session.veltane().caret.queue.size(), static_cast<size_t>(queued));
            // Frames go on, and input is taken, while the queue runs.
            session.runFrame();
            EXPECT_FALSE(session.veltane().caret.queue.empty());
            session.press(KEY_LEFT_BUTTON);
            EXPECT_EQ(session.getString("clicked"), "1");
            int frames = 3;
            for (; frames < queued && session.getString("done") != "1"; ++frames)
                session.runFrame();
            EXPECT_TRUE(session.veltane().caret.queue.empty());
            EXPECT_EQ(session.getString("done"), "1") << "the game's own line after the queue";
            EXPECT_GE(frames, queued / 1001) << "no frame ran more than its share";

            // The objects that fit were made, up to the bound (less the last page of records, for
            // the back log), and no more.
            const uint64_t now = account->kept(trust::KeptKind::Objects);
            EXPECT_LE(now, kBound);
            const size_t made = c.made(session);
            EXPECT_LT(made, static_cast<size_t>(queued));
            EXPECT_GE(made * each, (kBound - scene) / 10 * 9) << made << " made";
            const std::vector<std::string> log = session.takeLogLines();
            EXPECT_TRUE(contains(log, c.kind + std::string(kObjectsOverBound)));

            // The game's own objects are not held back.
            session.dispatchText("[lyc id=mine file=none width=8 height=8 color=00ff00]"
                                 "[lytween id=mine param=left from=0 to=9 time=1000 loop=-1]");
            EXPECT_NE(session.veltane().findLayer("mine"), nullptr);
            EXPECT_EQ(session.veltane().findLayer("mine")->getTweenIds().size(), 1u);
            EXPECT_EQ(account->kept(trust::KeptKind::Objects), now);
        }
        // Everything the session kept went with it.
        EXPECT_EQ(account->kept(trust::KeptKind::Objects), 0u);
    }
}

// The blocks a save brings waiting in its queue are objects the session keeps too, from the
// moment the load reads them: a queue of a few megabytes holds a hundred thousand blocks, well
// past a gigabyte of memory at the save's bound. A foreign queue keeps its head up to the bound
// and drops the rest as it is read (logged once for the load); the player's own save keeps its
// whole queue. What marked Lua queues is kept the same way while it waits.
TEST_F(UntrustedSave, AForeignSavesQueueIsKeptUpToTheBoundAsTheLoadReadsIt) {
    constexpr uint64_t kBound = CMarkedSpending::kObjectBytes;
    const CScriptBlock one = block("var", {{"name", "ran"}, {"data", "1"}});
    const uint64_t each = trust::objectCost(ObjectKind::Queued, &one);
    const int queued = static_cast<int>(kBound / each) * 11 / 10;
    {
        std::vector<CScriptBlock> blocks(static_cast<size_t>(queued), one);
        saveButtonGameWithQueue(folders, blocks);
    }
    ASSERT_LT(folders.readSave("slot.dat").size(), 4 * 1024 * 1024u) << "the queue is cheap to carry";

    // The player's own save: the whole queue, nothing kept in any account.
    {
        CVeltaneHarness own(folders);
        ASSERT_FALSE(own.boot("[load file=slot.dat]\n", "start.iet"));
        own.runFrame();
        ASSERT_FALSE(own.saves().lastRestoreForeign);
        EXPECT_EQ(own.veltane().caret.queue.size(), static_cast<size_t>(queued));
        EXPECT_EQ(own.veltane().markedSpending->kept(trust::KeptKind::Objects), 0u);
    }

    becomeAnotherInstallation();
    std::shared_ptr<CMarkedSpending> account;
    {
        CVeltaneHarness player(folders, 2, HarnessLua::Real);
        account = player.veltane().markedSpending;
        // A frame runs about a hundred marked blocks.
        player.veltane().markedBudget.setClockForTests(
            [readings = uint32_t{0}]() mutable { return ++readings / 20; });
        loadAsThePlayer(player);
        const size_t kept = player.veltane().caret.queue.size();
        EXPECT_LT(kept, static_cast<size_t>(queued));
        EXPECT_GE(kept * each, kBound / 10 * 9) << kept << " kept";
        EXPECT_LE(account->kept(trust::KeptKind::Objects), kBound);
        const std::vector<std::string> log = player.takeLogLines();
        EXPECT_TRUE(contains(log, "の実行を待つブロック" + std::string(kObjectsOverBound)));

        // The queue's blocks give their room back as they run, and a call keeps what waits.
        const uint64_t full = account->kept(trust::KeptKind::Objects);
        player.runFrame();
        ASSERT_FALSE(player.veltane().caret.queue.empty());
        const uint64_t after = account->kept(trust::KeptKind::Objects);
        EXPECT_LT(after, full);
        EXPECT_EQ(full - after, (kept - player.veltane().caret.queue.size()) * each);
        ASSERT_FALSE(player.veltane().callLabel("", "", true, true));
        EXPECT_EQ(account->kept(trust::KeptKind::Objects), after);
        ASSERT_FALSE(player.veltane().returnFromCall());
        EXPECT_EQ(account->kept(trust::KeptKind::Objects), after);

        // What marked Lua queues waits in the same account: with it all but full, only the
        // blocks that fit are queued.
        player.veltane().caret.queue.clear();
        const uint64_t filler = kBound - account->kept(trust::KeptKind::Objects) - each * 5 / 2;
        ASSERT_TRUE(account->keep(trust::KeptKind::Objects, filler));
        ASSERT_FALSE(player.luaHost().runString("function fill(e) for i = 1, 10 do "
                                                "e:enqueueTag{'var', name = 'ran', data = '1'} end end"));
        CScriptBlock call = block("calllua", {{"function", "fill"}});
        call.marked = true;
        player.veltane().dispatchTag(false, call);
        EXPECT_EQ(player.veltane().caret.queue.size(), 2u);
        EXPECT_TRUE(contains(player.takeLogLines(), "の実行を待つブロック" + std::string(kObjectsOverBound)));
        // The game's own code queues whatever the account holds.
        call.marked = false;
        player.veltane().dispatchTag(false, call);
        EXPECT_EQ(player.veltane().caret.queue.size(), 12u);
        account->letGo(trust::KeptKind::Objects, filler);
    }
    EXPECT_EQ(account->kept(trust::KeptKind::Objects), 0u);
}

// The sounds a foreign session plays keep their players' buffers (seconds of sound each) while
// they live: a queue of looping effects on channels of their own, or music cross-faded again and
// again, would keep a player for each. They are kept in the session's account; past it a sound
// is not played and is logged, the game's own sounds play whatever it holds, and a sound that
// goes gives its room back.
TEST_F(UntrustedSave, TheSoundsAForeignSessionPlaysKeepTheirPlayersInItsAccount) {
    const std::string wave = makeWave(pcmBytes(sineFrames(2205, 2, 44100, 440.0, 0.2)), 2, 44100, 16);
    std::ofstream(folders.game + "/loop.wav", std::ios::binary) << wave;
    constexpr int kChannels = 10;
    {
        std::vector<CScriptBlock> blocks;
        for (int i = 0; i < kChannels; ++i)
            blocks.push_back(block("seplay", {{"id", "c" + std::to_string(i)}, {"file", "loop.wav"}, {"loop", "1"}}));
        blocks.push_back(block("splay", {{"file", "loop.wav"}}));
        saveButtonGameWithQueue(folders, blocks);
    }
    becomeAnotherInstallation();
    std::shared_ptr<CMarkedSpending> account;
    {
        CVeltaneHarness player(folders);
        account = player.veltane().markedSpending;
        loadAsThePlayer(player);
        player.takeLogLines();
        // Halves of two seconds of 16-bit stereo at 44.1 kHz, and the player's own share.
        constexpr uint64_t kEach = 2 * 2 * 44100 * 4 + CSoundManager::kSoundPlayerBytes;
        // The session keeps all of its memory but room for four players.
        const uint64_t filler = CMarkedSpending::kSessionBytes - account->keptInAll() - kEach * 4 - kEach / 2;
        ASSERT_TRUE(account->keep(trust::KeptKind::Pictures, filler));
        for (int frame = 0; frame < 5 && !player.veltane().caret.queue.empty(); ++frame)
            player.runFrame();
        ASSERT_TRUE(player.veltane().caret.queue.empty());
        EXPECT_EQ(player.veltane().seChannels.size(), 4u);
        EXPECT_EQ(account->kept(trust::KeptKind::Sounds), kEach * 4);
        const std::vector<std::string> log = player.takeLogLines();
        EXPECT_TRUE(contains(log, "[seplay file=\"loop.wav\" id=\"c4\" loop=\"1\"] の音は、その処理が保てるメモリの上限"
                                  "(268435456 バイト)を超えるため再生しませんでした。"));
        EXPECT_TRUE(contains(log, "[splay file=\"loop.wav\"] の音は"));
        EXPECT_EQ(player.veltane().currentMusicId, 0);

        // The game's own sounds play; a foreign one that stops gives its room back.
        player.dispatchText("[splay file=loop.wav][seplay id=mine file=loop.wav loop=1]");
        EXPECT_NE(player.veltane().currentMusicId, 0);
        EXPECT_NE(player.veltane().seChannels.count("mine"), 0u);
        EXPECT_EQ(account->kept(trust::KeptKind::Sounds), kEach * 4);
        player.dispatchText("[sestop id=c0]");
        player.runFrame();
        EXPECT_EQ(account->kept(trust::KeptKind::Sounds), kEach * 3);
        account->letGo(trust::KeptKind::Pictures, filler);
    }
    EXPECT_EQ(account->kept(trust::KeptKind::Sounds), 0u);
}

} // namespace
} // namespace veltane::test
