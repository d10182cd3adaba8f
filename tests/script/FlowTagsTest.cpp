// Flow-control tags: conditions, loops, jumps and calls, exit and return, stop and the click
// wait, tags built from text, Lua and native calls, and the right-click and avoid settings.
#include <filesystem>

#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "platform/PlatformServices.h"
#include "save/SaveData.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;
using Names = std::vector<std::string>;

class FlowTags : public testing::Test {
protected:
    // boot returns false on success; the script is main.iet, and jumping to *middle puts the caret
    // at index 1.
    void SetUp() override { ASSERT_FALSE(harness.boot("[vibrate]\n*middle\n[trophy]\n[stop]\n")); }
    CVeltane &v() { return harness.veltane(); }
    bool logged(const std::string &text) {
        // All pending lines are taken at once, so each call clears the log whether or not the text
        // was found.
        for (const std::string &line : harness.takeLogLines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    CVeltaneHarness harness;
};

TEST_F(FlowTags, IfTakesItsBranchOnlyForANonZeroEstimate) {
    const std::pair<const char *, bool> cases[] = {{"abc", false}, {"", false},   {"0", false}, {"-1", true},
                                                   {"2", true},    {" 7x", true}, {"x7", false}};
    for (const auto &c : cases) {
        for (const char *tag : {"if", "elseif", "loop"}) {
            // The caret starts at 5, and the hidden "\vindex" attribute gives the target of a
            // false condition, 9.
            v().caret.index = 5;
            CScriptBlock block(tag, "estimate", c.first, 1);
            block.attributes["\vindex"] = "9";
            harness.dispatch(block);
            // Only a leading number counts: " 7x" and "-1" are true, while "x7", "abc" and "" are
            // false like "0".
            EXPECT_EQ(v().caret.index, c.second ? 5 : 9) << tag << " " << c.first;
        }
    }
    // Without a target a false condition goes to the first block.
    v().caret.index = 5;
    harness.dispatch(CScriptBlock("if", "estimate", "0", 1));
    EXPECT_EQ(v().caret.index, 0);
    // "\vgoto" with "\vindex" moves the caret straight to the given block.
    harness.dispatch(CScriptBlock("\vgoto", "\vindex", "2", 0));
    EXPECT_EQ(v().caret.index, 2);
}

TEST_F(FlowTags, LoopRunsItsBodyUntilTheConditionTurnsFalse) {
    ASSERT_FALSE(harness.boot("[loop estimate=$t.n<3]\n[trophy]\n[/loop]\n[stop]\n", "loop.iet"));
    int passes = 0;
    harness.lua().onTag = [&](const CScriptBlock &block) {
        if (block.name == "trophy")
            v().variables->setInt("t.n", ++passes);
    };
    // A single frame runs the whole loop and stops at [stop].
    harness.runFrame();
    EXPECT_EQ(passes, 3);
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

TEST_F(FlowTags, JumpsAndCallsReportMissingPlacesAndChangeNothing) {
    harness.collectLog(1);
    harness.writeFile("sub.iet", "[purchase]\n*entry\n[appreview]\n[return]\n");
    v().caret.index = 1;
    for (const char *tag : {"jump", "call"}) {
        CScriptBlock block(tag, "label", "nowhere", 1);
        harness.dispatch(block);
        // A missing label is logged, and the caret and the call stack stay as they were.
        EXPECT_TRUE(logged("指定された場所は見つかりません。")) << tag;
        EXPECT_EQ(v().caret.fileName, "main.iet");
        EXPECT_EQ(v().caret.index, 1);
        EXPECT_TRUE(v().callStack.empty());
    }
    harness.dispatch(CScriptBlock("jump", "label", "middle", 1));
    EXPECT_EQ(v().caret.index, 1);
    CScriptBlock call("call", "file", "sub.iet", 1);
    call.attributes["label"] = "entry";
    // A call with both file and label pushes one frame and moves the caret into sub.iet.
    harness.dispatch(call);
    EXPECT_EQ(v().caret.fileName, "sub.iet");
    EXPECT_EQ(v().callStack.size(), 1u);
    // The frame runs sub.iet up to its [return], which pops the frame.
    harness.runFrame();
    // Back after the return; the stop of main ends the frame.
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
}

TEST_F(FlowTags, ReturnWithAnEmptyCallStackExitsWithAForcedSave) {
    const int saves = harness.saves().saveRequests;
    // With nothing to return to, return ends the game and requests a forced save with an empty
    // slot file.
    harness.dispatch(CScriptBlock("return", 1));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_EXIT);
    EXPECT_EQ(harness.saves().saveRequests, saves + 1);
    EXPECT_TRUE(harness.saves().lastForce);
    EXPECT_EQ(harness.saves().lastSlotFile, "");
}

TEST_F(FlowTags, StopAndClickWaitShowTheTextAndSaveUnlessSkipping) {
    test::CFakeTextLayer &text = harness.installTextLayer();
    v().autosaveMode = 2;
    v().autoModeAllowed = true;
    v().setAutoMode(true, false);
    int saves = harness.saves().saveRequests;
    // "@" is the click wait: it starts showing the text and, with the auto mode and autosave setup
    // above, saves to autosave.dat.
    harness.dispatch(CScriptBlock("@", 1));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(text.showStarts, 1);
    EXPECT_EQ(harness.saves().saveRequests, saves + 1);
    EXPECT_EQ(harness.saves().lastSlotFile, "autosave.dat");
    EXPECT_TRUE(v().autoMode); // only stop ends auto mode
    harness.dispatch(CScriptBlock("stop", 1));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    // stop keeps the status it replaced in previousStatus, turns auto mode off and requests
    // another save.
    EXPECT_EQ(v().caret.previousStatus, CVeltane::STATUS_CLICK_WAIT);
    EXPECT_FALSE(v().autoMode);
    EXPECT_EQ(harness.saves().saveRequests, saves + 2);

    v().setCommandSkip(true, true);
    saves = harness.saves().saveRequests;
    harness.dispatch(CScriptBlock("@", 1));
    // While skipping, the text is still shown (the count grows by one), but no save is requested.
    EXPECT_EQ(text.showStarts, 3);
    EXPECT_EQ(harness.saves().saveRequests, saves);
}

TEST_F(FlowTags, TagDispatchesABlockBuiltFromCommaText) {
    harness.collectLog(1);
    std::vector<CScriptBlock> seen;
    harness.lua().onTag = [&](const CScriptBlock &block) { seen.push_back(block); };
    harness.dispatch(CScriptBlock("tag", "data", "lyc,file,bg01,id,1", 3));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].name, "lyc");
    EXPECT_EQ(seen[1].attributes, (std::map<std::string, std::string>{{"file", "bg01"}, {"id", "1"}}));
    EXPECT_EQ(seen[1].line, 0);
    harness.takeLogLines();

    seen.clear();
    // An odd number of fields after the name is rejected: only the outer block is dispatched, and
    // an error is logged.
    harness.dispatch(CScriptBlock("tag", "data", "lyc,file", 3));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_TRUE(logged("パラメータが不正です。"));

    seen.clear();
    // A backslash before a comma keeps it inside a value.
    harness.dispatch(CScriptBlock("tag", "data", "vibrate,text,a\\,b,text,c", 3));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].attributes["text"], "c"); // a repeated name keeps the later value
}

TEST_F(FlowTags, CallluaPassesEveryAttributeAndReportsErrors) {
    harness.collectLog(1);
    CScriptBlock block("calllua", "function", "game.open", 1);
    block.attributes["page"] = "2";
    harness.dispatch(block);
    // Every attribute, function itself included, is passed in map order as name=value with a
    // trailing comma.
    EXPECT_EQ(harness.lua().calls, Names{"game.open(function=game.open,page=2,)"});
    harness.lua().failFunction = "game.open";
    harness.dispatch(block);
    EXPECT_TRUE(logged("function failed"));
}

TEST_F(FlowTags, RclickAllowsForAnythingButZeroAndAvoidStoresItsImage) {
    const std::pair<const char *, bool> cases[] = {{"0", false}, {"00", true}, {"", true}, {"1", true}};
    for (const auto &c : cases) {
        // Only exactly "0" disables the right click; "00" and an empty value enable it.
        harness.dispatch(CScriptBlock("rclick", "allow", c.first, 1));
        EXPECT_EQ(v().rightClickAllowed != 0, c.second) << c.first;
    }
    v().rightClickAllowed = 0;
    // A file attribute alone both enables the right click and stores the file; a later allow=0
    // keeps the file.
    harness.dispatch(CScriptBlock("rclick", "file", "menu.iet", 1));
    EXPECT_EQ(v().rightClickAllowed, 1);
    EXPECT_EQ(v().rightClickFile, "menu.iet");
    harness.dispatch(CScriptBlock("rclick", "allow", "0", 1));
    EXPECT_EQ(v().rightClickFile, "menu.iet");

    CScriptBlock avoid("avoid", "file", "boss.png", 1);
    avoid.attributes["windowbutton"] = "2";
    harness.dispatch(avoid);
    EXPECT_EQ(v().avoidImage, "boss.png");
    EXPECT_EQ(v().avoidWindowButton, 2);
    // An avoid tag without attributes clears both the image and the window button setting.
    harness.dispatch(CScriptBlock("avoid", 1));
    EXPECT_EQ(v().avoidImage, "");
    EXPECT_EQ(v().avoidWindowButton, 0);
}

TEST_F(FlowTags, CallnativeStoresTheResultOfALibraryInTheGameFolder) {
    namespace fs = std::filesystem;
    const fs::path native = fs::path(VELTANE_BINARY_DIR) / "native";
    const fs::path game = harness.gameFolder();
    fs::create_directories(game / "ext");
    // The libraries are copied into the game folder because modules are resolved relative to it.
    fs::copy_file(native / "libnativewithdelete.so", game / "ext" / "with.so");
    fs::copy_file(native / "libnativenodelete.so", game / "without.so");
    struct Case {
        const char *module;
        const char *expected;
    } cases[] = {
        {"ext\\with.dll", "<<hi"}, {"ext/with.so", "<<hi"}, {"without.so", ""},
        {"absent.so", ""},         {"../ext/with.so", ""},
    };
    for (const Case &c : cases) {
        CScriptBlock block("callnative", "module", c.module, 1);
        block.attributes["method"] = "Echo";
        block.attributes["param"] = "hi";
        block.attributes["result"] = "t.out";
        v().variables->setString("t.out", "before");
        harness.dispatch(block);
        EXPECT_EQ(v().variables->getString("t.out"), c.expected) << c.module;
    }
    // Releases the libraries loaded by the cases above.
    freeNativeLibraries();
}

} // namespace
} // namespace veltane
