// require in the host's own Lua: modules are found in the game data (loose files, archive
// entries) and native modules in the game folder, never in the process's current folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/VeltaneHarness.h"
#include "lua/Lua.h"

#include "lua.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

// A Lua file in the process's current folder, removed at the end of the test.
class CCurrentFolderFile {
public:
    CCurrentFolderFile(const std::string &name, const std::string &text) : path(fs::current_path() / name) {
        std::ofstream(path) << text;
    }
    ~CCurrentFolderFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    CCurrentFolderFile(const CCurrentFolderFile &) = delete;
    CCurrentFolderFile &operator=(const CCurrentFolderFile &) = delete;

private:
    fs::path path;
};

TEST(LuaModuleSearch, RequireFindsModulesInTheGameDataAndNotInTheCurrentFolder) {
    test::CVeltaneHarness harness(2, nullptr, test::HarnessLua::Real);
    CLua &lua = harness.luaHost();
    const std::string unique = "veltane_require_" + std::to_string(getpid());
    CCurrentFolderFile both(unique + "_both.lua", "return 'current folder'");
    CCurrentFolderFile stray(unique + "_stray.lua", "return 'current folder'");
    harness.writeFile(unique + "_both.lua", "return 'game folder'");
    harness.writeFile("lib/util.lua", "#!/usr/bin/lua\nreturn debug.getinfo(1, 'Sl').source .. ':' .. "
                                      "debug.getinfo(1, 'l').currentline");
    harness.writeFile("pkg/init.lua", "return 'package ' .. ...");
    harness.writeFile("scripts/extra.lua", "return 'extra'");
    harness.writeFile("broken.lua", "return (");
    harness.writeArchive({{"packed\\mod.lua", "return 'archive'"}});
    fs::copy_file(fs::path(VELTANE_BINARY_DIR) / "native" / "libluanative.so",
                  fs::path(harness.gameFolder()) / "luanative.so");

    const struct {
        const char *setUp; // Lua run before the require
        std::string module;
        std::string result; // the module's value, or a part of require's error
    } cases[] = {
        {"", unique + "_both", "game folder"},
        {"", "lib.util", "@lib/util.lua:2"},
        {"", "pkg", "package pkg"},
        {"", "packed.mod", "archive"},
        {"", "luanative", "native module"},
        {"", unique + "_stray", "no file '" + unique + "_stray.lua' in the game data"},
        {"", "extra", "no file 'extra.lua' in the game data"},
        {"package.path = package.path .. ';scripts/?.lua'", "extra", "extra"},
        {"", "broken", "error loading module 'broken' from file 'broken.lua':"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        ASSERT_FALSE(lua.runString(c.setUp)) << lua.errorText;
        ASSERT_FALSE(lua.runString("ok, result = pcall(require, '" + c.module + "')")) << lua.errorText;
        lua_State *L = lua.getState();
        lua_getglobal(L, "result");
        const std::string result = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no text)";
        lua_pop(L, 1);
        EXPECT_NE(result.find(c.result), std::string::npos) << result;
    }
    // Nothing of Lua's defaults is left: no current folder, no system folders.
    ASSERT_FALSE(lua.runString("paths = package.path .. ';' .. package.cpath")) << lua.errorText;
    lua_getglobal(lua.getState(), "paths");
    const std::string paths = lua_tostring(lua.getState(), -1);
    lua_pop(lua.getState(), 1);
    EXPECT_EQ(paths, "?.lua;?/init.lua;scripts/?.lua;" + harness.gameFolder() + "/?.so;" + harness.gameFolder() +
                         "/loadall.so");
}

// The game's own loadfile and dofile, as require and include, run no file of the save folder:
// where it lies inside the game folder, a file there may have come beside a save or with a
// download. Judged by the name and by the real path that a link of the game's leads to; the
// refusal is the call's failure and is logged. A file of the game still loads.
TEST(LuaModuleSearch, LoadfileAndDofileRunNoFileOfTheSaveFolder) {
    test::CHarnessFolders folders;
    test::CVeltaneHarness harness(folders, 2, test::HarnessLua::Real);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.collectLog(1);
    CLua &lua = harness.luaHost();
    folders.writeSave("dropped.lua", "ran = true return 'dropped'");
    harness.writeFile("game.lua", "return 'game'");
    fs::create_symlink(folders.save + "/dropped.lua", folders.game + "/alias.lua");
    const std::string refusal = "セーブフォルダにあるファイルはスクリプトとして読み込みません。";
    const struct {
        const char *call;
        std::string file;
        bool refused;
    } cases[] = {
        {"loadfile", folders.save + "/dropped.lua", true}, {"dofile", folders.save + "/dropped.lua", true},
        {"loadfile", folders.game + "/alias.lua", true},   {"dofile", folders.game + "/alias.lua", true},
        {"loadfile", folders.game + "/game.lua", false},   {"dofile", folders.game + "/game.lua", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + c.file);
        harness.takeLogLines();
        const std::string quoted = "'" + c.file + "'";
        const std::string run =
            std::string(c.call) == "dofile"
                ? "ok, result = pcall(dofile, " + quoted + ")"
                : "local f, problem = loadfile(" + quoted + ") ok, result = f ~= nil, problem or f()";
        ASSERT_FALSE(lua.runString(run + "\nresult = tostring(result)")) << lua.errorText;
        lua_State *L = lua.getState();
        lua_getglobal(L, "ok");
        lua_getglobal(L, "result");
        lua_getglobal(L, "ran");
        EXPECT_EQ(lua_toboolean(L, -3) != 0, !c.refused);
        const std::string result = lua_tostring(L, -2);
        EXPECT_TRUE(lua_isnil(L, -1)) << "the file ran";
        lua_pop(L, 3);
        if (c.refused) {
            EXPECT_EQ(result, c.file + ": " + refusal);
            const std::vector<std::string> log = harness.takeLogLines();
            EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string &line) {
                return line.find(c.file + ": " + refusal) != std::string::npos;
            }));
        } else {
            EXPECT_EQ(result, "game");
        }
    }
}

} // namespace
} // namespace veltane
