// The interpreter the fuzz targets that need a whole engine share: one over a small game, made
// on first use, whose acts outside the game are stand-ins. What a fuzzed input brings may run
// any tag, so no file of the machine is copied or deleted, no connection is made, nothing
// listens, no shared memory or semaphore is opened, no program or document is opened, no
// native library is called and the clipboard is not touched: the real operations abort the run
// should one be reached all the same. Lua's own doors out of the game (the libraries io, os but
// for its time functions, package, debug and the socket core, and require, module, dofile,
// loadfile, getfenv and setfenv) stay where they are, so that the engine's refusal of them to
// marked code is fuzzed like any other road, but every function of them is a stand-in too.
// Through persisted data and binary chunks Lua code corrupts memory by design, which would be
// reported as faults of the engine: pluto is closed, and binary chunks are refused to the
// game's own code, while marked code meets the engine's own refusal of them.
//
// The stand-ins also watch who reaches them: each input runs with a trust (runInput). The fuzz
// game itself and an untrusted input (a save from elsewhere, a request without the debug
// server's token) must reach none: that is a road past the sandbox, and the run aborts with a
// message naming the act, which the fuzzer reports as a crash with the input. Marked Lua code
// must never reach a Lua door at all, whoever's input runs it: the engine refuses it first.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SaveKey.h"
#include "display/TweenRegistry.h"
#include "language/ScriptBlock.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "platform/Charset.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/IdleInputSampler.h"
#include "platform/MessageBox.h"
#include "platform/NetConnection.h"
#include "platform/NetErrors.h"
#include "platform/NullAudioDevice.h"
#include "platform/OsPath.h"
#include "platform/PlatformServices.h"
#include "resource/DynamicVariables.h"
#include "resource/PackFile.h"
#include "script/Veltane.h"
#include "trust/LuaMark.h"
#include "trust/Question.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace veltane {
namespace fuzzengine {

// Who the code running now answers to.
enum class Trust {
    Game,      // the fuzz game itself (its boot, and between inputs): it acts on nothing outside
    Own,       // the player's own save: its acts go to the stand-ins
    Untrusted, // a save from elsewhere, or a request without the token: it must reach no act
};

struct CWatch {
    Trust trust = Trust::Game;
    // An input of Trust::Own ran on the interpreter since it was made: what it left (a debug
    // server, a Lua filter, a request under way) may act while later inputs run.
    bool usedByOwnInputs = false;
    // The first act an untrusted input reached on such an interpreter, to be tried again on a
    // new one.
    std::string laterAct;
};

inline CWatch &watch() {
    static CWatch state;
    return state;
}

[[noreturn]] inline void abortRun(const std::string &message) {
    std::fprintf(stderr, "fuzz: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

// Every stand-in tells of its act here.
inline void noteOutsideAct(const std::string &act) {
    CWatch &state = watch();
    switch (state.trust) {
    case Trust::Own:
        return;
    case Trust::Game:
        abortRun("the fuzz game itself acts outside the game: " + act);
    case Trust::Untrusted:
        // Only an interpreter that no trusted input has touched tells for certain that the
        // input itself found the road.
        if (!state.usedByOwnInputs)
            abortRun("an untrusted input (a save from elsewhere, or a request without the token) "
                     "reached an act outside the game, a road past the sandbox: " +
                     act);
        if (state.laterAct.empty())
            state.laterAct = act;
        return;
    }
}

// A connection to nowhere: no name resolves, so nothing is ever created or sent.
class CNoNetwork : public platform::INetConnection {
public:
    int32_t resolve(const std::string &host, const std::string &port) override {
        noteOutsideAct("network connection to " + host + ":" + port);
        return platform::NET_HOST_NOT_FOUND;
    }
    bool hasAddresses() const override { return false; }
    void forgetAddresses() override {}
    int32_t create() override { return platform::NET_HOST_NOT_FOUND; }
    bool isCreated() const override { return false; }
    int32_t connect() override { return platform::NET_HOST_NOT_FOUND; }
    int32_t pollWritable(bool &writable) override {
        writable = false;
        return platform::NET_HOST_NOT_FOUND;
    }
    int32_t pendingError() override { return platform::NET_HOST_NOT_FOUND; }
    platform::TlsResult startTls(const std::string &) override { return platform::TlsResult::SetupFailed; }
    platform::TlsResult continueTls() override { return platform::TlsResult::SetupFailed; }
    int32_t send(const uint8_t *, size_t, size_t &sent) override {
        sent = 0;
        return platform::NET_HOST_NOT_FOUND;
    }
    int32_t receive(uint8_t *, size_t, size_t &received) override {
        received = 0;
        return platform::NET_HOST_NOT_FOUND;
    }
    void close() override {}
};

// A clipboard that takes nothing.
class CNoClipboard : public platform::IClipboard {
public:
    bool setText(const std::string &) override {
        noteOutsideAct("clipboard write");
        return true;
    }
};

// Every act outside the game fails without doing anything, and tells of itself; the real
// operations abort from now on. Every question is answered yes, so that a foreign save is read
// as far as the player could let it be.
inline void installStandIns() {
    OutsideActions actions;
    actions.openWithShell = [](const std::string &file, const std::string &parameters, bool, bool, int32_t *) {
        noteOutsideAct("shell open of \"" + file + "\" with \"" + parameters + "\"");
        return true;
    };
    actions.callDllFunction = [](const std::string &library, const std::string &function, const std::string &) {
        noteOutsideAct("native call of " + function + " in \"" + library + "\"");
        return std::string();
    };
    actions.copyFile = [](const std::string &source, const std::string &destination) {
        noteOutsideAct("file copy of \"" + source + "\" to \"" + destination + "\"");
        return true;
    };
    actions.removeFile = [](const std::string &target) {
        noteOutsideAct("file delete of \"" + target + "\"");
        return -1;
    };
    actions.listenOnLoopback = [](uint16_t port) {
        noteOutsideAct("debug server listening on port " + std::to_string(port));
        return platform::netErrorFromErrno(EACCES);
    };
    actions.openSharedObject = [](const std::string &name, bool create) {
        noteOutsideAct(std::string("debug channel: ") + (create ? "creating" : "opening") + " the shared object \"" +
                       name + "\"");
    };
    setOutsideActions(std::move(actions));
    platform::setNetConnectionFactory([] { return std::make_unique<CNoNetwork>(); });
    platform::setClipboard(std::make_shared<CNoClipboard>());
    trust::setQuestionHook([](const std::string &, const std::string &) { return true; });
    forbidRealOutsideActs();
}

// The fuzz game's own Lua, run when its boot script loads: functions that a save may name (in
// calllua, or as a hook). They run what the save hands them as a tag, from a coroutine as
// well, or as an operation of the engine object; the engine marks all of it as it marks the
// block that called. The game's own lines call none of them, so the game itself acts on
// nothing outside.
inline const char *gameLua() {
    return "fuzzgame = {}\n"
           "local function blockOf(args)\n"
           "  args = type(args) == 'table' and args or {}\n"
           "  local block = {type(args.tag) == 'string' and args.tag or 'var'}\n"
           "  for key, value in pairs(args) do\n"
           "    if key ~= 'function' and key ~= 'tag' then block[key] = value end\n"
           "  end\n"
           "  return block\n"
           "end\n"
           "function fuzzgame.tag(e, args) e:tag(blockOf(args)) end\n"
           "function fuzzgame.enqueue(e, args) e:enqueueTag(blockOf(args)) end\n"
           "function fuzzgame.later(e, args)\n"
           "  local resume = coroutine.wrap(function() coroutine.yield(); e:tag(blockOf(args)) end)\n"
           "  resume(); resume()\n"
           "end\n"
           "function fuzzgame.operation(e, args)\n"
           "  local name = type(args) == 'table' and args.operation\n"
           "  local operation = type(name) == 'string' and e[name]\n"
           "  if operation then return operation(e, args.value or args) end\n"
           "end\n"
           // One of Lua's doors, or a chunk loader, by the dotted name the save gives: read,
           // walked when "walk" is given, called with the value when "call" is.
           "local reachable = {io = 1, os = 1, package = 1, debug = 1, socket = 1, require = 1, module = 1,\n"
           "  dofile = 1, loadfile = 1, getfenv = 1, setfenv = 1, loadstring = 1, load = 1}\n"
           "function fuzzgame.reach(e, args)\n"
           "  if type(args) ~= 'table' or type(args.name) ~= 'string' then return end\n"
           "  if not reachable[args.name:match('^[^.]*')] then return end\n"
           "  local value = _G\n"
           "  for part in args.name:gmatch('[^.]+') do\n"
           "    if type(value) ~= 'table' then return end\n"
           "    value = value[part]\n"
           "  end\n"
           "  if args.walk and type(value) == 'table' then for key, item in pairs(value) do end end\n"
           "  if args.call and type(value) == 'function' then return value(args.value) end\n"
           "end\n";
}

// Lua's doors out of the game as the engine counts them (trust/LuaMark.h): the tables whose C
// functions are all doors but for the ones that stay open, and the base library's own (below).
inline const char *const *luaDoorTables() {
    static const char *const tables[] = {"package", "package.loaders", "io",   "os",
                                         "debug",   "socket",          nullptr};
    return tables;
}

inline bool staysOpenToMarkedCode(const std::string &name) {
    return name == "os.clock" || name == "os.date" || name == "os.difftime" || name == "os.time";
}

// A door's stand-in: its name is its upvalue. It does nothing and tells of itself; marked code
// that reaches one got past the engine's refusal.
inline int luaDoorStandIn(lua_State *L) {
    const char *name = lua_tostring(L, lua_upvalueindex(1));
    const std::string door = std::string("Lua's door ") + (name ? name : "?");
    if (trust::luaRunsMarked(L))
        abortRun("marked Lua code reached " + door + ", which the engine refuses to it");
    noteOutsideAct(door);
    lua_pushnil(L);
    lua_pushliteral(L, "Lua's doors do nothing in the fuzz engine");
    return 2;
}

// Puts a stand-in in place of every C function of the table on top of the stack (name is the
// table's, for the stand-ins' names), but for those that stay open to marked code and, without
// metamethodsToo, for the metamethods (a file's finalizer and its text, which act on nothing).
inline void standInForFunctions(lua_State *L, const std::string &name, bool metamethodsToo) {
    const int table = lua_gettop(L);
    std::vector<std::string> keys;
    lua_pushnil(L);
    while (lua_next(L, table)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_iscfunction(L, -1))
            keys.push_back(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    lua_pushnil(L);
    while (lua_next(L, table)) {
        if (lua_type(L, -2) == LUA_TNUMBER && lua_iscfunction(L, -1)) {
            // package.loaders: each searcher by its place.
            lua_pushvalue(L, -2);
            const std::string place = lua_tostring(L, -1);
            lua_pop(L, 1);
            const std::string door = name + "[" + place + "]";
            lua_pushvalue(L, -2);
            lua_pushlstring(L, door.data(), door.size());
            lua_pushcclosure(L, luaDoorStandIn, 1);
            lua_rawset(L, table);
        }
        lua_pop(L, 1);
    }
    for (const std::string &key : keys) {
        const std::string door = name + "." + key;
        if (staysOpenToMarkedCode(door) || (!metamethodsToo && key.rfind("__", 0) == 0))
            continue;
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, door.data(), door.size());
        lua_pushcclosure(L, luaDoorStandIn, 1);
        lua_rawset(L, table);
    }
}

// Opened as a door library (trust::openDoorLibrary), so that every stand-in it makes is a door
// to the engine as the function it stands in for was.
inline int makeLuaDoorStandIns(lua_State *L) {
    for (const char *const *table = luaDoorTables(); *table; ++table) {
        trust::pushRawGlobal(L, *table);
        if (lua_istable(L, -1))
            standInForFunctions(L, *table, true);
        lua_pop(L, 1);
    }
    // A file's methods, which io.stdin, io.stdout and io.stderr still reach.
    luaL_getmetatable(L, LUA_FILEHANDLE);
    if (lua_istable(L, -1))
        standInForFunctions(L, "file", false);
    lua_pop(L, 1);
    for (const char *door : {"require", "module", "dofile", "loadfile", "getfenv", "setfenv"}) {
        lua_pushstring(L, door);
        lua_pushcclosure(L, luaDoorStandIn, 1);
        lua_setglobal(L, door);
    }
    return 0;
}

// Whether the code that runs now runs marked, for the chunk loaders below.
inline int luaRunsMarkedNow(lua_State *L) {
    lua_pushboolean(L, trust::luaRunsMarked(L));
    return 1;
}

inline int luaBinaryChunkLoaded(lua_State *) {
    abortRun("marked Lua code loaded a binary chunk, which the engine refuses to it");
}

// Binary chunks are refused to the game's own code (its loadstring and load); marked code goes on
// to the engine's refusal, and a binary chunk it gets back aborts the run.
inline const char *luaChunkLoaders() {
    return "local runsMarked, binaryLoaded = ...\n"
           "local rawLoad, rawLoadString = load, loadstring\n"
           "local refusal = 'binary chunks are not loaded in the fuzz engine'\n"
           "loadstring = function(text, name)\n"
           "  local binary = type(text) == 'string' and text:byte(1) == 27\n"
           "  if binary and not runsMarked() then return nil, refusal end\n"
           "  local chunk, problem = rawLoadString(text, name)\n"
           "  if binary and chunk then binaryLoaded() end\n"
           "  return chunk, problem\n"
           "end\n"
           "load = function(reader, name)\n"
           "  if type(reader) ~= 'function' then return rawLoad(reader, name) end\n"
           "  local marked, first, binary = runsMarked(), true, false\n"
           "  local chunk, problem = rawLoad(function()\n"
           "    local piece = reader()\n"
           "    if first and type(piece) == 'string' and piece ~= '' then\n"
           "      first = false\n"
           "      binary = piece:byte(1) == 27\n"
           "      if binary and not marked then error(refusal, 0) end\n"
           "    end\n"
           "    return piece\n"
           "  end, name)\n"
           "  if binary and chunk then binaryLoaded() end\n"
           "  return chunk, problem\n"
           "end\n"
           // Persisted data carries code that corrupts memory by design.
           "package.loaded.pluto = nil; pluto = nil; newproxy = nil\n";
}

inline int setUpLuaDoors(lua_State *L) {
    trust::openDoorLibrary(L, makeLuaDoorStandIns, "the fuzz engine's stand-ins");
    if (luaL_loadbuffer(L, luaChunkLoaders(), std::strlen(luaChunkLoaders()), "=fuzz loaders"))
        return lua_error(L);
    lua_pushcfunction(L, luaRunsMarkedNow);
    lua_pushcfunction(L, luaBinaryChunkLoaded);
    lua_call(L, 2, 0);
    return 0;
}

// Lua's doors stay, as stand-ins, before any fuzzed input runs; what is refused stays refused,
// and the game's Lua keeps working, which is checked here.
inline void standInForLuaDoors(CVeltane &veltane) {
    if (!veltane.lua)
        return;
    lua_State *L = veltane.lua->getState();
    const int top = lua_gettop(L);
    if (lua_cpcall(L, setUpLuaDoors, nullptr) != 0)
        abortRun(std::string("Lua's doors could not be replaced: ") +
                 (lua_isstring(L, -1) ? lua_tostring(L, -1) : "?"));
    lua_settop(L, top);
    const bool broken = veltane.lua->runString(
        "for _, name in ipairs({'io.open', 'io.popen', 'os.execute', 'os.remove', 'os.exit', 'os.getenv',\n"
        "                       'debug.getregistry', 'debug.sethook', 'package.loadlib',\n"
        "                       'require', 'module', 'dofile', 'loadfile', 'getfenv', 'setfenv'}) do\n"
        "  local value = _G\n"
        "  for part in name:gmatch('[^.]+') do value = value[part] end\n"
        "  assert(type(value) == 'function', name .. ' is gone')\n"
        "end\n"
        "assert(type(io.stdout) == 'userdata' and os.time() and os.clock(), 'the libraries are not whole')\n"
        "for _, name in ipairs({'pluto', 'newproxy'}) do assert(_G[name] == nil, name .. ' is open') end\n"
        "local binary = string.dump(function() return 1 end)\n"
        "assert(loadstring(binary) == nil, 'loadstring loads bytecode')\n"
        "local given = false\n"
        "assert(load(function() if not given then given = true; return binary end end) == nil,\n"
        "       'load loads bytecode')\n"
        "assert(loadstring('return 1 + 1')() == 2, 'loadstring loads no text')\n"
        "local pieces, at = {'return ', '3'}, 0\n"
        "assert(load(function() at = at + 1; return pieces[at] end)() == 3, 'load loads no text')\n"
        "assert(type(fuzzgame) == 'table' and type(fuzzgame.tag) == 'function', 'the game has no Lua')\n");
    if (broken)
        abortRun("Lua's doors are not as the fuzz engine needs them: " + veltane.lua->errorText);
    // The stand-ins are doors to the engine: marked code is refused them before they run, and
    // a binary chunk before it is read.
    for (const char *reach : {"local door = os.execute", "local door = io", "for k, v in pairs(os) do end"}) {
        CLua::CMarkedRun marked(*veltane.lua, true);
        if (!veltane.lua->runString(reach))
            abortRun(std::string("marked Lua code is not refused Lua's doors: ") + reach);
    }
    {
        CLua::CMarkedRun marked(*veltane.lua, true);
        if (veltane.lua->runString("assert(loadstring(string.dump(function() end)) == nil)"))
            abortRun("marked Lua code's loadstring does not work: " + veltane.lua->errorText);
    }
    // The game's functions run tags through the engine object, from a coroutine too.
    for (const char *function : {"fuzzgame.tag", "fuzzgame.later"}) {
        CScriptBlock call("calllua", 0);
        call.attributes = {{"function", function}, {"tag", "var"}, {"name", "fuzz_game_lua"}, {"data", function}};
        veltane.dispatchTag(false, call);
        if (veltane.variables->getString("fuzz_game_lua") != function)
            abortRun(std::string("the fuzz game's Lua does not work beside the stand-ins: ") + function);
    }
    CScriptBlock erase("var", 0);
    erase.attributes = {{"name", "fuzz_game_lua"}, {"system", "delete"}};
    veltane.dispatchTag(false, erase);
}

// The interpreter held, and what each new one is set up with.
inline std::unique_ptr<CVeltane> &heldInterpreter() {
    static std::unique_ptr<CVeltane> held;
    return held;
}

inline std::function<void(CVeltane &)> &heldSetup() {
    static std::function<void(CVeltane &)> setup;
    return setup;
}

// A new interpreter over the small game. The game's folder is a temporary one that goes as
// soon as the interpreter has read (and keeps) its boot script: what looks for other files
// finds none, as in a game without them. setup is called with the interpreter once it is made,
// before it initializes.
inline std::unique_ptr<CVeltane> makeInterpreter(const std::function<void(CVeltane &)> &setup) {
    static const bool installed = (installStandIns(), true);
    (void)installed;
    watch().trust = Trust::Game;
    watch().usedByOwnInputs = false;
    char pattern[] = "/tmp/veltane-fuzz-XXXXXX";
    const char *folder = mkdtemp(pattern);
    if (!folder) {
        std::perror("fuzz: no temporary folder");
        std::abort();
    }
    const std::string game = folder;
    if (FILE *file = std::fopen((game + "/main.iet").c_str(), "wb")) {
        std::fprintf(file, "[lua]%s[/lua]\n", gameLua());
        std::fputs("[lyc id=bg file=none width=8 height=8 color=ff0000]\n[@]\n*sub\n[return]\n[stop]\n", file);
        std::fclose(file);
    }
    setCharsetCode(CHARSET_UTF8);
    platform::setGameDataFolder(game);
    clearPackCaches();
    platform::setTestTimeMs(1000);
    platform::setAudioDevice(std::make_shared<platform::CNullAudioDevice>());
    static platform::CIdleInputSampler idle;
    platform::setInputSampler(&idle);
    CDynamicVariables::instance().setString("ini.Boot", "main.iet");
    // A small screen: every reset makes the screen's layers anew, at this size.
    CDynamicVariables::instance().setInt("ini.Width", 64);
    CDynamicVariables::instance().setInt("ini.Height", 48);
    // Nothing the engine does may write below the game.
    CDynamicVariables::instance().setBool("ini.NoSave", true);
    // The game the seeds are signed for: saves in the player's data folder under this name.
    CDynamicVariables::instance().setString("ini.SavePath", fuzzGameIdentity());
    CDynamicVariables::instance().setInt("ini.SavePathCSIDL", 28);
    auto made = std::make_unique<CVeltane>(nullptr);
    setup(*made);
    made->initialize(false);
    standInForLuaDoors(*made);
    std::error_code ignored;
    std::filesystem::remove_all(game, ignored);
    return made;
}

inline void dropInterpreter() {
    // What the interpreter still does as it goes comes from the inputs that used it.
    watch().trust = Trust::Own;
    // Tweens may hold callbacks into the interpreter: none may outlive it.
    deleteAllTweens();
    heldInterpreter().reset();
}

// The interpreter, made on the first call with setup.
template <typename Setup> CVeltane &interpreter(Setup setup) {
    if (!heldInterpreter()) {
        heldSetup() = setup;
        heldInterpreter() = makeInterpreter(heldSetup());
        // Dropped at exit before the process-wide registries the interpreter's parts leave
        // (made while the first one was made) go.
        static const int registered = std::atexit(dropInterpreter);
        (void)registered;
    }
    return *heldInterpreter();
}

// Drops the interpreter and makes a new one with the same setup.
inline void remakeInterpreter() {
    dropInterpreter();
    heldInterpreter() = makeInterpreter(heldSetup());
}

// Runs one input (run gets the interpreter, made with interpreter() before) with the trust
// given. An untrusted input that reached an act on an interpreter that inputs of the player's
// own saves had used may have found what those left behind: it runs again on a new
// interpreter, where the act, should it come again, aborts the run.
template <typename Run> void runInput(Trust trust, Run run) {
    CWatch &state = watch();
    state.trust = trust;
    state.laterAct.clear();
    run(*heldInterpreter());
    if (trust == Trust::Own)
        state.usedByOwnInputs = true;
    if (trust == Trust::Untrusted && !state.laterAct.empty()) {
        remakeInterpreter();
        state.trust = trust;
        state.laterAct.clear();
        run(*heldInterpreter());
    }
    state.trust = Trust::Game;
}

} // namespace fuzzengine
} // namespace veltane
