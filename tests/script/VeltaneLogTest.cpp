// Log levels, indentation, the error prefix, output modes and masked secrets.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "platform/Charset.h"
#include "resource/StringFunctions.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

const char *const UNDEFINED = "未知のタグ、または未定義のマクロです。";

TEST(VeltaneLog, LevelsFilterLines) {
    CVeltaneHarness harness;
    // collectLog sets the level up to which lines are kept; at level 1 the dispatched tag leaves
    // no line of its own, and the level-2 warning below is filtered out too, so only "error 7" is
    // kept.
    harness.collectLog(1);
    harness.dispatch(CScriptBlock("vibrate", 4));
    harness.veltane().log(1, "error %d", 7);
    harness.veltane().log(2, "warning");
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{"error 7"});

    // At level 3 the dispatched tag is echoed as its bracketed tag text, which the level-1 run
    // above did not keep.
    harness.collectLog(3);
    harness.dispatch(CScriptBlock("vibrate"));
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{"[vibrate]"});

    // With debugMode 0 nothing is logged at all, even a level-1 line that the collected level
    // would otherwise keep.
    harness.veltane().debugMode = 0;
    harness.veltane().log(1, "silent");
    EXPECT_TRUE(harness.takeLogLines().empty());
}

TEST(VeltaneLog, CallDepthIndentsTwoBlanksPerCall) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    // Two call frames give four leading blanks, two per entry in callStack, and reportError
    // indents its lines in the same way as log does.
    harness.veltane().callStack.resize(2);
    harness.veltane().log(1, "deep");
    harness.veltane().reportError(1, CScriptBlock("x"), "bad");
    EXPECT_EQ(harness.takeLogLines(), (std::vector<std::string>{"    deep", "    [x] bad"}));
}

TEST(VeltaneLog, ErrorReportsStartWithFileLineAndTagText) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    // The caret's file name prefixes reports for blocks that carry a line but no file of their
    // own.
    harness.veltane().caret.fileName = "main.iet";
    CScriptBlock block("nosuchtag", 12);
    block.attributes["a"] = "1";
    harness.dispatch(block);

    // A block with its own file name uses that name instead of the caret's, and a negative line is
    // printed as its absolute value, so -7 gives "hook.lua(7)".
    CScriptBlock fromLua("other", -7);
    fromLua.file = "hook.lua";
    harness.veltane().reportError(1, fromLua, "lua %s", "line");
    // This block has no line, so its report gets no "file(line): " prefix even though the caret
    // still names main.iet.
    harness.veltane().reportError(1, CScriptBlock("bare"), "none");
    EXPECT_EQ(harness.takeLogLines(),
              (std::vector<std::string>{std::string("main.iet(12): [nosuchtag a=\"1\"] ") + UNDEFINED,
                                        "hook.lua(7): [other] lua line", "[bare] none"}));
}

TEST(VeltaneLog, ConsoleModeWritesUtf8ToStderrAndBuffersNothing) {
    // Shift_JIS scripts: the message and the Shift_JIS tag name both come out as UTF-8.
    CVeltaneHarness harness(0);
    // debugMode 1 is the console mode: each line goes to stderr as UTF-8, and getLogBuffer stays
    // empty, as checked at the end.
    harness.veltane().debugMode = 1;
    harness.veltane().debugLevel = 1;
    harness.veltane().caret.fileName = "main.iet";
    // The tag name is given as Shift_JIS bytes, so the expected UTF-8 output shows that both the
    // name and the message are converted for the console.
    std::string sjisName = utf8ToShiftJis("未定義");
    testing::internal::CaptureStderr();
    harness.dispatch(CScriptBlock(sjisName, 3));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, std::string("main.iet(3): [未定義] ") + UNDEFINED + "\n");
    EXPECT_TRUE(harness.veltane().getLogBuffer().empty());
}

TEST(VeltaneLog, ChannelModeBuffersShiftJisText) {
    CVeltaneHarness harness(0);
    harness.collectLog(1);
    // Capturing stderr here shows that the buffering mode set up by collectLog writes nothing to
    // the console.
    testing::internal::CaptureStderr();
    harness.veltane().reportError(1, CScriptBlock("t"), "x");
    EXPECT_TRUE(testing::internal::GetCapturedStderr().empty());
    // The UTF-8 argument is stored byte for byte, while the literal format text of a report is
    // converted to Shift_JIS, as the last check shows.
    harness.veltane().log(1, "%s", UNDEFINED);
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[t] x");
    // The argument is passed through as given; the buffer keeps the script's encoding.
    EXPECT_EQ(lines[1], UNDEFINED);
    harness.veltane().reportError(1, CScriptBlock("t"), "未知");
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{"[t] " + utf8ToShiftJis("未知")});
}

TEST(VeltaneLog, SecretValuesAreMasked) {
    CVeltaneHarness harness;
    harness.collectLog(3);
    // The variable's value must never show in the log, even where an attribute refers to it.
    harness.veltane().variables->setString("secret", "hunter2");
    CScriptBlock block("nosuchtag");
    // Attributes named key, pass and password are masked; user is not. Because pass refers to a
    // variable, the echo line also shows its evaluated value, masked as (***).
    block.attributes = {{"key", "k123"}, {"pass", "$secret"}, {"password", "p456"}, {"user", "me"}};
    // At level 3 this one dispatch gives two lines: the echo with evaluated values, and then the
    // undefined-tag report, which shows the raw attributes without the evaluated part.
    harness.dispatch(block);
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[nosuchtag key=\"***\" pass=\"***\"(***) password=\"***\" user=\"me\"]");
    EXPECT_EQ(lines[1],
              std::string("[nosuchtag key=\"***\" pass=\"***\" password=\"***\" user=\"me\"] ") + UNDEFINED);
    // Neither literal secret nor the variable's value may appear in any line, whatever its
    // position.
    for (const std::string &line : lines) {
        EXPECT_EQ(line.find("k123"), std::string::npos);
        EXPECT_EQ(line.find("hunter2"), std::string::npos);
        EXPECT_EQ(line.find("p456"), std::string::npos);
    }
}

TEST(VeltaneLog, LogFilterSuppressesLinesAndErrorReports) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    // The Lua stub drops every log line that contains this text.
    harness.lua().dropLogLinesContaining = "drop";
    harness.veltane().log(1, "keep");
    harness.veltane().log(1, "drop me");
    // The report's line would begin "[drop]", so it is filtered in the same way as a plain log
    // line.
    harness.veltane().reportError(1, CScriptBlock("drop"), "x");
    EXPECT_EQ(harness.takeLogLines(), std::vector<std::string>{"keep"});
}

TEST(VeltaneLog, LongLinesAreCut) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    // 20000 bytes are far more than one line may hold; the result is a single line cut to 10239
    // bytes, not one that is split.
    std::string huge(20000, 'x');
    harness.veltane().log(1, "%s", huge.c_str());
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), 10239u);
}

// Debug mode 2 with no channel to take the text (the debug tag opens it): the log keeps its
// newest whole lines up to the limit instead of growing for the rest of the run.
TEST(VeltaneLog, ChannelModeWithoutAChannelKeepsTheNewestText) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    const std::string filler(1000, 'x');
    // The loop writes three times the bound in lines of about 1000 bytes each, so at least two
    // thirds of the text must be dropped.
    const int lines = static_cast<int>(3 * CVeltane::kMaxUnsentLogBytes / filler.size());
    for (int i = 0; i < lines; ++i)
        harness.veltane().log(1, "%d %s", i, filler.c_str());
    // The buffer must never be left above kMaxUnsentLogBytes.
    EXPECT_LE(harness.veltane().getLogBuffer().size(), CVeltane::kMaxUnsentLogBytes);
    const std::vector<std::string> kept = harness.takeLogLines();
    // Those that remain must be the newest lines, contiguous and in order: entry i holds line
    // number lines - (kept.size() - i), so the last kept entry is line lines - 1.
    ASSERT_GT(kept.size(), 100u);
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_EQ(kept[i], std::to_string(lines - static_cast<int>(kept.size() - i)) + " " + filler) << i;
}

// Lines that fill the bound exactly, and one more: the cut falls on a line end and takes the
// first line only.
TEST(VeltaneLog, ChannelModeCutOnALineEndKeepsExactlyTheBound) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    // Each line is 1023 visible bytes plus its line end, so kMaxUnsentLogBytes / 1024 lines fill
    // the bound; the test relies on the bound being a multiple of kLine.
    constexpr size_t kLine = 1024; // with its line end
    const int lines = static_cast<int>(CVeltane::kMaxUnsentLogBytes / kLine) + 1;
    for (int i = 0; i < lines; ++i) {
        // The number and its blank are counted inside the 1023 bytes, so every line has the same
        // length whatever the number of digits.
        const std::string number = std::to_string(i) + " ";
        harness.veltane().log(1, "%s%s", number.c_str(), std::string(kLine - 1 - number.size(), 'x').c_str());
    }
    const std::string &buffer = harness.veltane().getLogBuffer();
    EXPECT_EQ(buffer.size(), CVeltane::kMaxUnsentLogBytes);
    EXPECT_EQ(buffer.compare(0, 2, "1 "), 0) << buffer.substr(0, 10);
}

// Text whose newest part within the bound ends no line (one long line, as the console takes
// it from Lua) is still kept, up to the bound, newest last.
TEST(VeltaneLog, ChannelModeKeepsTheNewestPartOfALongLine) {
    // Each case writes raw text through writeConsole, which accepts text with or without line
    // ends.
    const size_t bound = CVeltane::kMaxUnsentLogBytes;
    const struct {
        const char *what;
        std::string before;
        std::string line;
    } cases[] = {
        {"a long line", "", std::string(2 * bound, 'a') + "end\n"},
        {"without its line end", "", std::string(2 * bound, 'a') + "end"},
        {"after short lines", "one\ntwo\n", std::string(bound + 10, 'a') + "end\n"},
    };
    for (const auto &c : cases) {
        CVeltaneHarness harness;
        harness.collectLog(1);
        // The two writes are separate calls, so in the third case the cut must drop the whole
        // earlier write as well, because the long line alone exceeds the bound.
        harness.veltane().writeConsole(c.before);
        harness.veltane().writeConsole(c.line);
        const std::string &buffer = harness.veltane().getLogBuffer();
        const std::string all = c.before + c.line;
        EXPECT_EQ(buffer.size(), bound) << c.what;
        // The kept text is the last bound bytes of everything written, even when it starts in the
        // middle of a line.
        EXPECT_TRUE(buffer == all.substr(all.size() - bound)) << c.what;
    }
}

} // namespace
} // namespace veltane
