// The time budget of marked blocks (a foreign save's), on a clock the test steps: each block
// "takes" the milliseconds of its cost attribute while it is dispatched, so how many blocks a
// frame runs follows from the rule alone, never from the machine's speed. The rule: a marked
// block starts while the frame's marked work is under 10 ms, so 4 ms blocks run three a frame
// (0, 4 and 8 ms spent before each; 12 after).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/VeltaneHarness.h"
#include "language/ScriptBlock.h"
#include "trust/MarkedBudget.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// One block queued by hand: a var (named label) that takes costMs, or a call of *sub.
struct Queued {
    const char *label;
    bool marked;
    uint32_t costMs;
};

CScriptBlock queued(const Queued &q) {
    CScriptBlock block(std::string(q.label) == "call" ? "call" : "var");
    if (block.name == "call")
        block.attributes = {{"label", "sub"}};
    else
        block.attributes = {{"name", q.label}, {"data", "1"}, {"cost", std::to_string(q.costMs)}};
    block.marked = q.marked;
    return block;
}

TEST(MarkedBudget, MarkedBlocksStopForTheFrameOnceTheirWorkReachesTheBudget) {
    // After the queue, the game's own line "end" runs. *sub's lines take 4 ms each but the
    // last, which takes the whole budget, as its return does.
    const std::string boot = "[var name=end data=1]\n[stop]\n"
                             "*sub\n"
                             "[var name=s1 data=1 cost=4]\n[var name=s2 data=1 cost=4]\n"
                             "[var name=s3 data=1 cost=4]\n[var name=s4 data=1 cost=10]\n"
                             "[return cost=10]\n";
    struct Case {
        const char *what;
        uint32_t clockStart;
        std::vector<Queued> queue;
        // What ran in each frame, in order: vars by name, call and return by tag.
        std::vector<std::vector<std::string>> frames;
    };
    const std::vector<Queued> sevenOf4ms = {{"m1", true, 4}, {"m2", true, 4}, {"m3", true, 4}, {"m4", true, 4},
                                            {"m5", true, 4}, {"m6", true, 4}, {"m7", true, 4}};
    const std::vector<std::vector<std::string>> threeAFrame = {
        {"m1", "m2", "m3"}, {"m4", "m5", "m6"}, {"m7", "end"}};
    std::vector<std::string> thirtyAndEnd(30, "z");
    thirtyAndEnd.push_back("end");
    const Case cases[] = {
        {"4 ms marked blocks run three a frame, in order", 5000, sevenOf4ms, threeAFrame},
        {"the same across the clock's wrap", 0xFFFFFFF6u, sevenOf4ms, threeAFrame},
        {"work that adds up to exactly the budget stops the frame", 5000,
         {{"a", true, 6}, {"b", true, 4}, {"c", true, 1}},
         {{"a", "b"}, {"c", "end"}}},
        {"a 50 ms block runs alone in its frame and the next waits",
         5000,
         {{"a", true, 50}, {"b", true, 50}, {"c", true, 4}},
         {{"a"}, {"b"}, {"c", "end"}}},
        {"blocks that take no time are not held", 5000, std::vector<Queued>(30, Queued{"z", true, 0}),
         {thirtyAndEnd}},
        // The game's own blocks take 100 ms each: they count for nothing, and they still run
        // after the marked ones spent the frame (u3), while the next marked one waits.
        {"the game's own blocks in the same queue are neither counted nor held",
         5000,
         {{"u1", false, 100},
          {"m1", true, 4},
          {"u2", false, 100},
          {"m2", true, 4},
          {"m3", true, 4},
          {"u3", false, 100},
          {"m4", true, 4},
          {"u4", false, 100}},
         {{"u1", "m1", "u2", "m2", "m3", "u3"}, {"m4", "u4", "end"}}},
        // A marked call opens a marked frame: the script lines it runs are marked too (s4
        // waits), and so is its return (it waits once s4 spent the budget); the caller's own
        // line after it is not (it runs in the frame that the return spent).
        {"the lines a marked call runs are marked, its return too, the caller's next line not", 5000,
         {{"call", true, 0}},
         {{"call", "s1", "s2", "s3"}, {"s4"}, {"return", "end"}}},
        // The return's own time is marked work: the caller's next marked block waits for it.
        {"a marked call's return spends the budget", 5000,
         {{"call", true, 0}, {"m", true, 1}},
         {{"call", "s1", "s2", "s3"}, {"s4"}, {"return"}, {"m", "end"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CVeltaneHarness harness;
        CVeltane &v = harness.veltane();
        uint32_t clock = c.clockStart;
        v.markedBudget.setClockForTests([&clock] { return clock; });
        std::vector<std::vector<std::string>> ran(1);
        harness.lua().onTag = [&](const CScriptBlock &block) {
            if (block.name == "var")
                ran.back().push_back(block.attributes.at("name"));
            else if (block.name == "call" || block.name == "return")
                ran.back().push_back(block.name);
            if (auto cost = block.attributes.find("cost"); cost != block.attributes.end())
                clock += static_cast<uint32_t>(std::stoul(cost->second));
        };
        ASSERT_FALSE(harness.boot(boot));
        for (const Queued &q : c.queue)
            v.caret.queue.push_back(queued(q));
        for (int frame = 0; frame < 10 && harness.getString("end") != "1"; ++frame) {
            harness.runFrame();
            ran.emplace_back();
        }
        ran.pop_back();
        EXPECT_EQ(ran, c.frames);
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
    }
}

} // namespace
} // namespace veltane
