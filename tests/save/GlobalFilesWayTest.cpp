// What a bundle of files put in the save folder cannot do to the player's global values: links
// at "saveg.dat" and "system.dat", or every name the engine keeps a declined file under taken by
// junk. After the default No the player's progress is written and read back in the next run;
// what stood in the way is set aside (renamed, never followed or removed), and a file outside
// the save folder that a link names stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "common/VeltaneHarness.h"
#include "trust/SaveTrust.h"

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

bool bootAndRun(CVeltaneHarness &harness, const std::string &scenario) {
    if (harness.boot(scenario))
        return true;
    harness.runFrame();
    return false;
}

// A folder of the player's that is no part of the game.
class COutsideFolder {
public:
    COutsideFolder() {
        char pattern[] = "/tmp/veltane-outside-XXXXXX";
        const char *made = mkdtemp(pattern);
        path = made ? made : "";
    }
    ~COutsideFolder() {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    std::string path;
};

// What the save folder holds, by name: a plain file's bytes, "-> TARGET" for a link, "/" for a
// folder and "|" for a pipe.
std::map<std::string, std::string> entriesOf(const std::string &folder) {
    std::map<std::string, std::string> entries;
    for (const auto &entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) {
            entries[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (fs::is_directory(status)) {
            entries[name] = "/";
        } else if (fs::is_fifo(status)) {
            entries[name] = "|";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            entries[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return entries;
}

TEST(GlobalFilesWay, NothingInTheWayKeepsThePlayersProgressUnwritten) {
    struct Case {
        const char *what;
        // Puts the bundle into the save folder; outside is a folder of the player's elsewhere.
        std::function<void(CHarnessFolders &folders, const std::string &outside)> arrange;
    };
    const auto theirGlobalFiles = [] {
        CHarnessFolders theirs;
        theirs.playerData = theirs.game + "/another-player";
        CVeltaneHarness other(theirs);
        EXPECT_FALSE(bootAndRun(other, "[var name=g.progress data=7]\n[save]\n[stop]\n"));
        return std::make_pair(theirs.readSave("saveg.dat"), theirs.readSave("system.dat"));
    };
    const Case cases[] = {
        {"links at saveg.dat and system.dat to files outside the save folder",
         [](CHarnessFolders &folders, const std::string &outside) {
             for (const char *name : {"saveg.dat", "system.dat"}) {
                 std::ofstream(outside + "/" + name, std::ios::binary) << "the player's other file " << name;
                 fs::remove(folders.save + "/" + name);
                 fs::create_symlink(outside + "/" + name, folders.save + "/" + name);
             }
         }},
        {"another installation's global files, every name to keep them under taken by junk",
         [&](CHarnessFolders &folders, const std::string &outside) {
             const auto [global, system] = theirGlobalFiles();
             ASSERT_FALSE(global.empty());
             folders.writeSave("saveg.dat", global);
             folders.writeSave("system.dat", system);
             std::ofstream(outside + "/junk", std::ios::binary) << "the player's other file";
             for (const char *name : {"saveg.dat", "system.dat"})
                 for (int n = 1; n <= trust::CSaveTrust::kKeptNames; ++n) {
                     const std::string junk =
                         folders.save + "/" + trust::CSaveTrust::keptForeignName(name, n);
                     if (n == 4)
                         fs::create_directories(junk + "/inside");
                     else if (n == 5)
                         ASSERT_EQ(mkfifo(junk.c_str(), 0600), 0);
                     else if (n == 6)
                         fs::create_symlink(outside + "/junk", junk);
                     else
                         std::ofstream(junk, std::ios::binary) << "junk " << n;
                 }
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders folders;
        COutsideFolder outside;
        {
            CVeltaneHarness harness(folders);
            ASSERT_FALSE(bootAndRun(harness, "[var name=g.progress data=1]\n[save]\n[stop]\n"));
        }
        c.arrange(folders, outside.path);
        const std::map<std::string, std::string> before = entriesOf(folders.save);
        const std::map<std::string, std::string> outsideBefore = entriesOf(outside.path);
        {
            // Nobody answers: the default No.
            CVeltaneHarness harness(folders);
            ASSERT_FALSE(bootAndRun(harness, "[var name=g.progress data=42]\n[save]\n[stop]\n"));
        }
        EXPECT_EQ(entriesOf(outside.path), outsideBefore) << "a link is never written through";
        // Whatever stood there is still there, under one name or another.
        const std::map<std::string, std::string> after = entriesOf(folders.save);
        for (const auto &[name, held] : before) {
            if (name == trust::CSaveTrust::GAME_ID_FILE)
                continue;
            EXPECT_TRUE(std::any_of(after.begin(), after.end(),
                                    [&](const auto &entry) {
                                        return entry.second == held &&
                                               entry.first.rfind(name.substr(0, name.find(".dat") + 4), 0) ==
                                                   0;
                                    }))
                << name << " is gone";
        }
        CQuestionAnswers player(false);
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(bootAndRun(harness, "[stop]\n"));
        EXPECT_EQ(harness.getString("g.progress"), "42");
        EXPECT_TRUE(player.questions.empty());
        for (const char *name : {"saveg.dat", "system.dat"})
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folders.save + "/" + name))) << name;
    }
}

} // namespace
} // namespace veltane::test
