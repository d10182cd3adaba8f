// Scripts and positions a save from elsewhere names: no script ever loads from the save folder,
// and a position standing in one refuses the whole load.
#include "save/UntrustedSaveSupport.h"

namespace veltane::test {
namespace {

using namespace untrusted;

// What the tests here share: another installation's game, stopped at its first [stop] and
// saved as edit leaves it under the file's name (the log on from the start, which the player's
// own save keeps); and "evil.iet" beside the saves, a script whose Lua writes a marker file in
// the game's folder when it loads. With linkedFrom, the script is written into that folder and
// linked from the save folder, under its name and with ".iet" added. Returns the marker's path.
std::string saveBesideAScript(CHarnessFolders &game, const std::function<void(CVeltane &)> &edit,
                              const std::string &file = "slot.dat", const std::string &linkedFrom = "") {
    const std::string marker = game.game + "/lua-ran.txt";
    {
        CVeltaneHarness other(game, 2, HarnessLua::Real);
        logFromTheStart();
        EXPECT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        edit(other.veltane());
        other.dispatchText("[save file=" + file + "]");
    }
    const std::string evil = "[lua script=\"local f = io.open('" + marker +
                             "', 'w') f:write('x') f:close()\"]\n*leave\n[return]\n";
    if (linkedFrom.empty()) {
        game.writeSave("evil.iet", evil);
    } else {
        std::ofstream(linkedFrom + "/evil.iet") << evil;
        fs::create_symlink(linkedFrom + "/evil.iet", game.save + "/evil.iet");
        fs::create_symlink(linkedFrom + "/evil.iet", game.save + "/evil.iet.iet");
    }
    return marker;
}


// Where the save folder lies inside the game folder, a file beside a save there is a loose
// file of the game's data, and a script's Lua sections run when it loads. No script loads from
// there, whoever names it: a foreign save's position (which refuses the whole load), its queued
// call, jump or macroadd, its right-click script, and the player's own save too. So it is when
// the save folder is a link to a folder elsewhere (players link it to sync their saves), and
// when the files dropped beside the saves are links that lead out of the folder.
TEST_F(UntrustedSave, AForeignSaveBringsInNoScriptFromTheSaveFolder) {
    struct Case {
        const char *what;
        std::function<void(CVeltane &)> edit;
        bool own;   // loaded under the key it was written with
        bool whole; // the whole load is refused
    };
    const auto call = [](CVeltane &v) {
        v.caret.queue.push_back(block("call", {{"file", "save/evil.iet"}}));
    };
    const Case cases[] = {
        {"its position stands in the script",
         [](CVeltane &v) {
             v.caret.fileName = "save/evil.iet";
             v.caret.index = 0;
         },
         false, true},
        {"its queue calls the script", call, false, false},
        {"its queue jumps to the script",
         [](CVeltane &v) { v.caret.queue.push_back(block("jump", {{"file", "save/evil.iet"}})); }, false,
         false},
        {"its queue adds the script as a macro file",
         [](CVeltane &v) { v.caret.queue.push_back(block("macroadd", {{"file", "save/evil"}})); }, false,
         false},
        {"its macro files and right-click script are the script",
         [](CVeltane &v) {
             v.macroFiles.push_back("save/evil.iet");
             v.rightClickFile = "save/evil.iet";
         },
         false, false},
        {"the player's own save calls the script", call, true, false},
    };
    enum class Layout { Plain, LinkedFolder, DroppedLinks };
    for (Layout layout : {Layout::Plain, Layout::LinkedFolder, Layout::DroppedLinks})
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (layout == Layout::Plain          ? ""
                                            : layout == Layout::LinkedFolder ? ", the save folder a link elsewhere"
                                                                             : ", links dropped beside the saves"));
        CHarnessFolders game;
        // A folder outside the game, which the harness's folders do not remove.
        const std::string elsewhere = game.game + "-elsewhere";
        fs::create_directories(elsewhere);
        struct CRemove {
            std::string folder;
            ~CRemove() {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        } removeElsewhere{elsewhere};
        if (layout == Layout::LinkedFolder) {
            fs::remove(game.save);
            fs::create_directory_symlink(elsewhere, game.save);
        }
        // The script came with the save.
        const std::string marker =
            saveBesideAScript(game, c.edit, "slot.dat", layout == Layout::DroppedLinks ? elsewhere : "");
        if (!c.own)
            game.playerData = game.game + "/the-player";
        CVeltaneHarness player(game, 2, HarnessLua::Real);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        for (int frame = 0; frame < 10; ++frame)
            player.runFrame();
        EXPECT_FALSE(fs::exists(marker));
        const std::vector<std::string> log = player.takeLogLines();
        if (c.whole) {
            EXPECT_EQ(player.saves().stateRestores, 0);
            EXPECT_TRUE(contains(log, std::string("slot.dat") + kPositionRefused));
            continue;
        }
        EXPECT_EQ(player.saves().lastRestoreForeign, !c.own);
        EXPECT_TRUE(contains(log, c.own ? kNoScriptThere : kRefused)) << "the refusal is logged";
        const std::vector<std::string> &macros = player.veltane().macroFiles;
        EXPECT_EQ(std::count_if(macros.begin(), macros.end(),
                                [](const std::string &file) { return file.find("evil") != std::string::npos; }),
                  0);
        EXPECT_EQ(player.veltane().rightClickFile, "rclick.iet");
    }
}


// A frame kept from a refused script would outlive the load: the player's next save, or the
// autosave the foreign save turned on, would write it back under the player's own key. So a
// position or call frame standing in a script of the save folder refuses the whole load, and
// the game goes on as it was.
TEST_F(UntrustedSave, APositionInAScriptOfTheSaveFolderRefusesTheWholeLoad) {
    struct Case {
        const char *what;
        std::function<void(CVeltane &)> edit;
    };
    const Case cases[] = {
        {"the position stands in the script",
         [](CVeltane &v) {
             v.caret.fileName = "save/evil.iet";
             v.caret.index = 0;
         }},
        {"a call returns into the script", [](CVeltane &v) { v.callStack.push_back(CVeltane::CCaret("save/evil", 1)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        const std::string marker = saveBesideAScript(game, [&c](CVeltane &v) {
            v.autosaveMode = 2;
            c.edit(v);
        });
        game.playerData = game.game + "/the-player";
        {
            CVeltaneHarness player(game, 2, HarnessLua::Real);
            logFromTheStart();
            ASSERT_FALSE(player.boot("[lyc id=mine file=none width=8 height=8 color=ff0000]\n[var name=n data=5]\n"
                                     "[load file=slot.dat]\n[var name=after data=1]\n[stop]\n",
                                     "start.iet"));
            for (int frame = 0; frame < 5; ++frame)
                player.runFrame();
            CVeltane &v = player.veltane();
            EXPECT_EQ(player.saves().stateRestores, 0);
            EXPECT_TRUE(contains(player.takeLogLines(), std::string("slot.dat") + kPositionRefused));
            // As after a failed load: the script goes on after the tag, with its own scene.
            EXPECT_EQ(player.status(), CVeltane::STATUS_STOP);
            EXPECT_EQ(v.caret.fileName, "start.iet");
            EXPECT_TRUE(v.callStack.empty());
            EXPECT_EQ(player.getString("n"), "5");
            EXPECT_EQ(player.getString("after"), "1");
            EXPECT_NE(v.stage->getRootLayer()->findChild("mine"), nullptr);
            EXPECT_EQ(v.autosaveMode, 0);
            player.dispatchText("[save file=again.dat]");
        }
        EXPECT_FALSE(game.hasSave("autosave.dat"));
        for (const char *save : {"again.dat", "autosave.dat"}) {
            if (!game.hasSave(save))
                continue;
            CVeltaneHarness later(game, 2, HarnessLua::Real);
            ASSERT_FALSE(later.boot(std::string("[load file=") + save + "]\n[stop]\n", "later.iet"));
            for (int frame = 0; frame < 5; ++frame)
                later.runFrame();
            EXPECT_FALSE(later.saves().lastRestoreForeign) << save;
        }
        EXPECT_FALSE(fs::exists(marker));
    }
}


// A state stored under the global save's name is not restored by the start-up read of that
// file, which takes global data only, so its position in a script of the save folder loads
// nothing from there, and the start-up goes on with the boot script.
TEST_F(UntrustedSave, StartUpLoadsNoScriptOfTheSaveFolderForARestoredPosition) {
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the player's own state" : "a foreign state");
        CHarnessFolders game;
        const std::string marker = saveBesideAScript(
            game,
            [](CVeltane &v) {
                v.caret.fileName = "save/evil.iet";
                v.caret.index = 1;
            },
            "state.dat");
        game.writeSave("saveg.dat", game.readSave("state.dat"));
        if (!own)
            game.playerData = game.game + "/the-player";
        CVeltaneHarness player(game, 2, HarnessLua::Real);
        logFromTheStart();
        EXPECT_FALSE(player.boot("[var name=booted data=1]\n[stop]\n", "start.iet"));
        for (int frame = 0; frame < 3; ++frame)
            player.runFrame();
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(player.saves().stateRestores, 0);
        EXPECT_TRUE(contains(player.takeLogLines(), "saveg.dat: このファイル名で読み込めるのはグローバルデータだけのため"));
        EXPECT_EQ(player.getString("booted"), "1");
        EXPECT_EQ(player.status(), CVeltane::STATUS_STOP);
    }
}


// A state that reaches the restore without the check of a save file's frames (Lua's in-memory
// state, or a file whose damaged key tables showed that check other frames) keeps no frame's
// name of a script in the save folder, which the player's next save would write back.
TEST_F(UntrustedSave, ARestoredFrameInAScriptOfTheSaveFolderKeepsNoName) {
    CVeltaneHarness harness(folders);
    logFromTheStart();
    ASSERT_FALSE(harness.boot("[stop]\n[stop]\n"));
    harness.runFrame();
    CVeltane &v = harness.veltane();
    v.callStack.push_back(CVeltane::CCaret("save/evil", 1));
    v.restoreStateFromMemory(v.saveStateToMemory());
    ASSERT_EQ(v.callStack.size(), 1u);
    EXPECT_EQ(v.callStack.front().fileName, "");
    EXPECT_EQ(v.caret.fileName, "main.iet");
    EXPECT_TRUE(contains(harness.takeLogLines(), std::string("save/evil: ") + kNoScriptThere));
}

} // namespace
} // namespace veltane::test
