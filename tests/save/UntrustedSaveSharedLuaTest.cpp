// A save from elsewhere whose text the game runs in marked Lua cannot change what the game's own
// code calls later on its own arguments.
#include "save/UntrustedSaveSupport.h"

#include <cctype>

namespace veltane::test {
namespace {

using namespace untrusted;

// A game that runs text of its save as Lua when a save is loaded (the text runs marked when the
// save is foreign) and later greets the player by the name the save keeps, in capitals. A foreign
// save's text makes loadstring the strings' method lookup, and its player's name is Lua that
// writes a file outside the game: were the change kept, the game's own greeting would compile
// the name and run it unmarked. The change is refused and logged, and the greeting is the name
// in capitals.
TEST_F(UntrustedSave, ForeignLuaCannotTurnTheGamesStringMethodsIntoLoadstring) {
    COutside outside;
    const std::string marker = outside.folder + "/ran.txt";
    const std::string name = "local f = io.open('" + marker + "', 'w') f:write('x') f:close()";
    const char *const gameLua = "function loaded(e)\n"
                                "  local chunk = loadstring(e:var('code'))\n"
                                "  if chunk then pcall(chunk) end\n"
                                "end\n"
                                "function greet(e) greeting = e:var('pname'):upper() end\n";
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        other.dispatch(block("var", {{"name", "code"}, {"data", "getmetatable('').__index = loadstring"}}));
        other.dispatch(block("var", {{"name", "pname"}, {"data", name}}));
        other.veltane().onLoad = "loaded";
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n"));
    ASSERT_FALSE(player.luaHost().runString(gameLua));
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    player.runFrame();
    player.dispatchText("[calllua function=greet]");

    std::string capitals = name;
    for (char &c : capitals)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    lua_State *L = player.luaHost().getState();
    lua_getglobal(L, "greeting");
    EXPECT_EQ(lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no greeting)", capitals);
    lua_pop(L, 1);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(contains(player.takeLogLines(),
                         "文字列のメタテーブル.__index はゲームのコードと共有しているため、"
                         "別の環境のセーブデータのために動くLuaには変えさせません。"));
}

} // namespace
} // namespace veltane::test
