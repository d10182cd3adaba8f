// Fuzzes the persistence library's reader: the input is a stream given to unpersist in a fresh
// Lua state with the base, coroutine, table and string libraries. Streams carry code (rebuild functions run
// while they are read), so the state runs under an instruction budget and a memory limit; whatever comes back
// is collected, resumed and traced before the state is closed. The same stream is then read by code that runs
// marked (for a save from elsewhere), which reads data only: no code of the stream may run, and nothing
// that comes back may be a function or a coroutine (marked or not); the run aborts otherwise.
#include "lua/Persistence.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <unordered_set>

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include "trust/LuaMark.h"

namespace {

const size_t memoryLimit = 64 << 20;
const int instructionBudget = 200; // hook calls of 1000 instructions each

struct SLimits {
    size_t used = 0;
    int hookCalls = 0;
    // Calls made while a marked read is watched, the call of unpersist itself included.
    bool watchCalls = false;
    int calls = 0;
};

void *limitedAlloc(void *ud, void *block, size_t oldSize, size_t newSize) {
    auto *limits = static_cast<SLimits *>(ud);
    if (newSize == 0) {
        std::free(block);
        limits->used -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && limits->used + (newSize - oldSize) > memoryLimit)
        return nullptr;
    void *grown = std::realloc(block, newSize);
    if (grown)
        limits->used = limits->used - oldSize + newSize;
    return grown;
}

SLimits &limitsOf(lua_State *L) {
    void *ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<SLimits *>(ud);
}

void countHook(lua_State *L, lua_Debug *ar) {
    SLimits &limits = limitsOf(L);
    if (ar->event == LUA_HOOKCALL) {
        if (limits.watchCalls)
            ++limits.calls;
        return;
    }
    if (++limits.hookCalls > instructionBudget)
        luaL_error(L, "instruction budget spent");
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "unpersist read by marked code: %s\n", what);
    std::abort();
}

// Fails the run when anything reachable from the value at index (a table's keys, values and
// metatable, a userdata's metatable) is a function or a coroutine, checking the mark first.
void checkDataOnly(lua_State *L, int index, std::unordered_set<const void *> &seen) {
    luaL_checkstack(L, 4, "checking what a marked read gave");
    index = index < 0 ? lua_gettop(L) + index + 1 : index;
    const int type = lua_type(L, index);
    if (type == LUA_TFUNCTION || type == LUA_TTHREAD) {
        if (!veltane::trust::isMarkedLuaValue(L, index))
            fail("an unmarked function or coroutine came back");
        fail("a function or coroutine came back");
    }
    if (type != LUA_TTABLE && type != LUA_TUSERDATA)
        return;
    if (!seen.insert(lua_topointer(L, index)).second)
        return;
    if (lua_getmetatable(L, index)) {
        checkDataOnly(L, -1, seen);
        lua_pop(L, 1);
    }
    if (type != LUA_TTABLE)
        return;
    for (lua_pushnil(L); lua_next(L, index); lua_pop(L, 1)) {
        checkDataOnly(L, -2, seen);
        checkDataOnly(L, -1, seen);
    }
}

void pushPermanents(lua_State *L);

// The stream read by marked code: its code never runs, and what comes back is data.
int runMarked(lua_State *L) {
    const auto *data = static_cast<const char *>(lua_touserdata(L, 1));
    const auto size = static_cast<size_t>(lua_tointeger(L, 2));
    lua_settop(L, 0);
    lua_pushcfunction(L, veltane::unpersistLua);
    pushPermanents(L);
    lua_pushlstring(L, data, size);
    SLimits &limits = limitsOf(L);
    limits.calls = 0;
    limits.watchCalls = true;
    bool failed = false;
    {
        veltane::trust::CMarkedLuaRun marked(L, true);
        failed = lua_pcall(L, 2, 1, 0) != 0;
    }
    limits.watchCalls = false;
    if (limits.calls > 1)
        fail("code of the stream ran");
    if (!failed) {
        std::unordered_set<const void *> seen;
        checkDataOnly(L, -1, seen);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Permanents as a script would name them.
void pushPermanents(lua_State *L) {
    lua_createtable(L, 0, 2);
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "yield");
    lua_setfield(L, -3, "yield");
    lua_pop(L, 1);
    lua_getglobal(L, "tostring");
    lua_setfield(L, -2, "tostring");
}

int run(lua_State *L) {
    const auto *data = static_cast<const char *>(lua_touserdata(L, 1));
    const auto size = static_cast<size_t>(lua_tointeger(L, 2));
    lua_settop(L, 0);
    lua_pushcfunction(L, veltane::unpersistLua);
    pushPermanents(L);
    lua_pushlstring(L, data, size);
    lua_call(L, 2, 1);
    // Inspect what came back, one level deep.
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "resume");
    const int resume = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "traceback");
    const int traceback = lua_gettop(L);
    const auto visit = [&](int value) {
        const int top = lua_gettop(L);
        if (lua_type(L, value) == LUA_TTHREAD) {
            lua_pushvalue(L, traceback);
            lua_pushvalue(L, value);
            lua_pcall(L, 1, 0, 0);
            lua_pushvalue(L, resume);
            lua_pushvalue(L, value);
            lua_pushinteger(L, 1);
            lua_pcall(L, 2, 0, 0);
        } else if (lua_type(L, value) == LUA_TFUNCTION) {
            lua_pushvalue(L, value);
            lua_pcall(L, 0, 0, 0);
        }
        lua_settop(L, top);
    };
    visit(1);
    if (lua_istable(L, 1)) {
        lua_pushnil(L);
        while (lua_next(L, 1)) {
            lua_pop(L, 1);
            const int key = lua_gettop(L);
            lua_pushvalue(L, key);
            lua_gettable(L, 1);
            visit(lua_gettop(L));
            lua_settop(L, key);
        }
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Reads the stream in a fresh state with body (run or runMarked).
void readStream(const uint8_t *data, size_t size, lua_CFunction body) {
    SLimits limits;
    lua_State *L = lua_newstate(limitedAlloc, &limits);
    if (!L)
        return;
    // Nothing that reaches files, the system or the module loader.
    const lua_CFunction libraries[] = {luaopen_base, luaopen_table, luaopen_string, luaopen_debug};
    for (lua_CFunction open : libraries) {
        lua_pushcfunction(L, open);
        if (lua_pcall(L, 0, 0, 0) != 0) {
            lua_close(L);
            return;
        }
    }
    // Fuzzed code must not take the hook away: the debug library stays out of reach.
    lua_getglobal(L, "debug");
    lua_getfield(L, -1, "traceback");
    lua_setfield(L, LUA_REGISTRYINDEX, "traceback");
    lua_pop(L, 1);
    for (const char *name : {"debug", "dofile", "loadfile", "print"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    lua_sethook(L, countHook, LUA_MASKCOUNT | LUA_MASKCALL, 1000);
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, const_cast<uint8_t *>(data));
    lua_pushinteger(L, static_cast<lua_Integer>(size));
    lua_pcall(L, 2, 0, 0);
    lua_close(L);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    readStream(data, size, run);
    readStream(data, size, runMarked);
    return 0;
}
