// The mark of Lua code that runs for a block a foreign save brought, with a live Lua state: what
// marked code makes (functions, coroutines, what it loads) runs marked wherever and whenever it
// runs, through pluto's streams too, and the game's own code around it stays unmarked.
// Each case ends in a probe that tries one act outside the game (looking at a file by its
// absolute name, refused for marked code) and queues a tag named after the case (marked when
// the code runs marked).
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "lua.h"

#include "common/VeltaneHarness.h"
#include "language/ScriptBlock.h"
#include "lua/Lua.h"
#include "script/Veltane.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;

const char *const kRefused = "別の環境のセーブデータから来た e:isFileExists は";

class LuaMark : public testing::Test {
protected:
    LuaMark() : harness(2, nullptr, HarnessLua::Real) {}
    void SetUp() override {
        harness.writeFile("data.bin", "data");
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.runFrame();
        run("OUTSIDE = '" + harness.gameFolder() + "/data.bin'\n"
            "results = {}\n"
            "function probe(e, name)\n"
            "  results[name] = tostring(e:isFileExists(OUTSIDE))\n"
            "  e:enqueueTag(name)\n"
            "end\n");
        harness.collectLog(1);
    }
    CVeltane &v() { return harness.veltane(); }
    CLua &lua() { return harness.luaHost(); }
    void run(const std::string &code) { ASSERT_FALSE(lua().runString(code)) << lua().errorText; }
    // Calls a Lua function of the game as a calllua block does; marked, the block is one that a
    // foreign save brought.
    void callFor(bool marked, const std::string &function) {
        CScriptBlock call("calllua");
        call.attributes["function"] = function;
        call.marked = marked;
        harness.dispatch(call);
    }
    void clear() {
        run("results = {}");
        v().caret.queue.clear();
        harness.takeLogLines();
    }
    // Whether the probe of the case ran marked: its look at the file was refused with the
    // warning, and its tag was queued marked. Fails the test when the probe did not run or
    // its two signs disagree.
    bool probedMarked(const std::string &name) {
        lua_State *L = lua().getState();
        lua_getglobal(L, "results");
        lua_getfield(L, -1, name.c_str());
        const std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no probe)";
        lua_pop(L, 2);
        EXPECT_TRUE(result == "nil" || result == "true") << name << ": " << result;
        const auto queued = std::find_if(v().caret.queue.begin(), v().caret.queue.end(),
                                         [&](const CScriptBlock &block) { return block.name == name; });
        EXPECT_NE(queued, v().caret.queue.end()) << name;
        if (queued != v().caret.queue.end()) {
            EXPECT_EQ(queued->marked, result == "nil") << name;
        }
        return result == "nil";
    }
    // The warnings of refused looks since the last call.
    size_t refusals() {
        const std::vector<std::string> log = harness.takeLogLines();
        return static_cast<size_t>(std::count_if(
            log.begin(), log.end(), [](const std::string &line) { return line.find(kRefused) != std::string::npos; }));
    }
    CVeltaneHarness harness;
};

// Jobs that Lua run for a block queues for later, run by the game's own onEnterFrame hook:
// each job made while marked code ran stays marked, however it was made, and the game's own
// code that calls it is marked for that call only. The same jobs queued by the game's own block are not marked. The hook
// calls each job through a tail call of its own, so that a marked function entered by a tail
// call from unmarked code is covered too.
TEST_F(LuaMark, JobsThatMarkedCodeQueuesRunMarkedWhenTheGameRunsThem) {
    run("jobs = {}\n"
        "function runJobs(e)\n"
        "  local function call(job) return job(e) end\n"
        "  local pending = jobs\n"
        "  jobs = {}\n"
        "  for _, job in ipairs(pending) do call(job) end\n"
        "end\n"
        "function gameProbe(e, name) probe(e, name) end\n"
        "function gameMakesJob(name) return function(e) probe(e, name) end end\n"
        "gameTable = {}\n"
        "function queueJobs(e)\n"
        "  jobs[#jobs + 1] = function(e) probe(e, 'closure') end\n"
        "  jobs[#jobs + 1] = gameMakesJob('made by a game function')\n"
        "  jobs[#jobs + 1] = loadstring(\"local e = ... probe(e, 'loadstring')\")\n"
        "  jobs[#jobs + 1] = assert(load(coroutine.wrap(function() coroutine.yield(\"probe(..., 'load')\") end)))\n"
        "  jobs[#jobs + 1] = coroutine.wrap(function(e) probe(e, 'coroutine.wrap') end)\n"
        "  local co = coroutine.create(function(e) probe(e, 'coroutine') end)\n"
        "  jobs[#jobs + 1] = function(e) coroutine.resume(co, e) end\n"
        "  jobs[#jobs + 1] = function(e) return gameProbe(e, 'a game function it tail-calls') end\n"
        "  jobs[#jobs + 1] = function(e)\n"
        "    jobs[#jobs + 1] = function(e) probe(e, 'made when the game ran it') end\n"
        "  end\n"
        "  gameTable = setmetatable({}, {__index = function(t, name) probe(e, name) end})\n"
        "end\n"
        "function setUp(e)\n"
        "  e:setEventHandler({onEnterFrame = 'runJobs'})\n"
        "end\n"
        "function readGameTable(e) local _ = gameTable['a metamethod'] end\n");
    callFor(false, "setUp");
    const char *const cases[] = {
        "closure",     "made by a game function", "loadstring", "load", "coroutine.wrap",
        "coroutine",   "a game function it tail-calls", "made when the game ran it", "a metamethod",
    };
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "queued by marked code" : "queued by the game's own code");
        clear();
        callFor(marked, "queueJobs");
        EXPECT_EQ(refusals(), 0u) << "queueing acts on nothing";
        EXPECT_FALSE(v().isHookMarked(v().onEnterFrame));
        harness.runFrame();
        harness.runFrame(); // the job made while the game ran the first ones
        callFor(false, "readGameTable");
        for (const char *name : cases)
            EXPECT_EQ(probedMarked(name), marked) << name;
        EXPECT_EQ(refusals(), marked ? std::size(cases) : 0u);
    }
}

// A coroutine and a function that marked code made keep the mark through pluto.persist and
// pluto.unpersist run by the game's own code, and run marked when the game's own code resumes
// or calls the copies; so does a coroutine that marked code made over a game function and never
// started, whose only mark is the thread's own. Writing a stream marks nothing. Marked code
// reads no code back from a stream, whoever wrote it: nothing comes back.
TEST_F(LuaMark, PlutoKeepsTheMarkOfFunctionsAndCoroutines) {
    run("function gameJob(e) probe(e, 'an unstarted coroutine') end\n"
        "function make(e)\n"
        "  made = {}\n"
        "  made.job = function() probe(e, 'function') end\n"
        "  made.co = coroutine.create(function() coroutine.yield() probe(e, 'coroutine') end)\n"
        "  coroutine.resume(made.co)\n"
        "  made.fresh = coroutine.create(gameJob)\n"
        "end\n"
        "function persist(e)\n"
        "  stream = pluto.persist({[e] = 'e', [coroutine.yield] = 'yield'}, made)\n"
        "end\n"
        "function unpersist(e)\n"
        "  copy = pluto.unpersist({e = e, yield = coroutine.yield}, stream)\n"
        "end\n"
        "function runCopy(e)\n"
        "  copy.job()\n"
        "  coroutine.resume(copy.co)\n"
        "  coroutine.resume(copy.fresh, e)\n"
        "end\n");
    const char *const refusedStream = "pluto.unpersist: 別の環境のセーブデータのために動くLuaには";
    const struct {
        const char *name;
        bool madeMarked, persistedMarked, unpersistedMarked;
        bool runsMarked;
    } cases[] = {
        {"made by marked code", true, false, false, true},
        {"made and written by marked code", true, true, false, true},
        {"the game's own", false, false, false, false},
        {"written by marked code", false, true, false, false},
        {"read by marked code", false, false, true, false},
        {"made, written and read by marked code", true, true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        run("copy = nil");
        callFor(c.madeMarked, "make");
        callFor(c.persistedMarked, "persist");
        callFor(c.unpersistedMarked, "unpersist");
        const std::vector<std::string> log = harness.takeLogLines();
        const bool refused = std::any_of(log.begin(), log.end(), [&](const std::string &line) {
            return line.find(refusedStream) != std::string::npos;
        });
        EXPECT_EQ(refused, c.unpersistedMarked);
        if (c.unpersistedMarked) {
            run("assert(copy == nil)");
            continue;
        }
        callFor(false, "runCopy");
        EXPECT_EQ(probedMarked("function"), c.runsMarked);
        EXPECT_EQ(probedMarked("coroutine"), c.runsMarked);
        EXPECT_EQ(probedMarked("an unstarted coroutine"), c.runsMarked);
        EXPECT_EQ(refusals(), c.runsMarked ? 3u : 0u);
    }
}

// The mark goes with calls and with what marked code made, and nowhere else: a function that
// marked code made is marked when the game's own code calls it, while the game's own
// functions and coroutines, made before or after a marked run, run unmarked for the game, also
// after a marked run ended in an error and after an error unwound out of a marked function
// into the game's own code. A game coroutine that marked code resumes (directly or through
// another coroutine, from a marked run or from a marked function that the game called) runs
// marked while it is resumed so, and unmarked when the game resumes it.
TEST_F(LuaMark, TheMarkGoesWithCallsAndWhatMarkedCodeMadeAndNowhereElse) {
    run("function before(e, name) probe(e, name) end\n"
        "gameCo = coroutine.create(function(e, name)\n"
        "  while true do probe(e, name) e, name = coroutine.yield() end\n"
        "end)\n"
        "inner = coroutine.create(function(e, name)\n"
        "  while true do probe(e, name) e, name = coroutine.yield() end\n"
        "end)\n"
        "chain = coroutine.wrap(function(e, name)\n"
        "  while true do coroutine.resume(inner, e, name) e, name = coroutine.yield() end\n"
        "end)\n"
        "function markedRun(e)\n"
        "  marked = function(e, name) probe(e, name) end\n"
        "  failing = function() error('on purpose') end\n"
        "  resumeFor = function(e, name)\n"
        "    coroutine.resume(gameCo, e, name)\n"
        "    chain(e, name .. ' through another')\n"
        "  end\n"
        "  before(e, 'a game function called by marked code')\n"
        "  coroutine.resume(gameCo, e, 'a game coroutine resumed by marked code')\n"
        "  chain(e, 'a game coroutine resumed through another by marked code')\n"
        "end\n"
        "function markedRunThatFails(e) failing() end\n"
        "function start(e) coroutine.resume(gameCo, e, 'start') chain(e, 'start') end\n"
        "function gameRun(e)\n"
        "  before(e, 'a game function made before')\n"
        "  marked(e, 'a marked function called by the game')\n"
        "  resumeFor(e, 'a game coroutine that a marked function resumes')\n"
        "  assert(not pcall(failing))\n"
        "  probe(e, 'the game after an error in a marked function')\n"
        "  local after = function(name) probe(e, name) end\n"
        "  after('a game function made after')\n"
        "  coroutine.resume(gameCo, e, 'a game coroutine resumed by the game')\n"
        "  chain(e, 'a game coroutine resumed through another by the game')\n"
        "end\n");
    // The game starts its coroutines itself, so that their first frames are its own.
    callFor(false, "start");
    clear();
    callFor(true, "markedRun");
    callFor(true, "markedRunThatFails");
    callFor(false, "gameRun");
    const struct {
        const char *name;
        bool marked;
    } cases[] = {
        {"a game function called by marked code", true},
        {"a game coroutine resumed by marked code", true},
        {"a game coroutine resumed through another by marked code", true},
        {"a marked function called by the game", true},
        {"a game coroutine that a marked function resumes", true},
        {"a game coroutine that a marked function resumes through another", true},
        {"a game function made before", false},
        {"the game after an error in a marked function", false},
        {"a game function made after", false},
        {"a game coroutine resumed by the game", false},
        {"a game coroutine resumed through another by the game", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(probedMarked(c.name), c.marked) << c.name;
}

} // namespace
} // namespace veltane
