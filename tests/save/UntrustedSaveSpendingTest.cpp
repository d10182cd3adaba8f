// What a foreign session spends over many blocks: the values its marked writes keep in the
// variables, and the files its marked saves leave below the save folder. Each stops at its bound
// (what passes it is left undone and logged), the game goes on, and the player's own next save
// still writes and loads back as the player's own. Nothing here is timed: without the bounds
// the queued blocks would take the memory or the disk that the player's save needs.
#include <random>

#include "save/UntrustedSaveSupport.h"
#include "trust/MarkedSpending.h"

namespace veltane::test {
namespace {

using namespace untrusted;
using trust::CMarkedSpending;

const char *const kVariablesOverBound = "が変数に残せる量の上限(67108864 バイト)を超えるため、";
const char *const kDiskOverBound =
    ": 別の環境のセーブデータから来たタグがセーブフォルダに書き込める量の上限(32 ファイル、67108864 "
    "バイト)を超えるため、書き込みませんでした。";

// The player's own save ("mine.dat", which the game's own block wrote) loads in a new engine of
// the player's installation as the player's own, without a question.
void expectPlayersOwnSaveLoadsBack(const CHarnessFolders &folders, const CQuestionAnswers &answers,
                                   const std::function<void(CVeltaneHarness &)> &check) {
    ASSERT_TRUE(folders.hasSave("mine.dat"));
    const size_t asked = answers.questions.size();
    CVeltaneHarness again(folders);
    ASSERT_FALSE(again.boot("[load file=mine.dat]\n", "start.iet"));
    again.runFrame();
    EXPECT_EQ(again.saves().stateRestores, 1);
    EXPECT_FALSE(again.saves().lastRestoreForeign);
    EXPECT_EQ(answers.questions.size(), asked);
    check(again);
}

// A save of a few kilobytes whose one value, copied by the blocks it queues under new names,
// would grow the engine by as many values as there are blocks: the copies that fit beside their
// names in what marked writes may keep are made, the rest are left undone and each such block
// is logged.
TEST_F(UntrustedSave, WhatAForeignSessionKeepsInVariablesStopsAtItsBound) {
    constexpr uint64_t kBound = CMarkedSpending::kVariableBytes;
    // A sixteenth of the bound, so that each block stays within what one block may work through
    // (the value, and the copy its var operation makes): fifteen copies fit, the sixteenth does
    // not for what the variables' names and places take beside the values.
    const std::string big(kBound / 16, 'x');
    ASSERT_LE(3 * big.size(), trust::CMarkedCost::kMarkedTextBytes);
    const uint64_t eachCopy = CVeltaneVariables::kVariableEntryBytes + 3 + big.size();
    const int fits = static_cast<int>(kBound / eachCopy);
    constexpr int kQueued = 17;
    ASSERT_EQ(fits, 15);
    std::vector<CScriptBlock> copies;
    for (int i = 0; i < kQueued; ++i)
        copies.push_back(block("var", {{"name", "a" + std::to_string(i)}, {"data", "$big"}}));
    saveButtonGameWithQueue(folders, copies, [&](CVeltane &game) { game.variables->setString("big", big); });
    ASSERT_LT(folders.readSave("slot.dat").size(), 256 * 1024u) << "the value is cheap to carry";

    becomeAnotherInstallation();
    {
        CVeltaneHarness session(folders);
        logFromTheStart();
        ASSERT_FALSE(session.boot("[load file=slot.dat]\n", "start.iet"));
        session.inputSampler().cursorX = 150;
        session.inputSampler().cursorY = 150;
        // Without the bound every copy is made, and the player's save then carries them all.
        const veltane::testing::Watchdog watchdog("the foreign session and the player's own save");
        session.runFrame();
        ASSERT_TRUE(session.saves().lastRestoreForeign);
        for (int frame = 0; frame < 3; ++frame)
            session.runFrame();
        session.press(KEY_LEFT_BUTTON);
        EXPECT_EQ(session.getString("clicked"), "1");
        for (int frame = 0; frame < 50 && session.getString("done") != "1"; ++frame)
            session.runFrame();
        EXPECT_TRUE(session.veltane().caret.queue.empty());
        EXPECT_EQ(session.getString("done"), "1") << "the game's own line after the queue";

        const std::vector<std::string> log = session.takeLogLines();
        for (int i = 0; i < kQueued; ++i) {
            const std::string name = "a" + std::to_string(i);
            SCOPED_TRACE(name);
            const bool refused =
                contains(log, std::string(kVariablesOverBound) + "変数 " + name + " を変えませんでした。");
            if (i < fits) {
                EXPECT_TRUE(session.getString(name) == big);
                EXPECT_FALSE(refused);
            } else {
                EXPECT_EQ(session.veltane().variables->find(name), nullptr);
                EXPECT_TRUE(refused);
            }
        }
        // Stopped at the bound (the click's marked handler keeps a little too).
        const uint64_t kept = session.veltane().markedSpending->kept(trust::KeptKind::Variables);
        EXPECT_LE(kept, kBound);
        EXPECT_GT(kept + eachCopy, kBound);

        // The player keeps the session: the game's own save carries the copies that were made.
        session.dispatchText("[save file=mine.dat]");
    }
    expectPlayersOwnSaveLoadsBack(folders, player, [&](CVeltaneHarness &again) {
        EXPECT_TRUE(again.getString("a" + std::to_string(fits - 1)) == big);
        EXPECT_EQ(again.veltane().variables->find("a" + std::to_string(fits)), nullptr);
    });
}

// A foreign save whose queue fills what marked writes may keep in variables, then erases or
// shortens a long value of the game's own (which its restore brought, and no marked write
// charged), then copies on: the room the game's own value freed is not marked work's, so the
// copies after it are refused as the last one before it was.
TEST_F(UntrustedSave, ErasingTheGamesOwnValueMakesNoRoomForAForeignSession) {
    constexpr uint64_t kBound = CMarkedSpending::kVariableBytes;
    const std::string big(kBound / 16, 'x');
    const std::string own(kBound / 4, 'o');
    struct Case {
        const char *what;
        CScriptBlock act; // marked, on the game's own value
    };
    const Case cases[] = {
        {"an erase", block("var", {{"name", "own"}, {"system", "delete"}})},
        {"a shorter value", block("var", {{"name", "own"}, {"data", "s"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders here;
        std::vector<CScriptBlock> queued;
        for (int i = 0; i < 16; ++i)
            queued.push_back(block("var", {{"name", "a" + std::to_string(i)}, {"data", "$big"}}));
        queued.push_back(c.act);
        for (int i = 0; i < 4; ++i)
            queued.push_back(block("var", {{"name", "b" + std::to_string(i)}, {"data", "$big"}}));
        saveButtonGameWithQueue(here, queued, [&](CVeltane &game) {
            game.variables->setString("big", big);
            game.variables->setString("own", own);
        });
        here.playerData = here.game + "/another-player";
        CVeltaneHarness session(here);
        loadAsThePlayer(session);
        for (int frame = 0; frame < 50 && session.getString("done") != "1"; ++frame)
            session.runFrame();
        EXPECT_EQ(session.getString("done"), "1");
        EXPECT_NE(session.getString("own"), own) << "the act ran";
        const std::vector<std::string> log = session.takeLogLines();
        EXPECT_TRUE(session.getString("a14") == big);
        EXPECT_EQ(session.veltane().variables->find("a15"), nullptr) << "the bound was met";
        for (int i = 0; i < 4; ++i) {
            const std::string name = "b" + std::to_string(i);
            SCOPED_TRACE(name);
            EXPECT_EQ(session.veltane().variables->find(name), nullptr);
            EXPECT_TRUE(
                contains(log, std::string(kVariablesOverBound) + "変数 " + name + " を変えませんでした。"));
        }
        EXPECT_LE(session.veltane().markedSpending->kept(trust::KeptKind::Variables), kBound);
    }
}

// A foreign save that queues marked saves of its own under new names, then a layer's picture:
// they write at most as many files and bytes as a foreign session may leave below the save folder
// (a name written again counts its latest size), the rest write nothing and are logged, and the
// player's own save, which counts nothing, still writes. One row for each bound: many small
// saves, after which no new file fits, and a few large ones, beside which a small one still does.
TEST_F(UntrustedSave, WhatAForeignSessionWritesStopsAtItsBounds) {
    struct Case {
        const char *what;
        size_t valueBytes; // of a value that does not compress, carried by each save
        int newNames;      // fill0.dat ...; then fill0.dat once more, then the picture
        bool pictureFits;
    };
    const Case cases[] = {
        {"many small saves meet the files' bound", 0, static_cast<int>(CMarkedSpending::kWrittenFiles) + 2,
         false},
        // A fifth of the bound, within what one block may work through: four saves of it fit,
        // the fifth does not.
        {"a few large ones meet the bytes' bound", CMarkedSpending::kWrittenBytes / 5, 5, true},
    };
    std::mt19937 random(7);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders here;
        std::string value(c.valueBytes, '\0');
        for (char &byte : value)
            byte = static_cast<char>(1 + random() % 255);
        {
            CVeltaneHarness other(here);
            ASSERT_FALSE(other.boot("[lyc id=pic file=none width=8 height=8 color=ff0000]\n[stop]\n"
                                    "[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            other.veltane().variables->setString("value", value);
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            for (int i = 0; i < c.newNames; ++i)
                other.veltane().caret.queue.push_back(
                    block("save", {{"file", "fill" + std::to_string(i) + ".dat"}}));
            other.veltane().caret.queue.push_back(block("save", {{"file", "fill0.dat"}}));
            other.veltane().caret.queue.push_back(block("lysave", {{"id", "pic"}, {"file", "pic"}}));
            other.dispatchText("[save file=slot.dat]");
        }
        here.playerData = here.game + "/another-player";
        {
            CVeltaneHarness session(here);
            logFromTheStart();
            ASSERT_FALSE(session.boot("[load file=slot.dat]\n", "start.iet"));
            for (int frame = 0; frame < 500 && session.getString("after") != "1"; ++frame)
                session.runFrame();
            ASSERT_TRUE(session.saves().lastRestoreForeign);
            EXPECT_EQ(session.getString("after"), "1");

            const std::vector<std::string> log = session.takeLogLines();
            int written = 0;
            uint64_t bytes = 0;
            uint64_t largest = 0;
            for (int i = 0; i < c.newNames; ++i) {
                const std::string name = "fill" + std::to_string(i) + ".dat";
                SCOPED_TRACE(name);
                const bool refused = contains(log, name + kDiskOverBound);
                EXPECT_NE(here.hasSave(name), refused);
                if (!here.hasSave(name))
                    continue;
                const uint64_t size = fs::file_size(here.save + "/" + name);
                ++written;
                bytes += size;
                largest = std::max(largest, size);
            }
            EXPECT_LE(written, static_cast<int>(CMarkedSpending::kWrittenFiles));
            EXPECT_LT(written, c.newNames) << "some were refused";
            EXPECT_LE(bytes, CMarkedSpending::kWrittenBytes);
            // Stopped by a bound, not before it.
            EXPECT_TRUE(written == static_cast<int>(CMarkedSpending::kWrittenFiles) ||
                        bytes + largest > CMarkedSpending::kWrittenBytes)
                << written << " files, " << bytes << " bytes";
            EXPECT_FALSE(contains(log, "fill0.dat" + std::string(kDiskOverBound)))
                << "its own file written again";
            EXPECT_EQ(here.hasSave("pic.png"), c.pictureFits);
            EXPECT_NE(contains(log, "pic.png" + std::string(kDiskOverBound)), c.pictureFits);
            EXPECT_EQ(session.veltane().markedSpending->filesWritten(),
                      static_cast<uint32_t>(written + (c.pictureFits ? 1 : 0)));

            // The game's own save counts nothing.
            session.dispatchText("[save file=mine.dat]");
        }
        expectPlayersOwnSaveLoadsBack(
            here, player, [&](CVeltaneHarness &again) { EXPECT_TRUE(again.getString("value") == value); });
    }
}

// A marked save compresses the whole state, and a marked lysave encodes the whole layer: a state
// larger than one block may work through, or a layer of more pixels than that, is not compressed
// or encoded, nor written (logged as too costly), while a smaller one is.
TEST_F(UntrustedSave, AMarkedSaveOfAStateLargerThanOneBlockMayWorkThroughWritesNothing) {
    std::mt19937 random(11);
    std::string value(trust::CMarkedCost::kMarkedTextBytes + CMarkedSpending::kMiB, '\0');
    for (char &byte : value)
        byte = static_cast<char>(1 + random() % 255);
    saveButtonGameWithQueue(
        folders,
        {block("save", {{"file", "large.dat"}}), block("var", {{"name", "value"}, {"data", "x"}}),
         block("save", {{"file", "small.dat"}}), block("lysave", {{"id", "wide"}, {"file", "wide"}}),
         block("lysave", {{"id", "btn"}, {"file", "button"}})},
        [&](CVeltane &game) { game.variables->setString("value", value); });
    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    loadAsThePlayer(player);
    // A layer of the game's own, larger than the save's own layers may be.
    player.dispatchText("[lyc id=wide width=4200 height=4096 color=ff000000]");
    for (int frame = 0; frame < 20 && player.getString("done") != "1"; ++frame)
        player.runFrame();
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_TRUE(contains(log, refusal("[save file=large.dat] は、1つのブロックで扱える量の上限")));
    EXPECT_TRUE(contains(log, refusal("[lysave file=wide] は、1つのブロックで扱える量の上限")));
    EXPECT_FALSE(folders.hasSave("large.dat"));
    EXPECT_FALSE(folders.hasSave("wide.png"));
    EXPECT_TRUE(folders.hasSave("small.dat"));
    EXPECT_TRUE(folders.hasSave("button.png"));
}

// A marked save that what the foreign session may leave on disk refuses writes nothing at all:
// not its slot, nor the player's global files that a save writes after its slot (which the
// game's own saves write as before). One row for each bound the session has met.
TEST_F(UntrustedSave, AMarkedSaveRefusedByTheSessionsBoundWritesNoFileAtAll) {
    const struct {
        const char *what;
        std::function<void(CMarkedSpending &)> spend;
    } cases[] = {
        {"as many files as the session may leave",
         [](CMarkedSpending &account) {
             for (uint32_t i = 0; i < CMarkedSpending::kWrittenFiles; ++i)
                 ASSERT_TRUE(account.mayWriteFile("earlier" + std::to_string(i) + ".dat", 1));
         }},
        {"as many bytes as the session may leave",
         [](CMarkedSpending &account) {
             ASSERT_TRUE(account.mayWriteFile("earlier.dat", CMarkedSpending::kWrittenBytes));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders here;
        saveButtonGameWithQueue(here, {block("save", {{"file", "over.dat"}})});
        here.playerData = here.game + "/another-player";
        CVeltaneHarness session(here);
        loadAsThePlayer(session);
        c.spend(*session.veltane().markedSpending);
        for (const char *name : {"saveg.dat", "system.dat"})
            fs::remove(here.save + "/" + name);
        for (int frame = 0; frame < 20 && session.getString("done") != "1"; ++frame)
            session.runFrame();
        EXPECT_EQ(session.getString("done"), "1");
        EXPECT_TRUE(contains(session.takeLogLines(), "over.dat" + std::string(kDiskOverBound)));
        for (const char *name : {"over.dat", "saveg.dat", "system.dat"})
            EXPECT_FALSE(here.hasSave(name)) << name;
        // The game's own save writes them.
        session.dispatchText("[save]");
        for (const char *name : {"saveg.dat", "system.dat"})
            EXPECT_TRUE(here.hasSave(name)) << name;
    }
}

} // namespace
} // namespace veltane::test
