// Operations of the engine object for Lua code and diagnostics, time, files and text, and
// surfaces and fonts.
#include <algorithm>
#include <map>
#include <string>

#include <luabind/object.hpp>

#include "lauxlib.h"

#include "display/Png.h"
#include "display/SurfaceManager.h"
#include "language/TextEncoding.h"
#include "lua/Lua.h"
#include "lua/LuaValues.h"
#include "lua/ModuleSearch.h"
#include "platform/Charset.h"
#include "platform/Numbers.h"
#include "resource/EngineTime.h"
#include "resource/File.h"
#include "resource/VeltanePackFile.h"
#include "script/Veltane.h"
#include "stage/Stage.h"
#include "text/FontCache.h"
#include "trust/GamePaths.h"

namespace veltane {

using luavalues::forEachEntry;
using luavalues::popObject;
using luavalues::pushString;
using luavalues::stringAt;
using luavalues::toString;

namespace {

// At most this much of a text is looked at to tell its encoding.
constexpr size_t kDetectionBytes = 8192;
const char *const SCRIPT_IN_SAVE_FOLDER = "セーブフォルダにあるファイルはスクリプトとして読み込みません。";

// Loads and runs a chunk with no arguments and no results; false on success, else true with
// Lua's message in error.
bool runChunk(lua_State *L, const std::string &code, const std::string &chunkName, std::string &error) {
    const int top = lua_gettop(L);
    int status = luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str());
    if (status == 0)
        status = lua_pcall(L, 0, 0, 0);
    if (status != 0)
        error = luavalues::errorValueText(L, -1);
    lua_settop(L, top);
    return status != 0;
}

// The encodings convertEncoding names; false for any other text.
bool encodingByName(const std::string &name, platform::Encoding &encoding) {
    if (name == "sjis")
        encoding = platform::Encoding::ShiftJIS;
    else if (name == "euc")
        encoding = platform::Encoding::EucJP;
    else if (name == "jis")
        encoding = platform::Encoding::Iso2022JP;
    else if (name == "utf8")
        encoding = platform::Encoding::Utf8;
    else
        return false;
    return true;
}

luabind::object makeString(lua_State *L, const std::string &text) {
    pushString(L, text);
    return popObject(L);
}

} // namespace

void CLua::include(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "includeの引数が不正です");
        return;
    }
    lua_State *L = name.interpreter();
    const std::string fileName = toString(name);
    // Marked code runs no Lua from outside the game; nobody runs Lua from beside the saves.
    if (refusedFileWhenMarked("include", fileName) || refusedScriptInSaveFolder(fileName, std::string()))
        return;
    CJudgedReads judged(*this);
    std::string code, error;
    // A plain file first, under the chunk name "@" + its path, so that what its code writes
    // is cited with the file and line.
    std::shared_ptr<CFile> plain = makeFile();
    if (!plain->open(fileName)) {
        if (refusedScriptInSaveFolder(fileName, plain->getOpenRealPath()))
            return;
        if (readFileText(*plain, code)) {
            skipCommentLine(code);
            if (!runChunk(L, code, "@" + plain->getPath(), error))
                return;
            // The file runs again below; its first failure is not kept silent.
            printDebug(1, error, false);
        }
    }
    plain.reset();
    // Then through the pack file system (a loose file again, or an archive entry), named as
    // given.
    std::shared_ptr<CVeltanePackFile> packed = makeVeltanePackFile();
    if (packed->open(fileName)) {
        reportMessage(1, "includeで対象のファイルが見つかりません");
        return;
    }
    if (refusedScriptInSaveFolder(fileName, packed->getOpenRealPath()))
        return;
    if (!readFileText(*packed, code)) {
        reportMessage(1, "includeで対象のファイルが見つかりません");
        return;
    }
    if (runChunk(L, code, fileName, error))
        printDebug(1, error, false);
}

void CLua::judgeFileLoaders(lua_State *L) {
    const struct {
        const char *name;
        bool raises;
    } loaders[] = {{"loadfile", false}, {"dofile", true}};
    for (const auto &loader : loaders) {
        lua_getglobal(L, loader.name);
        if (!lua_iscfunction(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushlightuserdata(L, this);
        lua_pushboolean(L, loader.raises);
        lua_pushcclosure(L, fileLoaderOutsideSaves, 3);
        lua_setglobal(L, loader.name);
    }
}

int CLua::fileLoaderOutsideSaves(lua_State *L) {
    CLua *host = static_cast<CLua *>(lua_touserdata(L, lua_upvalueindex(2)));
    // No name reads the standard input. A name is read as Lua's own opens it: up to a NUL, as an
    // OS path from the process's folder.
    if (lua_isstring(L, 1)) {
        const std::string name = lua_tostring(L, 1);
        if (host->refusedScriptInSaveFolder(name, trust::resolvePath(name))) {
            pushString(L, name + ": " + host->convertMessage(SCRIPT_IN_SAVE_FOLDER));
            if (lua_toboolean(L, lua_upvalueindex(3)))
                return lua_error(L);
            lua_pushnil(L);
            lua_insert(L, -2);
            return 2;
        }
    }
    // Lua's own, in this call's frame: its errors name the function and the caller's line, and
    // the code it runs finds its caller one level up, as in plain Lua.
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

void CLua::debug(const luabind::object &value) {
    if (owner->debugMode == 0)
        return;
    int level = 0;
    std::string text;
    bool raw = false;
    const int type = luabind::type(value);
    if (type == LUA_TSTRING) {
        text = toString(value);
    } else if (type == LUA_TTABLE) {
        bool wrong = false;
        forEachEntry(value, [&](lua_State *L) {
            const std::string key = lua_type(L, -2) == LUA_TSTRING ? stringAt(L, -2) : std::string();
            const int valueType = lua_type(L, -1);
            if (key == "level" && valueType == LUA_TNUMBER)
                level = luaNumberToInt32(lua_tonumber(L, -1));
            else if (key == "data" && valueType == LUA_TSTRING)
                text = stringAt(L, -1);
            else if (key == "raw" && valueType == LUA_TBOOLEAN)
                raw = lua_toboolean(L, -1) != 0;
            else
                wrong = true;
        });
        if (wrong) {
            reportMessage(1, "debugの引数が不正です");
            return;
        }
    } else {
        reportMessage(1, "debugの引数が不正です");
        return;
    }
    printDebug(level, text, raw);
}

void CLua::setHttpResponse(const luabind::object &text) {
    if (luabind::type(text) != LUA_TSTRING) {
        reportMessage(1, "setHttpResponseの引数が不正です");
        return;
    }
    errorText = toString(text);
}

// Time: Lua sees the low 31 bits, so the numbers never turn negative and wrap to 0.
luabind::object CLua::getFrameNumber() {
    return luabind::object(state, static_cast<double>(owner->frameCounter & 0x7FFFFFFFu));
}

luabind::object CLua::now() {
    return luabind::object(state, static_cast<double>(getTimeMs() & 0x7FFFFFFFu));
}

luabind::object CLua::random() {
    return luabind::object(state, static_cast<double>(owner->nextRandom()));
}

luabind::object CLua::convertEncoding(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "convertEncodingの引数が不正です");
        return luabind::object();
    }
    std::string source, from, to;
    forEachEntry(table, [&](lua_State *L) {
        if (lua_type(L, -2) != LUA_TSTRING || lua_type(L, -1) != LUA_TSTRING)
            return;
        const std::string key = stringAt(L, -2);
        if (key == "source")
            source = stringAt(L, -1);
        else if (key == "from")
            from = stringAt(L, -1);
        else if (key == "to")
            to = stringAt(L, -1);
    });
    platform::Encoding target;
    if (!encodingByName(to, target)) {
        reportMessage(1, "convertEncodingの引数が不正です");
        return luabind::object();
    }
    platform::Encoding origin;
    if (!encodingByName(from, origin)) {
        origin = platform::detectEncoding(source.data(), std::min(source.size(), kDetectionBytes));
        // Only the four encodings above are candidates.
        if (origin == platform::Encoding::Utf16LE)
            origin = platform::Encoding::ShiftJIS;
    }
    return makeString(table.interpreter(), convertTextEncoding(source, origin, target));
}

luabind::object CLua::file(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "fileの引数が不正です");
        return luabind::object();
    }
    if (refusedFileWhenMarked("file", toString(name)))
        return luabind::object();
    CJudgedReads judged(*this);
    std::shared_ptr<CVeltanePackFile> source = makeVeltanePackFile();
    std::string bytes;
    if (source->open(toString(name)) || !readFileText(*source, bytes)) {
        reportMessage(1, "指定されたファイルが見つかりません");
        return luabind::object();
    }
    return makeString(name.interpreter(), bytes);
}

luabind::object CLua::isFileExists(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "isFileExistsの引数が不正です");
        return luabind::object();
    }
    if (refusedFileWhenMarked("isFileExists", toString(name)))
        return luabind::object();
    CJudgedReads judged(*this);
    std::shared_ptr<CVeltanePackFile> probe = makeVeltanePackFile();
    return luabind::object(name.interpreter(), !probe->open(toString(name)));
}

void CLua::setMagicPath(const luabind::object &table) {
    if (luabind::type(table) != LUA_TTABLE) {
        reportMessage(1, "setMagicPathの引数が不正です");
        return;
    }
    // An alias may lead any name of the game's to any folder.
    if (refusedWhenMarked("setMagicPath"))
        return;
    std::string alias, prefix;
    forEachEntry(table, [&](lua_State *L) {
        if (lua_type(L, -2) != LUA_TNUMBER || lua_type(L, -1) != LUA_TSTRING)
            return;
        const int32_t index = luaNumberToInt32(lua_tonumber(L, -2));
        if (index == 1)
            alias = stringAt(L, -1);
        else if (index == 2)
            prefix = stringAt(L, -1);
    });
    setPackAlias(alias, prefix);
}

void CLua::restoreFontCache(const luabind::object &folder) {
    if (luabind::type(folder) != LUA_TSTRING) {
        reportMessage(1, "restoreFontCacheの引数が不正です");
        return;
    }
    if (refusedFileWhenMarked("restoreFontCache", toString(folder)))
        return;
    CJudgedReads judged(*this);
    // Marked code's pages are marked work's pictures.
    const bool marked = runsMarked();
    std::vector<RefusedPicture> refused;
    loadFontCache(makeVeltanePackFile(), owner->stage->getRenderer(), owner->stage->getImageLoaders(),
                  toString(folder), marked ? owner->markedSpending : nullptr, &refused);
    for (const RefusedPicture &picture : refused)
        owner->reportPictureFromElsewhere(picture);
}

void CLua::bindSurface(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "bindSurfaceの引数が不正です");
        return;
    }
    if (refusedFileWhenMarked("bindSurface", toString(name)))
        return;
    CJudgedReads judged(*this);
    // The binding is kept by the manager until unbindSurface. Marked code's picture is bounded
    // and counted as marked work's (a refusal is logged at the next frame).
    owner->stage->getSurfaceManager()->bindSurface(toString(name), runsMarked());
}

void CLua::bindSurfaceAsync(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "bindSurfaceAsyncの引数が不正です");
        return;
    }
    if (refusedFileWhenMarked("bindSurfaceAsync", toString(name)))
        return;
    // The loader opens the file later on its own thread, judged by the judge of this call.
    CJudgedReads judged(*this);
    owner->stage->getSurfaceManager()->requestSurface(toString(name), CSurfaceManager::LOAD_QUEUED,
                                                      runsMarked());
}

void CLua::unbindSurface(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "unbindSurfaceの引数が不正です");
        return;
    }
    owner->stage->getSurfaceManager()->unbindSurface(toString(name));
}

void CLua::clearSurfaceLoadQueue() {
    owner->stage->getSurfaceManager()->clearLoadQueue();
}

luabind::object CLua::isLoadingSurface(const luabind::object &name) {
    const std::shared_ptr<CSurfaceManager> &manager = owner->stage->getSurfaceManager();
    const bool loading =
        luabind::type(name) == LUA_TSTRING ? manager->isQueued(toString(name)) : manager->isLoading();
    return luabind::object(state, loading);
}

luabind::object CLua::loadPngComments(const luabind::object &name) {
    if (luabind::type(name) != LUA_TSTRING) {
        reportMessage(1, "loadPngCommentsの引数が不正です");
        return luabind::object();
    }
    if (refusedFileWhenMarked("loadPngComments", toString(name)))
        return luabind::object();
    CJudgedReads judged(*this);
    std::shared_ptr<CVeltanePackFile> source = makeVeltanePackFile();
    if (source->open(toString(name))) {
        reportMessage(1, "loadPngCommentsで対象のファイルが見つかりません");
        return luabind::object();
    }
    std::map<std::string, std::string> comments;
    CPng png;
    if (png.readTextChunks(source, comments)) {
        reportMessage(1, "loadPngCommentsで対象のファイルからコメントを読み込めません");
        return luabind::object();
    }
    lua_State *L = name.interpreter();
    lua_createtable(L, 0, static_cast<int>(comments.size()));
    for (const auto &comment : comments) {
        pushString(L, comment.first);
        pushString(L, comment.second);
        lua_rawset(L, -3);
    }
    return popObject(L);
}

} // namespace veltane
