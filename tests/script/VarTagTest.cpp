// The var tag: assignment, the destination table and the operations on variables and text.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "platform/Charset.h"
#include "script/VarTag.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// Dispatches one var tag with exactly these attributes (values are not parsed).
void runVar(CVeltaneHarness &harness, const AttributeMap &attributes) {
    // The block is built fresh for each call, so attributes from an earlier dispatch never carry
    // over. A key absent from the caller's map stays absent, which is how the tests leave out min,
    // max, mode or source.
    CScriptBlock block("var", 1);
    block.attributes = attributes;
    harness.dispatch(block);
}

// The collected log lines in UTF-8.
std::vector<std::string> takeLogUtf8(CVeltaneHarness &harness, int code) {
    // The log lines come back in the engine's encoding named by code. Each is converted so the
    // tests can search them for the UTF-8 message constants below.
    std::vector<std::string> lines = harness.takeLogLines();
    for (std::string &line : lines)
        line = platform::engineToUtf8(line, code);
    return lines;
}

// Both texts are searched for as substrings of a converted log line. They must match what substr
// reports, the first for a negative position or length and the second for a range past the
// source's end.
const char *const NEGATIVE = "positionパラメータまたはlengthパラメータに負の値が設定されています。";
const char *const TOO_LONG =
    "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。";

TEST(VarTag, DataOnlyAssignsEvenBesideSystem) {
    CVeltaneHarness harness;
    // When data is present it is assigned and system is ignored, so no random draw is taken. An
    // unknown operation, or neither data nor system, stores nothing, which leaves only a=12.
    runVar(harness, {{"name", "a"}, {"data", "12"}, {"system", "random"}});
    runVar(harness, {{"name", "b"}, {"system", "no_such_operation"}});
    runVar(harness, {{"name", "c"}});
    EXPECT_EQ(harness.dumpVariables(), "a=12\n");
    // Data is kept as text even when it reads as a number.
    EXPECT_TRUE(harness.veltane().variables->find("a")->isString());
    // The random operation did not run: the next draw is still the generator's first output.
    std::mt19937 reference(5489u);
    // The reference starts from std::mt19937's default seed. If the engine's result equals its
    // first output masked to 16 bits, the data assignment above consumed no draw.
    runVar(harness, {{"name", "r"}, {"system", "random"}});
    EXPECT_EQ(harness.veltane().variables->getInt("r"), static_cast<int32_t>(reference() & 0xFFFF));
}

TEST(VarTag, WritelocalWritesTheTopScopeOnlyWhenThereIsOne) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // No local scope exists yet, so writelocal falls back to the global table.
    runVar(harness, {{"name", "x"}, {"data", "global"}, {"writelocal", "1"}});
    EXPECT_EQ(harness.dumpVariables(), "x=global\n");

    // From here writelocal writes into this scope. dumpVariables lists only the global table,
    // which is why the local x and y are absent from it.
    CVeltaneVariables *scope = v.variables->pushLocalScope();
    runVar(harness, {{"name", "x"}, {"data", "local"}, {"writelocal", "1"}});
    // With writelocal, array also puts its size entry, y.size, into the scope.
    runVar(harness, {{"name", "y"}, {"system", "array"}, {"writelocal", "1"}});
    // writelocal 0 acts as if the attribute were absent: z goes to the global table.
    runVar(harness, {{"name", "z"}, {"data", "off"}, {"writelocal", "0"}});
    // The qualified CVariables::find reads only the scope's own table, not the store's combined
    // view.
    EXPECT_EQ(scope->CVariables::find("x")->getString(), "local");
    EXPECT_NE(scope->CVariables::find("y.size"), nullptr);
    EXPECT_EQ(harness.dumpVariables(), "x=global\nz=off\n");

    // var_exist with local looks only at the scope's own table.
    runVar(harness, {{"name", "e1"}, {"system", "var_exist"}, {"target", "z"}, {"local", "1"}});
    runVar(harness, {{"name", "e2"}, {"system", "var_exist"}, {"target", "x"}, {"local", "1"}});
    runVar(harness, {{"name", "e3"}, {"system", "var_exist"}, {"target", "z"}});
    // z exists only globally, so a local-only check gives 0. x exists in the scope, so e2 is 1.
    // Without local the global z is found, so e3 is 1.
    EXPECT_EQ(v.variables->getInt("e1"), 0);
    EXPECT_EQ(v.variables->getInt("e2"), 1);
    EXPECT_EQ(v.variables->getInt("e3"), 1);
    v.variables->popLocalScope();

    // With no scope left, var_exist with local reports 0 even though a global x exists.
    runVar(harness, {{"name", "e4"}, {"system", "var_exist"}, {"target", "x"}, {"local", "1"}});
    EXPECT_EQ(v.variables->getInt("e4"), 0);
}

TEST(VarTag, DeleteErasesAVariableOrAWholeArray) {
    CVeltaneHarness harness;
    // explode makes list.0, list.1 and list.size. delete on the bare name removes all three as a
    // group and leaves keep alone.
    runVar(harness, {{"name", "list"}, {"system", "explode"}, {"source", "a,b"}});
    runVar(harness, {{"name", "keep"}, {"data", "1"}});
    runVar(harness, {{"name", "list"}, {"system", "delete"}});
    EXPECT_EQ(harness.dumpVariables(), "keep=1\n");
    // array on a new name creates only its size entry, set to 0.
    runVar(harness, {{"name", "empty"}, {"system", "array"}});
    EXPECT_EQ(harness.dumpVariables(), "empty.size=0\nkeep=1\n");
}

TEST(VarTag, RandomDrawsFromTheSeededGenerator) {
    CVeltaneHarness harness;
    CVeltane &v = harness.veltane();
    // Every engine draw is compared with the next output of this reference masked to 16 bits. The
    // engine's generator must therefore start from the same seed and yield draws in 0..65535.
    std::mt19937 reference(5489u);
    auto next = [&] { return static_cast<int32_t>(reference() & 0xFFFF); };

    // Without min or max the result is the raw draw: with the default bounds 0 and 65535 it is 0 +
    // d % 65536, which is d.
    for (int i = 0; i < 5; ++i) {
        runVar(harness, {{"name", "r"}, {"system", "random"}});
        EXPECT_EQ(v.variables->getInt("r"), next());
    }
    struct Case {
        const char *min;
        const char *max;
        // Maps one reference draw to the value the engine must store for that case.
        int32_t (*expected)(int32_t draw);
    };
    // The expectations follow min + draw % (max - min + 1) in 32-bit arithmetic. For 1..6 a draw
    // of 10 gives 1 + 4 = 5. For INT_MIN..INT_MAX the width 2^32 wraps to 0, so min is returned,
    // as for an empty range. For 10..0 the width is -9, and the C++ remainder takes the draw's
    // sign, so a draw of 20 gives 10 + 2 = 12. For min 2147483600 alone, the width is negative and
    // larger in size than any draw, so the remainder is the draw itself.
    const Case cases[] = {
        {"1", "6", [](int32_t d) { return 1 + d % 6; }},
        {"5", "5", [](int32_t) { return 5; }},
        {"-10", "-8", [](int32_t d) { return -10 + d % 3; }},
        // max = min - 1 leaves no range: min, and no division by zero.
        {"7", "6", [](int32_t) { return 7; }},
        {"-2147483648", "2147483647", [](int32_t) { return INT_MIN; }},
        // Only one bound: the other is the default 0 or 65535.
        {"65530", nullptr, [](int32_t d) { return 65530 + d % 6; }},
        {nullptr, "2", [](int32_t d) { return d % 3; }},
        // min + draw wraps in 32 bits.
        {"2147483600", nullptr,
         [](int32_t d) { return static_cast<int32_t>(2147483600u + static_cast<uint32_t>(d)); }},
        // hi < lo - 1: the remainder of a negative range.
        {"10", "0", [](int32_t d) { return 10 + d % -9; }},
    };
    for (const Case &c : cases) {
        AttributeMap attributes{{"name", "r"}, {"system", "random"}};
        // A null bound leaves the attribute out, so the engine's default applies rather than an
        // empty value.
        if (c.min)
            attributes["min"] = c.min;
        if (c.max)
            attributes["max"] = c.max;
        // next() is called for every run, even where the result is fixed. The engine must
        // therefore take exactly one draw per random tag, including for single-value and empty
        // ranges, or every later comparison drifts.
        for (int i = 0; i < 20; ++i) {
            runVar(harness, attributes);
            EXPECT_EQ(v.variables->getInt("r"), c.expected(next()))
                << (c.min ? c.min : "-") << ".." << (c.max ? c.max : "-");
        }
    }

    std::set<int32_t> seen;
    // 300 rolls of 1..6 must produce all six faces and nothing else. This is a coarse check beside
    // the exact ones above.
    for (int i = 0; i < 300; ++i) {
        runVar(harness, {{"name", "die"}, {"system", "random"}, {"min", "1"}, {"max", "6"}});
        seen.insert(v.variables->getInt("die"));
    }
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2, 3, 4, 5, 6}));
}

struct TextCase {
    int code;
    const char *system;
    AttributeMap attributes;
    const char *expected; // nullptr: nothing is stored
};

TEST(VarTag, LengthFindAndSubstrInBothModes) {
    const std::string sjis = "\x82\xa0\x82\xa2"; // two double-byte characters
    const std::string utf8 = "あいう";
    // Code 0 runs the engine with Shift_JIS text and code 2 with UTF-8. A mode of 0 or none counts
    // bytes, 1 counts characters, and any other value stores nothing. A position that is not a
    // number, like x, reads as 0. find gives a byte offset or -1, and with no string it gives 0
    // even on an empty source. The aabaaab case checks that after a failed attempt at offset 0 the
    // search does not skip the match at 3.
    const TextCase cases[] = {
        {0, "length", {{"source", sjis}}, "4"},
        {0, "length", {{"source", sjis}, {"mode", "0"}}, "4"},
        {0, "length", {{"source", sjis}, {"mode", "1"}}, "2"},
        {0, "length", {{"source", sjis}, {"mode", "2"}}, nullptr},
        {2, "length", {{"source", utf8}, {"mode", "1"}}, "3"},
        {2, "length", {{"source", utf8}}, "9"},
        {2, "length", {}, "0"},
        {0, "substr", {{"source", sjis}, {"position", "2"}, {"length", "2"}}, "\x82\xa2"},
        {0, "substr", {{"source", sjis}, {"position", "1"}, {"length", "1"}, {"mode", "1"}}, "\x82\xa2"},
        // The bound is the byte length even when counting characters.
        {0, "substr", {{"source", sjis}, {"position", "0"}, {"length", "4"}, {"mode", "1"}}, sjis.c_str()},
        {0, "substr", {{"source", sjis}, {"position", "0"}, {"length", "4"}, {"mode", "3"}}, nullptr},
        {2, "substr", {{"source", utf8}, {"position", "3"}, {"length", "3"}}, "い"},
        {2, "substr", {{"source", utf8}, {"position", "2"}, {"length", "1"}, {"mode", "1"}}, "う"},
        {2, "substr", {{"source", utf8}, {"position", "0"}, {"length", "9"}}, "あいう"},
        {2, "substr", {{"source", "abc"}, {"position", "x"}, {"length", "2"}}, "ab"},
        {2, "find", {{"source", "abc"}, {"string", "b"}}, "1"},
        {2, "find", {{"source", "abc"}, {"string", "z"}}, "-1"},
        {2, "find", {{"source", "abc"}}, "0"},
        {2, "find", {}, "0"},
        {2, "find", {{"string", "a"}}, "-1"},
        {2, "find", {{"source", "ab"}, {"string", "abc"}}, "-1"},
        {2, "find", {{"source", "aabaabaaab"}, {"string", "aabaaab"}}, "3"},
        {2, "find", {{"source", "abcabcabd"}, {"string", "abcabd"}}, "3"},
        // Bytes, not characters: a match across two Shift_JIS characters counts.
        {0, "find", {{"source", "\x82\xa0\x82\xa0"}, {"string", "\xa0\x82"}}, "1"},
    };
    for (const TextCase &c : cases) {
        // Each case gets a fresh harness built with its encoding code, so an out from one case
        // cannot satisfy another.
        CVeltaneHarness harness(c.code);
        AttributeMap attributes = c.attributes;
        attributes["name"] = "out";
        attributes["system"] = c.system;
        runVar(harness, attributes);
        CVariant *out = harness.veltane().variables->find("out");
        // A null expectation means out must stay unset, not hold an empty text.
        if (!c.expected) {
            EXPECT_EQ(out, nullptr) << c.system << " code " << c.code;
        } else {
            ASSERT_NE(out, nullptr) << c.system << " code " << c.code;
            EXPECT_EQ(out->getString(), c.expected) << c.system << " code " << c.code;
        }
    }
}

TEST(VarTag, SubstrOutOfRangeReportsAndKeepsTheVariable) {
    struct Case {
        int code;
        const char *source;
        const char *position;
        const char *length;
        const char *mode;
        const char *message;
    };
    // Bounds are checked in the chosen mode. In the second case, position 3 plus 2 characters
    // passes the two characters of the Shift_JIS source. The sums of the last two cases would wrap
    // negative in 32 bits, yet they must be reported as too long, not as negative, and not
    // accepted.
    const Case cases[] = {
        {0, "\x82\xa0\x82\xa2", "0", "5", "0", TOO_LONG},
        {0, "\x82\xa0\x82\xa2", "3", "2", "1", TOO_LONG},
        {0, "\x82\xa0\x82\xa2", "-1", "1", "1", NEGATIVE},
        {2, "あいう", "0", "-1", "0", NEGATIVE},
        {2, "あいう", "4", "6", "1", TOO_LONG},
        // The sum passes 2^31: still beyond the end.
        {2, "abc", "2147483647", "2147483647", "0", TOO_LONG},
        {2, "abc", "1", "2147483647", "1", TOO_LONG},
    };
    for (const Case &c : cases) {
        CVeltaneHarness harness(c.code);
        // Log lines are collected from here, so the single error report can be read back.
        harness.collectLog(1);
        // This prior value must survive: a failed substr leaves the destination as it was instead
        // of clearing it.
        harness.veltane().variables->setString("out", "before");
        runVar(harness, {{"name", "out"},
                         {"system", "substr"},
                         {"source", c.source},
                         {"position", c.position},
                         {"length", c.length},
                         {"mode", c.mode}});
        EXPECT_EQ(harness.getString("out"), "before");
        std::vector<std::string> lines = takeLogUtf8(harness, c.code);
        // Exactly one line is expected: the failure is reported once and nothing else is logged.
        ASSERT_EQ(lines.size(), 1u) << c.position << "+" << c.length;
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    }
}

TEST(VarTag, ExplodeThenImplodeGivesTheTextBack) {
    CVeltaneHarness harness;
    // Without a delimiter attribute, explode and implode both use a comma.
    runVar(harness, {{"name", "w"}, {"system", "explode"}, {"source", "apple,banana,cherry"}});
    EXPECT_EQ(harness.dumpVariables(), "w.0=apple\nw.1=banana\nw.2=cherry\nw.size=3\n");
    runVar(harness, {{"name", "joined"}, {"system", "implode"}, {"source", "w"}});
    EXPECT_EQ(harness.getString("joined"), "apple,banana,cherry");

    // Escapes keep a delimiter inside a piece; a longer old array keeps its tail.
    runVar(harness, {{"name", "w"}, {"system", "explode"}, {"source", "x::y\\::z"}, {"delimiter", "::"}});
    EXPECT_EQ(harness.getString("w.size"), "2");
    EXPECT_EQ(harness.getString("w.1"), "y::z");
    EXPECT_EQ(harness.getString("w.2"), "cherry");
    // implode stops at w.size, so the leftover w.2 is not joined.
    runVar(harness, {{"name", "joined"}, {"system", "implode"}, {"source", "w"}, {"delimiter", "-"}});
    EXPECT_EQ(harness.getString("joined"), "x-y::z");

    runVar(harness, {{"name", "none"}, {"system", "array"}});
    // A size of 0 joins to the empty text, and that empty text is still stored.
    runVar(harness, {{"name", "joined"}, {"system", "implode"}, {"source", "none"}});
    EXPECT_EQ(harness.getString("joined"), "");
    // Without source neither does anything.
    runVar(harness, {{"name", "nothing"}, {"system", "implode"}});
    runVar(harness, {{"name", "nothing"}, {"system", "explode"}});
    EXPECT_EQ(harness.veltane().variables->find("nothing"), nullptr);
    EXPECT_EQ(harness.veltane().variables->find("nothing.size"), nullptr);
}

// implode joins every index below the size, an element that does not exist as the empty text,
// however few exist and however large the size; it reads as the destination reads.
TEST(VarTag, ImplodeJoinsEveryIndexBelowTheSizeWhateverExists) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> globals, locals;
        AttributeMap attributes;
        std::string expected;
    };
    // Index 6 lies six delimiters after index 0, and index 300000 lies 299994 delimiters after
    // index 6, for a size of 300001.
    const std::string spread = "a" + std::string(6, ',') + "b" + std::string(299994, ',') + "c";
    // A size of " 3" reads as 3. Sizes that read negative, including one past 32 bits, give the
    // empty text. Names like x.01 or x.+1 are not index 1, so those slots join as empty.
    const Case cases[] = {
        {"gaps", {{"x.size", "5"}, {"x.1", "b"}, {"x.3", "d"}}, {}, {}, ",b,,d,"},
        {"a size as text with blanks", {{"x.size", " 3"}, {"x.0", "a"}}, {}, {}, "a,,"},
        {"a negative size", {{"x.size", "-4"}, {"x.0", "a"}}, {}, {}, ""},
        {"a size past 32 bits reads as -1", {{"x.size", "99999999999"}, {"x.0", "a"}}, {}, {}, ""},
        {"names that are no index", {{"x.size", "3"}, {"x.01", "no"}, {"x.+1", "no"}, {"x.2", "c"}}, {}, {}, ",,c"},
        // The names are looked through, not looked up: one with a leading zero is still no index
        // (its element would be looked up under a name that does not exist).
        {"names that are no index, far past the variables",
         {{"x.size", "2000000000"},
          {"x.01", "no"},
          {"x.007", "no"},
          {"x.+1", "no"},
          {"x. 3", "no"},
          {"x.2", "c"}},
         {},
         {{"delimiter", ""}},
         "c"},
        {"an element at the size is left out", {{"x.size", "2"}, {"x.2", "no"}, {"x.0", "a"}}, {}, {}, "a,"},
        {"a longer delimiter", {{"x.size", "3"}, {"x.1", "b"}}, {}, {{"delimiter", "<>"}}, "<>b<>"},
        {"a size far past the variables, no delimiter",
         {{"x.size", "2000000000"}, {"x.0", "a"}, {"x.7", "b"}, {"x.1999999999", "z"}},
         {},
         {{"delimiter", ""}},
         "abz"},
        {"a size far past the variables",
         {{"x.size", "300001"}, {"x.0", "a"}, {"x.6", "b"}, {"x.300000", "c"}},
         {},
         {},
         spread},
        {"local elements first, then the global ones",
         {{"x.size", "3"}, {"x.0", "g0"}, {"x.1", "g1"}},
         {{"x.1", "l1"}, {"x.2", "l2"}},
         {},
         "g0,l1,l2"},
        {"local elements first, far past the variables",
         {{"x.size", "1000000"}, {"x.0", "g0"}, {"x.1", "g1"}},
         {{"x.1", "l1"}, {"x.999999", "l"}},
         {{"delimiter", ""}},
         "g0l1l"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CVeltaneHarness harness;
        CVeltaneVariables &variables = *harness.veltane().variables;
        for (const auto &[name, value] : c.globals)
            variables.setString(name, value);
        // The scope stays pushed while implode runs, so element lookups see it first, as the
        // destination's own reads do.
        if (!c.locals.empty()) {
            CVeltaneVariables *scope = variables.pushLocalScope();
            for (const auto &[name, value] : c.locals)
                scope->setString(name, value);
        }
        AttributeMap attributes = c.attributes;
        attributes["name"] = "out";
        attributes["system"] = "implode";
        attributes["source"] = "x";
        {
            // Looking every index of a size of billions up would hold the test for hours.
            const veltane::testing::Watchdog watchdog(std::string("the implode of \"") + c.what + "\"",
                                                      std::chrono::seconds(60));
            // Only this dispatch runs under the watchdog's 60-second limit.
            runVar(harness, attributes);
        }
        // The qualified call reads the store's own table. Writes go there even with a scope
        // pushed, so that is where out lands.
        const std::string out = variables.CVariables::getString("out");
        // EXPECT_TRUE with a message clipped to 80 characters keeps a failure from printing texts
        // of hundreds of kilobytes.
        EXPECT_TRUE(out == c.expected) << out.substr(0, 80);
    }
}

TEST(VarTag, EncodingConversions) {
    const std::string sjisA = "\x82\xa0"; // あ
    const std::string eucA = "\xa4\xa2";  // あ
    // Without from, the source is read in the engine's encoding, UTF-8 under code 2. to_utf8 reads
    // its source as Shift_JIS even under code 2, and to_sjis writes Shift_JIS.
    const TextCase cases[] = {
        {2, "convert_encoding", {{"source", sjisA}, {"from", "sjis"}, {"to", "utf8"}}, "あ"},
        {2, "convert_encoding", {{"source", "あ"}, {"from", "utf8"}, {"to", "euc"}}, eucA.c_str()},
        {2, "convert_encoding", {{"source", "あいう"}, {"to", "sjis"}}, "\x82\xa0\x82\xa2\x82\xa4"},
        {2, "convert_encoding", {{"source", eucA}, {"from", "euc"}, {"to", "jis"}}, "\x1b$B$\"\x1b(B"},
        {2, "to_utf8", {{"source", sjisA}}, "あ"},
        {2, "to_sjis", {{"source", "あ"}}, sjisA.c_str()},
    };
    for (const TextCase &c : cases) {
        CVeltaneHarness harness(c.code);
        AttributeMap attributes = c.attributes;
        attributes["name"] = "out";
        attributes["system"] = c.system;
        runVar(harness, attributes);
        EXPECT_EQ(harness.getString("out"), c.expected) << c.system;
    }
}

TEST(VarTag, ConvertEncodingReportsMissingOrBadNames) {
    struct Case {
        AttributeMap attributes;
        const char *message;
    };
    // Target names are matched exactly, so an empty to and the upper-case UTF8 are rejected just
    // like a missing to or source.
    const Case cases[] = {
        {{{"source", "a"}}, "変換先文字コード(to)の指定がありません。"},
        {{{"to", "utf8"}}, "変換元(source)の指定がありません。"},
        {{{"source", "a"}, {"to", ""}}, "変換先文字コード(to)の指定が不正です。"},
        {{{"source", "a"}, {"to", "UTF8"}}, "変換先文字コード(to)の指定が不正です。"},
    };
    for (const Case &c : cases) {
        CVeltaneHarness harness;
        harness.collectLog(1);
        AttributeMap attributes = c.attributes;
        attributes["name"] = "out";
        attributes["system"] = "convert_encoding";
        runVar(harness, attributes);
        // Each failure stores nothing and writes exactly one log line that contains its own
        // message.
        EXPECT_EQ(harness.veltane().variables->find("out"), nullptr);
        std::vector<std::string> lines = harness.takeLogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    }
}

TEST(VarTag, CharacterReferencesDecodeWholeCodePoints) {
    struct Case {
        std::string source;
        std::string expected;
    };
    // A reference is decoded only when its number names a Unicode scalar value, and it is then
    // written as UTF-8. The closing semicolon is optional, as a&#65 shows. Bytes outside
    // references pass through unchanged, so Shift_JIS text around them is kept.
    const Case cases[] = {
        {"&#x3042;&#12354;", "ああ"},
        {"&#X3042;x", "あx"},
        {"a&#65", "aA"},
        {"&#65;&#66;", "AB"},
        {"&#x1F600;!", "\xF0\x9F\x98\x80!"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        // Surrogates and numbers past U+10FFFF name no character: kept as written.
        {"&#xD800;z", "&#xD800;z"},
        {"&#1114112;", "&#1114112;"},
        {"&#99999999999;", "&#99999999999;"},
        {"&#x110000", "&#x110000"},
        // Not a reference, and text in the script's encoding, are copied.
        {"a&b#c&", "a&b#c&"},
        {"\x82\xa0&#x41;", "\x82\xa0"
                           "A"},
    };
    // Here the decoder is called directly. The tag run below checks the same decoding through
    // character_reference_to_utf8.
    for (const Case &c : cases)
        EXPECT_EQ(decodeCharacterReferences(c.source), c.expected) << c.source;

    CVeltaneHarness harness;
    runVar(harness, {{"name", "out"}, {"system", "character_reference_to_utf8"}, {"source", "&#x41;&#65;"}});
    EXPECT_EQ(harness.getString("out"), "AA");
}

TEST(VarTag, UrlBase64AndHmac) {
    const std::string rfcKey(20, '\x0b');
    // url_encode keeps ~ and writes a space as %20 and each UTF-8 byte as its own escape.
    // url_decode reads + as a space and accepts lower-case hex. base64_encode without source
    // stores the empty text. The 19-byte key yields an empty result, yet out is still stored.
    const TextCase cases[] = {
        {2, "url_encode", {{"source", "a b~"}}, "a%20b~"},
        {2, "url_encode", {{"source", "あ"}}, "%E3%81%82"},
        {2, "url_decode", {{"source", "+%41%e3%81%82"}}, " Aあ"},
        {2, "base64_encode", {{"source", "Man"}}, "TWFu"},
        {2, "base64_encode", {}, ""},
        {2, "hmac_sha1_base64", {{"key", rfcKey}, {"message", "Hi There"}}, "thcxhlUFcmTii8C2+zeMjvFGvgA="},
        {2, "hmac_sha1_base64", {{"key", "nineteen bytes key!"}, {"message", "Hi There"}}, ""},
    };
    for (const TextCase &c : cases) {
        CVeltaneHarness harness(c.code);
        AttributeMap attributes = c.attributes;
        attributes["name"] = "out";
        attributes["system"] = c.system;
        runVar(harness, attributes);
        CVariant *out = harness.veltane().variables->find("out");
        // Every case here, the empty results included, must create out.
        ASSERT_NE(out, nullptr) << c.system;
        EXPECT_EQ(out->getString(), c.expected) << c.system;
    }
}

} // namespace
} // namespace veltane
