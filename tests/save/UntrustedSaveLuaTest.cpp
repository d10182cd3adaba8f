// The game's Lua run for a save from elsewhere: only the game's own functions, and under the
// save's mark, whenever what it made runs.
#include "save/UntrustedSaveSupport.h"

#include "platform/Clock.h"
#include "trust/Question.h"

namespace veltane::test {
namespace {

using namespace untrusted;


// A foreign save's reactions and hooks may call only the Lua functions the game's scripts
// wrote, found without running a metamethod; the player's own save keeps all of them.
TEST_F(UntrustedSave, ForeignLuaCallsReachOnlyTheGamesOwnFunctions) {
    const char *const gameLua = "game = {}\n"
                                "function game.onKey(e) keyed = (keyed or 0) + 1 end\n"
                                "function game.tick(e) ticks = (ticks or 0) + 1 end\n"
                                "trap = setmetatable({}, {__index = function(t, k) tripped = true\n"
                                "  return function() tripped = true end end})\n";
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[var name=fn data=os.time]\n[stop]\n"));
        other.runFrame();
        CVeltane &v = other.veltane();
        // Keys B to E, which no role uses.
        const std::pair<int, const char *> calls[] = {
            {66, "os.time"}, {67, "trap.x"}, {68, "game.onKey"}, {69, "$fn"}};
        for (const auto &[key, function] : calls)
            v.pushHandlers[key] = block(
                "setonpush", {{"key", std::to_string(key)}, {"handler", "calllua"}, {"function", function}});
        v.onEnterFrame = "game.tick";
        v.onClickWaitIn = "os.time";
        v.onInputEvent = "trap.y";
        other.dispatchText("[save file=slot.dat]");
    }
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own" : "foreign");
        if (!own)
            becomeAnotherInstallation();
        CVeltaneHarness player(folders, 2, HarnessLua::Real);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        ASSERT_FALSE(player.luaHost().runString(gameLua));
        player.dispatchText("[load file=slot.dat]");
        ASSERT_EQ(player.saves().lastRestoreForeign, !own);
        CVeltane &v = player.veltane();
        EXPECT_EQ(v.onEnterFrame, "game.tick");
        EXPECT_EQ(v.onClickWaitIn, own ? "os.time" : "");
        EXPECT_EQ(v.onInputEvent, own ? "trap.y" : "");
        player.runFrame();
        for (int key : {66, 67, 68, 69})
            player.press(key);

        lua_State *L = player.luaHost().getState();
        const auto number = [L](const char *name) {
            lua_getglobal(L, name);
            const double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
            lua_pop(L, 1);
            return value;
        };
        lua_getglobal(L, "tripped");
        EXPECT_EQ(lua_toboolean(L, -1) != 0, own) << "only the player's own save reaches the metamethod";
        lua_pop(L, 1);
        EXPECT_EQ(number("keyed"), 1);
        EXPECT_GT(number("ticks"), 0);

        const std::vector<std::string> log = player.takeLogLines();
        for (const std::string what : {"[calllua function=\"os.time\"", "[calllua function=\"trap.x\"",
                                       "onClickWaitIn=os.time", "onInputEvent=trap.y"})
            EXPECT_EQ(contains(log, refusal(what)), !own) << what;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string &line) {
                                    return line.find(refusal("[calllua function=\"os.time\"")) !=
                                           std::string::npos;
                                }),
                  own ? 0 : 2)
            << "$fn is judged by its value";
        EXPECT_FALSE(contains(log, "game.onKey"));
    }
}


// The game's own Lua, run for a foreign save (a reaction's calllua, a hook the save named),
// acts under the save's mark: the tags it issues, queues or leaves to a coroutine for later
// are refused where they would act outside the game, and so the player's file outlives an
// ordinary helper of the game that deletes what it is told to. The same helper, called by the
// game's own scenario afterwards, still deletes: the mark does not stay on the helper.
TEST_F(UntrustedSave, TheGamesLuaRunsUnderTheMarkOfTheForeignBlockItRunsFor) {
    COutside outside;
    const auto target = [&](int n) { return outside.folder + "/keep" + std::to_string(n) + ".txt"; };
    const char *const gameLua =
        "function helper(e, a) e:tag({'file', command = 'delete', target = a.target}) end\n"
        "function later(e, a) e:enqueueTag({'file', command = 'delete', target = a.target}) end\n"
        "function startWorker(e, a)\n"
        "  worker = coroutine.create(function() coroutine.yield()\n"
        "    e:tag({'file', command = 'delete', target = a.target}) end)\n"
        "  coroutine.resume(worker)\n"
        "end\n"
        "function loaded(e) e:tag({'file', command = 'delete', target = onLoadTarget}) end\n";
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        CVeltane &v = other.veltane();
        const std::pair<int, const char *> calls[] = {{13, "helper"}, {14, "later"}, {15, "startWorker"}};
        for (const auto &[key, function] : calls)
            v.pushHandlers[key] = block("setonpush", {{"key", std::to_string(key)},
                                                      {"handler", "calllua"},
                                                      {"function", function},
                                                      {"target", target(key)}});
        v.onLoad = "loaded";
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    for (int n : {13, 14, 15, 16})
        writeFile(target(n), "the player's own file");
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n"));
    ASSERT_FALSE(player.luaHost().runString(gameLua + ("onLoadTarget = '" + target(16) + "'\n")));
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    player.runFrame();
    for (int key : {13, 14, 15})
        player.press(key);
    // The game's own code resumes the coroutine that the foreign run made.
    ASSERT_FALSE(player.luaHost().runString("coroutine.resume(worker)"));
    for (int frame = 0; frame < 3; ++frame)
        player.runFrame();

    for (int n : {13, 14, 15, 16})
        EXPECT_EQ(readFile(target(n)), "the player's own file") << n;
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string &line) { return line.find(refusal("[file ")) != std::string::npos; }),
              4);

    // The game's own block calls the same helper, which deletes.
    player.dispatchText("[calllua function=helper target=" + target(13) + "]");
    EXPECT_FALSE(fs::exists(target(13)));

    // Saved again by the player, the hook the foreign save named still runs marked.
    player.dispatchText("[save file=again.dat]");
    CVeltaneHarness later(folders, 2, HarnessLua::Real);
    ASSERT_FALSE(later.boot("[stop]\n"));
    ASSERT_FALSE(later.luaHost().runString(gameLua + ("onLoadTarget = '" + target(16) + "'\n")));
    later.collectLog(1);
    later.dispatchText("[load file=again.dat]");
    ASSERT_FALSE(later.saves().lastRestoreForeign);
    EXPECT_EQ(readFile(target(16)), "the player's own file");
    EXPECT_TRUE(contains(later.takeLogLines(), refusal("[file ")));
}


// Jobs that the game's Lua queues while it runs for a foreign save's reaction are run later by
// the game's own onEnterFrame hook: a function, and a coroutine that the game keeps as a pluto
// stream and reads back. Both act under the save's mark, so the player's files outlive the
// game's helper that deletes what it is told to; the same job queued by the game's own
// scenario deletes.
TEST_F(UntrustedSave, AJobThatForeignLuaQueuedRunsMarkedWhenTheGameRunsIt) {
    COutside outside;
    const auto target = [&](int n) { return outside.folder + "/keep" + std::to_string(n) + ".txt"; };
    const std::string gameLua =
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
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        CVeltane &v = other.veltane();
        const std::pair<int, const char *> calls[] = {{13, "queueDelete"}, {14, "keepDelete"}};
        for (const auto &[key, function] : calls)
            v.pushHandlers[key] = block("setonpush", {{"key", std::to_string(key)},
                                                      {"handler", "calllua"},
                                                      {"function", function},
                                                      {"target", target(key)}});
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    for (int n : {13, 14})
        writeFile(target(n), "the player's own file");
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n"));
    ASSERT_FALSE(player.luaHost().runString(gameLua));
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    // The game's own scenario sets its hook after the load.
    player.dispatchText("[calllua function=setUp]");
    ASSERT_FALSE(player.veltane().isHookMarked(player.veltane().onEnterFrame));
    player.runFrame();
    for (int key : {13, 14})
        player.press(key);
    for (int frame = 0; frame < 3; ++frame)
        player.runFrame();

    for (int n : {13, 14})
        EXPECT_EQ(readFile(target(n)), "the player's own file") << n;
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string &line) { return line.find(refusal("[file ")) != std::string::npos; }),
              2);

    // Queued by the game's own block, the same jobs delete.
    player.dispatchText("[calllua function=queueDelete target=" + target(13) + "]");
    player.dispatchText("[calllua function=keepDelete target=" + target(14) + "]");
    player.runFrame();
    EXPECT_FALSE(fs::exists(target(13)));
    EXPECT_FALSE(fs::exists(target(14)));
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
// have the call stopped after answering, whether the call is the game's own or runs marked.
TEST_F(UntrustedSave, ThePlayersTimeOnTheQuestionIsNotTheLuaCallsTime) {
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    trust::setQuestionHook([](const std::string &, const std::string &) {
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
                                                "  local x = 0 for i = 1, 100000 do x = x + 1 end\n"
                                                "  answered = x\n"
                                                "end\n"));
        CScriptBlock call = block("calllua", {{"function", "loadForeign"}});
        call.foreign = marked;
        player.dispatch(call);
        EXPECT_TRUE(player.saves().lastRestoreForeign);
        lua_State *L = player.luaHost().getState();
        lua_getglobal(L, "answered");
        EXPECT_EQ(lua_tonumber(L, -1), 100000);
        lua_pop(L, 1);
        EXPECT_FALSE(contains(player.takeLogLines(), "を超えたため、中断しました。"));
    }
}

} // namespace
} // namespace veltane::test
