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

} // namespace veltane::trust
