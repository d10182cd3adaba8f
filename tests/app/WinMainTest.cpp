// The start-up sequence end to end with a game folder on disk, the fake window back end and a
// stand-in interpreter: game folder and paths, the save folder, the failure boxes, screen-saver
// requests and the second instance.
#include "app/WinMain.h"
#include "app/FakeInterpreter.h"
#include "app/Startup.h"
#include "common/TempFolder.h"
#include "platform/Charset.h"
#include "platform/FakeWindowBackend.h"
#include "platform/InstallationKey.h"
#include "platform/MessageBox.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"
#include "resource/PackFile.h"
#include "resource/PackWriter.h"
#include "resource/VeltanePackFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace veltane;
using namespace veltane::platform;
using veltane::test::FakeInterpreter;

namespace {

// Fixture that records each message box as "caption|text", keeps the executable apart from the
// game, and gives WinMain an interpreter factory and a run loop that only records.
class WinMainTest : public ::testing::Test {
protected:
    void SetUp() override {
        setWindowBackend(&fake);
        setMessageBoxHook([this](const std::string &text, const std::string &caption, uint32_t) {
            boxes.push_back(caption + "|" + text);
        });
        // WinMain changes the root pack path; TearDown restores it.
        previousRoot = getRootPackPath();
        // The executable lives apart from the game.
        engine.write("bin/veltane", "not an archive");
        hooks.modulePath = engine.osPath("bin/veltane");
        hooks.currentFolder = engine.path();
        // Each made interpreter takes the fixture's failInitialize, so a test can make start-up
        // fail after the window exists.
        hooks.makeInterpreter = [this](CMainWindow &w) {
            auto made = std::make_shared<FakeInterpreter>(w);
            made->failInitialize = failInitialize;
            return made;
        };
        // The variables are copied while the game runs, since the store is emptied after shutdown.
        hooks.runLoop = [this](CMainWindow &) {
            ran = true;
            CDynamicVariables &v = CDynamicVariables::instance();
            gameDataPath = v.getString("GameDataPath");
            saveDataPath = v.getString("SaveDataPath");
            applicationPath = v.getString("ApplicationPath");
            CDynamicVariables::StringMap arguments;
            v.lookupStringMap("ApplicationArguments", arguments);
            // Entry "0" is the first command-line argument, the game folder.
            firstArgument = arguments["0"];
        };
    }
    void TearDown() override {
        setMessageBoxHook(nullptr);
        resetWindowSystem();
        setWindowBackend(nullptr);
        setRootPackPath(previousRoot);
        clearPackCaches();
        setCharsetCode(2);
        CDynamicVariables::destroyInstance();
    }

    FakeWindowBackend fake;
    veltane::testing::TempFolder engine;
    veltane::testing::TempFolder game;
    EngineHooks hooks;
    std::vector<std::string> boxes;
    std::string previousRoot;
    bool failInitialize = false;
    bool ran = false;
    std::string gameDataPath, saveDataPath, applicationPath, firstArgument;
};

} // namespace

// The " -fsr" option is not part of the folder, and the existing file in the save folder survives.
TEST_F(WinMainTest, GameFolderArgumentRunsTheGameAndMakesOnlyTheSaveFolder) {
    game.write("system.ini", "[WINDOWS]\r\nWIDTH=320\r\nHEIGHT=240\r\nCHARSET=UTF-8\r\nSAVEPATH=セーブ\r\n");
    game.write("セーブ/dummy", "a player's own file");
    EXPECT_EQ(WinMain(game.path() + " -fsr", SW_SHOWNORMAL, hooks), 0);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(firstArgument, game.path());
    EXPECT_EQ(gameDataPath, game.path());
    // The save path joins the game folder and SAVEPATH with a backslash.
    EXPECT_EQ(saveDataPath, game.path() + "\\セーブ");
    EXPECT_EQ(applicationPath, engine.osPath("bin/veltane"));
    EXPECT_TRUE(game.exists("セーブ/dummy"));
    // The store is gone after shutdown.
    EXPECT_EQ(CDynamicVariables::instance().getString("GameDataPath"), "");
}

// No SAVEPATH: the save path is the game folder itself.
TEST_F(WinMainTest, EmptySavePathUsesTheGameFolderAndMakesNothing) {
    game.write("system.ini", "[WINDOWS]\nWIDTH=320\nHEIGHT=240\n");
    WinMain(game.path(), SW_SHOWNORMAL, hooks);
    ASSERT_TRUE(ran);
    EXPECT_EQ(saveDataPath, gameDataPath);
    EXPECT_FALSE(game.exists("dummy"));
}

// A save folder that is the installation key's folder, or holds it, would put the key among
// the saves: start-up stops with a box that names both, before it makes anything.
TEST_F(WinMainTest, ASaveFolderThatIsOrHoldsTheKeysFolderIsRefused) {
    // Returns the previous key folder so it can be put back at the end.
    const std::string previousKeyFolder = platform::setEngineDataFolder(game.osPath("data/veltane"));
    const struct {
        const char *savePath;
        bool refused;
    } cases[] = {
        {"data\\veltane", true},
        {"data", true},
        {".", true},
        {"data\\veltane\\..\\veltane\\", true},
        {"data\\veltane2", false},
        {"data\\other", false},
        {"data\\veltane\\saves", false},
    };
    // Refused rows come before the accepted ones, so "data" cannot yet exist when a refused row
    // checks that nothing was made.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.savePath);
        game.write("system.ini",
                   std::string("[WINDOWS]\nWIDTH=320\nHEIGHT=240\nSAVEPATH=") + c.savePath + "\n");
        boxes.clear();
        ran = false;
        // A refused save folder ends WinMain with 1 before the run loop.
        EXPECT_EQ(WinMain(game.path(), SW_SHOWNORMAL, hooks), c.refused ? 1 : 0);
        EXPECT_EQ(ran, !c.refused);
        if (c.refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].rfind("起動エラー|セーブフォルダがインストールキーのフォルダであるか", 0), 0u)
                << boxes[0];
            EXPECT_NE(boxes[0].find(game.osPath("data/veltane")), std::string::npos) << boxes[0];
            EXPECT_FALSE(game.exists("data")) << "nothing is made for a refused save folder";
        } else {
            EXPECT_TRUE(boxes.empty());
        }
    }

    // The player's own data folder and a special folder: "veltane" there is the key's folder.
    platform::setEngineDataFolder("");
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const std::string savedXdg = xdg ? xdg : "";
    setenv("XDG_DATA_HOME", engine.osPath("share").c_str(), 1);
    for (const char *savePath : {"veltane", "."}) {
        SCOPED_TRACE(savePath);
        game.write("system.ini", std::string("[WINDOWS]\nSAVEPATH_CSIDL=28\nSAVEPATH=") + savePath + "\n");
        boxes.clear();
        ran = false;
        EXPECT_EQ(WinMain(game.path(), SW_SHOWNORMAL, hooks), 1);
        EXPECT_FALSE(ran);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find(engine.osPath("share") + "/veltane"), std::string::npos) << boxes[0];
    }
    // Neither refusal made the key's folder.
    EXPECT_FALSE(engine.exists("share/veltane"));
    if (xdg)
        setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    platform::setEngineDataFolder(previousKeyFolder);
}

// root.pfs and root.pfs.000 are valid archives, .001 is absent and .002 is not an archive, which
// the box lists as "0 2<NG>".
TEST_F(WinMainTest, BootFailureBoxListsPatchesAndExitsWithOne) {
    ASSERT_FALSE(
        writePackArchive(game.osPath("root.pfs"), {PackWriterEntry{"a.png", "a", ""}}, PackWriterOptions()));
    ASSERT_FALSE(writePackArchive(game.osPath("root.pfs.000"), {PackWriterEntry{"b.png", "b", ""}},
                                  PackWriterOptions()));
    game.write("root.pfs.002", "not an archive");
    failInitialize = true;
    EXPECT_EQ(WinMain(game.path(), SW_SHOWNORMAL, hooks), 1);
    EXPECT_FALSE(ran);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "起動エラー|起動スクリプトの読み込みに失敗しました。\n\n"
                        "パックファイルパス: " +
                            game.path() +
                            "/root.pfs <OK>\n"
                            "パッチファイル状況: 0 2<NG> \n"
                            "ホームディレクトリ: " +
                            game.path() +
                            "\n"
                            "セーブディレクトリ: " +
                            game.path() +
                            "\n"
                            "起動スクリプトパス: main.iet\n");
    // A main archive that is damaged is <NG>, though it opens.
    boxes.clear();
    // Emptied so the cut-short root.pfs is read afresh rather than taken from the cache.
    clearPackCaches();
    game.write("root.pfs", "pf6 cut short");
    EXPECT_EQ(WinMain(game.path(), SW_SHOWNORMAL, hooks), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("/root.pfs <NG>\n"), std::string::npos) << boxes[0];
}

// The box text comes from makeMissingGameText, which names the path given.
TEST_F(WinMainTest, GameThatDoesNotExistIsNamedAndExitsWithOne) {
    const std::string missing = game.osPath("no/such/game");
    EXPECT_EQ(WinMain(missing + " -fsr", SW_SHOWNORMAL, hooks), 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(boxes, (std::vector<std::string>{"起動エラー|" + makeMissingGameText(missing)}));
    EXPECT_NE(makeMissingGameText(missing).find(missing), std::string::npos);
}

// Creating the window fails, which gets its own box text rather than the boot failure's.
TEST_F(WinMainTest, WindowThatCannotBeMadeGetsItsOwnBox) {
    fake.failCreate = true;
    EXPECT_EQ(WinMain(game.path(), SW_SHOWNORMAL, hooks), 1);
    EXPECT_FALSE(ran);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::string("起動エラー|") + windowFailureText);
}

// With SCREEN_SAVER=1 and no option the title appears in a box with an empty caption, /p shows
// nothing and does not run, and /s runs the game.
TEST_F(WinMainTest, ScreenSaverRequests) {
    game.write("system.ini", "[WINDOWS]\nSCREEN_SAVER=1\nSCREEN_SAVER_TITLE=Saver\nCHARSET=UTF-8\n");
    WinMain(game.path(), SW_SHOWNORMAL, hooks);
    EXPECT_EQ(boxes, (std::vector<std::string>{"|Saver"}));
    EXPECT_FALSE(ran);
    boxes.clear();
    WinMain(game.path() + " /p 1234", SW_SHOWNORMAL, hooks);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(ran);
    WinMain(game.path() + " /s", SW_SHOWNORMAL, hooks);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(ran);
}

// The lock name ends with the temp folder's suffix and the loop value, so rows and test runs never
// share a lock.
TEST_F(WinMainTest, SecondInstanceLeavesWithoutABoxAndSaysWhyOnStderr) {
    const char *old = getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    // The lock goes in the runtime folder, or without one in the save folder, which the
    // game's first run has yet to make.
    for (bool runtimeFolder : {true, false}) {
        // save1 and save0 keep the two rows' save folders apart.
        game.write("system.ini", "[WINDOWS]\nSAVEPATH=save" + std::to_string(runtimeFolder) +
                                     "\nPREVENT_MULTIPLE_PROCESS=veltane-test-instance-" +
                                     game.path().substr(game.path().rfind('-') + 1) + "-" +
                                     std::to_string(runtimeFolder) + "\n");
        if (runtimeFolder)
            setenv("XDG_RUNTIME_DIR", engine.path().c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        ::testing::internal::CaptureStderr();
        ran = false;
        // The second call then finds the lock held and leaves quietly with one stderr line and no
        // box.
        WinMain(game.path(), SW_SHOWNORMAL, hooks); // takes the lock for the rest of the process
        EXPECT_TRUE(ran) << runtimeFolder;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << runtimeFolder;
        ::testing::internal::CaptureStderr();
        ran = false;
        WinMain(game.path(), SW_SHOWNORMAL, hooks);
        EXPECT_FALSE(ran) << runtimeFolder;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "veltane: another instance of this game is already running; exiting\n")
            << runtimeFolder;
        EXPECT_TRUE(boxes.empty());
    }
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// NO_SAVE keeps the save folder from being made, so with no runtime folder the lock has no place;
// the game runs anyway and says so on stderr.
TEST_F(WinMainTest, LockThatCannotBeTakenIsReportedAndTheGameRuns) {
    // No runtime folder and a save folder that is never made (saving is off).
    game.write("system.ini",
               "[WINDOWS]\nSAVEPATH=nosave\nNO_SAVE=1\nPREVENT_MULTIPLE_PROCESS=veltane-test-x\n");
    const char *old = getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    unsetenv("XDG_RUNTIME_DIR");
    ::testing::internal::CaptureStderr();
    WinMain(game.path(), SW_SHOWNORMAL, hooks);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_EQ(said.rfind("veltane: cannot take the single-instance lock in " + game.osPath("nosave"), 0), 0u)
        << said;
    EXPECT_NE(said.find("starting anyway"), std::string::npos) << said;
    EXPECT_FALSE(game.exists("nosave"));
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

// A Shift_JIS game in a folder whose name Shift_JIS cannot write: its paths are named relative
// to the game folder, so the archive, its Shift_JIS entries and the save folder are all found.
TEST_F(WinMainTest, ShiftJisGameRunsFromAFolderNamedWithCharactersShiftJisLacks) {
    // é is outside Shift_JIS, while the boot name and system.ini are stored as Shift_JIS bytes.
    const std::string folder = game.osPath("café ゲーム");
    const std::string start = convertText("開始.iet", Encoding::Utf8, Encoding::ShiftJIS);
    const std::string ini =
        convertText("[WINDOWS]\r\nBOOT=開始.iet\r\nSAVEPATH=セーブ\r\n", Encoding::Utf8, Encoding::ShiftJIS);
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    std::string error;
    ASSERT_FALSE(
        writePackArchive(folder + "/root.pfs",
                         {PackWriterEntry{"system.ini", ini, ""}, PackWriterEntry{start, "[stop]\n", ""}},
                         PackWriterOptions(), &error))
        << error;
    bool bootFound = false;
    std::string saveFolderOnDisk;
    // Checks in the running game that the boot script opens from the archive and where the save
    // folder lies on disk.
    hooks.runLoop = [&](CMainWindow &) {
        ran = true;
        bootFound = !makeVeltanePackFile()->open(start);
        saveFolderOnDisk = toOsPath(CDynamicVariables::instance().getString("SaveDataPath"), 0);
    };
    // Quoted because the folder name holds a space.
    EXPECT_EQ(WinMain("\"" + folder + "\"", SW_SHOWNORMAL, hooks), 0);
    ASSERT_TRUE(ran);
    EXPECT_EQ(getCharsetCode(), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(bootFound);
    EXPECT_TRUE(game.isFolder("café ゲーム/セーブ"));
    // Passing an error code keeps equivalent from throwing if a path is missing; it then returns
    // false.
    std::error_code missing;
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(saveFolderOnDisk),
                                            std::filesystem::u8path(game.osPath("café ゲーム/セーブ")),
                                            missing));
}
