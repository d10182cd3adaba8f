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
#include <cstdint>
#include <string>
#include <vector>

#include "lua.h"

namespace veltane::trust {

// Whether a dotted name, split into its parts, names a function that the game's scripts wrote
// in Lua: what a marked calllua and a foreign save's Lua hooks may name. Found through the
// globals by raw lookups, so that no metamethod (code) runs for a name a save gave; Lua's
// libraries and the engine object's operations (C functions) are no game functions. False
// when L is null or the lookup fails.
bool namesGameLuaFunction(lua_State *L, const std::vector<std::string> &parts);

// Pushes the value that a dotted global name ("io.open") reaches by raw reads, so that no
// metamethod runs; nil when a step is no table.
void pushRawGlobal(lua_State *L, const std::string &name);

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

// ---- Doors out of the game ----
//
// After a Yes, a foreign save acts only on its own session. Lua's doors out of the game (to a
// file, a process, a socket, the environment or native code) are the libraries io, os (but for
// os.clock, os.date, os.time and os.difftime), package, debug and the socket core, and the base
// library's require, module, dofile, loadfile, getfenv and setfenv (a function's environment is
// where the game's code looks its names up); every C function a door makes is one too (the
// methods of files and sockets, io.lines' iterator, what a native module registers). Code that
// runs marked may neither call a door nor obtain one: not from the globals, a table of the
// game's, an upvalue, a metatable, a walk of a table (next, pairs, unpack, table.remove, ...) or
// what a coroutine yields. Either raises a Lua error that names the door, after the host's
// report logged it; so marked code cannot plant a door where the game's code calls it later.
// Marked code loads no binary chunk (loadstring, load) either. The game's own code keeps them
// all, unchanged.

// What the host does with a refusal: message is the engine's text (UTF-8), which it logs; it
// returns the text of the Lua error, in the encoding the host reports in.
using RefusalReport = std::string (*)(lua_State *L, const std::string &message);

// Opens Lua's standard libraries in L, as luaL_openlibs does, the doors among them as doors.
void openLuaLibraries(lua_State *L);
// Calls open (the luaopen function of the library name, which the host opens itself: the
// socket core) as a door, so that every function it makes is one; leaves its results on the
// stack.
void openDoorLibrary(lua_State *L, lua_CFunction open, const char *name);
// Once every library is open and the host has put its own functions into their tables (hooks,
// searchers): the doors are refused to marked code, by name too, what the state was built with
// is shared with the game's own code only (below), and refusals are reported through report.
// Nothing runs marked before this.
void refuseDoorsToMarkedCode(lua_State *L, RefusalReport report);

// ---- Values shared with the game's own code ----
//
// After a Yes, a foreign save acts only on its own session, and what the game's own code calls
// on its own arguments (a string's method, a library function, a method of a game class or of
// the engine object) is no part of that session. So marked code may not change the values that
// code shares: the strings' metatable and the other basic types' metatables, Lua's libraries
// (string, table, math, coroutine, os, io, pluto and every library the host opens), the
// globals' standard entries (what the globals held when the state was built: the base functions
// and the libraries), every table that unmarked code set as a metatable (a game class's, the
// engine object's, a file's) and the engine object with its table of operations. Refused are
// an assignment that lands in one of them (also through a __newindex that leads there, and a
// global's), rawset and the table library's writes (table.insert, table.remove, table.sort), and
// setmetatable, or a change of the environment, of a value that marked code did not make (a
// table, a userdata, a function or a coroutine takes the mark of its maker). Each raises a Lua
// error that names what was refused, after the host's report logged it. The game's own tables
// stay writable to marked code, and new globals too: they are the game's state. A finalizer that
// the collector calls while marked code runs keeps the mark of its own calls only. The game's own
// code keeps everything, unchanged; its writes cost a look at one byte of the table more.
// Marked code may also not change how the collector runs for the whole game: collectgarbage with
// an option other than "count", "collect" and "step" (none means "collect") is refused the same way.

// Shares the table or userdata at index of L's stack, named name in refusals, and every table
// and userdata it reaches (entries, metatables, a userdata's environment), with the game's own
// code only: what the host builds of its own (the engine object). Before refuseDoorsToMarkedCode.
void shareWithGameCode(lua_State *L, int index, const char *name);

// How long one call from the engine into Lua may run marked, in milliseconds: the marked
// stretches of the call (a marked calllua, a game function calling marked functions) summed,
// on the engine's clock and in real time; then the marked code stops with the budget's
// error, while the game's own code keeps the 10 seconds of every call (CLua).
constexpr uint32_t kMarkedLuaCallBudgetMs = 100;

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
// Whether the code that runs now in L's state may read code back from a stream (a function, a
// prototype, a coroutine, a value rebuilt by a function, a permanent that is a function or a
// coroutine): not when it runs marked, for which a stream is data only.
bool mayReadCodeFromStream(lua_State *L);
// Raises the Lua error of a stream whose code marked code would read, reported as a door is.
[[noreturn]] void refuseCodeFromStream(lua_State *L);

} // namespace veltane::trust
