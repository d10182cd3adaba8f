// Limits on runaway scenarios and oversized scripts: a self-calling call or macro stops at the
// call-depth limit, a loop without a wait ends each frame at the block budget and goes on in
// the next, and a script file over the size cap fails to load. Each is reported in the log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/VeltaneHarness.h"
#include "platform/Charset.h"
#include "resource/PackFile.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

const char *const kDepthMessage = "呼び出しの深さが上限の 10000 段に達したため、スクリプトを停止しました。";
const char *const kBudgetMessage = "1フレームに実行できるブロック数の上限 200000 に達しました。";

TEST(RunawayLimits, SelfCallingCallsAndMacrosStopAtTheDepthLimit) {
    struct Case {
        const char *name;
        const char *macros;
        const char *boot;
        const char *position; // of the block whose call was refused
    } cases[] = {
        {"macro", "*again\n[again]\n", "[again]\n[vibrate]\n", "macro.iet(2): "},
        {"call", "", "[vibrate]\n*top\n[call label=top]\n[trophy]\n", "main.iet(3): "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CVeltaneHarness harness;
        CVeltane &v = harness.veltane();
        harness.writeFile("macro.iet", c.macros);
        ASSERT_FALSE(harness.boot(c.boot));
        harness.collectLog(1);
        harness.lua().filteredTags.clear();
        harness.runFrame();
        // Stopped as the stop tag stops: the caller's next blocks never ran.
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
        EXPECT_EQ(v.callStack.size(), CVeltane::kMaxCallDepth);
        EXPECT_EQ(v.variables->localScopeCount(), CVeltane::kMaxCallDepth);
        for (const std::string &tag : harness.lua().filteredTags)
            EXPECT_TRUE(tag != "trophy" && (tag != "vibrate" || std::string(c.name) == "call")) << tag;
        std::vector<std::string> lines = harness.takeLogLines();
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines.back());
        // Indented by the call depth, up to 32 levels.
        EXPECT_EQ(lines[0], std::string(64, ' ') + c.position + kDepthMessage);
        // It stays stopped, and the game goes on drawing frames.
        harness.runFrame();
        EXPECT_EQ(harness.status(), CVeltane::STATUS_STOP);
        EXPECT_TRUE(harness.takeLogLines().empty());
    }
}

TEST(RunawayLimits, LoopWithoutAWaitEndsEachFrameAtTheBlockBudget) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // Two blocks a turn: the count after each frame tells how many blocks that frame ran.
    ASSERT_FALSE(harness.boot("*top\n[var name=n data=$n+1]\n[jump label=top]\n"));
    harness.collectLog(1);
    harness.runFrame();
    EXPECT_EQ(v.variables->getInt("n"), static_cast<int>(CVeltane::kMaxBlocksPerFrame / 2));
    EXPECT_EQ(harness.status(), CVeltane::STATUS_RUN);
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(std::string("main.iet(2): ") + kBudgetMessage, 0), 0u) << lines[0];
    // The script goes on where it was in the next frame; the limit is reported once.
    harness.runFrame();
    EXPECT_EQ(v.variables->getInt("n"), static_cast<int>(CVeltane::kMaxBlocksPerFrame));
    EXPECT_TRUE(harness.takeLogLines().empty());
}

TEST(RunawayLimits, ScriptOverTheSizeCapFailsToLoadLikeAMissingOne) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    harness.collectLog(1);
    std::string big = "[vibrate]\n";
    big.resize(static_cast<size_t>(CVeltane::kMaxScriptBytes) + 1, ';');
    harness.writeFile("big.iet", big);
    std::string name = "big.iet";
    EXPECT_TRUE(v.loadScript(name));
    EXPECT_EQ(v.findScript("big.iet"), nullptr);
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "big.iet: スクリプトファイルが上限の 67108864 バイトを超えているため、読み込みません。");
    // At the cap it loads.
    big.resize(static_cast<size_t>(CVeltane::kMaxScriptBytes));
    harness.writeFile("big.iet", big);
    EXPECT_FALSE(v.loadScript(name));
    ASSERT_NE(v.findScript("big.iet"), nullptr);
    EXPECT_EQ(v.findScript("big.iet")->blocks.size(), 1u);
}

// A version-0 archive whose entries "huge.iet" and "huge.png" both claim nearly 2 GiB: the file
// is sparse, holding only its index and a PNG header that declares a 16 x 16 picture.
void writeSparseArchive(const std::string &osPath) {
    constexpr uint32_t kEntryBytes = 0x7FFF0000u;
    auto word = [](uint32_t v) {
        std::string out;
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(v >> (8 * i)));
        return out;
    };
    const uint32_t dataStart = 7 + 2 * 268;
    std::string head = "pf0" + word(2);
    for (const char *name : {"huge.iet", "huge.png"}) {
        std::string record(260, '\0');
        record.replace(0, std::strlen(name), name);
        head += record + word(dataStart) + word(kEntryBytes);
    }
    head += std::string("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29);
    {
        std::ofstream out(osPath, std::ios::binary);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
    }
    std::filesystem::resize_file(osPath, static_cast<uint64_t>(dataStart) + kEntryBytes);
}

TEST(RunawayLimits, ArchiveEntriesClaimingGigabytesAreRefusedBeforeTheyAreRead) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    const std::string archive = harness.gameFolder() + "/root.pfs";
    writeSparseArchive(archive);
    setRootPackPath(archive);
    clearPackCaches();
    harness.collectLog(1);
    std::string name = "huge.iet";
    EXPECT_TRUE(v.loadScript(name));
    harness.dispatchText("[lyc id=a file=huge.png]");
    EXPECT_EQ(v.findLayer("a"), nullptr);
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "huge.iet: スクリプトファイルが上限の 67108864 バイトを超えているため、読み込みません。");
    EXPECT_NE(lines[1].find(
                  "[lyc file=\"huge.png\" id=\"a\"] 指定されたファイルは見つからないか、非対応形式です。"),
              std::string::npos)
        << lines[1];
}

} // namespace
} // namespace veltane
