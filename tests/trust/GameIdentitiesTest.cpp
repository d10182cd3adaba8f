// The record of game identities as a file: what survives it, what a damaged one keeps, its
// bounds, and two engines remembering at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/TempFolder.h"
#include "trust/GameIdentities.h"

namespace veltane::trust {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "veltane game identities 1\n";

std::vector<std::string> pathsOf(const CGameIdentities &record) {
    std::vector<std::string> paths;
    for (const CGameIdentities::Folder &folder : record.folders())
        paths.push_back(folder.path);
    return paths;
}

// The player's data folder of one test.
class CDataFolder {
    // Removed with everything in it when the test ends.
    const ::veltane::testing::TempFolder temporary;

public:
    CDataFolder() : path(temporary.path()) {}
    std::string file() const { return path + "/" + CGameIdentities::FILE_NAME; }
    std::string path;
};

// Paths, identities and names as the file system and the scripts give them survive the file:
// spaces, line breaks, '%', Japanese in UTF-8 and a Shift_JIS name whose trail byte is a
// backslash. The file is the player's alone, and remembering a folder again replaces its record
// and makes it the most recent.
TEST(GameIdentities, WhatIsRememberedIsReadBackAsItWas) {
    CDataFolder data;
    const std::vector<CGameIdentities::Folder> folders = {
        {"/home/プレイヤー/ゲーム/save",
         "game-0123456789abcdef0123456789abcdef",
         {"saveg.dat", "スロット 1.dat"}},
        {"/tmp/a b\n%20\t\x7f/save", "dawn/save", {"\x83\x5c.dat", "100%.dat"}},
        {"/", "x", {}},
    };
    CGameIdentities record;
    for (const CGameIdentities::Folder &folder : folders)
        ASSERT_FALSE(record.remember(data.path, folder));
    struct stat info {};
    ASSERT_EQ(::stat(data.file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    CGameIdentities read;
    ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
    EXPECT_EQ(read.folders(), folders);
    ASSERT_FALSE(read.remember(data.path, {folders[0].path, "game-again", {}}));
    ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
    EXPECT_EQ(pathsOf(read), (std::vector<std::string>{folders[1].path, folders[2].path, folders[0].path}));
    EXPECT_EQ(read.find(folders[0].path)->identity, "game-again");
    EXPECT_TRUE(read.find(folders[0].path)->declined.empty());
}

// A damaged text keeps its sound lines and says that something was passed over; a text of
// another kind or version keeps nothing.
TEST(GameIdentities, ADamagedTextKeepsItsSoundLines) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> kept;
        bool passedOver;
    };
    const Case cases[] = {
        {"empty", "", {}, false},
        {"no header", "/a game-a\n", {}, true},
        {"another version", "veltane game identities 2\n/a game-a\n", {}, true},
        {"binary", std::string("\0\xff\xfe\n\n", 5), {}, true},
        {"sound", kHeader + "/a game-a\n/b game-b saveg.dat\n", {"/a", "/b"}, false},
        {"a relative path", kHeader + "a game-a\n/b game-b\n", {"/b"}, true},
        {"no identity", kHeader + "/a\n/b game-b\n", {"/b"}, true},
        {"an empty field", kHeader + "/a  game-a\n/b game-b\n", {"/b"}, true},
        {"a bad escape", kHeader + "/a game-%zz\n/b%2 game-b\n/c game-c\n", {"/c"}, true},
        {"an identity too long for the file",
         kHeader + "/a " + std::string(256, 'i') + "\n/b game-b\n",
         {"/b"},
         true},
        {"an identity with a line break", kHeader + "/a game%0Aa\n/b game-b\n", {"/b"}, true},
        {"a bad declined name keeps the folder", kHeader + "/a game-a x.dat %\n", {"/a"}, true},
        {"the last line cut short", kHeader + "/a game-a\n/b game-b", {"/a"}, true},
        {"the same folder twice: the later line",
         kHeader + "/a game-1\n/b game-b\n/a game-2\n",
         {"/b", "/a"},
         false},
        {"a path too long",
         kHeader + "/" + std::string(CGameIdentities::MAX_FIELD_BYTES, 'p') + " game-a\n/b game-b\n",
         {"/b"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CGameIdentities record;
        EXPECT_EQ(record.fromText(c.text), c.passedOver);
        EXPECT_EQ(pathsOf(record), c.kept);
    }
    CGameIdentities twice;
    twice.fromText(kHeader + "/a game-1\n/a game-2\n");
    EXPECT_EQ(twice.find("/a")->identity, "game-2");
}

// What is read is bounded: folders past MAX_FOLDERS (the oldest go), declined names past
// MAX_DECLINED; what is written stays within MAX_FILE_BYTES, the oldest folders dropped first,
// so that the next read takes all of it.
TEST(GameIdentities, TheRecordIsBounded) {
    std::string text = kHeader;
    for (size_t i = 0; i < CGameIdentities::MAX_FOLDERS + 5; ++i)
        text += "/f" + std::to_string(i) + " game-" + std::to_string(i) + "\n";
    CGameIdentities many;
    EXPECT_TRUE(many.fromText(text));
    ASSERT_EQ(many.folders().size(), CGameIdentities::MAX_FOLDERS);
    EXPECT_EQ(many.folders().front().path, "/f5");
    EXPECT_EQ(many.folders().back().path, "/f" + std::to_string(CGameIdentities::MAX_FOLDERS + 4));

    std::string names;
    for (size_t i = 0; i < CGameIdentities::MAX_DECLINED + 3; ++i)
        names += " n" + std::to_string(1000 + i);
    CGameIdentities declined;
    EXPECT_TRUE(declined.fromText(kHeader + "/a game-a" + names + "\n"));
    ASSERT_NE(declined.find("/a"), nullptr);
    EXPECT_EQ(declined.find("/a")->declined.size(), CGameIdentities::MAX_DECLINED);

    // Paths of '%', which escape to three bytes each: the whole record would be three
    // megabytes.
    std::string large = kHeader;
    std::string percents;
    for (size_t j = 0; j + 16 < CGameIdentities::MAX_FIELD_BYTES; ++j)
        percents += "%25";
    for (size_t i = 0; i < CGameIdentities::MAX_FOLDERS; ++i)
        large += "/" + std::to_string(i) + percents + " game-" + std::to_string(i) + "\n";
    CGameIdentities wideRecord;
    EXPECT_FALSE(wideRecord.fromText(large));
    ASSERT_EQ(wideRecord.folders().size(), CGameIdentities::MAX_FOLDERS);
    CDataFolder data;
    ASSERT_FALSE(wideRecord.remember(data.path, {"/newest", "game-new", {}}));
    EXPECT_LE(fs::file_size(data.file()), CGameIdentities::MAX_FILE_BYTES);
    CGameIdentities read;
    ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
    EXPECT_EQ(read.folders().back().path, "/newest");
    EXPECT_EQ(read.folders().size(), wideRecord.folders().size());
    EXPECT_LT(read.folders().size(), CGameIdentities::MAX_FOLDERS);
}

// Two engines that read the record before either remembered anything each add their folder:
// the second keeps what the first wrote meanwhile.
TEST(GameIdentities, TwoEnginesRememberingAtOnceKeepBothFolders) {
    CDataFolder data;
    CGameIdentities first, second;
    ASSERT_EQ(first.read(data.path), CGameIdentities::ReadResult::Missing);
    ASSERT_EQ(second.read(data.path), CGameIdentities::ReadResult::Missing);
    ASSERT_FALSE(first.remember(data.path, {"/first", "game-1", {}}));
    ASSERT_FALSE(second.remember(data.path, {"/second", "game-2", {}}));
    CGameIdentities read;
    ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
    EXPECT_EQ(pathsOf(read), (std::vector<std::string>{"/first", "/second"}));
}

} // namespace
} // namespace veltane::trust
