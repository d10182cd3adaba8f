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
