// The Lua host with a live state behind the interpreter: lua blocks and calllua, the engine
// object, argument reports, dotted function names, hooks and the tag, event and log filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

#include "common/VeltaneHarness.h"
#include "lua/Lua.h"
#include "platform/Charset.h"
#include "platform/Clock.h"
#include "resource/DynamicVariables.h"
#include "stage/Stage.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;

const char *const NOT_FOUND = "指定されたfunctionが見つかりません";

class LuaHost : public testing::Test {
protected:
    explicit LuaHost(int code = 2) : harness(code, nullptr, HarnessLua::Real) {}
    CVeltane &v() { return harness.veltane(); }
    CLua &lua() { return harness.luaHost(); }
    // Runs Lua text that must succeed.
    void run(const std::string &code) { ASSERT_FALSE(lua().runString(code)) << lua().errorText; }
    // A global as text: strings and numbers as Lua writes them, other values by type name.
    std::string global(const char *name) {
        lua_State *L = lua().getState();
        lua_getglobal(L, name);
        std::string text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                               ? lua_tostring(L, -1)
                               : lua_typename(L, lua_type(L, -1));
        lua_pop(L, 1);
        return text;
    }
    // Log lines that contain the text.
    static std::vector<std::string> linesWith(const std::vector<std::string> &lines,
                                              const std::string &text) {
        std::vector<std::string> found;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                     [&](const std::string &line) { return line.find(text) != std::string::npos; });
        return found;
    }
    CVeltaneHarness harness;
};

TEST_F(LuaHost, LuaBlocksRunOnLoadAndCallluaPassesTheTagsAttributes) {
    harness.collectLog(1);
    ASSERT_FALSE(harness.loadText("main.iet", "[lua]\n"
                                              "loaded = 'yes'\n"
                                              "function scene.store(engine, args)\n"
                                              "  stored = args.value .. '/' .. args['function']\n"
                                              "end\n"
                                              "[/lua]\n"
                                              "[lua]\nscene = {}\n[/lua]\n"));
    // The first block fails (scene is not made yet), the second still runs.
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("main.iet(1): [Lua] [string \"", 0), 0u) << lines[0];
    EXPECT_EQ(global("loaded"), "yes");
    EXPECT_EQ(global("scene"), "table");

    run("function scene.store(engine, args) stored = args.value .. '/' .. args['function'] end");
    harness.dispatchText("[calllua function=scene.store value=42]");
    EXPECT_EQ(global("stored"), "42/scene.store");
    EXPECT_TRUE(harness.takeLogLines().empty());
}

TEST_F(LuaHost, RunStringStopsAtNulAndKeepsTheLastError) {
    run(std::string("before = 1\0after = 1", 20));
    EXPECT_EQ(global("before"), "1");
    EXPECT_EQ(global("after"), "nil");

    EXPECT_TRUE(lua().runString("error('first')"));
    EXPECT_NE(lua().errorText.find("first"), std::string::npos);
    // A success leaves the text; an error value that is no string still gives text.
    run("x = 1");
    EXPECT_NE(lua().errorText.find("first"), std::string::npos);
    EXPECT_TRUE(lua().runString("error({})"));
    EXPECT_EQ(lua().errorText, "(error object is a table value)");
    EXPECT_TRUE(lua().runString("this is not Lua"));
    EXPECT_NE(lua().errorText.find("[string \"this is not Lua\"]"), std::string::npos) << lua().errorText;
}

TEST_F(LuaHost, EngineObjectIsOneObjectThatLuaCannotMake) {
    run("function probe(engine)\n"
        "  text = tostring(engine)\n"
        "  if first == nil then first = engine else same = rawequal(first, engine) end\n"
        "end");
    ASSERT_FALSE(lua().callFunctionNoArgs("probe")) << lua().errorText;
    ASSERT_FALSE(lua().callFunction("probe", {{"k", "v"}})) << lua().errorText;
    EXPECT_EQ(global("text"), "Engine Object");
    EXPECT_EQ(global("same"), "boolean");
    run("assert(same == true)");

    // The class is global but refuses construction.
    EXPECT_EQ(global("CLua"), "userdata");
    EXPECT_TRUE(lua().runString("made = CLua()"));
    EXPECT_NE(lua().errorText.find("cannot be constructed"), std::string::npos) << lua().errorText;
    EXPECT_EQ(global("made"), "nil");
}

TEST_F(LuaHost, WrongCallsOnTheEngineObjectGetLuabindsOverloadError) {
    harness.collectLog(1);
    for (const char *call :
         {"engine:setTagFilter()", "engine.setTagFilter(5)", "engine:setLogFilter(print, 2)",
          "engine.setEventHandler({}, {})", "engine:getFrameNumber(1)", "engine:clearSurfaceLoadQueue(nil)",
          "engine:isLoadingSurface()"}) {
        SCOPED_TRACE(call);
        run(std::string("function wrong(engine) ") + call + " end");
        ASSERT_TRUE(lua().callFunctionNoArgs("wrong"));
        EXPECT_EQ(lua().errorText.find("No matching overload found, candidates:"), 0u) << lua().errorText;
    }
    // Through the tag the message reaches the log.
    harness.dispatchText("[calllua function=wrong]");
    EXPECT_EQ(linesWith(harness.takeLogLines(), "No matching overload found, candidates:").size(), 1u);
}

TEST_F(LuaHost, ArgumentErrorsAreWrittenInDebugModeOnly) {
    const struct {
        const char *call;
        const char *message;
    } cases[] = {
        {"engine:setTagFilter(5)", "setTagFilterの引数が不正です"},
        {"engine:setTagFilter(nil)", "setTagFilterの引数が不正です"},
        {"engine:setEventFilter({})", "setEventFilterの引数が不正です"},
        {"engine:setLogFilter('print')", "setLogFilterの引数が不正です"},
        {"engine:setEventHandler(print)", "setEventHandlerの引数が不正です"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.call);
        run(std::string("function wrong(engine) ") + c.call + " end");
        harness.collectLog(1);
        ASSERT_FALSE(lua().callFunctionNoArgs("wrong")) << lua().errorText;
        EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{std::string("Lua: ") + c.message});
        v().debugMode = 0;
        ASSERT_FALSE(lua().callFunctionNoArgs("wrong"));
        EXPECT_TRUE(harness.takeLogLines().empty());
    }

    // Code loaded from a file is cited by its path and line, indented by the call depth.
    harness.writeFile("ops.lua", "function wrong(engine)\n  engine:setTagFilter(5)\nend\n");
    run("dofile('" + harness.gameFolder() + "/ops.lua')");
    harness.collectLog(1);
    v().callStack.emplace_back();
    ASSERT_FALSE(lua().callFunctionNoArgs("wrong"));
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{"  " + harness.gameFolder() +
                                                               "/ops.lua(2): setTagFilterの引数が不正です"});
    // Level-2 messages need debug level 2.
    lua().reportMessage(2, "later");
    EXPECT_TRUE(harness.takeLogLines().empty());
}

TEST_F(LuaHost, ThePrefixInsideACoroutineNamesTheCoroutinesLine) {
    harness.writeFile("co.lua", "function inCoroutines(engine)\n"
                                "  local co = coroutine.create(function()\n"
                                "    engine:debug('resumed')\n"
                                "    coroutine.wrap(function()\n"
                                "      engine:setTagFilter(5)\n"
                                "    end)()\n"
                                "    coroutine.yield()\n"
                                "    engine:debug('again')\n"
                                "  end)\n"
                                "  coroutine.resume(co)\n"
                                "  engine:debug('between')\n"
                                "  pcall(coroutine.resume, co)\n"
                                "end\n");
    run("dofile('" + harness.gameFolder() + "/co.lua')");
    harness.collectLog(1);
    ASSERT_FALSE(lua().callFunctionNoArgs("inCoroutines")) << lua().errorText;
    const std::string file = harness.gameFolder() + "/co.lua";
    EXPECT_EQ(harness.takeLogLines(),
              (std::vector<std::string>{file + "(3): resumed", file + "(5): setTagFilterの引数が不正です",
                                        file + "(11): between", file + "(8): again"}));
}

class LuaHostShiftJis : public LuaHost {
protected:
    LuaHostShiftJis() : LuaHost(0) {}
};

TEST_F(LuaHostShiftJis, MessagesAreShiftJisUnderCodeZero) {
    run("function wrong(engine) engine:setTagFilter(5) end");
    harness.collectLog(1);
    ASSERT_FALSE(lua().callFunctionNoArgs("wrong"));
    const std::string expected = platform::convertText(
        "Lua: setTagFilterの引数が不正です", platform::Encoding::Utf8, platform::Encoding::ShiftJIS);
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{expected});
    EXPECT_TRUE(lua().callFunctionNoArgs("missing"));
    EXPECT_EQ(lua().errorText,
              platform::convertText(NOT_FOUND, platform::Encoding::Utf8, platform::Encoding::ShiftJIS));
}

TEST_F(LuaHost, DottedNamesIndexTheGlobalsPartByPart) {
    run("hits = 0\n"
        "function bump() hits = hits + 1 end\n"
        "t = {inner = {f = bump}, [''] = {f = bump}}\n"
        "u = {f = bump}\n"
        "n = 5\n"
        "flag = false\n"
        "locked = setmetatable({}, {__index = function() error('locked') end})\n");
    const struct {
        const char *name;
        bool found;
    } cases[] = {
        {"bump", true},       {"t.inner.f", true}, {"t..f", true}, // t has the empty key
        {"u..f", false},      {"t.inner", false},  {"n.f", false},      {"flag.f", false},
        {"missing.f", false}, {"", false},         {"locked.f", false},
    };
    int hits = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        lua().errorText.clear();
        EXPECT_EQ(lua().callFunctionNoArgs(c.name), !c.found);
        if (c.found) {
            ++hits;
            EXPECT_EQ(lua().errorText, "");
        } else {
            EXPECT_EQ(lua().errorText, NOT_FOUND);
        }
        EXPECT_EQ(global("hits"), std::to_string(hits));
    }
    // Through calllua the failure is reported with the tag.
    harness.collectLog(1);
    harness.dispatchText("[calllua function=n.f]");
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(NOT_FOUND), std::string::npos) << lines[0];
}

TEST_F(LuaHost, SetEventHandlerTakesStringEntriesOfKnownKeys) {
    v().onSave = "old";
    run("function hooks(engine)\n"
        "  engine:setEventHandler{onClickWait = 'waiting', onEnterFrame = 5, [1] = 'onLoad', onLoad = "
        "'loaded',\n"
        "                         onSave = '', onInputEvent = 'input', onDebugSkipOut = 'skipped', other = "
        "'x'}\n"
        "end");
    ASSERT_FALSE(lua().callFunctionNoArgs("hooks")) << lua().errorText;
    EXPECT_EQ(v().onClickWaitIn, "waiting");
    EXPECT_EQ(v().onEnterFrame, "");
    EXPECT_EQ(v().onLoad, "loaded");
    EXPECT_EQ(v().onSave, "");
    EXPECT_EQ(v().onInputEvent, "input");
    EXPECT_EQ(v().onDebugSkipOut, "skipped");
    EXPECT_EQ(v().onClickWaitOut, "");
}

TEST_F(LuaHost, FailingOnEnterFrameIsLoggedOnceAndCleared) {
    ASSERT_FALSE(harness.boot(
        "[lua]\n"
        "function setup(engine) engine:setEventHandler{onEnterFrame = 'tick'} end\n"
        "frames = 0\n"
        "function tick(engine) frames = frames + 1; if frames == 2 then error('tick broke') end end\n"
        "[/lua]\n"
        "[calllua function=setup]\n"
        "[stop]\n"));
    harness.collectLog(1);
    for (int frame = 0; frame < 6; ++frame)
        harness.runFrame();
    EXPECT_EQ(global("frames"), "2");
    EXPECT_EQ(v().onEnterFrame, "");
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[Lua] onEnterFrame tick: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("tick broke"), std::string::npos) << lines[0];
}

TEST_F(LuaHost, TagFilterDropsTagsByItsRoundedAnswer) {
    run("function install(engine)\n"
        "  filters = {var = function(engine, attributes) seen = attributes.name; return answer() end}\n"
        "  engine:setTagFilter(filters)\n"
        "end");
    ASSERT_FALSE(lua().callFunctionNoArgs("install")) << lua().errorText;
    const struct {
        const char *answer;
        bool dispatched;
        bool logged;
    } cases[] = {
        {"return 0", true, false},    {"return 0.6", false, false},          {"return 0.5", true, false},
        {"return 1.5", false, false}, {"return -0.4", true, false},          {"return 3e10", false, false},
        {"return 2", false, false},   {"error('filter broke')", true, true}, {"", true, false},
        {"return '1'", true, false},  {"return true", true, false},
    };
    harness.collectLog(1);
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string name = "v" + std::to_string(index++);
        run(std::string("function answer() ") + c.answer + " end");
        harness.dispatchText("[var name=" + name + " data=1]");
        EXPECT_EQ(harness.getString(name), c.dispatched ? "1" : "");
        EXPECT_EQ(global("seen"), name);
        std::vector<std::string> lines = harness.takeLogLines();
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
        if (c.logged && !lines.empty()) {
            EXPECT_EQ(lines[0].rfind("[Lua] TagFilter var: ", 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find("filter broke"), std::string::npos) << lines[0];
        }
    }
    // The table is read at each dispatch: without a function for the tag, the tag passes.
    run("filters.var = nil; seen = nil");
    harness.dispatchText("[var name=plain data=2]");
    EXPECT_EQ(harness.getString("plain"), "2");
    EXPECT_EQ(global("seen"), "nil");
}

TEST_F(LuaHost, EventFilterAnswersDecideWhetherTheHandlerRuns) {
    run("function install(engine)\n"
        "  engine:setEventFilter(function(engine, name, attributes)\n"
        "    seen = name .. ':' .. attributes.handler\n"
        "    return answer()\n"
        "  end)\n"
        "end");
    ASSERT_FALSE(lua().callFunctionNoArgs("install")) << lua().errorText;
    const struct {
        const char *answer;
        bool result;
        bool handlerRan;
    } cases[] = {
        {"return 0", false, true},
        {"return 2", true, false},
        {"return 1", false, false},
        {"error('event filter broke')", false, true},
    };
    harness.collectLog(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        run(std::string("function answer() ") + c.answer + " end");
        v().caret.queue.clear();
        CScriptBlock handler("onclick");
        handler.attributes["handler"] = "vibrate";
        EXPECT_EQ(v().runEventHandler(handler), c.result);
        EXPECT_EQ(global("seen"), "onclick:vibrate");
        EXPECT_EQ(v().caret.queue.size(), c.handlerRan ? 1u : 0u);
        EXPECT_EQ(linesWith(harness.takeLogLines(), "[Lua] EventFilter onclick: ").size(),
                  std::string(c.answer).rfind("error", 0) == 0 ? 1u : 0u);
    }
}

// The tag and event filters tell a block that a foreign save brought by "foreign" (true, a
// boolean, whatever attribute of that name the block has), and run for it marked: the tag
// they issue for it is refused, as the block itself would be. For the game's own block the
// same filter acts.
TEST_F(LuaHost, FiltersSeeTheForeignMarkAndRunUnderIt) {
    const std::string target = harness.gameFolder() + "/keep.txt";
    run("function install(engine)\n"
        "  engine:setTagFilter({lyprop = function(e, a)\n"
        "    seen = 'tag:' .. tostring(a.foreign)\n"
        "    e:tag({'file', command = 'delete', target = a.target})\n"
        "    return 1\n"
        "  end})\n"
        "  engine:setEventFilter(function(e, name, a)\n"
        "    seen = name .. ':' .. tostring(a.foreign)\n"
        "    e:tag({'file', command = 'delete', target = a.target})\n"
        "    return 1\n"
        "  end)\n"
        "end");
    ASSERT_FALSE(lua().callFunctionNoArgs("install")) << lua().errorText;
    harness.collectLog(1);
    for (bool foreign : {true, false}) {
        for (bool event : {false, true}) {
            SCOPED_TRACE(std::string(foreign ? "foreign " : "own ") + (event ? "event" : "tag"));
            harness.writeFile("keep.txt", "the player's own file");
            CScriptBlock block(event ? "onclick" : "lyprop");
            // An attribute cannot pass for the mark.
            block.attributes = {{"id", "none"}, {"target", target}, {"foreign", "no"}};
            block.marked = foreign;
            if (event)
                v().runEventHandler(block);
            else
                harness.dispatch(block);
            EXPECT_EQ(global("seen"), std::string(event ? "onclick:" : "tag:") + (foreign ? "true" : "no"));
            EXPECT_EQ(std::ifstream(target).good(), foreign);
            EXPECT_EQ(linesWith(harness.takeLogLines(), "別の環境のセーブデータから来た [file ").size(),
                      foreign ? 1u : 0u);
        }
    }
}

// A tag or event filter that marked Lua set runs marked for every block, the game's own
// included, even where the filter is the game's own function: marked code cannot hand the
// game's unmarked functions a later run on its behalf. Set by the game's own Lua, the same
// filter acts.
TEST_F(LuaHost, FiltersThatMarkedLuaSetRunMarkedForTheGamesOwnBlocks) {
    const std::string target = harness.gameFolder() + "/keep.txt";
    run("function deleteTarget(e, a)\n"
        "  e:tag({'file', command = 'delete', target = a.target})\n"
        "  return 1\n"
        "end\n"
        "gameTagFilters = {lyprop = deleteTarget}\n"
        "function gameEventFilter(e, name, a) return deleteTarget(e, a) end\n"
        "function install(e)\n"
        "  e:setTagFilter(gameTagFilters)\n"
        "  e:setEventFilter(gameEventFilter)\n"
        "end");
    harness.collectLog(1);
    for (bool markedSetter : {true, false}) {
        CScriptBlock install("calllua");
        install.attributes["function"] = "install";
        install.marked = markedSetter;
        harness.dispatch(install);
        for (bool event : {false, true}) {
            SCOPED_TRACE(std::string(markedSetter ? "set by marked Lua, " : "set by the game, ") +
                         (event ? "event" : "tag"));
            harness.writeFile("keep.txt", "the player's own file");
            CScriptBlock own(event ? "onclick" : "lyprop");
            own.attributes = {{"id", "none"}, {"target", target}};
            if (event)
                v().runEventHandler(own);
            else
                harness.dispatch(own);
            EXPECT_EQ(std::ifstream(target).good(), markedSetter);
            EXPECT_EQ(linesWith(harness.takeLogLines(), "別の環境のセーブデータから来た [file ").size(),
                      markedSetter ? 1u : 0u);
        }
    }
}

TEST_F(LuaHost, LogFilterSuppressesLinesAndGoesAfterItsFirstError) {
    run("calls = 0\n"
        "function install(engine)\n"
        "  engine:setLogFilter(function(engine, line)\n"
        "    calls = calls + 1\n"
        "    if line:find('drop') then return 1 end\n"
        "    if line:find('boom') then error('log filter broke') end\n"
        "  end)\n"
        "end");
    ASSERT_FALSE(lua().callFunctionNoArgs("install")) << lua().errorText;
    harness.collectLog(1);
    for (const char *text : {"keep", "drop", "boom", "drop again"})
        v().log(1, "%s", text);
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "keep");
    EXPECT_EQ(lines[1].rfind("[Lua] LogFilter: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("log filter broke"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "boom");
    EXPECT_EQ(lines[3], "drop again");
    EXPECT_EQ(global("calls"), "3");
}

TEST(LuaCallBudget, ALuaLoopThatNeverEndsFailsWithinTheBudgetAndTheGameGoesOn) {
    // Each reading of the clock moves it on by a few milliseconds, as if the loop took time.
    const uint32_t step = 4;
    const uint32_t frame = 16;
    const char *const spin = "[lua]\nfunction spin() while true do end end\n"
                             "function spinCaught() while true do pcall(spin) end end\n"
                             "function hook(engine) engine:setEventHandler({onEnterFrame = 'spin'}) end\n[/lua]\n";
    // The frame in which the loop runs: 0 while the boot script is loaded, else the frame
    // number after boot.
    const struct {
        const char *name;
        std::string scenario;
        int loopFrame;
        const char *logged;
    } cases[] = {
        {"a lua block", "[lua]\nwhile true do end\n[/lua]\n", 0, "main.iet(1): [Lua] [string \""},
        {"calllua", std::string(spin) + "[calllua function=spin]\n", 1, "[string \""},
        // Once the budget is spent no pcall can catch its error and go on.
        {"calllua that catches errors", std::string(spin) + "[calllua function=spinCaught]\n", 1, "[string \""},
        // The hook is set in the first frame and called from the second on.
        {"a hook", std::string(spin) + "[calllua function=hook]\n", 2, "[Lua] onEnterFrame spin: [string \""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::CVeltaneHarness harness(2, nullptr, test::HarnessLua::Real);
        // Boot sets the debug mode from the settings: collect level-1 lines from the start.
        CDynamicVariables::instance().setInt("ini.DebugMode", 2);
        CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
        const std::string scenario = c.scenario + "[var name=after data=1]\n[stop]\n";
        if (c.loopFrame > 0) {
            ASSERT_FALSE(harness.boot(scenario));
        }
        for (int i = 1; i < c.loopFrame; ++i)
            harness.runFrame();
        platform::setTestTimeStepMs(step);
        const uint32_t start = platform::getTimeMs();
        if (c.loopFrame == 0) {
            ASSERT_FALSE(harness.boot(scenario));
        } else {
            harness.runFrame();
        }
        // The time the loop took, without the frame's own step of the clock.
        const uint32_t spent = platform::getTimeMs() - start - (c.loopFrame == 0 ? 0 : frame);
        platform::setTestTimeStepMs(0);
        EXPECT_GE(spent, CLua::kCallBudgetMs);
        EXPECT_LE(spent, CLua::kCallBudgetMs + frame);
        std::vector<std::string> lines = harness.takeLogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("Luaの実行時間が上限の 10 秒を超えたため、中断しました。"), std::string::npos)
            << lines[0];
        // The next frames run and are drawn; a failed hook is not called again.
        const uint32_t frames = harness.veltane().frameCounter;
        harness.runFrame();
        harness.veltane().stage->render();
        harness.runFrame();
        EXPECT_EQ(harness.veltane().frameCounter, frames + 2);
        EXPECT_EQ(harness.getString("after"), "1");
        EXPECT_TRUE(harness.takeLogLines().empty());
    }
}

// Code that runs marked has a budget of its own in each call from the engine, about 100 ms
// summed over the call's marked stretches (the clock here moves on with each reading, as if
// the code took time). Past it every marked instruction fails, so that no pcall of marked code
// keeps it going, and marked code that the call reaches later fails at once; the game's own
// code around it may catch the error and goes on under the call's own budget. The next call
// starts afresh.
TEST_F(LuaHost, MarkedCodeHasAShortBudgetOfItsOwnAndTheGamesCodeAroundItGoesOn) {
    const std::string markedSpent =
        "別の環境のセーブデータのために動くLuaの実行時間が上限の 100 ミリ秒を超えたため、中断しました。";
    {
        CLua::CMarkedRun marked(lua(), true);
        run("function markedSpin() while true do end end\n"
            "function markedCatching() while true do pcall(markedSpin) end end\n"
            "function markedShort() local x = 0 for i = 1, 1000 do x = x + i end return x end");
    }
    run("function gameLoop()\n"
        "  caught = {}\n"
        "  for i = 1, 3 do caught[i] = select(2, pcall(markedSpin)) end\n"
        "  caught[4] = select(2, pcall(markedShort))\n"
        "  local x = 0 for i = 1, 10000 do x = x + 1 end\n"
        "  gameDone = x\n"
        "end");
    platform::setTestTimeStepMs(4);
    const bool gameFailed = lua().runString("gameLoop()");
    const std::string gameError = lua().errorText;
    bool markedFailed = false;
    {
        CLua::CMarkedRun marked(lua(), true);
        markedFailed = lua().runString("markedCatching()");
    }
    platform::setTestTimeStepMs(0);
    EXPECT_FALSE(gameFailed) << gameError;
    EXPECT_EQ(global("gameDone"), "10000");
    for (int i = 1; i <= 4; ++i) {
        run("text = tostring(caught[" + std::to_string(i) + "])");
        EXPECT_NE(global("text").find(markedSpent), std::string::npos) << i << ": " << global("text");
    }
    EXPECT_TRUE(markedFailed);
    EXPECT_NE(lua().errorText.find(markedSpent), std::string::npos) << lua().errorText;
    CLua::CMarkedRun marked(lua(), true);
    run("short = markedShort()");
    EXPECT_EQ(global("short"), "500500");
}

// Marked code gets no benefit of the doubt about where its time went: time that passes between
// a look at the clock in marked code and the next one, in the game's code after the marked call
// returned, is marked time. Here marked code spends a long moment just before it returns (a
// function of the test's moves the clock on, as a slow call would take time) and the game's code
// goes on past the next look: the marked call's next run fails with the marked budget.
TEST_F(LuaHost, MarkedTimeThatEndsInTheGamesCodeCounts) {
    const std::string markedSpent =
        "別の環境のセーブデータのために動くLuaの実行時間が上限の 100 ミリ秒を超えたため、中断しました。";
    lua_State *L = lua().getState();
    lua_pushcfunction(L, [](lua_State *S) -> int {
        platform::advanceTestTimeMs(static_cast<uint32_t>(lua_tonumber(S, 1)));
        return 0;
    });
    lua_setglobal(L, "slowStep");
    // Long enough that the clock is looked at inside each loop, whatever instruction it
    // starts on.
    const std::string loop = "for i = 1, " + std::to_string(2 * CLua::kBudgetCheckInstructions) + " do end\n";
    {
        CLua::CMarkedRun marked(lua(), true);
        run("function markedSlow()\n" + loop + "slowStep(" +
            std::to_string(trust::kMarkedLuaCallBudgetMs + 50) + ")\nend");
    }
    run("returned = 0\n"
        "function gameLoop()\n"
        "  for k = 1, 2 do\n"
        "    markedSlow()\n"
        "    returned = returned + 1\n" +
        loop + "  end\nend");
    EXPECT_TRUE(lua().runString("gameLoop()"));
    EXPECT_NE(lua().errorText.find(markedSpent), std::string::npos) << lua().errorText;
    EXPECT_EQ(global("returned"), "1");
}

TEST_F(LuaHost, AScriptsOwnHookTakesItsThreadOverAndRemovingItGivesTheBudgetBack) {
    // The budget's hook is not a hook that scripts see.
    EXPECT_EQ(global("debugHook"), "nil");
    run("debugHook = tostring(debug.gethook())");
    EXPECT_EQ(global("debugHook"), "nil");
    run("counted = 0\n"
        "function counter() counted = counted + 1 end\n"
        "debug.sethook(counter, '', 1000)\n"
        "same = debug.gethook() == counter");
    EXPECT_EQ(global("same"), "boolean");
    run("assert(same)");

    // While the script's hook is set, the budget is not checked: time passing does no harm.
    platform::setTestTimeStepMs(1000);
    run("for i = 1, 200000 do end");
    EXPECT_NE(global("counted"), "0");
    // Without it the budget is back.
    run("debug.sethook()");
    EXPECT_TRUE(lua().runString("while true do end"));
    platform::setTestTimeStepMs(0);
    EXPECT_NE(lua().errorText.find("Luaの実行時間が上限の 10 秒を超えたため、中断しました。"), std::string::npos)
        << lua().errorText;
    run("after = 1");
    EXPECT_EQ(global("after"), "1");
}

TEST_F(LuaHost, LuaThatReentersTheEngineTooDeepIsToldTheDepth) {
    harness.collectLog(1);
    run("function deep(engine) depth = (depth or 0) + 1 engine:tag({'calllua', ['function'] = 'deep'}) end");
    harness.dispatchText("[calllua function=deep]");
    const std::string reached = global("depth");
    // Lua's own limit of nested C calls would stop it at about a hundred.
    EXPECT_GE(std::stoi(reached), 50);
    const std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("エンジンとLuaの間の呼び出しが " + reached + " 段まで重なったため、これ以上Luaを呼び出せません。"),
              std::string::npos)
        << lines[0];
    // Every level returns; the engine and Lua go on as before.
    run("depth = 0");
    harness.dispatchText("[calllua function=deep]");
    EXPECT_EQ(global("depth"), reached);
}

// What the engine puts in front of Lua's own functions (collectgarbage, dofile and loadfile, which
// it judges, debug.sethook and debug.gethook, which keep its budget's hook) is not seen by the
// game's code: each chunk gives the same result or the same error, to the letter, as in a state
// with Lua's libraries alone. Errors name the function and the caller's line, code that dofile
// runs finds its callers at the levels plain Lua has them, and a hook sees one call and one
// return for each call of sethook and gethook.
TEST_F(LuaHost, TheEnginesWrappersOfLuasOwnFunctionsAreSeenAsPlainLua) {
    const std::string file = harness.gameFolder() + "/levels.lua";
    harness.writeFile("levels.lua", "local seen = {}\n"
                                    "for level = 1, 3 do\n"
                                    "  local info = debug.getinfo(level, 'Sn')\n"
                                    "  seen[level] = info.what .. ':' .. tostring(info.name) .. ':' ..\n"
                                    "                tostring(getfenv(level) == callerEnv)\n"
                                    "end\n"
                                    "setfenv(3, {marker = 'set'})\n"
                                    "return table.concat(seen, ' ')\n");
    const std::string callFile = "callerEnv = setmetatable({}, {__index = _G})\n"
                                 "local function caller(how)\n"
                                 "  setfenv(1, callerEnv)\n"
                                 "  local text = how == 'dofile' and dofile(FILE) or loadfile(FILE)()\n"
                                 "  return text .. ' ' .. tostring(marker)\n"
                                 "end\n";
    const struct {
        const char *what;
        std::string chunk; // returns a string, or fails
    } chunks[] = {
        {"collectgarbage's option", "collectgarbage('sometimes')"},
        {"collectgarbage's step", "return tostring(collectgarbage('step', {}))"},
        {"dofile's name", "dofile({})"},
        {"loadfile's name", "return loadfile(true)"},
        {"dofile of a missing file", "dofile('no such file.lua')"},
        {"the levels dofile's code sees", callFile + "return caller('dofile')"},
        {"the levels loadfile's code sees", callFile + "return caller('loadfile')"},
        {"the events of a hook", "local events = {}\n"
                                 "local function f() end\n"
                                 "debug.sethook(function(e) events[#events + 1] = e end, 'cr')\n"
                                 "f()\n"
                                 "local hook = debug.gethook()\n"
                                 "debug.sethook()\n"
                                 "return table.concat(events, ' ') .. ' ' .. type(hook)"},
    };
    const auto withFile = [&](std::string chunk) {
        for (size_t at; (at = chunk.find("FILE")) != std::string::npos;)
            chunk.replace(at, 4, "'" + file + "'");
        return chunk;
    };
    // What a chunk gives: its result, or "error: " and its message.
    const auto outcome = [](lua_State *L, const std::string &chunk) {
        const int top = lua_gettop(L);
        const bool failed =
            luaL_loadbuffer(L, chunk.data(), chunk.size(), chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0;
        const char *text = lua_tostring(L, -1);
        const std::string result = (failed ? "error: " : "") + std::string(text ? text : "(no text)");
        lua_settop(L, top);
        return result;
    };
    lua_State *plain = luaL_newstate();
    ASSERT_NE(plain, nullptr);
    luaL_openlibs(plain);
    for (const auto &c : chunks) {
        SCOPED_TRACE(c.what);
        const std::string chunk = withFile(c.chunk);
        const std::string expected = outcome(plain, chunk);
        EXPECT_EQ(outcome(lua().getState(), chunk), expected);
    }
    lua_close(plain);
}

} // namespace
} // namespace veltane
