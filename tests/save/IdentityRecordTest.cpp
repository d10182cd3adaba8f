// The installation's record of game identities ("game-identities" beside the key) as the player
// meets it: whatever stands at its name, and whatever other games of the same installation do
// to it, a game whose identity file is lost still finds its saves its own; a folder of slots
// alone proves its identity as one with global files does; and a declined file the record can
// no longer hold is not forgotten without a word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/VeltaneHarness.h"
#include "resource/DynamicVariables.h"
#include "trust/SaveTrust.h"

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

const char *const kIdFile = trust::CSaveTrust::GAME_ID_FILE;

bool bootAndRun(CVeltaneHarness &harness, const std::string &scenario) {
    if (harness.boot(scenario))
        return true;
    harness.runFrame();
    return false;
}

bool contains(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

std::string recordOf(const CHarnessFolders &folders) {
    return folders.playerData + "/" + trust::CGameIdentities::FILE_NAME;
}

std::string readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Six lines of other folders, all gone, appended to the record so that it ends at end exactly:
// each made long by its declined names (4001 bytes each with its space, 10000 and up).
void appendLinesUpTo(const std::string &record, size_t end) {
    constexpr int kLines = 6;
    std::vector<std::string> lines;
    size_t size = fs::file_size(record);
    for (int i = 0; i < kLines; ++i) {
        lines.push_back("/gone/" + std::to_string(i) + " game-gone-" + std::to_string(i));
        size += lines.back().size() + 1;
    }
    const size_t names = (end - size) / 4001;
    const size_t rest = (end - size) % 4001;
    for (size_t name = 0; name < names; ++name)
        lines[name % kLines] += " " + std::to_string(10000 + name) + std::string(3995, 'n');
    if (rest == 1)
        lines.front() += "n";
    else if (rest > 1)
        lines.back() += " " + std::string(rest - 1, 'p');
    std::ofstream out(record, std::ios::binary | std::ios::app);
    for (const std::string &line : lines)
        out << line << "\n";
}

// The player's game "A" keeps its progress; another game "B" of the same installation (a save
// folder of its own) runs with the record as it stands; A's identity file is lost (a sync tool
// dropped it); A starts again. A's progress is still the player's, nothing is asked, and the
// record holds A's folder again. The states that can hold A's entry are made of the record A's
// first run wrote; a folder, which holds nothing, stands at the record's name before A's first
// run.
TEST(IdentityRecord, WhateverStandsAtTheRecordsNameAGameKeepsItsSaves) {
    struct Case {
        const char *what;
        bool beforeFirstRun;
        std::function<void(const std::string &record)> make;
        bool setAside;
    };
    const auto append = [](const std::string &record, const std::string &text) {
        std::ofstream(record, std::ios::binary | std::ios::app) << text;
    };
    // The record's text with its first line replaced (its bits kept).
    const auto firstLine = [](const std::string &record, const std::function<void(std::string &)> &change) {
        std::string text = readWhole(record);
        std::string line = text.substr(0, text.find('\n'));
        change(line);
        std::ofstream(record, std::ios::binary) << line << text.substr(text.find('\n'));
    };
    const Case cases[] = {
        {"a link to the record, moved elsewhere", false,
         [](const std::string &record) {
             fs::rename(record, record + "-restored");
             fs::create_symlink(record + "-restored", record);
         },
         false},
        {"a restored backup its group and others may read", false,
         [](const std::string &record) { ::chmod(record.c_str(), 0644); }, false},
        {"too large", false,
         [&](const std::string &record) {
             append(record, std::string(trust::CGameIdentities::MAX_FILE_BYTES, 'x') + "\n");
         },
         true},
        {"damaged", false, [&](const std::string &record) { append(record, "/a game-%zz\n"); }, true},
        {"a byte of its first line changed", false,
         [&](const std::string &record) { firstLine(record, [](std::string &line) { line[3] ^= 0x20; }); },
         true},
        {"written by a later version", false,
         [&](const std::string &record) {
             firstLine(record, [](std::string &line) { line.back() = '2'; });
             append(record, "/elsewhere game-later a field of a later kind\n");
         },
         true},
        {"set aside whole by an earlier engine, which kept nothing of it", false,
         [](const std::string &record) {
             fs::rename(record, record + trust::CGameIdentities::SET_ASIDE_SUFFIX);
             std::ofstream(record, std::ios::binary) << "veltane game identities 1\n";
             ::chmod(record.c_str(), 0600);
         },
         true},
        {"256 folders remembered after it", false,
         [&](const std::string &record) {
             std::string lines;
             for (int i = 0; i < 256; ++i)
                 lines += "/gone/" + std::to_string(i) + " game-gone-" + std::to_string(i) + "\n";
             append(record, lines);
         },
         false},
        {"1 MiB of folders remembered after it", false,
         [&](const std::string &record) {
             // Whole lines up to just before 1 MiB, and a line across it.
             appendLinesUpTo(record, (1u << 20) - 16);
             append(record, "/gone/across game-across\n");
         },
         false},
        {"a folder", true, [](const std::string &record) { fs::create_directories(record + "/inside"); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders folders;
        const std::string record = recordOf(folders);
        if (c.beforeFirstRun)
            c.make(record);
        {
            CVeltaneHarness harness(folders);
            ASSERT_FALSE(bootAndRun(harness, "[var name=g.progress data=42]\n[save]\n[stop]\n"));
        }
        if (!c.beforeFirstRun)
            c.make(record);
        {
            CHarnessFolders other;
            other.playerData = folders.playerData;
            CVeltaneHarness harness(other);
            ASSERT_FALSE(bootAndRun(harness, "[var name=g.other data=1]\n[save]\n[stop]\n"));
        }
        fs::remove(folders.save + "/" + kIdFile);
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_EQ(harness.getString("g.progress"), "42");
        EXPECT_TRUE(player.questions.empty());
        struct stat info {};
        ASSERT_EQ(::lstat(record.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(fs::exists(fs::symlink_status(record + trust::CGameIdentities::SET_ASIDE_SUFFIX)),
                  c.setAside);
        trust::CGameIdentities after;
        ASSERT_EQ(after.read(folders.playerData), trust::CGameIdentities::ReadResult::Read);
        EXPECT_NE(after.find(fs::canonical(folders.save).string()), nullptr);
    }
}

// The record's lock, held by another engine (here, the test) until release, or for ten seconds
// at most: an engine that waited for it without a bound still ends.
class CHeldLock {
public:
    explicit CHeldLock(const std::string &path) {
        descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(descriptor, 0);
        EXPECT_EQ(::flock(descriptor, LOCK_EX), 0);
        releaser = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
            ::close(descriptor);
        });
    }
    ~CHeldLock() { release(); }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        if (releaser.joinable())
            releaser.join();
    }

private:
    int descriptor = -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::thread releaser;
};

// Another engine holds the record's lock while the game starts for the first time and saves:
// the game waits a moment, says so, and plays and saves all the same; its identity goes into
// the record at the first save after the lock is free. A lock that cannot be taken at all (a
// folder at its name) is said, and the record is written without it. Either way the game's
// saves stay its own once its identity file is lost.
TEST(IdentityRecord, ALockThatIsHeldOrCannotBeTakenStallsNoSave) {
    for (bool held : {true, false}) {
        SCOPED_TRACE(held ? "held" : "a folder at its name");
        CHarnessFolders folders;
        fs::create_directories(folders.playerData);
        const std::string lockPath = folders.playerData + "/" + trust::CGameIdentities::LOCK_FILE_NAME;
        std::optional<CHeldLock> lock;
        if (held)
            lock.emplace(lockPath);
        else
            fs::create_directories(lockPath + "/inside");
        const std::string folder = fs::canonical(folders.save).string();
        const auto remembered = [&] {
            trust::CGameIdentities record;
            record.read(folders.playerData);
            return record.find(folder) != nullptr;
        };
        {
            CVeltaneHarness harness(folders);
            CDynamicVariables::instance().setInt("ini.DebugMode", 2);
            CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
            ASSERT_FALSE(bootAndRun(harness, "[var name=g.progress data=42]\n[save]\n[stop]\n"));
            const std::vector<std::string> log = harness.takeLogLines();
            const std::string lockInLog = "ゲームの識別の記録のロック " + lockPath;
            EXPECT_TRUE(contains(log, lockInLog + (held ? " を別のプロセスが持ったままのため"
                                                        : " を取れないため(通常のファイルではありません)")));
            EXPECT_EQ(remembered(), !held);
            if (held) {
                lock->release();
                harness.dispatchText("[var name=g.progress data=43]\n[save]\n");
                EXPECT_TRUE(remembered());
            }
        }
        fs::remove(folders.save + "/" + kIdFile);
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_EQ(harness.getString("g.progress"), held ? "43" : "42");
        EXPECT_TRUE(player.questions.empty());
    }
}

// The game's folder moved with its slots alone (no "saveg.dat" or "system.dat"), its identity
// file lost on the way: the slot proves the identity the installation made for it, and loads as
// the player's own.
TEST(IdentityRecord, AFolderOfSlotsAloneProvesItsIdentity) {
    CHarnessFolders folders;
    {
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=mine]\n[save file=mine.dat]\n[stop]\n"));
    }
    for (const char *name : {"saveg.dat", "system.dat", kIdFile})
        fs::remove(folders.save + "/" + name);
    ASSERT_TRUE(folders.hasSave("mine.dat"));
    const std::string game = folders.game;
    const std::string playerData = folders.playerData;
    fs::rename(game, game + "-moved");
    // The harness keeps the player's data in the game folder, which moved with it.
    folders.game = game + "-moved";
    folders.save = folders.game + "/save";
    folders.playerData = folders.game + "/player";
    {
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=started]\n[stop]\n"));
        EXPECT_FALSE(harness.saves().load("mine.dat", false));
        EXPECT_FALSE(harness.saves().lastRestoreForeign);
        EXPECT_EQ(harness.getString("v"), "mine");
        EXPECT_TRUE(player.questions.empty());
    }
    fs::rename(folders.game, game);
    folders.game = game;
    folders.save = game + "/save";
    folders.playerData = playerData;
}

// The record holds MAX_DECLINED declined names of a folder. Declining one more forgets the one
// declined longest ago, and the log says so; every other is still kept beside before a later run
// writes over it.
TEST(IdentityRecord, ADeclinedNamePastTheBoundIsNotForgottenSilently) {
    CHarnessFolders folders;
    std::string theirs;
    {
        CHarnessFolders another;
        another.playerData = another.game + "/another-player";
        CVeltaneHarness harness(another);
        ASSERT_FALSE(bootAndRun(harness, "[var name=v data=theirs]\n[save file=theirs.dat]\n[stop]\n"));
        theirs = another.readSave("theirs.dat");
    }
    ASSERT_FALSE(theirs.empty());
    constexpr size_t kBound = trust::CGameIdentities::MAX_DECLINED;
    const auto nameOf = [](size_t i) { return "f" + std::to_string(i) + ".dat"; };
    for (size_t i = 0; i <= kBound; ++i)
        folders.writeSave(nameOf(i), theirs);
    {
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        harness.collectLog(1);
        for (size_t i = 0; i <= kBound; ++i)
            EXPECT_TRUE(harness.saves().load(nameOf(i), false)) << i;
        const std::vector<std::string> log = harness.takeLogLines();
        const std::string forgotten = "読み込まなかった別の環境のセーブデータは1つのフォルダにつき " +
                                      std::to_string(kBound) + " 個まで覚えておくため";
        EXPECT_TRUE(contains(log, nameOf(0) + ": " + forgotten));
        EXPECT_EQ(
            std::count_if(log.begin(), log.end(),
                          [&](const std::string &line) { return line.find(forgotten) != std::string::npos; }),
            1);
        EXPECT_EQ(player.questions.size(), kBound + 1);
    }
    // A later run writes over the first one remembered and the last: each is kept first.
    CQuestionAnswers player(false);
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
    harness.dispatchText("[save file=" + nameOf(1) + "]\n[save file=" + nameOf(kBound) + "]\n");
    for (size_t i : {size_t(1), kBound}) {
        EXPECT_TRUE(folders.readSave(nameOf(i) + ".foreign") == theirs) << i;
        EXPECT_FALSE(folders.readSave(nameOf(i)) == theirs) << i;
    }
    EXPECT_TRUE(player.questions.empty());
}

} // namespace
} // namespace veltane::test
