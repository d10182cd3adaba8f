// What one marked block may cost: the same block run as the game's own and as marked (a foreign
// save's), with values chosen to make it costly. The game's own block gives what it always gave;
// the marked one that would pass its bound does not run, is logged and changes nothing, and one
// within its bound runs as the game's own would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "language/ScriptBlock.h"
#include "trust/MarkedCost.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// Fragment of the refusal message for a marked block past its bound; the marked runs of cases past
// their bound must log it, and every other run must not, so the game's own blocks and marked
// blocks within their bound never produce it.
const char *const kTooCostly = "1つのブロックで扱える量の上限";

// One mebibyte, 1 << 20 = 1048576 bytes; the text sizes below are multiples of it.
constexpr size_t kMiB = size_t{1} << 20;

// Returns at the first line that holds part as a substring; an empty log gives false, so a missing
// message fails the expectation instead of passing it.
bool logHas(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// Each case runs twice, each time on a fresh harness, unmarked and then marked, so one setup and
// one attribute set show both outcomes.
TEST(MarkedCost, AMarkedBlockPastItsBoundDoesNotRunAndTheGamesOwnRunsAsBefore) {
    struct Case {
        const char *what;
        // Variables set before the block.
        std::function<void(CVeltaneVariables &)> setup;
        // The loop adds name=out after copying these, so every case writes its result into "out".
        AttributeMap attributes; // of a var tag; its result goes to "out"
        // Whether the marked block passes its bound, and what the refusal names.
        bool pastBound;
        const char *refused;
        // Checks the result the block left (the game's own always, the marked one when it ran).
        std::function<void(CVeltaneVariables &)> check;
    };
    // hay is 4194304 bytes of 'a'; pattern is 262144 'a's then 'b', so it never occurs inside hay
    // alone.
    const std::string hay(4 * kMiB, 'a');
    const std::string pattern = std::string(256 * 1024, 'a') + "b";
    const std::string big(4 * kMiB, 'x');
    const std::string longName(kMiB, 'n');
    // Past the text bound, given as it is: the attribute alone passes it.
    const std::string longText(17 * kMiB, 'q');
    // Within the bound as an attribute.
    const std::string longPattern(12 * kMiB, 'q');
    const Case cases[] = {
        {"implode over a size of 20 million: 20 MB of delimiters",
         [](CVeltaneVariables &v) {
             // With only x.0 set over a size of 20000000, the game's own result is "a" then
             // 19999999 commas, one before each of the other elements, empty ones included.
             v.setString("x.size", "20000000");
             v.setString("x.0", "a");
         },
         {{"system", "implode"}, {"source", "x"}},
         true,
         "[var system=implode]",
         [](CVeltaneVariables &v) { EXPECT_TRUE(v.getString("out") == "a" + std::string(19999999, ',')); }},
        {"implode over a size of 2 billion without a delimiter: only what exists",
         [](CVeltaneVariables &v) {
             // 2147483647 is the largest int32_t; with an empty delimiter and only x.0 and
             // x.2147483646 set, both runs must give "az".
             v.setString("x.size", "2147483647");
             v.setString("x.0", "a");
             v.setString("x.2147483646", "z");
         },
         {{"system", "implode"}, {"source", "x"}, {"delimiter", ""}},
         false,
         "",
         [](CVeltaneVariables &v) { EXPECT_EQ(v.getString("out"), "az"); }},
        {"explode into more elements than the bound",
         [](CVeltaneVariables &v) { v.setString("list", std::string(trust::CMarkedCost::kMarkedArrayElements, ',')); },
         {{"system", "explode"}, {"source", "$list"}},
         true,
         "[var system=explode]",
         [](CVeltaneVariables &v) {
             // A text of N commas splits into N + 1 pieces, so out.size is the bound plus one and
             // the last piece, out.65536, is empty.
             EXPECT_EQ(v.getInt("out.size"), static_cast<int32_t>(trust::CMarkedCost::kMarkedArrayElements + 1));
             EXPECT_EQ(v.getString("out.65536"), "");
         }},
        {"explode far past the bound: the game's own keeps every piece",
         [](CVeltaneVariables &v) {
             // Bound + 9 commas and a trailing "z" give bound + 10 pieces with the "z" at index
             // bound + 9; only the marked run is refused.
             v.setString("list", std::string(trust::CMarkedCost::kMarkedArrayElements + 9, ',') + "z");
         },
         {{"system", "explode"}, {"source", "$list"}},
         true,
         "[var system=explode]",
         [](CVeltaneVariables &v) {
             EXPECT_EQ(v.getInt("out.size"),
                       static_cast<int32_t>(trust::CMarkedCost::kMarkedArrayElements + 10));
             EXPECT_EQ(v.getString("out." + std::to_string(trust::CMarkedCost::kMarkedArrayElements + 9)),
                       "z");
         }},
        {"explode into exactly the bound's elements",
         [](CVeltaneVariables &v) {
             // Bound − 1 commas and a "z" make exactly the bound's count of pieces, the "z" last
             // at out.65535; reaching the bound is allowed, so the marked run succeeds as well.
             v.setString("list", std::string(trust::CMarkedCost::kMarkedArrayElements - 1, ',') + "z");
         },
         {{"system", "explode"}, {"source", "$list"}},
         false,
         "",
         [](CVeltaneVariables &v) {
             EXPECT_EQ(v.getInt("out.size"), static_cast<int32_t>(trust::CMarkedCost::kMarkedArrayElements));
             EXPECT_EQ(v.getString("out.65535"), "z");
         }},
        {"explode of more text than the bound",
         [](CVeltaneVariables &) {},
         {{"system", "explode"}, {"source", longText}},
         true,
         "[var] の属性 source",
         [&](CVeltaneVariables &v) {
             // The 17 MiB source holds no comma, so the game's own explode yields one piece that
             // is the whole text.
             EXPECT_EQ(v.getInt("out.size"), 1);
             EXPECT_TRUE(v.getString("out.0") == longText);
         }},
        {"a value longer than the bound named in an attribute",
         [&](CVeltaneVariables &v) { v.setString("list", longText); },
         {{"data", "$list"}},
         true,
         "[var] の属性 data の式",
         [&](CVeltaneVariables &v) { EXPECT_TRUE(v.getString("out") == longText); }},
        {"explode of 4 MiB by a 256 KiB delimiter",
         [&](CVeltaneVariables &v) {
             v.setString("hay", hay);
             v.setString("pattern", pattern);
         },
         {{"system", "explode"}, {"source", "$hay"}, {"delimiter", "$pattern"}},
         false,
         "",
         // The text ends with the delimiter's beginning, which counts as one.
         [&](CVeltaneVariables &v) {
             // Worked numbers: out.0 keeps 4194304 − 262144 = 3932160 bytes, the trailing 262144
             // 'a's are taken as the delimiter, and out.1 after them is empty.
             EXPECT_EQ(v.getInt("out.size"), 2);
             EXPECT_TRUE(v.getString("out.0") == hay.substr(0, hay.size() - (pattern.size() - 1)));
             EXPECT_EQ(v.getString("out.1"), "");
         }},
        {"find of 256 KiB in 4 MiB",
         [&](CVeltaneVariables &v) {
             // With "b" appended the only match ends at the last byte, so the index is 4194305 −
             // 262145 = 3932160.
             v.setString("hay", hay + "b");
             v.setString("pattern", pattern);
         },
         {{"system", "find"}, {"source", "$hay"}, {"string", "$pattern"}},
         false,
         "",
         [&](CVeltaneVariables &v) { EXPECT_EQ(v.getInt("out"), static_cast<int32_t>(hay.size() + 1 - pattern.size())); }},
        {"find of a pattern past the bound: the search would hold a number for each byte",
         [](CVeltaneVariables &) {},
         {{"system", "find"}, {"source", "x" + longText}, {"string", longText}},
         true,
         "[var] の属性 source",
         [](CVeltaneVariables &v) { EXPECT_EQ(v.getInt("out"), 1); }},
        {"find of a long pattern in a shorter text: nothing to prepare",
         [](CVeltaneVariables &) {},
         {{"system", "find"}, {"source", "qq"}, {"string", longPattern}},
         false,
         "",
         [](CVeltaneVariables &v) { EXPECT_EQ(v.getInt("out"), -1); }},
        {"an expression that joins a long value again and again",
         [&](CVeltaneVariables &v) { v.setString("big", big); },
         {{"data", "$big+big+big+big+big"}},
         true,
         "[var] の属性 data の式",
         [&](CVeltaneVariables &v) { EXPECT_TRUE(v.getString("out") == big + big + big + big + big); }},
        {"an expression that compares a long value again and again",
         [&](CVeltaneVariables &v) { v.setString("big", big); },
         {{"data", "$big==big&&big==big&&big==big"}},
         true,
         "[var] の属性 data の式",
         [](CVeltaneVariables &v) { EXPECT_EQ(v.getString("out"), "1"); }},
        {"an expression that builds a name from a long value again and again",
         [&](CVeltaneVariables &v) {
             v.setString("big", big);
             v.setString("k", "1");
         },
         {{"data", "$k(big)(big)(big)(big)(big)"}},
         true,
         "[var] の属性 data の式",
         [](CVeltaneVariables &v) { EXPECT_EQ(v.getString("out"), "0"); }},
        {"a long value read again as an expression many times",
         [&](CVeltaneVariables &v) {
             // n holds the 1 MiB name and the variable of that name holds the same text, so every
             // "$" in the attribute works on a 1 MiB value.
             v.setString("n", longName);
             v.setString(longName, longName);
         },
         {{"data", std::string(20, '$') + "n"}},
         true,
         "[var] の属性 data の式",
         [&](CVeltaneVariables &v) { EXPECT_TRUE(v.getString("out") == longName); }},
        {"an expression within the bound",
         [](CVeltaneVariables &v) { v.setString("name", "Yuki"); },
         {{"data", "$'Dawn - '+name+' ('+(1+2)+')'"}},
         false,
         "",
         [](CVeltaneVariables &v) { EXPECT_EQ(v.getString("out"), "Dawn - Yuki (3)"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The game's own run comes first in each case, giving the result that the marked run
        // within its bound must match.
        for (bool marked : {false, true}) {
            SCOPED_TRACE(marked ? "marked" : "the game's own");
            CVeltaneHarness harness;
            harness.collectLog(1);
            CVeltaneVariables &variables = *harness.veltane().variables;
            c.setup(variables);
            // "before" marks that nothing was written: a refused marked block must leave it in
            // place.
            variables.setString("out", "before");
            CScriptBlock block("var", 1);
            block.attributes = c.attributes;
            // Set after the copy, so it replaces any name the case's attributes might carry.
            block.attributes["name"] = "out";
            block.marked = marked;
            {
                // A block that works through every index of a huge size would hold the test
                // for hours: one block takes a few seconds at most.
                const veltane::testing::Watchdog watchdog(std::string("the block of \"") + c.what + "\"",
                                                          std::chrono::seconds(60));
                // The watchdog is scoped to this one dispatch, so setup and checks do not count
                // against its 60 seconds.
                harness.dispatch(block);
            }
            // Taking the lines empties the collected log, so each run checks only what its own
            // dispatch logged.
            const std::vector<std::string> log = harness.takeLogLines();
            if (marked && c.pastBound) {
                EXPECT_TRUE(logHas(log, std::string("別の環境のセーブデータから来た ") + c.refused + " は、"))
                    << (log.empty() ? "" : log.front().substr(0, 200));
                EXPECT_TRUE(logHas(log, kTooCostly));
                EXPECT_EQ(variables.getString("out"), "before");
                // No out.size shows that a refused explode stored no pieces either, not just that
                // "out" kept its value.
                EXPECT_EQ(variables.find("out.size"), nullptr);
            } else {
                // Reached by every game's own run and by marked runs within their bound; both must
                // pass the same check.
                EXPECT_FALSE(logHas(log, kTooCostly));
                c.check(variables);
            }
        }
    }
}

} // namespace
} // namespace veltane
