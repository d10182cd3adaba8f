// Text forms of script blocks.
#include <gtest/gtest.h>

#include "language/ScriptBlock.h"
#include "platform/Charset.h"

using namespace veltane;

namespace {

// Splits a comma text the way the tag tag reads it: ',' separates, '\' takes the next
// character literally (multibyte-aware).
std::vector<std::string> splitCommaText(const std::string &text, int code) {
    // Starts with one empty field, so an empty text gives {""} and a text that ends in ',' ends
    // with an empty field.
    std::vector<std::string> out(1);
    for (size_t pos = 0; pos < text.size();) {
        // Lengths come from the given charset, so a two-byte character is copied whole; in
        // Shift_JIS "\x95\x5c" measures 2 at its first byte, and its 0x5C byte is never seen as
        // '\\'.
        size_t n = characterLengthAt(text.data(), text.size(), pos, code);
        // A backslash escapes only when something follows it, so a lone final backslash is kept as
        // text. The escaped character is then measured again, so an escaped multibyte character is
        // still copied whole.
        if (n == 1 && text[pos] == '\\' && pos + 1 < text.size()) {
            ++pos;
            n = characterLengthAt(text.data(), text.size(), pos, code);
        } else if (n == 1 && text[pos] == ',') {
            out.emplace_back();
            ++pos;
            continue;
        }
        out.back().append(text, pos, n);
        pos += n;
    }
    return out;
}

TEST(ScriptBlock, TextFormsWithoutAttributes) {
    CScriptBlock block("s");
    EXPECT_EQ(block.toTagText(), "[s]");
    EXPECT_EQ(block.toCommaText(CHARSET_UTF8), "s");
}

TEST(ScriptBlock, AttributesInByteOrder) {
    CScriptBlock block("x", 3);
    block.attributes["b"] = "say \"hi\"";
    block.attributes["a"] = "1";
    // Names come out in byte order ("a" before "b") whatever order they were set in, and quotes
    // inside a value are written as they are, with no escaping.
    EXPECT_EQ(block.toTagText(), "[x a=\"1\" b=\"say \"hi\"\"]");
    EXPECT_EQ(block.toCommaText(CHARSET_UTF8), "x,a,1,b,say \"hi\"");
}

TEST(ScriptBlock, CommaTextRoundTripsCommasAndBackslashes) {
    struct {
        const char *value;
        int code;
        const char *escaped;
    } cases[] = {
        {"a,b", CHARSET_UTF8, "a\\,b"},
        {"C:\\save\\", CHARSET_UTF8, "C:\\\\save\\\\"},
        {"\\,", CHARSET_UTF8, "\\\\\\,"},
        // The Shift_JIS character 0x95 0x5C carries a backslash byte that is no backslash.
        {"\x95\x5c,", CHARSET_SHIFT_JIS, "\x95\x5c\\,"},
    };
    for (const auto &c : cases) {
        CScriptBlock block("print", "data", c.value, 1);
        std::string text = block.toCommaText(c.code);
        EXPECT_EQ(text, std::string("print,data,") + c.escaped) << c.value;
        // Splitting the produced text must give back the original value, so the escaping and the
        // splitting have to agree, including on the Shift_JIS byte 0x5C that is neither escaped
        // nor read as an escape.
        EXPECT_EQ(splitCommaText(text, c.code), (std::vector<std::string>{"print", "data", c.value}));
    }
}

TEST(ScriptBlock, CopiesAreIndependentValues) {
    CScriptBlock a("lyc", 5);
    a.attributes["id"] = "1";
    a.file = "main.iet";
    // Changing the copy's attributes must leave the original's alone, while file and line carry
    // over to the copy.
    CScriptBlock b = a;
    b.attributes["id"] = "2";
    EXPECT_EQ(a.attributes["id"], "1");
    EXPECT_EQ(b.file, "main.iet");
    EXPECT_EQ(b.line, 5);
}

} // namespace
