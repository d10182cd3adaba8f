// What marked Lua spends where no count of instructions reaches: the time inside one function of
// Lua's library or one instruction that works through a long input, and Lua's memory. Marked,
// such work stops with the marked budget's error; the game's own gets what plain Lua gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "lua/Lua.h"
#include "platform/Clock.h"
#include "script/Veltane.h"
#include "trust/LuaMark.h"
#include "trust/LuaMemory.h"
#include "trust/MarkedSpending.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;
using trust::CLuaMemory;
using trust::CMarkedSpending;
using trust::KeptKind;

const char *const kMarkedSpent =
    "別の環境のセーブデータのために動くLuaの実行時間が上限の 100 ミリ秒を超えたため、中断しました。";
const char *const kMemoryRefused =
    "別の環境のセーブデータのために動くLuaのメモリが上限の 256 MiB を超えるため、確保を断りました。";
const char *const kNoMemory = "not enough memory";

// Standard output goes nowhere while one lives (for print).
class CQuietOutput {
public:
    CQuietOutput() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~CQuietOutput() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    CQuietOutput(const CQuietOutput &) = delete;
    CQuietOutput &operator=(const CQuietOutput &) = delete;

private:
    int saved;
};

class LuaMarkedCost : public ::testing::Test {
protected:
    LuaMarkedCost() : harness(2, nullptr, HarnessLua::Real) {}
    CLua &lua() { return harness.luaHost(); }
    void run(const std::string &code) { ASSERT_FALSE(lua().runString(code)) << lua().errorText; }
    std::string global(const char *name) {
        lua_State *L = lua().getState();
        lua_getglobal(L, name);
        const char *text = lua_tostring(L, -1);
        std::string value = text ? text : lua_typename(L, lua_type(L, -1));
        lua_pop(L, 1);
        return value;
    }
    CVeltaneHarness harness;
};

// Each row is work of one library function (or one instruction) through a long input, a few Lua
// instructions around it: nothing but the work itself can tell the budget that time passes. The
// clock moves on with each reading, as if the work took time. Marked, the work fails with the
// marked budget's error; the game's own, on the same input, gives what plain Lua gives.
TEST_F(LuaMarkedCost, MarkedWorkInsideTheLibraryStopsWithinTheBudgetAndTheGamesOwnKeepsItsResult) {
    struct Row {
        const char *what;
        const char *input;  // Lua that makes the input, run by the game before each run
        const char *work;   // a Lua expression: the work
        const char *plain;  // tostring of what plain Lua gives for it
        bool quiet = false; // the work prints
    };
    const Row rows[] = {
        // The string library.
        {"string.find, a pattern that backtracks", "s = ('a'):rep(4000)", "string.find(s, '.-b')", "nil"},
        {"string.find, optional items before as many needed ones", "s = ('a'):rep(18)",
         "string.find(s, ('a?'):rep(18) .. ('a'):rep(18))", "1"},
        {"string.find, plain", "s = ('a'):rep(200000) p = ('a'):rep(200) .. 'b'",
         "string.find(s, p, 1, true)", "nil"},
        {"string.find, a long pattern", "s = 'a' p = ('a'):rep(2^20) .. '.'",
         "(function() local r for i = 1, 40 do r = string.find(s, p) end return r end)()", "nil"},
        {"string.find, a long class", "s = ('a'):rep(64) p = '[' .. ('b'):rep(2^16) .. ']'",
         "string.find(s, p)", "nil"},
        {"string.find, a pattern that fails at once at each start", "s = ('a'):rep(2^22)",
         "string.find(s, '$')", "4194305"},
        {"string.gmatch, a pattern that fails at once at each start", "s = ('a'):rep(2^22)",
         "(function() local n = 0 for w in s:gmatch('$') do n = n + 1 end return n end)()", "1"},
        {"string.match", "s = 'a' .. (' '):rep(4000) .. 'a'", "#s:match('^%s*(.-)%s*$')", "4002"},
        {"string.match, a balanced pair", "s = ('('):rep(4000)", "s:match('%b()')", "nil"},
        {"string.match, a capture compared again", "s = ('a'):rep(4000)", "s:match('(a*)%1b')", "nil"},
        {"string.gmatch", "s = ('a'):rep(4000)",
         "(function() local n = 0 for w in s:gmatch('.-b') do n = n + 1 end return n end)()", "0"},
        {"string.gsub, matching", "s = 'a' .. (' '):rep(4000) .. 'a'", "#s:gsub('^%s*(.-)%s*$', '%1')",
         "4002"},
        {"string.gsub, building", "s = ('a'):rep(2^21)", "#(s:gsub('a', 'bb'))", "4194304"},
        {"string.rep", "", "#string.rep('ab', 2^22)", "8388608"},
        {"string.rep of the empty string", "", "#string.rep('', 2^23)", "0"},
        {"string.format", "f = ('x'):rep(2^23)", "#string.format(f)", "8388608"},
        {"string.format, quoted", "s = ('\\n'):rep(2^22)", "#string.format('%q', s)", "8388610"},
        {"string.upper", "s = ('a'):rep(2^23)", "s:upper():sub(1, 3)", "AAA"},
        {"string.lower", "s = ('A'):rep(2^23)", "s:lower():sub(1, 3)", "aaa"},
        {"string.reverse", "s = ('ab'):rep(2^22)", "s:reverse():sub(1, 3)", "bab"},
        {"string.byte", "s = ('a'):rep(7000)",
         "(function() local n = 0 for i = 1, 400 do n = n + select('#', s:byte(1, 7000)) end return n end)()",
         "2800000"},
        {"string.char", "t = {} for i = 1, 7000 do t[i] = 97 end",
         "(function() local n = 0 for i = 1, 400 do n = n + #string.char(unpack(t)) end return n end)()",
         "2800000"},
        {"string.sub of a long string", "s = ('a'):rep(2^20)",
         "(function() local x for i = 1, 40 do x = s:sub(2) end return #x end)()", "1048575"},
        // The table library.
        {"table.concat", "t = {} for i = 1, 2^21 do t[i] = '' end", "#table.concat(t, ',')", "2097151"},
        {"table.sort", "t = {} for i = 1, 2^18 do t[i] = -i end",
         "(function() table.sort(t) return t[1] end)()", "-262144"},
        {"table.insert", "t = {} for i = 1, 2^16 do t[i] = i end",
         "(function() for i = 1, 100 do table.insert(t, 1, i) end return t[1] end)()", "100"},
        {"table.remove", "t = {} for i = 1, 2^16 do t[i] = i end",
         "(function() for i = 1, 100 do table.remove(t, 1) end return #t end)()", "65436"},
        {"table.maxn", "t = {} for i = 1, 2^16 do t[i] = i end",
         "(function() local m for i = 1, 64 do m = table.maxn(t) end return m end)()", "65536"},
        {"table.foreachi", "t = {} for i = 1, 2^16 do t[i] = i end",
         "(function() for i = 1, 64 do table.foreachi(t, math.randomseed) end end)()", "nil"},
        {"table.foreach", "t = {} for i = 1, 2^16 do t[i] = i end",
         "(function() for i = 1, 64 do table.foreach(t, math.randomseed) end end)()", "nil"},
        // The base library.
        {"unpack", "t = {} for i = 1, 7000 do t[i] = i end",
         "(function() local n = 0 for i = 1, 400 do n = n + select('#', unpack(t)) end return n end)()",
         "2800000"},
        {"tonumber in a base", "h = ('f'):rep(2^20)",
         "(function() local n for i = 1, 40 do n = tonumber(h, 16) end return n end)()",
         "1.844674407371e+19"},
        {"loadstring", "src = (' '):rep(2^20)",
         "(function() local f for i = 1, 40 do f = loadstring(src) end return type(f) end)()", "function"},
        {"load with a reader", "src = (' '):rep(2^20)",
         "(function() local f for i = 1, 40 do local given\n"
         "  f = load(function() if given then return nil end given = true return src end) end\n"
         "  return type(f) end)()",
         "function"},
        {"loadstring, one long chunk", "src = (' '):rep(2^22)", "type(loadstring(src))", "function"},
        {"loadstring, a chain that the code generator walks again at each link",
         "src = 'return a' .. (' or a'):rep(4000)", "type(loadstring(src))", "function"},
        {"loadstring, names looked up through many levels of locals",
         "local locals = {} for i = 1, 190 do locals[i] = 'x' .. i end\n"
         "local level = 'return function() local ' .. table.concat(locals, ', ') .. ' '\n"
         "src = level:rep(40) .. 'return ' .. ('g + '):rep(4000) .. 'g' .. (' end'):rep(40)",
         "type(loadstring(src))", "function"},
        {"print", "s = ('a'):rep(2^20)", "(function() for i = 1, 40 do print(s) end end)()", "nil", true},
        // The collector, made to go through all of the game's memory again and again.
        {"collectgarbage('collect')", "held = {} for i = 1, 20000 do held[i] = {} end",
         "(function() for i = 1, 100 do collectgarbage('collect') end return 'done' end)()", "done"},
        {"collectgarbage('step') of a large size", "held = {} for i = 1, 20000 do held[i] = {} end",
         "(function() for i = 1, 100 do collectgarbage('step', 2^20) end return 'done' end)()", "done"},
        {"a finalizer that the collector calls", "held = nil collectgarbage()",
         "(function() local p = newproxy(true)\n"
         "  getmetatable(p).__gc = function() local n = 0 for i = 1, 2^22 do n = n + 1 end end\n"
         "  p = nil collectgarbage() return 'done' end)()",
         "done"},
        // Instructions and library arguments that read a long string whole.
        {"the concatenation of long strings", "s = ('a'):rep(2^20)",
         "(function() local x for i = 1, 40 do x = s .. i end return #x end)()", "1048578"},
        {"the comparison of long strings", "s = ('a'):rep(2^20) s2 = ('a'):rep(2^20 - 1) .. 'b'",
         "(function() local x for i = 1, 40 do x = s < s2 end return x end)()", "true"},
        {"arithmetic on a numeric string", "n = ('1'):rep(2^20)",
         "(function() local x for i = 1, 40 do x = n + 0 end return x end)()", "inf"},
        {"a for loop from a numeric string", "n = ('1'):rep(2^20)",
         "(function() for i = 1, 40 do for j = n, 0 do end end return 'done' end)()", "done"},
        {"a library argument read as a number", "n = ('1'):rep(2^20)",
         "(function() local x for i = 1, 40 do x = math.floor(n) end return x end)()", "inf"},
    };
    const testing::Watchdog watchdog("marked work inside Lua's library", std::chrono::seconds(300));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string work = std::string("result = tostring((") + row.work + "))";
        run(row.input);
        bool failed = false;
        {
            std::unique_ptr<CQuietOutput> quiet(row.quiet ? new CQuietOutput : nullptr);
            CLua::CMarkedRun marked(lua(), true);
            platform::setTestTimeStepMs(4);
            failed = lua().runString(work);
            platform::setTestTimeStepMs(0);
        }
        EXPECT_TRUE(failed);
        EXPECT_NE(lua().errorText.find(kMarkedSpent), std::string::npos) << lua().errorText;

        run(row.input);
        std::unique_ptr<CQuietOutput> quiet(row.quiet ? new CQuietOutput : nullptr);
        EXPECT_FALSE(lua().runString(work)) << lua().errorText;
        EXPECT_EQ(global("result"), row.plain);
    }
}

// The budget watches on after every way out of its look: its error caught by a pcall or a
// coroutine's resume in marked code, or by the game's own code around a marked function, and its
// error made while the foreign session's account has no room left (marked code filled it from
// large to small first). In each row the work after that (a search that backtracks over a text
// the game made) stops too, and the line after it never runs. The clock moves on with each
// reading, as if the work took time.
TEST_F(LuaMarkedCost, TheBudgetWatchesOnAfterEveryWayOutOfItsLook) {
    run("s = ('a'):rep(4000) after = 'no' spin = function() while true do end end\n"
        "function fill()\n"
        "  local chars, kept, n, size = {}, {}, 0, 2^16\n"
        "  for i = 1, 90 do chars[i] = string.char(32 + i) kept[i] = false end\n"
        "  while size >= 2 and n < 90 do\n"
        "    local ok, s = pcall(string.rep, chars[n + 1], size)\n"
        "    if ok then n = n + 1 kept[n] = s else size = size / 2 end\n"
        "  end\n"
        "  return kept\n"
        "end\n");
    const struct {
        const char *what;
        bool gameCatches; // the game's own code calls the marked function: pcall(marked) then work
        const char *code; // marked; its error is caught, then the search
    } rows[] = {
        {"a pcall around a library function", false, "pcall(string.find, s, '.-b')"},
        {"a pcall around instructions", false, "pcall(function() while true do end end)"},
        {"a coroutine's resume", false,
         "coroutine.resume(coroutine.create(function() string.find(s, '.-b') end))"},
        {"the game's own pcall", true, "string.find(s, '.-b')"},
        {"the message made with the account full", false, "local kept = fill() pcall(spin)"},
    };
    CMarkedSpending &spending = *harness.veltane().markedSpending;
    const uint64_t room = uint64_t{64} << 10;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        run("after = 'no'");
        ASSERT_TRUE(
            spending.keep(KeptKind::Pictures, CMarkedSpending::kSessionBytes - spending.keptInAll() - room));
        const testing::Watchdog watchdog(row.what, std::chrono::seconds(60));
        platform::setTestTimeStepMs(4);
        if (row.gameCatches) {
            run(std::string("marked = function() ") + row.code + " end");
            {
                CLua::CMarkedRun markedRun(lua(), true);
                run("planted = function() marked() end");
            }
            // The game's own code: the planted function fails each time, and the game goes on.
            EXPECT_FALSE(lua().runString("for i = 1, 3 do if pcall(planted) then after = 'yes' end end "
                                         "gameWentOn = 'yes'"))
                << lua().errorText;
            EXPECT_EQ(global("gameWentOn"), "yes");
        } else {
            CLua::CMarkedRun markedRun(lua(), true);
            EXPECT_TRUE(lua().runString(std::string(row.code) + " string.find(s, '.-b') after = 'yes'"));
            EXPECT_NE(lua().errorText.find(kMarkedSpent), std::string::npos) << lua().errorText;
        }
        platform::setTestTimeStepMs(0);
        EXPECT_EQ(global("after"), "no");
        spending.letGo(KeptKind::Pictures, spending.kept(KeptKind::Pictures));
        run("collectgarbage()");
    }
}

// A pattern whose items each may match or not nests a match for each item that matches; a long
// one (a game may take its pattern from a save's text) stops with Lua's error, for the game's own
// code as for marked code, instead of running off the end of the C stack. A pattern that nests
// less matches as before.
TEST_F(LuaMarkedCost, APatternThatNestsTooDeepFailsInsteadOfRunningOffTheStack) {
    run("s = ('a'):rep(1000000) p = ('a?'):rep(1000000)");
    const char *const calls[] = {"string.find(s, p)", "string.match(s, p)", "string.gsub(s, p, '')",
                                 "(function() for w in s:gmatch(p) do end end)()"};
    for (bool marked : {false, true}) {
        for (const char *call : calls) {
            SCOPED_TRACE(std::string(call) + (marked ? ", marked" : ""));
            CLua::CMarkedRun run(lua(), marked);
            EXPECT_TRUE(lua().runString(std::string("x = ") + call));
            EXPECT_NE(lua().errorText.find("pattern too complex"), std::string::npos) << lua().errorText;
        }
    }
    run("r = string.find(('a'):rep(150), ('a?'):rep(150) .. 'a')");
    EXPECT_EQ(global("r"), "1");
    // The edge: a match nests once for each optional item that matches; 200 levels hold, and
    // the 201st fails, for the game's own code as for marked code.
    for (bool marked : {false, true}) {
        for (int items : {200, 201}) {
            SCOPED_TRACE(std::to_string(items) + (marked ? " items, marked" : " items"));
            const std::string n = std::to_string(items);
            CLua::CMarkedRun run(lua(), marked);
            const bool failed =
                lua().runString("r = select(2, string.find(('a'):rep(" + n + "), ('a?'):rep(" + n + ")))");
            EXPECT_EQ(failed, items > 200) << lua().errorText;
            if (failed)
                EXPECT_NE(lua().errorText.find("pattern too complex"), std::string::npos) << lua().errorText;
            else
                EXPECT_EQ(global("r"), n);
        }
    }
}

// ---- Lua's memory ----

// One account and one state whose memory it counts, with the account's room for more narrowed
// to room bytes by pictures that the session already keeps.
struct CCountedState {
    explicit CCountedState(uint64_t room) : spending(std::make_shared<CMarkedSpending>()), memory(spending) {
        EXPECT_TRUE(spending->keep(KeptKind::Pictures, CMarkedSpending::kSessionBytes - room));
        L = memory.newState();
        EXPECT_NE(L, nullptr);
    }
    ~CCountedState() { lua_close(L); }
    CCountedState(const CCountedState &) = delete;
    CCountedState &operator=(const CCountedState &) = delete;
    // Lua's allocator, as Lua calls it, while the code runs marked or not.
    void *allocate(bool marked, void *block, size_t oldSize, size_t newSize) {
        trust::CMarkedLuaRun run(L, marked);
        return CLuaMemory::allocate(&memory, block, oldSize, newSize);
    }
    uint64_t kept() const { return spending->kept(KeptKind::Lua); }

    std::shared_ptr<CMarkedSpending> spending;
    CLuaMemory memory;
    lua_State *L = nullptr;
};

constexpr uint64_t kRoom = uint64_t{1} << 20;

// A marked allocation is charged while the account has room for it: under the bound and at it;
// past it, nothing is allocated or charged and the refusal is noted, once.
TEST(LuaMarkedMemory, AMarkedAllocationIsGrantedUpToTheBoundAndRefusedPastIt) {
    const struct {
        const char *what;
        uint64_t size;
        bool granted;
    } rows[] = {
        {"under the bound", kRoom - 1, true},
        {"at the bound", kRoom, true},
        {"past the bound", kRoom + 1, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        CCountedState counted(kRoom);
        void *block = counted.allocate(true, nullptr, 0, row.size);
        EXPECT_EQ(block != nullptr, row.granted);
        EXPECT_EQ(counted.kept(), row.granted ? row.size : 0);
        EXPECT_EQ(counted.spending->keptInAll(),
                  CMarkedSpending::kSessionBytes - kRoom + (row.granted ? row.size : 0));
        EXPECT_EQ(counted.memory.takeRefusals(), row.granted ? 0u : 1u);
        EXPECT_EQ(counted.memory.takeRefusals(), 0u);
        // Freed by the game's own code, it is given back all the same.
        EXPECT_EQ(counted.allocate(false, block, block ? row.size : 0, 0), nullptr);
        EXPECT_EQ(counted.kept(), 0u);
        EXPECT_EQ(counted.memory.markedBytes(), 0u);
    }
}

// One block through its life: marked code pays for the bytes it adds to it, whoever made it;
// the game's own growth is not charged; a shrink gives back what no longer fits and a free the
// rest. The game's own allocations are never charged or refused, past the bound too.
TEST(LuaMarkedMemory, ABlocksChargeFollowsTheBytesMarkedCodeAddedToIt) {
    const struct {
        const char *what;
        bool marked;
        size_t size; // the block's new size; 0 frees it
        uint64_t kept;
    } steps[] = {
        {"the game makes it", false, 1000, 0},
        {"marked code grows it", true, 3000, 2000},
        {"the game grows it", false, 5000, 2000},
        {"marked code shrinks it", true, 4000, 2000},
        {"the game shrinks it below its charge", false, 1500, 1500},
        {"marked code grows it again", true, 2500, 2500},
        {"the game frees it", false, 0, 0},
    };
    CCountedState counted(kRoom);
    void *block = nullptr;
    size_t size = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        block = counted.allocate(step.marked, block, size, step.size);
        size = step.size;
        EXPECT_EQ(block != nullptr, step.size != 0);
        EXPECT_EQ(counted.kept(), step.kept);
        EXPECT_EQ(counted.memory.markedBytes(), step.kept);
    }
    void *large = counted.allocate(false, nullptr, 0, 2 * kRoom);
    EXPECT_NE(large, nullptr);
    EXPECT_EQ(counted.kept(), 0u);
    counted.allocate(false, large, 2 * kRoom, 0);
    EXPECT_EQ(counted.memory.takeRefusals(), 0u);
}

// Through Lua: marked code that would pass the bound gets Lua's memory error, and its garbage is
// given back once collected; the game's own code makes the same string.
TEST(LuaMarkedMemory, MarkedLuaPastTheBoundGetsLuasMemoryErrorAndTheGameDoesNot) {
    CCountedState counted(kRoom);
    lua_State *L = counted.L;
    luaL_openlibs(L);
    const char *const make = "made = #string.rep('ab', 2^20)";
    {
        trust::CMarkedLuaRun marked(L, true);
        ASSERT_NE(luaL_dostring(L, make), 0);
        EXPECT_NE(std::string(lua_tostring(L, -1)).find(kNoMemory), std::string::npos) << lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    EXPECT_GE(counted.memory.takeRefusals(), 1u);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(counted.kept(), counted.memory.markedBytes());
    EXPECT_LT(counted.kept(), kRoom / 4) << "the marked garbage is given back";
    ASSERT_EQ(luaL_dostring(L, make), 0) << lua_tostring(L, -1);
    lua_getglobal(L, "made");
    EXPECT_EQ(lua_tonumber(L, -1), 2 << 20);
    lua_pop(L, 1);
}

// The host logs a refusal when the call into Lua returns (never from inside the allocator),
// once, and the next call goes on.
TEST(LuaMarkedMemory, TheHostLogsARefusalWhenTheCallReturns) {
    CVeltaneHarness harness(2, nullptr, HarnessLua::Real);
    harness.collectLog(1);
    CMarkedSpending &spending = *harness.veltane().markedSpending;
    ASSERT_TRUE(spending.keep(KeptKind::Pictures, CMarkedSpending::kSessionBytes - kRoom));
    CLua &lua = harness.luaHost();
    const std::string make = "made = #string.rep('ab', 2^20)";
    {
        CLua::CMarkedRun marked(lua, true);
        ASSERT_TRUE(lua.runString(make));
    }
    EXPECT_NE(lua.errorText.find(kNoMemory), std::string::npos) << lua.errorText;
    const std::vector<std::string> lines = harness.takeLogLines();
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string &line) { return line.find(kMemoryRefused) != std::string::npos; }),
        1);
    EXPECT_FALSE(lua.runString(make)) << lua.errorText;
    EXPECT_TRUE(harness.takeLogLines().empty());
}

} // namespace
} // namespace veltane
