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

// A text is read line by line: what is damaged costs only itself, and the record says that
// something was passed over. A first line that is not this version's header is passed over (a
// later version's is told apart), and one that is a folder's line is read as one; a last line
// cut short loses its last field, or all of it when the identity may be cut.
TEST(GameIdentities, ADamagedTextKeepsItsSoundLines) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> kept;
        bool passedOver;
        bool newer = false;
    };
    const Case cases[] = {
        {"empty", "", {}, false},
        {"no header", "/a game-a\n", {"/a"}, true},
        {"a later version", "veltane game identities 2\n/a game-a\n", {"/a"}, true, true},
        {"a later version of many digits",
         "veltane game identities 123456789\n/a game-a\n",
         {"/a"},
         true,
         true},
        {"no version", "veltane game identities \n/a game-a\n", {"/a"}, true},
        {"version 0", "veltane game identities 0\n/a game-a\n", {"/a"}, true},
        {"a version with a leading zero", "veltane game identities 01\n/a game-a\n", {"/a"}, true},
        {"a byte of the header changed",
         "veltane gameXidentities 1\n/a game-a\n/b game-b\n",
         {"/a", "/b"},
         true},
        {"the header cut short", "veltane game identities 1", {}, true},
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
        {"the last line cut short in its identity", kHeader + "/a game-a\n/b game-b", {"/a"}, true},
        {"the last line cut short in a declined name",
         kHeader + "/a game-a\n/b game-b x.dat y.d",
         {"/a", "/b"},
         true},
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
        bool newer = !c.newer;
        EXPECT_EQ(record.fromText(c.text, &newer), c.passedOver);
        EXPECT_EQ(newer, c.newer);
        EXPECT_EQ(pathsOf(record), c.kept);
    }
    CGameIdentities twice;
    twice.fromText(kHeader + "/a game-1\n/a game-2\n");
    EXPECT_EQ(twice.find("/a")->identity, "game-2");
    CGameIdentities cut;
    cut.fromText(kHeader + "/b game-b x.dat y.d");
    EXPECT_EQ(cut.find("/b")->declined, std::vector<std::string>{"x.dat"});
}

// No folder is dropped for the number of folders. The declined names of one are bounded
// (MAX_DECLINED). What is written stays within MAX_FILE_BYTES, so that the next read takes all
// of it: past it, folders that no longer exist make room, the least recently remembered first,
// each told; when the folders that exist pass it alone, the file is not written and stays as it
// was.
TEST(GameIdentities, TheRecordIsBoundedAndLosesNoFolderThatExists) {
    std::string text = kHeader;
    for (size_t i = 0; i < 1000; ++i)
        text += "/f" + std::to_string(i) + " game-" + std::to_string(i) + "\n";
    CGameIdentities many;
    EXPECT_FALSE(many.fromText(text));
    ASSERT_EQ(many.folders().size(), 1000u);
    EXPECT_EQ(many.folders().front().path, "/f0");

    std::string names;
    for (size_t i = 0; i < CGameIdentities::MAX_DECLINED + 3; ++i)
        names += " n" + std::to_string(1000 + i);
    CGameIdentities declined;
    EXPECT_TRUE(declined.fromText(kHeader + "/a game-a" + names + "\n"));
    ASSERT_NE(declined.find("/a"), nullptr);
    EXPECT_EQ(declined.find("/a")->declined.size(), CGameIdentities::MAX_DECLINED);

    // Folders of 240 KB lines each, every other one gone, 4.8 MB in all: past the bound by three
    // such lines.
    CDataFolder data;
    std::string declinedNames;
    for (int i = 0; i < 60; ++i)
        declinedNames += " " + std::to_string(1000 + i) + std::string(3995, 'n');
    std::vector<std::string> existing, gone;
    std::string large = kHeader;
    for (int i = 0; i < 20; ++i) {
        const std::string path =
            i % 2 ? data.path + "/kept" + std::to_string(i) : "/gone/" + std::to_string(i);
        if (i % 2) {
            fs::create_directory(path);
            existing.push_back(path);
        } else {
            gone.push_back(path);
        }
        large += path + " game-" + std::to_string(i) + declinedNames + "\n";
    }
    ASSERT_GT(large.size(), CGameIdentities::MAX_FILE_BYTES);
    CGameIdentities wideRecord;
    EXPECT_FALSE(wideRecord.fromText(large));
    CGameIdentities::Rewrite rewrite;
    ASSERT_FALSE(wideRecord.remember(data.path, {data.path, "game-new", {}}, &rewrite));
    EXPECT_EQ(rewrite.dropped, (std::vector<std::string>{gone[0], gone[1], gone[2]}));
    EXPECT_LE(fs::file_size(data.file()), CGameIdentities::MAX_FILE_BYTES);
    CGameIdentities read;
    ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
    EXPECT_TRUE(read.folders() == wideRecord.folders());
    EXPECT_EQ(read.folders().size(), 21u - 3u);
    for (const std::string &path : existing)
        EXPECT_NE(read.find(path), nullptr) << path;
    for (size_t i = 3; i < gone.size(); ++i)
        EXPECT_NE(read.find(gone[i]), nullptr) << gone[i];
    EXPECT_EQ(read.folders().back().path, data.path);

    // Folders that all exist, past the bound: none goes, and no file is written.
    std::string existingOnly = kHeader;
    for (int i = 0; i < 20; ++i) {
        const std::string path = data.path + "/exists" + std::to_string(i);
        fs::create_directory(path);
        existingOnly += path + " game-" + std::to_string(i) + declinedNames + "\n";
    }
    CDataFolder elsewhere;
    CGameIdentities full;
    full.fromText(existingOnly);
    CGameIdentities::Rewrite refused;
    EXPECT_TRUE(full.remember(elsewhere.path, {data.path, "game-again", {}}, &refused));
    EXPECT_TRUE(refused.dropped.empty());
    EXPECT_FALSE(fs::exists(elsewhere.file()));
    EXPECT_EQ(full.folders().size(), 21u);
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
        {"a byte of its first line changed",
         [&](const std::string &, const std::string &record) {
             std::string text = good;
             text[0] = 'w';
             writeText(record, text);
             ::chmod(record.c_str(), 0600);
         },
         CGameIdentities::ReadResult::Damaged,
         {"/a", "/b"},
         Aside::File},
        {"written by a later version",
         [&](const std::string &, const std::string &record) {
             writeText(record,
                       "veltane game identities 2\n/a game-a x.dat\n/b game-b\n~ a line of its own\n");
             ::chmod(record.c_str(), 0600);
         },
         CGameIdentities::ReadResult::Newer,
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

// mend alone, as a start that remembers nothing calls it: a record behind a link or open to
// others is written back private, one that cannot be read whole or that a later version wrote
// is set aside and written anew with what could be read; a private record, or none, is left as
// it is.
TEST(GameIdentities, MendingWritesBackOnlyWhatIsNotAsItShouldBe) {
    const std::string good = kHeader + "/a game-a x.dat\n/b game-b\n";
    struct Case {
        const char *what;
        std::function<void(const std::string &data, const std::string &record)> make;
        CGameIdentities::ReadResult found;
        bool written;
        bool setAside;
    };
    const auto writeText = [](const std::string &path, const std::string &text, mode_t mode) {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), mode);
    };
    const Case cases[] = {
        {"none", [](const std::string &, const std::string &) {}, CGameIdentities::ReadResult::Missing, false,
         false},
        {"private", [&](const std::string &, const std::string &record) { writeText(record, good, 0600); },
         CGameIdentities::ReadResult::Read, false, false},
        {"open to others",
         [&](const std::string &, const std::string &record) { writeText(record, good, 0644); },
         CGameIdentities::ReadResult::Exposed, true, false},
        {"open to its group",
         [&](const std::string &, const std::string &record) { writeText(record, good, 0640); },
         CGameIdentities::ReadResult::Exposed, true, false},
        {"a link",
         [&](const std::string &data, const std::string &record) {
             writeText(data + "/elsewhere", good, 0600);
             fs::create_symlink(data + "/elsewhere", record);
         },
         CGameIdentities::ReadResult::Exposed, true, false},
        {"damaged",
         [&](const std::string &, const std::string &record) { writeText(record, good + "/c %zz\n", 0600); },
         CGameIdentities::ReadResult::Damaged, true, true},
        {"written by a later version",
         [&](const std::string &, const std::string &record) {
             writeText(record, "veltane game identities 3\n/a game-a x.dat\n/b game-b\n", 0600);
         },
         CGameIdentities::ReadResult::Newer, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CDataFolder data;
        c.make(data.path, data.file());
        struct stat before {};
        const bool existed = ::lstat(data.file().c_str(), &before) == 0;
        const std::string text = readWhole(data.file());

        CGameIdentities record;
        CGameIdentities::Rewrite rewrite;
        ASSERT_FALSE(record.mend(data.path, &rewrite));
        EXPECT_EQ(rewrite.found, c.found);
        EXPECT_EQ(!rewrite.setAsideAs.empty(), c.setAside);

        struct stat after {};
        const bool exists = ::lstat(data.file().c_str(), &after) == 0;
        EXPECT_EQ(exists, existed);
        if (!exists)
            continue;
        EXPECT_EQ(after.st_ino != before.st_ino, c.written);
        if (!c.written) {
            EXPECT_EQ(readWhole(data.file()), text);
            continue;
        }
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(after.st_mode & 0777, 0600u);
        CGameIdentities read;
        ASSERT_EQ(read.read(data.path), CGameIdentities::ReadResult::Read);
        EXPECT_EQ(pathsOf(read), (std::vector<std::string>{"/a", "/b"}));
        EXPECT_EQ(read.find("/a")->declined, std::vector<std::string>{"x.dat"});
        if (c.setAside) {
            EXPECT_EQ(readWhole(data.path + "/" + rewrite.setAsideAs), text);
        }
    }
}

// The copies set aside are read as the file is, line by line, the most recently set aside (the
// highest number) first; what is no plain file among them is passed over.
TEST(GameIdentities, TheCopiesSetAsideAreReadNewestFirst) {
    CDataFolder data;
    const std::string aside = data.file() + CGameIdentities::SET_ASIDE_SUFFIX;
    const auto writeText = [](const std::string &path, const std::string &text) {
        std::ofstream(path, std::ios::binary) << text;
        ::chmod(path.c_str(), 0600);
    };
    EXPECT_TRUE(CGameIdentities::readSetAside(data.path).empty());
    writeText(aside, kHeader + "/a game-old\n/b game-b\n");
    fs::create_directories(aside + "2/inside");
    writeText(aside + "3", "veltane game identitiez 1\n/a game-a\n/c game-%zz\n/d game-d\n");
    writeText(aside + "99", "veltane game identities 2\n/e game-e\n");
    std::vector<std::pair<std::string, std::string>> read;
    for (const CGameIdentities::Folder &folder : CGameIdentities::readSetAside(data.path))
        read.emplace_back(folder.path, folder.identity);
    EXPECT_EQ(
        read,
        (std::vector<std::pair<std::string, std::string>>{
            {"/e", "game-e"}, {"/d", "game-d"}, {"/a", "game-a"}, {"/b", "game-b"}, {"/a", "game-old"}}));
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
