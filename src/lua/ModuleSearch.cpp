// require's searchers: Lua modules from the game data, native modules from the game folder;
// neither ever from the save folder.
#include "lua/ModuleSearch.h"

#include <algorithm>
#include <cstdint>

#include "lauxlib.h"
#include "lua.h"

#include "lua/LuaValues.h"
#include "platform/Charset.h"
#include "platform/OsFile.h"
#include "platform/OsPath.h"
#include "resource/File.h"
#include "resource/VeltanePackFile.h"
#include "trust/GamePaths.h"

namespace veltane {

namespace {

constexpr uint32_t kReadChunk = 1 << 20;
const char *const IN_SAVE_FOLDER = "セーブフォルダにあるファイルはスクリプトとして読み込みません。";

// Whether a module's file lies in the save folder, by its name in the game data and by the real
// path of what was opened under it (the native searchers know only the latter): no module
// loads from there, whoever requires it.
bool inSaveFolder(const std::string &name, const std::string &openedRealPath) {
    return trust::mayRunAsScript(name, getCharsetCode(), openedRealPath) == trust::ScriptVerdict::InSaveFolder;
}

// require's error for a module found in the save folder.
int refuseModule(lua_State *L, const char *moduleName, const std::string &file) {
    const std::string reason = getCharsetCode() == 0 ? platform::convertText(IN_SAVE_FOLDER, platform::Encoding::Utf8,
                                                                             platform::Encoding::ShiftJIS)
                                                     : std::string(IN_SAVE_FOLDER);
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", moduleName, file.c_str(), reason.c_str());
}

// Each template of a path (split at ';', every '?' replaced by module), in order, until visit
// answers true.
template <class Visit> void forEachCandidate(const std::string &templates, const std::string &module, Visit visit) {
    size_t start = 0;
    while (start <= templates.size()) {
        size_t end = templates.find(';', start);
        if (end == std::string::npos)
            end = templates.size();
        std::string candidate = templates.substr(start, end - start);
        start = end + 1;
        if (candidate.empty())
            continue;
        for (size_t at = candidate.find('?'); at != std::string::npos; at = candidate.find('?', at + module.size()))
            candidate.replace(at, 1, module);
        if (visit(candidate))
            return;
    }
}

// A module name as a file name: its dots as '/'.
std::string modulePath(const char *moduleName) {
    std::string module = moduleName;
    std::replace(module.begin(), module.end(), '.', '/');
    return module;
}

// package[field] as a string, or a Lua error that names it; package is upvalue 1.
std::string packageString(lua_State *L, const char *field) {
    lua_getfield(L, lua_upvalueindex(1), field);
    if (!lua_isstring(L, -1))
        luaL_error(L, "'package.%s' must be a string", field);
    std::string text = luavalues::stringAt(L, -1);
    lua_pop(L, 1);
    return text;
}

// package.loaders[2]: each template of package.path (split at ';', every '?' replaced by
// the module name with its dots as '/') is opened in the game data; the first that opens
// is loaded under the chunk name "@" + that name. Returns the loaded chunk, or the list of
// names tried for require's message.
int searchGameData(lua_State *L) {
    const char *moduleName = luaL_checkstring(L, 1);
    enum class Outcome { NotFound, InSaveFolder, Unreadable, Read } outcome = Outcome::NotFound;
    std::string tried, found, code;
    forEachCandidate(packageString(L, "path"), modulePath(moduleName), [&](const std::string &candidate) {
        // A name that spells a place in the save folder is not even opened.
        std::shared_ptr<CVeltanePackFile> file;
        if (!inSaveFolder(candidate, std::string())) {
            file = makeVeltanePackFile();
            if (file->open(candidate)) {
                tried += "\n\tno file '" + candidate + "' in the game data";
                return false;
            }
        }
        found = candidate;
        if (!file || inSaveFolder(candidate, file->getOpenRealPath()))
            outcome = Outcome::InSaveFolder;
        else
            outcome = readFileText(*file, code) ? Outcome::Read : Outcome::Unreadable;
        return true;
    });
    switch (outcome) {
    case Outcome::NotFound:
        luavalues::pushString(L, tried);
        return 1;
    case Outcome::InSaveFolder:
        return refuseModule(L, moduleName, found);
    case Outcome::Unreadable:
        return luaL_error(L, "error loading module '%s' from file '%s':\n\tit cannot be read", moduleName,
                          found.c_str());
    case Outcome::Read:
        break;
    }
    skipCommentLine(code);
    const std::string chunkName = "@" + found;
    if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != 0)
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", moduleName, found.c_str(),
                          lua_tostring(L, -1));
    return 1;
}

// The first file of package.cpath for module (an OS path), or "" with the names tried added to
// tried.
std::string findNativeModule(lua_State *L, const std::string &module, std::string &tried) {
    std::string found;
    forEachCandidate(packageString(L, "cpath"), module, [&](const std::string &candidate) {
        if (!platform::isRegularFile(candidate)) {
            tried += "\n\tno file '" + candidate + "'";
            return false;
        }
        found = candidate;
        return true;
    });
    return found;
}

// Loads the open function of a native module with Lua's own loadlib (upvalue 2): the library
// stays loaded, once, as Lua keeps it. Pushes the function, or nil and the error and where it
// failed ("open" or "init"); true when it loaded.
bool loadNativeFunction(lua_State *L, const std::string &file, const char *moduleName) {
    // luaopen_ and the name after its last '-' (a version mark), with its dots as '_'.
    std::string function = moduleName;
    const size_t mark = function.find('-');
    if (mark != std::string::npos)
        function.erase(0, mark + 1);
    std::replace(function.begin(), function.end(), '.', '_');
    function.insert(0, "luaopen_");
    lua_pushvalue(L, lua_upvalueindex(2));
    luavalues::pushString(L, file);
    luavalues::pushString(L, function);
    lua_call(L, 2, 3);
    if (lua_isfunction(L, -3)) {
        lua_pop(L, 2);
        return true;
    }
    return false;
}

int nativeLoadError(lua_State *L, const char *moduleName, const std::string &file) {
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", moduleName, file.c_str(),
                      lua_isstring(L, -2) ? lua_tostring(L, -2) : "?");
}

// package.loaders[3]: a native module in package.cpath, whose open function the module's name
// names; refused when the file lies in the save folder.
int searchNativeModules(lua_State *L) {
    const char *moduleName = luaL_checkstring(L, 1);
    std::string tried;
    const std::string file = findNativeModule(L, modulePath(moduleName), tried);
    if (file.empty()) {
        luavalues::pushString(L, tried);
        return 1;
    }
    if (inSaveFolder(std::string(), file))
        return refuseModule(L, moduleName, file);
    if (!loadNativeFunction(L, file, moduleName))
        return nativeLoadError(L, moduleName, file);
    return 1;
}

// package.loaders[4]: a module "a.b.c" of the native library of its root "a", found in
// package.cpath; refused when the library lies in the save folder.
int searchNativeRoots(lua_State *L) {
    const char *moduleName = luaL_checkstring(L, 1);
    const std::string name = moduleName;
    const size_t dot = name.find('.');
    if (dot == std::string::npos)
        return 0;
    std::string tried;
    const std::string file = findNativeModule(L, name.substr(0, dot), tried);
    if (file.empty()) {
        luavalues::pushString(L, tried);
        return 1;
    }
    if (inSaveFolder(std::string(), file))
        return refuseModule(L, moduleName, file);
    if (loadNativeFunction(L, file, moduleName))
        return 1;
    // A library without the function may hold other modules: not this one.
    if (lua_isstring(L, -1) && std::string(lua_tostring(L, -1)) == "init") {
        luavalues::pushString(L, "\n\tno module '" + name + "' in file '" + file + "'");
        return 1;
    }
    return nativeLoadError(L, moduleName, file);
}

} // namespace

void openModuleSearch(lua_State *L) {
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    const int package = lua_gettop(L);
    lua_pushliteral(L, "?.lua;?/init.lua");
    lua_setfield(L, package, "path");
    // Lua's own C searchers read this; the folder is an OS path.
    const std::string folder = platform::getGameDataFolder();
    luavalues::pushString(L, folder + "/?.so;" + folder + "/loadall.so");
    lua_setfield(L, package, "cpath");
    lua_getfield(L, package, "loaders");
    const int loaders = lua_gettop(L);
    lua_getfield(L, package, "loadlib");
    const int loadlib = lua_gettop(L);
    if (lua_istable(L, loaders)) {
        lua_pushvalue(L, package);
        lua_pushcclosure(L, searchGameData, 1);
        lua_rawseti(L, loaders, 2);
        // Lua's own native searchers would take a library from anywhere package.cpath names.
        const lua_CFunction nativeSearchers[] = {searchNativeModules, searchNativeRoots};
        for (int i = 0; i < 2; ++i) {
            if (lua_isfunction(L, loadlib)) {
                lua_pushvalue(L, package);
                lua_pushvalue(L, loadlib);
                lua_pushcclosure(L, nativeSearchers[i], 2);
            } else {
                lua_pushnil(L);
            }
            lua_rawseti(L, loaders, 3 + i);
        }
    }
    lua_settop(L, package - 1);
}

bool readFileText(CFile &file, std::string &out) {
    const int64_t size = file.getSize();
    if (size < 0 || file.seek(0, 0) != 0)
        return false;
    out.clear();
    while (static_cast<int64_t>(out.size()) < size) {
        const size_t offset = out.size();
        const uint32_t want =
            static_cast<uint32_t>(std::min<int64_t>(size - static_cast<int64_t>(offset), kReadChunk));
        out.resize(offset + want);
        const uint32_t got = file.read(&out[offset], want);
        out.resize(offset + got);
        if (got == 0)
            return false;
    }
    return true;
}

void skipCommentLine(std::string &code) {
    if (!code.empty() && code[0] == '#')
        code.erase(0, std::min(code.find('\n'), code.size()));
}

} // namespace veltane
