// The record of game identities as a file: what survives it, what a damaged one keeps, its
// bounds, what stands at its name, and engines remembering at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/TempFolder.h"
#include "common/Watchdog.h"
#include "trust/GameIdentities.h"

namespace veltane::trust {
namespace {

namespace fs = std::filesystem;

const std::string kHeader = "veltane game identities 1\n";

// A plain file's bytes ("" for anything else).
std::string readWhole(const std::string &path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
        return std::string();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

// Whatever stands at the record's name, remembering a folder loses none of its entries: a
// record behind a link or open to others is read and written back private (the link's file left
// as it was); one that cannot be read whole (damaged, too large, no file) is set aside under a
// name of its own, as it was, and the new record holds what could be read of it.
TEST(GameIdentities, WhateverStandsAtItsNameItsEntriesAreKept) {
    const std::string good = kHeader + "/a game-a x.dat\n/b game-b\n";
    enum class Aside { No, File, Folder, Link };
    struct Case {
        const char *what;
        std::function<void(const std::string &data, const std::string &record)> make;
        CGameIdentities::ReadResult found;
        std::vector<std::string> kept;
        Aside setAside;
    };
    const auto writeText = [](const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
    };
    const Case cases[] = {
        {"a link to a good record",
         [&](const std::string &data, const std::string &record) {
             writeText(data + "/elsewhere", good);
             ::chmod((data + "/elsewhere").c_str(), 0600);
             fs::create_symlink(data + "/elsewhere", record);
         },
         CGameIdentities::ReadResult::Exposed,
         {"/a", "/b"},
         Aside::No},
        {"a record its group and others may read",
         [&](const std::string &, const std::string &record) {
             writeText(record, good);
             ::chmod(record.c_str(), 0644);
         },
         CGameIdentities::ReadResult::Exposed,
         {"/a", "/b"},
         Aside::No},
        {"too large",
         [&](const std::string &, const std::string &record) {
             writeText(record, good + std::string(CGameIdentities::MAX_FILE_BYTES, 'x') + "\n");
             ::chmod(record.c_str(), 0600);
         },
         CGameIdentities::ReadResult::Damaged,
         {"/a", "/b"},
         Aside::File},
        {"damaged",
         [&](const std::string &, const std::string &record) {
             writeText(record, good + "/c game-%zz\n");
             ::chmod(record.c_str(), 0600);
         },
         CGameIdentities::ReadResult::Damaged,
         {"/a", "/b"},
         Aside::File},
        {"a folder",
         [](const std::string &, const std::string &record) { fs::create_directories(record + "/inside"); },
         CGameIdentities::ReadResult::Unusable,
         {},
         Aside::Folder},
        {"a link to nothing",
         [](const std::string &data, const std::string &record) {
             fs::create_symlink(data + "/gone", record);
         },
         CGameIdentities::ReadResult::Unusable,
         {},
         Aside::Link},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CDataFolder data;
        c.make(data.path, data.file());
        const std::string before = readWhole(data.file());

        CGameIdentities record;
        CGameIdentities::Rewrite rewrite;
        ASSERT_FALSE(record.remember(data.path, {"/new", "game-new", {}}, &rewrite));
        EXPECT_EQ(rewrite.found, c.found);

        struct stat info {};
        ASSERT_EQ(::lstat(data.file().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        CGameIdentities read;
        ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
        std::vector<std::string> expected = c.kept;
        expected.push_back("/new");
        EXPECT_EQ(pathsOf(read), expected);
        if (const CGameIdentities::Folder *a = c.kept.empty() ? nullptr : read.find("/a")) {
            EXPECT_EQ(a->declined, std::vector<std::string>{"x.dat"});
        }

        const std::string aside = data.file() + CGameIdentities::SET_ASIDE_SUFFIX;
        EXPECT_EQ(rewrite.setAsideAs.empty(), c.setAside == Aside::No);
        const fs::file_status asideStatus = fs::symlink_status(aside);
        switch (c.setAside) {
        case Aside::No:
            EXPECT_FALSE(fs::exists(asideStatus));
            break;
        case Aside::File:
            EXPECT_TRUE(readWhole(aside) == before);
            break;
        case Aside::Folder:
            EXPECT_TRUE(fs::is_directory(fs::path(aside) / "inside"));
            break;
        case Aside::Link:
            EXPECT_TRUE(fs::is_symlink(asideStatus));
            break;
        }
        // A link's file stays as it was.
        if (fs::exists(data.path + "/elsewhere")) {
            EXPECT_EQ(readWhole(data.path + "/elsewhere"), good);
        }
    }
}

// A record set aside once keeps its name: the next one that cannot be read goes beside it under
// the next number.
TEST(GameIdentities, EachRecordSetAsideKeepsItsOwnName) {
    CDataFolder data;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        std::ofstream(data.file(), std::ios::binary) << "damaged " << round;
        CGameIdentities record;
        CGameIdentities::Rewrite rewrite;
        ASSERT_FALSE(record.remember(data.path, {"/new", "game-new", {}}, &rewrite));
        const std::string name = std::string(CGameIdentities::FILE_NAME) + CGameIdentities::SET_ASIDE_SUFFIX +
                                 (round == 1 ? std::string() : std::to_string(round));
        EXPECT_EQ(rewrite.setAsideAs, name);
        EXPECT_EQ(readWhole(data.path + "/" + name), "damaged " + std::to_string(round));
    }
}

// One engine holds the lock inside its read, change and write (the seam stops it there) while
// another remembers its folder: the other waits its while and gives up without reading or
// writing anything, holding its change; once the first has written, the other's change goes in
// at its next try, and neither folder is lost.
TEST(GameIdentities, TwoEnginesRememberingAtOnceKeepBothFolders) {
    CDataFolder data;
    ASSERT_FALSE(CGameIdentities().remember(data.path, {"/before", "game-before", {}}));
    CGameIdentities first, second;
    first.read(data.path);
    second.read(data.path);

    std::promise<void> inside, goOn;
    std::shared_future<void> mayGoOn = goOn.get_future().share();
    std::atomic<int> entered{0};
    CGameIdentities::setInsideLockHook([&] {
        if (entered.fetch_add(1) == 0) {
            inside.set_value();
            mayGoOn.wait();
        }
    });
    const ::veltane::testing::Watchdog watchdog("the first engine's remember");
    bool firstFailed = true;
    std::thread one([&] { firstFailed = first.remember(data.path, {"/first", "game-first", {}}); });
    inside.get_future().wait();

    CGameIdentities::Rewrite rewrite;
    EXPECT_TRUE(second.remember(data.path, {"/second", "game-second", {}}, &rewrite));
    EXPECT_EQ(rewrite.lock, CGameIdentities::Rewrite::Lock::Held);
    EXPECT_EQ(entered.load(), 1) << "the second engine went in while the first held the lock";
    EXPECT_NE(second.find("/second"), nullptr) << "the change is held for a later try";
    goOn.set_value();
    one.join();
    CGameIdentities::setInsideLockHook(nullptr);
    EXPECT_FALSE(firstFailed);

    CGameIdentities read;
    ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
    EXPECT_EQ(pathsOf(read), (std::vector<std::string>{"/before", "/first"}));
    ASSERT_FALSE(second.remember(data.path, {"/second", "game-second", {}}, &rewrite, false));
    EXPECT_EQ(rewrite.lock, CGameIdentities::Rewrite::Lock::Taken);
    ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
    EXPECT_EQ(pathsOf(read), (std::vector<std::string>{"/before", "/first", "/second"}));
}

} // namespace
} // namespace veltane::trust
