// The mark of Lua code that runs for something a save from elsewhere brought: which code runs
// marked, how what it makes keeps the mark, and the scopes in which the engine's calls run marked.
//
// The rule: code that marked Lua makes stays marked wherever and whenever it runs. Lua (our
// patch to it) gives every function (Lua or C, loadstring's and load's chunks and the functions
// coroutine.wrap returns among them) and every coroutine the mark of the code that makes it;
// a call is marked when its function is, when the call it came from ran marked, when its
// coroutine is marked or is being resumed by code that runs marked, and while a CMarkedLuaRun
// lives. The mark goes with its call: an error unwinds it with the call, and unmarked code
// that calls a marked function runs marked for that call only. What the engine refuses to
// marked code is decided by each operation with luaRunsMarked.
#pragma once

struct lua_State;

namespace veltane::trust {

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

} // namespace veltane::trust
