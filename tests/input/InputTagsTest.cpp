// The keyconfig and mouse tags through the interpreter harness.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "platform/CursorVisibility.h"
#include "script/VeltaneKeyConfig.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

TEST(InputTags, KeyconfigRebindsAndUnbindsRoles) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // Code 136 is a wheel step. It sets the role's wheel-up flag instead of joining the key set,
    // which holds only 32.
    harness.dispatchText("[keyconfig role=0 keys=\"32,136\"]");
    EXPECT_EQ(v.keyConfig->getBindings().at(0), std::set<int32_t>{32});
    EXPECT_TRUE(v.keyConfig->hasWheelUp(0));
    EXPECT_FALSE(v.keyConfig->hasWheelDown(0));

    harness.sampleInput({13});
    EXPECT_FALSE(harness.roleFired(0));
    harness.sampleInput({});
    harness.sampleInput({32});
    EXPECT_TRUE(harness.roleFired(0));

    // A keyconfig tag without keys empties the role's key set and clears its wheel flags.
    harness.dispatchText("[keyconfig role=0]");
    EXPECT_TRUE(v.keyConfig->getBindings().at(0).empty());
    EXPECT_FALSE(v.keyConfig->hasWheelUp(0));
    // Key 32 has been held since the earlier sample. A frame with no keys lets the next sample be
    // a fresh press again.
    harness.sampleInput({});
    harness.sampleInput({32});
    EXPECT_FALSE(harness.roleFired(0));
}

TEST(InputTags, KeyconfigWithoutRoleReportsAndChangesNothing) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    // A freshly built config supplies the default bindings, which the rejected tag must leave
    // unchanged.
    CVeltane::CVeltaneKeyConfig defaults;
    harness.veltane().caret.fileName = "main.iet";
    harness.dispatchText("[keyconfig keys=32]");
    EXPECT_EQ(harness.veltane().keyConfig->getBindings(), defaults.getBindings());
    EXPECT_EQ(harness.takeLogLines(),
              std::vector<std::string>{"main.iet(1): [keyconfig keys=\"32\"] roleパラメータが必要です。"});
}

TEST(InputTags, MouseMovesHidesAndTimesTheCursor) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    v.frameTime = 5000;
    // frameTime 5000 becomes lastMouseMove, so the 2000 ms autohide delay counts from the frame in
    // which the tag ran.
    harness.dispatchText("[mouse left=30 top=40 hide=1 autohide=2000]");
    EXPECT_EQ(harness.inputSampler().warpedWindow, test::HARNESS_WINDOW);
    EXPECT_TRUE(v.cursorHidden);
    EXPECT_FALSE(platform::isCursorVisible());
    EXPECT_EQ(v.cursorAutoHideMs, 2000u);
    EXPECT_EQ(v.lastMouseMove, 5000u);

    harness.dispatchText("[mouse hide=0][mouse left=1]");
    EXPECT_FALSE(v.cursorHidden);
    EXPECT_TRUE(platform::isCursorVisible());

    // The cursor is hidden directly to show that autohide=0 makes it visible again, not only that
    // it stops the timer.
    platform::setCursorVisible(false);
    harness.dispatchText("[mouse autohide=0]");
    EXPECT_EQ(v.cursorAutoHideMs, 0u);
    EXPECT_TRUE(platform::isCursorVisible());
}

} // namespace
} // namespace veltane
