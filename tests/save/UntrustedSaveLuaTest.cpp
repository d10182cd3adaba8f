// The game's Lua run for a save from elsewhere: only the game's own functions, and under the
// save's mark, whenever what it made runs.
#include "save/UntrustedSaveSupport.h"

#include "platform/Clock.h"
#include "trust/Question.h"

namespace veltane::test {
namespace {

using namespace untrusted;


// A foreign save's reactions and hooks may call only the Lua functions the game's scripts
// wrote, found without running a metamethod; the player's own save keeps all of them. Each row
// is a save of its own, loaded as the player's own and as another installation's.
TEST_F(UntrustedSave, ForeignLuaCallsReachOnlyTheGamesOwnFunctions) {
    const char *const gameLua = "game = {}\n"
                                "function game.onKey(e) keyed = (keyed or 0) + 1 end\n"
                                "function game.tick(e) ticks = (ticks or 0) + 1 end\n"
                                "trap = setmetatable({}, {__index = function(t, k) tripped = true\n"
                                "  return function() tripped = true end end})\n";
    // Key B, which no role uses.
    constexpr int kKey = 66;
    struct Case {
        const char *what;
        std::string CVeltane::*hook; // the hook that names the function; none: key B's reaction
        const char *function;        // as the save names it
        // What the player's game does after the load that would run it; none: nothing does, and
        // only the load's judgement of the name is at issue.
        std::function<void(CVeltaneHarness &)> use;
        const char *refused; // what the log names when a foreign save names it; none: a game function
        const char *sets;    // the global that its run sets; none: nothing to see
    };
    const auto pressKey = [](CVeltaneHarness &h) { h.press(kKey); };
    const Case cases[] = {
        {"a reaction calls a library function", nullptr, "os.time", pressKey, "[calllua function=\"os.time\"",
         nullptr},
        {"a reaction calls through a metamethod", nullptr, "trap.x", pressKey, "[calllua function=\"trap.x\"",
         "tripped"},
        {"a reaction calls the game's function", nullptr, "game.onKey", pressKey, nullptr, "keyed"},
        // Judged by its value, the library function.
        {"a reaction's function is a variable", nullptr, "$fn", pressKey, "[calllua function=\"os.time\"",
         nullptr},
        {"the frame hook is the game's function", &CVeltane::onEnterFrame, "game.tick",
         [](CVeltaneHarness &h) { h.runFrame(); }, nullptr, "ticks"},
        {"the click-wait hook is a library function", &CVeltane::onClickWaitIn, "os.time",
         [](CVeltaneHarness &h) { h.dispatchText("[@]"); }, "onClickWaitIn=os.time", nullptr},
        {"the input hook is found through a metamethod", &CVeltane::onInputEvent, "trap.y", nullptr,
         "onInputEvent=trap.y", "tripped"},
    };
    for (const Case &c : cases) {
        CHarnessFolders game;
        {
            CVeltaneHarness other(game, 2, HarnessLua::Real);
            ASSERT_FALSE(other.boot("[var name=fn data=os.time]\n[stop]\n"));
            other.runFrame();
            CVeltane &v = other.veltane();
            if (c.hook)
                v.*c.hook = c.function;
            else
                v.pushHandlers[kKey] =
                    block("setonpush",
                          {{"key", std::to_string(kKey)}, {"handler", "calllua"}, {"function", c.function}});
            other.dispatchText("[save file=slot.dat]");
        }
        for (bool own : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (own ? ", the player's own save" : ", a foreign save"));
            if (!own)
                game.playerData = game.game + "/another-player";
            // The game's function runs either way; anything else only from the player's own save.
            const bool runs = own || !c.refused;
            CVeltaneHarness player(game, 2, HarnessLua::Real);
            logFromTheStart();
            ASSERT_FALSE(player.boot("[stop]\n"));
            ASSERT_FALSE(player.luaHost().runString(gameLua));
            player.dispatchText("[load file=slot.dat]");
            ASSERT_EQ(player.saves().lastRestoreForeign, !own);
            if (c.hook) {
                EXPECT_EQ(player.veltane().*c.hook, runs ? c.function : "");
            }
            player.runFrame();
            if (c.use)
                c.use(player);

            if (c.sets) {
                lua_State *L = player.luaHost().getState();
                lua_getglobal(L, c.sets);
                EXPECT_EQ(!lua_isnil(L, -1), runs && c.use) << c.sets;
                lua_pop(L, 1);
            }
            const std::vector<std::string> log = player.takeLogLines();
            if (c.refused) {
                EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                        [&](const std::string &line) {
                                            return line.find(refusal(c.refused)) != std::string::npos;
                                        }),
                          own ? 0 : 1);
            } else {
                EXPECT_FALSE(contains(log, c.function));
            }
        }
    }
}


// The game's Lua for the tests below: ordinary helpers that delete the file they are told to
// (a.target; a hook gets no arguments, and takes hookTarget), each in a way of its own, and a
// frame hook that runs the jobs helpers left.
const char *const kDeletingHelpers =
    "function helper(e, a) e:tag({'file', command = 'delete', target = a.target}) end\n"
    "function later(e, a) e:enqueueTag({'file', command = 'delete', target = a.target}) end\n"
    "function startWorker(e, a)\n"
    "  worker = coroutine.create(function() coroutine.yield()\n"
    "    e:tag({'file', command = 'delete', target = a.target}) end)\n"
    "  coroutine.resume(worker)\n"
    "end\n"
    "function loaded(e) e:tag({'file', command = 'delete', target = hookTarget}) end\n"
    "jobs = {}\n"
    "function queueDelete(e, a)\n"
    "  jobs[#jobs + 1] = function() e:tag({'file', command = 'delete', target = a.target}) end\n"
    "end\n"
    "function keepDelete(e, a)\n"
    "  local job = coroutine.create(function()\n"
    "    coroutine.yield() e:tag({'file', command = 'delete', target = a.target}) end)\n"
    "  coroutine.resume(job)\n"
    "  kept = pluto.persist({[e] = 'e', [coroutine.yield] = 'yield'}, job)\n"
    "end\n"
    "function runJobs(e)\n"
    "  local pending = jobs\n"
    "  jobs = {}\n"
    "  for _, job in ipairs(pending) do job() end\n"
    "  if kept then\n"
    "    coroutine.resume(pluto.unpersist({e = e, yield = coroutine.yield}, kept))\n"
    "    kept = nil\n"
    "  end\n"
    "end\n"
    "function setUp(e) e:setEventHandler({onEnterFrame = 'runJobs'}) end\n";

// A helper that a foreign save names, and what the game's own code does after it ran.
struct MarkedHelper {
    const char *what;
    const char *function;
    bool onLoad;        // the save names it as its onLoad hook; else key 13's reaction calls it
    const char *resume; // Lua the game's own code runs after the key ("": none)
};

// A foreign save names the helper, and the player loads it: the helper, and what it left that
// the game's own code runs later, act under the save's mark, so the player's file outside the
// game outlives it, and the refusal is logged once. So again after the player saves the game
// and loads that save, which keeps the mark. The same helper called by the game's own block
// deletes: the mark does not stay on the helper.
void expectTheMarkKeepsThePlayersFile(const MarkedHelper &c) {
    SCOPED_TRACE(c.what);
    CHarnessFolders game;
    COutside outside;
    const std::string target = outside.folder + "/keep.txt";
    const std::string gameLua = std::string(kDeletingHelpers) + "hookTarget = '" + target + "'\n";
    {
        CVeltaneHarness other(game, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        CVeltane &v = other.veltane();
        if (c.onLoad)
            v.onLoad = c.function;
        else
            v.pushHandlers[13] =
                block("setonpush",
                      {{"key", "13"}, {"handler", "calllua"}, {"function", c.function}, {"target", target}});
        other.dispatchText("[save file=slot.dat]");
    }
    game.playerData = game.game + "/the-player";
    writeFile(target, "the player's own file");
    // Loads the save, and plays: the game's own scenario sets its frame hook, the player
    // presses the key, the game's own code resumes what it keeps, frames pass.
    const auto loadAndPlay = [&](CVeltaneHarness &player, const std::string &save, bool foreign) {
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        ASSERT_FALSE(player.luaHost().runString(gameLua));
        player.dispatchText("[load file=" + save + "]");
        ASSERT_EQ(player.saves().lastRestoreForeign, foreign);
        player.dispatchText("[calllua function=setUp]");
        ASSERT_FALSE(player.veltane().isHookMarked(player.veltane().onEnterFrame));
        player.runFrame();
        player.press(13);
        if (*c.resume) {
            ASSERT_FALSE(player.luaHost().runString(c.resume));
        }
        for (int frame = 0; frame < 3; ++frame)
            player.runFrame();
        EXPECT_EQ(readFile(target), "the player's own file");
        const std::vector<std::string> log = player.takeLogLines();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string &line) {
                                    return line.find(refusal("[file ")) != std::string::npos;
                                }),
                  1);
    };
    {
        CVeltaneHarness player(game, 2, HarnessLua::Real);
        loadAndPlay(player, "slot.dat", true);
        player.dispatchText("[save file=again.dat]");

        // The game's own scenario calls the same helper (sets the same reaction, or calls the
        // hook's function), which deletes.
        player.dispatchText(c.onLoad ? std::string("[calllua function=") + c.function + "]"
                                     : std::string("[setonpush key=13 handler=calllua function=") +
                                           c.function + " target=" + target + "]");
        player.press(13);
        if (*c.resume) {
            ASSERT_FALSE(player.luaHost().runString(c.resume));
        }
        player.runFrame();
        EXPECT_FALSE(fs::exists(target));
    }
    writeFile(target, "the player's own file");
    SCOPED_TRACE("saved again by the player");
    CVeltaneHarness later(game, 2, HarnessLua::Real);
    loadAndPlay(later, "again.dat", false);
}


// The game's own Lua, run for a foreign save (a reaction's calllua, a hook the save named),
// acts under the save's mark: the tags it issues, queues or leaves to a coroutine for later
// are refused where they would act outside the game.
TEST_F(UntrustedSave, TheGamesLuaRunsUnderTheMarkOfTheForeignBlockItRunsFor) {
    const MarkedHelper cases[] = {
        {"a reaction's helper issues the tag", "helper", false, ""},
        {"a reaction's helper queues the tag", "later", false, ""},
        {"a reaction's helper leaves the tag to a coroutine that the game resumes", "startWorker", false,
         "coroutine.resume(worker)"},
        {"the save's onLoad hook issues the tag", "loaded", true, ""},
    };
    for (const MarkedHelper &c : cases)
        expectTheMarkKeepsThePlayersFile(c);
}


// Jobs that the game's Lua queues while it runs for a foreign save's reaction are run later by
// the game's own onEnterFrame hook, which the game's own scenario set: a function, and a
// coroutine that the game keeps as a pluto stream and reads back. Both act under the save's mark.
TEST_F(UntrustedSave, AJobThatForeignLuaQueuedRunsMarkedWhenTheGameRunsIt) {
    const MarkedHelper cases[] = {
        {"a job function", "queueDelete", false, ""},
        {"a coroutine kept as a pluto stream", "keepDelete", false, ""},
    };
    for (const MarkedHelper &c : cases)
        expectTheMarkKeepsThePlayersFile(c);
}



// A save carries code when the game keeps a pluto stream in a variable: here the game's onSave
// keeps a job, and its onLoad reads the job back and runs it. A foreign save names that onLoad
// hook and brings a job of its own that writes a file and starts a process; run for the
// foreign save, the hook reads no code back and nothing of the job runs. The player's own save
// of the same game runs its job.
TEST_F(UntrustedSave, AStreamAForeignSaveCarriesRunsNothingWhenTheGamesOnLoadReadsIt) {
    COutside outside;
    const std::string written = outside.folder + "/written";
    const std::string started = outside.folder + "/started";
    const std::string gameLua =
        "function toHex(s) return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end\n"
        "function fromHex(h) return (h:gsub('..', function(x) return string.char(tonumber(x, 16)) end)) end\n"
        "function keep(e, job) e:tag({'var', name = 'kept', data = 'job:' .. toHex(pluto.persist({}, job))}) end\n"
        "function loaded(e)\n"
        "  local job = pluto.unpersist({}, fromHex(e:var('kept'):sub(5)))\n"
        "  job()\n"
        "end\n";
    const std::string job = "keep(e, function()\n"
                            "  local f = io.open('" + written + "', 'w') f:write('x') f:close()\n"
                            "  os.execute('touch " + started + "')\n"
                            "end)\n";
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own" : "foreign");
        {
            CVeltaneHarness maker(folders, 2, HarnessLua::Real);
            ASSERT_FALSE(maker.boot("[stop]\n"));
            ASSERT_FALSE(maker.luaHost().runString(gameLua + "function makeJob(e)\n" + job + "end\n"));
            maker.dispatchText("[calllua function=makeJob]");
            maker.veltane().onLoad = "loaded";
            maker.dispatchText("[save file=slot.dat]");
        }
        if (!own)
            becomeAnotherInstallation();
        CVeltaneHarness player(folders, 2, HarnessLua::Real);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        ASSERT_FALSE(player.luaHost().runString(gameLua));
        player.dispatchText("[load file=slot.dat]");
        ASSERT_EQ(player.saves().lastRestoreForeign, !own);
        player.runFrame();
        EXPECT_EQ(fs::exists(written), own);
        EXPECT_EQ(fs::exists(started), own);
        const std::vector<std::string> log = player.takeLogLines();
        EXPECT_EQ(contains(log, "pluto.unpersist: 別の環境のセーブデータのために動くLuaには"), !own);
        EXPECT_EQ(contains(log, "[Lua] onLoad loaded: "), !own);
        fs::remove(written);
        fs::remove(started);
    }
}


// A foreign save whose blocks call a costly function of the game's (a loop with a bound that
// no machine reaches) holds the game for a moment only: each of its three queued calllua
// blocks is stopped by the budget of marked Lua, frames go on, and the game's own line after
// them runs. The game's own call of the same function keeps the budget of 10 seconds. The
// clock moves on with each reading, as if the loop took time.
TEST_F(UntrustedSave, CostlyLuaThatAForeignSaveCallsStopsWithinTheMarkedBudget) {
    const char *const gameLua = "spins = {}\n"
                                "function spin(e)\n"
                                "  spins[#spins + 1] = e:getFrameNumber()\n"
                                "  local x = 0 for i = 1, 2^50 do x = x + i end\n"
                                "end\n";
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        for (int i = 0; i < 3; ++i)
            other.veltane().caret.queue.push_back(block("calllua", {{"function", "spin"}}));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
    ASSERT_FALSE(player.luaHost().runString(gameLua));
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    const uint32_t firstFrame = player.veltane().frameCounter;
    int frames = 0;
    {
        const ::veltane::testing::Watchdog watchdog("a foreign save's costly calls", std::chrono::seconds(120));
        platform::setTestTimeStepMs(5);
        for (; frames < 20 && player.getString("after") != "1"; ++frames)
            player.runFrame();
        platform::setTestTimeStepMs(0);
    }
    EXPECT_EQ(player.getString("after"), "1");
    EXPECT_EQ(player.veltane().frameCounter, firstFrame + static_cast<uint32_t>(frames));
    lua_State *L = player.luaHost().getState();
    ASSERT_FALSE(player.luaHost().runString("spinCount = #spins first = spins[1] last = spins[#spins]"));
    const auto number = [L](const char *name) {
        lua_getglobal(L, name);
        const double value = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return value;
    };
    EXPECT_EQ(number("spinCount"), 3);
    EXPECT_GT(number("first"), firstFrame);
    EXPECT_LE(number("last"), firstFrame + static_cast<uint32_t>(frames));
    const std::vector<std::string> log = player.takeLogLines();
    const auto count = [&](const char *text) {
        return std::count_if(log.begin(), log.end(),
                             [&](const std::string &line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(count("別の環境のセーブデータのために動くLuaの実行時間が上限の 100 ミリ秒を超えたため、中断しました。"), 3);
    EXPECT_EQ(count("Luaの実行時間が上限の 10 秒を超えたため"), 0);

    // The game's own call of the same function keeps the whole budget.
    {
        const ::veltane::testing::Watchdog watchdog("the game's own costly call", std::chrono::seconds(120));
        platform::setTestTimeStepMs(5);
        player.dispatchText("[calllua function=spin]");
        platform::setTestTimeStepMs(0);
    }
    EXPECT_TRUE(contains(player.takeLogLines(), "Luaの実行時間が上限の 10 秒を超えたため、中断しました。"));
}


// The player's time on the question about a foreign save is not the time of the Lua call that
// led to it (a load that the game's Lua issues): a player who reads for 20 seconds does not
// have the call stopped after answering. A call that runs marked never gets to the question:
// its load of a foreign save is refused without one, and the call goes on.
TEST_F(UntrustedSave, ThePlayersTimeOnTheQuestionIsNotTheLuaCallsTime) {
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    int asked = 0;
    trust::setQuestionHook([&asked](const std::string &, const std::string &) {
        ++asked;
        platform::advanceTestTimeMs(20000);
        return true;
    });
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "a marked call" : "the game's own call");
        CVeltaneHarness player(folders, 2, HarnessLua::Real);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        ASSERT_FALSE(player.luaHost().runString("function loadForeign(e)\n"
                                                "  e:tag({'load', file = 'slot.dat'})\n"
                                                "  local x = 0 for i = 1, steps do x = x + 1 end\n"
                                                "  answered = x\n"
                                                "end\n"));
        // Enough steps that the budget looks at the time after the question; a marked call
        // takes a few of its looks, well within its moment even on a slow, busy machine.
        const int steps = marked ? 20000 : 100000;
        lua_State *state = player.luaHost().getState();
        lua_pushinteger(state, steps);
        lua_setglobal(state, "steps");
        CScriptBlock call = block("calllua", {{"function", "loadForeign"}});
        call.marked = marked;
        asked = 0;
        player.dispatch(call);
        EXPECT_EQ(player.saves().lastRestoreForeign, !marked);
        EXPECT_EQ(asked, marked ? 0 : 1);
        lua_State *L = player.luaHost().getState();
        lua_getglobal(L, "answered");
        EXPECT_EQ(lua_tonumber(L, -1), steps);
        lua_pop(L, 1);
        EXPECT_FALSE(contains(player.takeLogLines(), "を超えたため、中断しました。"));
    }
}

// A function that a foreign save's Lua made keeps its mark when the game's own block calls it
// later: what it opens through the engine object is judged by where the open led, though no
// marked block runs then. The game names its save folder by an alias of its own (":sv/"), where a
// link leads out of the game; the name passes (no such file in the game folder), the open does
// not. The same read made by the game's own function reads the file.
TEST_F(UntrustedSave, AFunctionForeignLuaMadeIsJudgedOnWhatItOpensWhenTheGamesOwnBlockCallsIt) {
    COutside outside;
    writeFile(outside.folder + "/secret.txt", "the player's secret");
    const char *const kGameLua =
        "function plant(e) planted = function(e) return e:file(':sv/link.txt') end end\n"
        "function own(e) return e:file(':sv/link.txt') end\n"
        "function useIt(e, a) read = tostring(_G[a.which](e)) end\n";
    saveButtonGameWithQueue(folders, {block("calllua", {{"function", "plant"}})}, nullptr, HarnessLua::Real);

    becomeAnotherInstallation();
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    ASSERT_FALSE(player.luaHost().runString(kGameLua));
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    fs::create_symlink(outside.folder + "/secret.txt", folders.save + "/link.txt");
    ASSERT_FALSE(
        player.luaHost().runString("function alias(e) e:setMagicPath({'sv', '" + folders.save + "/'}) end"));
    player.dispatchText("[calllua function=alias]");
    player.runFrame(); // the queued block plants its function
    ASSERT_TRUE(player.veltane().caret.queue.empty());
    player.takeLogLines();

    lua_State *L = player.luaHost().getState();
    const auto read = [&](const char *which) {
        player.dispatchText(std::string("[calllua function=useIt which=") + which + "]");
        lua_getglobal(L, "read");
        const std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(nothing)";
        lua_pop(L, 1);
        return text;
    };
    EXPECT_EQ(read("planted"), "nil");
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) {
                                return line.find("link.txt") != std::string::npos &&
                                       line.find("ゲームの外のファイルを指すため使いませんでした。") !=
                                           std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(log);
    EXPECT_EQ(read("own"), "the player's secret");
}

} // namespace
} // namespace veltane::test
