// The trust module's decisions as tables: names against the layouts of the save folder (the
// game folder itself, a folder inside it, a link inside it that leads elsewhere, a folder of the
// player's data), for what may run as a script (Lua's require among the askers), what a marked
// block may read and write, and the identity a game's saves are signed for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lua.h"

#include "lua/Lua.h"
#include "platform/Charset.h"
#include "platform/OsPath.h"
#include "resource/DynamicVariables.h"
#include "resource/PackFile.h"
#include "save/SaveContainer.h"
#include "trust/Trust.h"

namespace veltane::trust {
namespace {

namespace fs = std::filesystem;

// The layouts of the save folder.
enum class Layout { IsGame, Inside, LinkInside, PlayerData };

const char *nameOf(Layout layout) {
    switch (layout) {
    case Layout::IsGame:
        return "the game folder";
    case Layout::Inside:
        return "a folder inside the game";
    case Layout::LinkInside:
        return "a link inside the game leading elsewhere";
    default:
        return "a folder of the player's data";
    }
}

void writeFile(const fs::path &path, const std::string &bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

platform::InstallationKey keyOf(uint8_t seed) {
    platform::InstallationKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(seed + i * 3);
    return key;
}

// A root folder holding "game/" and "elsewhere/" (outside the game), with the game data folder
// and the save folder set for one layout. The save folder holds a few files and links dropped
// there; the game folder holds main.iet and a link "alias" to the save folder.
class CLayoutFolders {
public:
    explicit CLayoutFolders(Layout layout) {
        char pattern[] = "/tmp/veltane-trust-XXXXXX";
        root = mkdtemp(pattern);
        game = root / "game";
        fs::create_directories(game);
        fs::create_directories(root / "elsewhere");
        writeFile(game / "main.iet", "[stop]\n");
        writeFile(root / "elsewhere" / "outside.iet", "[lua script=\"x()\"]\n");
        switch (layout) {
        case Layout::IsGame:
            save = game;
            break;
        case Layout::Inside:
            save = game / "save";
            fs::create_directories(save);
            break;
        case Layout::LinkInside:
            save = game / "save";
            fs::create_directories(root / "synced");
            fs::create_directory_symlink(root / "synced", save);
            break;
        case Layout::PlayerData:
            save = root / "data" / "dawn";
            fs::create_directories(save);
            break;
        }
        if (layout != Layout::IsGame)
            fs::create_directory_symlink(save, game / "alias");
        writeFile(save / "evil.iet", "[lua script=\"x()\"]\n");
        fs::create_symlink(root / "elsewhere" / "outside.iet", save / "dropped.iet");
        fs::create_symlink(root / "elsewhere" / "outside.iet", save / "dropped.iet.iet");
        previousGame = platform::getGameDataFolder();
        platform::setGameDataFolder(game.string());
        CDynamicVariables::instance().setString("SaveDataPath", save.string());
        clearPackCaches();
    }
    ~CLayoutFolders() {
        platform::setGameDataFolder(previousGame);
        CDynamicVariables::instance().setString("SaveDataPath", "");
        std::error_code ignored;
        fs::remove_all(root, ignored);
        clearPackCaches();
    }
    CLayoutFolders(const CLayoutFolders &) = delete;
    CLayoutFolders &operator=(const CLayoutFolders &) = delete;

    fs::path root, game, save;

private:
    std::string previousGame;
};

constexpr Layout kLayouts[] = {Layout::IsGame, Layout::Inside, Layout::LinkInside, Layout::PlayerData};

// Which script names run, for anyone who asks, in each layout. "R" runs, "S" is refused as a
// script of the save folder, "N" is no name of the game's at all.
TEST(TrustDecisions, WhatMayRunAsAScriptInEachLayout) {
    struct Case {
        const char *name;
        const char *verdicts; // IsGame, Inside, LinkInside, PlayerData
    };
    const Case cases[] = {
        {"main.iet", "RRRR"},
        {"main", "RRRR"},
        {"save/evil.iet", "RSSR"},
        {"save/evil", "RSSR"},
        {"SAVE/Evil.iet", "RSSR"},
        {"./save//evil.iet", "RSSR"},
        {"save\\evil.iet", "RSSR"},
        {"save/nothing-there.iet", "RSSR"},
        // Links dropped in the save folder are never followed to a script.
        {"save/dropped.iet", "RSSR"},
        {"save/dropped", "RSSR"},
        // A way through a link of the game's that leads into the save folder.
        {"alias/evil.iet", "RSSS"},
        {"alias/dropped", "RSSS"},
        {"/etc/passwd", "NNNN"},
        {"../elsewhere/outside.iet", "NNNN"},
        {"", "NNNN"},
        {"C:/x.iet", "NNNN"},
    };
    for (size_t l = 0; l < 4; ++l) {
        CLayoutFolders folders(kLayouts[l]);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(nameOf(kLayouts[l])) + ": " + c.name);
            const ScriptVerdict verdict = mayRunAsScript(c.name, 2);
            const char got = verdict == ScriptVerdict::Runs ? 'R' : verdict == ScriptVerdict::InSaveFolder ? 'S' : 'N';
            EXPECT_EQ(got, c.verdicts[l]);
        }
        // What was opened decides too: a file whose real path lies in the save folder, under
        // whatever name it was opened.
        const ScriptVerdict opened = mayRunAsScript("main.iet", 2, (folders.save / "evil.iet").string());
        EXPECT_EQ(opened, kLayouts[l] == Layout::IsGame ? ScriptVerdict::Runs : ScriptVerdict::InSaveFolder)
            << nameOf(kLayouts[l]);
        EXPECT_EQ(mayRunAsScript("main.iet", 2, (folders.game / "main.iet").string()), ScriptVerdict::Runs);
    }
}

// What Lua's require finds in each layout, for the game's own code: never a Lua module or a
// native module of the save folder, whether its name spells a place there, passes through a
// link to it, or package.cpath names the folder itself; the same file is the game's where the
// save folder is the game folder. "L" loads, "S" is refused as a file of the save folder, "N"
// is not found. The native module is the tests' own, named so that its open function is found.
TEST(TrustDecisions, WhatRequireLoadsInEachLayout) {
    struct Case {
        const char *setUp; // Lua run before the require (SAVE is the save folder's path)
        const char *module;
        const char *verdicts; // IsGame, Inside, LinkInside, PlayerData
    };
    const Case cases[] = {
        {"", "gamemod", "LLLL"},
        {"", "evil", "LNNN"},
        {"", "save.evil", "NSSN"},
        {"", "SAVE.evil", "NSSN"},
        {"", "alias.evil", "NSSS"},
        {"", "x-luanative", "LNNN"},
        {"", "save.x-luanative", "NSSN"},
        {"", "alias.x-luanative", "NSSS"},
        {"package.cpath = SAVE .. '/?.so'", "x-luanative", "LSSS"},
        // A library that holds other modules: looked for by the name's root.
        {"package.cpath = SAVE .. '/?.so'", "x-luanative.sub", "NSSS"},
    };
    const fs::path native = fs::path(VELTANE_BINARY_DIR) / "native" / "libluanative.so";
    // Lua's messages in UTF-8, as the names are spelled.
    const int previousCode = getCharsetCode();
    setCharsetCode(2);
    for (size_t l = 0; l < 4; ++l) {
        const Layout layout = kLayouts[l];
        CLayoutFolders folders(layout);
        writeFile(folders.game / "gamemod.lua", "return 'gamemod'");
        writeFile(folders.save / "evil.lua", "return 'evil'");
        fs::copy_file(native, folders.save / "x-luanative.so");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(nameOf(layout)) + ": " + c.setUp + " require " + c.module);
            // A new state each time: require keeps what it loaded.
            CLua lua(nullptr);
            ASSERT_FALSE(lua.runString("SAVE = '" + folders.save.string() + "' " + c.setUp + "\n"
                                       "ok, result = pcall(require, '" + c.module + "')\n"
                                       "result = tostring(result)"))
                << lua.errorText;
            lua_State *L = lua.getState();
            lua_getglobal(L, "ok");
            const bool loaded = lua_toboolean(L, -1) != 0;
            lua_getglobal(L, "result");
            const std::string result = lua_tostring(L, -1);
            lua_pop(L, 2);
            const bool refused = result.find("セーブフォルダにあるファイルはスクリプトとして読み込みません。") !=
                                 std::string::npos;
            const char got = loaded ? 'L' : refused ? 'S' : 'N';
            EXPECT_EQ(got, c.verdicts[l]) << result;
        }
    }
    setCharsetCode(previousCode);
}

// What a marked block may read: names, not layouts, decide (the game's own blocks are not
// judged at all).
TEST(TrustDecisions, WhatAMarkedBlockMayRead) {
    struct Case {
        const char *name;
        bool may;
    };
    const Case cases[] = {
        {"", true}, {"bg.png", true}, {"save/shot.png", true}, {"画像/背景.png", true},
        {"/etc/passwd", false}, {"..\\x.png", false}, {"a/../../x.png", false}, {"C:x.png", false},
        {"\\x.png", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mayMarkedRead(c.name), c.may) << c.name;
}

// What a marked block may write below the save folder, in each layout: only a free name, or for
// a save, over a save that is not the player's own; never over a picture, another kind of file,
// what is no plain file, or a name the game's own files answer to.
TEST(TrustDecisions, WhatAMarkedBlockMayWriteInEachLayout) {
    const platform::InstallationKey mine = keyOf(1), theirs = keyOf(77);
    for (Layout layout : kLayouts) {
        SCOPED_TRACE(nameOf(layout));
        CLayoutFolders folders(layout);
        CSaveTrust trust(nullptr, false);
        trust.useInstallationKey(&mine);
        const auto container = [&](const platform::InstallationKey &key, const std::string &name) {
            std::vector<uint8_t> bytes;
            const uint8_t stream[] = {1, 2, 3};
            EXPECT_FALSE(encodeSaveContainer(SAVE_KIND_STATE, stream, sizeof stream, bytes));
            EXPECT_FALSE(signSaveBytes(bytes, key, trust.signedForName(name)));
            return std::string(bytes.begin(), bytes.end());
        };
        writeFile(folders.save / "mine.dat", container(mine, "mine.dat"));
        writeFile(folders.save / "theirs.dat", container(theirs, "theirs.dat"));
        writeFile(folders.save / "notes.txt", "the player's notes");
        writeFile(folders.save / "shot.png", "\x89PNG....");
        fs::create_directories(folders.save / "folder.dat");
        ASSERT_EQ(mkfifo((folders.save / "pipe.dat").c_str(), 0600), 0);
        fs::create_symlink(folders.save / "theirs.dat", folders.save / "link.dat");
        struct Case {
            const char *name;
            MarkedWrite kind;
            bool may;
        };
        const Case cases[] = {
            {"new.dat", MarkedWrite::Save, true},
            {"slots/new.dat", MarkedWrite::Save, true},
            {"theirs.dat", MarkedWrite::Save, true},
            {"mine.dat", MarkedWrite::Save, false},
            {"notes.txt", MarkedWrite::Save, false},
            {"folder.dat", MarkedWrite::Save, false},
            {"pipe.dat", MarkedWrite::Save, false},
            {"link.dat", MarkedWrite::Save, false},
            {"shot.png", MarkedWrite::Save, false},
            {"main.iet", MarkedWrite::Save, false},
            {"MAIN.IET", MarkedWrite::Save, false},
            {"new.png", MarkedWrite::Picture, true},
            {"shot.png", MarkedWrite::Picture, false},
            {"theirs.dat", MarkedWrite::Picture, false},
            {"main.iet", MarkedWrite::Picture, false},
        };
        for (const Case &c : cases)
            EXPECT_EQ(trust.mayMarkedWrite(c.name, c.kind, 2), c.may)
                << c.name << (c.kind == MarkedWrite::Save ? " as a save" : " as a picture");
    }
}

// The identity a game's saves are signed for: the same game keeps it however its folder is
// spelled and after it is moved or renamed together with its saves; two games never share it by
// the accident of a spelling; a folder of the player's data is named by SAVEPATH whatever
// SAVEPATH_CSIDL's non-negative value.
TEST(TrustDecisions, AGamesIdentityHoldsWhateverItsFolderIsCalled) {
    const platform::InstallationKey key = keyOf(5);
    char pattern[] = "/tmp/veltane-identity-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const std::string previousGame = platform::getGameDataFolder();
    CDynamicVariables &store = CDynamicVariables::instance();
    // The identity of the game in folder (spelled as given) with saves in its folder "save".
    const auto identityOf = [&](const std::string &folder, const std::string &savePath, int32_t csidl,
                                const std::string &saveFolder) {
        platform::setGameDataFolder(folder);
        store.setString("ini.SavePath", savePath);
        store.setInt("ini.SavePathCSIDL", csidl);
        store.setString("SaveDataPath", saveFolder);
        CSaveTrust trust(nullptr, false);
        trust.useInstallationKey(&key);
        return trust.gameIdentity();
    };
    fs::create_directories(root / "dawn" / "save");
    fs::create_directories(root / "dusk" / "save");
    const std::string dawn = (root / "dawn").string();
    const std::string first = identityOf(dawn, "save", -1, dawn + "/save");
    EXPECT_FALSE(first.empty());
    fs::create_directory_symlink(root / "dawn", root / "shortcut");
    struct Spelling {
        const char *what;
        std::string folder;
    };
    const Spelling spellings[] = {
        {"a trailing /.", dawn + "/."},
        {"a trailing /", dawn + "/"},
        {"through a link", (root / "shortcut").string()},
        {"from inside as ..", dawn + "/save/.."},
    };
    for (const Spelling &s : spellings)
        EXPECT_EQ(identityOf(s.folder, "save", -1, s.folder + "/save"), first) << s.what;
    // Renamed with its saves.
    fs::rename(root / "dawn", root / "dawn-renamed");
    const std::string renamed = (root / "dawn-renamed").string();
    EXPECT_EQ(identityOf(renamed, "save", -1, renamed + "/save"), first) << "renamed";
    // Another game, whatever its folder is called, is another identity.
    const std::string dusk = (root / "dusk").string();
    EXPECT_NE(identityOf(dusk, "save", -1, dusk + "/save"), first);
    EXPECT_NE(identityOf(dusk + "/.", "save", -1, dusk + "/./save"), first);
    // Saves in the player's data: SAVEPATH, for every non-negative SAVEPATH_CSIDL, wherever the
    // game lies.
    for (int32_t csidl : {0, 5, 26})
        EXPECT_EQ(identityOf(renamed, "Dawn", csidl, (root / "data" / "Dawn").string()), "Dawn") << csidl;
    EXPECT_EQ(identityOf(dusk, "Dawn", 0, (root / "data" / "Dawn").string()), "Dawn");
    platform::setGameDataFolder(previousGame);
    store.setString("ini.SavePath", "");
    store.setInt("ini.SavePathCSIDL", -1);
    store.setString("SaveDataPath", "");
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

} // namespace
} // namespace veltane::trust
