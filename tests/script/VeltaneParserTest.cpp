// Scenario text to blocks, labels and warnings, as a table of sources and their dumps.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/TempFolder.h"
#include "language/VeltaneParser.h"
#include "platform/Charset.h"
#include "resource/Ini.h"
#include "resource/PackFile.h"

using namespace veltane;

// The case table leaves trailing fields to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// One block as "line:name{attr=value,...}", with the hidden 0x0B byte shown as '~'.
std::string dumpBlock(const CScriptBlock &block) {
    // Writes the line, the name and then the attributes in the map's order. Hidden names start
    // with byte 0x0B, which sorts before letters, so "~index" comes before "exp" in the expected
    // dumps.
    std::string out = std::to_string(block.line) + ":" + block.name + "{";
    bool first = true;
    for (const auto &[key, value] : block.attributes) {
        if (!first)
            out += ",";
        first = false;
        out += key + "=" + value;
    }
    out += "}";
    // The replacement runs on the whole string, so a 0x0B in a name or a value shows as '~' alike.
    for (char &c : out)
        if (c == '\v')
            c = '~';
    return out;
}

// What one parse yields, in a form that compares directly with a ParseCase.
struct Parsed {
    std::vector<std::string> blocks;
    // Each label maps to the index of the first block after it; "*a\n[s]" gives a=0 under the
    // parser's numbering, shown as 1 in the table because the list there holds the line.
    std::map<std::string, int32_t> labels;
    std::vector<std::string> warnings;
};

// The chara section names the positional line-tag arguments 0 and 1 as name and face.
std::shared_ptr<const CIni> testTagIni() {
    std::shared_ptr<CIni> ini = makeIni();
    ini->parse("[chara]\n0=name\n1=face\n");
    return ini;
}

// A null tag.ini, the default, makes any line tag with arguments warn and be dropped.
Parsed parseText(const std::string &source, int code = CHARSET_UTF8, bool withTagIni = false) {
    CVeltaneParser parser(withTagIni ? testTagIni() : nullptr);
    parser.setEncoding(code);
    parser.setText(source.c_str());
    parser.parse();
    Parsed result;
    // Only the dumps are compared, so the tests see line, name and attributes but not block
    // identity.
    for (const auto &block : parser.getBlocks())
        result.blocks.push_back(dumpBlock(*block));
    for (const auto &[name, index] : parser.getLabels())
        result.labels[name] = index;
    result.warnings = parser.getWarnings();
    return result;
}

// A case row may stop early; its remaining fields keep these defaults: no labels, no warnings, no
// tag.ini, UTF-8.
struct ParseCase {
    const char *title;
    std::string source;
    std::vector<std::string> blocks;
    std::map<std::string, int32_t> labels;
    std::vector<std::string> warnings;
    // When true, line tags are named by the chara section of testTagIni.
    bool withTagIni = false;
    int code = CHARSET_UTF8;
};

const std::vector<ParseCase> &parseCases() {
    static const std::vector<ParseCase> cases = {
        {"if elseif else compile into hidden jumps",
         "[if exp=A]\nあ\n[elseif exp=B]\nい\n[else]\nう\n[/if]\n",
         {"1:if{~index=3,exp=A}", "2:print{data=あ}", "0:~goto{~index=7}", "3:elseif{~index=6,exp=B}",
          "4:print{data=い}", "0:~goto{~index=7}", "6:print{data=う}"}},
        {"loop jumps back to its head",
         "[loop exp=C]\nあ\n[/loop]\n",
         {"1:loop{~index=3,exp=C}", "2:print{data=あ}", "0:~goto{~index=0}"}},
        {"if inside loop and /loop inside an open if compile independently",
         "[loop]\n[if]\n[/loop]\n[/if]\n[if]\n[loop]\n[/loop]\n[/if]\n",
         {"1:loop{~index=3}", "2:if{~index=3}", "0:~goto{~index=0}", "5:if{~index=6}", "6:loop{~index=6}",
          "0:~goto{~index=4}"}},
        {"mis-nesting warns and makes no block",
         "[if]\n[else]\n[else]\n[elseif]\n[/if]\n[/if]\n[/loop]\n[elseif]\n[else]\n",
         {"1:if{~index=2}", "0:~goto{~index=2}"},
         {},
         {"(3): else の次に else がきています。", "(4): else の次に elseif がきています。",
          "(6): /if に対応する if が見つかりません。", "(7): /loop に対応する loop が見つかりません。",
          "(8): elseif に対応する if が見つかりません。", "(9): else に対応する if が見つかりません。"}},
        {"an if or loop left open jumps to the end of the file",
         "[loop]\n[if]\nあ\n[elseif]\nい",
         {"1:loop{~index=6}", "2:if{~index=4}", "3:print{data=あ}", "0:~goto{~index=6}", "4:elseif{~index=6}",
          "5:print{data=い}"},
         {},
         {"(1): loopブロックが閉じられていません。", "(2): ifブロックが閉じられていません。"}},
        {"an if left open after else sends its jumps to the end",
         "[if]\nあ\n[else]\nい\n",
         {"1:if{~index=3}", "2:print{data=あ}", "0:~goto{~index=4}", "4:print{data=い}"},
         {},
         {"(1): ifブロックが閉じられていません。"}},
        {"a label needs the line head: a blank before it makes text, a tab does not",
         " *x\n\t*y\n[s]\n",
         {"1:print{data=*x}", "3:s{}"},
         {{"y", 1}}},
        {"a repeated label replaces the earlier one", "*a\n[s]\n*a\n[t]", {"2:s{}", "4:t{}"}, {{"a", 1}}},
        {"a comment after text keeps the blank before it; an escaped ';' is text",
         "あいう ;note\nあいう \\;note\n",
         {"1:print{data=あいう }", "2:print{data=あいう ;note}"}},
        {"'//' in text starts a comment unless escaped; in a quoted value it stays",
         "リンク http://example.jp/a\nリンク http:\\//example.jp/a\n[link url=\"http://example.jp/a\"]\n",
         {"1:print{data=リンク http:}", "2:print{data=リンク http://example.jp/a}",
          "3:link{url=http://example.jp/a}"}},
        {"'//' in an unquoted value comments out the rest of the line, the tag goes on",
         "[link url=http://example.jp]\n[s]\n",
         {"2:link{0=[s,url=http:}"}},
        {"block comments may span lines and count them", "/* a\nb */あ\n", {"2:print{data=あ}"}},
        {"positional attributes, quoted values and duplicates",
         "[chara name=yuki pos=\"left top\" wait]\n[t a=1 a=2]\n[t x y]\n[t a = \"1 ] ;x\" b=c=d]\n",
         {"1:chara{0=wait,name=yuki,pos=left top}", "2:t{a=2}", "3:t{0=x,1=y}", "4:t{a=1 ] ;x,b=c=d}"}},
        {"a tag may span lines and escape a quote",
         "[t a=1\n  b=\"say \\\"hi\\\"\"\n]",
         {"3:t{a=1,b=say \"hi\"}"}},
        {"an unterminated tag makes nothing and warns nothing", "あ[tag a=1 b=\"x", {"1:print{data=あ}"}},
        {"empty brackets make nothing; a name alone makes a plain tag",
         "[][s][s ][ s]",
         {"1:s{}", "1:s{}", "1:s{}"}},
        {"text, tag and text on one line; the second text loses its leading blank",
         "あ [s] い\n",
         {"1:print{data=あ }", "1:s{}", "1:print{data=い}"}},
        {"an escaped blank after leading blanks survives", "[s]  \\  い\n", {"1:s{}", "1:print{data=  い}"}},
        {"wait characters and escaped specials",
         "あ@い\n\\@\\[x]\n",
         {"1:print{data=あ}", "1:@{}", "1:print{data=い}", "2:print{data=@[x]}"}},
        {"a line tag with arguments and no tag.ini warns and is dropped; without arguments it is a tag",
         "chara yuki,smile\nchara\n[s]",
         {"2:chara{}", "3:s{}"},
         {},
         {"(1): "
          "スクリプト内にラインタグを見つけましたが、タグ設定ファイルが見つからないため、無視されます。"}},
        {"line tag arguments are named by tag.ini; a line tag ended by LF keeps its line",
         "chara yuki,smile\n[s]\nchara yuki,smile,x\n",
         {"1:chara{face=smile,name=yuki}", "2:s{}"},
         {},
         {"(3): "
          "スクリプト内にラインタグを見つけましたが、タグ設定ファイルに該当のタグの設定が見つからないか、"
          "不足しているため、無視されます。"},
         true},
        {"a line tag ended by a carriage return keeps its line",
         "chara yuki, smile ;x\r\n[s]",
         {"1:chara{face= smile ;x,name=yuki}", "2:s{}"},
         {},
         {},
         true},
        {"&linetag off makes letter lines text; a prefix byte starts line tags",
         "[&linetag allow=0]\nchara\n[&linetag allow=1 prefix=#]\n#chara\nfoo\n[&linetag allow=1]\nbar\n",
         {"2:print{data=chara}", "4:chara{}", "5:print{data=foo}", "7:bar{}"}},
        {"&scpsupport add twice appends two copies for the same character",
         "[&scpsupport mode=add char=。 command=r]\n[&scpsupport mode=add char=。 command=r]\nあ。\nい\n"
         "[&scpsupport mode=add command=@x]\nう\n[&scpsupport]\nえ\n",
         {"3:print{data=あ。}", "3:r{}", "3:r{}", "4:print{data=い}", "6:print{data=う}", "6:@{}",
          "8:print{data=え}"}},
        {"&scpsupport with a bad mode warns; unknown preprocessor tags warn",
         "[&scpsupport char=a]\n[&scpsupport mode=x]\n[&foo]\n",
         {},
         {},
         {"(1): &scpsupport modeパラメータが不正です。", "(2): &scpsupport modeパラメータが不正です。",
          "(3): 未知のプリプロセッサ &foo が見つかりました。無視されます。"}},
        {"&autoinsert at line heads, line ends and blank lines; inserted text triggers nothing more",
         "[&autoinsert target=linehead command=\"[h]\"]\n[&autoinsert target=lineend command=\"え\n\"]\n"
         "[&autoinsert target=blankline command=\"[b]\"]\nあ[x]い\n\n",
         {"5:h{}", "5:print{data=あ}", "5:x{}", "5:print{data=い}", "5:print{data=え}", "6:b{}"}},
        {"a lua section becomes the script attribute; without its end the rest is eaten",
         "[lua a=1]\nx = '[s]'\n[/lua]\n[s]\nlua\n[t]",
         {"1:lua{a=1,script=\nx = '[s]'\n}", "4:s{}", "5:lua{}"}},
        {"Shift_JIS trail bytes 0x5C, 0x40 and 0x5B are never escape, wait or bracket",
         "\x95\x5c\x83\x40\x83\x5b\n[t a=\x95\x5c b=\"\x95\x5c\"]\n*\x95\x5c\n\x95\x5c;x\n",
         {"1:print{data=\x95\x5c\x83\x40\x83\x5b}", "2:t{a=\x95\x5c,b=\x95\x5c}", "4:print{data=\x95\x5c}"},
         {{"\x95\x5c", 2}},
         {},
         false,
         CHARSET_SHIFT_JIS},
        {"EUC-JP and UTF-8 characters are taken whole",
         "\xa4\xa2@\xa4\xa4\n",
         {"1:print{data=\xa4\xa2}", "1:@{}", "1:print{data=\xa4\xa4}"},
         {},
         {},
         false,
         CHARSET_EUC_JP},
        {"a line tag on a last line without a new line has no arguments",
         "[s]\nreturn",
         {"1:s{}", "2:return{}"}},
        {"a lead byte standing last does not read past the end", "[t a=\xe3", {}},
        {"an escape standing last does not read past the end", "あ\\", {"1:print{data=あ}"}},
    };
    // Built once and kept, so the indexes made by the instantiation always refer to the same rows.
    return cases;
}

// Each instance receives one index into parseCases().
class ParserTable : public ::testing::TestWithParam<size_t> {};

TEST_P(ParserTable, SourceGivesBlocksLabelsAndWarnings) {
    const ParseCase &c = parseCases()[GetParam()];
    // Puts the case's title into any failure message.
    SCOPED_TRACE(c.title);
    Parsed parsed = parseText(c.source, c.code, c.withTagIni);
    EXPECT_EQ(parsed.blocks, c.blocks);
    EXPECT_EQ(parsed.labels, c.labels);
    EXPECT_EQ(parsed.warnings, c.warnings);
}

// The range is read from the table, so a new row becomes a new test with no other change.
INSTANTIATE_TEST_SUITE_P(Cases, ParserTable, ::testing::Range<size_t>(0, parseCases().size()));

// Under Shift_JIS, warnings are produced in the script's own encoding; converting them back with
// engineToUtf8 lets the test compare them as UTF-8. The unknown preprocessor name is copied from
// the source bytes.
TEST(VeltaneParser, WarningsAreShiftJisUnderCodeZero) {
    Parsed parsed = parseText("[else]\n[&\x95\x5c]", CHARSET_SHIFT_JIS);
    ASSERT_EQ(parsed.warnings.size(), 2u);
    EXPECT_EQ(platform::engineToUtf8(parsed.warnings[0], CHARSET_SHIFT_JIS),
              "(1): else に対応する if が見つかりません。");
    EXPECT_EQ(platform::engineToUtf8(parsed.warnings[1], CHARSET_SHIFT_JIS),
              "(2): 未知のプリプロセッサ &表 が見つかりました。無視されます。");
}

// takeBlocks moves the blocks out and leaves the parser's own list empty.
TEST(VeltaneParser, TakeBlocksHandsOverOwnership) {
    CVeltaneParser parser(nullptr);
    parser.setEncoding(CHARSET_UTF8);
    std::string source = "[a][b]";
    parser.setText(source.c_str());
    parser.parse();
    auto blocks = parser.takeBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1]->name, "b");
    EXPECT_TRUE(parser.getBlocks().empty());
}

TEST(VeltaneParser, ReadsTagIniOfTheGame) {
    // A parser built without an ini looks for tag.ini in the game folder, which TempFolder
    // provides for this test.
    veltane::testing::TempFolder game;
    {
        // With no tag.ini present, the line tag with an argument is dropped and leaves no block.
        CVeltaneParser parser;
        std::string source = "chara yuki\n";
        parser.setText(source.c_str());
        parser.parse();
        EXPECT_TRUE(parser.getBlocks().empty()) << "no tag.ini in the game";
    }
    // CRLF line ends in tag.ini are read like LF.
    game.write("tag.ini", "[chara]\r\n0=name\r\n");
    // Written behind the engine's back: seen once the cached folder listings are dropped.
    clearPackCaches();
    CVeltaneParser parser;
    std::string source = "chara yuki\n";
    parser.setText(source.c_str());
    parser.parse();
    ASSERT_EQ(parser.getBlocks().size(), 1u);
    // The single argument fills position 0, which tag.ini names "name".
    EXPECT_EQ(parser.getBlocks()[0]->attributes, (AttributeMap{{"name", "yuki"}}));
}

} // namespace
