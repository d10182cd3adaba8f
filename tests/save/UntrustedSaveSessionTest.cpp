// After the player's Yes, a save from elsewhere acts only on its own session: it changes none of
// the player's global values, which the global and system saves keep from run to run.
#include "save/UntrustedSaveSupport.h"

namespace veltane::test {
namespace {

using namespace untrusted;

const char *const kNoGlobalChange = "別の環境のセーブデータから来たコードは、プレイヤーのデータに残る変数 ";

// The player's own game, with the foreign save of another installation's in its save folder
// ("slot.dat", written by edit from a game that ran "game.iet" to its first stop and would go
// on from there after the blocks edit queues), sets a "g." and an "s." variable and saves them,
// and its "autosave.dat".
void startThePlayersGame(CHarnessFolders &folders, const std::function<void(CVeltane &)> &edit,
                         const std::string &otherGame = "[stop]\n[var name=after data=1]\n[stop]\n") {
    const std::string playerData = folders.playerData;
    folders.playerData = folders.game + "/another-player";
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot(otherGame, "game.iet"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        edit(other.veltane());
        other.dispatchText("[save file=slot.dat]");
    }
    // Only the slot is the other installation's.
    for (const char *file : {"saveg.dat", "system.dat", "autosave.dat"})
        fs::remove(folders.save + "/" + file);
    folders.playerData = playerData;
    CVeltaneHarness own(folders);
    ASSERT_FALSE(own.boot("[var name=g.unlock data=1][var name=s.bgmvol data=700][save file=autosave.dat]\n"
                          "[stop]\n",
                          "own.iet"));
    own.runFrame();
    ASSERT_TRUE(folders.hasSave("saveg.dat"));
    ASSERT_TRUE(folders.hasSave("autosave.dat"));
}

// A foreign save's blocks set, erase, copy into and make the player's "g." and "s." variables
// by every road of the var tag and its expressions, and save with no name, which would write
// the global files alone: each write is refused and logged, nothing reaches "saveg.dat" or
// "system.dat", and the game's own blocks after the load change them as before.
TEST_F(UntrustedSave, AForeignSaveChangesNoneOfThePlayersGlobalValues) {
    startThePlayersGame(folders, [](CVeltane &v) {
        const AttributeMap blocks[] = {
            {{"name", "g.unlock"}, {"data", "0"}},
            {{"name", "s.bgmvol"}, {"data", "0"}},
            {{"name", "g.copy"}, {"data", "$g.unlock"}},
            // Reading a missing variable makes it, in the game's own blocks.
            {{"name", "made"}, {"data", "$g.made"}},
            {{"name", "g.unlock"}, {"system", "delete"}},
            {{"name", "g"}, {"system", "delete"}},
            {{"name", "s"}, {"system", "delete"}},
            {{"system", "delete"}},
            {{"name", "g"}, {"system", "explode"}, {"source", "a,b"}},
            {{"name", "g.stamp"}, {"system", "unixtime"}},
        };
        for (const AttributeMap &attributes : blocks)
            v.caret.queue.push_back(block("var", attributes));
        v.caret.queue.push_back(block("save", {}));
    });
    {
        CVeltaneHarness player(folders);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        ASSERT_TRUE(player.saves().lastRestoreForeign);
        // The load wrote the global files before it read the slot; from here on only a write
        // brings them back.
        fs::remove(folders.save + "/saveg.dat");
        fs::remove(folders.save + "/system.dat");
        for (int frame = 0; frame < 5; ++frame)
            player.runFrame();
        EXPECT_EQ(player.getString("after"), "1");
        EXPECT_EQ(player.getString("g.unlock"), "1");
        EXPECT_EQ(player.getString("s.bgmvol"), "700");
        EXPECT_EQ(player.getString("made"), "0");
        CVeltaneVariables &variables = *player.veltane().variables;
        for (const char *made : {"g.copy", "g.made", "g.size", "g.0", "g.stamp"})
            EXPECT_EQ(variables.find(made), nullptr) << made;
        EXPECT_FALSE(folders.hasSave("saveg.dat"));
        EXPECT_FALSE(folders.hasSave("system.dat"));
        const std::vector<std::string> log = player.takeLogLines();
        for (const std::string refused :
             {"g.unlock を変えられない", "s.bgmvol を変えられない", "g.copy を変えられない",
              "g.made を変えられない", "g.unlock を消せない", "g を消せない", "s を消せない", "* を消せない",
              "g.size を変えられない", "g.0 を変えられない", "g.stamp を変えられない"})
            EXPECT_TRUE(contains(log, kNoGlobalChange + refused)) << refused;
        EXPECT_TRUE(contains(log, refusal("[save]")));

        // The game's own blocks, after the foreign load, as before.
        player.dispatchText("[var name=g.own data=2][var name=s.bgmvol data=800][save]");
    }
    CVeltaneHarness next(folders);
    ASSERT_FALSE(next.boot("[stop]\n"));
    EXPECT_EQ(next.getString("g.unlock"), "1");
    EXPECT_EQ(next.getString("g.own"), "2");
    EXPECT_EQ(next.getString("s.bgmvol"), "800");
    EXPECT_EQ(next.veltane().variables->find("g.copy"), nullptr);
}

// Lua that runs for a foreign save changes none of the player's global values either: neither
// the tags it runs through the engine object nor a variable that its expression names; the
// same function called by the game's own code does as before.
TEST_F(UntrustedSave, ForeignLuaChangesNoneOfThePlayersGlobalValues) {
    const char *const gameLua = "function game_unlock(e)\n"
                                "  e:tag({'var', name = 'g.unlock', data = '0'})\n"
                                "  e:enqueueTag({'var', name = 's.bgmvol', data = '0'})\n"
                                "  seen = e:var('g.luamade')\n"
                                "end\n";
    startThePlayersGame(folders, [](CVeltane &v) {
        v.caret.queue.push_back(block("calllua", {{"function", "game_unlock"}}));
    });
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n", "start.iet"));
    ASSERT_FALSE(player.luaHost().runString(gameLua));
    player.runFrame();
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    for (int frame = 0; frame < 5; ++frame)
        player.runFrame();
    EXPECT_EQ(player.getString("after"), "1");
    EXPECT_EQ(player.getString("g.unlock"), "1");
    EXPECT_EQ(player.getString("s.bgmvol"), "700");
    EXPECT_EQ(player.veltane().variables->find("g.luamade"), nullptr);
    lua_State *L = player.luaHost().getState();
    lua_getglobal(L, "seen");
    EXPECT_STREQ(lua_tostring(L, -1), "0") << "read as the 0 it would have made";
    lua_pop(L, 1);
    const std::vector<std::string> log = player.takeLogLines();
    for (const char *refused :
         {"g.unlock を変えられない", "s.bgmvol を変えられない", "g.luamade を変えられない"})
        EXPECT_TRUE(contains(log, kNoGlobalChange + std::string(refused))) << refused;

    player.dispatchText("[calllua function=game_unlock]");
    // What it queued runs as the script goes on.
    player.veltane().caret.status = CVeltane::STATUS_RUN;
    player.runFrame();
    EXPECT_EQ(player.getString("g.unlock"), "0") << "the game's own call";
    EXPECT_EQ(player.getString("s.bgmvol"), "0");
    EXPECT_NE(player.veltane().variables->find("g.luamade"), nullptr);
}

// A foreign save brings no autosave mode: neither the one its state was saved with nor one its
// marked [autosave] sets. So the engine does not write the foreign session over the player's
// "autosave.dat" at the next click wait, nor when the window closes.
TEST_F(UntrustedSave, AForeignSaveTurnsOnNoAutosave) {
    const struct {
        const char *what;
        const char *otherGame;
        bool queued;
    } cases[] = {
        {"the state's mode", "[autosave allow=2]\n[stop]\n[var name=after data=1]\n[@]\n[stop]\n", false},
        {"a marked tag", "[stop]\n[var name=after data=1]\n[@]\n[stop]\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        startThePlayersGame(
            game,
            [&c](CVeltane &v) {
                if (c.queued)
                    v.caret.queue.push_back(block("autosave", {{"allow", "2"}}));
            },
            c.otherGame);
        const std::string autosave = game.readSave("autosave.dat");
        CVeltaneHarness player(game);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        for (int frame = 0; frame < 5; ++frame)
            player.runFrame();
        ASSERT_TRUE(player.saves().lastRestoreForeign);
        EXPECT_EQ(player.getString("after"), "1");
        EXPECT_EQ(player.status(), CVeltane::STATUS_CLICK_WAIT);
        EXPECT_EQ(player.veltane().autosaveMode, 0);
        EXPECT_EQ(contains(player.takeLogLines(), refusal("[autosave allow=\"2\"]")), c.queued);
        EXPECT_TRUE(game.readSave("autosave.dat") == autosave) << "written over at the click wait";
        player.veltane().saveAtExit(false);
        EXPECT_TRUE(game.readSave("autosave.dat") == autosave) << "written over as the window closed";
    }
}

// The player agreed to one foreign save, not to what it opens: its marked [load] of another
// foreign save is refused without a question (whose text would carry a name the save chose),
// and the script goes on as after a missing file; its load of the player's own save, or of a
// save the game ships in its archive, loads it as the player's, without a question either.
TEST_F(UntrustedSave, AForeignSaveLoadsNoOtherForeignSave) {
    const struct {
        const char *what;
        const char *file;
        bool shipped; // the game's archive holds the file: the player's autosave, under its name
        bool refused;
    } cases[] = {
        {"another foreign save", "other.dat", false, true},
        {"the player's own save", "autosave.dat", false, false},
        {"a save the game ships", "shipped.dat", true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        CQuestionAnswers answers(true);
        startThePlayersGame(game, [&c](CVeltane &v) {
            v.saveData->save(false, false, "other.dat");
            v.caret.queue.push_back(block("load", {{"file", c.file}}));
        });
        CVeltaneHarness player(game);
        if (c.shipped) {
            player.writeArchive({{c.file, game.readSave("autosave.dat")}});
            ASSERT_FALSE(game.hasSave(c.file));
        }
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        for (int frame = 0; frame < 5; ++frame)
            player.runFrame();
        EXPECT_EQ(answers.questions.size(), 1u) << "asked for slot.dat alone";
        EXPECT_EQ(player.saves().stateRestores, c.refused ? 1 : 2);
        EXPECT_EQ(player.saves().lastRestoreForeign, c.refused);
        EXPECT_EQ(player.getString("after"), c.refused ? "1" : "");
        EXPECT_EQ(
            contains(player.takeLogLines(),
                     std::string(c.file) +
                         ": 別の環境のセーブデータから来たコードは、別の環境のセーブデータを読み込めない"),
            c.refused);
    }
}

} // namespace
} // namespace veltane::test
