// Where Lua's require finds modules: Lua files in the game data (loose files and archive
// entries, through the engine's file system) and native modules in the game's folder, never
// in the process's current folder, and never in the save folder (trust::mayRunAsScript), for
// whoever requires them.
#pragma once
#include <string>

#include <luabind/lua_state_fwd.hpp>

namespace veltane {

class CFile;

// Sets package.path to "?.lua;?/init.lua" (names in the game data) and package.cpath to the
// game folder's "?.so" and "loadall.so", and puts the game-data searcher in place of Lua's
// file searcher and searchers of its own in place of Lua's native ones (the same search of
// package.cpath, loaded with package.loadlib as it was when opened). A module that any of them
// finds in the save folder (a name that spells a place there, or a file whose real path lies
// there) fails require with an error. Needs the package library open.
void openModuleSearch(lua_State *L);

// Reads an open file from its start to its end; false when it cannot be read whole.
bool readFileText(CFile &file, std::string &out);
// As Lua's own file loader does: a first line that starts with '#' is dropped, its line feed
// kept so that line numbers stay right.
void skipCommentLine(std::string &code);

} // namespace veltane
