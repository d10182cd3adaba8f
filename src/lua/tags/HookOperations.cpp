// Operations of the engine object that attach Lua code to the interpreter: the hooks, named
// by text and kept by the interpreter, and the tag, event and log filters, kept by the host.
#include <string>

#include <luabind/object.hpp>

#include "lua/Lua.h"
#include "lua/LuaValues.h"
#include "script/Veltane.h"

namespace veltane {

namespace {

// The interpreter's hook that a setEventHandler key names, or nullptr.
std::string *hookByKey(CVeltane &veltane, const std::string &key) {
    if (key == "onEnterFrame")
        return &veltane.onEnterFrame;
    if (key == "onClickWaitIn" || key == "onClickWait")
        return &veltane.onClickWaitIn;
    if (key == "onClickWaitOut")
        return &veltane.onClickWaitOut;
    if (key == "onSave")
        return &veltane.onSave;
    if (key == "onLoad")
        return &veltane.onLoad;
    if (key == "onInputEvent")
        return &veltane.onInputEvent;
    if (key == "onDebugSkipOut")
        return &veltane.onDebugSkipOut;
    return nullptr;
}

using luavalues::stringAt;

} // namespace

void CLua::setEventHandler(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE || !owner) {
        reportMessage(1, "setEventHandlerの引数が不正です");
        return;
    }
    // Only string keys with string values count; numbers are not taken for strings here.
    lua_State *L = table.interpreter();
    table.push(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING) {
            if (std::string *hook = hookByKey(*owner, stringAt(L, -2))) {
                *hook = stringAt(L, -1);
                // Set by marked code, the hook runs marked.
                owner->setHookMarked(*hook, runsMarked());
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// Nil is refused like any other wrong value, so Lua can replace a filter but not remove it.
void CLua::setTagFilter(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "setTagFilterの引数が不正です");
        return;
    }
    table.push(table.interpreter());
    replaceFilter(table.interpreter(), tagFilter, tagFilterMarked);
}

void CLua::setEventFilter(const luabind::object &function) {
    if (luabind::type(function) != LUA_TFUNCTION) {
        reportMessage(1, "setEventFilterの引数が不正です");
        return;
    }
    function.push(function.interpreter());
    replaceFilter(function.interpreter(), eventFilter, eventFilterMarked);
}

void CLua::setLogFilter(const luabind::object &function) {
    if (luabind::type(function) != LUA_TFUNCTION) {
        reportMessage(1, "setLogFilterの引数が不正です");
        return;
    }
    function.push(function.interpreter());
    replaceFilter(function.interpreter(), logFilter, logFilterMarked);
}

} // namespace veltane
