// The tag table: shared handlers, the no-op names and what falls through to the macros.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"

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

} // namespace
} // namespace veltane
