// Operations of the engine object that drive and inspect the interpreter: tags run now or
// queued, expressions, the status, the position and call stack, script blocks, debug skips
// and snapshots of the game state in memory.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <luabind/object.hpp>

#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "lua/LuaValues.h"
#include "platform/Numbers.h"
#include "resource/Memory.h"
#include "save/SaveData.h"
#include "script/Veltane.h"
#include "trust/GamePaths.h"
#include "trust/KeptObject.h"
#include "trust/SaveTrust.h"

namespace veltane {

using luavalues::forEachEntry;
using luavalues::popObject;
using luavalues::pushString;
using luavalues::stringAt;
using luavalues::toString;

namespace {

// Pushes the position as a table {file, index, reservedCommands}; the queued blocks are
// numbered from firstIndex.
void pushPosition(lua_State *L, const CVeltane::CCaret &position, int firstIndex,
                  void (*pushBlock)(lua_State *, const CScriptBlock &)) {
    lua_createtable(L, 0, 3);
    pushString(L, position.fileName);
    lua_setfield(L, -2, "file");
    lua_pushnumber(L, position.index);
    lua_setfield(L, -2, "index");
    lua_createtable(L, static_cast<int>(position.queue.size()), 0);
    int index = firstIndex;
    for (const CScriptBlock &block : position.queue) {
        pushBlock(L, block);
        lua_rawseti(L, -2, index++);
    }
    lua_setfield(L, -2, "reservedCommands");
}

} // namespace

void CLua::pushScriptBlock(lua_State *L, const CScriptBlock &block) {
    lua_createtable(L, 0, 3);
    pushString(L, block.name);
    lua_setfield(L, -2, "command");
    lua_pushnumber(L, block.line);
    lua_setfield(L, -2, "line");
    lua_createtable(L, 0, static_cast<int>(block.attributes.size()));
    for (const auto &attribute : block.attributes) {
        pushString(L, attribute.first);
        pushString(L, attribute.second);
        lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "parameter");
}

bool CLua::makeScriptBlock(const luabind::object &value, CScriptBlock &block) {
    const int type = luabind::type(value);
    if (type != LUA_TSTRING && type != LUA_TTABLE)
        return false;
    lua_State *L = value.interpreter();
    // A negative line keeps the block away from the tag filter; in debug mode it also names
    // the Lua file and line that made it.
    block.line = -1;
    lua_Debug caller;
    if (owner->debugMode != 0 && lua_getstack(L, 1, &caller) && lua_getinfo(L, "Sl", &caller) &&
        caller.source[0] == '@') {
        block.file = caller.source + 1;
        block.line = wrapNeg(caller.currentline);
    }
    if (type == LUA_TSTRING) {
        // The whole text is the name: it is not parsed into a name and attributes.
        block.name = toString(value);
        return true;
    }
    forEachEntry(value, [&](lua_State *L) {
        const int keyType = lua_type(L, -2);
        const int valueType = lua_type(L, -1);
        if (keyType == LUA_TNUMBER) {
            if (valueType == LUA_TSTRING && luaNumberToInt32(lua_tonumber(L, -2)) == 1)
                block.name = stringAt(L, -1);
        } else if (keyType == LUA_TSTRING) {
            if (valueType == LUA_TSTRING) {
                block.attributes[stringAt(L, -2)] = stringAt(L, -1);
            } else if (valueType == LUA_TNUMBER) {
                // Numbers reach tags as whole numbers, taken through single precision and
                // rounded down: 2.9 is "2", -0.5 is "-1".
                const float number = static_cast<float>(lua_tonumber(L, -1));
                block.attributes[stringAt(L, -2)] = formatInt(luaNumberToInt32(std::floor(number)));
            }
        }
    });
    return true;
}

void CLua::tag(const luabind::object &value) {
    CScriptBlock block;
    if (!makeScriptBlock(value, block)) {
        reportMessage(1, "tagの引数が不正です");
        return;
    }
    block.marked = runsMarked();
    owner->dispatchTag(false, block);
}

void CLua::enqueueTag(const luabind::object &value) {
    CScriptBlock block;
    if (!makeScriptBlock(value, block)) {
        reportMessage(1, "tagの引数が不正です");
        return;
    }
    // Queued, the block keeps the mark of the code that queued it; marked code's block is kept
    // in the session's account while it waits (past the bound it is not queued, and the block
    // that ran the code is logged).
    block.marked = runsMarked();
    if (!trust::keepBlock(owner->markedSpending, trust::ObjectKind::Queued, block))
        return;
    owner->caret.queue.push_back(std::move(block));
}

luabind::object CLua::var(const luabind::object &expression) {
    if (luabind::type(expression) != LUA_TSTRING) {
        reportMessage(1, "varの引数が不正です");
        return luabind::object();
    }
    // What the expression makes (a variable it names that is missing) is made by this Lua,
    // marked or not.
    CVeltaneVariables::CWriter writer(*owner->variables, runsMarked());
    return luabind::object(expression.interpreter(), owner->variables->evaluate(toString(expression)));
}

luabind::object CLua::getScriptStatus() {
    return luabind::object(state, static_cast<double>(owner->caret.status));
}

void CLua::setScriptStatus(const luabind::object &status) {
    if (luabind::type(status) != LUA_TNUMBER) {
        reportMessage(1, "setScriptStatusの引数が不正です");
        return;
    }
    // The frame loop knows the statuses 0 to 15 only.
    const int32_t value = luaNumberToInt32(luabind::object_cast<double>(status));
    if (value < CVeltane::STATUS_RUN || value > CVeltane::STATUS_EXIT) {
        reportMessage(1, "setScriptStatusの引数が不正です");
        return;
    }
    // Directly: no entry action, no hook, even while a state is being restored.
    owner->caret.setStatus(value);
}

luabind::object CLua::getScriptWaitReason() {
    const CVeltane::CCaret &caret = owner->caret;
    lua_State *L = state;
    lua_newtable(L);
    if (caret.waitTime) {
        lua_pushnumber(L, caret.waitUntil);
        lua_setfield(L, -2, "time");
    }
    if (caret.waitTextTween) {
        lua_pushnumber(L, 1);
        lua_setfield(L, -2, "textTween");
    }
    if (caret.waitTextClearTween) {
        lua_pushnumber(L, 1);
        lua_setfield(L, -2, "textClearTween");
    }
    if (caret.waitSound) {
        pushString(L, caret.waitSoundName);
        lua_setfield(L, -2, "sound");
    }
    if (caret.waitVideo) {
        pushString(L, caret.waitVideoLayer);
        lua_setfield(L, -2, "video");
    }
    return popObject(L);
}

luabind::object CLua::getScriptStack() {
    lua_State *L = state;
    lua_createtable(L, static_cast<int>(owner->callStack.size() + 1), 0);
    int index = 1;
    // Saved positions number their queued blocks from 1, the current one from 0.
    for (const CVeltane::CCaret &saved : owner->callStack) {
        pushPosition(L, saved, 1, &CLua::pushScriptBlock);
        lua_rawseti(L, -2, index++);
    }
    pushPosition(L, owner->caret, 0, &CLua::pushScriptBlock);
    lua_rawseti(L, -2, index);
    return popObject(L);
}

void CLua::setScriptStack(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "setScriptStackの引数が不正です");
        return;
    }
    // Only the current position moves; the script is not loaded here.
    std::string file = owner->caret.fileName;
    int32_t index = owner->caret.index;
    forEachEntry(table, [&](lua_State *L) {
        if (lua_type(L, -2) != LUA_TSTRING)
            return;
        const std::string key = stringAt(L, -2);
        if (key == "file" && lua_type(L, -1) == LUA_TSTRING)
            file = stringAt(L, -1);
        else if (key == "index" && lua_type(L, -1) == LUA_TNUMBER)
            index = luaNumberToInt32(lua_tonumber(L, -1));
    });
    // Marked code moves to no script of the save folder, as a marked jump would not.
    if (file != owner->caret.fileName && runsMarked() &&
        trust::mayRunAsScript(file, owner->scriptEncoding) == trust::ScriptVerdict::InSaveFolder &&
        refusedWhenMarked("setScriptStack"))
        return;
    owner->caret.fileName = file;
    owner->caret.index = index;
}

luabind::object CLua::getScriptBlock(const luabind::object &table) {
    lua_State *L = state;
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "getScriptBlockの引数が不正です");
        lua_newtable(L);
        return popObject(L);
    }
    std::string name = owner->caret.fileName;
    int32_t index = 0;
    forEachEntry(table, [&](lua_State *L) {
        if (lua_type(L, -2) != LUA_TSTRING)
            return;
        const std::string key = stringAt(L, -2);
        if (key == "file" && lua_type(L, -1) == LUA_TSTRING)
            name = stringAt(L, -1);
        else if (key == "index" && lua_type(L, -1) == LUA_TNUMBER)
            index = luaNumberToInt32(lua_tonumber(L, -1));
    });
    owner->loadScript(name, runsMarked());
    const CLoadedScript *script = owner->findScript(name);
    // Compared unsigned, so a negative index is out of range too.
    if (!script || static_cast<uint32_t>(index) >= script->blocks.size()) {
        reportMessage(1, "getScriptBlockの引数が不正です。指定されたファイルまたはブロックは見つかりません");
        lua_newtable(L);
        return popObject(L);
    }
    pushScriptBlock(L, *script->blocks[static_cast<uint32_t>(index)]);
    return popObject(L);
}

luabind::object CLua::getScriptSize(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "getScriptSizeの引数が不正です");
        return luabind::object();
    }
    std::string scriptName = toString(name);
    if (scriptName.empty())
        scriptName = owner->caret.fileName;
    owner->loadScript(scriptName, runsMarked());
    const CLoadedScript *script = owner->findScript(scriptName);
    if (!script) {
        reportMessage(1, "getScriptSizeの引数が不正です。指定されたファイルは見つかりません");
        return luabind::object();
    }
    return luabind::object(state, static_cast<double>(script->blocks.size()));
}

void CLua::debugSkip(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "debugSkipの引数が不正です");
        return;
    }
    int32_t index = -1, line = -1;
    std::string label;
    forEachEntry(table, [&](lua_State *L) {
        if (lua_type(L, -2) != LUA_TSTRING)
            return;
        const std::string key = stringAt(L, -2);
        if (key == "index" && lua_type(L, -1) == LUA_TNUMBER)
            index = luaNumberToInt32(lua_tonumber(L, -1));
        else if (key == "line" && lua_type(L, -1) == LUA_TNUMBER)
            line = luaNumberToInt32(lua_tonumber(L, -1));
        else if (key == "label" && lua_type(L, -1) == LUA_TSTRING)
            label = stringAt(L, -1);
    });
    // The target is a block of the current script: given by index, or the first block of the
    // line, or the label's block.
    const CLoadedScript *script = owner->findScript(owner->caret.fileName);
    bool found = false;
    int32_t target = 0;
    if (index != -1) {
        target = index;
        found = true;
    }
    if (!found && line != -1 && script) {
        for (size_t i = 0; i < script->blocks.size(); ++i) {
            if (script->blocks[i]->line == line) {
                target = static_cast<int32_t>(i);
                found = true;
                break;
            }
        }
    }
    if (!found && !label.empty() && script) {
        auto it = script->labels.find(label);
        if (it != script->labels.end()) {
            target = it->second;
            found = true;
        }
    }
    if (!found) {
        reportMessage(1, "debugSkipのターゲットを見つけられませんでした。lineパラメータまたはlabelパラメータ"
                         "を確認してください");
        return;
    }
    // 0 starts no run; any other target runs the script on, waits ended at once, until it is
    // reached (the interpreter's frame loop).
    owner->debugSkipTarget = target;
}

luabind::object CLua::saveToMemory() {
    const std::shared_ptr<CMemory> block = owner->saveStateToMemory();
    // Signed as this installation's, as its save files are: a state that comes back from
    // elsewhere (a variable of a foreign save) is known by its missing signature.
    std::vector<uint8_t> signedState(block->getData(), block->getData() + block->getSize());
    owner->saveData->trust().signMemoryState(signedState);
    lua_State *L = state;
    lua_pushlstring(L, reinterpret_cast<const char *>(signedState.data()), signedState.size());
    return popObject(L);
}

void CLua::loadFromMemory(const luabind::object &bytes) {
    if (luabind::type(bytes) != LUA_TSTRING) {
        reportMessage(1, "inMemoryLoadの引数が不正です");
        return;
    }
    lua_State *L = bytes.interpreter();
    bytes.push(L);
    size_t length = 0;
    const char *data = lua_tolstring(L, -1, &length);
    // A block holds at most 2 GiB; a longer string is no state saveToMemory wrote.
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        lua_pop(L, 1);
        return;
    }
    std::vector<uint8_t> given(reinterpret_cast<const uint8_t *>(data), reinterpret_cast<const uint8_t *>(data) + length);
    lua_pop(L, 1);
    // A state this installation did not sign, or that marked code hands over, comes back as a
    // foreign save's state would: the game asked for it, so nobody else is asked.
    const bool own = owner->saveData->trust().stripMemorySignature(given);
    const bool foreign = !own || runsMarked();
    // A foreign state is as long as a foreign save may inflate to, and no longer.
    if (foreign && owner->saveData->refuseLongForeignState("loadFromMemory", given.size()))
        return;
    std::shared_ptr<CMemory> block = makeMemoryFromBytes(given.data(), static_cast<int32_t>(given.size()));
    owner->restoreStateFromMemory(std::move(block), foreign);
}

} // namespace veltane
