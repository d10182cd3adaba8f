// Small helpers for moving values between the Lua stack and the engine object's operations.
#pragma once
#include <cstddef>
#include <string>

#include <luabind/object.hpp>

#include "lua.h"

namespace veltane {
namespace luavalues {

// The bytes of a string value (the caller has checked the type: converting a number in
// place would upset a table walk).
inline std::string stringAt(lua_State *L, int index) {
    size_t length = 0;
    const char *text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

inline void pushString(lua_State *L, const std::string &text) {
    lua_pushlstring(L, text.data(), text.size());
}

// The value on top of the stack as an object; the stack loses it.
inline luabind::object popObject(lua_State *L) {
    luabind::object value(luabind::from_stack(L, -1));
    lua_pop(L, 1);
    return value;
}

// The text of an error value: strings and numbers as Lua gives them, other values by type.
inline std::string errorValueText(lua_State *L, int index) {
    size_t length = 0;
    if (const char *text = lua_tolstring(L, index, &length))
        return std::string(text, length);
    return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
}

// Calls visit(L) for every entry of the table (Lua's next order) with the key at -2 and the
// value at -1; visit leaves the stack as it found it.
template <class Visit> void forEachEntry(const luabind::object &table, Visit visit) {
    lua_State *L = table.interpreter();
    table.push(L);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
        visit(L);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// The string value of a string object.
inline std::string toString(const luabind::object &value) {
    lua_State *L = value.interpreter();
    value.push(L);
    std::string text = stringAt(L, -1);
    lua_pop(L, 1);
    return text;
}

} // namespace luavalues
} // namespace veltane
