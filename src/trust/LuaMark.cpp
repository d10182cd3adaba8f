// The mark of Lua code that runs for a save from elsewhere: the engine's side of the marks that
// our patch keeps in Lua's functions, threads, calls and global state.
#include "trust/LuaMark.h"

#include "lua.h"

// Lua's internals last (they define short macros): the marks live in its structures.
#include "lobject.h"
#include "lstate.h"

namespace veltane::trust {

bool luaRunsMarked(lua_State *L) {
    return L && luaE_runsforeign(G(L)->running) != 0;
}

namespace {

struct CFunctionLookup {
    const std::vector<std::string> *parts;
    bool found = false;
};

int lookUpGameFunction(lua_State *L) {
    CFunctionLookup *lookup = static_cast<CFunctionLookup *>(lua_touserdata(L, 1));
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (const std::string &part : *lookup->parts) {
        // Raw: a metamethod is code, and the name may come from a save.
        if (!lua_istable(L, -1))
            return 0;
        lua_pushlstring(L, part.data(), part.size());
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    lookup->found = lua_isfunction(L, -1) && !lua_iscfunction(L, -1);
    return 0;
}

} // namespace

bool namesGameLuaFunction(lua_State *L, const std::vector<std::string> &parts) {
    if (!L)
        return false;
    CFunctionLookup lookup{&parts};
    const int top = lua_gettop(L);
    const bool failed = lua_cpcall(L, lookUpGameFunction, &lookup) != 0;
    lua_settop(L, top);
    return !failed && lookup.found;
}

CMarkedLuaRun::CMarkedLuaRun(lua_State *L, bool marked) : state(marked ? L : nullptr) {
    if (state)
        ++G(state)->foreignruns;
}

CMarkedLuaRun::~CMarkedLuaRun() {
    if (state)
        --G(state)->foreignruns;
}

namespace {

// The value at a valid index of L's stack (Lua's own index2adr, for the indexes the stream
// code uses: positive ones and those counted from the top).
const TValue *valueAt(lua_State *L, int index) {
    return index > 0 ? L->base + (index - 1) : L->top + index;
}

} // namespace

bool isMarkedLuaValue(lua_State *L, int index) {
    const TValue *value = valueAt(L, index);
    if (ttisfunction(value))
        return clvalue(value)->c.foreign != 0;
    if (ttisthread(value))
        return thvalue(value)->foreign != 0;
    return false;
}

void keepStreamMark(lua_State *L, int index, bool marked) {
    if (!marked)
        return;
    const TValue *value = valueAt(L, index);
    if (ttisfunction(value))
        clvalue(value)->c.foreign = 1;
    else if (ttisthread(value))
        thvalue(value)->foreign = 1;
}

bool isMarkedLuaCall(lua_State *thread, int call) {
    return call >= 0 && call <= thread->ci - thread->base_ci && thread->base_ci[call].foreign != 0;
}

void setStreamCallMark(lua_State *thread, int call, bool marked) {
    if (call >= 0 && call <= thread->ci - thread->base_ci)
        thread->base_ci[call].foreign = marked ? 1 : 0;
}

} // namespace veltane::trust
