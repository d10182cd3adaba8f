// What a bundle of files put in the save folder cannot do to what the game writes there: links
// at "saveg.dat" and "system.dat", every name the engine keeps a declined file under taken by
// junk, and a link, a folder or a pipe at any name the game writes (its saves, its pictures, its
// downloads and copies). The game's own write is made and read back in the next run; what stood
// in the way is set aside (renamed, never followed or removed), and a file outside the save
// folder that a link names stays as it was.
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
#include <vector>

#include "common/VeltaneHarness.h"
#include "display/LayerTagsTestSupport.h"
#include "net/LoopbackServer.h"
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

// A link to a file of the player's elsewhere, a folder that holds a file, or a pipe, at any
// name the game writes below the save folder: the game's own write sets it aside under the
// first kept name (".foreign"), renamed as it stood, and is made: its saves load back as the
// player's own, its pictures, downloads and copies hold what the game wrote. What the link
// names is neither followed nor written through.
TEST(SaveFolderWay, WhateverStandsAtANameTheGameWritesIsSetAsideAndTheWriteIsMade) {
    enum class Standing { Link, Folder, Pipe };
    const struct {
        Standing standing;
        const char *what;
    } standings[] = {{Standing::Link, "a link"}, {Standing::Folder, "a folder"}, {Standing::Pipe, "a pipe"}};
    const auto answer = [](const std::string &body) {
        return ScriptedReply{
            {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body}};
    };
    // Each loads back in another engine, or shows its bytes.
    const auto loadsBack = [](const std::string &load, const char *variable, const char *value) {
        return [=](CHarnessFolders &folders, const std::string &name) {
            CQuestionAnswers player(false);
            CVeltaneHarness again(folders);
            ASSERT_FALSE(bootAndRun(again, load + "[stop]\n"));
            EXPECT_EQ(again.getString(variable), value) << name;
            EXPECT_TRUE(player.questions.empty()) << "the player's own save is foreign";
        };
    };
    const auto holds = [](const std::string &bytes) {
        return [=](CHarnessFolders &folders, const std::string &name) {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folders.save + "/" + name))) << name;
            EXPECT_EQ(folders.readSave(name), bytes);
        };
    };
    const auto picture = [](int width, int height) {
        return [=](CHarnessFolders &folders, const std::string &name) {
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(folders.save + "/" + name))) << name;
            const std::shared_ptr<CSurface> made = readPngFile(folders.save + "/" + name);
            ASSERT_NE(made, nullptr) << name;
            EXPECT_EQ(made->getWidth(), width);
            EXPECT_EQ(made->getHeight(), height);
        };
    };
    const struct Writer {
        const char *name;     // what the game writes, below the save folder
        std::string scenario; // "URL" stands for the server's address
        std::vector<ScriptedReply> replies;
        std::function<void(CHarnessFolders &, const std::string &)> written;
    } writers[] = {
        {"saveg.dat", "[var name=g.progress data=42]\n[save]\n", {}, loadsBack("", "g.progress", "42")},
        {"system.dat", "[var name=s.mine data=7]\n[save]\n", {}, loadsBack("", "s.mine", "7")},
        {"autosave.dat",
         "[autosave allow=2]\n[var name=v data=auto]\n",
         {},
         loadsBack("[load file=autosave.dat]\n", "v", "auto")},
        {"slot1.dat",
         "[var name=v data=one]\n[save file=slot1.dat]\n",
         {},
         loadsBack("[load file=slot1.dat]\n", "v", "one")},
        {"slots/02.dat",
         "[var name=v data=two]\n[save file=slots/02.dat]\n",
         {},
         loadsBack("[load file=slots/02.dat]\n", "v", "two")},
        {"shot.png",
         "[lyc id=pic file=none width=8 height=6 color=ff0000]\n[lysave id=pic file=shot]\n",
         {},
         picture(8, 6)},
        {"thumb.png", "[takess]\n[savess file=thumb width=10 height=5]\n", {}, picture(10, 5)},
        {"fetched.dat",
         "[httpget url=\"URL\" filename=fetched.dat varname_code=t.code varname_data=t.data]\n",
         {answer("fetched")},
         holds("fetched")},
        {"synced.dat",
         "[unison server=\"URL\" appname=a id=i pass=p file=synced.dat]\n",
         {answer("OK,2000"), answer("synced")},
         holds("synced")},
        {"copied.dat", "[file command=copy src=copy.txt dst=save/copied.dat]\n", {}, holds("copied")},
    };
    for (const auto &standing : standings)
        for (const Writer &writer : writers) {
            SCOPED_TRACE(std::string(standing.what) + " at " + writer.name);
            CHarnessFolders folders;
            COutsideFolder outside;
            const std::string path = folders.save + "/" + writer.name;
            fs::create_directories(fs::path(path).parent_path());
            switch (standing.standing) {
            case Standing::Link:
                std::ofstream(outside.path + "/theirs", std::ios::binary) << "the player's other file";
                fs::create_symlink(outside.path + "/theirs", path);
                break;
            case Standing::Folder:
                fs::create_directories(path);
                std::ofstream(path + "/inside", std::ios::binary) << "a file in the folder";
                break;
            case Standing::Pipe:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            }
            const std::map<std::string, std::string> outsideBefore = entriesOf(outside.path);
            {
                LoopbackServer server;
                if (!writer.replies.empty())
                    server.serve(writer.replies);
                std::string scenario = writer.scenario;
                if (const size_t at = scenario.find("URL"); at != std::string::npos)
                    scenario.replace(at, 3, server.url("/"));
                CVeltaneHarness harness(folders);
                harness.writeFile("copy.txt", "copied");
                ASSERT_FALSE(harness.boot(scenario + "[var name=done data=1]\n[stop]\n"));
                harness.collectLog(1);
                for (int frame = 0; frame < 5000 && harness.getString("done") != "1"; ++frame) {
                    harness.runFrame();
                    usleep(1000);
                }
                std::string log;
                for (const std::string &line : harness.takeLogLines())
                    log += line + "\n";
                EXPECT_EQ(harness.getString("done"), "1") << log << harness.getString("t.data");
            }
            EXPECT_EQ(entriesOf(outside.path), outsideBefore) << "a link is never written through";
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << "the game's own file is not there";
            const std::string kept = path + ".foreign";
            switch (standing.standing) {
            case Standing::Link:
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(kept)) &&
                            fs::read_symlink(kept) == outside.path + "/theirs");
                break;
            case Standing::Folder: {
                std::ifstream in(kept + "/inside", std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                          "a file in the folder");
                break;
            }
            case Standing::Pipe:
                EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept)));
                break;
            }
            writer.written(folders, writer.name);
        }
}

} // namespace
} // namespace veltane::test
