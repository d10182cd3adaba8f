// The foreign session's account as tables: memory kept by kind and in all, the files and bytes
// that marked writes leave, and the pixels of one picture, each under, at and past its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/Watchdog.h"
#include "trust/MarkedSpending.h"

namespace veltane::trust {
namespace {

constexpr uint64_t kVariables = CMarkedSpending::kVariableBytes;
constexpr uint64_t kSession = CMarkedSpending::kSessionBytes;

// Memory: each kind within its bound and all of them within the session's; a refused charge
// changes nothing, and what is given back makes room again, never below zero.
TEST(MarkedSpending, MemoryIsKeptUpToEachBoundAndNoFurther) {
    enum class Op { Keep, LetGo, Change };
    struct Step {
        Op op;
        KeptKind kind;
        uint64_t bytes;    // keep, letGo; change: the old size
        uint64_t newBytes; // change: the new size
        bool allowed;      // what keep or change answers
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        uint64_t variables, pictures, lua; // kept afterwards
    };
    constexpr auto V = KeptKind::Variables;
    constexpr auto P = KeptKind::Pictures;
    constexpr auto L = KeptKind::Lua;
    const Case cases[] = {
        {"variables up to their bound in parts",
         {{Op::Keep, V, kVariables - 1, 0, true}, {Op::Keep, V, 1, 0, true}, {Op::Keep, V, 0, 0, true}},
         kVariables,
         0,
         0},
        {"variables one byte past their bound",
         {{Op::Keep, V, kVariables, 0, true}, {Op::Keep, V, 1, 0, false}},
         kVariables,
         0,
         0},
        {"variables past their bound in one sum", {{Op::Keep, V, kVariables + 1, 0, false}}, 0, 0, 0},
        {"a sum that would wrap", {{Op::Keep, V, 1, 0, true}, {Op::Keep, L, UINT64_MAX, 0, false}}, 1, 0, 0},
        {"pictures and Lua up to the session's bound, beside the variables",
         {{Op::Keep, V, kVariables, 0, true},
          {Op::Keep, P, kSession - kVariables - 1, 0, true},
          {Op::Keep, L, 1, 0, true},
          {Op::Keep, L, 1, 0, false},
          {Op::Keep, P, 1, 0, false}},
         kVariables,
         kSession - kVariables - 1,
         1},
        {"a full session leaves the variables no room under their own bound",
         {{Op::Keep, P, kSession, 0, true}, {Op::Keep, V, 1, 0, false}},
         0,
         kSession,
         0},
        {"one kind's bytes given back make room for another",
         {{Op::Keep, L, kSession, 0, true},
          {Op::LetGo, L, 2, 0, true},
          {Op::Keep, P, 2, 0, true},
          {Op::Keep, V, 1, 0, false}},
         0,
         2,
         kSession - 2},
        {"giving back stops at zero and touches no other kind",
         {{Op::Keep, V, 10, 0, true},
          {Op::Keep, P, 5, 0, true},
          {Op::LetGo, V, 4, 0, true},
          {Op::LetGo, V, 100, 0, true},
          {Op::LetGo, L, 100, 0, true},
          {Op::Keep, V, kVariables, 0, true}},
         kVariables,
         5,
         0},
        {"a change charges its growth up to the bound",
         {{Op::Change, V, 0, kVariables - 5, true},
          {Op::Change, V, 5, 10, true},
          {Op::Change, V, 10, 11, false}},
         kVariables,
         0,
         0},
        {"a change past the bound changes nothing, one that shrinks gives back",
         {{Op::Keep, V, kVariables - 3, 0, true},
          {Op::Change, V, 100, 104, false},
          {Op::Change, V, 100, 103, true},
          {Op::Change, V, kVariables, 1, true},
          {Op::Change, V, 1, 1, true}},
         1,
         0,
         0},
        {"a change is judged by the session's bound too",
         {{Op::Keep, P, kSession - 1, 0, true}, {Op::Change, L, 7, 9, false}, {Op::Change, L, 7, 8, true}},
         0,
         kSession - 1,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CMarkedSpending spending;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            switch (step.op) {
            case Op::Keep:
                EXPECT_EQ(spending.keep(step.kind, step.bytes), step.allowed) << "step " << i;
                break;
            case Op::LetGo:
                spending.letGo(step.kind, step.bytes);
                break;
            case Op::Change:
                EXPECT_EQ(spending.change(step.kind, step.bytes, step.newBytes), step.allowed)
                    << "step " << i;
                break;
            }
        }
        EXPECT_EQ(spending.kept(KeptKind::Variables), c.variables);
        EXPECT_EQ(spending.kept(KeptKind::Pictures), c.pictures);
        EXPECT_EQ(spending.kept(KeptKind::Lua), c.lua);
        EXPECT_EQ(spending.keptInAll(), c.variables + c.pictures + c.lua);
    }
}

// Disk: new names up to the count of files, bytes up to their bound, each name by its latest
// size; a refused write charges nothing.
TEST(MarkedSpending, FilesAreWrittenUpToTheirCountAndBytes) {
    constexpr uint64_t W = CMarkedSpending::kWrittenBytes;
    struct Write {
        std::string name;
        uint64_t bytes;
        bool allowed;
    };
    struct Case {
        const char *what;
        std::vector<Write> writes;
        uint32_t files;
        uint64_t bytes;
    };
    std::vector<Write> everyFile;
    for (uint32_t i = 0; i < CMarkedSpending::kWrittenFiles; ++i)
        everyFile.push_back({"fill" + std::to_string(i) + ".dat", 1, true});
    std::vector<Write> oneFileMore = everyFile;
    oneFileMore.push_back({"one-more.dat", 0, false});
    oneFileMore.push_back({"fill0.dat", 3, true});
    oneFileMore.push_back({"セーブ.dat", 1, false});
    const Case cases[] = {
        {"as many files as the bound", everyFile, CMarkedSpending::kWrittenFiles,
         CMarkedSpending::kWrittenFiles},
        {"no new name past it, a name written again still", oneFileMore, CMarkedSpending::kWrittenFiles,
         CMarkedSpending::kWrittenFiles + 2},
        {"bytes up to their bound, then none for a new name",
         {{"a.dat", W - 1, true}, {"b.png", 1, true}, {"c.dat", 0, true}, {"d.dat", 1, false}},
         3,
         W},
        {"in one write past the bound", {{"a.dat", W + 1, false}}, 0, 0},
        {"a name written again counts its latest size",
         {{"a.dat", W, true}, {"a.dat", 1, true}, {"b.dat", W - 1, true}, {"b.dat", W, false}},
         2,
         W},
        {"a refused write leaves the name's size as it was",
         {{"a.dat", 10, true}, {"b.dat", W - 10, true}, {"a.dat", 11, false}, {"a.dat", 9, true}},
         2,
         W - 1},
        {"a size that would wrap", {{"a.dat", 1, true}, {"b.dat", UINT64_MAX, false}}, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CMarkedSpending spending;
        for (const Write &write : c.writes)
            EXPECT_EQ(spending.mayWriteFile(write.name, write.bytes), write.allowed) << write.name;
        EXPECT_EQ(spending.filesWritten(), c.files);
        EXPECT_EQ(spending.bytesWritten(), c.bytes);
    }
}

// One picture: at most 16 Mi pixels, however its sides are shaped, with sizes whose product
// would not fit 64 bits among them.
TEST(MarkedSpending, APictureMayHaveUpTo16MiPixels) {
    constexpr uint64_t kPixels = CMarkedSpending::kPicturePixels;
    struct Case {
        uint64_t width, height;
        bool allowed;
    };
    const Case cases[] = {
        {4096, 4096, true},
        {4097, 4096, false},
        {4096, 4097, false},
        {1, kPixels, true},
        {kPixels, 1, true},
        {1, kPixels + 1, false},
        {kPixels + 1, 1, false},
        {uint64_t{1} << 32, uint64_t{1} << 32, false}, // the product wraps to 0
        {(uint64_t{1} << 32) + 1, (uint64_t{1} << 32) - 1, false},
        {UINT64_MAX, UINT64_MAX, false},
        {0, UINT64_MAX, true}, // no pixels to make
        {UINT64_MAX, 0, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CMarkedSpending::mayDecodePicture(c.width, c.height), c.allowed)
            << c.width << " x " << c.height;
}

// The loader thread keeps pictures while the interpreter keeps variables and writes: every
// charge counted once, none past a bound, all given back in the end.
TEST(MarkedSpendingThread, ThreadsShareOneAccount) {
    CMarkedSpending spending;
    constexpr int kRounds = 2000;
    constexpr uint64_t kChunk = CMarkedSpending::kMiB;
    std::vector<std::thread> threads;
    std::vector<int> refused(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const KeptKind kind = t % 2 == 0 ? KeptKind::Pictures : KeptKind::Variables;
            for (int i = 0; i < kRounds; ++i) {
                if (spending.keep(kind, kChunk * 40))
                    spending.letGo(kind, kChunk * 40);
                else
                    ++refused[t];
                spending.mayWriteFile("thread" + std::to_string(t) + ".dat", static_cast<uint64_t>(i));
            }
        });
    }
    testing::joinWithin(threads, "the threads that charge the account");
    EXPECT_EQ(spending.keptInAll(), 0u);
    EXPECT_EQ(spending.filesWritten(), 4u);
    EXPECT_EQ(spending.bytesWritten(), 4u * (kRounds - 1));
    // The two threads of variables may refuse each other (80 MiB would pass 64 MiB); the
    // pictures always fit beside them.
    EXPECT_EQ(refused[0] + refused[2], 0);
}

} // namespace
} // namespace veltane::trust
