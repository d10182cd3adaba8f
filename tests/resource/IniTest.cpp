// The INI reader: sections, keys, escapes, comments, multibyte text and the getters.
#include "resource/Ini.h"

#include <gtest/gtest.h>

#include <vector>

using namespace veltane;

namespace {
// Sets the charset code before parsing, because the code decides how many bytes make one
// character. Code 0 takes 0x95 0x5C as one character, and code 2 takes it as two, as the tests
// below show. The parsed CIni is returned by value.
CIni parsed(const std::string &text, int code = 0) {
    CIni ini;
    ini.setCharset(code);
    ini.parse(text.c_str());
    return ini;
}
} // namespace

TEST(Ini, ParsesSectionsKeysAndValues) {
    // Each case is parsed on its own under code 0 and read with the default "<absent>". A missing
    // key then gives that default, while a key with an empty value gives "".
    struct Case {
        const char *what;
        std::string text;
        std::string section, key;
        bool present;
        std::string value;
    } cases[] = {
        {"plain", "[W]\nA=1\n", "W", "A", true, "1"},
        {"blanks around '='", "[W]\n  A  =  2 \r\n", "W", "A", true, "2"},
        {"';' inside a value", "[W]\nA=1 ; x\n", "W", "A", true, "1 ; x"},
        {"comment line", "[W]\n; A=1\nB=2", "W", "A", false, ""},
        {"empty value", "[W]\nA=\n", "W", "A", true, ""},
        {"no final line feed", "[W]\nA=tail", "W", "A", true, "tail"},
        {"escaped '='", "[W]\nA\\=B=1\n", "W", "A=B", true, "1"},
        {"escaped ']' in a name", "[W\\]X]\nA=1\n", "W]X", "A", true, "1"},
        {"line without '=' joins the next key", "[W]\nAB\nC=1\n", "W", "AB\nC", true, "1"},
        {"key alone at the end", "[W]\nLAST", "W", "LAST", true, ""},
        {"keys before any section", "A=0\n[W]\n", "", "A", true, "0"},
        {"repeated key", "[W]\nA=1\nA=2\n", "W", "A", true, "2"},
        {"repeated section keeps the last", "[W]\nA=1\n[X]\n[W]\nB=2\n", "W", "A", false, ""},
        {"repeated section's own keys", "[W]\nA=1\n[W]\nB=2\n", "W", "B", true, "2"},
        {"text after ']' starts a key", "[W] K=v\n", "W", "K", true, "v"},
        {"backslash in a value is plain", "[W]\nP=a\\b\n", "W", "P", true, "a\\b"},
        {"BOM is part of the first key", "\xEF\xBB\xBF[W]\nA=1\n", "", "\xEF\xBB\xBF[W]\nA", true, "1"},
        // 表 is 0x95 0x5C: the trail byte is no escape, and 'ソ=' (0x83 0x5C) keeps its '='.
        {"Shift_JIS trail byte 0x5C", "[\x95\x5C]\n\x83\x5C=\x95\x5C\n", "\x95\x5C", "\x83\x5C", true, "\x95\x5C"},
    };
    // A case marked not present expects the default back, so the value field of such a case is not
    // compared.
    for (const Case &c : cases) {
        CIni ini = parsed(c.text);
        EXPECT_EQ(ini.readString(c.section, c.key, "<absent>"), c.present ? c.value : "<absent>") << c.what;
    }
}

// The same bytes give a different key under each charset. "K\x95\x5C=x=1" is split at a different
// '=' depending on whether 0x5C is a trail byte or an escape.
TEST(Ini, CharsetDecidesWhatIsOneCharacter) {
    // Under UTF-8 the bytes 0x95 0x5C are two characters and the backslash escapes the '='.
    CIni utf8 = parsed("K\x95\x5C=x=1\n", 2);
    // Under UTF-8, 0x5C escapes the first '=', so the key runs to the second one: the key is
    // "K\x95=x" and the value is "1".
    EXPECT_EQ(utf8.getString("", "K\x95=x"), "1");
    CIni sjis = parsed("K\x95\x5C=x=1\n", 0);
    // Under Shift_JIS, 0x95 0x5C is one character, so the first '=' splits the line: the key is
    // "K\x95\x5C" and the value is "x=1".
    EXPECT_EQ(sjis.getString("", "K\x95\x5C"), "x=1");
    // A UTF-8 character is never split by a comment or a line end.
    CIni kana = parsed("[\xE3\x81\x82]\n\xE3\x81\x84=\xE3\x81\x86;\n", 2);
    // The ';' after the value stays in it, as in the "';' inside a value" case above, and the
    // three-byte kana are kept whole.
    EXPECT_EQ(kana.getString("\xE3\x81\x82", "\xE3\x81\x84"), "\xE3\x81\x86;");
}

TEST(Ini, NeverReadsPastTheTerminator) {
    // Exact-size heap buffers: a read past the NUL is an AddressSanitizer report.
    for (const std::string &text : {std::string("[W]\nA\\"), std::string("[W\\"), std::string("A=\x95"),
                                    std::string("A\x95"), std::string("[\xE3"), std::string(";\xF0")}) {
        // Each text ends inside an escape or inside a multibyte character. The vector holds
        // exactly the text plus its NUL, so any byte read past the terminator falls outside the
        // allocation.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        CIni ini;
        // Texts holding a UTF-8 lead byte (0xE3 or 0xF0) parse under code 2 and the rest under
        // code 0, so each cut-off character is cut under the charset it belongs to.
        ini.setCharset(text.find('\xE3') != std::string::npos || text.find('\xF0') != std::string::npos ? 2 : 0);
        ini.parse(buffer.data());
    }
    // A backslash with nothing after it still leaves the key "A", with an empty value.
    CIni ini = parsed("[W]\nA\\");
    EXPECT_EQ(ini.readString("W", "A", "<absent>"), "");
}

TEST(Ini, TypedGetters) {
    CIni ini = parsed("[W]\nN= 42x\nE=\nT=true\nONE=1\nNEG=-7\n[FONT]\nSIZE=24\nCOLOR_32=1\n");
    // For "N= 42x", the blank before the number is skipped and the trailing 'x' is ignored, giving
    // 42.
    EXPECT_EQ(ini.readInt("W", "N", 5), 42);
    // An empty value gives the default 5, but "true" in the next-but-one check gives 0, not the
    // default.
    EXPECT_EQ(ini.readInt("W", "E", 5), 5);
    EXPECT_EQ(ini.readInt("W", "NEG", 5), -7);
    EXPECT_EQ(ini.readInt("W", "T", 5), 0);
    EXPECT_EQ(ini.readInt("W", "missing", 5), 5);
    // readBool on "true" returns false, and on "1" returns true. An empty value gives the default,
    // as readInt does.
    EXPECT_FALSE(ini.readBool("W", "T", true));
    EXPECT_TRUE(ini.readBool("W", "ONE", false));
    EXPECT_TRUE(ini.readBool("W", "E", true));
    EXPECT_EQ(ini.getString("W", "missing"), "");
    EXPECT_EQ(ini.getString("nowhere", "N"), "");
    // getFontInt reads from the [FONT] section and returns 0 for a missing key, with no default to
    // pass.
    EXPECT_EQ(ini.getFontInt("SIZE"), 24);
    EXPECT_EQ(ini.getFontInt("missing"), 0);
    EXPECT_TRUE(ini.getFontColor32());
    EXPECT_FALSE(parsed("[FONT]\nCOLOR_32=0\n").getFontColor32());
    // trim strips spaces, tabs, CR and LF from both ends, keeping inner blanks: "\t a b \n"
    // becomes "a b".
    EXPECT_EQ(CIni::trim(" \t\r\n"), "");
    EXPECT_EQ(CIni::trim("\t a b \n"), "a b");
    EXPECT_NE(makeIni(), nullptr);
}
