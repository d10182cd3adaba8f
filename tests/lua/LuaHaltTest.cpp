// Halts (breakpoints on lines of loaded chunks) in the host's own Lua: where a halt lands,
// the handler __halt__, the lists of halts and chunks, and what halts leave untouched (dumped
// code, error messages, the thread's hook).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/VeltaneHarness.h"
#include "lua/Lua.h"
#include "platform/Clock.h"

#include "lauxlib.h"
#include "lua.h"

// Lua's internals last (they define short macros): the tests read and shape compiled code.
#include "ldebug.h"
#include "lobject.h"
#include "lopcodes.h"
#include "lstate.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;

class LuaHalt : public testing::Test {
protected:
    LuaHalt() : harness(2, nullptr, HarnessLua::Real), L(harness.luaHost().getState()) {}
    CLua &lua() { return harness.luaHost(); }
    void run(const std::string &code) { ASSERT_FALSE(lua().runString(code)) << lua().errorText; }
    // Loads a chunk under a name and runs it.
    void load(const std::string &name, const std::string &source) {
        ASSERT_EQ(luaL_loadbuffer(L, source.data(), source.size(), name.c_str()), 0) << lua_tostring(L, -1);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
    }
    // The value of a Lua expression as text (tostring).
    std::string eval(const std::string &expression) {
        run("__text = tostring(" + expression + ")");
        lua_getglobal(L, "__text");
        std::string text = lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }
    // The prototype of a global Lua function.
    Proto *proto(const char *name) {
        lua_getglobal(L, name);
        Proto *p = clvalue(L->top - 1)->l.p;
        lua_pop(L, 1);
        return p;
    }
    // The first position whose instruction (as compiled) passes the test, -1 if none.
    static int find(const Proto *p, const std::function<bool(Instruction)> &test, int from = 0) {
        for (int pc = from; pc < p->sizecode; ++pc)
            if (test(luaG_instruction(p, pc)))
                return pc;
        return -1;
    }
    static std::function<bool(Instruction)> is(OpCode op) {
        return [op](Instruction i) { return GET_OPCODE(i) == op; };
    }
    // Gives the function's code the lines 1 before pc and 2 from pc on, so that the word at pc
    // is the first of line 2; nested functions move to line 50, out of the way.
    static void startLineTwoAt(Proto *p, int pc) {
        p->linedefined = 1;
        p->lastlinedefined = 2;
        for (int i = 0; i < p->sizelineinfo; ++i)
            p->lineinfo[i] = i < pc ? 1 : 2;
        for (int n = 0; n < p->sizep; ++n) {
            p->p[n]->linedefined = p->p[n]->lastlinedefined = 50;
            for (int i = 0; i < p->p[n]->sizelineinfo; ++i)
                p->p[n]->lineinfo[i] = 50;
        }
    }
    static std::vector<Instruction> code(const Proto *p) { return {p->code, p->code + p->sizecode}; }

    CVeltaneHarness harness;
    lua_State *L;
};

TEST(LuaBuild, TheProcessRunsTheEnginesOwnLua) {
    CVeltaneHarness harness(2, nullptr, HarnessLua::Real);
    // The Lua API is the one compiled into this program, not a shared library's.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&lua_newstate), &info), 0);
    char *self = realpath("/proc/self/exe", nullptr);
    char *owner = realpath(info.dli_fname, nullptr);
    ASSERT_TRUE(self && owner);
    EXPECT_STREQ(owner, self);
    std::free(self);
    std::free(owner);
    // And it is the patched one.
    EXPECT_FALSE(harness.luaHost().runString("assert(type(debug.sethalt) == 'function')\n"
                                             "assert(type(debug.clearhalt) == 'function')\n"
                                             "assert(type(debug.gethalts) == 'function')\n"
                                             "assert(type(debug.getchunknames) == 'function')\n"))
        << harness.luaHost().errorText;
}

// Each case makes a word that another instruction reads directly the first of line 2; the
// halt moves to the instruction that reads it, and the code still runs as before.
TEST_F(LuaHalt, HaltsMoveOffWordsThatOtherInstructionsRead) {
    std::string bigTable = "function big() local t = {";
    for (int i = 0; i < 30000; ++i)
        bigTable += "1,";
    bigTable += "} return #t end";
    struct Case {
        const char *name;
        std::string source;
        const char *function;
        // The instruction whose following word starts line 2; the halt must land on it.
        std::function<bool(Instruction)> reader;
        const char *call;
        const char *result;
        int hits;
    } cases[] = {
        {"a test and its jump", "function branch(x, y) if x == y then return 'same' end return 'other' end",
         "branch", is(OP_EQ), "branch(1, 1) .. branch(1, 2)", "sameother", 2},
        {"a SETLIST and its count", bigTable, "big",
         [](Instruction i) { return GET_OPCODE(i) == OP_SETLIST && GETARG_C(i) == 0; }, "big()", "30000", 1},
        {"a CLOSURE and its upvalues",
         "function outer() local a, b = 5, 6 local function k() return a + b end return k() end", "outer",
         is(OP_CLOSURE), "outer()", "11", 1},
    };
    run("hits = 0 function __halt__() hits = hits + 1 end");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.name, c.source);
        Proto *p = proto(c.function);
        const int reader = find(p, c.reader);
        ASSERT_GE(reader, 0);
        startLineTwoAt(p, reader + 1);
        const std::vector<Instruction> before = code(p);
        run("hits = 0 position = debug.sethalt('" + std::string(c.name) + "', 2)");
        EXPECT_EQ(eval("position"), std::to_string(reader + 1));
        EXPECT_EQ(GET_OPCODE(p->code[reader]), OP_HALT);
        EXPECT_EQ(eval(c.call), c.result);
        EXPECT_EQ(eval("hits"), std::to_string(c.hits));
        run("debug.clearhalt('')");
        EXPECT_EQ(code(p), before);
    }
}

TEST_F(LuaHalt, HaltOnTheLineThatEndsAVeryLargeTableConstructorLandsOnItsSetlist) {
    // 30010 items, the last a call whose results all go in: their store, past the 511th block
    // of items and so followed by a count word, is compiled when the closing brace is read.
    std::string source = "local function one() return 1 end t = {";
    for (int i = 0; i < 30009; ++i)
        source += "1,";
    source += "one()\n}\nreturn #t";
    ASSERT_EQ(luaL_loadbuffer(L, source.data(), source.size(), "big"), 0);
    Proto *p = clvalue(L->top - 1)->l.p;
    lua_setglobal(L, "chunk");
    run("hits = 0 function __halt__() hits = hits + 1 end position = debug.sethalt('big', 2)");
    const int position = std::stoi(eval("position"));
    const Instruction setlist = luaG_instruction(p, position - 1);
    EXPECT_EQ(GET_OPCODE(setlist), OP_SETLIST);
    EXPECT_EQ(GETARG_C(setlist), 0); // the kind with a count word after it
    EXPECT_EQ(eval("chunk()"), "30010");
    EXPECT_EQ(eval("hits"), "1");
}

TEST_F(LuaHalt, ListsOneRecordPerLineAndClearhaltRemovesTheHaltsOfEveryChunk) {
    load("first", "function one()\n  local a = 1\n  return a\nend");
    load("second", "function two()\n  return 2\nend");
    const std::vector<Instruction> one = code(proto("one"));
    const std::vector<Instruction> two = code(proto("two"));
    run("a1 = debug.sethalt('first', 2) a2 = debug.sethalt('first', 2) b = debug.sethalt('second', 2)");
    EXPECT_EQ(eval("a1"), "1");
    EXPECT_EQ(eval("a2"), "1");
    EXPECT_EQ(eval("b"), "1");
    // No prototype of that chunk has code on the line, or there is no such chunk.
    EXPECT_EQ(eval("debug.sethalt('first', 40)"), "nil");
    EXPECT_EQ(eval("debug.sethalt('nowhere', 1)"), "nil");
    // Newest prototype first, records in order.
    run("local h = debug.gethalts() listed = #h .. ':' .. h[1].s .. h[1].l .. ',' .. h[2].s .. h[2].l");
    EXPECT_EQ(eval("listed"), "2:second2,first2");
    EXPECT_EQ(eval("debug.getchunknames().first and debug.getchunknames().second"), "true");
    run("debug.clearhalt('second')");
    EXPECT_EQ(eval("#debug.gethalts()"), "0");
    EXPECT_EQ(code(proto("one")), one);
    EXPECT_EQ(code(proto("two")), two);
}

TEST_F(LuaHalt, AMissingHandlerStopsTheHaltedInstruction) {
    load("steps", "function steps()\n  x = 1\n  y = 2\nend");
    run("__halt__ = nil debug.sethalt('steps', 3)");
    EXPECT_TRUE(lua().runString("steps()"));
    EXPECT_NE(lua().errorText.find("halt handler not found: _G.__halt__"), std::string::npos)
        << lua().errorText;
    EXPECT_EQ(eval("x"), "1");
    EXPECT_EQ(eval("y"), "nil");
    // The handler is looked up like any global, through the globals' __index too.
    run("setmetatable(_G, {__index = function(t, k) if k == '__halt__' then return function() found = true "
        "end end end})");
    run("steps()");
    EXPECT_EQ(eval("found"), "true");
    EXPECT_EQ(eval("y"), "2");
    run("setmetatable(_G, nil)");
}

TEST_F(LuaHalt, AHandlerThatSetsAndClearsHaltsRunsSafely) {
    load("work",
         "function work()\n  local a = 1\n  local b = a + 1\n  local c = b * 3\n  return a + b + c\nend");
    // The handler grows the halt array (it may move) and then frees it, while the halted
    // instruction waits to run.
    run("calls = 0\n"
        "function __halt__()\n"
        "  calls = calls + 1\n"
        "  for line = 3, 5 do debug.sethalt('work', line) end\n"
        "  debug.clearhalt('work')\n"
        "  collectgarbage()\n"
        "end\n"
        "debug.sethalt('work', 2)");
    EXPECT_EQ(eval("work()"), "9");
    EXPECT_EQ(eval("calls"), "1");
    EXPECT_EQ(eval("#debug.gethalts()"), "0");
    EXPECT_EQ(eval("work()"), "9");
}

TEST_F(LuaHalt, HaltsReachedByTheHandlerItselfAreNotReportedAndTheThreadsHookStays) {
    load("calc", "function calc()\n  return 7\nend");
    run("depth = 0\n"
        "function __halt__() depth = depth + 1 calc() end\n"
        "debug.sethalt('calc', 2)\n"
        "lines = 0\n"
        "local function count() lines = lines + 1 end\n"
        "hook = count\n"
        "debug.sethook(count, 'l')");
    EXPECT_EQ(eval("calc()"), "7");
    EXPECT_EQ(eval("depth"), "1");
    EXPECT_EQ(eval("debug.gethook() == hook"), "true");
    // A handler that fails leaves the hook as it was too.
    run("__halt__ = nil");
    EXPECT_TRUE(lua().runString("calc()"));
    run("before = lines\nlocal _ = 1\nafter = lines");
    EXPECT_EQ(eval("debug.gethook() == hook"), "true");
    EXPECT_EQ(eval("select(2, debug.gethook())"), "l");
    EXPECT_NE(eval("before"), eval("after"));
    run("debug.sethook()");
}

TEST_F(LuaHalt, TimeHeldAtAHaltDoesNotCountAgainstTheCallsBudget) {
    // The handler stands for a debugger that holds the game for 20 s: each reading of the
    // clock moves it on by a second. After the halt, the loop takes a few more readings.
    load("held", "function held(engine) holder = engine\n"
                 "  local x = 0\n"
                 "  for i = 1, 10000 do x = x + i end\n"
                 "end");
    run("function __halt__() for i = 1, 20 do holder:now() end end debug.sethalt('held', 2)");
    platform::setTestTimeStepMs(1000);
    EXPECT_FALSE(lua().callFunctionNoArgs("held")) << lua().errorText;
    platform::setTestTimeStepMs(0);
}

TEST_F(LuaHalt, CoroutinesStopAtTheHaltsOfTheirFunctions) {
    load("co", "function body(a)\n  local b = coroutine.yield(a)\n  return a + b\nend");
    run("hits = 0 function __halt__() hits = hits + 1 end debug.sethalt('co', 3)\n"
        "local co = coroutine.create(body)\n"
        "local _, first = coroutine.resume(co, 2)\n"
        "local _, second = coroutine.resume(co, 5)\n"
        "results = first .. ',' .. second");
    EXPECT_EQ(eval("results"), "2,7");
    EXPECT_EQ(eval("hits"), "1");
}

// Each case puts a halt on one instruction and then fails where the error message names a
// variable or a function found by reading the code around it.
TEST_F(LuaHalt, ErrorMessagesKeepTheirNamesWhileAHaltIsSet) {
    struct Case {
        const char *source;
        std::function<int(const Proto *)> halted;
        const char *message;
    } cases[] = {
        {"local t = nil local a = t.x", [](const Proto *p) { return find(p, is(OP_GETTABLE)); }, "local 't'"},
        {"foo.bar = 1", [](const Proto *p) { return find(p, is(OP_GETGLOBAL)); }, "global 'foo'"},
        {"local f f()", [](const Proto *p) { return find(p, is(OP_MOVE)); }, "local 'f'"},
        {"local r = string.rep r()", [](const Proto *p) { return find(p, is(OP_CALL)); },
         "bad argument #1 to 'r'"},
        {"local t = nil local a = t.x", [](const Proto *p) { return p->sizecode - 1; }, "local 't'"},
    };
    run("function __halt__() end");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        ASSERT_EQ(luaL_loadbuffer(L, c.source, std::strlen(c.source), "names"), 0);
        Proto *p = clvalue(L->top - 1)->l.p;
        lua_setglobal(L, "failing");
        const int pc = c.halted(p);
        ASSERT_GE(pc, 0);
        startLineTwoAt(p, pc);
        EXPECT_EQ(eval("debug.sethalt('names', 2)"), std::to_string(pc + 1));
        EXPECT_TRUE(lua().runString("failing()"));
        EXPECT_NE(lua().errorText.find(c.message), std::string::npos) << lua().errorText;
        run("debug.clearhalt('')");
    }
}

TEST_F(LuaHalt, DumpedCodeHasNoHaltsAndLoadedCodeMayNotHoldOne) {
    load("dumped", "function dumped()\n  local a = 2\n  return a * 21\nend");
    run("plain = string.dump(dumped) debug.sethalt('dumped', 2) debug.sethalt('dumped', 3)\n"
        "halted = string.dump(dumped)");
    EXPECT_EQ(eval("plain == halted"), "true");
    run("hits = 0 function __halt__() hits = hits + 1 end");
    EXPECT_EQ(eval("loadstring(halted)()"), "42");
    EXPECT_EQ(eval("hits"), "0");

    // A chunk whose first instruction is the halt opcode is refused by the loader.
    run("local f = loadstring('return 1', '=x') chunk = string.dump(f)");
    lua_getglobal(L, "chunk");
    size_t length = 0;
    const char *dumped = lua_tolstring(L, -1, &length);
    std::string crafted(dumped, length);
    lua_pop(L, 1);
    // Header, the source "=x" (a size_t and the bytes with their zero), the two line numbers,
    // four bytes and the count of instructions come before the code.
    const size_t code = 12 + sizeof(size_t) + 3 + 4 + 4 + 4 + 4;
    ASSERT_LT(code + 4, crafted.size());
    const Instruction halt = CREATE_ABx(OP_HALT, 0, 0);
    crafted.replace(code, sizeof halt, reinterpret_cast<const char *>(&halt), sizeof halt);
    ASSERT_NE(luaL_loadbuffer(L, crafted.data(), crafted.size(), "crafted"), 0);
    EXPECT_NE(std::string(lua_tostring(L, -1)).find("bad code"), std::string::npos) << lua_tostring(L, -1);
    lua_pop(L, 1);
}

} // namespace
} // namespace veltane
