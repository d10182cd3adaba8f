// Jumps, calls and returns: what changes, what must not, and the saved caret states.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "save/SaveData.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// Each test starts with main.iet loaded and the caret at main.iet index 2. The label indexes
// expected below (*here 1, *there 3, *entry 1) show that labels are not counted as blocks.
class VeltaneCaret : public testing::Test {
protected:
    void SetUp() override {
        harness.writeFile("main.iet", "[vibrate]\n*here\n[trophy]\n[appreview]\n*there\n[purchase]\n");
        harness.writeFile("sub.iet", "[vibrate]\n*entry\n[trophy]\n");
        std::string name = "main";
        // loadScript, jumpTo, callLabel and returnFromCall all report failure with true, so a
        // false result here means the script loaded.
        ASSERT_FALSE(harness.veltane().loadScript(name));
        // Starting mid-file at index 2 lets each test tell a kept or restored caret from one reset
        // to 0.
        harness.veltane().caret = CVeltane::CCaret("main.iet", 2);
    }
    CVeltane &v() { return harness.veltane(); }
    CVeltaneHarness harness;
};

// Covers an unknown label, a missing file and a path that climbs out with "../". After each one,
// every caret field set above must be unchanged.
TEST_F(VeltaneCaret, FailedJumpChangesNothing) {
    v().caret.queue.push_back(CScriptBlock("queued"));
    v().caret.setStatus(CVeltane::STATUS_STOP);
    v().caret.waitTime = true;
    for (auto target : {std::make_pair("nolabel", ""), std::make_pair("here", "missing.iet"),
                        std::make_pair("", "../main.iet")}) {
        // The streamed pair names the failing case in the test output.
        EXPECT_TRUE(v().jumpTo(target.first, target.second)) << target.first << target.second;
        EXPECT_EQ(v().caret.fileName, "main.iet");
        EXPECT_EQ(v().caret.index, 2);
        EXPECT_EQ(v().caret.queue.size(), 1u);
        EXPECT_EQ(v().caret.status, CVeltane::STATUS_STOP);
        EXPECT_TRUE(v().caret.waitTime);
    }
}

// A successful jump builds a fresh caret: the queued block is dropped, and both status and
// previousStatus become RUN, even from CLICK_WAIT.
TEST_F(VeltaneCaret, JumpReplacesTheWholeCaret) {
    v().caret.queue.push_back(CScriptBlock("queued"));
    v().caret.setStatus(CVeltane::STATUS_CLICK_WAIT);
    ASSERT_FALSE(v().jumpTo("there", ""));
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_EQ(v().caret.index, 3);
    EXPECT_TRUE(v().caret.queue.empty());
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_RUN);
    EXPECT_EQ(v().caret.previousStatus, CVeltane::STATUS_RUN);
    // An empty label with file "sub" lands on the first block, index 0, and the stored file name
    // gains ".iet".
    ASSERT_FALSE(v().jumpTo("", "sub"));
    EXPECT_EQ(v().caret.fileName, "sub.iet");
    EXPECT_EQ(v().caret.index, 0);
}

// A call whose jump fails must not leave a pushed caret or an opened local scope behind, and the
// caret must stay at index 2.
TEST_F(VeltaneCaret, FailedCallPushesNothing) {
    EXPECT_TRUE(v().callLabel("sub.iet", "nolabel", false));
    EXPECT_TRUE(v().callLabel("nofile.iet", "", false));
    EXPECT_TRUE(v().callStack.empty());
    EXPECT_EQ(v().variables->localScopeCount(), 0u);
    EXPECT_EQ(v().caret.index, 2);
}

// A call pushes the caller's caret and opens one local scope. The return pops both, restoring
// file, index and the CLICK_WAIT status.
TEST_F(VeltaneCaret, CallAndReturnKeepPositionStateAndScope) {
    v().caret.setStatus(CVeltane::STATUS_CLICK_WAIT);
    v().variables->setString("x", "global");
    ASSERT_FALSE(v().callLabel("sub", "entry", false));
    EXPECT_EQ(v().caret.fileName, "sub.iet");
    EXPECT_EQ(v().caret.index, 1);
    ASSERT_EQ(v().callStack.size(), 1u);
    ASSERT_EQ(v().variables->localScopeCount(), 1u);
    v().variables->topLocalScope()->setString("x", "local");
    // Inside the call, the local "x" hides the global one.
    EXPECT_EQ(v().variables->getString("x"), "local");

    EXPECT_FALSE(v().returnFromCall());
    EXPECT_EQ(v().caret.fileName, "main.iet");
    EXPECT_EQ(v().caret.index, 2);
    EXPECT_EQ(v().caret.status, CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(v().variables->localScopeCount(), 0u);
    // With the scope gone, the global value shows again.
    EXPECT_EQ(v().variables->getString("x"), "global");
    // A second return, with an empty call stack, fails.
    EXPECT_TRUE(v().returnFromCall());
}

TEST_F(VeltaneCaret, KeptCallsGoOnAfterAFailure) {
    // An empty target with keepOnFailure gives an empty caret for queued blocks.
    ASSERT_FALSE(v().callLabel("", "", true));
    EXPECT_TRUE(v().caret.fileName.empty());
    // The caret was still pushed, so a later return has a frame to go back to.
    EXPECT_EQ(v().callStack.size(), 1u);
    // A failed jump with keepOnFailure leaves the pushed caret and goes on.
    ASSERT_FALSE(v().callLabel("nofile.iet", "x", true));
    // Both caret and scope are pushed again although the jump to nofile.iet failed, so pushes and
    // returns stay paired.
    EXPECT_EQ(v().callStack.size(), 2u);
    EXPECT_EQ(v().variables->localScopeCount(), 2u);
}

// rightClickDepth counts calls made during right-click. A return that lowers it from 1 to 0 only
// decrements. A return that arrives when it is already 0 ends right-click and requests exactly one
// save.
TEST_F(VeltaneCaret, ReturnAtRightClickDepthZeroEndsRightClickAndSaves) {
    v().inRightClick = true;
    ASSERT_FALSE(v().callLabel("sub", "entry", false));
    EXPECT_EQ(v().rightClickDepth, 1);
    const int saves = harness.saves().saveRequests;
    EXPECT_FALSE(v().returnFromCall());
    EXPECT_EQ(v().rightClickDepth, 0);
    EXPECT_TRUE(v().inRightClick);
    EXPECT_EQ(harness.saves().saveRequests, saves);
    // Pushed by hand, with its matching scope, so this frame is not counted in rightClickDepth and
    // the next return finds depth 0.
    v().callStack.push_back(CVeltane::CCaret("main.iet", 0));
    v().variables->pushLocalScope();
    EXPECT_FALSE(v().returnFromCall());
    EXPECT_FALSE(v().inRightClick);
    EXPECT_EQ(harness.saves().saveRequests, saves + 1);
}

// Each row gives the live status, previousStatus and waitVideo, then the pair to be saved. For
// example, WAIT over RUN while waiting for video saves RUN over WAIT, while WAIT over STOP without
// video saves unchanged.
TEST(VeltaneCaretSavedForm, StatesMapAsRestoredGamesExpect) {
    struct Case {
        int32_t status, previous;
        bool waiting;
        int32_t savedStatus, savedPrevious;
    } cases[] = {
        {CVeltane::STATUS_WAIT, CVeltane::STATUS_RUN, true, CVeltane::STATUS_RUN, CVeltane::STATUS_WAIT},
        {CVeltane::STATUS_HIDE, CVeltane::STATUS_CLICK_WAIT, false, CVeltane::STATUS_CLICK_WAIT,
         CVeltane::STATUS_CLICK_WAIT},
        {CVeltane::STATUS_EXIT, CVeltane::STATUS_STOP, false, CVeltane::STATUS_STOP, CVeltane::STATUS_STOP},
        {CVeltane::STATUS_WAIT, CVeltane::STATUS_STOP, false, CVeltane::STATUS_WAIT, CVeltane::STATUS_STOP},
        {CVeltane::STATUS_CLICK_WAIT, CVeltane::STATUS_RUN, false, CVeltane::STATUS_CLICK_WAIT,
         CVeltane::STATUS_RUN},
        {CVeltane::STATUS_BACKLOG, CVeltane::STATUS_RUN, true, CVeltane::STATUS_RUN,
         CVeltane::STATUS_BACKLOG},
    };
    for (const Case &c : cases) {
        CVeltane::CCaret caret("a.iet", 1);
        caret.status = c.status;
        caret.previousStatus = c.previous;
        caret.waitVideo = c.waiting;
        EXPECT_EQ(caret.savedStatus(), c.savedStatus) << c.status;
        EXPECT_EQ(caret.savedPreviousStatus(), c.savedPrevious) << c.status;
    }
}

} // namespace
} // namespace veltane

namespace veltane {
namespace {

// Writes a version under key 1 and the caret under key 2, then reads key 2 into start. Callers may
// prefill start to see which fields reading replaces; the version read back is not checked.
CVeltane::CCaret roundTrip(CVeltane::CCaret &caret, CVeltane::CCaret start = CVeltane::CCaret()) {
    CSerializer writer;
    writer.writeInt32(1, 1);
    writer.writeObject(caret, 2);
    std::shared_ptr<CMemory> memory = writer.finish();
    CSerializer reader;
    reader.load(memory);
    int32_t version = 0;
    reader.readInt32(version, 1);
    reader.readObject(start, 2);
    return start;
}

TEST(VeltaneCaretSavedForm, RoundTripResumesAfterWaitsAndModalStates) {
    // A non-ASCII file name and text check that strings survive the round trip.
    CVeltane::CCaret waiting("シナリオ.iet", 7);
    waiting.status = CVeltane::STATUS_WAIT;
    waiting.waitTime = true;
    waiting.waitUntil = 1234;
    CScriptBlock queued("print", "data", "こんにちは", 3);
    waiting.queue.push_back(queued);
    waiting.queue.push_back(CScriptBlock("@", 4));
    waiting.currentBlock = CScriptBlock("wait", 6);
    waiting.currentBlock.attributes["time"] = "500";

    CVeltane::CCaret stale("old.iet", 1);
    stale.queue.push_back(CScriptBlock("left over"));
    // stale holds one left-over block; the expected queue size of 2 shows that reading replaces
    // the queue instead of appending to it.
    CVeltane::CCaret read = roundTrip(waiting, stale);
    EXPECT_EQ(read.fileName, "シナリオ.iet");
    EXPECT_EQ(read.index, 7);
    // A time wait is saved so that it resumes as RUN over WAIT, with waitTime and waitUntil
    // cleared.
    EXPECT_EQ(read.status, CVeltane::STATUS_RUN);
    EXPECT_EQ(read.previousStatus, CVeltane::STATUS_WAIT);
    EXPECT_FALSE(read.waitTime);
    EXPECT_EQ(read.waitUntil, 0u);
    ASSERT_EQ(read.queue.size(), 2u);
    EXPECT_EQ(read.queue[0].toTagText(), queued.toTagText());
    EXPECT_EQ(read.queue[1].name, "@");
    EXPECT_EQ(read.currentBlock.toTagText(), "[wait time=\"500\"]");
    EXPECT_EQ(read.currentBlock.line, 6);

    CVeltane::CCaret hidden("main.iet", 2);
    hidden.status = CVeltane::STATUS_HIDE;
    hidden.previousStatus = CVeltane::STATUS_CLICK_WAIT;
    // HIDE over CLICK_WAIT comes back as CLICK_WAIT for both statuses, with an empty queue.
    read = roundTrip(hidden);
    EXPECT_EQ(read.status, CVeltane::STATUS_CLICK_WAIT);
    EXPECT_EQ(read.previousStatus, CVeltane::STATUS_CLICK_WAIT);
    EXPECT_TRUE(read.queue.empty());
}

// The object under key 2 holds only a huge value under key 6. The absent keys must leave the
// caret's fields as they were, and the queue must not grow toward that count.
TEST(VeltaneCaretSavedForm, MissingKeysKeepTheCaretAndHugeCountsStayBounded) {
    CSerializer writer;
    writer.writeInt32(1, 1);
    writer.beginObject(2, true);
    writer.writeUInt32(0x7FFFFFFF, 6);
    writer.endObject();
    std::shared_ptr<CMemory> memory = writer.finish();
    CSerializer reader;
    reader.load(memory);
    CVeltane::CCaret caret("kept.iet", 9);
    caret.status = CVeltane::STATUS_STOP;
    caret.queue.push_back(CScriptBlock("gone"));
    reader.readObject(caret, 2);
    EXPECT_EQ(caret.fileName, "kept.iet");
    EXPECT_EQ(caret.index, 9);
    EXPECT_EQ(caret.status, CVeltane::STATUS_STOP);
    // Only a bound of 8 is checked, so whether "gone" survives is left open.
    EXPECT_LE(caret.queue.size(), 8u);
}

} // namespace
} // namespace veltane
