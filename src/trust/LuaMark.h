// The mark of Lua code that runs for something a save from elsewhere brought: which code runs
// marked, how what it makes keeps the mark, and the scopes in which the engine's calls run marked.
//
// The rule: code that marked Lua makes stays marked wherever and whenever it runs. Lua (our
// patch to it) gives every function (Lua or C, loadstring's and load's chunks and the functions
// coroutine.wrap returns among them) and every coroutine the mark of the code that makes it;
// a call is marked when its function is, when the call it came from ran marked, when its
// coroutine is marked or is being resumed by code that runs marked, and while a CMarkedLuaRun
// lives. The mark goes with its call: an error unwinds it with the call, and unmarked code
// that calls a marked function runs marked for that call only. A pluto stream keeps the marks
// of the functions, coroutines and calls it holds (below). What the engine refuses to marked
// code is decided by each operation with luaRunsMarked.
#pragma once
#include <string>
#include <vector>

struct lua_State;

namespace veltane::trust {

// Whether a dotted name, split into its parts, names a function that the game's scripts wrote
// in Lua: what a marked calllua and a foreign save's Lua hooks may name. Found through the
// globals by raw lookups, so that no metamethod (code) runs for a name a save gave; Lua's
// libraries and the engine object's operations (C functions) are no game functions. False
// when L is null or the lookup fails.
bool namesGameLuaFunction(lua_State *L, const std::vector<std::string> &parts);

// Whether the Lua code that runs now in L's state runs marked (L is any thread of the state:
// the answer is about the thread whose code runs now, the main thread or the coroutine it
// resumed, followed down to the innermost). False for a null state.
bool luaRunsMarked(lua_State *L);

// While one made with marked true lives, every call into L's state runs marked, and what that
// code makes is marked. Made with marked false, or for a null state, it does nothing. Scopes
// nest; each must end in the reverse order of its start, on the thread that started it.
class CMarkedLuaRun {
public:
    CMarkedLuaRun(lua_State *L, bool marked);
    ~CMarkedLuaRun();
    CMarkedLuaRun(const CMarkedLuaRun &) = delete;
    CMarkedLuaRun &operator=(const CMarkedLuaRun &) = delete;

private:
    lua_State *state; // null when no run was opened
};

// The marks in a persistence stream. A stream keeps each function's, coroutine's and call's
// own mark; what reads it back adds the mark that everything made by the reading code takes.
// So a stream's code is never less marked than when it was written, nor than the code that
// reads it; bytes that marked code changed by hand are data like any other (see the README).

// Whether the value at index of L's stack is a function or a coroutine that carries the mark.
// False for any other value.
bool isMarkedLuaValue(lua_State *L, int index);
// A function or coroutine that a stream rebuilt, at index of L's stack: with marked, it
// carries the mark from now on; without, it keeps the one it took when it was made. Nothing
// for any other value.
void keepStreamMark(lua_State *L, int index, bool marked);
// Whether call number call of thread (0 is its base, up to its running call) is marked.
// False for a number outside them.
bool isMarkedLuaCall(lua_State *thread, int call);
// Sets the mark of call number call of a thread that a stream rebuilt, as the stream holds
// it. The thread's own mark covers the code that read it. Nothing for a number outside them.
void setStreamCallMark(lua_State *thread, int call, bool marked);

} // namespace veltane::trust
