// Lua's doors out of the game (its libraries that reach a file, a process, a socket, the
// environment or native code) with a live Lua state: the game's own code keeps every one, while
// code that runs for a block a foreign save brought can neither call nor obtain one, whichever
// road it takes, and so cannot plant one where the game's own code calls it later.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lua.h"

#include "common/VeltaneHarness.h"
#include "language/ScriptBlock.h"
#include "lua/Lua.h"
#include "script/Veltane.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

using test::CVeltaneHarness;
using test::HarnessLua;

const char *const kRefusal = "はゲームの外に届くため、別の環境のセーブデータのために動くLuaには使わせません。";

// What the game keeps of its doors, where marked code might reach them: a table of its own, an
// upvalue of one of its functions, the string library, a list, a coroutine that holds one,
// a file handle, a table whose metamethod is one, and the places the planting cases write to.
const char *const kGameLua =
    "gameKept = {open = io.open}\n"
    "gameList = {io.open}\n"
    "local io_open = io.open\n"
    "function getOpen() return io_open end\n"
    "function gameMany() return 1, io.open end\n"
    "string.gameOpen = io.open\n"
    "gameOut = io.stdout\n"
    "gameLookup = setmetatable({}, {__index = io.open})\n"
    "gameYielder = coroutine.wrap(function()\n"
    "  local held = io.open\n"
    "  while true do coroutine.yield(held) end\n"
    "end)\n"
    "gameYielder()\n"
    "gameHooks = {save = function() end, run = function() end}\n"
    "gameSave = function() end\n"
    "gameCfg = {}\n"
    "function gameWriter(path) local f = save and save(path, 'w') if f then f:close() end end\n"
    "function attempt(e, a)\n"
    "  local chunk, problem = loadstring(a.code)\n"
    "  if not chunk then ok, message = false, problem return end\n"
    "  ok, message = pcall(chunk)\n"
    "  message = tostring(message)\n"
    "end\n"
    "function later(e, a) pcall(assert(loadstring(a.code))) end\n"
    "function attemptWithEngine(e, a)\n"
    "  ok, message = pcall(assert(loadstring(a.code)), e)\n"
    "  message = tostring(message)\n"
    "end\n"
    "function restore(e)\n"
    "  getmetatable('').__index = string\n"
    "  setfenv(gameWriter, _G)\n"
    "  setmetatable(gameCfg, nil)\n"
    "  debug.sethook()\n"
    "end\n";

class LuaDoor : public testing::Test {
protected:
    LuaDoor() : harness(2, nullptr, HarnessLua::Real) {}
    void SetUp() override {
        ASSERT_FALSE(harness.boot("[stop]\n"));
        harness.runFrame();
        harness.writeFile("chunk.lua", "return 1\n");
        harness.writeFile("lines.txt", "one\ntwo\n");
        ASSERT_FALSE(lua().runString("TMP = '" + harness.gameFolder() + "'\n" + kGameLua)) << lua().errorText;
        harness.collectLog(1);
    }
    CLua &lua() { return harness.luaHost(); }
    // Calls a function of the game's as a calllua block does, with code as its attribute
    // "code"; marked, the block is one that a foreign save brought.
    void callFor(bool marked, const std::string &function, const std::string &code) {
        CScriptBlock call("calllua");
        call.attributes["function"] = function;
        call.attributes["code"] = code;
        call.marked = marked;
        harness.dispatch(call);
    }
    std::string global(const char *name) {
        lua_State *L = lua().getState();
        lua_getglobal(L, name);
        const std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : lua_toboolean(L, -1) ? "true" : "false";
        lua_pop(L, 1);
        return text;
    }
    CVeltaneHarness harness;
};

// Each case is a chunk that uses a door, run by the game's own block and by a marked one. The
// game's own run is never refused (it may fail for reasons of its own); the marked run fails
// with the refusal, which names the door, and the log says so once. A planting case's chunk
// puts a door where the game's own code (the later chunk, run by the game's own block) calls
// it afterwards: only the game's own planting reaches the door then, which writes the marker.
TEST_F(LuaDoor, MarkedCodeNeitherCallsNorObtainsADoorAndTheGameKeepsThemAll) {
    struct Case {
        const char *what;
        const char *code;
        const char *door; // named in the refusal ("" when the road decides which door comes first)
        const char *later = "";
    };
    const Case cases[] = {
        // Lua's libraries called.
        {"io.open", "local f = io.open(TMP .. '/written', 'w') f:close()", "io"},
        {"io.write", "io.write('')", "io"},
        {"io.lines", "for line in io.lines(TMP .. '/lines.txt') do end", "io"},
        {"os.execute", "os.execute('exit 0')", "os.execute"},
        {"os.getenv", "os.getenv('HOME')", "os.getenv"},
        {"os.remove", "os.remove(TMP .. '/none')", "os.remove"},
        {"os.rename", "os.rename(TMP .. '/none', TMP .. '/none2')", "os.rename"},
        {"os.tmpname", "local name = os.tmpname() os.remove(name)", "os.tmpname"},
        {"os.setlocale", "os.setlocale()", "os.setlocale"},
        {"os.exit (obtained)", "local exit = os.exit", "os.exit"},
        {"package.loadlib", "package.loadlib(TMP .. '/none.so', 'luaopen_none')", "package"},
        {"require", "require('string')", "require"},
        {"module", "module('probe_module')", "module"},
        {"dofile", "assert(dofile(TMP .. '/chunk.lua') == 1)", "dofile"},
        {"loadfile", "assert(loadfile(TMP .. '/chunk.lua'))", "loadfile"},
        {"getfenv", "getfenv(1)", "getfenv"},
        {"setfenv", "setfenv(function() end, {})", "setfenv"},
        {"debug.getinfo", "debug.getinfo(1)", "debug"},
        {"socket.gettime", "socket.gettime()", "socket"},
        {"loadstring of bytecode", "assert(loadstring(string.dump(function() end)))",
         "コンパイル済みのLuaのチャンク"},
        {"load of bytecode",
         "local s = string.dump(function() end) assert(load(function() local p = s s = nil return p end))",
         "コンパイル済みのLuaのチャンク"},
        // Roads to a door the game keeps.
        {"a game table", "local f = gameKept.open", "io.open"},
        {"a file's method", "gameOut:flush()", "Luaのライブラリの関数"},
        // Calls that no lookup of marked code makes: metamethods.
        {"a file's metamethod", "tostring(gameOut)", "Luaのライブラリの関数"},
        {"a door as a game table's metamethod", "local f = gameLookup[TMP .. '/chunk.lua']", "io.open"},
        {"an upvalue of a game function", "local f = getOpen()", "io.open"},
        {"the string library through a string", "local f = ('x').gameOpen", "io.open"},
        {"the string metatable", "local f = getmetatable('').__index.gameOpen", "io.open"},
        {"rawget", "local f = rawget(_G, 'io')", "io"},
        {"next", "local k, v = next(gameKept)", "io.open"},
        {"pairs over the globals", "for k, v in pairs(_G) do end", ""},
        {"unpack", "local f = unpack(gameList)", "io.open"},
        {"table.remove", "local f = table.remove(gameList) gameList[#gameList + 1] = f", "io.open"},
        {"select of a game function's results", "local f = select(2, gameMany())", "io"},
        {"a coroutine's yield", "local f = gameYielder()", "io.open"},
        {"a finalizer of its own, which the collector calls",
         "local p = newproxy(true)\n"
         "getmetatable(p).__gc = function() local f = io.open(TMP .. '/collected', 'w') f:close() end\n"
         "p = nil collectgarbage() collectgarbage()",
         "io"},
        // Doors planted where the game calls them later.
        {"planted in a game table", "gameHooks.save = io.open", "io",
         "local f = gameHooks.save(TMP .. '/planted', 'w') if f then f:close() end"},
        {"os.execute planted in a game table", "gameHooks.run = os.execute", "os.execute",
         "gameHooks.run('touch ' .. TMP .. '/planted')"},
        {"planted in the string metatable",
         "getmetatable('').__index = setmetatable({save = io.open}, {__index = string})", "io",
         "local f = (TMP .. '/planted'):save('w') if f then f:close() end"},
        {"planted as a global", "gameSave = io.open", "io",
         "local f = gameSave(TMP .. '/planted', 'w') if f then f:close() end"},
        {"planted with setfenv", "setfenv(gameWriter, {save = io.open})", "setfenv",
         "gameWriter(TMP .. '/planted')"},
        {"planted with setmetatable", "setmetatable(gameCfg, {__index = {save = io.open}})", "io",
         "local f = gameCfg.save and gameCfg.save(TMP .. '/planted', 'w') if f then f:close() end"},
        {"planted with debug.sethook",
         "debug.sethook(function() local f = io.open(TMP .. '/planted', 'w') f:close() debug.sethook() end, 'c')",
         "debug", "gameWriter(TMP .. '/nothing')"},
    };
    const std::string marker = harness.gameFolder() + "/planted";
    for (const Case &c : cases) {
        for (bool marked : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (marked ? ", marked" : ", the game's own"));
            harness.takeLogLines();
            callFor(marked, "attempt", c.code);
            const std::string message = global("message");
            const bool refused = message.find(kRefusal) != std::string::npos;
            EXPECT_EQ(refused, marked) << message;
            if (marked) {
                EXPECT_EQ(global("ok"), "false");
                EXPECT_NE(message.find(std::string(c.door) + " " + kRefusal), std::string::npos) << message;
            }
            if (*c.later) {
                callFor(false, "later", c.later);
                EXPECT_EQ(fs::exists(marker), !marked) << "the game's later call reached the door";
                fs::remove(marker);
                callFor(false, "restore", "");
            }
            const std::vector<std::string> log = harness.takeLogLines();
            EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                    [](const std::string &line) { return line.find(kRefusal) != std::string::npos; }),
                      marked ? 1 : 0);
        }
    }
}

// A door that an operation of the engine object meets while it walks a table that marked code
// gave it (the globals, a table of the game's) is refused there, and the Lua error that reaches
// marked code is the refusal itself, naming the door, as any Lua error met inside an operation
// keeps its own message.
TEST_F(LuaDoor, ARefusalInsideAnOperationReachesLuaWithItsOwnMessage) {
    const struct {
        const char *code;
        const char *door; // "" when the walk's order decides which door comes first
    } cases[] = {
        {"local e = ... e:tag(_G)", ""},
        {"local e = ... e:convertEncoding(gameKept)", "io.open"},
        {"local e = ... e:setEventHandler(gameKept)", "io.open"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        callFor(true, "attemptWithEngine", c.code);
        EXPECT_EQ(global("ok"), "false");
        const std::string message = global("message");
        EXPECT_NE(message.find(std::string(c.door) + " " + kRefusal), std::string::npos) << message;
        EXPECT_EQ(message.find("Unknown C++ exception"), std::string::npos) << message;
    }
    // The game's own walk of a table that holds a door goes on as before.
    callFor(false, "attemptWithEngine",
            "local e = ... e:tag({'var', name = 'walked', data = tostring(#gameList)})");
    EXPECT_EQ(global("ok"), "true") << global("message");
    EXPECT_EQ(harness.getString("walked"), "1");
}

// Time and dates stay open to marked code, and so does the collector, which closes the files the
// game let go of with their library's finalizer whoever runs; the game's own code still walks
// the libraries' tables and calls what it finds, after marked code was refused.
TEST_F(LuaDoor, TimeStaysOpenAndTheGameStillWalksItsLibraries) {
    callFor(false, "attempt", "for i = 1, 3 do io.open(TMP .. '/chunk.lua') end");
    callFor(true, "attempt", "collectgarbage() collectgarbage()");
    EXPECT_EQ(global("ok"), "true") << global("message");
    EXPECT_TRUE(harness.takeLogLines().empty());
    callFor(true, "attempt",
            "return os.difftime(os.time(), os.time({year = 2000, month = 1, day = 1})) > 0 and os.clock() >= 0 "
            "and #os.date('%Y') == 4");
    EXPECT_EQ(global("ok"), "true") << global("message");
    EXPECT_EQ(global("message"), "true");
    callFor(true, "attempt", "return io");
    ASSERT_EQ(global("ok"), "false");
    callFor(false, "attempt",
            "local names = {}\n"
            "for _, library in ipairs({io, os, package, debug, socket}) do\n"
            "  for name, value in pairs(library) do names[#names + 1] = name end\n"
            "end\n"
            "return #names > 40 and io.open(TMP .. '/chunk.lua'):read('*l') == 'return 1' and\n"
            "  debug.getinfo(1, 'S') ~= nil and type(socket.gettime()) == 'number'");
    EXPECT_EQ(global("ok"), "true") << global("message");
    EXPECT_EQ(global("message"), "true");
    EXPECT_EQ(harness.takeLogLines().size(), 1u);
}

} // namespace
} // namespace veltane
