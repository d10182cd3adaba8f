// Lua host of the interpreter: one Lua 5.1 state with the standard libraries, the engine
// object (the Lua class "CLua"), the socket core and the tag, event and log filters.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

#include <luabind/lua_state_fwd.hpp>
#include <luabind/object_fwd.hpp>

#include "resource/ReadJudge.h"
#include "trust/LuaMark.h"
#include "trust/LuaMemory.h"

struct lua_Debug;

namespace veltane {

class CVeltane;
class CScriptBlock;
namespace trust {
class CMarkedReadJudge;
}

class CLua {
public:
    // Limits on the calls from the engine into Lua (lua blocks, calllua, hooks, filters).
    // How long one call may run, the calls back into Lua that it makes on the way included;
    // past it the call fails with a Lua error that names the budget. Code that runs marked
    // has a shorter budget of its own in the same call (trust::kMarkedLuaCallBudgetMs): past
    // it, the marked code fails the same way, and the game's own code around it may go on.
    // Time that the player spends answering the question about a foreign save, or that a
    // debugger holds Lua at a halt, does not count.
    static constexpr uint32_t kCallBudgetMs = 10000;
    // How many Lua instructions run between two looks at the clock; once marked code spent its
    // budget, the game's own code is looked at every kSpentCheckInstructions.
    static constexpr int kBudgetCheckInstructions = 10000;
    static constexpr int kSpentCheckInstructions = 100;
    // Marked work inside one instruction or one function of Lua's library (a pattern's steps,
    // the bytes a string operation copies, a table's elements) is counted by our patch to Lua;
    // the budget is looked at after this many units.
    static constexpr uint32_t kSpendBetweenLooks = 1u << 16;
    // The Lua C calls kept free when a call begins: Lua that calls the engine that calls Lua
    // again stops there, with an error that names the depth, before Lua's own limit of
    // nested C calls is reached.
    static constexpr int kCallRoomReserve = 20;

    // Builds the state. Every step runs protected: a step that fails (no memory, the socket
    // core missing) leaves what it would have added out, keeps its message in errorText and
    // writes it to standard error; the host stays usable for what was built.
    explicit CLua(CVeltane *owner);
    // Virtual so that tests can put a recording double in the interpreter's place.
    virtual ~CLua();
    CLua(const CLua &) = delete;
    CLua &operator=(const CLua &) = delete;

    // Runs a chunk (the text before the first NUL); true on error, the message in errorText.
    virtual bool runString(const std::string &source);
    // Calls the function found by indexing the globals with each dot-separated part of the
    // name, with the engine object and, when args is not empty, a table of args; results are
    // dropped. True on error, the message (or the not-found text) in errorText.
    virtual bool callFunction(const std::string &name, const std::map<std::string, std::string> &args);
    // callFunction with the engine object alone.
    virtual bool callFunctionNoArgs(const std::string &name);
    // True when the name, looked up by raw indexing of the globals with each dot-separated
    // part in turn (no metamethod runs, only tables are indexed), reaches a function written
    // in Lua, as the game's scripts define them. False for a C function (Lua's libraries, the
    // socket core, the engine object's operations), for any other value and for nothing.
    // Runs no Lua code.
    bool namesGameFunction(const std::string &name);
    // Each filter: true on a Lua error (message in errorText); otherwise result holds the
    // filter's answer as a 32-bit integer, 0 when there is no filter or its answer is no
    // number. A failing log filter is removed. The tag and event filters get the block's
    // attributes with "foreign" set to true when the block is marked, and run marked then;
    // a filter that marked code set runs marked always.
    virtual bool callTagFilter(const CScriptBlock &block, int &result);
    virtual bool callEventFilter(const CScriptBlock &handler, int &result);
    virtual bool callLogFilter(const std::string &line, int &result);

    // While one lives, the calls into Lua run marked, on behalf of a block that a foreign save
    // brought (a marked calllua, a hook or filter such a run set, a hook the save named): the
    // tags their Lua issues or queues through the engine object are marked as that block
    // would be, and the operations that would act outside the game (files outside it, the
    // system's programs and clipboard, native code) are refused with the foreign warning.
    // What that Lua makes (functions, coroutines) stays marked wherever and whenever it runs
    // (trust/LuaMark.h). Scopes nest; calls made while any marked one lives are marked.
    class CMarkedRun : public trust::CMarkedLuaRun {
    public:
        CMarkedRun(CLua &host, bool marked) : CMarkedLuaRun(host.state, marked) {}
    };
    // Whether the Lua code running now runs marked (trust::luaRunsMarked).
    bool runsMarked() const;

    // Debug output of Lua code and of the operations: written when debug mode is on and the
    // debug level admits the level, indented by call depth; unless raw, prefixed with the
    // calling Lua file and line ("Lua: " for code without a file). Never offered to the
    // log filter.
    void printDebug(int level, const std::string &text, bool raw);
    // printDebug of an engine message (UTF-8 here; Shift_JIS under character-set code 0).
    void reportMessage(int level, const std::string &message);

    // The 53 operations of the engine object, in the order they are registered. Each takes
    // no argument or one untyped argument whose Lua type it checks itself: a wrong type is
    // reported at level 1 as "<name>の引数が不正です", changes nothing and gives nil.
    // Lua code and diagnostics, time, files and text (tags/EngineOperations.cpp).
    void include(const luabind::object &name);
    void debug(const luabind::object &value);
    void debugSkip(const luabind::object &table);
    void setHttpResponse(const luabind::object &text);
    luabind::object getFrameNumber();
    luabind::object now();
    luabind::object random();
    luabind::object convertEncoding(const luabind::object &table);
    luabind::object file(const luabind::object &name);
    luabind::object isFileExists(const luabind::object &name);
    void setMagicPath(const luabind::object &table);
    // The interpreter (tags/ScriptOperations.cpp).
    void tag(const luabind::object &value);
    void enqueueTag(const luabind::object &value);
    luabind::object var(const luabind::object &expression);
    // Hooks and filters (tags/HookOperations.cpp).
    void setTagFilter(const luabind::object &table);
    void setEventFilter(const luabind::object &function);
    void setLogFilter(const luabind::object &function);
    luabind::object getScriptStatus();
    void setScriptStatus(const luabind::object &status);
    luabind::object getScriptWaitReason();
    luabind::object getScriptStack();
    void setScriptStack(const luabind::object &table);
    luabind::object getScriptBlock(const luabind::object &table);
    luabind::object getScriptSize(const luabind::object &name);
    luabind::object saveToMemory();
    void loadFromMemory(const luabind::object &bytes);
    // Surfaces and fonts (tags/EngineOperations.cpp).
    void restoreFontCache(const luabind::object &folder);
    void setEventHandler(const luabind::object &table);
    void bindSurface(const luabind::object &name);
    void bindSurfaceAsync(const luabind::object &name);
    void unbindSurface(const luabind::object &name);
    void clearSurfaceLoadQueue();
    luabind::object isLoadingSurface(const luabind::object &name);
    luabind::object loadPngComments(const luabind::object &name);
    // Input, touch and platform (tags/InputOperations.cpp).
    luabind::object isPush(const luabind::object &code);
    luabind::object isDown(const luabind::object &code);
    luabind::object isDownEdge(const luabind::object &code);
    luabind::object isUpEdge(const luabind::object &code);
    luabind::object isDecide(const luabind::object &code);
    luabind::object getMousePoint();
    luabind::object getTouchCount();
    luabind::object getTouchPoint();
    void setUseMultiTouch(const luabind::object &count);
    void setUseTouchHold(const luabind::object &flag);
    void setFlickSensitivity(const luabind::object &pixels);
    void overrideKey(const luabind::object &table);
    void setUseGlobalCapture(const luabind::object &flag);
    luabind::object initNis(const luabind::object &value);
    luabind::object callShellExecute(const luabind::object &table);
    void writeClipboard(const luabind::object &text);
    luabind::object getWindowHandle();
    luabind::object dumpMemoryStatus();
    void callOeAPI(const luabind::object &table);

    // The state, for code that drives Lua directly (nullptr when it could not be created).
    lua_State *getState() const { return state; }

    // The message of the last failed call; only ever overwritten.
    std::string errorText;

protected:
    CVeltane *owner;

private:
    struct CallContext;
    // A block made from a tag name (string) or a table (tag and enqueueTag); false for any
    // other value. Its line is negative: minus the calling Lua file's line in debug mode, else -1.
    bool makeScriptBlock(const luabind::object &value, CScriptBlock &block);
    // Pushes the block as a table {command, line, parameter}.
    static void pushScriptBlock(lua_State *L, const CScriptBlock &block);
    // One key query of the input object; nil for a value that is no number.
    luabind::object keyQuery(const luabind::object &code, const char *name,
                             bool (*query)(CVeltane &, int32_t));
    // Runs body protected with context as its light userdata; true on a Lua error, with the
    // error value as text in errorText. The stack is left as it was.
    bool runProtected(int (*body)(lua_State *), void *context);
    // A construction step; a failure is reported on standard error.
    void buildStep(const char *what, int (*body)(lua_State *));
    // A call from the engine into Lua: body runs protected on the main state, under the
    // time budget and the depth limit. True on failure, with the message in errorText.
    bool callIntoLua(int (*body)(lua_State *), void *context);
    // The count hook that enforces the time budgets; every thread carries it unless a script
    // set a hook of its own there (debug.sethook).
    static void budgetHook(lua_State *L, lua_Debug *);
    // The look at the budget that our patch to Lua calls when marked work inside an
    // instruction or a library function has counted kSpendBetweenLooks units (host is this).
    static void spendHook(lua_State *L, void *host);
    // The one look at the clocks for both: raises the budget's error, at where's level of L's
    // stack, when the call's budget is spent, or the marked one and the code runs marked.
    // Otherwise leaves L's stack as it was, and the next look set (CBudgetLook). Marked code
    // that runs outside any call (a finalizer that marked code made, which the collector calls
    // where the engine's own work allocates) has the marked budget from its first look on.
    void lookAtBudget(lua_State *L, bool marked, int where);
    // The one guard of the budget's state, which every look holds. While it lives, marked work
    // is not counted (no look from inside the look), the collector takes no step (a finalizer
    // would run inside the look) and Lua's memory is charged to no account, so that the
    // budget's message is made even when the foreign session's account is full. On every way
    // out of the look it puts the collector back and sets the next look: after what the look
    // allowed when it returned (the instructions of the thread's count hook, kSpendBetweenLooks
    // units of marked work); on every unwind (the budget's error, an error or a refusal while
    // its message is made, whatever a pcall or a coroutine's resume then catches), at once: the
    // next unit of marked work and the next instruction of the thread and of the main thread.
    class CBudgetLook;
    // Logs the allocations refused to marked code since the last report (a safe point: never
    // from inside the allocator).
    void reportMemoryRefusals();
    // The call's time starts (again) now; marked tells whether the code runs marked now.
    void startBudget(bool marked);
    // The host's report of a door refused to marked code (trust::RefusalReport): logged.
    static std::string reportRefusal(lua_State *L, const std::string &message);
    // debug.sethook and debug.gethook as scripts see them: the budget's hook looks like no hook,
    // and removing a script's hook puts the budget's back.
    static int setHookOfScripts(lua_State *L);
    static int getHookOfScripts(lua_State *L);
    // The thread whose code runs now: the main state, or the coroutine that the main state
    // resumed, followed down to the innermost one.
    lua_State *runningThread() const;
    // For an operation that would act outside the game: true, with the foreign warning naming
    // the operation, when the running code is marked.
    bool refusedWhenMarked(const char *operation);
    // For an operation that reads a file by name: true (refused, with the warning) when the
    // running code is marked and the name could reach a file outside the game's folders, or
    // leads out of the game through the save folder (trust::mayMarkedRead).
    bool refusedFileWhenMarked(const char *operation, const std::string &name);
    // While it lives in an operation that marked code called, every file the operation opens
    // is judged by where that open led (trust::CMarkedReadJudge), and what it queues for the
    // image loader too; a file refused so is reported when it ends. For the game's own code
    // it does nothing.
    class CJudgedReads {
    public:
        explicit CJudgedReads(CLua &lua);
        ~CJudgedReads();
        CJudgedReads(const CJudgedReads &) = delete;
        CJudgedReads &operator=(const CJudgedReads &) = delete;

    private:
        CLua &lua;
        std::shared_ptr<trust::CMarkedReadJudge> judge;
        IReadJudge::CScope scope;
    };
    // For Lua run from a file: true, logged, when trust::mayRunAsScript puts name (or what was
    // opened under it, openedRealPath) in the save folder, whoever runs.
    bool refusedScriptInSaveFolder(const std::string &name, const std::string &openedRealPath);
    // Puts Lua's loadfile and dofile behind fileLoaderOutsideSaves, in the globals.
    void judgeFileLoaders(lua_State *L);
    // loadfile or dofile (Lua's own is upvalue 1; the host upvalue 2; upvalue 3 true for
    // dofile): a file named by its first argument that refusedScriptInSaveFolder puts in the save
    // folder, by its name and by the real path it leads to, gives nil and the message (dofile:
    // raises it) and runs nothing; anything else is Lua's own.
    static int fileLoaderOutsideSaves(lua_State *L);
    void openSocketCore();
    // An engine message in the encoding the host reports in.
    std::string convertMessage(const std::string &utf8) const;
    void pushEngineObject(lua_State *L) const;
    // Replaces a filter's registry reference with the value on top of L's stack (popped).
    void replaceFilter(lua_State *L, int &reference, bool &marked);
    void releaseFilter(int &reference);
    bool isPresent(int reference) const;
    static int runStringBody(lua_State *L);
    static int callBody(lua_State *L);
    static int tagFilterBody(lua_State *L);
    static int eventFilterBody(lua_State *L);
    static int logFilterBody(lua_State *L);

    // Lua's memory: counted for marked code in the interpreter's account (none without one).
    std::unique_ptr<trust::CLuaMemory> memory;
    lua_State *state = nullptr;
    bool reportingRefusals = false;
    // Calls from the engine into Lua that have not returned yet, and when the outermost began,
    // by the engine's clock and in real time: the budget is spent by whichever runs out first,
    // so a loop still ends where the engine's clock is virtual and stands still within a frame.
    // The player's time on the question (trust::questionWaitMs) when it began is left out.
    int callDepth = 0;
    uint32_t callStart = 0;
    uint32_t callStartReal = 0;
    uint32_t waitedAtStart = 0;
    // The marked part of the outermost call: its time so far, and the budget's last look (both
    // clocks, the question's time and whether the code ran marked then).
    uint32_t markedSpent = 0;
    uint32_t lastLook = 0;
    uint32_t lastLookReal = 0;
    uint32_t lastLookWaited = 0;
    bool lastLookMarked = false;
    // The halts (breakpoints) reported when the budget last looked: time that a debugger
    // holds Lua at a halt does not count, the budget starts again after it.
    unsigned haltsSeen = 0;
    int tagFilter;
    int eventFilter;
    int logFilter;
    // Whether marked code set the filter.
    bool tagFilterMarked = false;
    bool eventFilterMarked = false;
    bool logFilterMarked = false;
    // The engine object every call hands to Lua (one userdata, so Lua may compare it).
    int engineObject;
};

// The engine object's text in Lua ("Engine Object").
std::ostream &operator<<(std::ostream &out, const CLua &lua);

} // namespace veltane
