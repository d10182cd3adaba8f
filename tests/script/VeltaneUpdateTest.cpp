// The per-frame update: the run state, read marks, state changes and their entry actions.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "save/SaveData.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// Key code the tests send as the confirm input.
constexpr int KEY_ENTER = 13;

// Fixture with one unbooted harness per test; each test boots it with its own script where needed.
class VeltaneUpdate : public testing::Test {
protected:
    CVeltane &v() { return harness.veltane(); }
    // Names of the script's own tags dispatched since the last call.
    std::vector<std::string> ran() {
        std::vector<std::string> names;
        // Keeps only the six script tags these tests use, so other dispatched names do not affect
        // the comparisons.
        for (const std::string &name : harness.lua().filteredTags)
            if (name == "vibrate" || name == "trophy" || name == "purchase" || name == "appreview" ||
                name == "@" || name == "stop")
                names.push_back(name);
        // Clearing the list makes each call report only the tags dispatched since the previous
        // call.
        harness.lua().filteredTags.clear();
        return names;
    }
    CVeltaneHarness harness;
};

using Names = std::vector<std::string>;

// An empty boot script exits in the first frame with one forced save and writes
// s.status.fullscreenatexit as 0. A second frame stays in the exit state and still counts, so
// frameCounter reaches 2.
TEST_F(VeltaneUpdate, EmptyScriptExitsInTheFirstFrameWithAForcedSave) {
    ASSERT_FALSE(harness.boot(""));
    const int saves = harness.saves().saveRequests;
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_EXIT);
    EXPECT_EQ(harness.saves().saveRequests, saves + 1);
    EXPECT_TRUE(harness.saves().lastForce);
    EXPECT_EQ(v().variables->getString("s.status.fullscreenatexit"), "0");
    harness.runFrame();
    EXPECT_EQ(harness.status(), CVeltane::STATUS_EXIT);
    EXPECT_EQ(v().frameCounter, 2u);
}

TEST_F(VeltaneUpdate, BlocksRunToTheNextWaitAndOnAfterAClickInTheSameFrame) {
    ASSERT_FALSE(harness.boot("[vibrate]\n[trophy]\n[@]\n[purchase]\n[appreview]\n[stop]\n[vibrate]\n"));
    // One frame runs the blocks up to and including the click wait [@], then halts.
    harness.runFrame();
    EXPECT_EQ(ran(), (Names{"vibrate", "trophy", "@"}));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
    harness.runFrame();
    EXPECT_EQ(ran(), Names{});
    // A frame carrying Enter ends the wait and runs on through [stop] in the same frame; the final
    // [vibrate] never runs.
    harness.runFrame({KEY_ENTER});
    EXPECT_EQ(ran(), (Names{"purchase", "appreview", "stop"}));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    // A stop is not ended by input.
    harness.press(KEY_ENTER);
    EXPECT_EQ(ran(), Names{});
}

// [alreadyread] is block 0 and [vibrate] is block 1, and only block 1 gets a read mark. Reaching
// unread [@] during command skip turns the skip off and sets s.status.commandskip to 0.
TEST_F(VeltaneUpdate, ReadMarksSkipTheAlreadyreadBlockAndUnreadTextEndsCommandSkip) {
    ASSERT_FALSE(harness.boot("[alreadyread]\n[vibrate]\n[@]\n[trophy]\n"));
    v().setCommandSkip(true, true);
    harness.runFrame();
    const auto &marks = v().readMarks["main.iet"];
    EXPECT_FALSE(marks.count(0));
    EXPECT_TRUE(marks.count(1));
    // Unread text ended command skip, so the click wait holds.
    EXPECT_FALSE(v().commandSkip);
    EXPECT_EQ(v().variables->getString("s.status.commandskip"), "0");
    EXPECT_EQ(harness.status(), CVeltane::STATUS_CLICK_WAIT);
}

// Runs twice: once with blocks 0 to 2 marked read, once with skipUnread set. In both runs skip
// stays on at the first frame's click wait, and the second frame reaches the end.
// s.status.alreadyread reads 1 only in the run with read marks.
TEST(VeltaneUpdateSkip, CommandSkipGoesOnThroughReadTextOrWhenUnreadMaySkip) {
    for (bool unread : {false, true}) {
        CVeltaneHarness h;
        ASSERT_FALSE(h.boot("[vibrate]\n[@]\n[trophy]\n"));
        if (unread)
            h.veltane().skipUnread = true;
        else
            h.veltane().readMarks["main.iet"] = {0, 1, 2};
        h.veltane().setCommandSkip(true, true);
        h.runFrame();
        EXPECT_EQ(h.status(), CVeltane::STATUS_CLICK_WAIT) << unread;
        EXPECT_TRUE(h.veltane().commandSkip) << unread;
        EXPECT_EQ(h.veltane().variables->getString("s.status.alreadyread"), unread ? "0" : "1");
        // Skipping passes the click wait in the next frame and runs on to the end.
        h.runFrame();
        EXPECT_EQ(h.status(), CVeltane::STATUS_EXIT) << unread;
    }
}

TEST(VeltaneUpdateSkip, CaretIndexOutsideTheScriptIsTheEndOfTheFile) {
    // Negative indexes and indexes at or past the three-block length all count as the end of the
    // file, so the first frame exits.
    for (int32_t index : {-1, -100000, 3, 1000000}) {
        CVeltaneHarness h;
        ASSERT_FALSE(h.boot("[vibrate]\n[trophy]\n[purchase]\n"));
        h.veltane().caret.index = index;
        h.runFrame();
        EXPECT_EQ(h.status(), CVeltane::STATUS_EXIT) << index;
    }
}

// While the status is STATUS_LOADING, every value tried here is ignored by setStatus, including
// 15, and previousStatus stays STOP.
TEST_F(VeltaneUpdate, SetStatusWhileLoadingChangesNothing) {
    v().caret.status = CVeltane::STATUS_LOADING;
    v().caret.previousStatus = CVeltane::STATUS_STOP;
    for (int32_t s : {0, 1, 3, 5, 15}) {
        v().setStatus(s);
        EXPECT_EQ(v().caret.status, CVeltane::STATUS_LOADING);
        EXPECT_EQ(v().caret.previousStatus, CVeltane::STATUS_STOP);
    }
    // Only the restore leaves it.
    v().restoreStatus();
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_STOP);
}

// Entering the click wait makes one save request and calls onClickWaitIn. Leaving it for run calls
// onClickWaitOut and clears both the timed-wait flag and its deadline.
TEST_F(VeltaneUpdate, EntryActionsOfTheStates) {
    ASSERT_FALSE(harness.boot("[vibrate]\n"));
    v().onClickWaitIn = "waitIn";
    v().onClickWaitOut = "waitOut";
    v().caret.waitTime = true;
    v().caret.waitUntil = 5;
    const int saves = harness.saves().saveRequests;
    v().setStatus(CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(harness.saves().saveRequests, saves + 1);
    v().setStatus(CVeltane::STATUS_RUN);
    EXPECT_EQ(harness.lua().calls, (Names{"waitIn", "waitOut"}));
    EXPECT_FALSE(v().caret.waitTime);
    EXPECT_EQ(v().caret.waitUntil, 0u);
    // While skipping neither a click wait nor a stop saves.
    v().setCommandSkip(true, true);
    // With command skip on, entering STOP and then CLICK_WAIT adds no save requests.
    v().setStatus(CVeltane::STATUS_STOP);
    v().setStatus(CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(harness.saves().saveRequests, saves + 1);
    // A broken hook fails once and is dropped.
    harness.lua().failFunction = "waitIn";
    // The failing onClickWaitIn hook is cleared to an empty string after its one failed call.
    v().setStatus(CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(v().onClickWaitIn, "");
}

// Pending handlers run newest first, all before onHideOut. Afterwards the list is empty and the
// caret is back in the run state.
TEST_F(VeltaneUpdate, RestoreFromHideRunsPendingHandlersBeforeTheHideOutHandler) {
    ASSERT_FALSE(harness.boot("[vibrate]\n"));
    v().onHideOut = CScriptBlock("hideout", "handler", "trophy", 0);
    v().caret.setStatus(CVeltane::STATUS_HIDE);
    v().pendingHandlers.push_back(CScriptBlock("first", "handler", "vibrate", 0));
    v().pendingHandlers.push_back(CScriptBlock("second", "handler", "purchase", 0));
    v().restoreStatus();
    EXPECT_EQ(harness.lua().events, (Names{"second", "first", "hideout"}));
    EXPECT_TRUE(v().pendingHandlers.empty());
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_RUN);
}

// The deferred call runs in the first frame only, while onEnterFrame runs in each of the two
// frames.
TEST_F(VeltaneUpdate, DeferredCallsAndTheFrameHookRunOncePerFrame) {
    ASSERT_FALSE(harness.boot("[stop]\n"));
    int deferred = 0;
    v().defer([&] { ++deferred; });
    v().onEnterFrame = "frame";
    harness.runFrame();
    harness.runFrame();
    EXPECT_EQ(deferred, 1);
    EXPECT_EQ(harness.lua().calls, (Names{"frame", "frame"}));
}

} // namespace
} // namespace veltane
