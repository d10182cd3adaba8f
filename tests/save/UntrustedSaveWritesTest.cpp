// What a save from elsewhere may make the engine write: only its own files below the save folder,
// never through a link, never over the player's or the game's files.
#include "save/UntrustedSaveSupport.h"

namespace veltane::test {
namespace {

using namespace untrusted;

// A foreign save writes over nothing of the player's or the game's: its save goes only to a free
// name ending in ".dat" (or over one that it wrote itself in the same run), never over the
// player's slots or autosave, the foreign save itself, a file of another kind, a pipe, a folder
// or a name the game's files answer to; its layer saves and screenshots go only to free names
// ending in ".png". Where the save folder is the game folder, the game's own pictures are
// among those names.
TEST_F(UntrustedSave, AForeignSaveWritesOverNothingButSavesAndPictures) {
    const std::string playerData = folders.playerData;
    {
        CVeltaneHarness own(folders);
        ASSERT_FALSE(
            own.boot("[var name=v data=mine]\n[save file=mine.dat]\n[save file=autosave.dat]\n[stop]\n"));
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
        for (const char *file : {"notes.txt", "slot2.dat", "slot2.dat", "slot.dat", "mine.dat", "MINE.DAT",
                                 "autosave.dat", "pipe.dat", "folder.dat", "notes"})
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
             {"[save file=\"notes.txt\"]", "[save file=\"slot.dat\"]", "[save file=\"mine.dat\"]",
              "[save file=\"MINE.DAT\"]", "[save file=\"autosave.dat\"]", "[save file=\"pipe.dat\"]",
              "[save file=\"folder.dat\"]", "[save file=\"notes\"]", "[lysave file=\"notes.txt\" id=\"pic\"]",
              "[lysave file=\"old.png\" id=\"pic\"]", "[savess file=\"notes.txt\"]",
              "[savess file=\"shot.png\"]"})
            EXPECT_TRUE(contains(log, refusal(refused))) << refused;
        // Its own new slot, written twice.
        EXPECT_FALSE(contains(log, refusal("[save file=\"slot2.dat\"]")));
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

// The player's own slot that carries no signature (written before saves were signed, or while
// the key could not be used) is no free name for a foreign save, whether or not the player's
// engine has a usable key when it runs: the save's marked [save] is refused and the slot stays
// as it was.
TEST_F(UntrustedSave, AForeignSaveKeepsOffThePlayersUnsignedSlot) {
    const std::string playerData = folders.playerData;
    {
        CVeltaneHarness own(folders);
        ASSERT_FALSE(own.boot("[var name=v data=mine]\n[stop]\n"));
        own.runFrame();
        own.saves().trust().useInstallationKey(nullptr);
        own.dispatchText("[save file=slot1.dat]");
    }
    const std::string slot = folders.readSave("slot1.dat");
    ASSERT_EQ(slot.substr(0, 3), "BOW");
    becomeAnotherInstallation();
    {
        CVeltaneHarness other(folders);
        ASSERT_FALSE(other.boot("[stop]\n[var name=after data=1]\n[stop]\n"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        other.veltane().caret.queue.push_back(block("save", {{"file", "slot1.dat"}}));
        other.dispatchText("[save file=foreign.dat]");
    }
    folders.playerData = playerData;
    for (const bool keyUsable : {true, false}) {
        SCOPED_TRACE(keyUsable ? "with the player's key" : "without a usable key");
        CVeltaneHarness harness(folders);
        logFromTheStart();
        ASSERT_FALSE(harness.boot("[stop]\n", "start.iet"));
        harness.runFrame();
        if (!keyUsable)
            harness.saves().trust().useInstallationKey(nullptr);
        harness.dispatchText("[load file=foreign.dat]");
        for (int frame = 0; frame < 5; ++frame)
            harness.runFrame();
        EXPECT_TRUE(harness.saves().lastRestoreForeign);
        EXPECT_EQ(harness.getString("after"), "1");
        EXPECT_TRUE(contains(harness.takeLogLines(), refusal("[save file=\"slot1.dat\"]")));
        EXPECT_TRUE(folders.readSave("slot1.dat") == slot) << "the player's slot was written over";
    }
}

// No write goes through a symbolic link in the save folder: slot saves, downloads and the save
// server's copy. A link on the way (a folder) stops the write, and the log says where it leads;
// a link at the name itself is set aside (renamed, never followed) and the game's own file is
// written in its place. The file outside stays as it was, and so does a file inside that a link
// leads to.
TEST_F(UntrustedSave, WritesThroughALinkOutOfTheSaveFolderAreRefused) {
    const std::string outside = folders.game + "/outside.dat";
    const std::string elsewhere = folders.game + "/elsewhere";
    // A sibling whose name begins with the save folder's own.
    const std::string sibling = folders.save + "sx";
    fs::create_directories(elsewhere);
    fs::create_directories(sibling);
    std::ofstream(outside) << "precious";
    for (const char *name : {"slot.dat", "fetched.dat", "synced.dat"})
        fs::create_symlink(outside, folders.save + "/" + name);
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
    const auto setAside = [](const std::string &name) {
        return name + ": この名前にあったファイルでないもの(シンボリックリンクなど)を、たどらずに " + name +
               ".foreign として残しました。";
    };
    const struct {
        const char *tag;
        std::string message;
    } cases[] = {
        {"[save file=slot.dat]", setAside("slot.dat")},
        {"[save file=slots/01.dat]", "slots/01.dat: セーブフォルダの外を指すリンクがあるため"},
        {"[save file=dangling.dat]", setAside("dangling.dat")},
        {"[save file=near/f.dat]", "near/f.dat: セーブフォルダの外を指すリンクがあるため"},
        {"[save file=f.dat]", setAside("f.dat")},
        {"[httpget url=\"http://127.0.0.1:9/\" filename=slots/01.dat]",
         "filenameパラメータで指定されたファイル名は使えません"},
        {"[httpget url=\"http://127.0.0.1:9/\" filename=near/f.dat]",
         "filenameパラメータで指定されたファイル名は使えません"},
        // The last http tag: its request runs on, and a second one would start none.
        {"[httpget url=\"http://127.0.0.1:9/\" filename=fetched.dat]", setAside("fetched.dat")},
        {"[unison server=\"http://127.0.0.1:9/\" file=synced.dat]", setAside("synced.dat")},
        {"[unison server=\"http://127.0.0.1:9/\" file=slots/01.dat]", "指定されたファイルが開けません"},
        {"[save file=alias.dat]", setAside("alias.dat")},
    };
    for (const auto &test : cases) {
        harness.dispatchText(test.tag);
        EXPECT_TRUE(contains(harness.takeLogLines(), test.message)) << test.tag;
    }
    EXPECT_EQ(readFile(outside), "precious");
    for (const char *name : {"slot.dat", "fetched.dat", "synced.dat"}) {
        EXPECT_TRUE(fs::is_symlink(folders.save + "/" + name + ".foreign")) << name;
        EXPECT_FALSE(fs::is_symlink(folders.save + "/" + name)) << name;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_empty(sibling));
    EXPECT_FALSE(fs::exists(folders.game + "/missing.dat"));
    EXPECT_TRUE(fs::is_symlink(folders.save + "/alias.dat.foreign"));
    EXPECT_EQ(folders.readSave("real.dat"), "old");
    // The saves were written in the links' place, and the global files of the same saves as usual.
    for (const char *name : {"slot.dat", "dangling.dat", "f.dat", "alias.dat", "saveg.dat"})
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folders.save + "/" + name))) << name;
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
    // How many times a save of the name walks through "slots": the last is the write's own,
    // after the looks at what stands at the name.
    int walks = 0;
    {
        StepHook hook([&](const std::string &name) { walks += name == "slots" ? 1 : 0; });
        harness.dispatchText("[save file=slots/01.dat]");
    }
    ASSERT_TRUE(folders.hasSave("slots/01.dat"));

    int steps = 0;
    int swaps = 0;
    {
        StepHook hook([&](const std::string &name) {
            if (name != "slots" || ++steps != walks)
                return;
            ++swaps;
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
        {"slot.dat" + dead + "0", true},
        {"slot.dat" + alive + "2", true},
        {"slots/01.dat" + dead + "7", true},
        {"保存.dat" + dead + "9", true},
        {"saveg.dat" + alive + "2", true},
        {"autosave.dat" + dead + "0", false},
        {"slots/slot.dat" + dead + "5", false},
        {"a/b/x.tmp123-4", false},
        {"notes.tmp", false},
        {"slot.dat.tmp12-", false},
        {"slot.dat.tmp-3", false},
        {"slot.dat.tmp12-3x", false},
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

// Where the save folder is the game folder, a foreign save may still save there, but under no
// name that the game's files or the engine itself would find: a loose "main.iet" would stand in
// for the game's own in its archive, "sub" for the game's "sub.iet" at its [call file=sub], and
// "macro.iet", "rclick.iet", "tag.ini", "system.ini" or a patch archive would be read at every
// later start even where the game has none.
TEST_F(UntrustedSave, AForeignSaveWritesNoNameThatTheGameOrTheEngineLooksFor) {
    folders.save = folders.game;
    const std::vector<std::pair<std::string, std::string>> archive = {
        {"main.iet", "[var name=game data=1]\n[stop]\n"}, {"bg.png", "\x89PNG the game's picture"}};
    const char *const taken[] = {"main.iet", "MAIN.IET",   "sub",          "macro.iet", "rclick.iet",
                                 "tag.ini",  "system.ini", "root.pfs.001", "start.dat"};
    {
        CVeltaneHarness other(folders);
        other.writeArchive(archive);
        ASSERT_FALSE(other.boot("[lyc id=pic file=none width=8 height=8 color=ff0000]\n[stop]\n"
                                "[var name=after data=1]\n[stop]\n",
                                "game.iet"));
        other.runFrame();
        other.veltane().caret.status = CVeltane::STATUS_RUN;
        for (const char *file : taken)
            other.veltane().caret.queue.push_back(block("save", {{"file", file}}));
        other.veltane().caret.queue.push_back(block("save", {{"file", "slot2.dat"}}));
        for (const char *file : {"bg", "shot"})
            other.veltane().caret.queue.push_back(block("lysave", {{"id", "pic"}, {"file", file}}));
        other.dispatchText("[save file=slot.dat]");
    }
    becomeAnotherInstallation();
    const auto startWithTheGame = [&](CVeltaneHarness &harness, const std::string &boot) {
        harness.writeArchive(archive);
        harness.writeFile("sub.iet", "[var name=called data=sub.iet]\n[return]\n");
        logFromTheStart();
        return harness.boot(boot, "start.iet");
    };
    {
        CVeltaneHarness player(folders);
        ASSERT_FALSE(startWithTheGame(player, "[load file=slot.dat]\n"));
        for (int frame = 0; frame < 10; ++frame)
            player.runFrame();
        EXPECT_TRUE(player.saves().lastRestoreForeign);
        EXPECT_EQ(player.getString("after"), "1");
        const std::vector<std::string> log = player.takeLogLines();
        for (const char *file : taken)
            EXPECT_TRUE(contains(log, refusal(std::string("[save file=\"") + file + "\"]"))) << file;
        EXPECT_TRUE(contains(log, refusal("[lysave file=\"bg\" id=\"pic\"]")));
    }
    for (const char *loose : {"main.iet", "MAIN.IET", "sub", "macro.iet", "rclick.iet", "tag.ini",
                              "system.ini", "root.pfs.001", "start.dat", "bg.png"})
        EXPECT_FALSE(fs::exists(folders.game + "/" + loose)) << loose;
    EXPECT_EQ(readFile(folders.game + "/slot2.dat").substr(0, 3), "BOW") << "a new name is written";
    EXPECT_EQ(readFile(folders.game + "/shot.png").substr(0, 4), "\x89PNG");
    // The next start runs the game's own scripts as before.
    CVeltaneHarness later(folders);
    ASSERT_FALSE(startWithTheGame(later, "[call file=sub]\n[stop]\n"));
    later.runFrame();
    EXPECT_EQ(later.getString("called"), "sub.iet");
}

} // namespace
} // namespace veltane::test
