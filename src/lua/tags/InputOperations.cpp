// Operations of the engine object for keys, the pointer and touches, and for the services of
// the system (shell, clipboard, window handle); three more exist for other platforms only.
#include <cmath>
#include <cstdint>
#include <string>

#include <luabind/object.hpp>

#include "input/VeltaneTouch.h"
#include "lua/Lua.h"
#include "lua/LuaValues.h"
#include "platform/Charset.h"
#include "platform/Clipboard.h"
#include "platform/Numbers.h"
#include "platform/PlatformServices.h"
#include "script/Veltane.h"
#include "script/VeltaneInput.h"
#include "stage/Stage.h"
#include "window/GameWindow.h"

namespace veltane {

using luavalues::forEachEntry;
using luavalues::popObject;
using luavalues::stringAt;
using luavalues::toString;

namespace {

// The argument of a number operation as a 32-bit integer.
int32_t toInt32(const luabind::object &number) {
    // The argument is read as a Lua double first, then narrowed by luaNumberToInt32. overrideKey
    // applies the same narrowing to raw table values.
    return luaNumberToInt32(luabind::object_cast<double>(number));
}

// Creates a table with room for two fields, sets x and y on it, and pops it into an object, so the
// Lua stack ends as it began.
luabind::object makePoint(lua_State *L, double x, double y) {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, x);
    lua_setfield(L, -2, "x");
    lua_pushnumber(L, y);
    lua_setfield(L, -2, "y");
    return popObject(L);
}

} // namespace

// The five key queries share this method. A non-number code is reported under the caller's name
// and yields nil. Any number is narrowed to int32 and handed to the query, whose bool comes back
// as a Lua boolean.
luabind::object CLua::keyQuery(const luabind::object &code, const char *name,
                               bool (*query)(CVeltane &, int32_t)) {
    if (luabind::type(code) != LUA_TNUMBER) {
        reportMessage(1, std::string(name) + "の引数が不正です");
        return luabind::object();
    }
    return luabind::object(code.interpreter(), query(*owner, toInt32(code)));
}

// Each wrapper pairs a Lua name with a different input query. Here isPush answers with key repeat,
// and the name string is used only in the error message.
luabind::object CLua::isPush(const luabind::object &code) {
    return keyQuery(code, "isPush", [](CVeltane &v, int32_t key) { return v.input->isKeyRepeat(key); });
}

luabind::object CLua::isDown(const luabind::object &code) {
    return keyQuery(code, "isDown", [](CVeltane &v, int32_t key) { return v.input->isKeyDown(key); });
}

luabind::object CLua::isDownEdge(const luabind::object &code) {
    return keyQuery(code, "isDownEdge", [](CVeltane &v, int32_t key) { return v.input->isKeyPressed(key); });
}

luabind::object CLua::isUpEdge(const luabind::object &code) {
    return keyQuery(code, "isUpEdge", [](CVeltane &v, int32_t key) { return v.input->isKeyReleased(key); });
}

luabind::object CLua::isDecide(const luabind::object &code) {
    return keyQuery(code, "isDecide", [](CVeltane &v, int32_t key) { return v.input->isKeyTriggered(key); });
}

luabind::object CLua::getMousePoint() {
    // The pointer position is returned as the input object gives it. Unlike getTouchPoint, no
    // scale or offset is applied here.
    const TPoint<float> pointer = owner->input->getPointerPosition();
    return makePoint(state, pointer.getX(), pointer.getY());
}

luabind::object CLua::getTouchCount() {
    return luabind::object(state, static_cast<double>(owner->touch->getTouchCount()));
}

luabind::object CLua::getTouchPoint() {
    // Scale and offsets are read once, so every touch in this call is converted with the same
    // values.
    const float scale = owner->input->getScale();
    const float offsetX = owner->input->getOffsetX();
    const float offsetY = owner->input->getOffsetY();
    lua_State *L = state;
    lua_newtable(L);
    // Keyed by touch id (not an array), in scene coordinates rounded to whole pixels.
    for (const auto &entry : owner->touch->getTouches()) {
        const TPoint<int32_t> &client = entry.second.position;
        // This subtracts the offset, scales, and rounds halves up. With client x 101, offset 0 and
        // scale 0.5, 50.5 + 0.5 floors to 51. With 500, offset 20 and scale 0.5, 240 + 0.5 floors
        // to 240.
        const float x = std::floor((static_cast<float>(client.getX()) - offsetX) * scale + 0.5f);
        const float y = std::floor((static_cast<float>(client.getY()) - offsetY) * scale + 0.5f);
        lua_pushnumber(L, entry.first);
        // makePoint leaves the stack unchanged, so the point is pushed back before rawset stores
        // it under the touch id at index -3, bypassing metamethods.
        makePoint(L, x, y).push(L);
        lua_rawset(L, -3);
    }
    return popObject(L);
}

void CLua::setUseMultiTouch(const luabind::object &count) {
    if (luabind::type(count) != LUA_TNUMBER) {
        reportMessage(1, "setUseMultiTouchの引数が不正です");
        return;
    }
    owner->touch->setMaxTouches(toInt32(count));
}

void CLua::setUseTouchHold(const luabind::object &flag) {
    if (luabind::type(flag) != LUA_TBOOLEAN) {
        reportMessage(1, "setUseTouchHoldの引数が不正です");
        return;
    }
    owner->touch->setLongPressEnabled(luabind::object_cast<bool>(flag));
}

void CLua::setFlickSensitivity(const luabind::object &pixels) {
    if (luabind::type(pixels) != LUA_TNUMBER) {
        reportMessage(1, "setFlickSensitivityの引数が不正です");
        return;
    }
    owner->touch->setFlickThreshold(toInt32(pixels));
}

void CLua::overrideKey(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "overrideKeyの引数が不正です");
        return;
    }
    // -1 marks an entry that was absent or not a number. A missing key affects all keys, and a
    // missing status yields mask 0.
    int32_t key = -1, status = -1;
    forEachEntry(table, [&](lua_State *L) {
        if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TNUMBER)
            return;
        const std::string name = stringAt(L, -2);
        if (name == "key")
            key = luaNumberToInt32(lua_tonumber(L, -1));
        else if (name == "status")
            status = luaNumberToInt32(lua_tonumber(L, -1));
    });
    // Bits 1-5 answer the five queries; bit 0 keeps an override with no answer set in force.
    const int32_t mask = status == -1 ? 0 : (status & 0x3E) | CVeltane::CVeltaneInput::MASK_ACTIVE;
    // For example, status 7 keeps bits 1 and 2 (value 6) and adds the active bit, since 0x3E drops
    // bit 0. Status -1 gives 0, so that key or all keys lose their override. Keys other than -1
    // outside 0 to kKeyCodeCount are reported, and no mask changes.
    if (key == -1) {
        owner->input->setAllOverrideMasks(mask);
    } else if (key >= 0 && key < kKeyCodeCount) {
        owner->input->setOverrideMask(key, mask);
    } else {
        reportMessage(1, "overrideKeyの引数が不正です");
    }
}

void CLua::setUseGlobalCapture(const luabind::object &flag) {
    if (luabind::type(flag) != LUA_TBOOLEAN) {
        reportMessage(1, "setUseGlobalCaptureの引数が不正です");
        return;
    }
    // Input taken while the game's window is not in front is the player's other typing.
    if (refusedWhenMarked("setUseGlobalCapture"))
        return;
    owner->input->setBackgroundInput(luabind::object_cast<bool>(flag));
}

luabind::object CLua::initNis(const luabind::object &value) {
    // The marked check runs first, so marked code gets the refusal rather than the platform
    // warning. Every path returns nil.
    if (luabind::type(value) == LUA_TNUMBER && refusedWhenMarked("initNis"))
        return luabind::object();
    if (luabind::type(value) == LUA_TNUMBER)
        reportMessage(2, "initNisはWindowsのみをサポートします");
    else
        reportMessage(1, "initNisの引数が不正です");
    return luabind::object();
}

luabind::object CLua::callShellExecute(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "callShellExecuteの引数が不正です");
        return luabind::object();
    }
    // Marked code gets 0, the same answer Lua sees when nothing was started.
    if (refusedWhenMarked("callShellExecute"))
        return luabind::object(state, 0.0);
    // Entries with other keys or wrong value types are skipped, leaving these defaults: empty
    // strings and false.
    std::string file, option;
    bool hide = false, block = false;
    forEachEntry(table, [&](lua_State *L) {
        if (lua_type(L, -2) != LUA_TSTRING)
            return;
        const std::string key = stringAt(L, -2);
        const int type = lua_type(L, -1);
        if (key == "file" && type == LUA_TSTRING)
            file = stringAt(L, -1);
        else if (key == "option" && type == LUA_TSTRING)
            option = stringAt(L, -1);
        else if (key == "hide" && type == LUA_TBOOLEAN)
            hide = lua_toboolean(L, -1) != 0;
        else if (key == "block" && type == LUA_TBOOLEAN)
            block = lua_toboolean(L, -1) != 0;
    });
    // Script text in Shift-JIS is converted to UTF-8 before it reaches the shell. Any other
    // encoding is passed through unchanged.
    if (owner->scriptEncoding == CHARSET_SHIFT_JIS) {
        file = platform::convertText(file, platform::Encoding::ShiftJIS, platform::Encoding::Utf8);
        option = platform::convertText(option, platform::Encoding::ShiftJIS, platform::Encoding::Utf8);
    }
    // 0 when nothing was started; with block the program's exit code, without it the code of
    // a process that still runs (or of one that has already ended).
    int32_t exitCode = 0;
    openWithShell(file, option, hide, block, &exitCode);
    return luabind::object(table.interpreter(), static_cast<double>(exitCode));
}

void CLua::writeClipboard(const luabind::object &text) {
    if (luabind::type(text) != LUA_TSTRING) {
        reportMessage(1, "writeClipboardの引数が不正です");
        return;
    }
    if (refusedWhenMarked("writeClipboard"))
        return;
    std::string content = toString(text);
    // The string is cut at its first NUL byte, so "ab\0cd" is written as "ab".
    content.resize(std::char_traits<char>::length(content.c_str()));
    if (owner->scriptEncoding == CHARSET_SHIFT_JIS)
        content = platform::convertText(content, platform::Encoding::ShiftJIS, platform::Encoding::Utf8);
    // Whether the clipboard took it is not reported to Lua.
    platform::getClipboard().setText(content);
}

luabind::object CLua::getWindowHandle() {
    // If there is no stage or no window, the handle is 0.
    const CGameWindow *window = owner->stage ? owner->stage->getWindow() : nullptr;
    const uint32_t handle = window ? window->getHandle() : 0;
    // The handle is returned as text, after a cast to a signed 32-bit value, so a handle with its
    // top bit set is passed to formatInt as a negative number.
    return luabind::object(state, formatInt(static_cast<int32_t>(handle)));
}

luabind::object CLua::dumpMemoryStatus() {
    // This operation only warns at level 2 and returns nil.
    reportMessage(2, "dumpMemoryStatusはVitaのみをサポートします");
    return luabind::object();
}

void CLua::callOeAPI(const luabind::object &table) {
    // This follows initNis: marked code with a table is refused first, and other tables get the
    // platform warning. Nothing is returned.
    if (luabind::type(table) == LUA_TTABLE && refusedWhenMarked("callOeAPI"))
        return;
    if (luabind::type(table) == LUA_TTABLE)
        reportMessage(2, "callOeAPIはSwitchのみをサポートします");
    else
        reportMessage(1, "callOeAPIの引数が不正です");
}

} // namespace veltane
