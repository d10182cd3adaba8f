// The tag table: shared handlers, the no-op names and what falls through to the macros.
#include <gtest/gtest.h>

#include <random>

#include "common/VeltaneHarness.h"
#include "display/Stage.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

TEST(VeltaneTagTable, NamesOfOneGroupReachOneHandler) {
    CVeltaneHarness harness;
    const std::vector<std::vector<std::string>> groups = {
        {"lua", "statusbar", "vibrate", "purchase", "appreview", "trophy"},
        {"linkreset", "linkenable"},
        {"splay", "sfadein"},
        {"sfadeout", "sstop"},
        {"seplay", "sefadein"},
        {"sefadeout", "sestop"},
        {"if", "elseif", "loop"},
        {"httpget", "httppost"},
        {"lydel", "animedel"},
    };
    for (const auto &group : groups) {
        // A group is registered as a whole, together with its handler.
        CVeltane::TagHandler first = harness.veltane().findTagHandler(group[0]);
        for (const std::string &name : group)
            EXPECT_EQ(harness.veltane().findTagHandler(name), first) << name;
    }
    EXPECT_EQ(harness.veltane().findTagHandler("vibrate"), &CVeltane::tagNoOp);
    EXPECT_EQ(harness.veltane().findTagHandler("macroadd"), &CVeltane::tagMacroadd);
    EXPECT_EQ(harness.veltane().findTagHandler("macrodel"), &CVeltane::tagMacrodel);
}

TEST(VeltaneTagTable, NoOpNamesRunSilently) {
    CVeltaneHarness harness;
    harness.collectLog(2);
    harness.dispatchText("[lua][/lua][statusbar text=a][vibrate][purchase][appreview][trophy]");
    EXPECT_TRUE(harness.takeLogLines().empty());
    EXPECT_TRUE(harness.veltane().callStack.empty());
}

TEST(VeltaneTagTable, NamesOutsideTheTableGoToTheMacros) {
    CVeltaneHarness harness;
    harness.writeFile("macro.iet", "*else\n[return]\n*/if\n[return]\n*/loop\n[return]\n*Macroadd\n[return]\n"
                                   "*VIBRATE\n[return]\n");
    harness.veltane().macroFiles = {"macro.iet"};
    for (const char *name : {"else", "/if", "/loop", "Macroadd", "VIBRATE"}) {
        harness.dispatch(CScriptBlock(name, 3));
        ASSERT_EQ(harness.veltane().callStack.size(), 1u) << name;
        EXPECT_EQ(harness.veltane().caret.fileName, "macro.iet");
        harness.veltane().returnFromCall();
    }
}

TEST(VeltaneObject, RandomDrawsAreTheLowSixteenBitsOfTheGenerator) {
    CVeltaneHarness harness;
    harness.veltane().seedRandom(42);
    std::mt19937 reference(42);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(harness.veltane().nextRandom(), reference() & 0xFFFFu);
}

TEST(VeltaneObject, ConstructionLeavesTheDocumentedDefaults) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    EXPECT_TRUE(v.skipAllowed);
    EXPECT_FALSE(v.isSkipping());
    v.controlSkip = true;
    EXPECT_TRUE(v.isSkipping());
    v.skipAllowed = false;
    EXPECT_FALSE(v.isSkipping());
    v.debugSkipTarget = 5;
    EXPECT_FALSE(v.isSkipping());
    EXPECT_EQ(v.rightClickFile, "rclick.iet");
    EXPECT_EQ(v.backLogMessageLayer, "backlog");
    EXPECT_EQ(v.autoModeStopByClick, 1);
    EXPECT_EQ(v.caret.status, CVeltane::STATUS_RUN);
    EXPECT_EQ(v.scriptEncoding, 2);
    EXPECT_NE(v.stage->getRenderer(), nullptr);
    EXPECT_EQ(v.stage->getScreenWidth(), 800);
    // Apostrophes quote strings in expressions.
    EXPECT_EQ(v.variables->evaluate("'a'+'b'"), "ab");
}

} // namespace
} // namespace veltane
