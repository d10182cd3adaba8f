// require's searchers: Lua modules from the game data, native modules from the game folder.
#include "lua/ModuleSearch.h"

#include <algorithm>
#include <cstdint>

#include "lauxlib.h"
#include "lua.h"

#include "lua/LuaValues.h"
#include "platform/OsPath.h"
#include "resource/File.h"
#include "resource/VeltanePackFile.h"

namespace veltane {

namespace {

constexpr uint32_t kReadChunk = 1 << 20;

// package.loaders[2]: each template of package.path (split at ';', every '?' replaced by
// the module name with its dots as '/') is opened in the game data; the first that opens
// is loaded under the chunk name "@" + that name. Returns the loaded chunk, or the list of
// names tried for require's message.
int searchGameData(lua_State *L) {
    const char *moduleName = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    if (!lua_isstring(L, -1))
        return luaL_error(L, "'package.path' must be a string");
    const std::string templates = luavalues::stringAt(L, -1);
    std::string module = moduleName;
    std::replace(module.begin(), module.end(), '.', '/');
    std::string tried;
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
        std::shared_ptr<CVeltanePackFile> file = makeVeltanePackFile();
        if (file->open(candidate)) {
            tried += "\n\tno file '" + candidate + "' in the game data";
            continue;
        }
        std::string code;
        if (!readFileText(*file, code))
            return luaL_error(L, "error loading module '%s' from file '%s':\n\tit cannot be read", moduleName,
                              candidate.c_str());
        skipCommentLine(code);
        const std::string chunkName = "@" + candidate;
        if (luaL_loadbuffer(L, code.data(), code.size(), chunkName.c_str()) != 0)
            return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", moduleName, candidate.c_str(),
                              lua_tostring(L, -1));
        return 1;
    }
    luavalues::pushString(L, tried);
    return 1;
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
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, package);
        lua_pushcclosure(L, searchGameData, 1);
        lua_rawseti(L, -2, 2);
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
