// What the mark of Lua code that runs for a save from elsewhere costs: a loop of 10M Lua calls and
// a loop of 10M table reads, run marked (the host holds a marked run open, and the loop's code is
// made by marked code) beside the same loop run unmarked. Lua here is our patched Lua, its
// libraries opened with their doors refused to marked code, as the engine opens them; the anchor
// of these loops is the same loop run unmarked. No time budget runs (its hook costs the same
// either way).
//
// And what the string library costs the game's own (unmarked) code, now that our patch counts
// the work of marked calls inside it and the engine's allocator counts marked memory: gsub, find
// and rep in a loop, in a state made as the engine makes it (our allocator, with an account),
// beside the same loop in the Lua 5.1 of the system: Debian's liblua5.1-0, built from the same
// source as ours without our patch, loaded with dlmopen into a namespace of its own so that its
// symbols do not meet the ones our program exports. That is the honest anchor: the same library
// code doing the same work, less only what we changed (it is compiled as C by Debian, ours as
// C++ here, which the ratio carries as well). Without the package the string cases say so and
// are left out.
#include "BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>

#include <dlfcn.h>

#include <lauxlib.h>
#include <lua.h>

#include "trust/LuaMark.h"
#include "trust/LuaMemory.h"
#include "trust/MarkedSpending.h"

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

// The Lua API a string loop uses, from our Lua or from the system's.
struct LuaApi {
    int (*loadstring)(lua_State *, const char *);
    void (*setfield)(lua_State *, int, const char *);
    void (*getfield)(lua_State *, int, const char *);
    void (*pushinteger)(lua_State *, lua_Integer);
    int (*pcall)(lua_State *, int, int, int);
    lua_Number (*tonumber)(lua_State *, int);
    const char *(*tolstring)(lua_State *, int, size_t *);
    void (*settop)(lua_State *, int);
    void (*close)(lua_State *);
};

const LuaApi kOurApi = {luaL_loadstring, lua_setfield,  lua_getfield, lua_pushinteger, lua_pcall,
                        lua_tonumber,    lua_tolstring, lua_settop,   lua_close};

// Debian's liblua5.1-0 in a namespace of its own: its API, and a state with its libraries.
class CSystemLua {
public:
    // False, with why, when the library or one of its functions is missing.
    bool load(std::string &why) {
        handle = dlmopen(LM_ID_NEWLM, "liblua5.1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *error = dlerror();
            why = error ? error : "liblua5.1.so.0 not found";
            return false;
        }
        bool found = true;
        const auto take = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            found = found && function;
        };
        take(newstate, "luaL_newstate");
        take(openlibs, "luaL_openlibs");
        take(api.loadstring, "luaL_loadstring");
        take(api.setfield, "lua_setfield");
        take(api.getfield, "lua_getfield");
        take(api.pushinteger, "lua_pushinteger");
        take(api.pcall, "lua_pcall");
        take(api.tonumber, "lua_tonumber");
        take(api.tolstring, "lua_tolstring");
        take(api.settop, "lua_settop");
        take(api.close, "lua_close");
        if (!found)
            why = "liblua5.1.so.0 lacks a function of Lua's API";
        return found;
    }
    lua_State *newState() const {
        lua_State *L = newstate();
        if (L)
            openlibs(L);
        return L;
    }
    LuaApi api{};

private:
    void *handle = nullptr;
    lua_State *(*newstate)() = nullptr;
    void (*openlibs)(lua_State *) = nullptr;
};

// One loop of the game's own string work over a state; its results' lengths are summed so that
// nothing is optimised away.
class CStringLoop {
public:
    CStringLoop(const LuaApi &api, lua_State *L, const char *source) : api(api), L(L) {
        if (!L || api.loadstring(L, source) != 0) {
            std::fprintf(stderr, "%s\n", L ? api.tolstring(L, -1, nullptr) : "no Lua state");
            std::exit(1);
        }
        api.setfield(L, LUA_GLOBALSINDEX, "loop");
    }
    ~CStringLoop() { api.close(L); }
    CStringLoop(const CStringLoop &) = delete;
    CStringLoop &operator=(const CStringLoop &) = delete;

    void run(int iterations) {
        api.getfield(L, LUA_GLOBALSINDEX, "loop");
        api.pushinteger(L, iterations);
        if (api.pcall(L, 1, 1, 0) != 0) {
            std::fprintf(stderr, "%s\n", api.tolstring(L, -1, nullptr));
            std::exit(1);
        }
        result += api.tonumber(L, -1);
        api.settop(L, -2);
    }

    double result = 0;

private:
    LuaApi api;
    lua_State *L;
};

// The engine's own state for the game's code: our allocator with the interpreter's account,
// the libraries opened as the engine opens them.
struct CEngineState {
    std::shared_ptr<veltane::trust::CMarkedSpending> spending =
        std::make_shared<veltane::trust::CMarkedSpending>();
    veltane::trust::CLuaMemory memory{spending};
    lua_State *make() {
        lua_State *L = memory.newState();
        if (L) {
            veltane::trust::openLuaLibraries(L);
            veltane::trust::refuseDoorsToMarkedCode(L, noReport);
        }
        return L;
    }
};

void benchStrings() {
    CSystemLua system;
    std::string why;
    if (!system.load(why)) {
        std::printf("string cases left out: the Lua 5.1 of the system is missing (Debian's liblua5.1-0: run "
                    "scripts/setup): %s\n",
                    why.c_str());
        return;
    }
    const bench::Unit microseconds{"us", 1e6, false};
    struct Case {
        const char *what;
        int iterations;
        const char *source;
    } cases[] = {
        {"gsub: a 1.2 KB text's spaces, one each", 20000,
         "local n = ... local s = ('word  '):rep(200) local sum = 0\n"
         "for i = 1, n do sum = sum + #s:gsub('%s+', ' ') end return sum"},
        {"find: a pattern at the end of 1 KB", 50000,
         "local n = ... local s = ('abcdefgh'):rep(128) .. 'needle' local sum = 0\n"
         "for i = 1, n do sum = sum + s:find('ne+dle') end return sum"},
        {"rep: 1 KB of a short text", 100000,
         "local n = ... local sum = 0\n"
         "for i = 1, n do sum = sum + #string.rep('ab', 512) end return sum"},
    };
    for (const Case &c : cases) {
        CEngineState engineState;
        CStringLoop ours(kOurApi, engineState.make(), c.source);
        CStringLoop theirs(system.api, system.newState(), c.source);
        ours.run(c.iterations);
        theirs.run(c.iterations);
        const bench::Pair pair = bench::sideBySide(
            9, c.iterations, [&] { ours.run(c.iterations); }, [&] { theirs.run(c.iterations); });
        bench::printRatioLine(c.what, "Lua 5.1 of the system", microseconds, pair, 0.95);
        if (ours.result != theirs.result) {
            std::fprintf(stderr, "our Lua gave another result\n");
            std::exit(1);
        }
    }
}

} // namespace

int main() {
    bench::printLoad();
    const bench::Unit nanoseconds{"ns", 1e9, false};
    struct Case {
        const char *what;
        const char *source;
    } cases[] = {
        {"10M Lua calls, marked", "local n = ... local function f(x) return x end\n"
                                  "local sum = 0 for i = 1, n do sum = sum + f(i) end return sum"},
        {"10M table reads, marked", "local n = ... local t = {a = 1, b = 2, f = print}\n"
                                    "local sum = 0 for i = 1, n do sum = sum + t.a end return sum"},
        {"10M table reads of functions, marked",
         "local n = ... local t = {f = print}\n"
         "local count = 0 for i = 1, n do if t.f then count = count + 1 end end return count"},
    };
    for (const Case &c : cases) {
        CLoop marked(c.source, true), unmarked(c.source, false);
        marked.run();
        unmarked.run();
        const bench::Pair pair = bench::sideBySide(
            7, kIterations, [&] { marked.run(); }, [&] { unmarked.run(); });
        bench::printRatioLine(c.what, "unmarked", nanoseconds, pair, 0.95);
        if (marked.result != unmarked.result) {
            std::fprintf(stderr, "the marked loop gave another result\n");
            return 1;
        }
    }
    benchStrings();
    return 0;
}
