// The dispatcher: "$" expansion, trace lines, the Lua tag filter, event handlers, layer
// events and deferred calls.
#include <gtest/gtest.h>

#include <set>

#include "common/VeltaneHarness.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// macro.iet is listed in macroFiles, so dispatching "show" runs its *show label as a call. That
// pushes one caret and a local scope holding the tag's attributes.
class VeltaneDispatcher : public testing::Test {
protected:
    void SetUp() override {
        harness.writeFile("main.iet", "[vibrate]\n*here\n[trophy]\n");
        harness.writeFile("macro.iet", "*show\n[return]\n");
        v().macroFiles = {"macro.iet"};
        v().caret = CVeltane::CCaret("main.iet", 0);
        std::string name = "main";
        ASSERT_FALSE(v().loadScript(name));
    }
    CVeltane &v() { return harness.veltane(); }
    CVeltaneHarness harness;
};

// Each "$" is one round of evaluation. "$p" gives "q"; "$$p" evaluates p to "q" and then q to 42;
// "$n+1" gives 4; a value without "$" stays literal.
TEST_F(VeltaneDispatcher, DollarsEvaluateOncePerSign) {
    v().variables->setString("p", "q");
    v().variables->setInt("q", 42);
    v().variables->setInt("n", 3);
    CScriptBlock block("show", 1);
    block.attributes = {{"one", "$p"}, {"two", "$$p"}, {"sum", "$n+1"}, {"plain", "p"}, {"text", "$'a'+'b'"}};
    harness.dispatch(block);
    // One pushed frame shows that the macro ran.
    ASSERT_EQ(v().callStack.size(), 1u);
    // The macro sees the expanded attributes as local text variables.
    CVeltaneVariables *scope = v().variables->topLocalScope();
    EXPECT_EQ(scope->getString("one"), "q");
    EXPECT_EQ(scope->getString("two"), "42");
    EXPECT_EQ(scope->getString("sum"), "4");
    EXPECT_EQ(scope->getString("plain"), "p");
    EXPECT_EQ(scope->getString("text"), "ab");
    // Dispatch works on a copy: the loaded script is never changed.
    EXPECT_EQ(block.attributes.at("two"), "$$p");
}

// An expression that cannot be computed leaves its attribute empty and is reported at the
// level of errors, naming the attribute after the tag as written; an expression whose value is
// empty is no error, and a replayed tag is not reported again.
TEST_F(VeltaneDispatcher, AnExpressionThatCannotBeComputedIsReported) {
    harness.collectLog(1);
    v().variables->setString("empty", "");
    CScriptBlock cut("vibrate", 4);
    // An unquoted value with blanks, cut at them: "'Dawn - '+name" became three attributes.
    cut.attributes = {{"data", "$'Dawn"}, {"0", "-"}, {"1", "'+name"}, {"fine", "$empty"}};
    // Only "data" fails to compute; "fine" evaluates to an empty string without error. The logged
    // tag lists its attributes in key order, with their raw values.
    harness.dispatch(cut);
    EXPECT_EQ(
        harness.takeLogLines(),
        std::vector<std::string>{"main.iet(4): [vibrate 0=\"-\" 1=\"'+name\" data=\"$'Dawn\" "
                                 "fine=\"$empty\"] 属性 data の式を計算できないため、空の値になります。"});
    CScriptBlock empty("show", 5);
    // "$''" and "$empty" give empty values silently. "$1/0" cannot be computed, so c stays empty
    // and exactly one line is logged.
    empty.attributes = {{"a", "$''"}, {"b", "$empty"}, {"c", "$1/0"}};
    harness.dispatch(empty);
    EXPECT_EQ(v().variables->topLocalScope()->getString("c"), "");
    EXPECT_EQ(harness.takeLogLines().size(), 1u) << "only the division by zero";
    // The true first argument marks a replay, which is not reported again.
    v().dispatchTag(true, cut);
    EXPECT_TRUE(harness.takeLogLines().empty());
}

TEST_F(VeltaneDispatcher, TraceLinesByLineSign) {
    // A trace line takes its place from the line sign. A positive line uses the caret's file, a
    // negative one uses block.file with the sign dropped, and zero gives no place at all.
    harness.collectLog(3);
    v().variables->setInt("n", 3);
    CScriptBlock positive("vibrate", 12);
    // "\vindex" is left out of the trace, and "$n" shows as its raw text followed by its value,
    // "$n"(3).
    positive.attributes = {{"a", "$n"}, {"b", "x"}, {"\vindex", "5"}};
    CScriptBlock negative("trophy", -7);
    negative.file = "hook.lua";
    CScriptBlock zero("purchase");
    CScriptBlock hidden("\vgoto");
    harness.dispatch(positive);
    harness.dispatch(negative);
    harness.dispatch(zero);
    v().dispatchTag(true, positive); // replays are not traced
    EXPECT_EQ(harness.takeLogLines(), (std::vector<std::string>{"main.iet(12): [vibrate a=\"$n\"(3) b=\"x\"]",
                                                                "hook.lua(7): [trophy]", "[purchase]"}));
    v().variables->setString("x", "y");
    CScriptBlock hiddenValue("vibrate");
    // A hidden attribute stays out of the trace even when its value starts with "$".
    hiddenValue.attributes = {{"\vindex", "$x"}};
    harness.dispatch(hiddenValue);
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{"[vibrate]"});
}

// A filter result of 1 drops the block. A block from a Lua file (negative line) and a replay both
// skip the filter, so only the first dispatch is recorded in filteredTags.
TEST_F(VeltaneDispatcher, TagFilterDropsBlocksExceptReplaysAndLuaBlocks) {
    harness.lua().tagFilterResults["show"] = 1;
    harness.dispatch(CScriptBlock("show", 3));
    EXPECT_TRUE(v().callStack.empty());
    CScriptBlock fromLua("show", -2);
    fromLua.file = "a.lua";
    harness.dispatch(fromLua);
    EXPECT_EQ(v().callStack.size(), 1u);
    v().dispatchTag(true, CScriptBlock("show", 3));
    EXPECT_EQ(v().callStack.size(), 2u);
    EXPECT_EQ(harness.lua().filteredTags, std::vector<std::string>{"show"});
}

// runEventHandler returns true for a failure. Both an empty block and an unreachable call label
// fail and push nothing.
TEST_F(VeltaneDispatcher, EventHandlersJumpCallOrQueue) {
    CScriptBlock empty;
    EXPECT_TRUE(v().runEventHandler(empty));

    CScriptBlock jump("setonclick");
    // Without call, the handler jumps to the label (index 1) and queues the handler tag, carrying
    // the extra attribute x.
    jump.attributes = {{"label", "here"}, {"handler", "vibrate"}, {"x", "1"}};
    EXPECT_FALSE(v().runEventHandler(jump));
    EXPECT_EQ(v().caret.index, 1);
    EXPECT_TRUE(v().callStack.empty());
    ASSERT_EQ(v().caret.queue.size(), 1u);
    EXPECT_EQ(v().caret.queue[0].name, "vibrate");
    EXPECT_EQ(v().caret.queue[0].attributes.at("x"), "1");

    CScriptBlock call("setonclick");
    // With call=1, it pushes a frame at the label, and the new caret starts with an empty queue.
    call.attributes = {{"file", "main.iet"}, {"label", "here"}, {"call", "1"}};
    EXPECT_FALSE(v().runEventHandler(call));
    EXPECT_EQ(v().callStack.size(), 1u);
    EXPECT_TRUE(v().caret.queue.empty());

    CScriptBlock handlerOnly("setonpush");
    // A handler alone still pushes a frame, with an empty file name, whose queue holds only the
    // handler tag.
    handlerOnly.attributes = {{"handler", "trophy"}};
    EXPECT_FALSE(v().runEventHandler(handlerOnly));
    EXPECT_EQ(v().callStack.size(), 2u);
    EXPECT_TRUE(v().caret.fileName.empty());
    ASSERT_EQ(v().caret.queue.size(), 1u);
    EXPECT_EQ(v().caret.queue[0].name, "trophy");

    CScriptBlock missing("setonclick");
    missing.attributes = {{"label", "nowhere"}, {"call", "1"}};
    EXPECT_TRUE(v().runEventHandler(missing));
    EXPECT_EQ(v().callStack.size(), 2u);

    CScriptBlock nothing("setonclick");
    // A block with no label or handler does nothing and still reports success.
    EXPECT_FALSE(v().runEventHandler(nothing));
}

TEST_F(VeltaneDispatcher, EventFilterDecidesWhetherHandlersRun) {
    harness.collectLog(1);
    CScriptBlock call("setonclick");
    call.attributes = {{"label", "here"}, {"call", "1"}};
    // result and fails set the Lua event filter; expected is runEventHandler's return and depth is
    // the call stack size after it. Result 2 refuses with true, 1 refuses with false, and 0 runs
    // the call. A failing filter runs the call too and is logged.
    struct Case {
        int result;
        bool fails;
        bool expected;
        size_t depth;
    } cases[] = {{2, false, true, 0}, {1, false, false, 0}, {0, false, false, 1}, {2, true, false, 2}};
    for (const Case &c : cases) {
        harness.lua().eventFilterResult = c.result;
        harness.lua().eventFilterFails = c.fails;
        EXPECT_EQ(v().runEventHandler(call), c.expected) << c.result;
        EXPECT_EQ(v().callStack.size(), c.depth) << c.result;
    }
    // Logged inside the call made before it, hence indented.
    EXPECT_EQ(harness.takeLogLines(),
              std::vector<std::string>{"  [Lua] EventFilter setonclick: event filter failed"});
}

// Two non-penetrating clicks in one frame push a single call. The penetrating click, the rollovers
// and the rollouts bring the count to five.
TEST_F(VeltaneDispatcher, LayerClicksActOncePerFrameUnlessPenetrating) {
    CScriptBlock handler("setonclick");
    handler.attributes = {{"label", "here"}, {"call", "1"}};
    v().onLayerEvent(ILayer::EVENT_CLICK, false, handler);
    v().onLayerEvent(ILayer::EVENT_CLICK, false, handler);
    EXPECT_EQ(v().callStack.size(), 1u);
    v().onLayerEvent(ILayer::EVENT_CLICK, true, handler);
    v().onLayerEvent(ILayer::EVENT_ROLLOVER, false, handler);
    v().onLayerEvent(ILayer::EVENT_ROLLOVER, false, handler);
    v().onLayerEvent(ILayer::EVENT_ROLLOUT, false, handler);
    v().onLayerEvent(ILayer::EVENT_ROLLOUT, false, handler);
    EXPECT_EQ(v().callStack.size(), 5u);

    // With avoidMode set, even a penetrating rollout is ignored.
    v().avoidMode = true;
    v().onLayerEvent(ILayer::EVENT_ROLLOUT, true, handler);
    EXPECT_EQ(v().callStack.size(), 5u);
}

TEST_F(VeltaneDispatcher, LayerEventsWaitOutOtherStates) {
    CScriptBlock handler("setonclick");
    handler.attributes = {{"label", "here"}, {"call", "1"}};
    // In transition wait, hide or dialog, each layer event is kept in pendingHandlers rather than
    // run; in WAIT, the next one runs at once.
    for (int32_t status :
         {CVeltane::STATUS_TRANSITION_WAIT, CVeltane::STATUS_HIDE, CVeltane::STATUS_DIALOG}) {
        v().caret.status = status;
        v().onLayerEvent(ILayer::EVENT_DRAGIN, false, handler);
    }
    EXPECT_EQ(v().pendingHandlers.size(), 3u);
    EXPECT_TRUE(v().callStack.empty());
    v().caret.status = CVeltane::STATUS_WAIT;
    v().onLayerEvent(ILayer::EVENT_DRAGIN, false, handler);
    EXPECT_EQ(v().callStack.size(), 1u);
}

// runDeferredCalls runs only what was queued before it started. A call deferred during a run waits
// for the next run, and each call runs once.
TEST_F(VeltaneDispatcher, DeferredCallsRunOnceInOrder) {
    std::vector<int> order;
    // This first call defers a third one while the queue is being run.
    v().defer([&] {
        order.push_back(1);
        v().defer([&] { order.push_back(3); });
    });
    v().defer([&] { order.push_back(2); });
    v().runDeferredCalls();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    v().runDeferredCalls();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Every tag of the table says what it may do, and the ones that reach outside the game are
// exactly those left off on purpose for marked blocks.
TEST_F(VeltaneDispatcher, EveryTagIsJudgedForForeignBlocks) {
    // A tag must have Outside reach exactly when it is in this set.
    const std::set<std::string> leftOff = {"file",       "httpget",   "httppost", "unison",  "openbrowser",
                                           "callnative", "tag",       "lua",      "debug",   "debugreload",
                                           "purchase",   "appreview", "trophy",   "autosave"};
    // getTagNames lists every tag of the table, so a new tag fails here until its reach agrees
    // with the set.
    for (const std::string &name : v().getTagNames())
        EXPECT_EQ(v().findTagReach(name) == trust::TagReach::Outside, leftOff.count(name) != 0) << name;
}

// A marked block of a tag left off does nothing, not even reach the Lua filter, and is logged
// with its values as worked out; a tag that acts inside the game runs; a macro, a call and a
// handler it starts open marked frames, a jump keeps the frame's mark.
TEST_F(VeltaneDispatcher, ForeignBlocksRunOnlyTagsThatActInsideTheGame) {
    // The refused trophy is logged with "$what" already expanded to "delete". Unlike var, it never
    // reaches the Lua filter.
    harness.collectLog(1);
    v().variables->setString("what", "delete");
    CScriptBlock refused("trophy", 1);
    refused.attributes = {{"command", "$what"}};
    refused.marked = true;
    harness.dispatch(refused);
    CScriptBlock allowed("var", 1);
    allowed.attributes = {{"name", "x"}, {"data", "1"}};
    allowed.marked = true;
    harness.dispatch(allowed);
    EXPECT_EQ(harness.lua().filteredTags, std::vector<std::string>{"var"});
    EXPECT_EQ(v().variables->getString("x"), "1");
    EXPECT_EQ(harness.takeLogLines(),
              std::vector<std::string>{"別の環境のセーブデータから来た [trophy command=\"delete\"] は、"
                                       "ゲームの外に働くおそれがあるため実行しませんでした。"});

    // Allowed tags, but not with a file of the player's outside the game data.
    const std::pair<const char *, AttributeMap> outside[] = {
        {"lyc", {{"id", "a"}, {"file", "/home/player/private.png"}}},
        {"lyc", {{"id", "a"}, {"file", "bg/../../private.png"}}},
        {"lyc", {{"id", "a"}, {"file", "bg.png"}, {"mask", "C:\\private.png"}}},
        {"lyc", {{"id", "a"}, {"file1", "\\private.png"}}},
        {"slider", {{"id", "s"}, {"background_path", "/home/player/private.png"}}},
        {"slider", {{"id", "s"}, {"controller_path", "ui/../../private.png"}}},
        {"font", {{"face", "/home/player/private.ttf"}}},
        {"font", {{"size", "20"}, {"rubyface", "fonts/../../private.ttf"}}},
        {"fontdefault", {{"face", "/dev/stdin"}}},
    };
    // Each entry is an allowed tag whose path attribute is absolute, climbs above the game data
    // with "..", names a drive, or starts with a backslash. Each must be refused with one log line
    // naming the tag.
    for (const auto &[tag, attributes] : outside) {
        CScriptBlock block(tag, 1);
        block.attributes = attributes;
        block.marked = true;
        harness.dispatch(block);
        const std::vector<std::string> lines = harness.takeLogLines();
        EXPECT_EQ(lines.size(), 1u) << tag << " " << attributes.begin()->first;
        for (const std::string &line : lines) {
            EXPECT_NE(line.find("ゲームの外に働くおそれがある"), std::string::npos) << line;
            EXPECT_NE(line.find(std::string("[") + tag + " "), std::string::npos) << line;
        }
    }
    // Relative paths, a plain font name, and a leading slash in a non-path attribute such as
    // profile must not be refused.
    const std::pair<const char *, AttributeMap> insideTheGame[] = {
        {"lyc", {{"id", "a"}, {"file", "bg/sky.png"}, {"profile", "/a"}}},
        {"font", {{"face", "IPAGothic"}, {"rubyface", "fonts/ruby.ttf"}}},
    };
    for (const auto &[tag, attributes] : insideTheGame) {
        CScriptBlock inside(tag, 1);
        inside.attributes = attributes;
        inside.marked = true;
        harness.dispatch(inside);
        for (const std::string &line : harness.takeLogLines())
            EXPECT_EQ(line.find("ゲームの外に働くおそれがある"), std::string::npos) << line;
    }

    // var is allowed, but not its queries of files anywhere on the system.
    for (const char *query : {"file_exists", "file_exist", "file_update_time", "file_crc"}) {
        // A marked probe is refused and logged with its file expanded. The same block unmarked
        // runs and sets probe, which is then erased so that the next query starts without it.
        CScriptBlock probe("var", 1);
        probe.attributes = {{"name", "probe"}, {"system", query}, {"file", "$where"}};
        v().variables->setString("where", "/etc/hostname");
        probe.marked = true;
        harness.dispatch(probe);
        EXPECT_EQ(v().variables->find("probe"), nullptr) << query;
        EXPECT_EQ(harness.takeLogLines(),
                  std::vector<std::string>{std::string("別の環境のセーブデータから来た [var file=\"/etc/hostname\" "
                                                       "name=\"probe\" system=\"") +
                                           query + "\"] は、ゲームの外に働くおそれがあるため実行しませんでした。"})
            << query;
        probe.marked = false;
        harness.dispatch(probe);
        EXPECT_NE(v().variables->find("probe"), nullptr) << "the game's own " << query;
        v().variables->erase("probe");
    }

    // The macro opened for a marked block gives a marked caret.
    CScriptBlock macro("show", 1);
    macro.marked = true;
    harness.dispatch(macro);
    EXPECT_TRUE(v().caret.marked) << "a macro of a marked block";
    // A jump inside the marked frame keeps the mark; only the return clears it.
    ASSERT_FALSE(v().jumpTo("here", "main.iet"));
    EXPECT_TRUE(v().caret.marked) << "a jump keeps the mark";
    ASSERT_FALSE(v().returnFromCall());
    EXPECT_FALSE(v().caret.marked) << "the return ends it";

    // A marked handler-only block pushes a marked frame and marks the queued tag. After the
    // return, the unmarked handler gives neither mark.
    CScriptBlock handler("setonpush");
    handler.attributes = {{"handler", "trophy"}};
    handler.marked = true;
    EXPECT_FALSE(v().runEventHandler(handler));
    EXPECT_TRUE(v().caret.marked);
    ASSERT_EQ(v().caret.queue.size(), 1u);
    EXPECT_TRUE(v().caret.queue[0].marked);
    ASSERT_FALSE(v().returnFromCall());
    handler.marked = false;
    EXPECT_FALSE(v().runEventHandler(handler));
    EXPECT_FALSE(v().caret.marked) << "the game's own handler";
    EXPECT_FALSE(v().caret.queue[0].marked);
}

} // namespace
} // namespace veltane
