// The Lua of the built programs: the headless driver runs a game whose lua block uses the
// socket core, and neither it nor the engine brings a stock Lua library along.
#include "common/ChildProcess.h"
#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using veltane::testing::runProgram;

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LuaHeadlessRun, LuaBlockUsesTheSocketCoreWithoutErrors) {
    veltane::testing::TempFolder temp;
    // Debug mode 1 writes every error to standard error; the block proves on standard output
    // that it ran to its end.
    temp.write("game/system.ini", "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nBOOT=main.iet\n"
                                  "DEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    temp.write("game/main.iet",
               "[lua]\n"
               "local maps = assert(io.open('/proc/self/maps')):read('*a')\n"
               "assert(not maps:find('liblua5%.1%.so') and not maps:find('liblua5%.1%-c%+%+%.so'),\n"
               "       'a stock Lua library is loaded')\n"
               "local now = socket.gettime()\n"
               "assert(type(now) == 'number' and now > 0)\n"
               "io.stdout:write('gettime gave a ', type(now), '\\n')\n"
               "io.stdout:flush()\n"
               "[/lua]\n"
               "[stop]\n");
    const std::string bin = VELTANE_BINARY_DIR;
    ASSERT_EQ(
        runProgram({bin + "/veltane-run", "--frames", "3", "--click-every", "0", "--out",
                    temp.osPath("last.png"), temp.osPath("game")},
                   {"XDG_DATA_HOME=" + temp.path(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"},
                   temp.osPath("out.txt"), temp.osPath("err.txt")),
        0)
        << readFile(temp.osPath("err.txt"));
    EXPECT_NE(readFile(temp.osPath("out.txt")).find("gettime gave a number"), std::string::npos);
    const std::string errors = readFile(temp.osPath("err.txt"));
    EXPECT_EQ(errors.find("Lua"), std::string::npos) << errors;
}

// The headless driver's clock is virtual and stands still within a frame, so the Lua time
// budget also counts real time there: an endless loop ends with the budget's error and the
// run goes on to its last frame. A budget that never fires leaves the run looping: the test
// ends it when it has run for many times the budget.
TEST(LuaHeadlessRun, AnEndlessLuaLoopEndsWithTheBudgetsErrorAndTheRunGoesOn) {
    veltane::testing::TempFolder temp;
    temp.write("game/system.ini", "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nBOOT=main.iet\n"
                                  "DEBUG_MODE=1\nDEBUG_LEVEL=1\n");
    temp.write("game/main.iet", "[&linetag allow=0]\n"
                                "[lua]\nwhile true do end\n[/lua]\n"
                                "[print data=after]\n"
                                "[stop]\n");
    const std::string bin = VELTANE_BINARY_DIR;
    ASSERT_EQ(
        runProgram({bin + "/veltane-run", "--frames", "3", "--click-every", "0", "--text", "--out",
                    temp.osPath("last.png"), temp.osPath("game")},
                   {"XDG_DATA_HOME=" + temp.path(), "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"},
                   temp.osPath("out.txt"), temp.osPath("err.txt"), std::chrono::seconds(120)),
        0)
        << readFile(temp.osPath("err.txt"));
    const std::string errors = readFile(temp.osPath("err.txt"));
    EXPECT_NE(errors.find("Luaの実行時間が上限の 10 秒を超えたため、中断しました。"), std::string::npos)
        << errors;
    EXPECT_NE(readFile(temp.osPath("out.txt")).find("after"), std::string::npos);
}

// The engine is linked like the driver; its dynamic dependencies hold no Lua library.
TEST(LuaHeadlessRun, EngineNeedsNoStockLuaLibrary) {
    veltane::testing::TempFolder temp;
    const std::string engine = std::string(VELTANE_BINARY_DIR) + "/veltane";
    ASSERT_EQ(runProgram({"ldd", engine}, {}, temp.osPath("ldd.txt"), temp.osPath("err.txt")), 0)
        << readFile(temp.osPath("err.txt"));
    const std::string needed = readFile(temp.osPath("ldd.txt"));
    EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("liblua"), std::string::npos) << needed;
}

} // namespace
