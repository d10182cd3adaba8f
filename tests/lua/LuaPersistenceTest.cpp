// The persistence library "pluto" in the host's own Lua: the stream's bytes, graphs with
// cycles, shared upvalues and suspended coroutines read back, the __persist protocol and the
// error texts, and damaged streams that fail without leaving the collector stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/VeltaneHarness.h"
#include "lua/Lua.h"
#include "trust/LuaMark.h"

#include "lua.h"

// Lua's internals last (they define short macros): the tests look at the collector.
#include "lstate.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;

// The stream's 32-bit little-endian integers.
std::string ints(std::initializer_list<int32_t> values) {
    std::string bytes;
    for (int32_t value : values)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>(static_cast<uint32_t>(value) >> shift & 0xff);
    return bytes;
}

class LuaPersistence : public testing::Test {
protected:
    LuaPersistence() : harness(2, nullptr, HarnessLua::Real), L(harness.luaHost().getState()) {
        run("perms = {[coroutine.yield] = 'yield', [print] = 'print'}\n"
            "inverse = {yield = coroutine.yield, print = print}\n"
            "function roundtrip(v) return pluto.unpersist(inverse, pluto.persist(perms, v)) end");
    }
    CLua &lua() { return harness.luaHost(); }
    void run(const std::string &code) { ASSERT_FALSE(lua().runString(code)) << lua().errorText; }
    // The value of a Lua expression as text (tostring).
    std::string eval(const std::string &expression) {
        run("__text = tostring(" + expression + ")");
        return bytes("__text");
    }
    // A global string's bytes.
    std::string bytes(const char *name) {
        lua_getglobal(L, name);
        size_t length = 0;
        const char *text = lua_tolstring(L, -1, &length);
        std::string copy = text ? std::string(text, length) : std::string("(not a string)");
        lua_pop(L, 1);
        return copy;
    }
    void setBytes(const char *name, const std::string &value) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name);
    }
    // The error text of a Lua call that must fail (pcall of the expression's function call).
    std::string failure(const std::string &call) {
        run("__ok, __message = pcall(" + call + ")");
        EXPECT_EQ(eval("__ok"), "false") << call;
        return bytes("__message");
    }
    bool collectorRuns() const { return G(L)->GCthreshold < MAX_LUMEM; }

    CVeltaneHarness harness;
    lua_State *L;
};

TEST_F(LuaPersistence, NilAndTrueAreWrittenByteForByte) {
    run("s_nil = pluto.persist({}, nil) s_true = pluto.persist({}, true)");
    EXPECT_EQ(bytes("s_nil"), ints({0, 0}));
    EXPECT_EQ(bytes("s_true"), ints({1, 1, 1, 1}));
    EXPECT_EQ(eval("pluto.unpersist({}, s_nil)"), "nil");
    EXPECT_EQ(eval("pluto.unpersist({}, s_true)"), "true");
}

TEST_F(LuaPersistence, ATableThatHoldsItselfIsWrittenOnceAndReadBackAsACycle) {
    run("local t = {} t.me = t stream = pluto.persist({}, t)");
    // Literal table 1 (no rebuild, no metatable), the key "me", the reference to 1, the end.
    EXPECT_EQ(bytes("stream"), ints({1, 1, 5, 0, 0, 0, 1, 2, 4, 2}) + "me" + ints({0, 1, 0, 0}));
    run("copy = pluto.unpersist({}, stream)");
    EXPECT_EQ(eval("copy.me == copy and next(copy, 'me') == nil"), "true");
}

TEST_F(LuaPersistence, ValuesOfEveryKindComeBack) {
    run("local mt = {__index = function(t, k) return k .. '!' end}\n"
        "local proxy = newproxy(true) getmetatable(proxy).__persist = true getmetatable(proxy).tag = 'p'\n"
        "local shared = string.rep('ab', 50)\n"
        "local copy = roundtrip({1.5, -0.25, 2^53, 1/0, 0/0, shared, shared, false, print,\n"
        "  nested = setmetatable({deep = {{}}}, mt), proxy = proxy, f = setfenv(function() return x end, {x "
        "= 'env'})})\n"
        "result = table.concat({copy[1], copy[2], copy[3], tostring(copy[4]), tostring(copy[5] ~= copy[5]),\n"
        "  #copy[6], tostring(copy[6] == copy[7]), tostring(copy[8]), tostring(copy[9] == print),\n"
        "  copy.nested.missing, type(copy.nested.deep[1]), type(copy.proxy), getmetatable(copy.proxy).tag,\n"
        "  copy.f()}, ',')");
    EXPECT_EQ(bytes("result"), "1.5,-0.25,9.007199254741e+15,inf,true,100,true,false,true,missing!,table,"
                               "userdata,p,env");
}

TEST_F(LuaPersistence, ClosuresThatShareAnUpvalueStillShareIt) {
    run("local function counter() local n = 0 return function() n = n + 1 return n end, function() return n "
        "end end\n"
        "local inc, get = counter() inc()\n"
        "local copy = roundtrip({inc, get})\n"
        "copy[1]() copy[1]()\n"
        "result = copy[2]() .. ',' .. get()");
    EXPECT_EQ(bytes("result"), "3,1");
}

TEST_F(LuaPersistence, ACoroutineSuspendedInYieldResumesWhereItStopped) {
    // Three Lua frames under the yield, and a local that a closure outside shares with them.
    run("local co = coroutine.create(function(n)\n"
        "  local shared = 0\n"
        "  local function bump() shared = shared + 1 return shared end\n"
        "  local function down(k) if k == 0 then return coroutine.yield(bump) + bump() end return down(k - "
        "1) + 1 end\n"
        "  return down(n), shared\n"
        "end)\n"
        "local _, bump = coroutine.resume(co, 2)\n"
        "bump()\n"
        "local copy = pluto.unpersist(inverse, pluto.persist(perms, {co, bump}))\n"
        "copy[2]()\n"
        "local ok, value, shared = coroutine.resume(copy[1], 100)\n"
        "local ok2, value2, shared2 = coroutine.resume(co, 100)\n"
        "result = table.concat({tostring(ok), value, shared, tostring(ok2), value2, shared2,\n"
        "  coroutine.status(copy[1])}, ',')");
    // The copy's counter went 1, 2 (by the closure outside), 3 (inside); the original's 1, 2.
    EXPECT_EQ(bytes("result"), "true,105,3,true,104,2,dead");
}

TEST_F(LuaPersistence, CoroutinesThatAreFreshFinishedOrFailedComeBackAsTheyWere) {
    run("local fresh = coroutine.create(function(a, b) return a * b end)\n"
        "local done = coroutine.create(function() return 1 end) coroutine.resume(done)\n"
        "local failed = coroutine.create(function() local t = nil return t.x end) coroutine.resume(failed)\n"
        "local c = roundtrip({fresh, done, failed})\n"
        "local _, product = coroutine.resume(c[1], 6, 7)\n"
        "result = table.concat({product, coroutine.status(c[2]), coroutine.status(c[3]),\n"
        "  tostring(select(2, coroutine.resume(c[3])))}, ',')\n"
        "trace = debug.traceback(c[3])");
    EXPECT_EQ(bytes("result"), "42,dead,dead,cannot resume dead coroutine");
    EXPECT_NE(bytes("trace").find("in function <"), std::string::npos) << bytes("trace");
}

TEST_F(LuaPersistence, ThePersistFieldDecidesHowTablesAndUserdataAreWritten) {
    run("mt = {} plain = setmetatable({a = 1}, mt)\n"
        "proxy = newproxy(true)\n");
    struct Case {
        const char *setup;
        const char *value;
        const char *outcome; // the copy's field "a" (a userdata's in its metatable), or the error
    } cases[] = {
        {"mt.__persist = true", "plain", "1"},
        {"mt.__persist = nil", "plain", "1"},
        {"mt.__persist = function(t) local a = t.a return function() return {a = a * 10} end end", "plain",
         "10"},
        {"mt.__persist = false", "plain", "Metatable forbade persistence"},
        {"mt.__persist = 5", "plain", "__persist not nil, boolean, or function"},
        {"mt.__persist = function() return 1 end", "plain", "__persist function did not return a function"},
        {"getmetatable(proxy).__persist = nil", "proxy", "Type not literally persistable by default"},
        {"", "newproxy()", "Type not literally persistable by default"},
        {"getmetatable(proxy).__persist = true getmetatable(proxy).a = 'meta'", "proxy", "meta"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setup);
        run(c.setup);
        run(std::string("__ok, __copy = pcall(roundtrip, ") + c.value + ")");
        const std::string outcome = eval("__ok") == "false"              ? eval("__copy")
                                    : eval("type(__copy)") == "userdata" ? eval("getmetatable(__copy).a")
                                                                         : eval("__copy.a");
        EXPECT_EQ(outcome, c.outcome);
    }
}

TEST_F(LuaPersistence, ValuesThatCannotBeWrittenOrArgumentsOfTheWrongTypeRaiseTheirErrors) {
    lua_pushlightuserdata(L, &harness);
    lua_setglobal(L, "light");
    struct Case {
        const char *call;
        const char *message;
    } cases[] = {
        {"pluto.persist, {}, {print}", "Attempt to persist a C function"},
        {"pluto.persist, {}, {light}", "Attempt to persist a light userdata"},
        {"coroutine.wrap(function() return pluto.persist({}, coroutine.running()) end)",
         "Can't persist currently running thread"},
        {"pluto.persist, 1, {}", "bad argument #1 to '?' (table expected, got number)"},
        {"pluto.unpersist, {}, 1", "bad argument #2 to '?' (string expected, got number)"},
        {"pluto.unpersist, nil, ''", "bad argument #1 to '?' (table expected, got nil)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failure(c.call), c.message) << c.call;
    // Named in the permanents, a C function is written as its key.
    EXPECT_EQ(eval("roundtrip({print})[1] == print"), "true");
    // A light userdata record is refused when read.
    setBytes("stream", ints({1, 1, 2, 0}));
    EXPECT_EQ(failure("pluto.unpersist, {}, stream"),
              "Malformed persisted data: light userdata cannot be read back");
}

TEST_F(LuaPersistence, AFunctionWithHaltsIsWrittenWithItsOwnCode) {
    run("f = loadstring('local a = 1\\nlocal b = a + 1\\nreturn b', 'halted')\n"
        "plain = pluto.persist({}, f)\n"
        "debug.sethalt('halted', 2) debug.sethalt('halted', 3)\n"
        "with_halts = pluto.persist({}, f)\n"
        "function __halt__() error('a copy must not halt') end\n"
        "copied = pluto.unpersist({}, with_halts)()\n"
        "debug.clearhalt('')");
    EXPECT_EQ(bytes("plain"), bytes("with_halts"));
    EXPECT_EQ(eval("copied"), "2");
}

TEST_F(LuaPersistence, AKeyWhosePermanentIsMissingDropsOnlyItsOwnPair) {
    run("local copy = pluto.unpersist({}, pluto.persist(perms, {[print] = 1, after = 'kept', [2] = print}))\n"
        "result = tostring(copy.after) .. ',' .. tostring(copy[2]) .. ',' .. tostring(next(copy, "
        "next(copy)))");
    EXPECT_EQ(bytes("result"), "kept,nil,nil");
}

// Every damaged stream raises a Lua error; none leaves the collector stopped, and
// AddressSanitizer sees every block freed when the state closes.
TEST_F(LuaPersistence, DamagedStreamsFailWithoutLeavingTheCollectorStopped) {
    run("local co = coroutine.create(function(a) local up = a local f = function() return up end\n"
        "  return coroutine.yield(f) end)\n"
        "coroutine.resume(co, 'x')\n"
        "local mt = {__persist = function(t) return function() return setmetatable({}, getmetatable(t)) end "
        "end}\n"
        "local proxy = newproxy(true) getmetatable(proxy).__persist = true\n"
        "full = pluto.persist(perms, {co, setmetatable({}, mt), proxy, 'text', 4.5, {1, 2, 3}})");
    const std::string full = bytes("full");
    ASSERT_GT(full.size(), 200u);
    for (size_t length = 0; length < full.size(); ++length) {
        setBytes("stream", full.substr(0, length));
        ASSERT_EQ(failure("pluto.unpersist, inverse, stream").rfind("Malformed persisted data: ", 0), 0u)
            << length;
        ASSERT_TRUE(collectorRuns()) << length;
    }
    run("assert(coroutine.status(pluto.unpersist(inverse, full)[1]) == 'suspended')");

    struct Case {
        const char *name;
        std::string stream;
        const char *message;
    } cases[] = {
        {"unknown record", ints({7, 1}), "Malformed persisted data: unknown record"},
        {"unknown type", ints({1, 1, 99}), "Malformed persisted data: unknown type tag"},
        {"a prototype as a value", ints({1, 1, 9}), "Malformed persisted data: a value of the wrong type"},
        {"a string longer than the data", ints({1, 1, 4, 1000}) + "abc",
         "Malformed persisted data: a count exceeds the data"},
        {"a function without its prototype", ints({1, 1, 6}) + std::string(1, '\0') + ints({0, 0}),
         "Malformed persisted data: a value is missing"},
        {"a function whose prototype is a table",
         ints({1, 1, 5, 0, 0, 0, 1, 2, 6}) + std::string(1, '\0') + ints({0, 1}),
         "Malformed persisted data: a prototype was expected"},
        {"a constant that code cannot hold",
         ints({1, 1, 6}) + std::string(1, '\0') + ints({1, 2, 9, 1, 1, 3, 5, 0, 0, 0, 0, 0}),
         "Malformed persisted data: a constant is no nil, boolean, number or string"},
        {"values nested without end",
         [] {
             // Each level: a table, no metatable, the key 0.0 and as its value the next level.
             std::string nested;
             for (int i = 1; i <= 100000; ++i)
                 nested += ints({1, 2 * i - 1, 5, 0, 0, 0, 1, 2 * i, 3, 0, 0});
             return nested;
         }(),
         "Malformed persisted data: values nested too deeply"},
    };
    for (const Case &c : cases) {
        setBytes("stream", c.stream);
        EXPECT_EQ(failure("pluto.unpersist, {}, stream"), c.message) << c.name;
        EXPECT_TRUE(collectorRuns()) << c.name;
    }
    // Code that Lua's own check lets through: a LOADBOOL whose C (2) skips the next
    // instruction just like 1 does, here past the end of the code.
    run("stream = pluto.persist({}, function() local a = true end)");
    std::string code = bytes("stream");
    const size_t loadTrue = code.find(ints({2 | 1 << 23})); // LOADBOOL A=0 B=1 C=0
    ASSERT_NE(loadTrue, std::string::npos);
    code.replace(loadTrue, 4, ints({2 | 1 << 23 | 2 << 14}));
    setBytes("stream", code);
    EXPECT_EQ(failure("pluto.unpersist, {}, stream"), "Malformed persisted data: a function's code does not verify");
    EXPECT_TRUE(collectorRuns());

    // A rebuild function that fails half-way through the stream.
    run("local mt = {__persist = function() return function() error('rebuild failed', 0) end end}\n"
        "stream = pluto.persist({}, {1, setmetatable({}, mt), 3})");
    EXPECT_EQ(failure("pluto.unpersist, {}, stream"), "rebuild failed");
    EXPECT_TRUE(collectorRuns());
}

TEST_F(LuaPersistence, ThreadsWhoseFramesDoNotFitTheirStackAreRefused) {
    // A stream found by fuzzing: once resumed, its coroutine returned more results than its
    // caller's frame holds, past the end of a stack that the collector had shrunk.
    std::ifstream in(std::string(VELTANE_SOURCE_DIR) + "/fuzz/corpus/unpersist/damaged-coroutine-frames",
                     std::ios::binary);
    setBytes("stream", std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_GT(bytes("stream").size(), 400u);
    EXPECT_EQ(failure("pluto.unpersist, inverse, stream"), "Malformed persisted data: bad call frame");
    EXPECT_TRUE(collectorRuns());

    // Two coroutines without open upvalues, so that their streams end with the call frames,
    // the status byte, the saved base, top and error function, the marks of the thread and
    // of each frame, and the closing nil record: one fresh (the base frame alone), one
    // suspended in yield (the base frame, its function's frame and the yield's).
    run("fresh = pluto.persist(perms, coroutine.create(function() end))\n"
        "co = coroutine.create(function(a) local x = a coroutine.yield(x) return x end)\n"
        "coroutine.resume(co, 1)\n"
        "suspended = pluto.persist(perms, co)");
    struct CStream {
        std::string bytes;
        size_t frames; // where the first frame starts
        size_t field(int frame, size_t offset) const { return frames + 20 * frame + offset; }
        int32_t read(size_t at) const {
            uint32_t value = 0;
            for (int i = 3; i >= 0; --i)
                value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
            return static_cast<int32_t>(value);
        }
    };
    const auto stream = [&](const char *name, int frameCount) {
        CStream s{bytes(name), 0};
        s.frames = s.bytes.size() - 8 - (1 + frameCount) - 13 - 20 * frameCount;
        return s;
    };
    const CStream fresh = stream("fresh", 1), suspended = stream("suspended", 3);
    ASSERT_EQ(suspended.read(suspended.frames - 4), 3);
    const size_t BASE = 0, FUNC = 4, TOP = 8, RESULTS = 12, SAVED_TOP = 5; // after the status byte
    const int32_t luaTop = suspended.read(suspended.field(1, TOP));
    struct Case {
        const char *name;
        const CStream &stream;
        size_t at;
        int32_t value;
        const char *message;
    } cases[] = {
        {"a Lua frame whose top cuts its registers", suspended, suspended.field(1, TOP), luaTop - 1,
         "Malformed persisted data: bad call frame"},
        {"a Lua frame whose top lies above its registers", suspended, suspended.field(1, TOP), luaTop + 1,
         "Malformed persisted data: bad call frame"},
        {"results that reach past the caller's top", suspended, suspended.field(2, RESULTS),
         luaTop - suspended.read(suspended.field(2, FUNC)) + 1, "Malformed persisted data: bad call frame"},
        {"a frame based above the saved top", suspended, suspended.field(2, BASE),
         suspended.read(suspended.field(3, SAVED_TOP)) + 1, "Malformed persisted data: bad call frame"},
        {"a saved top above the current frame's", fresh, fresh.field(0, TOP),
         fresh.read(fresh.field(1, SAVED_TOP)) - 1, "Malformed persisted data: bad thread stack"},
    };
    for (const Case &c : cases) {
        std::string damaged = c.stream.bytes;
        damaged.replace(c.at, 4, ints({c.value}));
        setBytes("stream", damaged);
        EXPECT_EQ(failure("pluto.unpersist, inverse, stream"), c.message) << c.name;
        EXPECT_TRUE(collectorRuns()) << c.name;
    }
    // The stream as written still resumes where it stopped.
    run("local copy = pluto.unpersist(inverse, suspended)\n"
        "result = table.concat({tostring(select(2, coroutine.resume(copy, 5))), coroutine.status(copy)}, ',')");
    EXPECT_EQ(bytes("result"), "1,dead");
}

// The marks of code that ran for a save from elsewhere ride on bits that streams written before
// marks never set: a function's mark is the top bit of its upvalue count, and a thread's status
// byte says that the marks of the thread and its calls follow. So the fuzz target's seeds,
// written before, read back unmarked for the game's own code, while marked code reads none of
// them (they hold code); a mark byte other than 0 or 1 is refused.
TEST_F(LuaPersistence, MarksRideOnBitsThatOlderStreamsNeverSet) {
    std::string streams[2];
    for (bool marked : {false, true}) {
        CLua::CMarkedRun scope(lua(), marked);
        run("stream = pluto.persist({}, function() return 1 end)");
        streams[marked] = bytes("stream");
    }
    ASSERT_EQ(streams[0].size(), streams[1].size());
    std::vector<int> differences;
    for (size_t i = 0; i < streams[0].size(); ++i)
        if (streams[0][i] != streams[1][i])
            differences.push_back((streams[0][i] ^ streams[1][i]) & 0xff);
    EXPECT_EQ(differences, std::vector<int>{0x80});

    run("seedPermanents = {yield = coroutine.yield, tostring = tostring}");
    for (const char *seed : {"closures", "coroutine", "fresh"}) {
        std::ifstream in(std::string(VELTANE_SOURCE_DIR) + "/fuzz/corpus/unpersist/" + seed, std::ios::binary);
        setBytes("stream", std::string(std::istreambuf_iterator<char>(in), {}));
        SCOPED_TRACE(seed);
        run("copy = pluto.unpersist(seedPermanents, stream)");
        // The copy, or the values of the copy when it is a table.
        lua_getglobal(L, "copy");
        std::vector<bool> marks;
        const auto look = [&]() {
            if (lua_isfunction(L, -1) || lua_isthread(L, -1))
                marks.push_back(trust::isMarkedLuaValue(L, -1));
        };
        look();
        if (lua_istable(L, -1)) {
            for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1))
                look();
        }
        lua_pop(L, 1);
        EXPECT_FALSE(marks.empty());
        EXPECT_EQ(marks, std::vector<bool>(marks.size(), false));
        CLua::CMarkedRun marked(lua(), true);
        EXPECT_NE(failure("pluto.unpersist, seedPermanents, stream").find("pluto.unpersist: "), std::string::npos);
    }

    // A fresh coroutine's stream ends with the marks of the thread and of its base frame, then
    // the closing nil record.
    run("stream = pluto.persist({}, coroutine.create(function() end))");
    std::string damaged = bytes("stream");
    damaged[damaged.size() - 8 - 2] = 2;
    setBytes("stream", damaged);
    EXPECT_EQ(failure("pluto.unpersist, {}, stream"), "Malformed persisted data: bad mark");
    EXPECT_TRUE(collectorRuns());
}

// For code that runs marked, a stream is data only, whoever wrote it: a stream that holds a
// function, a coroutine, a value a function rebuilds or a permanent that is a function is
// refused with the engine's error (logged) before any of its code runs, and nothing of it comes
// back; data comes back as for the game. The game's own code reads them all.
TEST_F(LuaPersistence, MarkedCodeReadsDataOnly) {
    harness.collectLog(1);
    const char *const refusal = "pluto.unpersist: 別の環境のセーブデータのために動くLuaには";
    const struct {
        const char *value;
        bool code;
    } cases[] = {
        {"setmetatable({1, 'two', {deep = {true}}, [3.5] = false, own = 'x'}, {tag = 'm'})", false},
        {"function() return 1 end", true},
        {"{a = {b = {c = function() end}}}", true},
        {"coroutine.create(function() end)", true},
        {"{1, coroutine.yield}", true},
        {"setmetatable({}, {__persist = function() return function() rebuilt = true return {} end end})", true},
        {"(function() local p = newproxy(true) getmetatable(p).__persist = function()\n"
         "  return function() rebuilt = true return newproxy() end end return p end)()",
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        run(std::string("stream = pluto.persist(perms, ") + c.value + ")");
        run("rebuilt = nil copy = pluto.unpersist(inverse, stream)");
        EXPECT_EQ(eval("copy ~= nil"), "true");
        run("rebuilt = nil copy = nil");
        harness.takeLogLines();
        {
            CLua::CMarkedRun marked(lua(), true);
            if (c.code) {
                EXPECT_NE(failure("function() copy = pluto.unpersist(inverse, stream) end").find(refusal),
                          std::string::npos);
            } else {
                run("copy = pluto.unpersist(inverse, stream)");
            }
        }
        const std::vector<std::string> log = harness.takeLogLines();
        EXPECT_EQ(log.size(), c.code ? 1u : 0u);
        if (c.code) {
            EXPECT_TRUE(!log.empty() && log[0].find(refusal) != std::string::npos);
            EXPECT_EQ(eval("copy"), "nil");
            EXPECT_EQ(eval("rebuilt"), "nil") << "a rebuild function ran";
        } else {
            EXPECT_EQ(eval("getmetatable(copy).tag .. copy[2] .. tostring(copy[3].deep[1]) .. copy.own"),
                      "mtwotruex");
        }
    }
}

TEST_F(LuaPersistence, NestingHasALimitOnBothSides) {
    run("function chain(n) local t = {} local cur = t for i = 1, n do cur.next = {} cur = cur.next end "
        "return t end\n"
        "function depth(t) local n = 0 while t.next do n = n + 1 t = t.next end return n end");
    EXPECT_EQ(eval("depth(roundtrip(chain(1900)))"), "1900");
    EXPECT_EQ(failure("roundtrip, chain(2100)"), "Attempt to persist values nested too deeply");
}

} // namespace
} // namespace veltane
