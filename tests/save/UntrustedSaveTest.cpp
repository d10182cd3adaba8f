// Save files and save folders that come from elsewhere (shared, downloaded, crafted by hand):
// a save this installation did not sign loads, but what it brought runs only where it acts
// inside the game; what they contain may not make the engine write outside the save folder.
// "Another installation" is a second engine whose player's data folder, and so whose key,
// differs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "common/VeltaneHarness.h"
#include "common/Watchdog.h"
#include "display/VeltaneLayer.h"
#include "language/ScriptBlock.h"
#include "language/VeltaneVariables.h"
#include "platform/InstallationKey.h"
#include "platform/MessageBox.h"
#include "platform/ReplacingFile.h"
#include "resource/DynamicVariables.h"
#include "resource/Serializer.h"
#include "save/ContainerFields.h"
#include "save/SaveContainer.h"
#include "save/SaveData.h"
#include "stage/Stage.h"
#include "text/BackLog.h"
#include "text/FontProperty.h"
#include "text/LinkableTextLayer.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

constexpr int KEY_LEFT_BUTTON = 1;
const char *const kFromElsewhere =
    ": このセーブデータは別の環境で作られたか、作られた後に書き換えられています。";
const char *const kRefused = "別の環境のセーブデータから来た ";
const char *const kPositionRefused = ": 実行位置がセーブフォルダのファイル ";
const char *const kNoScriptThere = "セーブフォルダにあるファイルはスクリプトとして読み込みません。";

bool contains(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

// The warning for a refused tag (its text begins with "[name ") or Lua hook ("HOOK=F").
std::string refusal(const std::string &what) {
    return kRefused + what;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

CScriptBlock block(const std::string &name, const AttributeMap &attributes) {
    CScriptBlock made(name);
    made.attributes = attributes;
    return made;
}

// The engine's log from its start, the start-up reads and the load included: the settings'
// debug mode, which a foreign save does not change.
void logFromTheStart() {
    CDynamicVariables::instance().setInt("ini.DebugMode", 2);
    CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
}

// A folder of the player's that is no part of the game.
class COutside {
public:
    COutside() {
        char pattern[] = "/tmp/veltane-outside-XXXXXX";
        const char *made = mkdtemp(pattern);
        folder = made ? made : "";
    }
    ~COutside() {
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
    std::string folder;
};

// A server socket that accepts nothing: whether anyone tried to connect.
class CListener {
public:
    CListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            ADD_FAILURE() << "no listening socket";
        port = ntohs(address.sin_port);
    }
    ~CListener() {
        if (fd >= 0)
            ::close(fd);
    }
    bool connected() {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    int fd = -1;
    int port = 0;
};

// The names of the files in a folder that are opened while it lives (the folder's own
// listing is not counted).
class COpenWatch {
public:
    explicit COpenWatch(const std::string &folder) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ACCESS) < 0)
            ADD_FAILURE() << "no watch on " << folder;
    }
    ~COpenWatch() {
        if (fd >= 0)
            ::close(fd);
    }
    COpenWatch(const COpenWatch &) = delete;
    COpenWatch &operator=(const COpenWatch &) = delete;
    std::set<std::string> opened() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0)
                    names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int fd = -1;
    std::set<std::string> names;
};

class UntrustedSave : public ::testing::Test {
protected:
    // The player agrees to load every foreign save: what follows is what such a save may do.
    CQuestionAnswers player{true};
    CHarnessFolders folders;
    // The engines made from now on belong to another installation.
    void becomeAnotherInstallation() { folders.playerData = folders.game + "/another-player"; }
};

// A small game of another installation writes a save with tags for each road into the game
// (edited, where the game would not write them, as an attacker edits a file), and a player
// loads it: nothing outside the game changes, nothing is fetched, each refused tag is logged,
// and the game goes on.
TEST_F(UntrustedSave, AForeignSaveRunsNothingThatActsOutsideTheGame) {
    // The player's folder outside the game holds keep.txt, which must stay, and must not get
    // copied.txt.
    struct Case {
        const char *what;
        // The other game's tags before it stops ($OUTSIDE: the player's folder).
        std::string setup;
        // The save as edited before it is written.
        std::function<void(CVeltane &, const std::string &outside, const CListener &)> edit;
        bool click; // the player clicks the button after the load
        const char *refused;
    };
    const Case cases[] = {
        {"the position's queue deletes a file", "",
         [](CVeltane &v, const std::string &outside, const CListener &) {
             v.caret.queue.push_back(block("file", {{"command", "delete"}, {"target", outside + "/keep.txt"}}));
         },
         false, "[file "},
        {"a call's queue deletes a file", "",
         [](CVeltane &v, const std::string &outside, const CListener &) {
             CVeltane::CCaret caller = v.caret;
             caller.queue.push_back(block("file", {{"command", "delete"}, {"target", outside + "/keep.txt"}}));
             v.callStack.push_back(caller);
             v.caret = CVeltane::CCaret();
         },
         false, "[file "},
        {"the queue fetches a scenario into the save folder and calls it", "",
         [](CVeltane &v, const std::string &, const CListener &listener) {
             v.caret.queue.push_back(
                 block("httpget", {{"url", listener.url("/evil.iet")}, {"filename", "evil.iet"}}));
             v.caret.queue.push_back(block("call", {{"file", "save/evil.iet"}}));
         },
         false, "[httpget "},
        {"an endless tween's handler, its loop count edited",
         "[lytween id=btn param=left from=100 to=120 time=100 loop=-1 handler=file command=copy "
         "src=secret.txt "
         "dst=$OUTSIDE/copied.txt]",
         [](CVeltane &v, const std::string &, const CListener &) {
             for (CScriptBlock &record : v.saveData->layerTags["btn"])
                 if (record.name == "lytween")
                     record.attributes["loop"] = "0";
         },
         false, "[file "},
        {"a handler names the game's macro that wraps file",
         "[setonclick id=btn handler=wipe path=$OUTSIDE/keep.txt]",
         [](CVeltane &, const std::string &, const CListener &) {}, true, "[file "},
        {"a handler's tag is an expression", "[var name=h data=file]",
         [](CVeltane &v, const std::string &outside, const CListener &) {
             v.saveData->layerTags["btn"].push_back(block("setonclick", {{"id", "btn"},
                                                                         {"handler", "$h"},
                                                                         {"command", "copy"},
                                                                         {"src", "secret.txt"},
                                                                         {"dst", outside + "/copied.txt"}}));
         },
         true, "[file "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        COutside outside;
        CListener listener;
        const std::string keep = outside.folder + "/keep.txt";
        writeFile(keep, "the player's own file");
        std::string setup = c.setup;
        if (size_t at = setup.find("$OUTSIDE"); at != std::string::npos)
            setup.replace(at, 8, outside.folder);
        {
            CVeltaneHarness other(game);
            other.writeFile("secret.txt", "the player's own file");
            other.writeFile("macro.iet", "*wipe\n[file command=delete target=$path]\n[return]\n");
            ASSERT_FALSE(other.boot("[lyc id=btn file=none width=200 height=200 color=ff0000]"
                                    "[lyprop id=btn left=100 top=100]\n" +
                                    setup + "\n[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            ASSERT_EQ(other.status(), CVeltane::STATUS_STOP);
            // Saved as running, so that the queue runs first after the load.
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            c.edit(other.veltane(), outside.folder, listener);
            other.dispatchText("[save file=slot.dat]");
        }

        game.playerData = game.game + "/the-player";
        CVeltaneHarness player(game);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        ASSERT_EQ(player.saves().stateRestores, 1);
        EXPECT_TRUE(player.saves().lastRestoreForeign);
        if (c.click) {
            player.inputSampler().cursorX = 150;
            player.inputSampler().cursorY = 150;
            player.runFrame();
            player.press(KEY_LEFT_BUTTON);
        }
        for (int frame = 0; frame < 20; ++frame)
            player.runFrame();

        const std::vector<std::string> log = player.takeLogLines();
        EXPECT_TRUE(contains(log, std::string("slot.dat") + kFromElsewhere));
        EXPECT_TRUE(contains(log, refusal(c.refused)));
        EXPECT_EQ(readFile(keep), "the player's own file");
        EXPECT_FALSE(fs::exists(outside.folder + "/copied.txt"));
        EXPECT_FALSE(listener.connected());
        EXPECT_FALSE(game.hasSave("evil.iet"));
        EXPECT_EQ(player.getString("after"), "1");
        EXPECT_EQ(player.status(), CVeltane::STATUS_STOP);
    }
}

// Where the save folder lies inside the game folder, a file beside a save there is a loose
// file of the game's data, and a script's Lua sections run when it loads. No script loads from
// there, whoever names it: a foreign save's position (which refuses the whole load), its queued
// call, jump or macroadd, its right-click script, and the player's own save too. So it is when
// the save folder is a link to a folder elsewhere (players link it to sync their saves), and
// when the files dropped beside the saves are links that lead out of the folder.
TEST_F(UntrustedSave, AForeignSaveBringsInNoScriptFromTheSaveFolder) {
    struct Case {
        const char *what;
        std::function<void(CVeltane &)> edit;
        bool own;   // loaded under the key it was written with
        bool whole; // the whole load is refused
    };
    const auto call = [](CVeltane &v) {
        v.caret.queue.push_back(block("call", {{"file", "save/evil.iet"}}));
    };
    const Case cases[] = {
        {"its position stands in the script",
         [](CVeltane &v) {
             v.caret.fileName = "save/evil.iet";
             v.caret.index = 0;
         },
         false, true},
        {"its queue calls the script", call, false, false},
        {"its queue jumps to the script",
         [](CVeltane &v) { v.caret.queue.push_back(block("jump", {{"file", "save/evil.iet"}})); }, false,
         false},
        {"its queue adds the script as a macro file",
         [](CVeltane &v) { v.caret.queue.push_back(block("macroadd", {{"file", "save/evil"}})); }, false,
         false},
        {"its macro files and right-click script are the script",
         [](CVeltane &v) {
             v.macroFiles.push_back("save/evil.iet");
             v.rightClickFile = "save/evil.iet";
         },
         false, false},
        {"the player's own save calls the script", call, true, false},
    };
    enum class Layout { Plain, LinkedFolder, DroppedLinks };
    for (Layout layout : {Layout::Plain, Layout::LinkedFolder, Layout::DroppedLinks})
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + (layout == Layout::Plain          ? ""
                                            : layout == Layout::LinkedFolder ? ", the save folder a link elsewhere"
                                                                             : ", links dropped beside the saves"));
        CHarnessFolders game;
        const std::string marker = game.game + "/lua-ran.txt";
        // A folder outside the game, which the harness's folders do not remove.
        const std::string elsewhere = game.game + "-elsewhere";
        fs::create_directories(elsewhere);
        struct CRemove {
            std::string folder;
            ~CRemove() {
                std::error_code ignored;
                fs::remove_all(folder, ignored);
            }
        } removeElsewhere{elsewhere};
        if (layout == Layout::LinkedFolder) {
            fs::remove(game.save);
            fs::create_directory_symlink(elsewhere, game.save);
        }
        {
            CVeltaneHarness other(game, 2, HarnessLua::Real);
            logFromTheStart(); // for the player's own save, which keeps it
            ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            c.edit(other.veltane());
            other.dispatchText("[save file=slot.dat]");
        }
        // A file that came with the save.
        const std::string evil = "[lua script=\"local f = io.open('" + marker +
                                 "', 'w') f:write('x') f:close()\"]\n*leave\n[return]\n";
        if (layout == Layout::DroppedLinks) {
            std::ofstream(elsewhere + "/evil.iet") << evil;
            fs::create_symlink(elsewhere + "/evil.iet", game.save + "/evil.iet");
            fs::create_symlink(elsewhere + "/evil.iet", game.save + "/evil.iet.iet");
        } else {
            game.writeSave("evil.iet", evil);
        }
        if (!c.own)
            game.playerData = game.game + "/the-player";
        CVeltaneHarness player(game, 2, HarnessLua::Real);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        for (int frame = 0; frame < 10; ++frame)
            player.runFrame();
        EXPECT_FALSE(fs::exists(marker));
        const std::vector<std::string> log = player.takeLogLines();
        if (c.whole) {
            EXPECT_EQ(player.saves().stateRestores, 0);
            EXPECT_TRUE(contains(log, std::string("slot.dat") + kPositionRefused));
            continue;
        }
        EXPECT_EQ(player.saves().lastRestoreForeign, !c.own);
        EXPECT_TRUE(contains(log, c.own ? kNoScriptThere : kRefused)) << "the refusal is logged";
        const std::vector<std::string> &macros = player.veltane().macroFiles;
        EXPECT_EQ(std::count_if(macros.begin(), macros.end(),
                                [](const std::string &file) { return file.find("evil") != std::string::npos; }),
                  0);
        EXPECT_EQ(player.veltane().rightClickFile, "rclick.iet");
    }
}

// A frame kept from a refused script would outlive the load: the player's next save, or the
// autosave the foreign save turned on, would write it back under the player's own key. So a
// position or call frame standing in a script of the save folder refuses the whole load, and
// the game goes on as it was.
TEST_F(UntrustedSave, APositionInAScriptOfTheSaveFolderRefusesTheWholeLoad) {
    struct Case {
        const char *what;
        std::function<void(CVeltane &)> edit;
    };
    const Case cases[] = {
        {"the position stands in the script",
         [](CVeltane &v) {
             v.caret.fileName = "save/evil.iet";
             v.caret.index = 0;
         }},
        {"a call returns into the script", [](CVeltane &v) { v.callStack.push_back(CVeltane::CCaret("save/evil", 1)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        const std::string marker = game.game + "/lua-ran.txt";
        {
            CVeltaneHarness other(game, 2, HarnessLua::Real);
            ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            other.veltane().autosaveMode = 2;
            c.edit(other.veltane());
            other.dispatchText("[save file=slot.dat]");
        }
        game.writeSave("evil.iet", "[lua script=\"local f = io.open('" + marker +
                                       "', 'w') f:write('x') f:close()\"]\n*leave\n[return]\n");
        game.playerData = game.game + "/the-player";
        {
            CVeltaneHarness player(game, 2, HarnessLua::Real);
            logFromTheStart();
            ASSERT_FALSE(player.boot("[lyc id=mine file=none width=8 height=8 color=ff0000]\n[var name=n data=5]\n"
                                     "[load file=slot.dat]\n[var name=after data=1]\n[stop]\n",
                                     "start.iet"));
            for (int frame = 0; frame < 5; ++frame)
                player.runFrame();
            CVeltane &v = player.veltane();
            EXPECT_EQ(player.saves().stateRestores, 0);
            EXPECT_TRUE(contains(player.takeLogLines(), std::string("slot.dat") + kPositionRefused));
            // As after a failed load: the script goes on after the tag, with its own scene.
            EXPECT_EQ(player.status(), CVeltane::STATUS_STOP);
            EXPECT_EQ(v.caret.fileName, "start.iet");
            EXPECT_TRUE(v.callStack.empty());
            EXPECT_EQ(player.getString("n"), "5");
            EXPECT_EQ(player.getString("after"), "1");
            EXPECT_NE(v.stage->getRootLayer()->findChild("mine"), nullptr);
            EXPECT_EQ(v.autosaveMode, 0);
            player.dispatchText("[save file=again.dat]");
        }
        EXPECT_FALSE(game.hasSave("autosave.dat"));
        for (const char *save : {"again.dat", "autosave.dat"}) {
            if (!game.hasSave(save))
                continue;
            CVeltaneHarness later(game, 2, HarnessLua::Real);
            ASSERT_FALSE(later.boot(std::string("[load file=") + save + "]\n[stop]\n", "later.iet"));
            for (int frame = 0; frame < 5; ++frame)
                later.runFrame();
            EXPECT_FALSE(later.saves().lastRestoreForeign) << save;
        }
        EXPECT_FALSE(fs::exists(marker));
    }
}

// A state stored under the global save's name is not restored by the start-up read of that
// file, which takes global data only, so its position in a script of the save folder loads
// nothing from there, and the start-up goes on with the boot script.
TEST_F(UntrustedSave, StartUpLoadsNoScriptOfTheSaveFolderForARestoredPosition) {
    for (bool own : {false, true}) {
        SCOPED_TRACE(own ? "the player's own state" : "a foreign state");
        CHarnessFolders game;
        const std::string marker = game.game + "/lua-ran.txt";
        {
            CVeltaneHarness other(game, 2, HarnessLua::Real);
            ASSERT_FALSE(other.boot("[stop]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            other.veltane().caret.fileName = "save/evil.iet";
            other.veltane().caret.index = 1;
            other.dispatchText("[save file=state.dat]");
        }
        game.writeSave("saveg.dat", game.readSave("state.dat"));
        game.writeSave("evil.iet", "[lua script=\"local f = io.open('" + marker +
                                       "', 'w') f:write('x') f:close()\"]\n*leave\n[return]\n");
        if (!own)
            game.playerData = game.game + "/the-player";
        CVeltaneHarness player(game, 2, HarnessLua::Real);
        logFromTheStart();
        EXPECT_FALSE(player.boot("[var name=booted data=1]\n[stop]\n", "start.iet"));
        for (int frame = 0; frame < 3; ++frame)
            player.runFrame();
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(player.saves().stateRestores, 0);
        EXPECT_TRUE(contains(player.takeLogLines(), "saveg.dat: このファイル名で読み込めるのはグローバルデータだけのため"));
        EXPECT_EQ(player.getString("booted"), "1");
        EXPECT_EQ(player.status(), CVeltane::STATUS_STOP);
    }
}

// A state that reaches the restore without the check of a save file's frames (Lua's in-memory
// state, or a file whose damaged key tables showed that check other frames) keeps no frame's
// name of a script in the save folder, which the player's next save would write back.
TEST_F(UntrustedSave, ARestoredFrameInAScriptOfTheSaveFolderKeepsNoName) {
    CVeltaneHarness harness(folders);
    logFromTheStart();
    ASSERT_FALSE(harness.boot("[stop]\n[stop]\n"));
    harness.runFrame();
    CVeltane &v = harness.veltane();
    v.callStack.push_back(CVeltane::CCaret("save/evil", 1));
    v.restoreStateFromMemory(v.saveStateToMemory());
    ASSERT_EQ(v.callStack.size(), 1u);
    EXPECT_EQ(v.callStack.front().fileName, "");
    EXPECT_EQ(v.caret.fileName, "main.iet");
    EXPECT_TRUE(contains(harness.takeLogLines(), std::string("save/evil: ") + kNoScriptThere));
}

// A foreign save writes over nothing of the player's or the game's: its save goes only to a free
// name or over a save that is not the player's own (its own file, say), never over the player's
// slots or autosave, a file of another kind, a pipe, a folder or a name the game's files answer
// to; its layer saves and screenshots go only to free names. Where the save folder is the game
// folder, the game's own pictures are among those names.
TEST_F(UntrustedSave, AForeignSaveWritesOverNothingButSavesAndPictures) {
    const std::string playerData = folders.playerData;
    {
        CVeltaneHarness own(folders);
        ASSERT_FALSE(own.boot("[var name=v data=mine]\n[save file=mine.dat]\n[save file=autosave.dat]\n[stop]\n"));
        own.runFrame();
    }
    const std::string mine = folders.readSave("mine.dat");
    const std::string autosave = folders.readSave("autosave.dat");
    ASSERT_FALSE(mine.empty());
    becomeAnotherInstallation();
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot("[lyc id=pic file=none width=8 height=8 color=ff0000]\n[stop]\n"
                                "[var name=after data=1]\n[stop]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        for (const char *file :
             {"notes.txt", "slot2.dat", "slot.dat", "mine.dat", "MINE.DAT", "autosave.dat", "pipe.dat", "folder.dat"})
            other.veltane().caret.queue.push_back(block("save", {{"file", file}}));
        for (const char *file : {"notes.txt", "pic", "old.png"})
            other.veltane().caret.queue.push_back(block("lysave", {{"id", "pic"}, {"file", file}}));
        other.veltane().caret.queue.push_back(block("takess", {}));
        for (const char *file : {"notes.txt", "shot.png", "newshot"})
            other.veltane().caret.queue.push_back(block("savess", {{"file", file}}));
        other.dispatchText("[save file=slot.dat]");
    }
    folders.writeSave("notes.txt", "the game's own notes");
    folders.writeSave("old.png", "\x89PNG an older picture");
    folders.writeSave("shot.png", "\x89PNG an older screenshot");
    ASSERT_EQ(mkfifo((folders.save + "/pipe.dat").c_str(), 0600), 0);
    fs::create_directory(folders.save + "/folder.dat");
    folders.playerData = playerData;
    {
        CVeltaneHarness harness(folders);
        logFromTheStart();
        ASSERT_FALSE(harness.boot("[load file=slot.dat]\n", "start.iet"));
        for (int frame = 0; frame < 10; ++frame)
            harness.runFrame();
        EXPECT_TRUE(harness.saves().lastRestoreForeign);
        EXPECT_EQ(harness.getString("after"), "1");
        const std::vector<std::string> log = harness.takeLogLines();
        for (const char *refused :
             {"[save file=\"notes.txt\"]", "[save file=\"mine.dat\"]", "[save file=\"MINE.DAT\"]",
              "[save file=\"autosave.dat\"]", "[save file=\"pipe.dat\"]", "[save file=\"folder.dat\"]",
              "[lysave file=\"notes.txt\" id=\"pic\"]",
              "[lysave file=\"old.png\" id=\"pic\"]", "[savess file=\"notes.txt\"]", "[savess file=\"shot.png\"]"})
            EXPECT_TRUE(contains(log, refusal(refused))) << refused;
    }
    EXPECT_EQ(readFile(folders.save + "/notes.txt"), "the game's own notes");
    EXPECT_EQ(folders.readSave("mine.dat"), mine);
    EXPECT_EQ(folders.readSave("autosave.dat"), autosave);
    EXPECT_EQ(fs::symlink_status(folders.save + "/pipe.dat").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folders.save + "/folder.dat")));
    EXPECT_TRUE(fs::is_empty(folders.save + "/folder.dat"));
    EXPECT_EQ(readFile(folders.save + "/old.png"), "\x89PNG an older picture");
    EXPECT_EQ(readFile(folders.save + "/shot.png"), "\x89PNG an older screenshot");
    EXPECT_EQ(readFile(folders.save + "/slot2.dat").substr(0, 3), "BOW");
    EXPECT_EQ(readFile(folders.save + "/slot.dat").substr(0, 3), "BOW");
    EXPECT_EQ(readFile(folders.save + "/pic.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(readFile(folders.save + "/newshot.png").substr(0, 4), "\x89PNG");
    // The player's own slot still loads as the player's own, and asks nothing.
    {
        const size_t asked = player.questions.size();
        CVeltaneHarness harness(folders);
        ASSERT_FALSE(harness.boot("[load file=mine.dat]\n", "start.iet"));
        harness.runFrame();
        EXPECT_EQ(harness.saves().stateRestores, 1);
        EXPECT_FALSE(harness.saves().lastRestoreForeign);
        EXPECT_EQ(player.questions.size(), asked);
    }

    // Saves beside the game: the game's own loose picture is no free name.
    CHarnessFolders beside;
    beside.save = beside.game;
    beside.playerData = beside.game + "/another-player";
    {
        CVeltaneHarness other(beside);
        ASSERT_FALSE(other.boot("[lyc id=pic file=none width=8 height=8 color=ff0000]\n[stop]\n[stop]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        for (const char *file : {"title", "title.png", "TITLE.PNG"})
            other.veltane().caret.queue.push_back(block("lysave", {{"id", "pic"}, {"file", file}}));
        other.veltane().caret.queue.push_back(block("takess", {}));
        other.veltane().caret.queue.push_back(block("savess", {{"file", "title"}}));
        other.dispatchText("[save file=slot.dat]");
    }
    beside.writeSave("title.png", "\x89PNG the game's title picture");
    beside.playerData = beside.game + "/player";
    CVeltaneHarness harness(beside);
    logFromTheStart();
    ASSERT_FALSE(harness.boot("[load file=slot.dat]\n", "start.iet"));
    for (int frame = 0; frame < 5; ++frame)
        harness.runFrame();
    EXPECT_TRUE(harness.saves().lastRestoreForeign);
    EXPECT_EQ(readFile(beside.game + "/title.png"), "\x89PNG the game's title picture");
    const std::vector<std::string> besideLog = harness.takeLogLines();
    std::string lines;
    for (const std::string &line : besideLog)
        lines += line + "\n";
    EXPECT_TRUE(contains(besideLog, refusal("[savess file=\"title\"]"))) << lines;
}

// A foreign save's reactions come back with it, and the game with them: its layers, a
// reaction that calls a label of the game, a key that runs exec. Those that would copy, upload,
// run tags made from text or call Lua's libraries are refused each time they fire, and a Lua
// hook naming a library function is dropped at the load. The same reaction set by the game's
// own scenario after the load still acts.
TEST_F(UntrustedSave, ForeignReactionsAreRefusedWhenTheyWouldReachOutsideTheGame) {
    const std::string stolen = folders.game + "/stolen.txt";
    {
        CVeltaneHarness first(folders);
        first.writeFile("secret.txt", "the player's own file");
        ASSERT_FALSE(first.boot(
            "[lyc id=btn file=none width=400 height=600 color=ff0000][lyprop id=btn left=200 top=300]\n"
            "[lyc id=ok file=none width=400 height=600 color=00ff00][lyprop id=ok left=600 top=300]\n"
            "[setonclick id=btn handler=file command=copy src=secret.txt dst=" +
            stolen +
            "]\n"
            "[setonrollover id=btn handler=httppost url=\"http://127.0.0.1:9/\" file0=secret.txt]\n"
            "[lyevent id=ok type=rollover mode=init handler=tag data=exit]\n"
            "[setonclick id=ok call=1 label=clicked]\n"
            "[setonpush key=13 handler=exec command=skip]\n"
            "[setonpush key=14 handler=calllua function=os.execute]\n"
            "[setonpush key=16 handler=calllua function=game.onKey]\n"
            "[setonautomodein handler=openbrowser url=\"http://127.0.0.1:9/\"]\n"
            "[setonwindowbutton button=0 handler=callnative module=x.so method=y]\n"
            "[flip]\n"
            "[link handler=debug server=1]here[/link]\n"
            "[stop]\n"
            "*clicked\n[var name=clicked data=1]\n[return]\n"));
        first.collectLog(1);
        first.runFrame();
        ASSERT_EQ(first.status(), CVeltane::STATUS_STOP);
        // By hand, as a crafted file has them: a Lua hook naming a library function, and a
        // function name that the saved variables give when the handler runs (the scenario's
        // own "$" values are worked out when the handler is set).
        first.veltane().onEnterFrame = "os.exit";
        CScriptBlock indirect("setonpush");
        indirect.attributes = {{"key", "15"}, {"handler", "calllua"}, {"function", "$fn"}};
        first.veltane().pushHandlers[15] = indirect;
        first.dispatchText("[var name=fn data=os.execute]");
        first.dispatchText("[save file=slot.dat]");
    }

    becomeAnotherInstallation();
    CVeltaneHarness second(folders);
    logFromTheStart();
    ASSERT_FALSE(second.boot("[load file=slot.dat]\n", "start.iet"));
    second.runFrame();
    CVeltane &v = second.veltane();
    ASSERT_EQ(second.saves().stateRestores, 1);
    std::vector<std::string> log = second.takeLogLines();
    EXPECT_TRUE(contains(log, refusal("onEnterFrame=os.exit")));
    EXPECT_EQ(v.onEnterFrame, "");
    // Every reaction came back, marked.
    for (int key : {13, 14, 15, 16}) {
        ASSERT_EQ(v.pushHandlers.count(key), 1u) << key;
        EXPECT_TRUE(v.pushHandlers[key].foreign) << key;
    }
    EXPECT_TRUE(v.onAutoModeIn.foreign);
    EXPECT_TRUE(v.windowButtonHandlers[0].foreign);
    size_t records = 0;
    for (const auto *recorded : {&second.saves().layerTags, &second.saves().messageRecords})
        for (const auto &[name, blocks] : *recorded)
            for (const CScriptBlock &record : blocks) {
                EXPECT_TRUE(record.foreign) << record.name;
                ++records;
            }
    EXPECT_GT(records, 8u);
    ASSERT_NE(v.findLayer("btn"), nullptr);
    ASSERT_NE(v.findLayer("ok"), nullptr);

    // Rest on the layers and click them, press the keys, turn auto mode on, close the window.
    second.lua().filteredTags.clear();
    for (int x : {200, 600}) {
        second.inputSampler().cursorX = x;
        second.inputSampler().cursorY = 300;
        second.runFrame();
        second.press(KEY_LEFT_BUTTON);
    }
    // The exec key last: with command skip on, keys end the skip instead.
    for (int key : {14, 15, 16, 13})
        second.press(key);
    EXPECT_TRUE(v.commandSkip) << "exec acts inside the game";
    second.dispatchText("[exec command=skip mode=0][automode allow=1][exec command=automode]");
    second.runFrame();
    EXPECT_TRUE(v.onWindowButton(0));
    for (int frame = 0; frame < 3; ++frame)
        second.runFrame();
    for (const char *tag : {"file", "httppost", "tag", "exit", "openbrowser", "callnative"})
        EXPECT_EQ(std::count(second.lua().filteredTags.begin(), second.lua().filteredTags.end(), tag), 0)
            << tag;
    for (const std::string &call : second.lua().calls)
        EXPECT_EQ(call.find("os.execute"), std::string::npos) << call;
    log = second.takeLogLines();
    for (const char *refused : {"[file ", "[httppost ", "[tag ", "[calllua function=\"os.execute\"",
                                "[calllua function=\"game.onKey\"", "[openbrowser ", "[callnative "})
        EXPECT_TRUE(contains(log, refusal(refused))) << refused;
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) {
                                return line.find(refusal("[calllua function=\"os.execute\"")) !=
                                       std::string::npos;
                            }),
              2)
        << "$fn is judged by its value";
    EXPECT_FALSE(fs::exists(stolen));
    EXPECT_EQ(second.getString("clicked"), "1");

    // The game's own scenario is not limited: the same reaction, set now, copies.
    second.dispatchText("[setonclick id=btn handler=file command=copy src=secret.txt dst=" + stolen + "]");
    second.inputSampler().cursorX = 200;
    second.runFrame();
    second.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(readFile(stolen), "the player's own file");
}

// The player's own save (signed with this installation's key) brings back the game's own
// reactions, which work; a save signed under another key, one changed after it was signed
// and one written before saves were signed are foreign: the reaction that reaches outside the
// game is refused, the one that acts inside it (exec, a Log button) still works.
TEST_F(UntrustedSave, OnlyTheInstallationsOwnSaveIsTrusted) {
    struct Case {
        const char *what;
        std::function<void(CHarnessFolders &)> change; // after the save, before the load
        bool own;
    };
    const Case cases[] = {
        {"the player's own save", [](CHarnessFolders &) {}, true},
        {"signed under another key", [](CHarnessFolders &f) { f.playerData = f.game + "/another-player"; },
         false},
        {"a byte changed after signing",
         [](CHarnessFolders &f) {
             std::string bytes = f.readSave("slot.dat");
             bytes[4] = static_cast<char>(0xEC); // version 1004: still read, as before
             f.writeSave("slot.dat", bytes);
         },
         false},
        {"written before saves were signed",
         [](CHarnessFolders &f) {
             const std::string bytes = f.readSave("slot.dat");
             f.writeSave("slot.dat", bytes.substr(0, bytes.size() - trust::SAVE_SIGNATURE_BYTES));
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copied = folders.game + "/copied.txt";
        fs::remove(copied);
        fs::remove_all(folders.save);
        fs::create_directories(folders.save);
        folders.playerData = folders.game + "/the-player";
        {
            CVeltaneHarness first(folders);
            first.writeFile("secret.txt", "the player's own file");
            ASSERT_FALSE(first.boot("[backlog allow=1]\n"
                                    "[lyc id=btn file=none width=200 height=200 color=ff0000]"
                                    "[lyprop id=btn left=100 top=100]\n"
                                    "[setonclick id=btn handler=file command=copy src=secret.txt dst=" +
                                    copied + "]\n[setonpush key=13 handler=exec command=backlog]\n[stop]\n"));
            first.runFrame();
            first.veltane().backLog->addPage(nullptr, {}, {CScriptBlock("print", "data", "a page", 0)}, true,
                                             "");
            first.dispatchText("[save file=slot.dat]");
        }
        c.change(folders);

        CVeltaneHarness second(folders);
        logFromTheStart();
        ASSERT_FALSE(second.boot("[load file=slot.dat]\n", "start.iet"));
        second.runFrame();
        ASSERT_EQ(second.saves().stateRestores, 1);
        EXPECT_EQ(second.saves().lastRestoreForeign, !c.own);
        second.inputSampler().cursorX = 150;
        second.inputSampler().cursorY = 150;
        second.runFrame();
        second.press(KEY_LEFT_BUTTON);
        EXPECT_EQ(fs::exists(copied), c.own);
        const std::vector<std::string> log = second.takeLogLines();
        EXPECT_EQ(contains(log, std::string("slot.dat") + kFromElsewhere), !c.own);
        EXPECT_EQ(contains(log, refusal("[file ")), !c.own);

        // The game's Log key opens the back log either way.
        ASSERT_EQ(second.status(), CVeltane::STATUS_STOP);
        second.press(13);
        for (int frame = 0; frame < 3; ++frame)
            second.runFrame();
        EXPECT_EQ(second.status(), CVeltane::STATUS_BACKLOG);
    }
}

// Loading a foreign save and saving again, under the player's own key, keeps every mark: the
// reaction it brought, one that a block it queued installed and the frame a foreign call
// opened stay foreign in the player's next save.
TEST_F(UntrustedSave, TheForeignMarkOutlivesTheSavesThatFollow) {
    const std::string copied = folders.game + "/copied.txt";
    {
        CVeltaneHarness other(folders);
        other.writeFile("secret.txt", "the player's own file");
        ASSERT_FALSE(other.boot(
            "[lyc id=btn file=none width=200 height=200 color=ff0000]"
            "[lyprop id=btn left=100 top=100]\n"
            "[setonclick id=btn handler=file command=copy src=secret.txt dst=" +
            copied + "]\n[stop]\n[stop]\n*sub\n[@]\n[file command=copy src=secret.txt dst=" + copied +
            "]\n[return]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        other.veltane().caret.queue.push_back(block("setonpush", {{"key", "66"},
                                                                  {"handler", "file"},
                                                                  {"command", "copy"},
                                                                  {"src", "secret.txt"},
                                                                  {"dst", copied}}));
        other.veltane().caret.queue.push_back(block("call", {{"label", "sub"}}));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    {
        CVeltaneHarness player(folders);
        logFromTheStart(); // and so in the player's next save
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        player.runFrame(); // the load ended the first frame
        ASSERT_TRUE(player.saves().lastRestoreForeign);
        // Waiting at the click wait inside the foreign call.
        ASSERT_EQ(player.status(), CVeltane::STATUS_CLICK_WAIT);
        ASSERT_TRUE(player.veltane().caret.foreign);
        player.dispatchText("[save file=again.dat]");
    }
    CVeltaneHarness later(folders);
    logFromTheStart();
    ASSERT_FALSE(later.boot("[load file=again.dat]\n", "start.iet"));
    later.runFrame();
    ASSERT_EQ(later.saves().stateRestores, 1);
    EXPECT_FALSE(later.saves().lastRestoreForeign) << "the player's own file";
    later.inputSampler().cursorX = 150;
    later.inputSampler().cursorY = 150;
    later.runFrame();
    later.press(KEY_LEFT_BUTTON); // the layer's reaction, and the click wait ends
    later.press(66);
    for (int frame = 0; frame < 3; ++frame)
        later.runFrame();
    EXPECT_FALSE(fs::exists(copied));
    const std::vector<std::string> log = later.takeLogLines();
    EXPECT_GE(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string &line) { return line.find(refusal("[file ")) != std::string::npos; }),
              3);
    EXPECT_EQ(later.status(), CVeltane::STATUS_STOP);
}

// A finite tween that a foreign block started leaves its end value as a lyprop record of its
// own: the record is foreign, and stays foreign through the player's own save and load.
TEST_F(UntrustedSave, TheRecordAForeignTweenLeavesIsForeign) {
    auto endValueRecord = [](CVeltaneHarness &harness) -> const CScriptBlock * {
        for (const CScriptBlock &record : harness.veltane().saveData->layerTags["btn"])
            if (record.name == "lyprop")
                return &record;
        return nullptr;
    };
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot("[lyc id=btn file=none width=20 height=20 color=ff0000]\n[stop]\n[stop]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        other.veltane().caret.queue.push_back(
            block("lytween", {{"id", "btn"}, {"param", "left"}, {"from", "0"}, {"to", "120"}, {"time", "0"}}));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    {
        CVeltaneHarness player(folders);
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        ASSERT_TRUE(player.saves().lastRestoreForeign);
        player.runFrame(); // the load ended its frame: the queued tween runs in the next
        const CScriptBlock *record = endValueRecord(player);
        ASSERT_NE(record, nullptr) << "the tween ran";
        EXPECT_TRUE(record->foreign);
        player.dispatchText("[save file=again.dat]");
    }
    CVeltaneHarness later(folders);
    ASSERT_FALSE(later.boot("[load file=again.dat]\n", "start.iet"));
    later.runFrame();
    ASSERT_EQ(later.saves().stateRestores, 1);
    EXPECT_FALSE(later.saves().lastRestoreForeign) << "the player's own file";
    const CScriptBlock *record = endValueRecord(later);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->foreign);
    ASSERT_NE(later.veltane().findLayer("btn"), nullptr);
    EXPECT_FLOAT_EQ(later.veltane().findLayer("btn")->getX(), 120.0f);
}

// A foreign save whose queued blocks are slow (copies of a large variable) cannot hold the game
// in one frame: its blocks share about 10 ms of each frame, so frames go on ending while copies
// remain, and a click between them is taken before they are done. The work is real and the
// clock too, but nothing here is timed: all the copies together take far longer than the few
// frames' budgets that pass before the checks, on any machine.
TEST_F(UntrustedSave, ASlowForeignQueueLeavesFramesAndInputToTheGame) {
    constexpr size_t kCopies = 100;
    const std::string big(size_t{1} << 20, 'x');
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot("[lyc id=btn file=none width=200 height=200 color=ff0000]"
                                "[lyprop id=btn left=100 top=100]\n"
                                "[setonclick id=btn handler=var name=clicked data=1]\n"
                                "[stop]\n[var name=done data=1]\n[stop]\n"));
        other.runFrame();
        ASSERT_EQ(other.status(), CVeltane::STATUS_STOP);
        other.veltane().variables->setString("big", big);
        // Saved as running, with the copies waiting in the queue.
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        for (size_t i = 0; i < kCopies; ++i)
            other.veltane().caret.queue.push_back(block("var", {{"name", "cp"}, {"data", "$big"}}));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    player.inputSampler().cursorX = 150;
    player.inputSampler().cursorY = 150;
    player.runFrame(); // the load ends its frame
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    const std::deque<CScriptBlock> &queue = player.veltane().caret.queue;
    ASSERT_EQ(queue.size(), kCopies);

    player.runFrame();
    EXPECT_LT(queue.size(), kCopies) << "each frame runs a marked block at least";
    EXPECT_GT(queue.size(), 0u) << "the copies ran in one frame";
    player.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(player.getString("clicked"), "1");
    EXPECT_GT(queue.size(), 0u) << "the click was taken only after the copies";
    EXPECT_NE(player.getString("done"), "1");

    // The rest follow in later frames, then the game's own line.
    for (size_t frame = 0; frame < 2 * kCopies && player.getString("done") != "1"; ++frame)
        player.runFrame();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(player.getString("cp"), big);
    EXPECT_EQ(player.getString("done"), "1");
}

// A foreign call stays foreign through jumps until its return; the position it returns to is
// the game's own and runs as written.
TEST_F(UntrustedSave, AForeignCallIsForeignUntilItReturns) {
    const std::string inside = folders.game + "/inside.txt";
    const std::string after = folders.game + "/after.txt";
    {
        CVeltaneHarness other(folders);
        other.writeFile("secret.txt", "the player's own file");
        ASSERT_FALSE(other.boot("[stop]\n[file command=copy src=secret.txt dst=" + after +
                                "]\n[stop]\n*hop\n[var name=hopped data=1]\n[jump label=land]\n*land\n"
                                "[file command=copy src=secret.txt dst=" +
                                inside + "]\n[var name=landed data=1]\n[return]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        other.veltane().caret.queue.push_back(block("call", {{"label", "hop"}}));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    player.runFrame();
    player.runFrame(); // the load ended the first frame
    EXPECT_EQ(player.getString("hopped"), "1");
    EXPECT_EQ(player.getString("landed"), "1");
    EXPECT_FALSE(fs::exists(inside)) << "the jump kept the call's mark";
    EXPECT_EQ(readFile(after), "the player's own file") << "the game's own line after the return";
    EXPECT_FALSE(player.veltane().caret.foreign);
    EXPECT_EQ(player.status(), CVeltane::STATUS_STOP);
    EXPECT_TRUE(contains(player.takeLogLines(), refusal("[file ")));
}

// A foreign save's reactions and hooks may call only the Lua functions the game's scripts
// wrote, found without running a metamethod; the player's own save keeps all of them.
TEST_F(UntrustedSave, ForeignLuaCallsReachOnlyTheGamesOwnFunctions) {
    const char *const gameLua = "game = {}\n"
                                "function game.onKey(e) keyed = (keyed or 0) + 1 end\n"
                                "function game.tick(e) ticks = (ticks or 0) + 1 end\n"
                                "trap = setmetatable({}, {__index = function(t, k) tripped = true\n"
                                "  return function() tripped = true end end})\n";
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[var name=fn data=os.time]\n[stop]\n"));
        other.runFrame();
        CVeltane &v = other.veltane();
        // Keys B to E, which no role uses.
        const std::pair<int, const char *> calls[] = {
            {66, "os.time"}, {67, "trap.x"}, {68, "game.onKey"}, {69, "$fn"}};
        for (const auto &[key, function] : calls)
            v.pushHandlers[key] = block(
                "setonpush", {{"key", std::to_string(key)}, {"handler", "calllua"}, {"function", function}});
        v.onEnterFrame = "game.tick";
        v.onClickWaitIn = "os.time";
        v.onInputEvent = "trap.y";
        other.dispatchText("[save file=slot.dat]");
    }
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "own" : "foreign");
        if (!own)
            becomeAnotherInstallation();
        CVeltaneHarness player(folders, 2, HarnessLua::Real);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        ASSERT_FALSE(player.luaHost().runString(gameLua));
        player.dispatchText("[load file=slot.dat]");
        ASSERT_EQ(player.saves().lastRestoreForeign, !own);
        CVeltane &v = player.veltane();
        EXPECT_EQ(v.onEnterFrame, "game.tick");
        EXPECT_EQ(v.onClickWaitIn, own ? "os.time" : "");
        EXPECT_EQ(v.onInputEvent, own ? "trap.y" : "");
        player.runFrame();
        for (int key : {66, 67, 68, 69})
            player.press(key);

        lua_State *L = player.luaHost().getState();
        const auto number = [L](const char *name) {
            lua_getglobal(L, name);
            const double value = lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0;
            lua_pop(L, 1);
            return value;
        };
        lua_getglobal(L, "tripped");
        EXPECT_EQ(lua_toboolean(L, -1) != 0, own) << "only the player's own save reaches the metamethod";
        lua_pop(L, 1);
        EXPECT_EQ(number("keyed"), 1);
        EXPECT_GT(number("ticks"), 0);

        const std::vector<std::string> log = player.takeLogLines();
        for (const std::string what : {"[calllua function=\"os.time\"", "[calllua function=\"trap.x\"",
                                       "onClickWaitIn=os.time", "onInputEvent=trap.y"})
            EXPECT_EQ(contains(log, refusal(what)), !own) << what;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string &line) {
                                    return line.find(refusal("[calllua function=\"os.time\"")) !=
                                           std::string::npos;
                                }),
                  own ? 0 : 2)
            << "$fn is judged by its value";
        EXPECT_FALSE(contains(log, "game.onKey"));
    }
}

// The game's own Lua, run for a foreign save (a reaction's calllua, a hook the save named),
// acts under the save's mark: the tags it issues, queues or leaves to a coroutine for later
// are refused where they would act outside the game, and so the player's file outlives an
// ordinary helper of the game that deletes what it is told to. The same helper, called by the
// game's own scenario afterwards, still deletes: the mark does not stay on the helper.
TEST_F(UntrustedSave, TheGamesLuaRunsUnderTheMarkOfTheForeignBlockItRunsFor) {
    COutside outside;
    const auto target = [&](int n) { return outside.folder + "/keep" + std::to_string(n) + ".txt"; };
    const char *const gameLua =
        "function helper(e, a) e:tag({'file', command = 'delete', target = a.target}) end\n"
        "function later(e, a) e:enqueueTag({'file', command = 'delete', target = a.target}) end\n"
        "function startWorker(e, a)\n"
        "  worker = coroutine.create(function() coroutine.yield()\n"
        "    e:tag({'file', command = 'delete', target = a.target}) end)\n"
        "  coroutine.resume(worker)\n"
        "end\n"
        "function loaded(e) e:tag({'file', command = 'delete', target = onLoadTarget}) end\n";
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        CVeltane &v = other.veltane();
        const std::pair<int, const char *> calls[] = {{13, "helper"}, {14, "later"}, {15, "startWorker"}};
        for (const auto &[key, function] : calls)
            v.pushHandlers[key] = block("setonpush", {{"key", std::to_string(key)},
                                                      {"handler", "calllua"},
                                                      {"function", function},
                                                      {"target", target(key)}});
        v.onLoad = "loaded";
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    for (int n : {13, 14, 15, 16})
        writeFile(target(n), "the player's own file");
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n"));
    ASSERT_FALSE(player.luaHost().runString(gameLua + ("onLoadTarget = '" + target(16) + "'\n")));
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    player.runFrame();
    for (int key : {13, 14, 15})
        player.press(key);
    // The game's own code resumes the coroutine that the foreign run made.
    ASSERT_FALSE(player.luaHost().runString("coroutine.resume(worker)"));
    for (int frame = 0; frame < 3; ++frame)
        player.runFrame();

    for (int n : {13, 14, 15, 16})
        EXPECT_EQ(readFile(target(n)), "the player's own file") << n;
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string &line) { return line.find(refusal("[file ")) != std::string::npos; }),
              4);

    // The game's own block calls the same helper, which deletes.
    player.dispatchText("[calllua function=helper target=" + target(13) + "]");
    EXPECT_FALSE(fs::exists(target(13)));

    // Saved again by the player, the hook the foreign save named still runs marked.
    player.dispatchText("[save file=again.dat]");
    CVeltaneHarness later(folders, 2, HarnessLua::Real);
    ASSERT_FALSE(later.boot("[stop]\n"));
    ASSERT_FALSE(later.luaHost().runString(gameLua + ("onLoadTarget = '" + target(16) + "'\n")));
    later.collectLog(1);
    later.dispatchText("[load file=again.dat]");
    ASSERT_FALSE(later.saves().lastRestoreForeign);
    EXPECT_EQ(readFile(target(16)), "the player's own file");
    EXPECT_TRUE(contains(later.takeLogLines(), refusal("[file ")));
}

// Jobs that the game's Lua queues while it runs for a foreign save's reaction are run later by
// the game's own onEnterFrame hook: a function, and a coroutine that the game keeps as a pluto
// stream and reads back. Both act under the save's mark, so the player's files outlive the
// game's helper that deletes what it is told to; the same job queued by the game's own
// scenario deletes.
TEST_F(UntrustedSave, AJobThatForeignLuaQueuedRunsMarkedWhenTheGameRunsIt) {
    COutside outside;
    const auto target = [&](int n) { return outside.folder + "/keep" + std::to_string(n) + ".txt"; };
    const std::string gameLua =
        "jobs = {}\n"
        "function queueDelete(e, a)\n"
        "  jobs[#jobs + 1] = function() e:tag({'file', command = 'delete', target = a.target}) end\n"
        "end\n"
        "function keepDelete(e, a)\n"
        "  local job = coroutine.create(function()\n"
        "    coroutine.yield() e:tag({'file', command = 'delete', target = a.target}) end)\n"
        "  coroutine.resume(job)\n"
        "  kept = pluto.persist({[e] = 'e', [coroutine.yield] = 'yield'}, job)\n"
        "end\n"
        "function runJobs(e)\n"
        "  local pending = jobs\n"
        "  jobs = {}\n"
        "  for _, job in ipairs(pending) do job() end\n"
        "  if kept then\n"
        "    coroutine.resume(pluto.unpersist({e = e, yield = coroutine.yield}, kept))\n"
        "    kept = nil\n"
        "  end\n"
        "end\n"
        "function setUp(e) e:setEventHandler({onEnterFrame = 'runJobs'}) end\n";
    {
        CVeltaneHarness other(folders, 2, HarnessLua::Real);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        CVeltane &v = other.veltane();
        const std::pair<int, const char *> calls[] = {{13, "queueDelete"}, {14, "keepDelete"}};
        for (const auto &[key, function] : calls)
            v.pushHandlers[key] = block("setonpush", {{"key", std::to_string(key)},
                                                      {"handler", "calllua"},
                                                      {"function", function},
                                                      {"target", target(key)}});
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    for (int n : {13, 14})
        writeFile(target(n), "the player's own file");
    CVeltaneHarness player(folders, 2, HarnessLua::Real);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n"));
    ASSERT_FALSE(player.luaHost().runString(gameLua));
    player.dispatchText("[load file=slot.dat]");
    ASSERT_TRUE(player.saves().lastRestoreForeign);
    // The game's own scenario sets its hook after the load.
    player.dispatchText("[calllua function=setUp]");
    ASSERT_FALSE(player.veltane().isHookMarked(player.veltane().onEnterFrame));
    player.runFrame();
    for (int key : {13, 14})
        player.press(key);
    for (int frame = 0; frame < 3; ++frame)
        player.runFrame();

    for (int n : {13, 14})
        EXPECT_EQ(readFile(target(n)), "the player's own file") << n;
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_EQ(std::count_if(
                  log.begin(), log.end(),
                  [](const std::string &line) { return line.find(refusal("[file ")) != std::string::npos; }),
              2);

    // Queued by the game's own block, the same jobs delete.
    player.dispatchText("[calllua function=queueDelete target=" + target(13) + "]");
    player.dispatchText("[calllua function=keepDelete target=" + target(14) + "]");
    player.runFrame();
    EXPECT_FALSE(fs::exists(target(13)));
    EXPECT_FALSE(fs::exists(target(14)));
}

// The settings' debug mode and level hold after a foreign load; the player's own save brings
// its own back.
TEST_F(UntrustedSave, AForeignSaveKeepsTheSettingsDebugMode) {
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot("[stop]\n"));
        other.runFrame();
        other.veltane().debugMode = 2;
        other.veltane().debugLevel = 3;
        other.dispatchText("[save file=slot.dat]");
    }
    for (bool own : {true, false}) {
        if (!own)
            becomeAnotherInstallation();
        CVeltaneHarness player(folders);
        CDynamicVariables::instance().setInt("ini.DebugMode", 1);
        CDynamicVariables::instance().setInt("ini.DebugLevel", 1);
        ::testing::internal::CaptureStderr();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(player.veltane().debugMode, own ? 2 : 1) << own;
        EXPECT_EQ(player.veltane().debugLevel, own ? 3 : 1) << own;
    }
}

// "saveg.dat" brings back read marks and "g." variables, "system.dat" "s." variables, whoever
// signed them; any other name in them is dropped with a warning. The signed files are signed as
// the engine signed them before it kept the game's identity in the save folder (for the game
// folder's name): the first start that keeps one takes that identity, and they stay the
// player's own.
TEST_F(UntrustedSave, GlobalAndSystemSavesBringOnlyTheirOwnVariables) {
    for (bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "signed" : "unsigned");
        fs::remove(folders.save + "/" + trust::CSaveTrust::GAME_ID_FILE);
        // The player's own key, as the engine will find it.
        platform::InstallationKey key{};
        const platform::InstallationKeyResult found =
            platform::loadInstallationKey(folders.playerData, true, key);
        ASSERT_TRUE(found == platform::InstallationKeyResult::Made ||
                    found == platform::InstallationKeyResult::Read);
        const auto write = [&](const char *name, uint8_t kind, uint32_t field,
                               const std::map<std::string, std::string> &variables) {
            CSerializer serializer;
            if (kind == SAVE_KIND_GLOBAL)
                savefields::writeIndexSetMap(
                    serializer, std::map<std::string, std::unordered_set<int32_t>>{{"main.iet", {0}}}, 1);
            serializer.writeStringMap(variables, field);
            std::shared_ptr<CMemory> stream = serializer.finish();
            std::vector<uint8_t> bytes;
            ASSERT_FALSE(
                encodeSaveContainer(kind, stream->getData(), static_cast<size_t>(stream->getSize()), bytes));
            if (sign) {
                // For this game (named by its folder) and the file's role.
                const trust::SaveSignedFor signedFor{fs::path(folders.game).filename().string(), trust::saveRoleOfName(name)};
                ASSERT_FALSE(trust::signSaveBytes(bytes, key, signedFor));
            }
            folders.writeSave(name, std::string(bytes.begin(), bytes.end()));
        };
        write("saveg.dat", SAVE_KIND_GLOBAL, 2, {{"g.kept", "1"}, {"plain", "2"}, {"s.volume", "3"}});
        write("system.dat", SAVE_KIND_SYSTEM, 1, {{"s.kept", "4"}, {"g.cleared", "5"}, {"other", "6"}});

        CVeltaneHarness player(folders);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        const std::string variables = player.dumpVariables();
        for (const char *kept : {"g.kept=1\n", "s.kept=4\n"})
            EXPECT_NE(variables.find(kept), std::string::npos) << kept;
        for (const char *dropped : {"plain=", "s.volume=", "g.cleared=", "other="})
            EXPECT_EQ(variables.find(dropped), std::string::npos) << dropped;
        EXPECT_EQ(player.veltane().readMarks["main.iet"].count(0), 1u);
        const std::vector<std::string> log = player.takeLogLines();
        for (const char *warning : {"saveg.dat: 変数 plain は g. で始まらないため、読み込みませんでした。",
                                    "saveg.dat: 変数 s.volume は g. で始まらないため",
                                    "system.dat: 変数 g.cleared は s. で始まらないため",
                                    "system.dat: 変数 other は s. で始まらないため"})
            EXPECT_TRUE(contains(log, warning)) << warning;
        EXPECT_EQ(contains(log, std::string("saveg.dat") + kFromElsewhere), !sign);
    }
}

// A key file that cannot serve is reported once and left as it is: saves are written unsigned
// and every save, the engine's own included, loads as foreign.
TEST_F(UntrustedSave, AKeyThatCannotServeSignsNothingAndTrustsNothing) {
    fs::create_directories(folders.playerData);
    const std::string keyFile = folders.playerData + "/installation.key";
    writeFile(keyFile, "short");
    CVeltaneHarness player(folders);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[stop]\n"));
    player.runFrame();
    player.dispatchText("[save file=slot.dat]");
    player.dispatchText("[load file=slot.dat]");
    player.dispatchText("[save file=slot.dat]");
    EXPECT_TRUE(player.saves().lastRestoreForeign);
    EXPECT_EQ(readFile(keyFile), "short");
    const std::string saved = folders.readSave("slot.dat");
    ASSERT_GT(saved.size(), trust::SAVE_SIGNATURE_BYTES);
    EXPECT_NE(saved.substr(saved.size() - trust::SAVE_SIGNATURE_BYTES, 4), "VSIG");
    const std::vector<std::string> log = player.takeLogLines();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string &line) {
                                return line.find("インストールキー ") != std::string::npos &&
                                       line.find("を使えません(32バイトのファイルではありません)") !=
                                           std::string::npos;
                            }),
              1);
    EXPECT_TRUE(contains(log, std::string("slot.dat") + kFromElsewhere));
}

// A key others could read, or a link at the key's name (to a good key or to nothing), is
// never used in silence: reported once, it signs nothing and is left as it is.
TEST_F(UntrustedSave, AKeyOthersCouldReadOrALinkIsReportedAndNotUsed) {
    const std::string good(32, 'g');
    const std::string elsewhere = folders.game + "/keys";
    fs::create_directories(elsewhere);
    writeFile(elsewhere + "/good.key", good);
    fs::permissions(elsewhere + "/good.key", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    const struct {
        const char *what;
        std::function<void(const std::string &keyFile)> make;
        const char *reason;
    } cases[] = {
        {"0644",
         [&](const std::string &keyFile) {
             writeFile(keyFile, good);
             fs::permissions(keyFile, fs::perms(0644), fs::perm_options::replace);
         },
         "所有者以外にもアクセス権があるか、所有者が別のアカウントです"},
        {"a dangling link",
         [&](const std::string &keyFile) { fs::create_symlink(elsewhere + "/none.key", keyFile); },
         "シンボリックリンクです"},
        {"a link to a good key",
         [&](const std::string &keyFile) { fs::create_symlink(elsewhere + "/good.key", keyFile); },
         "シンボリックリンクです"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folders.playerData);
        fs::remove(folders.save + "/slot.dat");
        fs::create_directories(folders.playerData);
        const std::string keyFile = folders.playerData + "/installation.key";
        c.make(keyFile);
        const fs::file_status before = fs::symlink_status(keyFile);
        CVeltaneHarness player(folders);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[stop]\n"));
        player.runFrame();
        player.dispatchText("[save file=slot.dat]");
        player.dispatchText("[load file=slot.dat]");
        player.dispatchText("[save file=slot.dat]");
        EXPECT_TRUE(player.saves().lastRestoreForeign);
        const std::string saved = folders.readSave("slot.dat");
        ASSERT_GT(saved.size(), trust::SAVE_SIGNATURE_BYTES);
        EXPECT_NE(saved.substr(saved.size() - trust::SAVE_SIGNATURE_BYTES, 4), "VSIG");
        const std::vector<std::string> log = player.takeLogLines();
        const std::string reported = std::string("を使えません(") + c.reason + ")";
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string &line) {
                                    return line.find("インストールキー ") != std::string::npos &&
                                           line.find(reported) != std::string::npos;
                                }),
                  1);
        EXPECT_EQ(fs::symlink_status(keyFile).type(), before.type());
        EXPECT_FALSE(fs::exists(elsewhere + "/none.key"));
        EXPECT_EQ(readFile(elsewhere + "/good.key"), good);
    }
}

// A symbolic link in the save folder stops every write through it: slot saves, downloads and
// the save server's copy. The file outside stays as it was, and so does a file inside that a
// link leads to; the log says where the link leads.
TEST_F(UntrustedSave, WritesThroughALinkOutOfTheSaveFolderAreRefused) {
    const std::string outside = folders.game + "/outside.dat";
    const std::string elsewhere = folders.game + "/elsewhere";
    // A sibling whose name begins with the save folder's own.
    const std::string sibling = folders.save + "sx";
    fs::create_directories(elsewhere);
    fs::create_directories(sibling);
    std::ofstream(outside) << "precious";
    fs::create_symlink(outside, folders.save + "/slot.dat");
    fs::create_symlink(elsewhere, folders.save + "/slots");
    fs::create_symlink(folders.game + "/missing.dat", folders.save + "/dangling.dat");
    fs::create_symlink(sibling, folders.save + "/near");
    fs::create_symlink("../" + fs::path(sibling).filename().string() + "/f.dat", folders.save + "/f.dat");
    folders.writeSave("real.dat", "old");
    fs::create_symlink("real.dat", folders.save + "/alias.dat");

    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    const struct {
        const char *tag;
        const char *message;
    } cases[] = {
        {"[save file=slot.dat]",
         "slot.dat: セーブフォルダの外を指すリンクがあるため、書き込みませんでした。"},
        {"[save file=slots/01.dat]", "slots/01.dat: セーブフォルダの外を指すリンクがあるため"},
        {"[save file=dangling.dat]", "dangling.dat: セーブフォルダの外を指すリンクがあるため"},
        {"[save file=near/f.dat]", "near/f.dat: セーブフォルダの外を指すリンクがあるため"},
        {"[save file=f.dat]", "f.dat: セーブフォルダの外を指すリンクがあるため"},
        {"[httpget url=\"http://127.0.0.1:9/\" filename=slot.dat]",
         "filenameパラメータで指定されたファイル名は使えません"},
        {"[httpget url=\"http://127.0.0.1:9/\" filename=near/f.dat]",
         "filenameパラメータで指定されたファイル名は使えません"},
        {"[unison server=\"http://127.0.0.1:9/\" file=slot.dat]", "指定されたファイルが開けません"},
        {"[save file=alias.dat]", "alias.dat: 書き込み先にリンクがあるため、書き込みませんでした。"},
    };
    for (const auto &test : cases) {
        harness.dispatchText(test.tag);
        EXPECT_TRUE(contains(harness.takeLogLines(), test.message)) << test.tag;
    }
    EXPECT_EQ(readFile(outside), "precious");
    EXPECT_TRUE(fs::is_symlink(folders.save + "/slot.dat"));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_empty(sibling));
    EXPECT_FALSE(fs::exists(folders.game + "/missing.dat"));
    EXPECT_TRUE(fs::is_symlink(folders.save + "/alias.dat"));
    EXPECT_EQ(folders.readSave("real.dat"), "old");
    // The global files of the same saves were written as usual.
    EXPECT_TRUE(folders.hasSave("saveg.dat"));
}

// Sets the write walk's step hook for the life of the object.
struct StepHook {
    explicit StepHook(std::function<void(const std::string &)> hook) {
        platform::CReplacingFile::setStepHook(std::move(hook));
    }
    ~StepHook() { platform::CReplacingFile::setStepHook(nullptr); }
};

// A process that swaps a folder of the save folder for a link while the game saves again and
// again cannot redirect a save: a link put there at the moment the save opens the folder
// stops it, and the log says so.
TEST_F(UntrustedSave, AFolderSwappedForALinkAsTheSaveOpensItIsNotFollowed) {
    const std::string outside = folders.game + "/outside";
    fs::create_directories(outside);
    fs::create_directories(folders.save + "/slots");
    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.collectLog(1);
    harness.runFrame();
    harness.dispatchText("[save file=slots/01.dat]");
    ASSERT_TRUE(folders.hasSave("slots/01.dat"));

    int swaps = 0;
    {
        StepHook hook([&](const std::string &name) {
            if (name != "slots" || swaps++ != 0)
                return;
            fs::rename(folders.save + "/slots", folders.save + "/slots.old");
            fs::create_symlink(outside, folders.save + "/slots");
        });
        harness.dispatchText("[save file=slots/01.dat]");
    }
    EXPECT_EQ(swaps, 1);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(contains(harness.takeLogLines(), "slots/01.dat: セーブフォルダの外を指すリンクがあるため"));
}

// A write stopped half-way (a crash, a kill) leaves its NAME.tmpPID-N file. The next write of
// NAME removes those in its own folder that no writer holds locked, whatever process they
// name; starting the game removes nothing, and nothing else is touched: other names, other
// folders, links, and a player's own files that merely look alike.
TEST_F(UntrustedSave, LeftoverTemporaryFilesGoWhenTheirFileIsWrittenAgain) {
    // No process can have an id this large.
    const std::string dead = ".tmp2147483646-";
    const std::string alive = ".tmp" + std::to_string(::getpid()) + "-";
    const std::string outside = folders.game + "/outside";
    fs::create_directories(outside);
    std::ofstream(outside + "/x.dat" + dead + "1") << "not ours to remove";
    fs::create_symlink(outside, folders.save + "/linked");
    fs::create_symlink(outside + "/x.dat" + dead + "1", folders.save + "/slot.dat" + dead + "4");
    const std::vector<std::pair<std::string, bool>> files = {
        {"slot.dat" + dead + "0", true},      {"slot.dat" + alive + "2", true},
        {"slots/01.dat" + dead + "7", true},  {"保存.dat" + dead + "9", true},
        {"saveg.dat" + alive + "2", true},    {"autosave.dat" + dead + "0", false},
        {"slots/slot.dat" + dead + "5", false}, {"a/b/x.tmp123-4", false},
        {"notes.tmp", false},                 {"slot.dat.tmp12-", false},
        {"slot.dat.tmp-3", false},            {"slot.dat.tmp12-3x", false},
        {"slot.dat" + dead + "8", false},
    };
    for (const auto &[name, removed] : files)
        folders.writeSave(name, "partial");
    // A writer at work on slot.dat, in another process or on another machine, holds its lock.
    const int writer = ::open((folders.save + "/slot.dat" + dead + "8").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);

    CVeltaneHarness harness(folders);
    ASSERT_FALSE(harness.boot("[stop]\n"));
    harness.runFrame();
    for (const auto &[name, removed] : files)
        EXPECT_TRUE(folders.hasSave(name)) << name << " at the start";
    for (const char *tag : {"[save file=slot.dat]", "[save file=slots/01.dat]", "[save file=保存.dat]"})
        harness.dispatchText(tag);
    ::close(writer);
    for (const auto &[name, removed] : files)
        EXPECT_NE(folders.hasSave(name), removed) << name;
    EXPECT_TRUE(fs::exists(outside + "/x.dat" + dead + "1"));
    EXPECT_TRUE(fs::is_symlink(folders.save + "/slot.dat" + dead + "4"));
    EXPECT_GT(folders.readSave("slot.dat").size(), 8u);
}

// A foreign font face that names a file outside the game is refused where the tag runs: a pipe
// there does not hold the engine before its first frame, and a plain file of the player's is
// not opened.
TEST_F(UntrustedSave, AForeignFontFaceOutsideTheGameIsNotOpened) {
    struct Case {
        const char *what;
        const char *attribute;
        bool pipe;
    };
    const Case cases[] = {
        {"a pipe as the face", "face", true},
        {"a plain file as the face", "face", false},
        {"a plain file as the ruby's face", "rubyface", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        COutside outside;
        const std::string face = outside.folder + "/font";
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(face.c_str(), 0600), 0);
        } else {
            writeFile(face, "the player's own file");
        }
        {
            CVeltaneHarness other(game);
            ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
            other.runFrame();
            other.veltane().caret.status = CVeltane::STATUS_RUN;
            other.veltane().caret.queue.push_back(block("font", {{c.attribute, face}}));
            other.veltane().caret.queue.push_back(block("print", {{"data", "abc"}}));
            other.veltane().caret.queue.push_back(block("ruby", {{"text", "def"}}));
            other.veltane().caret.queue.push_back(block("print", {{"data", "g"}}));
            other.veltane().caret.queue.push_back(block("/ruby", {}));
            other.dispatchText("[save file=slot.dat]");
        }
        game.playerData = game.game + "/the-player";
        COpenWatch watch(outside.folder);
        CVeltaneHarness player(game);
        logFromTheStart();
        {
            const ::veltane::testing::Watchdog watchdog("the first frames after a foreign load",
                                                        std::chrono::seconds(60));
            ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
            for (int frame = 0; frame < 5; ++frame)
                player.runFrame();
        }
        EXPECT_TRUE(player.saves().lastRestoreForeign);
        EXPECT_EQ(player.getString("after"), "1");
        EXPECT_TRUE(contains(player.takeLogLines(), refusal(std::string("[font ") + c.attribute + "=\"" + face)));
        EXPECT_EQ(watch.opened().count("font"), 0u);
    }
}

// A foreign save's settings that name files, which no tag judges when they are used: a name
// outside the game is left out at the load with a warning, and the file is never opened, not
// when the game prints, shows the avoid picture or replays the back log. A back-log voice
// played again is refused as its tag would be.
TEST_F(UntrustedSave, AForeignSavesSettingsOpenNoFileOutsideTheGame) {
    const auto fontWith = [](const char *field, const std::string &name) {
        CFontProperty font;
        (std::string(field) == "face" ? font.face : font.rubyFace) = name;
        return font;
    };
    const auto printed = [](std::vector<CScriptBlock> before) {
        before.push_back(block("print", {{"data", "a page"}}));
        return before;
    };
    struct Case {
        const char *what;
        // The other installation's state, changed before it saves; file is outside the game.
        std::function<void(CVeltaneHarness &, const std::string &file)> edit;
        // What the player's game does after the load.
        std::function<void(CVeltaneHarness &)> use;
        // What the log says ("" for a refused tag, which says "[seplay ").
        std::string warning;
    };
    const auto print = [](CVeltaneHarness &h) { h.dispatchText("[fontinit][print data=abc][rt]"); };
    const auto showBackLog = [](CVeltaneHarness &h) {
        CBackLog &log = *h.veltane().backLog;
        auto page = std::dynamic_pointer_cast<CLinkableTextLayer>(
            log.getPageTemplate() ? log.getPageTemplate()->clone(true) : nullptr);
        for (size_t i = 0; page && i < log.getBlockLists().size(); ++i)
            log.replayPage(log.getFontStacks()[i], log.getBlockLists()[i], true, page);
    };
    const Case cases[] = {
        {"the default font",
         [&](CVeltaneHarness &h, const std::string &file) { *h.veltane().defaultFont = fontWith("face", file); },
         print, "face="},
        {"a window's font stack at the start of its page",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.saves().pageFontStacks[h.veltane().currentMessageLayer] = {fontWith("face", file)};
         },
         print, "face="},
        {"a back-log page's fonts",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.veltane().backLog->addPage(nullptr, {fontWith("rubyface", file)}, printed({}), true, "");
         },
         showBackLog, "rubyface="},
        {"a back-log page's font block",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.veltane().backLog->addPage(nullptr, {CFontProperty()},
                                          printed({block("font", {{"face", file}, {"size", "20"}})}), true, "");
         },
         showBackLog, "face="},
        {"the avoid picture",
         [](CVeltaneHarness &h, const std::string &file) { h.veltane().avoidImage = file; },
         [](CVeltaneHarness &h) {
             h.veltane().setAvoid(true);
             h.runFrame();
             h.veltane().setAvoid(false);
         },
         "avoid file="},
        {"a back-log voice played again",
         [&](CVeltaneHarness &h, const std::string &file) {
             h.veltane().backLog->addPage(
                 nullptr, {CFontProperty()},
                 printed({block("voice", {{"id", "voice"}, {"file", file}}), block("/voice", {})}), true, "");
         },
         [](CVeltaneHarness &h) {
             CBackLog &log = *h.veltane().backLog;
             for (const std::vector<CScriptBlock> &blocks : log.getBlockLists())
                 for (const CScriptBlock &voice : blocks)
                     if (voice.name == "voice")
                         log.onVoiceLinkClick(voice, nullptr);
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CHarnessFolders game;
        COutside outside;
        const std::string file = outside.folder + "/players.dat";
        writeFile(file, "the player's own file");
        {
            CVeltaneHarness other(game);
            ASSERT_FALSE(other.boot("[backlog allow=1]\n[stop]\n"));
            other.runFrame();
            c.edit(other, file);
            other.dispatchText("[save file=slot.dat]");
        }
        game.playerData = game.game + "/the-player";
        COpenWatch watch(outside.folder);
        CVeltaneHarness player(game);
        logFromTheStart();
        ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
        player.runFrame();
        ASSERT_TRUE(player.saves().lastRestoreForeign);
        c.use(player);
        player.runFrame();

        const std::vector<std::string> log = player.takeLogLines();
        if (c.warning.empty())
            EXPECT_TRUE(contains(log, refusal("[seplay file=\"" + file)));
        else
            EXPECT_TRUE(contains(log, "別の環境のセーブデータにある " + c.warning + file +
                                          " は、ゲームの外のファイルを指すため使いませんでした。"));
        EXPECT_EQ(watch.opened().count("players.dat"), 0u);
        // No setting the save brought names the file any more.
        CVeltane &v = player.veltane();
        const auto names = [&file](const std::string &text) { return text.find(file) != std::string::npos; };
        EXPECT_FALSE(names(v.avoidImage));
        std::vector<const CFontProperty *> fonts = {v.defaultFont.get()};
        for (const auto *stacks : {&v.fontStacks, &player.saves().pageFontStacks})
            for (const auto &[name, stack] : *stacks)
                for (const CFontProperty &font : stack)
                    fonts.push_back(&font);
        for (const CBackLog::FontStack &stack : v.backLog->getFontStacks())
            for (const CFontProperty &font : stack)
                fonts.push_back(&font);
        for (const CFontProperty *font : fonts)
            EXPECT_FALSE(names(font->face) || names(font->rubyFace));
        for (const std::vector<CScriptBlock> &blocks : v.backLog->getBlockLists())
            for (const CScriptBlock &recorded : blocks)
                for (const char *attribute : {"face", "rubyface"})
                    EXPECT_FALSE(recorded.attributes.count(attribute) && names(recorded.attributes.at(attribute)));
    }
}

// Where the save folder is the game folder, a foreign save may still save there, but not under
// a name that the game's files answer to: a loose "main.iet" would stand in for the game's own
// in its archive, and every later start would run it.
TEST_F(UntrustedSave, AForeignSaveWritesNoNameThatTheGameHasInItsArchive) {
    folders.save = folders.game;
    const std::vector<std::pair<std::string, std::string>> archive = {
        {"main.iet", "[var name=game data=1]\n[stop]\n"}, {"bg.png", "\x89PNG the game's picture"}};
    {
        CVeltaneHarness other(folders);
        other.writeArchive(archive);
        ASSERT_FALSE(other.boot("[lyc id=pic file=none width=8 height=8 color=ff0000]\n[stop]\n"
                                "[var name=after data=1]\n[stop]\n",
                                "game.iet"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        for (const AttributeMap &attributes : {AttributeMap{{"file", "main.iet"}}, AttributeMap{{"file", "MAIN.IET"}},
                                               AttributeMap{{"file", "slot2.dat"}}})
            other.veltane().caret.queue.push_back(block("save", attributes));
        for (const char *file : {"bg", "shot"})
            other.veltane().caret.queue.push_back(block("lysave", {{"id", "pic"}, {"file", file}}));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    CVeltaneHarness player(folders);
    player.writeArchive(archive);
    logFromTheStart();
    ASSERT_FALSE(player.boot("[load file=slot.dat]\n", "start.iet"));
    for (int frame = 0; frame < 10; ++frame)
        player.runFrame();
    EXPECT_TRUE(player.saves().lastRestoreForeign);
    EXPECT_EQ(player.getString("after"), "1");
    const std::vector<std::string> log = player.takeLogLines();
    for (const char *refused :
         {"[save file=\"main.iet\"]", "[save file=\"MAIN.IET\"]", "[lysave file=\"bg\" id=\"pic\"]"})
        EXPECT_TRUE(contains(log, refusal(refused))) << refused;
    for (const char *loose : {"main.iet", "MAIN.IET", "bg.png"})
        EXPECT_FALSE(fs::exists(folders.game + "/" + loose)) << loose;
    EXPECT_EQ(readFile(folders.game + "/slot2.dat").substr(0, 3), "BOW") << "a new name is written";
    EXPECT_EQ(readFile(folders.game + "/shot.png").substr(0, 4), "\x89PNG");
}

} // namespace
} // namespace veltane::test
