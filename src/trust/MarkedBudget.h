// How much of a frame the marked blocks may take: the blocks a save from elsewhere brought, and
// what runs on their behalf, share a small time budget each frame, so that such a save cannot
// hold the game inside one frame, whatever its blocks cost.
#pragma once
#include <cstdint>
#include <functional>

namespace veltane {
namespace trust {

// The account of one frame's marked block work; the interpreter keeps one and asks it before
// each block it runs. What it promises:
// - A marked block may start while the marked work of the frame so far, summed over the marked
//   blocks that ran in it, is under kFrameBudgetMs. Once the sum reaches it, every further
//   marked block waits for the next frame (startFrame), where it runs first.
// - The check is between blocks: a block that started runs to its end, so a single block may
//   overrun the budget, and the first marked block of a frame always runs.
// - Only marked blocks are timed and only they wait. The game's own blocks are neither counted
//   nor held, whatever the marked ones spent; the interpreter's count of blocks per frame
//   bounds them as before.
// - Time is real time (platform::getRealTimeMs), which the headless driver's virtual clock
//   neither freezes nor moves, compared by unsigned subtraction so that the clock's wrap does
//   not matter. The real program never sets another clock; tests do (setClockForTests).
class CMarkedBudget {
public:
    // The marked block work one frame holds, in milliseconds.
    static constexpr uint32_t kFrameBudgetMs = 10;

    // A new frame: nothing spent yet.
    void startFrame() { spentMs = 0; }
    // Whether a marked block may start now.
    bool mayRunMarkedBlock() const { return spentMs < kFrameBudgetMs; }
    // The marked work of this frame so far (saturates instead of wrapping).
    uint32_t spentThisFrame() const { return spentMs; }

    // Times the dispatch of one block while it lives, and adds it to the frame's marked work
    // when the block is marked; a block of the game's own is not timed at all.
    class CTimedBlock {
    public:
        CTimedBlock(CMarkedBudget &budget, bool marked);
        ~CTimedBlock();
        CTimedBlock(const CTimedBlock &) = delete;
        CTimedBlock &operator=(const CTimedBlock &) = delete;

    private:
        CMarkedBudget *budget; // null for an unmarked block
        uint32_t startedMs = 0;
    };

    // Tests: every reading comes from clock (milliseconds, compared as the real clock's are)
    // instead of the real clock, so that a test decides how long each block takes; an empty
    // function goes back to the real clock.
    void setClockForTests(std::function<uint32_t()> clock) { testClock = std::move(clock); }

private:
    uint32_t now() const;
    void spend(uint32_t ms);

    uint32_t spentMs = 0;
    std::function<uint32_t()> testClock;
};

} // namespace trust
} // namespace veltane
