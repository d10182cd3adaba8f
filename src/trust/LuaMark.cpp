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

void pushRawGlobal(lua_State *L, const std::string &name) {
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

// Pushes the table of the names that refusals give values (value -> name), made on first use.
void pushNames(lua_State *L) {
    lua_pushlightuserdata(L, &namesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, &namesKey);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void flagAndNameDoors(lua_State *L) {
    pushNames(L);
    const int names = lua_gettop(L);
    for (const char *table : kDoorTables) {
        pushRawGlobal(L, table);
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
        pushRawGlobal(L, door);
        if (lua_iscfunction(L, -1)) {
            makeDoor(L, -1);
            nameDoor(L, names, lua_gettop(L), door);
        }
        lua_pop(L, 1);
    }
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

// The name that refusals give the value at index, or "" when it has none.
std::string nameOf(lua_State *L, int index) {
    index = index < 0 ? lua_gettop(L) + 1 + index : index;
    std::string name;
    lua_pushlightuserdata(L, &namesKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, index);
        lua_rawget(L, -2);
        if (lua_type(L, -1) == LUA_TSTRING)
            name = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return name;
}

// The VM's hook (global_State::refuse): the door on top of the stack, nil for a binary chunk.
int raiseDoorRefusal(lua_State *L) {
    std::string name = kBinaryChunk;
    if (!lua_isnil(L, -1)) {
        name = nameOf(L, -1);
        if (name.empty())
            name = kUnnamedDoor;
    }
    raiseReported(L, withName(kDoorRefused, name));
}

// ---- Values shared with the game's own code ----

const char *const kSharedRefused =
    "%s はゲームのコードと共有しているため、別の環境のセーブデータのために動くLuaには変えさせません。";
const char *const kWholeGameRefused =
    "%s はゲーム全体の動きを変えるため、別の環境のセーブデータのために動くLuaには使わせません。";
// What a refusal names a shared value without a name of its own: a table that the game's own code
// set as a metatable, or a value whose metatable or environment marked code would change.
const char *const kUnnamedMetatable = "ゲームのメタテーブル";
const char *const kUnnamedTable = "ゲームのテーブル";
const char *const kUnnamedValue = "ゲームの値";
const char *const kStringMetatable = "文字列のメタテーブル";
const char *const kMetatableOf = "のメタテーブル";
const char *const kEnvironmentOf = "の環境";
// The collector's options that change how it runs for the whole game; marked code keeps
// "count", "collect" and "step", which only let go of what nobody holds or tell how much is held.
const char *const kRefusedCollectorOptions[] = {"stop", "restart", "setpause", "setstepmul"};

// Registry key: the keys of the globals' standard entries (global_State::sharedkeys).
char sharedKeysKey;

// How a key follows the name of its table: ".key" for a key that reads as a name, "[n]" for a
// number, "[...]" for anything else (a key marked code chose is not written out at length).
std::string keyText(lua_State *L, int index) {
    constexpr size_t kLongestName = 64;
    if (lua_type(L, index) == LUA_TSTRING) {
        size_t length = 0;
        const char *key = lua_tolstring(L, index, &length);
        bool nameLike = length > 0 && length <= kLongestName && !(key[0] >= '0' && key[0] <= '9');
        for (size_t i = 0; nameLike && i < length; ++i) {
            const char c = key[i];
            nameLike = c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        }
        if (nameLike)
            return "." + std::string(key, length);
    } else if (lua_type(L, index) == LUA_TNUMBER) {
        lua_pushvalue(L, index);
        const std::string number = lua_tostring(L, -1);
        lua_pop(L, 1);
        return "[" + number + "]";
    }
    return "[...]";
}

bool isGlobals(lua_State *L, int index) {
    return lua_istable(L, index) && hvalue(valueAt(L, index)) == hvalue(gt(L));
}

// Walks from the table or userdata at index to every table and userdata it reaches through
// entries, metatables and a userdata's environment: each table is flagged shared whole (the
// globals keep the flag of their keys), and each value is named the first time any walk meets
// it. Breadth first, so that a library takes the shortest name ("string", not
// "package.loaded.string"). A userdata needs no flag: marked code did not make it.
void shareReachable(lua_State *L, int index, const std::string &name) {
    index = index < 0 ? lua_gettop(L) + 1 + index : index;
    pushNames(L);
    const int names = lua_gettop(L);
    lua_newtable(L);
    const int seen = lua_gettop(L);
    lua_newtable(L);
    const int queue = lua_gettop(L);
    int tail = 0;
    const auto enqueue = [&](int at, const std::string &valueName) {
        if (!lua_istable(L, at) && lua_type(L, at) != LUA_TUSERDATA)
            return;
        lua_pushvalue(L, at);
        lua_rawget(L, seen);
        const bool met = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (met)
            return;
        lua_pushvalue(L, at);
        lua_pushboolean(L, 1);
        lua_rawset(L, seen);
        if (nameOf(L, at).empty())
            nameDoor(L, names, at, valueName);
        lua_pushvalue(L, at);
        lua_rawseti(L, queue, ++tail);
    };
    enqueue(index, name);
    for (int head = 1; head <= tail; ++head) {
        lua_rawgeti(L, queue, head);
        const int value = lua_gettop(L);
        const std::string valueName = nameOf(L, value);
        if (lua_istable(L, value)) {
            Table *table = hvalue(valueAt(L, value));
            if (table->shared == 0)
                table->shared = SHARED_WHOLE;
            // The globals' entries are named by their keys alone.
            const bool globals = isGlobals(L, value);
            lua_pushnil(L);
            while (lua_next(L, value)) {
                std::string entry = keyText(L, -2);
                if (globals && entry[0] == '.')
                    entry.erase(0, 1);
                else
                    entry.insert(0, valueName);
                enqueue(lua_gettop(L), entry);
                lua_pop(L, 1);
            }
        }
        if (lua_getmetatable(L, value)) {
            enqueue(lua_gettop(L), valueName + kMetatableOf);
            lua_pop(L, 1);
        }
        if (lua_type(L, value) == LUA_TUSERDATA) {
            lua_getfenv(L, value);
            enqueue(lua_gettop(L), valueName + kEnvironmentOf);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 3);
}

// The globals are shared by the keys they hold now, the engine's: what the game adds later is its
// own state. Then everything they reach, and the strings' metatable.
void shareTheGlobals(lua_State *L) {
    lua_newtable(L);
    const int keys = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX)) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, keys);
    }
    G(L)->sharedkeys = hvalue(valueAt(L, keys));
    lua_pushlightuserdata(L, &sharedKeysKey);
    lua_insert(L, keys);
    lua_rawset(L, LUA_REGISTRYINDEX); // the registry keeps it for the collector
    hvalue(gt(L))->shared = SHARED_KEYS;
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    shareReachable(L, -1, "_G");
    lua_pop(L, 1);
    lua_pushliteral(L, "");
    if (lua_getmetatable(L, -1)) {
        shareReachable(L, -1, kStringMetatable);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // newproxy keeps the metatables it makes in a weak table of its own (its own metatable, so
    // shared when it was made), which nothing else reaches: it writes there for whoever calls it.
    lua_getglobal(L, "newproxy");
    if (lua_iscfunction(L, -1) && lua_getupvalue(L, -1, 1)) {
        if (lua_istable(L, -1))
            hvalue(valueAt(L, -1))->shared = 0;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// The VM's hook (global_State::refuseshared): the value, the key (nil for none) and what was
// refused (SHARED_ENTRY, SHARED_METATABLE, SHARED_ENVIRONMENT) on top of the stack.
int raiseSharedRefusal(lua_State *L) {
    const int value = lua_gettop(L) - 2;
    const int what = static_cast<int>(lua_tointeger(L, -1));
    std::string name = nameOf(L, value);
    if (what == SHARED_ENTRY) {
        if (name.empty())
            name = kUnnamedMetatable;
        name += keyText(L, value + 1);
    } else {
        if (name.empty())
            name = lua_istable(L, value) ? kUnnamedTable : kUnnamedValue;
        name += what == SHARED_METATABLE ? kMetatableOf : kEnvironmentOf;
    }
    raiseReported(L, withName(kSharedRefused, name));
}

// collectgarbage as the globals hold it: Lua's own (upvalue 1), with the options that change how
// the collector runs for the whole game refused to marked code. Lua's own runs in this call's
// frame, so that its argument errors name collectgarbage and the caller's line as plain Lua does.
int collectGarbage(lua_State *L) {
    if (luaRunsMarked(L) && lua_type(L, 1) == LUA_TSTRING) {
        const std::string option = lua_tostring(L, 1);
        for (const char *refused : kRefusedCollectorOptions)
            if (option == refused)
                raiseReported(L, withName(kWholeGameRefused, "collectgarbage('" + option + "')"));
    }
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

void guardTheCollector(lua_State *L) {
    lua_getglobal(L, "collectgarbage");
    if (!lua_iscfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, collectGarbage, 1);
    lua_setglobal(L, "collectgarbage");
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
    guardTheCollector(L);
    flagAndNameDoors(L);
    shareTheGlobals(L);
    lua_pushlightuserdata(L, &reportKey);
    *static_cast<RefusalReport *>(lua_newuserdata(L, sizeof(RefusalReport))) = report;
    lua_rawset(L, LUA_REGISTRYINDEX);
    G(L)->refuse = raiseDoorRefusal;
    G(L)->refuseshared = raiseSharedRefusal;
}

void shareWithGameCode(lua_State *L, int index, const char *name) {
    shareReachable(L, index, name);
}

bool mayReadCodeFromStream(lua_State *L) {
    return !luaRunsMarked(L);
}

void refuseCodeFromStream(lua_State *L) {
    raiseReported(L, kStreamCodeRefused);
}

} // namespace veltane::trust
