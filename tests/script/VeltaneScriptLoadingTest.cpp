// Script loading: the cache and the ".iet" fallback, the compiled form, Lua sections and
// names that leave the game data.
#include <gtest/gtest.h>

#include "common/VeltaneHarness.h"
#include "language/CompiledScript.h"
#include "resource/StringFunctions.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

// Builds compiled-script bytes record by record.
class VsbWriter {
public:
    // The header is the four magic bytes followed by a fifth byte. When that byte is zero the
    // loader reads the compiled form; any other value makes it parse the file as text.
    explicit VsbWriter(char byte4 = 0) { bytes = std::string("VSB\x01", 4) + byte4; }
    // The record count follows the header. Records are blocks (kind 0), labels (kind 1), or any
    // other kind with one string, which the reader skips.
    VsbWriter &count(int32_t n) { return putInt(n); }
    VsbWriter &label(const std::string &name) { return putInt(1).putString(name); }
    VsbWriter &other(int32_t kind, const std::string &text) { return putInt(kind).putString(text); }
    // A block record is kind 0, then name, line and attribute count, then a key string and a value
    // string for each attribute.
    VsbWriter &block(const std::string &name, int32_t line,
                     const std::vector<std::pair<std::string, std::string>> &attributes = {}) {
        putInt(0).putString(name).putInt(line).putInt(static_cast<int32_t>(attributes.size()));
        for (const auto &attribute : attributes)
            putString(attribute.first).putString(attribute.second);
        return *this;
    }
    // Writes 32 bits, low byte first, by shifting, so the bytes are the same on any host.
    VsbWriter &putInt(int32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes += static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
        return *this;
    }
    // Writes a length prefix, the bytes, and then one zero byte that the length does not count.
    VsbWriter &putString(const std::string &s) {
        putInt(static_cast<int32_t>(s.size()));
        bytes += s;
        bytes += '\0';
        return *this;
    }
    std::string bytes;
};

TEST(VeltaneScriptLoading, CachedNameWithExtensionIsFoundWithoutIt) {
    CVeltaneHarness harness;
    harness.writeFile("main.iet", "[vibrate]\n");
    std::string name = "main.iet";
    // loadScript returns false on success and may rewrite name to the name it found.
    ASSERT_FALSE(harness.veltane().loadScript(name));
    // Emptied on disk: the second lookup must come from the cache.
    harness.writeFile("main.iet", "");
    // The file is now empty on disk, so the single block found below can only come from the entry
    // cached by the first load.
    name = "main";
    EXPECT_FALSE(harness.veltane().loadScript(name));
    EXPECT_EQ(name, "main.iet");
    EXPECT_EQ(harness.veltane().findScript("main.iet")->blocks.size(), 1u);
}

TEST(VeltaneScriptLoading, ExactNameBeatsNameWithExtension) {
    CVeltaneHarness harness;
    harness.writeFile("start", "[vibrate][trophy]");
    harness.writeFile("start.iet", "[vibrate]");
    harness.writeFile("only.iet", "*top\n[vibrate]");
    // A file named exactly as asked is preferred over the same name plus .iet.
    std::string name = "start";
    ASSERT_FALSE(harness.veltane().loadScript(name));
    EXPECT_EQ(name, "start");
    EXPECT_EQ(harness.veltane().findScript("start")->blocks.size(), 2u);
    // Here only only.iet exists, so .iet is added and name is rewritten to match.
    name = "only";
    ASSERT_FALSE(harness.veltane().loadScript(name));
    EXPECT_EQ(name, "only.iet");
    EXPECT_EQ(harness.veltane().findScript("only.iet")->labels.at("top"), 0);
    name = "missing";
    // A name that cannot be resolved returns true and leaves name unchanged.
    EXPECT_TRUE(harness.veltane().loadScript(name));
    EXPECT_EQ(name, "missing");
}

TEST(VeltaneScriptLoading, NamesOutsideTheGameDataAreNotOpened) {
    CVeltaneHarness harness;
    harness.writeFile("sub/inner.iet", "[vibrate]");
    harness.writeFile("main.iet", "[vibrate]");
    // Each of these is refused: parent steps with either separator, absolute paths, a leading
    // backslash and a drive letter, even the first one, which would lead back to an existing file.
    for (const char *bad : {"sub\\..\\main.iet", "../main.iet", "/etc/hostname", "\\main.iet", "C:\\main.iet",
                            "sub/../../x.iet"}) {
        std::string name = bad;
        EXPECT_TRUE(harness.veltane().loadScript(name)) << bad;
    }
    // A backslash between folders inside the game data is accepted, and .iet is added.
    std::string name = "sub\\inner";
    EXPECT_FALSE(harness.veltane().loadScript(name));
}

TEST(VeltaneScriptLoading, CompiledScriptsGiveBlocksAndLabels) {
    CVeltaneHarness harness;
    VsbWriter vsb;
    // Five records: two labels, two blocks and one other record. Labels take the index of the next
    // block, so start is 0 and next is 1. Of the two data attributes only the first is kept, and
    // the other record's text yields nothing.
    vsb.count(5)
        .label("start")
        .block("print", 3, {{"data", "hello"}, {"data", "ignored"}})
        .other(2, "skipped text")
        .label("next")
        .block("jump", -4, {{"label", "start"}});
    harness.writeFile("compiled.iet", vsb.bytes);
    std::string name = "compiled";
    ASSERT_FALSE(harness.veltane().loadScript(name));
    const CLoadedScript *script = harness.veltane().findScript("compiled.iet");
    ASSERT_EQ(script->blocks.size(), 2u);
    EXPECT_EQ(script->blocks[0]->toTagText(), "[print data=\"hello\"]");
    EXPECT_EQ(script->blocks[0]->line, 3);
    EXPECT_EQ(script->blocks[1]->toTagText(), "[jump label=\"start\"]");
    EXPECT_EQ(script->blocks[1]->line, -4);
    // Compiled blocks carry no file name and keep a negative line exactly as written.
    EXPECT_TRUE(script->blocks[1]->file.empty());
    EXPECT_EQ(script->labels.at("start"), 0);
    EXPECT_EQ(script->labels.at("next"), 1);
}

TEST(VeltaneScriptLoading, CompiledMagicWithNonZeroByte4IsText) {
    CVeltaneHarness harness;
    VsbWriter vsb('x');
    // With a nonzero fifth byte the whole file, magic included, is parsed as text, and the tag
    // after it is still the last block.
    harness.writeFile("looks.iet", vsb.bytes + "\n[vibrate]");
    std::string name = "looks.iet";
    ASSERT_FALSE(harness.veltane().loadScript(name));
    const CLoadedScript *script = harness.veltane().findScript(name);
    ASSERT_FALSE(script->blocks.empty());
    EXPECT_EQ(script->blocks.back()->name, "vibrate");
}

TEST(VeltaneScriptLoading, TruncatedCompiledScriptKeepsTheRecordsRead) {
    VsbWriter whole;
    whole.count(3).block("a", 1).block("b", 2, {{"x", "1"}}).block("c", 3);
    const std::string &bytes = whole.bytes;
    // Cut inside the third record, inside the second record's attribute, inside the count
    // and before it.
    struct Case {
        size_t keep;
        size_t blocks;
    } cases[] = {{bytes.size(), 3}, {bytes.size() - 3, 2}, {bytes.size() - 20, 1}, {9, 0}, {7, 0}, {3, 0}};
    // The full data is 75 bytes: 5 of header, 4 of count, 18 for each of a and c, and 30 for b. So
    // 72 cuts inside c, 55 inside b's value, 9 ends right after the count, 7 falls inside it and 3
    // inside the magic. Records cut short are not kept.
    for (const Case &c : cases) {
        std::vector<std::unique_ptr<CScriptBlock>> blocks;
        std::unordered_map<std::string, int32_t> labels;
        readCompiledScript(bytes.data(), c.keep, blocks, labels);
        EXPECT_EQ(blocks.size(), c.blocks) << c.keep;
    }
    // A record count and an attribute count far beyond what the data holds.
    VsbWriter huge;
    huge.count(0x7FFFFFFF).block("only", 1).putInt(0).putString("next").putInt(5).putInt(0x7FFFFFF0);
    std::vector<std::unique_ptr<CScriptBlock>> blocks;
    std::unordered_map<std::string, int32_t> labels;
    readCompiledScript(huge.bytes.data(), huge.bytes.size(), blocks, labels);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->name, "only");
}

TEST(VeltaneScriptLoading, LuaSectionsRunOnceInFileOrder) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    // The Lua stub fails every chunk that contains "broken".
    harness.lua().failChunkContaining = "broken";
    harness.writeFile("game.iet", "[vibrate]\n[lua]\nfirst()\n[/lua]\n[trophy]\n[lua]\nbroken(\n[/lua]\n"
                                  "[lua]\nthird()\n[/lua]\n[appreview]\n");
    std::string name = "game";
    ASSERT_FALSE(harness.veltane().loadScript(name));
    // The second load comes from the cache, so the sections are not run again and chunks stays at
    // three.
    ASSERT_FALSE(harness.veltane().loadScript(name));
    ASSERT_EQ(harness.lua().chunks.size(), 3u);
    EXPECT_NE(harness.lua().chunks[0].find("first()"), std::string::npos);
    EXPECT_NE(harness.lua().chunks[1].find("broken("), std::string::npos);
    EXPECT_NE(harness.lua().chunks[2].find("third()"), std::string::npos);

    const CLoadedScript *script = harness.veltane().findScript("game.iet");
    std::vector<std::string> names;
    int32_t brokenLine = 0;
    // After a section has run at load time, its lua block keeps an empty script attribute. The
    // broken section's block is the fourth name, which gives the line expected in the log.
    for (const auto &block : script->blocks) {
        names.push_back(block->name);
        if (block->name == "lua") {
            EXPECT_EQ(block->attributes.at("script"), "");
            if (names.size() == 4)
                brokenLine = block->line;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"vibrate", "lua", "trophy", "lua", "lua", "appreview"}));
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    // The failure is logged once, with the file and the line of the broken block, and the section
    // after it still runs.
    EXPECT_EQ(lines[0], "game.iet(" + std::to_string(brokenLine) + "): [Lua] chunk failed");
}

TEST(VeltaneScriptLoading, ParserWarningsAreLoggedWithTheFileName) {
    CVeltaneHarness harness;
    harness.collectLog(1);
    harness.writeFile("warn.iet", "[vibrate]\n[/if]\n");
    std::string name = "warn.iet";
    ASSERT_FALSE(harness.veltane().loadScript(name));
    std::vector<std::string> lines = harness.takeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    // Parser warnings keep their "(line): " form with the loaded file's name put in front.
    EXPECT_EQ(lines[0].rfind("warn.iet(2): ", 0), 0u) << lines[0];
}

} // namespace
} // namespace veltane

namespace veltane {
namespace {

TEST(VeltaneScriptLoadingArchive, ScriptsAndTagIniComeFromTheArchive) {
    // Shift_JIS game: the file name and text are Shift_JIS bytes.
    test::CVeltaneHarness harness(0);
    // The archive entry's name is Shift_JIS bytes with a backslash; asking without .iet finds it
    // and rewrites asked to the full name.
    const std::string name = utf8ToShiftJis("シナリオ\\第一話.iet");
    harness.writeArchive(
        {{name, "chara yuki,smile\n*start\n[vibrate]\n"}, {"tag.ini", "[chara]\n0=name\n1=face\n"}});
    std::string asked = utf8ToShiftJis("シナリオ\\第一話");
    ASSERT_FALSE(harness.veltane().loadScript(asked));
    EXPECT_EQ(asked, name);
    const CLoadedScript *script = harness.veltane().findScript(name);
    ASSERT_EQ(script->blocks.size(), 2u);
    // tag.ini from the same archive names the line tag's arguments. The label start comes after
    // the line tag's block, so it points to block 1.
    EXPECT_EQ(script->blocks[0]->toTagText(), "[chara face=\"smile\" name=\"yuki\"]");
    EXPECT_EQ(script->labels.at("start"), 1);
    // A loose file beside the archive wins.
    harness.writeFile("loose.iet", "[trophy]");
    // This archive also holds a loose.iet, but the loose file on disk wins, so its trophy block is
    // the one loaded.
    harness.writeArchive({{"loose.iet", "[vibrate]"}});
    std::string loose = "loose.iet";
    ASSERT_FALSE(harness.veltane().loadScript(loose));
    EXPECT_EQ(harness.veltane().findScript(loose)->blocks[0]->name, "trophy");
}

} // namespace
} // namespace veltane
