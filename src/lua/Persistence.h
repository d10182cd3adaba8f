// The persistence library for Lua values, opened by the Lua host as the global table "pluto":
// persist turns a graph of Lua values (tables with cycles, Lua functions with their prototypes
// and shared upvalues, suspended coroutines, userdata) into one string, and unpersist rebuilds
// an equal graph from it. The stream holds 32-bit little-endian integers and 8-byte doubles.
#pragma once

struct lua_State;

namespace veltane {

// pluto.persist(permanents, root) -> string. The permanents table maps values that cannot be
// written (C functions, engine objects) to keys written in their place.
int persistLua(lua_State *L);

// pluto.unpersist(permanents, data) -> value. The permanents table maps the keys back to
// values. A stream carries code: rebuild functions run while it is read, so only data from a
// trusted source may be read; damaged data raises a Lua error. Called by code that runs
// marked, it reads data only (trust::mayReadCodeFromStream): a stream with code raises the
// refusal's error and gives nothing back.
int unpersistLua(lua_State *L);

// Registers the global table "pluto" with "persist" and "unpersist".
void openPersistence(lua_State *L);

} // namespace veltane
