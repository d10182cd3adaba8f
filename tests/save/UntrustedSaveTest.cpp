// Save files and save folders that come from elsewhere (shared, downloaded, crafted by hand):
// what they hold may not act outside the game, and what they contain may not make the
// engine write outside the save folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/VeltaneHarness.h"
#include "display/VeltaneLayer.h"
#include "language/VeltaneVariables.h"
#include "platform/ReplacingFile.h"
#include "save/SaveData.h"
#include "stage/Stage.h"

namespace veltane::test {
namespace {

namespace fs = std::filesystem;

constexpr int KEY_LEFT_BUTTON = 1;
const char *const kNotReplayable = "ロードデータに再現できないタグ %s があるため、無視しました。";

bool contains(const std::vector<std::string> &lines, const std::string &part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(part) != std::string::npos; });
}

std::string warningFor(const std::string &name) {
    std::string text = kNotReplayable;
    return text.replace(text.find("%s"), 2, name);
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class UntrustedSave : public ::testing::Test {
protected:
    CHarnessFolders folders;
};

// A save whose handlers would copy, upload or run things loads without them: each is named in
// the log, and the rest of the game (its layers, a handler that calls a label) comes back and
// works. The same handler installed by the game's own scenario still acts.
TEST_F(UntrustedSave, HandlersThatReachOutsideTheGameAreDroppedOnLoad) {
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
            "[setonpush key=13 handler=exec file=/bin/true]\n"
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
        // function name that the saved variables would give when the handler runs (the
        // scenario's own "$" values are worked out when the handler is set).
        first.veltane().onEnterFrame = "os.exit";
        CScriptBlock indirect("setonpush");
        indirect.attributes = {{"key", "15"}, {"handler", "calllua"}, {"function", "$fn"}};
        first.veltane().pushHandlers[15] = indirect;
        first.dispatchText("[var name=fn data=os.execute]");
        first.dispatchText("[save file=slot.dat]");
    }

    CVeltaneHarness second(folders);
    ASSERT_FALSE(second.boot("[load file=slot.dat]\n", "start.iet"));
    second.runFrame();
    CVeltane &v = second.veltane();
    ASSERT_EQ(second.saves().stateRestores, 1);
    const std::vector<std::string> log = second.takeLogLines();
    for (const char *refused :
         {"file", "httppost", "tag", "exec", "calllua function=os.execute", "calllua function=$fn",
          "openbrowser", "callnative", "debug", "onEnterFrame=os.exit"})
        EXPECT_TRUE(contains(log, warningFor(refused))) << refused;
    EXPECT_FALSE(contains(log, "game.onKey"));
    EXPECT_EQ(v.onEnterFrame, "");
    EXPECT_EQ(v.pushHandlers.count(13) + v.pushHandlers.count(14) + v.pushHandlers.count(15), 0u);
    EXPECT_EQ(v.pushHandlers.count(16), 1u);
    EXPECT_TRUE(v.onAutoModeIn.name.empty());
    EXPECT_TRUE(v.windowButtonHandlers.empty());
    ASSERT_NE(v.findLayer("btn"), nullptr);
    ASSERT_NE(v.findLayer("ok"), nullptr);

    // Rest on the layers and click them, press the keys: nothing but the label runs.
    second.lua().filteredTags.clear();
    for (int x : {200, 600}) {
        second.inputSampler().cursorX = x;
        second.inputSampler().cursorY = 300;
        second.runFrame();
        second.press(KEY_LEFT_BUTTON);
    }
    for (int key : {13, 14, 15})
        second.press(key);
    for (const char *tag : {"file", "httppost", "tag", "exit", "exec", "calllua"})
        EXPECT_EQ(std::count(second.lua().filteredTags.begin(), second.lua().filteredTags.end(), tag), 0)
            << tag;
    EXPECT_FALSE(fs::exists(stolen));
    EXPECT_EQ(second.getString("clicked"), "1");
    EXPECT_EQ(second.status(), CVeltane::STATUS_STOP);

    // The game's own scenario is not limited: the same handler, installed now, copies.
    second.dispatchText("[setonclick id=btn handler=file command=copy src=secret.txt dst=" + stolen + "]");
    second.inputSampler().cursorX = 200;
    second.runFrame();
    second.press(KEY_LEFT_BUTTON);
    EXPECT_EQ(readFile(stolen), "the player's own file");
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

} // namespace
} // namespace veltane::test
