// Files written below the save folder: the ".png" rule, folders made on the way, names and
// links that would leave the folder, and replacement that leaves no temporary file behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "display/SaveFolderFile.h"
#include "platform/Charset.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"

namespace veltane {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root holding a "game" folder; the game data folder, the charset
// code and "SaveDataPath" are pointed into it, and TearDown restores them, so the globals never
// leak into later tests.
class SaveFolderFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template must be a writable array and not
        // a string literal; it also creates the directory.
        char pattern[] = "/tmp/veltane-savefolder-XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root / "game");
        // The previous values are kept because the game data folder and charset code are
        // process-wide settings.
        previousGameFolder = platform::getGameDataFolder();
        platform::setGameDataFolder((root / "game").string());
        previousCode = getCharsetCode();
        // The same code 2 is passed to every writeFileBelowSaveFolder and checkBelowSaveFolder
        // call below.
        setCharsetCode(2);
        // Only the path is set: "save" is not created here, and the writing tests show the write
        // itself making it and any folders below it.
        CDynamicVariables::instance().setString("SaveDataPath", (root / "save").string());
    }
    void TearDown() override {
        // CDynamicVariables is a single instance, so the save path is emptied before the next test
        // starts.
        CDynamicVariables::instance().setString("SaveDataPath", "");
        platform::setGameDataFolder(previousGameFolder);
        setCharsetCode(previousCode);
        // remove_all deletes the symlinks the link test makes without following them, so their
        // targets are removed only because they also lie under root.
        fs::remove_all(root);
    }
    // Returns true when the write is refused or fails and false when it succeeds, which is why
    // success is checked with EXPECT_FALSE.
    bool write(const std::string &name, const std::string &bytes) {
        return writeFileBelowSaveFolder(name, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                        2);
    }
    // The file is read in binary mode so that the stored bytes are compared exactly.
    static std::string read(const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Every file below root, relative to it.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        // Symlinked folders are not entered by default, so only files really below root are
        // counted.
        for (auto &entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file())
                out.push_back(fs::relative(entry.path(), root).string());
        // Sorting makes the list the same whatever order the directory walk returns.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root;
    std::string previousGameFolder;
    int previousCode = 0;
};

// ".png" is added only when the last path component has no extension; either slash ends a
// component, so the dot in "dir.d" does not count.
TEST_F(SaveFolderFileTest, PngExtensionOnlyWhenThereIsNone) {
    EXPECT_EQ(withPngExtension("shot/a"), "shot/a.png");
    EXPECT_EQ(withPngExtension("shot\\a"), "shot\\a.png");
    EXPECT_EQ(withPngExtension("a.bmp"), "a.bmp");
    EXPECT_EQ(withPngExtension("dir.d/a"), "dir.d/a.png");
    EXPECT_EQ(withPngExtension("スクショ/一枚"), "スクショ/一枚.png");
}

TEST_F(SaveFolderFileTest, WritesBelowTheSaveFolderMakingFolders) {
    EXPECT_FALSE(write("shot/a.png", "one"));
    // Backslashes act as separators, so this lands in save/deep/er/b.png.
    EXPECT_FALSE(write("deep\\er\\b.png", "two"));
    EXPECT_FALSE(write("スクショ/一枚.png", "three"));
    EXPECT_EQ(read(root / "save/shot/a.png"), "one");
    EXPECT_EQ(read(root / "save/deep/er/b.png"), "two");
    EXPECT_EQ(read(root / "save/スクショ/一枚.png"), "three");
    EXPECT_FALSE(write("shot/a.png", "replaced"));
    EXPECT_EQ(read(root / "save/shot/a.png"), "replaced");
    // Three files after four writes: the replacement overwrote a.png in place and left no
    // temporary copy.
    EXPECT_EQ(files().size(), 3u) << "no temporary file is left";
}

TEST_F(SaveFolderFileTest, NamesThatLeaveTheFolderWriteNothing) {
    const std::string outside = (root / "outside.png").string();
    for (const std::string &name :
         {std::string("../x"), std::string("..\\x"), std::string("a/../../x"), std::string("a\\..\\..\\x"),
          std::string(".."), outside, std::string("/tmp/x"), std::string("\\x"), std::string("C:x"),
          std::string("c:\\x"), std::string("")}) {
        // Parent steps, absolute paths, a leading backslash, drive prefixes with or without a
        // separator, and the empty name are all refused.
        EXPECT_TRUE(write(name, "bad")) << name;
    }
    EXPECT_TRUE(files().empty());
    // The absolute name must not leave a temporary file in /tmp either.
    EXPECT_FALSE(fs::exists("/tmp/x.tmp"));
}

// Links in the save folder (a player's shared folder may hold any) are never written through:
// one that leads out, or to nothing, or even to a place inside the folder, stops the write
// before a folder is made or a file touched. The reason tells which.
TEST_F(SaveFolderFileTest, LinksThatLeadOutOfTheFolderWriteNothing) {
    fs::create_directories(root / "save/real");
    fs::create_directories(root / "elsewhere");
    std::ofstream(root / "precious.dat") << "precious";
    // Two links lead out of save: a file link to precious.dat and a folder link to elsewhere;
    // nothing.png is never created, so dangling.png points at nothing.
    fs::create_symlink(root / "precious.dat", root / "save/file.png");
    fs::create_symlink(root / "elsewhere", root / "save/スクショ");
    fs::create_symlink(root / "nothing.png", root / "save/dangling.png");
    // The relative target "real" resolves against save, so this link stays inside the folder and
    // is still refused, with its own reason.
    fs::create_symlink("real", root / "save/inside");
    const struct {
        const char *name;
        SaveFolderRefusal refusal;
    } cases[] = {
        {"file.png", SaveFolderRefusal::LinkOutside},
        {"スクショ/一枚.png", SaveFolderRefusal::LinkOutside},
        {"スクショ/new/deep.png", SaveFolderRefusal::LinkOutside},
        {"dangling.png", SaveFolderRefusal::LinkOutside},
        {"inside/a.png", SaveFolderRefusal::LinkInside},
        {"../a.png", SaveFolderRefusal::Name},
    };
    for (const auto &c : cases) {
        // checkBelowSaveFolder gives the reason without writing; the write's optional
        // out-parameter must report the same reason.
        EXPECT_EQ(checkBelowSaveFolder(c.name, 2), c.refusal) << c.name;
        SaveFolderRefusal refusal = SaveFolderRefusal::None;
        EXPECT_TRUE(writeFileBelowSaveFolder(c.name, reinterpret_cast<const uint8_t *>("bad"), 3, 2, &refusal))
            << c.name;
        EXPECT_EQ(refusal, c.refusal) << c.name;
    }
    // None of the link targets were written, created or emptied.
    EXPECT_EQ(read(root / "precious.dat"), "precious");
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
    EXPECT_TRUE(fs::is_empty(root / "save/real"));
    EXPECT_FALSE(fs::exists(root / "nothing.png"));
    // The same target reached by its real path is accepted.
    EXPECT_EQ(checkBelowSaveFolder("real/a.png", 2), SaveFolderRefusal::None);
    EXPECT_FALSE(write("real/a.png", "good"));
    EXPECT_EQ(read(root / "save/real/a.png"), "good");
}

// Replacing a folder named "taken" with a file fails; the folder keeps its contents and no
// temporary file remains.
TEST_F(SaveFolderFileTest, AFailedReplacementKeepsWhatWasThere) {
    fs::create_directories(root / "save/taken/inside");
    EXPECT_TRUE(write("taken", "data")) << "a folder of that name cannot be replaced";
    EXPECT_TRUE(fs::is_directory(root / "save/taken/inside"));
    EXPECT_TRUE(files().empty()) << "the temporary file is removed";
}

TEST_F(SaveFolderFileTest, WithoutASaveFolderNamesStayInTheGameFolder) {
    // With an empty save path, names resolve against the game folder instead.
    CDynamicVariables::instance().setString("SaveDataPath", "");
    EXPECT_FALSE(write("x.png", "g"));
    EXPECT_EQ(read(root / "game/x.png"), "g");
}

} // namespace
} // namespace veltane
