// The var tag's clock, window, file, command-line, font and layer queries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "common/FixedFont.h"
#include "common/VeltaneHarness.h"
#include "platform/Charset.h"
#include "resource/DynamicVariables.h"
#include "stage/Stage.h"
#include "text/FontRenderer.h"

namespace veltane {
namespace {

using test::CVeltaneHarness;

void runVar(CVeltaneHarness &harness, const AttributeMap &attributes) {
    CScriptBlock block("var", 1);
    block.attributes = attributes;
    harness.dispatch(block);
}

// Local time is UTC and "SaveDataPath" names the folder "save" of the game folder while a
// test runs; both are put back afterwards.
class VarTagQueries : public ::testing::Test {
protected:
    // Records TZ, the save path and the argument map before changing them, so TearDown can put
    // them back.
    void SetUp() override {
        const char *tz = std::getenv("TZ");
        hadTz = tz != nullptr;
        if (tz)
            previousTz = tz;
        // tzset makes the C library read the new TZ at once, so local-time fields in the queries
        // come out in UTC.
        setenv("TZ", "UTC", 1);
        tzset();
        CDynamicVariables &store = CDynamicVariables::instance();
        hadSavePath = !store.lookupString("SaveDataPath", previousSavePath);
        hadArguments = !store.lookupStringMap("ApplicationArguments", previousArguments);
        saveFolder = harness.gameFolder() + "/save";
        // Creates the folder before it is named as the save path, so file writes and lookups below
        // it have a directory.
        std::filesystem::create_directories(saveFolder);
        store.setString("SaveDataPath", saveFolder);
    }
    void TearDown() override {
        if (hadTz)
            setenv("TZ", previousTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        CDynamicVariables &store = CDynamicVariables::instance();
        // A save path that was not set before is put back as an empty string. The argument map is
        // written back from previousArguments in either case.
        store.setString("SaveDataPath", hadSavePath ? previousSavePath : std::string());
        store.setStringMap("ApplicationArguments", previousArguments);
    }

    // Writes a file below the save folder with the given modification time.
    void writeSaveFile(const std::string &name, const std::string &bytes, int64_t mtime) {
        // The harness path is relative to the game folder, so "save/" puts the file inside
        // saveFolder.
        harness.writeFile("save/" + name, bytes);
        // u8path reads the string as UTF-8, so a Japanese name such as "ファイル.txt" names the same
        // file the harness wrote.
        const std::filesystem::path path = std::filesystem::u8path(saveFolder + "/" + name);
        // The first timespec is the access time and the second the modification time; both get
        // mtime with zero nanoseconds.
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }

    CVeltaneHarness harness;
    std::string saveFolder;

private:
    bool hadTz = false;
    std::string previousTz;
    bool hadSavePath = false;
    std::string previousSavePath;
    bool hadArguments = false;
    CDynamicVariables::StringMap previousArguments;
};

// The dump lists variables sorted by name. "now" and "t" are expected as constants, so the harness
// clock reads one fixed instant. With "unixtime" given, the date fields come from that value
// instead, and 0 gives the epoch's fields in UTC.
TEST_F(VarTagQueries, DateAndUnixtime) {
    runVar(harness, {{"name", "epoch"}, {"system", "date"}, {"unixtime", "0"}});
    runVar(harness, {{"name", "now"}, {"system", "date"}});
    runVar(harness, {{"name", "t"}, {"system", "unixtime"}});
    EXPECT_EQ(harness.dumpVariables(),
              "epoch.day=1\nepoch.hour=0\nepoch.minute=0\nepoch.month=1\nepoch.second=0\nepoch.year=1970\n"
              "now.day=14\nnow.hour=22\nnow.minute=13\nnow.month=11\nnow.second=20\nnow.year=2023\n"
              "t=1700000000\n");
}

// With no window, the queries give fixed answers: 800 by 600, not fullscreen, not minimized, and
// os "windows".
TEST_F(VarTagQueries, WindowQueriesWithoutAWindow) {
    runVar(harness, {{"name", "os"}, {"system", "os"}});
    runVar(harness, {{"name", "w"}, {"system", "screen_width"}});
    runVar(harness, {{"name", "h"}, {"system", "screen_height"}});
    runVar(harness, {{"name", "f"}, {"system", "fullscreen"}});
    runVar(harness, {{"name", "m"}, {"system", "minimize"}});
    EXPECT_EQ(harness.dumpVariables(), "f=0\nh=600\nm=0\nos=windows\nw=800\n");
}

TEST_F(VarTagQueries, FileUpdateTimePatterns) {
    writeSaveFile("data.txt", "x", 1233633906); // 2009-02-03 04:05:06 UTC
    writeSaveFile("ファイル.txt", "x", 1233633906);
    const struct {
        const char *format;
        const char *expected;
    } cases[] = {
        {"", "2009/02/03 04:05:06"},
        {"yy M d h m s", "09 2 3 4 5 6"},
        {"yyyy-MM-dd", "2009-02-03"},
        // A pattern with "MM" replaces only that; the lone "M" stays.
        {"MM M", "02 M"},
        // Letters of literal words are fields too.
        {"Posted yyyy", "Po6te3 2009"},
        {"ss s", "06 s"},
    };
    // The letters y, M, d, h, m and s are fields. A single letter is unpadded ("2") and a doubled
    // one zero-padded ("02"). Once "MM" is present the lone "M" is kept as text. In "Posted" the
    // 's' becomes the second (6) and the 'd' the day (3), giving "Po6te3". An empty format gives
    // the slash date and colon time.
    for (const auto &c : cases) {
        runVar(
            harness,
            {{"name", "g.time"}, {"system", "file_update_time"}, {"file", "data.txt"}, {"format", c.format}});
        // Each case overwrites the same variable, so the value read is always from the query just
        // run.
        EXPECT_EQ(harness.getString("g.time"), c.expected) << c.format;
    }
    // Leaving out the format gives the same default form as an empty one, and the UTF-8 file name
    // finds the file.
    runVar(harness, {{"name", "t"}, {"system", "file_update_time"}, {"file", "ファイル.txt"}});
    EXPECT_EQ(harness.getString("t"), "2009/02/03 04:05:06");
    // The write goes straight to the table: the global save is not marked as changed.
    EXPECT_FALSE(harness.veltane().variables->globalDirty);
}

TEST_F(VarTagQueries, FileUpdateTimeLooksOnlyInTheSaveFolder) {
    harness.writeFile("loose.txt", "x");
    harness.writeArchive({{"packed.txt", "x"}});
    // Only the save folder is searched: a loose file in the game folder, an archive entry, a
    // missing file and an empty name all give "noexist".
    for (const char *name : {"loose.txt", "packed.txt", "missing.txt", ""}) {
        runVar(harness, {{"name", "t"}, {"system", "file_update_time"}, {"file", name}});
        EXPECT_EQ(harness.getString("t"), "noexist") << name;
    }
}

TEST_F(VarTagQueries, FileExistsWithAndWithoutTheSaveFolder) {
    harness.writeFile("loose.txt", "x");
    harness.writeFile("save/saved.txt", "x");
    harness.writeArchive({{"packed.txt", "x"}, {"dir\\entry.txt", "y"}});
    const struct {
        const char *file;
        int plain;
        int save;
    } cases[] = {
        {"loose.txt", 1, 0}, {"saved.txt", 0, 1},       {"packed.txt", 1, 1}, {"dir/entry.txt", 1, 1},
        {"none.txt", 0, 0},  {"save\\saved.txt", 1, 0}, {"", 0, 0},
    };
    // "file_exist" with save=0 must match plain "file_exists". Archive entries are found with
    // save=1 or without it, and "dir/entry.txt" finds the entry stored as "dir\\entry.txt".
    // "save\\saved.txt" is found only as a path from the game folder, and an empty name never
    // matches.
    for (const auto &c : cases) {
        runVar(harness, {{"name", "a"}, {"system", "file_exists"}, {"file", c.file}});
        runVar(harness, {{"name", "b"}, {"system", "file_exist"}, {"file", c.file}, {"save", "0"}});
        runVar(harness, {{"name", "c"}, {"system", "file_exists"}, {"file", c.file}, {"save", "1"}});
        EXPECT_EQ(harness.veltane().variables->getInt("a"), c.plain) << c.file;
        EXPECT_EQ(harness.veltane().variables->getInt("b"), c.plain) << c.file;
        EXPECT_EQ(harness.veltane().variables->getInt("c"), c.save) << c.file;
    }
    // Relative names still start from the game folder afterwards.
    runVar(harness, {{"name", "a"}, {"system", "file_exists"}, {"file", "loose.txt"}});
    // A save=1 query does not carry over: a later plain query resolves from the game folder again.
    EXPECT_EQ(harness.veltane().variables->getInt("a"), 1);
}

TEST_F(VarTagQueries, FileCrcIsZlibsCrc32) {
    // A little over 1 MiB of bytes; the pattern i*7 + (i >> 11), cut to a byte, shifts every 2048
    // bytes, so the data does not repeat with a short period.
    std::string big(1048576 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 11));
    harness.writeFile("empty.bin", "");
    harness.writeFile("check.txt", "123456789");
    harness.writeArchive({{"big.bin", big}}, 8);
    // The expected value comes straight from zlib's crc32, seeded with 0, over the same bytes
    // placed in the archive.
    const uint32_t bigCrc = static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef *>(big.data()), static_cast<uInt>(big.size())));
    char bigHex[16];
    // %X gives uppercase hex with no "0x" and no leading zeros, the form expected for caps=1
    // without zerox.
    std::snprintf(bigHex, sizeof bigHex, "%X", bigCrc);

    const struct {
        const char *file;
        const char *zerox;
        const char *caps;
        std::string expected;
    } cases[] = {
        {"empty.bin", nullptr, nullptr, "0"},
        {"empty.bin", "1", nullptr, "0x0"},
        {"check.txt", nullptr, nullptr, "cbf43926"},
        {"check.txt", "1", "1", "0xCBF43926"},
        {"check.txt", "0", "1", "CBF43926"},
        {"big.bin", nullptr, "1", bigHex},
        {"missing.bin", "1", "1", ""},
    };
    // The default is lowercase with no prefix; "123456789" gives cbf43926. zerox=1 adds "0x" and
    // caps=1 switches to uppercase. An empty file gives "0" or "0x0". A missing file gives an
    // empty string even with both options set.
    for (const auto &c : cases) {
        AttributeMap attributes{{"name", "crc"}, {"system", "file_crc"}, {"file", c.file}};
        if (c.zerox)
            attributes["zerox"] = c.zerox;
        if (c.caps)
            attributes["caps"] = c.caps;
        runVar(harness, attributes);
        CVariant *crc = harness.veltane().variables->find("crc");
        // find returns null when no such variable exists, so this requires the query to set crc
        // even for a missing file.
        ASSERT_NE(crc, nullptr);
        EXPECT_EQ(crc->getString(), c.expected) << c.file;
    }
}

TEST_F(VarTagQueries, ExeParametersByKey) {
    runVar(harness, {{"name", "arg"}, {"system", "get_exe_parameter"}});
    CDynamicVariables::instance().setStringMap("ApplicationArguments",
                                               {{"0", "game"}, {"fsr", ""}, {"w", "a b"}});
    // After the map is set, each argument becomes "arg.<key>" and empty values are kept
    // ("arg.fsr="); the dump shows no entry from the first query, made before any arguments were
    // set.
    runVar(harness, {{"name", "arg"}, {"system", "get_exe_parameter"}});
    EXPECT_EQ(harness.dumpVariables(), "arg.0=game\narg.fsr=\narg.w=a b\n");
}

TEST_F(VarTagQueries, FontsAreListedWithoutVerticalFaces) {
    runVar(harness, {{"name", "v"}, {"system", "get_font"}, {"vertical", "1"}});
    // Asking for vertical faces gives an empty list.
    EXPECT_EQ(harness.dumpVariables(), "v.size=0\n");
    runVar(harness, {{"name", "f"}, {"system", "get_font"}, {"vertical", "0"}});
    const int32_t count = harness.veltane().variables->getInt("f.size");
    bool ipaGothic = false;
    for (int32_t i = 0; i < count; ++i) {
        const std::string face = harness.getString("f." + std::to_string(i));
        // Every listed face is non-empty and none starts with '@'.
        EXPECT_FALSE(face.empty() || face[0] == '@') << face;
        ipaGothic = ipaGothic || face == "IPAGothic";
    }
    // Depends on the IPAGothic font being installed on the machine that runs the test.
    EXPECT_TRUE(ipaGothic) << "the Japanese test font is installed";
}

TEST_F(VarTagQueries, LayerInfoOfOneLayerAndOfTheWholeTree) {
    harness.dispatchText("[lyc id=bg width=40 height=30 color=0x102030]\n"
                         "[lyc id=menu.ok width=10 height=10 color=0xFF0000]\n"
                         "[lyprop id=bg left=12 top=5 alpha=128]\n");
    runVar(harness, {{"name", "one"}, {"system", "get_layer_info"}, {"id", "bg"}});
    EXPECT_EQ(harness.getString("one.left"), "12");
    EXPECT_EQ(harness.getString("one.top"), "5");
    EXPECT_EQ(harness.getString("one.width"), "40");
    runVar(harness, {{"name", "missing"}, {"system", "get_layer_info"}, {"id", "nothing"}});
    // An unknown id sets no fields, so reading one of them gives "".
    EXPECT_EQ(harness.getString("missing.left"), "");

    runVar(harness, {{"name", "all"}, {"system", "get_layer_info"}});
    // The tree holds three layers, with "menu" listed by index between "bg" and "menu.ok", so the
    // dotted id "menu.ok" brings its parent "menu" as a layer of its own.
    EXPECT_EQ(harness.getString("all.size"), "3");
    EXPECT_EQ(harness.getString("all.0.id"), "bg");
    EXPECT_EQ(harness.getString("all.1.id"), "menu");
    EXPECT_EQ(harness.getString("all.2.id"), "menu.ok");
    EXPECT_EQ(harness.getString("all.2.width"), "10");
    // With style=map, entries are keyed by id instead of index, and dots stay in the variable name
    // ("map.menu.ok.id").
    runVar(harness, {{"name", "map"}, {"system", "get_layer_info"}, {"style", "map"}});
    EXPECT_EQ(harness.getString("map.size"), "3");
    EXPECT_EQ(harness.getString("map.menu.ok.id"), "menu.ok");
    EXPECT_EQ(harness.getString("map.bg.left"), "12");
}

TEST_F(VarTagQueries, MessageLayerMeasures) {
    ASSERT_FALSE(harness.boot("[stop]\n"));
    CStage &stage = *harness.veltane().stage;
    auto fontRenderer = makeFontRenderer({std::make_shared<test::FixedFont>()}, stage.getRenderer());
    auto text = makeLinkableTextLayer(fontRenderer, stage.getRenderer());
    // The new text layer replaces the message layer named "" and is then activated, so the
    // message-layer queries read this layer.
    stage.getMessageLayers()[""].layer = text;
    stage.activateMessageLayer("", 0);
    text->getProperty().size = 10;
    text->getProperty().rubySize = 5;
    text->getProperty().width = 35;
    text->setIndentRule({{"「", "」"}}, 0, false, false);
    text->addText("「abcde fg", nullptr); // the space and "fg" wrap, after the indent
    for (const char *measure : {"get_message_layer_width", "get_message_layer_height",
                                "get_message_layer_line_width", "get_message_layer_indent_nest"})
        runVar(harness, {{"name", measure}, {"system", measure}});
    EXPECT_EQ(harness.getString("get_message_layer_width"), "35");
    EXPECT_EQ(harness.getString("get_message_layer_height"), "30");
    EXPECT_EQ(harness.getString("get_message_layer_line_width"), "25");
    // indent_nest counts the 「 that is opened and not closed by 」: one.
    EXPECT_EQ(harness.getString("get_message_layer_indent_nest"), "1");
}

TEST_F(VarTagQueries, QueriesOfThingsThatDoNotExist) {
    // No layer tree, back-log page or sound effect exists; the message layer holds no text.
    runVar(harness, {{"name", "all"}, {"system", "get_layer_info"}, {"style", "map"}});
    runVar(harness, {{"name", "one"}, {"system", "get_layer_info"}, {"id", "bg"}});
    for (const char *measure : {"get_message_layer_width", "get_message_layer_height",
                                "get_message_layer_line_width", "get_message_layer_indent_nest"})
        runVar(harness, {{"name", "m"}, {"system", measure}});
    runVar(harness, {{"name", "tags"}, {"system", "get_message_tags"}, {"id", "message"}, {"allfont", "1"}});
    runVar(harness, {{"name", "pages"}, {"system", "get_backlog_size"}});
    runVar(harness, {{"name", "page"}, {"system", "get_backlog_tags"}, {"page", "0"}});
    runVar(harness, {{"name", "page"}, {"system", "get_backlog_tags"}, {"page", "-1"}});
    runVar(harness, {{"name", "se"}, {"system", "get_sound_info"}, {"id", "voice"}});
    runVar(harness, {{"name", "snd"}, {"system", "get_sound_info"}});
    // The empty tree gives all.size=0 even with style=map. The single-layer query, message tags
    // and back-log tags leave no entries. The four measures all write "m", ending at 0. The sound
    // query with an id gives only playing=0. Without an id it gives gain -1, pan 0, playing 0 and
    // size 0.
    EXPECT_EQ(harness.dumpVariables(),
              "all.size=0\nm=0\npages=0\nse.playing=0\nsnd.gain=-1\nsnd.pan=0\nsnd.playing=0\nsnd.size=0\n");
}

} // namespace
} // namespace veltane
