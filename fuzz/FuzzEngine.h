// The interpreter the fuzz targets that need a whole engine share: one over a small game, made
// on first use, whose acts outside the game are stand-ins. What a fuzzed input brings may run
// any tag, so no file of the machine is copied or deleted, no connection is made, nothing
// listens, no shared memory or semaphore is opened, no program or document is opened, no
// native library is called and the clipboard is not touched: the real operations abort the run
// should one be reached all the same. Lua's own doors to the machine (programs, files,
// libraries, sockets, the environment, the locale) are closed as well, and so are the ones
// through which Lua code corrupts memory by design (bytecode, persisted data, the debug
// library), which would be reported as faults of the engine.
//
// The stand-ins also watch who reaches them: each input runs with a trust (runInput). The fuzz
// game itself and an untrusted input (a save from elsewhere, a request without the debug
// server's token) must reach none: that is a road past the sandbox, and the run aborts with a
// message naming the act, which the fuzzer reports as a crash with the input.
#pragma once
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
#include "trust/Question.h"
#include "SaveKey.h"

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
           "end\n";
}

// Lua's libraries reach the machine on their own, and some of them corrupt memory by design:
// they go before any fuzzed input runs. The game's Lua keeps working, which is checked here.
inline void closeLuaDoors(CVeltane &veltane) {
    if (!veltane.lua)
        return;
    const bool failed = veltane.lua->runString(
        // LuaSocket's classes leave the registry, while the registry can still be reached.
        "local registry = debug.getregistry()\n"
        "for name in pairs(registry) do\n"
        "  if type(name) == 'string' and (name:find('^tcp{') or name:find('^udp{') or name:find('^unix{')) then\n"
        "    registry[name] = nil\n"
        "  end\n"
        "end\n"
        // Text chunks still load; bytecode, which Lua runs unverified, does not.
        "local rawLoad, rawLoadString = load, loadstring\n"
        "local refusal = 'binary chunks are not loaded in the fuzz engine'\n"
        "loadstring = function(text, name)\n"
        "  if type(text) == 'string' and text:byte(1) == 27 then return nil, refusal end\n"
        "  return rawLoadString(text, name)\n"
        "end\n"
        "load = function(reader, name)\n"
        "  if type(reader) ~= 'function' then return rawLoad(reader, name) end\n"
        "  local first = true\n"
        "  return rawLoad(function()\n"
        "    local piece = reader()\n"
        "    if first and type(piece) == 'string' and piece ~= '' then\n"
        "      first = false\n"
        "      if piece:byte(1) == 27 then error(refusal, 0) end\n"
        "    end\n"
        "    return piece\n"
        "  end, name)\n"
        "end\n"
        "for _, name in ipairs({'io', 'debug', 'pluto', 'socket', 'socket.core', 'package'}) do\n"
        "  package.loaded[name] = nil\n"
        "end\n"
        "io = nil; debug = nil; newproxy = nil; pluto = nil; socket = nil\n"
        "require = nil; module = nil; package = nil; dofile = nil; loadfile = nil\n"
        "os.execute = nil; os.remove = nil; os.rename = nil; os.exit = nil; os.tmpname = nil\n"
        "os.getenv = nil; os.setlocale = nil\n");
    if (failed)
        abortRun("Lua's libraries could not be closed: " + veltane.lua->errorText);
    // What is closed stays closed, and what games use still works.
    const bool broken = veltane.lua->runString(
        "for _, name in ipairs({'io', 'debug', 'newproxy', 'pluto', 'socket', 'require', 'module',\n"
        "                       'package', 'dofile', 'loadfile'}) do\n"
        "  assert(_G[name] == nil, name .. ' is open')\n"
        "end\n"
        "for _, name in ipairs({'execute', 'remove', 'rename', 'exit', 'tmpname', 'getenv', 'setlocale'}) do\n"
        "  assert(os[name] == nil, 'os.' .. name .. ' is open')\n"
        "end\n"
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
    // The game's functions run tags through the engine object, from a coroutine too.
    for (const char *function : {"fuzzgame.tag", "fuzzgame.later"}) {
        CScriptBlock call("calllua", 0);
        call.attributes = {{"function", function}, {"tag", "var"}, {"name", "fuzz_game_lua"}, {"data", function}};
        veltane.dispatchTag(false, call);
        if (veltane.variables->getString("fuzz_game_lua") != function)
            abortRun(std::string("the fuzz game's Lua does not work with Lua's doors closed: ") + function);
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
    closeLuaDoors(*made);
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
