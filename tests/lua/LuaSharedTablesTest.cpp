// What the game's own code shares with Lua that runs for a block a foreign save brought, with a
// live Lua state: Lua's libraries, the globals' standard entries and the metatables of values that
// marked code did not make are read-only to marked code, by every road, while the game's own
// code keeps them writable and marked code keeps the game's own tables and new globals.
#include <gtest/gtest.h>

#include <algorithm>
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

const char *const kShared =
    " はゲームのコードと共有しているため、別の環境のセーブデータのために動くLuaには変えさせません。";
const char *const kWholeGame =
    " はゲーム全体の動きを変えるため、別の環境のセーブデータのために動くLuaには使わせません。";
const char *const kDoor = " はゲームの外に届くため、別の環境のセーブデータのために動くLuaには使わせません。";

// The game's Lua: a class with its metatable, a table of its own state, what a chunk that marked
// code runs finds (T, the target of the case), a look at a table's entries and metatable, and
// a way to put a table back as it was.
const char *const kGameLua =
    "GameClass = {}\n"
    "GameClass.__index = GameClass\n"
    "function GameClass.greet(self) return 'hello' end\n"
    "gameObject = setmetatable({}, GameClass)\n"
    "gameState = {score = 1}\n"
    "results = {}\n"
    "targets = {[\"the strings' metatable\"] = getmetatable(''), string = string, table = table,\n"
    "  math = math, coroutine = coroutine, os = os, io = io, pluto = pluto, _G = _G,\n"
    "  [\"a game class's metatable\"] = GameClass}\n"
    "function setUp(e) targets[\"the engine object's metatable\"] = debug.getmetatable(e) end\n"
    "function shape(t)\n"
    "  local entries = {}\n"
    "  for k, v in pairs(t) do entries[#entries + 1] = tostring(k) .. '=' .. tostring(v) end\n"
    "  table.sort(entries)\n"
    "  return table.concat(entries, ',') .. '|' .. tostring(debug.getmetatable(t))\n"
    "end\n"
    "function prepare(e, a)\n"
    "  T = targets[a.target]\n"
    "  results.saved, results.savedMeta = {}, debug.getmetatable(T)\n"
    "  for k, v in pairs(T) do results.saved[k] = v end\n"
    "  results.before = shape(T)\n"
    "end\n"
    "function attempt(e, a)\n"
    "  local chunk, problem = loadstring(a.code)\n"
    "  if not chunk then results.ok, results.message = false, problem return end\n"
    "  results.ok, results.message = pcall(chunk, e)\n"
    "  results.message = tostring(results.message)\n"
    "end\n"
    "function putBack(e)\n"
    "  results.unchanged = tostring(shape(T) == results.before)\n"
    "  for k in pairs(T) do if results.saved[k] == nil then rawset(T, k, nil) end end\n"
    "  for k, v in pairs(results.saved) do rawset(T, k, v) end\n"
    "  debug.setmetatable(T, results.savedMeta)\n"
    "end\n";

class LuaSharedTables : public testing::Test {
protected:
    LuaSharedTables() : harness(2, nullptr, HarnessLua::Real) {}
    void SetUp() override {
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.runFrame();
        ASSERT_FALSE(lua().runString(kGameLua)) << lua().errorText;
        callFor(false, "setUp", {});
        harness.collectLog(1);
    }
    CLua &lua() { return harness.luaHost(); }
    // Calls a function of the game's as a calllua block does, with the attributes given; marked,
    // the block is one that a foreign save brought.
    void callFor(bool marked, const std::string &function, const AttributeMap &attributes) {
        CScriptBlock call("calllua");
        call.attributes = attributes;
        call.attributes["function"] = function;
        call.marked = marked;
        harness.dispatch(call);
    }
    // Runs code as a chunk of the game's (marked: of marked code) and gives its outcome.
    void attempt(bool marked, const std::string &code) { callFor(marked, "attempt", {{"code", code}}); }
    std::string result(const char *field) {
        lua_State *L = lua().getState();
        lua_getglobal(L, "results");
        lua_getfield(L, -1, field);
        const std::string text = lua_isstring(L, -1)    ? lua_tostring(L, -1)
                                 : lua_toboolean(L, -1) ? "true"
                                                        : "false";
        lua_pop(L, 2);
        return text;
    }
    // The log lines that hold part, since the last call.
    size_t logged(const std::string &part) {
        const std::vector<std::string> log = harness.takeLogLines();
        return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string &line) {
            return line.find(part) != std::string::npos;
        }));
    }
    CVeltaneHarness harness;
};

// Each shared table by each road that writes it, run by marked code and by the game's own. Marked,
// the write is refused with an error that names what was refused (logged once) and the table
// is as it was; the game's own write goes through (and is put back). New entries of the globals
// are the game's state: table.insert adds one, for marked code too. io is a door, refused as such
// before any write.
TEST_F(LuaSharedTables, MarkedCodeChangesNoSharedTableByAnyRoadAndTheGameChangesThemAll) {
    struct Row {
        const char *target;
        const char *key;       // an entry it holds
        const char *entryName; // what an entry's refusal names the table
        const char *tableName; // what setmetatable's refusal names it
        bool door = false;
    };
    const Row rows[] = {
        {"the strings' metatable", "__index", "文字列のメタテーブル", "文字列のメタテーブル"},
        {"string", "upper", "string", "string"},
        {"table", "insert", "table", "table"},
        {"math", "floor", "math", "math"},
        {"coroutine", "wrap", "coroutine", "coroutine"},
        {"os", "time", "os", "os"},
        {"io", "open", "io", "io", true},
        {"pluto", "persist", "pluto", "pluto"},
        {"_G", "print", "_G", "_G"},
        {"a game class's metatable", "greet", "ゲームのメタテーブル", "ゲームのテーブル"},
        {"the engine object's metatable", "__index", "エンジンオブジェクトのメタテーブル",
         "エンジンオブジェクトのメタテーブル"},
    };
    enum class Road { Assignment, ThroughNewindex, Rawset, Insert, Setmetatable };
    const struct {
        Road road;
        const char *what;
    } roads[] = {
        {Road::Assignment, "assignment"},
        {Road::ThroughNewindex, "assignment that a __newindex leads there"},
        {Road::Rawset, "rawset"},
        {Road::Insert, "table.insert"},
        {Road::Setmetatable, "setmetatable"},
    };
    for (const Row &row : rows) {
        for (const auto &road : roads) {
            const std::string key = std::string("'") + row.key + "'";
            std::string code, named;
            switch (road.road) {
            case Road::Assignment:
                code = "T[" + key + "] = loadstring";
                named = std::string(row.entryName) + "." + row.key;
                break;
            case Road::ThroughNewindex:
                code = "setmetatable({}, {__newindex = T})[" + key + "] = loadstring";
                named = std::string(row.entryName) + "." + row.key;
                break;
            case Road::Rawset:
                code = "rawset(T, " + key + ", loadstring)";
                named = std::string(row.entryName) + "." + row.key;
                break;
            case Road::Insert:
                code = "table.insert(T, loadstring)";
                named = std::string(row.entryName) + "[";
                break;
            case Road::Setmetatable:
                code = "setmetatable(T, {})";
                named = std::string(row.tableName) + "のメタテーブル";
                break;
            }
            const bool newGlobal = road.road == Road::Insert && std::string(row.target) == "_G";
            for (bool marked : {true, false}) {
                SCOPED_TRACE(std::string(row.target) + ", " + road.what +
                             (marked ? ", marked" : ", the game's own"));
                callFor(false, "prepare", {{"target", row.target}});
                harness.takeLogLines();
                attempt(marked, code);
                const bool refused = marked && !newGlobal;
                EXPECT_EQ(result("ok"), refused ? "false" : "true") << result("message");
                if (refused) {
                    const std::string expected = row.door ? std::string("io") + kDoor : named;
                    EXPECT_NE(result("message").find(expected), std::string::npos) << result("message");
                    EXPECT_NE(result("message").find(row.door ? kDoor : kShared), std::string::npos);
                    EXPECT_EQ(logged(row.door ? kDoor : kShared), 1u);
                }
                callFor(false, "putBack", {});
                EXPECT_EQ(result("unchanged"), refused ? "true" : "false");
            }
        }
    }
}

// What stays open to marked code: the game's own tables (their entries, rawset, the table
// library, the metatable of its own table set on a game's), new globals and its own tables'
// metatables. Changing the engine object, or its class's table of operations, is refused; so is
// a global the engine put there.
TEST_F(LuaSharedTables, MarkedCodeKeepsTheGamesStateAndItsOwnValues) {
    struct Case {
        const char *what;
        const char *code;
        const char *refused; // what the refusal names; empty: allowed
        const char *after;   // Lua the game evaluates afterwards, true when the change took
    };
    const Case cases[] = {
        {"a game table's entry", "gameState.score = 2", "", "gameState.score == 2"},
        {"a game table, raw", "rawset(gameState, 'level', 3)", "", "gameState.level == 3"},
        {"a game table, through the table library", "table.insert(gameState, 'item')", "",
         "gameState[1] == 'item'"},
        {"a game object's own entry", "gameObject.name = 'x'", "", "rawget(gameObject, 'name') == 'x'"},
        {"a new global", "madeByMarkedCode = 1", "", "madeByMarkedCode == 1"},
        {"its own table with a game class as metatable",
         "ownObject = setmetatable({}, GameClass) ownObject.greeting = ownObject:greet()", "",
         "ownObject.greeting == 'hello'"},
        {"its own metatable, changed later",
         "local meta = {} ownProxy = setmetatable({}, meta) meta.__index = function() return 'own' end", "",
         "ownProxy.anything == 'own'"},
        {"a game object's metatable", "setmetatable(gameObject, nil)", "ゲームのテーブルのメタテーブル",
         "getmetatable(gameObject) == nil"},
        {"a standard global", "print = loadstring", "_G.print", "print == loadstring"},
        {"a standard global, through rawset", "rawset(_G, 'tostring', loadstring)", "_G.tostring",
         "tostring == loadstring"},
        {"an operation of the engine object", "local e = ... e.var = loadstring",
         "エンジンオブジェクトの環境", "false"},
        {"an operation of the engine object's class", "CLua.var = loadstring",
         "エンジンオブジェクトの環境.var", "false"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        harness.takeLogLines();
        attempt(true, c.code);
        const bool refused = *c.refused != '\0';
        EXPECT_EQ(result("ok"), refused ? "false" : "true") << result("message");
        if (refused) {
            EXPECT_NE(result("message").find(std::string(c.refused) + kShared), std::string::npos)
                << result("message");
            EXPECT_EQ(logged(kShared), 1u);
        }
        attempt(false, std::string("return ") + c.after);
        EXPECT_EQ(result("message"), refused ? "false" : "true");
    }
    // The engine object still works for the game.
    attempt(false, "local e = ... e:tag({'var', name = 'shown', data = 'yes'}) return e:var('shown')");
    EXPECT_EQ(result("message"), "yes");
}

// The collector: marked code may collect, step it and count what is held, and each of these does
// its work; it may do nothing that changes how the collector runs for the whole game, and what it
// tried did not happen. The game's own code may do everything, and each takes effect. Each case
// is set up and looked at by the game's own code (a weakly held table that only a finished
// collection takes away; whether garbage many times the memory held is taken as it is made;
// the setting that the next call gives back).
TEST_F(LuaSharedTables, MarkedCodeCollectsButDoesNotChangeTheCollector) {
    const auto game = [&](const std::string &code) {
        EXPECT_FALSE(lua().runString(code)) << lua().errorText;
    };
    game("collectgarbage() local held = collectgarbage('count')\n"
         "function collectorRuns()\n"
         "  local before = collectgarbage('count')\n"
         "  for i = 1, 16 * held do local s = ('x'):rep(1000) .. i end\n"
         "  return collectgarbage('count') < before + 8 * held\n"
         "end");
    const char *const kWeak = "weak = setmetatable({}, {__mode = 'k'}) weak[{}] = true";
    const char *const kCollected = "return next(weak) == nil";
    const struct {
        const char *code;
        const char *refused; // what the refusal names; empty: allowed
        const char *before;  // the game's own set-up
        const char *done;    // the game's own look: true when the call took effect
        const char *after;   // the game's own putting back
    } cases[] = {
        {"collectgarbage()", "", kWeak, kCollected, ""},
        {"collectgarbage('collect')", "", kWeak, kCollected, ""},
        {"results.count = collectgarbage('count')", "", "results.count = nil",
         "return type(results.count) == 'number' and results.count > 0", ""},
        {"for cycle = 1, 2 do repeat until collectgarbage('step', 1) end", "", kWeak, kCollected, ""},
        {"collectgarbage('stop')", "collectgarbage('stop')", "", "return not collectorRuns()",
         "collectgarbage('restart')"},
        {"collectgarbage('restart')", "collectgarbage('restart')", "collectgarbage('stop')",
         "return collectorRuns()", "collectgarbage('restart')"},
        {"collectgarbage('setpause', 150)", "collectgarbage('setpause')", "",
         "return collectgarbage('setpause', 200) == 150", ""},
        {"collectgarbage('setstepmul', 150)", "collectgarbage('setstepmul')", "",
         "return collectgarbage('setstepmul', 200) == 150", ""},
    };
    for (const auto &c : cases) {
        for (bool marked : {true, false}) {
            SCOPED_TRACE(std::string(c.code) + (marked ? ", marked" : ", the game's own"));
            game(c.before);
            harness.takeLogLines();
            attempt(marked, c.code);
            const bool refused = marked && *c.refused;
            EXPECT_EQ(result("ok"), refused ? "false" : "true") << result("message");
            if (refused) {
                EXPECT_NE(result("message").find(std::string(c.refused) + kWholeGame), std::string::npos)
                    << result("message");
                EXPECT_EQ(logged(kWholeGame), 1u);
            }
            game(std::string("done = tostring((function() ") + c.done + " end)())");
            lua_State *L = lua().getState();
            lua_getglobal(L, "done");
            EXPECT_STREQ(lua_tostring(L, -1), refused ? "false" : "true");
            lua_pop(L, 1);
            game(c.after);
            game("collectgarbage()");
        }
    }
}

// The collector calls a finalizer wherever it stands: one that marked code made changes no shared
// table when it runs, while the game's own finalizer, run because marked code collected, keeps
// its writes.
TEST_F(LuaSharedTables, AFinalizerHasTheMarkOfItsOwnCalls) {
    attempt(true, "local p = newproxy(true)\n"
                  "getmetatable(p).__gc = function() string.planted = loadstring end\n"
                  "p = nil collectgarbage() collectgarbage()");
    EXPECT_EQ(result("ok"), "false");
    EXPECT_NE(result("message").find(std::string("string.planted") + kShared), std::string::npos)
        << result("message");
    attempt(false, "return string.planted == nil");
    EXPECT_EQ(result("message"), "true");

    // The game's proxy becomes garbage while its collector waits, and marked code collects it.
    attempt(false, "collectgarbage('stop')\n"
                   "local p = newproxy(true)\n"
                   "getmetatable(p).__gc = function() string.collected = true GameClass.count = 1 end\n"
                   "p = nil");
    attempt(true, "collectgarbage() collectgarbage()");
    EXPECT_EQ(result("ok"), "true") << result("message");
    attempt(false, "collectgarbage('restart') return string.collected == true and GameClass.count == 1");
    EXPECT_EQ(result("message"), "true");
}

} // namespace
} // namespace veltane
