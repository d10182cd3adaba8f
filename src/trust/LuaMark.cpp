// The mark of Lua code that runs for a save from elsewhere: the engine's side of the marks that
// our patch keeps in Lua's functions, threads, calls and global state.
#include "trust/LuaMark.h"

#include <cstdlib>
#include <cstring>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

// Lua's internals last (they define short macros): the marks live in its structures.
#include "lobject.h"
#include "lstate.h"

namespace veltane::trust {

bool luaRunsMarked(lua_State *L) {
    return L && luaE_runsmarked(G(L)->running) != 0;
}

namespace {

struct CFunctionLookup {
    const std::vector<std::string> *parts;
    bool found = false;
};

int lookUpGameFunction(lua_State *L) {
    CFunctionLookup *lookup = static_cast<CFunctionLookup *>(lua_touserdata(L, 1));
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (const std::string &part : *lookup->parts) {
        // Raw: a metamethod is code, and the name may come from a save.
        if (!lua_istable(L, -1))
            return 0;
        lua_pushlstring(L, part.data(), part.size());
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    lookup->found = lua_isfunction(L, -1) && !lua_iscfunction(L, -1);
    return 0;
}

} // namespace

bool namesGameLuaFunction(lua_State *L, const std::vector<std::string> &parts) {
    if (!L)
        return false;
    CFunctionLookup lookup{&parts};
    const int top = lua_gettop(L);
    const bool failed = lua_cpcall(L, lookUpGameFunction, &lookup) != 0;
    lua_settop(L, top);
    return !failed && lookup.found;
}

CMarkedLuaRun::CMarkedLuaRun(lua_State *L, bool marked) : state(marked ? L : nullptr) {
    if (state)
        ++G(state)->markedruns;
}

CMarkedLuaRun::~CMarkedLuaRun() {
    if (state)
        --G(state)->markedruns;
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
        return clvalue(value)->c.trustmark != 0;
    if (ttisthread(value))
        return thvalue(value)->trustmark != 0;
    return false;
}

void keepStreamMark(lua_State *L, int index, bool marked) {
    if (!marked)
        return;
    const TValue *value = valueAt(L, index);
    if (ttisfunction(value))
        clvalue(value)->c.trustmark = 1;
    else if (ttisthread(value))
        thvalue(value)->trustmark = 1;
}

bool isMarkedLuaCall(lua_State *thread, int call) {
    return call >= 0 && call <= thread->ci - thread->base_ci && thread->base_ci[call].trustmark != 0;
}

void setStreamCallMark(lua_State *thread, int call, bool marked) {
    if (call >= 0 && call <= thread->ci - thread->base_ci)
        thread->base_ci[call].trustmark = marked ? 1 : 0;
}

// ---- Doors out of the game ----

namespace {

// The tables of Lua's doors out of the game, by their global names (a dot goes one table
// deeper). Every C function in them is a door, and a library among them is opened as one, so
// that every function it makes (its objects' methods among them) is a door too. A table is
// refused as a value itself unless a function of it stays open.
const char *const kDoorTables[] = {"package", "package.loaders", "io", "os", "debug", "socket"};
// The functions of those tables that stay open: time and dates act on nothing.
const char *const kOpenFunctions[] = {"os.clock", "os.date", "os.difftime", "os.time"};
// The base library's own doors: the files it runs (require and module belong to package),
// and the environment of functions, where the game's code looks its names up.
const char *const kBaseDoors[] = {"require", "module", "dofile", "loadfile", "getfenv", "setfenv"};

// What a refusal names when the door has no name of its own (a file's method, an iterator).
const char *const kUnnamedDoor = "Luaのライブラリの関数";
const char *const kBinaryChunk = "コンパイル済みのLuaのチャンク";
const char *const kDoorRefused =
    "%s はゲームの外に届くため、別の環境のセーブデータのために動くLuaには使わせません。";
const char *const kStreamCodeRefused =
    "pluto.unpersist: 別の環境のセーブデータのために動くLuaには、関数やコルーチンを含むデータを"
    "読み込ませません。";

// Registry keys: the names of the doors (door -> name) and the host's report.
char namesKey;
char reportKey;

bool isDoorTable(const char *name) {
    for (const char *door : kDoorTables)
        if (std::strcmp(door, name) == 0)
            return true;
    return false;
}

void makeDoor(lua_State *L, int index) {
    const TValue *value = valueAt(L, index);
    if (ttisfunction(value))
        clvalue(value)->c.refused = 1;
    else if (ttistable(value))
        hvalue(value)->refused = 1;
}

// Pushes the value of a dotted global name (nil when a step is no table); raw reads only.
void pushGlobal(lua_State *L, const std::string &name) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    size_t start = 0;
    while (true) {
        const size_t dot = name.find('.', start);
        const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_pushnil(L);
            return;
        }
        lua_pushlstring(L, part.data(), part.size());
        lua_rawget(L, -2);
        lua_remove(L, -2);
        if (dot == std::string::npos)
            return;
        start = dot + 1;
    }
}

// names[value at index] = name, names being at namesIndex.
void nameDoor(lua_State *L, int namesIndex, int index, const std::string &name) {
    lua_pushvalue(L, index);
    lua_pushlstring(L, name.data(), name.size());
    lua_rawset(L, namesIndex);
}

bool isOpenFunction(const std::string &name) {
    for (const char *open : kOpenFunctions)
        if (name == open)
            return true;
    return false;
}

void flagAndNameDoors(lua_State *L) {
    lua_newtable(L);
    const int names = lua_gettop(L);
    for (const char *table : kDoorTables) {
        pushGlobal(L, table);
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            continue;
        }
        const int doors = lua_gettop(L);
        bool keepsOpenFunctions = false;
        lua_pushnil(L);
        while (lua_next(L, doors)) {
            if (lua_iscfunction(L, -1)) {
                std::string name = table;
                if (lua_type(L, -2) == LUA_TSTRING) {
                    name += ".";
                    name += lua_tostring(L, -2);
                } else if (lua_type(L, -2) == LUA_TNUMBER) {
                    lua_pushvalue(L, -2);
                    name += "[" + std::string(lua_tostring(L, -1)) + "]";
                    lua_pop(L, 1);
                }
                if (isOpenFunction(name)) {
                    clvalue(valueAt(L, -1))->c.refused = 0;
                    keepsOpenFunctions = true;
                } else {
                    makeDoor(L, -1);
                    nameDoor(L, names, lua_gettop(L), name);
                }
            }
            lua_pop(L, 1);
        }
        if (!keepsOpenFunctions) {
            makeDoor(L, doors);
            nameDoor(L, names, doors, table);
        }
        lua_pop(L, 1);
    }
    for (const char *door : kBaseDoors) {
        pushGlobal(L, door);
        if (lua_iscfunction(L, -1)) {
            makeDoor(L, -1);
            nameDoor(L, names, lua_gettop(L), door);
        }
        lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, &namesKey);
    lua_pushvalue(L, names);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);
}

RefusalReport reportOf(lua_State *L) {
    lua_pushlightuserdata(L, &reportKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    RefusalReport report = lua_isuserdata(L, -1) ? *static_cast<RefusalReport *>(lua_touserdata(L, -1)) : nullptr;
    lua_pop(L, 1);
    return report;
}

// Where the innermost Lua code stands ("chunk:line:"), or nothing: a refusal is met in a Lua
// function, in the call it makes, or in a C function that Lua code called.
void pushWhereInLua(lua_State *L) {
    lua_Debug ar;
    for (int level = 0; level < 3 && lua_getstack(L, level, &ar); ++level) {
        lua_getinfo(L, "Sl", &ar);
        if (ar.currentline > 0) {
            lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
            return;
        }
    }
    lua_pushliteral(L, "");
}

[[noreturn]] void raiseReported(lua_State *L, const std::string &message) {
    const RefusalReport report = reportOf(L);
    const std::string text = report ? report(L, message) : message;
    pushWhereInLua(L);
    lua_pushlstring(L, text.data(), text.size());
    lua_concat(L, 2);
    lua_error(L);
    std::abort(); // lua_error never returns
}

std::string withName(const char *format, const std::string &name) {
    std::string text = format;
    text.replace(text.find("%s"), 2, name);
    return text;
}

// The VM's hook (global_State::refuse): the door on top of the stack, nil for a binary chunk.
int raiseDoorRefusal(lua_State *L) {
    std::string name = kBinaryChunk;
    if (!lua_isnil(L, -1)) {
        name = kUnnamedDoor;
        lua_pushlightuserdata(L, &namesKey);
        lua_rawget(L, LUA_REGISTRYINDEX);
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -2);
            lua_rawget(L, -2);
            if (lua_type(L, -1) == LUA_TSTRING)
                name = lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    raiseReported(L, withName(kDoorRefused, name));
}

} // namespace

void openLuaLibraries(lua_State *L) {
    const luaL_Reg libraries[] = {
        {"", luaopen_base},           {LUA_LOADLIBNAME, luaopen_package}, {LUA_TABLIBNAME, luaopen_table},
        {LUA_IOLIBNAME, luaopen_io},  {LUA_OSLIBNAME, luaopen_os},        {LUA_STRLIBNAME, luaopen_string},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},
    };
    for (const luaL_Reg &library : libraries) {
        lua_pushcfunction(L, library.func);
        if (isDoorTable(library.name))
            makeDoor(L, -1);
        lua_pushstring(L, library.name);
        lua_call(L, 1, 0);
    }
}

void openDoorLibrary(lua_State *L, lua_CFunction open, const char *name) {
    lua_pushcfunction(L, open);
    makeDoor(L, -1);
    lua_pushstring(L, name);
    lua_call(L, 1, LUA_MULTRET);
}

void refuseDoorsToMarkedCode(lua_State *L, RefusalReport report) {
    flagAndNameDoors(L);
    lua_pushlightuserdata(L, &reportKey);
    *static_cast<RefusalReport *>(lua_newuserdata(L, sizeof(RefusalReport))) = report;
    lua_rawset(L, LUA_REGISTRYINDEX);
    G(L)->refuse = raiseDoorRefusal;
}

bool mayReadCodeFromStream(lua_State *L) {
    return !luaRunsMarked(L);
}

void refuseCodeFromStream(lua_State *L) {
    raiseReported(L, kStreamCodeRefused);
}

} // namespace veltane::trust
