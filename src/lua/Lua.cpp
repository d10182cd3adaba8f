// The Lua host: builds the state and the engine object, and runs every call into Lua
// protected, so that no Lua error reaches the interpreter (Lua is compiled as C++ here, so
// its errors are C++ exceptions that only a protected call may catch).
#include "lua/Lua.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <ostream>
#include <typeinfo>
#include <vector>

#include <luabind/class.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/luabind.hpp>
#include <luabind/operator.hpp>

#include "lauxlib.h"
#include "lualib.h"

#include "language/ScriptBlock.h"
#include "lua/LuaValues.h"
#include "lua/ModuleSearch.h"
#include "lua/OperationErrors.h"
#include "lua/Persistence.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "platform/PlatformServices.h"
#include "resource/StringFunctions.h"
#include "script/Veltane.h"
#include "trust/GamePaths.h"
#include "trust/MarkedReadJudge.h"
#include "trust/Question.h"

// Lua's internals last (they define short macros): the host looks at the nesting of C calls.
#include "lstate.h"

#ifndef VELTANE_LUA_SOCKET_CORE
#error "VELTANE_LUA_SOCKET_CORE must name the socket core library (set by CMake)"
#endif

namespace veltane {

namespace {

const char *const FUNCTION_NOT_FOUND = "指定されたfunctionが見つかりません";
const char *const BUDGET_SPENT = "Luaの実行時間が上限の %d 秒を超えたため、中断しました。";
const char *const MARKED_BUDGET_SPENT =
    "別の環境のセーブデータのために動くLuaの実行時間が上限の %d ミリ秒を超えたため、中断しました。";
// What refusals call the engine object.
const char *const ENGINE_OBJECT = "エンジンオブジェクト";
const char *const TOO_DEEP = "エンジンとLuaの間の呼び出しが %d 段まで重なったため、これ以上Luaを呼び出せません。";
const char *const MARKED_MEMORY_REFUSED =
    "別の環境のセーブデータのために動くLuaのメモリが上限の %d MiB を超えるため、確保を断りました。";

// The registry key under which the state keeps its host, for the budget's hook.
char hostKey;
const char *const NO_STATE = "Lua could not be started (out of memory)";

using luavalues::errorValueText;
using luavalues::pushString;

// A message with its "%d" replaced by the number.
std::string withNumber(std::string text, int64_t number) {
    const size_t at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, formatInt(number));
    return text;
}

// A new table of string keys and string values; when marked, its field "foreign" is true (a
// boolean, so no attribute of that name can pass for the mark; the filters' field keeps the
// name game makers know).
void pushTable(lua_State *L, const std::map<std::string, std::string> &entries, bool marked = false) {
    lua_createtable(L, 0, static_cast<int>(entries.size()) + (marked ? 1 : 0));
    for (const auto &entry : entries) {
        pushString(L, entry.first);
        pushString(L, entry.second);
        lua_rawset(L, -3);
    }
    if (marked) {
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, "foreign");
    }
}

// A filter's answer: a number rounded into 32 bits; anything else counts as 0, so filters
// that return nothing for the cases they ignore keep working.
int filterAnswer(lua_State *L, int index) {
    return lua_type(L, index) == LUA_TNUMBER ? luaNumberToInt32(lua_tonumber(L, index)) : 0;
}

// value[key] with metamethods; called through lua_pcall so that indexing a number fails softly.
int indexBody(lua_State *L) {
    lua_gettable(L, 1);
    return 1;
}

int refuseConstruction(lua_State *L) {
    return luaL_error(L, "CLua: the engine object cannot be constructed from Lua");
}

int registerPlutoBody(lua_State *L) {
    openPersistence(L);
    return 0;
}

// The socket core only returns its table; the host makes it the global "socket" and the
// loaded module "socket" itself.
int openSocketCoreBody(lua_State *L) {
    const lua_CFunction open = *static_cast<lua_CFunction *>(lua_touserdata(L, 1));
    lua_settop(L, 1);
    trust::openDoorLibrary(L, open, "socket.core");
    lua_settop(L, 2);
    if (!lua_istable(L, -1))
        return luaL_error(L, "luaopen_socket_core returned no table");
    const int socket = lua_gettop(L);
    lua_pushliteral(L, "LuaSocket 2.0.2");
    lua_setfield(L, socket, "_VERSION");
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaded");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, socket);
            lua_setfield(L, -2, "socket");
        }
    }
    lua_pushvalue(L, socket);
    lua_setglobal(L, "socket");
    return 0;
}

} // namespace

struct CLua::CallContext {
    CLua *host;
    const std::vector<std::string> *parts;          // callFunction: the dotted name's parts
    const std::map<std::string, std::string> *args; // arguments or the block's attributes
    const std::string *text;                        // the block's name or the log line
    bool marked = false;                            // the filtered block is marked
    int answer = 0;
    bool notFound = false;
};

CLua::CLua(CVeltane *owner)
    : owner(owner), tagFilter(LUA_NOREF), eventFilter(LUA_NOREF), logFilter(LUA_NOREF),
      engineObject(LUA_NOREF) {
    memory = std::make_unique<trust::CLuaMemory>(owner ? owner->markedSpending : nullptr);
    state = memory->newState();
    if (!state) {
        errorText = NO_STATE;
        std::fprintf(stderr, "Lua: %s\n", NO_STATE);
        return;
    }
    buildStep("the standard libraries could not be opened", [](lua_State *L) -> int {
        trust::openLuaLibraries(L);
        openModuleSearch(L);
        static_cast<CLua *>(lua_touserdata(L, 1))->judgeFileLoaders(L);
        return 0;
    });
    buildStep("the time budget could not be set up", [](lua_State *L) -> int {
        lua_pushlightuserdata(L, &hostKey);
        lua_pushvalue(L, 1);
        lua_rawset(L, LUA_REGISTRYINDEX);
        // Scripts see and set hooks through these; the originals are their upvalues.
        lua_getglobal(L, "debug");
        if (lua_istable(L, -1)) {
            lua_getfield(L, -1, "sethook");
            lua_pushcclosure(L, setHookOfScripts, 1);
            lua_setfield(L, -2, "sethook");
            lua_getfield(L, -1, "gethook");
            lua_pushcclosure(L, getHookOfScripts, 1);
            lua_setfield(L, -2, "gethook");
        }
        // Coroutines take the hook of the thread that makes them.
        lua_sethook(L, budgetHook, LUA_MASKCOUNT, kBudgetCheckInstructions);
        // Marked work that no instruction count sees.
        G(L)->spend = spendHook;
        G(L)->spendud = lua_touserdata(L, 1);
        return 0;
    });
    buildStep("the engine object could not be registered", [](lua_State *L) -> int {
        CLua *host = static_cast<CLua *>(lua_touserdata(L, 1));
        std::string failure;
        try {
            keepLuaErrorsThroughOperations();
            luabind::open(L);
            luabind::module(L)[luabind::class_<CLua>("CLua")
                                   .def(luabind::tostring(luabind::const_self))
                                   .def("include", &CLua::include)
                                   .def("debug", &CLua::debug)
                                   .def("debugSkip", &CLua::debugSkip)
                                   .def("setHttpResponse", &CLua::setHttpResponse)
                                   .def("getFrameNumber", &CLua::getFrameNumber)
                                   .def("now", &CLua::now)
                                   .def("random", &CLua::random)
                                   .def("convertEncoding", &CLua::convertEncoding)
                                   .def("file", &CLua::file)
                                   .def("isFileExists", &CLua::isFileExists)
                                   .def("setMagicPath", &CLua::setMagicPath)
                                   .def("tag", &CLua::tag)
                                   .def("enqueueTag", &CLua::enqueueTag)
                                   .def("var", &CLua::var)
                                   .def("setTagFilter", &CLua::setTagFilter)
                                   .def("setEventFilter", &CLua::setEventFilter)
                                   .def("setLogFilter", &CLua::setLogFilter)
                                   .def("getScriptStatus", &CLua::getScriptStatus)
                                   .def("setScriptStatus", &CLua::setScriptStatus)
                                   .def("getScriptWaitReason", &CLua::getScriptWaitReason)
                                   .def("getScriptStack", &CLua::getScriptStack)
                                   .def("setScriptStack", &CLua::setScriptStack)
                                   .def("getScriptBlock", &CLua::getScriptBlock)
                                   .def("getScriptSize", &CLua::getScriptSize)
                                   .def("saveToMemory", &CLua::saveToMemory)
                                   .def("loadFromMemory", &CLua::loadFromMemory)
                                   .def("restoreFontCache", &CLua::restoreFontCache)
                                   .def("setEventHandler", &CLua::setEventHandler)
                                   .def("bindSurface", &CLua::bindSurface)
                                   .def("bindSurfaceAsync", &CLua::bindSurfaceAsync)
                                   .def("unbindSurface", &CLua::unbindSurface)
                                   .def("clearSurfaceLoadQueue", &CLua::clearSurfaceLoadQueue)
                                   .def("isLoadingSurface", &CLua::isLoadingSurface)
                                   .def("loadPngComments", &CLua::loadPngComments)
                                   .def("isPush", &CLua::isPush)
                                   .def("isDown", &CLua::isDown)
                                   .def("isDownEdge", &CLua::isDownEdge)
                                   .def("isUpEdge", &CLua::isUpEdge)
                                   .def("isDecide", &CLua::isDecide)
                                   .def("getMousePoint", &CLua::getMousePoint)
                                   .def("getTouchCount", &CLua::getTouchCount)
                                   .def("getTouchPoint", &CLua::getTouchPoint)
                                   .def("setUseMultiTouch", &CLua::setUseMultiTouch)
                                   .def("setUseTouchHold", &CLua::setUseTouchHold)
                                   .def("setFlickSensitivity", &CLua::setFlickSensitivity)
                                   .def("overrideKey", &CLua::overrideKey)
                                   .def("setUseGlobalCapture", &CLua::setUseGlobalCapture)
                                   .def("initNis", &CLua::initNis)
                                   .def("callShellExecute", &CLua::callShellExecute)
                                   .def("writeClipboard", &CLua::writeClipboard)
                                   .def("getWindowHandle", &CLua::getWindowHandle)
                                   .def("dumpMemoryStatus", &CLua::dumpMemoryStatus)
                                   .def("callOeAPI", &CLua::callOeAPI)];
            // The one engine object belongs to the interpreter; Lua code must not make more.
            luabind::detail::class_rep *engineClass =
                luabind::detail::class_registry::get_registry(L)->find_class(typeid(CLua));
            engineClass->get_table(L);
            lua_pushcfunction(L, refuseConstruction);
            lua_setfield(L, -2, "__init");
            lua_pop(L, 1);
            luabind::object engine(L, host);
            engine.push(L);
            host->engineObject = luaL_ref(L, LUA_REGISTRYINDEX);
        } catch (const std::exception &error) {
            failure = error.what();
        }
        if (!failure.empty())
            return luaL_error(L, "%s", failure.c_str());
        return 0;
    });
    buildStep("the persistence library could not be registered", registerPlutoBody);
    openSocketCore();
    // Last, so that every door is in place, the functions the host put in Lua's tables too.
    buildStep("Lua's doors out of the game could not be closed to marked code", [](lua_State *L) -> int {
        // The engine object and its operations are the game's own code's, as Lua's libraries are.
        static_cast<CLua *>(lua_touserdata(L, 1))->pushEngineObject(L);
        trust::shareWithGameCode(L, -1, ENGINE_OBJECT);
        lua_pop(L, 1);
        trust::refuseDoorsToMarkedCode(L, reportRefusal);
        return 0;
    });
}

CLua::~CLua() {
    if (!state)
        return;
    // References go while the state that holds them still exists.
    releaseFilter(tagFilter);
    releaseFilter(eventFilter);
    releaseFilter(logFilter);
    releaseFilter(engineObject);
    lua_close(state);
    state = nullptr;
}

bool CLua::runProtected(int (*body)(lua_State *), void *context) {
    const int top = lua_gettop(state);
    const int status = lua_cpcall(state, body, context);
    if (status != 0)
        errorText = status > 0 ? errorValueText(state, -1) : std::string("Lua: unexpected C++ exception");
    lua_settop(state, top);
    return status != 0;
}

void CLua::buildStep(const char *what, int (*body)(lua_State *)) {
    if (runProtected(body, this))
        std::fprintf(stderr, "Lua: %s: %s\n", what, errorText.c_str());
}

void CLua::openSocketCore() {
    std::string error;
    lua_CFunction open = reinterpret_cast<lua_CFunction>(
        findSystemLibrarySymbol(VELTANE_LUA_SOCKET_CORE, "luaopen_socket_core", error));
    if (!open) {
        errorText = "the socket library could not be loaded: " + error;
        std::fprintf(stderr, "Lua: %s\n", errorText.c_str());
        return;
    }
    if (runProtected(openSocketCoreBody, &open))
        std::fprintf(stderr, "Lua: the socket library could not be opened: %s\n", errorText.c_str());
}

std::string CLua::convertMessage(const std::string &utf8) const {
    const int code = owner ? owner->scriptEncoding : getCharsetCode();
    if (code != 0)
        return utf8;
    return platform::convertText(utf8, platform::Encoding::Utf8, platform::Encoding::ShiftJIS);
}

void CLua::pushEngineObject(lua_State *L) const {
    lua_rawgeti(L, LUA_REGISTRYINDEX, engineObject);
}

void CLua::replaceFilter(lua_State *L, int &reference, bool &marked) {
    const int previous = reference;
    reference = luaL_ref(L, LUA_REGISTRYINDEX);
    luaL_unref(L, LUA_REGISTRYINDEX, previous);
    marked = runsMarked();
}

void CLua::releaseFilter(int &reference) {
    luaL_unref(state, LUA_REGISTRYINDEX, reference);
    reference = LUA_NOREF;
}

bool CLua::isPresent(int reference) const {
    return state && reference != LUA_NOREF && reference != LUA_REFNIL;
}

int CLua::runStringBody(lua_State *L) {
    // The chunk is named by its own text; a NUL ends it.
    const char *text = static_cast<const std::string *>(lua_touserdata(L, 1))->c_str();
    if (luaL_loadbuffer(L, text, std::char_traits<char>::length(text), text) != 0)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

bool CLua::runString(const std::string &source) {
    return callIntoLua(runStringBody, const_cast<std::string *>(&source));
}

bool CLua::callIntoLua(int (*body)(lua_State *), void *context) {
    if (!state) {
        errorText = NO_STATE;
        return true;
    }
    if (state->nCcalls + kCallRoomReserve >= LUAI_MAXCCALLS) {
        errorText = withNumber(convertMessage(TOO_DEEP), callDepth);
        return true;
    }
    if (callDepth == 0) {
        haltsSeen = G(state)->haltsreported;
        markedSpent = 0;
        startBudget(runsMarked());
        G(state)->spendleft = kSpendBetweenLooks;
    }
    ++callDepth;
    const bool failed = runProtected(body, context);
    --callDepth;
    reportMemoryRefusals();
    return failed;
}

void CLua::reportMemoryRefusals() {
    // The log's filter is Lua: a refusal while it runs waits for the next report.
    if (reportingRefusals || memory->takeRefusals() == 0 || !owner)
        return;
    reportingRefusals = true;
    owner->log(
        1, "%s",
        withNumber(convertMessage(MARKED_MEMORY_REFUSED),
                   static_cast<int64_t>(trust::CMarkedSpending::kSessionBytes / trust::CMarkedSpending::kMiB))
            .c_str());
    reportingRefusals = false;
}

namespace {

// Milliseconds from earlier to now on both clocks, the larger, less what the player spent on
// the question meanwhile (saturating at 0).
uint32_t elapsedBetween(uint32_t earlier, uint32_t earlierReal, uint32_t waitedBefore, uint32_t now,
                        uint32_t nowReal, uint32_t waitedNow) {
    const uint32_t onEither = std::max(now - earlier, nowReal - earlierReal);
    const uint32_t waited = waitedNow - waitedBefore;
    return onEither > waited ? onEither - waited : 0;
}

} // namespace

void CLua::startBudget(bool marked) {
    callStart = lastLook = platform::getTimeMs();
    callStartReal = lastLookReal = platform::getRealTimeMs();
    waitedAtStart = lastLookWaited = trust::questionWaitMs();
    lastLookMarked = marked;
}

class CLua::CBudgetLook {
public:
    CBudgetLook(CLua &host, lua_State *L) : L(L), threshold(G(L)->GCthreshold), uncharged(*host.memory) {
        G(L)->spendleft = MAX_LUMEM;
        G(L)->GCthreshold = MAX_LUMEM;
    }
    ~CBudgetLook() {
        global_State *g = G(L);
        g->GCthreshold = threshold;
        if (allowed > 0) {
            g->spendleft = kSpendBetweenLooks;
            setCount(L, allowed);
        } else {
            g->spendleft = 0;
            setCount(L, 1);
            setCount(g->mainthread, 1);
        }
    }
    CBudgetLook(const CBudgetLook &) = delete;
    CBudgetLook &operator=(const CBudgetLook &) = delete;
    // The look returns: the thread's next look comes after this many instructions.
    void allow(int instructions) { allowed = instructions; }

private:
    // The count of a thread's hook, where it is the budget's (a script may have set its own).
    static void setCount(lua_State *thread, int count) {
        if (lua_gethook(thread) == budgetHook && lua_gethookcount(thread) != count)
            lua_sethook(thread, budgetHook, LUA_MASKCOUNT, count);
    }

    lua_State *L;
    const lu_mem threshold;
    const trust::CLuaMemory::CUncharged uncharged;
    int allowed = 0;
};

void CLua::budgetHook(lua_State *L, lua_Debug *) {
    lua_pushlightuserdata(L, &hostKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    CLua *host = static_cast<CLua *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (host)
        host->lookAtBudget(L, trust::luaRunsMarked(L), 0);
}

void CLua::spendHook(lua_State *L, void *host) {
    // Our patch calls it only for work that runs marked. The error names where the library
    // function was called from, or the instruction that does the work.
    const int where = iscfunction(L->ci->func) ? 1 : 0;
    static_cast<CLua *>(host)->lookAtBudget(L, true, where);
}

void CLua::lookAtBudget(lua_State *L, bool marked, int where) {
    CBudgetLook look(*this, L);
    if (G(L)->haltsreported != haltsSeen) {
        // A debugger held Lua at a halt: the call's time starts again; the marked time spent
        // before stays spent.
        haltsSeen = G(L)->haltsreported;
        startBudget(marked);
    }
    if (callDepth == 0 && !marked) {
        look.allow(kBudgetCheckInstructions);
        return;
    }
    if (callDepth == 0 && !lastLookMarked) {
        // Marked code outside any call from the engine: a finalizer that marked code made, which
        // the collector calls where the engine's own work allocates. Its time counts from here,
        // with the marked time of the call before, until the next call begins.
        startBudget(true);
    }
    const uint32_t now = platform::getTimeMs();
    const uint32_t nowReal = platform::getRealTimeMs();
    const uint32_t waited = trust::questionWaitMs();
    // The stretch since the last look counts as marked when the code ran marked at either end
    // of it: the look comes every few thousand instructions, and marked code gets no benefit
    // of the doubt.
    if (marked || lastLookMarked) {
        const uint32_t stretch = elapsedBetween(lastLook, lastLookReal, lastLookWaited, now, nowReal, waited);
        markedSpent += std::min(stretch, UINT32_MAX - markedSpent);
    }
    lastLook = now;
    lastLookReal = nowReal;
    lastLookWaited = waited;
    lastLookMarked = marked;
    const bool callSpent =
        elapsedBetween(callStart, callStartReal, waitedAtStart, now, nowReal, waited) >= kCallBudgetMs;
    const bool markedTimeSpent = markedSpent >= trust::kMarkedLuaCallBudgetMs;
    if (callSpent || (markedTimeSpent && marked)) {
        // Spent: from now on every instruction fails (every marked one, for the marked budget),
        // and so does the next unit of marked work inside an instruction or a library
        // function, so that no pcall inside the spent code can catch the error and go on (the
        // look's guard sets that on the way out). The game's own code around marked code may
        // catch the marked budget's error and goes on.
        lua_checkstack(L, 2);
        luaL_where(L, where);
        if (callSpent)
            pushString(L, withNumber(convertMessage(BUDGET_SPENT), kCallBudgetMs / 1000));
        else
            pushString(L, withNumber(convertMessage(MARKED_BUDGET_SPENT), trust::kMarkedLuaCallBudgetMs));
        lua_concat(L, 2);
        lua_error(L);
    }
    // Once marked code spent its time, the game's own code is looked at more often, so that
    // marked code it calls again stops within a few instructions.
    look.allow(markedTimeSpent ? kSpentCheckInstructions : kBudgetCheckInstructions);
}

namespace {

// The thread a debug hook function works on: its first argument when that is a thread.
lua_State *hookTarget(lua_State *L) {
    return lua_type(L, 1) == LUA_TTHREAD ? lua_tothread(L, 1) : L;
}

} // namespace

// The debug library's own functions run in the frame of the call of these, so that a hook sees
// one call and one return for each, as in plain Lua.
int CLua::setHookOfScripts(lua_State *L) {
    lua_State *target = hookTarget(L);
    lua_tocfunction(L, lua_upvalueindex(1))(L);
    if (!lua_gethook(target))
        lua_sethook(target, budgetHook, LUA_MASKCOUNT, kBudgetCheckInstructions);
    return 0;
}

int CLua::getHookOfScripts(lua_State *L) {
    if (lua_gethook(hookTarget(L)) == budgetHook) {
        // What the debug library answers for a thread without a hook.
        lua_pushnil(L);
        lua_pushliteral(L, "");
        lua_pushinteger(L, 0);
        return 3;
    }
    return lua_tocfunction(L, lua_upvalueindex(1))(L);
}

// Pushes the value that indexing the globals with each part in turn reaches. Each step is
// protected on its own: indexing a number or a boolean, or a failing __index, means the name
// names nothing. False when a step failed or reached nil or false.
bool pushNamedValue(lua_State *L, const std::vector<std::string> &parts) {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (const std::string &part : parts) {
        lua_pushcfunction(L, indexBody);
        lua_insert(L, -2);
        pushString(L, part);
        if (lua_pcall(L, 2, 1, 0) != 0 || !lua_toboolean(L, -1))
            return false;
    }
    return true;
}

int CLua::callBody(lua_State *L) {
    CallContext *context = static_cast<CallContext *>(lua_touserdata(L, 1));
    if (!pushNamedValue(L, *context->parts) || !lua_isfunction(L, -1)) {
        context->notFound = true;
        return 0;
    }
    context->host->pushEngineObject(L);
    int count = 1;
    if (!context->args->empty()) {
        pushTable(L, *context->args);
        count = 2;
    }
    lua_call(L, count, 0);
    return 0;
}

bool CLua::runsMarked() const {
    return trust::luaRunsMarked(state);
}

std::string CLua::reportRefusal(lua_State *L, const std::string &message) {
    lua_pushlightuserdata(L, &hostKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const CLua *host = static_cast<const CLua *>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (!host)
        return message;
    const std::string text = host->convertMessage(message);
    if (host->owner)
        host->owner->log(1, "%s", text.c_str());
    return text;
}

bool CLua::refusedWhenMarked(const char *operation) {
    if (!owner || !runsMarked())
        return false;
    owner->reportRefusedFromElsewhere(std::string("e:") + operation);
    return true;
}

bool CLua::refusedFileWhenMarked(const char *operation, const std::string &name) {
    if (trust::mayMarkedRead(name))
        return false;
    return refusedWhenMarked(operation);
}

CLua::CJudgedReads::CJudgedReads(CLua &lua)
    : lua(lua),
      judge(lua.runsMarked() ? std::make_shared<trust::CMarkedReadJudge>(getCharsetCode()) : nullptr),
      scope(judge) {}

CLua::CJudgedReads::~CJudgedReads() {
    if (!judge || !lua.owner)
        return;
    for (const std::string &name : judge->takeRefused())
        lua.owner->reportOutsideNameFromElsewhere(name);
}

bool CLua::refusedScriptInSaveFolder(const std::string &name, const std::string &openedRealPath) {
    const int code = owner ? owner->scriptEncoding : getCharsetCode();
    if (trust::mayRunAsScript(name, code, openedRealPath) != trust::ScriptVerdict::InSaveFolder)
        return false;
    if (!refusedWhenMarked("include") && owner)
        owner->reportScriptInSaveFolder(name, name, false);
    return true;
}

bool CLua::callFunction(const std::string &name, const std::map<std::string, std::string> &args) {
    std::vector<std::string> parts;
    splitString(name, parts, ".", owner ? owner->scriptEncoding : getCharsetCode());
    CallContext context{this, &parts, &args, nullptr};
    if (callIntoLua(callBody, &context))
        return true;
    if (context.notFound) {
        errorText = convertMessage(FUNCTION_NOT_FOUND);
        return true;
    }
    return false;
}

bool CLua::callFunctionNoArgs(const std::string &name) {
    return callFunction(name, {});
}

bool CLua::namesGameFunction(const std::string &name) {
    std::vector<std::string> parts;
    splitString(name, parts, ".", owner ? owner->scriptEncoding : getCharsetCode());
    return trust::namesGameLuaFunction(state, parts);
}

int CLua::tagFilterBody(lua_State *L) {
    CallContext *context = static_cast<CallContext *>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, context->host->tagFilter);
    pushString(L, *context->text);
    lua_gettable(L, -2);
    if (!lua_isfunction(L, -1))
        return 0;
    context->host->pushEngineObject(L);
    pushTable(L, *context->args, context->marked);
    lua_call(L, 2, 1);
    context->answer = filterAnswer(L, -1);
    return 0;
}

int CLua::eventFilterBody(lua_State *L) {
    CallContext *context = static_cast<CallContext *>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, context->host->eventFilter);
    context->host->pushEngineObject(L);
    pushString(L, *context->text);
    pushTable(L, *context->args, context->marked);
    lua_call(L, 3, 1);
    context->answer = filterAnswer(L, -1);
    return 0;
}

int CLua::logFilterBody(lua_State *L) {
    CallContext *context = static_cast<CallContext *>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, context->host->logFilter);
    context->host->pushEngineObject(L);
    pushString(L, *context->text);
    lua_call(L, 2, 1);
    context->answer = filterAnswer(L, -1);
    return 0;
}

bool CLua::callTagFilter(const CScriptBlock &block, int &result) {
    if (!isPresent(tagFilter))
        return false;
    CallContext context{this, nullptr, &block.attributes, &block.name, block.marked};
    CMarkedRun marked(*this, block.marked || tagFilterMarked);
    if (callIntoLua(tagFilterBody, &context))
        return true;
    result = context.answer;
    return false;
}

bool CLua::callEventFilter(const CScriptBlock &handler, int &result) {
    if (!isPresent(eventFilter))
        return false;
    CallContext context{this, nullptr, &handler.attributes, &handler.name, handler.marked};
    CMarkedRun marked(*this, handler.marked || eventFilterMarked);
    if (callIntoLua(eventFilterBody, &context))
        return true;
    result = context.answer;
    return false;
}

bool CLua::callLogFilter(const std::string &line, int &result) {
    if (!isPresent(logFilter))
        return false;
    CallContext context{this, nullptr, nullptr, &line};
    CMarkedRun marked(*this, logFilterMarked);
    if (callIntoLua(logFilterBody, &context)) {
        // A broken log filter would fail on every line: it goes after its first error.
        releaseFilter(logFilter);
        return true;
    }
    result = context.answer;
    return false;
}

lua_State *CLua::runningThread() const {
    // Our patch to Lua keeps it: every protected run (a resume among them) makes its thread
    // the running one until it ends.
    return G(state)->running;
}

void CLua::printDebug(int level, const std::string &text, bool raw) {
    if (!owner || owner->debugMode == 0 || owner->debugLevel < level)
        return;
    std::string line(2 * owner->callStack.size(), ' ');
    if (!raw) {
        // Where the Lua code that called the operation stands, when it came from a file.
        lua_State *L = state ? runningThread() : nullptr;
        lua_Debug caller;
        if (L && lua_getstack(L, 1, &caller) && lua_getinfo(L, "Sl", &caller) && caller.source[0] == '@') {
            line += caller.source + 1;
            line += "(" + formatInt(caller.currentline) + "): ";
        } else {
            line += "Lua: ";
        }
    }
    line += text;
    line += '\n';
    owner->writeConsole(line);
}

void CLua::reportMessage(int level, const std::string &message) {
    printDebug(level, convertMessage(message), false);
}

std::ostream &operator<<(std::ostream &out, const CLua &) {
    return out << "Engine Object";
}

} // namespace veltane
