// The engine object's operations with a live Lua state behind the interpreter: one script
// that calls every operation with good and with wrong arguments, then the operations whose
// behaviour needs more than one call to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lua.h"

#include "common/VeltaneHarness.h"
#include "display/Png.h"
#include "display/Surface.h"
#include "display/SurfaceManager.h"
#include "input/VeltaneTouch.h"
#include "language/VeltaneVariables.h"
#include "lua/Lua.h"
#include "save/SaveData.h"
#include "trust/SaveTrust.h"
#include "platform/Charset.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/FakeWindowBackend.h"
#include "platform/WindowSystem.h"
#include "resource/Serializer.h"
#include "save/SaveData.h"
#include "script/VeltaneInput.h"
#include "stage/Stage.h"
#include "text/FontCache.h"
#include "text/FontRenderer.h"
#include "window/GameWindow.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using test::HarnessLua;

// A PNG of 2 x 2 pixels with the texts as comment chunks.
std::string pngWithComments(const std::map<std::string, std::string> &texts) {
    std::shared_ptr<CSurface> surface = makeSurface();
    surface->create(2, 2, 2, 0);
    surface->lock();
    MemoryBuffer buffer;
    buffer.data = new uint8_t[4096];
    buffer.capacity = 4096;
    CPng png;
    std::string bytes;
    if (!png.saveWithText(surface, buffer, -1, texts))
        bytes.assign(reinterpret_cast<const char *>(buffer.data), buffer.size);
    delete[] buffer.data;
    return bytes;
}

// The clipboard of the process is a fake while this lives.
class FakeClipboardScope {
public:
    FakeClipboardScope() : clipboard(std::make_shared<platform::CFakeClipboard>()) {
        platform::setClipboard(clipboard);
    }
    ~FakeClipboardScope() { platform::setClipboard(nullptr); }
    std::shared_ptr<platform::CFakeClipboard> clipboard;
};

class LuaOperations : public testing::Test {
protected:
    explicit LuaOperations(int code = 2) : harness(code, nullptr, HarnessLua::Real) {}
    CVeltane &v() { return harness.veltane(); }
    CLua &lua() { return harness.luaHost(); }
    void run(const std::string &code) { ASSERT_FALSE(lua().runString(code)) << lua().errorText; }
    // Runs Lua text as the body of a function that receives the engine object as "e".
    void withEngine(const std::string &body) {
        run("function withEngine(e)\n" + body + "\nend");
        ASSERT_FALSE(lua().callFunctionNoArgs("withEngine")) << lua().errorText;
    }
    std::string global(const char *name) {
        lua_State *L = lua().getState();
        lua_getglobal(L, name);
        std::string text = lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER
                               ? lua_tostring(L, -1)
                               : lua_typename(L, lua_type(L, -1));
        lua_pop(L, 1);
        return text;
    }
    // Log lines with the prefix of operations called from code that has no file.
    static std::vector<std::string> fromLua(const std::vector<std::string> &messages) {
        std::vector<std::string> lines;
        for (const std::string &message : messages)
            lines.push_back("Lua: " + message);
        return lines;
    }
    // Calls a Lua function of the game as a calllua block does; marked, the block is one that a
    // foreign save brought.
    void callFor(bool marked, const std::string &function) {
        CScriptBlock call("calllua");
        call.attributes["function"] = function;
        call.marked = marked;
        harness.dispatch(call);
    }
    CVeltaneHarness harness;
};

// Every operation, in the order they are registered, with a good call (its result checked
// in Lua) and wrong calls (nil, or an empty table for getScriptBlock, checked in Lua; the
// exact report line checked here).
const char *const ALL_OPERATIONS = R"lua(
function allOperations(e)
  local function wrong(name, arg, emptyTable)
    local result = e[name](e, arg)
    if emptyTable then
      assert(type(result) == 'table' and next(result) == nil, name)
    else
      assert(result == nil, name)
    end
  end
  -- Lua code and diagnostics
  e:include('inc.lua')
  assert(included == 'plain' and source == '@inc.lua')
  wrong('include', 5)
  e:debug('hello')
  e:debug({level = 2, data = 'raw line', raw = true})
  e:debug({level = 3, data = 'too deep'})
  wrong('debug', {data = 5})
  e:debugSkip({index = 0})
  wrong('debugSkip', 'index')
  e:setHttpResponse('response text')
  wrong('setHttpResponse', nil)
  -- Time
  assert(e:getFrameNumber() == 5)
  assert(e:now() == 7)
  local r = e:random()
  assert(r >= 0 and r <= 65535 and r == math.floor(r))
  -- Files and text
  assert(e:convertEncoding({source = '\130\160', from = 'sjis', to = 'utf8'}) == '\227\129\130')
  assert(e:convertEncoding({source = '\227\129\130', to = 'sjis'}) == '\130\160')
  wrong('convertEncoding', {source = 'x', to = 'UTF8'})
  local bytes = e:file('data.bin')
  assert(#bytes == 4 and bytes == 'a\0b\0')
  assert(e:file('missing.bin') == nil)
  wrong('file', 1)
  assert(e:isFileExists('data.bin') == true and e:isFileExists('missing.bin') == false)
  wrong('isFileExists', {})
  e:setMagicPath({'sys', 'data/system/'})
  assert(e:file(':sys/a.txt') == 'system a')
  e:setMagicPath({'sys'})
  assert(e:isFileExists(':sys/a.txt') == false)
  wrong('setMagicPath', 'sys')
  -- Script and interpreter
  e:tag({'var', name = 'fromTag', data = 100.7})
  assert(e:var('fromTag') == '100')
  wrong('tag', 5)
  e:enqueueTag('wait')
  wrong('enqueueTag', true)
  assert(e:var('1 + 2') == '3')
  wrong('var', 1)
  e:setTagFilter({})
  wrong('setTagFilter', 5)
  e:setEventFilter(function() return 0 end)
  wrong('setEventFilter', {})
  e:setLogFilter(function() return 0 end)
  wrong('setLogFilter', 'filter')
  assert(e:getScriptStatus() == 0)
  e:setScriptStatus(10)
  assert(e:getScriptStatus() == 10)
  e:setScriptStatus(0)
  wrong('setScriptStatus', 16)
  wrong('setScriptStatus', '1')
  assert(next(e:getScriptWaitReason()) == nil)
  local stack = e:getScriptStack()
  assert(#stack == 1 and stack[1].file == 'main.iet' and stack[1].index == 0)
  assert(stack[1].reservedCommands[0].command == 'wait' and stack[1].reservedCommands[0].line == -1)
  e:setScriptStack({index = 2})
  assert(e:getScriptStack()[1].index == 2)
  wrong('setScriptStack', 2)
  local block = e:getScriptBlock({index = 0})
  assert(block.command == 'wait' and block.line == 1 and block.parameter.time == '10')
  wrong('getScriptBlock', 'main.iet', true)
  assert(next(e:getScriptBlock({index = -1})) == nil)
  assert(e:getScriptSize('') == scriptSize and e:getScriptSize('main') == scriptSize)
  assert(e:getScriptSize('none.iet') == nil)
  wrong('getScriptSize', 3)
  local state = e:saveToMemory()
  assert(type(state) == 'string' and #state > 0)
  e:loadFromMemory(state)
  wrong('loadFromMemory', 5)
  e:restoreFontCache('no_cache/')
  wrong('restoreFontCache', 1)
  e:setEventHandler({onSave = 'saved'})
  wrong('setEventHandler', 1)
  -- Surfaces
  e:bindSurface('pic.png')
  e:bindSurfaceAsync('pic.png')
  assert(e:isLoadingSurface(nil) == false and e:isLoadingSurface('pic.png') == false)
  e:unbindSurface('pic.png')
  e:clearSurfaceLoadQueue()
  wrong('bindSurface', 1)
  wrong('bindSurfaceAsync', 1)
  wrong('unbindSurface', 1)
  local comments = e:loadPngComments('pic.png')
  assert(comments.Title == 'Veltane' and comments.Author == 'tests')
  assert(e:loadPngComments('data.bin') == nil)
  assert(e:loadPngComments('missing.png') == nil)
  wrong('loadPngComments', 1)
  -- Input and touch
  for _, name in ipairs({'isPush', 'isDown', 'isDownEdge', 'isUpEdge', 'isDecide'}) do
    assert(e[name](e, 13) == false, name)
    wrong(name, '13')
  end
  local pointer = e:getMousePoint()
  assert(type(pointer.x) == 'number' and type(pointer.y) == 'number')
  assert(e:getTouchCount() == 0 and next(e:getTouchPoint()) == nil)
  e:setUseMultiTouch(2)
  wrong('setUseMultiTouch', '2')
  e:setUseTouchHold(true)
  wrong('setUseTouchHold', 1)
  e:setFlickSensitivity(30)
  wrong('setFlickSensitivity', true)
  e:overrideKey({key = 13, status = 6})
  assert(e:isPush(13) and e:isDown(13))
  assert(not e:isDownEdge(13) and not e:isUpEdge(13) and not e:isDecide(13))
  wrong('overrideKey', 13)
  wrong('overrideKey', {key = 320})
  e:setUseGlobalCapture(true)
  wrong('setUseGlobalCapture', 1)
  -- Platform
  assert(e:initNis(1) == nil)
  wrong('initNis', 'x')
  assert(e:callShellExecute({file = 'sh', option = "-c 'exit 3'", block = true}) == 3)
  wrong('callShellExecute', 'sh')
  e:writeClipboard('clip\0ped')
  wrong('writeClipboard', 5)
  assert(e:getWindowHandle() == '0')
  assert(e:dumpMemoryStatus() == nil)
  e:callOeAPI({})
  wrong('callOeAPI', 5)
  finished = true
end
)lua";

TEST_F(LuaOperations, EveryOperationAnswersAndReportsWrongArguments) {
    FakeClipboardScope clipboard;
    ASSERT_FALSE(harness.loadText("main.iet", "[wait time=10]\n*here\n[var name=x data=1]\n@\n"));
    v().caret.fileName = "main.iet";
    const size_t scriptSize = v().findScript("main.iet")->blocks.size();
    harness.writeFile("inc.lua", "included = 'plain'\nsource = debug.getinfo(1, 'S').source\n");
    harness.writeFile("data.bin", std::string("a\0b\0", 4));
    harness.writeFile("data/system/a.txt", "system a");
    harness.writeFile("pic.png", pngWithComments({{"Title", "Veltane"}, {"Author", "tests"}}));
    v().frameCounter = 0x80000005u;
    harness.setTime(0x80000007u);
    run("scriptSize = " + std::to_string(scriptSize));
    run(ALL_OPERATIONS);
    harness.collectLog(2);

    ASSERT_FALSE(lua().callFunctionNoArgs("allOperations")) << lua().errorText;
    EXPECT_EQ(global("finished"), "boolean");
    std::vector<std::string> expected = fromLua({
        "includeの引数が不正です",
        "hello",
    });
    expected.push_back("raw line");
    for (const std::string &line : fromLua({
             "debugの引数が不正です",
             "debugSkipの引数が不正です",
             "setHttpResponseの引数が不正です",
             "convertEncodingの引数が不正です",
             "指定されたファイルが見つかりません",
             "fileの引数が不正です",
             "isFileExistsの引数が不正です",
             "setMagicPathの引数が不正です",
             "tagの引数が不正です",
             "tagの引数が不正です",
             "varの引数が不正です",
             "setTagFilterの引数が不正です",
             "setEventFilterの引数が不正です",
             "setLogFilterの引数が不正です",
             "setScriptStatusの引数が不正です",
             "setScriptStatusの引数が不正です",
             "setScriptStackの引数が不正です",
             "getScriptBlockの引数が不正です",
             "getScriptBlockの引数が不正です。指定されたファイルまたはブロックは見つかりません",
             "getScriptSizeの引数が不正です。指定されたファイルは見つかりません",
             "getScriptSizeの引数が不正です",
             "inMemoryLoadの引数が不正です",
             "restoreFontCacheの引数が不正です",
             "setEventHandlerの引数が不正です",
             "bindSurfaceの引数が不正です",
             "bindSurfaceAsyncの引数が不正です",
             "unbindSurfaceの引数が不正です",
             "loadPngCommentsで対象のファイルからコメントを読み込めません",
             "loadPngCommentsで対象のファイルが見つかりません",
             "loadPngCommentsの引数が不正です",
             "isPushの引数が不正です",
             "isDownの引数が不正です",
             "isDownEdgeの引数が不正です",
             "isUpEdgeの引数が不正です",
             "isDecideの引数が不正です",
             "setUseMultiTouchの引数が不正です",
             "setUseTouchHoldの引数が不正です",
             "setFlickSensitivityの引数が不正です",
             "overrideKeyの引数が不正です",
             "overrideKeyの引数が不正です",
             "setUseGlobalCaptureの引数が不正です",
             "initNisはWindowsのみをサポートします",
             "initNisの引数が不正です",
             "callShellExecuteの引数が不正です",
             "writeClipboardの引数が不正です",
             "dumpMemoryStatusはVitaのみをサポートします",
             "callOeAPIはSwitchのみをサポートします",
             "callOeAPIの引数が不正です",
         }))
        expected.push_back(line);
    EXPECT_EQ(harness.takeLogLines(), expected);

    // What the operations changed outside Lua.
    EXPECT_EQ(lua().errorText, "response text");
    EXPECT_EQ(clipboard.clipboard->text, "clip");
    EXPECT_EQ(v().onSave, "saved");
    EXPECT_EQ(harness.getString("fromTag"), "100");
    EXPECT_TRUE(v().input->getBackgroundInput());
    EXPECT_EQ(v().debugSkipTarget, 0);
    // Bound twice, released once.
    EXPECT_EQ(v().stage->getSurfaceManager()->getBoundSurfaces().count("pic.png"), 1u);
}

// The game's Lua run for a block that a foreign save brought may not reach outside the game
// through the engine object: files named by an absolute path, a new alias for the game's
// names, the system's programs and clipboard, input taken while the window is behind. Each
// such call is refused with the foreign warning and changes nothing; the same call run for
// the game's own block acts, so the refusal is the mark's and not the operation's.
TEST_F(LuaOperations, MarkedCodeReachesNothingOutsideTheGameThroughTheEngineObject) {
    FakeClipboardScope clipboard;
    const std::string folder = harness.gameFolder();
    harness.writeFile("abs.lua", "included = 'yes'\n");
    harness.writeFile("data.bin", "data");
    harness.writeFile("pic.png", pngWithComments({{"Title", "Veltane"}}));
    const auto bound = [&]() {
        return std::to_string(v().stage->getSurfaceManager()->getBoundSurfaces().count(folder + "/pic.png"));
    };
    const struct {
        const char *operation;
        std::string body; // its result is kept as text
        std::function<std::string()> effect;
        const char *own;
        const char *marked;
    } cases[] = {
        {"include", "included = nil; e:include('" + folder + "/abs.lua'); return included", nullptr, "yes",
         "nil"},
        {"file", "return e:file('" + folder + "/data.bin')", nullptr, "data", "nil"},
        {"isFileExists", "return e:isFileExists('" + folder + "/data.bin')", nullptr, "true", "nil"},
        {"loadPngComments", "return (e:loadPngComments('" + folder + "/pic.png') or {}).Title", nullptr,
         "Veltane", "nil"},
        {"setMagicPath", "e:setMagicPath({'far', '" + folder + "/'}); return e:file(':far/data.bin')",
         nullptr, "data", "nil"},
        {"bindSurface", "e:bindSurface('" + folder + "/pic.png')", bound, "1", "0"},
        {"restoreFontCache", "e:restoreFontCache('" + folder + "/')", nullptr, "nil", "nil"},
        {"callShellExecute",
         "return e:callShellExecute({file = 'sh', option = \"-c 'exit 3'\", block = true})", nullptr, "3",
         "0"},
        {"writeClipboard", "e:writeClipboard('copied')", [&]() { return clipboard.clipboard->text; },
         "copied", ""},
        {"setUseGlobalCapture", "e:setUseGlobalCapture(true)",
         [&]() { return std::string(v().input->getBackgroundInput() ? "on" : "off"); }, "on", "off"},
        {"initNis", "e:initNis(1)", nullptr, "nil", "nil"},
        {"callOeAPI", "e:callOeAPI({})", nullptr, "nil", "nil"},
    };
    harness.collectLog(1);
    for (const auto &c : cases) {
        // Marked first, so that what the own run changed does not hide a marked one's change.
        for (bool marked : {true, false}) {
            SCOPED_TRACE(std::string(c.operation) + (marked ? " marked" : " own"));
            run("function operation(e)\n local r = (function() " + c.body +
                " end)()\n result = tostring(r)\nend");
            callFor(marked, "operation");
            EXPECT_EQ(c.effect ? c.effect() : global("result"), marked ? c.marked : c.own);
            const std::vector<std::string> log = harness.takeLogLines();
            const std::string refusal =
                std::string("別の環境のセーブデータから来た e:") + c.operation + " は";
            EXPECT_EQ(std::count_if(
                          log.begin(), log.end(),
                          [&](const std::string &line) { return line.find(refusal) != std::string::npos; }),
                      marked ? 1 : 0);
        }
        clipboard.clipboard->text.clear();
        v().input->setBackgroundInput(false);
    }
}

// What marked code issues or sets up keeps the mark after the call: the tags it queues, the
// coroutines it makes (resumed later by the game's own code), a hook it sets (and what that
// hook queues when it runs), and a state it restores from memory, which comes back as a
// foreign save's. The same code run for the game's own block marks nothing.
TEST_F(LuaOperations, WhatMarkedCodeQueuesOrSetsUpKeepsTheMark) {
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.runFrame();
    run("function setUp(e)\n"
        "  e:loadFromMemory(state)\n"
        "  e:enqueueTag('now')\n"
        "  co = coroutine.create(function() coroutine.yield() e:enqueueTag('co') end)\n"
        "  coroutine.resume(co)\n"
        "  wrapped = coroutine.wrap(function() coroutine.yield() e:enqueueTag('wrapped') end)\n"
        "  wrapped()\n"
        "  e:setEventHandler({onEnterFrame = 'frame'})\n"
        "end\n"
        "function frame(e) e:enqueueTag('frame') e:setEventHandler({onEnterFrame = ''}) end\n"
        "function resumeLater(e) coroutine.resume(co) wrapped() end\n"
        "function takeState(e) state = e:saveToMemory() end\n");
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "marked" : "own");
        v().caret.queue.clear();
        callFor(false, "takeState");
        callFor(marked, "setUp");
        EXPECT_EQ(harness.saves().lastRestoreForeign, marked);
        ASSERT_EQ(v().onEnterFrame, "frame");
        EXPECT_EQ(v().isHookMarked(v().onEnterFrame), marked);
        callFor(false, "resumeLater");
        harness.runFrame();
        std::vector<std::string> queued;
        for (const CScriptBlock &block : v().caret.queue) {
            queued.push_back(block.name);
            EXPECT_EQ(block.marked, marked) << block.name;
        }
        EXPECT_EQ(queued, (std::vector<std::string>{"now", "co", "wrapped", "frame"}));
    }
}

TEST_F(LuaOperations, IncludeNamesPlainFilesAndEntriesAndReportsTheFirstFailure) {
    harness.writeArchive({{"packed.lua", "packedSource = debug.getinfo(1, 'S').source"},
                          {"broken.lua", "runs = (runs or 0) + 1\nerror('broken run')\n"}});
    harness.writeFile("bad.lua", "runs = (runs or 0) + 1\nerror('bad run')\n");
    harness.writeFile("script.lua", "#!/usr/bin/lua\nscriptLine = debug.getinfo(1, 'l').currentline\n");
    harness.collectLog(1);
    withEngine("e:include('packed.lua')");
    EXPECT_EQ(global("packedSource"), "packed.lua");
    EXPECT_TRUE(harness.takeLogLines().empty());

    // A plain file's first line is skipped when it starts with '#'; its line still counts.
    withEngine("e:include('script.lua')");
    EXPECT_EQ(global("scriptLine"), "2");
    EXPECT_TRUE(harness.takeLogLines().empty());

    // A plain file that fails runs again through the archive layer (as a loose file once
    // more): both failures are reported.
    withEngine("e:include('bad.lua')");
    EXPECT_EQ(global("runs"), "2");
    EXPECT_EQ(harness.takeLogLines(), fromLua({"bad.lua:2: bad run", "[string \"bad.lua\"]:2: bad run"}));

    // Only in the archive: one run, one report.
    run("runs = 0");
    withEngine("e:include('broken.lua')");
    EXPECT_EQ(global("runs"), "1");
    EXPECT_EQ(harness.takeLogLines(), fromLua({"[string \"broken.lua\"]:2: broken run"}));

    withEngine("e:include('nowhere.lua')");
    EXPECT_EQ(harness.takeLogLines(), fromLua({"includeで対象のファイルが見つかりません"}));

    // Code of an included file is cited by its file and line.
    harness.writeFile("ops.lua", "function wrongCall(e)\n  e:file(1)\nend\n");
    withEngine("e:include('ops.lua'); wrongCall(e)");
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{"ops.lua(2): fileの引数が不正です"});
}

TEST_F(LuaOperations, FrameNumberAndClockKeepTheirLow31Bits) {
    const struct {
        uint32_t value;
        const char *seen;
    } cases[] = {
        {0x7FFFFFFFu, "2147483647"}, {0x80000000u, "0"}, {0x80000001u, "1"}, {0xFFFFFFFFu, "2147483647"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        v().frameCounter = c.value;
        platform::setTestTimeMs(c.value);
        withEngine("frame = string.format('%d', e:getFrameNumber()); clock = string.format('%d', e:now())");
        EXPECT_EQ(global("frame"), c.seen);
        EXPECT_EQ(global("clock"), c.seen);
    }
}

TEST_F(LuaOperations, TagNumbersPassThroughSinglePrecisionAndFloor) {
    const struct {
        const char *number;
        const char *text;
    } cases[] = {{"100.7", "100"}, {"-0.5", "-1"}, {"2.9", "2"}, {"-3", "-3"}, {"16777217", "16777216"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        withEngine(std::string("e:tag({'var', name = 'n', data = ") + c.number + "})");
        EXPECT_EQ(harness.getString("n"), c.text);
    }
    // A string is the whole tag name; entries that are neither text nor numbers are left out,
    // and a name key of 1.2 still counts as 1.
    harness.collectLog(1);
    withEngine("e:tag({[1.2] = 'var', name = 'kept', data = 'yes', flag = true, [2] = 'x'})\n"
               "e:tag('var name=whole')");
    EXPECT_EQ(harness.getString("kept"), "yes");
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[var name=whole]"), std::string::npos) << lines[0];

    // In debug mode a tag made by code from a file names that file and line, negated; the tag
    // filter never sees tags from Lua.
    harness.writeFile("maker.lua", "function make(e)\n  e:enqueueTag('wait')\nend\n");
    withEngine("e:include('maker.lua'); make(e)\n"
               "e:setTagFilter({var = function() filtered = true; return 1 end})\n"
               "e:tag({'var', name = 'unfiltered', data = 1})");
    ASSERT_FALSE(v().caret.queue.empty());
    EXPECT_EQ(v().caret.queue.back().file, "maker.lua");
    EXPECT_EQ(v().caret.queue.back().line, -2);
    EXPECT_EQ(harness.getString("unfiltered"), "1");
    EXPECT_EQ(global("filtered"), "nil");
}

TEST_F(LuaOperations, ScriptStackAndBlocksDescribeTheInterpreter) {
    ASSERT_FALSE(harness.loadText("first.iet", "[wait time=5]\n[var name=a data=1 text=\"two words\"]\n"));
    v().callStack.emplace_back("first.iet", 1);
    v().callStack.back().queue.emplace_back("stop");
    v().caret = CVeltane::CCaret("second.iet", 4);
    v().caret.queue.emplace_back("wait");
    v().caret.waitTime = true;
    v().caret.waitUntil = 0xFFFFFFF0u;
    v().caret.waitSound = true;
    v().caret.waitSoundName = "bell";
    withEngine(
        "local stack = e:getScriptStack()\n"
        "assert(#stack == 2)\n"
        "assert(stack[1].file == 'first.iet' and stack[1].index == 1)\n"
        "assert(stack[1].reservedCommands[1].command == 'stop' and stack[1].reservedCommands[0] == nil)\n"
        "assert(stack[2].file == 'second.iet' and stack[2].index == 4)\n"
        "assert(stack[2].reservedCommands[0].command == 'wait')\n"
        "local reason = e:getScriptWaitReason()\n"
        "assert(reason.time == 4294967280 and reason.sound == 'bell')\n"
        "assert(reason.textTween == nil and reason.video == nil)\n"
        "local block = e:getScriptBlock({file = 'first', index = 1})\n"
        "assert(block.command == 'var' and block.line == 2)\n"
        "assert(block.parameter.text == 'two words' and block.parameter.data == '1')\n"
        "assert(e:getScriptSize('first') == 2)\n"
        "e:setScriptStack({file = 'third.iet', index = 7.5, extra = 1})");
    // Only the current position moves; the named script is not loaded.
    EXPECT_EQ(v().caret.fileName, "third.iet");
    EXPECT_EQ(v().caret.index, 8);
    EXPECT_EQ(v().caret.queue.size(), 1u);
    EXPECT_EQ(v().callStack.size(), 1u);
    EXPECT_EQ(v().findScript("third.iet"), nullptr);
}

TEST_F(LuaOperations, DebugSkipFindsItsTargetByIndexLineOrLabel) {
    ASSERT_FALSE(harness.loadText("main.iet", "[wait time=1]\n[wait time=2][wait time=3]\n*goal\n[stop]\n"));
    v().caret.fileName = "main.iet";
    const CLoadedScript *script = v().findScript("main.iet");
    ASSERT_NE(script, nullptr);
    const int32_t goal = script->labels.at("goal");
    const struct {
        const char *table;
        int32_t target; // -1: not found, the target stays as it was
    } cases[] = {
        {"{index = 6}", 6},
        {"{index = 0, line = 2}", 0},
        {"{line = 2}", 1},
        {"{line = 2, label = 'goal'}", 1},
        {"{line = 99, label = 'goal'}", goal},
        {"{label = 'goal'}", goal},
        {"{line = 99}", -1},
        {"{label = 'nowhere'}", -1},
        {"{index = 'x'}", -1},
    };
    harness.collectLog(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        v().debugSkipTarget = 42;
        withEngine(std::string("e:debugSkip(") + c.table + ")");
        const std::vector<std::string> lines = harness.takeLogLines();
        if (c.target < 0) {
            EXPECT_EQ(v().debugSkipTarget, 42);
            EXPECT_EQ(lines, fromLua({"debugSkipのターゲットを見つけられませんでした。lineパラメータまたはlab"
                                      "elパラメータを確認してください"}));
        } else {
            EXPECT_EQ(v().debugSkipTarget, c.target);
            EXPECT_TRUE(lines.empty());
        }
    }
}

// Save data that keeps only the seven hook names (with a NUL byte inside one of them), so
// that a snapshot can be followed from the stream Lua holds back into the interpreter.
class CHookSaveData : public CSaveData {
public:
    using CSaveData::CSaveData;
    void serializeState(CSerializer &serializer, bool withBackLog) override {
        writtenUntagged = serializer.isUntagged();
        backLog = withBackLog;
        uint32_t key = 1;
        for (std::string *hook : hooks())
            serializer.writeString(*hook, key++);
        ++stateWrites;
    }
    void restoreState(CSerializer &serializer, uint32_t, bool) override {
        readUntagged = serializer.isUntagged();
        uint32_t key = 1;
        for (std::string *hook : hooks())
            serializer.readString(*hook, key++);
        ++stateRestores;
    }
    std::vector<std::string *> hooks() {
        return {&owner->onEnterFrame, &owner->onClickWaitIn, &owner->onClickWaitOut, &owner->onSave,
                &owner->onLoad,       &owner->onInputEvent,  &owner->onDebugSkipOut};
    }
    bool writtenUntagged = false;
    bool readUntagged = false;
    bool backLog = false;
    int stateWrites = 0;
    int stateRestores = 0;
};

const char *const ALL_HOOKS =
    "{onEnterFrame = 'frame', onClickWaitIn = 'waitIn', onClickWaitOut = 'waitOut', "
    "onSave = 'saved', onLoad = 'loaded', onInputEvent = 'input\\0event', "
    "onDebugSkipOut = 'skipped'}";

TEST_F(LuaOperations, MemorySnapshotsRoundTripTheStateAsOneSequentialStream) {
    auto saveData = std::make_shared<CHookSaveData>(&v());
    v().saveData = saveData;
    const std::vector<std::string> hooks = {
        "frame", "waitIn", "waitOut", "saved", "loaded", std::string("input\0event", 11), "skipped"};
    withEngine(std::string("e:setEventHandler(") + ALL_HOOKS + ")\n" +
               "state = e:saveToMemory()\n"
               "e:setEventHandler({onEnterFrame = '', onClickWaitIn = '', onClickWaitOut = '', onSave = '', "
               "onLoad = '', onInputEvent = '', onDebugSkipOut = ''})");
    EXPECT_TRUE(saveData->writtenUntagged);
    EXPECT_TRUE(saveData->backLog);
    for (std::string *hook : saveData->hooks())
        EXPECT_EQ(*hook, "");

    withEngine("e:loadFromMemory(state)");
    EXPECT_TRUE(saveData->readUntagged);
    std::vector<std::string> restored;
    for (std::string *hook : saveData->hooks())
        restored.push_back(*hook);
    EXPECT_EQ(restored, hooks);

    // Damaged bytes: cut short, cut to nothing, or not a state at all. Whatever is read
    // comes from inside the string (the address sanitizer watches the reads), and the run
    // goes on.
    for (const char *damaged : {"state:sub(1, math.floor(#state / 2))", "state:sub(1, #state - 1)", "''",
                                "string.rep('\\255', 64)", "state:sub(5)"}) {
        SCOPED_TRACE(damaged);
        withEngine(std::string("e:loadFromMemory(") + damaged + ")");
    }
    withEngine("e:loadFromMemory(state)");
    restored.clear();
    for (std::string *hook : saveData->hooks())
        restored.push_back(*hook);
    EXPECT_EQ(restored, hooks);
}

// With the interpreter's own save data, a snapshot carries the game state itself: the
// story's variables come back as they were when it was taken.
TEST_F(LuaOperations, MemorySnapshotsCarryTheGameState) {
    ASSERT_FALSE(harness.boot("[var name=kept data=before]\n[stop]\n"));
    harness.runFrame();
    ASSERT_EQ(v().variables->getString("kept"), "before");
    withEngine("state = e:saveToMemory()");
    v().variables->setString("kept", "after");
    withEngine("e:loadFromMemory(state)");
    EXPECT_EQ(v().variables->getString("kept"), "before");
}

// A state that Lua keeps in memory carries this installation's signature: the game's own state
// comes back as it was, one without the signature (an older engine's, one made by hand), one
// signed elsewhere or changed since comes back as a foreign save's state would, without a
// question (the game asked for it).
TEST_F(LuaOperations, AMemoryStateNotSignedHereComesBackMarked) {
    ASSERT_FALSE(harness.boot("[var name=kept data=before]\n[stop]\n"));
    harness.runFrame();
    trust::CSaveTrust &trust = v().saveData->trust();
    ASSERT_NE(trust.installationKey(), nullptr);
    const platform::InstallationKey mine = *trust.installationKey();
    platform::InstallationKey theirs = mine;
    theirs[0] ^= 0xFF;
    withEngine("state = e:saveToMemory()");
    trust.useInstallationKey(&theirs);
    withEngine("elsewhere = e:saveToMemory()");
    trust.useInstallationKey(&mine);
    const struct {
        const char *what;
        const char *state;
        bool marked;
    } cases[] = {
        {"the game's own state", "state", false},
        {"without its signature", "state:sub(1, #state - 36)", true},
        {"signed elsewhere", "elsewhere", true},
        {"changed since", "state:sub(1, 40) .. string.char((state:byte(41) + 1) % 256) .. state:sub(42)", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int before = harness.saves().stateRestores;
        withEngine(std::string("e:loadFromMemory(") + c.state + ")");
        EXPECT_EQ(harness.saves().stateRestores, before + 1);
        EXPECT_EQ(harness.saves().lastRestoreForeign, c.marked);
    }
}

// A state from elsewhere is as long as a foreign save may inflate to: a longer one is refused,
// logged, before anything of it is read, and the game goes on as it was; the game's own state
// keeps the container's own limit, whatever its length.
TEST_F(LuaOperations, AForeignMemoryStateLongerThanAForeignSaveMayBeIsRefused) {
    ASSERT_FALSE(harness.boot("[var name=kept data=before]\n[stop]\n"));
    harness.runFrame();
    harness.collectLog(1);
    v().variables->setString("long", std::string(trust::CMarkedSpending::kForeignSaveBytes, 'l'));
    withEngine("state = e:saveToMemory()");
    v().variables->setString("kept", "after");
    const int before = harness.saves().stateRestores;
    // Without its signature, and so from elsewhere.
    withEngine("e:loadFromMemory(state:sub(1, #state - 36))");
    EXPECT_EQ(harness.saves().stateRestores, before);
    EXPECT_EQ(v().variables->getString("kept"), "after");
    const std::vector<std::string> log = harness.takeLogLines();
    ASSERT_EQ(log.size(), 1u);
    const std::string refused = "loadFromMemory: 別の環境のセーブデータは、展開すると上限の 33554432 バイト";
    EXPECT_EQ(log[0].rfind(refused, 0), 0u) << log[0];

    withEngine("e:loadFromMemory(state)");
    EXPECT_EQ(harness.saves().stateRestores, before + 1);
    EXPECT_FALSE(harness.saves().lastRestoreForeign);
    EXPECT_EQ(v().variables->getString("kept"), "before");
}

TEST_F(LuaOperations, DebugSkipEndsWithARestoreThroughTheSameSnapshot) {
    ASSERT_FALSE(
        harness.boot("[wait time=100000]\n[wait time=100000]\n*goal\n[var name=reached data=1]\n[stop]\n"));
    auto saveData = std::make_shared<CHookSaveData>(&v());
    v().saveData = saveData;
    withEngine(std::string("e:setEventHandler(") + ALL_HOOKS + ")\n" +
               "function skipped() skippedOut = e:getScriptStack()[1].index end\n"
               "function frame() end\n"
               "e:debugSkip({label = 'goal'})");
    for (int i = 0; i < 5 && v().debugSkipTarget != 0; ++i)
        harness.runFrame();
    EXPECT_EQ(v().debugSkipTarget, 0);
    EXPECT_EQ(saveData->stateWrites, 1);
    EXPECT_EQ(saveData->stateRestores, 1);
    EXPECT_TRUE(saveData->writtenUntagged);
    EXPECT_TRUE(saveData->readUntagged);
    EXPECT_TRUE(saveData->backLog);
    // The hooks came back whole from the snapshot, and the one for the skip's end ran.
    EXPECT_EQ(v().onDebugSkipOut, "skipped");
    EXPECT_EQ(v().onInputEvent, std::string("input\0event", 11));
    EXPECT_NE(global("skippedOut"), "nil");
}

TEST_F(LuaOperations, OverrideKeyStoresMasksUntilTheNextInputUpdate) {
    CVeltane::CVeltaneInput &input = *v().input;
    const struct {
        const char *table;
        int32_t code13; // the word of code 13 afterwards
        int32_t code300;
    } cases[] = {
        {"{key = 13, status = 6}", 7, 0},
        {"{key = 13, status = 255}", 0x3F, 0},
        {"{status = 0}", 1, 1},
        {"{}", 0, 0},
        {"{key = 300, status = 16}", 0, 17},
        {"{key = 320, status = 2}", 0, 0},
        {"{key = -2, status = 2}", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        input.setAllOverrideMasks(0);
        withEngine(std::string("e:overrideKey(") + c.table + ")");
        EXPECT_EQ(input.getOverrideMask(13), c.code13);
        EXPECT_EQ(input.getOverrideMask(300), c.code300);
    }
    // Code 13 held down by the sampler is hidden by status 0 for this frame only.
    harness.sampleInput({13});
    withEngine("before = e:isDown(13); e:overrideKey({status = 0}); after = e:isDown(13)");
    EXPECT_EQ(global("before"), "boolean");
    run("assert(before == true and after == false)");
    harness.sampleInput({13});
    withEngine("assert(e:isDown(13) == true and e:isDown(400) == false and e:isDown(-1) == false)");
}

// Every code from 0 to 319 takes an override of its own; the codes just outside are refused
// with the message and change nothing.
TEST_F(LuaOperations, OverrideKeyTakesEveryCodeFromTheFirstToTheLast) {
    CVeltane::CVeltaneInput &input = *v().input;
    const struct {
        int32_t key;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {319, true}, {-2, false}, {320, false}};
    harness.collectLog(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        input.setAllOverrideMasks(0);
        withEngine("e:overrideKey({key = " + std::to_string(c.key) + ", status = 2})");
        for (int32_t code : {0, 1, 2, 318, 319})
            EXPECT_EQ(input.getOverrideMask(code), c.accepted && code == c.key ? 3 : 0) << code;
        EXPECT_EQ(harness.takeLogLines(),
                  c.accepted ? std::vector<std::string>() : fromLua({"overrideKeyの引数が不正です"}));
    }
    // Code 0 answers for its override like any other code.
    withEngine("e:overrideKey({key = 0, status = 4}); down = e:isDown(0); push = e:isPush(0)");
    run("assert(down == true and push == false)");
}

TEST_F(LuaOperations, TouchPointsAreKeyedByIdInSceneCoordinates) {
    v().input->setScale(0.5f);
    v().input->setOffset(10.0f, 20.0f);
    v().touch->touchDown(5, TPoint<int32_t>(111, 61), platform::getTimeMs());
    v().touch->touchDown(9, TPoint<int32_t>(12, 23), platform::getTimeMs());
    withEngine("local points = e:getTouchPoint()\n"
               "assert(e:getTouchCount() == 2 and #points == 0)\n"
               "assert(points[5].x == 51 and points[5].y == 21)\n" // 50.5 and 20.5, rounded up
               "assert(points[9].x == 1 and points[9].y == 2)");
    v().touch->clearTouches();
}

TEST_F(LuaOperations, RestoreFontCacheReadsBackASavedCache) {
    // One glyph in the process-wide table, saved as the font cache and then forgotten.
    CFontRenderer::CGlyphKey key;
    key.face = "lua-restore-cache";
    key.size = 20;
    key.code = 0x41;
    std::shared_ptr<CSurface> page = makeSurface();
    ASSERT_FALSE(page->create(8, 8, 2, 0));
    page->lock();
    page->fill(0xFF808080u);
    CFontRenderer::CCharSurface cell;
    cell.surface = page;
    cell.advance = 7;
    cell.rect = TRect<float>(1, 2, 3, 4);
    auto &table = CFontRenderer::getGlyphSurfaces();
    table[key] = cell;
    ASSERT_FALSE(saveFontCache("_font_cache/", getCharsetCode()));
    table.erase(key);

    withEngine("e:restoreFontCache('_font_cache/')");
    ASSERT_EQ(table.count(key), 1u);
    const CFontRenderer::CCharSurface &restored = table.at(key);
    ASSERT_TRUE(restored.surface);
    EXPECT_NE(restored.surface, page);
    EXPECT_EQ(restored.advance, 7);
    EXPECT_TRUE(restored.rect.sameEdges(cell.rect));
    table.erase(key);
}

TEST(LuaOperationsWindow, WindowHandleIsTheDecimalTextOfTheStagesWindow) {
    platform::FakeWindowBackend fake;
    platform::setWindowBackend(&fake);
    {
        CGameWindow window;
        ASSERT_FALSE(window.create(0, 0, 64, 48, "LuaWindowHandle", "handle", platform::WS_OVERLAPPEDWINDOW,
                                   platform::SW_SHOWNORMAL, platform::NullWindow));
        {
            CVeltaneHarness withWindow(2, &window, HarnessLua::Real);
            CLua &host = withWindow.luaHost();
            ASSERT_FALSE(host.runString("function handle(e) seen = e:getWindowHandle() end"));
            ASSERT_FALSE(host.callFunctionNoArgs("handle")) << host.errorText;
            ASSERT_FALSE(host.runString("assert(seen == '" + std::to_string(window.getHandle()) + "')"))
                << host.errorText;
            EXPECT_NE(window.getHandle(), platform::NullWindow);
        }
        window.destroy();
    }
    platform::resetWindowSystem();
    platform::setWindowBackend(nullptr);
}

class LuaOperationsShiftJis : public LuaOperations {
protected:
    LuaOperationsShiftJis() : LuaOperations(0) {}
};

TEST_F(LuaOperationsShiftJis, ClipboardAndShellTakeShiftJisTextAsUtf8) {
    FakeClipboardScope clipboard;
    // "あい" in Shift_JIS, cut at its NUL.
    withEngine("e:writeClipboard('\\130\\160\\130\\162\\0rest')");
    EXPECT_EQ(clipboard.clipboard->text, "\xe3\x81\x82\xe3\x81\x84");
    EXPECT_EQ(clipboard.clipboard->writes, 1);
    // The program exits with the byte count of its argument: 3 for "あ" in UTF-8 (2 in Shift_JIS).
    withEngine(
        R"(code = e:callShellExecute({file = 'sh', option = "-c 'exit $(printf %s \"$0\" | wc -c)' \130\160",
                                           block = true}))");
    EXPECT_EQ(global("code"), "3");
}

TEST(LuaOperationsThread, SurfacesQueuedForTheLoaderCanBeDroppedOrLoaded) {
    CVeltaneHarness harness(2, nullptr, HarnessLua::Real);
    harness.writeFile("pic.png", pngWithComments({}));
    harness.writeFile("other.png", pngWithComments({}));
    CLua &lua = harness.luaHost();
    CSurfaceManager &manager = *harness.veltane().stage->getSurfaceManager();
    auto call = [&](const std::string &body) {
        ASSERT_FALSE(lua.runString("function step(e) " + body + " end")) << lua.errorText;
        ASSERT_FALSE(lua.callFunctionNoArgs("step")) << lua.errorText;
    };
    // With the loader held, requests stay queued.
    manager.stopLoader();
    call("e:bindSurfaceAsync('pic.png'); e:bindSurfaceAsync('other.png')\n"
         "assert(e:isLoadingSurface('pic.png') and e:isLoadingSurface(0) and not "
         "e:isLoadingSurface('x.png'))\n"
         "e:unbindSurface('pic.png')\n"
         "assert(not e:isLoadingSurface('pic.png') and e:isLoadingSurface(nil))\n"
         "e:clearSurfaceLoadQueue()\n"
         "assert(not e:isLoadingSurface(false))");
    EXPECT_TRUE(manager.getBoundSurfaces().empty());
    // With the loader running, a queued request ends bound.
    manager.startLoader();
    call("e:bindSurfaceAsync('pic.png')");
    for (int i = 0; i < 500 && manager.isLoading(); ++i)
        platform::sleepMs(2);
    EXPECT_FALSE(manager.isLoading());
    EXPECT_EQ(manager.getBoundSurfaces().count("pic.png"), 1u);
}

TEST(LuaOperationsThread, ShellProgramsNotWaitedForReportThatTheyStillRun) {
    CVeltaneHarness harness(2, nullptr, HarnessLua::Real);
    CLua &lua = harness.luaHost();
    ASSERT_FALSE(
        lua.runString("function start(e)\n"
                      "  running = e:callShellExecute({file = 'sleep', option = '0.3'})\n"
                      "  nothing = e:callShellExecute({file = ''})\n"
                      "  waited = e:callShellExecute({file = 'sh', option = \"-c 'exit 4'\", block = true})\n"
                      "end"))
        << lua.errorText;
    ASSERT_FALSE(lua.callFunctionNoArgs("start")) << lua.errorText;
    ASSERT_FALSE(lua.runString("assert(running == 259 and nothing == 0 and waited == 4)")) << lua.errorText;
}

} // namespace
} // namespace veltane
