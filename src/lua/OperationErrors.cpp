// Lua's errors through luabind's frame: Lua, compiled as C++, raises an error by throwing its
// recover point, which luabind's catch-all would take for an exception of unknown kind.
#include "lua/OperationErrors.h"

#include <mutex>

#include <luabind/exception_handler.hpp>

#include "lua.h"

// Lua's internals last (they define short macros): the thrown recover point and its status.
#include "ldo.h"

namespace veltane {

namespace {

// luabind raises again whatever lies on top of the stack once its handlers are done. For a
// run-time error that is the error's own value already; a memory error and an error in an error
// handler get the value Lua gives them where it catches them. An error thrown on another
// thread's stack (its value lies there) keeps luabind's own text.
void keepLuaError(lua_State *L, lua_longjmp *const &thrown) {
    if (thrown != L->errorJmp)
        throw;
    const int status = luaD_errorstatus(thrown);
    if (status != LUA_ERRRUN)
        luaD_seterrorobj(L, status, L->top);
}

} // namespace

void keepLuaErrorsThroughOperations() {
    static std::once_flag once;
    std::call_once(once, [] { luabind::register_exception_handler<lua_longjmp *>(&keepLuaError); });
}

} // namespace veltane
