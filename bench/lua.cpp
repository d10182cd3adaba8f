// What the mark of Lua code that runs for a save from elsewhere costs: a loop of 10M Lua calls and
// a loop of 10M table reads, run marked (the host holds a marked run open, and the loop's code is
// made by marked code) beside the same loop run unmarked. Lua here is our patched Lua, its
// libraries opened with their doors refused to marked code, as the engine opens them; the Lua
// of the system without our patch is not at hand, so the unmarked loop is the anchor. No time
// budget runs (its hook costs the same either way).
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <lauxlib.h>
#include <lua.h>

#include "trust/LuaMark.h"

namespace {

constexpr int kIterations = 10000000;

std::string noReport(lua_State *, const std::string &message) {
    return message;
}

// One state per loop and mark: the loop's chunk is compiled (and so made) marked or not, and run
// marked or not. Its result is kept so that nothing is optimised away.
class CLoop {
public:
    CLoop(const char *source, bool marked) : marked(marked) {
        L = luaL_newstate();
        if (!L)
            std::exit(1);
        veltane::trust::openLuaLibraries(L);
        veltane::trust::refuseDoorsToMarkedCode(L, noReport);
        veltane::trust::CMarkedLuaRun scope(L, marked);
        if (luaL_loadstring(L, source) != 0) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::exit(1);
        }
        lua_setglobal(L, "loop");
    }
    ~CLoop() { lua_close(L); }
    CLoop(const CLoop &) = delete;
    CLoop &operator=(const CLoop &) = delete;

    void run() {
        veltane::trust::CMarkedLuaRun scope(L, marked);
        lua_getglobal(L, "loop");
        lua_pushinteger(L, kIterations);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            std::exit(1);
        }
        result += lua_tonumber(L, -1);
        lua_pop(L, 1);
    }

    double result = 0;

private:
    lua_State *L;
    bool marked;
};

} // namespace

int main() {
    bench::printLoad();
    const bench::Unit nanoseconds{"ns", 1e9, false};
    struct Case {
        const char *what;
        const char *source;
    } cases[] = {
        {"10M Lua calls, marked",
         "local n = ... local function f(x) return x end\n"
         "local sum = 0 for i = 1, n do sum = sum + f(i) end return sum"},
        {"10M table reads, marked",
         "local n = ... local t = {a = 1, b = 2, f = print}\n"
         "local sum = 0 for i = 1, n do sum = sum + t.a end return sum"},
        {"10M table reads of functions, marked",
         "local n = ... local t = {f = print}\n"
         "local count = 0 for i = 1, n do if t.f then count = count + 1 end end return count"},
    };
    for (const Case &c : cases) {
        CLoop marked(c.source, true), unmarked(c.source, false);
        marked.run();
        unmarked.run();
        const bench::Pair pair =
            bench::sideBySide(7, kIterations, [&] { marked.run(); }, [&] { unmarked.run(); });
        bench::printRatioLine(c.what, "unmarked", nanoseconds, pair, 0.95);
        if (marked.result != unmarked.result) {
            std::fprintf(stderr, "the marked loop gave another result\n");
            return 1;
        }
    }
    return 0;
}
